// hmi_fmt.cpp — field formatter and digit editor of the panel (see header).
#include "hmi_fmt_priv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lcd_comm.h"
#include "rt_time.h"

// Turns variables into short field texts for the panel and edits one such text digit by digit.
// Formats look like printf, but each conversion takes a pointer to its variable, not the value.
// The conversion is scanned, parsed into a Spec, rendered, padded and queued through
// Add_Continue_Data. For editing, fmt_InitModify must come first: it loads g_tModify with the
// variable, the conversion and the value text; the cursor functions then change that text, and
// fmt_GetModifyValue parses it back into the variable. There is a single g_tModify, so starting a
// second field drops the edit of the first.
MODIFY_DEF g_tModify = {nullptr, nullptr, {0}, {0}, 0, 0, 'u', 0, 0, 255, 0, 0};

namespace {

// The test of c comes first because strchr also finds the terminating zero; without it the end of
// a string would count as a letter.
bool is_conv_letter(char c) { return c && std::strchr("BFXbcdfiopsuxy", c) != nullptr; }
bool is_spec_char(char c) { return c && std::strchr("#*+-.0123456789IhL", c) != nullptr; }

// Longest prefix of `s` (n bytes) that ends on a character boundary within `max`.
int gbk_cut(const char* s, int n, int max)
{
    if (n <= max) return n;
    int j = 0;
    while (j < max) {
        const int w = (static_cast<uint8_t>(s[j]) >= 0x80) ? 2 : 1;
        if (j + w > max) break;
        j += w;
    }
    return j;
}

struct Spec {
    bool zero = false, left = false, plus = false, hash = false, h = false, bad = false;
    int width = 0, prec = 6;
    char letter = 0;
};

// Splits a conversion whose first character is '%', which is skipped without a test. Flags are
// read first, then the width, the precision and the letter.
Spec parse_spec(const char* conv)
{
    Spec s;
    const char* p = conv + 1;
    // Zero padding is asked for with '*', since a '0' already ends this loop and is read as part
    // of the width: "%05d" means width 5 padded with blanks.
    while (*p && static_cast<uint8_t>(*p) < '0') {
        if (*p == '*') s.zero = true;
        else if (*p == '-') s.left = true;
        else if (*p == '+') s.plus = true;
        else if (*p == '#') s.hash = true;
        ++p;
    }
    bool width_seen = false;
    while (*p >= '0' && *p <= '9') { s.width = s.width * 10 + (*p - '0'); ++p; width_seen = true; }
    // A precision is read only behind a width. In "%.2f" the loop above has already passed the
    // '.', so the 2 becomes the width and the precision stays 6.
    if (width_seen && *p == '.') {
        ++p;
        s.prec = 0;
        while (*p >= '0' && *p <= '9') { s.prec = s.prec * 10 + (*p - '0'); ++p; }
    }
    for (; *p; ++p) {
        if (*p == 'h') s.h = true;
        else if (*p == 'I' || *p == 'L') s.bad = true;
        else if (is_conv_letter(*p)) { s.letter = *p; break; }
    }
    if (s.width > FMT_CONV_MAX) s.width = FMT_CONV_MAX;
    return s;
}

// Padding of a signed number text; returns the length written to out.
int signed_out(char* out, const char* num, const Spec& s)
{
    char t[FMT_CONV_MAX + 1];
    std::snprintf(t, sizeof t, "%s", num);
    int n = static_cast<int>(std::strlen(t));
    // Without '#' a point that ends the number or stands before an exponent is dropped. The
    // "%.0f." text of value_to_str relies on this: "12." becomes "12", while '#' keeps the point.
    // The move includes the terminating zero.
    if (!s.hash) {
        for (int i = 0; i < n; ++i) {
            if (t[i] == '.' && (i == n - 1 || t[i + 1] == 'e' || t[i + 1] == 'E')) {
                std::memmove(t + i, t + i + 1, static_cast<size_t>(n - i));
                --n;
                break;
            }
        }
    }
    const bool neg = t[0] == '-';
    const char* d = neg ? t + 1 : t;
    const int dl = static_cast<int>(std::strlen(d));
    // The sign is left out of this count, so the signed branches below take one more column for
    // it. Width 6 with -3.14 gives pad 2 and one fill character: "-03.14" with '*', otherwise "
    // -3.14".
    const int pad = s.width - dl;
    std::string r;
    auto blanks = [](int k) { return std::string(k > 0 ? k : 0, ' '); };
    auto zeros = [](int k) { return std::string(k > 0 ? k : 0, '0'); };
    if (s.plus || neg) {
        // The '+' flag reserves a sign column but shows a blank for positive numbers. The editor
        // needs that column, because it treats position 0 of a signed field as the sign.
        const char sign = neg ? '-' : ' ';
        if (!s.plus && !neg) {
            r = d;
        } else if (pad < 2) {
            r = std::string(1, sign) + d;
        } else if (s.zero) {
            r = std::string(1, sign) + zeros(pad - 1) + d;
        } else if (s.left) {
            r = std::string(1, sign) + d + blanks(pad - 1);
        } else {
            r = blanks(pad - 1) + std::string(1, sign) + d;
        }
    } else if (pad > 0) {
        if (s.zero) r = zeros(pad) + d;
        else if (s.left) r = std::string(d) + blanks(pad);
        else r = blanks(pad) + d;
    } else {
        r = d;
    }
    // The width is also an upper limit, and the excess is cut from the right: -12345 in width 4
    // reads "-123". A width of 0 means no such limit.
    if (s.width > 0 && static_cast<int>(r.size()) > s.width) r.resize(static_cast<size_t>(s.width));
    if (r.size() > FMT_CONV_MAX) r.resize(FMT_CONV_MAX);
    std::memcpy(out, r.c_str(), r.size() + 1);
    return static_cast<int>(r.size());
}

int unsigned_out(char* out, const char* num, const Spec& s)
{
    std::string r = num;
    const int pad = s.width - static_cast<int>(r.size());
    if (pad > 0) {
        if (s.zero) r = std::string(static_cast<size_t>(pad), '0') + r;
        else if (s.left) r += std::string(static_cast<size_t>(pad), ' ');
        else r = std::string(static_cast<size_t>(pad), ' ') + r;
    }
    if (s.width > 0 && static_cast<int>(r.size()) > s.width) r.resize(static_cast<size_t>(s.width));
    if (r.size() > FMT_CONV_MAX) r.resize(FMT_CONV_MAX);
    std::memcpy(out, r.c_str(), r.size() + 1);
    return static_cast<int>(r.size());
}

// Renders one variable into out, which needs FMT_CONV_MAX + 1 bytes, and returns the length. A
// null pointer, an 'I' or 'L' modifier, or a letter without a case here (b, B, c, o) yields an
// empty text and 0. The 'h' flag selects 16-bit access, so the conversion must match the type of
// the variable.
int value_to_str(char* out, const char* conv, const void* v)
{
    out[0] = 0;
    const Spec s = parse_spec(conv);
    if (v == nullptr || s.bad || s.letter == 0) return 0;
    char num[80];
    switch (s.letter) {
    case 'f': case 'F': {
        const double f = *static_cast<const float*>(v);
        // Precisions 0, 1, 2 and 4 are kept and any other becomes 3, including the default of 6.
        const int p = s.prec == 0 ? 0 : (s.prec == 1 || s.prec == 2 || s.prec == 4) ? s.prec : 3;
        // Infinite, undefined or huge values become dashes, which also bounds the digits that num
        // has to hold.
        if (!std::isfinite(f) || std::fabs(f) > 1e15) std::snprintf(num, sizeof num, "%s", "-----");
        else if (p == 0) std::snprintf(num, sizeof num, "%.0f.", f);
        else std::snprintf(num, sizeof num, "%.*f", p, f);
        return signed_out(out, num, s);
    }
    case 'd': case 'i':
        if (s.h) std::snprintf(num, sizeof num, "%d", *static_cast<const int16_t*>(v));
        else std::snprintf(num, sizeof num, "%d", *static_cast<const int32_t*>(v));
        return signed_out(out, num, s);
    case 'u':
        if (s.h) std::snprintf(num, sizeof num, "%u", unsigned(*static_cast<const uint16_t*>(v)));
        else std::snprintf(num, sizeof num, "%u", *static_cast<const uint32_t*>(v));
        return unsigned_out(out, num, s);
    case 'x': case 'X': {
        const unsigned u = s.h ? unsigned(*static_cast<const uint16_t*>(v)) : *static_cast<const uint32_t*>(v);
        std::snprintf(num, sizeof num, s.letter == 'x' ? "%x" : "%X", u);
        return unsigned_out(out, num, s);
    }
    case 'p': {
        if (s.h) return 0;
        const uint32_t a = *static_cast<const uint32_t*>(v);
        return std::snprintf(out, FMT_CONV_MAX + 1, "%03u.%03u.%03u.%03u", a >> 24, (a >> 16) & 255,
                             (a >> 8) & 255, a & 255);
    }
    case 's': {
        if (s.h) return 0;
        const char* t = static_cast<const char*>(v);
        // The text need not be terminated within the limit: at most FMT_CONV_MAX + 2 bytes are
        // looked at, and the result is cut to FMT_TEXT_MAX without splitting a pair. A width in
        // the conversion has no effect here.
        const int n = gbk_cut(t, static_cast<int>(strnlen(t, FMT_CONV_MAX + 2)), FMT_TEXT_MAX);
        std::memcpy(out, t, static_cast<size_t>(n));
        out[n] = 0;
        return n;
    }
    case 'y': {
        if (s.h) return 0;
        // The variable holds seconds as a 32-bit number; they are split into a date without adding
        // any zone offset.
        struct timespec ts = {static_cast<time_t>(*static_cast<const uint32_t*>(v)), 0};
        rtc_time_t r{};
        timespec_to_rtc(ts, &r, 0);
        return std::snprintf(out, FMT_CONV_MAX + 1, "%02u-%02u-%02u", unsigned(r.year % 100), r.month, r.day);
    }
    default:
        return 0;
    }
}

}  // namespace

