// lnk104.cpp — the cascade IEC 104 client: the eight socket threads
// "net_104link_%d", the APDU assembler, the controlling-station protocol step
// of each link, and the record-file fetch and test transfer of both link kinds.
#include "lnk_priv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hf_dir.h"
#include "iec101.h"
#include "iec_comm.h"
#include "iec_queue_priv.h"
#include "plat_clock.h"
#include "plat_fresh.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "rcd.h"
#include "rt_fifo.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "rt_socket.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_stu.h"


IECLINK g_link_104[LNK104_NUM];
// Each network link has a send buffer of its own, lent to its record by lnk_104_init.
uint8_t g_link104_buf[LNK104_NUM][LNK_BUF];
// Set while a received frame waits for the main loop; the socket thread feeds no further bytes to
// the assembler until it is cleared, so the backlog stays in the FIFO.
std::atomic<int> g_net_104link_data[LNK104_NUM];
// The socket thread clears this on each connection and the main loop sets it once the record is
// rebuilt. Until then no byte may reach the assembler, which writes into that record.
std::atomic<int> g_link104_init_ok[LNK104_NUM];
std::atomic<int> g_lnk104_connect_wait_us{1000000};

pthread_t g_ts_104link[LNK104_NUM];
// The descriptor of the live connection, or -1. Zero would be a valid descriptor, hence the
// explicit start values.
std::atomic<int> g_104link_client[LNK104_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
// A request only: any thread may set it, but the socket thread does the closing.
std::atomic<int> g_net_104link_close_flag[LNK104_NUM];
std::atomic<int> g_net_104link_exit_flag[LNK104_NUM];
// When set, this replaces the placing step in place_file. It must return 0 on success and leave
// the reason in errno otherwise, since EXDEV selects the copying path.
int (*lnk_place_rename)(const char* from, const char* to) = nullptr;

namespace {

constexpr int LOG_OPERATE = 1;
constexpr int FIFO_SIZE = 16384;
// The step of the interruptible waits, 100 ms. It bounds how long a connect or a pause takes to
// notice an exit request or a changed address.
constexpr int STEP_US = 100000;
constexpr uint32_t RCD_POLL_US = 1000000;
constexpr uint32_t RCD_WAIT_US = 10000000;
constexpr uint32_t SETTIME_US = 300000000;
// Least gap of 6 ms between two segments of a file being written to a device.
constexpr uint32_t WSEG_US = 6000;

uint8_t g_net_104link_buf_frame[LNK104_NUM][256];
uint8_t g_net_104link_buf[LNK104_NUM][FIFO_SIZE];
rt_fifo g_net_104link_fifo[LNK104_NUM];
// The threads receive pointers to these entries, so they must outlive net_104link_init; a loop
// variable would not.
int g_arg[LNK104_NUM];

// The assembler's state: the socket thread's own (reset by it on each connection).
struct RX {
    // 0 waits for the start octet, 1 for the length, 2 for the rest; need is the length of the
    // whole frame.
    int state;
    int count;
    int need;
    uint8_t buf[LNK_BUF];
};
RX g_rx[LNK104_NUM];

// One mark for all links, so the segment gap holds across them together.
std::atomic<uint32_t> g_wseg_mark{0};
std::atomic<uint32_t> g_dev_rcd_list{0};

bool exiting(int net) { return g_net_104link_exit_flag[net].load(std::memory_order_acquire) != 0; }

// The server address of a link: written by the settings build in the main
// loop, read here on every pass.
uint32_t link_ip(int net) { return std::atomic_ref<uint32_t>(tRunPara.ip104Link[net]).load(std::memory_order_relaxed); }

void octets(uint32_t a, int o[4])
{
    o[0] = int(a >> 24 & 255);
    o[1] = int(a >> 16 & 255);
    o[2] = int(a >> 8 & 255);
    o[3] = int(a & 255);
}

// The send lock of each link: the main loop sends under it and the socket
// thread closes under it, so a send never reaches a descriptor that was closed
// (and maybe reused) meanwhile.
pthread_mutex_t g_104link_send_lock[LNK104_NUM] = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};

void close_sock(int net, int s)
{
    pthread_mutex_lock(&g_104link_send_lock[net]);
    g_104link_client[net].store(-1, std::memory_order_release);
    if (s >= 0) ::close(s);
    pthread_mutex_unlock(&g_104link_send_lock[net]);
}

// One connect attempt on a fresh non-blocking socket, waiting at most the
// attempt time in 100 ms steps, heeding exit and address change. The socket on
// success; -1 failed; -2 exit; -3 the address changed.
int connect_once(int net, uint32_t ip)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A fourth result beside those above: -4 means no socket could be made, and it ends the link's
    // thread instead of leading to another try.
    if (s < 0) return -4;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(LNK104_PORT);
    // The address is kept in host order and is turned to network order only here.
    sa.sin_addr.s_addr = htonl(ip);
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r == 0) return s;
    if (errno != EINPROGRESS) {
        ::close(s);
        return -1;
    }
    int left = g_lnk104_connect_wait_us.load(std::memory_order_relaxed);
    // The setting can shorten the wait but not stretch it beyond 1 s. A value of 250000 is spent
    // as steps of 100, 100 and 50 ms.
    if (left > 1000000) left = 1000000;
    while (left > 0) {
        pollfd pf{s, POLLOUT, 0};
        const int step = left < STEP_US ? left : STEP_US;
        // A step below a millisecond would round to 0 and make the loop spin, so 1 ms is the
        // least.
        r = ::poll(&pf, 1, step / 1000 ? step / 1000 : 1);
        left -= step;
        if (exiting(net)) {
            ::close(s);
            return -2;
        }
        if (link_ip(net) != ip) {
            ::close(s);
            return -3;
        }
        if (r > 0) {
            // Being writable only says that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            int err = 0;
            socklen_t el = sizeof err;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el);
            if (err == 0) return s;
            ::close(s);
            return -1;
        }
    }
    // A timed-out non-blocking connect cannot be retried on this socket.
    ::close(s);
    return -1;
}

// Sleeps in steps and returns false as soon as the link must stop or its address differs, so the
// caller can react before the full time is over.
bool nap(int net, uint32_t ip, int us)
{
    for (int left = us; left > 0; left -= STEP_US) {
        if (exiting(net) || link_ip(net) != ip) return false;
        plat_sleep_us(left < STEP_US ? left : STEP_US);
    }
    return true;
}

