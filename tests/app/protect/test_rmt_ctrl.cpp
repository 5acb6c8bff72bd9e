// Remote control: the result codes of each stage, the selection state, the
// outputs requested, the operation events and the master names.
#include "rmt_ctrl_priv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "app_main.h"
#include "equ.h"
#include "sw_do.h"
#include "sw_mea.h"
#include "protect_rec.h"
#include "rt_err.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"
#include "test_set_mem.h"
#include "thread_guard.h"

namespace {

// One identity serves both sides: SetUp sets it as the contrast and writes it into the generated
// point table, so tbl_init() finds the two in agreement.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};

// One output request as the fakes saw it. The equality operator lets a test compare a whole
// ordered sequence of requests in a single expectation.
struct Out {
    int sw, output, type;
    bool operator==(const Out& o) const { return sw == o.sw && output == o.output && type == o.type; }
};
std::vector<Out> g_outs;
// Result handed back by both fakes. Setting it between a select and an execute makes just the
// later stage fail, which separates code -11 from code -18.
int g_do_result = 0;
// Stands in for sw_do. The request is recorded before the result is returned, so a failing output
// still shows up in g_outs.
int fake_sw_do(int sw, int output, int type)
{
    g_outs.push_back({sw, output, type});
    return g_do_result;
}
// Stands in for sw_do_pub. A station output has no switch, so -1 is recorded in its place and
// cannot be mistaken for switch index 0.
int fake_sw_do_pub(int output, int type)
{
    g_outs.push_back({-1, output, type});
    return g_do_result;
}

// Row indexes passed to RemoteCtrl. Their order must follow the t.dout list in SetUp line by line:
// PUB_OUT5 is 3, the fourth entry, and SW4 is 7, the last one. Inserting a row in one place means
// inserting it in the other.
enum Row { SW1 = 0, SW1_PROT, SW2_OPEN_ONLY, PUB_OUT5, PUB_RESTART, PUB_STRAP29, PUB_UNLOCK_RESET, SW4 };

// Gives each test a freshly loaded point table, remote mode, cleared block states and recording
// outputs. ResultCodes also calls SetUp and TearDown by hand, so both must stand being run
// repeatedly within one test.
struct Rmt : ::testing::Test {
    TestRoot root;
    void SetUp() override
    {
        // Has to precede tbl_init(), which loads the table that carries this identity.
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        // In each output row the first field is the address, the second the switch number counted
        // from 1 (0 for a station output), and the last pair holds the outputs for values 1 and 2.
        // A 0 in the pair means that value has no output: {0, 6} can be commanded with 2, while 1
        // gives -4.
        cfgw::PointTable t = cfgw::demo_point_table(kRsc);
        t.dout = {
            {0x6001, 1, 0, 0, {1, 2}},    // switch 1 close / trip
            {0x6002, 1, 0, 0, {3, 4}},    // protection outputs: not for remote control
            {0x6003, 2, 0, 0, {0, 6}},    // switch 2: trip only
            {0x6004, 0, 0, 0, {5, 0}},    // station output 5
            {0x6005, 0, 0, 0, {13, 0}},   // restart
            {0x6006, 0, 0, 0, {29, 30}},  // soft strap: tie / section mode
            {0x6007, 0, 0, 0, {12, 14}},  // unlock / signal reset
            {0x6008, 4, 0, 0, {1, 2}},    // a switch beyond those in use
        };
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(t)));
        testing::internal::CaptureStdout();
        const int r = tbl_init();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 0);
        // Three switches in use leaves the last row, which names switch 4, out of range; that row
        // is what yields -9 in ResultCodes.
        g_sw_num = 3;
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        // Remote mode. With 0 here a select is refused with -1, so every other result depends on
        // this line.
        g_run_stu.yf = 1;
        // The relay records are global and outlive a test. The flags cleared here are those the
        // cases raise to block a command, so one left set would change the code of a later case.
        for (auto& rel : g_tRelay) {
            rel.run_stu.wcn = 0;
            rel.bBSTZ = 0;
            rel.uBHDZ.dfBHDZLogic = 0;
            rel.tCHZ.sta.wfFlag = 0;
            rel.uRmtSW.bYHExecute = rel.uRmtSW.bYTExecute = rel.uRmtSW.bTQHz = 0;
        }
        // The outputs go through function pointers, so the fakes are put in here and TearDown puts
        // the real functions back.
        g_rmt_sw_do = fake_sw_do;
        g_rmt_sw_do_pub = fake_sw_do_pub;
        g_outs.clear();
        g_do_result = 0;
        g_restart_count = 0;
        // A fixed starting tick; tests move the counter themselves when they need the hold time of
        // an executed row to pass.
        dTCounter.store(100000);
    }
    void TearDown() override
    {
        g_rmt_sw_do = sw_do;
        g_rmt_sw_do_pub = sw_do_pub;
        tbl_exit();
        tbl_clear_rsc_contrast();
    }
    // Runs one command with its console output captured and dropped. It cannot be used while
    // another capture is open, because googletest allows a single stdout capture at a time.
    static int ctl(uint8_t type, uint8_t row, uint8_t val, uint16_t master = 110)
    {
        testing::internal::CaptureStdout();
        const int r = RemoteCtrl(type, row, val, master);
        testing::internal::GetCapturedStdout();
        return r;
    }
    // Codes of the operation events recorded since `from`.
    static std::vector<std::pair<int, long>> events_since(uint64_t from)
    {
        std::vector<std::pair<int, long>> v;
        for (uint64_t s = from; s < g_soe_queue.head.seq.load(); ++s) {
            EVENT_SAVE e{};
            if (soe_slot_read(uint16_t(s & SOE_QUEUE_MASK), &e) == 0) v.push_back({e.es_ev.ev_code, e.es_ev.ev_arg[0]});
        }
        return v;
    }
    // Position of the queue head. Taking it just before the command under test keeps earlier
    // events, such as those of the select, out of the comparison.
    static uint64_t mark() { return g_soe_queue.head.seq.load(); }
};

