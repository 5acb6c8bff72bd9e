// net_maintain.cpp — the maintenance and debug monitor ports (see header).
#include "net_maintain_priv.h"

#include "adc.h"
#include "main_state.h"
#include "hs_file.h"
#include "hs_log.h"
#include "iec101.h"
#include "iec_comm.h"
#include "iec_fixed.h"
#include "lnk.h"
#include "hmi_menu_cfg.h"
#include "maintain.h"
#include "net_inet.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "rt_console.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_socket.h"
#include "run_para.h"
#include "set_store.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "can_drv.h"
#include "watchdog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

// Runs two TCP servers, one on 6008 that feeds the maintenance protocol and one on 6000 that takes
// debug command lines, each in its own thread. A thread opens a listener, serves one client at a
// time through recv_loop, and publishes the client's socket and address in atomics that the send
// functions and the main loop read. Before a network address changes, the settings code goes
// through a flag hand-over: it requests the close, waits for the thread to confirm, and later lets
// the port open again. Debug lines are collected by the port thread and executed by net_debug_app,
// which also checks that the client's address holds a maintenance login. Threads that end by
// themselves are joined from net_maintain_zombie.
std::atomic<int> g_maintain_client{-1};
std::atomic<int> g_debug_client{-1};
std::atomic<uint32_t> g_ip_net_maintain{0};
std::atomic<uint32_t> g_ip_net_debug{0};
// Moves in a circle: IDLE, CLOSE_REQ from net_maintain_set_sock_closing, CLOSED from the port
// thread in wait_reopen, REOPEN from net_maintain_set_sock_initflag, then IDLE again from the
// thread.
std::atomic<int> g_net_miantain_sock_flag{NET_SOCK_IDLE};
std::atomic<int> g_net_debug_sock_flag{NET_SOCK_IDLE};
std::atomic<int> g_mt_zombie_flag{0};
std::atomic<uint32_t> g_maintain_conn_seq{0};
std::atomic<int> g_net_maintain_listen_port{0};
std::atomic<int> g_net_debug_listen_port{0};

std::atomic<int> g_print_can_monitor{0};
std::atomic<int> g_print_sys{0};
std::atomic<int> g_print_dd{0};
std::atomic<int> g_print_goose{0};
std::atomic<int> g_test_on{0};
std::atomic<int> g_print_hmi{0};
// The one command line under construction. While bData is 0 it belongs to the port thread, which
// appends bytes; while bData is 1 it belongs to net_debug_app, which executes and clears it.
DEBUG_COMM g_tDebug;

namespace {

constexpr int LOG_OPERATE = 1;
constexpr int LOG_CAT_COMM = 2;   // user log: channel connections

// Life cycle of one port thread. started with ended clear means running; started with ended set
// means finished but still to be joined; started clear means tid must not be joined.
struct port_thread {
    std::mutex lock;                  // sends and the close of the client socket
    pthread_t tid{};
    std::atomic<int> started{0};      // a thread was created and not yet joined
    std::atomic<int> ended{0};        // the thread has left its function
    std::atomic<int> exit_flag{0};
};
port_thread s_mt;
port_thread s_dbg;

uint32_t peer_ip(const sockaddr_in& a) { return ntohl(a.sin_addr.s_addr); }

void ip_text(uint32_t ip, int* o) { o[0] = int(ip >> 24), o[1] = int(ip >> 16 & 255), o[2] = int(ip >> 8 & 255), o[3] = int(ip & 255); }

// Listening socket: receive time-out 500 ms (bounds each accept wait and is
// inherited by the client), linger 0, backlog 1. Off the board only loopback.
int make_listen(int port, std::atomic<int>& bound)
{
    const int number = net_port_number(port);
    if (number < 0) return -1;
    const int s = rt_socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    const int one = 1;
    // The 6008 listener is closed and created anew around each client, so the bind must succeed
    // while old connections of the port still linger in the TCP stack.
    rt_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // 500 ms is written as 500000 µs in the second field, so NET_RECV_TIMEOUT_MS has to stay below
    // 1000; a time-out of a second or more needs the seconds field.
    timeval tv{0, NET_RECV_TIMEOUT_MS * 1000};
    rt_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    linger lg{1, 0};
    rt_setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(number));
    a.sin_addr.s_addr = htonl(plat_on_board() ? INADDR_ANY : INADDR_LOOPBACK);
    // Mode 2 narrows the listener to the single address read for card 0, index 3. If that address
    // can't be read or is 0, the address chosen above stays in force.
    if (get_mt_port_proc() == 2) {
        uint32_t ip = 0;
        if (rt_if_ip_get2(0, 3, &ip) == 0 && ip != 0) a.sin_addr.s_addr = htonl(ip);
    }
    if (rt_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || rt_listen(s, 1) != 0) {
        rt_socket_close(s);
        return -1;
    }
    sockaddr_in got{};
    socklen_t gl = sizeof got;
    // Reads the port back from the socket, because a configured number of 0 lets the system choose
    // one and the real number is known after the bind.
    if (rt_getsockname(s, reinterpret_cast<sockaddr*>(&got), &gl) == 0) bound.store(ntohs(got.sin_port));
    return s;
}