void* net_104link_thread(void* arg)
{
    const int net = *static_cast<int*>(arg);
    char name[20];
    std::snprintf(name, sizeof name, "net_104link_%d", net);
    plat_thread_set_name(name);
    rt_fifo_init(&g_net_104link_fifo[net], g_net_104link_buf[net], FIFO_SIZE);
    while (!exiting(net)) {
        const uint32_t ip = link_ip(net);
        // Address 0 means the link is not configured; the thread idles and looks again every 200
        // ms.
        if (ip == 0) {
            plat_sleep_us(200000);
            continue;
        }
        int o[4];
        octets(ip, o);
        rt_printf("级联服务器开始(%d):ip=%d.%d.%d.%d!\r\n", net, o[0], o[1], o[2], o[3]);
        int s = -1;
        bool restart = false;
        while (s < 0) {
            const uint32_t t0 = lnk_us();
            s = connect_once(net, ip);
            if (s == -2 || exiting(net)) {
                rt_printf("net_104link_thread exit(rt_recv).\r\n");
                return nullptr;
            }
            if (s == -4) {
                rt_printf("%s:%d\r\n", "_net_104link_thread", __LINE__);
                return nullptr;
            }
            // The address may have changed just as the connection succeeded; that socket leads to
            // the old server and is closed here, before anyone else has seen it.
            if (s == -3 || link_ip(net) != ip) {
                if (s >= 0) ::close(s);
                octets(link_ip(net), o);
                rt_printf("级联服务器变更(%d):ip=%d.%d.%d.%d!\r\n", net, o[0], o[1], o[2], o[3]);
                restart = true;
                break;
            }
            if (s < 0) {
                // Attempts start at least 1 s apart: a refusal after 20 ms is followed by a pause
                // of 980 ms. If the pause ends early for a new address, the next round notices the
                // difference and restarts.
                const uint32_t spent = lnk_us() - t0;
                if (spent < 1000000u && !nap(net, ip, int(1000000u - spent))) {
                    if (exiting(net)) {
                        rt_printf("net_104link_thread exit(rt_recv).\r\n");
                        return nullptr;
                    }
                }
            }
        }
        if (restart) continue;
        // Connected.
        const int fl = ::fcntl(s, F_GETFL);
        ::fcntl(s, F_SETFL, fl & ~O_NONBLOCK);
        // The socket is blocking again, but recv gives up after 100 ms so that the exit, address
        // and close checks below keep running on a silent line.
        timeval tv{0, 100000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Lingering for zero seconds makes close drop unsent data and reset the connection at
        // once, so it does not block.
        linger lg{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        rt_fifo_init(&g_net_104link_fifo[net], g_net_104link_buf[net], FIFO_SIZE);
        g_rx[net] = RX{};
        // The flags are reset before the descriptor is published. The main loop acts as soon as it
        // sees the descriptor; a stale init flag would let it carry on with the old connection's
        // record and sequence numbers.
        g_net_104link_close_flag[net].store(0, std::memory_order_release);
        g_link104_init_ok[net].store(0, std::memory_order_release);
        g_104link_client[net].store(s, std::memory_order_release);
        rt_printf("级联服务器成功(通道=%d,连接计数=%d):ip=%d.%d.%d.%d!\r\n", net, 1, o[0], o[1], o[2], o[3]);
        int zero = 0, empty = 0;
        for (;;) {
            const ssize_t r = ::recv(s, g_net_104link_buf_frame[net], sizeof g_net_104link_buf_frame[net], 0);
            // Saved at once, because the calls that follow may change errno.
            const int e = errno;
            if (exiting(net)) {
                close_sock(net, s);
                rt_printf("net_104link_thread exit(rt_recv).\r\n");
                return nullptr;
            }
            if (link_ip(net) != ip) {
                close_sock(net, s);
                s = -1;
                octets(link_ip(net), o);
                rt_printf("级联服务器变更(%d):ip=%d.%d.%d.%d!\r\n", net, o[0], o[1], o[2], o[3]);
                break;
            }
            if (g_net_104link_close_flag[net].load(std::memory_order_acquire)) break;
            if (r < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)) {
                // Each empty round lasts about 100 ms, so more than 300 of them make roughly 30 s
                // without data.
                if (++empty > 300) {
                    rt_printf("104级联30S超时关闭(net=%d)\r\n", net);
                    break;
                }
            } else if (r > 0) {
                rt_fifo_put(&g_net_104link_fifo[net], g_net_104link_buf_frame[net], uint32_t(r));
                // Data clears both counts, so only an unbroken run of empty rounds or errors ends
                // the connection.
                zero = empty = 0;
                if (net < 2) run_stu_set(g_run_stu.led[22 + net], uint8_t(1));
            } else {
                // Zero octets mean that the peer closed, which ends the connection at once; other
                // errors are tolerated until more than 30 have come without data between them.
                if (++zero > 30 || r == 0) {
                    rt_printf("104级联关闭(net=%d,ret=%d)\r\n", net, int(r));
                    plat_sleep_us(100000);
                    break;
                }
            }
            // Feed the assembler one APDU at a time, once the main loop has set
            // the link up for this connection.
            while (g_link104_init_ok[net].load(std::memory_order_acquire) &&
                   !g_net_104link_data[net].load(std::memory_order_acquire)) {
                uint8_t b;
                // Bytes are taken singly so that the loop can stop exactly at the end of a frame.
                // What belongs to the next frame stays in the FIFO for a later round.
                if (rt_fifo_get(&g_net_104link_fifo[net], &b, 1) != 1) break;
                lnk_104_recv(net, b);
            }
        }
        // After an address change the socket is already closed and s is -1.
        if (s >= 0) close_sock(net, s);
    }
    return nullptr;
}

// Sends a frame without sequence numbers, with ctl as its function: 0x07 starts data transfer,
// 0x43 asks for a test and 0x83 confirms one. SendNum and RecvNum are left as they are.
void send_u(IECLINK* pt, uint8_t ctl)
{
    uint8_t* f = pt->sendbuf;
    f[0] = 0x68;
    f[1] = 4;
    f[2] = ctl;
    f[3] = f[4] = f[5] = 0;
    lnk_104_send(pt, 6);
}

}  // namespace

// ---- socket side ---------------------------------------------------------------------------------

int net_104link_init(void)
{
    for (int i = 0; i < LNK104_NUM; ++i) {
        g_104link_client[i].store(-1);
        g_net_104link_exit_flag[i].store(0);
        g_arg[i] = i;
        const PLAT_THREAD_ATTR attr{nullptr, SCHED_OTHER, 0, -1, false};
        const int r = plat_thread_create(&g_ts_104link[i], &attr, net_104link_thread, &g_arg[i]);
        if (r != 0) {
            rt_printf("net = %d, ret = %d, err = %s\r\n", i, r, std::strerror(r));
            // Zero marks a thread that was not started, so net_104link_exit neither signals nor
            // joins it. The other links go on, and the function still returns 0.
            g_ts_104link[i] = 0;
        }
    }
    return 0;
}

int net_104link_exit(void)
{
    // All links are asked first, so they end together (each within its 200 ms
    // idle step or its 100 ms receive or connect step).
    for (int i = 0; i < LNK104_NUM; ++i)
        if (g_ts_104link[i]) g_net_104link_exit_flag[i].store(1, std::memory_order_release);
    for (int i = 0; i < LNK104_NUM; ++i) {
        if (!g_ts_104link[i]) continue;
        pthread_join(g_ts_104link[i], nullptr);
        g_ts_104link[i] = 0;
        // The flag is cleared only after the join, so the old thread cannot miss it and a later
        // net_104link_init starts clean.
        g_net_104link_exit_flag[i].store(0, std::memory_order_release);
    }
    return 0;
}

long net_104link_send(int net, const uint8_t* bytes, int length)
{
    if (net < 0 || net >= LNK104_NUM) return 0;
    pthread_mutex_lock(&g_104link_send_lock[net]);
    // The descriptor is read under the lock and used under the same lock, which is what keeps
    // close_sock out in between. Without a connection the result is 0 and nothing is sent.
    const int s = g_104link_client[net].load(std::memory_order_acquire);
    const long r = s < 0 ? 0 : long(rt_send(s, bytes, size_t(length), 0));
    pthread_mutex_unlock(&g_104link_send_lock[net]);
    return r;
}