TEST_F(Rmt, SelectExecuteOfASwitchDrivesTheSelectRelayThenTheOutputAndRecordsBothEvents)
{
    const uint64_t m = mark();
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 1), 0);
    // State 1 is selected and state 2 is executed; the row also keeps the number of the master
    // that took it.
    EXPECT_EQ(g_yk_info[SW1].yk_st, 1);
    EXPECT_EQ(g_yk_info[SW1].wMaster, 110);
    ASSERT_EQ(ctl(RMT_EXECUTE, SW1, 1), 0);
    EXPECT_EQ(g_yk_info[SW1].yk_st, 2);
    // Table switch 1 and output 1 arrive as indexes 0 and 0. The select asks for type 3 and the
    // execute for type 1 on the same output.
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 0, 3}, {0, 0, 1}}));
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bYHExecute), 1);
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bYHExecute_fa), 1);
    // The event argument packs the master from bit 16, the switch number from bit 8 and the output
    // number in the low bits: 110, 1 and 1 give 7208960 + 256 + 1 = 7209217.
    const long arg = 1L << 8 | 110L << 16 | 1;
    EXPECT_EQ(events_since(m), (std::vector<std::pair<int, long>>{{1221, arg}, {1223, arg}}));
    // An open: the protection-operate output is pulsed before the trip output.
    dTCounter.fetch_add(16);
    g_outs.clear();
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 2), 0) << "released 16 ticks after its execution";
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bYHExecute), 0) << "the release clears the close flags";
    ASSERT_EQ(ctl(RMT_EXECUTE, SW1, 2), 0);
    // Value 2 picks table output 2, which is index 1. Output 10 comes between the select relay and
    // the trip output, so the order of the list matters as much as its content.
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1, 3}, {0, 10, 1}, {0, 1, 1}}));
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bYTExecute), 1);
}

