// The formatted output engine: where it agrees with the C library it must give
// the very same bytes and length; its own rules are checked case by case.
#include "rt_format_priv.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Result {
    int n;
    std::string text;
};

// Formats through the engine into a 512-byte buffer. Not declared as a printf
// function, so formats the C library does not know pass the compiler.
Result F(const char* fmt, ...)
{
    char buf[512];
    std::memset(buf, 'Z', sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    int n = rpl_vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    size_t len = n >= 0 && static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : std::strlen(buf);
    return {n, std::string(buf, len)};
}

// Both formatters, same arguments: same length and same bytes.
template <typename... A>
void expect_same(const std::string& fmt, A... args)
{
    char mine[512], libc[512];
    std::memset(mine, 'Z', sizeof mine);
    int n = rpl_snprintf(mine, sizeof mine, fmt.c_str(), args...);
    int m = std::snprintf(libc, sizeof libc, fmt.c_str(), args...);
    ASSERT_GE(m, 0) << fmt;
    ASSERT_LT(m, 512) << fmt;
    EXPECT_EQ(n, m) << '"' << fmt << '"';
    if (n == m) {
        EXPECT_EQ(std::string(mine, static_cast<size_t>(n)), std::string(libc, static_cast<size_t>(m)))
            << '"' << fmt << '"';
        EXPECT_EQ(mine[n], '\0') << fmt;
    }
}

const char* const INT_FLAGS[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "- ", "-0"};
const char* const WIDTHS[] = {"", "1", "8", "25"};
const char* const INT_PRECS[] = {"", ".", ".0", ".1", ".5", ".30"};

template <typename T>
void int_table(const char* length, const char* convs, const std::vector<T>& values)
{
    for (const char* fl : INT_FLAGS)
        for (const char* w : WIDTHS)
            for (const char* p : INT_PRECS)
                for (const char* c = convs; *c; ++c) {
                    std::string fmt = std::string("[%") + fl + w + p + length + *c + "]";
                    for (T v : values) expect_same(fmt, v);
                }
}

}  // namespace

TEST(RtFormat, IntegersAgreeWithTheCLibraryForEveryLengthAndFlag)
{
    // hh and h take an int and cut it to their width.
    int_table<int>("hh", "diouxX", {0, 1, -1, 127, -128, 255, 300, -300});
    int_table<int>("h", "diouxX", {0, 1, -1, 32767, -32768, 65535, 70000});
    int_table<int>("", "diouxX", {0, 1, -1, 7, 49, 1000, -1234567, INT_MAX, INT_MIN});
    int_table<long>("l", "diouxX", {0L, 1L, -1L, 1234567890123L, LONG_MAX, LONG_MIN});
    int_table<long long>("ll", "diouxX", {0LL, -42LL, LLONG_MAX, LLONG_MIN});
    int_table<intmax_t>("j", "diouxX", {intmax_t{0}, INTMAX_MAX, INTMAX_MIN, intmax_t{-99}});
    int_table<ssize_t>("z", "diouxX", {ssize_t{0}, ssize_t{4096}, ssize_t{-4096}});
    int_table<ptrdiff_t>("t", "diouxX", {ptrdiff_t{0}, PTRDIFF_MAX, PTRDIFF_MIN, ptrdiff_t{17}});
}

TEST(RtFormat, StarWidthAndPrecisionAgreeWithTheCLibrary)
{
    struct Case { int width; int prec; int value; };
    const Case cases[] = {
        {5, 2, 42}, {-5, 2, 42}, {0, 0, 0}, {10, -1, 42}, {-10, -3, -42}, {3, 8, -7}, {1, 0, 0},
    };
    for (const auto& c : cases) {
        expect_same("[%*d]", c.width, c.value);
        expect_same("[%.*d]", c.prec, c.value);
        expect_same("[%*.*x]", c.width, c.prec, c.value);
        expect_same("[%-*.*d]", c.width, c.prec, c.value);
        expect_same("[%0*d]", c.width, c.value);
        expect_same("[%*s]", c.width, "abc");
        expect_same("[%.*s]", c.prec, "abcdef");
        expect_same("[%*.*f]", c.width, c.prec, 3.14159);
    }
}

