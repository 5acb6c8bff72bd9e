// net_104.cpp — IEC 104 server threads and the network set-up (see header).
#include "net_104_priv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "iec104_priv.h"
#include "iec_comm.h"
#include "iec_msginfo_priv.h"
#include "s_stat.h"
#include "iec104.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "rt_socket.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "sec_iec_priv.h"

pthread_t g_ts_104[NET_104_NUM];
std::atomic<int> g_104_client[NET_104_NUM] = {-1, -1, -1, -1, -1};
std::atomic<int> g_net_reinit[NET_104_NUM];
std::atomic<int> g_net_104_close_flag[NET_104_NUM];
std::atomic<int> g_net_104_exit_flag[NET_104_NUM];
rt_fifo g_net_104_fifo[NET_104_NUM];

namespace {

uint8_t g_net_104_buf_frame[NET_104_NUM][NET_104_BUF_FRAME];
uint8_t g_net_104_buf[NET_104_NUM][NET_104_FIFO_SIZE];
// When each byte of the receive queue came off the socket (IEC104_Now): a
// frame that waits in the queue while the receiver holds the one before it
// keeps the time it arrived. Handed over with the bytes (IEC104_Queue_Put/Get).
uint32_t g_net_104_us[NET_104_NUM][NET_104_FIFO_SIZE];
pthread_mutex_t net_r_lock[NET_104_NUM] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                          PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
pthread_mutex_t net_s_lock[NET_104_NUM] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                          PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
std::atomic<bool> g_running[NET_104_NUM];
// The receiver of an instance is fed by its server thread and, between the
// frames of one engine step, by the main loop (net_104_feed); this lock makes
// the two feeders and the fresh state of a new connection take turns.
pthread_mutex_t net_f_lock[NET_104_NUM] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                          PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
// Frames completed per instance, by either feeder: a completed frame clears
// the server thread's empty-receive count. Writers: both feeders under net_f_lock.
std::atomic<uint32_t> g_net_104_frames[NET_104_NUM];
// Set by whoever completes the connection's STARTDT act (socket thread or
// main loop, under the feed lock); cleared for each accepted connection.
std::atomic<bool> g_net_104_started[NET_104_NUM];
std::atomic<uint32_t> g_listen_ip[NET_104_NUM];
std::atomic<uint16_t> g_listen_port[NET_104_NUM];

constexpr int RETRY_ADDR_US = 1000000;     // an unreadable interface address is asked again each second
constexpr int PAUSE_US = 2000;             // a frame waits for the engine, or the queue is full
constexpr int STEP_US = 100000;

bool exiting(int net) { return g_net_104_exit_flag[net].load(std::memory_order_acquire) != 0; }

void ip_octets(uint32_t a, uint8_t* o)
{
    o[0] = uint8_t(a >> 24);
    o[1] = uint8_t(a >> 16);
    o[2] = uint8_t(a >> 8);
    o[3] = uint8_t(a);
}

// Sleeps `us` in 100 ms steps; false when the exit flag came meanwhile.
bool nap(int net, int us)
{
    for (int left = us; left > 0; left -= STEP_US) {
        if (exiting(net)) return false;
        plat_sleep_us(left < STEP_US ? left : STEP_US);
    }
    return !exiting(net);
}

// Handshake state 1 seen: connection and listening socket closed, state 2,
// then wait for the set-up's release (state 3). The exit flag is heeded
// meanwhile, so a shutdown never hangs here. False when exiting.
bool reinit_wait(int net, int* ls)
{
    net_104_close(net);
    rt_socket_close(*ls);
    *ls = -1;
    g_listen_ip[net].store(0);
    g_listen_port[net].store(0);
    g_net_reinit[net].store(NET_REINIT_CLOSED);
    while (g_net_reinit[net].load() != NET_REINIT_OPEN) {
        if (exiting(net)) return false;
        plat_sleep_us(STEP_US);
    }
    g_net_reinit[net].store(NET_REINIT_IDLE);
    return true;
}

// The address of the set's interface (or alias) and the port. False when the
// address cannot be read now.
bool listen_address(int net, uint32_t* ip, uint16_t* port)
{
    const NET_PARA& n = tRunPara.tNetPara[net];
    if (n.index != 0) {
        *port = NET_104_ALIAS_PORT;
        return rt_if_ip_get2(n.ethid, n.index, ip) == 0 && *ip != 0;
    }
    *port = tRunPara.w104Port;
    return rt_if_ip_get(n.ethid, ip) == 0 && *ip != 0;
}

bool master_allowed(uint32_t peer)
{
    bool any = false;
    for (uint32_t m : tRunPara.ip104Master) {
        if (m == 0) continue;
        any = true;
        if (m == peer) return true;
    }
    return !any;
}

// A connection waits in the listening socket's backlog (it is readable).
bool backlog_waits(int ls)
{
    if (ls < 0) return false;
    pollfd pfd{ls, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

enum class Loop { Restart, End };

// The receive loop of one connection. Restart: back to the accept loop or to a
// new listening socket (*ls < 0 then); End: the thread ends.
Loop serve(IEC104_DEF* p, int net, int* ls)
{
    const int ethid = tRunPara.tNetPara[net].ethid;
    const int limit = (int(tRunPara.w104AckTime) + int(tRunPara.w104TestTime)) * 20;
    int empty = 0, linkdown = 0;
    uint32_t seen_frames = g_net_104_frames[net].load(std::memory_order_relaxed);
    bool ask_link = true;   // stops asking once the interface cannot report its link
    rt_fifo& q = g_net_104_fifo[net];
    // With one master and a backlog of one, connections that never start data
    // transfer would hold the port against the real master: one not started
    // within t1 of its accept gives way to a connection waiting in the backlog.
    // A started connection is never dropped for this.
    const int64_t accepted_ns = plat_clock_monotonic_ns();
    const int64_t t1_ns = int64_t(tRunPara.w104AckTime ? tRunPara.w104AckTime : 1) * 1000000000;
    g_net_104_started[net].store(false, std::memory_order_relaxed);
    for (;;) {
        const uint32_t fill = q.in.load(std::memory_order_relaxed) - q.out.load(std::memory_order_acquire);
        const uint32_t space = NET_104_FIFO_SIZE - fill - 1;
        const bool waiting = fill != 0;    // bytes wait for the receiver: poll, do not block
        ssize_t r = 0;
        int err = 0;
        bool asked = false;
        uint32_t came = 0;   // when the bytes came off the socket
        if (space > 0) {
            const size_t want = space < NET_104_BUF_FRAME ? space : NET_104_BUF_FRAME;
            // The wait for data (at most the receive time-out) happens outside
            // the receive lock, so a close request of the main loop never waits
            // behind it; the lock covers the receive itself.
            const int s = g_104_client[net].load();
            if (s >= 0 && !waiting) {
                pollfd pfd{s, POLLIN, 0};
                ::poll(&pfd, 1, NET_104_RCV_TIMEOUT_US / 1000);
            }
            pthread_mutex_lock(&net_r_lock[net]);
            if (s >= 0 && g_104_client[net].load() == s) {
                r = rt_recv(s, g_net_104_buf_frame[net], want, MSG_DONTWAIT);
                err = errno;
                came = IEC104_Now();
                asked = true;
            }
            pthread_mutex_unlock(&net_r_lock[net]);
        }
        if (exiting(net)) {
            net_104_close(net);
            rt_socket_close(*ls);
            *ls = -1;
            return Loop::End;
        }
        if (g_net_reinit[net].load() == NET_REINIT_CLOSE) {
            if (!reinit_wait(net, ls)) return Loop::End;
            rt_printf("net_104_thread:链路重新初始化!\r\n");
            return Loop::Restart;
        }
        if (g_net_104_close_flag[net].load()) break;
        if (!g_net_104_started[net].load(std::memory_order_relaxed) &&
            plat_clock_monotonic_ns() - accepted_ns >= t1_ns && backlog_waits(*ls)) {
            rt_printf("104 client[net=%d] t1内未启动数据传输,让位于等待的连接!\r\n", net);
            break;
        }
        if (!asked) {
            // The queue is full: the bytes stay in the socket until the receiver
            // has made room (nothing is dropped).
            plat_sleep_us(PAUSE_US);
        } else if (r < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            if (waiting) {
                plat_sleep_us(PAUSE_US);
            } else {
                const int down = ask_link ? rt_get_net_linkstatus(ethid) : 0;
                if (down < 0) ask_link = false;
                if (down == 1) {
                    if (++linkdown > NET_104_LINK_DOWN_MAX) {
                        rt_printf("net_104_thread: link down\r\n");
                        linkdown = 0;
                        break;
                    }
                } else {
                    linkdown = 0;
                }
                if (++empty > limit) {
                    rt_printf("net_104_thread:接收帧超时(value=%d,set=%d)\r\n", empty, limit);
                    break;
                }
            }
        } else if (r <= 0) {
            rt_printf("net_104_thread:rt_recv(ret=%d)\r\n", int(r));
            break;
        } else {
            net_104_queue(net, g_net_104_buf_frame[net], uint32_t(r), came);   // fits: at most the free space was asked for
            linkdown = 0;
            if (ethid == 0 || ethid == 1)
                std::atomic_ref<uint8_t>(g_run_stu.led[22 + ethid]).store(1, std::memory_order_relaxed);
        }
        net_104_feed(p);
        const uint32_t frames = g_net_104_frames[net].load(std::memory_order_relaxed);
        if (frames != seen_frames) {
            seen_frames = frames;
            empty = 0;
        }
    }
    net_104_close(net);
    return Loop::Restart;
}

void* _net_104_thread(void* arg)
{
    IEC104_DEF* p = static_cast<IEC104_DEF*>(arg);
    const int net = p->cNetIndex;
    int ls = -1;
    bool said_addr = false;
    for (;;) {
        // 1. socket
        ls = rt_socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ls < 0) {
            rt_printf("%s:%d\r\n", "_net_104_thread", __LINE__);
            break;
        }
        // 2. address: waits for a readable one (never the wildcard address)
        uint32_t ip = 0;
        uint16_t port = 0;
        bool ended = false, restart = false;
        while (!listen_address(net, &ip, &port)) {
            if (!said_addr) {
                const NET_PARA& n = tRunPara.tNetPara[net];
                if (n.index != 0)
                    rt_printf("net_104_thread(net=%d): eth%d:%d has no address, asked again each second\r\n", net,
                              n.ethid, n.index);
                else
                    rt_printf("net_104_thread(net=%d): eth%d has no address, asked again each second\r\n", net,
                              n.ethid);
                said_addr = true;
            }
            if (g_net_reinit[net].load() == NET_REINIT_CLOSE) {
                if (!reinit_wait(net, &ls)) ended = true;
                restart = true;
                break;
            }
            if (!nap(net, RETRY_ADDR_US)) {
                ended = true;
                break;
            }
        }
        if (ended) break;
        if (restart) continue;
        said_addr = false;
        const int one = 1;
        rt_setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);   // a restarted terminal binds at once
        // Every APDU leaves at once (the accepted connection inherits it): with
        // Nagle's algorithm the frames after the first of a burst would wait for
        // the master's delayed TCP acknowledgement (40 ms) whenever the master
        // has no APDU of its own to send back yet (w > 1).
        rt_setsockopt(ls, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip);
        uint8_t o[4];
        ip_octets(ip, o);
        if (rt_bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || rt_listen(ls, 1) != 0) {
            rt_printf("net_104_thread(net=%d): listen %d.%d.%d.%d:%d failed(errno=%d)\r\n", net, o[0], o[1], o[2], o[3],
                      port, errno);
            break;
        }
        // 3. receive time-out and linger 0 (a close resets the connection)
        timeval tv{0, NET_104_RCV_TIMEOUT_US};
        rt_setsockopt(ls, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        linger lg{1, 0};
        rt_setsockopt(ls, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        sockaddr_in bound{};
        socklen_t blen = sizeof bound;
        if (rt_getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &blen) == 0) port = ntohs(bound.sin_port);
        rt_printf("104 server[net=%d] listen(ip=%d.%d.%d.%d,port=%d)\r\n", net, o[0], o[1], o[2], o[3], port);
        g_listen_ip[net].store(ip);
        g_listen_port[net].store(port);
        // 4. accept loop
        for (;;) {
            sockaddr_in peer{};
            socklen_t plen = sizeof peer;
            const int s = rt_accept(ls, reinterpret_cast<sockaddr*>(&peer), &plen);
            if (exiting(net)) {
                if (s >= 0) rt_socket_close(s);
                ended = true;
                break;
            }
            if (g_net_reinit[net].load() == NET_REINIT_CLOSE) {
                if (s >= 0) rt_socket_close(s);
                if (!reinit_wait(net, &ls)) ended = true;
                break;
            }
            if (s < 0) {
                if (!nap(net, STEP_US)) {
                    ended = true;
                    break;
                }
                continue;
            }
            const uint32_t pip = ntohl(peer.sin_addr.s_addr);
            uint8_t po[4];
            ip_octets(pip, po);
            if (!master_allowed(pip)) {
                // Only the configured masters may connect: any other peer is
                // closed at once.
                rt_printf("104 client[net=%d] refused(ip=%d.%d.%d.%d): not a configured master!\r\n", net, po[0],
                          po[1], po[2], po[3]);
                rt_socket_close(s);
                continue;
            }
            rt_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            rt_setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            // The main loop sends: a master that stops reading must not hold it.
            timeval stv{NET_104_SND_TIMEOUT_S, 0};
            rt_setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &stv, sizeof stv);
            // 5. new connection: its receive and security state made fresh first,
            // then its count and socket published together (see net_104_send).
            rt_printf("104 client[net=%d,s=%d] connect(ip=%d.%d.%d.%d)!\r\n", net, s, po[0], po[1], po[2], po[3]);
            pthread_mutex_lock(&net_f_lock[net]);
            rt_fifo_init(&g_net_104_fifo[net], g_net_104_buf[net], NET_104_FIFO_SIZE);
            IEC104_Recv_Reset(p);
            sec_recv_reset(&p->RxBuf, 0);
            pthread_mutex_unlock(&net_f_lock[net]);
            sec_lnk_reset(IEC104_NET_CHNL0 + net);   // a new master authenticates afresh
            p->ipNet.store(pip, std::memory_order_relaxed);
            pthread_mutex_lock(&net_s_lock[net]);
            p->LinkCountNet.fetch_add(1, std::memory_order_release);
            g_104_client[net].store(s);
            pthread_mutex_unlock(&net_s_lock[net]);
            // 6, 7
            if (serve(p, net, &ls) == Loop::End) {
                ended = true;
                break;
            }
            if (ls < 0) break;   // re-initialised: a new listening socket
        }
        if (ended) break;
    }
    rt_socket_close(ls);
    g_listen_ip[net].store(0);
    g_listen_port[net].store(0);
    g_running[net].store(false, std::memory_order_release);
    return nullptr;
}

}  // namespace