void net_104link_close(int net)
{
    // Only marks the connection for closing; the socket thread sees the mark after its current
    // recv, within about 100 ms on a silent line.
    if (net < 0 || net >= LNK104_NUM) return;
    if (g_104link_client[net].load(std::memory_order_acquire) >= 0)
        g_net_104link_close_flag[net].store(1, std::memory_order_release);
}

int net_104link_is_connect(int net)
{
    if (net < 0 || net >= LNK104_NUM) return 0;
    // Counts as disconnected from the moment the closing is requested, so the main loop stops
    // using a link whose socket is still open.
    return g_104link_client[net].load(std::memory_order_acquire) >= 0 &&
           !g_net_104link_close_flag[net].load(std::memory_order_acquire);
}

int lnk_104_frame_ready(int net)
{
    if (net < 0 || net >= LNK104_NUM) return 0;
    // bRecvAny starts at 0 in each new record, so the result tells whether this connection has
    // delivered a frame, not an earlier one.
    return g_link104_init_ok[net].load(std::memory_order_acquire) && g_link_104[net].bRecvAny;
}

// ---- assembler (socket thread) ---------------------------------------------------------------------

void lnk_104_recv(int net, uint8_t byte)
{
    if (net < 0 || net >= LNK104_NUM) return;
    RX& x = g_rx[net];
    IECLINK* pt = &g_link_104[net];
    if (x.state == 0) {
        x.count = 0;
        // Bytes ahead of a start octet are skipped.
        if (byte != 0x68) return;
        x.buf[x.count++] = byte;
        x.state = 1;
        return;
    }
    x.buf[x.count++] = byte;
    if (x.state == 1) {
        // An APDU holds 4 to 253 octets after its length: anything else is no
        // IEC 104 peer, the link is closed.
        if (byte < 4 || byte > 253) {
            x.state = 0;
            x.count = 0;
            net_104link_close(net);
            return;
        }
        // The length octet leaves out itself and the start octet: 4 gives a frame of 6 octets, 253
        // one of 255.
        x.need = byte + 2;
        x.state = 2;
        return;
    }
    if (x.count < x.need) return;
    x.state = 0;
    const int n = x.count;
    x.count = 0;
    if (pt->bData.load(std::memory_order_acquire)) {
        ++pt->rx_dropped;
        return;
    }
    std::memcpy(pt->recvbuf, x.buf, size_t(n));
    // bData is released after the copy and so publishes recvbuf to the main loop. The second flag
    // then stops the feeding loop before it takes the next byte.
    pt->bData.store(1, std::memory_order_release);
    g_net_104link_data[net].store(1, std::memory_order_release);
    mainloop_wakeup(nullptr);
}

// ---- protocol (main loop) -----------------------------------------------------------------------------

void lnk_104_send(IECLINK* pt, int num)
{
    if (lnk_traced(pt)) {
        char name[24];
        std::snprintf(name, sizeof name, "TL_104(%d):", pt->chnl + 1);
        print_msg(name, pt->sendbuf, num);
    }
    net_104link_send(pt->chnl, pt->sendbuf, num);
    // Sending counts as traffic, so the idle time that leads to a test frame starts again.
    pt->us0_test = lnk_us();
}

void lnk_104_call(IECLINK* pt, uint8_t type, uint8_t ngd, uint8_t cot, const uint8_t* pdat, int len)
{
    // The limit follows from the length octet: 243 data octets plus 10 give 253, the largest value
    // the protocol allows.
    if (len < 0 || len > 243) return;
    uint8_t* f = pt->sendbuf;
    f[0] = 0x68;
    f[1] = uint8_t(len + 10);
    // SendNum and RecvNum are kept already shifted left by one, as they stand in the frame. They
    // move in steps of 2, and the clear lowest bit marks a numbered frame: after two frames sent,
    // SendNum is 4.
    f[2] = uint8_t(pt->SendNum);
    f[3] = uint8_t(pt->SendNum >> 8);
    f[4] = uint8_t(pt->RecvNum);
    f[5] = uint8_t(pt->RecvNum >> 8);
    f[6] = type;
    f[7] = ngd;
    f[8] = cot;
    f[9] = 0;
    f[10] = uint8_t(pt->asduaddr);
    f[11] = uint8_t(pt->asduaddr >> 8);
    if (len) std::memcpy(f + 12, pdat, size_t(len));
    lnk_104_send(pt, len + 12);
    // The frame carries the receive number, so it acknowledges everything received so far and a
    // separate acknowledgement is no longer due.
    pt->AckRecvNum = pt->RecvNum;
    pt->SendNum = uint16_t(pt->SendNum + 2);
    pt->bSendS = 0;
}

void lnk_104_sAck(IECLINK* pt)
{
    uint8_t* f = pt->sendbuf;
    f[0] = 0x68;
    f[1] = 4;
    // The value 1 marks a frame that only acknowledges; it does not use up a send number.
    f[2] = 1;
    f[3] = 0;
    f[4] = uint8_t(pt->RecvNum);
    f[5] = uint8_t(pt->RecvNum >> 8);
    lnk_104_send(pt, 6);
    pt->AckRecvNum = pt->RecvNum;
}

void lnk_104_init(int net)
{
    IECLINK* pt = &g_link_104[net];
    // The link's record is made anew at each connection; a transfer the old
    // connection left open gives back its file and buffer first.
    FILETEST& old = pt->tft;
    // The descriptor and the write buffer are owned by the record through plain members, so they
    // must be released before it is rebuilt or they would be lost.
    if (old.handle >= 0) ::close(old.handle);
    std::free(old.wbuf);
    pt->~IECLINK();
    new (pt) IECLINK();
    pt->chnl = uint8_t(net);
    // Type 2 must be set before lnk_init_cfg, which gives such links their default ASDU address.
    pt->type = 2;
    pt->sendbuf = g_link104_buf[net];
    // The first frame of a connection has to be the start of data transfer; app_send turns this
    // flag into it before anything else.
    pt->tlnk.bCallRst = 1;
    const uint32_t now = lnk_ticks();
    pt->tlnk.dTInteral = pt->tlnk.dTMWait = pt->tlnk.dTCallAllTime = now;
    pt->tlnk.us0_set_time = pt->us0_test = pt->tlnk.dTRcdTime = lnk_us();
    lnk_init_cfg(pt, "IEC104_LNK");
    pt->AckRecvNum = 0;
    queue_init(&pt->rcd_m, LNK_RCD_NUM, pt->rcd_m_buf, int32_t(sizeof(newrcd_m_struct)));
    // A frame left over from the old connection is forgotten. The caller sets the init flag only
    // after this, so the socket thread cannot deliver a new frame that would be wiped here.
    g_net_104link_data[net].store(0, std::memory_order_release);
    // A new connection: the device's points are current once it has been interrogated.
    tbl_link_set_current(net + 1, 0);
}