TEST(RtFormat, StringsCharsPointersAndPercentAgreeWithTheCLibrary)
{
    const char* const fmts[] = {"%s", "%10s", "%-10s", "%.3s", "%10.3s", "%-10.3s", "%.0s", "%1s", "<%s|%s>"};
    const char* const values[] = {"", "a", "hello", "hello world, longer than ten", "中文字符"};
    for (const char* f : fmts)
        for (const char* v : values) expect_same(f, v, v);

    for (int c : {int{'a'}, int{'Z'}, int{' '}, int{'%'}, 0x80, 0xFF, 0}) {
        expect_same("[%c]", c);
        expect_same("%c%c", c, 'q');
    }

    int object = 0;
    for (const void* p : {static_cast<const void*>(&object), static_cast<const void*>(&fmts),
                          reinterpret_cast<const void*>(uintptr_t{0x1}), reinterpret_cast<const void*>(UINTPTR_MAX)}) {
        expect_same("%p", p);
        expect_same("[%20p]", p);
        expect_same("[%-20p]", p);
    }
    expect_same("%p", static_cast<const void*>(nullptr));   // "(nil)" on both
    expect_same("[%10p]", static_cast<const void*>(nullptr));
    expect_same("100%% sure %d%%", 5);
    expect_same("no conversions at all");
    expect_same("");
}

TEST(RtFormat, FloatsAgreeWithTheCLibraryAwayFromTies)
{
    // No value here lies exactly half-way at any precision used, so half up
    // and the C library's round-half-even give the same digits.
    const double values[] = {
        0.0, -0.0, 1.0, -1.0, 7.0, 0.1, 1.0 / 3, -2.0 / 3, 123456.789, 1e-5, 9.9999999, 0.99999999,
        1e15, 1.2e10, 3.14159265358979, -2.718281828459045, 1.23e-20, 98765.4321, 2.675, 1.005,
        0.045, 99.999, 1.7e19, 1e-99, 4.2e-95, 6.02214076e23, 1.6e-19, 299792458.0, 0.000123456,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };
    const char* const flags[] = {"", "-", "+", " ", "#", "0", "+0", "-#", " 0", "#0"};
    const char* const widths[] = {"", "3", "12", "30"};
    const char* const precs[] = {"", ".", ".0", ".1", ".3", ".6", ".10", ".15", ".19"};
    for (const char* fl : flags)
        for (const char* w : widths)
            for (const char* p : precs)
                for (char c : std::string("fFeEgG"))
                    for (double v : values) {
                        // %f of 2^64 and beyond fails by design; checked separately.
                        if ((c == 'f' || c == 'F') && std::fabs(v) >= 18446744073709551616.0 && std::isfinite(v)) continue;
                        expect_same(std::string("[%") + fl + w + p + c + "]", v);
                    }
}

TEST(RtFormat, ArbitraryDoublesAgreeWithTheCLibrary)
{
    // Random bit patterns (fixed seed) with decimal exponents inside -99..+99,
    // where the e forms are the C library's. A value with more than 20 fraction
    // bits is never an exact decimal tie at the precisions used here.
    std::mt19937_64 rng(20240630);
    auto no_tie = [](double w) {
        double fr = w - std::trunc(w);
        return fr == 0 || std::ldexp(fr, 20) != std::trunc(std::ldexp(fr, 20));
    };
    int checked = 0;
    while (checked < 20000) {
        double v = std::bit_cast<double>(rng());
        double a = std::fabs(v);
        if (!std::isfinite(v) || a < 1e-99 || a >= 9e99 || !no_tie(v)) continue;
        for (const char* f : {"%.17g", "%.6e", "%.12E", "%g", "%.19e", "%#.3g"}) expect_same(f, v);
        // Fixed forms need an integer part below 2^64: scale into that range.
        int ex = 0;
        double w = std::ldexp(std::frexp(v, &ex), static_cast<int>(rng() % 130) - 65);
        if (no_tie(w))
            for (const char* f : {"%f", "%.3f", "%.19f", "%.0f"}) expect_same(f, w);
        ++checked;
    }
}

