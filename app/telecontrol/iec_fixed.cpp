// iec_fixed.cpp — the terminal's fixed information and the GBK mapping table
// (see header).
#include "iec_fixed_priv.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "main_state.h"
#include "rt_env.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "rt_socket.h"
#include "run_para.h"

// Builds the table of terminal information in layers: the defaults in this array, then values read
// at run time, then overrides from a CSV file, which also loads a GBK to Unicode mapping.
// iec_init_fixedset() publishes the result under a mutex, and readers take a whole copy and format
// from that. Until it has run, or after a reset, the shared table holds no items and lookups fail.
// The GBK converters search the mapping loaded last, so they need a successful load first. Each
// row's index equals its position here, because lookups use the index as a row number.
const TFIXEDSETTABLE tfixedsettable[FIXSET_NUM] = {
    {0, 0x8001, FIXSET_TAG_TEXT, "M47", "终端类型"},
    {1, 0x8002, FIXSET_TAG_TEXT, "Linux 2.6.29.1", "操作系统"},
    {2, 0x8003, FIXSET_TAG_TEXT, "", "  制造商"},
    {3, 0x8004, FIXSET_TAG_TEXT, "HV01.02", "硬件版本"},
    {4, 0x8005, FIXSET_TAG_TEXT, "", "软件版本"},
    {5, 0x8006, FIXSET_TAG_U16, "", "软件校验"},
    {6, 0x8007, FIXSET_TAG_TEXT, "101-2016,104-2016", "通信规约"},
    {7, 0x8008, FIXSET_TAG_TEXT, "KRVA-3600", "出厂型号"},
    {8, 0x8009, FIXSET_TAG_TEXT, "", "终端ID号"},
    {9, 0x800A, FIXSET_TAG_TEXT, "", "网卡1MAC"},
    {10, 0x800B, FIXSET_TAG_TEXT, "", "网卡2MAC"},
    {11, 0x800C, FIXSET_TAG_TEXT, "100", "PT变比"},
    {12, 0x800D, FIXSET_TAG_TEXT, "120", "CT变比"},
    {13, 0x800E, FIXSET_TAG_TEXT, "", "编译时间"},
};

// Parallel arrays: intcode[k] holds the GBK pair and unicode[k] its code, valid for k below num.
// apply_line() appends entries and gbk_convert() searches them.
FIXSET_UTF8 tUtf8;

