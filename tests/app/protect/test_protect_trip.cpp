// A simulated fault trips its switch: from the stepped co-processor's samples
// through the sampling pass, the sudden-change start, the 5 ms protection cycle
// and overcurrent stage I to the trip relay's line and the simulated breaker's
// new position, with the fault events in their order, the fault current, the
// trip counter, one recording request and the group reset; and the cases in
// which a stage must not trip.
#include "prot_fixture.h"
#include "protect_priv.h"
#include "pro_reset.h"
#include "sw_do_priv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using namespace prot;

// Converter inputs of the demo control board (type 14) that the switches' AC rows use.
constexpr int kSw1[4] = {9, 11, 13, 15};     // switch 1 Ia Ib Ic I0
constexpr int kSw2[3] = {14, 4, 2};          // switch 2 Ia (the DC input) Ib Ic
const double kPhase[3] = {-30, -150, 90};

int conv(int ac_index) { return g_ac_index[1][ac_index]; }

std::string chan(int ch, double amp, double deg, const std::string& extra = "")
{
    char b[200];
    std::snprintf(b, sizeof b, "scale %d %.5f\nchan %d amp %.3f phase %.1f %s phys\n", ch, kGainI, ch, amp, deg,
                  extra.c_str());
    return b;
}

struct Fault {
    int ch = kSw1[0];                 // faulted converter input
    int phase = 0;                    // its phase (angle)
    double amp = 15;                  // A
    double load = 1;                  // A on every current input
    double from = 1.0, to = 1.16;     // fault, then every current 0
    std::string harm;                 // harmonic list of the fault current
    double harm_off = 0;              // time the harmonic goes (0: stays)
};

// Load on both switches' phases, station voltages, the breakers of the demo, and
// the fault.
std::string scenario(const Fault& f)
{
    std::string s;
    for (int k = 0; k < 3; ++k) {
        char b[160];
        std::snprintf(b, sizeof b, "scale %d 36.01921\nchan %d amp 57.735 phase %.0f phys\n", conv(k), conv(k),
                      k == 0 ? 0.0 : (k == 1 ? -120.0 : 120.0));
        s += b;
    }
    const int cur[5] = {kSw1[0], kSw1[1], kSw1[2], kSw2[1], kSw2[2]};
    const int ph[5] = {0, 1, 2, 1, 2};
    for (int k = 0; k < 5; ++k) s += chan(cur[k], f.load, kPhase[ph[k]]);
    s += "breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 closed\n";
    s += "breaker 2 close 97 trip 102 pos_on 2 pos_off 3 time 50 closed\n";
    char b[240];
    std::snprintf(b, sizeof b, "at %.3f chan %d amp %.3f phase %.1f %s phys\n", f.from, f.ch, f.amp, kPhase[f.phase],
                  f.harm.c_str());
    s += b;
    if (f.harm_off > 0) {
        std::snprintf(b, sizeof b, "at %.3f chan %d amp %.3f harm 2 0 0 phys\n", f.harm_off, f.ch, f.amp);
        s += b;
    }
    for (int k = 0; k < 5; ++k) {
        std::snprintf(b, sizeof b, "at %.3f chan %d amp 0 phys\n", f.to, cur[k]);
        s += b;
    }
    return s;
}

const Rows kStageI = {{2, 1}, {17, 5}, {18, 0.1f}, {148, 0}};

Rows with(Rows r, int row, float v)
{
    for (auto& x : r)
        if (x.first == row) {
            x.second = v;
            return r;
        }
    r.push_back({row, v});
    return r;
}

// What the group of switch `sw` did, watched after every 5 ms task.
struct Watch {
    uint32_t start_tick = 0, qd_drop_tick = 0, idle_tick = 0;
    uint32_t t_rcd_qd = 0;
    int starts = 0;
    bool was_zqd = false, was_qd = false;
};

class ProtectTrip : public Terminal {
protected:
    void watch(int sw)
    {
        w_ = Watch{};
        hook_ = [this, sw] {
            const TRELAY_T& R = g_tRelay[sw];
            const uint32_t now = dTCounter.load();
            if (R.zqd && !w_.was_zqd) {
                ++w_.starts;
                w_.start_tick = now;
                w_.t_rcd_qd = R.t_rcd_qd;
            }
            if (!R.zqd && w_.was_zqd && R.gz_process == GZ_IDLE) w_.idle_tick = now;
            const bool qd = R.tOC[0].sta.bQD;
            if (!qd && w_.was_qd) w_.qd_drop_tick = now;
            w_.was_zqd = R.zqd;
            w_.was_qd = qd;
        };
    }
    Watch w_;
};

