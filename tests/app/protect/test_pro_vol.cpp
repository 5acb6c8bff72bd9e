// Voltage alarms, PT supervision and the zero-sequence overvoltage protection
// of the commissioned demo terminal, stepped by hand in passes of 8 ticks with
// the measured values written where the measurement path leaves them; the
// non-electrical inputs through the whole protection cycle on the stepped
// co-processor.
#include "prot_fixture.h"

#include "pro_vol_priv.h"
#include "sw_ui_priv.h"

namespace {

using namespace prot;

constexpr int EV_PUB = 955;
constexpr uint32_t kV16 = 1000, kV50 = 3000, kV70 = 5000, kV90 = 7000;   // squared limits in the fixture

class Vol : public Terminal {
protected:
    void SetUp() override
    {
        build({});
        begin("");
        edit([](TSET& t) {
            t.bTT_SOFT_GOOSE_YB = 0;   // no distributed takeover
            t.dVOL16V_SQR = kV16;
            t.dVOL50V_SQR = kV50;
            t.dVOL70V_SQR = kV70;
            t.dVOL90V_SQR = kV90;
            for (auto& v : t.tVolSet) v = VOL_SET{0, 0, 0, 0};
            for (auto& w : t.tSwSet) {
                w.bTT_bh_ptdx = w.bTT_fa_ptdx = 0;
                w.bTT_PT1_ll_check = w.bTT_PT2_ll_check = 1;
                w.bTT_3U0Tz = w.bTT_3U0Gj = 0;
            }
            for (auto& i : t.dIWL_SQR) i = 100;
            t.bTT_CheckPhase = 0;
        });
        for (auto& c : g_ui) c.m2[0] = 0;
        for (int k = 0; k < 4; ++k) g_sw_pub.m2_max[k] = g_sw_pub.m2_min[k] = 0;
        for (auto& s : g_sw) s.m2_max = s.m2_min = 0;
        g_sw_pub.ac_in[20] = g_sw_pub.ac_in[21] = 0;
        std::memset(&tPT.uPT1DX, 0, sizeof tPT.uPT1DX);
        std::memset(&tPT.uPT2DX, 0, sizeof tPT.uPT2DX);
    }
    // Changes every copy of the running settings, then loads the relays again.
    template <class F> void edit(F f)
    {
        for (auto& t : tRunSet) f(t);
        ProtectRelayInit();
    }
    template <class F> void step(uint32_t passes, F f)
    {
        for (uint32_t k = 0; k < passes; ++k) {
            tick_ += 8;
            f();
            EVENT_STRUCT ev;
            while (soe_get(0, &ev) >= 0)
                ev_.push_back({ev.ev_code, ev.ev_value, {ev.ev_arg[0], ev.ev_arg[1], ev.ev_arg[2]}, tick_});
        }
    }
    struct Ev {
        int code, value;
        int32_t arg[3];
        uint32_t tick;
    };
    const Ev* find(int code, int value) const
    {
        for (const auto& e : ev_)
            if (e.code == code && e.value == value) return &e;
        return nullptr;
    }
    int count(int code) const
    {
        int n = 0;
        for (const auto& e : ev_) n += e.code == code;
        return n;
    }
    // Every event of `codes` that is set is returned to 0, and the ring emptied.
    void quiet(std::initializer_list<int> codes)
    {
        for (int code : codes)
            if (soe_check(uint32_t(code))) soe_record_ev(uint16_t(code), 0, 0, 0, 0);
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0) {
        }
        ev_.clear();
        tick_ = 0;
    }
    uint32_t tick_ = 0;
    std::vector<Ev> ev_;
};

