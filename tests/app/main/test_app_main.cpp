// Application frame: the init table's error rule, the program file's CRC, the
// tick wait, the periodic polling rhythm and its steps, the system-data rule.
#include "adc.h"
#include "app_main_priv.h"
#include "console_capture.h"
#include "e2prom.h"
#include "equ.h"
#include "pit_5ms_priv.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "rt_file.h"
#include "run_para.h"
#include "set_store.h"
#include "soe.h"
#include "test_root.h"
#include "watchdog.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "../../../tools/api/cfg_writer.h"
#include "thread_guard.h"

#include <algorithm>
#include <vector>

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>

namespace {
std::atomic<int> g_calls{0};
int ok_row() { g_calls++; return 0; }
int failing_row() { g_calls++; return -7; }
}  // namespace

TEST(AppMain, AFailingInitRowRaisesItsErrorAndTheRestStillRun)
{
    TestRoot root;
    app_init_t saved[APP_INIT_NUM];
    std::memcpy(saved, g_app_init_func, sizeof saved);
    for (auto& r : g_app_init_func) r.func = ok_row;
    g_app_init_func[5].func = failing_row;     // "factor_init", error 15
    rt_err_clr(15, 0);
    g_calls = 0;
    EXPECT_EQ(app_init(), 0);
    EXPECT_EQ(g_calls.load(), APP_INIT_NUM);
    EXPECT_EQ(rt_err_test(15), 1);
    rt_err_clr(15, 0);
    std::memcpy(g_app_init_func, saved, sizeof saved);
}

