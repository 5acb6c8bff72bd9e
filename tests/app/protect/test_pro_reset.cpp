// Signal reset on a commissioned demo terminal: a reset posted from another
// thread acts at the start of the next protection pass, never in between; a
// named switch whose faults are gone records "信号复归" and releases the
// reclose block.
#include "prot_fixture.h"

#include <thread>

#include "lnk.h"
#include "pit_5ms.h"
#include "pro_reset_priv.h"
#include "protect_rec_priv.h"
#include "thread_guard.h"

namespace {

using namespace prot;

class Reset : public Terminal {
protected:
    void SetUp() override
    {
        build({});
        begin("");
        drain();
    }
    void drain()
    {
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0) events_.push_back({ev.ev_code, ev.ev_value, {0, 0, 0}, 0});
    }
    static void blocked_after_trip(int sw)
    {
        TRELAY_T& R = g_tRelay[sw];
        R.tOC[0].sta.bDzLed = 1;
        R.run_stu.dz = 2;
        R.run_stu.chzbs = 1;
        R.tCHZ.sta.bCHZLed = 1;
        R.tCHZ.wAR_ActTimes = 1;
        soe_record_ev(uint16_t(sw * SW_EV_NUM + 50), 1, 0, 0, 0);
    }
};

TEST_F(Reset, NamedSwitchWithoutFaultsIsReleased)
{
    blocked_after_trip(0);
    drain();
    events_.clear();
    SignalReset_now(1, 0);
    drain();
    const TRELAY_T& R = g_tRelay[0];
    EXPECT_EQ(R.tOC[0].sta.bDzLed, 0);
    EXPECT_EQ(R.run_stu.dz, 0);
    EXPECT_EQ(R.run_stu.chzbs, 0);
    EXPECT_EQ(R.tCHZ.wAR_ActTimes, 0);
    EXPECT_NE(first(1254, 1), nullptr);
    EXPECT_NE(first(50, 0), nullptr);
}

TEST_F(Reset, AFaultStillPresentKeepsItsIndication)
{
    blocked_after_trip(0);
    g_tRelay[0].tOC[0].sta.bTz = 1;
    drain();
    events_.clear();
    SignalReset_now(0, 0);
    drain();
    EXPECT_EQ(g_tRelay[0].tOC[0].sta.bDzLed, 1);
    EXPECT_EQ(g_tRelay[0].run_stu.chzbs, 1);
    EXPECT_NE(first(1254, 1), nullptr) << "a switch shows an operation";
    EXPECT_EQ(first(50, 0), nullptr);
}

TEST_F(Reset, ResetHzLedClearsTheLatches)
{
    blocked_after_trip(1);
    ConsoleCapture quiet;
    ResetHzLed_now(0);
    EXPECT_NE(quiet.take().find("复归动作灯"), std::string::npos);
    EXPECT_EQ(g_tRelay[1].tOC[0].sta.bDzLed, 0);
    EXPECT_EQ(g_tRelay[1].run_stu.dz, 0);
    EXPECT_EQ(g_tRelay[1].tCHZ.sta.bCHZLed, 0);
    EXPECT_EQ(g_tRelay[1].tCHZ.wAR_ActTimes, 0) << "no reclose cycle running";
}

// A posted reset does nothing until the next pass runs it, then acts once.
TEST_F(Reset, PostedResetActsAtTheNextPass)
{
    blocked_after_trip(0);
    SignalReset(1, 0);
    EXPECT_EQ(g_tRelay[0].run_stu.chzbs, 1) << "not yet";
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.chzbs, 0);
    blocked_after_trip(0);
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.chzbs, 1) << "taken once";
}

