// rt_printf.h — console output of the whole system: the 4 KiB print ring, its drain
// thread and the trace helpers on top of it.
//
// Any thread (the SCHED_FIFO 99 sampling thread included) calls rt_printf: the text is
// formatted in the caller's own buffer and copied into the ring under `printf_mutex`,
// which is held only for that copy. The drain thread "rt_printf_func" empties the
// ring every 10 ms to standard output or, while the debug port has switched printing
// to the network (`g_print_to_net`), to the sink the debug port registered.
//
// What is kept and what is lost:
//  - when writers outrun the drain, the oldest unread text is dropped, always up to a
//    line end ('\n'), so every line the ring keeps is drained whole and in order;
//    the dropped bytes are counted (rt_printf_lost_bytes);
//  - while no drain thread runs (start-up before rt_printf_init, shutdown after the
//    drain stopped on rt_printf_exit or the process exit flag, or a drain that could
//    not start), every rt_printf writes its text out synchronously, in the caller;
//  - the drain writes out whatever the ring holds when it starts and when it stops.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

constexpr uint32_t RT_PRINT_RING_SIZE = 4096;        // bytes of ring text
constexpr uint32_t RT_PRINT_MSG_MAX = RT_PRINT_RING_SIZE - 1;   // longest message, longer is cut
constexpr int RT_PRINT_DRAIN_PERIOD_US = 10000;      // drain pass period
constexpr int RT_PRINT_WDT_PERIOD_S = 120;           // watchdog time-out of the drain thread
constexpr int MYPRINTF_BUF_SIZE = 1024;

// One print ring: empty when w_p == r_p, so it holds at most 4095 unread bytes.
// Touched only under the owner's lock (the global ring: `printf_mutex`).
struct rt_print_ring {
    char p_buf_s[RT_PRINT_RING_SIZE];
    uint32_t w_p;      // next byte to write, 0..4095
    uint32_t r_p;      // next byte to drain, 0..4095
    uint64_t lost;     // bytes of unread text dropped to make room
};

// Appends n bytes (n <= 4095; more are cut). When the unread text and the new text do
// not fit, the oldest unread text is dropped up to and including the line end that
// makes room (all unread text when no such line end exists). Returns the bytes dropped.
uint32_t rt_print_ring_put(rt_print_ring* ring, const char* text, uint32_t n);
// Moves all unread text into out (RT_PRINT_RING_SIZE bytes; the text is followed by
// zero bytes up to its end) and empties the ring. Returns the text length.
uint32_t rt_print_ring_take(rt_print_ring* ring, char* out);
uint32_t rt_print_ring_used(const rt_print_ring* ring);

// Switches written by the debug monitor port and read here without a lock.
extern std::atomic<int> g_print_to_net;   // non-zero: drained text goes to the network sink
extern std::atomic<int> g_print_time;     // non-zero: print_msg stamps its dumps

// The debug port's sender (net_debug_send): gets the whole 4096-byte drain buffer.
// Null (the default) keeps the console on standard output.
typedef int (*rt_printf_net_send_fn)(const char* buf, int len);
void rt_printf_set_net_send(rt_printf_net_send_fn fn);

int rt_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int myprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends len bytes verbatim (no formatting).
void rt_printf_put(const char* text, uint32_t len);
void co_printf(const char* fp, int line);

void print_mem(const char* name, const void* addr, int len);
void print_mem_time(const char* name, const void* addr, int len);
void print_msg(const char* name, const void* addr, int len);
void rt_printf_time2(struct timespec ts);

// Calendar record of the current local time (system clock + 28800 s).
struct CO_TIME {
    uint16_t year;     // full year
    uint8_t month;     // 1-12
    uint8_t day;       // 1-31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t week;      // day of week, 0 = Sunday
    uint32_t us;       // microseconds within the second
};

// Seven-octet CP56Time2a time tag.
struct CP56_TIME2A_T {
    uint16_t ms;             // octets 0-1: milliseconds within the minute, low octet first
    uint8_t min : 6;         // octet 2
    uint8_t res1 : 1;
    uint8_t iv : 1;
    uint8_t hour : 5;        // octet 3
    uint8_t res2 : 2;
    uint8_t su : 1;
    uint8_t mday : 5;        // octet 4
    uint8_t wday : 3;
    uint8_t month : 4;       // octet 5
    uint8_t res3 : 4;
    uint8_t year : 7;        // octet 6: year - 2000
    uint8_t res4 : 1;
} __attribute__((packed));
union CP56_TIME2A {
    uint8_t a_time[7];
    CP56_TIME2A_T t;
};
static_assert(sizeof(CP56_TIME2A) == 7, "CP56Time2a is seven octets");

// Local time (system clock + RT_LOCAL_OFFSET_S) as seconds and nanoseconds; the
// stamps of logs, errors and dumps convert it with timespec_to_rtc.
constexpr int64_t RT_LOCAL_OFFSET_S = 28800;
struct timespec rt_local_now();

int sys_gettime_tm(CO_TIME* t);
int sys_gettime_CP56(CP56_TIME2A* t);

// Runtime init table entry: starts the drain thread. 0, or the error number.
int rt_printf_init();
// Runtime exit table entry: stops the drain thread (after a last flush). 0.
int rt_printf_exit();
// Writes all unread ring text out now, in the calling thread.
void rt_printf_flush();
// Whether the drain thread is running; bytes dropped from the global ring so far.
bool rt_printf_draining();
uint64_t rt_printf_lost_bytes();
