// Phasors and published values of the stepped co-processor's balanced set: r.m.s.
// values, derived line voltages, angles, powers, power factor, unbalance,
// harmonics, frequency, the zero-sequence power with a derived U01, and the
// protection phasor against the true phasor of its window.
#include "mea_fixture.h"

#include "fourier.h"
#include "sw_mea.h"
#include "sw_ui_priv.h"

namespace {

using namespace mea;

class Phasors : public Terminal {};

double rel(double got, double want) { return std::fabs(got - want) / std::fabs(want); }
// Published angle of a channel in degrees, folded into (-180, 180].
double angle(int ch)
{
    double a = q16(g_ui[ch].p);
    while (a > 180.0) a -= 360.0;
    while (a <= -180.0) a += 360.0;
    return a;
}
double ang_diff(double a, double b)
{
    double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
    return std::fabs(d);
}

TEST_F(Phasors, BalancedSetGivesValuesAnglesPowersWithinTheirBounds)
{
    build();
    start(balanced());
    run_ms(400);
    until_average();

    EXPECT_EQ(g_ui[UI_UAB1].chn_index, UI_NO_INPUT);
    EXPECT_EQ(g_ui[UI_UAB1].ui_base_make, UI_UA1);
    EXPECT_TRUE(g_sw_pub.ui_flags & UI_F_LINE1);

    struct Val { const char* name; long got; double want; double tol; };
    const Val vals[] = {
        {"UA1", GetRmtMeaVal(0, 0, nullptr), 57.735, 0.0005},
        {"UB1", GetRmtMeaVal(0, 1, nullptr), 57.735, 0.0005},
        {"UC1", GetRmtMeaVal(0, 2, nullptr), 57.735, 0.0005},
        {"UAB1", GetRmtMeaVal(0, 3, nullptr), 100.0, 0.0005},
        {"UBC1", GetRmtMeaVal(0, 4, nullptr), 100.0, 0.0005},
        {"UCA1", GetRmtMeaVal(0, 5, nullptr), 100.0, 0.0005},
        {"BIA", GetRmtMeaVal(1, 0, nullptr), 5.0, 0.0005},
        {"BIC", GetRmtMeaVal(1, 2, nullptr), 5.0, 0.0005},
        {"P", GetRmtMeaVal(1, 8, nullptr), 750.0, 0.001},
        {"Pa", GetRmtMeaVal(1, 9, nullptr), 250.0, 0.001},
        {"Q", GetRmtMeaVal(1, 12, nullptr), 433.0127, 0.001},
        {"Qc", GetRmtMeaVal(1, 15, nullptr), 144.3376, 0.001},
        {"COS", GetRmtMeaVal(1, 16, nullptr), 0.8660254, 0.0025},
    };
    for (const Val& v : vals) EXPECT_LT(rel(q16(v.got), v.want), v.tol) << v.name << " = " << q16(v.got);

    EXPECT_LT(q16(GetRmtMeaVal(0, 16, nullptr)), 0.05) << "V_UNB1";
    EXPECT_LT(q16(GetRmtMeaVal(1, 17, nullptr)), 0.05) << "BI_UNB";
    EXPECT_EQ(GetRmtMeaVal(0, 23, nullptr), 0x307F0000) << "Ver";

    struct Ang { int ch; double want; };
    const Ang angs[] = {{UI_UA1, 0}, {UI_UB1, -120}, {UI_UC1, 120}, {UI_UAB1, 30}, {UI_UBC1, -90}, {UI_UCA1, 150},
                        {ui_sw_chn(0, UI_BIA), -30}, {ui_sw_chn(0, UI_BIB), -150}, {ui_sw_chn(0, UI_BIC), 90}};
    for (const Ang& a : angs) EXPECT_LT(ang_diff(angle(a.ch), a.want), 0.02) << g_ui[a.ch].name << " " << angle(a.ch);

    // The panel marks the derived line voltage as calculated and gives its angle.
    long val[39], ang[39];
    int cal[39];
    FreshMeaPub(val, ang, cal);
    EXPECT_EQ(cal[UI_UAB1], 1);
    EXPECT_EQ(cal[UI_UA1], 0);
    EXPECT_EQ(val[UI_UAB1], g_sw_pub.ac_in[UI_UAB1]);
    EXPECT_EQ(ang[UI_UAB1], long(g_ui[UI_UAB1].p));
}

TEST_F(Phasors, ProtectionPathDerivesLineVoltagesWithTheirOwnStatistics)
{
    build();
    start(balanced());
    run_ms(100);
    const ri_s32 a = g_ui[UI_UA1].ri, b = g_ui[UI_UB1].ri, ab = g_ui[UI_UAB1].ri;
    EXPECT_EQ(ab.r, a.r - b.r);
    EXPECT_EQ(ab.i, a.i - b.i);
    EXPECT_EQ(g_ui[UI_UAB1].m2[0], uint32_t(ab.r * ab.r + ab.i * ab.i));
    EXPECT_EQ(g_ui[UI_UAB1].m2_stat.cnt.load(), g_ui[UI_UA1].m2_stat.cnt.load());
    EXPECT_GT(g_ui[UI_UAB1].m2_stat.cnt.load(), 0u);
    // Amplitude and extremes of the line voltages.
    const double fz = double(g_ui[UI_UAB1].fz) / kGainV;
    EXPECT_NEAR(fz, 100.0, 0.3);
    EXPECT_GE(g_sw_pub.fz_max[0], g_ui[UI_UAB1].fz);
    EXPECT_LE(g_sw_pub.m2_min[0], g_ui[UI_UA1].m2[0]);
    EXPECT_EQ(g_sw_pub.m2_min[3], 0xFFFFFFFFu) << "side 2 has no line voltage";
    // A channel with no input keeps zero phasors; its converter is unused.
    EXPECT_EQ(g_ui[UI_UA2].m2[0], 0u);
}

TEST_F(Phasors, HarmonicsAddToTheRmsValueWithTheirFactors)
{
    build();
    for (int j = 1; j <= 15; ++j) g_harmonic_factor[j] = 1.0f + float(j - 1) * 0.01f / 14.0f;
    start(balanced("harm 3 5.7735 20 harm 5 2.88675 -40"));
    run_ms(400);
    until_average();
    const double a1 = 57.735 * g_harmonic_factor[1], a3 = 5.7735 * g_harmonic_factor[3], a5 = 2.88675 * g_harmonic_factor[5];
    const double want = std::sqrt(a1 * a1 + a3 * a3 + a5 * a5);
    EXPECT_LT(rel(q16(g_sw_pub.ac_in[UI_UA1]), want), 0.0005) << q16(g_sw_pub.ac_in[UI_UA1]) << " want " << want;
}

TEST_F(Phasors, TrackedChannelGivesTheFrequency)
{
    build();
    start("track 0 " + std::to_string(conv(0)) + "\n" + balanced() + "at 0.1 freq 49.5\n");
    run_ms(500);
    until_average();
    EXPECT_EQ(g_ui_freq[0], UI_UA1);
    EXPECT_EQ(g_sw_pub.ac_in[18], int64_t(49.5 * 65536)) << q16(g_sw_pub.ac_in[18]);
    EXPECT_EQ(g_sw_pub.ac_in[19], 0) << "no second tracked channel";
}

TEST_F(Phasors, DerivedZeroSequenceVoltageGivesNoZeroSequencePower)
{
    build();
    tRunSet[0].bTT_U0ZC = 1;
    ASSERT_EQ(sw_ext_init(), 0);
    EXPECT_TRUE(g_sw_pub.ui_flags & UI_F_U01);
    EXPECT_EQ(g_ui[UI_U01].ui_base_make, UI_UA1);
    EXPECT_NEAR(g_ui[UI_U01].e_factor0, float(1.0 / kGainV), 1e-6);
    // An unbalanced set (UA1 missing half), with a zero-sequence current on I0.
    start(chan(conv(0), kGainV, 30, 0) + chan(conv(1), kGainV, 57.735, -120) + chan(conv(2), kGainV, 57.735, 120) +
          chan(conv(7), kGainI, 1, 0));
    for (auto& z : g_ui_p0) z = {1, 1, 1, 1, 0, 0, 0, 0};
    run_ms(100);
    EXPECT_GT(g_ui[UI_U01].m2[0], 0u) << "U01 formed from the phases";
    for (int sw = 0; sw < g_sw_num; ++sw) {
        EXPECT_EQ(g_ui_p0[sw].p, 0.0f) << sw;
        EXPECT_EQ(g_ui_p0[sw].q, 0.0f) << sw;
        EXPECT_EQ(g_ui_p0[sw].ps, 0.0f) << sw;
        EXPECT_EQ(g_ui_p0[sw].qs, 0.0f) << sw;
    }
}

// The protection phasor against the true phasor of its window: |dX| <= 5 counts +
// 0.05 % from the truncating Q16 products, at 50 Hz over a full turn of phases,
// with unit factors and with a calibration of 1.0129 and -5 degrees.
TEST_F(Phasors, ProtectionPhasorMatchesTheTruePhasorOfItsWindow)
{
    struct Case { const char* name; int k; double gain; double amp; double tve; };
    const Case cases[] = {
        {"57.7 V on range 1", 0, kGainV, 57.7, 0.003},
        {"1 A on range 5", 4, kGainI, 1.0, 0.022},
    };
    struct Cal { float e; float deg; };
    const Cal cals[] = {{1.0f, 0.0f}, {1.0129f, -5.0f}};
    for (const Cal& cal : cals) {
        for (const Case& c : cases) {
            build();
            g_ac_factor.factor_p_e_c[c.k] = cal.e;
            g_ac_factor.factor_p_c[c.k] = cal.deg;
            ASSERT_EQ(sw_init(), 0);
            const int ch = c.k == 0 ? UI_UA1 : ui_sw_chn(0, UI_BIA);
            double worst = 0;
            for (int deg = -180; deg < 180; deg += 15) {
                start(chan(conv(c.k), c.gain, c.amp, deg));
                run_ms(20);
                for (int i = 0; i < 4; ++i) {
                    cycle();
                    const std::complex<double> want =
                        true_phasor(conv(c.k)) * double(cal.e) * std::polar(1.0, double(cal.deg) * M_PI / 180.0);
                    const std::complex<double> got(g_ui[ch].ri.r, g_ui[ch].ri.i);
                    const double d = std::abs(got - want);
                    EXPECT_LE(d, 5.0 + 0.0005 * std::abs(want)) << c.name << " at " << deg << " deg";
                    worst = std::max(worst, d / std::abs(want));
                }
                adc_exit();
            }
            EXPECT_LE(worst, c.tve) << c.name;
            std::printf("TVE %s (factor %.4f, %.0f deg), 50 Hz: %.3f %%\n", c.name, cal.e, cal.deg, worst * 100);
        }
    }
    // Off the nominal frequency the window leaks: printed, not bounded here.
    for (double f : {49.0, 51.0}) {
        build();
        double worst = 0;
        for (int deg = -180; deg < 180; deg += 30) {
            start("freq " + std::to_string(f) + "\n" + chan(conv(0), kGainV, 57.7, deg));
            run_ms(20);
            for (int i = 0; i < 4; ++i) {
                cycle();
                const std::complex<double> want = true_phasor(conv(0));
                const std::complex<double> got(g_ui[UI_UA1].ri.r, g_ui[UI_UA1].ri.i);
                worst = std::max(worst, std::abs(got - want) / std::abs(want));
            }
            adc_exit();
        }
        std::printf("TVE 57.7 V on range 1 at %.0f Hz: %.2f %%\n", f, worst * 100);
    }
}

TEST_F(Phasors, ZeroPhasorsGiveFullUnbalanceAndAReferenceBelowPointOneInvalidatesAngles)
{
    build();
    EXPECT_FLOAT_EQ(_sw_cal_unbalance(UI_UA2), 100.0f);
    start(chan(conv(0), kGainV, 0.05, 0) + chan(conv(4), kGainI, 5, -30));
    run_ms(400);
    until_average();
    EXPECT_EQ(g_ui[UI_UA1].p, UI_ANGLE_NONE);
    EXPECT_EQ(g_ui[ui_sw_chn(0, UI_BIA)].p, UI_ANGLE_NONE);
    EXPECT_EQ(ui_get_angle(UI_UA1), 0x0FFFFFFFu);
}

// A clipped fault current (a square wave, 4/pi of full scale) with a protection
// factor of 1.8 (the maintenance tool writes factors unchecked) has a phasor
// beyond 65535 counts: its squared magnitude is held at the maximum, never
// wrapped to a small value.
TEST_F(Phasors, SquaredMagnitudeOfAClippedPhasorIsHeldAtTheMaximum)
{
    build();
    g_ac_factor.factor_p_e_c[4] = 1.8f;
    ASSERT_EQ(sw_init(), 0);
    start("chan " + std::to_string(conv(4)) + " amp 90000 phase -45\n");   // raw counts, clipped at full scale
    run_ms(40);
    const int ch = ui_sw_chn(0, UI_BIA);
    const double mag = std::hypot(double(g_ui[ch].ri.r), double(g_ui[ch].ri.i));
    ASSERT_GT(mag, 65536.0);
    EXPECT_EQ(g_ui[ch].m2[0], 0xFFFFFFFFu);
    EXPECT_EQ(g_sw[0].m2_max, 0xFFFFFFFFu);
}

// Angles around +-180 degrees average to 180, not 0; a correction folds them.
TEST(AngleCorrect, AlternatingAroundHalfTurnAveragesToHalfTurn)
{
    int mark = 0;
    int64_t acc = 0;
    const double seq[] = {179, -179, 179, -179, 179};
    for (double d : seq) acc += _sw_cal_angle_correct(int64_t(std::lround(d * 65536)), &mark);
    EXPECT_EQ(mark, -1);
    int64_t m = (acc + 2) / 5;
    m = m >= 0 ? FIX_Q16_DEG180 - m : -FIX_Q16_DEG180 - m;
    EXPECT_NEAR(double(m) / 65536.0, 180.0, 0.5);

    struct Case { double in; int mark0; int mark1; double out; };
    const Case cases[] = {
        {10, 0, 1, 10}, {-89, 0, 1, -89}, {95, 0, -1, 85}, {-95, 0, -1, -85},
        {200, 0, -1, -20}, {185, 1, 1, -175}, {-185, 1, 1, 175}, {30, -1, -1, 150},
    };
    for (const Case& c : cases) {
        int mk = c.mark0;
        const int64_t r = _sw_cal_angle_correct(int64_t(std::lround(c.in * 65536)), &mk);
        EXPECT_EQ(mk, c.mark1) << c.in;
        EXPECT_NEAR(double(r) / 65536, c.out, 1e-3) << c.in;
    }
}

}  // namespace