TEST(RtFormat, PrecisionAbove19CountsAs19)
{
    // Compared with what the C library prints at exactly 19 digits.
    for (double v : {0.5, 1.0 / 3, 0.1, 2.0 / 3, 123.456, 1e-10, 7.0, 98765.4321}) {
        for (const char* conv : {"f", "e", "g", "E"}) {
            char libc[128];
            std::snprintf(libc, sizeof libc, (std::string("%.19") + conv).c_str(), v);
            for (const char* p : {"%.20", "%.25", "%.100"}) {
                Result r = F((std::string(p) + conv).c_str(), v);
                EXPECT_EQ(r.text, libc) << p << conv << " " << v;
                EXPECT_EQ(r.n, static_cast<int>(std::strlen(libc)));
            }
        }
    }
    EXPECT_EQ(F("%.25f", 0.5).text, "0.5000000000000000000");
    EXPECT_EQ(F("%.*f", 40, 1.0 / 3).text, "0.3333333333333333148");
}

TEST(RtFormat, FractionsRoundHalfUpWithCarry)
{
    struct Case { const char* fmt; double v; const char* text; };
    const Case cases[] = {
        {"%5.1f", 2.25, "  2.3"},          // the C library gives 2.2 (half to even)
        {"%.2f", 0.125, "0.13"},
        {"%.0f", 0.5, "1"},
        {"%.0f", 2.5, "3"},
        {"%.0f", -2.5, "-3"},              // half up on the magnitude
        {"%.1f", 0.25, "0.3"},
        {"%.2f", 2.675, "2.67"},           // 2.675 is stored just below the half
        {"%.3f", 9.9995, "9.999"},         // stored below: no carry
        {"%.1f", 9.95, "9.9"},             // stored below
        {"%.1f", 9.75, "9.8"},
        {"%.0f", 9.5, "10"},               // carry into the integer part
        {"%.1f", 99.95000000000000284, "100.0"},
        {"%.0e", 2.5, "3e+00"},
        {"%.1e", 1.25, "1.3e+00"},
        {"%.0e", 9.5, "1e+01"},            // carry into the exponent
        {"%.2e", 8.885e-10, "8.88e-10"},   // stored below
        {"%.2e", 9.995e-3, "1.00e-02"},    // stored above: carry into the exponent
        {"%.3e", 9.9995, "9.999e+00"},     // stored below
        {"%.1e", 9.96, "1.0e+01"},
        {"%.1g", 2.5, "3"},
        {"%.2g", 0.125, "0.13"},
        {"%g", 0.5, "0.5"},
        {"%.1g", 9.5, "1e+01"},            // carry moves g into the e form
        {"%g", 999999.5, "1e+06"},
        {"%.0g", 0.25, "0.3"},             // precision 0 counts as 1
        {"%#.0f", 1.5, "2."},
        {"%#.0e", 1.5, "2.e+00"},
    };
    for (const auto& c : cases) {
        Result r = F(c.fmt, c.v);
        EXPECT_EQ(r.text, c.text) << c.fmt << " " << c.v;
        EXPECT_EQ(r.n, static_cast<int>(std::strlen(c.text))) << c.fmt;
    }
}

