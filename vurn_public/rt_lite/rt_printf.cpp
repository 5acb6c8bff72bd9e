// rt_printf.cpp — the print ring, its drain thread and the trace helpers (see rt_printf.h).
#include "rt_printf_priv.h"

#include "plat_clock.h"
#include "plat_thread.h"
#include "rt_hooks.h"
#include "rt_run.h"
#include "rt_time.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

std::atomic<int> g_print_to_net{0};
std::atomic<int> g_print_time{0};

namespace {

// Drain states. The state is written by rt_printf_init and by the drain thread.
constexpr int DRAIN_NOT_STARTED = 0;   // every caller writes its text out itself
constexpr int DRAIN_RUNNING = 1;       // the drain thread empties the ring
constexpr int DRAIN_STOPPED = 2;       // every caller writes its text out itself

rt_print_ring g_ring{};                 // guarded by printf_mutex
std::mutex printf_mutex;                // ring and both indexes; held only for copies
// Serialises everything that writes ring text out (drain passes and synchronous
// flushes), so text reaches the console in ring order. Never taken while holding
// printf_mutex.
std::mutex printf_out_mutex;
std::atomic<int> g_drain_state{DRAIN_NOT_STARTED};
std::atomic<int> exit_flag{0};          // writer: rt_printf_exit; reader: drain thread
std::atomic<rt_printf_net_send_fn> g_net_send{nullptr};   // writer: the debug port
pthread_t printf_tid;
bool printf_started = false;            // touched by init/exit only (main thread)
char p_buf[RT_PRINT_RING_SIZE];         // drain buffer, only under printf_out_mutex

void write_console(const char* text, uint32_t len)
{
    while (len > 0) {
        ssize_t w = ::write(STDOUT_FILENO, text, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;   // console gone: nothing else to do with the text
        }
        text += w;
        len -= static_cast<uint32_t>(w);
    }
}

// Takes the unread text and writes it to its destination. Caller holds printf_out_mutex.
void flush_locked()
{
    uint32_t n;
    {
        std::lock_guard<std::mutex> lk(printf_mutex);
        n = rt_print_ring_take(&g_ring, p_buf);
    }
    if (n == 0) return;
    rt_printf_net_send_fn send = g_net_send.load();
    if (g_print_to_net.load(std::memory_order_relaxed) != 0 && send != nullptr)
        send(p_buf, static_cast<int>(RT_PRINT_RING_SIZE));   // the whole buffer, text then zeros
    else
        write_console(p_buf, n);
}

void* rt_printf_func(void*)
{
    int wdt_id = -1;
    if (g_rt_hooks.watchdog_add_item != nullptr &&
        g_rt_hooks.watchdog_add_item("rt_printf_func", &wdt_id, RT_PRINT_WDT_PERIOD_S) != 0) {
        static const char msg[] = "can not add rt_printf_func task to wdt\r";
        {
            std::lock_guard<std::mutex> out(printf_out_mutex);
            g_drain_state.store(DRAIN_STOPPED);
            flush_locked();
        }
        write_console(msg, sizeof msg - 1);
        return nullptr;
    }
    {
        // Text printed during start-up, before this thread ran, goes out first.
        std::lock_guard<std::mutex> out(printf_out_mutex);
        g_drain_state.store(DRAIN_RUNNING);
        flush_locked();
    }
    for (;;) {
        if (exit_flag.load() != 0) break;
        plat_sleep_us(RT_PRINT_DRAIN_PERIOD_US);
        if (g_rt_hooks.watchdog_feed != nullptr) g_rt_hooks.watchdog_feed(wdt_id);
        if (quorlet_is_exit() != 0) break;
        std::lock_guard<std::mutex> out(printf_out_mutex);
        flush_locked();
    }
    {
        // From here on callers write their own text; what is still in the ring goes now.
        std::lock_guard<std::mutex> out(printf_out_mutex);
        g_drain_state.store(DRAIN_STOPPED);
        flush_locked();
    }
    if (g_rt_hooks.watchdog_remove_item != nullptr) g_rt_hooks.watchdog_remove_item(wdt_id);
    return nullptr;
}

}  // namespace