// Under-voltage of UAB1 (block 3, row 194): armed only after the voltage was
// present 40 ms; a dip shorter than the delay gives nothing, a longer one an
// alarm held 1 s after the voltage returns.
TEST_F(Vol, UnderVoltageArmsOnVoltageAndAlarmsOnADipLongerThanItsDelay)
{
    constexpr int kCode = 194 + EV_PUB;
    struct Case {
        const char* name;
        uint32_t delay;          // dTVol, ticks
        uint32_t present;        // ticks of voltage before the dip
        uint32_t dip;            // ticks of the dip
        bool alarm;
    };
    const Case cases[] = {
        {"never energised: no alarm", 800, 0, 3200, false},
        {"voltage for 20 ms only: not armed", 800, 32, 3200, false},
        {"0.8 s dip, 1 s delay", 1600, 1600, 1280, false},
        {"0.8 s dip, 0.5 s delay", 800, 1600, 1280, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_tVol[3] = TVOL_T{};
        edit([&](TSET& t) { t.tVolSet[3] = VOL_SET{2000, 2080, c.delay, 1}; });
        quiet({kCode});
        auto at = [](uint32_t m2) { return [m2] { g_ui[UI_UAB1].m2[0] = m2; Pro_vol(8); }; };
        step(c.present / 8, at(4000));
        const uint32_t dip_from = tick_;
        step(c.dip / 8, at(500));
        const uint32_t back = tick_;
        step(2400 / 8, at(4000));
        const Ev* on = find(kCode, 1);
        if (!c.alarm) {
            EXPECT_EQ(on, nullptr);
            continue;
        }
        ASSERT_NE(on, nullptr);
        EXPECT_NEAR(double(on->tick - dip_from), double(c.delay), 8.0);
        g_ui[UI_UAB1].m2[0] = 500;
        EXPECT_EQ(on->arg[0], chan_mag(UI_UAB1)) << "the magnitude during the dip";
        const Ev* off = find(kCode, 0);
        ASSERT_NE(off, nullptr);
        EXPECT_NEAR(double(off->tick - back), 1600.0, 8.0) << "held 1 s after the voltage returned";
        EXPECT_EQ(g_tVol[3].sta.bCYY, 1) << "armed again by the returned voltage";
    }
}

// An under-voltage of a group asks for one recording per switch measuring on that
// group when it picks up (the first block of the group only) and one more at its
// alarm when the delay is above 159 ticks; the voltage back for 40 ms allows a
// new one.
TEST_F(Vol, UnderVoltageRecordingsOncePerGroupAndSwitch)
{
    const int kept = g_rcd_type_enable[4];
    g_rcd_type_enable[4] = 1;
    struct Case {
        const char* name;
        int first;          // first block of the group: 3 or 9
        uint32_t delay;
        int per_switch;     // recordings per switch of the group
    };
    const Case cases[] = {
        {"group 1, 0.5 s delay", 3, 800, 2},
        {"group 1, 0.1 s delay", 3, 159, 1},
        {"group 2, 0.5 s delay", 9, 800, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& b : g_tVol) b = TVOL_T{};
        // Switch 1 measures on group 1, the others on group 2.
        edit([&](TSET& t) {
            for (auto& v : t.tVolSet) v = VOL_SET{0, 0, 0, 0};
            for (int k = 0; k < 3; ++k) t.tVolSet[c.first + k] = VOL_SET{2000, 2080, c.delay, 1};
            for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) t.tSwSet[sw].bTT_Power_v2 = sw != 0;
        });
        quiet({194 + EV_PUB, 195 + EV_PUB, 196 + EV_PUB, 200 + EV_PUB, 201 + EV_PUB, 202 + EV_PUB});
        const int c0 = c.first == 3 ? UI_UAB1 : UI_UAB1 + 8;
        auto all = [c0](uint32_t m2) {
            return [c0, m2] {
                for (int k = 0; k < 3; ++k) g_ui[c0 + k].m2[0] = m2;
                Pro_vol(8);
            };
        };
        ConsoleCapture quiet_console;
        step(20, all(4000));
        std::vector<uint32_t> sws;
        const int before = requests();
        step(150, all(500));
        for (int k = before; k < requests(); ++k)
            sws.push_back(g_rcd[(rcd_tail.load() + uint32_t(k)) % RCD_SLOT_NUM].sw);
        // Switches of group 2 with currents configured: 2 and 3 of the demo.
        const int switches = c.first == 3 ? 1 : 2;
        EXPECT_EQ(requests() - before, switches * c.per_switch);
        for (uint32_t sw : sws) EXPECT_EQ(sw != 0, c.first == 9) << sw;
        EXPECT_EQ(last_request().type, 4u);
        // Back for 40 ms, then a new dip: a new recording at pick-up.
        step(10, all(4000));
        const int again = requests();
        step(2, all(500));
        EXPECT_EQ(requests() - again, switches);
        for (int k = 0; k < 3; ++k) g_ui[c0 + k].m2[0] = 0;
    }
    g_rcd_type_enable[4] = kept;
}

