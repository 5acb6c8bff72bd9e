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

// Switches written by the debug monitor port and read here without a lock.
extern std::atomic<int> g_print_to_net;   // non-zero: drained text goes to the network sink
extern std::atomic<int> g_print_time;     // non-zero: print_msg stamps its dumps

// The debug port's sender (net_debug_send): gets the whole 4096-byte drain buffer.
// Null (the default) keeps the console on standard output.
typedef int (*rt_printf_net_send_fn)(const char* buf, int len);
void rt_printf_set_net_send(rt_printf_net_send_fn fn);

int rt_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void co_printf(const char* fp, int line);

void print_mem(const char* name, const void* addr, int len);
void print_msg(const char* name, const void* addr, int len);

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
struct timespec rt_local_now();

// Runtime init table entry: starts the drain thread. 0, or the error number.
int rt_printf_init();
// Runtime exit table entry: stops the drain thread (after a last flush). 0.
int rt_printf_exit();
// Writes all unread ring text out now, in the calling thread.
void rt_printf_flush();
// Whether the drain thread is running.
bool rt_printf_draining();
