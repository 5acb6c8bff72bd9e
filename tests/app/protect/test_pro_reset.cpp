// Signal reset on a commissioned demo terminal: a reset posted from another
// thread acts at the start of the next protection pass, never in between; a
// named switch whose faults are gone records "信号复归" and releases the
// reclose block.
#include "prot_fixture.h"

#include <thread>

#include "pro_reset.h"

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

}  // namespace