// What a cut left beside the terminal's files in every directory its writes,
// copies, moves and creating opens land in is dealt with by the start's first
// step, before any module lists or serves a directory: the hidden fresh files,
// an open's fresh file of earlier builds and a move's second name go; a move's
// whole file takes its name; beside the files the terminal writes there, the
// visible forms of earlier builds too, and the history rebuilds' ".<file>.tmp".
// A user's file of a like name, a hidden file and a directory are not touched.
TEST(AppMain, TheStartsFirstStepTakesOnlyTheTerminalsOwnTemporaries)
{
    TestRoot root;
    const char* const dirs[] = {
        "/tmp",             "/app",               "/app/data",         "/app/IEC61850/cfg",
        "/app/data/secret", "/app/data/wdt_record", "/app/COMTRADE",   "/app/data/data",
        "/app/HISTORY",     "/app/HISTORY/SOE",   "/app/HISTORY/CO",   "/app/HISTORY/EXV",
        "/app/HISTORY/FIXPT", "/app/HISTORY/FRZ", "/app/HISTORY/FLOWREV", "/app/HISTORY/ULOG",
        "/app/HIS_DB_INFO",
    };
    const char* const temps[] = {".f.bin.new.AbCdEf", ".f.bin.new.4242.7", ".g.bin.mvtmp.Zz09aQ"};
    const char* const kept[] = {"f.bin", ".hidden", "f.bin.tmp", ".f.bin.tmp", "f.bin.new", "f.bin.mvtmp.AbCdEf",
                                "f.bin.new.q1W2e3", "notes.new.backup", "rec.cfg.mvtmp.AbCdE"};
    auto at = [&](const std::string& d, const std::string& n) { return root.path(d + "/" + n); };
    for (const char* d : dirs) {
        ASSERT_LE(rt_file_mkdir(d), 1) << d;   // made, or already there
        for (const char* k : kept) ASSERT_TRUE(test_write_file(at(d, k), "kept")) << d;
        ASSERT_TRUE(test_write_file(at(d, ".f.bin.new.AbCdEf"), "part"));
        ASSERT_TRUE(test_write_file(at(d, ".f.bin.new.4242.7"), "part"));
        // A move cut after it linked f.bin beside its destination g.bin.
        ASSERT_EQ(::link(at(d, "f.bin").c_str(), at(d, ".g.bin.mvtmp.Zz09aQ").c_str()), 0) << d;
        // A move cut after it renamed its source to its temporary.
        ASSERT_TRUE(test_write_file(at(d, ".moved.bin.mvtmp.Mv1aBc"), "moved"));
        // A directory of such a name is nobody's temporary.
        ASSERT_EQ(::mkdir(at(d, "dir.new.AbCdEf").c_str(), 0755), 0) << d;
    }
    // Beside files the terminal writes there, the visible forms earlier builds
    // left: their fresh files go, their moves' whole files take their names.
    const std::string rec = "BAY01_0001_20240315_142501_250";
    const std::vector<std::string> visible_fresh = {
        "/tmp/set_data.bin.new.q1W2e3", "/app/data/file_led.bin.new.AbCdEf", "/app/COMTRADE/" + rec + ".cfg.new.XyZ123",
        "/app/HISTORY/SOE/soe.msg.new.AbCdEf", "/app/HISTORY/CO/.co.msg.tmp", "/app/HISTORY/EXV/.exv20251230.xml.tmp"};
    const std::vector<std::string> visible_moves = {"/app/data/data/" + rec + ".dat",
                                                    "/app/HISTORY/FIXPT/fixpt20251230.msg"};
    for (const std::string& f : visible_fresh) ASSERT_TRUE(test_write_file(root.path(f), "part")) << f;
    for (const std::string& f : visible_moves) ASSERT_TRUE(test_write_file(root.path(f + ".mvtmp.AbCdEf"), "moved"));
    const std::string users[] = {"/app/data/pcolcfg.ini.new.backup", "/app/readme.new.latest", "/tmp/my.new.backup",
                                 "/app/HISTORY/SOE/keep.new.backup", "/app/HISTORY/SOE/.notes.tmp",
                                 "/app/COMTRADE/readme.mvtmp.readme"};
    for (const std::string& f : users) ASSERT_TRUE(test_write_file(root.path(f), "a user's")) << f;

    ConsoleCapture con;
    const int want = int(std::size(dirs)) * 3 + int(visible_fresh.size());
    EXPECT_EQ(app_drop_temporaries(), want);
    const std::string text = con.take();
    EXPECT_NE(text.find("启动: 删除断电遗留的临时文件" + std::to_string(want) + "个\r\n"), std::string::npos) << text;
    const size_t placed = std::size(dirs) + visible_moves.size();
    EXPECT_NE(text.find("启动: 断电中断的移动归位文件" + std::to_string(placed) + "个\r\n"), std::string::npos) << text;
    for (const char* d : dirs) {
        for (const char* t : temps) EXPECT_FALSE(test_file_exists(at(d, t))) << d << "/" << t;
        for (const char* k : kept) EXPECT_TRUE(test_file_exists(at(d, k))) << d << "/" << k;
        EXPECT_FALSE(test_file_exists(at(d, ".moved.bin.mvtmp.Mv1aBc"))) << d;
        std::string moved;
        EXPECT_TRUE(test_read_file(at(d, "moved.bin"), &moved) && moved == "moved") << d;
        EXPECT_TRUE(test_file_exists(at(d, "dir.new.AbCdEf"))) << d;
        struct stat st{};
        EXPECT_EQ(::stat(at(d, "f.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << d << ": the moved file keeps its one name";
    }
    for (const std::string& f : visible_fresh) EXPECT_FALSE(test_file_exists(root.path(f))) << f;
    for (const std::string& f : visible_moves) {
        EXPECT_FALSE(test_file_exists(root.path(f + ".mvtmp.AbCdEf"))) << f;
        EXPECT_TRUE(test_file_exists(root.path(f))) << f;
    }
    for (const std::string& f : users) EXPECT_TRUE(test_file_exists(root.path(f))) << f;
    EXPECT_EQ(app_drop_temporaries(), 0) << "nothing left to take";
}

TEST(AppMain, TheInitTableNamesItsRowsAndErrors)
{
    struct Row { int i; const char* name; uint32_t err; };
    const Row rows[] = {{0, "Get_Code_CRC", 1}, {1, "tbl_create_rsc", 31}, {2, "equ_init", 21},
                        {4, "pit_init", 20}, {9, "rcd_init", 18}, {10, "set_create_desc_file", 28},
                        {11, "tbl_init", 32}, {13, "bat_init", 39}};
    for (const auto& r : rows) {
        EXPECT_STREQ(g_app_init_func[r.i].init_name, r.name);
        EXPECT_EQ(g_app_init_func[r.i].err_code, r.err) << r.name;
    }
}

TEST(AppMain, CodeCrcCoversAllButTheTrailer)
{
    TestRoot root;
    EXPECT_EQ(Get_Code_CRC(), -1);                       // no program file
    EXPECT_EQ(m_CodeCrc, 0);
    ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), "x"));
    EXPECT_EQ(Get_Code_CRC(), -11);                      // shorter than its trailer
    ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), std::string("abc\x97\x38", 5)));
    EXPECT_EQ(Get_Code_CRC(), 0);
    EXPECT_EQ(m_CodeCrc, 0x9738);                        // CRC-16/ARC of "abc"
}