// Returns the client socket, or a negative value when the 500 ms wait ran out or the accept
// failed. *ip is written on success alone, so callers must test the result before using it.
int accept_one(int ls, uint32_t* ip)
{
    sockaddr_in a{};
    socklen_t al = sizeof a;
    const int c = rt_accept(ls, reinterpret_cast<sockaddr*>(&a), &al);
    if (c >= 0) *ip = peer_ip(a);
    return c;
}

int net_id_of(int s)
{
    const int id = set_get_network_id_from_socket(s);
    // Shifts the zero-based network id to the number shown in the log, so id 0 is logged as
    // network 1 and 0 is left to mean unknown.
    return id >= 0 ? id + 1 : 0;
}

// Writes one connection event to the operation log and, if ufmt is given, to the user log too.
// Both formats must take the network number followed by four address octets; val is 1 for a
// connection and 0 for its end.
void log_conn(const char* optfmt, const char* ufmt, int net, uint32_t ip, int val)
{
    int o[4];
    ip_text(ip, o);
    char text[160];
    std::snprintf(text, sizeof text, optfmt, net, o[0], o[1], o[2], o[3]);
    log_str_time(LOG_OPERATE, text, 0, val);
    if (ufmt) {
        std::snprintf(text, sizeof text, ufmt, net, o[0], o[1], o[2], o[3]);
        load_hs_log_rcd(LOG_CAT_COMM, 1, nullptr, text, uint8_t(val));
    }
}

// Waits for the settings code to allow the port to open again (flag 3), or for an exit request.
void wait_reopen(std::atomic<int>& flag, port_thread& t)
{
    // CLOSED is what the waiting settings code polls for, so callers must have closed their
    // listener and client before they come here.
    flag.store(NET_SOCK_CLOSED);
    while (flag.load() != NET_SOCK_REOPEN && !t.exit_flag.load()) plat_sleep_us(100000);
    // Also reached on an exit request; going back to IDLE keeps a thread started later from
    // finding an old hand-over state.
    flag.store(NET_SOCK_IDLE);
}

void close_client(port_thread& t, std::atomic<int>& client)
{
    // The same lock is held by the send functions from reading the socket number to the end of the
    // send. Without it a socket could be closed in between, and its number, reused by the system,
    // would receive the data.
    std::lock_guard<std::mutex> lk(t.lock);
    const int c = client.exchange(-1);
    if (c >= 0) rt_socket_close(c);
}

// Why a client's loop ended: the thread must stop, the settings code wants the address released,
// or the connection itself is lost. The thread functions choose their next step from this.
enum RecvEnd { RE_EXIT, RE_HANDOVER, RE_DROP };

// Receive loop of one client; `feed` takes each chunk. Drops after 7 link-down
// or 241 plain time-outs in a row, a peer close or an error.
template <class Feed>
RecvEnd recv_loop(port_thread& t, std::atomic<int>& flag, std::atomic<int>& client, const char* tname,
                  const char* timeout_line, const char* close_fmt, Feed feed)
{
    uint8_t buf[NET_RECV_BUF];
    int idle = 0, down = 0;
    // The number can be kept for the whole loop because this same thread is the one that closes
    // the client, after recv_loop has returned.
    const int cs = client.load();
    for (;;) {
        // Both flags are looked at before each receive. As a receive blocks for at most 500 ms, an
        // exit or hand-over request is normally noticed within about that time.
        if (t.exit_flag.load()) return RE_EXIT;
        if (flag.load() == NET_SOCK_CLOSE_REQ) return RE_HANDOVER;
        const ssize_t n = rt_recv(cs, buf, sizeof buf, 0);
        if (n > 0) {
            // Received data restarts both counts, so the limits apply to time-outs in a row and
            // not to their total over the connection.
            idle = down = 0;
            if (!feed(buf, int(n))) return RE_EXIT;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A link status of 1 counts as down here. Seven such time-outs end the client after
            // about 3.5 s, while a silent client on a working link keeps its connection for 241 ×
            // 0.5 s, about 120 s.
            const int id = rt_get_netcard_id_from_socket(cs);
            if (id >= 0 && rt_get_net_linkstatus(id) == 1) {
                if (++down >= NET_LINKDOWN_DROP) {
                    rt_printf("%s: link down\n", tname);
                    return RE_DROP;
                }
            } else {
                down = 0;
            }
            if (++idle >= NET_IDLE_DROP) {
                rt_printf("%s", timeout_line);
                return RE_DROP;
            }
            continue;
        }
        // Reached with n equal to 0 when the peer closed, or negative for an error other than a
        // time-out. Both end the client.
        rt_printf(close_fmt, int(n));
        plat_sleep_us(100000);
        return RE_DROP;
    }
}