TEST(RtFormat, IntegerPartOf2To64FailsTheCall)
{
    const double two64 = 18446744073709551616.0;
    struct Case { const char* fmt; double v; int n; const char* text; };
    const Case cases[] = {
        {"%f", two64, -1, ""},
        {"%f", -two64, -1, ""},
        {"%.0f", 1e300, -1, ""},
        {"%F", std::numeric_limits<double>::max(), -1, ""},
        {"%f", 18446744073709549568.0, 27, "18446744073709549568.000000"},   // largest double below 2^64
        {"%.0f", -18446744073709549568.0, 21, "-18446744073709549568"},
        {"ab%fcd", two64, -1, "ab"},        // what was written stays, terminated
        {"%g", 1e300, -1, ""},              // e form: the exponent stops at +99
        {"%e", 1e300, -1, ""},
        {"%e", 1e100, 13, "10.000000e+99"},
        {"%e", 1e-120, 12, "0.000000e-99"},
        {"%.3e", 1.5e-100, 9, "0.150e-99"},
        {"%e", 1e-99, 12, "1.000000e-99"},
        {"%e", 9.87e99, 12, "9.870000e+99"},
        {"%g", 1e20, 5, "1e+20"},
    };
    for (const auto& c : cases) {
        Result r = F(c.fmt, c.v);
        EXPECT_EQ(r.n, c.n) << c.fmt << " " << c.v;
        EXPECT_EQ(r.text, c.text) << c.fmt << " " << c.v;
    }
    // 2^64 with a long double argument and L.
    Result r = F("%Lf", static_cast<long double>(two64));
    EXPECT_EQ(r.n, -1);
}