TEST(AppMain, DelaymsWaitsTheFullCountAcrossTheTickWrap)
{
    dTCounter.store(0xFFFFFFFAu);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        Delayms(0xFFFFFFFAu, 10);
        done = true;
    });
    JoinGuard join_waiter(waiter, [] { dTCounter.fetch_add(10); });   // the wait is over
    uint32_t seen_at_done = 0;
    for (int i = 0; i < 20000 && !done; ++i) {
        if (i % 50 == 0) dTCounter.fetch_add(1);
        std::this_thread::yield();
        if (done) seen_at_done = dTCounter.load();
    }
    waiter.join();
    if (seen_at_done == 0) seen_at_done = dTCounter.load();
    EXPECT_GE(static_cast<uint32_t>(seen_at_done - 0xFFFFFFFAu), 10u);
    dTCounter.store(0);
}

TEST(AppPolling, WorksOncePer160TicksOneStepPerVisit)
{
    TestRoot root;
    dwAppDT = 0;
    app_step = 0;
    struct Visit { uint32_t tick; uint32_t step_after; };
    const Visit visits[] = {
        {100, 0},    // under 100 ms since start: nothing
        {160, 1},    // works
        {304, 1},    // 90 ms later: nothing
        {320, 2},
        {480, 3},
        {639, 3},
        {640, 4},
    };
    for (const auto& v : visits) {
        dTCounter.store(v.tick);
        AppPolling();
        EXPECT_EQ(app_step, v.step_after) << v.tick;
    }
    dTCounter.store(0);
}

TEST(AppPolling, SubBoardFaultRaisesErrorNineAndOneEventPerChange)
{
    TestRoot root;
    ASSERT_EQ(e2prom_init(), 0);
    dwAppDT = 0;
    app_step = 4;                                   // the next working visit runs step 0
    board_info saved = g_board_info[1];
    g_board_info[1].is_check = 1;
    g_board_info[1].errcode = 3;
    uint32_t tick = 1000;
    auto visit_step0 = [&] {
        for (int k = 0; k < 5; ++k) {
            tick += 160;
            dTCounter.store(tick);
            AppPolling();
            if (app_step % 5 == 0) return;
        }
    };
    visit_step0();
    EXPECT_EQ((rt_err_arg(ERR_SUB_BOARD) >> 1) & 1u, 1u);
    EXPECT_EQ(soe_check(1167), 1);
    visit_step0();                                  // the fault stays: no second event
    EXPECT_EQ(soe_check(1167), 1);
    g_board_info[1].errcode = 0;
    visit_step0();
    EXPECT_EQ((rt_err_arg(ERR_SUB_BOARD) >> 1) & 1u, 0u);
    EXPECT_EQ(soe_check(1167), 0);
    g_board_info[1] = saved;
    dTCounter.store(0);
    e2prom_exit();
}

TEST(SystemCheck, ChangedCountersAreStoredAtMostEveryFiveSecondsUnlessForced)
{
    TestRoot root;
    ASSERT_EQ(e2prom_init(), 0);
    std::memset(&tRunPara.sysData, 0, sizeof tRunPara.sysData);
    std::memset(&sysDataSt, 0, sizeof sysDataSt);
    g_tick_secs = 100;
    sysDataSavetick = 100;

    auto stored_trips = [] {
        SYSTEM_DATA rec{};
        ReadSysData(&rec);
        return rec.wSwTzCount;
    };
    tRunPara.sysData.wSwTzCount = 7;
    g_tick_secs = 103;
    system_check_proc();                       // only 3 s since the last look
    EXPECT_NE(stored_trips(), 7);
    g_tick_secs = 105;
    system_check_proc();
    EXPECT_EQ(stored_trips(), 7);
    EXPECT_STREQ(m_TzCount, "7");

    tRunPara.sysData.wSwTzCount = 8;
    tRunPara.sysData.bWriteFlag = 1;           // forced: no 5 s wait
    g_tick_secs = 106;
    system_check_proc();
    EXPECT_EQ(stored_trips(), 8);

    g_tick_secs = 120;
    tRunPara.sysData.bWriteFlag = 1;
    system_check_proc();                       // unchanged: the flag is cleared, nothing stored
    EXPECT_EQ(tRunPara.sysData.bWriteFlag, 0);
    e2prom_exit();
}

