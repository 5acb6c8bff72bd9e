// net_maintain_priv.h — what the folder's own files share of net_maintain, beside its contract
// api/net_maintain.h.
#pragma once
#include "api/net_maintain.h"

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

extern std::atomic<int> g_net_miantain_sock_flag;   // hand-over flags
extern std::atomic<int> g_net_debug_sock_flag;
extern std::atomic<int> g_mt_zombie_flag;           // the maintenance thread ended by itself
extern std::atomic<uint32_t> g_maintain_conn_seq;
extern std::atomic<int> g_net_maintain_listen_port;   // port of the last listening socket, 0 none
extern std::atomic<int> g_net_debug_listen_port;   // counts 6008 connections and their ends (port thread)

int  net_maintain_send(const uint8_t* buf, int len);   // bytes sent; 0 when there is no client
void net_maintain_zombie(void);
int  net_debug_running(void);
int  net_debug_started(void);   // a debug port thread was created and is not joined yet
// The port a server listens on (the fixed port, or the off-board override);
// -1, with a console line, when the override is no port number (the process
// refuses to start on that first: net_port_check).
int  net_port_number(int port);

// Print switches owned here (the others live beside the code that prints:
// g_print_comm_raw, g_print_port, g_print_101, g_print_104, g_print_lnk, g_print_hmi,
// g_print_can, g_print_to_net, g_print_time).
extern std::atomic<int> g_print_hmi;          // panel-bus frames dumped as RX_HMI / TX_HMI
extern std::atomic<int> g_print_can_monitor;
extern std::atomic<int> g_print_dd;
extern std::atomic<int> g_print_goose;
extern std::atomic<int> g_test_on;
extern const char g_debug_menu[DEBUG_MENU_LEN];
extern const char* const g_debug_refused;      // answer to a command line without a 6008 login (sent directly)

void _net_debug_recv(uint8_t c);               // one byte into the line (port thread)
int  _net_debug_get_chn(void);
void print_mem_net(const char* addr, const uint8_t* pd, int lenth);