namespace {

void app_recv(IECLINK* pt)
{
    const int net = pt->chnl;
    const uint8_t* f = pt->recvbuf;
    const int L = f[1];
    if (lnk_traced(pt)) {
        char name[24];
        std::snprintf(name, sizeof name, "RL_104(%d):", net + 1);
        print_msg(name, f, L + 2);
    }
    const uint8_t c1 = f[2];
    // The low bits of the first control octet give the format: 01 acknowledges only, 11 is a
    // control function, and a clear lowest bit is a numbered frame. Of the functions only the test
    // request needs action; a start confirmation simply counts as the awaited answer below.
    if ((c1 & 3) == 1) {
        pt->AckNum = uint16_t((f[4] | (f[5] << 8)) & ~1);
    } else if ((c1 & 3) == 3) {
        if (c1 == 0x43) pt->bTestAck = 1;
    } else if ((c1 & 1) == 0 && L >= 10) {
        // The number expected next, in shifted form: control octets 06 00 carry send number 3, so
        // n becomes 6 + 2 = 8.
        const uint16_t n = uint16_t(((f[2] | (f[3] << 8)) & ~1) + 2);
        if (n != pt->RecvNum) {
            // The acknowledgement time runs from the first frame not yet acknowledged; later ones
            // must not push it back.
            if (pt->bSendS == 0) pt->tlnk.dTInteral = lnk_ticks();
            const uint16_t step = uint16_t(n - pt->RecvNum);
            pt->RecvNum = n;
            // One frame moves the number by 2. A jump of more than 16, that is more than 8 frames,
            // asks for an immediate acknowledgement, a smaller one for a delayed one.
            pt->bSendS = step <= 16 ? 1 : 2;
        }
        pt->AckNum = uint16_t((f[4] | (f[5] << 8)) & ~1);
        const int ch = net + 1;
        const uint8_t ti = f[6], vsq = f[7], cot = f[8];
        const uint8_t* ps = f + 12;
        // Twelve octets precede the data: start, length, four of control and six of ASDU head. L =
        // 14 leaves 4.
        const int len = L + 2 - 12;
        switch (ti) {
        // The parameter types of two-byte addresses.
        case 90: case 91: case 92: case 93: lnk_slave_par(ch, ti, cot, 2, ps, vsq, len); break;
        case 177:
            // Any type 177 message ends the wait, a refusal included, so the next query is not
            // held up.
            pt->tlnk.bRcding = 0;
            // Bit 0x40 of the cause marks a negative answer, which carries no list to read. The
            // three octets skipped are the object address.
            if (!(cot & 0x40) && len > 3) lnk_rcdfile(pt, ps + 3, len - 3, tRunPara.byAddr);
            break;
        default: lnk_slave_asdu(pt, ch, ti, vsq, cot, 3, ps, len); break;
        }
    }
    pt->tlnk.byRetryTimes = 0;
    // Whatever arrived proves that the peer is alive, so it ends the wait for an answer as well as
    // a running test.
    pt->tlnk.bMRecvOK = 1;
    pt->bStartTest = 0;
    pt->bRecvAny = 1;
    pt->us0_test = lnk_us();
    // bData is cleared before the flag that the socket thread watches. In the other order the
    // thread could complete a frame while bData was still set, and the assembler would drop it.
    pt->bData.store(0, std::memory_order_release);
    g_net_104link_data[net].store(0, std::memory_order_release);
}

void app_send(IECLINK* pt)
{
    LNK_STATUS& t = pt->tlnk;
    const uint8_t zero3[3] = {0, 0, 0};
    uint8_t d[16];
    // One request is outstanding at a time; until something arrives, nothing else is sent from
    // here.
    if (t.bMSend && !t.bMRecvOK) {
        if (lnk_ticks() - t.dTMWait > lnk_retry_ticks(pt)) {
            // An unanswered request ends the connection; the next one starts
            // again with STARTDT and send number 0.
            t.bMSend = 0;
            t.dTMWait = lnk_ticks();
            if (pt->tft.bTransing) lnk_fetch_abort(pt, "通讯断开,中断传输");
            rt_printf("级联104(%d) 请求无应答,关闭连接!\r\n", pt->chnl);
            net_104link_close(pt->chnl);
        }
        return;
    }
    t.byRetryTimes = 0;
    t.bMSend = t.bMRecvOK = 0;
    t.dTMWait = lnk_ticks();
    // Turns a queued record name into a read request, which a branch further down sends when
    // nothing more urgent is due.
    if (!pt->tft.bTransing) lnk_rcdfile_check_104(pt);
    bool step3 = false;
    if (t.bCallRst) {
        send_u(pt, 0x07);
        t.bMSend = 1;
        t.bCallRst = 0;
        t.bCallAll = t.bSetTime = 1;
        // Start of data transfer resets the numbering, so the interrogation that follows goes out
        // with number 0.
        pt->SendNum = 0;
    } else if (t.bCallAll) {
        // Three octets of object address, zero for the whole station, precede the qualifier: 20
        // here is the general interrogation, and 5 in the next branch asks for the counters.
        d[0] = d[1] = d[2] = 0;
        d[3] = 20;
        lnk_104_call(pt, 100, 1, 6, d, 4);
        t.bMSend = 1;
        t.bCallAll = 0;
        t.bCallDD = 1;
        t.dTCallAllTime = lnk_ticks();
    } else if (t.bCallDD) {
        d[0] = d[1] = d[2] = 0;
        d[3] = 5;
        lnk_104_call(pt, 101, 1, 6, d, 4);
        t.bMSend = 1;
        t.bCallDD = 0;
    } else if (t.bSetTime) {
        d[0] = d[1] = d[2] = 0;
        // Seven octets of time after the three of address give the 10 data octets.
        lnk_local_cp56(d + 3);
        lnk_104_call(pt, 103, 1, 6, d, 10);
        t.bMSend = 1;
        t.bSetTime = 0;
        t.us0_set_time = lnk_us();
    } else if (pt->yk_send_flag && lnk_send_yk(pt, 0)) {
        t.bMSend = 1;
    } else if (pt->par_send_flag && lnk_send_par(pt, 0)) {
        t.bMSend = 1;
    } else if (t.bRcd && !t.bRcding && get_queue_count(&pt->rcd_m) == 0 && !pt->tft.bTransing &&
               (tRunPara.b_lb_master || pt->b_lb_master)) {
        const uint8_t z2[2] = {0, 0};
        // Type 177 carries two data bytes after the ASDU head.
        lnk_104_call(pt, 177, 1, 6, z2, 2);
        t.bMSend = 1;
        // bRcding holds back further queries until an answer comes or app_timer gives up after 10
        // s.
        t.bRcding = 1;
        t.bRcd = 0;
        t.dRcdingTime = lnk_us();
        step3 = true;
    } else if (pt->tft.bDir || pt->tft.bFile || pt->tft.bwFile || pt->tft.bwTrans || pt->tft.bUpdateStart ||
               pt->tft.bUpdateEnd || pt->tft.b104ack) {
        // File frames leave bMSend clear, so the request time-out does not watch them; app_timer
        // watches the progress of a fetch instead.
        lnk_test_file_trans(pt);
    }
    (void)step3;
    (void)zero3;
    if (pt->bTestAck) {
        send_u(pt, 0x83);
        pt->bTestAck = 0;
    }
    const uint16_t w = std::atomic_ref<uint16_t>(tRunPara.w104W).load(std::memory_order_relaxed);
    // Counted in the shifted form, two per frame: w104W = 16 is reached after 8 frames. The
    // unsigned 16-bit difference stays right when the numbers wrap.
    const uint16_t unacked = uint16_t(pt->RecvNum - pt->AckRecvNum);
    if ((w && unacked >= w) || pt->bSendS == 2 || (pt->bSendS == 1 && lnk_ticks() - t.dTInteral > 8000)) {
        // A numbered frame sent above may already have acknowledged everything; then no extra
        // frame is needed.
        if (unacked) lnk_104_sAck(pt);
        pt->bSendS = 0;
    }
}

void app_timer(IECLINK* pt)
{
    LNK_STATUS& t = pt->tlnk;
    char text[160];
    if (!t.bCallAll && lnk_ticks() - t.dTCallAllTime > pt->callalltime) {
        t.dTCallAllTime = lnk_ticks();
        t.bCallAll = 1;
    }
    if (lnk_us() - t.dTRcdTime > RCD_POLL_US) {
        t.bRcd = 1;
        t.dTRcdTime = lnk_us();
    }
    if (t.bRcding && lnk_us() - t.dRcdingTime > RCD_WAIT_US) {
        std::snprintf(text, sizeof text, "link[%d]::查询录波应答超时!!!!!!!", pt->chnl + 1);
        // Giving up only clears the wait; the next one-second poll may ask again.
        log_str_time(LOG_OPERATE, text, 1, 1);
        t.bRcding = 0;
    }
    // us0_file_trans is renewed with each accepted segment, so the 10 s are time without progress
    // and a long file is not cut off.
    if (pt->tft.bTransing && lnk_us() - pt->tft.us0_file_trans > RCD_WAIT_US) {
        std::snprintf(text, sizeof text, "BAY%02d%s读文件传输超时(%d)!!!!!!!", pt->chnl + 1,
                      std::strlen(pt->tft.filename) > 5 ? pt->tft.filename + 5 : "", int(pt->tft.offset));
        log_str_time(LOG_OPERATE, text, 1, 1);
        // No reason is passed because the line above has already logged one with the offset
        // reached.
        lnk_fetch_abort(pt, nullptr);
    }
    if (lnk_us() - t.us0_set_time > SETTIME_US) t.bSetTime = 1;
    const uint32_t t1 = std::atomic_ref<uint16_t>(tRunPara.w104AckTime).load(std::memory_order_relaxed);
    const uint32_t t3 = std::atomic_ref<uint16_t>(tRunPara.w104TestTime).load(std::memory_order_relaxed);
    if (pt->bStartTest) {
        // The settings are in seconds and are widened to 64 bits: 65535 * 1000000 does not fit
        // into 32.
        if (uint64_t(lnk_us() - pt->us0_test_wait) > uint64_t(t1) * 1000000u) {
            rt_printf("级联104(%d) 测试帧超时!\r\n", pt->chnl);
            net_104link_close(pt->chnl);
        }
    } else if (uint64_t(lnk_us() - pt->us0_test) > uint64_t(t3) * 1000000u) {
        send_u(pt, 0x43);
        pt->us0_test = pt->us0_test_wait = lnk_us();
        pt->bStartTest = 1;
    }
}

}  // namespace