TEST_F(Rmt, ResultCodes)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        uint8_t type, row, val;
        uint16_t master;
        int code;
    };
    // Builds a preparation step that leaves a row selected. The inner lambda captures by value
    // because it runs after the outer call has returned and its parameters are gone.
    auto selected = [](uint8_t row, uint8_t val, uint16_t master) {
        return [=] { ASSERT_EQ(ctl(RMT_SELECT, row, val, master), 0); };
    };
    // Where a case needs a selection and then a fault, the selection is made first under good
    // conditions. In "output fails" the select gets 0 and g_do_result turns to -3 afterwards, so
    // the execute is the stage that fails. The timed-out case writes state 3 straight into the row
    // instead of waiting.
    const Case cases[] = {
        {"local mode refuses a select", [] { g_run_stu.yf = 0; }, RMT_SELECT, SW1, 1, 110, -1},
        {"local mode refuses unlock and reset too", [] { g_run_stu.yf = 0; }, RMT_SELECT, PUB_UNLOCK_RESET, 1, 110, -1},
        {"local mode refuses the restart", [] { g_run_stu.yf = 0; }, RMT_SELECT, PUB_RESTART, 1, 110, -1},
        {"another master holds the row", selected(SW1, 1, 35), RMT_EXECUTE, SW1, 1, 110, -3},
        {"no output for value 1", nullptr, RMT_SELECT, SW2_OPEN_ONLY, 1, 110, -4},
        {"row beyond the table", nullptr, RMT_SELECT, 200, 1, 110, -4},
        {"repeated select", selected(SW1, 1, 110), RMT_SELECT, SW1, 1, 110, -5},
        {"protection outputs are not remote outputs", nullptr, RMT_SELECT, SW1_PROT, 1, 110, -9},
        {"switch beyond those in use", nullptr, RMT_SELECT, SW4, 1, 110, -9},
        {"select relay fails", [] { g_do_result = -3; }, RMT_SELECT, SW1, 1, 110, -11},
        {"station select relay fails", [] { g_do_result = -2; }, RMT_SELECT, PUB_OUT5, 1, 110, -8},
        {"execute without select", nullptr, RMT_EXECUTE, SW1, 1, 110, -12},
        {"execute with the other value", selected(SW1, 1, 110), RMT_EXECUTE, SW1, 2, 110, -12},
        {"close while the protection trips",
         [=] { selected(SW1, 1, 110)(); g_tRelay[0].uBHDZ.bBHT = 1; }, RMT_EXECUTE, SW1, 1, 110, -15},
        {"open while the reclosing closes",
         [=] { selected(SW1, 2, 110)(); g_tRelay[0].tCHZ.sta.bHz = 1; }, RMT_EXECUTE, SW1, 2, 110, -17},
        {"output fails", [=] { selected(SW1, 1, 110)(); g_do_result = -3; }, RMT_EXECUTE, SW1, 1, 110, -18},
        {"cancel without select", nullptr, RMT_CANCEL, SW1, 1, 110, -19},
        {"unknown type", nullptr, 7, SW1, 1, 110, -20},
        {"execute after the selection timed out", [] { g_yk_info[SW1] = {3, 1, 1, 1, 0, 0}; }, RMT_EXECUTE, SW1, 1,
         110, -21},
        {"open select under the breaking-current block", [] { g_tRelay[1].bBSTZ = 1; }, RMT_SELECT, SW2_OPEN_ONLY,
         2, 110, -24},
        {"open execute under the breaking-current block",
         [=] { selected(SW1, 2, 110)(); g_tRelay[0].bBSTZ = 1; }, RMT_EXECUTE, SW1, 2, 110, -24},
        {"cancel of a selection", selected(SW1, 1, 110), RMT_CANCEL, SW1, 1, 110, 0},
    };
    // Each case gets its own SetUp and TearDown, so a selection or a blocking flag from one does
    // not leak into the next.
    for (const Case& c : cases) {
        SetUp();
        if (c.prepare) c.prepare();
        EXPECT_EQ(ctl(c.type, c.row, c.val, c.master), c.code) << c.name;
        TearDown();
    }
    // The loop ends with a TearDown, so the fixture is built once more for the TearDown that
    // googletest runs after the test body.
    SetUp();
}

