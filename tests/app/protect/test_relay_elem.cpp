// Comparison elements: hysteresis of the over and under relays, angle
// difference across +-180 degrees, angle window, and the direction element's
// operating zone.
#include <gtest/gtest.h>

#include <cmath>

#include "relay_elem_priv.h"
#include "rt_fix.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long Q16_DEG = 65536;

TEST(RelayElem, OverAndUnderRelaysHaveHysteresis)
{
    struct Case { const char* name; int (*f)(uint32_t, uint32_t, uint32_t, int); uint32_t i, dz, fh; int en, out; };
    const Case cases[] = {
        {"over, picked up, above drop-out", OverRelay, 95, 100, 90, 1, 1},
        {"over, not picked up, equal to pickup", OverRelay, 100, 100, 90, 0, 0},
        {"over, not picked up, above pickup", OverRelay, 101, 100, 90, 0, 1},
        {"over, picked up, at drop-out", OverRelay, 90, 100, 90, 1, 0},
        {"under, picked up, below drop-out", LowRelay, 105, 100, 110, 1, 1},
        {"under, not picked up, equal to pickup", LowRelay, 100, 100, 110, 0, 0},
        {"under, not picked up, below pickup", LowRelay, 99, 100, 110, 0, 1},
        {"under, picked up, at drop-out", LowRelay, 110, 100, 110, 1, 0},
        {"over is unsigned", OverRelay, 0x80000000u, 100, 90, 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f(c.i, c.dz, c.fh, c.en), c.out) << c.name;
}

TEST(RelayElem, SelectMaxAndSynJudge)
{
    EXPECT_EQ(SelectMax(1, 3, 2), 3u);
    EXPECT_EQ(SelectMax(7, 3, 2), 7u);
    EXPECT_EQ(SelectMax(1, 3, 0xFFFFFFFFu), 0xFFFFFFFFu);
    const long set = 10 * Q16_DEG;
    struct Case { long a, b; int out; };
    const Case cases[] = {
        {5 * Q16_DEG, 0, 1}, {10 * Q16_DEG, 0, 0}, {-9 * Q16_DEG, 0, 1},
        {355 * Q16_DEG, 0, 1}, {350 * Q16_DEG, 0, 0}, {0, 355 * Q16_DEG, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(SynJudge(c.a, c.b, set), c.out) << c.a << " " << c.b;
}

// Components of a phasor of magnitude m at deg degrees.
long re(double m, double deg) { return std::lround(m * std::cos(deg * kPi / 180)); }
long im(double m, double deg) { return std::lround(m * std::sin(deg * kPi / 180)); }

TEST(RelayElem, AngleDifferenceCrossesTheNegativeAxis)
{
    struct Case { double a1, a2, out; };
    const Case cases[] = {{170, -170, -20}, {-170, 170, 20}, {30, 10, 20}, {10, 30, -20}, {90, -90, 180}};
    for (const auto& c : cases) {
        const long d = CalcAngSub(re(10000, c.a1), im(10000, c.a1), re(10000, c.a2), im(10000, c.a2));
        EXPECT_NEAR(double(d) / Q16_DEG, c.out, 0.5) << c.a1 << " - " << c.a2;
        EXPECT_GT(d, -FIX_Q16_DEG180);
        EXPECT_LE(d, FIX_Q16_DEG180);
    }
}

int direction(double m, double phi, long s1, long c1, long s2, long c2)
{
    // U at phi, I at 0 degrees; squared magnitudes well above their thresholds.
    return PowerDirectionalRelay(re(m, phi), im(m, phi), 1000, long(m), 0, 1000, 10, 10, s1, c1, s2, c2);
}

TEST(RelayElem, DirectionZoneIsTheIntersectionOfTwoHalfPlanes)
{
    // a1 = 0 degrees, a2 = -60 degrees: operates for -90 < phi < 30.
    for (int phi = -89; phi <= 29; ++phi) EXPECT_EQ(direction(10000, phi, 0, 256, -222, 128), 1) << phi;
    for (int phi : {-91, -120, 31, 90, 180}) EXPECT_EQ(direction(10000, phi, 0, 256, -222, 128), 0) << phi;
    // a1 = 180 degrees, a2 = 120 degrees: operates for 90 < phi < 210.
    for (int phi : {91, 150, 180, 209}) EXPECT_EQ(direction(10000, phi, 0, -256, 222, -128), 1) << phi;
    for (int phi : {89, 0, 211}) EXPECT_EQ(direction(10000, phi, 0, -256, 222, -128), 0) << phi;
}

TEST(RelayElem, DirectionNeedsBothMagnitudesAboveTheirThresholds)
{
    struct Case { uint32_t U, I; int out; };
    const Case cases[] = {{11, 11, 1}, {10, 11, 0}, {11, 10, 0}, {10, 10, 0}, {0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PowerDirectionalRelay(10000, 0, c.U, 10000, 0, c.I, 10, 10, 0, 256, -222, 128), c.out)
            << c.U << " " << c.I;
}

TEST(RelayElem, DirectionOfLargePhasorsIsNotCutTo32Bits)
{
    // Products of 4e6-unit components with a Q8 cosine pass 32 bits after the
    // Q16 shift; the zone must stay the same.
    for (int phi : {-80, -30, 0, 25}) EXPECT_EQ(direction(4.0e6, phi, 0, 256, -222, 128), 1) << phi;
    for (int phi : {-100, 35, 120}) EXPECT_EQ(direction(4.0e6, phi, 0, 256, -222, 128), 0) << phi;
}

}  // namespace