// Serves 6008. Each turn of the outer loop creates a new listener, waits for one client or a
// hand-over, serves it and cleans up. Whether another turn follows depends on get_mt_port_proc:
// with mode 1 the port opens again, otherwise the thread marks itself a zombie and ends.
void* _net_maintain_thread(void*)
{
    plat_thread_set_name("_net_maintain_t");
    for (;;) {
        const int ls = make_listen(NET_MAINTAIN_PORT, g_net_maintain_listen_port);
        if (ls < 0) {
            rt_printf("%s:%d\r\n", "_net_maintain_thread", __LINE__);
            s_mt.ended.store(1);
            return nullptr;
        }
        bool handover = false;
        int cs = -1;
        uint32_t ip = 0;
        for (;;) {
            plat_sleep_us(100000);
            if (s_mt.exit_flag.load()) {
                rt_socket_close(ls);
                s_mt.ended.store(1);
                return nullptr;
            }
            if (g_net_miantain_sock_flag.load() == NET_SOCK_CLOSE_REQ) {
                // The listener is bound to the port as well, so it has to go before wait_reopen
                // reports CLOSED, even though no client is connected.
                rt_socket_close(ls);
                wait_reopen(g_net_miantain_sock_flag, s_mt);
                handover = true;
                break;
            }
            cs = accept_one(ls, &ip);
            if (cs >= 0) break;
        }
        if (!handover) {
            rt_socket_close(ls);   // no second client while this one is served
            g_net_maintain_listen_port.store(0);
            int o[4];
            ip_text(ip, o);
            rt_printf("maintain client connect(ip=%d.%d.%d.%d)!\r\n", o[0], o[1], o[2], o[3]);
            const int net = net_id_of(cs);
            log_conn("6008端口连接(%d#网络:IP=%d.%d.%d.%d)!\r\n", "6008 port connection(%d#net:IP=%d.%d.%d.%d)",
                     net, ip, 1);
            g_ip_net_maintain.store(ip);
            // Counted once at the connection and once at its end: the first client gives 1 while
            // it is served and 2 afterwards. A reader that remembers the value notices a new
            // connection even from the same address.
            g_maintain_conn_seq.fetch_add(1);
            g_maintain_client.store(cs);
            const RecvEnd end = recv_loop(
                s_mt, g_net_miantain_sock_flag, g_maintain_client, "_net_maintain_t",
                "net_maintain_thread:timeout\r\n", "net_maintain_thread:peer close(ret=%d).\r\n",
                [](const uint8_t* p, int n) {
                    // A frame waits for the main loop: hold the rest of the chunk back
                    // (the tool's bytes stay in order and whole).
                    for (int i = 0; i < n; ++i) {
                        while (Maintain_Recv_busy()) {
                            // The wait for the main loop has no time limit of its own, so it must
                            // watch the exit flag; otherwise stop_thread could hang in its join
                            // while the main loop no longer empties the frame.
                            if (s_mt.exit_flag.load()) return false;
                            plat_sleep_us(2000);
                        }
                        Maintain_Recv(p[i]);
                    }
                    return true;
                });
            close_client(s_mt, g_maintain_client);
            g_maintain_conn_seq.fetch_add(1);
            g_ip_net_maintain.store(0);
            log_conn("6008端口关闭(%d#网络:IP=%d.%d.%d.%d)!\r\n", "6008 port close(%d#net:IP=%d.%d.%d.%d)", net, ip,
                     0);
            if (end == RE_EXIT) {
                s_mt.ended.store(1);
                return nullptr;
            }
            if (end == RE_HANDOVER) wait_reopen(g_net_miantain_sock_flag, s_mt);
        }
        if (get_mt_port_proc() != 1) {
            // The zombie mark is set before ended, and net_maintain_zombie reacts to it by
            // stopping the debug monitor and the inet port too, which it doesn't do for a thread
            // that ended on a socket failure.
            g_mt_zombie_flag.store(1);
            s_mt.ended.store(1);
            return nullptr;
        }
    }
}

void debug_prints_off()
{
    // The channel mask goes to all ones, not to zero: the trace switches below do the turning off,
    // and a trace opened next without a channel number then covers all channels.
    g_print_port.store(0xFFFFFFFFu);
    g_print_to_net.store(0);
    g_print_comm_raw.store(0);
    g_print_101.store(0);
    g_print_104.store(0);
    g_print_lnk.store(0);
    g_print_hmi.store(0);
    g_print_can.store(0);
    g_print_can_monitor.store(0);
    g_print_sys.store(0);
    g_print_dd.store(0);
    g_print_goose.store(0);
    g_print_time.store(0);
    g_test_on.store(0);
}

