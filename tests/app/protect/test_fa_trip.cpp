// The feeder automation's trip on a close onto a fault, through the whole path: a
// commissioned demo terminal with the sectionalizer in force and its close-onto-
// fault trip at once, the stepped co-processor feeding switch 1 through its
// simulated breaker, the real sampling pass with its sudden-change start, the 5 ms
// protection cycle and the trip relay's line. The cycle leaves a fresh sudden-
// change start alone for a few passes; an FA trip decided in one of them must
// still reach the trip output.
#include "prot_fixture.h"

#include <cstdio>

#include "fa_priv.h"
#include "protect_priv.h"

namespace {

using namespace prot;

// Sectionalizer (74, 75 = 1), close X after side A returns (76), open on loss of
// voltage (81), trip at once and lock closing on a close onto a fault (83 = 1,
// 114 = 0, 80 = 1), distributed FA off (148 = 0), X 3 s, Y 5 s, Z 0.5 s, fault
// current 5 A with no delay of its own.
const Rows kFa = {{74, 1}, {75, 1}, {76, 1}, {81, 1}, {83, 1}, {114, 0}, {80, 1}, {148, 0},
                  {101, 3}, {102, 5}, {104, 0.5}, {106, 5}, {109, 0}};
// Overcurrent stage I as `make run` commissions it (5 A, 0.1 s).
const Rows kStageI = {{2, 1}, {17, 5}, {18, 0.1f}};

constexpr int kBreaker = 1;
constexpr double kFaultA = 15;

// Side A live (the station phase voltages and, on converter input 7, the line
// voltage the FA compares); switch 1's breaker feeds its currents; phase A of its
// line carries `from_start` A from the start and 15 A from `fault_at` on.
struct Feeder {
    bool closed = true;        // breaker 1 at the start
    double from_start = 1.0;   // A on phase A
    double fault_at = -1;      // s; < 0: no timed fault
    double op_ms = 50;         // breaker operating time
    double angle = -30;        // phase-A current angle
};
// The time of a timed change that the simulator applies at sample n exactly: half
// a sample before it, so no rounding of the written time moves it to a neighbour.
double at_sample(int64_t n) { return (double(n) - 0.5) / e907::RATE; }

std::string scenario(const Feeder& f)
{
    std::string s =
        "scale 1 36.01921\nscale 3 36.01921\nscale 5 36.01921\nscale 7 36.01921\n"
        "chan 1 amp 57.735 phase 0 phys\nchan 3 amp 57.735 phase -120 phys\nchan 5 amp 57.735 phase 120 phys\n"
        "chan 7 amp 100 phase 30 phys\n"
        "scale 9 234.11223\nscale 11 234.11223\nscale 13 234.11223\n"
        "chan 11 amp 1.0 phase -150 phys\nchan 13 amp 1.0 phase 90 phys\n";
    char b[200];
    std::snprintf(b, sizeof b, "chan 9 amp %.1f phase %.1f phys\n", f.from_start, f.angle);
    s += b;
    std::snprintf(b, sizeof b, "breaker %d close 104 trip 96 pos_on 0 pos_off 1 time %.2f feeds 9,11,13,15 %s\n",
                  kBreaker, f.op_ms, f.closed ? "closed" : "open");
    s += b;
    if (f.fault_at >= 0) {
        std::snprintf(b, sizeof b, "at %.9f chan 9 amp %.1f phase %.1f phys\n", f.fault_at, kFaultA, f.angle);
        s += b;
    }
    return s;
}

class FaTrip : public Terminal {
protected:
    void TearDown() override
    {
        FA_exit();
        Terminal::TearDown();
    }
    // Commissioned with the FA rows (and stage I when asked), the FA started as
    // SystemInit starts it, the feeder played.
    void commission(const Feeder& f, bool stage_i)
    {
        Rows rows = kFa;
        if (stage_i) rows.insert(rows.end(), kStageI.begin(), kStageI.end());
        build(rows);
        if (HasFatalFailure()) return;
        FA_Init();
        watch();
        begin(scenario(f));
    }
    // The FA's trip decision on switch 1 (the pass that set a fault stage's trip
    // bit) and the group it met there, watched after every 5 ms task.
    struct Decision {
        int64_t at = -1;           // sample count of the pass
        uint32_t tick = 0, e = 0;  // its tick; ticks since the start of the group
        int zqd = 0;
        uint16_t gz = 0;
    };
    void watch()
    {
        dec_ = {};
        hook_ = [this] {
            const TRELAY_T& R = g_tRelay[0];
            const bool bit = R.tOC[7].sta.bTz || R.tOC[8].sta.bTz || R.tOC[9].sta.bTz;
            if (dec_.at < 0 && bit) {
                dec_.at = sim_->samples();
                dec_.tick = dTCounter.load();
                dec_.e = dec_.tick - R.t_rcd_qd;
                dec_.zqd = R.zqd;
                dec_.gz = R.gz_process;
            }
        };
    }
    static bool inside_window(uint32_t e) { return e >= PRT_SKIP_FROM && e <= PRT_SKIP_TO; }
    // Passes until `seconds`; the sample at which breaker 1 closed, and whether
    // switch 1's group was idle in the pass before.
    void play_to(double seconds)
    {
        const int64_t end = int64_t(seconds * e907::RATE);
        while (sim_->samples() < end) {
            const bool was_closed = sim_->breaker(kBreaker)->closed;
            const bool idle = g_tRelay[0].zqd == 0;
            pass();
            if (HasFatalFailure()) return;
            if (!was_closed && sim_->breaker(kBreaker)->closed && closed_at_ < 0) {
                closed_at_ = sim_->samples();
                idle_before_close_ = idle;
            }
        }
        text_ += console_->take();
    }
    const LineChange* trip_on() const
    {
        for (const auto& c : lines_)
            if (c.line == kLineTrip1 && c.on) return &c;
        return nullptr;
    }
    Decision dec_;
    int64_t closed_at_ = -1;
    bool idle_before_close_ = false;
};

// The fault comes inside the Y window of a closed sectionalizer, at every sample
// of one 5 ms cycle in turn: the sudden-change start is then a different number
// of samples before the pass that decides, and some decisions fall before the
// window of the start and some inside it. Each gives its trip: a decision before
// the window in its own pass, one inside it in the first pass after the window.
TEST_F(FaTrip, ACloseOntoFaultDecisionInsideTheStartWindowStillTrips)
{
    int inside = 0, outside = 0;
    for (int k = 0; k < 32; ++k) {
        const int64_t sample = int64_t(0.5 * e907::RATE) + k;
        const double at = at_sample(sample);
        SCOPED_TRACE("fault at sample " + std::to_string(sample));
        commission({.fault_at = at}, false);
        if (HasFatalFailure()) return;
        play_to(0.3);
        ASSERT_EQ(g_tRelay[0].tSDHZ.S_Status, S_YTIME) << "closed with side A live: the Y window";
        ASSERT_EQ(g_tRelay[0].zqd, 0) << "no group before the fault";
        play_to(0.65);
        ASSERT_GE(dec_.at, 0) << "the FA decided a close onto a fault\n" << text_;
        ASSERT_EQ(dec_.zqd, 1) << "inside the group of the sudden-change start";
        ASSERT_EQ(dec_.gz, GZ_RUN);
        const bool in = inside_window(dec_.e);
        (in ? inside : outside)++;
        const Event* hhgz = first(fa_row::HHGZ, 1);
        const Event* gl = first(fa_row::GL, 1);
        ASSERT_NE(hhgz, nullptr);
        ASSERT_NE(gl, nullptr);
        EXPECT_EQ(gl->seen_at, dec_.at) << "rows 72 and 41 come with the decision";
        const LineChange* trip = trip_on();
        ASSERT_NE(trip, nullptr) << "decided " << dec_.e << " ticks after the start: no trip output";
        if (in) {
            // The first pass past the window.
            EXPECT_GT(trip->tick - g_tRelay[0].t_rcd_qd, PRT_SKIP_TO) << dec_.e;
            EXPECT_LE(trip->tick - dec_.tick, uint32_t(PRT_SKIP_TO + 8 - PRT_SKIP_FROM)) << dec_.e;
        } else {
            EXPECT_EQ(trip->at, dec_.at) << "a decision outside the window trips in its own pass (" << dec_.e << ")";
        }
        EXPECT_NE(text_.find("开关0保护跳闸\r\n"), std::string::npos) << text_;
        EXPECT_EQ(first(fa_row::TZ_FAIL, 1), nullptr);
        EXPECT_FALSE(sim_->breaker(kBreaker)->closed) << "the breaker opened";
        EXPECT_EQ(g_tRelay[0].tSDHZ.S_Status, S_BSHHGZ);
        TearDown();
    }
    EXPECT_GT(inside, 0) << "some decisions fall inside the window";
    EXPECT_GT(outside, 0) << "and some before it";
}

// Tie switch (75 = 2) that closes XL after side B is lost with side A still live
// (79), Y 1 s, XL 0.5 s; its fault-memory trip at once as for the sectionalizer.
const Rows kTie = {{74, 1}, {75, 2}, {79, 1}, {83, 1}, {114, 0}, {80, 1}, {148, 0},
                   {102, 1}, {103, 0.5f}, {104, 0.5}, {106, 5}, {109, 0}};
// Side B's line voltage on the control board's spare AC row (index 15, converter
// input 10): the station channel Uab2.
void with_side_b(cfgw::Terminal& t)
{
    for (auto& r : t.ac)
        if (r.slot == 1 && r.index == 15) r.type = uint8_t(UI_UAB2 + 1), r.name = "Uab2";
}

// An open tie switch between two live feeders: side B goes dead at 1.5 s, the tie
// closes XL later and feeds side B; the fault on side B shows in its Y window, at
// every sample of one 5 ms cycle in turn, so that some decisions fall before the
// window of the sudden-change start and some inside it. Each close onto the fault
// (rows 72 and 41) is tripped: in its own pass, or in the first pass after the
// window.
TEST_F(FaTrip, ATieSwitchClosingOntoAFaultIsTrippedAlsoWhenDecidedInsideTheStartWindow)
{
    int inside = 0, outside = 0;
    for (int k = 0; k < 32; ++k) {
        const int64_t sample = int64_t(2.5 * e907::RATE) + k;
        const double at = at_sample(sample);
        SCOPED_TRACE("fault at sample " + std::to_string(sample));
        build(kTie, with_side_b);
        if (HasFatalFailure()) return;
        FA_Init();
        watch();
        closed_at_ = -1;
        std::string scn = scenario({.closed = false, .fault_at = at});
        scn += "scale 10 36.01921\nchan 10 amp 100 phase 30 phys\nat 1.5 chan 10 amp 0 phys\n";
        begin(scn);
        play_to(1.45);
        ASSERT_EQ(g_tRelay[0].tSDHZ.L_Status, L_USUAL) << "both sides live for Y: armed\n" << text_;
        play_to(2.45);
        ASSERT_NE(first(fa_row::LL_XL, 1), nullptr) << "XL over with side B dead (row 80)\n" << text_;
        ASSERT_GE(closed_at_, 0) << "the tie closed";
        ASSERT_EQ(g_tRelay[0].tSDHZ.L_Status, L_YL_TIME) << "the Y window after the close";
        ASSERT_EQ(g_tRelay[0].zqd, 0) << "no group before the fault";
        ASSERT_LT(dec_.at, 0);
        play_to(2.65);
        ASSERT_GE(dec_.at, 0) << "the FA decided a close onto a fault\n" << text_;
        ASSERT_EQ(dec_.zqd, 1) << "inside the group of the sudden-change start";
        ASSERT_EQ(dec_.gz, GZ_RUN);
        const bool in = inside_window(dec_.e);
        (in ? inside : outside)++;
        ASSERT_NE(first(fa_row::HHGZ, 1), nullptr) << "row 72";
        const Event* gl = first(fa_row::GL, 1);
        ASSERT_NE(gl, nullptr) << "row 41";
        EXPECT_EQ(gl->seen_at, dec_.at) << "rows 72 and 41 come with the decision";
        const LineChange* trip = trip_on();
        ASSERT_NE(trip, nullptr) << "decided " << dec_.e << " ticks after the start: no trip output";
        ASSERT_GE(trip->at, dec_.at) << "the trip output follows the decision";
        if (in) {
            // The first pass past the window, not a second decision of the tie
            // after its voltage timers have picked up again.
            EXPECT_GT(trip->tick - g_tRelay[0].t_rcd_qd, PRT_SKIP_TO) << dec_.e;
            EXPECT_LE(trip->tick - dec_.tick, uint32_t(PRT_SKIP_TO + 8 - PRT_SKIP_FROM))
                << "ticks from the decision to the trip output (decided " << dec_.e << " ticks after the start)";
        } else {
            EXPECT_EQ(trip->at, dec_.at) << "a decision outside the window trips in its own pass (" << dec_.e << ")";
        }
        EXPECT_NE(text_.find("开关0保护跳闸\r\n"), std::string::npos) << text_;
        EXPECT_EQ(first(fa_row::TZ_FAIL, 1), nullptr);
        EXPECT_FALSE(sim_->breaker(kBreaker)->closed) << "the breaker opened";
        EXPECT_EQ(g_tRelay[0].tSDHZ.L_Status, L_INIT) << "the Y window ended";
        TearDown();
    }
    EXPECT_GT(inside, 0) << "some decisions fall inside the window";
    EXPECT_GT(outside, 0) << "and some before it";
}

// The sectionalizer closes X after side A returns onto a line whose fault is still
// there, its group idle before the close. Every such close is tripped within
// 35 ms, with stage I in service or out of it, and rows 72 and 41 ("合后故障",
// "合后故障过流动作") are always followed by the trip output. The breaker's
// operating time puts the close at each quarter of the 5 ms cycle in turn, at two
// angles of the fault current.
TEST_F(FaTrip, EveryCloseOntoAFaultIsTrippedWithin35ms)
{
    int inside = 0;
    for (const bool stage_i : {false, true})
        for (const double angle : {-30.0, 45.0})
            for (const double op : {50.0, 51.25, 52.5, 53.75}) {
                SCOPED_TRACE(std::string(stage_i ? "stage I on" : "stage I off") + ", angle " +
                             std::to_string(angle) + ", breaker " + std::to_string(op) + " ms");
                closed_at_ = -1;
                commission({.closed = false, .from_start = kFaultA, .op_ms = op, .angle = angle}, stage_i);
                if (HasFatalFailure()) return;
                play_to(3.7);
                ASSERT_NE(first(fa_row::DD_HZ, 1), nullptr) << "the FA closed (row 81)\n" << text_;
                ASSERT_GE(closed_at_, 0) << "the breaker closed";
                EXPECT_TRUE(idle_before_close_) << "the group was idle before the close";
                ASSERT_GE(dec_.at, 0) << text_;
                if (inside_window(dec_.e)) ++inside;
                const Event* gl = first(fa_row::GL, 1);
                ASSERT_NE(gl, nullptr) << "row 41";
                ASSERT_NE(first(fa_row::HHGZ, 1), nullptr) << "row 72";
                const LineChange* trip = trip_on();
                ASSERT_NE(trip, nullptr) << "row 41 with no trip output (decided " << dec_.e
                                         << " ticks after the start)";
                EXPECT_GE(trip->at, gl->seen_at) << "the trip follows row 41";
                EXPECT_LE(trip->at - closed_at_, int64_t(0.035 * e907::RATE))
                    << "trip output " << (trip->at - closed_at_) * 1000.0 / e907::RATE << " ms after the close";
                EXPECT_EQ(first(fa_row::TZ_FAIL, 1), nullptr) << "no trip failure";
                EXPECT_EQ(first(13, 1), nullptr) << "stage I (row 13) never needed";
                EXPECT_FALSE(sim_->breaker(kBreaker)->closed) << "the breaker opened";
                EXPECT_EQ(g_tRelay[0].tSDHZ.S_Status, S_BSHHGZ);
                TearDown();
            }
    EXPECT_GT(inside, 0) << "some of the closes are decided inside the start window";
}

// A loss-of-voltage open decided in the very pass in which an earlier group of the
// switch resets: the upstream breaker has cleared a through fault, so the current
// and the voltage go together; the group ends its reset time after the current,
// the open comes Z after the voltage. The reset must not take the open's trip
// away: the next pass starts a group on it and trips. Z is stepped tick by tick
// across two passes, so that some opens meet the reset and some do not.
TEST_F(FaTrip, ALossOfVoltageOpenDecidedAsTheGroupResetsStillTrips)
{
    int met = 0, missed = 0;
    for (int k = 0; k < 16; ++k) {
        const float z = 0.3f + float(k - 24) / 1600.0f;
        SCOPED_TRACE("Z " + std::to_string(z) + " s");
        Rows rows = kFa;
        rows.push_back({102, 0.5f});   // Y 0.5 s
        rows.push_back({104, z});
        build(rows, nullptr, {{4, 0.3f}});   // internal setting 4: group reset 0.3 s after the last element
        if (HasFatalFailure()) return;
        FA_Init();
        std::vector<std::pair<int64_t, uint16_t>> gz;   // group state after each 5 ms task
        hook_ = [&] { gz.push_back({sim_->samples(), g_tRelay[0].gz_process}); };
        // 8 A through the closed switch from 1.2 s (a group, no trip: the Y window is
        // over), then no current and no voltage from 1.4 s.
        std::string scn = scenario({});
        scn += "at 1.2 chan 9 amp 8 phase -30 phys\n";
        for (int ch : {1, 3, 5, 7, 9, 11, 13}) scn += "at 1.4 chan " + std::to_string(ch) + " amp 0 phys\n";
        begin(scn);
        play_to(1.15);
        ASSERT_EQ(g_tRelay[0].tSDHZ.S_Status, S_USUAL) << text_;
        play_to(2.2);
        const Event* lv = first(fa_row::SD_FZ, 1);
        ASSERT_NE(lv, nullptr) << "row 83\n" << text_;
        bool at_reset = false;
        for (size_t i = 1; i < gz.size(); ++i)
            if (gz[i].first == lv->seen_at) at_reset = gz[i - 1].second == GZ_RESET;
        (at_reset ? met : missed)++;
        const LineChange* trip = trip_on();
        ASSERT_NE(trip, nullptr) << "row 83 with no trip output" << (at_reset ? " (decided as the group reset)" : "");
        EXPECT_GE(trip->at, lv->seen_at);
        EXPECT_LE(trip->at - lv->seen_at, 32) << "at most one pass later";
        EXPECT_FALSE(sim_->breaker(kBreaker)->closed) << "the breaker opened";
        TearDown();
    }
    EXPECT_GT(met, 0) << "some opens are decided as the group resets";
    EXPECT_GT(missed, 0) << "and some outside that pass";
}

}  // namespace