namespace {
std::vector<int> g_exits;
void record_exit(int status) { g_exits.push_back(status); }
}  // namespace

TEST(AppMain, SecondsAreCountedOnePerPassAndTheDelayedRestartFiresOnce)
{
    TestRoot root;
    WDT_EXIT_HOOK old = watchdog_set_exit_hook(record_exit);
    g_exits.clear();
    g_tick_secs = 0;
    app_second_mark_set(0);
    app_second_tick(5000000);                  // a pass 5 s late counts one second only
    EXPECT_EQ(g_tick_secs, 1u);
    app_second_tick(5000000);                  // the lost ones are caught up, one per pass
    app_second_tick(5000000);
    EXPECT_EQ(g_tick_secs, 3u);
    app_second_tick(4000000);                  // not more than 1 s past the mark (3 s): nothing
    EXPECT_EQ(g_tick_secs, 3u);

    g_restart_count = 3;
    testing::internal::CaptureStdout();
    uint64_t us = 4000001;
    for (int i = 0; i < 3; ++i, us += 1000001) app_second_tick(us);
    for (int i = 0; i < 3; ++i, us += 1000001) app_second_tick(us);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_restart_count, 0u);
    ASSERT_EQ(g_exits.size(), 1u);             // restarted once, after the third second
    EXPECT_EQ(g_exits[0], WDT_RESTART_EXIT_STATUS);
    EXPECT_NE(out.find("reboot code: 2 ."), std::string::npos) << out;
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "reboot -f"), 1);
    watchdog_set_exit_hook(old);
}

TEST(AppPolling, RemoteControlSelectionsTimeOutAndExecutedRowsAreFreed)
{
    TestRoot root;
    ASSERT_EQ(e2prom_init(), 0);
    const cfgw::RscIdentity rsc{};
    tbl_set_rsc_contrast({rsc.version, rsc.signature, rsc.length, rsc.crc});
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"),
                                 cfgw::point_table_bin(cfgw::demo_point_table(rsc))));
    testing::internal::CaptureStdout();
    ASSERT_EQ(tbl_init(), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(g_table_head->do_num, 3u);

    tRunPara.dYKTime = 480;                     // 0.3 s
    const uint32_t t0 = 100000;
    g_yk_info[0] = {1, 1, 1, 1, 100, t0};       // close selection of switch 1 by master 100
    g_yk_info[1] = {1, 2, 2, 0, 101, t0 + 1};   // trip selection, one tick younger
    g_yk_info[2] = {2, 3, 1, 2, 102, t0};       // executed on switch 2

    EVENT_STRUCT ev{};
    while (soe_get(0, &ev) >= 0) {}             // channel 0 starts drained
    dwAppDT = 0;
    app_step = 1;                               // the next working visit runs step 2
    dTCounter.store(t0 + 480);                  // exactly the time-out for row 0
    AppPolling();
    EXPECT_EQ(g_yk_info[0].yk_st, 3);           // timed out ("at least" the time)
    EXPECT_EQ(g_yk_info[0].wMaster, 0);
    EXPECT_EQ(g_yk_info[1].yk_st, 1);           // one tick short
    EXPECT_EQ(g_yk_info[2].yk_st, 0);           // freed 480 ticks after its execution
    // Skip the device-fault events the same visit may record for this process's errors.
    auto next_yk_event = [&ev] {
        while (soe_get(0, &ev) >= 0)
            if (ev.ev_code == 1222 || ev.ev_code == 1226) return true;
        return false;
    };
    ASSERT_TRUE(next_yk_event());
    EXPECT_EQ(ev.ev_code, 1222);                // "遥控合闸选择超时"
    EXPECT_EQ(ev.ev_arg[0], 100 * 65536 + 1 * 256 + 1);

    app_step = 1;
    dTCounter.store(t0 + 1000);
    dwAppDT = 0;
    AppPolling();
    EXPECT_EQ(g_yk_info[1].yk_st, 3);
    ASSERT_TRUE(next_yk_event());
    EXPECT_EQ(ev.ev_code, 1226);                // "遥控跳闸选择超时"
    EXPECT_EQ(ev.ev_arg[0], 101 * 65536 + 0 * 256 + 2);
    EXPECT_FALSE(next_yk_event());              // one event per timed-out selection
    tbl_exit();
    tbl_clear_rsc_contrast();
    dTCounter.store(0);
    e2prom_exit();
}