namespace {

constexpr const char* PROTO_104 = "2016版扩展104";
constexpr const char* PROTO_101_BALANCED = "2016版扩展平衡式101";
constexpr const char* PROTO_101_UNBALANCED = "2016版扩展非平衡式101";
constexpr uint16_t PROTO_ID_101_BALANCED = 1;   // wProtocol of a balanced IEC 101 outstation

std::mutex g_fixedset_mutex;        // guards g_tfixedset (main loop writes, any thread copies)
RMT_FIXED_TABLE g_tfixedset;

// Length of `text` cut to at most `max` bytes without splitting a GBK
// double-byte character (a byte above 128 leads a pair).
size_t gbk_cut(const uint8_t* text, size_t n, size_t max)
{
    size_t i = 0;
    while (i < n && i < max) {
        const size_t w = text[i] > 0x80 ? 2 : 1;
        // A pair that would cross either limit is left out whole: with three pairs (6 bytes) and
        // max 5, i stops at 4.
        if (i + w > max || i + w > n) break;
        i += w;
    }
    return i;
}

void set_text(RMT_SET_VAL& v, const char* text, size_t n)
{
    // Clearing the whole buffer first keeps bytes of a longer earlier value from surviving behind
    // a shorter one.
    std::memset(v.str, 0, sizeof v.str);
    const size_t k = text ? gbk_cut(reinterpret_cast<const uint8_t*>(text), n, FIXSET_TEXT_MAX) : 0;
    if (k != 0) std::memcpy(v.str, text, k);
    v.len = uint8_t(k);
}

void set_text(RMT_SET_VAL& v, const char* text) { set_text(v, text, text ? std::strlen(text) : 0); }

void set_u16(RMT_SET_VAL& v, uint16_t value)
{
    std::memset(v.str, 0, sizeof v.str);
    // Low byte first, whatever the CPU's byte order: 0x1234 is stored as 34 12. The readers
    // rebuild it as s[0] | s[1] << 8.
    v.str[0] = uint8_t(value & 0xFF);
    v.str[1] = uint8_t(value >> 8);
    v.len = 2;
}

void set_mac(RMT_SET_VAL& v, int card)
{
    std::memset(v.str, 0, sizeof v.str);
    uint8_t mac[6] = {};
    // Cleared again on failure, so a partly filled address cannot get into the table.
    if (rt_if_mac_get(card, mac) != 0) std::memset(mac, 0, sizeof mac);   // unknown: zeros
    std::memcpy(v.str, mac, sizeof mac);
    v.len = sizeof mac;
}

const char* protocol_text(int chan, int b104)
{
    if (b104) return PROTO_104;
    // The range test must come before the array access, since callers without a serial channel
    // pass -1. Any other protocol number, or a channel out of range, falls through to the
    // unbalanced text.
    if (chan >= 0 && chan < RUNPARA_UART_NUM && tRunPara.tUartPara[chan].wProtocol == PROTO_ID_101_BALANCED)
        return PROTO_101_BALANCED;
    return PROTO_101_UNBALANCED;
}

// Fills every item from the defaults, then replaces those known only at run time. It must run
// before the CSV is applied, because apply_line() changes only items already present in the table.
void build_builtin(int chan, RMT_FIXED_TABLE* t, int b104)
{
    std::memset(t, 0, sizeof *t);
    t->num = FIXSET_NUM;
    for (int i = 0; i < FIXSET_NUM; ++i) {
        RMT_SET_VAL& v = t->item[i];
        v.di = tfixedsettable[i].di;
        v.type = tfixedsettable[i].index;
        v.unit = tfixedsettable[i].unit;
        set_text(v, tfixedsettable[i].vstr);
    }
    char ver[16];
    std::snprintf(ver, sizeof ver, "SV%02d.%03d", IEC_SOFT_VER_MAJOR, IEC_SOFT_VER_MINOR);
    set_text(t->item[FIXSET_SOFT_VER], ver);
    set_u16(t->item[FIXSET_CHECKSUM], m_CodeCrc);
    set_text(t->item[FIXSET_PROTOCOL], protocol_text(chan, b104));
    set_text(t->item[FIXSET_TERMINAL_ID], env_get_info(ENV_PID));   // null: empty
    set_mac(t->item[FIXSET_MAC1], 0);
    set_mac(t->item[FIXSET_MAC2], 1);
    set_text(t->item[FIXSET_BUILD_TIME], app_build_time());
}

// A field of a line: bytes [p, p + n).
struct Field {
    // Points into the line buffer and has no terminating zero, so use it only with n and only
    // while the file buffer is allocated.
    const char* p;
    size_t n;
};

// The field in front of the next comma of line [p, end); false when the rest
// holds no comma or the field is empty (the line ends there).
bool next_field(const char*& p, const char* end, Field* f)
{
    const void* c = std::memchr(p, ',', size_t(end - p));
    if (c == nullptr) return false;
    f->p = p;
    f->n = size_t(static_cast<const char*>(c) - p);
    // The position moves past the comma even when the field is empty and the result is false.
    p = static_cast<const char*>(c) + 1;
    return f->n != 0;
}

bool field_is(const Field& f, const char* word)
{
    return f.n == std::strlen(word) && std::memcmp(f.p, word, f.n) == 0;
}

// Strict decimal 0..13.
bool parse_index(const Field& f, int* out)
{
    // Two digits at most, so v cannot overflow. "07" gives 7, while "14" passes the digit test and
    // is refused by the range test below.
    if (f.n == 0 || f.n > 2) return false;
    int v = 0;
    for (size_t i = 0; i < f.n; ++i) {
        if (f.p[i] < '0' || f.p[i] > '9') return false;
        v = v * 10 + (f.p[i] - '0');
    }
    if (v >= FIXSET_NUM) return false;
    *out = v;
    return true;
}

// Strict hexadecimal of at most 16 bits, optional "0x"; an empty field is 0
// only when `empty_ok`.
bool parse_hex16(const Field& f, bool empty_ok, uint32_t* out)
{
    const char* p = f.p;
    size_t n = f.n;
    // A prefix with no digits after it is an error even when an empty field is allowed.
    if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        n -= 2;
        if (n == 0) return false;
    }
    if (n == 0) {
        if (!empty_ok) return false;
        *out = 0;
        return true;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + uint32_t(d);
        // Testing after each digit bounds the value rather than the digit count: "00012" is
        // accepted, "10000" is refused, and v never gets near 32-bit overflow.
        if (v > 0xFFFF) return false;
    }
    *out = v;
    return true;
}