TEST_F(ProtectTrip, TheBoardWiringOfTheScenario)
{
    build(kStageI);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g_ui[ui_sw_chn(0, k)].chn_index, kSw1[k]) << "switch 1 current " << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g_ui[ui_sw_chn(1, k)].chn_index, kSw2[k]) << "switch 2 current " << k;
}

struct TripCase {
    const char* name;
    int sw, phase, ch, line;
    std::vector<int> trip_codes;       // value 1, in order
    std::vector<int> clear_codes;      // value 0 once the current is gone, in order
    int pos_on, pos_off;               // input event codes of the closed / open position
};

TEST_F(ProtectTrip, AFaultTripsItsSwitchThroughStageOne)
{
    const TripCase cases[] = {
        {"switch 1, phase A", 0, 0, kSw1[0], kLineTrip1, {13, 4, 15, 2, 1, 0}, {13, 4, 2, 15, 1, 0}, 256, 257},
        {"switch 2, phase B", 1, 1, kSw2[1], kLineTrip2, {204, 196, 207, 193, 192, 191}, {204, 196, 193, 207, 192, 191},
         258, 259},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(kStageI);
        watch(c.sw);
        Fault f;
        f.ch = c.ch;
        f.phase = c.phase;
        begin(scenario(f));
        run_to(0.99);
        EXPECT_EQ(w_.starts, 0) << "the load is below every start: " << text_;
        EXPECT_TRUE(changes(c.line).empty());
        events_.clear();
        run_to(1.3);
        // Sudden-change start on the faulted phase's channel, at its threshold.
        char want[64];
        std::snprintf(want, sizeof want, "protect_tbl_qd:i=%d,", c.phase);
        EXPECT_NE(text_.find(want), std::string::npos) << text_;
        EXPECT_NE(text_.find(",dTBLValue=468.\r\n"), std::string::npos) << text_;
        std::snprintf(want, sizeof want, "开关%d保护跳闸\r\n", c.sw);
        EXPECT_NE(text_.find(want), std::string::npos) << text_;
        ASSERT_EQ(w_.starts, 1);

        std::vector<std::pair<int, int>> want_trip;
        for (int code : c.trip_codes) want_trip.push_back({code, 1});
        std::vector<std::pair<int, int>> ones;
        for (const auto& e : trail(c.trip_codes))
            if (e.second == 1) ones.push_back(e);
        EXPECT_EQ(ones, want_trip);
        const Event* trip = first(c.trip_codes[0], 1);
        ASSERT_NE(trip, nullptr);
        EXPECT_NEAR(trip->arg[c.phase] / 65536.0, 15.0, 0.3) << "the faulted phase's current";
        EXPECT_NEAR(trip->arg[(c.phase + 1) % 3] / 65536.0, 1.0, 0.05) << "a healthy phase's load";

        // One trip pulse of the row's 100 ms hold time (ends 2.5 ms early, in a 5 ms task).
        const auto tl = changes(c.line);
        ASSERT_EQ(tl.size(), 2u);
        EXPECT_TRUE(tl[0].on);
        const double pulse_ms = double(tl[1].at - tl[0].at) * 1000.0 / e907::RATE;
        EXPECT_GE(pulse_ms, 97.5);
        EXPECT_LE(pulse_ms, 102.5);
        // Stage time 0.1 s (160 ticks): the passes before the start window hand
        // their ticks to no stage, the 24 ticks credited by the sudden-change
        // start make up for them, so the output comes within one pass of 160 ticks
        // from the start.
        const uint32_t after = tl[0].tick - w_.t_rcd_qd;
        EXPECT_GE(after + 8u, 160u);
        EXPECT_LT(after, 160u + 8u);
        std::printf("[ trip time ] %s: stage 0.1 s, fault to relay line %.2f ms (%u ticks after the start)\n", c.name,
                    double(tl[0].at - int64_t(f.from * e907::RATE)) * 1000.0 / e907::RATE, after);
        // The select relay is pulled at the start.
        const auto sel = changes(kLineSelect);
        ASSERT_FALSE(sel.empty());
        EXPECT_TRUE(sel[0].on);
        EXPECT_LE(sel[0].tick - w_.start_tick, 8u);

        EXPECT_NEAR(double(g_sw_pub.ac_in[35 + c.phase]) / 65536.0, 15.0, 0.3) << "fault current published";
        EXPECT_EQ(tRunPara.sysData.wSwTzCount, 1);
        ASSERT_EQ(requests(), 1) << "one recording request";
        EXPECT_EQ(int(last_request().sw), c.sw);
        EXPECT_EQ(int(last_request().type), 3);
        EXPECT_EQ(cycles_after(last_request()), 9u);
        // The breaker opened: closed-position input off, open-position input on.
        ASSERT_NE(first(c.pos_on, 0), nullptr);
        ASSERT_NE(first(c.pos_off, 1), nullptr);
        EXPECT_GT(first(c.pos_on, 0)->seen_at, tl[0].at);
        // The events return to 0 once the current is gone.
        std::vector<std::pair<int, int>> want_clear;
        for (int code : c.clear_codes) want_clear.push_back({code, 0});
        std::vector<std::pair<int, int>> zeros;
        for (const auto& e : trail(c.clear_codes))
            if (e.second == 0) zeros.push_back(e);
        EXPECT_EQ(zeros, want_clear);

        // The group resets 8000 ticks after stage I dropped; the select relay with it.
        run_to(6.5);
        std::snprintf(want, sizeof want, "开关%d整组复归\r\n", c.sw);
        EXPECT_NE(text_.find(want), std::string::npos) << text_;
        ASSERT_NE(w_.qd_drop_tick, 0u);
        ASSERT_NE(w_.idle_tick, 0u);
        EXPECT_GE(w_.idle_tick - w_.qd_drop_tick, 8000u);
        EXPECT_LE(w_.idle_tick - w_.qd_drop_tick, 8000u + 16u);
        const auto sel2 = changes(kLineSelect);
        ASSERT_EQ(sel2.size(), 2u) << "on at the start, off at the group reset";
        EXPECT_FALSE(sel2[1].on);
        EXPECT_GE(sel2[1].tick, w_.idle_tick);
        EXPECT_LE(sel2[1].tick - w_.idle_tick, 8u);
        EXPECT_EQ(changes(c.line).size(), 2u) << "one trip per group";
        EXPECT_EQ(g_tRelay[c.sw].gz_process, GZ_IDLE);
        TearDown();
    }
}