// A posted reset that names the cascaded devices (the panel's, the handheld
// tool's, a master's) requests the cascade's reset, as the reset input of the
// 5 ms task does, and the cascade engines' next pass flags every link (an IEC
// 104 link without a connection only takes the request); one that does not
// name them leaves them.
TEST_F(Reset, APostedResetWithTheCascadeFlagReachesTheCascadedDevices)
{
    auto cascade_pass = [] { lnk_104_app(0); };
    for (auto& l : g_link_104) l.tlnk.brst = 0;
    SignalReset(0, 0);
    protect_reset_run();
    cascade_pass();
    EXPECT_EQ(g_link_104[0].tlnk.brst, 0);
    SignalReset(0, 1);
    EXPECT_EQ(g_link_104[0].tlnk.brst, 0) << "not before the engines' pass";
    protect_reset_run();
    cascade_pass();
    for (int n = 0; n < LNK104_NUM; ++n) EXPECT_EQ(g_link_104[n].tlnk.brst, 1) << n;
    for (auto& l : g_link_104) l.tlnk.brst = 0;
    protect_reset_run();
    cascade_pass();
    EXPECT_EQ(g_link_104[0].tlnk.brst, 0) << "taken once";
}

// Resets posted from other threads while the protection passes run: every
// request lands in a pass, none races the pass's own writes.
TEST_F(Reset, ResetsFromOtherThreadsDuringPasses)
{
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        for (int k = 0; k < 2000 && !stop.load(); ++k) {
            ResetHzLed(0);
            SignalReset(k % 2, 0);
        }
    });
    JoinGuard join_poster(poster, [&] { stop.store(true); });
    ConsoleCapture quiet;
    for (int k = 0; k < 2000; ++k) {
        g_tRelay[0].tCHZ.sta.bCHDZ = 1;   // the pass's own updates
        protect_reset_run();
    }
    stop.store(true);
    poster.join();
    protect_reset_run();
    SUCCEED();
}

// A distributed-FA trip keeps its LED flag and the protection-operate state; a
// trip that has gone lets its LED flag clear.
TEST_F(Reset, DistributedTripsKeepTheirLedsUntilTheyHaveGone)
{
    struct Pair {
        const char* name;
        uint32_t trip_bit;
        int TGOC_T::*led;
    };
    const Pair pairs[] = {
        {"phase trip", 1u << 1, &TGOC_T::bglTzLed},        {"zero-sequence trip", 1u << 9, &TGOC_T::blxTzLed},
        {"loss-of-supply trip", 1u << 19, &TGOC_T::bsdTzLed}, {"error trip", 1u << 22, &TGOC_T::berrTzLed},
        {"isolation trip", 1u << 13, &TGOC_T::bgzglTzLed},   {"external trip", 1u << 16, &TGOC_T::bextTzLed},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        for (bool present : {true, false}) {
            blocked_after_trip(0);
            TGOC_T& G = g_tRelay[0].tgoc;
            G.sta.wfFlag = present ? p.trip_bit : 0;
            G.*p.led = 1;
            SignalReset_now(1, 0);
            EXPECT_EQ(G.*p.led, present ? 1 : 0);
            EXPECT_EQ(g_tRelay[0].run_stu.chzbs, present ? 1 : 0) << "the block stays while a trip is present";
            G.sta.wfFlag = 0;
        }
    }
}

