// Periodic-tick statistics: names and reset values, the report's exact text, the
// callback slots and the 5 ms tick's hand-over to the watchdog's protection feed.
#include "pit_priv.h"

#include "rt_printf.h"

#include <cstring>
#include "console_capture.h"
#include "watchdog_priv.h"
#include "thread_guard.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Checks the timing records, their printed report and the callback slots, which are globals shared
// between the tests. The fixture captures the console from SetUp to TearDown, and TearDown also
// empties both slots so that no handler reaches the next test. It doesn't reset the records, so
// tests that check them start with pit_init or pit_stat_reset. The last test updates one record
// from a second thread while the report runs.
ConsoleCapture* g_capture = nullptr;   // console text of the running test


struct PitTest : ::testing::Test {
    void SetUp() override
    {
        g_capture = new ConsoleCapture;
    }
    void TearDown() override
    {
        delete g_capture;
        g_capture = nullptr;
        pit_regester_callback(PIT_PERIOD_156US, nullptr);
        pit_regester_callback(PIT_PERIOD_5MS, nullptr);
    }
    // Valid only between SetUp and TearDown, because g_capture is null outside them.
    static std::string out() { return g_capture->take(); }
};

// Each value differs from its reset value, so a field that a reset forgets is noticed.
void scribble(rt_stat* s, const char* name)
{
    s->name.store(name);
    s->min.store(5);
    s->max.store(9);
    s->sum.store(40);
    s->cnt.store(6);
}

int cb_7() { return 7; }
int cb_0x35() { return 0x35; }

}  // namespace

TEST_F(PitTest, InitAndResetNameAndClearTheThreeRecords)
{
    struct Case { const char* name; int (*fn)(); };
    const Case cases[] = {{"pit_init", pit_init}, {"pit_stat_reset", pit_stat_reset}};
    struct Rec { rt_stat* s; const char* name; };
    const Rec recs[] = {
        {&g_stat_156us, "pit_156us_isr(8ns)"},
        {&g_stat_5ms, "pit_5ms_isr(128ns)"},
        {&g_stat_periodus_5ms, "pit_5ms_priod(1us)"},
    };
    for (const auto& c : cases) {
        // The records are spoiled again for each function, so the second can't pass on the work of
        // the first.
        for (const auto& r : recs) scribble(r.s, "stale");
        EXPECT_EQ(c.fn(), 0) << c.name;
        for (const auto& r : recs) {
            EXPECT_STREQ(r.s->name.load(), r.name) << c.name;
            // The minimum starts at the largest value, so that the first sample is smaller and
            // replaces it.
            EXPECT_EQ(r.s->min.load(), ~uint64_t{0}) << c.name << " " << r.name;
            EXPECT_EQ(r.s->max.load(), 0u) << c.name << " " << r.name;
            EXPECT_EQ(r.s->sum.load(), 0u) << c.name << " " << r.name;
            EXPECT_EQ(r.s->cnt.load(), 0u) << c.name << " " << r.name;
        }
    }
    EXPECT_EQ(pit_exit(), 0);
    EXPECT_EQ(out(), "") << "neither prints";
}

TEST_F(PitTest, ReportPrintsTheThreeRecordsInOrder)
{
    pit_init();
    // The sampling thread's record with passes of 1000, 1010 and 996 us.
    for (uint64_t v : {1000u, 1010u, 996u}) rt_stat_update(&g_stat_periodus_5ms, v);
    EXPECT_EQ(pit_stat_printf(), 0);
    // The columns are minimum, maximum, average, sum and count: 1000 + 1010 + 996 = 3006, divided
    // by 3 gives 1002.
    EXPECT_EQ(out(),
              "\r\n[实时中断延时统计(单位:见各行)]\r\n"
              "pit_156us_isr(8ns)      -1\t0\t0\t0               0\r\n"
              "pit_5ms_isr(128ns)      -1\t0\t0\t0               0\r\n"
              "pit_5ms_priod(1us)      996\t1010\t1002\t3006            3\r\n")
        << "an empty record prints the reset minimum as -1 and average 0";
}

TEST_F(PitTest, CallbackSlotsAndTheFiveMillisecondTick)
{
    EXPECT_EQ(pit_5ms_isr(), 0) << "no callback: nothing runs";
    // The last two columns give both slots after the row, so the rows build on each other. Only
    // 156 and 5000 are accepted; 500, 0 and 5001 return -1 and leave both slots alone. A null
    // callback is a valid request that empties its slot.
    struct Case { int period; FN_PIT_CALLBACK fn; int result; FN_PIT_CALLBACK slot156, slot5ms; };
    const Case cases[] = {
        {156, cb_7, 0, cb_7, nullptr},
        {5000, cb_0x35, 0, cb_7, cb_0x35},
        {500, cb_7, -1, cb_7, cb_0x35},
        {0, cb_7, -1, cb_7, cb_0x35},
        {5001, cb_7, -1, cb_7, cb_0x35},
        {5000, nullptr, 0, cb_7, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pit_regester_callback(c.period, c.fn), c.result) << c.period;
        EXPECT_EQ(g_pit_callback_156us.load(), c.slot156) << c.period;
        EXPECT_EQ(g_pit_callback_5ms.load(), c.slot5ms) << c.period;
    }
    // The last row emptied this slot, so it is filled again. The value 0x35 can't be confused with
    // the 0 returned when no callback is set.
    pit_regester_callback(PIT_PERIOD_5MS, cb_0x35);
    // watchdog_feed_protect passes the callback's result through.
    EXPECT_EQ(pit_5ms_isr(), 0x35);
    pit_156us_isr();
    pit_500us_isr();
    pit_156us_period_set(200);
    EXPECT_EQ(g_pit_callback_156us.load(), cb_7) << "the other ticks touch no slot";
    EXPECT_EQ(out(), "");
}

// The sampling thread adds pass lengths while the console reports and resets from
// another thread (ThreadSanitizer keeps this honest); every value the report sees is
// one a writer stored, so after the writer stops a reset leaves a clean record.
TEST_F(PitTest, ReportAndResetWhileTheSamplingThreadWrites)
{
    pit_init();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) rt_stat_update(&g_stat_periodus_5ms, 1000);
    });
    // Destroying a std::thread that is still joinable ends the program, so the guard is given the
    // stop action in case the test leaves before the join below.
    JoinGuard join_writer(writer, [&] { stop.store(true); });
    for (int i = 0; i < 200; ++i) {
        pit_stat_printf();
        pit_stat_reset();
    }
    stop.store(true);
    writer.join();
    const std::string text = out();
    EXPECT_NE(text.find("pit_5ms_priod(1us)      "), std::string::npos);
    // The writer stores only 1000 and a reset stores all ones, so a minimum of 0 could come from
    // neither.
    EXPECT_EQ(text.find("pit_5ms_priod(1us)      0\t"), std::string::npos) << "no torn minimum of 0";
    // This reset runs after the join, because with the writer still active a new sample could
    // follow it at once and make the count nonzero.
    pit_stat_reset();
    EXPECT_EQ(g_stat_periodus_5ms.cnt.load(), 0u);
    EXPECT_EQ(g_stat_periodus_5ms.min.load(), ~uint64_t{0});
}