void lnk_104_app(int net)
{
    lnk_rst_take();
    if (net < 0 || net >= LNK104_NUM) return;
    if (!net_104link_is_connect(net)) {
        // No connection: the device's points keep their states but are not current.
        tbl_link_set_current(net + 1, 0);
        return;
    }
    IECLINK* pt = &g_link_104[net];
    if (!g_link104_init_ok[net].load(std::memory_order_acquire)) {
        // The record belongs to the main loop, so it is rebuilt here and not in the socket thread.
        // The flag set afterwards lets that thread start feeding the bytes it has been holding.
        lnk_104_init(net);
        g_link104_init_ok[net].store(1, std::memory_order_release);
    }
    // Answers are handled before sending, so an answer and the next request fit into one pass.
    if (pt->bData.load(std::memory_order_acquire)) app_recv(pt);
    app_send(pt);
    app_timer(pt);
}

// ---- record-file fetch ------------------------------------------------------------------------------

int lnk_rcd_name_ok(const char* name)
{
    if (!name) return 0;
    const size_t n = std::strlen(name);
    // At least one character must follow BAY and its two digits, and 63 is the most a 64-byte name
    // field holds with its terminator.
    if (n < 6 || n > 63 || std::strncmp(name, "BAY", 3) != 0) return 0;
    if (name[3] < '0' || name[3] > '9' || name[4] < '0' || name[4] > '9') return 0;
    for (size_t i = 5; i < n; ++i) {
        // Only letters, digits, underscore, dot and hyphen pass. A slash does not, so a name from
        // a device cannot lead out of the directory it is appended to.
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) return 0;
    }
    return 1;
}

// Reads a list made of a count and then, for each name, a length octet and its characters. Each
// name is queued with the device address; the fetch starts later, when the link is free.
void lnk_rcdfile(IECLINK* pt, const uint8_t* buf, int len, uint16_t addr)
{
    if (!buf || len < 1) return;
    const int cnt = buf[0];
    int off = 1;
    for (int k = 0; k < cnt && off < len; ++k) {
        const int nl = buf[off++];
        // A name running past the data ends the reading, but names queued before it stay queued.
        if (off + nl > len) return;
        newrcd_m_struct r{};
        if (nl > 63) {
            char text[160];
            std::snprintf(text, sizeof text, "级联录波文件名过长(%d),不予传输", nl);
            log_str_time(LOG_OPERATE, text, 1, 1);
            // An overlong name is stepped over by its stated length, so the names after it are
            // still read.
            off += nl;
            continue;
        }
        std::memcpy(r.filename, buf + off, size_t(nl));
        r.filename[nl] = 0;
        r.addr = addr;
        off += nl;
        add_data_queque(&pt->rcd_m, &r, 1);
    }
}

namespace {

std::string tmp_name(const IECLINK* pt)
{
    char b[48];
    // One fixed name per link, which is enough because a link fetches one file at a time. The two
    // kinds of link use different directories, so equal channel numbers do not collide.
    if (pt->type == 2) std::snprintf(b, sizeof b, "/tmp/rmtfile_%d", pt->chnl);
    else std::snprintf(b, sizeof b, "/app/data/rmtfile_%d", pt->chnl);
    return b;
}

// Only prepares the state: bFile makes lnk_test_file_trans send the read request, and bTransing
// keeps other fetches and record queries away until the end.
void start_fetch(IECLINK* pt, const newrcd_m_struct& r)
{
    FILETEST& f = pt->tft;
    std::memcpy(f.filename, r.filename, sizeof f.filename);
    f.filename[63] = 0;
    f.fnamelen = uint8_t(std::strlen(f.filename));
    f.bTransing = 1;
    f.bFile = 1;
    f.received = 0;
    f.filelenth = 0;
    f.fileid = 0;
    f.offset = 0;
    f.us0_file_trans = lnk_us();
}

}  // namespace

