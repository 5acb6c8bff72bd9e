// rt_format.cpp — the formatted output engine (see rt_format.h).
//
// A conversion directive is read by a small state machine (flags, width,
// precision, length modifier, conversion character); the three steps fmtstr,
// fmtint and fmtflt produce the text of one conversion. Floating-point values
// are expanded into their exact decimal digits with a little multi-word
// arithmetic, so the half-up rounding works on the true binary value rather
// than on a product that has already been rounded.
#include "rt_format_priv.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Flag bits of one conversion directive.
constexpr unsigned F_MINUS = 1u << 0;   // '-' left justify
constexpr unsigned F_PLUS  = 1u << 1;   // '+' always a sign
constexpr unsigned F_SPACE = 1u << 2;   // ' ' blank in place of '+'
constexpr unsigned F_ALT   = 1u << 3;   // '#' alternate form
constexpr unsigned F_ZERO  = 1u << 4;   // '0' zero padding
constexpr unsigned F_QUOTE = 1u << 5;   // '\'' thousands grouping
constexpr unsigned F_UPPER = 1u << 6;   // upper-case conversion (X, F, E, G, A)

enum Length { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_J, LEN_T, LEN_Z, LEN_LD };

// Digits of the largest integer text: 22 octal digits of a 64-bit value, or 20
// decimal digits with 6 group separators.
constexpr int INT_DIGITS = 43;

// The output cursor: bytes go to buf while they fit below size - 1 (the NUL's
// place); len counts the full text.
struct Out {
    char* buf;
    size_t size;
    size_t len;
};

void outch(Out& o, char c)
{
    if (o.len + 1 < o.size) o.buf[o.len] = c;
    ++o.len;
}

void outmem(Out& o, const char* s, size_t n)
{
    if (o.len + 1 < o.size) {
        size_t room = o.size - 1 - o.len;
        std::memcpy(o.buf + o.len, s, n < room ? n : room);
    }
    o.len += n;
}

// n copies of c; counted without a loop over bytes that do not fit.
void outpad(Out& o, char c, size_t n)
{
    if (o.len + 1 < o.size) {
        size_t room = o.size - 1 - o.len;
        std::memset(o.buf + o.len, c, n < room ? n : room);
    }
    o.len += n;
}

void terminate(Out& o)
{
    if (o.size == 0) return;
    o.buf[o.len < o.size - 1 ? o.len : o.size - 1] = '\0';
}

// ---- strings ---------------------------------------------------------------

void fmtstr(Out& o, const char* s, int width, int prec, unsigned flags)
{
    if (s == nullptr) s = "(null)";
    size_t n = prec < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(prec));
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t pad = w > n ? w - n : 0;
    if (!(flags & F_MINUS)) outpad(o, ' ', pad);
    outmem(o, s, n);
    if (flags & F_MINUS) outpad(o, ' ', pad);
}

// ---- integers --------------------------------------------------------------

