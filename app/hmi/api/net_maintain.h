// net_maintain.h — the maintenance port 6008 and the debug monitor port 6000: one
// TCP server thread each, one client at a time, and the debug monitor's line
// commands (run in the main loop by net_debug_app).
//
// The maintenance port is opened at start-up when "mt_port_on" is "1", by the IEC
// 104 maintenance frame, and (in mode 1) again after each client; the debug port by
// a maintenance login (command 52). Off the board both listen on 127.0.0.1; the
// environment variables PLENWICK_MT_PORT and PLENWICK_DEBUG_PORT give them other
// port numbers there (tests run several terminals side by side; 0 lets the
// system choose): decimal digits, 0 to 65535, nothing else.
//
// Threads: each port thread owns its listening socket and receive buffer and is the
// only one that opens a client socket; the main loop sends replies. A send and the
// close of the client socket take the port's lock, so a reply never reaches a
// descriptor that was closed and reused.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

extern std::atomic<int> g_maintain_client;          // client socket, -1 none (writer: port thread)
extern std::atomic<int> g_debug_client;
extern std::atomic<uint32_t> g_ip_net_maintain;     // client address, 0 none
extern std::atomic<uint32_t> g_ip_net_debug;

// Off the board, before anything starts: 0 when PLENWICK_MT_PORT and
// PLENWICK_DEBUG_PORT are unset, empty or port numbers; -1, each bad one named
// on standard error, when not (the process then starts nothing). 0 on the board.
int  net_port_check(void);
int  net_maintain_init(void);
int  net_maintain_exit(void);
int  net_maintain_running(void);
int  net_debug_init(void);
int  net_debug_exit(void);
int  net_debug_send(const char* buf, int len);
int  net_debug_s_init(void);
int  net_debug_s_exit(void);
// Before network set `no` (0..4) is re-configured: a client connected over that
// set's old address is closed first (the caller waits at most 3 s). Every request
// is also noted in the flag of its set (main loop; the settings code's record).
extern int g_net_maintain_sock_closing[5];
extern int g_net_debug_sock_closing[5];
void net_maintain_set_sock_closing(int no);
void net_debug_set_sock_closing(int no);
void net_maintain_set_sock_initflag(int no);
void net_debug_set_sock_initflag(int no);

// ---- debug monitor -----------------------------------------------------------
struct DEBUG_COMM {
    uint8_t cTypeCounter;
    uint8_t cRecvLenth;
    uint8_t cRecvCnt;             // stored characters (wraps in the 256-byte buffer)
    uint8_t cSendCnt, cSendLenth;
    std::atomic<int> bData;       // a complete line waits (writer: port thread sets, main loop clears)
    int bSend;
    int bNet;                     // a line came from the network
    uint8_t arrSendBuf[256];
    uint8_t arrRecvBuf[256];
};
extern DEBUG_COMM g_tDebug;

// Print switches owned here (the others live beside the code that prints:
// g_print_comm_raw, g_print_port, g_print_101, g_print_104, g_print_lnk, g_print_hmi,
// g_print_can, g_print_to_net, g_print_time).
extern std::atomic<int> g_print_sys;

void _net_debug_recv_chunk(const uint8_t* p, int n);
void _net_debug_recv_reset(void);
void _net_debug_print_reset(void);
void net_debug_app(void);