// Every block on its own value and event code, the over-voltage elements with
// their return below the return limit and the DC blocks on the absolute value.
TEST_F(Vol, EachBlockWatchesItsValueUnderItsCode)
{
    struct Case {
        int vno;
        bool over;
        int ch;         // channel, or -20 / -21 for the DC values
        int row;
    };
    const Case cases[] = {
        {0, true, UI_UAB1, 191},      {1, true, UI_UBC1, 192},      {2, true, UI_UCA1, 193},
        {6, true, UI_UAB1 + 8, 197},  {7, true, UI_UBC1 + 8, 198},  {8, true, UI_UCA1 + 8, 199},
        {3, false, UI_UAB1, 194},     {4, false, UI_UBC1, 195},     {5, false, UI_UCA1, 196},
        {9, false, UI_UAB1 + 8, 200}, {10, false, UI_UBC1 + 8, 201}, {11, false, UI_UCA1 + 8, 202},
        {12, false, -20, 210},        {13, false, -21, 211},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.vno));
        for (auto& b : g_tVol) b = TVOL_T{};
        edit([&](TSET& t) {
            for (auto& v : t.tVolSet) v = VOL_SET{0, 0, 0, 0};
            t.tVolSet[c.vno] = c.over ? VOL_SET{5000, 4800, 160, 1} : VOL_SET{2000, 2080, 160, 1};
        });
        for (const auto& o : cases) quiet({o.row + EV_PUB});
        auto set = [&](int64_t v) {
            return [&c, v] {
                if (c.ch >= 0) g_ui[c.ch].m2[0] = uint32_t(v);
                else g_sw_pub.ac_in[-c.ch] = v;
                Pro_vol(8);
            };
        };
        const int code = c.row + EV_PUB;
        if (c.over) {
            step(40, set(6000));
            ASSERT_NE(find(code, 1), nullptr);
            EXPECT_NEAR(double(find(code, 1)->tick), 160.0, 8.0);
            EXPECT_EQ(find(code, 1)->arg[0], chan_mag(c.ch));
            step(400, set(4900));
            EXPECT_EQ(find(code, 0), nullptr) << "above the return limit it stays picked up";
            step(220, set(4000));
            ASSERT_NE(find(code, 0), nullptr);
        } else {
            // The DC values may be negative: the absolute value counts.
            step(20, set(c.ch >= 0 ? 4000 : -4000));
            step(40, set(c.ch >= 0 ? 500 : -500));
            ASSERT_NE(find(code, 1), nullptr);
            if (c.ch < 0) EXPECT_EQ(find(code, 1)->arg[0], -500) << "the DC value itself";
            else EXPECT_EQ(find(code, 1)->arg[0], chan_mag(c.ch));
        }
        int others = 0;
        for (const auto& e : ev_) others += e.code != code;
        EXPECT_EQ(others, 0) << "no other block moved";
        if (c.ch >= 0) g_ui[c.ch].m2[0] = 0;
        else g_sw_pub.ac_in[-c.ch] = 0;
    }
}

// "PT1断线" under load after 10 s, with the three line-voltage magnitudes; a 0.5 s
// return of the voltage pauses the count (does not restart it); the event and
// the abnormal state end 1 s after the condition.
TEST_F(Vol, Pt1BreakUnderLoadAfterTenSecondsToleratingAShortReturn)
{
    constexpr int kCode = 204 + EV_PUB;
    edit([](TSET& t) { t.tSwSet[0].bTT_bh_ptdx = 1; });
    g_sw[0].m2_max = 5000;   // current flows
    for (uint32_t ret : {0u, 800u}) {
        SCOPED_TRACE(ret ? "with a 0.5 s return" : "steady");
        ProtectRelayInit();
        std::memset(&tPT.uPT1DX, 0, sizeof tPT.uPT1DX);
        quiet({kCode});
        auto lost = [](bool l) {
            return [l] {
                g_sw_pub.m2_max[2] = l ? 400 : 9000;
                g_sw_pub.m2_min[2] = l ? 300 : 8800;
                PT_Check(8);
            };
        };
        step(8000 / 8, lost(true));
        step(ret / 8, lost(false));
        step((16000 - 8000) / 8 + 4, lost(true));
        const Ev* on = find(kCode, 1);
        ASSERT_NE(on, nullptr);
        EXPECT_NEAR(double(on->tick), double(16000 + ret), 8.0);
        EXPECT_EQ(on->arg[0], chan_mag(UI_UAB1));
        EXPECT_EQ(on->arg[1], chan_mag(UI_UBC1));
        EXPECT_EQ(on->arg[2], chan_mag(UI_UCA1));
        EXPECT_TRUE(pt1_yc());
        EXPECT_TRUE(pt_yc_abnormal());
        const uint32_t back = tick_;
        step(1700 / 8, lost(false));
        const Ev* off = find(kCode, 0);
        ASSERT_NE(off, nullptr);
        EXPECT_NEAR(double(off->tick - back), 1600.0, 8.0);
        EXPECT_FALSE(pt1_yc());
        EXPECT_EQ(count(205 + EV_PUB), 0) << "PT2 untouched";
    }
}

