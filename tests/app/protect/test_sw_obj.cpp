// Building the switch records from the equipment configuration, the rules of the
// five-pass average (I0s substitution, current inversion, power factor, unbalance,
// DC inputs), the copy of the newest cycle while the writer runs, the smoothness
// check, the digital-point accessors and the 50 ms task held by the adjustment.
#include "mea_fixture.h"

#include <thread>

#include "console_capture.h"
#include "dcfactor.h"
#include "dido.h"
#include "run_para.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_ui_priv.h"
#include "sw_obj_priv.h"
#include "thread_guard.h"

namespace {

using namespace mea;

class SwObj : public Terminal {};

void add_spare_rows(cfgw::Terminal& t)
{
    t.ac.push_back({1, 15, 0, 2, 0, 5, "spare2"});   // an unused row of switch 2
}

TEST_F(SwObj, UnusedAnalogueRowsNameNoChannel)
{
    build(false, add_spare_rows);   // the demo's own spare row 15 (station, type 0) as well
    for (int k = 0; k < PUB_VOL_CHN; ++k) {
        const uint16_t want = k < 4 ? uint16_t(k) : 0xFFFF;
        EXPECT_EQ(g_sw_pub.ac_cfg_index[k], want) << k;
    }
    // The row of switch 2 would have landed on switch 1's CIC (channel 23).
    EXPECT_EQ(g_ui[ui_sw_chn(0, UI_CIC)].chn_index, UI_NO_INPUT);
    EXPECT_EQ(g_ui[ui_sw_chn(0, UI_CIC)].ui_base_make, -1);
    for (int k = 0; k < SW_CUR_CHN; ++k) EXPECT_EQ(g_sw[1].ac_cfg_index[k], k < 4 ? 8 + k : 0xFFFF) << k;
    // No channel sits on the spare row's converter.
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) EXPECT_NE(g_ui[ch].chn_index, conv(15)) << ch;
}

TEST_F(SwObj, RecordsFollowTheConfiguration)
{
    build(false);
    struct Chn { int ch; int conv; int base; };
    const Chn chns[] = {
        {UI_UA1, conv(0), -1}, {UI_UAB1, conv(3), -1}, {UI_UBC1, UI_NO_INPUT, -1},
        {ui_sw_chn(0, UI_BIA), conv(4), -1}, {ui_sw_chn(0, UI_I0), conv(7), -1},
        {ui_sw_chn(2, UI_I0), UI_NO_INPUT, ui_sw_chn(2, UI_BIA)},   // switch 3 has no I0: derived
        {ui_sw_chn(3, UI_BIA), UI_NO_INPUT, -1},
    };
    for (const Chn& c : chns) {
        EXPECT_EQ(g_ui[c.ch].chn_index, c.conv) << g_ui[c.ch].name;
        EXPECT_EQ(g_ui[c.ch].ui_base_make, c.base) << g_ui[c.ch].name;
    }
    EXPECT_TRUE(g_sw[2].ui_flags & UI_F_I0);
    EXPECT_EQ(g_sw_pub.ui_flags & UI_F_LINE1, 0u) << "UAB1 is measured";
    EXPECT_EQ(g_ui_angle0.load(), UI_UA1);
    EXPECT_STREQ(g_ui[ui_sw_chn(0, UI_BIA)].name, "01BIA");
    EXPECT_STREQ(g_ui[UI_US2].name, "US2");
    EXPECT_EQ(g_ui[UI_UA1].m2_factor_k, std::lround(kGainV * 256));
    EXPECT_EQ(g_ui[ui_sw_chn(0, UI_BIA)].m2_factor_k, std::lround(kGainI * 256));
    EXPECT_FLOAT_EQ(g_ui[UI_UA1].e_factor0, float(1.0 / kGainV));
    EXPECT_FLOAT_EQ(g_ui[UI_UA1].e_ps, 100.0f);
    EXPECT_EQ(g_ui[UI_UA1].m2_factor_c, 0x10000);
    // Inputs and outputs of the demo: positions of switches 1..3, station input 1, outputs.
    EXPECT_EQ(g_sw[0].di_cfg_index[0], 0);
    EXPECT_EQ(g_sw[2].di_cfg_index[1], 5);
    EXPECT_EQ(g_sw_pub.di_cfg_index[0], 6);
    EXPECT_EQ(g_sw[1].do_cfg_index[1], 3);
    EXPECT_EQ(g_sw_pub.do_cfg_index[0], 6);
    EXPECT_EQ(g_sw[0].di[0], 1) << "states start off";
    EXPECT_EQ(g_sw_init.load(), 1);
    EXPECT_EQ(g_factor_sw_reinit, &sw_init);
}