// Serves 6000. Unlike the 6008 thread it keeps its listener open while a client is served and goes
// straight back to accepting afterwards. A new listener is made after a hand-over alone, and the
// thread ends on an exit request or when the listener can't be opened.
void* _net_debug_thread_recv(void*)
{
    for (;;) {
        const int ls = make_listen(NET_DEBUG_PORT, g_net_debug_listen_port);
        if (ls < 0) {
            rt_printf("%s:%d\r\n", "_net_debug_thread_recv", __LINE__);
            s_dbg.ended.store(1);
            return nullptr;
        }
        plat_thread_set_name("_net_debug_recv");
        bool restart = false;
        while (!restart) {
            int cs = -1;
            uint32_t ip = 0;
            for (;;) {
                plat_sleep_us(100000);
                if (s_dbg.exit_flag.load()) {
                    rt_socket_close(ls);
                    s_dbg.ended.store(1);
                    return nullptr;
                }
                if (g_net_debug_sock_flag.load() == NET_SOCK_CLOSE_REQ) {
                    rt_socket_close(ls);
                    wait_reopen(g_net_debug_sock_flag, s_dbg);
                    restart = true;
                    break;
                }
                cs = accept_one(ls, &ip);
                if (cs >= 0) break;
            }
            if (restart) break;
            int o[4];
            ip_text(ip, o);
            rt_printf("debug client connect(ip=%d.%d.%d.%d)!\r\n", o[0], o[1], o[2], o[3]);
            const int net = net_id_of(cs);
            log_conn("6000端口连接(%d#网络:IP=%d.%d.%d.%d)!\r\n", "6000 port connection(%d#net:IP=%d.%d.%d.%d)",
                     net, ip, 1);
            g_ip_net_debug.store(ip);
            g_debug_client.store(cs);
            const RecvEnd end = recv_loop(s_dbg, g_net_debug_sock_flag, g_debug_client, "_net_debug_thread_recv",
                                          "net_debug_thread:timeout\r\n", "net_debug_thread:peer close(ret=%d).\r\n",
                                          [](const uint8_t* p, int n) {
                                              _net_debug_recv_chunk(p, n);
                                              return true;
                                          });
            close_client(s_dbg, g_debug_client);
            g_ip_net_debug.store(0);
            // Comes with each end of a client, so console output stops going to the network and
            // the next client starts with the traces off.
            debug_prints_off();
            log_conn("6000端口关闭(%d#网络:IP=%d.%d.%d.%d)!\r\n", nullptr, net, ip, 0);
            load_hs_log_rcd(LOG_CAT_COMM, 1, nullptr, "6000 port disconnection", 0);
            if (end == RE_EXIT) {
                rt_socket_close(ls);
                s_dbg.ended.store(1);
                return nullptr;
            }
            if (end == RE_HANDOVER) {
                rt_socket_close(ls);
                wait_reopen(g_net_debug_sock_flag, s_dbg);
                restart = true;
            }
        }
    }
}

// Joins the thread once: of callers on several threads (the main loop's
// supervision, the shutdown) only the one that takes the started mark joins.
void join_thread(port_thread& t)
{
    if (t.started.exchange(0)) pthread_join(t.tid, nullptr);
}

// Starts the thread unless it is already running. The result is 0 even if the creation fails, so
// success has to be read from the running functions; a failure leaves started at 0 and a console
// line.
int start_thread(port_thread& t, void* (*fn)(void*), int prio, const char* what)
{
    if (t.started.load()) {
        if (!t.ended.load()) return 0;   // running: a second start does nothing
        // A finished thread is joined before its tid is overwritten below, as its resources could
        // not be released afterwards.
        join_thread(t);
    }
    // Both marks are cleared before the creation because the new thread may fail at once and set
    // ended before started is stored. The result, started and ended both 1, is then picked up by
    // net_maintain_zombie.
    t.exit_flag.store(0);
    t.ended.store(0);
    PLAT_THREAD_ATTR a{what, SCHED_FIFO, prio, -1, false};
    const int ret = plat_thread_create(&t.tid, &a, fn, nullptr);
    if (ret != 0) {
        if (fn == _net_maintain_thread) rt_printf("net = %d, ret = %d, err = %s\r\n", 0, ret, std::strerror(ret));
        else rt_printf("ret = %d, err = %s\r\n", ret, std::strerror(ret));
        return 0;
    }
    t.started.store(1);
    return 0;
}

// Asks the thread to leave and blocks until it has. The wait covers a receive or accept in
// progress, so it can last several hundred milliseconds; the flag is cleared afterwards for the
// next start.
void stop_thread(port_thread& t)
{
    if (!t.started.load()) return;
    t.exit_flag.store(1);
    join_thread(t);
    t.exit_flag.store(0);
}