// Writes sign, prefix, precision zeros and digits, padded to width.
void fmtint(Out& o, uintmax_t mag, bool neg, int base, int width, int prec, unsigned flags,
            bool is_signed, bool is_pointer)
{
    const char* digit_chars = (flags & F_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[INT_DIGITS];   // least significant first
    int nd = 0;       // characters in digits[], separators included
    int ndig = 0;     // digits only
    const bool group = (flags & F_QUOTE) && base == 10;
    if (!(mag == 0 && prec == 0)) {
        uintmax_t v = mag;
        do {
            if (group && ndig > 0 && ndig % 3 == 0) digits[nd++] = ',';
            digits[nd++] = digit_chars[v % static_cast<unsigned>(base)];
            v /= static_cast<unsigned>(base);
            ++ndig;
        } while (v != 0 && nd < INT_DIGITS);
    }

    size_t zeros = prec > ndig ? static_cast<size_t>(prec - ndig) : 0;
    if (base == 8 && (flags & F_ALT) && zeros == 0 && (ndig == 0 || digits[nd - 1] != '0'))
        zeros = 1;   // the alternate octal form begins with 0

    char sign = 0;
    if (is_signed) {
        if (neg) sign = '-';
        else if (flags & F_PLUS) sign = '+';
        else if (flags & F_SPACE) sign = ' ';
    }
    const char* prefix = "";
    if (base == 16 && (is_pointer || ((flags & F_ALT) && mag != 0)))
        prefix = (flags & F_UPPER) ? "0X" : "0x";
    size_t plen = std::strlen(prefix);

    size_t total = (sign ? 1 : 0) + plen + zeros + static_cast<size_t>(nd);
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t pad = w > total ? w - total : 0;

    const bool zero_pad = (flags & F_ZERO) && !(flags & F_MINUS) && prec < 0;
    if (!(flags & F_MINUS) && !zero_pad) outpad(o, ' ', pad);
    if (sign) outch(o, sign);
    outmem(o, prefix, plen);
    if (zero_pad) outpad(o, '0', pad);
    outpad(o, '0', zeros);
    for (int i = nd - 1; i >= 0; --i) outch(o, digits[i]);
    if (flags & F_MINUS) outpad(o, ' ', pad);
}

// ---- floating point --------------------------------------------------------

// The exact decimal expansion of a finite, positive double, as far as the
// formatter can use it: value = 0.d[0]d[1]... x 10^point, d[0] != 0. Digits
// beyond DEC_DIGITS are not kept (no conversion looks further than 41 digits
// behind the first significant one).
constexpr int DEC_DIGITS = 48;
struct Decimal {
    char d[DEC_DIGITS];   // digit values 0..9
    int n = 0;            // digits kept
    int point = 0;        // decimal exponent of the digit string
    // Coefficient of 10^k in the exact value.
    int digit(int k) const
    {
        int idx = point - 1 - k;
        return (idx >= 0 && idx < n) ? d[idx] : 0;
    }
};

// Limbs of 32 bits, least significant first. 1024 + 53 bits at most.
constexpr int LIMBS = 36;

void decimal_expand(double v, Decimal& dec)
{
    // v = m x 2^e with m a 53-bit integer.
    int e2 = 0;
    double fr = std::frexp(v, &e2);                 // v = fr x 2^e2, fr in [0.5, 1)
    uint64_t m = static_cast<uint64_t>(std::ldexp(fr, 53));
    int e = e2 - 53;
    if (e2 < -1021) {   // subnormal: keep m exact by limiting the scale
        m = static_cast<uint64_t>(std::ldexp(v, 1074));
        e = -1074;
    }

    char intdig[330];   // integer digits, most significant first
    int ni = 0;
    uint32_t frac[LIMBS] = {};   // fraction aligned to the top of nfl limbs
    int nfl = 0;

    if (e >= 0) {
        // Integer only: m << e, then repeated division by 10^9.
        uint32_t big[LIMBS] = {};
        int word = e / 32, sh = e % 32;
        unsigned __int128 t = static_cast<unsigned __int128>(m) << sh;
        for (int i = 0; i < 3 && word + i < LIMBS; ++i)
            big[word + i] = static_cast<uint32_t>(t >> (32 * i));
        int nl = LIMBS;
        while (nl > 0 && big[nl - 1] == 0) --nl;
        char rev[330];
        int nr = 0;
        while (nl > 0) {
            uint64_t rem = 0;
            for (int i = nl - 1; i >= 0; --i) {
                uint64_t cur = (rem << 32) | big[i];
                big[i] = static_cast<uint32_t>(cur / 1000000000u);
                rem = cur % 1000000000u;
            }
            while (nl > 0 && big[nl - 1] == 0) --nl;
            for (int k = 0; k < 9; ++k) {
                rev[nr++] = static_cast<char>(rem % 10);
                rem /= 10;
                if (nl == 0 && rem == 0) break;
            }
        }
        for (int i = nr - 1; i >= 0; --i) intdig[ni++] = rev[i];
    } else {
        int k = -e;   // fraction bits
        uint64_t ip = k < 64 ? (m >> k) : 0;
        uint64_t fm = k < 64 ? (m & ((uint64_t{1} << k) - 1)) : m;
        char rev[24];
        int nr = 0;
        while (ip != 0) {
            rev[nr++] = static_cast<char>(ip % 10);
            ip /= 10;
        }
        for (int i = nr - 1; i >= 0; --i) intdig[ni++] = rev[i];
        // Align fm x 2^-k to the top of nfl limbs: fm x 2^(32*nfl - k).
        nfl = (k + 31) / 32;
        int sh = 32 * nfl - k;
        unsigned __int128 t = static_cast<unsigned __int128>(fm) << sh;
        for (int i = 0; i < 3 && i < nfl; ++i) frac[i] = static_cast<uint32_t>(t >> (32 * i));
    }

    // Significant digits: integer digits first, then fraction digits, each
    // fraction digit the carry out of the top limb after a multiplication by 10.
    dec.n = 0;
    dec.point = ni;
    for (int i = 0; i < ni && dec.n < DEC_DIGITS; ++i) dec.d[dec.n++] = intdig[i];
    bool any = ni > 0;
    while (dec.n < DEC_DIGITS) {
        int lo = 0;
        while (lo < nfl && frac[lo] == 0) ++lo;
        if (lo == nfl) break;   // the expansion has ended
        uint64_t carry = 0;
        for (int i = lo; i < nfl; ++i) {
            uint64_t cur = static_cast<uint64_t>(frac[i]) * 10u + carry;
            frac[i] = static_cast<uint32_t>(cur);
            carry = cur >> 32;
        }
        if (!any && carry == 0) {
            --dec.point;   // a leading zero of the fraction
            continue;
        }
        any = true;
        dec.d[dec.n++] = static_cast<char>(carry);
    }
}

// Fixed-point digits of (value / 10^shift) with prec digits after the point,
// rounded half up. Writes the integer digits (at least one) then the fraction
// digits as characters into out; returns the number of integer digits.
int fixed_digits(const Decimal& dec, bool zero, int shift, int prec, char* out, int* nout)
{
    int top = zero ? 0 : dec.point - 1 - shift;   // highest integer position
    if (top < 0) top = 0;
    int n = 0;
    for (int k = top; k >= -prec; --k) out[n++] = static_cast<char>('0' + (zero ? 0 : dec.digit(k + shift)));
    int nint = top + 1;
    if (!zero && dec.digit(-prec - 1 + shift) >= 5) {
        int i = n - 1;
        while (i >= 0 && out[i] == '9') out[i--] = '0';
        if (i >= 0) {
            ++out[i];
        } else {   // carry into a new leading digit
            std::memmove(out + 1, out, static_cast<size_t>(n));
            out[0] = '1';
            ++n;
            ++nint;
        }
    }
    *nout = n;
    return nint;
}

// Compares a run of nd decimal digits (characters) with 2^64; true when at or above.
bool at_least_2_64(const char* digits, int nd)
{
    static const char two64[] = "18446744073709551616";
    while (nd > 0 && *digits == '0') { ++digits; --nd; }
    if (nd != 20) return nd > 20;
    return std::memcmp(digits, two64, 20) >= 0;
}

constexpr int FLT_BUF = 96;

// Integer digits with optional grouping, '.', fraction digits.
int put_fixed(char* buf, const char* digs, int nint, int nfrac, bool group, bool point)
{
    int n = 0;
    for (int i = 0; i < nint; ++i) {
        if (group && i > 0 && (nint - i) % 3 == 0) buf[n++] = ',';
        buf[n++] = digs[i];
    }
    if (point) buf[n++] = '.';
    for (int i = 0; i < nfrac; ++i) buf[n++] = digs[nint + i];
    return n;
}

// Returns false when the value's integer part reaches 2^64 (the call fails).
bool fmtflt(Out& o, long double lvalue, int width, int prec, unsigned flags, char conv)
{
    const double value = static_cast<double>(lvalue);
    const bool upper = (flags & F_UPPER) != 0;
    char sign = 0;
    if (std::signbit(value)) sign = '-';
    else if (flags & F_PLUS) sign = '+';
    else if (flags & F_SPACE) sign = ' ';

    char body[FLT_BUF];
    int nb = 0;
    bool special = false;
    if (std::isnan(value) || std::isinf(value)) {
        const char* t = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        std::memcpy(body, t, 3);
        nb = 3;
        special = true;
    } else {
        if (prec < 0) prec = 6;
        if (prec > RPL_MAX_FLT_PRECISION) prec = RPL_MAX_FLT_PRECISION;
        const double mag = std::fabs(value);
        const bool zero = mag == 0.0;
        Decimal dec;
        if (!zero) decimal_expand(mag, dec);
        // Exponent of the e forms: the exact decimal exponent, kept within -99..+99.
        int exp10 = zero ? 0 : dec.point - 1;
        if (exp10 > 99) exp10 = 99;
        if (exp10 < -99) exp10 = -99;

        char digs[FLT_BUF];
        int ndigs = 0;
        const char lower_conv = static_cast<char>(conv | 0x20);
        bool eform = lower_conv == 'e';
        int fprec = prec;
        bool strip = false;
        int e_nint = 0;
        bool too_big = false;

        auto do_e = [&](int p) {
            // Integer digits of the scaled value before rounding: 1, or more when
            // the exponent stopped at +99; more than 20 is 2^64 or above.
            if (!zero && dec.point - exp10 > 20) {
                too_big = true;
                return;
            }
            e_nint = fixed_digits(dec, zero, exp10, p, digs, &ndigs);
            if (e_nint == 2 && exp10 < 99 && (zero || dec.point - 1 - exp10 <= 0)) {
                // 9.99..5 rounded up to 10: one more in the exponent
                ++exp10;
                e_nint = fixed_digits(dec, zero, exp10, p, digs, &ndigs);
            }
        };

        if (lower_conv == 'g') {
            int P = prec == 0 ? 1 : prec;
            do_e(P - 1);
            if (exp10 < -4 || exp10 >= P) {
                eform = true;
                fprec = P - 1;
            } else {
                fprec = P - 1 - exp10;
            }
            strip = !(flags & F_ALT);
        }

        int nint = 0;
        if (eform) {
            if (lower_conv != 'g') do_e(fprec);
            if (too_big) return false;
            nint = e_nint;
            if (at_least_2_64(digs, nint)) return false;
        } else {
            if (mag >= 18446744073709551616.0) return false;   // 2^64
            nint = fixed_digits(dec, zero, 0, fprec, digs, &ndigs);
        }
        int nfrac = ndigs - nint;
        if (strip) {
            while (nfrac > 0 && digs[nint + nfrac - 1] == '0') --nfrac;
        }
        bool point = nfrac > 0 || (flags & F_ALT);
        nb = put_fixed(body, digs, nint, nfrac, (flags & F_QUOTE) && !eform, point);
        if (eform) {
            int x = exp10 < 0 ? -exp10 : exp10;
            body[nb++] = upper ? 'E' : 'e';
            body[nb++] = exp10 < 0 ? '-' : '+';
            body[nb++] = static_cast<char>('0' + x / 10);
            body[nb++] = static_cast<char>('0' + x % 10);
        }
    }

    size_t total = static_cast<size_t>(nb) + (sign ? 1 : 0);
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t pad = w > total ? w - total : 0;
    const bool zero_pad = (flags & F_ZERO) && !(flags & F_MINUS) && !special;
    if (!(flags & F_MINUS) && !zero_pad) outpad(o, ' ', pad);
    if (sign) outch(o, sign);
    if (zero_pad) outpad(o, '0', pad);
    outmem(o, body, static_cast<size_t>(nb));
    if (flags & F_MINUS) outpad(o, ' ', pad);
    return true;
}

// Reads decimal digits into *v; false when the number overflows an int.
bool read_number(const char*& p, int* v)
{
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        int d = *p - '0';
        if (n > (INT_MAX - d) / 10) return false;
        n = n * 10 + d;
        ++p;
    }
    *v = n;
    return true;
}

}  // namespace