// Handles one line, either "FIXSET,index,value," or "UNICODE,character,hex code,". A malformed
// line is skipped without an error, and later lines still count. Whatever follows the third comma
// is ignored, including the CR of a CR LF ending.
void apply_line(RMT_FIXED_TABLE* t, const char* p, const char* end)
{
    Field key, second, third;
    if (!next_field(p, end, &key)) return;
    if (!next_field(p, end, &second)) return;
    if (field_is(key, "FIXSET")) {
        int index;
        if (!parse_index(second, &index)) return;
        if (!next_field(p, end, &third)) return;   // value without its comma: nothing
        // The item is found by its type, not by its slot. In a table with num 0 nothing matches,
        // so the line has no effect. When an index is repeated in the file, the later line
        // overwrites the earlier one.
        RMT_SET_VAL* v = nullptr;
        for (int i = 0; i < t->num && i < FIXSET_NUM; ++i)
            if (t->item[i].type == index) v = &t->item[i];
        if (v == nullptr) return;
        if (index == FIXSET_CHECKSUM) {
            uint32_t value;
            if (!parse_hex16(third, false, &value)) return;
            set_u16(*v, uint16_t(value));
        } else {
            set_text(*v, third.p, third.n);
        }
    } else if (field_is(key, "UNICODE")) {
        // Once the mapping is full, further entries are dropped and the ones already loaded stay.
        if (tUtf8.num >= FIXSET_UTF8_NUM) return;
        const auto* ch = reinterpret_cast<const uint8_t*>(second.p);
        if (second.n != 2 || ch[0] <= 0x80) return;   // one GBK double-byte character
        uint32_t code = 0;
        // Searched directly instead of through next_field(), which would refuse an empty field.
        // Here an empty code is valid and gives 0, which makes gbk_convert() leave the character
        // out.
        const void* c = std::memchr(p, ',', size_t(end - p));
        if (c != nullptr) {
            third.p = p;
            third.n = size_t(static_cast<const char*>(c) - p);
            if (!parse_hex16(third, true, &code)) return;
        }   // a third field without its comma maps to 0
        // Lead byte in the high half, the same packing gbk_convert() uses for its search key. num
        // is raised only after both halves of the entry are stored.
        tUtf8.intcode[tUtf8.num] = uint16_t(ch[0] << 8 | ch[1]);
        tUtf8.unicode[tUtf8.num] = uint16_t(code);
        ++tUtf8.num;
    }
}

// Splits the file into lines of at most FIXSET_LINE_MAX characters: a longer
// line is cut, its next character is dropped and the rest is a new line.
void apply_file(RMT_FIXED_TABLE* t, const char* buf, size_t size)
{
    // A last line without a line feed is still applied. A line of exactly FIXSET_LINE_MAX
    // characters stops on its own line feed, which is then consumed, so no extra empty line
    // appears.
    size_t i = 0;
    while (i < size) {
        const size_t start = i;
        while (i < size && buf[i] != '\n' && i - start < size_t(FIXSET_LINE_MAX)) ++i;
        const size_t stop = i;
        if (i < size) ++i;   // the line feed, or the 64th character of a long line
        apply_line(t, buf + start, buf + stop);
    }
}

