// Synchro-check closing, the synchro-block output and islanding of switch 1 on
// the commissioned demo terminal, stepped by hand in passes of 8 ticks with the
// measured values written where the measurement path leaves them and the bus
// frequency played by the stepped co-processor. The demo has no rows for the
// remote-close and synchro-block outputs; the test wires them to the spare
// outputs 2 and 4 of the control board to see them.
#include "prot_fixture.h"

#include "pro_tq.h"
#include "pro_vol_priv.h"
#include "rt_fix.h"
#include "sw_do_priv.h"
#include "sw_ui_priv.h"

namespace {

using namespace prot;

constexpr int64_t D = 65536;                // one degree, Q16
constexpr uint32_t kLive = 4000, kDead = 1000;
constexpr uint16_t kBitClose = 1u << 0, kBitRmtClose = 1u << 2, kBitTq = 1u << 4;
constexpr int kRowTq = 92;

class Tq : public Terminal {
protected:
    void SetUp() override
    {
        build({});
        begin("chan 0 amp 1000\n");
        edit([](TSET& t) {
            t.bTT_SOFT_GOOSE_YB = 0;
            t.bTT_TQ_YB = 1;
            t.bTT_JL_YB = 1;
            t.pt2vol = UI_UAB1 + 8;   // UAB2: no compensation
            TSETSW& w = t.tSwSet[0];
            w.bTT_TQ = 1;
            w.dU_chz_yy = kLive;
            w.dU_chz_wy = kDead;
            w.dA_tq_delatA = 30 * D;
            w.dU_tq_deltaU = 0;
            w.dF_tq_deltaF = 0;
            w.bTT_jl_dy = w.bTT_jl_hz = 0;
        });
        g_sw[0].do_cfg_index[SW_DO_RMT_CLOSE] = 2;   // board output 2
        g_sw[0].do_cfg_index[11] = 4;                // board output 4
        TRELAY_T& R = g_tRelay[0];
        R.run_stu.bTQ = R.run_stu.safe_auto = R.run_stu.freq_vol = 1;
        R.run_stu.tytq = 0;
        std::memset(&tPT.uPT1DX, 0, sizeof tPT.uPT1DX);
        std::memset(&tPT.uPT2DX, 0, sizeof tPT.uPT2DX);
        take();
    }
    template <class F> void edit(F f)
    {
        for (auto& t : tRunSet) f(t);
        ProtectRelayInit();
    }
    // The pending on / off request bits of the control board, taken.
    static std::pair<uint16_t, uint16_t> take()
    {
        g_do_flag.store(0);
        return {g_do[1].on.exchange(0), g_do[1].off.exchange(0)};
    }
    // Bus and line: squared magnitudes and published angles.
    static void sides(uint32_t bus, uint32_t line, int64_t pbus, int64_t pline)
    {
        g_sw_pub.m2_max[2] = bus;
        g_ui[UI_UAB1].m2[0] = bus;
        g_ui[UI_UAB1 + 8].m2[0] = line;
        g_ui[UI_UAB1].p = pbus;
        g_ui[UI_UAB1 + 8].p = pline;
        g_ui[UI_UAB1].fz = g_ui[UI_UAB1 + 8].fz = 100;
    }
    static void closed(bool c)
    {
        USWST& u = g_tRelay[0].tSWST.uSWST;
        u.bHZWZ = c;
        u.bTZWZ = !c;
        u.bCYY = c;
    }
    // One pass of the synchro functions; the output bits it asked for are ORed up.
    void tq_pass()
    {
        tick_ += 8;
        Pro_TQHz(0, 8);
        Pro_TQBS(0);
        const auto [on, off] = take();
        on_ |= on;
        last_on_ = on, last_off_ = off;
        collect();
    }
    void collect()
    {
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0) ev_.push_back({ev.ev_code, ev.ev_value, ev.ev_arg[0], tick_});
    }
    void quiet(std::initializer_list<int> codes)
    {
        for (int code : codes)
            if (soe_check(uint32_t(code))) soe_record_ev(uint16_t(code), 0, 0, 0, 0);
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0) {
        }
        ev_.clear();
        tick_ = 0;
        on_ = 0;
    }
    struct Ev {
        int code, value;
        int32_t arg;
        uint32_t tick;
    };
    const Ev* find(int code, int value) const
    {
        for (const auto& e : ev_)
            if (e.code == code && e.value == value) return &e;
        return nullptr;
    }
    // The codes of the events raised (to 1), in order.
    std::vector<int> raised() const
    {
        std::vector<int> rows;
        for (const auto& e : ev_)
            if (e.value == 1) rows.push_back(e.code);
        return rows;
    }
    uint32_t tick_ = 0;
    uint16_t on_ = 0, last_on_ = 0, last_off_ = 0;
    std::vector<Ev> ev_;
};

