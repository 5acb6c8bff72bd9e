// Application frame: the init table's error rule, the program file's CRC, the
// tick wait, the periodic polling rhythm and its steps, the system-data rule.
#include "adc.h"
#include "app_main.h"
#include "e2prom.h"
#include "equ.h"
#include "pit_5ms.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "run_para.h"
#include "set_store.h"
#include "soe.h"
#include "test_root.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {
// Counts the calls made through either row function below. It is set to zero just before
// app_init(), so the total equals the number of rows run.
std::atomic<int> g_calls{0};
int ok_row() { g_calls++; return 0; }
int failing_row() { g_calls++; return -7; }
}  // namespace

TEST(AppMain, AFailingInitRowRaisesItsErrorAndTheRestStillRun)
{
    TestRoot root;
    app_init_t saved[APP_INIT_NUM];
    // The table is global, so it is copied first and put back at the end for the tests that read
    // it. Only func is replaced: row 5 keeps its err_code, which is how its -7 becomes error 15.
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
    // Three data bytes, then the trailer with its high byte first: 0x97, 0x38 for 0x9738. The
    // expected CRC is that of the first three bytes alone.
    ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), std::string("abc\x97\x38", 5)));
    EXPECT_EQ(Get_Code_CRC(), 0);
    EXPECT_EQ(m_CodeCrc, 0x9738);                        // CRC-16/ARC of "abc"
}

// The start is six ticks below the wrap, so a wait of 10 ends at tick 4, where the unsigned
// difference 4 - 0xFFFFFFFA is 10. Comparing the tick with start + 10 = 4 would end the wait at
// once, because 0xFFFFFFFA is already larger.
TEST(AppMain, DelaymsWaitsTheFullCountAcrossTheTickWrap)
{
    dTCounter.store(0xFFFFFFFAu);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        Delayms(0xFFFFFFFAu, 10);
        done = true;
    });
    uint32_t seen_at_done = 0;
    // The tick moves once in 50 yields, which gives the waiter time to look between steps. The
    // 20000 rounds allow up to 400 ticks, far more than the 10 needed.
    for (int i = 0; i < 20000 && !done; ++i) {
        if (i % 50 == 0) dTCounter.fetch_add(1);
        std::this_thread::yield();
        if (done) seen_at_done = dTCounter.load();
    }
    waiter.join();
    // Zero means the loop did not catch the end. The tick no longer moves after the loop, so
    // reading it here is still valid.
    if (seen_at_done == 0) seen_at_done = dTCounter.load();
    EXPECT_GE(static_cast<uint32_t>(seen_at_done - 0xFFFFFFFAu), 10u);
    dTCounter.store(0);
}

// 160 ticks are 100 ms, counted from the last working visit: 304 is 144 ticks (90 ms) after 160,
// and 639 is one tick short of 480 + 160. An idle visit must leave app_step alone.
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
    // Advances 160 ticks per call so that each visit works, and returns once step 0 has run. The
    // first use needs one visit from step 4, later ones a full round of five.
    auto visit_step0 = [&] {
        for (int k = 0; k < 5; ++k) {
            tick += 160;
            dTCounter.store(tick);
            AppPolling();
            if (app_step % 5 == 0) return;
        }
    };
    visit_step0();
    // The error argument holds one bit per board; board 1 is bit 1.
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
    // Both records start equal, so the trip count set below is the only difference to be stored.
    std::memset(&tRunPara.sysData, 0, sizeof tRunPara.sysData);
    std::memset(&sysDataSt, 0, sizeof sysDataSt);
    g_tick_secs = 100;
    sysDataSavetick = 100;

    // Reads the record back through ReadSysData() instead of looking at RAM. rec starts at zero,
    // so a read that fills nothing cannot pass for a stored count.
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