TEST_F(Rmt, SpringNotChargedRefusesACloseOnlyWithItsSetting)
{
    // The spring counts as not charged, yet the select passes because the setting that turns the
    // check on is not set. The next test covers the refusal with the setting on.
    g_tRelay[0].run_stu.wcn = 1;
    EXPECT_EQ(ctl(RMT_SELECT, SW1, 1), 0) << "bTT_WCN off by default";
}

// The spring state is written by the 5 ms run-status refresh while the main loop
// selects: the selection reads it as the writer stores it (a plain read is a data
// race the thread sanitizer reports). Once the writer settles on "not charged",
// a close is refused with the setting on.
TEST_F(Rmt, SpringStateWrittenByTheProtectionWhileAMasterSelects)
{
    // The run set is process-wide, so an earlier test may already have built it; it is made here
    // only when absent.
    if (pRunSet.load() == nullptr) {
        testing::internal::CaptureStdout();
        MakeRunSet(1);
        testing::internal::GetCapturedStdout();
    }
    TSET* s = pRunSet.load();
    ASSERT_NE(s, nullptr);
    const int wcn_set = s->tSwSet[0].bTT_WCN;
    s->tSwSet[0].bTT_WCN = 1;
    std::atomic<bool> stop{false};
    // Flips the state between 0 and 1 until told to stop, then stores 1 as its last act. That
    // final store is what makes the outcome after the join predictable.
    std::thread refresh([&] {
        for (uint8_t v = 0; !stop.load(std::memory_order_relaxed); v ^= 1) run_stu_set(g_tRelay[0].run_stu.wcn, v);
        run_stu_set(g_tRelay[0].run_stu.wcn, 1);
    });
    // Destroying a std::thread that is still joinable ends the process, so the guard is given the
    // thread together with the way to end its loop.
    JoinGuard join_refresh(refresh, [&] { stop.store(true); });
    // One capture spans the whole loop, which is why RemoteCtrl is called directly here and not
    // through ctl().
    testing::internal::CaptureStdout();
    int other = 0;
    for (int i = 0; i < 300; ++i) {
        const int r = RemoteCtrl(RMT_SELECT, SW1, 1, 110);
        // A successful select is cancelled at once; otherwise the next round would meet a repeated
        // select and get -5, which would be counted as an unexpected code.
        if (r == 0) RemoteCtrl(RMT_CANCEL, SW1, 1, 110);
        else if (r != -27) ++other;
    }
    stop.store(true);
    // The join comes before the last select, so the writer's closing store of 1 is in place and
    // the answer must be -27.
    refresh.join();
    const int settled = RemoteCtrl(RMT_SELECT, SW1, 1, 110);
    testing::internal::GetCapturedStdout();
    // The setting is put back before the expectations, since the run set is shared with later
    // tests.
    s->tSwSet[0].bTT_WCN = wcn_set;
    EXPECT_EQ(other, 0) << "only a selection or the spring refusal";
    EXPECT_EQ(settled, -27);
}

TEST_F(Rmt, SelectRefusalKeepsTheMasterAndARefusedRepeatClearsTheRow)
{
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 1), 0);
    EXPECT_EQ(ctl(RMT_SELECT, SW1, 1), -5);
    // The repeat is refused and also wipes the row, so neither the state nor the master survives
    // and a third select starts from an empty row.
    EXPECT_EQ(g_yk_info[SW1].yk_st, 0);
    EXPECT_EQ(g_yk_info[SW1].wMaster, 0);
    g_run_stu.yf = 0;
    EXPECT_EQ(ctl(RMT_SELECT, SW1, 1), -1);
    EXPECT_EQ(g_yk_info[SW1].wMaster, 110) << "a refusal after the row is taken keeps the master";
    // The mode is still local, but the answer is -3 and not -1: the owner of the row is checked
    // before the mode.
    EXPECT_EQ(ctl(RMT_SELECT, SW1, 1, 35), -3);
    ResetRctrl(110);
    EXPECT_EQ(g_yk_info[SW1].wMaster, 0) << "a link reset releases the master's rows";
}

