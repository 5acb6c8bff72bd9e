// Number parsing, square root and arctangent against the C library and the
// system's own rules.
#include "rt_stdlib_priv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the rt parsers, square root, absolute value, arctangents and a rounding printout. Tests
// walk a table or a sweep and compare with the C library where both follow the same rules, and
// with written-out results where they differ, as with errno on overflow. Results whose sign of
// zero or last bit matters are compared as bit patterns, since 0.0f == -0.0f, and the arctangent
// sweeps measure error through ulps(). grid() feeds the two-argument arctangent test, while
// capture() appends to g_printed, which must be cleared before a printing run.
struct ParseCase {
    const char* text;
    int base;
    long value;
    long end;   // offset of *endptr from the text
};

}  // namespace

TEST(RtStdlib, StrtolAgreesWithTheCLibraryOnCommonInput)
{
    // These texts stay where both parsers agree: the only blanks are space, tab and newline, and
    // none starts with a 0b prefix. Carriage returns and binary prefixes have their own table in
    // the next test.
    const char* const texts[] = {
        "0", "1", "-1", "+1", "42abc", "   -17", "\t\n 99", "0x1A", "0X1a", "-0x7fffffffffffffff", "0777",
        "08", "0x", "0xg", "-", "+", "", "abc", "z", "ZZ", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "-9223372036854775809", "99999999999999999999999", "-99999999999999999999999",
        "18446744073709551615", "18446744073709551616", "0x10000000000000000", "1010", "  +0x", "12 34",
        "123456789012", "ffffffff", "1z", "- 5", "--5", "+-5", "0x-5", "  007",
    };
    // The same text can mean different things by base. "08" in base 0 is taken as octal, so the 0
    // is read and the 8 ends it at offset 1, while base 10 reads 8 and ends at offset 2.
    for (const char* t : texts)
        for (int base : {0, 2, 3, 8, 10, 16, 36}) {
            char* mine_end = nullptr;
            char* libc_end = nullptr;
            long mine = rt::strtol(t, &mine_end, base);
            long libc = std::strtol(t, &libc_end, base);
            EXPECT_EQ(mine, libc) << '"' << t << "\" base " << base;
            // Equal values do not prove equal parsing: in base 16 both "0x" and "-" give 0, but
            // the first ends after its zero at offset 1 and the second at offset 0.
            EXPECT_EQ(mine_end - t, libc_end - t) << '"' << t << "\" base " << base;
            // The unsigned parser needs its own comparison because its limit lies elsewhere:
            // 9223372036854775808 saturates in the signed one but fits here.
            unsigned long umine = rt::strtoul(t, &mine_end, base);
            unsigned long ulibc = std::strtoul(t, &libc_end, base);
            EXPECT_EQ(umine, ulibc) << '"' << t << "\" base " << base << " (strtoul)";
            EXPECT_EQ(mine_end - t, libc_end - t) << '"' << t << "\" base " << base << " (strtoul)";
        }
}