void lnk_rcdfile_check(IECLINK* pt)
{
    if (!pt->tlnk.bLinkOK || pt->tft.bTransing) return;
    newrcd_m_struct r{};
    // The queue is first only looked at. A record is removed once it is the turn of the device
    // that owns it; otherwise it stays at the head and waits while the polling goes round.
    if (check_data_queque(&pt->rcd_m, &r) != 0 || r.addr != pt->slave_addr) return;
    get_data_queque(&pt->rcd_m, &r);
    start_fetch(pt, r);
    pt->tft.addr = pt->slave_addr;
    char text[128];
    std::snprintf(text, sizeof text, "%s传输启动!!!", pt->tft.filename);
    log_str_time(LOG_OPERATE, text, 1, 1);
}

void lnk_rcdfile_check_104(IECLINK* pt)
{
    if (pt->tft.bTransing) return;
    newrcd_m_struct r{};
    // A network link has a single device, so the record can be taken without comparing addresses.
    if (get_data_queque(&pt->rcd_m, &r) != 0) return;
    start_fetch(pt, r);
    char text[160];
    std::snprintf(text, sizeof text, "BAY%02d%s文件传输启动!!!!!!!", pt->chnl + 1,
                  std::strlen(pt->tft.filename) > 5 ? pt->tft.filename + 5 : "");
    log_str_time(LOG_OPERATE, text, 1, 1);
}

// Ends a fetch and removes its partial file; a null reason means the caller has logged already.
// bTransing is cleared after the log and the removal because both depend on it, so a second call
// does nothing more. A file being written to the device is not affected.
void lnk_fetch_abort(IECLINK* pt, const char* why)
{
    FILETEST& f = pt->tft;
    if (why && f.bTransing) log_str_time(LOG_OPERATE, why, 1, 1);
    if (f.handle >= 0) {
        ::close(f.handle);
        f.handle = -1;
    }
    if (f.bTransing) rt_file_del(tmp_name(pt).c_str());
    f.bTransing = 0;
    f.bFile = 0;
    f.b104ack = 0;
    f.received = 0;
}

namespace {


void put_ioa(IECLINK* pt, uint8_t* d, int* n)
{
    d[(*n)++] = 0;
    d[(*n)++] = 0;
    // Object addresses take three octets on network links and two on serial ones; everything after
    // them is the same for both.
    if (pt->type == 2) d[(*n)++] = 0;
}

// Lets the file code below build one payload for both kinds of link; the frame builder called adds
// its own head and numbering.
void file_call(IECLINK* pt, const uint8_t* d, int n, uint8_t cot = 5, uint8_t ti = 210)
{
    if (pt->type == 2) lnk_104_call(pt, ti, 1, cot, d, n);
    else lnk_101_call(pt, ti, 1, cot, d, n);
}

// Moves the complete temporary file to its place: never over an existing file,
// and in one step, so the record never stands under two names (the file
// services refuse a file with a second link). Where the file system has no
// no-replace rename, a hard link at the place then the temporary's removal
// stands for it (plat_fresh_place); where neither can be made the record is
// not placed (never by a rename that replaces). Across file systems the bytes
// are copied into a fresh hidden name beside the place (".<name>.new.XXXXXX",
// a temporary the start removes), synced, and that name takes the record's
// only when the copy is whole, again never over an existing file: no part of
// a record ever stands under its name.
int place_file(const std::string& tmp, const std::string& dst)
{
    const std::string a = plat_path_str(tmp.c_str()), b = plat_path_str(dst.c_str());
    const int moved = lnk_place_rename ? lnk_place_rename(a.c_str(), b.c_str()) : plat_fresh_place(a, b, true);
    if (moved == 0) return 0;
    // Only a move across file systems goes on to the copy. Other errors are returned as negative
    // numbers, and the caller deletes the temporary file.
    if (errno != EXDEV) return -errno;   // EEXIST: a record stands there already
    const int in = rt_file_open(a.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return -errno;
    RtFileFresh fresh;
    if (rt_file_fresh(dst.c_str(), 0644, &fresh) < 0) {
        // Saved before the close, which could overwrite errno.
        const int e = errno;
        ::close(in);
        return -e;
    }
    char buf[8192];
    ssize_t r;
    int rc = 0;
    // The loop ends at end of file or at the first error; a read interrupted by a signal is
    // repeated. A short write counts as a failure, so an incomplete copy is never committed.
    while (rc == 0 && (r = ::read(in, buf, sizeof buf)) != 0) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || ::write(fresh.fd, buf, size_t(r)) != r) rc = -EIO;
    }
    ::close(in);
    if (rc != 0) {
        rt_file_abandon(&fresh);
        return rc;
    }
    rc = rt_file_commit(&fresh, true);
    if (rc != 0) return rc;
    ::unlink(a.c_str());
    return 0;
}

// Called after the last segment. The descriptor is closed first, then length and name are checked,
// and only then does the file move to its place; each failure on the way removes the temporary
// file.
void fetch_done(IECLINK* pt)
{
    FILETEST& f = pt->tft;
    const std::string tmp = tmp_name(pt);
    if (f.handle >= 0) {
        // A complete record reaches the disk before a rename publishes it under
        // its name: a rename of unsynced bytes can leave an empty record behind a cut.
        if (f.received == f.filelenth && ::fsync(f.handle) != 0) {
            rt_file_write_failed(tmp.c_str(), errno);
            ::close(f.handle);
            f.handle = -1;
            rt_file_del(tmp.c_str());
            return;
        }
        ::close(f.handle);
        f.handle = -1;
    }
    char text[200];
    // The device's last-segment flag alone is not trusted: the bytes received must equal the
    // length announced at the start.
    if (f.received != f.filelenth) {
        std::snprintf(text, sizeof text, "%s传输不完整(%u/%u),已删除", f.filename, unsigned(f.received),
                      unsigned(f.filelenth));
        log_str_time(LOG_OPERATE, text, 1, 1);
        rt_file_del(tmp.c_str());
        return;
    }
    char name[80];
    std::snprintf(name, sizeof name, "%s", f.filename);
    // Each network device may use the same bay number in its names, so the number is replaced by
    // the link's own: BAY01_7.dat from link index 2 is stored as BAY03_7.dat. Serial links keep
    // the name as received.
    if (std::strncmp(f.filename, "BAY", 3) == 0 && pt->type == 2)
        std::snprintf(name, sizeof name, "BAY%02d%s", pt->chnl + 1, std::strlen(f.filename) > 5 ? f.filename + 5 : "");
    // Checked after the number has been replaced, since this is the name that goes into the path.
    if (!lnk_rcd_name_ok(name)) {
        std::snprintf(text, sizeof text, "级联录波文件名不合法,已删除:%.63s", name);
        log_str_time(LOG_OPERATE, text, 1, 1);
        rt_file_del(tmp.c_str());
        return;
    }
    std::snprintf(text, sizeof text, "%s传输完成!!!", name);
    log_str_time(LOG_OPERATE, text, 1, 1);
    const std::string dst = std::string("/app/COMTRADE/") + name;
    const int r = place_file(tmp, dst);
    if (r != 0) {
        rt_printf("%s 文件移动失败(ret=%d)!\r\n", name, r);
        rt_file_del(tmp.c_str());
        return;
    }
    rt_file_mkdir("/app/COMTRADE");
    std::vector<std::string> listing;
    hf_dir_names("/app/COMTRADE/", &listing);
    if (int(listing.size()) > LNK_RCD_DIR_MAX) {
        rt_printf("file_cnt=%d***********************************\r\n", int(listing.size()));
        // Called only when the directory holds more than LNK_RCD_DIR_MAX names.
        rcd_prune_listing(listing, LNK_RCD_DIR_MAX);
    }
}