int net_104_init(void)
{
    IEC104_Init();
    int rc = 0;
    for (int i = 0; i < NET_104_NUM; ++i) {
        g_104_client[i].store(-1);
        g_net_reinit[i].store(NET_REINIT_IDLE);
        g_net_104_close_flag[i].store(0);
        g_net_104_exit_flag[i].store(0);
        char name[16];
        std::snprintf(name, sizeof name, "net_104_%d", i);
        PLAT_THREAD_ATTR attr{name, SCHED_FIFO, NET_104_PRIORITY, -1, false};
        g_running[i].store(true, std::memory_order_release);
        rc = plat_thread_create(&g_ts_104[i], &attr, _net_104_thread, &g_t104[i]);
        if (rc != 0) {
            g_running[i].store(false);
            std::memset(&g_ts_104[i], 0, sizeof g_ts_104[i]);
            rt_printf("can not create thread _net_104_thread(net=%d): %d\r\n", i, rc);
            return -1;
        }
    }
    return rc;
}

int net_104_exit(void)
{
    static const pthread_t none{};
    for (int i = 0; i < NET_104_NUM; ++i) {
        if (std::memcmp(&g_ts_104[i], &none, sizeof none) == 0) continue;
        g_net_104_exit_flag[i].store(1, std::memory_order_release);
        pthread_join(g_ts_104[i], nullptr);
        std::memset(&g_ts_104[i], 0, sizeof g_ts_104[i]);
    }
    return 0;
}

