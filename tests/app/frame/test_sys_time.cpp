// System time: the one-minute calendar step and setting the time everywhere.
#include "sys_time_priv.h"
#include "test_root.h"
#include "test_rtc.h"
#include "vurn_shm_app.h"
#include "rt_err.h"
#include "ustimer.h"
#include "plat_clock.h"
#include "../../../sim/api/e907sim_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {
bool same(const rtc_time_t& a, const rtc_time_t& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.min == b.min &&
           a.ms == b.ms;
}
}  // namespace

TEST(SysTime, OneMinuteOnRollsOverHoursDaysMonthsAndYears)
{
    struct Case { rtc_time_t in, out; };
    const Case cases[] = {
        {rtc_of(2024, 2, 28, 23, 59, 1234), rtc_of(2024, 2, 29, 0, 0, 1234)},   // leap February
        {rtc_of(2023, 2, 28, 23, 59, 0), rtc_of(2023, 3, 1, 0, 0, 0)},
        {rtc_of(2024, 2, 29, 23, 59, 0), rtc_of(2024, 3, 1, 0, 0, 0)},
        {rtc_of(2023, 12, 31, 23, 59, 0), rtc_of(2024, 1, 1, 0, 0, 0)},
        {rtc_of(2023, 4, 30, 23, 59, 0), rtc_of(2023, 5, 1, 0, 0, 0)},
        {rtc_of(2023, 1, 30, 23, 59, 0), rtc_of(2023, 1, 31, 0, 0, 0)},
        {rtc_of(2023, 1, 31, 10, 59, 0), rtc_of(2023, 1, 31, 11, 0, 0)},
        {rtc_of(2023, 1, 31, 10, 5, 59999), rtc_of(2023, 1, 31, 10, 6, 59999)},
    };
    for (const auto& c : cases) {
        rtc_time_t t = c.in;
        EXPECT_EQ(sys_time_change(&t), &t);
        EXPECT_TRUE(same(t, c.out)) << int(c.in.year) << "-" << int(c.in.month) << "-" << int(c.in.day);
    }
    EXPECT_EQ(sys_time_change(nullptr), nullptr);
}

TEST(SysTime, SettingRecordsTheClockCommandsInOrder)
{
    TestRoot root;
    rtc_time_t t = rtc_of(2026, 12, 19, 10, 30, 59999);   // whole seconds only: 59
    EXPECT_EQ(sys_time_set(&t), -1);                  // no co-processor region: reported
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    ASSERT_EQ(lines.size(), 2u);   // "sync" runs, it is harmless
    EXPECT_EQ(lines[0], "date -s 2026-12-19 10:30:59");
    EXPECT_EQ(lines[1], "hwclock -w");
    plat_clock_manual_disable();   // the wall clock the setting moved goes back to the host's
}

TEST(SysTime, AnInvalidDateChangesNothing)
{
    TestRoot root;
    rtc_time_t t = rtc_of(2023, 2, 30, 0, 0, 0);
    EXPECT_EQ(sys_time_set(&t), -1);
    EXPECT_EQ(sys_time_set_kernal(&t), -1);
    EXPECT_EQ(sys_time_set(nullptr), -1);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/commands.log")));
}

TEST(SysTime, StartUpZeroTime)
{
    rtc_time_t t{};
    sys_time_init_zero(&t);
    EXPECT_TRUE(same(t, rtc_of(2008, 8, 8, 8, 8, 8000)));
}

TEST(SysTime, SettingWritesTheTimePacketTheCoProcessorReads)
{
    TestRoot root;
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.open_region(&err)) << err;
    ASSERT_EQ(shm_init(), 0);
    rtc_time_t t = rtc_of(2026, 12, 19, 10, 30, 12345);
    struct timespec want {};
    ASSERT_EQ(rtc_to_timespec(&t, &want), 0);
    int before = sim.ts_count;
    ASSERT_EQ(sys_time_set(&t), 0);
    sim.step(1);
    EXPECT_EQ(sim.ts_count, before + 1);
    const int64_t sec = sim.ts.ts.tv_sec, nsec = sim.ts.ts.tv_nsec;   // copies out of the packed record
    EXPECT_EQ(sec, static_cast<int64_t>(want.tv_sec));   // local time, no zone shift
    EXPECT_EQ(nsec, 345000000);
    shm_exit();
}