// The fault summary: any condition that holds the automatic reset back flags its
// switch and the cycle; none leaves the cycle's flag alone.
TEST_F(Reset, FaultSummaryFlagsTheSwitchesWithAFault)
{
    struct Case {
        const char* name;
        void (*apply)(TRELAY_T&);
    };
    const Case cases[] = {
        {"stage trip", [](TRELAY_T& R) { R.tOC[12].sta.bTz = 1; }},
        {"stage alarm", [](TRELAY_T& R) { R.tOC[3].sta.bGj = 1; }},
        {"inverse time", [](TRELAY_T& R) { R.uGLFSX.bFXDZ = 1; }},
        {"distributed phase trip", [](TRELAY_T& R) { R.tgoc.sta.bglTz = 1; }},
        {"distributed tie close", [](TRELAY_T& R) { R.tgoc.sta.bllhz = 1; }},
        {"reclose close output", [](TRELAY_T& R) { R.tCHZ.sta.bHz = 1; }},
        {"FA zero-sequence voltage trip", [](TRELAY_T& R) { R.tU0TZ.uZOV.bTz = 1; }},
        {"voltage islanding", [](TRELAY_T& R) { R.tDYJL.sta.bTz = 1; }},
        {"frequency islanding", [](TRELAY_T& R) { R.tPLJL.sta.bTz = 1; }},
        {"loss-of-voltage trip", [](TRELAY_T& R) { R.tLostVot.uLostVot.bTz = 1; }},
    };
    const int n = g_sw_num;
    ASSERT_GE(n, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int sw = 0; sw < n; ++sw) std::memset(static_cast<void*>(&g_tRelay[sw]), 0, sizeof g_tRelay[sw]);
        g_protect.bARSTFLT = 0;
        c.apply(g_tRelay[1]);
        EXPECT_NE(check_fault(), 0);
        EXPECT_EQ(g_tRelay[1].bARSTFLT, 1);
        EXPECT_EQ(g_tRelay[0].bARSTFLT, 0);
        EXPECT_EQ(g_protect.bARSTFLT, 1);
    }
    for (int sw = 0; sw < n; ++sw) std::memset(static_cast<void*>(&g_tRelay[sw]), 0, sizeof g_tRelay[sw]);
    g_tRelay[0].bARSTFLT = 1;
    g_protect.bARSTFLT = 7;
    EXPECT_EQ(check_fault(), 0);
    EXPECT_EQ(g_tRelay[0].bARSTFLT, 0) << "cleared once the fault has gone";
    EXPECT_EQ(g_protect.bARSTFLT, 7) << "left alone";
}

// The automatic reset of the periodic polling: after dTRstT without a fault, an
// operation is reset; a fault restarts the timer; a closed switch whose fault
// has gone is reset at once; with the automatic reset off nothing happens.
TEST_F(Reset, AutomaticResetAfterItsTimeWithoutAFault)
{
    ConsoleCapture quiet;
    const int keep_on = tRunPara.bAutoRst;
    const uint32_t keep_t = tRunPara.dTRstT;
    tRunPara.bAutoRst = 1;
    tRunPara.dTRstT = 1600;
    auto at = [](uint32_t t) { dTCounter.store(t); };
    auto operated = [](int sw, uint8_t pos) {
        g_tRelay[sw].run_stu.dz = 2;
        g_tRelay[sw].run_stu.sw = pos;
        g_tRelay[sw].tOC[0].sta.bDzLed = 1;
    };

    // Timed reset of an open switch's operation.
    at(1000);
    app_polling_signal_reset();
    operated(0, 1);
    at(2600);
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 2) << "exactly dTRstT: not yet";
    at(2601);
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 0);
    EXPECT_EQ(g_tRelay[0].tOC[0].sta.bDzLed, 0);
    EXPECT_NE(quiet.take().find("自动复归时间到...\r\n"), std::string::npos);

    // A fault present restarts the timer at every visit.
    operated(0, 1);
    for (uint32_t t : {5000u, 6000u}) {
        g_protect.bARSTFLT = 1;
        at(t);
        app_polling_signal_reset();
        EXPECT_EQ(g_protect.bARSTFLT, 0) << "taken";
    }
    at(7600);
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 2) << "1600 ticks after the last fault: not yet";
    at(7601);
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 0);

    // A closed switch whose fault has gone: reset at once, by itself ("信号复归").
    drain();
    events_.clear();
    operated(1, 2);
    g_tRelay[1].bARSTFLT = 0;
    at(8300);
    app_polling_signal_reset();
    protect_reset_run();
    drain();
    EXPECT_EQ(g_tRelay[1].run_stu.dz, 0);
    EXPECT_NE(first(1254, 1), nullptr);
    // ... but not while its fault flag is up.
    operated(1, 2);
    g_tRelay[1].bARSTFLT = 1;
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[1].run_stu.dz, 2);
    EXPECT_EQ(g_tRelay[1].bARSTFLT, 0) << "taken";
    // ... nor while a trip command still waits for the open position.
    g_tRelay[1].uRmtSW.bTz_Doing = 1;
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[1].run_stu.dz, 2);
    g_tRelay[1].uRmtSW.bTz_Doing = 0;
    app_polling_signal_reset();
    protect_reset_run();
    EXPECT_EQ(g_tRelay[1].run_stu.dz, 0) << "the command has ended";

    // Off: the timer follows the clock and nothing is reset.
    tRunPara.bAutoRst = 0;
    operated(0, 1);
    at(100000);
    app_polling_signal_reset();
    EXPECT_EQ(dTRstTime, 100000u);
    protect_reset_run();
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 2);
    tRunPara.bAutoRst = keep_on;
    tRunPara.dTRstT = keep_t;
}

