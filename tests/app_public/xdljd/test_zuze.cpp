// Earth-fault line selection, one helper at a time on a raw ring written by hand: the
// sudden-change search with its confirm and count steps, the polarity run, the
// faulted phase, the power-angle window, and the options scan.
#include "zuze_priv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adc.h"
#include "console_capture.h"
#include "protect_rec.h"
#include "run_set.h"
#include "soe.h"
#include "sw_ui.h"
#include "test_root.h"

namespace {

constexpr int kI0In = 5;    // converter input of switch 1's I0
constexpr int kU0In = 6;    // converter input of U01
constexpr int kDeg = 0x10000;
constexpr uint32_t kDot = 4000;   // ring position of the first start point

class Zuze : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring_.assign(size_t(ADC_REC_RING) * ADC_CH_NUM, 0);
        saved_ring_ = g_adc_dots_rec;
        g_adc_dots_rec = reinterpret_cast<int16_t (*)[ADC_CH_NUM]>(ring_.data());
        saved_count_ = g_adc_dots_data_count.load();
        for (auto& u : g_ui) {
            ui_st(u.chn_index, UI_NO_INPUT);
            ui_st(u.m2[0], 0u);
        }
        ui_st(g_ui[ui_sw_chn(0, UI_I0)].chn_index, kI0In);
        ui_st(g_ui[UI_U01].chn_index, kU0In);
        ZUZE_SET& z = zuze_set()[0];
        z = ZUZE_SET{};
        z.i0_chan = ui_sw_chn(0, UI_I0);
        z.jd_qdPoints = 2;
        z.jd_faultPoints = 16;
        z.jd_surePoints = 4;
        z.jd_voltype = 6;
        std::memset(static_cast<void*>(&g_tRelay[0].tJD), 0, sizeof g_tRelay[0].tJD);
        g_tRelay[0].tJD.jd_u0_12 = 1;
        g_tRelay[0].tJD.jd_qdval = 100;
        pRunSet.load()->tSwSet[0].bTT_Current_Inv = 0;
        pRunSet.load()->bTT_U0ZC = 0;
        soe_ring_clear();
    }
    void TearDown() override
    {
        g_adc_dots_rec = saved_ring_;
        g_adc_dots_data_count.store(saved_count_);
        for (auto& u : g_ui) ui_st(u.chn_index, UI_NO_INPUT);
        zuze_set()[0] = ZUZE_SET{};
        pRunSet.load()->tSwSet[0].bTT_Current_Inv = 0;
    }
    // q(n) = x(n) for the samples written here: the two cycles before are zero.
    void put(int input, uint32_t at, const std::vector<int>& v)
    {
        for (size_t k = 0; k < v.size(); ++k) ring_[((at + k) % ADC_REC_RING) * ADC_CH_NUM + size_t(input)] = int16_t(v[k]);
    }
    std::vector<int16_t> ring_;
    int16_t (*saved_ring_)[ADC_CH_NUM] = nullptr;
    unsigned long saved_count_ = 0;
};

TEST_F(Zuze, TheSuddenChangeQuantityComparesACycleWithTheOnesBefore)
{
    put(kI0In, 100, {7});
    put(kI0In, 228, {3});
    put(kI0In, 356, {5});
    EXPECT_EQ(zuze_get_qdval(356, ui_sw_chn(0, UI_I0)), 5 + 7 - 2 * 3);
    EXPECT_EQ(zuze_get_qI0(0, 356), 6);
    EXPECT_EQ(zuze_get_qdval(356, UI_U02), 0) << "a channel without input";
    // Positions wrap with the ring.
    put(kI0In, ADC_REC_RING - 1, {9});
    EXPECT_EQ(zuze_get_qdval(ADC_REC_RING - 1 + 256, ui_sw_chn(0, UI_I0)), 9);
    // Without an I0 input the phases are summed.
    ui_st(g_ui[ui_sw_chn(0, UI_I0)].chn_index, UI_NO_INPUT);
    for (int k = 0; k < 3; ++k) ui_st(g_ui[ui_sw_chn(0, k)].chn_index, 10 + k);
    put(10, 500, {1});
    put(11, 500, {20});
    put(12, 500, {300});
    EXPECT_EQ(zuze_get_qI0(0, 500), 321);
}

