// 32-point transform (coefficients, test window, phasors of sampled sines) and the
// frequency reading from the co-processor's packet.
#include "fourier_priv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../../sim/api/e907sim_core.h"
#include "adc.h"
#include "brd_chan_priv.h"
#include "test_root.h"

namespace {

TEST(Fourier, CoefficientsAreTheRoundedQ12CosinesAndNegatedSines)
{
    const int harmonic[3] = {1, 2, 5};
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 32; ++k) {
            double a = 2 * M_PI * harmonic[b] * k / 32;
            EXPECT_EQ(g_fourier_coefficient[b][k], std::lround(4096 * std::cos(a))) << b << "," << k;
            EXPECT_EQ(g_fourier_coefficient[b][32 + k], std::lround(-4096 * std::sin(a))) << b << "," << k;
        }
    const int16_t h1[] = {4096, 4017, 3784, 3406, 2896, 2276, 1567, 799, 0, -799};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(g_fourier_coefficient[FOURIER_H1][k], h1[k]);
    EXPECT_EQ(g_fourier_coefficient[FOURIER_H1][33], -799);
}

TEST(Fourier, StoredTestWindow)
{
    int16_t ri[2];
    fourier32_c(g_fourier_dots, ri, g_fourier_coefficient[FOURIER_H1]);
    EXPECT_EQ(ri[0], -51);
    EXPECT_EQ(ri[1], -86);
    fourier32_c(g_fourier_dots, ri, g_fourier_coefficient[FOURIER_H5]);
    EXPECT_NEAR(std::hypot(ri[0], ri[1]), 500, 1);
}

TEST(Fourier, PureCosineAtEachHarmonic)
{
    const int harmonic[3] = {1, 2, 5};
    for (int b = 0; b < 3; ++b) {
        int16_t dots[32];
        for (int k = 0; k < 32; ++k) dots[k] = static_cast<int16_t>(std::lround(1000 * std::cos(2 * M_PI * harmonic[b] * k / 32)));
        for (int o = 0; o < 3; ++o) {
            int16_t ri[2];
            fourier32_c(dots, ri, g_fourier_coefficient[o]);
            if (o == b) {
                EXPECT_NEAR(ri[0], 1000, 1) << harmonic[b];
                EXPECT_NEAR(ri[1], 0, 1) << harmonic[b];
            } else {
                EXPECT_NEAR(std::hypot(ri[0], ri[1]), 0, 1) << harmonic[b] << " seen by block " << o;
            }
        }
    }
}

TEST(Fourier, RoundingOfNegativeSums)
{
    // One sample of -1 against coefficient 4096 x 16 = sum -65536 -> -1; half steps round up.
    int16_t dots[32] = {};
    int16_t ri[2];
    int16_t coef[64] = {};
    struct Case { int16_t dot, c; int16_t want; };
    const Case cases[] = {{-16, 4096, -1}, {8, 4096, 1}, {-8, 4096, 0}, {7, 4096, 0}, {-9, 4096, -1}};
    for (const auto& c : cases) {
        dots[0] = c.dot, coef[0] = c.c;
        fourier32_c(dots, ri, coef);
        EXPECT_EQ(ri[0], c.want) << c.dot;
    }
}

TEST(Fourier, ClippedFullScaleWaveSaturatesInsteadOfWrapping)
{
    // A converter clipped at full scale during a heavy fault: the window is a square
    // wave, whose fundamental (4/pi x 32767, about 41586) does not fit 16 bits. The
    // phasor must stay at the largest value with its sign, never wrap to the
    // opposite direction or a smaller magnitude.
    struct Case { int sign; int block; int16_t want_re; };
    const Case cases[] = {{+1, FOURIER_H1, 32767}, {-1, FOURIER_H1, -32768}};
    for (const auto& c : cases) {
        int16_t dots[32];
        for (int k = 0; k < 32; ++k) {
            int16_t co = g_fourier_coefficient[c.block][k];
            dots[k] = static_cast<int16_t>(co > 0 ? c.sign * 32767 : co < 0 ? -c.sign * 32767 : 0);
        }
        int16_t ri[2];
        fourier32_c(dots, ri, g_fourier_coefficient[c.block]);
        EXPECT_EQ(ri[0], c.want_re) << c.sign;
        EXPECT_EQ(ri[1], 0) << c.sign;
        // The same wave a quarter cycle ahead (phase +90 degrees): all of it in the imaginary sum.
        int16_t shifted[32];
        for (int k = 0; k < 32; ++k) shifted[k] = dots[(k + 8) % 32];
        fourier32_c(shifted, ri, g_fourier_coefficient[c.block]);
        EXPECT_EQ(ri[0], 0) << c.sign;
        EXPECT_EQ(ri[1], c.want_re) << c.sign;
    }
}

// Sampled by the co-processor and taken from the decimated ring.
struct Sampled : ::testing::Test {
    TestRoot root;
    e907::Sim sim;
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.open_region(&err)) << err;
        ASSERT_EQ(shm_init(), 0);
        g_equ_adc_inv_num = 0;
        ASSERT_EQ(adc_init(), 0);
    }
    void TearDown() override
    {
        adc_exit();
        freq_set_amplitude_source(nullptr);
    }
    void run(const std::string& scenario, int raw)
    {
        std::string err;
        ASSERT_TRUE(sim.load(scenario, &err)) << err;
        sim.start(0);
        adc_isr(0);
        for (int i = 0; i < raw; i += 6) {
            sim.step(6);
            adc_isr(0);
        }
    }
};

