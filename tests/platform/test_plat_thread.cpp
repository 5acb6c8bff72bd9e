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