TEST(RtStdlib, StrtolRulesOfPrefixBlanksAndOverflow)
{
    // Each row gives text, base, value and end offset. In " -0x1A" the blank, sign and prefix take
    // four characters, then 1 * 16 + 10 = 26 is negated and the end is 6. On overflow the
    // remaining digits are still consumed, so twenty nines end at 20 and not where the limit was
    // passed.
    const ParseCase cases[] = {
        {" -0x1A", 0, -26, 6},
        {"0b101", 0, 5, 5},            // binary prefix with base 0 or 2
        {"0B11", 2, 3, 4},
        {"-0b1111", 0, -15, 7},
        {"0b101", 10, 0, 1},           // no prefix in base 10: 0, then 'b' ends it
        {"0b101", 16, 0xB101, 5},      // in base 16 the b is a digit
        {"0b2", 0, 0, 1},              // prefix without a binary digit: just 0
        {"0b", 2, 0, 1},
        {"0x", 16, 0, 1},
        {"\r12", 10, 0, 0},            // carriage return is not skipped
        {"\v12", 10, 0, 0},
        {"\f12", 0, 0, 0},
        {" \t\n12", 10, 12, 5},
        {"99999999999999999999", 10, LONG_MAX, 20},
        {"-99999999999999999999", 10, LONG_MIN, 21},
        {"9223372036854775808", 10, LONG_MAX, 19},
        {"-9223372036854775808", 10, LONG_MIN, 20},
        {"0b1111111111111111111111111111111111111111111111111111111111111111", 0, LONG_MAX, 66},
        {"z", 36, 35, 1},
        {"Z", 36, 35, 1},
        {"123", 3, 5, 2},              // '3' is no digit of base 3
        {"12", 1, 0, 0},               // invalid bases give 0 at the start
        {"12", 37, 0, 0},
        {"12", -2, 0, 0},
        {"  +7x", 10, 7, 4},
        {"  -", 10, 0, 0},
    };
    for (const auto& c : cases) {
        // The offset check needs the parser to store an end pointer even when it parses nothing.
        // With base 37 the end must be the start of the text, giving offset 0.
        char* end = nullptr;
        // A successful library call does not clear errno, so a value left over from earlier would
        // fail the check below.
        errno = 0;
        EXPECT_EQ(rt::strtol(c.text, &end, c.base), c.value) << '"' << c.text << "\" base " << c.base;
        EXPECT_EQ(end - c.text, c.end) << '"' << c.text << "\" base " << c.base;
        // This covers the overflow rows too, where the C library would report ERANGE. A caller can
        // recognise saturation only by the value.
        EXPECT_EQ(errno, 0) << "errno is never set";
        EXPECT_EQ(rt::strtol(c.text, nullptr, c.base), c.value) << "no end pointer";
    }
}