namespace {

// Writes one frame on the connection of `net`; the caller holds its send lock,
// which keeps the descriptor from being closed (and reused by another socket)
// while a frame is written on it.
int send_locked(int net, const uint8_t* bytes, int length)
{
    if (g_print_comm_raw.load(std::memory_order_relaxed) &&
        (g_print_port.load(std::memory_order_relaxed) >> (11 + net) & 1u)) {
        rt_printf("\r\nTX[%d]:", 11 + net);
        for (int i = 0; i < length; ++i) rt_printf("%02x ", bytes[i]);
        rt_printf("\r\n");
    }
    const int s = g_104_client[net].load();
    int r = 0;
    if (s >= 0) {
        r = int(rt_send(s, bytes, size_t(length), 0));
        if (r < 0) rt_printf("net_104_send:ret=%d.\r\n", r);
        // A frame that did not go out whole (the master stopped reading for the
        // send time-out) leaves the stream out of step: the connection is dropped.
        if (r != length) g_net_104_close_flag[net].store(1);
    }
    return r;
}

}  // namespace

int net_104_send_ext(int net, const uint8_t* bytes, int length)
{
    if (net < 0 || net >= NET_104_NUM || bytes == nullptr || length <= 0) return 0;
    pthread_mutex_lock(&net_s_lock[net]);
    const int r = send_locked(net, bytes, length);
    pthread_mutex_unlock(&net_s_lock[net]);
    return r;
}

