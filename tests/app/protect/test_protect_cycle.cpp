// The protection cycle on a commissioned demo terminal, one pass at a time with
// the state set by hand: the restart codes of an inconsistent state, the trip
// supervision over the position bits, the local close and open requests other
// threads post, the group reset and the statistics printout.
#include "prot_fixture.h"

#include "pda.h"
#include "pro_oc.h"
#include "watchdog.h"
#include "protect_priv.h"
#include "protect_rec_priv.h"

namespace {

using namespace prot;

int g_exits = 0;
void exit_hook(int) { ++g_exits; }

class Cycle : public Terminal {
protected:
    void SetUp() override
    {
        build({{2, 1}, {17, 5}, {18, 0.1f}, {148, 0}});
        begin("");
        run_to(0.2);   // sampling synchronised, the cycle running
        ASSERT_EQ(g_adc_sync.load(), 1);
        events_.clear();
        old_hook_ = watchdog_set_exit_hook(exit_hook);
        g_exits = 0;
        g_do_flag.store(0);
        g_do[1].on.store(0);
        g_do[1].off.store(0);
    }
    void TearDown() override
    {
        watchdog_set_exit_hook(old_hook_);
        Terminal::TearDown();
    }
    // One cycle 8 ticks after the previous one; events collected.
    int cycle()
    {
        dTCounter.fetch_add(8);
        const int r = protect_polling();
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0)
            events_.push_back({ev.ev_code, ev.ev_value, {ev.ev_arg[0], ev.ev_arg[1], ev.ev_arg[2]}, 0});
        return r;
    }
    // Remote or local mode through the demo's "remote/local" input (control board
    // input 6); the cycle runs without the sampling pass, so the image stays.
    static void remote(bool on)
    {
        if (on) g_di[1].value[0].fetch_or(1u << 6);
        else g_di[1].value[0].fetch_and(~(1u << 6));
    }
    uint16_t on_bits()
    {
        g_do_flag.store(0);
        return g_do[1].on.exchange(0);
    }
    WDT_EXIT_HOOK old_hook_ = nullptr;
};

TEST_F(Cycle, InconsistentStatesRestartTheBoard)
{
    struct Case {
        const char* name;
        uint8_t zqd;
        uint16_t gz;
        bool corrupt_check_copy;
        const char* code;
    };
    const Case cases[] = {
        {"started with an unknown group state", 1, 0x1234, false, "reboot code: 51 ."},
        {"started, idle state", 1, GZ_IDLE, false, "reboot code: 51 ."},
        {"settings failing their check copy at a start", 1, GZ_START, true, "reboot code: 53 ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRELAY_T& R = g_tRelay[0];
        R.zqd = c.zqd;
        R.gz_process = c.gz;
        const TSET* p = pRunSet.load();
        const int copy = p == &tRunSet[1] ? 1 : 0;
        if (c.corrupt_check_copy) tBakSet[copy][100] ^= 0x01;
        g_exits = 0;
        testing::internal::CaptureStdout();
        cycle();
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.corrupt_check_copy) tBakSet[copy][100] ^= 0x01;
        EXPECT_NE(out.find(c.code), std::string::npos) << out;
        EXPECT_EQ(g_exits, 1);
        R.zqd = 0;
        R.gz_process = 0;
    }
    // The trip decision outside a running group.
    g_protect.sw = 0;
    g_tRelay[0].gz_process = GZ_IDLE;
    testing::internal::CaptureStdout();
    _protect_sw_tz(8);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("reboot code: 56 ."), std::string::npos) << out;
    g_tRelay[0].gz_process = 0;
}