// The strap status events of every switch follow the straps and modes.
TEST_F(Reset, StrapEventsFollowTheStrapsAndModes)
{
    const int n = g_sw_num;
    auto on = [](int sw, int row) { return soe_check(uint32_t(sw * SW_EV_NUM + row)) != 0; };
    auto edit = [](auto f) {
        for (auto& t : tRunSet) f(t);
    };
    // The total protection strap off: nothing usable.
    edit([](TSET& t) { t.bTT_BH_YB = 0; });
    app_yb_refresh();
    for (int sw = 0; sw < n; ++sw) {
        SCOPED_TRACE("switch " + std::to_string(sw));
        EXPECT_TRUE(on(sw, 125));
        EXPECT_FALSE(on(sw, 131));
        EXPECT_FALSE(on(sw, 132));
        EXPECT_FALSE(on(sw, 133));
        EXPECT_TRUE(on(sw, 129));
        EXPECT_TRUE(on(sw, 130));
    }
    struct Case {
        const char* name;
        int goose, bh, fa, jl, tytq, fa_ls, cd;
        std::vector<std::pair<int, bool>> rows;
    };
    const Case cases[] = {
        {"distributed takeover", 1, 1, 1, 1, 0, 0, 0,
         {{125, false}, {131, true}, {132, false}, {133, false}, {129, false}, {130, false}, {186, false}}},
        {"distributed tie switch, charged", 1, 1, 1, 1, 0, 1, 1, {{131, true}, {186, true}}},
        {"conventional protection and FA", 0, 1, 1, 0, 1, 1, 0,
         {{131, false}, {132, true}, {133, true}, {129, true}, {130, true}, {11, false}, {12, true}, {186, false}}},
        {"FA only, sectionalizer", 0, 0, 1, 1, 0, 0, 0, {{132, true}, {133, false}, {11, true}, {12, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit([&](TSET& t) {
            t.bTT_BH_YB = 1;
            t.bTT_SOFT_GOOSE_YB = c.goose;
            t.bTT_SOFT_BH_YB = c.bh;
            t.bTT_SOFT_FA_YB = c.fa;
            t.bTT_JL_YB = c.jl;
            t.bTT_TQ_YB = 1;
        });
        for (int sw = 0; sw < n; ++sw) {
            RUN_STU_SW& r = g_tRelay[sw].run_stu;
            r.bhztt = r.bhtt = r.fatt = r.fa_g_tt = r.safe_auto = r.freq_vol = r.bTQ = 1;
            r.tytq = uint8_t(c.tytq);
            r.fa_ls = uint8_t(c.fa_ls);
            g_tRelay[sw].tgoc.tllcd.sta.bCD = c.cd;
        }
        app_yb_refresh();
        for (int sw = 0; sw < n; ++sw)
            for (const auto& [row, v] : c.rows) EXPECT_EQ(on(sw, row), v) << "switch " << sw << " row " << row;
    }
}

}  // namespace