int net_104_send(int net, const uint8_t* frame, int length)
{
    if (net < 0 || net >= NET_104_NUM || frame == nullptr || length <= 0) return 0;
    pthread_mutex_lock(&net_s_lock[net]);
    // The engine's frames belong to the connection it has taken over. Between a
    // new master's accept and the engine's next pass (where it resets for that
    // master) a frame it built for the previous master would reach the new one —
    // wrapped with the previous master's session, or answering what it never
    // asked: such a frame is dropped. The accept publishes the new count and
    // socket together under this lock.
    const IEC104_DEF& e = g_t104[net];
    if (e.LinkCountApp != e.LinkCountNet.load(std::memory_order_acquire)) {
        pthread_mutex_unlock(&net_s_lock[net]);
        return 0;
    }
    int r = 0;
    if (!pRunSet.load(std::memory_order_acquire)->bTT_ESAM) {
        r = send_locked(net, frame, length);
    } else if (g_104_client[net].load() >= 0) {
        uint8_t ti = 0, cot = 0, se = 0;
        uint8_t out[SEC_FRAME_MAX];
        iec_GetMsgInfo(frame, length, &ti, &cot, &se, 0);
        const int n = sec_encrpt_iec(IEC104_NET_CHNL0 + net, ti, cot, se, frame, length, out, sizeof out);
        if (n <= 0) {
            // The frame is numbered already: dropping it alone would leave a gap in
            // the send numbers the master cannot recover from, so the link is reset.
            rt_printf("net_104_send:加密失败(ret=%d),链路复位!\r\n", n);
            g_net_104_close_flag[net].store(1);
        } else {
            r = send_locked(net, out, n);
        }
    }
    pthread_mutex_unlock(&net_s_lock[net]);
    return r;
}