TEST_F(Cycle, TripFailureFollowsThePositionBits)
{
    const uint32_t tzsb = pRunSet.load()->dT_TZSB;
    ASSERT_GT(tzsb, 0u);
    struct Case {
        const char* name;
        int sxwl, hzwz;
        int failed;
    };
    const Case cases[] = {
        {"current still flowing", 0, 0, 1},
        {"no current and not closed: the trip worked", 1, 0, 0},
        {"no current but still closed", 1, 1, 1},
        {"current with the closed position", 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRELAY_T& R = g_tRelay[0];
        g_protect.sw = 0;
        R.gz_process = GZ_RUN;
        R.zqd = 1;
        R.uBHDZ.dfBHDZLogic = 0;
        ResetTR(&R.tTrip_BHT40MS);
        ResetTR(&R.tTripfail_hz);
        ResetTR(&R.tTripfail_2s);
        R.tOC[0].sta.bTz = 1;
        R.tSWST.uSWST.bSXWL = c.sxwl;
        R.tSWST.uSWST.bHZWZ = c.hzwz;
        tRunPara.sysData.wSwTzCount = 0;
        on_bits();
        int fail_at = -1;
        for (uint32_t t = 0; t <= tzsb + 16; t += 8) {
            _protect_sw_tz(8);
            if (R.uBHDZ.bTZSB && fail_at < 0) fail_at = int(t + 8);
        }
        EXPECT_EQ(R.uBHDZ.bTZSB, c.failed);
        if (c.failed) EXPECT_GE(uint32_t(fail_at), tzsb) << "only after the trip-failure time";
        EXPECT_EQ(tRunPara.sysData.wSwTzCount, 1) << "one trip output per group";
        EXPECT_EQ(on_bits(), 1u << 1) << "the trip output of switch 1";
        R.tOC[0].sta.wfFlag = 0;
        _protect_sw_tz(8);
        EXPECT_EQ(R.uBHDZ.bTZOut, 0) << "cleared once the trip condition is gone";
        R.gz_process = 0;
        R.zqd = 0;
        R.tSWST.uSWST.wfFlag = 0;
    }
}

TEST_F(Cycle, LocalRequestsAreTakenOnceAndNoneIsLost)
{
    // Panel close key in local mode with the spring charged: close outputs and event
    // 258 of the public rows; the key is taken.
    g_tRelay[0].run_stu.wcn = 0;
    remote(false);
    g_run_stu.mb_hz = 1;
    ASSERT_EQ(cycle(), 0);
    EXPECT_EQ(g_run_stu.mb_hz, 0);
    EXPECT_EQ(on_bits(), 1u << 0) << "close output of switch 1";
    ASSERT_NE(first(258 + 955, 1), nullptr);
    EXPECT_EQ(first(258 + 955, 1)->code, 1213);

    // Not charged while the spring supervision is on: refused, the key stays pending
    // (switch 2, charged by default settings, would take the device's key: all on).
    for (auto& t : tRunSet)
        for (auto& w : t.tSwSet) w.bTT_WCN = 1;
    g_tRelay[0].run_stu.wcn = 1;
    g_run_stu.mb_hz = 1;
    events_.clear();
    cycle();
    // The check copies no longer match: restore before anything starts.
    for (auto& t : tRunSet)
        for (auto& w : t.tSwSet) w.bTT_WCN = 0;
    EXPECT_EQ(g_run_stu.mb_hz, 1) << "refused requests stay pending";
    EXPECT_EQ(on_bits(), 0);
    g_run_stu.mb_hz = 0;

    // The handheld tool's close works in remote mode too.
    g_tRelay[0].run_stu.wcn = 0;
    remote(true);
    g_tPDA.bPDAHz = 1;
    events_.clear();
    cycle();
    EXPECT_EQ(g_tPDA.bPDAHz, 0);
    EXPECT_NE(first(280 + 955, 1), nullptr);
    EXPECT_EQ(on_bits(), 1u << 0);

    // Panel open key in remote mode: ignored; in local mode: trip and event 259.
    g_run_stu.mb_fz = 1;
    events_.clear();
    cycle();
    EXPECT_EQ(g_run_stu.mb_fz, 1);
    EXPECT_EQ(on_bits(), 0);
    remote(false);
    cycle();
    EXPECT_EQ(g_run_stu.mb_fz, 0);
    EXPECT_NE(first(259 + 955, 1), nullptr);
    EXPECT_EQ(on_bits(), 1u << 1);

    // The panel's reset clears the published fault currents.
    g_sw_pub.ac_in[35] = 15 << 16;
    g_run_stu.button_on = 1;
    cycle();
    EXPECT_EQ(g_run_stu.button_on, 0);
    EXPECT_EQ(g_sw_pub.ac_in[35], 0);

    // The panel's operation arming lapses after 5 s.
    g_run_stu.mb_yuk = 1;
    for (int k = 0; k < 8000 / 8 - 1; ++k) cycle();
    EXPECT_EQ(g_run_stu.mb_yuk, 1);
    cycle();
    EXPECT_EQ(g_run_stu.mb_yuk, 0);
}

TEST_F(Cycle, TheGroupResetEndsTheInverseTimeGroup)
{
    TRELAY_T& R = g_tRelay[0];
    R.zqd = 1;
    R.gz_process = GZ_RESET;
    R.FsxcsGL.bFirstFlag = 1;
    R.FsxcsGL.dIjf = 1234;
    R.FsxcsGL.wFsxType = 2;
    R.uBHQD.bTBQD = 1;
    R.tOC[0].sta.bTripBak = 1;
    cycle();
    text_ += console_->take();
    EXPECT_EQ(R.zqd, 0);
    EXPECT_EQ(R.gz_process, GZ_IDLE);
    EXPECT_EQ(R.FsxcsGL.bFirstFlag, 0) << "the next start integrates afresh";
    EXPECT_EQ(R.FsxcsGL.dIjf, 0u);
    EXPECT_EQ(R.FsxcsGL.wFsxType, 2) << "the curve stays";
    EXPECT_EQ(R.uBHQD.dfBHQDLogic, 0u);
    EXPECT_EQ(R.tOC[0].sta.wfFlag, 0u);
    EXPECT_NE(text_.find("开关0整组复归\r\n"), std::string::npos) << text_;
}

TEST_F(Cycle, StatisticsPrintout)
{
    protect_stat_reset();
    rt_stat_update(&g_tRelay[1].tbl_stat, 30);
    rt_stat_update(&g_tRelay[1].tbl_stat, 50);
    protect_printf_process();
    text_ = console_->take();
    EXPECT_EQ(text_.find("[突变量启动耗时(us):]\r\nsw\tname\t\t\tmin\tmax\tavg\tsum\t\tcnt\r\n"), 0u) << text_;
    EXPECT_NE(text_.find("1\t突变量"), std::string::npos);
    EXPECT_NE(text_.find("30\t50\t40\t80"), std::string::npos) << text_;
    EXPECT_NE(text_.find("\r\n[突变量整组动作耗时(us):]\r\n[需用分闸继电器输入分位开入,防抖为0s]\r\n"), std::string::npos);
    EXPECT_NE(text_.find("\r\n[幅值整组动作耗时(us):]\r\n[需用分闸继电器输入分位开入,防抖为0s]\r\n"), std::string::npos);
}

}  // namespace