TEST(RtStdlib, StrtoulNegatesAndSaturates)
{
    struct Case { const char* text; int base; unsigned long value; long end; };
    // A minus sign negates modulo 2^64, so "-2" becomes ULONG_MAX - 1. Saturation comes before the
    // sign: "-18446744073709551616" stays ULONG_MAX, whereas negating the clamped value would give
    // 1.
    const Case cases[] = {
        {"-1", 10, ULONG_MAX, 2},
        {"-2", 10, ULONG_MAX - 1, 2},
        {"18446744073709551615", 10, ULONG_MAX, 20},
        {"18446744073709551616", 10, ULONG_MAX, 20},
        {"-18446744073709551616", 10, ULONG_MAX, 21},
        {"0xffffffffffffffff", 0, ULONG_MAX, 18},
        {"0b1111", 0, 15, 6},
        {"\r1", 10, 0, 0},
        {"777", 8, 511, 3},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        errno = 0;
        EXPECT_EQ(rt::strtoul(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
        EXPECT_EQ(errno, 0);
    }
}

TEST(RtStdlib, AtolIsDecimalStrtol)
{
    struct Case { const char* text; long value; };
    // The base is fixed at 10, so a prefix has no effect: "010" is ten and not eight, and "0x10"
    // stops at the x with 0.
    const Case cases[] = {
        {"  -42abc", -42}, {"0x10", 0}, {"010", 10}, {"\r5", 0}, {"", 0}, {"99999999999999999999", LONG_MAX},
        {"0b11", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rt::atol(c.text), c.value) << c.text;
}

// ---- sqrtf -----------------------------------------------------------------

TEST(RtStdlib, SqrtSeedTablesHoldTheRootsOfTheirPoints)
{
    // Entry i stands for the point 1 + i/128, halved in one table and quartered in the other. For
    // i = 0 the quartered root is sqrt(1/4) = 0.5, and for i = 128 the halved root is sqrt(2/2) =
    // 1, so index 128 has to exist.
    for (int i = 0; i < rt::SQRT_GUESS_ENTRIES; ++i) {
        size_t k = static_cast<size_t>(i);
        // EXPECT_FLOAT_EQ tolerates four float steps, so the seeds must be close but need not be
        // the nearest float.
        EXPECT_FLOAT_EQ(rt::sqrt_guess2[k], static_cast<float>(std::sqrt((1.0 + i / 128.0) / 2))) << i;
        EXPECT_FLOAT_EQ(rt::sqrt_guess[k], static_cast<float>(std::sqrt((1.0 + i / 128.0) / 4))) << i;
    }
    EXPECT_FLOAT_EQ(rt::sqrt_guess[0], 0.5f);
    EXPECT_FLOAT_EQ(rt::sqrt_guess2[128], 1.0f);
}

TEST(RtStdlib, SqrtIsTheCorrectlyRoundedRoot)
{
    // Equality with the C library's (correctly rounded) root implies a relative
    // error below half an ulp. A logarithmic sweep over the whole normal range,
    // every 61st float of [1, 4) (both exponent parities, every table index),
    // subnormals and exact squares.
    auto check = [](float x) {
        // The float overload of std::sqrt gives the reference in the same precision. A failed
        // ASSERT inside this lambda only leaves the lambda, so the sweep goes on to the next
        // value.
        float got = rt::sqrtf(x);
        float want = std::sqrt(x);
        ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "x = " << x;
    };
    // Multiplying spaces the samples evenly by exponent, about 240,000 of them from the smallest
    // normal float upwards. An additive step would hardly touch the small magnitudes.
    for (float x = std::numeric_limits<float>::min(); x < 3.4e38f; x *= 1.000731f) check(x);
    // The sweep stops just short of the largest float, so that one is checked by itself.
    check(std::numeric_limits<float>::max());
    // Neighbouring positive floats have neighbouring bit patterns, so adding 61 to the integer
    // moves 61 floats on.
    for (uint32_t b = std::bit_cast<uint32_t>(1.0f); b < std::bit_cast<uint32_t>(4.0f); b += 61)
        check(std::bit_cast<float>(b));
    // The patterns 1, 4, 13, 40 and so on stay below 0x800000, the smallest normal float, so each
    // one is a subnormal.
    for (uint32_t b = 1; b < 0x800000u; b = b * 3 + 1) check(std::bit_cast<float>(b));
    // The largest square is 4096 * 4096 = 2^24, which a float still holds exactly. The product is
    // therefore not rounded and the root must be exactly k.
    for (int k = 1; k <= 4096; ++k) {
        float sq = static_cast<float>(k) * static_cast<float>(k);
        EXPECT_EQ(rt::sqrtf(sq), static_cast<float>(k));
    }
}

TEST(RtStdlib, SqrtOfSpecialValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Bits are compared because 0.0f == -0.0f would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(rt::sqrtf(0.0f)), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(rt::sqrtf(-0.0f)), 0x80000000u);   // -0 stays -0
    EXPECT_EQ(rt::sqrtf(inf), inf);
    // Even the negative number closest to zero must give NaN; only -0 itself passes through.
    for (float x : {-1.0f, -1e-30f, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::denorm_min()})
        EXPECT_TRUE(std::isnan(rt::sqrtf(x))) << x;
    EXPECT_EQ(rt::sqrtf(std::numeric_limits<float>::denorm_min()), std::sqrt(std::numeric_limits<float>::denorm_min()));
}

TEST(RtStdlib, FabsClearsOnlyTheSignBit)
{
    // Each pair holds the input bits and the expected bits. The comparison stays on integers
    // because a NaN never equals itself as a float.
    const uint32_t cases[][2] = {
        {0xBFC00000u, 0x3FC00000u},   // -1.5
        {0x3FC00000u, 0x3FC00000u},
        {0x80000000u, 0x00000000u},   // -0
        {0xFF800000u, 0x7F800000u},   // -inf
        {0xFFC00001u, 0x7FC00001u},   // NaN payload kept
        {0x80000001u, 0x00000001u},   // subnormal
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::bit_cast<uint32_t>(rt::fabsf(std::bit_cast<float>(c[0]))), c[1]) << std::hex << c[0];
}

// ---- arctangent ------------------------------------------------------------

namespace {

// Distance in float steps between got and the correctly rounded reference.
double ulps(float got, double ref)
{
    // The distance is taken to the unrounded reference, not to r. Away from powers of two, a
    // result one float beside r can thus score anything from 0.5 to 1.5, which makes a limit of
    // 1.0 stricter than "at most one float off".
    float r = static_cast<float>(ref);
    if (got == r) return 0;
    // Stepping towards infinity gives a nonzero divisor even for r = 0, where it is the smallest
    // subnormal.
    float step = std::nextafter(std::fabs(r), std::numeric_limits<float>::infinity()) - std::fabs(r);
    return std::fabs(static_cast<double>(got) - ref) / step;
}

const float INF = std::numeric_limits<float>::infinity();

std::vector<float> grid()
{
    std::vector<float> g;
    // The 23 magnitudes run from zero through a subnormal to infinity. With both signs that makes
    // 46 values and 2116 pairs for the two-argument test.
    for (float v : {0.0f, 1e-40f, 1e-30f, 1e-10f, 1e-3f, 0.3f, 0.4375f, 0.5f, 0.6875f, 0.9f, 1.0f, 1.1875f, 1.5f,
                    2.4375f, 3.0f, 10.0f, 1e5f, 1e10f, 1.7e10f, 1e20f, 1e30f, 3e38f, INF}) {
        g.push_back(v);
        // For the first entry this adds -0.0f, which selects a different quadrant than 0.0f.
        g.push_back(-v);
    }
    return g;
}

}  // namespace

TEST(RtStdlib, AtanIsWithinOneUlpOfTheTrueValue)
{
    double worst = 0;
    // Rounding errors gathered by the repeated addition do no harm, because the reference is
    // computed from the same x.
    for (float x = -1000.0f; x <= 1000.0f; x += 0.0137f) {
        double e = ulps(rt::__atanf(x), std::atan(static_cast<double>(x)));
        worst = std::max(worst, e);
        ASSERT_LE(e, 1.0) << "x = " << x;
    }
    // The geometric sweep reaches the magnitudes that the even steps above miss, and the negated
    // argument checks both signs.
    for (float x = 1e-12f; x < 3e38f; x *= 1.0013f) {
        ASSERT_LE(ulps(rt::__atanf(x), std::atan(static_cast<double>(x))), 1.0) << "x = " << x;
        ASSERT_LE(ulps(rt::__atanf(-x), std::atan(-static_cast<double>(x))), 1.0) << "x = " << x;
    }
    // Below 2^-29 the argument itself; from 2^34 on exactly +-pi/2.
    for (float x : {1e-10f, -1e-12f, 1.5e-9f, std::numeric_limits<float>::denorm_min()}) EXPECT_EQ(rt::__atanf(x), x);
    // The exact limit is rounded to float once here, so large arguments can be compared for
    // equality. 17179869184 is 2^34, the first argument that must give it.
    const float half_pi = static_cast<float>(M_PI / 2);
    for (float x : {17179869184.0f, 1e20f, INF}) {
        EXPECT_EQ(rt::__atanf(x), half_pi);
        EXPECT_EQ(rt::__atanf(-x), -half_pi);
    }
    EXPECT_TRUE(std::isnan(rt::__atanf(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(std::bit_cast<uint32_t>(rt::__atanf(-0.0f)), 0x80000000u);
}

TEST(RtStdlib, Atan2MatchesTheCLibraryOverAGridOfAllQuadrants)
{
    const std::vector<float> g = grid();
    for (float y : g)
        for (float x : g) {
            float got = rt::atan2f(y, x);
            double ref = std::atan2(static_cast<double>(y), static_cast<double>(x));
            // On an axis or at infinity the result is a zero or a fixed multiple of pi/4, so no
            // tolerance is given.
            if (std::isinf(x) || std::isinf(y) || x == 0 || y == 0) {
                // Exact quadrant values, including the sign of a zero result.
                EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(static_cast<float>(ref)))
                    << "atan2f(" << y << ", " << x << ") = " << got;
            } else {
                // Tiny quotients end here too. For y = 1e-40 and x = 3e38 the angle is far below
                // the smallest float, so the reference rounds to 0 and a zero result counts as
                // exact.
                EXPECT_LE(ulps(got, ref), 2.0) << "atan2f(" << y << ", " << x << ") = " << got;
            }
        }
    // A dense field away from the axes.
    for (float y = -50.0f; y <= 50.0f; y += 0.731f)
        for (float x = -50.0f; x <= 50.0f; x += 0.677f)
            ASSERT_LE(ulps(rt::atan2f(y, x), std::atan2(static_cast<double>(y), static_cast<double>(x))), 2.0)
                << "atan2f(" << y << ", " << x << ")";
}

TEST(RtStdlib, Atan2SpecialCases)
{
    const float pi = static_cast<float>(M_PI);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float y, x, want; };
    // The signs of both arguments choose the quadrant, even for zeros: (0, -0) gives pi and (-0,
    // -0) gives -pi. For 1e30 over 1e-20 the quotient 1e50 does not fit a float, yet the answer
    // must still be pi/2.
    const Case cases[] = {
        {0.0f, -1.0f, pi},     {-0.0f, -1.0f, -pi},   {1.0f, 0.0f, pi / 2},  {-1.0f, -0.0f, -pi / 2},
        {0.0f, -0.0f, pi},     {-0.0f, -0.0f, -pi},   {INF, INF, pi / 4},    {INF, -INF, 3 * pi / 4},
        {-INF, -INF, -3 * pi / 4}, {-INF, INF, -pi / 4}, {1.0f, -INF, pi},   {-1.0f, -INF, -pi},
        {INF, 1.0f, pi / 2},   {-INF, -5.0f, -pi / 2}, {1.0f, 1.0f, pi / 4},  {1e30f, 1e-20f, pi / 2},  // |y/x| > 2^60
        {1e-20f, -1e30f, pi},  {-1e-20f, -1e30f, -pi},                                              // |y/x| < 2^-60, x < 0
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(rt::atan2f(c.y, c.x), c.want) << c.y << ", " << c.x;
    // Zero results keep the sign of y.
    EXPECT_EQ(std::bit_cast<uint32_t>(rt::atan2f(-0.0f, 1.0f)), 0x80000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(rt::atan2f(0.0f, 5.0f)), 0u);
    // A finite y over infinity has the angle zero, and its sign must still come from y.
    EXPECT_EQ(std::bit_cast<uint32_t>(rt::atan2f(-1.0f, INF)), 0x80000000u);
    // x = 1 is the plain arctangent.
    for (float y : {-3.0f, -0.5f, 0.2f, 7.0f, 1e30f}) EXPECT_EQ(rt::atan2f(y, 1.0f), rt::__atanf(y));
    // A NaN on either side must win, even when the other argument is zero or infinite.
    for (float v : {0.0f, 1.0f, -1.0f, INF}) {
        EXPECT_TRUE(std::isnan(rt::atan2f(nan, v)));
        EXPECT_TRUE(std::isnan(rt::atan2f(v, nan)));
    }
}

// ---- test_round ------------------------------------------------------------

namespace {
std::string g_printed;
// Stands in for printf as the output function of test_round_to: it formats, appends to g_printed
// and returns the formatted length.
int capture(const char* fmt, ...)
{
    // Longer text would be cut off here, while n would still report the full length. The lines of
    // this test need at most 19 characters.
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_printed += buf;
    return n;
}
}  // namespace

TEST(RtStdlib, TestRoundPrintsFortyLinesOfRoundedValues)
{
    g_printed.clear();
    EXPECT_EQ(rt::test_round_to(capture), 0);
    std::string want;
    // n rounds half away from zero: -1.5 -> -2, -0.5 -> -1, 0.5 -> 1, 1.5 -> 2.
    const int n[40] = {-2, -2, -2, -2, -2, -2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0,
                       0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2, 2, 2, 2};
    // Line i stands for the value (i - 20) / 10, from -2.0 to 1.9, built from integers so that no
    // float formatting enters the expected text. For i = 15 the digits are 0 and 5; the sign is
    // written separately, since the integer 0 could not carry the minus of -0.5.
    for (int i = 0; i < 40; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "f=%s%d.%d00000,n=%d.\r\n", i < 20 ? "-" : "", std::abs(i - 20) / 10,
                      std::abs(i - 20) % 10, n[i]);
        want += line;
    }
    EXPECT_EQ(g_printed, want);
}