TEST_F(Rmt, ExecutedRowIsHeldFifteenTicks)
{
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 1), 0);
    ASSERT_EQ(ctl(RMT_EXECUTE, SW1, 1), 0);
    dTCounter.fetch_add(15);
    // At 15 ticks the row is still held, while the first test shows a release at 16. The refusal
    // empties the row, so the select that follows works without the counter moving.
    EXPECT_EQ(ctl(RMT_SELECT, SW1, 1), -5) << "15 ticks: still executed";
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 1), 0) << "the refusal cleared the row";
}

TEST_F(Rmt, CancelReleasesTheSelectRelayAndRecordsNoEvent)
{
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 2), 0);
    const uint64_t m = mark();
    // Dropping the select's own type 3 request leaves just what the cancel asks for, a type 2 on
    // the same output.
    g_outs.clear();
    ASSERT_EQ(ctl(RMT_CANCEL, SW1, 2), 0);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1, 2}}));
    EXPECT_TRUE(events_since(m).empty());
    EXPECT_EQ(g_yk_info[SW1].yk_st, 0);
}

TEST_F(Rmt, RestartIsRecordedThenArmed)
{
    const uint64_t m = mark();
    ASSERT_EQ(ctl(RMT_SELECT, PUB_RESTART, 1), 0);
    ASSERT_EQ(ctl(RMT_EXECUTE, PUB_RESTART, 1), 0);
    EXPECT_EQ(g_restart_count, 3u);
    const auto ev = events_since(m);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].first, 1223);
    // A station row has no switch number, so the bits from 8 up to the master stay zero: 110 in
    // the high part and output 13 in the low part.
    EXPECT_EQ(ev[1].second, 110L << 16 | 13);
    EXPECT_TRUE(g_outs.empty()) << "no relay for the restart";
}

TEST_F(Rmt, SoftStrapIsStoredThenRecorded)
{
    test_set_mem_install();
    ASSERT_EQ(ctl(RMT_SELECT, PUB_STRAP29, 1), 0);
    // Marked after the select, so the two events expected below both come from the execute: the
    // stored setting first, then the operation.
    const uint64_t m = mark();
    testing::internal::CaptureStdout();
    MakeRunSet(1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ctl(RMT_EXECUTE, PUB_STRAP29, 1), 0);
    // Static because it holds a complete setting block, which is better kept off the stack.
    static float buf[SET_ALL_NUM];
    ASSERT_TRUE(ReadSet(m_runsection, buf));
    // The switch settings follow the PUB_SET_NUM public ones, so this is entry 75 of the switch
    // part. Value 1 on this row writes 2.0 there.
    EXPECT_EQ(buf[PUB_SET_NUM + 75], 2.0f) << "tie mode";
    const auto ev = events_since(m);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first, 1247);
    EXPECT_EQ(ev[1].first, 1223);
    EXPECT_TRUE(g_outs.empty()) << "a strap drives no relay";
    test_set_mem_remove();
}

// Refuses every write, which makes a save fail while reads still go through the untouched
// functions of the test memory.
int fail_write(uint32_t, const void*, uint32_t) { return -1; }

