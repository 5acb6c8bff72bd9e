// Software watchdog: items, windows, record line and the recorded restart.
#include "plat_clock.h"
#include "plat_thread.h"
#include "test_root.h"
#include "watchdog_priv.h"
#include "thread_guard.h"

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_exits{0};
std::atomic<int> g_exit_status{0};
// Stands in for the process exit, so a recorded restart returns to the test and can be counted
// along with its status.
void count_exit(int status)
{
    g_exit_status.store(status);
    g_exits.fetch_add(1);
}

// Restart commands are looked up in a log under the test root, so a restart shows up as a line to
// count.
int count_reboots(const TestRoot& root)
{
    int n = 0;
    for (const auto& l : test_read_lines(root.path("/tmp/commands.log")))
        if (l == "reboot -f") ++n;
    return n;
}

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_exits = 0;
        g_exit_status = 0;
        watchdog_set_exit_hook(count_exit);
        // 2024-03-01 12:00:00 UTC: local time 20:00:00.
        plat_clock_manual_enable(1709294400LL * 1000000000LL, 0);
        // Init resets the watchdog and starts its thread, and the exit that follows stops the
        // thread again. Without that stop, background passes would mix with the stepped ones and
        // the exact pass counts below would not hold.
        watchdog_init();
        watchdog_exit();   // passes are stepped by hand below
    }
    void TearDown() override
    {
        // The thread is stopped before the hooks and the clock are taken away, so no pass can run
        // with the real exit in place.
        watchdog_exit();
        watchdog_set_exit_hook(nullptr);
        watchdog_set_link_hooks(nullptr);
        watchdog_set_pass_interval_us(0);
        plat_clock_manual_disable();
    }
    // Yields an empty string when there is no record file, which the tests use as the sign that
    // nothing was reported.
    std::string record() const
    {
        std::string s;
        test_read_file(root.path("/app/data/wdt_record/wdt_record_plenwick"), &s);
        return s;
    }
    TestRoot root;
};

TEST_F(Watchdog, UnfedItemIsReportedAtTheEndOfItsSecondWindowOnce)
{
    for (uint32_t period : {1u, 5u, 60u}) {
        SCOPED_TRACE(period);
        watchdog_init();
        watchdog_exit();
        std::remove(root.path("/tmp/commands.log").c_str());
        std::remove(root.path("/app/data/wdt_record/wdt_record_plenwick").c_str());
        g_exits = 0;
        int id = -1;
        ASSERT_EQ(watchdog_add_item("mainloop", &id, period), 0);
        // A window is period + 1 passes. A new item starts out fed, so its first window passes and
        // the second one ends in the report: period 1 reports in pass 4, 5 in pass 12 and 60 in
        // pass 122.
        const int report_pass = static_cast<int>(2 * (period + 1));
        // Stops one pass short of the report, so that the single call further down is the one that
        // triggers it.
        for (int pass = 1; pass < report_pass; ++pass) watchdog_supervise_once();
        EXPECT_EQ(count_reboots(root), 0);
        EXPECT_EQ(record(), "");
        watchdog_supervise_once();
        EXPECT_EQ(count_reboots(root), 1);
        EXPECT_EQ(g_exits.load(), 1);
        EXPECT_EQ(g_exit_status.load(), WDT_RESTART_EXIT_STATUS);
        EXPECT_EQ(record(), "2024-03-01 20:00:00 mainloop fuck you up; \r\n");
        // Nothing more within the next window.
        for (int pass = 0; pass < static_cast<int>(period); ++pass) watchdog_supervise_once();
        EXPECT_EQ(count_reboots(root), 1);
    }
}

TEST_F(Watchdog, ItemFedWithinItsPeriodIsNeverReported)
{
    int id = -1;
    ASSERT_EQ(watchdog_add_item("di_do_adc", &id, 60), 0);
    for (int pass = 1; pass <= 600; ++pass) {
        // A period of 60 gives windows of 61 passes, so a feed every 59 passes puts at least one
        // feed into each window over the 600 passes.
        if (pass % 59 == 0) watchdog_feed(id);
        watchdog_supervise_once();
    }
    EXPECT_EQ(count_reboots(root), 0);
    EXPECT_FALSE(test_file_exists(root.path("/app/data/wdt_record/wdt_record_plenwick")));
}