void net_104_close(int net)
{
    if (net < 0 || net >= NET_104_NUM) return;
    pthread_mutex_lock(&net_r_lock[net]);
    pthread_mutex_lock(&net_s_lock[net]);
    const int s = g_104_client[net].exchange(-1);
    if (s >= 0) rt_socket_close(s);
    if (s >= 0) sec_lnk_reset(IEC104_NET_CHNL0 + net);   // the authentication ends with its connection
    g_net_104_close_flag[net].store(0);
    pthread_mutex_unlock(&net_s_lock[net]);
    pthread_mutex_unlock(&net_r_lock[net]);
}

void net_104_close_flag(int net)
{
    if (net < 0 || net >= NET_104_NUM) return;
    pthread_mutex_lock(&net_r_lock[net]);
    pthread_mutex_lock(&net_s_lock[net]);
    if (g_104_client[net].load() >= 0) g_net_104_close_flag[net].store(1);
    pthread_mutex_unlock(&net_s_lock[net]);
    pthread_mutex_unlock(&net_r_lock[net]);
}

uint32_t net_104_queue(int net, const uint8_t* bytes, uint32_t n, uint32_t us0)
{
    if (net < 0 || net >= NET_104_NUM) return 0;
    return IEC104_Queue_Put(&g_net_104_fifo[net], g_net_104_us[net], bytes, n, us0);
}

