// Fixed-point helpers against double-precision references.
#include "rt_fix_priv.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

// The table references are worked out in long double, so that their own rounding stays far below
// the 1e-7 lift added before the floor and cannot move an entry by a unit.
constexpr long double kPi = 3.141592653589793238462643383279502884L;
long double deg2rad(long double d) { return d * kPi / 180.0L; }
long double rad2deg(long double r) { return r * 180.0L / kPi; }

// Copies the bits rather than converting the number, so the tests can hand over subnormals,
// infinities and chosen NaN patterns that a decimal literal cannot express. A pointer cast in
// place of memcpy would break the aliasing rule.
float float_from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

}  // namespace

// ---- tables --------------------------------------------------------------------

TEST(FixTables, SineTableIsTruncatedSineOfWholeDegrees) {
    for (int i = 0; i <= 90; ++i) {
        // Tiny lift so exact values (sin 30 = 0.5, sin 90 = 1) are not floored a unit low.
        const auto ref = static_cast<uint32_t>(std::floor(std::sin(deg2rad(i)) * 65536.0L + 1e-7L));
        // Entries must match to the unit, not within a tolerance: the interpolation bound used
        // further down counts on a truncation error below one unit.
        EXPECT_EQ(SIN0_90DU[i], ref) << "degree " << i;
    }
    EXPECT_EQ(SIN0_90DU[30], 32768u);
    EXPECT_EQ(SIN0_90DU[90], 65536u);
    // The table runs one entry past the quarter turn and mirrors there: sin 91 = sin 89 = 0.99985,
    // times 65536 is 65526.02, truncated to 65526.
    EXPECT_EQ(SIN0_90DU[91], 65526u);
    EXPECT_EQ(SIN0_90DU[91], SIN0_90DU[89]);
}

TEST(FixTables, ArcsineTableIsTruncatedWithItsRaisedEntries) {
    // At these indices the table stands one unit above the truncated arcsine. A table generated
    // afresh by plain truncation would fail here, so the raised entries have to be carried over.
    const std::set<int> raised = {104, 129, 142, 144, 170, 200, 210, 248};
    for (int k = 0; k <= 256; ++k) {
        // The index is a sine in steps of 1/256 and the entry is the angle in degrees times 65536.
        // Index 128 is a sine of 0.5, so 30 degrees, so 30 x 65536 = 1966080; index 256 is 90
        // degrees.
        const long double v = rad2deg(std::asin(k / 256.0L)) * 65536.0L;
        const auto ref = static_cast<uint32_t>(std::floor(v + 1e-7L)) + (raised.count(k) ? 1u : 0u);
        EXPECT_EQ(dASinTable[k], ref) << "entry " << k;
    }
    EXPECT_EQ(dASinTable[0], 0u);
    EXPECT_EQ(dASinTable[128], 1966080u);
    EXPECT_EQ(dASinTable[256], 5898240u);
}

TEST(FixTables, FftTwiddlesAreCosAndSinOfPiOverPowersOfTwo) {
    for (int k = 0; k < FFT_TWIDDLES; ++k) {
        // Entry 0 is for the angle pi, entry 1 for pi/2, entry 2 for pi/4: each is half the one
        // before, as the doubling stages of a radix-2 transform need. The tolerance absorbs the
        // tiny non-zero values that cos(pi/2) and sin(pi) take in double.
        const double x = M_PI / std::pow(2.0, k);
        EXPECT_NEAR(cosine[k], static_cast<float>(std::cos(x)), 1e-7) << k;
        EXPECT_NEAR(sine[k], static_cast<float>(std::sin(x)), 1e-7) << k;
    }
}

// ---- absolute values -------------------------------------------------------------