// Appends the whole sequence or nothing. An unchanged *n tells gbk_convert() that the buffer is
// full.
void put_utf8(uint8_t* dst, size_t cap, size_t* n, uint32_t code)
{
    uint8_t b[3];
    const int k = enc_unicode_to_utf8_one(code, b);
    if (*n + size_t(k) > cap) return;
    std::memcpy(dst + *n, b, size_t(k));
    *n += size_t(k);
}

// Shared walk of the two conversions; `unicode` selects two-byte output.
uint8_t gbk_convert(uint8_t* dst, const uint8_t* src, int srclen, size_t dstsize, bool unicode)
{
    if (dst == nullptr || src == nullptr || srclen <= 0) return 0;
    // The byte count is returned as uint8_t, so output is capped at 255 however large the buffer
    // is. No terminating zero is written.
    const size_t cap = dstsize < 255 ? dstsize : 255;
    size_t n = 0;
    for (int i = 0; i < srclen; ++i) {
        if (src[i] <= 0x80) {
            if (n + 1 > cap) break;
            dst[n++] = src[i];
            continue;
        }
        if (i + 1 >= srclen) break;   // lead byte without its second byte
        const uint16_t gbk = uint16_t(src[i] << 8 | src[i + 1]);
        ++i;
        uint16_t code = 0;
        // The first matching entry wins, so a repeated character keeps the code from its earliest
        // line in the file.
        for (int k = 0; k < tUtf8.num && k < FIXSET_UTF8_NUM; ++k)
            if (tUtf8.intcode[k] == gbk) {
                code = tUtf8.unicode[k];
                break;
            }
        // A character with no mapping, or mapped to 0, is dropped and conversion goes on with the
        // next one.
        if (code == 0) continue;
        const size_t before = n;
        if (unicode) {
            if (n + 2 <= cap) {
                // Two-byte output is low byte first: 0x4E2D is written as 2D 4E. Single bytes up
                // to 0x80 are copied as one byte in this mode too.
                dst[n++] = uint8_t(code & 0xFF);
                dst[n++] = uint8_t(code >> 8);
            }
        } else {
            put_utf8(dst, cap, &n, code);
        }
        // Stopping here, rather than trying later and shorter characters, keeps the output an
        // unbroken prefix of the text.
        if (n == before) break;   // the character does not fit whole
    }
    return uint8_t(n);
}

}  // namespace