// Every stage that picks up requests its own recording, two in one pass too:
// 128 A picks up stage I (5 A, trips) and stage II (100 A, alarms only) together.
TEST_F(ProtectTrip, EachStagePickingUpRequestsItsRecording)
{
    struct Case {
        const char* name;
        double amp;
        int recordings;
    };
    const Case cases[] = {
        {"128 A: stages I and II in one pass", 128, 2},
        {"15 A: stage I only", 15, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(with(with(with(kStageI, 3, 0), 19, 100), 20, 99));
        Fault f;
        f.amp = c.amp;
        begin(scenario(f));
        run_to(0.99);
        const uint32_t tail = rcd_tail.load();
        ASSERT_EQ(requests(), 0);
        int both_at = -1;   // dTCounter of the pass in which stage II picked up beside stage I
        hook_ = [&] {
            const TRELAY_T& R = g_tRelay[0];
            if (both_at < 0 && R.tOC[0].sta.bQD && R.tOC[1].sta.bQD) both_at = int(dTCounter.load());
        };
        run_to(1.3);
        ASSERT_EQ(requests(), c.recordings);
        for (int k = 0; k < c.recordings; ++k) {
            const rcd& r = g_rcd[(tail + uint32_t(k)) % RCD_SLOT_NUM];
            EXPECT_EQ(int(r.type), 3) << k;
            EXPECT_EQ(int(r.sw), 0) << k;
        }
        if (c.recordings == 2) {
            EXPECT_GE(both_at, 0) << "both stages picked up";
            EXPECT_EQ(g_rcd[tail % RCD_SLOT_NUM].dt_begin, g_rcd[(tail + 1) % RCD_SLOT_NUM].dt_begin) << "in one pass";
        }
        TearDown();
    }
}

// A loaded board lets the co-processor's samples pile up: one pass of the sampling
// thread then drains tens of milliseconds at once and runs a single 5 ms task. The
// stage time still follows the samples: a backlog across the sudden-change start
// (the passes that hand the first ticks of the start to no stage never come) or
// across the start window gives the 0.1 s stage its time within the same pass as
// on time, never the 24 credited ticks on top of the whole start.
TEST_F(ProtectTrip, AStageKeepsItsTimeWhenTheSamplesComeInABacklog)
{
    struct Backlog {
        const char* name;
        double from_ms, to_ms;   // drained in one pass, relative to the fault
    };
    const Backlog cases[] = {
        {"10 ms across the fault", -3, 7},
        {"20 ms across the fault", -2, 18},
        {"40 ms across the fault", -5, 35},
        {"the start, then 18 ms", 2, 20},
        {"25 ms across the start window", 6, 31},
        {"150 ms across the fault, the stage time inside", -10, 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(kStageI);
        watch(0);
        Fault f;
        begin(scenario(f));
        run_to(f.from + c.from_ms / 1000.0);
        const int64_t end = int64_t((f.from + c.to_ms / 1000.0) * e907::RATE);
        pass(int(end - sim_->samples()));
        run_to(1.5);
        ASSERT_EQ(w_.starts, 1);
        const auto tl = changes(kLineTrip1);
        ASSERT_FALSE(tl.empty()) << text_;
        const uint32_t after = tl[0].tick - w_.t_rcd_qd;
        const double ms = double(tl[0].at - int64_t(f.from * e907::RATE)) * 1000.0 / e907::RATE;
        std::printf("[ trip time ] backlog %s: fault to relay line %.2f ms (%u ticks after the start)\n", c.name, ms,
                    after);
        EXPECT_GE(after + 8u, 160u);
        EXPECT_GE(ms, 95.0);
        if (c.to_ms < 100) {
            EXPECT_LT(after, 160u + 8u);
        } else {
            // The start step takes the 5 ms task that ends the backlog; the stage,
            // its time long run out, operates in the next one.
            EXPECT_GT(tl[0].at, end);
            EXPECT_LE(tl[0].at - end, 2 * 32) << "the second 5 ms task after the backlog";
        }
        TearDown();
    }
}

TEST_F(ProtectTrip, AnInstantaneousStageTripsAfterTheStartWindow)
{
    build(with(kStageI, 18, 0));
    watch(0);
    Fault f;
    begin(scenario(f));
    run_to(1.3);
    const auto tl = changes(kLineTrip1);
    ASSERT_FALSE(tl.empty());
    const uint32_t after = tl[0].tick - w_.t_rcd_qd;
    EXPECT_GE(after, 36u) << "never inside the 24..35 tick window after a sudden-change start";
    EXPECT_LT(after, 36u + 8u);
    const double ms = double(tl[0].at - int64_t(f.from * e907::RATE)) * 1000.0 / e907::RATE;
    EXPECT_GE(ms, 22.0);
    EXPECT_LE(ms, 29.0);
    std::printf("[ trip time ] stage 0 s: fault to relay line %.2f ms (%u ticks after the start)\n", ms, after);
}

// With the sudden-change threshold at its maximum (internal row 2, 25 A: above the
// 1 A -> 15 A step), the amplitude start takes the fault: at once, as the fault
// waveform is symmetric, back-dated by 40 ticks, and the stage operates within one
// pass of its time from that start.
TEST_F(ProtectTrip, AnAmplitudeStartTakesAFaultTheSuddenChangeMisses)
{
    build(kStageI, nullptr, {{2, 25}});
    watch(0);
    Fault f;
    begin(scenario(f));
    run_to(1.3);
    EXPECT_EQ(text_.find("protect_tbl_qd:"), std::string::npos) << text_;
    EXPECT_NE(text_.find("开关0辐值启动(bFZJS=1)\r\n"), std::string::npos) << text_;
    ASSERT_EQ(w_.starts, 1);
    EXPECT_EQ(w_.t_rcd_qd + 40, w_.start_tick) << "back-dated by the 25 ms already measured";
    const auto tl = changes(kLineTrip1);
    ASSERT_FALSE(tl.empty());
    const uint32_t after = tl[0].tick - w_.t_rcd_qd;
    EXPECT_GE(after + 8u, 160u);
    EXPECT_LT(after, 160u + 8u);
    EXPECT_NE(first(13, 1), nullptr);
}

// The amplitude start under a backlog: the sudden-change start kept out by its
// threshold, the fault's first samples drained in one pass. A pickup first seen in
// that pass has lasted at most the part of the backlog after the fault, not the
// whole backlog: the 25 ms start timer must not run out on it, nor the start be
// back-dated by 25 ms it never measured. With the symmetry test at work (the start
// comes once a whole cycle of the fault is in) and without it (internal row 1 at 0:
// the 25 ms timer starts the switch), the 0.1 s stage operates no earlier than on
// time and at most one pass later, or, when the backlog holds the whole stage
// time, in the second 5 ms task after it.
TEST_F(ProtectTrip, AnAmplitudeStartKeepsItsTimeWhenTheSamplesComeInABacklog)
{
    struct Variant {
        const char* name;
        Rows internal;
    };
    const Variant variants[] = {
        {"symmetry test", {{2, 25}}},
        {"25 ms timer", {{2, 25}, {1, 0}}},
    };
    struct Backlog {
        const char* name;
        double from_ms, to_ms;   // drained in one pass, relative to the fault
    };
    const Backlog cases[] = {
        {"30 ms, ending 4 ms after the fault", -26, 4},
        {"30 ms, ending 7 ms after the fault", -23, 7},
        {"40 ms, ending 10 ms after the fault", -30, 10},
        {"25 ms, ending 16 ms after the fault", -9, 16},
        {"the pickup on time, then 20 ms", 9, 29},
        {"60 ms across the fault", -10, 50},
        {"150 ms across the fault, the stage time inside", -10, 140},
    };
    const auto trip_ms = [this](const Fault& f, const std::vector<LineChange>& tl) {
        return double(tl[0].at - int64_t(f.from * e907::RATE)) * 1000.0 / e907::RATE;
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        // On time, the reference.
        build(kStageI, nullptr, v.internal);
        watch(0);
        Fault f;
        f.to = 1.4;
        begin(scenario(f));
        run_to(1.5);
        EXPECT_EQ(text_.find("protect_tbl_qd:"), std::string::npos) << text_;
        ASSERT_EQ(w_.starts, 1);
        auto tl = changes(kLineTrip1);
        ASSERT_FALSE(tl.empty()) << text_;
        const double on_time = trip_ms(f, tl);
        std::printf("[ trip time ] amplitude start (%s), on time: fault to relay line %.2f ms\n", v.name, on_time);
        TearDown();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            build(kStageI, nullptr, v.internal);
            watch(0);
            begin(scenario(f));
            run_to(f.from + c.from_ms / 1000.0);
            const int64_t end = int64_t((f.from + c.to_ms / 1000.0) * e907::RATE);
            pass(int(end - sim_->samples()));
            run_to(1.5);
            EXPECT_EQ(text_.find("protect_tbl_qd:"), std::string::npos) << text_;
            ASSERT_EQ(w_.starts, 1);
            tl = changes(kLineTrip1);
            ASSERT_FALSE(tl.empty()) << text_;
            const double ms = trip_ms(f, tl);
            std::printf("[ trip time ] amplitude start (%s), backlog %s: fault to relay line %.2f ms\n", v.name,
                        c.name, ms);
            // Within one sample tick: a backlog that ends between two ticks moves
            // the later passes against the samples.
            EXPECT_GE(ms, on_time - 0.63) << "never earlier than on time";
            // The phasors are seen at the end of the backlog only: a pickup first
            // seen there is taken as one cycle old, so the stage operates at most
            // its time after one cycle before the end of the backlog, one pass late.
            EXPECT_LE(ms, std::max(on_time, c.to_ms - 5.0 + 100.0) + 5.01) << "at most one pass later";
            TearDown();
        }
    }
}

struct NoTripCase {
    const char* name;
    Rows rows;
    Fault fault;
    bool start, events, relay;      // a start, the trip events, the trip relay
    int row_seen;                   // a row of switch 1 that must have been set (-1 none)
};

TEST_F(ProtectTrip, CasesInWhichTheStageDoesNotTrip)
{
    Fault low;
    low.amp = 4.5;
    Fault inrush_kept;
    inrush_kept.harm = "harm 2 3 0";
    const NoTripCase cases[] = {
        {"4.5 A: started, below the pickup", kStageI, low, true, false, false, -1},
        {"stage I off: alarm only", with(kStageI, 2, 0), Fault{}, true, false, false, 14},
        {"outputs strap off: events, no relay", with(kStageI, 144, 0), Fault{}, true, true, false, -1},
        {"distributed takeover", with(kStageI, 148, 1), Fault{}, true, false, false, -1},
        {"second harmonic blocks", with(kStageI, 11, 1), inrush_kept, true, false, false, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.rows);
        watch(0);
        begin(scenario(c.fault));
        run_to(1.5);
        EXPECT_EQ(w_.starts > 0, c.start) << text_;
        EXPECT_EQ(first(13, 1) != nullptr, c.events);
        EXPECT_EQ(!changes(kLineTrip1).empty(), c.relay);
        EXPECT_EQ(first(0, 1) != nullptr, c.events) << "the protection summary only with a trip";
        if (c.row_seen >= 0) EXPECT_NE(first(c.row_seen, 1), nullptr) << "row " << c.row_seen;
        TearDown();
    }
}

TEST_F(ProtectTrip, TheHarmonicBlockEndsWithTheHarmonic)
{
    build(with(kStageI, 11, 1));
    watch(0);
    Fault f;
    f.harm = "harm 2 3 0";
    f.harm_off = 1.1;
    f.to = 1.4;
    begin(scenario(f));
    run_to(1.1);
    EXPECT_NE(first(55, 1), nullptr) << "涌流谐波闭锁";
    EXPECT_TRUE(changes(kLineTrip1).empty());
    run_to(1.4);
    const auto tl = changes(kLineTrip1);
    ASSERT_FALSE(tl.empty()) << "the stage trips once the harmonic is gone";
    EXPECT_GT(tl[0].at, int64_t(1.1 * e907::RATE));
    EXPECT_NE(first(55, 0), nullptr);
}

TEST_F(ProtectTrip, NoOutputWhileAnErrorIsRegistered)
{
    build(kStageI);
    watch(0);
    Fault f;
    f.to = 1.6;
    begin(scenario(f));
    run_to(0.9);
    rt_err_set(3, 0);
    ASSERT_NE(rt_err_count(), 0);
    run_to(1.3);
    EXPECT_TRUE(changes(kLineTrip1).empty());
    EXPECT_EQ(first(13, 1), nullptr);
    EXPECT_EQ(protect_polling(), -1);
    rt_err_clr(3, 0);
    run_to(1.5);
    const auto tl = changes(kLineTrip1);
    ASSERT_FALSE(tl.empty()) << "the start held by the sampling path is processed once cleared";
    EXPECT_GT(tl[0].at, int64_t(1.3 * e907::RATE));
    EXPECT_NE(first(13, 1), nullptr);
}

// Current rows on a range without gain (scale 18): the factor reads 1.0, the
// stage trips and its events carry the magnitudes.
void scale18(cfgw::Terminal& t)
{
    for (auto& a : t.ac)
        if (a.owner == 1) a.scale = 18;
}

TEST_F(ProtectTrip, CurrentRowsWithoutGainTripWithEvents)
{
    build(kStageI, scale18);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g_ui[ui_sw_chn(0, k)].m2_factor_k, 0) << "no gain on this range";
    watch(0);
    Fault f;
    f.load = 0;
    begin(scenario(f));
    run_to(1.3);
    const Event* e = first(13, 1);
    ASSERT_NE(e, nullptr) << text_;
    EXPECT_GT(e->arg[0], 0) << "magnitude with the factor read as 1.0";
    EXPECT_FALSE(changes(kLineTrip1).empty());
    EXPECT_GT(g_sw_pub.ac_in[35], 0);
}

}  // namespace