TEST(FixAbs, AbsoluteValues) {
    struct Case { long in; uint32_t absl; long labs; };
    // The inputs need a 64-bit long. The two functions part ways above 32 bits: for -0x100000001
    // lAbs gives the whole magnitude, while _AbsL gives 1. LONG_MIN has no positive counterpart,
    // so lAbs returns it unchanged, and its low 32 bits are 0.
    const Case cases[] = {
        {0, 0, 0},
        {5, 5, 5},
        {-5, 5, 5},
        {0x7FFFFFFFL, 0x7FFFFFFFu, 0x7FFFFFFFL},
        {-0x80000000L, 0x80000000u, 0x80000000L},
        {0x123456789L, 0x23456789u, 0x123456789L},     // _AbsL keeps the low 32 bits
        {-0x100000001L, 1u, 0x100000001L},
        {LONG_MIN, 0u, LONG_MIN},                       // no overflow trap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_AbsL(c.in), c.absl) << c.in;
        EXPECT_EQ(lAbs(c.in), c.labs) << c.in;
    }
    struct SCase { short in; uint16_t out; };
    // The result type is unsigned because the magnitude of -32768 is 32768, one more than a short
    // can hold.
    const SCase scases[] = {{0, 0}, {1, 1}, {-1, 1}, {32767, 32767}, {-32767, 32767}, {-32768, 32768}};
    for (const auto& c : scases) EXPECT_EQ(_AbsS(c.in), c.out) << c.in;
}

// ---- Q16 products and quotients ------------------------------------------------------

TEST(FixMul, MulFacUIsFloorOfQ16ProductModulo2To32) {
    // The fixed seed gives the same operands on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::vector<std::pair<uint32_t, uint32_t>> in = {
        {0, 0}, {1, 65536}, {65536, 65536}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 1},
        {0x10000, 0xFFFFFFFF}, {123456789, 32768}, {3, 21845},
    };
    for (int i = 0; i < 20000; ++i) in.emplace_back(static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()));
    for (const auto& [v, f] : in) {
        // The product is formed at full width and shifted before it is cut to 32 bits. For
        // 0xFFFFFFFF squared the product is 0xFFFFFFFE00000001, the shift leaves 0xFFFFFFFE0000,
        // and the cast keeps 0xFFFE0000: the result wraps, it does not saturate.
        const auto ref = static_cast<uint32_t>((static_cast<unsigned __int128>(v) * f) >> 16);
        ASSERT_EQ(_MulFac_U(v, f), ref) << v << " x " << f;
    }
}

TEST(FixMul, MulFacSSignAndMagnitude) {
    struct Case { long v, f, out; };
    // The sign is put on after the shift. -3 x 43691 has the magnitude 131073, which shifts to 2
    // and becomes -2; an arithmetic shift of the negative product would give -3. The result may
    // use more than 31 bits: 0x7FFFFFFF doubled is expected as 0xFFFFFFFE, still positive.
    const Case cases[] = {
        {-65536, 32768, -32768},
        {0, -5, 0},
        {-5, 0, 0},
        {65536, 65536, 65536},
        {-65536, -65536, 65536},
        {3, -21845, 0},              // |product| below one unit truncates to 0, not -1
        {-3, 43691, -2},             // floor of the magnitude, then the sign
        {0x7FFFFFFF, 0x20000, 0xFFFFFFFE},
        {-0x7FFFFFFF, 0x20000, -0xFFFFFFFEL},
        {0x100010000L, 65536, 65536},   // magnitudes keep their low 32 bits
    };
    for (const auto& c : cases) EXPECT_EQ(_MulFac_S(c.v, c.f), c.out) << c.v << " x " << c.f;
}

TEST(FixMul, MulFacSMatchesSignedReferenceForSmallOperands) {
    std::mt19937 rng(11);
    // Operands up to 2000000 keep the shifted product near 61 million at most, so the reference
    // needs no cut to 32 bits and checks the rounding and the sign alone.
    std::uniform_int_distribution<long> d(-2000000, 2000000);
    for (int i = 0; i < 20000; ++i) {
        const long v = d(rng), f = d(rng);
        const long mag = static_cast<long>((static_cast<unsigned long>(std::labs(v)) * std::labs(f)) >> 16);
        const long ref = ((v < 0) != (f < 0)) && v && f ? -mag : mag;
        ASSERT_EQ(_MulFac_S(v, f), ref) << v << " x " << f;
    }
}

