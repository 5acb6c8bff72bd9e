// ustimer.cpp — "timer_thread" and the 32-bit software microsecond clock.
#include "ustimer_priv.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "rt_printf.h"

#include <pthread.h>
#include <sched.h>

// Keeps a software clock as a count of ticks of USTIMER_TICK_US each. A thread sleeps one tick at
// a time and ustimer_tick turns the monotonic time passed into whole ticks; the getters multiply
// the count back to microseconds. The delays poll this count, so they finish only while something
// keeps ticking, normally the thread started by ustimer_init.
std::atomic<uint32_t> uscounter{0};

namespace {

constexpr int64_t TICK_NS = int64_t{USTIMER_TICK_US} * 1000;

std::atomic<int> exit_flag{0};            // writer: ustimer_exit
pthread_t thread_id{};
std::atomic<bool> thread_running{false};  // writer: ustimer_init / ustimer_exit
// Monotonic time of the last whole tick counted. Writer: the tick thread (or a
// test driving ustimer_tick while the thread is not running).
std::atomic<int64_t> g_last_tick_ns{0};
std::atomic<bool> g_last_valid{false};

void* timer_thread(void*)
{
    while (!exit_flag.load(std::memory_order_relaxed)) {
        plat_sleep_us(USTIMER_TICK_US);
        ustimer_tick();
    }
    rt_printf("timer_thread exit\r");
    return nullptr;
}

}  // namespace

void ustimer_tick()
{
    int64_t now = plat_clock_monotonic_ns();
    if (!g_last_valid.load(std::memory_order_relaxed)) {
        g_last_tick_ns.store(now, std::memory_order_relaxed);
        g_last_valid.store(true, std::memory_order_relaxed);
        return;
    }
    int64_t last = g_last_tick_ns.load(std::memory_order_relaxed);
    if (now < last) {   // the monotonic source was replaced (a test's manual clock): start again from here
        g_last_tick_ns.store(now, std::memory_order_relaxed);
        return;
    }
    int64_t steps = (now - last) / TICK_NS;
    if (steps <= 0) return;
    // Moves the reference by whole ticks and not to now, so the remainder is kept: after 2.6 ticks
    // the count grows by 2 and the other 0.6 counts towards the next call.
    g_last_tick_ns.store(last + steps * TICK_NS, std::memory_order_relaxed);
    uscounter.store(uscounter.load(std::memory_order_relaxed) + static_cast<uint32_t>(steps),
                    std::memory_order_relaxed);
}

void ustimer_test_set_ticks(uint32_t ticks)
{
    uscounter.store(ticks, std::memory_order_relaxed);
    // Makes the next tick only take a new reference, so time passed before this call is not added
    // to the value just set.
    g_last_valid.store(false, std::memory_order_relaxed);
}

int ustimer_init()
{
    if (thread_running.load()) return 0;
    exit_flag.store(0);
    // Drops the reference of an earlier run, so the time the clock stood still is not counted.
    g_last_valid.store(false, std::memory_order_relaxed);
    ustimer_tick();   // the reference instant of tick 0
    PLAT_THREAD_ATTR attr{"timer_thread", SCHED_RR, 11, -1, false};
    int ret = plat_thread_create(&thread_id, &attr, timer_thread, nullptr);
    if (ret != 0) {
        rt_printf("thread timer_thread fail ret=%d\r\n", ret);
        thread_id = pthread_t{};
        return ret;
    }
    thread_running.store(true);
    return 0;
}

int ustimer_exit()
{
    exit_flag.store(1);
    // The flag is set first, so the join lasts about one tick at most. The exchange lets only one
    // caller join the thread.
    if (thread_running.exchange(false)) pthread_join(thread_id, nullptr);
    thread_id = pthread_t{};
    return 0;
}

// The product wraps at 2^32 us, about 71.6 minutes.
uint32_t ustimer_get_origin() { return uscounter.load(std::memory_order_relaxed) * USTIMER_TICK_US; }
uint32_t GetUsCounterValue() { return ustimer_get_origin(); }
// Unsigned subtraction stays right across one wrap: origin 0xFFFFFF00 and a current value of 0x100
// give 512.
uint32_t ustimer_get_duration(uint32_t origin) { return ustimer_get_origin() - origin; }

int ustimer_delay(uint32_t us)
{
    if (us > USTIMER_DELAY_MAX_US) return -1;
    const uint32_t entry = uscounter.load(std::memory_order_relaxed);
    // The ticks are subtracted in 32 bits, which survives a wrap of the counter, and widened
    // before the multiplication so that the product cannot overflow.
    while (static_cast<uint64_t>(uscounter.load(std::memory_order_relaxed) - entry) * USTIMER_TICK_US < us)
        sched_yield();
    return 0;
}

// Waits until us have passed since origin, not since the call, so time already spent counts and a
// passed deadline returns at once.
int ustimer_delay_origin(uint32_t origin, uint32_t us)
{
    if (us > USTIMER_DELAY_MAX_US) return -1;
    while (ustimer_get_duration(origin) < us) sched_yield();
    return 0;
}

// Polls a period without waiting: 1 when us have passed, 0 when not yet, -1 for null. The new
// period starts at the poll: with *us0 at 0 and us 1000, a poll at 1300 stores 1300, and the next
// is due at 2300.
int ustimer_delay_origin2(uint32_t* us0, uint32_t us)
{
    if (us0 == nullptr) return -1;
    uint32_t now = ustimer_get_origin();
    if (now - *us0 < us) return 0;
    *us0 = now;
    return 1;
}
