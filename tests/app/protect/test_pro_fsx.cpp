// Inverse-time overcurrent: trip times of the three curves against the
// IEC 60255-151 formula t = K / ((I/Ip)^a - 1), the start and drop-out rules,
// the time bounds, the enable straps, and the operate event with its fault
// currents and recording request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "adc.h"
#include "protect_rec.h"
#include "pro_fsx_priv.h"
#include "../records/rcd_fixture.h"
#include "rcd.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "test_root.h"

namespace {

constexpr uint32_t IP = 1000;   // pickup current, amplitude units

// K is in seconds and becomes ticks at 1600 per second in curve(). The type is written to wFsxType
// and also indexes Point::exact, so it has to stay within 0 to 2.
struct Curve { uint16_t type; double K, alpha; const char* name; };
const Curve kCurves[] = {
    {0, 0.14, 0.02, "standard inverse"},
    {1, 13.5, 1.0, "very inverse"},
    {2, 80.0, 2.0, "extremely inverse"},
};

// Drives fsxGL() on switch 0 in passes of 8 ticks (5 ms), with current and clock set by hand, so
// trip times come out in exact ticks. The settings, the clock and the relay state are globals that
// the tests write directly.
class Fsx : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved ahead of the assertion below: if that fails, SetUp returns early but gtest still
        // runs TearDown, which restores from these copies.
        saved_set = pRunSet.load();
        std::memcpy(static_cast<void*>(&saved_copy), static_cast<const void*>(&tRunSet[0]), sizeof saved_copy);
        saved_tick = dTCounter.load();
        // The fault recorder without its threads, on a terminal whose switches 1
        // and 2 have analog channels: the operate event's recording request is
        // seen in its ring.
        std::string err;
        ASSERT_TRUE(bench.open(root.path("/app/data"), &err)) << err;
        TSET& s = tRunSet[0];
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.bTT_BH_YB = 1;
        s.bTT_SOFT_BH_YB = 1;
        TSETSW& w = s.tSwSet[0];
        w.bTT_FSX = 1;
        w.dIglfsx = IP;
        // Drop-out level, 960 here: an operated element holds at 970 and releases at 950.
        w.dIglfsx098 = IP * 96 / 100;
        // Start level of the integration, 1050 here. A current between 1000 and 1050 picks up but
        // does not integrate.
        w.dIglfsx105 = IP * 105 / 100;
        // The bounds are in ticks: 40 is 25 ms and 15998400 is 9999 s.
        w.dRVS_MIN_T = 40;
        w.dRVS_MAX_T = 15998400;
        pRunSet.store(&s);
        protect_init();
        run_status_init();
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(g_ui, 0, sizeof g_ui);
        soe_ring_clear();
        rcdt::build_maps();
        // Runs after protect_init() so that the initialisation cannot overwrite the start state.
        start();
    }
    void TearDown() override
    {
        std::memcpy(static_cast<void*>(&tRunSet[0]), static_cast<const void*>(&saved_copy), sizeof saved_copy);
        pRunSet.store(saved_set);
        dTCounter.store(saved_tick);
        protect_init();
        std::memset(g_ui, 0, sizeof g_ui);
        soe_ring_clear();
        bench.close();
    }
    TestRoot root;
    rcdt::Bench bench;
    // Recording requests waiting in the recorder's ring, and the newest one.
    static int requests() { return rcd_get_fifo_count(rcd_head.load(), rcd_tail.load(), RCD_SLOT_NUM); }
    // The head is the next slot to fill, so the newest request lies one before it. Adding
    // RCD_SLOT_NUM first makes head 0 lead to the last slot.
    static const rcd& last_request() { return g_rcd[(rcd_head.load() + RCD_SLOT_NUM - 1) % RCD_SLOT_NUM]; }
    static uint32_t cycles_after(const rcd& r) { return (r.dt_end - r.dt_begin - RCD_PRE_DOTS) / RCD_DOTS_PER_CYCLE; }
    static TSETSW& w() { return tRunSet[0].tSwSet[0]; }
    // A protection start one pass ago.
    static void start()
    {
        dTCounter.store(100000);
        g_tRelay[0].zqd = 1;
        // Puts the start 8 ticks back, so the first pass is credited with 8 ticks like the later
        // ones.
        g_tRelay[0].t_rcd_qd = dTCounter.load() - 8;
        g_tRelay[0].FsxcsGL = FSXCS{};
        g_tRelay[0].uGLFSX.wfFlag = 0;
    }
    static void pass(uint32_t I)
    {
        g_sw[0].fz_max = I;
        fsxGL(0, 8);
        // The clock moves on after the pass, so the first pass after start() still sees the time
        // that start() set.
        dTCounter.fetch_add(8);
    }
    // Ticks from the start to the operation at current I, 0 when it never operates.
    static uint32_t trip_ticks(uint32_t I, uint32_t max_passes = 200000)
    {
        for (uint32_t n = 0; n < max_passes; ++n) {
            pass(I);
            if (g_tRelay[0].uGLFSX.bFXDZ) return g_tRelay[0].FsxcsGL.dDelayTime;
        }
        return 0;
    }
    static void curve(const Curve& c)
    {
        w().wFsxType = c.type;
        // Gives 224, 21600 and 128000 ticks for the three curves.
        w().dTglfsx = uint32_t(std::lround(c.K * 1600));
    }
    TSET* saved_set = nullptr;
    TSET saved_copy;
    uint32_t saved_tick = 0;
};