TEST(FixMul, MulDiv) {
    struct UCase { uint32_t v, f, ch, out; };
    // A divisor of 0 gives 0 instead of a trap. The product must be held in 64 bits before the
    // division: 0xFFFFFFFF x 2 / 4 is 0x7FFFFFFF, whereas a product cut to 32 bits would give
    // 0x3FFFFFFF.
    const UCase ucases[] = {
        {100, 100, 0, 0},
        {0xFFFFFFFF, 2, 4, 0x7FFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {7, 3, 2, 10},
        {0xFFFFFFFF, 0xFFFFFFFF, 1, 1},   // quotient kept to its low 32 bits
    };
    for (const auto& c : ucases) EXPECT_EQ(_Mul_Div_U(c.v, c.f, c.ch), c.out) << c.v << "*" << c.f << "/" << c.ch;

    struct SCase { long v, f, ch, out; };
    // Quotients are cut toward zero whichever operand carries the sign. The 2^40 x 2^40 / 2^30
    // case needs a product wider than 64 bits, though its quotient 2^50 fits a long. LONG_MIN / -1
    // has no representable result and must come back as LONG_MIN.
    const SCase scases[] = {
        {100, 100, 0, 0},
        {7, 1, 2, 3},
        {-7, 1, 2, -3},              // toward zero
        {7, -1, 2, -3},
        {-7, -1, -2, -3},
        {1L << 40, 1L << 40, 1L << 30, 1L << 50},   // product beyond 64 bits
        {LONG_MIN, 1, -1, LONG_MIN},                // wraps, no trap
    };
    for (const auto& c : scases) EXPECT_EQ(_Mul_Div_S(c.v, c.f, c.ch), c.out) << c.v << "*" << c.f << "/" << c.ch;
}

// ---- magnitude estimate --------------------------------------------------------------

TEST(FixAmXY, StatedValues) {
    struct Case { long re, im; uint32_t out; };
    // On the axes and for the 3-4-5 triangle the estimate must be exact, whatever the signs. The
    // origin must give 0 without dividing by zero.
    const Case cases[] = {
        {3, 4, 5},
        {0, -7, 7},
        {-7, 0, 7},
        {0, 0, 0},
        {-3, -4, 5},
        {65535, 0, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(_AmXY(c.re, c.im), c.out) << c.re << "," << c.im;
}

TEST(FixAmXY, AtMostPointTwoPercentHighAndAUnitLowOverTheCircle) {
    // The radii go past 2^31, so that components which do not fit a signed 32-bit value are
    // covered, yet stay low enough that an estimate 0.2 % high is still below 2^32 and does not
    // saturate.
    for (long R : {1000L, 30000L, 65535L, 1000000L, 1L << 30, 3000000000L}) {
        for (int t = 0; t < 3600; ++t) {
            const double th = t * M_PI / 1800.0;
            const long re = std::lround(R * std::cos(th)), im = std::lround(R * std::sin(th));
            // The reference is taken from the rounded components, not from R, so the rounding of
            // the inputs is not charged to the estimate.
            const double truth = std::hypot(double(re), double(im));
            const double m = _AmXY(re, im);
            ASSERT_GE(m, std::floor(truth) - 1) << R << " at " << t / 10.0;
            ASSERT_LE(m, truth * 1.002 + 1) << R << " at " << t / 10.0;
        }
    }
}

TEST(FixAmXY, DenominatorCannotWrapToZero) {
    // 3 min + 9 max is a multiple of 2^32 for these pairs: a 32-bit divisor would be 0.
    struct Case { long re, im; };
    // Worked for the first pair: 3 x 2^30 + 9 x 2^30 = 12 x 2^30 = 3 x 2^32, whose low 32 bits are
    // 0. The second gives 0x30000000 + 0x2D0000000 = 0x300000000, again 0 in 32 bits.
    const Case cases[] = {{1L << 30, 1L << 30}, {0x50000000L, 0x10000000L}, {-0x50000000L, 0x10000000L}};
    for (const auto& c : cases) {
        const double truth = std::hypot(double(c.re), double(c.im));
        const double m = _AmXY(c.re, c.im);
        EXPECT_GE(m, std::floor(truth)) << c.re << "," << c.im;
        EXPECT_LE(m, truth * 1.002) << c.re << "," << c.im;
    }
    // The true magnitude is about 1.41 times 2^32 and cannot be returned in 32 bits, so the
    // largest value stands for it.
    EXPECT_EQ(_AmXY(0xFFFFFFFFL, 0xFFFFFFFFL), 0xFFFFFFFFu);   // saturates, no wrap
}

// ---- table sine ----------------------------------------------------------------------

TEST(FixSin, StatedValues) {
    struct Case { long in; long sin; };
    // Angles are in 1/256 degree: 23040 is 90 degrees and 92160 a full turn. The input 128 is half
    // a degree, halfway between the entries 0 and 1143, and 571.5 is cut to 571.
    const Case cases[] = {
        {23040, 65536}, {-23040, -65536}, {92160 + 7680, 32768}, {7680, 32768},
        {128, 571}, {0, 0}, {46080, 0}, {69120, -65536}, {-7680, -32768}, {92160, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(mSin(c.in), c.sin) << c.in;
    EXPECT_EQ(mCos(0), 65536);
    EXPECT_EQ(mCos(23040), 0);
    EXPECT_EQ(mCos(46080), -65536);
}

TEST(FixSin, SweepWithinInterpolationBound) {
    // Bound: entries truncated (<1 unit), linear interpolation over 1 degree
    // (h^2/8 * 65536 = 2.5 units) and the truncating shift (<1 unit).
    const double bound = 4.6;
    // The step of 3 shares no factor with 256, so the sweep meets each fraction between two whole
    // degrees. Three turns either way cover negative angles and the reduction to one turn.
    for (long x = -3 * 92160; x <= 3 * 92160; x += 3) {
        const double ref_s = std::sin(x / 256.0 * M_PI / 180.0) * 65536.0;
        const double ref_c = std::cos(x / 256.0 * M_PI / 180.0) * 65536.0;
        ASSERT_NEAR(double(mSin(x)), ref_s, bound) << x;
        ASSERT_NEAR(double(mCos(x)), ref_c, bound) << x;
        ASSERT_EQ(mSin(x), mSin(x + 92160)) << x;
    }
    // At the ends of the range the angle must be reduced before anything is added to it: a quarter
    // turn added to LONG_MAX first would overflow. The % operator keeps the sign of its left side,
    // so the reduced LONG_MIN is still a negative angle.
    EXPECT_EQ(mSin(LONG_MIN), mSin(LONG_MIN % 92160));
    EXPECT_EQ(mCos(LONG_MIN), mCos(LONG_MIN % 92160));
    EXPECT_EQ(mCos(LONG_MAX), mCos(LONG_MAX % 92160));
}

// ---- power factor and angle ------------------------------------------------------------

TEST(FixPQ, StatedValues) {
    struct Case { long p, q, ang; };
    // Angles are degrees times 65536: 0x5A0000 is 90, 0xB40000 is 180, 0x2D0000 is 45 and 0x870000
    // is 135. The negative P axis gives +180, not -180, and P = Q = 0 is defined as 90.
    const Case cases[] = {
        {1, 0, 0},
        {0, 5, 0x5A0000},
        {-5, 0, 0xB40000},
        {0, -5, -0x5A0000},
        {0, 0, 0x5A0000},
        {1000, 1000, 0x2D0000},
        {-1000, -1000, -0x870000},
    };
    for (const auto& c : cases) {
        const long a = _AngPQ(c.p, c.q);
        // Axes and the origin exactly; the diagonals within the estimate's bound.
        if (c.p == 0 || c.q == 0) {
            EXPECT_EQ(a, c.ang) << c.p << "," << c.q;
        } else {
            EXPECT_NEAR(double(a), double(c.ang), 0.12 * 65536) << c.p << "," << c.q;
        }
    }
    EXPECT_EQ(_CosPQ(0, 100), 0);
    EXPECT_EQ(_CosPQ(-100, 0), -65536);
    EXPECT_EQ(_CosPQ(100, 0), 65536);
    // P is 2^32 here, so its magnitude cut to 32 bits is 0 although P is not. The divisor has to
    // be tested after the cut; a test of P and Q themselves would let the zero through.
    EXPECT_EQ(_CosPQ(0x100000000L, 0), 0);   // magnitude of 0 in 32 bits: no division by zero
}

TEST(FixPQ, AngleSweepAgainstAtan2) {
    // The magnitude estimate is at most 0.2 % high, so the looked-up sine is at most
    // 0.2 % low: about 0.115 degree at 45 degrees, less elsewhere; the table and its
    // interpolation add a few hundredths.
    const double bound_deg = 0.13;
    for (long R : {50L, 99L, 1000L, 30000L, 65535L, 1000000L, 1L << 30, 4000000000L}) {
        for (int t = -1800; t <= 1800; t += 3) {
            const double th = t * M_PI / 1800.0;
            const long p = std::lround(R * std::cos(th)), q = std::lround(R * std::sin(th));
            double ref = std::atan2(double(q), double(p)) * 180.0 / M_PI;
            // Folds -180 onto +180, so that the reference uses the same half-open range as the two
            // assertions on the result below.
            if (ref <= -180.0) ref += 360.0;
            const long a = _AngPQ(p, q);
            ASSERT_GT(a, -0xB40000) << p << "," << q;
            ASSERT_LE(a, 0xB40000) << p << "," << q;
            double diff = a / 65536.0 - ref;
            // Angles on either side of the cut are neighbours: a result of -179.95 against a
            // reference of 179.99 differs by -359.94, which becomes 0.06 after the turn is added.
            if (diff > 180) diff -= 360;
            if (diff < -180) diff += 360;
            ASSERT_LE(std::fabs(diff), bound_deg) << "P=" << p << " Q=" << q << " ref " << ref;
        }
    }
}

TEST(FixPQ, PowerFactorSweepWithinEstimateBound) {
    for (long R : {100L, 30000L, 1000000L, 1L << 31}) {
        for (int t = -1800; t <= 1800; t += 7) {
            const double th = t * M_PI / 1800.0;
            const long p = std::lround(R * std::cos(th)), q = std::lround(R * std::sin(th));
            const double h = std::hypot(double(p), double(q));
            const double ref = p / h * 65536.0;
            const double c = _CosPQ(p, q);
            // Same sign as P, magnitude between ref / 1.002 and ref (the estimate is
            // an integer, so it may sit up to one unit below the true magnitude).
            ASSERT_LE(std::fabs(c), std::fabs(p) * 65536.0 / (h - 1) + 1) << p << "," << q;
            // An estimate 0.2 % high pulls the quotient toward zero: a true 32768 may come out as
            // low as 32702.
            ASSERT_GE(std::fabs(c), std::fabs(ref) / 1.002 - 1) << p << "," << q;
            if (p != 0) {
                ASSERT_EQ(c < 0, p < 0) << p << "," << q;
            }
        }
    }
}

TEST(FixAsin, NeverReadsPastTheTableEnd) {
    // The last entry is 90 degrees; a ratio at or beyond 1.0 (in Q16), with any
    // fraction, gives that entry.
    for (uint32_t f : {65536u, 65537u, 65600u, 65791u, 65792u, 0xFFFFFFFFu})
        EXPECT_EQ(fix_asin_q16(f), 5898240) << f;
    EXPECT_EQ(fix_asin_q16(0), 0);
    EXPECT_EQ(fix_asin_q16(32768), 1966080);
}

TEST(FixAsin, InterpolationMonotoneAndCloseOnTheFlatPart) {
    // Starts below the first result, 0, so that the first comparison holds.
    long prev = -1;
    for (uint32_t f = 0; f <= 65536; ++f) {
        const long a = fix_asin_q16(f);
        ASSERT_GE(a, prev) << f;
        prev = a;
        // Above this ratio only the order is checked. The arcsine grows steeper toward 1.0, and a
        // straight line between entries 1/256 apart cannot stay within 16 units (about 0.00024
        // degree) there.
        if (f <= 46341) {   // sin 45 degrees: the range the angle uses
            const double ref = std::asin(f / 65536.0) * 180.0 / M_PI * 65536.0;
            ASSERT_NEAR(double(a), ref, 16.0) << f;
        }
    }
}

// ---- roots ------------------------------------------------------------------------------

TEST(FixSqrt, Q16RootStatedValuesAndSquares) {
    struct Case { uint32_t in, out; };
    // Results are the root times 65536, truncated: the root of 2 gives 92681.9, so 92681. For
    // 0xFFFFFFFF the exact value is just under 4294967295.5; rounding up to 2^32 would wrap to 0.
    // 0xFFFE0001 is 65535 squared and comes out whole.
    const Case cases[] = {{0, 0}, {1, 65536}, {4, 131072}, {16384, 8388608}, {2, 92681},
                          {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFE0001, 0xFFFF0000}};
    for (const auto& c : cases) EXPECT_EQ(sqrt_32fix(c.in), c.out) << c.in;
    for (uint32_t k = 0; k < 65536; k += 13) EXPECT_EQ(sqrt_32fix(k * k), k << 16) << k;
}

TEST(FixSqrt, Q16RootSweepWithinOneUnit) {
    std::mt19937 rng(3);
    for (int i = 0; i < 100000; ++i) {
        // Most draws are shifted right by a random 0 to 31 bits, so that small inputs are met as
        // well; plain 32-bit draws would nearly all be large.
        const uint32_t x = (i < 70000) ? (rng() >> (rng() % 32)) : rng();
        const long double ref = std::sqrt(static_cast<long double>(x)) * 65536.0L;
        ASSERT_NEAR(static_cast<long double>(sqrt_32fix(x)), ref, 1.0L) << x;
    }
}

TEST(FixSqrt, IntegerRootRoundsToNearest) {
    struct Case { uint32_t in; uint16_t out; };
    // The rounding changes between n x n + n and the next integer: 6 has the root 2.449 and gives
    // 2, 7 has 2.646 and gives 3; likewise 12 and 13. 4294901760 is 65535 x 65536, the last input
    // whose nearest root fits 16 bits; larger ones are held at 65535.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {12, 3}, {13, 4},
                          {65535u * 65535u, 65535}, {4294901760u, 65535}, {0xFFFFFFFF, 65535}};
    for (const auto& c : cases) EXPECT_EQ(sqrt_16(c.in), c.out) << c.in;
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; ++i) {
        // Draws stay below the point where the result is held at 65535, so the plain rounded root
        // is the right reference.
        const uint32_t x = rng() % 4294901760u;
        ASSERT_EQ(sqrt_16(x), static_cast<uint16_t>(std::llround(std::sqrt(static_cast<double>(x))))) << x;
    }
}

TEST(FixSqrt, FloatRoots) {
    EXPECT_FLOAT_EQ(sqrt_32f(0), 0.0f);
    EXPECT_FLOAT_EQ(sqrt_32f(2), std::sqrt(2.0f));
    // The root is just under 65536, closer to it than the spacing of floats there (1/256), so the
    // nearest float is 65536 itself.
    EXPECT_FLOAT_EQ(sqrt_32f(0xFFFFFFFF), 65536.0f);
    struct Case { float in, out; };
    // Negative numbers, NaN and subnormals up to the largest (0x007FFFFF) all give 0, while
    // infinity passes through. EXPECT_EQ compares by value, so a NaN result would fail, and the
    // sign of a zero is not told apart.
    const Case cases[] = {
        {0.0f, 0.0f}, {-0.0f, 0.0f}, {-4.0f, 0.0f}, {float_from_bits(1), 0.0f},
        {float_from_bits(0x007FFFFF), 0.0f}, {std::nanf(""), 0.0f},
        {4.0f, 2.0f}, {2.0f, std::sqrt(2.0f)}, {1e-30f, std::sqrt(1e-30f)},
        {HUGE_VALF, HUGE_VALF},
    };
    for (const auto& c : cases) EXPECT_EQ(sqrt_f(c.in), c.out) << c.in;
}

TEST(FixFloat, IsnanClassifiesByTheBits) {
    struct Case { uint32_t bits; int out; };
    // 0 is any finite value, 3 an infinity of either sign. A NaN gives 2 when a mantissa bit in
    // the upper 16-bit half is set, and 1 when the set bits lie in the lower half only: 0x7F810000
    // gives 2, 0x7F80FFFF gives 1.
    const Case cases[] = {
        {0x00000000, 0}, {0x80000000, 0}, {0x3F800000, 0}, {0x7F7FFFFF, 0}, {0x00000001, 0},
        {0x7F800000, 3}, {0xFF800000, 3},
        {0x7FC00000, 2}, {0x7F810000, 2}, {0xFFFF0000, 2}, {0x7FFFFFFF, 2},
        {0x7F800001, 1}, {0x7F80FFFF, 1}, {0xFF808000, 1},
    };
    for (const auto& c : cases) {
        const float f = float_from_bits(c.bits);
        EXPECT_EQ(isnan_f(&f), c.out) << std::hex << c.bits;
    }
    // A null pointer is answered like a NaN, not like a number.
    EXPECT_EQ(isnan_f(nullptr), 2);
}

// ---- FFT --------------------------------------------------------------------------------

namespace {
// The reference transform, summed term by term in double: negative exponent and no division by n.
// fft must keep the same sign and scale to match it.
std::vector<std::pair<double, double>> dft(const std::vector<complex>& x) {
    const size_t n = x.size();
    std::vector<std::pair<double, double>> X(n);
    for (size_t k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (size_t m = 0; m < n; ++m) {
            // The product k * m is reduced modulo n first. Whole turns do not change the value,
            // and the smaller angle keeps cos and sin accurate.
            const double ang = -2.0 * M_PI * double(k * m % n) / double(n);
            re += x[m].r * std::cos(ang) - x[m].i * std::sin(ang);
            im += x[m].r * std::sin(ang) + x[m].i * std::cos(ang);
        }
        X[k] = {re, im};
    }
    return X;
}
}  // namespace

TEST(FixFft, ConstantSignalGivesOnlyTheMeanBin) {
    std::vector<complex> a(32, complex{1.0f, 0.0f});
    fft(32, a.data());
    // The sum is not divided by the size: 32 samples of 1 give 32.
    EXPECT_NEAR(a[0].r, 32.0f, 1e-5);
    EXPECT_NEAR(a[0].i, 0.0f, 1e-5);
    for (int k = 1; k < 32; ++k) {
        EXPECT_NEAR(a[k].r, 0.0f, 1e-5) << k;
        EXPECT_NEAR(a[k].i, 0.0f, 1e-5) << k;
    }
}

TEST(FixFft, FundamentalAndHarmonicLandInTheirBins) {
    // 32 samples per cycle: amplitude 100 at angle 30 degrees plus a 3rd harmonic of 20.
    std::vector<complex> a(32);
    for (int m = 0; m < 32; ++m)
        a[m] = {static_cast<float>(100.0 * std::cos(2 * M_PI * m / 32 + M_PI / 6) + 20.0 * std::cos(6 * M_PI * m / 32)), 0.0f};
    fft(32, a.data());
    // A real cosine splits evenly between bin k and bin 32 - k, so each holds half of 32 x
    // amplitude: 16 x 100 = 1600 here and 16 x 20 = 320 for the third harmonic.
    EXPECT_NEAR(std::hypot(a[1].r, a[1].i), 1600.0, 1e-2);          // N/2 x amplitude
    // The bin's angle is the phase at sample 0. The opposite sign in the exponent would give -30
    // degrees here.
    EXPECT_NEAR(std::atan2(a[1].i, a[1].r), M_PI / 6, 1e-5);
    EXPECT_NEAR(std::hypot(a[3].r, a[3].i), 320.0, 1e-2);
    EXPECT_NEAR(std::hypot(a[2].r, a[2].i), 0.0, 1e-2);
}

TEST(FixFft, MatchesDirectDftForEveryPowerOfTwo) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    for (int n = 1; n <= 256; n <<= 1) {
        std::vector<complex> a(n);
        for (auto& c : a) c = {d(rng), d(rng)};
        const auto ref = dft(a);
        fft(n, a.data());
        // The allowance grows with the size and the number of stages. log2(2n) rather than log2(n)
        // keeps it above zero for n = 1, where it is 0.01; at n = 256 it is about 23, against sums
        // that can reach 256000.
        const double tol = 1e-5 * 1000.0 * n * std::log2(2.0 * n);
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(a[k].r, ref[k].first, tol) << "n=" << n << " k=" << k;
            ASSERT_NEAR(a[k].i, ref[k].second, tol) << "n=" << n << " k=" << k;
        }
    }
}

TEST(FixFft, InvalidSizesLeaveTheDataUntouched) {
    // 512 is a power of two but above the largest size accepted. The buffer holds 512 elements for
    // each size, so a size wrongly accepted would show up as changed data, not as an access past
    // the end.
    for (int n : {0, -4, 3, 24, 100, 512}) {
        std::vector<complex> a(512);
        for (int i = 0; i < 512; ++i) a[i] = {float(i), float(-i)};
        const auto before = a;
        fft(n, a.data());
        for (int i = 0; i < 512; ++i) {
            // Exact comparison is right here: a refused call must not write at all, so nothing has
            // been rounded.
            ASSERT_EQ(a[i].r, before[i].r) << n;
            ASSERT_EQ(a[i].i, before[i].i) << n;
        }
    }
    fft(32, nullptr);
}

// ---- byte swappers ----------------------------------------------------------------------

TEST(FixSwap, InPlaceAndCopyingSwappers) {
    uint8_t b4[4] = {1, 2, 3, 4};
    // swap32 works in place and hands back its argument; a null argument comes back as null.
    EXPECT_EQ(swap32(b4), b4);
    EXPECT_EQ(std::vector<uint8_t>(b4, b4 + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    // Reversing a second time restores the bytes, so this also shows that Swap_32 and swap32 do
    // the same reversal.
    Swap_32(b4);
    EXPECT_EQ(std::vector<uint8_t>(b4, b4 + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(swap32(nullptr), nullptr);
    Swap_32(nullptr);

    uint8_t b2[2] = {0xAB, 0xCD};
    swap16(b2);
    EXPECT_EQ(b2[0], 0xCD);
    EXPECT_EQ(b2[1], 0xAB);
    swap16(nullptr);

    const uint8_t src[2] = {0x12, 0x34};
    // The third byte is a guard: it must still be 0x77 after the two-byte copy.
    uint8_t dst[3] = {0, 0, 0x77};
    Swap_16_memcpy(dst, src);
    EXPECT_EQ(dst[0], 0x34);
    EXPECT_EQ(dst[1], 0x12);
    EXPECT_EQ(dst[2], 0x77);
    EXPECT_EQ(src[0], 0x12);
    Swap_16_memcpy(nullptr, src);
    Swap_16_memcpy(dst, nullptr);

    const uint8_t from[5] = {1, 2, 3, 4, 5};
    uint8_t to[6] = {9, 9, 9, 9, 9, 9};
    // With a last argument of 1 the bytes arrive in their original order, and the return value is
    // the number copied. The sixth byte of the target must keep its 9.
    EXPECT_EQ(CopySwap(to, from, 5, 1), 5);
    EXPECT_EQ(std::vector<uint8_t>(to, to + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 9}));
    // A null pointer on either side, or a length of zero or less, returns 0. The length is signed,
    // so -1 must be refused before it can turn into a huge unsigned count.
    EXPECT_EQ(CopySwap(nullptr, from, 5, 0), 0);
    EXPECT_EQ(CopySwap(to, nullptr, 5, 0), 0);
    EXPECT_EQ(CopySwap(to, from, -1, 0), 0);
    EXPECT_EQ(CopySwap(to, from, 0, 0), 0);
}