namespace {

std::string sim_file(const char* name)
{
    std::string here = __FILE__;
    std::string text;
    const std::string path = here.substr(0, here.rfind('/')) + "/../../../sim/" + name;
    EXPECT_TRUE(test_read_file(path, &text)) << path;
    return text;
}

// The scenario `make run` plays loads every switch's current rows below the
// commissioned stage I pickup (5 A) and plays the station voltages, on the
// converter inputs the control board maps the demo's AC rows to.
TEST_F(ProtectTrip, TheDefaultScenarioLoadsEveryCurrentRowBelowThePickup)
{
    build(kStageI);
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.load(sim_file("default.scn"), &err)) << err;
    const cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    for (const auto& r : t.ac) {
        if (r.type == 0) continue;
        const int in = conv(r.index);
        SCOPED_TRACE(r.name + " on input " + std::to_string(in));
        const e907::Channel& c = sim.channel(in);
        if (r.owner == 0) {
            if (r.type <= 3) EXPECT_NEAR(c.amp * c.scale / 36.01921, 57.735, 0.01) << "phase voltage";
            continue;
        }
        const double amps = c.amp * c.scale / kGainI;
        if (in == 14) {
            EXPECT_EQ(amps, 0.0) << "the DC reading's input stays silent";
        } else if (r.type == 4) {
            EXPECT_EQ(amps, 0.0) << "zero-sequence current of a balanced load";
        } else {
            EXPECT_GT(amps, 0.5);
            EXPECT_LT(amps, 2.0) << "well below the 5 A pickup";
        }
    }
    // Played on the terminal: nothing starts, nothing trips.
    watch(0);
    begin(sim_file("default.scn"));
    run_to(2.0);
    for (int sw = 0; sw < 3; ++sw) EXPECT_EQ(g_tRelay[sw].zqd, 0) << "switch " << sw + 1;
    EXPECT_EQ(w_.starts, 0) << text_;
    EXPECT_TRUE(lines_.empty()) << "no relay moved";
    EXPECT_EQ(first(0, 1), nullptr);
}