TEST(SysTime, ClockDriverGetsTheTimeEveryTenMinutesAndTheClockErrorClears)
{
    TestRoot root;
    rt_err_set(ERR_RTC, 0);
    ustimer_test_set_ticks(0);
    clk_app();                                   // takes its origin at the first pass
    EXPECT_EQ(rt_err_test(ERR_RTC), 1);
    ustimer_test_set_ticks(599u * 2000u);        // 599 s of 500 us ticks: not yet
    clk_app();
    EXPECT_EQ(rt_err_test(ERR_RTC), 1);
    ustimer_test_set_ticks(601u * 2000u);
    clk_app();                                   // the clock driver took the time
    EXPECT_EQ(rt_err_test(ERR_RTC), 0);
}

TEST(SysTime, AfterAFailedRecoveryTheCoProcessorsTimeSetsTheClocks)
{
    TestRoot root;
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.open_region(&err)) << err;
    ASSERT_EQ(shm_init(), 0);
    auto offer = [](int64_t sec) {
        SHM_TS_T p{};
        p.ts.tv_sec = sec;
        ASSERT_GT(shm_frame_write(SHM_BASE_R.load(), SHM_WINDOW_LEN, SHM_R_TS, &p, sizeof p), 0);
    };
    g_rtc_ok = 0;
    offer(1798000000);
    sys_time_check();                            // normal state: nothing read
    EXPECT_FALSE(test_file_exists(root.path("/tmp/commands.log")));

    g_rtc_ok = -1;
    offer(0);                                    // 1970: not a calendar time of the device
    sys_time_check();
    EXPECT_EQ(g_rtc_ok, 0);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/commands.log")));

    g_rtc_ok = -1;
    offer(1798000000);                           // 2026-12-23 ...
    sys_time_check();
    EXPECT_EQ(g_rtc_ok, 0);
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    ASSERT_EQ(lines.size(), 2u);
    rtc_time_t t{};
    struct timespec ts {1798000000, 0};
    timespec_to_rtc(ts, &t, 0);
    char want[64];
    std::snprintf(want, sizeof want, "date -s %04d-%02d-%02d %02d:%02d:%02d", t.year + 2000, t.month, t.day, t.hour,
                  t.min, t.ms / 1000);
    EXPECT_EQ(lines[0], want);
    EXPECT_EQ(lines[1], "hwclock -w");
    plat_clock_manual_disable();   // the wall clock the recovery moved goes back to the host's
    shm_exit();
}

// Off the board the recorded commands change no clock, so the platform's wall
// clock takes the time itself: local time (the wall clock plus 8 h) reads the
// set time at once, to the millisecond. The co-processor takes the time packet
// and stamps its next sample with that time.
TEST(SysTime, OffTheBoardSettingMovesTheWallClockAndTheCoProcessorStamps)
{
    TestRoot root;
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.open_region(&err)) << err;
    ASSERT_EQ(shm_init(), 0);
    sim.start(plat_clock_realtime_ns() + int64_t(SYS_LOCAL_OFFSET_S) * 1000000000LL);
    sim.step(1);
    struct timespec host {};
    ::clock_gettime(CLOCK_REALTIME, &host);
    // An hour ahead of now, local time, with its milliseconds.
    struct timespec ahead {host.tv_sec + SYS_LOCAL_OFFSET_S + 3600, 250000000};
    rtc_time_t t {};
    ASSERT_EQ(timespec_to_rtc(ahead, &t, 0), 0);
    const int64_t want = int64_t(ahead.tv_sec) * 1000000000LL + ahead.tv_nsec;
    // The clock runs on from the set time while the setting finishes its work,
    // so the reading may be ahead by at most the time the call took.
    const int64_t before = plat_clock_monotonic_ns();
    ASSERT_EQ(sys_time_set(&t), 0);
    const int64_t local = plat_clock_realtime_ns() + int64_t(SYS_LOCAL_OFFSET_S) * 1000000000LL;
    const int64_t took = plat_clock_monotonic_ns() - before;
    EXPECT_GE(local - want, 0);
    EXPECT_LE(local - want, took + 1000000LL) << "the wall clock follows the setting";
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("date -s ", 0), 0u) << "the commands are still recorded";

    sim.step(1);   // takes the packet
    sim.step(1);   // the next sample carries the new time
    SHM_SAMPLE_T s {};
    const uint16_t last = uint16_t((sim.wp() + SHM_SAMPLE_NUM - 1) % SHM_SAMPLE_NUM);
    std::memcpy(&s, sim.read_window() + SHM_R_SAMPLE + sizeof s * last, sizeof s);
    const int64_t stamp = int64_t(s.ts.tv_sec) * 1000000000LL + int64_t(s.ts.tv_nsec);
    EXPECT_EQ(stamp, want);
    plat_clock_manual_disable();   // the offset goes with it
    shm_exit();
}