// The three break conditions, and the enables: a switch's supervision switch
// ANDs into the running enable, so a switch after the last cleared one must
// enable it again; an unmeasured group is never supervised.
TEST_F(Vol, Pt1BreakConditionsAndEnables)
{
    constexpr int kCode = 204 + EV_PUB;
    struct Case {
        const char* name;
        bool flow;
        uint32_t max, min;
        std::vector<int> enabling, cleared;   // switches with bTT_bh_ptdx / without bTT_PT1_ll_check
        bool measured;
        bool breaks;
    };
    const Case cases[] = {
        {"all lost under load", true, 400, 300, {0}, {}, true, true},
        {"all lost without load", false, 400, 300, {0}, {}, true, false},
        {"one lost, one healthy", false, 4000, 500, {0}, {}, true, true},
        {"one low, one high", false, 8000, 4000, {0}, {}, true, true},
        {"healthy", true, 8000, 7500, {0}, {}, true, false},
        {"nobody enables", true, 400, 300, {}, {}, true, false},
        {"enabled, then a later switch clears it", true, 400, 300, {0}, {2}, true, false},
        {"enabled again after the last cleared one", true, 400, 300, {0, 3}, {1, 2}, true, true},
        {"enabled only before the cleared ones", true, 400, 300, {1}, {2, 4}, true, false},
        {"group not measured", true, 400, 300, {0}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit([&](TSET& t) {
            for (auto& w : t.tSwSet) w.bTT_bh_ptdx = 0, w.bTT_PT1_ll_check = 1;
            for (int sw : c.enabling) t.tSwSet[sw].bTT_bh_ptdx = 1;
            for (int sw : c.cleared) t.tSwSet[sw].bTT_PT1_ll_check = 0;
        });
        for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
            RUN_STU_SW& r = g_tRelay[sw].run_stu;
            r.bhztt = r.bhtt = 1;
        }
        const uint16_t saved[6] = {g_sw_pub.ac_cfg_index[0], g_sw_pub.ac_cfg_index[1], g_sw_pub.ac_cfg_index[2],
                                   g_sw_pub.ac_cfg_index[3], g_sw_pub.ac_cfg_index[4], g_sw_pub.ac_cfg_index[5]};
        for (int k = 0; k < 6; ++k) g_sw_pub.ac_cfg_index[k] = c.measured ? uint16_t(k) : uint16_t(0xFFFF);
        std::memset(&tPT.uPT1DX, 0, sizeof tPT.uPT1DX);
        quiet({kCode});
        g_sw[0].m2_max = c.flow ? 5000 : 0;
        step(16100 / 8, [&] {
            g_sw_pub.m2_max[2] = c.max;
            g_sw_pub.m2_min[2] = c.min;
            PT_Check(8);
        });
        EXPECT_EQ(find(kCode, 1) != nullptr, c.breaks);
        EXPECT_EQ(pt1_yc() != 0, c.breaks);
        for (int k = 0; k < 6; ++k) g_sw_pub.ac_cfg_index[k] = saved[k];
    }
}