TEST_F(ProtectTrip, TheFaultScenarioTripsSwitchOne)
{
    build(kStageI);
    watch(0);
    begin(sim_file("fault.scn"));
    run_to(9.9);
    EXPECT_EQ(w_.starts, 0);
    run_to(10.4);
    EXPECT_NE(first(13, 1), nullptr);
    EXPECT_NE(first(0, 1), nullptr);
    const auto tl = changes(kLineTrip1);
    ASSERT_EQ(tl.size(), 2u);
    EXPECT_NE(first(257, 1), nullptr) << "the breaker reports open";
    EXPECT_NE(text_.find("开关0保护跳闸\r\n"), std::string::npos) << text_;
    for (int sw = 1; sw < 3; ++sw) EXPECT_EQ(g_tRelay[sw].uBHDZ.bTZOut, 0) << "switch " << sw + 1;
}

// The automatic reset of a closed switch whose fault has gone waits for the
// breaker: its currents stop as its contacts part, but its position input reads
// open only after the debounce, and in between the switch still reads closed.
// The trip indication (run status "dz" = 2, the panel's trip LED) must live
// through that window and stay while the switch is open; once the switch is
// closed again, with the fault gone, the same reset clears it.
TEST_F(ProtectTrip, TheTripIndicationOutlivesTheBreakersTravel)
{
    build(kStageI);
    begin(sim_file("fault.scn"));
    const int keep_on = tRunPara.bAutoRst;
    const uint32_t keep_t = tRunPara.dTRstT;
    tRunPara.bAutoRst = 1;
    tRunPara.dTRstT = 0;   // only the per-switch reset
    // The main loop's action summary and polling visit after every 5 ms task:
    // far more often than its 500 ms, so a visit is sure to fall into the window.
    bool tripped = false, lost = false;
    hook_ = [&] {
        app_action_result();
        app_polling_signal_reset();
        const uint8_t dz = g_tRelay[0].run_stu.dz;
        if (dz == 2) tripped = true;
        else if (tripped && g_tRelay[0].run_stu.sw != 1) lost = true;
    };
    run_to(10.6);
    EXPECT_NE(text_.find("开关0保护跳闸\r\n"), std::string::npos) << text_;
    ASSERT_TRUE(tripped);
    EXPECT_FALSE(lost) << "the indication went before the breaker was seen open";
    EXPECT_EQ(g_tRelay[0].run_stu.sw, 1) << "the breaker reports open";
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 2);
    EXPECT_EQ(first(1254, 1), nullptr) << "no signal reset (\"信号复归\") yet";

    // The short circuit has gone by 11 s; closing the breaker resets the indication.
    run_to(11.5);
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 2) << "an open switch keeps it";
    hook_ = [] {
        app_action_result();
        app_polling_signal_reset();
    };
    ASSERT_EQ(sw_do(0, SW_DO_CLOSE, DO_ON), 0);
    run_to(11.7);
    ASSERT_EQ(sw_do(0, SW_DO_CLOSE, DO_OFF), 0);
    run_to(12.0);
    EXPECT_EQ(g_tRelay[0].run_stu.sw, 2) << "the breaker reports closed";
    EXPECT_EQ(g_tRelay[0].run_stu.dz, 0) << text_;
    EXPECT_NE(first(1254, 1), nullptr);
    tRunPara.bAutoRst = keep_on;
    tRunPara.dTRstT = keep_t;
}

}  // namespace