// Lays the file's values over the table passed in. Returns 0 on success, -1 when the file cannot
// be opened, -2 when its size is not positive, -3 when it is too large or memory runs out, and -4
// when the read count differs from the size.
int iec_get_fixedset_csv(RMT_FIXED_TABLE* pfixedset)
{
    const int fd = rt_file_open(IEC_FIXSET_FILE, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int size = rt_file_getfile_size(fd);
    if (size <= 0) {
        rt_file_close(fd, 0);
        return -2;
    }
    if (size > FIXSET_FILE_MAX) {
        rt_file_close(fd, 0);
        return -3;
    }
    char* buf = static_cast<char*>(std::malloc(size_t(size)));
    if (buf == nullptr) {
        rt_file_close(fd, 0);
        return -3;
    }
    long pos = 0;
    const int got = rt_file_read(fd, buf, size_t(size), &pos);
    rt_file_close(fd, 0);
    if (got != size) {
        std::free(buf);
        return -4;
    }
    // Reset only after the complete file has been read, so any earlier failure leaves the previous
    // mapping in use.
    tUtf8.num = 0;
    if (pfixedset != nullptr) apply_file(pfixedset, buf, size_t(size));
    else {
        // Its num is 0, so FIXSET lines find no item to change while UNICODE lines take effect.
        RMT_FIXED_TABLE scratch{};   // the mappings still load
        apply_file(&scratch, buf, size_t(size));
    }
    std::free(buf);
    return 0;
}

// A negative result from the file step does not spoil the table: it still holds the complete
// built-in values.
int iec_init_fixedset(int chan, RMT_FIXED_TABLE* pfixedset, int b104)
{
    if (pfixedset == nullptr) return -3;
    build_builtin(chan, pfixedset, b104);
    return iec_get_fixedset_csv(pfixedset);
}

int iec_init_fixedset(void)
{
    // Built in a local table so that file access happens outside the lock, which is held only for
    // the assignment. The table is published even when the CSV failed, and the caller learns of
    // that from rc.
    RMT_FIXED_TABLE t;
    const int rc = iec_init_fixedset(-1, &t, 1);
    std::lock_guard<std::mutex> lock(g_fixedset_mutex);
    g_tfixedset = t;
    return rc;
}

void iec_fixedset_copy(RMT_FIXED_TABLE* out)
{
    if (out == nullptr) return;
    std::lock_guard<std::mutex> lock(g_fixedset_mutex);
    *out = g_tfixedset;
}

void iec_fixedset_reset(void)
{
    std::lock_guard<std::mutex> lock(g_fixedset_mutex);
    // This also sets num to 0, so set_get_fixed_arg() then returns -3 and pages come out empty.
    std::memset(&g_tfixedset, 0, sizeof g_tfixedset);
}

// Prints a freshly built table, not the shared one, and leaves the shared one unchanged. Building
// it reads the CSV again, which reloads the character mapping as well. Returns the number of
// items.
int iec_printfixedset(void)
{
    RMT_FIXED_TABLE t;
    iec_init_fixedset(-1, &t, 1);
    rt_printf("\r\n点号      名称                 信息");
    for (int i = 0; i < t.num && i < FIXSET_NUM; ++i) {
        const RMT_SET_VAL& v = t.item[i];
        const char* name = v.type < FIXSET_NUM ? tfixedsettable[v.type].name : "";
        const uint8_t* s = v.str;
        if (v.type == FIXSET_CHECKSUM)
            rt_printf("\r\n%04x  %-24s%04x", unsigned(v.di), name, unsigned(s[0] | s[1] << 8));
        else if (v.type == FIXSET_MAC1 || v.type == FIXSET_MAC2)
            rt_printf("\r\n%04x  %-24s%02x-%02x-%02x-%02x-%02x-%02x", unsigned(v.di), name, s[0], s[1], s[2],
                      s[3], s[4], s[5]);
        else
            rt_printf("\r\n%04x  %-24s%s", unsigned(v.di), name, reinterpret_cast<const char*>(s));
    }
    return t.num;
}

// Copies the text before the first comma and returns its full length, even when out is too small:
// "12,34" with outsize 2 stores "1" and returns 2. A result of 0 means null text, no comma, or a
// comma in first place.
int iec_findchardot(const char* text, char* out, size_t outsize)
{
    if (text == nullptr) return 0;
    const char* c = std::strchr(text, ',');
    if (out != nullptr && outsize > 0) out[0] = 0;
    if (c == nullptr) return 0;
    const size_t n = size_t(c - text);
    if (out != nullptr && outsize > 0) {
        const size_t k = n < outsize - 1 ? n : outsize - 1;
        std::memcpy(out, text, k);
        out[k] = 0;
    }
    return int(n);
}

// Writes one to three bytes and returns the count, so out needs room for three. Codes must not
// exceed 0xFFFF, as higher bits are masked off. For example, 0x4E2D becomes E4 B8 AD.
int enc_unicode_to_utf8_one(uint32_t u, uint8_t* out)
{
    if (u < 0x80) {
        out[0] = uint8_t(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = uint8_t(0xC0 | (u >> 6));
        out[1] = uint8_t(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = uint8_t(0xE0 | ((u >> 12) & 0x0F));
    out[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (u & 0x3F));
    return 3;
}

uint8_t iec_GBK2Utf8(uint8_t* dst, const uint8_t* src, int srclen, size_t dstsize)
{
    return gbk_convert(dst, src, srclen, dstsize, false);
}

uint8_t iec_GBK2Unicode(uint8_t* dst, const uint8_t* src, int srclen, size_t dstsize)
{
    return gbk_convert(dst, src, srclen, dstsize, true);
}

namespace {

// The text of one item of `t`, formatted as set_get_fixed_arg gives it.
int fixed_item_text(const RMT_FIXED_TABLE& t, int index, char* buf, int len)
{
    const RMT_SET_VAL* v = nullptr;
    for (int i = 0; i < t.num && i < FIXSET_NUM; ++i)
        if (t.item[i].type == index) v = &t.item[i];
    if (v == nullptr) return -3;
    const uint8_t* s = v->str;
    if (index == FIXSET_CHECKSUM) {
        snprintf(buf, size_t(len), "%04x", unsigned(s[0] | s[1] << 8));
    } else if (index == FIXSET_MAC1 || index == FIXSET_MAC2) {
        snprintf(buf, size_t(len), "%02x-%02x-%02x-%02x-%02x-%02x", s[0], s[1], s[2], s[3], s[4], s[5]);
    } else {
        // The text ends at the first zero byte, at the stored length or at len - 1, whichever
        // comes first. No terminator is added here: the caller must pass a zeroed buffer.
        size_t n = strnlen(reinterpret_cast<const char*>(s), sizeof v->str);
        if (n > v->len) n = v->len;
        if (n > size_t(len) - 1) n = size_t(len) - 1;
        memcpy(buf, s, n);
    }
    return 0;
}

}  // namespace

// Returns 0 on success, -1 for an index out of range, -2 for a missing or too small buffer, and -3
// when the shared table lacks the item.
int set_get_fixed_arg(int index, char* buf, int len)
{
    if (index < 0 || index >= FIXSET_NUM) return -1;
    if (buf == nullptr || len < FIXSET_STR_SIZE) return -2;
    memset(buf, 0, size_t(len));
    RMT_FIXED_TABLE t;
    iec_fixedset_copy(&t);
    return fixed_item_text(t, index, buf, len);
}

// Returns the bytes used including the terminating zero, so 1 means an empty page, also for a page
// out of range. A text that is too long is cut to fit and gives len.
int set_get_fixed_args_sz(int page, char* buf, int len)
{
    if (buf == nullptr || len < 1) return -2;
    buf[0] = 0;
    // Rounds so that a partly filled last page counts: if a page held 5 of the 14 items, 13 / 5 =
    // 2 would be the last page.
    if (page < 0 || page > (FIXSET_NUM - 1) / SET_FIXED_PAGE_ITEMS) return 1;
    RMT_FIXED_TABLE t;
    // One copy serves the whole page, so all its lines come from the same state of the table.
    iec_fixedset_copy(&t);
    std::string text;
    const int first = page * SET_FIXED_PAGE_ITEMS;
    for (int i = first; i < first + SET_FIXED_PAGE_ITEMS && i < FIXSET_NUM; ++i) {
        char value[FIXSET_STR_SIZE + 8] = {};
        if (fixed_item_text(t, i, value, int(sizeof value)) != 0) continue;
        char line[128];
        snprintf(line, sizeof line, "%s[%04x]:%s\r\n", tfixedsettable[i].name, unsigned(tfixedsettable[i].di), value);
        text += line;
    }
    // The size test covers a page on which no item was found.
    if (text.size() >= 2) text.resize(text.size() - 2);   // no CR LF after the last line
    if (text.size() + 1 <= size_t(len)) {
        memcpy(buf, text.data(), text.size());
        buf[text.size()] = 0;
        return int(text.size()) + 1;
    }
    memcpy(buf, text.data(), size_t(len) - 1);
    buf[len - 1] = 0;
    return len;
}