// Phase sequence of both groups: every difference folded into (-180°, 180°], an
// angle without reference skipped, the minimum voltage above 16 V; a reversed
// sequence alarms after 3 s.
TEST_F(Vol, PhaseSequenceFoldsAnglesAndAlarmsOnAReversedGroup)
{
    constexpr int64_t D = 65536;   // one degree, Q16
    const int64_t NONE = UI_ANGLE_NONE;
    struct Case {
        const char* name;
        int group;                  // 1 or 2
        int64_t a, b, c;            // degrees x 65536 (or NONE)
        uint32_t min;
        bool alarm;
    };
    const Case cases[] = {
        {"healthy", 1, 0, -120 * D, 120 * D, 4000, false},
        {"healthy, group 2 at 90 degrees to group 1", 2, 90 * D, -30 * D, -150 * D, 4000, false},
        {"healthy across the seam", 2, 170 * D, 50 * D, -70 * D, 4000, false},
        {"healthy, 10 degrees off", 1, 0, -110 * D, 120 * D, 4000, false},
        {"one angle without reference", 2, 0, NONE, 120 * D, 4000, false},
        {"B and C swapped, group 2", 2, 0, 120 * D, -120 * D, 4000, true},
        {"B and C swapped, group 1", 1, 0, 120 * D, -120 * D, 4000, true},
        {"B and C swapped below 16 V", 2, 0, 120 * D, -120 * D, 900, false},
    };
    edit([](TSET& t) { t.bTT_CheckPhase = 1; });
    for (int k = 0; k < 16; ++k) g_sw_pub.ac_cfg_index[k] = uint16_t(k);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtectRelayInit();
        quiet({206 + EV_PUB, 207 + EV_PUB});
        const int p0 = c.group == 1 ? UI_UA1 : UI_UA1 + 8;
        for (int k = 0; k < 16; ++k) g_ui[k].p = 0;
        g_ui[0].p = 0, g_ui[1].p = -120 * D, g_ui[2].p = 120 * D;   // group 1 healthy
        g_ui[8].p = 0, g_ui[9].p = -120 * D, g_ui[10].p = 120 * D;  // group 2 healthy
        g_ui[p0].p = c.a, g_ui[p0 + 1].p = c.b, g_ui[p0 + 2].p = c.c;
        g_sw_pub.m2_min[0] = g_sw_pub.m2_min[1] = c.min;
        g_sw_pub.m2_max[2] = g_sw_pub.m2_max[3] = g_sw_pub.m2_min[2] = g_sw_pub.m2_min[3] = 9000;
        step(5000 / 8, [] { PT_Check(8); });
        const int code = (c.group == 1 ? 206 : 207) + EV_PUB;
        const Ev* on = find(code, 1);
        EXPECT_EQ(on != nullptr, c.alarm);
        if (on) {
            EXPECT_NEAR(double(on->tick), 4800.0, 8.0);
        }
        EXPECT_EQ(count((c.group == 1 ? 207 : 206) + EV_PUB), 0) << "the other group stays quiet";
    }
}

