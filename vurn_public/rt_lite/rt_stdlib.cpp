// rt_stdlib.cpp — number parsing and single-precision functions (see rt_stdlib.h).
#include "rt_stdlib_priv.h"

#include "rt_printf.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace rt {

// ---- number parsing ---------------------------------------------------------

namespace {

// Only these are skipped in front of a number; vertical tab, form feed and
// carriage return end the scan like any other non-digit.
bool is_lead_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Digit value in bases up to 36; 36 for anything that is no digit of any base.
int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

struct Parsed {
    unsigned long mag = 0;   // magnitude (valid when !overflow)
    bool neg = false;
    bool overflow = false;
};

// Shared scanner of strtol and strtoul. limit_pos/limit_neg: the largest
// magnitude for a positive/negative number.
Parsed parse(const char* nptr, char** endptr, int base, unsigned long limit_pos,
             unsigned long limit_neg)
{
    Parsed r;
    const char* s = nptr;
    while (is_lead_blank(*s)) ++s;
    if (*s == '+' || *s == '-') {
        r.neg = *s == '-';
        ++s;
    }
    if (base < 0 || base == 1 || base > 36) {
        if (endptr) *endptr = const_cast<char*>(nptr);
        r.neg = false;
        return r;
    }
    // A prefix counts only when a digit of its base follows it; "0x" alone is
    // the number 0 followed by the letter.
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        digit_value(s[2]) < 16) {
        s += 2;
        base = 16;
    } else if ((base == 0 || base == 2) && s[0] == '0' && (s[1] == 'b' || s[1] == 'B') &&
               digit_value(s[2]) < 2) {
        s += 2;
        base = 2;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }

    const unsigned long limit = r.neg ? limit_neg : limit_pos;
    const unsigned long ubase = static_cast<unsigned long>(base);
    const unsigned long cutoff = limit / ubase;
    const unsigned long cutlim = limit % ubase;
    bool any = false;
    for (;; ++s) {
        int d = digit_value(*s);
        if (d >= base) break;
        any = true;
        unsigned long ud = static_cast<unsigned long>(d);
        if (r.overflow || r.mag > cutoff || (r.mag == cutoff && ud > cutlim))
            r.overflow = true;   // the remaining digits are still consumed
        else
            r.mag = r.mag * ubase + ud;
    }
    if (endptr) *endptr = const_cast<char*>(any ? s : nptr);
    if (!any) r.neg = false;
    return r;
}

}  // namespace

long strtol(const char* nptr, char** endptr, int base)
{
    const unsigned long lmax = static_cast<unsigned long>(LONG_MAX);
    Parsed r = parse(nptr, endptr, base, lmax, lmax + 1);
    if (r.overflow) return r.neg ? LONG_MIN : LONG_MAX;
    return r.neg ? static_cast<long>(0 - r.mag) : static_cast<long>(r.mag);
}

unsigned long strtoul(const char* nptr, char** endptr, int base)
{
    Parsed r = parse(nptr, endptr, base, ULONG_MAX, ULONG_MAX);
    if (r.overflow) return ULONG_MAX;
    return r.neg ? 0 - r.mag : r.mag;   // a '-' negates modulo 2^64
}

long atol(const char* str) { return rt::strtol(str, nullptr, 10); }

// ---- square root --------------------------------------------------------------

namespace {

constexpr double const_sqrt(double v)
{
    double y = 1.0;
    for (int i = 0; i < 64; ++i) y = 0.5 * (y + v / y);
    return y;
}

// sqrt((1 + i/128) * scale), i = 0..128.
constexpr std::array<float, SQRT_GUESS_ENTRIES> make_sqrt_guess(double scale)
{
    std::array<float, SQRT_GUESS_ENTRIES> t{};
    for (int i = 0; i < SQRT_GUESS_ENTRIES; ++i)
        t[static_cast<size_t>(i)] = static_cast<float>(const_sqrt((1.0 + i / 128.0) * scale));
    return t;
}

}  // namespace

const std::array<float, SQRT_GUESS_ENTRIES> sqrt_guess2 = make_sqrt_guess(0.5);
const std::array<float, SQRT_GUESS_ENTRIES> sqrt_guess = make_sqrt_guess(0.25);