TEST_F(Watchdog, SlotsAreReusedLowestFirstAndLimitedTo64)
{
    int ids[WDT_ITEM_MAX];
    for (int i = 0; i < WDT_ITEM_MAX; ++i) {
        ASSERT_EQ(watchdog_add_item("uart_isr_0", &ids[i], 120), 0);
        EXPECT_EQ(ids[i], i);
    }
    // A marker value: a refused add must leave the caller's id untouched.
    int extra = -7;
    EXPECT_EQ(watchdog_add_item("one too many", &extra, 1), -1);
    EXPECT_EQ(extra, -7);
    EXPECT_EQ(watchdog_add_item(nullptr, &extra, 1), -1);
    // Free two slots; the next add takes the lower one and starts fed with nothing counted.
    ap_watchdog.items[5].runing.store(3);
    // Slot 9 is freed before slot 5, so getting 5 back shows that the lowest free slot is chosen
    // and not the one freed first.
    EXPECT_EQ(watchdog_remove_item(9), 0);
    EXPECT_EQ(watchdog_remove_item(5), 0);
    EXPECT_EQ(ap_watchdog.get_period(5), 120u);   // the period stays with the free slot
    int id = -1;
    ASSERT_EQ(watchdog_add_item("sync_func", &id, 60), 0);
    EXPECT_EQ(id, 5);
    // The new item counts as fed and its pass count is back at 0. The 3 left by the old user of
    // the slot would otherwise shorten the first window.
    EXPECT_EQ(ap_watchdog.items[5].feed.load(), 1);
    EXPECT_EQ(ap_watchdog.items[5].runing.load(), 0u);
    EXPECT_EQ(ap_watchdog.get_period(5), 60u);
}

TEST_F(Watchdog, IdsOutsideTheTableAreRefused)
{
    // 64 is the first id past the table. The period getter has an unsigned result, so its refusal
    // reads 0xFFFFFFFF instead of -1.
    for (int id : {-1, 64, 1000}) {
        EXPECT_EQ(watchdog_feed(id), -1) << id;
        EXPECT_EQ(watchdog_remove_item(id), -1) << id;
        EXPECT_EQ(ap_watchdog.set_period(id, 5), -1) << id;
        EXPECT_EQ(ap_watchdog.get_period(id), 0xFFFFFFFFu) << id;
    }
    wdt_id_mainloop = -1;
    watchdog_feed_mainloop();   // no main-loop item yet: nothing happens
    EXPECT_EQ(watchdog_feed_protect(0x1234), 0x1234);
}

TEST_F(Watchdog, LongNameIsCutToItsField)
{
    std::string longname(200, 'x');
    int id = -1;
    ASSERT_EQ(watchdog_add_item(longname.c_str(), &id, 1), 0);
    // Reading the field as a C string also proves the terminating NUL, which takes the last byte
    // of the field.
    EXPECT_EQ(std::string(ap_watchdog.items[id].name), std::string(WDT_NAME_SIZE - 1, 'x'));
    for (int pass = 0; pass < 4; ++pass) watchdog_supervise_once();
    EXPECT_EQ(record(), "2024-03-01 20:00:00 " + std::string(WDT_NAME_SIZE - 1, 'x') + " fuck you up; \r\n");
}

TEST_F(Watchdog, RemovedItemIsNotReported)
{
    int id = -1;
    ASSERT_EQ(watchdog_add_item("cal_thread", &id, 2), 0);
    // With period 2 the report would come in pass 6, so removal after pass 5 is the last moment
    // that can prevent it.
    for (int pass = 0; pass < 5; ++pass) watchdog_supervise_once();
    ASSERT_EQ(watchdog_remove_item(id), 0);
    for (int pass = 0; pass < 20; ++pass) watchdog_supervise_once();
    EXPECT_EQ(count_reboots(root), 0);
}

TEST_F(Watchdog, ResetCpuRecordsTheRestartWithItsCode)
{
    struct Case { int code; };
    const Case cases[] = {{WDT_RESET_FILE_SERVICE}, {WDT_RESET_DEVICE}, {WDT_RESET_DEBUG_PORT}, {WDT_RESET_PROTECT_FIRST}};
    int n = 0;
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(watchdog_reset_cpu(c.code), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "reboot code: " + std::to_string(c.code) + " .\n");
        // The command log is not cleared between codes, so the total has to grow by exactly one
        // per call.
        EXPECT_EQ(count_reboots(root), ++n);
        EXPECT_EQ(g_exits.load(), n);
        EXPECT_EQ(g_exit_status.load(), WDT_RESTART_EXIT_STATUS);
    }
}

TEST_F(Watchdog, RecordFileNotWritableStillRestarts)
{
    std::string dir = root.path("/app/data/wdt_record");
    std::remove(dir.c_str());
    // A plain file takes the directory's place, so the record file below it cannot be created. The
    // restart must still happen once, because losing the record is no reason to keep a hung
    // program running.
    ASSERT_TRUE(test_write_file(dir, "a file where the directory should be"));
    int id = -1;
    ASSERT_EQ(watchdog_add_item("mainloop", &id, 1), 0);
    for (int pass = 0; pass < 4; ++pass) watchdog_supervise_once();
    EXPECT_EQ(ap_watchdog.record("x"), -1);
    EXPECT_EQ(count_reboots(root), 1);
}