// Zero-sequence overvoltage: a trip only on a closed switch, the alarm either way;
// nothing while PT1 is abnormal or the protection chain is off.
TEST_F(Vol, ZeroSequenceOvervoltageTripsAClosedSwitchAndAlarms)
{
    constexpr int kTz = 53, kGj = 54;
    const int kept = g_rcd_type_enable[5];
    g_rcd_type_enable[5] = 1;   // zero-sequence voltage recordings on
    struct Case {
        const char* name;
        bool closed, tz, gj, pt1, chain;
        bool trip_ev, alarm_ev;
    };
    const Case cases[] = {
        {"closed, trip and alarm", true, true, true, false, true, true, true},
        {"open, trip and alarm: alarm only", false, true, true, false, true, false, true},
        {"closed, trip only", true, true, false, false, true, true, false},
        {"closed, PT1 abnormal", true, true, true, true, true, false, false},
        {"closed, protection strap off", true, true, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit([&](TSET& t) {
            TSETSW& w = t.tSwSet[0];
            w.bTT_3U0Tz = c.tz;
            w.bTT_3U0Gj = c.gj;
            w.dBHOverU0 = 1000;
            w.dBHOverU0_fh = 960;
            w.dBHTOverU0 = 160;
            t.bTT_SOFT_BH_YB = c.chain;
        });
        TRELAY_T& R = g_tRelay[0];
        R.tOVER_U0TZ.uZOV.wfFlag = 0;
        R.tOVER_U0TZ.bU0Led = R.tOVER_U0TZ.bU0GjLed = 0;
        R.tSWST.uSWST.bHZWZ = c.closed;
        tPT.uPT1DX.bPTYC = c.pt1;
        quiet({kTz, kGj});
        const int before = requests();
        // U02 larger than U01: the larger one counts and is reported.
        step(40, [] {
            g_ui[UI_U01].m2[0] = 1500;
            g_ui[UI_U01 + 8].m2[0] = 3000;
            Pro_3U0(0, 8);
        });
        const Ev* tz = find(kTz, 1);
        const Ev* gj = find(kGj, 1);
        EXPECT_EQ(tz != nullptr, c.trip_ev);
        EXPECT_EQ(gj != nullptr, c.alarm_ev);
        if (tz) {
            EXPECT_NEAR(double(tz->tick), 160.0, 8.0);
            EXPECT_EQ(tz->arg[0], chan_mag(UI_U01 + 8));
            EXPECT_EQ(R.tOVER_U0TZ.bU0Led, 1);
            EXPECT_EQ(R.tOVER_U0TZ.uZOV.bTz, 1) << "reaches the trip decision";
        }
        if (gj) {
            EXPECT_EQ(R.tOVER_U0TZ.bU0GjLed, c.trip_ev ? 0 : 1) << "the alarm LED only without the trip LED";
        }
        EXPECT_EQ(requests() - before, int(c.trip_ev) + int(c.alarm_ev)) << "one recording per event";
        // The voltage goes: both events return.
        step(40, [] {
            g_ui[UI_U01].m2[0] = g_ui[UI_U01 + 8].m2[0] = 0;
            Pro_3U0(0, 8);
        });
        EXPECT_EQ(find(kTz, 0) != nullptr, c.trip_ev);
        EXPECT_EQ(find(kGj, 0) != nullptr, c.alarm_ev);
        EXPECT_EQ(R.tOVER_U0TZ.uZOV.bTz, 0);
        tPT.uPT1DX.bPTYC = 0;
    }
    g_rcd_type_enable[5] = kept;
}

// The non-electrical input 1 ("非电量1开入", station input 13) wired to input 8 of
// the control board, through the whole protection cycle: a tripping element
// trips switch 1 after its delay and records row 224, an alarm-only element
// records row 232 and trips nothing.
class Fdl : public Terminal {
protected:
    void run_case(bool trip)
    {
        build({}, [](cfgw::Terminal& t) { t.di.push_back({1, 8, 14, 0, 20, 0, "非电量1开入"}); });
        for (auto& t : tRunSet) {
            t.bTT_FDLTz[0] = trip;
            t.bTT_FDLGj[0] = !trip;
            t.dTFDL[0] = 160;
            t.bTT_KZ_YB = 1;
        }
        // The check copies follow the edited running settings.
        for (int i = 0; i < 2; ++i) {
            const auto* b = reinterpret_cast<const uint8_t*>(&tRunSet[i]);
            for (int k = 0; k < TSET_SIZE; ++k) tBakSet[i][k] = uint8_t(~b[k]);
        }
        ProtectRelayInit();
        begin("breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 closed\nat 1.0 di 8 on\n");
        run_to(1.5);
    }
};

TEST_F(Fdl, ATrippingInputTripsSwitchOneAfterItsDelay)
{
    run_case(true);
    const Event* on = first(224 + EV_PUB, 1);
    ASSERT_NE(on, nullptr) << text_;
    // The input is on after its 20 ms filter; the element trips 100 ms later.
    EXPECT_NEAR(double(on->seen_at), e907::RATE * (1.0 + 0.02 + 0.1), 0.012 * e907::RATE);
    EXPECT_EQ(first(232 + EV_PUB, 1), nullptr);
    const auto trips = changes(kLineTrip1);
    ASSERT_FALSE(trips.empty()) << text_;
    EXPECT_TRUE(trips[0].on);
    EXPECT_NE(text_.find("开关0保护跳闸"), std::string::npos);
    EXPECT_EQ(g_tRelay[0].tCHZ.sta.bCDWC, 0) << "the reclosing is discharged";
}

TEST_F(Fdl, AnAlarmOnlyInputRecordsItsAlarmAndTripsNothing)
{
    run_case(false);
    ASSERT_NE(first(232 + EV_PUB, 1), nullptr) << text_;
    EXPECT_EQ(first(224 + EV_PUB, 1), nullptr);
    EXPECT_TRUE(changes(kLineTrip1).empty());
}

}  // namespace
