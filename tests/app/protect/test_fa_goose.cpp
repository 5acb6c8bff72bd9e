// Distributed feeder automation of switch 0 on a commissioned demo terminal: the
// stepped co-processor plays a live feeder and then a fault current above the
// fault-removal pickup; the peers' fault reports are written into the received
// signals as the peer-signal layer writes them. The real protection cycle runs.
#include "prot_fixture.h"

#include "fa_priv.h"
#include "fa_goose_priv.h"

namespace {

using namespace prot;

// Distributed FA on (148), continuous mode (125 = 0), a sectionalizing switch
// (138 = 1), fault-removal pickup 5 A with 0.1 s; FA charge time 1 s (internal 39).
const Rows kGoose = {{148, 1}, {125, 0}, {138, 1}, {129, 5}, {130, 0.1}};
const Rows kInternal = {{39, 1}};

const char* kFeeder =
    "scale 7 36.01921\nchan 7 amp 100 phase 30 phys\n"
    "scale 9 234.11223\nscale 11 234.11223\nscale 13 234.11223\n"
    "chan 9 amp 1 phase -30 phys\nchan 11 amp 1 phase -150 phys\nchan 13 amp 1 phase 90 phys\n"
    "at 2.0 chan 9 amp 10 phase -30 phys\n";

class Goose : public Terminal {
protected:
    void play(int m01, int n01)
    {
        build(kGoose, nullptr, kInternal);
        fa_g_init();
        begin(kFeeder);
        // Switch 0 closed.
        g_tRelay[0].run_stu.sw = 2;
        hook_ = [m01, n01]() {
            g_tRelay[0].run_stu.sw = 2;   // the stepped test has no breaker model
            USWST& u = g_tRelay[0].tSWST.uSWST;
            u.bDIHW = 1;
            u.bDITW = 0;
        };
        tFAg.inval[0].store(m01);
        tFAg.inval[8].store(n01);
        run_to(2.6);
    }
};

TEST_F(Goose, FaultCurrentTripsOnlyWhenExactlyOneSideReportsAFault)
{
    struct Case {
        int m01, n01;
        bool trip;
    } cases[] = {{1, 0, true}, {0, 1, true}, {1, 1, false}, {0, 0, false}};
    for (const auto& c : cases) {
        play(c.m01, c.n01);
        const std::string why = "M01 " + std::to_string(c.m01) + " N01 " + std::to_string(c.n01);
        EXPECT_EQ(first(fag_row::GL1_TZ, 1) != nullptr, c.trip) << why;
        EXPECT_EQ(first(fag_row::QC_DZ, 1) != nullptr, c.trip) << why;
        EXPECT_EQ(!changes(kLineTrip1).empty(), c.trip) << why << "\n" << text_;
        if (c.trip) {
            const Event* e = first(fag_row::GL1_TZ, 1);
            EXPECT_NEAR(e->seen_at / 6400.0, 2.1, 0.05) << why << ": 0.1 s after the fault";
            EXPECT_NEAR(double(e->arg[0]), 10.0 * 65536, 0.03 * 10 * 65536) << "phase A current";
        }
        EXPECT_TRUE(soe_check(fag_row::IN_FIRST) == (c.m01 > 0)) << "row 136 follows M01";
        EXPECT_TRUE(tFAg.outval[0].load() == 1) << why << ": the node reports its fault";
        EXPECT_EQ(soe_check(FAG_CODE_COMM), 0) << "no publisher configured: never silent";
        TearDown();
    }
}

TEST_F(Goose, TripRelaysNeedTheOutputStrap)
{
    Rows rows = kGoose;
    rows.push_back({144, 0});   // "保护出口投入软压板" off
    build(rows, nullptr, kInternal);
    fa_g_init();
    begin(kFeeder);
    hook_ = []() {
        g_tRelay[0].run_stu.sw = 2;
        g_tRelay[0].tSWST.uSWST.bDIHW = 1;
    };
    tFAg.inval[0].store(1);
    run_to(2.6);
    EXPECT_NE(first(fag_row::GL1_TZ, 1), nullptr) << "the trip is decided";
    EXPECT_TRUE(changes(kLineTrip1).empty()) << "but no relay moves with the strap off";
}

TEST_F(Goose, SilentPublisherAndHeldInputs)
{
    build(kGoose, nullptr, kInternal);
    fa_g_init();
    begin(kFeeder);
    fa_g_extinit(1, 0);
    run_to(1.0);
    EXPECT_EQ(soe_check(FAG_CODE_COMM), 0);
    fa_g_gocbrecvdT(0);
    const uint32_t t0 = dTCounter.load();
    while (dTCounter.load() - t0 <= FAG_SILENT_TICKS + 16) pass();
    EXPECT_EQ(soe_check(FAG_CODE_COMM), 1) << "silent for more than 32000 ticks";
    EXPECT_EQ(fa_g_commerr(), 1);
    fa_g_gocbrecvdT(0);
    run_to(sim_->samples() / 6400.0 + 0.05);
    EXPECT_EQ(soe_check(FAG_CODE_COMM), 0);

    // A decoding error reported by the peer layer.
    fa_g_decode(-1);
    EXPECT_EQ(soe_check(FAG_CODE_DATA), 1);
    run_to(sim_->samples() / 6400.0 + 0.05);
    EXPECT_EQ(soe_check(FAG_CODE_DATA), 0) << "cleared by the next unpacking";
}

// The lock operation: an open switch of a sectionalizing node raises the close
// lock of the distributed FA (188 after a fault, 189 otherwise); a closed switch,
// a tie or a branch node clears both flags and raises nothing.
TEST_F(Goose, TheLockOperationLocksTheCloseOfAnOpenSectionalizingNode)
{
    struct Case {
        const char* name;
        int node;   // 1 sectionalizing, 2 branch, 3 tie
        int open, fault;
        int code188, code189, lock;
    } cases[] = {
        {"open, after a fault", 1, 1, 1, 1, 0, 1},
        {"open, no fault", 1, 1, 0, 0, 1, 1},
        {"closed", 1, 0, 1, 0, 0, 0},
        {"branch node", 2, 1, 1, 0, 0, 0},
        {"tie node", 3, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Rows rows = kGoose;
        for (auto& r : rows)
            if (r.first == 138) r.second = float(c.node);
        build(rows, nullptr, kInternal);
        fa_g_init();
        TGOC_T& G = g_tRelay[0].tgoc;
        g_tRelay[0].tSWST.uSWST.bTZWZ = uint32_t(c.open);
        G.bgooseGz = c.fault;
        G.bgooseBsHz = 1 - c.lock;
        fa_g_bs_fa(0);
        EXPECT_EQ(soe_check(FA_CODE_GOOSE_GZ), c.code188) << c.name;
        EXPECT_EQ(soe_check(FA_CODE_GOOSE_FZ), c.code189) << c.name;
        EXPECT_EQ(G.bgooseBsHz, c.lock) << c.name;
        EXPECT_EQ(G.bgooseGz, c.lock ? c.fault : 0) << c.name;
        TearDown();
    }
}

}  // namespace
