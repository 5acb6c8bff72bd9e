// The automatic AC adjustment against nominal quantities on the stepped
// co-processor's inputs (factors, phase corrections, refusals and what stays in
// force after one, the factor file, its copy and the event), the temperature
// factor, and the two-point DC calibration with its file.
#include "mea_fixture.h"

#include <sys/stat.h>

#include "console_capture.h"
#include "dcfactor.h"
#include "soe_def.h"
#include "sw_ui_priv.h"
#include "sw_obj_priv.h"
#include "sw_adjust_priv.h"

namespace {

using namespace mea;

double s_mag_during = 0.0;   // BIA's protection-path magnitude seen during an adjustment

class Adjust : public Terminal {
protected:
    void SetUp() override { soe_ring_clear(); }
    // The nominal set (currents in phase with their voltages) with UA1 / UB1 / UC1
    // replaced as given.
    std::string set(double ua1, double ub1_deg, double uc1_deg, double uc1 = 57.735, const std::string& ua1_extra = "")
    {
        return chan(conv(0), kGainV, ua1, 0, ua1_extra) + chan(conv(1), kGainV, 57.735, ub1_deg) +
               chan(conv(2), kGainV, uc1, uc1_deg) + chan(conv(4), kGainI, 5, 0) + chan(conv(5), kGainI, 5, -120) +
               chan(conv(6), kGainI, 5, 120);
    }
    int adjust(const std::string& scenario, std::string* out = nullptr)
    {
        start(scenario);
        run_ms(100);
        ConsoleCapture cap;
        const int r = sw_auto_adjust(-1);
        if (out) *out = cap.take();
        return r;
    }
    bool has_event(uint16_t code)
    {
        EVENT_STRUCT ev;
        bool found = false;
        while (soe_get(0, &ev) >= 0) found = found || ev.ev_code == code;
        return found;
    }
};

TEST_F(Adjust, NominalSetGivesFactorsPhaseCorrectionsFileCopyAndEvent)
{
    build();
    std::string out;
    ASSERT_EQ(adjust(set(57.0, -115, 120), &out), 0) << out;
    EXPECT_NEAR(g_ac_factor.factor_e_c[0], 1.0129f, 0.0003f);
    EXPECT_NEAR(g_ac_factor.factor_p_e_c[0], 1.0129f, 0.0005f);
    EXPECT_NEAR(g_ac_factor.factor_e_c[1], 1.0f, 0.0005f);
    EXPECT_EQ(g_ac_factor.factor_p_c[0], 0.0f) << "the reference keeps its phase factor";
    EXPECT_NEAR(g_ac_factor.factor_p_c[1], -5.0f, 0.03f);
    EXPECT_NEAR(g_ac_factor.factor_p_c[2], 0.0f, 0.03f);
    EXPECT_NEAR(g_ac_factor.factor_e_c[4], 1.0f, 0.0005f) << "BIA 5 A";
    EXPECT_NEAR(g_ac_factor.factor_p_c[4], 0.0f, 0.03f) << "BIA in phase with UA1";
    EXPECT_EQ(g_ac_factor.factor_e_c[7], 1.0f) << "I0 reads nothing: skipped";
    EXPECT_EQ(g_pq_factor[0][0].cfg_index, 3);
    EXPECT_EQ(g_pq_factor[0][2].cfg_index, 5);
    EXPECT_EQ(g_pq_factor[1][0].cfg_index, -1);
    // The channel records took the new factors.
    EXPECT_NEAR(g_ui[UI_UB1].p_factor, -5.0f, 0.03f);
    EXPECT_FLOAT_EQ(g_ui[UI_UA1].e_factor0, float(g_ac_factor.factor_e_c[0] / kGainV));
    EXPECT_NEAR(double(g_ui[UI_UA1].m2_factor_c) / 65536, 1.0129, 0.0005);
    // The file with the references, its copy for the 100 A range, the event.
    ASSERT_EQ(factor_read_all(), 0);
    EXPECT_EQ(g_base_v, 57);
    EXPECT_EQ(g_base_i, 5);
    std::string a, b;
    ASSERT_TRUE(test_read_file(root_.path("/app/data/acfactor.bin"), &a));
    ASSERT_TRUE(test_read_file(root_.path("/app/data/acfactor_100A.bin"), &b));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(has_event(1220));
    EXPECT_NE(out.find("sw_auto_adjust(ang):i=1,"), std::string::npos) << out;
    // The next averages read the nominal values.
    run_ms(300);
    until_average();
    EXPECT_NEAR(q16(g_sw_pub.ac_in[UI_UA1]), 57.735, 0.03);
    EXPECT_NEAR(q16(g_ui[UI_UB1].p), -120.0, 0.05);
}

struct Refusal { const char* name; double ua1, ub1_deg, uc1_deg; int want; const char* text; };

TEST_F(Adjust, RefusalsLeaveWhatWasInForce)
{
    const Refusal cases[] = {
        {"64 V", 64.0, -120, 120, -1, "sw_auto_adjust(err):i=0,fv=64."},
        {"UC1 at 100 degrees", 57.735, -120, 100, -4, "sw_auto_adjust(ang):i=2,"},
        {"UC1 at 135 degrees", 57.735, -120, 135, -3, "sw_auto_adjust(ang):i=2,"},
    };
    for (const Refusal& c : cases) {
        build();
        // A calibration in force: UB1 corrected by 2 degrees, UA1's protection factor 1.01.
        g_ac_factor.factor_p_c[1] = 2.0f;
        g_ac_factor.factor_p_e_c[0] = 1.01f;
        g_ac_factor.factor_e_c[0] = 0.99f;
        ASSERT_EQ(sw_init(), 0);
        const ac_slot_factor before = g_ac_factor;
        std::string out;
        EXPECT_EQ(adjust(set(c.ua1, c.ub1_deg, c.uc1_deg), &out), c.want) << c.name;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(std::memcmp(&before, &g_ac_factor, sizeof before), 0) << c.name;
        EXPECT_FLOAT_EQ(g_ui[UI_UB1].p_factor, 2.0f) << c.name;
        EXPECT_FLOAT_EQ(g_ui[UI_UA1].e_factor, float(0.99 / kGainV)) << c.name;
        EXPECT_EQ(g_ui[UI_UA1].m2_factor_c, int(std::lround(1.01 * 65536))) << c.name;
        EXPECT_FALSE(test_file_exists(root_.path("/app/data/acfactor.bin"))) << c.name;
        EXPECT_FALSE(has_event(1220)) << c.name;
        // The task runs again after the refusal.
        const uint64_t n = g_stat_other[3].cnt.load();
        run_ms(100);
        EXPECT_GT(g_stat_other[3].cnt.load(), n) << c.name;
        adc_exit();
    }
}

// Channel 3 (a measured UAB1) refuses after channels 0..2 took new factors.
TEST_F(Adjust, RefusalAtChannelThreeRestoresTheFirstThree)
{
    build(false);
    g_ac_factor.factor_p_c[1] = 2.0f;
    ASSERT_EQ(sw_init(), 0);
    const ac_slot_factor before = g_ac_factor;
    std::string out;
    EXPECT_EQ(adjust(set(57.0, -115, 120) + chan(conv(3), kGainV, 120, 30), &out), -1) << out;
    EXPECT_NE(out.find("sw_auto_adjust(ang):i=2,"), std::string::npos) << "channels 0..2 were adjusted: " << out;
    EXPECT_NE(out.find("sw_auto_adjust(err):i=3,"), std::string::npos) << out;
    EXPECT_EQ(std::memcmp(&before, &g_ac_factor, sizeof before), 0);
    EXPECT_FLOAT_EQ(g_ui[UI_UB1].p_factor, 2.0f) << "the phase correction in force, not 0";
    EXPECT_FLOAT_EQ(g_ui[UI_UA1].e_factor0, float(1.0 / kGainV));
    EXPECT_EQ(g_ui_angle0.load(), UI_UA1);
}

TEST_F(Adjust, LowChannelIsSkippedAndAProtectionFactorOutOfRangeRefuses)
{
    build();
    std::string out;
    EXPECT_EQ(adjust(set(1.0, -120, 120), &out), 0) << out;
    EXPECT_NE(out.find("sw_auto_adjust(invalid):i=0,fv=0.99"), std::string::npos) << out;
    EXPECT_NE(out.find("minfv=51.96"), std::string::npos) << out;
    EXPECT_EQ(g_ac_factor.factor_e_c[0], 1.0f);
    adc_exit();

    build();
    // UA1's fundamental is 37 V under a third harmonic of 43.4 V: the r.m.s. path
    // reads 57.2 V (factor 1.009), the protection path the fundamental alone
    // (factor 1.56, out of range).
    g_ac_factor.factor_p_e_c[0] = 0.9f;
    ASSERT_EQ(sw_init(), 0);
    EXPECT_EQ(adjust(set(37.0, -120, 120, 57.735, "harm 3 43.4 0"), &out), -2) << out;
    EXPECT_NE(out.find("sw_auto_adjust(err) protect ac:i=0,"), std::string::npos) << out;
    EXPECT_EQ(g_ac_factor.factor_p_e_c[0], 0.9f);
}

// A second adjustment measures the protection path with the factor in force
// divided out, so it finds the same factor as the first; the live factor keeps
// protecting while the adjustment runs.
TEST_F(Adjust, SecondAdjustmentKeepsTheProtectionFactorOfTheFirst)
{
    build();
    // BIA's converter gives 1.3 % more counts than its range says.
    const std::string scenario = chan(conv(0), kGainV, 57.735, 0) + chan(conv(1), kGainV, 57.735, -120) +
                                 chan(conv(2), kGainV, 57.735, 120) + chan(conv(4), kGainI * 1.013, 5, 0) +
                                 chan(conv(5), kGainI, 5, -120) + chan(conv(6), kGainI, 5, 120);
    const int bia = ui_sw_chn(0, UI_BIA);
    const equ_config_ac& row = g_equ_config_ac[g_sw[0].ac_cfg_index[UI_BIA]];
    std::string out;
    ASSERT_EQ(adjust(scenario, &out), 0) << out;
    float first = 0.0f;
    ASSERT_EQ(factor_p_e_c_get(row.slot, row.index, &first), 0);
    EXPECT_NEAR(first, 1.0 / 1.013, 0.0005);
    run_ms(100);
    EXPECT_NEAR(ui_mag_q16(bia) / 65536.0, 5.0, 0.005) << "the first adjustment in force";

    void (*const wait)() = g_sw_adjust_wait;
    g_sw_adjust_wait = [] {
        // The protection path runs on during the adjustment with the factor in force.
        sw_cal_protect();
        s_mag_during = ui_mag_q16(ui_sw_chn(0, UI_BIA)) / 65536.0;
    };
    {
        ConsoleCapture cap;
        ASSERT_EQ(sw_auto_adjust(-1), 0) << cap.take();
    }
    g_sw_adjust_wait = wait;
    EXPECT_NEAR(s_mag_during, 5.0, 0.005) << "the live factor is left alone";
    float second = 0.0f;
    ASSERT_EQ(factor_p_e_c_get(row.slot, row.index, &second), 0);
    EXPECT_NEAR(second, first, 0.0005) << "not reset to 1.0";
    run_ms(100);
    EXPECT_NEAR(ui_mag_q16(bia) / 65536.0, 5.0, 0.005) << "the protection path reads the injected current";
}

TEST_F(Adjust, UnwritableFactorFileIsReported)
{
    build();
    ASSERT_EQ(mkdir(root_.path("/app/data/acfactor.bin").c_str(), 0755), 0);   // a directory stands in its place
    EXPECT_EQ(adjust(set(57.0, -120, 120)), -6);
    EXPECT_FALSE(has_event(1220));
}

TEST_F(Adjust, TemperatureFactorFollowsTheBoardSensor)
{
    build();
    tRunSet[0].f_temp_factor_ac = 100.0f;   // ppm per degree
    g_ac_factor.temp = 35.0f;
    const std::string dir = root_.path("/sys/devices/platform/soc/a011b000.i2c/i2c-0/0-0048/hwmon/hwmon0");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    struct Case { const char* text; float want; };
    const Case cases[] = {{"45000\n", 1.001f}, {"25000\n", 0.999f}, {"130000\n", 1.0f}, {"-90000\n", 1.0f}};
    for (const Case& c : cases) {
        ASSERT_TRUE(test_write_file(dir + "/temp1_input", c.text));
        _sw_temp_factor();
        EXPECT_NEAR(g_temp_factor, c.want, 1e-6) << c.text;
        EXPECT_NEAR(g_ui[UI_UA1].e_factor, c.want * g_ui[UI_UA1].e_factor0, 1e-9) << c.text;
        EXPECT_NEAR(g_ui[UI_UAB1].e_factor, c.want * g_ui[UI_UAB1].e_factor0, 1e-9) << "derived " << c.text;
        EXPECT_EQ(g_ui[UI_UA2].e_factor, 1.0f) << "unconfigured " << c.text;
    }
}

class DcAdjust : public Terminal {};

TEST_F(DcAdjust, TwoReferencesWriteTheCalibrationFile)
{
    build();
    tRunSet[0].dDc_num = 1;
    dc_adjust[0] = 20.0f;
    dc_adjust[1] = 100.0f;
    auto reading = [&](double v) {
        start("chan " + std::to_string(ADC_DC_CH) + " dc " + std::to_string(v * ADC_DC_SCALE) + "\n");
        run_ms(50);
    };
    reading(20.0);
    EXPECT_EQ(sw_adjust_dc_0(), 0);
    EXPECT_NEAR(g_dc_factor[0][0], 20.0f, 0.01f);
    adc_exit();
    reading(160.0);
    EXPECT_EQ(sw_adjust_dc_1(), -2);
    EXPECT_FALSE(test_file_exists(root_.path("/app/data/dcfactor.bin")));
    adc_exit();
    reading(40.0);
    EXPECT_EQ(sw_adjust_dc_1(), -1);
    adc_exit();
    reading(100.0);
    ASSERT_EQ(mkdir(root_.path("/app/data/dcfactor.bin").c_str(), 0755), 0);
    {
        ConsoleCapture cap;
        EXPECT_EQ(sw_adjust_dc_1(), -3) << "the file was not written";
        EXPECT_NE(cap.take().find("直流系数文件保存失败\r\n"), std::string::npos);
    }
    ASSERT_EQ(rmdir(root_.path("/app/data/dcfactor.bin").c_str()), 0);
    EXPECT_EQ(sw_adjust_dc_1(), 0);
    ASSERT_EQ(dcfactor_readfile(), 0);
    EXPECT_EQ(g_dcfactor_save[0].adjust_set, 1);
    EXPECT_NEAR(g_dcfactor_save[0].dc_h, 100.0f, 0.01f);
    EXPECT_NEAR(g_dcfactor_save[0].dc_l, 20.0f, 0.01f);
}

}  // namespace