uint32_t rt_print_ring_used(const rt_print_ring* ring)
{
    return (ring->w_p + RT_PRINT_RING_SIZE - ring->r_p) % RT_PRINT_RING_SIZE;
}

uint32_t rt_print_ring_put(rt_print_ring* ring, const char* text, uint32_t n)
{
    if (ring == nullptr || text == nullptr || n == 0) return 0;
    if (n > RT_PRINT_MSG_MAX) n = RT_PRINT_MSG_MAX;
    uint32_t used = rt_print_ring_used(ring);
    uint32_t dropped = 0;
    if (used + n > RT_PRINT_MSG_MAX) {
        // Drop the oldest text: at least `need` bytes, then on to the next line end so
        // the ring never starts in the middle of a line.
        uint32_t need = used + n - RT_PRINT_MSG_MAX;
        uint32_t r = (ring->r_p + need) % RT_PRINT_RING_SIZE;
        uint32_t k = need;
        if (ring->p_buf_s[(r + RT_PRINT_RING_SIZE - 1) % RT_PRINT_RING_SIZE] != '\n') {
            while (k < used && ring->p_buf_s[r] != '\n') {
                r = (r + 1) % RT_PRINT_RING_SIZE;
                ++k;
            }
            if (k < used) {   // step over the line end itself
                r = (r + 1) % RT_PRINT_RING_SIZE;
                ++k;
            }
        }
        ring->r_p = r;
        dropped = k;
        ring->lost += k;
    }
    uint32_t first = RT_PRINT_RING_SIZE - ring->w_p;
    if (n < first) {
        std::memcpy(ring->p_buf_s + ring->w_p, text, n);
        ring->w_p += n;
    } else {
        std::memcpy(ring->p_buf_s + ring->w_p, text, first);
        std::memcpy(ring->p_buf_s, text + first, n - first);
        ring->w_p = n - first;
    }
    return dropped;
}

uint32_t rt_print_ring_take(rt_print_ring* ring, char* out)
{
    std::memset(out, 0, RT_PRINT_RING_SIZE);
    uint32_t n = 0;
    if (ring->r_p < ring->w_p) {
        n = ring->w_p - ring->r_p;
        std::memcpy(out, ring->p_buf_s + ring->r_p, n);
    } else if (ring->r_p > ring->w_p) {
        uint32_t first = RT_PRINT_RING_SIZE - ring->r_p;
        std::memcpy(out, ring->p_buf_s + ring->r_p, first);
        std::memcpy(out + first, ring->p_buf_s, ring->w_p);
        n = first + ring->w_p;
    }
    ring->r_p = ring->w_p;
    out[RT_PRINT_RING_SIZE - 1] = 0;
    return n;
}

void rt_printf_put(const char* text, uint32_t len)
{
    if (text == nullptr || len == 0) return;
    if (len > RT_PRINT_MSG_MAX) len = RT_PRINT_MSG_MAX;
    if (g_drain_state.load() == DRAIN_RUNNING) {
        {
            std::lock_guard<std::mutex> lk(printf_mutex);
            rt_print_ring_put(&g_ring, text, len);
        }
        // The drain may have stopped while we appended: then its last flush may have
        // missed this text, so write it out here.
        if (g_drain_state.load() == DRAIN_RUNNING) return;
        std::lock_guard<std::mutex> out(printf_out_mutex);
        flush_locked();
        return;
    }
    // No drain thread (start-up before rt_printf_init, shutdown after it stopped, or a
    // drain that could not start): the caller writes the text out itself, so nothing
    // printed then is lost.
    std::lock_guard<std::mutex> out(printf_out_mutex);
    {
        std::lock_guard<std::mutex> lk(printf_mutex);
        rt_print_ring_put(&g_ring, text, len);
    }
    flush_locked();
}

