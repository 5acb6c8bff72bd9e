// rt_printf_priv.h — what the folder's own files share of rt_printf, beside its contract
// api/rt_printf.h.
#pragma once
#include "api/rt_printf.h"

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

int myprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends len bytes verbatim (no formatting).
void rt_printf_put(const char* text, uint32_t len);

void print_mem_time(const char* name, const void* addr, int len);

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

// Seconds rt_local_now adds to the system clock.
constexpr int64_t RT_LOCAL_OFFSET_S = 28800;

int sys_gettime_tm(CO_TIME* t);
int sys_gettime_CP56(CP56_TIME2A* t);

// Bytes dropped from the global ring so far.
uint64_t rt_printf_lost_bytes();