float sqrtf(float x)
{
    uint32_t bits = std::bit_cast<uint32_t>(x);
    uint32_t biased = (bits >> 23) & 0xFFu;
    uint32_t mant = bits & 0x7FFFFFu;
    if (biased == 0xFF) {   // NaN or infinity
        if (mant != 0) return x;
        return (bits >> 31) ? std::numeric_limits<float>::quiet_NaN() : x;
    }
    if ((bits & 0x7FFFFFFFu) == 0) return x;   // +-0
    if (bits >> 31) return std::numeric_limits<float>::quiet_NaN();
    if (biased == 0) {
        // Subnormal: scale by 2^24 (an even power) into the normal range, then
        // take 2^12 off the root.
        return rt::sqrtf(x * 16777216.0f) * (1.0f / 4096.0f);
    }

    // x = f x 2^e with f in [1, 2); m = f/2 (odd e) or f/4 (even e) lies in
    // [0.25, 1) and the remaining exponent E is even.
    int e = static_cast<int>(biased) - 127;
    int idx = static_cast<int>((mant + (1u << 15)) >> 16);   // nearest of 129 points
    double f = 1.0 + mant / 8388608.0;
    double m;
    int E;
    double y;
    if (e & 1) {
        m = f * 0.5;
        E = e + 1;
        y = sqrt_guess2[static_cast<size_t>(idx)];
    } else {
        m = f * 0.25;
        E = e + 2;
        y = sqrt_guess[static_cast<size_t>(idx)];
    }
    // The seed is good to about 2^-9; each Newton step squares the error
    // (2^-19, 2^-39, 2^-79), more than a float needs.
    for (int i = 0; i < 3; ++i) y = 0.5 * (y + m / y);
    float r = static_cast<float>(std::ldexp(y, E / 2));

    // Last place: move to the neighbour when x lies beyond the midpoint. The
    // midpoints have 25 significant bits, so their squares are exact in double.
    const double xd = x;
    float up = std::nextafter(r, std::numeric_limits<float>::infinity());
    double mid_up = (static_cast<double>(r) + up) * 0.5;
    if (mid_up * mid_up < xd) return up;
    float dn = std::nextafter(r, 0.0f);
    double mid_dn = (static_cast<double>(r) + dn) * 0.5;
    if (mid_dn * mid_dn > xd) return dn;
    return r;
}

float fabsf(float x) { return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu); }

// ---- arctangent ------------------------------------------------------------

namespace {

constexpr long double ATAN_0_5 = 0.463647609000806116214256231461214402L;
constexpr long double ATAN_1 = 0.785398163397448309615660845819875721L;
constexpr long double ATAN_1_5 = 0.982793723247329067985710611014666014L;
constexpr long double ATAN_INF = 1.570796326794896619231321691639751442L;
constexpr long double PI_L = 3.141592653589793238462643383279502884L;

// atan at the interval bases, as a float high part and the float of the rest.
constexpr float atanhi[4] = {static_cast<float>(ATAN_0_5), static_cast<float>(ATAN_1),
                             static_cast<float>(ATAN_1_5), static_cast<float>(ATAN_INF)};
constexpr float atanlo[4] = {
    static_cast<float>(ATAN_0_5 - atanhi[0]), static_cast<float>(ATAN_1 - atanhi[1]),
    static_cast<float>(ATAN_1_5 - atanhi[2]), static_cast<float>(ATAN_INF - atanhi[3])};

// Odd polynomial of atan on [-7/16, 7/16]: atan(x) = x - x*(aT[0] x^2 + aT[1] x^4 + ...).
constexpr float aT[11] = {
    3.33333333333329318027e-01f,  -1.99999999998764832476e-01f, 1.42857142725034663711e-01f,
    -1.11111104054623557880e-01f, 9.09088713343650656196e-02f,  -7.69187620504482999495e-02f,
    6.66107313738753120669e-02f,  -5.83357013379057348645e-02f, 4.97687799461593236017e-02f,
    -3.65315727442169155270e-02f, 1.62858201153657823623e-02f,
};

constexpr uint32_t BITS_2P34 = 0x50800000u;     // 2^34
constexpr uint32_t BITS_2M29 = 0x31000000u;     // 2^-29
constexpr uint32_t BITS_7_16 = 0x3EE00000u;     // 0.4375
constexpr uint32_t BITS_11_16 = 0x3F300000u;    // 0.6875
constexpr uint32_t BITS_19_16 = 0x3F980000u;    // 1.1875
constexpr uint32_t BITS_39_16 = 0x401C0000u;    // 2.4375
constexpr uint32_t BITS_INF = 0x7F800000u;

constexpr float PI_F = static_cast<float>(PI_L);
constexpr float PI_LO = static_cast<float>(PI_L - PI_F);   // -8.742278e-8: pi - PI_F
constexpr float PI_O_2 = static_cast<float>(PI_L / 2);
constexpr float PI_O_4 = static_cast<float>(PI_L / 4);
constexpr float TINY = 1.0e-30f;

}  // namespace