TEST_F(Watchdog, AFifoAtTheRecordFileIsReplacedNotWaitedFor)
{
    const std::string file = root.path("/app/data/wdt_record/wdt_record_plenwick");
    ::mkdir(root.path("/app/data/wdt_record").c_str(), 0755);
    std::remove(file.c_str());
    // Opening a FIFO for writing blocks until a reader appears, and there is none here, so a
    // record call that simply opened the name would hang.
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    EXPECT_EQ(ap_watchdog.record("x"), 0);
    struct stat st {};
    // lstat looks at the name itself, so a link left at the path would not pass for a regular
    // file.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(record().find(" x fuck you up; \r\n"), std::string::npos) << record();
}

std::atomic<int> g_hb_calls{0};
std::atomic<int> g_last_hb{0};
std::atomic<int> g_file_asks{0};
int hb_hook(uint16_t hb)
{
    g_last_hb.store(hb);
    g_hb_calls.fetch_add(1);
    return 0;
}
int file_hook()
{
    // Calls one and two answer 0 and the third answers 1. After that answer the watchdog stops
    // asking, which is why ten passes leave the count at 3 while the heartbeat count reaches 10.
    return g_file_asks.fetch_add(1) + 1 >= 3 ? 1 : 0;   // the offer shows up in the third pass
}

TEST_F(Watchdog, LinkHooksGetAHeartbeatEveryPassAndTheFileUntilTaken)
{
    g_hb_calls = 0;
    g_file_asks = 0;
    WDT_LINK_HOOKS hooks{file_hook, hb_hook};
    watchdog_set_link_hooks(&hooks);
    for (int pass = 1; pass <= 10; ++pass) watchdog_supervise_once();
    EXPECT_EQ(g_hb_calls.load(), 10);
    EXPECT_EQ(g_last_hb.load(), 10);
    EXPECT_EQ(g_file_asks.load(), 3);
}

TEST_F(Watchdog, SupervisionThreadWithFeedersRunningAlongside)
{
    // Set before init so that the thread starts out with the short pass.
    watchdog_set_pass_interval_us(200);
    // This test runs a real thread, so the manual clock is switched off and time moves by itself.
    plat_clock_manual_disable();
    watchdog_init();
    ASSERT_EQ(ap_watchdog.is_start(), 1);
    ASSERT_EQ(ap_watchdog.start(), 0);   // already running
    std::atomic<bool> stop{false};
    int fed = -1, starved = -1;
    // 5000 passes of 200 us: a window of 1 s, so a loaded machine cannot starve the feeder past it.
    ASSERT_EQ(watchdog_add_item("rt_printf_func", &fed, 5000), 0);
    std::thread feeder([&] {
        while (!stop.load()) {
            watchdog_feed(fed);
            sched_yield();
        }
    });
    // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
    // ends the whole process. The guard sets the stop flag and joins on that path too.
    JoinGuard join_feeder(feeder, [&] { stop.store(true); });
    ASSERT_EQ(watchdog_add_item("printf_e907_func", &starved, 3), 0);
    // Until the supervision thread has passed the starved item's window (a
    // minute at most: a loaded machine may not run it for a while).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_exits.load() == 0 && std::chrono::steady_clock::now() < until) sched_yield();
    // Supervision stops before the feeder does; in the other order the fed item could go unfed
    // long enough to be reported.
    watchdog_exit();
    stop = true;
    feeder.join();
    EXPECT_EQ(ap_watchdog.is_start(), 0);
    // At least one, because the starved item may be reported again before the thread is stopped.
    EXPECT_GE(count_reboots(root), 1);
    std::string rec = record();
    EXPECT_NE(rec.find(" printf_e907_func fuck you up; \r\n"), std::string::npos);
    EXPECT_EQ(rec.find("rt_printf_func"), std::string::npos);
}

}  // namespace

// A process that ends through exit() while "watchdog_thread" waits between passes
// (a fatal start-up error, say) must not tear down what the thread waits on.
TEST(WatchdogExit, ProcessExitWhileTheSupervisionThreadWaits)
{
    // The threadsafe style runs the test program again for the child instead of only forking, so
    // the supervision thread is started in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestRoot root;
    EXPECT_EXIT(
        {
            watchdog_init();
            plat_sleep_us(50000);   // the thread is inside its 1 s wait
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}