// A strap written into a setting area whose stored block cannot be read starts
// from the block's defaults and raises error 25 until a save succeeds; a save
// clears it.
TEST_F(Rmt, SoftStrapOverAnUnreadableBlockRaisesError25UntilSaved)
{
    struct Case {
        const char* name;
        bool block_valid, writes_fail;
        int want;
        int err25;   // after the command
    };
    const Case cases[] = {
        {"unreadable block, saved", false, false, 0, 0},
        {"unreadable block, save fails", false, true, -18, 1},
        {"valid block, error 25 left from an earlier read", true, false, 0, 0},
    };
    // The reference block is built like a stored one, public settings first and the switch
    // settings right after them, so it can be compared row by row.
    static float defaults[SET_ALL_NUM];
    GetDefPara(defaults, PUB_SET_NUM, tPubSetTable);
    GetDefPara(defaults + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_set_mem_install();   // erased: no block reads
        testing::internal::CaptureStdout();
        MakeRunSet(1);
        testing::internal::GetCapturedStdout();
        rt_err_clr(25, 0);   // the start-up build's own report of the erased block
        if (c.block_valid) {
            ASSERT_TRUE(SaveSet(m_runsection, defaults));
            // The valid block is saved first and the error raised by hand afterwards, so that
            // clearing it can be credited to the save made by the command.
            rt_err_set(25, 0);
        }
        // A copy of the working interface with just the write swapped. It is a local of the loop
        // body, so the original interface must be back in use before the pass ends.
        SET_STORE_IO failing = g_test_set_mem_io;
        failing.write = fail_write;
        if (c.writes_fail) set_store_use_io(&failing);
        // The previous case leaves this row executed, and a select within its hold time would get
        // -5.
        g_yk_info[PUB_STRAP29] = REMOTEYKSTATUS{};
        ASSERT_EQ(ctl(RMT_SELECT, PUB_STRAP29, 1), 0);
        const uint64_t m = mark();
        EXPECT_EQ(ctl(RMT_EXECUTE, PUB_STRAP29, 1), c.want);
        set_store_use_io(&g_test_set_mem_io);
        EXPECT_EQ(rt_err_test(25) != 0, c.err25 != 0);
        const auto ev = events_since(m);
        // A successful save must leave all defaults as they were except the strap itself; a failed
        // one must leave no event behind, so no operation is reported that was not stored.
        if (c.want == 0) {
            ASSERT_EQ(ev.size(), 2u);
            EXPECT_EQ(ev[0].first, 1247);
            static float stored[SET_ALL_NUM];
            ASSERT_TRUE(ReadSet(m_runsection, stored));
            for (int i = 0; i < SET_ALL_NUM; ++i)
                EXPECT_EQ(stored[i], i == PUB_SET_NUM + 75 ? 2.0f : defaults[i]) << "row " << i;
        } else {
            EXPECT_TRUE(ev.empty());
        }
        rt_err_clr(25, 0);
        test_set_mem_remove();
    }
}

TEST_F(Rmt, UnlockAndSignalReset)
{
    ASSERT_EQ(ctl(RMT_SELECT, PUB_UNLOCK_RESET, 1), 0);
    ASSERT_EQ(ctl(RMT_EXECUTE, PUB_UNLOCK_RESET, 1), 0);
    // The command sets a status flag and asks for no output, although its row carries an output
    // number like the others.
    EXPECT_EQ(g_run_stu.rmtjs, 1);
    EXPECT_TRUE(g_outs.empty());
}

TEST_F(Rmt, SynchroCheckCloseThatLapsesRecordsTheExecuteFailure)
{
    if (pRunSet.load() == nullptr) {
        testing::internal::CaptureStdout();
        MakeRunSet(1);
        testing::internal::GetCapturedStdout();
    }
    TSET* s = pRunSet.load();
    ASSERT_NE(s, nullptr);
    const int tq = s->tSwSet[0].bTT_TQ, yb = s->bTT_TQ_YB;
    // The close is handed to the synchro-check only under this combination of settings and states;
    // position 1 is an open switch. The two settings are saved above and restored at the end
    // because the run set is shared.
    s->tSwSet[0].bTT_TQ = 1;
    s->bTT_TQ_YB = 1;
    g_tRelay[0].run_stu.bTQ = 1;
    g_tRelay[0].run_stu.safe_auto = 1;
    g_tRelay[0].run_stu.tytq = 0;
    g_tRelay[0].run_stu.sw = 1;
    ASSERT_EQ(ctl(RMT_SELECT, SW1, 1), 0);
    g_outs.clear();
    ASSERT_EQ(ctl(RMT_EXECUTE, SW1, 1), 0);
    EXPECT_TRUE(g_outs.empty()) << "the synchro-check closes later";
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bTQHz), 1);
    const uint64_t m = mark();
    // With the request still pending the check has to stay silent. Once the flag falls with the
    // switch still open, the close has lapsed and one failure event is due; another call must add
    // none.
    rmt_tq_check();
    EXPECT_TRUE(events_since(m).empty()) << "still waiting";
    g_tRelay[0].uRmtSW.bTQHz = 0;   // dropped by the synchro-check, switch still open
    rmt_tq_check();
    const auto ev = events_since(m);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, 1224);
    rmt_tq_check();
    EXPECT_EQ(events_since(m).size(), 1u) << "once";
    s->tSwSet[0].bTT_TQ = tq;
    s->bTT_TQ_YB = yb;
}