TEST_F(Fsx, PowerTablesOfTheStandardCurve)
{
    // 16.16 fixed point: entry 0 is 1^0.02 = 65536 and entry 1 is 2^0.02, about 1.01396, stored as
    // 66451.
    for (int c = 1; c <= FSX_INT_NUM; ++c)
        EXPECT_EQ(INT002[c - 1], uint32_t(std::lround(65536 * std::pow(double(c), 0.02)))) << c;
    for (int k = 0; k < FSX_DEC_NUM; ++k)
        EXPECT_EQ(DEC002[k], uint32_t(std::lround(65536 * std::pow(1 + (k + 1) / 256.0, 0.02)))) << k;
}

TEST_F(Fsx, TripTimesFollowTheIecCurves)
{
    // At 2 Ip the very inverse time is 13.5 s = 21600 ticks, a whole number of passes. Reaching
    // the limit exactly is not enough, so the trip comes one pass later at 21608. Extremely
    // inverse needs 42666.7 ticks, and the next pass boundary is 42672.
    struct Point { double ratio; uint32_t exact[3]; };   // exact ticks per curve, 0 = not pinned
    const Point points[] = {
        {1.5, {0, 0, 0}}, {2, {15960, 21608, 42672}}, {5, {0, 0, 0}}, {10, {0, 0, 0}}, {20, {0, 0, 0}},
    };
    for (const Curve& c : kCurves)
        for (const Point& p : points) {
            start();
            curve(c);
            const uint32_t I = uint32_t(std::lround(p.ratio * IP));
            const uint32_t ticks = trip_ticks(I);
            ASSERT_NE(ticks, 0u) << c.name << " " << p.ratio;
            if (p.exact[c.type]) EXPECT_EQ(ticks, p.exact[c.type]) << c.name << " " << p.ratio;
            const double t = ticks / 1600.0, iec = c.K / (std::pow(p.ratio, c.alpha) - 1);
            // One percent, but not less than one pass (5 ms), because a trip can only fall on a
            // pass boundary. Extremely inverse at 20 Ip takes about 0.2 s, where one percent would
            // be just 2 ms.
            EXPECT_LE(std::fabs(t - iec), std::max(0.01 * iec, 8 / 1600.0))
                << c.name << " at " << p.ratio << " Ip: " << t << " s, IEC " << iec << " s";
        }
}

TEST_F(Fsx, StandardCurveFlattensAbove20IpOnly)
{
    curve(kCurves[0]);
    const uint32_t at20 = trip_ticks(20 * IP);
    start();
    EXPECT_EQ(trip_ticks(50 * IP), at20);
    curve(kCurves[1]);
    start();
    const uint32_t vi20 = trip_ticks(20 * IP);
    start();
    EXPECT_LT(trip_ticks(50 * IP), vi20);
}

// At 100 Ip the extremely inverse term and its product with the pass time pass
// 32 bits; the integral must not wrap, and the minimum time governs.
TEST_F(Fsx, ExtremelyInverseAt100IpTripsAtTheMinimumTime)
{
    curve(kCurves[2]);
    // The curve alone would need 128000 / 9999 = 12.8 ticks and trip at 16. The 40 tick minimum
    // has to be exceeded, which first happens at 48.
    EXPECT_EQ(trip_ticks(100 * IP), 48u);
    curve(kCurves[1]);
    start();
    const uint32_t vi = trip_ticks(100 * IP);
    // 21600 / 99 is 218.2 ticks, rounded up to 28 passes or 224 ticks. The small addend pushes an
    // exact multiple of 8 to the following pass, matching the strict comparison.
    EXPECT_EQ(vi, uint32_t(std::ceil(21600.0 / 99 / 8 + 1e-9) * 8));
}

TEST_F(Fsx, ExactlyTheStartLevelNeverStarts)
{
    for (const Curve& c : kCurves) {
        start();
        curve(c);
        // 3000 passes are 15 s at exactly 1050: above Ip, so bFXQD is set, but not above the start
        // level, so nothing accumulates.
        for (int n = 0; n < 3000; ++n) pass(w().dIglfsx105);
        EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, 0u) << c.name;
        EXPECT_EQ(g_tRelay[0].uGLFSX.bJDQQ, 0) << c.name;
        EXPECT_EQ(g_tRelay[0].uGLFSX.bFXDZ, 0) << c.name;
        EXPECT_EQ(g_tRelay[0].uGLFSX.bFXQD, 1) << c.name << ": picked up above Ip";
    }
}

