// Earth-fault line selection on the stepped co-processor's samples: the bus
// zero-sequence voltage U01 and the zero-sequence currents of switches 1 and 2
// step up together; the selection must find the faulted line by the polarity of
// the transients, time its alarm and trip, name the other line out of zone, and
// start again after the voltage has gone.
#include "../../app/protect/prot_fixture.h"

#include <cstdio>

#include "zuze_priv.h"

namespace {

using namespace prot;

constexpr int kAcU0 = 3;                  // AC row of the bus zero-sequence voltage
constexpr int kAcI0[2] = {7, 11};         // AC rows of the I0 inputs of switches 1 and 2
constexpr int kSwCodes = 191;

int conv(int ac_index) { return g_ac_index[1][ac_index]; }

// U01 on g_ui[6], switch 2's I0 not inverted.
void zero_sequence_rows(cfgw::Terminal& t)
{
    for (auto& r : t.ac) {
        if (r.slot == 1 && r.index == kAcU0) r.type = 7;
        if (r.slot == 1 && r.index == kAcI0[1]) r.ct_inv = 0;
    }
}

struct Case {
    const char* name;
    double deg1, deg2;        // I0 angles of switches 1 and 2 (U01 at 0)
    double amp2;              // I0 of switch 2, A r.m.s.
    double amp1;              // I0 of switch 1
    bool p0dir;               // "零序功率方向投退"
    const char* ini;          // pcolcfg.ini, nullptr none
    std::vector<int> sw1;     // rows recorded (value 1) for switch 1, in order
    std::vector<int> sw2;     // for switch 2
    std::vector<int> sw3;     // for switch 3 (no I0 input, no phase currents)
    bool out_of_zone_text;
    bool voltage_mode;        // the options file turns "TT_U0jd" on
    int load = 0;             // switch 1 carries 1 A: 1 in the right rotation, 2 with B and C swapped
    bool trip = true;         // "接地选线跳闸投退" (else the alarm alone)
};

const Rows kZuze = {{36, 1}, {37, 1}, {41, 0.05f}, {47, 10}, {49, 0.2f}, {48, 0.5f}, {148, 0}};

std::string scenario(const Case& c)
{
    std::string s;
    char b[200];
    std::snprintf(b, sizeof b, "scale %d 36.01921\nchan %d amp 0 phys\n", conv(kAcU0), conv(kAcU0));
    s += b;
    for (int k = 0; k < 2; ++k) {
        std::snprintf(b, sizeof b, "scale %d %.5f\nchan %d amp 0 phys\n", conv(kAcI0[k]), kGainI, conv(kAcI0[k]));
        s += b;
    }
    if (c.load) {
        const double rot[2][3] = {{-30, -150, 90}, {-30, 90, -150}};
        for (int k = 0; k < 3; ++k) {
            std::snprintf(b, sizeof b, "scale %d %.5f\nchan %d amp 1 phase %.0f phys\n", conv(4 + k), kGainI,
                          conv(4 + k), rot[c.load - 1][k]);
            s += b;
        }
    }
    for (double at : {1.0, 3.0}) {
        std::snprintf(b, sizeof b, "at %.3f chan %d amp 30 phase 0 phys\n", at, conv(kAcU0));
        s += b;
        std::snprintf(b, sizeof b, "at %.3f chan %d amp %.3f phase %.1f phys\n", at, conv(kAcI0[0]), c.amp1, c.deg1);
        s += b;
        std::snprintf(b, sizeof b, "at %.3f chan %d amp %.3f phase %.1f phys\n", at, conv(kAcI0[1]), c.amp2, c.deg2);
        s += b;
    }
    for (int ch : {conv(kAcU0), conv(kAcI0[0]), conv(kAcI0[1])}) {
        std::snprintf(b, sizeof b, "at 2.000 chan %d amp 0 phys\n", ch);
        s += b;
    }
    return s;
}

class ZuzeSim : public Terminal, public ::testing::WithParamInterface<Case> {
protected:
    // Rows of switch sw (0-based) recorded in [from, to) samples, with their values.
    std::vector<std::pair<int, int>> rows(int sw, double from, double to) const
    {
        std::vector<std::pair<int, int>> v;
        for (const auto& e : events_) {
            if (e.seen_at < int64_t(from * e907::RATE) || e.seen_at >= int64_t(to * e907::RATE)) continue;
            const int row = int(e.code) - sw * kSwCodes;
            if (row == 1 || (row >= 32 && row <= 37)) v.push_back({row, e.value});
        }
        return v;
    }
    const Event* at(int sw, int row, int value, double from) const
    {
        for (const auto& e : events_)
            if (e.code == sw * kSwCodes + row && e.value == value && e.seen_at >= int64_t(from * e907::RATE)) return &e;
        return nullptr;
    }
};

std::vector<std::pair<int, int>> ones(std::vector<int> r)
{
    std::vector<std::pair<int, int>> v;
    for (int x : r) v.push_back({x, 1});
    return v;
}

TEST_P(ZuzeSim, SelectsTheFaultedLine)
{
    const Case& c = GetParam();
    if (c.ini) ASSERT_TRUE(test_write_file(root_.path("/app/data/pcolcfg.ini"), c.ini));
    Rows r = kZuze;
    if (c.p0dir) r.push_back({39, 1});
    if (!c.trip) r[1].second = 0;
    build(r, zero_sequence_rows, {{60, 1}});
    ASSERT_EQ(g_ui[UI_U01].chn_index, conv(kAcU0));
    ASSERT_EQ(zuze_set()[0].i0_chan, ui_sw_chn(0, UI_I0));
    ASSERT_EQ(zuze_set()[1].i0_chan, ui_sw_chn(1, UI_I0));
    if (c.voltage_mode) {
        ConsoleCapture cap;
        _getjdxxdz_inf();
        EXPECT_NE(cap.take().find("U0接地投入！\r\n"), std::string::npos);
        EXPECT_EQ(g_zuze_opt.TT_U0jd, 1);
    }
    begin(scenario(c));

    run_to(0.95);
    EXPECT_TRUE(rows(0, 0, 1).empty() && rows(1, 0, 1).empty()) << "nothing before the fault";
    const int before = requests();
    run_to(1.9);
    std::vector<int> e1 = c.sw1, e2 = c.sw2;
    e1.insert(e1.begin(), 32);
    e2.insert(e2.begin(), 32);
    EXPECT_EQ(rows(0, 1, 1.9), ones(e1)) << c.name << ": switch 1";
    EXPECT_EQ(rows(1, 1, 1.9), ones(e2)) << c.name << ": switch 2";
    EXPECT_EQ(text_.find("\r\n区外接地") != std::string::npos, c.out_of_zone_text);

    // The voltage alarm about 20 ms after the step (one cycle of phasor, 32 ticks of timer).
    const Event* u0 = at(0, 32, 1, 1.0);
    ASSERT_NE(u0, nullptr);
    EXPECT_NEAR(double(u0->seen_at) / e907::RATE, 1.035, 0.02);
    EXPECT_GT(u0->arg[0], 29 * 65536);
    EXPECT_LT(u0->arg[0], 31 * 65536) << "U01 magnitude, Q16 volts";
    // One recording request (kind 9, nine cycles) per switch at its voltage start;
    // switch 3 has neither an I0 input nor phase currents: no sudden change, and
    // in voltage mode a current below the threshold is out of zone.
    ASSERT_EQ(requests(), before + 3);
    for (int k = 0; k < 3; ++k) {
        const rcd& q = g_rcd[(rcd_tail.load() + before + k) % RCD_SLOT_NUM];
        EXPECT_EQ(q.sw, uint32_t(k));
        EXPECT_EQ(q.type, 9u);
        EXPECT_EQ(cycles_after(q), 9u);
    }
    std::vector<int> e3 = c.sw3;
    e3.insert(e3.begin(), 32);
    EXPECT_EQ(rows(2, 1, 1.9), ones(e3)) << "switch 3";

    // In-zone timers from the decision: alarm 0.2 s, trip 0.5 s.
    const Event* start = at(0, 34, 1, 1.0);
    const double t0 = start ? double(start->seen_at) / e907::RATE : double(u0->seen_at) / e907::RATE;
    if (const Event* gj = at(0, 35, 1, 1.0)) {
        EXPECT_NEAR(double(gj->seen_at) / e907::RATE - t0, 0.2, 0.007);
        EXPECT_GT(gj->arg[0], 0.45 * 65536) << "I0 magnitude";
        EXPECT_LT(gj->arg[0], 0.55 * 65536);
        EXPECT_GT(gj->arg[1], 29 * 65536) << "U01 magnitude";
        EXPECT_EQ(g_tRelay[0].tJD.sta.bGJLed, 1);
    }
    if (const Event* tz = at(0, 36, 1, 1.0)) {
        EXPECT_NEAR(double(tz->seen_at) / e907::RATE - t0, 0.5, 0.007);
        EXPECT_EQ(g_tRelay[0].tJD.sta.bTZLed, 1);
        EXPECT_EQ(g_tRelay[0].tJD.sta.bTz, 1);
    }
    if (const Event* jw = at(1, 37, 1, 1.0)) {
        EXPECT_NEAR(double(jw->arg[0]) / 65536, c.amp2, 0.05) << "I0 magnitude of switch 2";
        EXPECT_GT(jw->arg[1], 29 * 65536);
    }
    // The selection itself drives nothing: switch 1 opens only through the
    // protection's trip decision on the trip mark, after row 36; switch 2 never.
    const Event* tz = at(0, 36, 1, 1.0);
    const auto trip1 = changes(kLineTrip1);
    if (tz) {
        ASSERT_FALSE(trip1.empty());
        EXPECT_GE(trip1.front().at, tz->seen_at);
        EXPECT_TRUE(trip1.front().on);
    } else {
        EXPECT_TRUE(trip1.empty());
    }
    EXPECT_TRUE(changes(kLineTrip2).empty());

    // The voltage goes at 2 s: every row that was set returns with 0.
    run_to(2.9);
    for (int sw = 0; sw < 2; ++sw) {
        std::vector<std::pair<int, int>> back;
        for (const auto& [row, v] : rows(sw, 2, 2.9)) back.push_back({row, v});
        for (int row : {32, 33, 34, 35, 36, 37}) {
            const bool was_set = at(sw, row, 1, 1.0) != nullptr;
            int zeros = 0;
            for (const auto& [r2, v] : back)
                if (r2 == row && v == 0) ++zeros;
            EXPECT_EQ(zeros, was_set ? 1 : 0) << c.name << ": switch " << sw + 1 << " row " << row;
        }
        EXPECT_EQ(g_tRelay[sw].tJD.jd_step, JD_STEP_QD);
    }

    // A new fault at 3 s is selected again (row 1 "故障总" went with the
    // protection's group reset after the trip, so it is recorded again).
    run_to(3.9);
    EXPECT_EQ(rows(0, 3, 3.9), ones(e1)) << c.name << ": switch 1 again";
    EXPECT_EQ(rows(1, 3, 3.9), ones(e2)) << c.name << ": switch 2 again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZuzeSim,
    ::testing::Values(
        Case{"line 1 faulted", 180, 0, 0.5, 0.5, false, nullptr, {34, 35, 36, 1}, {34, 37}, {}, true, false},
        Case{"fault elsewhere", 0, 0, 0.5, 0.5, false, nullptr, {34, 37}, {34, 37}, {}, true, false},
        Case{"power angle", 90, 0, 0.5, 0.5, true, nullptr, {34}, {34, 37}, {}, true, false},
        Case{"voltage mode", 180, 0, 0, 0.5, false, "[ZUZE]\r\nTT_U0jd=1\r\n", {35, 36, 1}, {37}, {37}, true, true},
        // The bus has no line voltage in these scenarios, and no switch carries load.
        Case{"no line voltage blocks", 180, 0, 0.5, 0.5, false, "TT_Ulyy=1\r\nTT_U0jd=0\r\n", {}, {}, {}, false, false},
        Case{"no load current blocks", 180, 0, 0.5, 0.5, false, "TT_Ipwl= 1\nTT_U0jd=0", {}, {}, {}, false, false},
        // Options after "TT_U0jd" are not read.
        Case{"options end at TT_U0jd", 180, 0, 0.5, 0.5, false, "TT_U0jd=0\r\nTT_Ulyy=1\r\n", {34, 35, 36, 1}, {34, 37}, {}, true, false},
        // The phase-rotation block looks only at a switch that carries load.
        Case{"load in rotation", 180, 0, 0.5, 0.5, false, "TT_Ipph=1\r\nTT_U0jd=0\r\n", {34, 35, 36, 1}, {34, 37}, {}, true, false, 1},
        Case{"load out of rotation blocks", 180, 0, 0.5, 0.5, false, "TT_Ipph=1\r\nTT_U0jd=0\r\n", {}, {34, 37}, {}, true, false, 2},
        // Alarm without trip: finished after the alarm.
        Case{"alarm only", 180, 0, 0.5, 0.5, false, nullptr, {34, 35}, {34, 37}, {}, true, false, 0, false},
        // Below the start value (also the lowest in-zone current) no change is found.
        Case{"small current", 180, 0, 0.5, 0.04, false, nullptr, {}, {34, 37}, {}, true, false}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

}  // namespace