struct RunCase {
    const char* name;
    int N;
    std::vector<int> q;
    int n;
};

TEST_F(Zuze, ThePolarityRunEndsAtTheFirstPointOfTheOtherSign)
{
    const RunCase cases[] = {
        {"one point", 1, {5, -5}, 1},
        {"all zero", 16, {}, 16},
        {"same sign throughout", 8, {5, 6, 7, 8, 9, 9, 9, 9}, 8},
        {"flip at the fourth", 8, {5, 6, 7, -1, 9}, 4},
        {"zero keeps the sign before it", 8, {5, 6, 0, 0, -2}, 5},
        {"a zero right behind the signed one ends it", 8, {5, 0, 6}, 2},
        {"leading zeros", 8, {0, 0, -3, -3, 4}, 5},
        {"only the last point signed", 4, {0, 0, 0, 7}, 4},
    };
    for (const auto& c : cases) {
        ring_.assign(ring_.size(), 0);
        zuze_set()[0].jd_faultPoints = uint16_t(c.N);
        g_tRelay[0].tJD.dot_qd = kDot;
        put(kI0In, kDot, c.q);
        EXPECT_EQ(zuze_I0Range(0), c.n) << c.name;
    }
}

struct PhaseCase {
    long a, b, c;
    int phase;
};

