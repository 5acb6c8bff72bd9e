// maintain.h — the maintenance protocol: the service interface of the device for the
// maintenance tool. Requests are FT1.2 frames that arrive over the maintenance port
// 6008 (bytes fed by the port thread to Maintain_Recv), over the panel bus from the
// maintenance board (whole frames through Maintain_Board_Recv) or over a serial
// channel (the IEC 101 engine hands type 138 to Maintain_Manage itself). One command
// interpreter, Maintain_Manage, runs them all in the main loop.
//
// Every transport has a buffer of its own, so a network request and a bus request
// never share bytes; the port thread stores nothing while its frame waits for the
// main loop (it holds back its further bytes until the frame is taken).
//
// Access: command 1 opens the session; command 52 with the maintenance password
// logs in the transport the request came over (the 6008 connection, the panel bus,
// or one serial channel). Commands that change something need that login (and some
// the session as well); reads stay open. A login ends 100 s after the transport's
// last command, with command 2, or when the 6008 client leaves. Every command
// that compares a password (52, 51, 19) counts its wrong ones in one count per
// transport, and each goes to the operation log with the transport (on the
// network the peer's address); five in a row block them all on that transport
// for 60 s, during which nothing is compared (error 0x17).
//
// Threads: Maintain_Recv runs in the maintenance-port thread; everything else in
// the main loop. The hand-over is `bData` of the network buffer (release/acquire).
#pragma once
#include <atomic>
#include <cstdint>

constexpr int MT_BUF_SIZE = 512;
constexpr const char* MT_PWD_FILE = "/app/data/mt_pwd.bin";

// Transports, each with a login of its own.
constexpr int MT_TR_NET = 0;
constexpr int MT_TR_SERIAL0 = 2;                         // + serial channel number

struct maintain_def {
    uint8_t nTypeCounter;     // receiver state 0..8
    uint16_t nRecvLenth;      // L (2 for a fixed frame); whole length of a bus frame
    uint16_t nRecvCnt;        // user-data bytes received after C and A
    uint16_t nRecvCounter;    // write index into recvbuf
    uint8_t sum, recvsum;
    uint8_t bSend;            // a reply waits for its transport (main loop)
    uint8_t recvbuf[MT_BUF_SIZE];
    std::atomic<int> bData;   // 1: recvbuf holds a checked frame (writer: receiver sets, main loop clears)
    uint8_t sendbuf[MT_BUF_SIZE];   // [0] frame length, then the frame
    uint32_t dValidTime;
    uint8_t byRetryTimes;
    uint8_t hmi_mode;         // 1: the frame came over the panel bus
};
extern maintain_def g_mtbuf;       // network: port thread receives, main loop executes

struct maintain {
    int state;            // mState
    int32_t file_index;   // row chosen by command 3
    uint16_t file_type;   // kind given with command 3
};

extern int g_mt_rs232;        // 1 while a serial channel's request runs (main loop)
extern int g_mt_transport;    // transport of the request being executed (MT_TR_*)

void MainTain_Init(void);
// The main-loop step. A network reply that found no client is offered again
// every 10 s, at most MT_RESEND_MAX times, then dropped; a new request replaces
// it at once.
void Maintain_Applay(void);
void Maintain_Recv(uint8_t byRevData);
// 1 while the network frame waits for the main loop (the port thread then holds its bytes).
int  Maintain_Recv_busy(void);
void Maintain_Board_Recv(int len, uint8_t* para);
// One command request (first byte 0x8A) of `len` bytes; `cmd_buf` 256 cleared bytes.
// Returns the reply length 0..255.
int  Maintain_Manage(const uint8_t* buf, int len, uint8_t* cmd_buf);
// Writes "/tmp/file_list.bin", the list of transferable files present: 0, -1 no
// memory, -2 the file cannot be written (told once per start: the start
// ignores the result).
int  filelist_createfile(void);

// Ends the login of transport `tr` (command 2, the 6008 client left).
void maintain_login_drop(int tr);
// 1 when the 6008 connection is logged in from the address `ip` (first octet most significant).
int  maintain_net_login_from(uint32_t ip);
// A file-transfer request (type 137/0x89) over transport `tr`: 1 allowed (the
// login is refreshed), 0 refused; a refused request's answer is written to
// `answer` (R0 type, R1 command | 0x40, R2 0x08) and its length returned in *n.
int  maintain_file_request(int tr, const uint8_t* req, int len, uint8_t* answer, int* n);

// Loads the maintenance password (the file, or the default): 0, or the file's error code.
int  maintain_pwd_load(void);
