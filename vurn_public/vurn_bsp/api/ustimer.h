// ustimer.h — the software microsecond clock: a 500 us tick kept by the real-time
// thread "timer_thread" (SCHED_RR 11 where the kernel allows it). Used for every
// time-out, pulse length and interval of the system. The time is the tick count
// times 500 in 32 bits, so it wraps every 2^32 us (about 71.6 minutes); durations
// are unsigned differences, valid while shorter than that.
//
// The tick follows the monotonic clock (platform clock seam): each wake-up adds
// the whole 500 us steps that have passed since the last one, so sleep overruns
// do not make the clock run slow, and a test's manual clock drives it.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint32_t USTIMER_TICK_US = 500;

// 500 us ticks since the tick thread started. Writer: "timer_thread" only.
extern std::atomic<uint32_t> uscounter;

int ustimer_init();    // starts "timer_thread": 0, or the thread error number
int ustimer_exit();    // stops and joins it: 0

uint32_t ustimer_get_origin();                    // uscounter * 500, wrapping
uint32_t ustimer_get_duration(uint32_t origin);   // now - origin, wrapping

// Spin waits (the caller's thread does not sleep): -1 above 600 s, else 0 once
// `us` have passed since the call / since `origin`.
int ustimer_delay(uint32_t us);
// Interval test without waiting: -1 for a null us0; 0 while now - *us0 < us;
// otherwise *us0 = now and 1.
int ustimer_delay_origin2(uint32_t* us0, uint32_t us);

// One wake-up of the tick thread: adds the 500 us steps of the monotonic clock
// that have passed since the previous wake-up. Exposed so a test can drive the
// clock with a manual monotonic clock while the thread is not running.
void ustimer_tick();
// Test set-up while the thread is not running: the tick count, and the
// monotonic reference for the next ustimer_tick re-read from the clock.
void ustimer_test_set_ticks(uint32_t ticks);