TEST_F(Zuze, TheFaultedPhaseFollowsTheSignsOrTheSizes)
{
    const PhaseCase cases[] = {
        {1, -1, -1, 0}, {-1, 1, 1, 0}, {1, -1, 0, 0}, {1, 0, -1, 0}, {1, 0, 0, 0}, {-1, 1, 0, 0}, {-1, 0, 1, 0},
        {-1, 0, 0, 0}, {1, -1, 1, 1}, {-1, 1, -1, 1}, {0, -1, 0, 1}, {0, -1, 1, 1}, {0, 1, -1, 1}, {0, 1, 0, 1},
        {1, 1, -1, 2}, {-1, -1, 1, 2}, {0, 0, -1, 2}, {0, 0, 1, 2},
        // Same signs: the one more than four times the others.
        {100, 24, 24, 0}, {100, 25, 24, -1}, {-24, -100, -10, 1}, {0, 20, 100, 2}, {10, 10, 10, -1},
        {0, 0, 0, -1}, {-100, 0, -24, 0}, {5, 5, 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(zuze_phase_of(c.a, c.b, c.c), c.phase) << c.a << " " << c.b << " " << c.c;
}

struct AngleCase {
    int inv;
    int deg[4];
    int result;
};

TEST_F(Zuze, ThePowerAngleWindowDependsOnTheCurrentDirection)
{
    const AngleCase cases[] = {
        {0, {-90, -90, -90, -90}, 2}, {0, {-46, -45, -46, -45}, 2}, {0, {-44, -45, -45, -45}, 3},
        {0, {-95, -96, -96, -96}, 2}, {0, {-97, -97, -97, -97}, 3}, {0, {90, 90, 90, 90}, 3},
        {1, {90, 90, 90, 90}, 2},     {1, {-90, -90, -90, -90}, 3},
        // Spread across 180 degrees: the negative ones are taken plus 360.
        {1, {170, -170, 175, -175}, 3}, {0, {100, -100, 100, -100}, 3},
    };
    for (const auto& c : cases) {
        pRunSet.load()->tSwSet[0].bTT_Current_Inv = c.inv;
        for (int k = 0; k < 4; ++k) g_tRelay[0].tJD.ui_angle[k] = int64_t(c.deg[k]) * kDeg;
        EXPECT_EQ(zuze_angle_range(0), c.result) << c.inv << " " << c.deg[0] << " " << c.deg[1];
    }
}

// The search over the newest 512 positions with 2 confirming points, a window of
// 16 and more than 4 exceedances needed.
struct SearchCase {
    const char* name;
    std::vector<int> i0;     // from the first start point
    int step;                // step reached
    bool start_row;          // row 34 recorded
    uint32_t dot = 0;        // offset of the start point found
};

TEST_F(Zuze, AStartNeedsTwoConfirmingPointsAndMoreThanFourInItsWindow)
{
    const std::vector<int> u0 = std::vector<int>(20, 500);   // U01 in the same sense
    const SearchCase cases[] = {
        // The window counts from the second confirming point on (dot + 2 .. dot + 17).
        {"confirmed, 6 counted", {200, 200, 200, 0, 0, 200, 200, 200, 200, 200}, JD_STEP_SSFAULT, true},
        {"confirmed, only 4 counted", {200, 200, 200, 0, 0, 200, 200, 200}, JD_STEP_QD, false},
        {"second point below the threshold", {200, 50, 200, 200, 200, 200, 200, 200, 200}, JD_STEP_SSFAULT, true, 2},
        {"a confirming point of the other sign", {200, -200, -200}, JD_STEP_QD, false},
    };
    for (const auto& c : cases) {
        ring_.assign(ring_.size(), 0);
        soe_ring_clear();
        soe_ev_set(34, 0);
        g_tRelay[0].tJD.jd_step = JD_STEP_QD;
        g_tRelay[0].tJD.jd_qdval = 100;
        // The change at position P - 500 of the window ending at P (its echoes one
        // and two cycles later fail the same way, early enough to search on).
        const uint32_t P = 20000;
        g_adc_dots_data_count.store(P);
        put(kI0In, P - 500, c.i0);
        put(kU0In, P - 500, u0);
        zuze_qd(0);
        EXPECT_EQ(g_tRelay[0].tJD.jd_step, c.step) << c.name;
        EXPECT_EQ(soe_check(34) != 0, c.start_row) << c.name;
        if (c.step == JD_STEP_SSFAULT) {
            EXPECT_EQ(g_tRelay[0].tJD.dot_qd, P - 500 + c.dot) << c.name;
            // Same polarity of voltage and current, not inverted: out of zone.
            EXPECT_EQ(g_tRelay[0].tJD.tc_result, 0) << c.name;
        }
    }
    soe_ev_set(34, 0);
}

TEST_F(Zuze, OppositePolarityIsInZoneUnlessTheCurrentIsTooSmall)
{
    const uint32_t P = 20000;
    for (uint32_t qdval2 : {0u, 1000u}) {
        ring_.assign(ring_.size(), 0);
        soe_ev_set(34, 0);
        g_tRelay[0].tJD.jd_step = JD_STEP_QD;
        zuze_set()[0].jd_qdval2 = qdval2;
        ui_st(g_ui[ui_sw_chn(0, UI_I0)].m2[0], 999u);
        g_adc_dots_data_count.store(P);
        put(kI0In, P - 500, std::vector<int>(20, -300));
        put(kU0In, P - 500, std::vector<int>(20, 400));
        zuze_qd(0);
        ASSERT_EQ(g_tRelay[0].tJD.jd_step, JD_STEP_SSFAULT);
        EXPECT_EQ(g_tRelay[0].tJD.tc_result, qdval2 == 0 ? 1 : 0) << qdval2;
        // Inverted current: the other way round.
        pRunSet.load()->tSwSet[0].bTT_Current_Inv = 1;
        EXPECT_EQ(zuze_checkjd(0), 0);
        EXPECT_EQ(g_tRelay[0].tJD.tc_result, 0);
        pRunSet.load()->tSwSet[0].bTT_Current_Inv = 0;
    }
    soe_ev_set(34, 0);
}

TEST_F(Zuze, AChangeTooLateInTheWindowEndsTheSearch)
{
    // A start whose window cannot be counted before position 384 of the pass:
    // the count fails at k > 384 and the search ends (step 5).
    const uint32_t P = 20000;
    g_adc_dots_data_count.store(P);
    put(kI0In, P - 140, {200, 200, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    zuze_qd(0);
    EXPECT_EQ(g_tRelay[0].tJD.jd_step, JD_STEP_RST);
    EXPECT_EQ(soe_check(34), 0);
}

TEST_F(Zuze, TheVoltageOverRangeCountsSamplesOfTheLastCycle)
{
    ui_st(g_ui[UI_U01].m2_factor_k, int64_t(256 * 100));   // 720 counts
    const uint32_t P = 20000;
    g_adc_dots_data_count.store(P);
    put(kU0In, P - 128, std::vector<int>(10, 720));
    put(kU0In, P - 50, {-719});
    EXPECT_EQ(zuze_U0_ov(0), 0) << "ten samples";
    EXPECT_EQ(g_tRelay[0].tJD.jd_U0ov_val, 720);
    put(kU0In, P - 40, {-720});
    EXPECT_EQ(zuze_U0_ov(0), 1) << "eleven";
    g_adc_dots_data_count.store(P + 1);
    EXPECT_EQ(zuze_U0_ov(0), 0) << "a sample older than a cycle does not count";
}

// ---- options -----------------------------------------------------------------------

struct OptCase {
    const char* name;
    const char* text;   // nullptr: no file
    zuze_options want;
    bool message;
};

TEST_F(Zuze, OptionsAreTakenOnlyWhenTheScanReachesTheVoltageMode)
{
    const OptCase cases[] = {
        {"all five", "[ZUZE]\r\nTT_U0yx=1\r\nTT_Ulyy = 2\r\nTT_Ipwl=0x3\r\nTT_Ipph=4\r\nTT_U0jd=0\r\n", {1, 2, 3, 4, 0},
         false},
        {"without TT_U0jd", "TT_U0yx=1\r\nTT_Ulyy=1\r\n", {0, 0, 0, 0, 0}, false},
        {"the value cut off at the end", "TT_Ipph=1\r\nTT_U0jd=", {0, 0, 0, 1, 0}, false},
        {"key at the very end", "TT_Ipph=1\r\nTT_U0jd", {0, 0, 0, 1, 0}, false},
        {"voltage mode", "TT_U0jd=1", {0, 0, 0, 0, 1}, false},
        {"empty", "", {0, 0, 0, 0, 0}, false},
        {"missing", nullptr, {0, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        TestRoot root;
        if (c.text) {
            // The exact bytes, no terminator behind them.
            ASSERT_TRUE(test_write_file(root.path("/app/data/pcolcfg.ini"), c.text));
        }
        g_zuze_opt = zuze_options{9, 9, 9, 9, 9};
        ConsoleCapture cap;
        _getjdxxdz_inf();
        const std::string out = cap.take();
        const zuze_options& o = g_zuze_opt;
        EXPECT_EQ(o.TT_U0yx, c.want.TT_U0yx) << c.name;
        EXPECT_EQ(o.TT_Ulyy, c.want.TT_Ulyy) << c.name;
        EXPECT_EQ(o.TT_Ipwl, c.want.TT_Ipwl) << c.name;
        EXPECT_EQ(o.TT_Ipph, c.want.TT_Ipph) << c.name;
        EXPECT_EQ(o.TT_U0jd, c.want.TT_U0jd) << c.name;
        EXPECT_EQ(out.find("error! 无法打开 pcolcfg.ini\r\n") != std::string::npos, c.message) << c.name;
        EXPECT_EQ(out.find("U0接地投入！\r\n") != std::string::npos, c.want.TT_U0jd != 0) << c.name;
    }
    g_zuze_opt = zuze_options{};
    ConsoleCapture cap;
    TestRoot root;
    zuze_init();
    EXPECT_NE(cap.take().find("Zuze_Ver:01.001 \r\n"), std::string::npos);
}

}  // namespace