// Handles the device's answer to a read request. With a name of 11 octets the file id starts at
// 15, the length at 19, and the frame needs at least 23 octets.
void frame_op4(IECLINK* pt, const uint8_t* p, int n)
{
    FILETEST& f = pt->tft;
    // result, name length, name, file id (4), file length (4)
    if (n < 4) return;
    const int nl = p[3];
    if (nl > 63) {
        rt_printf("\r\n文件长度错误!");
        lnk_fetch_abort(pt, nullptr);
        return;
    }
    if (4 + nl + 8 > n) return;
    char name[64];
    std::memcpy(name, p + 4, size_t(nl));
    name[nl] = 0;
    const uint32_t id = get_le32(p + 4 + nl), flen = get_le32(p + 8 + nl);
    rt_printf("\r\n 文件名长度:%d 名称:%s  长度:%d id:%d\r\n", nl, name, int(flen), int(id));
    // An answer with no fetch running is printed and otherwise ignored, so it cannot create a
    // file.
    if (!f.bTransing) return;
    if (p[2] != 0 || flen > LNK_FILE_MAX) {
        lnk_fetch_abort(pt, "级联录波文件读取被拒绝或过大,中断传输");
        return;
    }
    const std::string tmp = plat_path_str(tmp_name(pt).c_str());
    if (f.handle >= 0) ::close(f.handle);
    // Made afresh: whatever stands at the name (a link included) goes first, and
    // the open takes only a new file, so the record is never written through it.
    ::unlink(tmp.c_str());
    f.handle = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.handle < 0) {
        rt_printf("%s创建失败!\r\n", tmp_name(pt).c_str());
        f.bFile = 0;
        return;
    }
    f.filelenth = flen;
    f.fileid = id;
    // frame_op5 takes this count as the only acceptable next offset, so it must start at 0
    // together with the new file.
    f.received = 0;
    f.us0_file_trans = lnk_us();
}

void frame_op5(IECLINK* pt, const uint8_t* p, int n)
{
    FILETEST& f = pt->tft;
    // file id (4), offset (4), follow flag, data, checksum
    if (!f.bTransing) return;
    if (n < 2 + 4 + 4 + 1 + 1 || f.handle < 0) {
        lnk_fetch_abort(pt, "级联录波文件段错误,中断传输");
        return;
    }
    const uint32_t id = get_le32(p + 2), off = get_le32(p + 6);
    const uint8_t follow = p[10];
    const uint8_t* data = p + 11;
    // Two octets of head, four of id, four of offset, the flag and the checksum make 12: n = 232
    // carries 220 data octets.
    const int dl = n - 12;
    uint8_t cs = 0;
    for (int i = 0; i < dl; ++i) cs = uint8_t(cs + data[i]);
    // Segments must come in order and without gaps, since the offset has to equal what was
    // received so far. The sum is formed in 64 bits so that a large offset cannot wrap round and
    // pass the length test. A mismatch ends the fetch; no segment is asked for again.
    if (id != f.fileid || off != f.received || uint64_t(off) + uint32_t(dl) > f.filelenth || cs != data[dl]) {
        lnk_fetch_abort(pt, "级联录波文件段错误,中断传输");
        return;
    }
    if (dl > 0 && ::pwrite(f.handle, data, size_t(dl), off_t(off)) != dl) {
        lnk_fetch_abort(pt, "级联录波文件写入失败,中断传输");
        return;
    }
    f.received += uint32_t(dl);
    f.offset = off;
    f.us0_file_trans = lnk_us();
    if (follow) {
        // Has lnk_test_file_trans acknowledge the segment soon, so that the sender does not stall
        // on its limit of unacknowledged frames.
        if (pt->type == 2) f.b104ack = 1;
        return;
    }
    fetch_done(pt);
    // Cleared after fetch_done; from here on the next queued record may start.
    f.bTransing = 0;
    f.b104ack = 0;
}

}  // namespace

void lnk_test_file_frame(IECLINK* pt, const uint8_t* pdat, int framelen)
{
    // framelen is the index of the last octet, so the number of octets is one more.
    const int n = framelen + 1;
    if (!pdat || n < 2 || pdat[0] != 2) return;
    FILETEST& f = pt->tft;
    switch (pdat[1]) {
    case 2: {
        // result, directory id (4), follow, count, then the files
        if (n < 9) return;
        const int cnt = pdat[8];
        rt_printf("\r\n 收到目录 成功标识:%d ID:%d 后续标识:%d  文件数量:%d\r\n", pdat[2], int(get_le32(pdat + 3)), pdat[7],
                  cnt);
        int off = 9;
        for (int k = 0; k < cnt && off < n; ++k) {
            const int nl = pdat[off];
            if (nl > 63) {
                rt_printf("\r\n文件长度错误!");
                return;
            }
            // Each entry holds a length octet, the name, one further octet, the size (4) and a
            // time (7). A name of 8 takes 1 + 8 + 1 + 4 + 7 = 21 octets; a cut-off entry ends the
            // listing.
            if (off + 1 + nl + 1 + 4 + 7 > n) return;
            char name[64];
            std::memcpy(name, pdat + off + 1, size_t(nl));
            name[nl] = 0;
            const uint8_t* q = pdat + off + 1 + nl + 1;
            const uint32_t flen = get_le32(q);
            const uint8_t* t = q + 4;
            const int ms = t[0] | (t[1] << 8);
            rt_printf("\r\n 文件名长度:%d 名称:%s  长度:%d 时间:%d-%d-%d %d:%d:%d.%d\r\n", nl, name, int(flen), t[6] & 0x7F,
                      t[5] & 0x0F, t[4] & 0x1F, t[3] & 0x1F, t[2] & 0x3F, ms / 1000, ms % 1000);
            // The first file of the listing becomes the next read request; the others are only
            // printed.
            if (k == 0) {
                std::memcpy(f.filename, name, sizeof name);
                f.fnamelen = uint8_t(nl);
                f.filelenth = flen;
                f.bFile = 1;
            }
            off += 1 + nl + 1 + 4 + 7;
        }
        break;
    }
    case 4: frame_op4(pt, pdat, n); break;
    case 5: frame_op5(pt, pdat, n); break;
    case 8:
        // The device has accepted the write, so sending starts at the beginning of the file.
        f.bwTrans = 1;
        f.woffset = 0;
        break;
    case 10:
        if (n < 11) return;
        f.bwTrans = 1;
        // The answer names the offset it confirms, and the next segment lies 220 further. For 500
        // bytes the segments start at 0, 220 and 440; confirming 440 gives 660, past the end, and
        // a result of 0 then asks for the update to be closed.
        f.woffset = get_le32(pdat + 6) + 220;
        if (f.woffset >= f.wfilelenth) {
            f.bwTrans = 0;
            if (pdat[10] == 0) f.bUpdateEnd = 1;
        }
        break;
    default: break;
    }
}