// The end of the string is neither a letter nor a spec character, so the scan stops there and
// returns 0. A conversion longer than FMT_SPEC_MAX is refused too, which is why 24 bytes are
// enough for conv. Both output pointers may be null.
int ScanFmtStr(char* letter, const char* pct, char* conv)
{
    if (pct == nullptr || pct[0] != '%') return 0;
    int i = 1;
    for (; i <= 33 + 1; ++i) {
        const char c = pct[i];
        if (is_conv_letter(c)) {
            if (i + 1 > FMT_SPEC_MAX) return 0;
            if (conv) { std::memcpy(conv, pct, static_cast<size_t>(i + 1)); conv[i + 1] = 0; }
            if (letter) *letter = c;
            return i + 1;
        }
        if (!is_spec_char(c) || i > 33) return 0;
    }
    return 0;
}

uint8_t ValuePtrToStr(char* out, const char* conv, va_list ap)
{
    const void* v = va_arg(ap, const void*);
    return static_cast<uint8_t>(value_to_str(out, conv, v));
}

uint8_t ValuePtrToStr1(char* out, const char* conv, const void* value)
{
    return static_cast<uint8_t>(value_to_str(out, conv, value));
}

// Copies literal text and renders conversions until the format ends or FMT_TEXT_MAX bytes are
// filled. The prefix counts literal bytes plus one for each earlier conversion, so it equals the
// byte offset of the value when the format has a single conversion. For "U=%5.1f" it is 2 and the
// value length is 5.
int fmt_Format(char* out, const char* fmt, int* prefix, int* vlen, va_list ap)
{
    int n = 0, units = 0, pre = 0, vl = 0;
    out[0] = 0;
    if (fmt == nullptr) return 0;
    auto put = [&](const char* s, int len) {
        // Everything goes through this cut, so out stays terminated and within FMT_TEXT_MAX even
        // when a long value meets little remaining room.
        const int k = gbk_cut(s, len, FMT_TEXT_MAX - n);
        std::memcpy(out + n, s, static_cast<size_t>(k));
        n += k;
        out[n] = 0;
    };
    for (const char* p = fmt; *p && n < FMT_TEXT_MAX;) {
        if (*p != '%') {
            const int w = (static_cast<uint8_t>(*p) >= 0x80 && p[1]) ? 2 : 1;
            put(p, w);
            p += w;
            units += w;
            continue;
        }
        char letter = 0, conv[24];
        const int len = ScanFmtStr(&letter, p, conv);
        pre = units;
        // An invalid conversion shows its '%' as plain text and takes no argument, which keeps the
        // later pointers in step with their conversions.
        if (len == 0) {
            put("%", 1);
            vl = 1;
            ++p;
        } else {
            char val[FMT_CONV_MAX + 2];
            const void* v = va_arg(ap, const void*);
            const int l = value_to_str(val, conv, v);
            const int before = n;
            put(val, l);
            vl = n - before;
            p += len;
        }
        ++units;
    }
    if (prefix) *prefix = pre;
    if (vlen) *vlen = vl;
    return n;
}