TEST(RtFormat, InfinityAndNanKeepTheirCase)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* fmt; double v; const char* text; };
    const Case cases[] = {
        {"%f", inf, "inf"},     {"%F", inf, "INF"},     {"%e", -inf, "-inf"},   {"%E", inf, "INF"},
        {"%g", nan, "nan"},     {"%G", nan, "NAN"},     {"%+f", inf, "+inf"},   {"% e", inf, " inf"},
        {"%05f", inf, "  inf"}, {"%-6f|", inf, "inf   |"}, {"%a", inf, "inf"},  {"%A", -inf, "-INF"},
        {"%f", -nan, "-nan"},   {"%.30f", inf, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(F(c.fmt, c.v).text, c.text) << c.fmt;
}

TEST(RtFormat, HexFloatConversionsPrintAsFixed)
{
    struct Case { const char* fmt; double v; const char* text; };
    const Case cases[] = {
        {"%a", 0.75, "0.750000"},  {"%A", 0.75, "0.750000"}, {"%.2a", 1.005, "1.00"},
        {"%10.1a", -2.25, "      -2.3"}, {"%'a", 1234567.0, "1,234,567.000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(F(c.fmt, c.v).text, c.text) << c.fmt;
}

TEST(RtFormat, ApostropheGroupsDecimalDigitsByThree)
{
    struct Case { std::string text; Result got; };
    const Case cases[] = {
        {"1,234,567", F("%'d", 1234567)},
        {"-1,234,567", F("%'d", -1234567)},
        {"123", F("%'d", 123)},
        {"1,000", F("%'d", 1000)},
        {"0", F("%'d", 0)},
        {"4,294,967,295", F("%'u", 4294967295u)},
        {"-9,223,372,036,854,775,808", F("%'lld", LLONG_MIN)},
        {"18,446,744,073,709,551,615", F("%'llu", ULLONG_MAX)},
        {"      1,234,567", F("%'15d", 1234567)},
        {"1,234,567      |", F("%'-15d|", 1234567)},
        {"+1,234", F("%'+d", 1234)},
        {"123456", F("%'x", 0x123456)},          // only decimal conversions group
        {"1234567", F("%'o", 01234567)},
        {"1,234,567.89", F("%'.2f", 1234567.891)},
        {"1,000.000000", F("%'f", 999.9999999)},   // grouping after the carry
        {"123,456", F("%'g", 123456.0)},
        {"1.234560e+05", F("%'e", 123456.0)},
        {"-999.5", F("%'.1f", -999.5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.n, static_cast<int>(c.text.size())) << c.text;
    }
}

TEST(RtFormat, IntegerRulesOfPrecisionZeroPaddingAndAlternateForm)
{
    // The same as POSIX; here as a readable list next to the generated table.
    struct Case { std::string text; Result got; };
    const Case cases[] = {
        {"049", F("%-3.3d", 49)},
        {"   049", F("%06.3d", 49)},       // '0' ignored when a precision is given
        {"-00049", F("%06d", -49)},
        {"", F("%.0d", 0)},
        {"     ", F("%5.0d", 0)},
        {"0", F("%#.0o", 0)},
        {"017", F("%#o", 15)},
        {"00017", F("%#.5o", 15)},        // the precision already gives the 0
        {"0", F("%#x", 0)},               // no 0x for zero
        {"0x0001f", F("%#.5x", 0x1f)},
        {"0X00001F", F("%#08X", 0x1f)},
        {"+0", F("%+d", 0)},
        {" 42", F("% d", 42)},
        {"42   |", F("%*d|", -5, 42)},     // negative '*' width: left justify
        {"42", F("%.*d", -3, 42)},        // negative '*' precision: none
        {"000000000000000000000000000000000000000000000000042", F("%.51d", 42)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.n, static_cast<int>(c.text.size())) << c.text;
    }
}

TEST(RtFormat, NullPointersPrintPlaceholders)
{
    const char* ns = nullptr;
    const void* np = nullptr;
    struct Case { std::string text; Result got; };
    const Case cases[] = {
        {"(null)", F("%s", ns)},
        {"    (null)", F("%10s", ns)},
        {"(null)    |", F("%-10s|", ns)},
        {"(nu", F("%.3s", ns)},           // the placeholder is cut like any string
        {"(nil)", F("%p", np)},
        {"     (nil)", F("%10p", np)},
        {"0x1234", F("%p", reinterpret_cast<const void*>(uintptr_t{0x1234}))},
        {"0xabcdef", F("%p", reinterpret_cast<const void*>(uintptr_t{0xABCDEF}))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.text, c.text);
}

TEST(RtFormat, UnknownConversionPrintsNothingAndTakesNoArgument)
{
    struct Case { std::string text; Result got; };
    const Case cases[] = {
        {"7", F("%y%d", 7)},
        {"ab 7", F("a%yb %d", 7)},
        {"[] 9", F("[%-08.3y] %d", 9)},        // flags, width and precision go with it
        {"x=3 s=ok", F("x=%d%w s=%s", 3, "ok")},
        {"abc", F("abc%")},                    // the format ends inside a directive
        {"ab", F("ab%-5")},
        {"%", F("%%")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.n, static_cast<int>(c.text.size())) << c.text;
    }
}

TEST(RtFormat, CharWritesExactlyOneByte)
{
    struct Case { std::string text; Result got; };
    const Case cases[] = {
        {"x", F("%5c", 'x')},
        {"x|", F("%-5c|", 'x')},
        {"x7", F("%*c%d", 9, 'x', 7)},          // the '*' argument is still taken
        {"ab", F("%c%c", 'a', 'b')},
        {std::string(1, '\0') + "z", F("%cz", 0)},
        {"\xB0", F("%c", 0x1B0)},               // the low byte of the int
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.n, static_cast<int>(c.text.size()));
        EXPECT_EQ(c.got.text, c.text);
    }
}

TEST(RtFormat, CountConversionStoresByLengthModifier)
{
    int i = -1;
    signed char hh = -1;
    short h = -1;
    long l = -1;
    long long ll = -1;
    size_t z = 0;
    intmax_t j = -1;
    Result r = F("abc%n%hhn%hn%ln%lln%zn%jnde", &i, &hh, &h, &l, &ll, &z, &j);
    EXPECT_EQ(r.text, "abcde");
    EXPECT_EQ(r.n, 5);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(hh, 3);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(ll, 3);
    EXPECT_EQ(z, 3u);
    EXPECT_EQ(j, 3);

    // Narrow targets keep the low bits of a count that does not fit them.
    char big[8];
    EXPECT_EQ(rpl_snprintf(big, sizeof big, "%300d%hhn%70000d%hn%n", 1, &hh, 2, &h, &i), 70300);
    EXPECT_EQ(hh, static_cast<signed char>(300));
    EXPECT_EQ(h, static_cast<short>(70300));
    EXPECT_EQ(i, 70300);
    EXPECT_STREQ(big, "       ");
}

TEST(RtFormat, OutputIsCutToTheSizeAndAlwaysTerminated)
{
    struct Case { size_t size; const char* fmt; const char* arg; int n; const char* text; };
    const Case cases[] = {
        {4, "%s", "hello", 5, "hel"},
        {5, "%s", "hello", 5, "hell"},
        {6, "%s", "hello", 5, "hello"},
        {1, "%s", "hello", 5, ""},
        {6, "%d-%s", "xyz", 6, "12-xy"},
        {8, "%10s|", "ab", 11, "       "},
        {3, "%s%%", "ab", 3, "ab"},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        int n = std::strchr(c.fmt, 'd') ? rpl_snprintf(buf, c.size, c.fmt, 12, c.arg)
                                        : rpl_snprintf(buf, c.size, c.fmt, c.arg);
        EXPECT_EQ(n, c.n) << c.fmt << " size " << c.size;
        EXPECT_STREQ(buf, c.text) << c.fmt << " size " << c.size;
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past the size";   // nothing beyond the size
    }
    // Size 0 writes nothing; a null buffer only counts.
    char keep[4] = {'k', 'k', 'k', 0};
    EXPECT_EQ(rpl_snprintf(keep, 0, "%s", "hello"), 5);
    EXPECT_STREQ(keep, "kkk");
    EXPECT_EQ(rpl_snprintf(nullptr, 0, "%d", 123456), 6);
    EXPECT_EQ(rpl_snprintf(nullptr, 100, "%d", 123456), 6);   // null buffer taken as size 0
}

TEST(RtFormat, OverflowingWidthPrecisionOrLengthFails)
{
    char buf[8];
    struct Case { const char* fmt; int n; const char* text; };
    const Case cases[] = {
        {"%2147483648d", -1, ""},
        {"ab%99999999999d", -1, "ab"},
        {"%.2147483648d", -1, ""},
        {"%.2147483648f", -1, ""},
        {"%2147483647d", -1, "      "},        // 0x7FFFFFFF bytes: above the largest length
        {"%2147483646d", 2147483646, "      "}, // the largest length that is reported
        {"a%2147483646d", -1, "a     "},
    };
    for (const auto& c : cases) {
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(rpl_snprintf(buf, 7, c.fmt, 1), c.n) << c.fmt;
        EXPECT_STREQ(buf, c.text) << c.fmt;
    }
    EXPECT_EQ(F("%*d", INT_MIN, 1).n, -1);
    EXPECT_EQ(F("%s%2147483640d", "12345678", 1).n, -1);
}

TEST(RtFormat, LongDoubleArgumentsAreRead)
{
    EXPECT_EQ(F("%Lf", 1.5L).text, "1.500000");
    EXPECT_EQ(F("%.3Le|%d", -2.0L / 3, 5).text, "-6.667e-01|5");   // the next argument is found
    EXPECT_EQ(F("%Lg %s", 1e10L, "x").text, "1e+10 x");
}

TEST(RtFormat, EntryPointsShareOneEngine)
{
    char a[64], b[64], c[64];
    int na = rpl_snprintf(a, sizeof a, "%s=%5.2f %+d", "U", 220.125, 7);
    int nb = rt::snprintf(b, sizeof b, "%s=%5.2f %+d", "U", 220.125, 7);
    int nc = rt::sprintf(c, "%s=%5.2f %+d", "U", 220.125, 7);
    EXPECT_STREQ(a, "U=220.13 +7");
    EXPECT_STREQ(b, a);
    EXPECT_STREQ(c, a);
    EXPECT_EQ(na, 11);
    EXPECT_EQ(nb, 11);
    EXPECT_EQ(nc, 11);
    char cut[4];
    EXPECT_EQ(rt::snprintf(cut, sizeof cut, "%s", "hello"), 5);
    EXPECT_STREQ(cut, "hel");
}