int rpl_vsnprintf(char* str, size_t size, const char* format, va_list args)
{
    Out o{str, str ? size : 0, 0};
    const char* p = format ? format : "";

    while (*p) {
        if (*p != '%') {
            outch(o, *p++);
            continue;
        }
        ++p;
        unsigned flags = 0;
        for (bool more = true; more;) {
            switch (*p) {
            case '-': flags |= F_MINUS; ++p; break;
            case '+': flags |= F_PLUS; ++p; break;
            case ' ': flags |= F_SPACE; ++p; break;
            case '#': flags |= F_ALT; ++p; break;
            case '0': flags |= F_ZERO; ++p; break;
            case '\'': flags |= F_QUOTE; ++p; break;
            default: more = false; break;
            }
        }

        int width = 0;
        if (*p == '*') {
            ++p;
            int w = va_arg(args, int);
            if (w < 0) {
                if (w == INT_MIN) goto fail;   // its magnitude is no int
                flags |= F_MINUS;
                w = -w;
            }
            width = w;
        } else if (!read_number(p, &width)) {
            goto fail;
        }

        int prec = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int v = va_arg(args, int);
                prec = v < 0 ? -1 : v;
            } else if (!read_number(p, &prec)) {
                goto fail;
            }
        }

        Length len = LEN_NONE;
        switch (*p) {
        case 'h':
            ++p;
            if (*p == 'h') { ++p; len = LEN_HH; } else len = LEN_H;
            break;
        case 'l':
            ++p;
            if (*p == 'l') { ++p; len = LEN_LL; } else len = LEN_L;
            break;
        case 'j': ++p; len = LEN_J; break;
        case 't': ++p; len = LEN_T; break;
        case 'z': ++p; len = LEN_Z; break;
        case 'L': ++p; len = LEN_LD; break;
        default: break;
        }

        const char conv = *p;
        if (conv == '\0') break;   // the format ends inside a directive
        ++p;
        switch (conv) {
        case 'd':
        case 'i': {
            intmax_t v;
            switch (len) {
            case LEN_HH: v = static_cast<signed char>(va_arg(args, int)); break;
            case LEN_H: v = static_cast<short>(va_arg(args, int)); break;
            case LEN_L: v = va_arg(args, long); break;
            case LEN_LL: v = va_arg(args, long long); break;
            case LEN_J: v = va_arg(args, intmax_t); break;
            case LEN_T: v = va_arg(args, ptrdiff_t); break;
            case LEN_Z: v = va_arg(args, std::make_signed_t<size_t>); break;
            default: v = va_arg(args, int); break;
            }
            uintmax_t mag = v < 0 ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
            fmtint(o, mag, v < 0, 10, width, prec, flags, true, false);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uintmax_t v;
            switch (len) {
            case LEN_HH: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            case LEN_H: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case LEN_L: v = va_arg(args, unsigned long); break;
            case LEN_LL: v = va_arg(args, unsigned long long); break;
            case LEN_J: v = va_arg(args, uintmax_t); break;
            case LEN_T: v = static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(args, ptrdiff_t)); break;
            case LEN_Z: v = va_arg(args, size_t); break;
            default: v = va_arg(args, unsigned); break;
            }
            int base = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
            fmtint(o, v, false, base, width, prec, flags | (conv == 'X' ? F_UPPER : 0), false, false);
            break;
        }
        case 'c':
            outch(o, static_cast<char>(static_cast<unsigned char>(va_arg(args, int))));
            break;
        case 's':
            fmtstr(o, va_arg(args, const char*), width, prec, flags);
            break;
        case 'p': {
            const void* ptr = va_arg(args, const void*);
            if (ptr == nullptr)
                fmtstr(o, "(nil)", width, -1, flags);
            else
                fmtint(o, reinterpret_cast<uintptr_t>(ptr), false, 16, width, prec,
                       flags & ~(F_UPPER | F_QUOTE), false, true);
            break;
        }
        case 'n': {
            // The count so far; it fits an int, the total being checked below.
            long count = static_cast<long>(o.len);
            switch (len) {
            case LEN_HH: *va_arg(args, signed char*) = static_cast<signed char>(count); break;
            case LEN_H: *va_arg(args, short*) = static_cast<short>(count); break;
            case LEN_L: *va_arg(args, long*) = count; break;
            case LEN_LL: *va_arg(args, long long*) = count; break;
            case LEN_J: *va_arg(args, intmax_t*) = count; break;
            case LEN_T: *va_arg(args, ptrdiff_t*) = count; break;
            case LEN_Z: *va_arg(args, std::make_signed_t<size_t>*) = count; break;
            default: *va_arg(args, int*) = static_cast<int>(count); break;
            }
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            long double v = len == LEN_LD ? va_arg(args, long double) : va_arg(args, double);
            char c = conv == 'a' ? 'f' : conv == 'A' ? 'F' : conv;
            unsigned f = flags | ((c >= 'A' && c <= 'Z') ? F_UPPER : 0);
            if (!fmtflt(o, v, width, prec, f, c)) goto fail;
            break;
        }
        case '%':
            outch(o, '%');
            break;
        default:
            break;   // unknown conversion: nothing printed, no argument taken
        }
        if (o.len > RPL_MAX_LENGTH) goto fail;
    }
    if (o.len > RPL_MAX_LENGTH) goto fail;
    terminate(o);
    return static_cast<int>(o.len);

fail:
    terminate(o);
    return -1;
}

int rpl_snprintf(char* str, size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = rpl_vsnprintf(str, size, format, ap);
    va_end(ap);
    return n;
}

namespace rt {

int vsnprintf(char* str, size_t size, const char* format, va_list args)
{
    return rpl_vsnprintf(str, size, format, args);
}

int snprintf(char* str, size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = rpl_vsnprintf(str, size, format, ap);
    va_end(ap);
    return n;
}

int sprintf(char* buf, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = rpl_vsnprintf(buf, RPL_UNBOUNDED_SIZE, fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace rt