int fmt_Sprintf(char* out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = fmt_Format(out, fmt, nullptr, nullptr, ap);
    va_end(ap);
    return n;
}

void fmt_Printf(uint16_t x, uint16_t y, uint8_t mode, const char* fmt, ...)
{
    char text[FMT_TEXT_MAX + 1];
    int pre = 0, vl = 0;
    va_list ap;
    va_start(ap, fmt);
    const int n = fmt_Format(text, fmt, &pre, &vl, ap);
    va_end(ap);
    if (n <= 0) return;
    switch (mode) {
    case 1: Add_Continue_Data(x, y, text, n, 1); break;
    case 3: Add_Continue_Data(x, y, text, n, 2); break;
    // Mode 2 sets the value apart from its label: the prefix goes out with 0, the value of the
    // last conversion with 1. Text behind that value is not queued in this mode.
    case 2:
        if (pre > 0) Add_Continue_Data(x, y, text, pre > n ? n : pre, 0);
        if (vl > 0 && pre < n) Add_Continue_Data(x + pre, y, text + pre, vl, 1);
        break;
    default: Add_Continue_Data(x, y, text, n, 0); break;
    }
}

// The reverse of value_to_str for an edited text. The 'h' flag again decides between a 16-bit and
// a 32-bit store, so var must have the size the conversion names. A null argument or a letter
// without a case leaves the variable unchanged.
void StrToValue(const char* text, const char* conv, void* var)
{
    if (text == nullptr || conv == nullptr || var == nullptr) return;
    const Spec s = parse_spec(conv);
    char* end = nullptr;
    switch (s.letter) {
    case 'f': case 'F': *static_cast<float*>(var) = atof1(text); break;
    case 'x': case 'X':
        if (s.h) *static_cast<uint16_t*>(var) = static_cast<uint16_t>(std::strtoul(text, &end, 16));
        else *static_cast<uint32_t*>(var) = static_cast<uint32_t>(std::strtoul(text, &end, 16));
        break;
    case 'c': *static_cast<char*>(var) = text[0]; break;
    case 'd': case 'i':
        if (s.h) *static_cast<int16_t*>(var) = static_cast<int16_t>(std::strtol(text, &end, 10));
        else *static_cast<int32_t*>(var) = static_cast<int32_t>(std::strtol(text, &end, 10));
        break;
    case 'o':
        if (s.h) *static_cast<uint16_t*>(var) = static_cast<uint16_t>(std::strtoul(text, &end, 8));
        else *static_cast<uint32_t*>(var) = static_cast<uint32_t>(std::strtoul(text, &end, 8));
        break;
    case 'u':
        if (s.h) *static_cast<uint16_t*>(var) = static_cast<uint16_t>(std::strtoul(text, &end, 10));
        else *static_cast<uint32_t*>(var) = static_cast<uint32_t>(std::strtoul(text, &end, 10));
        break;
    case 'p': {
        unsigned a[4] = {0, 0, 0, 0};
        const char* p = text;
        for (int i = 0; i < 4; ++i) {
            // Base 10 is given explicitly because the parts carry leading zeros: "010" must read
            // as 10, not as octal 8. Each part is reduced to its low byte.
            a[i] = static_cast<unsigned>(std::strtoul(p, &end, 10)) & 255;
            p = end;
            if (*p == '.') ++p;
        }
        *static_cast<uint32_t*>(var) = (a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
        break;
    }
    case 's': std::strcpy(static_cast<char*>(var), text); break;
    case 'y': {
        if (text[0] == '-') break;
        const char* d1 = std::strchr(text, '-');
        if (d1 == nullptr) break;
        const char* d2 = std::strchr(d1 + 1, '-');
        if (d2 == nullptr || d2 == d1 + 1) break;
        rtc_time_t r{};
        r.year = static_cast<uint16_t>(std::atoi(text));
        r.month = static_cast<uint8_t>(std::atoi(d1 + 1));
        r.day = static_cast<uint8_t>(std::atoi(d2 + 1));
        struct timespec ts {};
        // The date is stored only when both dashes were found and the conversion succeeds;
        // otherwise the variable keeps its old value.
        if (rtc_to_timespec(&r, &ts) == 0) *static_cast<uint32_t*>(var) = static_cast<uint32_t>(ts.tv_sec);
        break;
    }
    default: break;
    }
}

// Collects signs and digits, skips blanks and other characters, and remembers how many digits
// stood before the point. "-12.50" is kept as -1250 with 4 digits, 2 of them before the point, so
// the result is -1250 / 100 = -12.5. Null or a text without digits gives 0.
float atof1(const char* text)
{
    if (text == nullptr) return 0;
    char kept[24];
    int n = 0, digits = 0, dot = -1;
    for (const char* p = text; *p; ++p) {
        if ((*p == '+' || *p == '-' || (*p >= '0' && *p <= '9')) && n < 20) {
            kept[n++] = *p;
            if (*p >= '0' && *p <= '9') ++digits;
        } else if (*p == '.') {
            dot = digits;
        }
    }
    kept[n] = 0;
    if (n == 0) return 0;
    const long v = std::strtol(kept, nullptr, 10);
    if (dot >= 0 && digits > dot) return static_cast<float>(static_cast<double>(v) / std::pow(10.0, digits - dot));
    return static_cast<float>(v);
}

// The limits lie half a last digit below each power of ten, so rounding cannot add a digit. With
// two decimals 99.996 would show as 100.00; it exceeds 99.995, gets one decimal and shows as
// 100.0.
int mmi_GetFloatFactor(float value)
{
    const float a = std::fabs(value);
    if (a > 999.95f) return 0;
    if (a > 99.995f) return 1;
    if (a > 9.9995f) return 2;
    return 3;
}

// ---- the editor ----

void fmt_InitModify(uint8_t index, int16_t x, int16_t y, void* var, uint8_t show_only, char* fmt, ...)
{
    MODIFY_DEF& m = g_tModify;
    m.pValue = var;
    m.Fmtstr[0] = m.Valstr[0] = 0;
    m.x = x;
    m.y = y;
    m.Type = 'u';
    m.Current = m.Lenth = 0;
    m.bModify = show_only == 0 ? 1 : 0;
    m.pFmtstr = nullptr;
    m.bFmtstr = 0;
    m.index = 255;
    if (fmt == nullptr) return;
    char* pct = std::strchr(fmt, '%');
    if (pct == nullptr) return;
    // The literal text before the conversion takes one column per byte, so the value starts that
    // far to the right of x.
    m.x = static_cast<int16_t>(x + (pct - fmt));
    char letter = 'u';
    const int len = ScanFmtStr(&letter, pct, m.Fmtstr);
    if (len > 0) {
        m.Type = letter;
        if (index != 255 && letter == 'f') {
            m.pFmtstr = pct;
            m.index = index;
            m.bFmtstr = 1;
        }
        char val[FMT_CONV_MAX + 2];
        int l = value_to_str(val, m.Fmtstr, var);
        l = gbk_cut(val, l, static_cast<int>(sizeof m.Valstr) - 1);
        std::memcpy(m.Valstr, val, static_cast<size_t>(l));
        m.Valstr[l] = 0;
        m.Lenth = static_cast<uint8_t>(l);
    } else {
        m.Fmtstr[0] = 0;
    }
    // Signed types start on the first position behind the sign column. A field that is only shown
    // has no cursor and is queued at once, while an editable one is first drawn by the cursor
    // functions.
    m.Current = (m.Type == 'd' || m.Type == 'f' || m.Type == 'i') ? 1 : 0;
    if (!m.bModify) {
        m.Current = 0;
        if (m.Lenth) Add_Continue_Data(m.x, m.y, m.Valstr, m.Lenth, 1);
    }
}

void fmt_CursorOff(void)
{
    const MODIFY_DEF& m = g_tModify;
    if (m.Lenth) Add_Continue_Data(m.x, m.y, m.Valstr, m.Lenth, m.bModify ? 0 : 1);
}

// Queues only the character under the cursor, on top of the whole text from fmt_CursorOff. Callers
// therefore call Off before On; the other order would paint over the cursor.
void fmt_CursorOn(void)
{
    const MODIFY_DEF& m = g_tModify;
    if (!m.bModify || m.Current >= m.Lenth) return;
    const int w = (static_cast<uint8_t>(m.Valstr[m.Current]) >= 0x80 && m.Current + 1 < m.Lenth) ? 2 : 1;
    Add_Continue_Data(m.x + m.Current, m.y, m.Valstr + m.Current, w, 1);
}

void fmt_CursorFlush(void) {}

// Returns 1 when the cursor wraps from the first position to the last, or when there is nothing to
// edit, otherwise 0.
int fmt_CursorLeft(void)
{
    MODIFY_DEF& m = g_tModify;
    if (!m.bModify || m.Lenth == 0) return 1;
    fmt_CursorOff();
    int r = 0;
    if (m.Current > 0) {
        --m.Current;
    } else {
        m.Current = static_cast<uint8_t>(m.Lenth - 1);
        r = 1;
    }
    // Type 'F' has a fixed point, which the cursor jumps over. Type 'f' may rest on it, because +
    // and - there move the point.
    if (m.Valstr[m.Current] == '.' && m.Type == 'F' && m.Current > 0) --m.Current;
    if (m.Current > 0 && static_cast<uint8_t>(m.Valstr[m.Current]) >= 0x80) {
        // On the second byte of a pair when the byte before it starts the pair.
        int j = 0;
        while (j + 2 <= m.Current && !(j + 1 == m.Current && static_cast<uint8_t>(m.Valstr[j]) >= 0x80))
            j += static_cast<uint8_t>(m.Valstr[j]) >= 0x80 ? 2 : 1;
        if (j + 1 == m.Current && static_cast<uint8_t>(m.Valstr[j]) >= 0x80) m.Current = static_cast<uint8_t>(j);
    }
    fmt_CursorOn();
    return r;
}

// Mirrors fmt_CursorLeft: a two-byte character is passed in one step, and 1 reports the wrap from
// the end to the start.
int fmt_CursorRight(void)
{
    MODIFY_DEF& m = g_tModify;
    if (!m.bModify || m.Lenth == 0) return 1;
    fmt_CursorOff();
    int r = 0;
    if (static_cast<uint8_t>(m.Valstr[m.Current]) >= 0x80) {
        if (m.Current + 2 < m.Lenth) m.Current = static_cast<uint8_t>(m.Current + 2);
        else { m.Current = 0; r = 1; }
    } else if (m.Current + 1 < m.Lenth) {
        ++m.Current;
        if (m.Type == 'F' && m.Valstr[m.Current] == '.') {
            if (m.Current + 1 < m.Lenth) ++m.Current;
            else { m.Current = 0; r = 1; }
        }
    } else {
        m.Current = 0;
        r = 1;
    }
    fmt_CursorOn();
    return r;
}

// Takes the point out of the text and puts it back one place further, with the cursor following
// it. From "12.34" with the cursor on the point, right gives "123.4" and left gives "1.234". At
// the ends it wraps: right from "1234." leads to "1.234".
void fmt_MovePoint(int right)
{
    MODIFY_DEF& m = g_tModify;
    if (m.Lenth == 0) {
        if (right) m.Current = 1;
        fmt_CursorOff();
        fmt_CursorOn();
        return;
    }
    char rest[24];
    int k = 0;
    for (int i = 0; i < m.Lenth; ++i)
        if (m.Valstr[i] != '.') rest[k++] = m.Valstr[i];
    int pos;
    if (right) pos = m.Current < m.Lenth - 1 ? m.Current + 1 : 1;
    else pos = m.Current >= 2 ? m.Current - 1 : m.Lenth - 1;
    // The point never goes before position 0, which holds the sign or the first digit.
    if (pos < 1) pos = 1;
    if (pos > k) pos = k;
    char out[24];
    int o = 0;
    for (int i = 0; i < k; ++i) {
        if (i == pos) out[o++] = '.';
        out[o++] = rest[i];
    }
    // When the point belongs behind the last character the loop never reaches pos, so it is
    // appended here.
    if (pos == k) out[o++] = '.';
    std::memcpy(m.Valstr, out, static_cast<size_t>(o));
    m.Valstr[o] = 0;
    m.Lenth = static_cast<uint8_t>(o);
    m.Current = static_cast<uint8_t>(pos);
    fmt_CursorOff();
    fmt_CursorOn();
}

namespace {

// One character change of the editor; up = the + key.
void change_char(bool up)
{
    MODIFY_DEF& m = g_tModify;
    if (!m.bModify || m.Current >= m.Lenth) return;
    char& c = m.Valstr[m.Current];
    auto down_to = [&](char limit) {   // down by one unless the result would be '.'
        if (c - 1 <= limit) { if (c - 1 != '.') c = static_cast<char>(c - 1); }
        else c = '0';
    };
    switch (m.Type) {
    case 'B': case 'b': c = c == '1' ? '0' : '1'; break;
    case 'f': case 'F': {
        // Position 0 of a signed number is its sign: + makes it blank for positive, - makes it
        // '-'.
        if (m.Current == 0) { c = up ? ' ' : '-'; break; }
        // fmt_MovePoint redraws the field itself, hence the return instead of a break.
        if (c == '.') { fmt_MovePoint(up ? 1 : 0); return; }
        // The last digit of a number without a point stops at its limits instead of wrapping: + on
        // the 9 of " 129" changes nothing, while in " 12.9" it gives " 12.0".
        const bool last_no_point =
            m.Current == m.Lenth - 1 && std::memchr(m.Valstr, '.', m.Current) == nullptr;
        if (up) {
            if (c == '9') { if (!last_no_point) c = '0'; }
            else if (c >= '0' && c < '9') ++c;
            else c = '0';
        } else {
            if (c == '0') { if (!last_no_point) c = '9'; }
            else if (c > '0' && c <= '9') --c;
            else c = '0';
        }
        break;
    }
    case 'd': case 'i':
        if (m.Current == 0) { c = up ? ' ' : '-'; break; }
        // A padding blank becomes '0' with either key, which opens further digits to the left of a
        // short number.
        if (up) c = c == '9' ? '0' : (c >= '/' && c <= '8') ? static_cast<char>(c + 1) : '0';
        else c = c == '0' ? '9' : (c >= '1' && c <= '9') ? static_cast<char>(c - 1) : '0';
        break;
    case 'u': case 'p':
        // The points stay fixed because StrToValue splits the four parts at them.
        if (m.Type == 'p' && c == '.') break;
        if (up) {
            if (c == '9') c = '0';
            else if (c < '9') { if (c != '-') ++c; }
            else c = '0';
        } else {
            if (c == '0') c = '9';
            else down_to('9');
        }
        break;
    case 'o':
        if (up) {
            if (c == '7') c = '0';
            else if (c < '7') { if (c != '-') ++c; }
            else c = '0';
        } else {
            if (c == '0') c = '7';
            else down_to('7');
        }
        break;
    case 'x': case 'X': {
        const char a = m.Type == 'x' ? 'a' : 'A', f = m.Type == 'x' ? 'f' : 'F';
        if (up) {
            // The digits run 0 to 9 and then a to f as one ring, in the letter case of the
            // conversion: + on '9' gives 'a', and + on 'f' gives '0'.
            if (c == '9') c = a;
            else if (c == f) c = '0';
            else if (c != '-') ++c;
        } else {
            if (c == '0') c = f;
            else if (c == a) c = '9';
            else if (c - 1 != '.') --c;
        }
        break;
    }
    case 's':
        if (up) c = (c >= '0' && c <= '8') ? static_cast<char>(c + 1) : '0';
        else c = c == '0' ? '9' : (c >= '1' && c <= '9') ? static_cast<char>(c - 1) : '0';
        break;
    case 'y':
        // The dashes must stay, since StrToValue finds month and day by them.
        if (c == '-') break;
        if (up) c = c == '9' ? '0' : (c < '9' ? static_cast<char>(c + 1) : '0');
        else if (c == '0') c = '9';
        else down_to('9');
        break;
    default: c = '0'; break;
    }
    fmt_CursorOff();
    fmt_CursorOn();
}

}  // namespace

void fmt_CursorAdd(void) { change_char(true); }
void fmt_CursorSubb(void) { change_char(false); }

// The '%' test skips fields whose conversion was never scanned successfully.
void fmt_GetModifyValue_Single(void)
{
    MODIFY_DEF& m = g_tModify;
    if (m.Fmtstr[0] == '%') StrToValue(m.Valstr, m.Fmtstr, m.pValue);
}

// Stores the edited text and, for an 'f' field in a list row, adapts the decimals in the row's own
// format to the new size of the value. With 150.0, "%6.2f" becomes "%6.1f", so later output of the
// row uses one decimal. Valstr keeps the typed text until the next fmt_InitModify.
void fmt_GetModifyValue(void)
{
    MODIFY_DEF& m = g_tModify;
    fmt_GetModifyValue_Single();
    if (!m.bFmtstr || m.pFmtstr == nullptr || m.pValue == nullptr) return;
    const int dec = mmi_GetFloatFactor(*static_cast<float*>(m.pValue));
    // The first precision digit of the row's conversion: the digit after a '.'
    // that follows a width.
    char* p = m.pFmtstr + 1;
    while (*p && static_cast<uint8_t>(*p) < '0') ++p;
    if (*p >= '0' && *p <= '9') {
        while (*p >= '0' && *p <= '9') ++p;
        // For 0 decimals, values above 999.95, the old digit stays. A conversion without both
        // width and precision is not changed.
        if (*p == '.' && p[1] >= '0' && p[1] <= '9' && dec != 0) p[1] = static_cast<char>('0' + dec);
    }
    // This may also copy row text behind the conversion; parse_spec stops at the first conversion
    // letter, so it has no effect on parsing.
    std::snprintf(m.Fmtstr, sizeof m.Fmtstr, "%s", m.pFmtstr);
}

int fmt_GetModifyType(void) { return g_tModify.bModify; }

// Estimates the columns from the format alone: numbers count with their width, not their real
// length, and each %s counts the length of s. "T=%5.1f" gives 2 + 5 = 7.
int fmt_GetStrLenth(const char* fmt, const char* s)
{
    int n = 0;
    if (fmt == nullptr) return 0;
    for (const char* p = fmt; *p;) {
        if (*p == '%') {
            char letter = 0, conv[24];
            const int len = ScanFmtStr(&letter, p, conv);
            if (len) {
                n += letter == 's' ? (s ? static_cast<int>(std::strlen(s)) : 0) : parse_spec(conv).width;
                p += len;
                continue;
            }
        }
        ++n;
        ++p;
    }
    return n;
}

void fmt_StrPrintf(uint16_t x, uint16_t y, uint8_t mode, const char* text)
{
    if (text == nullptr) return;
    const int n = gbk_cut(text, static_cast<int>(std::strlen(text)), FMT_TEXT_MAX);
    if (n > 0) Add_Continue_Data(x, y, text, n, mode == 1 ? 1 : 0);
}

// Returns the number of bytes before the first c and copies them to out. A result of 0 means
// either not found, with out untouched, or found at the very start, with out empty.
int fmt_findchardot(const char* text, char c, char* out)
{
    if (text == nullptr) return 0;
    const char* p = std::strchr(text, c);
    if (p == nullptr) return 0;
    const int n = static_cast<int>(p - text);
    if (out) { std::memcpy(out, text, static_cast<size_t>(n)); out[n] = 0; }
    return n;
}