// Local address of a client socket, first octet most significant; 0 when unknown.
uint32_t local_ip(int s)
{
    sockaddr_in a{};
    socklen_t al = sizeof a;
    if (s < 0 || rt_getsockname(s, reinterpret_cast<sockaddr*>(&a), &al) != 0) return 0;
    return ntohl(a.sin_addr.s_addr);
}

// The address network set `no` had before its change.
uint32_t set_old_ip(int no)
{
    const auto& np = tRunPara.tNetPara[no];
    uint32_t ip = 0;
    // Index 0 is the card's main address and has its own read function; other indexes go through
    // the indexed one. ip starts at 0, which client_on_set treats as no match.
    if (np.old_index != 0) rt_if_ip_get2(np.old_ethid, np.old_index, &ip);
    else rt_if_ip_get(np.old_ethid, &ip);
    return ip;
}

// Tells whether the client came in through the address that network set no had before its change,
// by comparing the local end of its connection. A bad index, a set not in use, no client or an
// unknown address gives false, and the connection is left alone.
bool client_on_set(std::atomic<int>& client, int no)
{
    if (no < 0 || no >= HMI_NET_BLOCKS) return false;
    const int c = client.load();
    if (c < 0 || !tRunPara.tNetPara[no].bInit) return false;
    const uint32_t l = local_ip(c);
    return l != 0 && l == set_old_ip(no);
}

}  // namespace

namespace {

const char* port_variable(int port) { return port == NET_MAINTAIN_PORT ? "PLENWICK_MT_PORT" : "PLENWICK_DEBUG_PORT"; }

// The port the variable `name` gives: decimal digits only, 0 to 65535 (0: a
// free port the system chooses). -1 when it is unset or empty (the fixed port),
// -2 when it holds anything else.
int port_from_variable(const char* name)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) return -1;
    long p = 0;
    for (const char* c = v; *c != 0; ++c) {
        if (*c < '0' || *c > '9') return -2;
        p = p * 10 + (*c - '0');
        // Checked after each digit, so p is at most 65535 before it grows and can't overflow
        // however long the text is. For "70000" the fifth digit gives 70000 and the result is -2.
        if (p > 65535) return -2;
    }
    return int(p);
}

}  // namespace

// On the board the fixed port is returned without looking at the environment. Elsewhere an unset
// or empty variable also gives the fixed port, and 0 is passed on as a request for a free port.
int net_port_number(int port)
{
    if (plat_on_board()) return port;
    const int p = port_from_variable(port_variable(port));
    if (p == -2) {
        rt_printf("%s is not a port number: port %d not opened\r\n", port_variable(port), port);
        return -1;
    }
    return p == -1 ? port : p;
}

int net_port_check(void)
{
    if (plat_on_board()) return 0;
    int rc = 0;
    // Both variables are checked before returning, so one run reports each bad value. getenv can't
    // give null in the message, since -2 arises for a variable that is set.
    for (const int port : {NET_MAINTAIN_PORT, NET_DEBUG_PORT}) {
        const char* name = port_variable(port);
        if (port_from_variable(name) != -2) continue;
        std::fprintf(stderr, "plenwick: %s='%.64s' is not a port number (0 to 65535, 0 for a port the system "
                             "chooses): nothing is started\n", name, std::getenv(name));
        rc = -1;
    }
    return rc;
}

int net_maintain_init(void) { return start_thread(s_mt, _net_maintain_thread, 9, "_net_maintain_t"); }

int net_maintain_exit(void)
{
    stop_thread(s_mt);
    return 0;
}

int net_maintain_running(void) { return s_mt.started.load() && !s_mt.ended.load(); }

// Sends to the 6008 client under the lock that close_client takes. A result of 0 means there was
// nothing to do; a send that returns 0 is turned into -1 so the two can be told apart. The count
// may be smaller than len.
int net_maintain_send(const uint8_t* buf, int len)
{
    std::lock_guard<std::mutex> lk(s_mt.lock);
    const int c = g_maintain_client.load();
    if (c < 0 || buf == nullptr || len <= 0) return 0;
    const ssize_t n = rt_send(c, buf, size_t(len), 0);
    return n > 0 ? int(n) : int(n == 0 ? -1 : n);
}

// Supervision run outside the port threads, since a thread can't join itself. A maintenance thread
// that ended after its client takes the debug monitor and the inet port down with it; one that
// failed to open its socket is merely joined.
void net_maintain_zombie(void)
{
    if (g_mt_zombie_flag.load()) {
        net_debug_exit();
        close_inet_port();
        join_thread(s_mt);
        g_mt_zombie_flag.store(0);
    } else if (s_mt.started.load() && s_mt.ended.load()) {
        // The thread ended on a socket failure: joined, the port stays closed.
        join_thread(s_mt);
    }
    // So does the debug monitor's thread (its port could not be opened): no
    // finished thread is left unjoined until the next login or the shutdown.
    if (s_dbg.started.load() && s_dbg.ended.load()) join_thread(s_dbg);
}

