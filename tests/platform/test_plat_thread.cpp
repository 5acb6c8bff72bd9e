// Threads: created with their names; a refused real-time policy falls back to the default.
#include "plat_thread.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>

namespace {
std::atomic<int> g_ran{0};
char g_name[16];
void* body(void*)
{
    pthread_getname_np(pthread_self(), g_name, sizeof g_name);
    g_ran.fetch_add(1);
    return nullptr;
}
}  // namespace

TEST(PlatThread, NamesTheThreadAndRunsEvenWhenRealTimeIsRefused)
{
    struct Case { PLAT_THREAD_ATTR a; const char* name; };
    const Case cases[] = {
        {{"di_do_adc", SCHED_FIFO, 99, 3, false}, "di_do_adc"},
        {{"timer_thread", SCHED_RR, 11, -1, false}, "timer_thread"},
        {{"a_name_longer_than_fifteen", SCHED_OTHER, 0, 9999, false}, "a_name_longer_t"},
    };
    for (const auto& c : cases) {
        g_ran = 0;
        pthread_t t;
        ASSERT_EQ(plat_thread_create(&t, &c.a, body, nullptr), 0) << c.name;
        pthread_join(t, nullptr);
        EXPECT_EQ(g_ran.load(), 1) << c.name;
        EXPECT_STREQ(g_name, c.name);
    }
    EXPECT_NE(plat_thread_create(nullptr, &cases[0].a, body, nullptr), 0);
}

namespace {
std::atomic<long> g_asked{0};
int take_sleep(long us)
{
    g_asked.store(us);
    return 1;
}
int pass_sleep(long us)
{
    g_asked.store(us);
    return 0;
}
}  // namespace

// A harness that drives time itself takes the sleeps over; a hook that declines
// lets the sleep happen, and a removed hook is asked no more.
TEST(PlatThread, SleepHookTakesOrPassesTheSleep)
{
    const auto ms = [](timespec a, timespec b) { return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000; };
    timespec t0{}, t1{};
    plat_sleep_set_hook(take_sleep);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    plat_sleep_us(2000000);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(g_asked.load(), 2000000);
    EXPECT_LT(ms(t0, t1), 1000) << "taken: no sleep";
    plat_sleep_set_hook(pass_sleep);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    plat_sleep_us(20000);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(g_asked.load(), 20000);
    EXPECT_GE(ms(t0, t1), 19);
    plat_sleep_set_hook(nullptr);
    g_asked.store(0);
    plat_sleep_us(1000);
    EXPECT_EQ(g_asked.load(), 0);
}