static int vformat_put(char* buf, size_t size, const char* fmt, va_list ap)
{
    int n = std::vsnprintf(buf, size, fmt, ap);
    if (n < 0) return n;
    uint32_t len = static_cast<size_t>(n) < size ? static_cast<uint32_t>(n) : static_cast<uint32_t>(size - 1);
    rt_printf_put(buf, len);
    return n;
}

int rt_printf(const char* fmt, ...)
{
    if (fmt == nullptr) return -1;
    char buf[RT_PRINT_RING_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = vformat_put(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n;
}

int myprintf(const char* fmt, ...)
{
    if (fmt == nullptr) return -1;
    char buf[MYPRINTF_BUF_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = vformat_put(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n;
}

void rt_printf_set_net_send(rt_printf_net_send_fn fn)
{
    g_net_send.store(fn);
}

void rt_printf_flush()
{
    std::lock_guard<std::mutex> out(printf_out_mutex);
    flush_locked();
}

bool rt_printf_draining()
{
    return g_drain_state.load() == DRAIN_RUNNING;
}

uint64_t rt_printf_lost_bytes()
{
    std::lock_guard<std::mutex> lk(printf_mutex);
    return g_ring.lost;
}

int rt_printf_init()
{
    if (printf_started) return 0;
    exit_flag.store(0);
    PLAT_THREAD_ATTR a{"rt_printf_func", SCHED_OTHER, 0, -1, false};
    int rc = plat_thread_create(&printf_tid, &a, rt_printf_func, nullptr);
    if (rc != 0) {
        std::printf("ret = %d, err = %s\r\n", rc, std::strerror(rc));
        std::fflush(stdout);
        std::memset(&printf_tid, 0, sizeof printf_tid);
        // No drain: callers write their own text rather than fill a ring nobody empties.
        std::lock_guard<std::mutex> out(printf_out_mutex);
        g_drain_state.store(DRAIN_STOPPED);
        flush_locked();
        return rc;
    }
    printf_started = true;
    return 0;
}

int rt_printf_exit()
{
    if (!printf_started) return 0;
    exit_flag.store(1);
    pthread_join(printf_tid, nullptr);
    printf_started = false;
    return 0;
}

// ---- time readers ----

int sys_gettime_tm(CO_TIME* t)
{
    if (t == nullptr) return -1;
    struct timespec now = rt_local_now();
    time_t s = now.tv_sec;
    int64_t rem = now.tv_nsec;
    struct tm tm {};
    gmtime_r(&s, &tm);
    t->year = static_cast<uint16_t>(tm.tm_year + 1900);
    t->month = static_cast<uint8_t>(tm.tm_mon + 1);
    t->day = static_cast<uint8_t>(tm.tm_mday);
    t->hour = static_cast<uint8_t>(tm.tm_hour);
    t->minute = static_cast<uint8_t>(tm.tm_min);
    t->second = static_cast<uint8_t>(tm.tm_sec);
    t->week = static_cast<uint8_t>(tm.tm_wday);
    t->us = static_cast<uint32_t>(rem / 1000);
    return 0;
}

int sys_gettime_CP56(CP56_TIME2A* t)
{
    if (t == nullptr) return -1;
    CO_TIME c;
    sys_gettime_tm(&c);
    t->t.ms = static_cast<uint16_t>(c.second * 1000 + c.us / 1000);
    t->t.min = c.minute & 0x3F;
    t->t.hour = c.hour & 0x1F;
    t->t.mday = c.day & 0x1F;
    t->t.wday = c.week & 0x07;
    t->t.month = c.month & 0x0F;
    t->t.year = static_cast<uint8_t>((c.year - 2000) & 0x7F);
    return 0;
}

void co_printf(const char* fp, int line)
{
    CP56_TIME2A t;
    std::memset(&t, 0, sizeof t);
    sys_gettime_CP56(&t);
    const char* base = "";
    if (fp != nullptr) {
        const char* slash = std::strrchr(fp, '/');
        base = slash ? slash + 1 : fp;
    }
    char buf[MYPRINTF_BUF_SIZE];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d %s[%d]:",
                          t.t.year + 2000, t.t.month, t.t.mday, t.t.hour, t.t.min,
                          t.t.ms / 1000, t.t.ms % 1000, base, line);
    if (n < 0) return;
    rt_printf_put(buf, static_cast<uint32_t>(n) < sizeof buf ? static_cast<uint32_t>(n) : sizeof buf - 1);
}

// ---- hex dumps ----

void print_mem(const char* name, const void* addr, int len)
{
    const auto* p = static_cast<const uint8_t*>(addr);
    if (len < 0 || (p == nullptr && len > 0)) len = 0;
    int indent;
    if (name != nullptr) {
        rt_printf_put(name, static_cast<uint32_t>(std::strlen(name)));
        indent = static_cast<int>(std::strlen(name));
    } else {
        rt_printf("addr=0x%08x,len=%d\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)), len);
        indent = 10;
    }
    if (len == 0) {
        rt_printf_put("\r\n", 2);
        return;
    }
    // One line at a time, so a line never interleaves with another thread's text.
    static constexpr int DUMP_LINE_MAX = RT_PRINT_MSG_MAX;
    char line[DUMP_LINE_MAX + 1];
    for (int off = 0; off < len; off += 16) {
        int k = 0;
        if (off > 0) {
            int blanks = indent < DUMP_LINE_MAX - 80 ? indent : DUMP_LINE_MAX - 80;
            std::memset(line, ' ', static_cast<size_t>(blanks));
            k = blanks;
        }
        if (name == nullptr)
            k += std::snprintf(line + k, sizeof line - k, "%08x:",
                               static_cast<unsigned>(reinterpret_cast<uintptr_t>(p + off)));
        int end = off + 16 < len ? off + 16 : len;
        for (int i = off; i < end; ++i) {
            k += std::snprintf(line + k, sizeof line - k, " %02x", p[i]);
            if (i - off == 7) {
                line[k++] = ' ';
                line[k++] = ' ';
            }
        }
        line[k++] = '\r';
        line[k++] = '\n';
        rt_printf_put(line, static_cast<uint32_t>(k));
    }
}

struct timespec rt_local_now()
{
    // Local time of the system: the system clock plus 8 hours (28800 s).
    int64_t ns = plat_clock_realtime_ns() + RT_LOCAL_OFFSET_S * INT64_C(1000000000);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
    return ts;
}

void print_mem_time(const char* name, const void* addr, int len)
{
    struct timespec ts = rt_local_now();
    rtc_time_t rtc;
    timespec_to_rtc(ts, &rtc, 0);
    char head[64];
    if (name != nullptr)
        std::snprintf(head, sizeof head, "%s(%04d-%02d-%02d %02d:%02d:%02d:%06ld)", name, rtc.year + 2000,
                      rtc.month, rtc.day, rtc.hour, rtc.min, rtc.ms / 1000, ts.tv_nsec / 1000);
    else
        std::snprintf(head, sizeof head, "mem(%04d-%02d-%02d %02d:%02d:%05d)", rtc.year + 2000, rtc.month,
                      rtc.day, rtc.hour, rtc.min, rtc.ms);
    print_mem(head, addr, len);
}

void print_msg(const char* name, const void* addr, int len)
{
    if (g_print_time.load(std::memory_order_relaxed) != 0) print_mem_time(name, addr, len);
    else print_mem(name, addr, len);
}

void rt_printf_time2(struct timespec ts)
{
    rtc_time_t rtc;
    timespec_to_rtc(ts, &rtc, 0);
    rt_printf("%04d-%02d-%02d %02d:%02d:%02d:%09d!\r\n", rtc.year + 2000, rtc.month, rtc.day, rtc.hour,
              rtc.min, rtc.ms / 1000, static_cast<int>(ts.tv_nsec));
}