float __atanf(float x)
{
    const uint32_t hx = std::bit_cast<uint32_t>(x);
    const uint32_t ix = hx & 0x7FFFFFFFu;
    const bool neg = (hx >> 31) != 0;
    if (ix >= BITS_2P34) {
        if (ix > BITS_INF) return x + x;   // NaN
        return neg ? -atanhi[3] - atanlo[3] : atanhi[3] + atanlo[3];
    }
    int id;
    if (ix < BITS_7_16) {
        if (ix < BITS_2M29) return x;   // atan(x) = x to within half an ulp
        id = -1;
    } else {
        x = rt::fabsf(x);
        if (ix < BITS_19_16) {
            if (ix < BITS_11_16) {   // 7/16 <= |x| < 11/16
                id = 0;
                x = (2.0f * x - 1.0f) / (2.0f + x);
            } else {                 // 11/16 <= |x| < 19/16
                id = 1;
                x = (x - 1.0f) / (x + 1.0f);
            }
        } else if (ix < BITS_39_16) {   // 19/16 <= |x| < 39/16
            id = 2;
            x = (x - 1.5f) / (1.0f + 1.5f * x);
        } else {                        // 39/16 <= |x| < 2^34
            id = 3;
            x = -1.0f / x;
        }
    }
    const float z = x * x;
    const float w = z * z;
    // Odd and even halves of the polynomial, evaluated separately.
    const float s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
    const float s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
    if (id < 0) return x - x * (s1 + s2);
    const float r = atanhi[id] - ((x * (s1 + s2) - atanlo[id]) - x);
    return neg ? -r : r;
}

float atan2f(float y, float x)
{
    const uint32_t hx = std::bit_cast<uint32_t>(x);
    const uint32_t hy = std::bit_cast<uint32_t>(y);
    const uint32_t ix = hx & 0x7FFFFFFFu;
    const uint32_t iy = hy & 0x7FFFFFFFu;
    if (ix > BITS_INF || iy > BITS_INF) return x + y;   // NaN in, NaN out
    if (hx == 0x3F800000u) return rt::__atanf(y);      // x = 1
    // Quadrant: bit 0 the sign of y, bit 1 the sign of x.
    const int m = static_cast<int>((hy >> 31) | ((hx >> 30) & 2u));

    if (iy == 0) {
        switch (m) {
        case 0:
        case 1: return y;                // atan(+-0, +x) = +-0
        case 2: return PI_F + TINY;      // atan(+0, -x) = pi
        default: return -PI_F - TINY;    // atan(-0, -x) = -pi
        }
    }
    if (ix == 0) return (hy >> 31) ? -PI_O_2 - TINY : PI_O_2 + TINY;
    if (ix == BITS_INF) {
        if (iy == BITS_INF) {
            switch (m) {
            case 0: return PI_O_4 + TINY;
            case 1: return -PI_O_4 - TINY;
            case 2: return 3.0f * PI_O_4 + TINY;
            default: return -3.0f * PI_O_4 - TINY;
            }
        }
        switch (m) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return PI_F + TINY;
        default: return -PI_F - TINY;
        }
    }
    if (iy == BITS_INF) return (hy >> 31) ? -PI_O_2 - TINY : PI_O_2 + TINY;

    // |y/x| from the exponent difference.
    const int k = (static_cast<int>(iy) - static_cast<int>(ix)) >> 23;
    float z;
    if (k > 60) {
        z = PI_O_2 + 0.5f * PI_LO;        // |y/x| > 2^60
    } else if ((hx >> 31) && k < -60) {
        z = 0.0f;                         // |y/x| < 2^-60 behind a negative x
    } else {
        z = rt::__atanf(rt::fabsf(y / x));
    }
    switch (m) {
    case 0: return z;
    case 1: return -z;
    case 2: return PI_F - (z - PI_LO);
    default: return (z - PI_LO) - PI_F;
    }
}

// ---- rounding check -----------------------------------------------------------

int test_round_to(int (*print)(const char* fmt, ...))
{
    for (int i = 0; i < 40; ++i) {
        const double f = (i - 20) / 10.0;   // -2.0 .. 1.9
        const int n = f < 0 ? static_cast<int>(f - 0.5) : static_cast<int>(f + 0.5);
        print("f=%f,n=%d.\r\n", f, n);
    }
    return 0;
}

int test_round() { return test_round_to(rt_printf); }

}  // namespace rt