int net_debug_init(void)
{
    return start_thread(s_dbg, _net_debug_thread_recv, 8, "_net_debug_recv");
}

int net_debug_exit(void)
{
    stop_thread(s_dbg);
    return 0;
}

int net_debug_running(void) { return s_dbg.started.load() && !s_dbg.ended.load(); }
int net_debug_started(void) { return s_dbg.started.load(); }

// Sends to the 6000 client under the same lock rule as net_maintain_send, but reports a failed
// send as 0, so the caller can't tell it from a missing client.
int net_debug_send(const char* buf, int len)
{
    std::lock_guard<std::mutex> lk(s_dbg.lock);
    const int c = g_debug_client.load();
    if (c < 0 || buf == nullptr || len <= 0) return 0;
    const ssize_t n = rt_send(c, buf, size_t(len), 0);
    return n > 0 ? int(n) : 0;
}

// Console output switched to the network goes to the debug client (the print
// thread hands over its whole drain buffer: the text ends at its first zero).
int net_debug_s_init(void)
{
    rt_printf_set_net_send(
        [](const char* buf, int len) { return net_debug_send(buf, int(strnlen(buf, size_t(len)))); });
    return 0;
}
int net_debug_s_exit(void) { return 0; }

int g_net_maintain_sock_closing[5];
int g_net_debug_sock_closing[5];

// Called by the settings code before network set no changes. If the client sits on that set's old
// address, it requests the close and blocks for up to 150 × 20 ms = 3 s until the port thread
// confirms; otherwise the connection is untouched and it returns at once.
void net_maintain_set_sock_closing(int no)
{
    if (no >= 0 && no < 5) g_net_maintain_sock_closing[no] = 1;
    if (!client_on_set(g_maintain_client, no)) return;
    g_net_miantain_sock_flag.store(NET_SOCK_CLOSE_REQ);
    for (int i = 0; i < NET_HANDOVER_WAIT_STEPS; ++i) {
        if (g_net_miantain_sock_flag.load() == NET_SOCK_CLOSED) return;
        plat_sleep_us(20000);
    }
    rt_printf("net miantain socket close failed!\r\n");
}

void net_debug_set_sock_closing(int no)
{
    if (no >= 0 && no < 5) g_net_debug_sock_closing[no] = 1;
    if (!client_on_set(g_debug_client, no)) return;
    g_net_debug_sock_flag.store(NET_SOCK_CLOSE_REQ);
    // The debug hand-over waits at most 3 s as well: a thread that is gone never answers.
    for (int i = 0; i < NET_HANDOVER_WAIT_STEPS; ++i) {
        if (g_net_debug_sock_flag.load() == NET_SOCK_CLOSED) return;
        plat_sleep_us(20000);
    }
    rt_printf("net debug socket close failed!\r\n");
}

void net_maintain_set_sock_initflag(int)
{
    int e = NET_SOCK_CLOSED;
    // The exchange succeeds from CLOSED alone, so a call without a finished close leaves an idle
    // or just requested hand-over as it is. No argument is needed because each port has one flag
    // for all network sets.
    g_net_miantain_sock_flag.compare_exchange_strong(e, NET_SOCK_REOPEN);
}

void net_debug_set_sock_initflag(int)
{
    int e = NET_SOCK_CLOSED;
    g_net_debug_sock_flag.compare_exchange_strong(e, NET_SOCK_REOPEN);
}

// ---- debug monitor ------------------------------------------------------------------

const char g_debug_menu[DEBUG_MENU_LEN] =
    "\r\n"
    "*********装置调试菜单*******\r\n"
    " 0：通讯原始数据监视[通道可选]\r\n"
    " 1：101报文监视[通道可选]\r\n"
    " 2：104报文监视[通道可选]\r\n"
    " 3：CAN报文监视\r\n"
    " 4：系统信息监视\r\n"
    " 5：报文时标开启\r\n"
    " 6：关闭所有监视\r\n"
    " 7：面板报文监视\r\n"
    " 8：CAN总线监视\r\n"
    " A：载入默认公钥\r\n"
    " B：加密测试\r\n"
    " C：SOE测试\r\n"
    " D：重启系统\r\n"
    " E：打印点表\r\n"
    " F: 级联报文监视[通道可选]\r\n"
    " G:goose报文监视\r\n"
    " H:文件召唤测试\r\n"
    " I:程序升级测试\r\n"
    " J:打印终端固有参数\r\n"
    " K:新生成soe.xml文件\r\n"
    " L:新生成co.xml文件\r\n"
    " M:清零电压合格率\r\n"
    " N:清零脉冲计数值\r\n"
    " P:61850信息打印\r\n"
    " Q:生成菜单显示文件\r\n"
    " R:生成icd文件\r\n"
    " r:查看实时线程状态\r\n"
    " s:复位实时线程状态\r\n"
    " 其它：关闭所有监视信息\r\n"
    " \r\n"
    ">:";

