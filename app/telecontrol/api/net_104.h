// net_104.h — the TCP side of the five IEC 104 network instances and the
// network set-up.
//
// One server thread "net_104_%d" per network parameter set listens on the
// address the interface layer reports for the set's interface (its alias on
// port 2404 when the set shares an interface with an earlier set, else the
// interface itself on `w104Port`), accepts one master at a time (backlog 1,
// 100 ms receive time-out, linger 0 so a close resets the connection),
// receives into a 16 KiB queue and feeds the instance's receiver one frame at
// a time. The main loop sends, flags closes and asks whether a connection is
// up. Net_Init applies the parameter sets to interfaces, aliases, routes and
// the default gateway through the command layer; the handshake g_net_reinit
// lets the settings service close the sockets first and the threads reopen
// once the set-up has run.
//
// Threads: server threads (g_104_client, LinkCountNet and the queue's producer
// and consumer ends); main loop (sends, close requests, Net_Init, the
// settings service's closing requests); shutdown (net_104_exit).
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "rt_fifo.h"

constexpr int NET_104_NUM = 5;
constexpr int NET_104_BUF_FRAME = 256;            // bytes of one receive call
constexpr uint32_t NET_104_FIFO_SIZE = 16384;     // receive queue per instance (a power of two)
constexpr uint16_t NET_104_ALIAS_PORT = 2404;     // port of a set served on an alias
constexpr int NET_104_PRIORITY = 8;               // SCHED_FIFO
constexpr int NET_104_RCV_TIMEOUT_US = 100000;
constexpr int NET_104_SND_TIMEOUT_S = 1;          // a send blocks the main loop at most this long
constexpr int NET_104_LINK_DOWN_MAX = 30;         // empty receives with the link down
constexpr int NET_104_CLOSING_TRIES = 151;        // 20 ms apart
constexpr int NET_104_ERR_K_ZERO = 19;            // settings error id
constexpr uint8_t NET_104_MAC0 = 0x5A, NET_104_MAC1 = 0x51;

// Re-initialisation handshake states.
constexpr int NET_REINIT_IDLE = 0;
constexpr int NET_REINIT_CLOSE = 1;     // close requested (settings service)
constexpr int NET_REINIT_CLOSED = 2;    // closed, waiting for the set-up (thread)
constexpr int NET_REINIT_OPEN = 3;      // may reopen (set-up)

extern pthread_t g_ts_104[NET_104_NUM];
extern std::atomic<int> g_104_client[NET_104_NUM];          // writer: server thread; -1 none
extern std::atomic<int> g_net_reinit[NET_104_NUM];
extern std::atomic<int> g_net_104_close_flag[NET_104_NUM];  // writers: engine (set), thread (clear)
extern std::atomic<int> g_net_104_exit_flag[NET_104_NUM];   // writer: shutdown
extern rt_fifo g_net_104_fifo[NET_104_NUM];

int net_104_init(void);
int net_104_exit(void);
// Sends an APDU on the instance's connection (through the security wrapper
// when it is on): the bytes sent, 0 without a connection or when dropped,
// negative when the send failed.
int net_104_send(int net, const uint8_t* frame, int length);
int net_104_send_ext(int net, const uint8_t* bytes, int length);
void net_104_close(int net);        // server thread only
void net_104_close_flag(int net);   // engine: the thread drops the connection
int net_104_is_connect(int net);
// Feeds the instance's receiver from its 16 KiB queue until a frame is
// complete (or the queue is empty): the server thread after every receive, the
// engine between the frames of one step. Returns the frames completed (0 or 1).
struct IEC104_DEF;
int net_104_feed(IEC104_DEF* p);
void net_104_set_sock_closing(int net);
void net_104_set_sock_initflag(int net);
// Whether the server thread of `net` runs (created and not ended).
bool net_104_running(int net);
// The address and port the thread of `net` listens on (host order), 0 when it
// does not listen (yet).
uint32_t net_104_listen_ip(int net);
uint16_t net_104_listen_port(int net);
int Net_Init(void);