TEST_F(SwObj, VoltageSettingFactorsFallBackAsStated)
{
    build();   // UA1..UC1 measured, UAB1 derived, U01, US1, side 2 not configured
    const float ka = float(std::lround(kGainV * 256));
    struct Case { int id; float want; };
    const Case cases[] = {
        {UI_UA1, ka}, {UI_U01, ka}, {UI_UAB1, ka}, {UI_US1, ka},   // no US1 row: UAB1's (derived from UA1)
        {UI_U02, float(std::lround(kGainV * 256))}, {16, 256.0f}, {-1, 256.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(sw_v_m2_factor_k(c.id), c.want) << c.id;
    // A US2 row without a converter input reads 1.0; without a row, UBC2's factor.
    g_ui[UI_UBC2].m2_factor_k = 512;
    EXPECT_FLOAT_EQ(sw_v_m2_factor_k(UI_US2), 512.0f);
    g_sw_pub.ac_cfg_index[UI_US2] = 9;
    EXPECT_FLOAT_EQ(sw_v_m2_factor_k(UI_US2), 256.0f);
    g_ui[UI_UA1].m2_factor_k = 0;
    EXPECT_EQ(ui_get_m2_factor_k(UI_UA1), 256u) << "a factor of 0 reads 1.0";
}

TEST_F(SwObj, NoSlotLeavesTheRecordsUnbuilt)
{
    build();
    const_cast<equ_config*>(g_equ_config)->equ_slot_num = 0;
    g_sw_init = 0;
    EXPECT_EQ(sw_init(), -1);
    EXPECT_EQ(g_sw_init.load(), 0);
    const_cast<equ_config*>(g_equ_config)->equ_slot_num = 3;
}

TEST_F(SwObj, RowsOfUnknownOwnersAndTypesAreReportedAndIgnored)
{
    build();
    auto* di = const_cast<struct equ_config_di*>(g_equ_config_di);
    auto* dout = const_cast<struct equ_config_do*>(g_equ_config_do);
    di[0].owner = 7;
    dout[0].type = 15;   // switch 1's LED 0 on the row's output index 0
    dout[1].type = 44;
    ConsoleCapture cap;
    g_sw_init = 0;
    ASSERT_EQ(sw_init(), 0);
    const std::string out = cap.take();
    EXPECT_NE(out.find("switch_init(own):i=0,owner=7,SWITCH_NUM_MAX=6.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("switch_init(do):i=1,type=43,SW_DO_LED_NUM=43,sw=0.\r\n"), std::string::npos) << out;
    EXPECT_EQ(g_sw[0].di_cfg_index[0], 0xFFFF);
    EXPECT_EQ(g_sw[0].led_cfg_index[0], 0);
    EXPECT_EQ(g_sw[0].do_cfg_index[0], 0xFFFF);
    EXPECT_EQ(g_led_slot[1].sn[0].sw, 1);
    EXPECT_EQ(g_led_slot[1].sn[0].no, 0);
    EXPECT_GE(g_led_slot[1].num, 1);
}

// The average's switch rules, on hand-set accumulations.
TEST_F(SwObj, AverageAppliesTheSwitchRules)
{
    build(false);
    auto published = [](double i0, double i0s) {
        g_ui[ui_sw_chn(0, UI_I0)].e_acc = float(i0 * 5);
        g_ui[ui_sw_chn(0, UI_I0S)].e_acc = float(i0s * 5);
        _sw_cal_average(5);
        return q16(g_sw[0].ac_in[UI_I0]);
    };
    g_ui[ui_sw_chn(0, UI_I0S)].chn_index = 12;   // give I0s an input
    EXPECT_NEAR(published(0.30, 0.31), 0.31, 1e-4) << "close small readings: the small-range value";
    EXPECT_NEAR(published(0.55, 0.6), 0.55, 1e-4) << "I0s above 0.5 A";
    EXPECT_NEAR(published(0.30, 0.40), 0.30, 1e-4) << "far apart";

    struct Case { const char* name; int inv; float p, q; double cos; };
    const Case cases[] = {
        {"inductive", 0, 750, 433.0127f, 0.866},
        {"inverted", 1, 750, 433.0127f, 0.866},   // both negated: the same angle, negative P keeps its sign
        {"Q below its threshold, P 0.5", 0, 0.5f, 0.5f, 0.0},
        {"Q below its threshold, P 2", 0, 2.0f, 0.2f, 1.0},
        {"Q below its threshold, P -2", 0, -2.0f, 0.2f, -1.0},
    };
    for (const Case& c : cases) {
        tRunSet[0].tSwSet[0].bTT_Current_Inv = c.inv;
        float* acc = g_sw[0].ac_in_acc;
        acc[8] = c.p * 5, acc[9] = c.p * 5 / 3, acc[12] = c.q * 5, acc[13] = c.q * 5 / 3;
        _sw_cal_average(5);
        const double sign = c.inv ? -1 : 1;
        EXPECT_NEAR(q16(g_sw[0].ac_in[8]), sign * c.p, 1e-3) << c.name;
        EXPECT_NEAR(q16(g_sw[0].ac_in[9]), sign * c.p / 3, 1e-3) << c.name;
        EXPECT_NEAR(q16(g_sw[0].ac_in[12]), sign * c.q, 1e-3) << c.name;
        const double want_cos = c.inv ? -c.cos : c.cos;
        EXPECT_NEAR(q16(g_sw[0].ac_in[16]), want_cos, 0.0025) << c.name;
        EXPECT_EQ(acc[8], 0.0f) << "cleared";
    }
    tRunSet[0].tSwSet[0].bTT_Current_Inv = 0;

    // Unbalance: a five-pass average, published only while a phase current is above 0.005 A.
    for (int pass = 0; pass < 3; ++pass) {
        g_ui[ui_sw_chn(0, UI_BIA)].e_acc = 5 * 5;
        g_sw[0].ac_in_acc[17] = 5 * 2.5f;
        g_sw[0].ac_in_acc[18] = 5 * 3.0f;
        _sw_cal_average(5);
        EXPECT_NEAR(q16(g_sw[0].ac_in[17]), 2.5, 1e-4) << pass;
        EXPECT_EQ(g_sw[0].ac_in[18], 0) << "no CIA..CIC current";
    }
    g_sw[0].ac_in_acc[17] = 5 * 2.5f;
    _sw_cal_average(5);
    EXPECT_EQ(g_sw[0].ac_in[17], 0) << "BIA back to 0";
}

TEST_F(SwObj, DcInputsFollowTheirCalibrationAndCount)
{
    build();
    g_dcfactor[0] = {2.0f, 1.0f};
    g_dcfactor[1] = {1.0f, 0.0f};
    dc_adjust[0] = 20.0f;
    tRunPara.wDC_ZERO = 5.0f;
    tRunSet[0].dDc_num = 2;
    start("");
    run_ms(5);
    _sw_cal_average(5);
    // dc_get(0) is 0 with no DC signal: (0 - 1) * 2 + 20 = 18; dc_get(1) has no samples: 20.
    EXPECT_NEAR(q16(g_sw_pub.ac_in[20]), 18.0, 1e-4);
    EXPECT_NEAR(q16(g_sw_pub.ac_in[21]), 20.0, 1e-4);
    tRunSet[0].dDc_num = 1;
    _sw_cal_average(5);
    EXPECT_EQ(g_sw_pub.ac_in[21], 0) << "only one DC input";
    tRunPara.wDC_ZERO = 19.0f;
    _sw_cal_average(5);
    EXPECT_EQ(g_sw_pub.ac_in[20], 0) << "below the zero value";
    tRunPara.wDC_ZERO = 0.0f;
    dc_adjust[0] = 20.0f;
}

// The board keeps one DC record: a second DC input (dDc_num 2) has no samples of
// its own, so under the default calibration it reads 0 while the first reads its
// signal.
TEST_F(SwObj, ASecondDcInputReadsZero)
{
    build();
    const dc_factor kept[2] = {g_dcfactor[0], g_dcfactor[1]};
    dc_adjust[0] = 20.0f;
    dc_adjust[1] = 100.0f;
    ASSERT_EQ(dcfactor_restore_default(), 0);
    ASSERT_EQ(dcfactor_readfile(), 0);
    tRunPara.wDC_ZERO = 0.0f;
    tRunSet[0].dDc_num = 2;
    start("chan " + std::to_string(ADC_DC_CH) + " dc " + std::to_string(60.0 * ADC_DC_SCALE) + "\n");
    run_ms(50);
    EXPECT_NEAR(dc_get(0), 60.0f, 0.05f);
    EXPECT_EQ(dc_get(1), 0.0f) << "only index 0 exists";
    _sw_cal_average(5);
    EXPECT_NEAR(q16(g_sw_pub.ac_in[20]), 60.0, 0.05);
    EXPECT_EQ(g_sw_pub.ac_in[21], 0) << "the second DC value";
    g_dcfactor[0] = kept[0];
    g_dcfactor[1] = kept[1];
}

TEST_F(SwObj, SmoothnessCheckKeepsThePreviousCycleOnASpike)
{
    build();
    start(balanced());
    run_ms(100);
    _sw_get_dots();
    int16_t before[32];
    std::memcpy(before, g_sw_dots[conv(0)], sizeof before);
    tRunSet[0].dSmoothZero = 50;
    run_ms(5);
    ConsoleCapture cap;
    const int pos = int(g_adc_dots_count.load() % 256);
    g_adc_dots[conv(0)][(pos - 10) & 255] += 400;   // a spike inside the window
    _sw_get_dots();
    EXPECT_EQ(std::memcmp(before, g_sw_dots[conv(0)], sizeof before), 0);
    EXPECT_NE(cap.take().find("\r\n chnel="), std::string::npos);
    g_adc_dots[conv(0)][(pos - 10) & 255] -= 400;
    _sw_get_dots();
    EXPECT_NE(std::memcmp(before, g_sw_dots[conv(0)], sizeof before), 0) << "smooth again: copied";
    tRunSet[0].dSmoothZero = 0;
}

// The writer overtaking the copy: once (224 samples ahead mid-copy) the copy is
// taken again; twice, the previous copy stays and one line is printed.
int g_hook_rounds = 0;
int g_hook_push = 0;
void push_writer()
{
    ++g_hook_rounds;
    if (g_hook_push-- > 0) g_adc_dots_count.fetch_add(224);
}
TEST_F(SwObj, CopyOvertakenByTheWriterIsRetriedOnceThenKept)
{
    build();
    start(balanced());
    run_ms(100);
    _sw_get_dots();
    int16_t before[32];
    std::memcpy(before, g_sw_dots[conv(0)], sizeof before);
    for (int i = 0; i < 256; ++i) g_adc_dots[conv(0)][i] = int16_t(i);   // whatever the next copy reads differs
    g_sw_dots_copy_hook = push_writer;

    struct Case { int pushes; int rounds; bool kept; bool printed; };
    const Case cases[] = {{0, 1, false, false}, {1, 2, false, false}, {2, 2, true, true}};
    for (const Case& c : cases) {
        std::memcpy(g_sw_dots[conv(0)], before, sizeof before);
        g_hook_rounds = 0;
        g_hook_push = c.pushes;
        ConsoleCapture cap;
        _sw_get_dots();
        const std::string out = cap.take();
        EXPECT_EQ(g_hook_rounds, c.rounds) << c.pushes;
        EXPECT_EQ(std::memcmp(before, g_sw_dots[conv(0)], sizeof before) == 0, c.kept) << c.pushes;
        EXPECT_EQ(out == "sw_get_dots:i=2\r\n", c.printed) << c.pushes << " " << out;
    }
    g_sw_dots_copy_hook = nullptr;
}

TEST_F(SwObj, DigitalPointsBeyondTheTableAreRefused)
{
    build();
    struct Case { int sw, no; int set_r; };
    const Case cases[] = {
        {0, 1, 0}, {0, 99, 0}, {0, 100, -1}, {0, 0, -1}, {1, 223, 0}, {1, 224, -1},
        {6, 1, 0}, {31, 223, 0}, {32, 1, -1}, {-1, 1, -1}, {255, 3, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sw_di_set(c.sw, c.no, 2), c.set_r) << c.sw << "/" << c.no;
        EXPECT_EQ(sw_di_get(c.sw, c.no), c.set_r == 0 ? 2 : -1) << c.sw << "/" << c.no;
        EXPECT_EQ(GetRmtYxVal(c.sw, c.no), c.set_r == 0 ? 2 : 0) << c.sw << "/" << c.no;
    }
    EXPECT_EQ(g_sw[1].di[0], 1) << "nothing beyond switch 1's table was written";
    EXPECT_EQ(g_sw_pub.m2_min[0], 0u) << "nothing beyond the station's table was written";
}

TEST_F(SwObj, RatingsOfTheRecorderChannels)
{
    build(false);
    tRunSet[0].ct_one = 600, tRunSet[0].ct_two = 5, tRunSet[0].ct0_one = 100, tRunSet[0].ct0_two = 1;
    tRunSet[0].pt2_two = 220;
    struct Case { int row, prim, want; };
    const Case cases[] = {{0, 1, 10000}, {0, 0, 220}, {4, 1, 600}, {4, 0, 5}, {7, 1, 100}, {7, 0, 1}, {99, 1, 0}, {-1, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(sw_get_chnl_ps(c.row, c.prim), c.want) << c.row << "/" << c.prim;
}

// The adjustment holds the 50 ms task: once held, no pass runs until released.
TEST_F(SwObj, HeldTaskRunsNoPass)
{
    build();
    std::atomic<int> stop{0};
    std::atomic<uint64_t> passes{0};
    std::thread t([&] {
        while (!stop.load()) {
            sw_cal_app();
            passes.fetch_add(1);
        }
    });
    JoinGuard join_t(t, [&] { stop.store(1); });
    sw_cal_hold();
    const uint64_t cnt = g_stat_other[3].cnt.load() + g_stat_other[4].cnt.load();
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) g_ui[ch].e_acc = 1.0f;   // the holder's own writes
    const uint64_t p0 = passes.load();
    while (passes.load() < p0 + 50) std::this_thread::yield();
    EXPECT_EQ(g_stat_other[3].cnt.load() + g_stat_other[4].cnt.load(), cnt) << "no step ran while held";
    sw_cal_release();
    const uint64_t p1 = passes.load();
    while (passes.load() < p1 + 5) std::this_thread::yield();
    stop = 1;
    t.join();
    EXPECT_GT(g_stat_other[3].cnt.load() + g_stat_other[4].cnt.load(), cnt);
}

}  // namespace
