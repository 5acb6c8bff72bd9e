// Automatic reclosing of switch 1 on a commissioned demo terminal, stepped by
// hand in passes of 8 ticks: position and trip bits set as the cycle would set
// them, events collected with the tick they were recorded at.
#include "prot_fixture.h"

#include "pro_chz.h"

namespace {

using namespace prot;

constexpr uint32_t kDelay1 = 1600, kDelay2 = 3200, kCharge = 24000, kOk = 24000, kBs = 8000;

class Chz : public Terminal {
protected:
    void SetUp() override
    {
        build({});
        begin("");
        shots(1);
    }
    // Reclosing of switch 1 on, without voltage checks, `n` shots.
    void shots(uint32_t n)
    {
        for (auto& t : tRunSet) {
            t.bTT_CHZ_YB = 1;
            t.bTT_KZ_YB = 1;
            t.bTT_SOFT_GOOSE_YB = 0;   // no distributed takeover
            TSETSW& w = t.tSwSet[0];
            w.bTT_CHZ = 1;
            w.d_chz_times = n;
            w.dT_chz[0] = kDelay1;
            w.dT_chz[1] = kDelay2;
            w.dT_chz_cd = kCharge;
            w.dT_chz_ok = kOk;
            w.dT_chz_bs = kBs;
            w.bTT_chz_tq = w.bTT_chz_wy = 0;
            w.bTT_WCN = 0;
        }
        ProtectRelayInit();
        R().tCHZ = TCH_T{};
        ProtectRelayInit();
    }
    static TRELAY_T& R() { return g_tRelay[0]; }
    static void position(bool closed)
    {
        USWST& u = R().tSWST.uSWST;
        u.bHZWZ = closed;
        u.bTZWZ = !closed;
        u.bDIHW = closed;
        u.bDITW = !closed;
    }
    static void trip(bool on)
    {
        R().uBHDZ.bBHTrip = on;
        R().uBHDZ.bBHT = on;
        R().uBHQD.bZQD = on;
    }
    void step(uint32_t passes = 1)
    {
        for (uint32_t k = 0; k < passes; ++k) {
            tick_ += 8;
            AutoReclose(0, 8);
            EVENT_STRUCT ev;
            while (soe_get(0, &ev) >= 0) ev_.push_back({ev.ev_code, ev.ev_value, tick_});
        }
    }
    struct Ev {
        int code, value;
        uint32_t tick;
    };
    const Ev* find(int code, int value) const
    {
        for (const auto& e : ev_)
            if (e.code == code && e.value == value) return &e;
        return nullptr;
    }
    // Closed and charged, then a protection trip that opens the switch and ends.
    void charged_then_fault()
    {
        position(true);
        step(kCharge / 8);
        ASSERT_NE(find(51, 1), nullptr) << "charged";
        trip(true);
        step(2);
        position(false);
        step(2);
        trip(false);
    }
    uint32_t tick_ = 0;
    std::vector<Ev> ev_;
};

TEST_F(Chz, TransientFaultReclosesOnceAndResets)
{
    position(true);
    step(kCharge / 8 - 1);
    EXPECT_EQ(find(51, 1), nullptr);
    step();
    ASSERT_NE(find(51, 1), nullptr);
    EXPECT_EQ(find(51, 1)->tick, kCharge);
    EXPECT_EQ(g_run_stu.cd & 1u, 1u);
    trip(true);
    step(2);
    position(false);
    step(2);
    trip(false);
    step();
    ASSERT_NE(find(46, 1), nullptr);
    const Ev start = *find(46, 1);
    step(kDelay1 / 8 + 2);
    ASSERT_NE(find(47, 1), nullptr);
    const Ev shot = *find(47, 1);
    EXPECT_NEAR(double(shot.tick - start.tick), double(kDelay1), 16.0);
    EXPECT_EQ(R().tCHZ.wAR_ActTimes, 1);
    EXPECT_NE(find(46, 0), nullptr) << "the start ends with the shot";
    // The close request lasts 200 ms; the switch closes and the window opens.
    EXPECT_EQ(R().tCHZ.sta.bHz, 1);
    position(true);
    step();
    EXPECT_EQ(R().tCHZ.sta.bCHJS, 1) << "acceleration window after the close";
    step(480 / 8 + 2);
    EXPECT_EQ(R().tCHZ.sta.bCHJS, 0) << "300 ms";
    EXPECT_EQ(R().tCHZ.sta.bHz, 0);
    const uint32_t closed_at = shot.tick;
    step(kOk / 8 + 2);
    const Ev* reset = find(52, 1);
    ASSERT_NE(reset, nullptr);
    EXPECT_NEAR(double(reset->tick - closed_at), double(kOk), 24.0);
    EXPECT_EQ(R().tCHZ.wAR_ActTimes, 0);
    EXPECT_EQ(find(50, 1), nullptr);
}

TEST_F(Chz, PermanentFaultAfterTheLastShotBlocks)
{
    charged_then_fault();
    step(kDelay1 / 8 + 4);
    ASSERT_NE(find(47, 1), nullptr);
    position(true);
    step(10);
    trip(true);   // the fault is still there: post-acceleration trips
    step();
    ASSERT_NE(find(50, 1), nullptr);
    EXPECT_EQ(R().run_stu.chzbs, 1);
    position(false);
    step(2);
    trip(false);
    step(kDelay1 / 8 * 4);
    int starts = 0, shots_n = 0;
    for (const auto& e : ev_) starts += e.code == 46 && e.value == 1, shots_n += e.code == 47 && e.value == 1;
    EXPECT_EQ(starts, 1) << "no second start while blocked";
    EXPECT_EQ(shots_n, 1);
    EXPECT_NE(find(51, 0), nullptr) << "discharged";
    EXPECT_EQ(g_run_stu.cd & 1u, 0u);
}

TEST_F(Chz, TwoShotsTheSecondBlockWindow)
{
    struct Case {
        const char* name;
        uint32_t closed_passes;   // after the first reclose, before the fault returns
        bool blocked;
    };
    const Case cases[] = {
        {"fault inside the block time", kBs / 8 - 100, true},
        {"fault after the block time", kBs / 8 + 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ev_.clear();
        shots(2);
        charged_then_fault();
        step(kDelay1 / 8 + 4);
        ASSERT_NE(find(47, 1), nullptr);
        position(true);
        step(c.closed_passes);
        trip(true);
        step(2);
        position(false);
        step(2);
        trip(false);
        step(kDelay2 / 8 + 8);
        EXPECT_EQ(find(50, 1) != nullptr, c.blocked);
        EXPECT_EQ(find(48, 1) != nullptr, !c.blocked);
        if (!c.blocked) EXPECT_EQ(R().tCHZ.wAR_ActTimes, 2);
        TearDown();
    }
}

TEST_F(Chz, TripWhileDischargedDoesNotStart)
{
    position(true);
    step(kCharge / 8 / 2);
    trip(true);
    step(2);
    position(false);
    step(2);
    trip(false);
    step(kDelay1 / 8 * 3);
    EXPECT_EQ(find(46, 1), nullptr);
    EXPECT_EQ(find(47, 1), nullptr);
}

TEST_F(Chz, SwitchThatDoesNotCloseDischarges)
{
    charged_then_fault();
    step(kDelay1 / 8 + 4);
    ASSERT_NE(find(47, 1), nullptr);
    const Ev shot = *find(47, 1);
    // The switch stays open: the failure time is the next shot's delay plus 1 s,
    // counted from the shot.
    step((kDelay2 + 1600) / 8 + 4);
    const Ev* dis = find(51, 0);
    ASSERT_NE(dis, nullptr);
    EXPECT_NEAR(double(dis->tick - shot.tick), double(kDelay2 + 1600), 16.0);
}

TEST_F(Chz, StrapOrBlockInputPreventsReclosing)
{
    struct Case {
        const char* name;
        void (*set)();
    };
    const Case cases[] = {
        {"reclose strap input off", [] { g_tRelay[0].run_stu.chzyb = 0; }},
        {"external block input", [] { g_tRelay[0].run_stu.bsch = 1; }},
        {"reclose block latched", [] { g_tRelay[0].run_stu.chzbs = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ev_.clear();
        c.set();
        position(true);
        step(kCharge / 8 + 10);
        EXPECT_EQ(find(51, 1), nullptr) << "never charges";
        TearDown();
    }
}

// Reclosing follows the protection chain only: a trip of the feeder automation's
// stages (its strap on, the protection strap off) is not reclosed.
TEST_F(Chz, OnlyTheProtectionChainRecloses)
{
    struct Case {
        const char* name;
        int bh_strap, fa_strap;
        bool recloses;
    };
    const Case cases[] = {
        {"protection strap on: an overcurrent trip", 1, 0, true},
        {"protection strap off, FA strap on: an FA-stage trip", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ev_.clear();
        for (auto& t : tRunSet) {
            t.bTT_SOFT_BH_YB = c.bh_strap;
            t.bTT_SOFT_FA_YB = c.fa_strap;
        }
        R().run_stu.bhtt = 1;
        R().run_stu.fatt = 1;
        position(true);
        step(kCharge / 8 + 2);
        ASSERT_EQ(find(51, 1) != nullptr, c.recloses) << "charged only on the protection chain";
        trip(true);
        step(2);
        position(false);
        step(2);
        trip(false);
        step(kDelay1 / 8 + 8);
        EXPECT_EQ(find(47, 1) != nullptr, c.recloses);
        TearDown();
    }
}

// While a started reclose waits for synchronism, the reason is printed on the
// first cycle of the wait and every 200th after it.
TEST_F(Chz, WaitingForSynchronismPrintsWhyEvery200Cycles)
{
    const std::string angle = "角差不满足 pt1=0 pt2=-35 ang2=0      角差=35 相位补偿后角差=35        dz=30 pt2vol=11\r\n";
    const std::string volt = "压差不满足\r\n";
    struct Case {
        const char* name;
        int check_dead;       // bTT_chz_wy
        bool volt_line;
    };
    const Case cases[] = {
        {"synchro-check only", 0, false},
        {"synchro-check and dead-side check", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();   // a fresh terminal (and console capture) for each case
        SetUp();
        ev_.clear();
        for (auto& t : tRunSet) {
            t.pt2vol = UI_UAB2;
            TSETSW& w = t.tSwSet[0];
            w.bTT_chz_tq = 1;
            w.bTT_chz_wy = c.check_dead;
            w.dA_chz_deltaAng = 30 * 65536;
            w.dU_chz_yy = 10000;
            w.dU_chz_wy = 100;
            w.dU_chz_deltaU = 100;
            w.dT_chz[0] = 16000;   // the shot delay outlasts the 400 cycles watched
        }
        // Both sides live, the line 35.2 degrees behind the bus, 2000 apart in amplitude.
        ui& bus = g_ui[UI_UAB1];
        ui& line = g_ui[UI_UAB2];
        bus.ri = {10000, 0};
        line.ri = {8171, -5764};
        bus.m2[0] = line.m2[0] = 100000000;
        bus.fz = 5000;
        line.fz = 3000;
        bus.p = 0;
        line.p = -35 * 65536;
        charged_then_fault();
        console_->take();
        std::vector<int> angle_at, volt_at;
        int started = -1;
        for (int k = 0; k < 402; ++k) {
            step();
            if (started < 0 && find(46, 1) != nullptr) started = k;
            const std::string t = console_->take();
            if (t.find(angle) != std::string::npos) angle_at.push_back(k);
            if (t.find(volt) != std::string::npos) volt_at.push_back(k);
        }
        ASSERT_GE(started, 0) << "reclose started";
        EXPECT_EQ(R().tCHZ.sta.bTQMZ, 0);
        EXPECT_EQ(find(47, 1), nullptr) << "no reclose out of synchronism";
        const std::vector<int> want = {started + 1, started + 201, started + 401};
        EXPECT_EQ(angle_at, want);
        EXPECT_EQ(volt_at, c.volt_line ? want : std::vector<int>{});
    }
}

// Angle differences are folded before the limit: 170° against -170° is 20° apart.
TEST(ChzAngle, FoldedIntoZeroTo180)
{
    const long D = 65536;
    struct Case { long a, folded; };
    const Case cases[] = {{0, 0}, {20, 20}, {-20, 20}, {340, 20}, {-340, 20}, {180, 180}, {-180, 180}, {190, 170}, {720, 0}};
    for (const auto& c : cases) EXPECT_EQ(chz_fold_abs(c.a * D), c.folded * D) << c.a;
}

}  // namespace