// One request, ten seconds of passes: which closes, which waits and lapses.
TEST_F(Tq, ARequestClosesOnceWhenTheSidesAgreeOrOntoAHealthyDeadSide)
{
    const int64_t NONE = UI_ANGLE_NONE;
    struct Case {
        const char* name;
        uint32_t bus, line;
        int64_t pbus, pline;
        uint32_t limit;           // angle limit, Q16 degrees
        bool pt1, pt2;
        bool closes;
    };
    const Case cases[] = {
        {"live bus, dead line", kLive + 500, 100, 0, NONE, 30 * D, false, false, true},
        {"dead bus, live line", 100, kLive + 500, NONE, 0, 30 * D, false, false, true},
        {"both live, 10 degrees apart", kLive + 500, kLive + 500, 10 * D, 0, 30 * D, false, false, true},
        {"both live, 35 degrees against 30", kLive + 500, kLive + 500, 35 * D, 0, 30 * D, false, false, false},
        {"bus 170, line -170: 20 degrees apart", kLive + 500, kLive + 500, 170 * D, -170 * D, 30 * D, false, false, true},
        {"both angles without reference", kLive + 500, kLive + 500, NONE, NONE, 30 * D, false, false, false},
        {"angle test off", kLive + 500, kLive + 500, 90 * D, 0, 0, false, false, true},
        {"both live and in step, PT1 abnormal", kLive + 500, kLive + 500, 0, 0, 30 * D, true, false, false},
        {"live bus, dead line, PT2 abnormal", kLive + 500, 100, 0, NONE, 30 * D, false, true, false},
        {"dead bus, live line, PT1 abnormal", 100, kLive + 500, NONE, 0, 30 * D, true, false, false},
        {"between live and dead on both sides", 2000, 2000, 0, 0, 30 * D, false, false, false},
        // The line side is judged on the m2 of its channel alone: 0 V there is a dead
        // line, guarded only by PT2's abnormal state.
        {"live bus, line channel 0 V, PT2 healthy", kLive + 500, 0, 0, NONE, 30 * D, false, false, true},
        {"live bus, line channel 0 V, PT2 abnormal", kLive + 500, 0, 0, NONE, 30 * D, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit([&](TSET& t) { t.tSwSet[0].dA_tq_delatA = c.limit; });
        TRELAY_T& R = g_tRelay[0];
        R.tTQHz.uTQHz.wfFlag = 0;
        R.uRmtSW.bHandHz_fa = 0;
        closed(false);
        tPT.uPT1DX.bPTYC = c.pt1;
        tPT.uPT2DX.bPTYC = c.pt2;
        sides(c.bus, c.line, c.pbus, c.pline);
        quiet({kRowTq});
        R.uRmtSW.bTQHz = 1;
        tq_pass();
        EXPECT_EQ(R.uRmtSW.bTQHz, 0) << "the request is taken";
        if (c.closes) {
            ASSERT_NE(find(kRowTq, 1), nullptr);
            EXPECT_EQ(find(kRowTq, 1)->tick, 8u) << "at once";
            EXPECT_EQ(on_ & (kBitClose | kBitRmtClose), kBitClose | kBitRmtClose) << "DO 0 and DO 4";
            EXPECT_EQ(R.uRmtSW.bHandHz_fa, 1);
            EXPECT_EQ(last_off_ & kBitTq, kBitTq) << "the synchro-block output stays off";
            // The switch closes: the close is given once, the event returns.
            on_ = 0;
            closed(true);
            for (int k = 0; k < 4; ++k) tq_pass();
            EXPECT_EQ(on_ & kBitClose, 0);
            EXPECT_NE(find(kRowTq, 0), nullptr);
            EXPECT_EQ(R.tTQHz.tTQQDTime.boolTrip, 0) << "the request is dropped once closed";
            continue;
        }
        EXPECT_EQ(last_on_ & kBitTq, kBitTq) << "DO 11 on while the conditions are not met";
        for (uint32_t k = 1; k < 16000 / 8; ++k) tq_pass();
        EXPECT_EQ(R.tTQHz.tTQQDTime.boolTrip, 1) << "still pending just before 10 s";
        EXPECT_EQ(find(kRowTq, 1), nullptr);
        tq_pass();
        EXPECT_EQ(R.tTQHz.tTQQDTime.boolTrip, 0) << "lapsed after 10 s";
        EXPECT_EQ(on_ & kBitClose, 0) << "never closed";
        EXPECT_EQ(ev_.size(), 0u) << "a lapse records nothing";
        // The voltages now agree: a lapsed request does not close.
        sides(kLive + 500, 100, 0, NONE);
        tPT.uPT1DX.bPTYC = tPT.uPT2DX.bPTYC = 0;
        for (int k = 0; k < 4; ++k) tq_pass();
        EXPECT_EQ(find(kRowTq, 1), nullptr);
    }
}

// Synchro closing out of force: the request waits silently and DO 11 stays off;
// a request on a closed switch is dropped; an abnormal PT is reported once.
TEST_F(Tq, OutOfForceClosedAndAbnormalPt)
{
    TRELAY_T& R = g_tRelay[0];
    sides(kLive + 500, 100, 0, UI_ANGLE_NONE);
    struct Case {
        const char* name;
        void (*apply)();
    };
    const Case off[] = {
        {"synchro strap off", [] { g_tRelay[0].run_stu.bTQ = 0; }},
        {"synchro stopped", [] { g_tRelay[0].run_stu.tytq = 1; }},
        {"safety strap off", [] { g_tRelay[0].run_stu.safe_auto = 0; }},
    };
    for (const auto& c : off) {
        SCOPED_TRACE(c.name);
        c.apply();
        closed(false);
        quiet({kRowTq});
        R.uRmtSW.bTQHz = 1;
        tq_pass();
        EXPECT_EQ(find(kRowTq, 1), nullptr);
        EXPECT_EQ(last_off_ & kBitTq, kBitTq) << "DO 11 off";
        EXPECT_EQ(R.tTQHz.tTQQDTime.boolTrip, 1) << "still pending";
        R.run_stu.bTQ = R.run_stu.safe_auto = 1;
        R.run_stu.tytq = 0;
        ResetTR(&R.tTQHz.tTQQDTime);
    }
    // Closed already: dropped.
    closed(true);
    quiet({kRowTq});
    R.uRmtSW.bTQHz = 1;
    tq_pass();
    EXPECT_EQ(R.tTQHz.tTQQDTime.boolTrip, 0);
    EXPECT_EQ(find(kRowTq, 1), nullptr);
    // PT2 abnormal with a dead line only: the console says why nothing closes.
    closed(false);
    tPT.uPT2DX.bPTYC = 1;
    quiet({kRowTq});
    console_->take();
    R.uRmtSW.bTQHz = 1;
    tq_pass();
    tq_pass();
    const std::string text = console_->take();
    EXPECT_NE(text.find("有同期合闸需求但PT断线,不允许合闸!\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("PT断线"), text.rfind("PT断线")) << "once per request";
    EXPECT_EQ(find(kRowTq, 1), nullptr);
}

class Jl : public Tq {
protected:
    void SetUp() override
    {
        Tq::SetUp();
        edit([](TSET& t) {
            TSETSW& w = t.tSwSet[0];
            w.bTT_jl_dy = w.bTT_jl_hz = 1;
            w.dU_jl_ggdy = 9000, w.dU_jl_ggdy_fh = 8640, w.dT_jl_ggdy = 160;
            w.dU_jl_gdy = 7000, w.dU_jl_gdy_fh = 6720, w.dT_jl_gdy = 160;
            w.dU_jl_gddy = 1000, w.dU_jl_gddy_fh = 1040, w.dT_jl_gddy = 160;
            w.dU_jl_ddy = 3000, w.dU_jl_ddy_fh = 3120, w.dT_jl_ddy = 160;
            w.dU_jl_ghz = uint32_t(52 * D), w.dU_jl_ghz_fh = uint32_t(51.8 * D), w.dT_jl_ghz = 160;
            w.dU_jl_dhz = uint32_t(48 * D), w.dU_jl_dhz_fh = uint32_t(48.2 * D), w.dT_jl_dhz = 160;
            w.dU_jl_lowhz = uint32_t(46 * D), w.dU_jl_lowhz_fh = uint32_t(46.2 * D), w.dT_jl_lowhz = 160;
        });
        // The frequency channel carries a voltage, so the co-processor's reading counts.
        g_ui[g_ui_freq[0]].m2[0] = 0x40000000;
        frequency(50.0);
    }
    void frequency(double hz)
    {
        sim_->set_channel(0, 1000, 0, hz);
        sim_->step(64);
    }
    int dy_tz_ = 0;   // the voltage islanding's trip bit was seen set
    void jl_pass(int passes)
    {
        for (int k = 0; k < passes; ++k) {
            tick_ += 8;
            vol_DYJL(0, 8);
            vol_PLJL(0, 8);
            dy_tz_ |= g_tRelay[0].tDYJL.sta.bTz;
            collect();
        }
    }
};

// Islanding by voltage: each element on its band, a closed switch only, the low
// elements only on a voltage that was present and with a healthy PT1.
TEST_F(Jl, VoltageIslandingElementsTripAClosedSwitch)
{
    struct Case {
        const char* name;
        uint32_t v;
        bool closed, cyy, pt1;
        int row;   // 0: none
    };
    const Case cases[] = {
        {"very high", 9500, true, true, false, 93},
        {"high", 8000, true, true, false, 95},
        {"very low", 500, true, true, false, 94},
        {"low", 2000, true, true, false, 96},
        {"normal", 5000, true, true, false, 0},
        {"very high, open", 9500, false, true, false, 0},
        {"very low, open", 500, false, true, false, 0},
        {"very low, voltage never present", 500, true, false, false, 0},
        {"low, PT1 abnormal", 2000, true, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRELAY_T& R = g_tRelay[0];
        R.tDYJL.sta.wfFlag = 0;
        R.tDYJL.bLed = 0;
        ProtectRelayInit();
        quiet({93, 94, 95, 96});
        dy_tz_ = 0;
        closed(c.closed);
        R.tSWST.uSWST.bCYY = c.cyy;
        tPT.uPT1DX.bPTYC = c.pt1;
        for (int k = 0; k < 3; ++k) g_ui[UI_UAB1 + k].m2[0] = c.v;
        g_sw_pub.m2_max[2] = c.v;
        jl_pass(30);
        const std::vector<int> rows = raised();
        if (c.row == 0) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(R.tDYJL.sta.bTz, 0);
            continue;
        }
        ASSERT_EQ(rows, std::vector<int>{c.row});
        EXPECT_NEAR(double(find(c.row, 1)->tick), 160.0, 8.0);
        // A low trip ends once its own event cleared the voltage-present bit (the
        // trip output, once given, is held by the trip decision).
        EXPECT_EQ(dy_tz_, 1) << "reaches the trip decision";
        EXPECT_EQ(R.tDYJL.bLed, 1);
        const uint32_t k0 = pRunSet.load()->dKU[UI_UAB1], ku = k0 ? k0 : 256;
        EXPECT_EQ(find(c.row, 1)->arg, int32_t(uint64_t(sqrt_32fix(c.v)) * 256 / ku));
        EXPECT_EQ(R.tSWST.uSWST.bCYY, (c.row == 94 || c.row == 96) ? 0 : 1) << "a low trip needs the voltage back";
        tPT.uPT1DX.bPTYC = 0;
    }
}

// After a very-low trip the switch recloses onto the low voltage: no second trip
// until the voltage-present bit is set again.
TEST_F(Jl, AVeryLowTripActsAgainOnlyAfterTheVoltageCameBack)
{
    TRELAY_T& R = g_tRelay[0];
    quiet({94});
    closed(true);
    g_sw_pub.m2_max[2] = 500;
    jl_pass(30);
    ASSERT_NE(find(94, 1), nullptr);
    closed(false);
    jl_pass(30);
    ASSERT_NE(find(94, 0), nullptr);
    quiet({94});
    R.tSWST.uSWST.bHZWZ = 1;   // reclosed; the voltage-present bit stays clear
    R.tSWST.uSWST.bTZWZ = 0;
    jl_pass(60);
    EXPECT_EQ(find(94, 1), nullptr);
    R.tSWST.uSWST.bCYY = 1;
    jl_pass(30);
    EXPECT_NE(find(94, 1), nullptr);
}

// Islanding by frequency: the bands, the 44 Hz guard (the very-low element does
// not pick up and, its relay still below its limit, holds the low element back),
// a closed switch only.
TEST_F(Jl, FrequencyIslandingBandsAndTheFortyFourHertzGuard)
{
    struct Case {
        const char* name;
        double hz;
        bool closed;
        int row;
    };
    const Case cases[] = {
        {"high", 53.0, true, 98},   {"low", 47.0, true, 99},       {"very low", 45.0, true, 97},
        {"at 44 Hz", 44.0, true, 0}, {"normal", 50.0, true, 0},    {"low, open", 47.0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRELAY_T& R = g_tRelay[0];
        R.tPLJL.sta.wfFlag = 0;
        R.tPLJL.bLed = 0;
        ProtectRelayInit();
        quiet({97, 98, 99});
        closed(c.closed);
        g_sw_pub.m2_max[2] = 5000;   // the voltage elements stay quiet
        frequency(c.hz);
        jl_pass(30);
        const std::vector<int> rows = raised();
        if (c.row == 0) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(R.tPLJL.sta.bTz, 0);
            continue;
        }
        ASSERT_EQ(rows, std::vector<int>{c.row});
        EXPECT_EQ(find(c.row, 1)->arg, int32_t(double(float(c.hz)) * 65536.0));
        EXPECT_EQ(R.tPLJL.sta.bTz, 1);
        EXPECT_EQ(R.tPLJL.bLed, 1);
    }
}

}  // namespace
