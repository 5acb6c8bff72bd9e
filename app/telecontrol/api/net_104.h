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

constexpr int NET_104_NUM = 5;

// Re-initialisation handshake states.
constexpr int NET_REINIT_IDLE = 0;

extern std::atomic<int> g_104_client[NET_104_NUM];          // writer: server thread; -1 none
extern std::atomic<int> g_net_reinit[NET_104_NUM];
extern std::atomic<int> g_net_104_close_flag[NET_104_NUM];  // writers: engine (set), thread (clear)

int net_104_init(void);
int net_104_exit(void);
// Feeds the instance's receiver from its 16 KiB queue until a frame is
// complete (or the queue is empty): the server thread after every receive, the
// engine between the frames of one step. Returns the frames completed (0 or 1).
struct IEC104_DEF;
void net_104_set_sock_closing(int net);
int Net_Init(void);