TEST_F(Fsx, OneDroppedPassKeepsTheIntegralTwoClearIt)
{
    curve(kCurves[1]);
    for (int n = 0; n < 10; ++n) pass(2 * IP);
    const uint32_t kept = g_tRelay[0].FsxcsGL.dIjf;
    ASSERT_GT(kept, 0u);
    pass(IP);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, kept);
    EXPECT_EQ(g_tRelay[0].uGLFSX.bJDQQ, 0);
    pass(2 * IP);
    // One pass at 2 Ip adds 8 ticks times (2 - 1) in 16.16 format, divided by 4: 8 * 65536 / 4 =
    // 131072.
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, kept + 131072u) << "integrates on from the kept value";
    EXPECT_EQ(g_tRelay[0].uGLFSX.bJDQQ, 1);
    pass(IP);
    pass(IP);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, 0u);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dDelayTime, 0u);
    // Restarting needs two passes above the start level again.
    pass(2 * IP);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, 0u);
    pass(2 * IP);
    // Only the second pass is credited; the first one after the reset merely counts towards the
    // restart.
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, 131072u);
}

TEST_F(Fsx, MinimumAndMaximumTimesBoundTheTrip)
{
    struct Case { const char* name; uint32_t tmin, tmax, ticks; };
    // Each bound must be passed, not just reached: 30000 and 8000 are whole numbers of passes, so
    // the trips come at 30008 and 8008. In the last case the maximum time trips although the
    // integral is far from complete.
    const Case cases[] = {
        {"curve time", 40, 15998400, 21608},
        {"minimum above the curve time", 30000, 15998400, 30008},
        {"maximum below the curve time", 40, 8000, 8008},
    };
    curve(kCurves[1]);
    for (const auto& c : cases) {
        start();
        w().dRVS_MIN_T = c.tmin;
        w().dRVS_MAX_T = c.tmax;
        EXPECT_EQ(trip_ticks(2 * IP), c.ticks) << c.name;
    }
}

TEST_F(Fsx, UnknownCurveNeverOperates)
{
    for (uint32_t type : {3u, 7u, 0xFFFFu}) {
        start();
        w().wFsxType = type;
        w().dTglfsx = 224;
        // A maximum of 400 ticks would trip a known curve at 408 at the latest. The 2000 passes
        // run to 16000 ticks, so an unknown type is not tripped by the maximum time either.
        w().dRVS_MAX_T = 400;
        EXPECT_EQ(trip_ticks(20 * IP, 2000), 0u) << type;
    }
}

