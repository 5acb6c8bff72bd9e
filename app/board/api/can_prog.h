// can_prog.h — program download to the sub-boards over the sub-board bus: the
// file goes in blocks of 248 bytes, each acknowledged by every target board
// before the next goes; a board silent for 5 s is dropped, and when all are
// silent the download is abandoned and the received program file deleted.
//
// Commands (data byte 0 of a type 192 message): 209 announce, 192 length,
// 193 block, 196 finish (208 is sent like an announce). Data byte 1 makes the
// 8-bit sum of the whole long frame zero; bytes 2-3 the block number, high byte
// first; then the command's data. An acknowledgement repeats the command in
// byte 0 with byte 2 zero; its source byte is the board's slot.
//
// Program file: its last two bytes hold CrcStr of the bytes from offset 64 up
// to them, high byte first (the first 64 bytes are not covered).
//
// Thread: the bus task (can_task) only.
#pragma once
#include "can_drv.h"

#include <cstdint>

constexpr int PROG_CRC_FROM = 64;                 // first byte the trailer covers
constexpr uint32_t PROG_ACK_TIMEOUT_US = 5000000;
constexpr int PROG_SLOT_ALL = 15;
constexpr const char* PROG_SB_FILE = "/tmp/DIZ-DIDO.elf.bin";

struct program_comm {
    int status;          // command in progress; 0 idle
    int comm;            // 1 send the next command, 2 waiting for acknowledgements, 0 idle
    int slot;            // target slot, 15 all
    char file_name[64];
    uint32_t num;        // file length, bytes
    uint16_t crc16;      // the file's trailer
    uint8_t* probuf;     // the whole file
    uint32_t frameno;    // next block to send
    uint32_t framenum;   // blocks: ceil(num / 248)
    int64_t update_time; // local seconds of the last command sent
    uint32_t bit_prog;   // slots that must acknowledge
    uint32_t bit_echo;   // slots that acknowledged the current command
    uint32_t us_recv;    // software microsecond clock of the last send or reception
};

extern program_comm g_program;

// 0; -1 open, -2 no memory, -3 short read, -4 CRC mismatch (or unknown row: -1).
int init_file_program(int slot, int index);
int prog_send();
int prog_recv(const can_frame_head* frame);   // 1 accepted, 0 ignored, -1 too short
int prog_recv_timeout();                      // -1 abandoned, else 0
int down_exit();