TEST_F(Rmt, TextsAndMasterNames)
{
    EXPECT_STREQ(RmtCtrl_Err(0), "遥控成功!");
    EXPECT_STREQ(RmtCtrl_Err(-4), "没有实际对应点，请检查遥控点表!");
    EXPECT_STREQ(RmtCtrl_Err(-27), "开关未储能，禁止合闸");
    // Codes without a text of their own share a common fallback: positive ones such as 28 and a
    // far negative such as -1000 all give the same string.
    EXPECT_STREQ(RmtCtrl_Err(28), "检修状态!");
    EXPECT_STREQ(RmtCtrl_Err(29), "检修状态!");
    EXPECT_STREQ(RmtCtrl_Err(-1000), "检修状态!");
    struct Case { int id; const char* name; };
    // Network masters run from 110, so 114 is number 5, and 115 is local maintenance. The other
    // numbers sit outside or between the named ranges and must give the placeholder.
    const Case cases[] = {
        {35, "1#232"}, {40, "3#485"}, {110, "1#网络"}, {114, "5#网络"}, {115, "本地维护"},
        {0, "--"}, {34, "--"}, {46, "--"}, {98, "--"}, {116, "--"}, {65535, "--"}, {-1, "--"},
    };
    for (const Case& c : cases) EXPECT_STREQ(get_yk_owner(c.id), c.name) << c.id;
    EXPECT_STREQ(get_comm_name(12), "本地维护");
    EXPECT_STREQ(get_comm_name(13), "--");
    EXPECT_EQ(ykEditYb(15), 1);
    EXPECT_EQ(ykEditYb(32), 1);
    EXPECT_EQ(ykEditYb(14), 0);
}

// A test value for a measured point or a counter: the request's owner, index
// and signed Q16 value, armed; no request leaves the record as it was.
TEST_F(Rmt, TestValueRequestsFillTheirRecords)
{
    // The owner is read from byte 5 and the index from byte 7, while the value has its low byte
    // first: 00 80 FF FF is 0xFFFF8000, which is -32768, or -0.5 in Q16.
    const uint8_t req[12] = {0, 0, 0, 0, 0, 3, 0, 9, 0x00, 0x80, 0xFF, 0xFF};   // value -32768
    struct Case {
        int (*send)(const uint8_t*);
        RMTYCTEST* rec;
    } cases[] = {{send_rmt_yc, &g_rmt_set_yc}, {send_rmt_dd, &g_rmt_set_dd}};
    for (const Case& c : cases) {
        *c.rec = {};
        // A null request returns 0 like a good one, so the untouched bRmt flag is what shows that
        // it was ignored.
        EXPECT_EQ(c.send(nullptr), 0);
        EXPECT_EQ(c.rec->bRmt, 0);
        EXPECT_EQ(c.send(req), 0);
        EXPECT_EQ((std::vector<long>{c.rec->owner, c.rec->indexno, c.rec->val, c.rec->bRmt}),
                  (std::vector<long>{3, 9, -32768, 1}));
        *c.rec = {};
    }
}

TEST_F(Rmt, LocalControlByAddress)
{
    uint8_t req[12] = {};
    // The address goes in low byte first: 0x01 then 0x60 is 0x6001, the first row of the table.
    // One call carries the row through select and execute, hence state 2 below. Changing the low
    // byte to 0x99 gives an address the table does not have, which ends in -4.
    req[3] = 0x01;
    req[4] = 0x60;
    req[8] = 1;
    EXPECT_EQ(send_rmt_yk(req), 0);
    EXPECT_EQ(g_yk_info[SW1].wMaster, RMT_MASTER_LOCAL);
    EXPECT_EQ(g_yk_info[SW1].yk_st, 2);
    req[3] = 0x99;
    EXPECT_EQ(send_rmt_yk(req), -4);
}

}  // namespace
