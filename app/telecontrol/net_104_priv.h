// net_104_priv.h — what the folder's own files share of net_104, beside its
// contract api/net_104.h.
#pragma once
#include "api/net_104.h"

#include <pthread.h>

#include "rt_fifo.h"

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
constexpr int NET_REINIT_CLOSE = 1;     // close requested (settings service)
constexpr int NET_REINIT_CLOSED = 2;    // closed, waiting for the set-up (thread)
constexpr int NET_REINIT_OPEN = 3;      // may reopen (set-up)

extern pthread_t g_ts_104[NET_104_NUM];
extern std::atomic<int> g_net_104_exit_flag[NET_104_NUM];   // writer: shutdown
extern rt_fifo g_net_104_fifo[NET_104_NUM];

// Sends an APDU on the instance's connection (through the security wrapper
// when it is on): the bytes sent, 0 without a connection or when dropped,
// negative when the send failed.
int net_104_send(int net, const uint8_t* frame, int length);
int net_104_send_ext(int net, const uint8_t* bytes, int length);
void net_104_close(int net);        // server thread only
void net_104_close_flag(int net);   // engine: the thread drops the connection
int net_104_is_connect(int net);
int net_104_feed(IEC104_DEF* p);
// Server thread: queues `n` received bytes for the receiver of `net`, with the
// time they came off the socket (IEC104_Now); the count queued (what fits).
uint32_t net_104_queue(int net, const uint8_t* bytes, uint32_t n, uint32_t us0);
void net_104_set_sock_initflag(int net);
// Whether the server thread of `net` runs (created and not ended).
bool net_104_running(int net);
// The address and port the thread of `net` listens on (host order), 0 when it
// does not listen (yet).
uint32_t net_104_listen_ip(int net);
uint16_t net_104_listen_port(int net);