// Sends what the transfer flags ask for and returns 1 when a frame went out, which the serial side
// needs to start waiting for an answer. The variable sent keeps later steps from using the buffer
// a second time in the same call.
int lnk_test_file_trans(IECLINK* pt)
{
    FILETEST& f = pt->tft;
    uint8_t d[LNK_BUF];
    int sent = 0;
    if (f.bDir) {
        int n = 0;
        put_ioa(pt, d, &n);
        d[n++] = 2;
        d[n++] = 1;
        std::memset(d + n, 0, 4);
        n += 4;
        static const char dir[] = "/app/data/filetest/";
        // The length octet counts the 19 characters of the path without the terminating zero,
        // which is not sent.
        d[n++] = 19;
        std::memcpy(d + n, dir, 19);
        n += 19;
        d[n++] = 0;
        const uint8_t t0[7] = {0, 0, 0, 0, 1, 1, 17}, t1[7] = {0, 0, 10, 15, 21, 2, 17};
        std::memcpy(d + n, t0, 7);
        n += 7;
        std::memcpy(d + n, t1, 7);
        n += 7;
        file_call(pt, d, n);
        f.bDir = 0;
        sent = 1;
    }
    if (f.bFile) {
        int n = 0;
        put_ioa(pt, d, &n);
        d[n++] = 2;
        d[n++] = 3;
        d[n++] = f.fnamelen;
        std::memcpy(d + n, f.filename, f.fnamelen);
        n += f.fnamelen;
        if (!sent) file_call(pt, d, n);
        f.bFile = 0;
        sent = 1;
    }
    if (f.bwFile && !sent) {
        uint8_t* buf = nullptr;
        size_t size = 0;
        const int r = rt_file_load("/app/data/krva.ko", O_RDONLY, &buf, &size);
        // When opening or allocating fails the request is dropped. An empty file, result -11,
        // leaves it set, so the file is tried again on a later call.
        if (r == -1) {
            rt_printf("打开%s,失败", "/app/data/krva.ko");
            f.bwFile = 0;
        } else if (r == -11) {
            // empty: nothing sent yet
        } else if (r == -2) {
            rt_printf("%s: 分配内存失败\r\n", "lnk_test_file_trans");
            f.bwFile = 0;
        } else if (r != 0) {
            rt_printf("%s: read error:file_length=%d,ret=%d!\r\n", "lnk_test_file_trans", int(size), r);
            std::free(buf);
            f.bwFile = 0;
        } else {
            // The record owns the loaded file until the last segment is sent or the link is
            // rebuilt; one left from an earlier attempt is freed first.
            std::free(f.wbuf);
            f.wbuf = buf;
            f.wfilelenth = uint32_t(size);
            f.wId = 0x1234;
            int n = 0;
            put_ioa(pt, d, &n);
            d[n++] = 2;
            d[n++] = 7;
            d[n++] = 7;
            std::memcpy(d + n, "krva.ko", 7);
            n += 7;
            // Numbers go out with the lowest octet first: 0x1234 becomes 34 12 00 00.
            for (int i = 0; i < 4; ++i) d[n++] = uint8_t(f.wId >> (8 * i));
            for (int i = 0; i < 4; ++i) d[n++] = uint8_t(f.wfilelenth >> (8 * i));
            file_call(pt, d, n);
            f.bwFile = 0;
            f.woffset = 0;
            rt_printf("%s:malloc:file_length=%d,ret=%d!\r\n", "lnk_test_file_trans", int(size), r);
            sent = 1;
        }
    }
    if (f.bwTrans && !sent && f.wbuf && lnk_us() - g_wseg_mark.load(std::memory_order_relaxed) >= WSEG_US) {
        g_wseg_mark.store(lnk_us(), std::memory_order_relaxed);
        // A file of 500 bytes goes out as 220, 220 and 60 bytes with the follow flag 1, 1 and 0.
        // An offset beyond the end gives 0 bytes instead of a wrapped difference.
        const uint32_t left = f.woffset < f.wfilelenth ? f.wfilelenth - f.woffset : 0;
        const int dl = int(left > 220 ? 220 : left);
        const bool more = left > 220;
        int n = 0;
        put_ioa(pt, d, &n);
        d[n++] = 2;
        d[n++] = 9;
        for (int i = 0; i < 4; ++i) d[n++] = uint8_t(f.wId >> (8 * i));
        for (int i = 0; i < 4; ++i) d[n++] = uint8_t(f.woffset >> (8 * i));
        d[n++] = more ? 1 : 0;
        uint8_t cs = 0;
        // The checksum is the sum of the data octets modulo 256, the rule that frame_op5 applies
        // when receiving.
        for (int i = 0; i < dl; ++i) cs = uint8_t(cs + f.wbuf[f.woffset + uint32_t(i)]);
        std::memcpy(d + n, f.wbuf + f.woffset, size_t(dl));
        n += dl;
        d[n++] = cs;
        file_call(pt, d, n);
        sent = 1;
        if (!more) {
            f.bwTrans = 0;
            rt_printf("%s:写文件传输完毕，释放内存", "lnk_test_file_trans");
            std::free(f.wbuf);
            f.wbuf = nullptr;
        } else if (pt->type == 2) {
            // A network link goes on by itself and moves the offset here. A serial link clears
            // bwTrans instead and waits for the device's confirmation, which supplies the next
            // offset.
            f.woffset += 220;
        } else {
            f.bwTrans = 0;
        }
    }
    if ((f.bUpdateStart || f.bUpdateEnd) && !sent) {
        int n = 0;
        put_ioa(pt, d, &n);
        // 0x80 opens the update and 0 closes it. If both are due, the opening goes first and the
        // closing keeps its flag for a later call.
        d[n++] = f.bUpdateStart ? 0x80 : 0;
        file_call(pt, d, n, 6, 211);
        if (f.bUpdateStart) f.bUpdateWait = 1;
        if (f.bUpdateStart) f.bUpdateStart = 0;
        else f.bUpdateEnd = 0;
        sent = 1;
    }
    if (f.b104ack && pt->type == 2) {
        // This may follow another frame in the same call, because lnk_104_send has already passed
        // that one on.
        lnk_104_sAck(pt);
        f.b104ack = 0;
        sent = 1;
    }
    return sent;
}

namespace {
// Applies fn to the transfer state of every cascade link. The channel's protocol is tested before
// its storage is read as an IECLINK, since another protocol keeps a different object there. Serial
// transfers are bound to the device being polled at this moment.
template <class F>
void each_file_link(F fn)
{
    for (int ch = 0; ch <= 5; ++ch) {
        const uint16_t p = g_iec_chnl[ch].wProtocol.load(std::memory_order_relaxed);
        if ((p == IEC_PROTO_LNK101 || p == IEC_PROTO_LNK101_PH) && g_tRsComm[ch].ptBuf) {
            IECLINK* pt = g_tRsComm[ch].ptBuf->as<IECLINK>();
            pt->tft.addr = pt->slave_addr;
            fn(pt->tft);
        }
    }
    for (auto& l : g_link_104) fn(l.tft);
}
}  // namespace

int lnk_read_test_file(void)
{
    // Only marks the request; each link's own step sends it when its turn comes.
    each_file_link([](FILETEST& f) { f.bDir = 1; });
    return 1;
}

int lnk_write_test_file(void)
{
    each_file_link([](FILETEST& f) { f.bUpdateStart = 1; });
    return 0;
}
