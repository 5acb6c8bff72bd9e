// plat_esam.h — the security chip's three line primitives off the board.
//
// On the board the chip sits on the SPI bus. Everywhere else the chip is a
// process of its own (sim/esamsim) holding the keys outside the terminal, and
// the primitives travel as packets on a SOCK_SEQPACKET socket:
//   01 level   chip select (0 selects, 1 releases)
//   02 byte    one byte sent to the chip
//   03         one byte read: the chip answers with one packet of one byte
// The socket is "$PLENWICK_ROOT/dev/esam"; when that path does not fit
// sun_path, both sides use the abstract name "\0plenwick-esam-" followed by a
// hash of the root. No chip listening: nothing is sent and every read gives 0
// (the driver then times out, as with a chip that does not answer). A read the
// chip does not answer within 500 ms gives 0; the reply that comes later
// belongs to that read and is dropped, never taken for a later read's answer;
// the next select then opens a new connection, so every command after such a
// read starts on a chip line without stale replies.
// Thread-safe (one lock around each primitive); one command's exchange is kept
// whole by the driver's caller.
#pragma once
#include <cstdint>
#include <sys/socket.h>
#include <sys/un.h>

constexpr uint8_t PLAT_ESAM_OP_CS = 0x01;
constexpr uint8_t PLAT_ESAM_OP_RECV = 0x03;

// The chip's socket address for the root `root` ("" takes the environment's).
// Returns the address length to pass to bind/connect.
socklen_t plat_esam_addr(const char* root, sockaddr_un* addr);

void plat_esam_cs(int level);
void plat_esam_send(uint8_t byte);
uint8_t plat_esam_recv();   // 0 when no chip answers

// Tests: talk on this connected socket (a socketpair end) instead of the
// root's address; -1 returns to the address. The caller keeps ownership.
void plat_esam_use_fd(int fd);

// Fuzzing: a chip in the calling process instead of any socket. It gets every
// primitive as its packet would carry it (op, and the level or byte; 0 for a
// read) and gives a read's answer byte (its result is ignored for the other
// two). nullptr returns to the socket.
typedef uint8_t (*PLAT_ESAM_CHIP)(uint8_t op, uint8_t arg);
void plat_esam_use_chip(PLAT_ESAM_CHIP chip);