const char* const g_debug_refused = "\r\n该命令需先在6008端口登录维护工具\r\n";

// Appends one byte to the command line; a carriage return completes it. Bytes that arrive while a
// finished line waits for the main loop are dropped, not queued, so a second command in the same
// chunk can be lost.
void _net_debug_recv(uint8_t c)
{
    DEBUG_COMM& d = g_tDebug;
    if (d.bData.load(std::memory_order_acquire)) return;
    if (c == 0xFF || c == 0xF1) return;
    d.arrRecvBuf[d.cRecvCnt] = c;
    d.cRecvCnt = uint8_t(d.cRecvCnt + 1);
    // The release store pairs with the acquire load in net_debug_app: once the main loop sees
    // bData set, it also sees the bytes and the count written before.
    if (c == 0x0D) d.bData.store(1, std::memory_order_release);
}

void _net_debug_recv_chunk(const uint8_t* p, int n)
{
    for (int i = 0; i < n; ++i) _net_debug_recv(p[i]);
    g_tDebug.bNet = 1;
}

void _net_debug_recv_reset(void)
{
    g_tDebug.cTypeCounter = 0;
    g_tDebug.cRecvCnt = 0;
}

void _net_debug_print_reset(void) { debug_prints_off(); }

// Takes the channel from the third byte of the line and narrows the trace mask to it. For "1 3"
// the byte is '3', so the mask becomes 1 << 3 = 8 and the result 3. A line without a usable third
// byte returns -1 and leaves the mask unchanged.
int _net_debug_get_chn(void)
{
    const DEBUG_COMM& d = g_tDebug;
    if (d.cRecvCnt <= 2) return -1;
    const int n = d.arrRecvBuf[2] - '0';
    if (n < 0 || n > 15) return -1;
    g_print_port.store(1u << n);
    return n;
}

void print_mem_net(const char* addr, const uint8_t* pd, int lenth)
{
    rt_printf("%s", addr ? addr : "");
    for (int i = 0; pd && i < lenth; ++i) {
        // Breaks the dump after each 19 bytes, so bytes 19 and 38 start new indented rows; the
        // test for i > 0 keeps the first row beside its prefix.
        if (i > 0 && i % 19 == 0) rt_printf("\r\n    ");
        rt_printf("%02X ", pd[i]);
    }
    rt_printf("\r\n");
}