TEST_F(Fsx, StrapsEnableTheElement)
{
    struct Case { const char* name; void (*off)(); };
    const Case cases[] = {
        {"function off", [] { w().bTT_FSX = 0; }},
        {"protection input", [] { g_run_stu.bhall = 0; }},
        {"hardware strap", [] { tRunSet[0].bTT_BH_YB = 0; }},
        {"switch out of service", [] { g_tRelay[0].run_stu.bhztt = 0; }},
        {"soft strap", [] { tRunSet[0].bTT_SOFT_BH_YB = 0; }},
        {"conventional protection", [] { g_tRelay[0].run_stu.bhtt = 0; }},
        {"distributed takeover", [] {
             tRunSet[0].bTT_SOFT_GOOSE_YB = 1;
             w().tGocSet.bTT_gooseFA = 1;
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        curve(kCurves[1]);
        c.off();
        // 500 passes are 4000 ticks, well over the 1144 this curve needs at 20 Ip, so a zero means
        // blocked rather than slow.
        EXPECT_EQ(trip_ticks(20 * IP, 500), 0u) << c.name;
        EXPECT_EQ(g_tRelay[0].uGLFSX.bFXEN, 0) << c.name;
        EXPECT_EQ(g_tRelay[0].uGLFSX.bFXQD, 0) << c.name;
        EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, 0u) << c.name;
    }
    SetUp();
    curve(kCurves[1]);
    // The control case: the same current and pass limit do operate with nothing switched off.
    EXPECT_NE(trip_ticks(20 * IP, 500), 0u) << "all on";
    EXPECT_EQ(g_tRelay[0].uGLFSX.bFXEN, 1);
}

// The last recorded event.
EVENT_STRUCT last_event()
{
    EVENT_SAVE rec{};
    // The cast to 16 bits and the mask let head 0 wrap to the last slot of the queue.
    EXPECT_EQ(soe_slot_read(uint16_t((uint16_t(g_soe_queue.head) - 1) & SOE_QUEUE_MASK), &rec), 0);
    return rec.es_ev;
}

TEST_F(Fsx, OperatedHoldsAboveDropOutAndRecordsOnce)
{
    const int ch = 16;   // BIA of switch 0
    // The channel holds the squared amplitude. An amplitude of 1000 with factor 2.0 is reported as
    // 500, in 16.16 format in the event argument.
    g_ui[ch].m2[0] = 1000u * 1000u;
    g_ui[ch + 1].m2[0] = 2000u * 2000u;
    g_ui[ch + 2].m2[0] = 3000u * 3000u;
    for (int k = 0; k < 3; ++k) g_ui[ch + k].m2_factor_k = 512;   // factor 2.0
    curve(kCurves[1]);
    ASSERT_EQ(trip_ticks(2 * IP), 21608u);
    const uint16_t code = FSX_EV_ROW;
    EXPECT_EQ(soe_check(code), 1);
    EVENT_STRUCT ev = last_event();
    EXPECT_EQ(ev.ev_code, code);
    EXPECT_EQ(ev.ev_value, 1);
    EXPECT_EQ(ev.ev_arg[0], 500 << 16);
    EXPECT_EQ(ev.ev_arg[1], 1000 << 16);
    EXPECT_EQ(ev.ev_arg[2], 1500 << 16);
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(last_request().sw, 0u);
    EXPECT_EQ(last_request().type, 3u);
    EXPECT_EQ(cycles_after(last_request()), 9u);
    EXPECT_EQ(g_tRelay[0].uGLFSX.bDzLed, 1);
    const uint16_t head = g_soe_queue.head;
    for (int n = 0; n < 20; ++n) pass(2 * IP);
    // 970 lies between drop-out (960) and start level (1050): the operation holds while the
    // integrator, after two passes below its level, clears.
    for (int n = 0; n < 20; ++n) pass(IP * 97 / 100);
    EXPECT_EQ(g_tRelay[0].uGLFSX.bFXDZ, 1) << "holds at 0.97 Ip";
    EXPECT_EQ(g_tRelay[0].FsxcsGL.bTrip, 0) << "the integrator itself has reset";
    EXPECT_EQ(uint16_t(g_soe_queue.head), head) << "no second event";
    EXPECT_EQ(requests(), 1);
    pass(IP * 95 / 100);
    EXPECT_EQ(g_tRelay[0].uGLFSX.bFXDZ, 0);
    EXPECT_EQ(g_tRelay[0].uGLFSX.bFXQD, 0);
    EXPECT_EQ(soe_check(code), 0);
    ev = last_event();
    EXPECT_EQ(ev.ev_code, code);
    EXPECT_EQ(ev.ev_value, 0);
    EXPECT_EQ(ev.ev_arg[0], 0);
    EXPECT_EQ(g_tRelay[0].uGLFSX.bDzLed, 1) << "the LED stays latched";
}

TEST_F(Fsx, SecondSwitchRecordsUnderItsOwnCode)
{
    // curve() and pass() serve switch 0 only, so the second switch gets its settings, start and
    // passes by hand.
    tRunSet[0].tSwSet[1] = tRunSet[0].tSwSet[0];
    tRunSet[0].tSwSet[1].wFsxType = 1;
    tRunSet[0].tSwSet[1].dTglfsx = 21600;
    g_tRelay[1].zqd = 1;
    g_tRelay[1].t_rcd_qd = dTCounter.load() - 8;
    for (int n = 0; n < 3000 && !g_tRelay[1].uGLFSX.bFXDZ; ++n) {
        g_sw[1].fz_max = 2 * IP;
        fsxGL(1, 8);
        dTCounter.fetch_add(8);
    }
    EXPECT_EQ(g_tRelay[1].FsxcsGL.dDelayTime, 21608u);
    // Event codes are offset by SW_EV_NUM per switch; the row of switch 0 must stay clear.
    EXPECT_EQ(soe_check(SW_EV_NUM + FSX_EV_ROW), 1);
    EXPECT_EQ(soe_check(FSX_EV_ROW), 0);
    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(last_request().sw, 1u);
}

// At the protection start the time since the start is credited at once.
TEST_F(Fsx, FirstPassCreditsTheTimeSinceTheStart)
{
    curve(kCurves[1]);
    g_tRelay[0].t_rcd_qd = dTCounter.load() - 40;   // amplitude start, back-dated 25 ms
    pass(2 * IP);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dDelayTime, 40u);
    // The whole 40 ticks count in this single pass, 40 * 16384 = 655360, with no second pass
    // needed as there is after a drop-out.
    EXPECT_EQ(g_tRelay[0].FsxcsGL.dIjf, 40u * 65536 / 4);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.bFirstFlag, 1);
    EXPECT_EQ(g_tRelay[0].FsxcsGL.wStartCount, 3);
}

}  // namespace
