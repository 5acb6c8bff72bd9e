// net_maintain.h — the maintenance port 6008 and the debug monitor port 6000: one
// TCP server thread each, one client at a time, and the debug monitor's line
// commands (run in the main loop by net_debug_app).
//
// The maintenance port is opened at start-up when "mt_port_on" is "1", by the IEC
// 104 maintenance frame, and (in mode 1) again after each client; the debug port by
// a maintenance login (command 52). Off the board both listen on 127.0.0.1; the
// environment variables PLENWICK_MT_PORT and PLENWICK_DEBUG_PORT give them other
// port numbers there (tests run several terminals side by side; 0 lets the
// system choose).
//
// Threads: each port thread owns its listening socket and receive buffer and is the
// only one that opens a client socket; the main loop sends replies. A send and the
// close of the client socket take the port's lock, so a reply never reaches a
// descriptor that was closed and reused.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

constexpr int NET_MAINTAIN_PORT = 6008;
constexpr int NET_DEBUG_PORT = 6000;
constexpr int NET_RECV_BUF = 256;
constexpr int HMI_NET_BLOCKS = 5;            // network parameter blocks (tRunPara.tNetPara) a client may be on
constexpr int NET_RECV_TIMEOUT_MS = 500;
constexpr int NET_LINKDOWN_DROP = 7;          // consecutive receive time-outs with the link down
constexpr int NET_IDLE_DROP = 241;            // consecutive receive time-outs (about 120 s)
constexpr int NET_HANDOVER_WAIT_STEPS = 150;  // 20 ms steps: 3 s
constexpr int DEBUG_MENU_LEN = 607;           // the menu text with its terminating 0

// Hand-over flag values.
constexpr int NET_SOCK_IDLE = 0, NET_SOCK_CLOSE_REQ = 1, NET_SOCK_CLOSED = 2, NET_SOCK_REOPEN = 3;

extern std::atomic<int> g_maintain_client;          // client socket, -1 none (writer: port thread)
extern std::atomic<int> g_debug_client;
extern std::atomic<uint32_t> g_ip_net_maintain;     // client address, 0 none
extern std::atomic<uint32_t> g_ip_net_debug;
extern std::atomic<int> g_net_miantain_sock_flag;   // hand-over flags
extern std::atomic<int> g_net_debug_sock_flag;
extern std::atomic<int> g_mt_zombie_flag;           // the maintenance thread ended by itself
extern std::atomic<uint32_t> g_maintain_conn_seq;
extern std::atomic<int> g_net_maintain_listen_port;   // port of the last listening socket, 0 none
extern std::atomic<int> g_net_debug_listen_port;   // counts 6008 connections and their ends (port thread)

int  net_maintain_init(void);
int  net_maintain_exit(void);
int  net_maintain_send(const uint8_t* buf, int len);   // bytes sent; 0 when there is no client
void net_maintain_zombie(void);
int  net_maintain_running(void);
int  net_debug_init(void);
int  net_debug_exit(void);
int  net_debug_running(void);
int  net_debug_started(void);   // a debug port thread was created and is not joined yet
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
// The port a server listens on (the fixed port, or the off-board override).
int  net_port_number(int port);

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
extern std::atomic<int> g_print_hmi;          // panel-bus frames dumped as RX_HMI / TX_HMI
extern std::atomic<int> g_print_can_monitor;
extern std::atomic<int> g_print_sys;
extern std::atomic<int> g_print_dd;
extern std::atomic<int> g_print_goose;
extern std::atomic<int> g_test_on;
extern const char g_debug_menu[DEBUG_MENU_LEN];
extern const char* const g_debug_refused;      // answer to a command line without a 6008 login (sent directly)

void _net_debug_recv(uint8_t c);               // one byte into the line (port thread)
void _net_debug_recv_chunk(const uint8_t* p, int n);
void _net_debug_recv_reset(void);
void _net_debug_print_reset(void);
int  _net_debug_get_chn(void);
void net_debug_app(void);
void print_mem_net(const char* addr, const uint8_t* pd, int lenth);