namespace {

// The menu lines: an empty line, R, and anything that is no command.
bool menu_line(uint8_t c)
{
    if (c >= '0' && c <= '8') return false;
    if (c >= 'A' && c <= 'Q' && c != 'O') return false;
    return c != 'r' && c != 's';
}

// Traces, dumps, console output and actions reach the client only while its
// address holds a live 6008 login; before it the port serves the menu alone.
bool client_logged_in() { return maintain_net_login_from(g_ip_net_debug.load()) != 0; }

// Executes one finished line by its first byte. Letters work in either case except r and s, which
// are commands of their own in lower case. Everything but the menu needs the maintenance login.
void debug_exec(const DEBUG_COMM& d)
{
    uint8_t c = d.arrRecvBuf[0];
    if (c != 'r' && c != 's' && c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    if (!menu_line(c) && !client_logged_in()) {
        // Sent to the client directly: the console output stays where it is.
        debug_prints_off();
        net_debug_send(g_debug_refused, int(std::strlen(g_debug_refused)));
        return;
    }
    int chn;
    switch (c) {
    case '0':
        // Output is switched to the network before the confirmation is printed, so that the client
        // sees it. The commands below follow the same order.
        g_print_to_net = 1, g_print_comm_raw = 1, chn = _net_debug_get_chn();
        rt_printf("\r\n打开串口原始数据监视[chn=%d]:\r\n", chn);
        break;
    case '1':
        g_print_to_net = 1, g_print_101 = 1, chn = _net_debug_get_chn();
        rt_printf("\r\n打开101报文监视[chn=%d]:\r\n", chn);
        break;
    case '2':
        g_print_to_net = 1, g_print_104 = 1, chn = _net_debug_get_chn();
        rt_printf("\r\n打开104报文监视[chn=%d]:\r\n", chn);
        break;
    case '3': g_print_to_net = 1, g_print_can = 1, rt_printf("\r\n打开CAN报文监视:\r\n"); break;
    case '4': g_print_to_net = 1, g_print_sys = 1, rt_printf("\r\n打开系统监视:\r\n"); break;
    case '5': g_print_time = 1, rt_printf("\r\n报文时标开启:\r\n"); break;
    case '6':
        g_print_to_net = 1;
        rt_printf("\r\n所有报文监视关闭:\r\n");
        debug_prints_off();
        break;
    case '7': g_print_to_net = 1, g_print_hmi = 1, rt_printf("\r\n打开面板报文监视:\r\n"); break;
    case '8': g_print_to_net = 1, g_print_can_monitor = 1; break;
    case 'A': g_print_to_net = 1, rt_printf("\r\n不支持SM2加密\r\n"); break;
    case 'B': g_print_to_net = 1, g_print_sys = 1, rt_printf("\r\n不支持SM2加密\r\n"); break;
    case 'C': g_print_to_net = 1, g_soe_test = 1; break;
    case 'D':
        g_print_to_net = 1;
        rt_printf("\r\n系统重新启动\r\n");
        // The delay lies between the message and the reset so that the console output has time to
        // reach the client.
        Delayms(dTCounter.load(), 1600);
        watchdog_reset_cpu(WDT_RESET_DEBUG_PORT);
        break;
    case 'E': g_print_to_net = 1, tbl_printf_cvs(); break;
    case 'F':
        g_print_to_net = 1, g_print_lnk = 1, chn = _net_debug_get_chn();
        rt_printf("\r\n打开级联报文监视[chn=%d]:\r\n", chn);
        break;
    case 'G':
        g_print_to_net = 1, g_print_port = 0xFFFFFFFFu, g_print_goose = 1;
        rt_printf("\r\n打开goose报文监视:\r\n");
        break;
    case 'H':
        // The cascade file-call test: every cascade link lists its slave's
        // directory; the link traces bring its frames to the client.
        g_print_to_net = 1, g_print_lnk = 1;
        lnk_read_test_file();
        break;
    case 'I':
        // The cascade program-update test: every cascade link starts the update
        // handshake with its slave.
        g_print_to_net = 1, g_print_lnk = 1;
        lnk_write_test_file();
        break;
    case 'J':
        g_print_to_net = 1;
        rt_printf("\r\n-----配电终端固有参数-----------\r\n");
        iec_printfixedset();
        g_print_dd = 1;
        break;
    case 'K':
    case 'L': {
        g_print_to_net = 1;
        const int kind = c == 'K' ? 0 : 1;
        // The new file is created only if the old one could be deleted; a failure of either step
        // gives the failure message.
        const bool good = del_history_file(kind) == 0 && create_event_rcd_file(kind) == 0;
        const char* f = kind == 0 ? "soe" : "co";
        rt_printf(good ? "新生成%s.msg文件成功\r\n" : "新生成%s.msg文件失败\r\n", f);
        break;
    }
    case 'M': g_print_to_net = 1, SaveUqua(1), rt_printf("\r\n电压合格率清零\r\n"); break;
    case 'N':
        g_print_to_net = 1;
        for (int s = 0; s < SW_NUM_MAX && s < SW_REC_NUM; ++s) {
            // The counters are 64 bits wide and shared, so they are cleared through atomic
            // references: a reader sees the old value or 0, not half of each. Relaxed order is
            // enough as no other data depends on them.
            std::atomic_ref<int64_t>(g_sw[s].ac_in[19]).store(0, std::memory_order_relaxed);
            std::atomic_ref<int64_t>(g_sw[s].ac_in[20]).store(0, std::memory_order_relaxed);
        }
        rt_printf("\r\n脉冲计数率清零\r\n");
        break;
    case 'P': g_print_to_net = 1; break;
    case 'Q':
        g_print_to_net = 1;
        mmd_create_menufile();
        rt_printf("\r\n/app/data/lcd_menu.csv 菜单定义文件已生成\r\n");
        break;
    case 'r': g_print_to_net = 1, dt_cmd_rt(); break;
    case 's': g_print_to_net = 1, dt_cmd_rt_reset(); break;
    default:
        debug_prints_off();
        // Sent directly, because debug_prints_off has just taken the console output off the
        // network.
        net_debug_send(g_debug_menu, DEBUG_MENU_LEN);
        break;
    }
}

}  // namespace

// Main loop side of the debug port: withdraws the traces when the login has gone, then executes at
// most one waiting line. The login test comes before the early return, so it works without any
// input from the client.
void net_debug_app(void)
{
    DEBUG_COMM& d = g_tDebug;
    // A login that lapses (100 s without a command, command 2, the 6008 client
    // gone) takes the traces and the console output with it.
    if (g_print_to_net.load() && g_debug_client.load() >= 0 && !client_logged_in()) debug_prints_off();
    if (!d.bData.load(std::memory_order_acquire)) return;
    const uint8_t n = d.cRecvCnt;
    if (n > 0 && d.arrRecvBuf[uint8_t(n - 1)] == 0x0D) debug_exec(d);
    // The count must be cleared before bData is released, since from that store on the port thread
    // may append the first byte of the next line.
    _net_debug_recv_reset();
    d.bData.store(0, std::memory_order_release);
}