int net_104_feed(IEC104_DEF* p)
{
    const int net = p->cNetIndex;
    if (net >= NET_104_NUM) return 0;
    rt_fifo& q = g_net_104_fifo[net];
    int done = 0;
    pthread_mutex_lock(&net_f_lock[net]);
    uint8_t c;
    uint32_t at;
    while (!p->bRecvOk.load(std::memory_order_acquire) && !p->bSM2Data.load(std::memory_order_acquire) &&
           IEC104_Queue_Get(&q, g_net_104_us[net], &c, &at)) {
        if (g_print_comm_raw.load(std::memory_order_relaxed) &&
            (g_print_port.load(std::memory_order_relaxed) >> (11 + net) & 1u))
            rt_printf("%02x ", c);
        if (IEC104_Recv_At(p, c, at) == 1) {
            ++done;
            // The frame just completed stays put until the engine takes it: a
            // start of data transfer marks the connection started.
            const uint8_t* f = p->arrRecvBuf;
            if (f[0] == IEC104_START && f[1] == 4 && f[2] == IEC104_STARTDT_ACT)
                g_net_104_started[net].store(true, std::memory_order_relaxed);
        }
    }
    if (done != 0) g_net_104_frames[net].fetch_add(uint32_t(done), std::memory_order_relaxed);
    pthread_mutex_unlock(&net_f_lock[net]);
    return done;
}

int net_104_is_connect(int net)
{
    if (net < 0 || net >= NET_104_NUM) return 0;
    return g_104_client[net].load() >= 0 && g_net_104_close_flag[net].load() == 0;
}

bool net_104_running(int net) { return net >= 0 && net < NET_104_NUM && g_running[net].load(std::memory_order_acquire); }
uint32_t net_104_listen_ip(int net) { return net >= 0 && net < NET_104_NUM ? g_listen_ip[net].load() : 0; }
uint16_t net_104_listen_port(int net) { return net >= 0 && net < NET_104_NUM ? g_listen_port[net].load() : 0; }

