// Software microsecond clock: 500 us ticks, 32-bit wrap, interval tests, limits.
#include "plat_clock.h"
#include "ustimer_priv.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(SoftClock, DurationIsTrueAcrossThe32BitWrap)
{
    // ticks * 500 wraps at 2^32 us; the tick count itself wraps at 2^32 ticks.
    struct Case { const char* name; uint32_t start_ticks; uint32_t later_ticks; uint32_t want_us; };
    const Case cases[] = {
        {"plain", 1000, 1010, 5000},
        {"time wraps", 8589934u, 8589934u + 2, 1000},              // 8589934 * 500 is just below 2^32
        {"tick count wraps", 0xFFFFFFFEu, 3, 5 * 500},
        {"long, before its wrap", 0, 8589934u, 4294967000u},
    };
    for (const auto& c : cases) {
        ustimer_test_set_ticks(c.start_ticks);
        uint32_t o = ustimer_get_origin();
        ustimer_test_set_ticks(c.later_ticks);
        EXPECT_EQ(ustimer_get_duration(o), c.want_us) << c.name;
        EXPECT_EQ(GetUsCounterValue(), c.later_ticks * 500u) << c.name;
    }
}

TEST(SoftClock, TicksFollowTheMonotonicClockInWhole500UsSteps)
{
    plat_clock_manual_enable(0, 5000000000LL);
    ustimer_test_set_ticks(0);
    ustimer_tick();   // reference instant
    struct Step { int64_t advance_ns; uint32_t want_ticks; };
    const Step steps[] = {{499999, 0}, {1, 1}, {250000, 1}, {250000, 2}, {10 * 500000 + 1, 12}};
    for (const auto& s : steps) {
        plat_clock_manual_advance(s.advance_ns);
        ustimer_tick();
        EXPECT_EQ(uscounter.load(), s.want_ticks) << s.advance_ns;
    }
    // A monotonic source that goes back (a test swapping clocks) is a new reference, not a jump.
    plat_clock_manual_enable(0, 1000);
    ustimer_tick();
    EXPECT_EQ(uscounter.load(), 12u);
    plat_clock_manual_disable();
}

TEST(SoftClock, IntervalTestWithoutWaiting)
{
    ustimer_test_set_ticks(100);
    uint32_t us0 = ustimer_get_origin();
    EXPECT_EQ(ustimer_delay_origin2(nullptr, 10), -1);
    EXPECT_EQ(ustimer_delay_origin2(&us0, 1000), 0);
    ustimer_test_set_ticks(102);
    EXPECT_EQ(ustimer_delay_origin2(&us0, 1000), 1);
    EXPECT_EQ(us0, 102u * 500);
    EXPECT_EQ(ustimer_delay_origin2(&us0, 1000), 0);
    // An interval of 0 fires and moves the origin on every call.
    for (uint32_t t : {103u, 103u, 200u}) {
        ustimer_test_set_ticks(t);
        EXPECT_EQ(ustimer_delay_origin2(&us0, 0), 1);
        EXPECT_EQ(us0, t * 500);
    }
}

TEST(SoftClock, DelaysRefuseMoreThan600Seconds)
{
    EXPECT_EQ(ustimer_delay(USTIMER_DELAY_MAX_US + 1), -1);
    EXPECT_EQ(ustimer_delay_origin(0, USTIMER_DELAY_MAX_US + 1), -1);
    EXPECT_EQ(ustimer_delay(0), 0);
    ustimer_test_set_ticks(10);
    EXPECT_EQ(ustimer_delay_origin(ustimer_get_origin() - 500, 500), 0);   // already passed
}

TEST(SoftClock, TimerThreadCountsTheManualClock)
{
    plat_clock_manual_enable(0, 7000000000LL);
    ustimer_test_set_ticks(0);
    ASSERT_EQ(ustimer_init(), 0);
    plat_clock_manual_advance(20 * 500000LL);
    // The thread wakes every 500 us of host time; wait until it has counted the
    // step (a minute at most: a loaded machine may not run it for a while).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (uscounter.load() < 20 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(uscounter.load(), 20u);
    EXPECT_EQ(ustimer_exit(), 0);
    plat_clock_manual_advance(500000LL);
    EXPECT_EQ(uscounter.load(), 20u);   // stopped
    plat_clock_manual_disable();
}

}  // namespace