TEST_F(Sampled, FiftyHertzPhasorWithHarmonics)
{
    run("chan 0 amp 8000 phase 40 harm 2 1200 0 harm 5 600 0\n", 6400);
    unsigned long c = g_adc_dots_count.load();
    const int16_t* w = adc_fourier_address(0, static_cast<int>(c % 256));
    int16_t ri[2];
    fourier32_c(w, ri, g_fourier_coefficient[FOURIER_H1]);
    // The window ends at the even count below c; its first sample sets the phase.
    double first = static_cast<double>((c & ~1ul) - 32);
    double th0 = 2 * M_PI * 50.0 * (4.0 * first) / 6400.0 + 40 * M_PI / 180;
    EXPECT_NEAR(std::hypot(ri[0], ri[1]), 8000, 3);
    EXPECT_NEAR(std::remainder(std::atan2(ri[1], ri[0]) - th0, 2 * M_PI), 0, 0.002);
    fourier32_c(w, ri, g_fourier_coefficient[FOURIER_H2]);
    EXPECT_NEAR(std::hypot(ri[0], ri[1]), 1200, 3);
    fourier32_c(w, ri, g_fourier_coefficient[FOURIER_H5]);
    EXPECT_NEAR(std::hypot(ri[0], ri[1]), 600, 3);
}

uint32_t g_amp_q16 = 0;
int g_amp_asked = 0;
uint32_t amp_source(int) { return ++g_amp_asked, g_amp_q16; }

TEST_F(Sampled, FrequencyFollowsAStepAndKeepsTheLastGoodValue)
{
    g_ui_freq[0] = 0;
    g_ui_freq[1] = UI_FREQ_NONE;
    freq_set_amplitude_source(amp_source);
    g_amp_q16 = 100 << 16;
    g_freqency[0].store(0);
    run("chan 0 amp 1000\ntrack 0 0\nat 0.5 chan 0 freq 49.5\n", 2560);
    EXPECT_FLOAT_EQ(freq_get(0), 50.0f);
    for (int i = 0; i < 3200; i += 6) sim.step(6);
    EXPECT_FLOAT_EQ(freq_get(0), 49.5f);
    EXPECT_EQ(freq_get(1), 0.0f) << "no tracked channel";
    EXPECT_EQ(freq_get(2), 0.0f);

    struct Case { double hz; float want; };
    const Case cases[] = {{43.999, 49.5f}, {44.0, 44.0f}, {56.0, 56.0f}, {56.001, 56.0f}, {51.25, 51.25f}};
    for (const auto& c : cases) {
        sim.set_channel(0, 1000, 0, c.hz);
        sim.step(64);
        EXPECT_FLOAT_EQ(freq_get(0), c.want) << c.hz;
    }
    // A damaged packet: 0, the stored value stays.
    sim.inject(e907::PK_FREQ, e907::FAULT_BADCRC, 10);
    sim.step(64);
    EXPECT_EQ(freq_get(0), 0.0f);
    EXPECT_FLOAT_EQ(g_freqency[0].load(), 51.25f);
}

TEST_F(Sampled, NoSignalGivesZeroWithoutReadingThePacket)
{
    g_ui_freq[0] = 0;
    freq_set_amplitude_source(amp_source);
    run("chan 0 amp 1000\n", 640);
    struct Case { uint32_t amp; float want; };
    const Case cases[] = {{0, 0.0f}, {0x4FFFF, 0.0f}, {0x50000, 50.0f}};
    for (const auto& c : cases) {
        g_amp_q16 = c.amp;
        EXPECT_FLOAT_EQ(freq_get(0), c.want) << c.amp;
    }
    freq_set_amplitude_source(nullptr);
    EXPECT_EQ(freq_get(0), 0.0f) << "no phasors yet";
}

}  // namespace

namespace {

TEST_F(Sampled, StatisticsTakeEveryReceivedValueInMilliHertzQ16)
{
    g_ui_freq[0] = 0;
    freq_set_amplitude_source(amp_source);
    g_amp_q16 = 100 << 16;
    run("chan 0 amp 1000\ntrack 0 0\n", 640);
    freq_get(0);   // the first call names the two records
    EXPECT_STREQ(g_stat_freq[0].name.load(), "freq0");
    EXPECT_STREQ(g_stat_freq[1].name.load(), "freq1");
    rt_stat_reset(&g_stat_freq[0]);

    struct Case { double hz; uint64_t mhz; };
    // Out-of-range values are counted too: the record shows what the co-processor sent.
    const Case cases[] = {{50.0, 50000}, {43.0, 43000}, {57.5, 57500}};
    uint64_t sum = 0;
    for (const auto& c : cases) {
        sim.set_channel(0, 1000, 0, c.hz);
        sim.step(64);
        freq_get(0);
        sum += c.mhz << 16;
    }
    EXPECT_EQ(g_stat_freq[0].cnt.load(), 3u);
    EXPECT_EQ(g_stat_freq[0].sum.load(), sum);
    EXPECT_EQ(g_stat_freq[0].min.load(), 43000ull << 16);
    EXPECT_EQ(g_stat_freq[0].max.load(), 57500ull << 16);

    // Below the amplitude threshold the packet is not read: nothing is counted.
    g_amp_q16 = 0x4FFFF;
    EXPECT_EQ(freq_get(0), 0.0f);
    EXPECT_EQ(g_stat_freq[0].cnt.load(), 3u);
}

}  // namespace