void net_104_set_sock_closing(int net)
{
    if (net < 0 || net >= NET_104_NUM) return;
    g_net_reinit[net].store(NET_REINIT_CLOSE);
    // Without a server thread nobody confirms: the settings service goes on at once.
    if (tRunPara.b104Client || !net_104_running(net)) return;
    for (int i = 0; i < NET_104_CLOSING_TRIES; ++i) {
        if (g_net_reinit[net].load() == NET_REINIT_CLOSED) return;
        plat_sleep_us(20000);
    }
    rt_printf("104 client socket close fail!!!\r\n");
}

void net_104_set_sock_initflag(int net)
{
    if (net < 0 || net >= NET_104_NUM) return;
    int closed = NET_REINIT_CLOSED;
    g_net_reinit[net].compare_exchange_strong(closed, NET_REINIT_OPEN);
}

int Net_Init(void)
{
    RUN_PARA& r = tRunPara;
    const TSET* s = pRunSet.load(std::memory_order_acquire);
    if (r.w104K == 0 && (s->bTT_SoeResumeComm || s->bTT_SoeResumePower)) {
        rt_printf("定值参数错误：SOE通讯续传、SOE上电续传时参数104 K值不能为0.\r\n");
        rt_err_set(NET_104_ERR_K_ZERO, 0);
    }
    bool applied[NET_104_NUM] = {};
    bool any = false;
    for (int i = 0; i < NET_104_NUM; ++i) {
        NET_PARA& n = r.tNetPara[i];
        if (!n.bInit) continue;
        n.bInit = 0;
        if (n.old_index != 0) rt_if_down2(n.old_ethid, n.old_index);
        uint8_t ip[4], mask[4];
        ip_octets(n.wIp, ip);
        ip_octets(n.wMask, mask);
        const int before = get_ethcnt(i, n.ethid);
        if (before > 0) {
            n.index = uint8_t(before + 1);
            net_if_set2(n.ethid, n.index, nullptr, ip, mask);
        } else {
            const uint8_t mac[6] = {NET_104_MAC0, NET_104_MAC1, ip[0], ip[1], ip[2], ip[3]};
            net_if_set(n.ethid, mac, ip, mask);
            n.index = 0;
        }
        n.old_ethid = n.ethid;
        n.old_index = n.index;
        applied[i] = any = true;
    }
    for (int e = 0; e < g_net_num; ++e) {
        bool named = false;
        for (const NET_PARA& n : r.tNetPara) named = named || n.ethid == e;
        if (!named) rt_if_down(e);
    }
    // The interface is bounced (which flushes its routes) only when a set was
    // applied, and before the routes are added, so the routes survive it.
    const NET_PARA& first = r.tNetPara[0];
    const bool gate = first.wGate != 0;
    if (any && gate) {
        uint8_t ip[4];
        ip_octets(first.wIp, ip);
        const uint8_t mac[6] = {NET_104_MAC0, NET_104_MAC1, ip[0], ip[1], ip[2], ip[3]};
        rt_if_down(0);
        net_if_set(first.ethid, mac, nullptr, nullptr);
        rt_if_up(0);
    }
    for (int i = 0; i < NET_104_NUM; ++i) {
        if (!applied[i]) continue;
        const NET_PARA& n = r.tNetPara[i];
        uint8_t rn[4], rm[4], rg[4];
        ip_octets(n.wRouteNet, rn);
        ip_octets(n.wRouteNetMask, rm);
        ip_octets(n.wRouteGate, rg);
        net_route_set(rn, rm, rg);
    }
    if (any && gate) {
        uint8_t g[4];
        ip_octets(first.wGate, g);
        net_gateway_set(g);
    }
    for (int i = 0; i < NET_104_NUM; ++i) {
        if (applied[i]) {
            net_104_set_sock_initflag(i);
            net_debug_set_sock_initflag(i);
            net_maintain_set_sock_initflag(i);
        } else if (r.sock_104_flag) {
            net_104_set_sock_initflag(i);
        }
    }
    return 0;
}
