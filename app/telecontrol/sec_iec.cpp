// sec_iec.cpp — the security extension (see header).
#include "sec_iec_priv.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "esam.h"
#include "esam_priv.h"
#include "iec_fixed.h"
#include "iec_msginfo.h"
#include "iec_msginfo_priv.h"
#include "plat_clock.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "run_para.h"
#include "s_stat.h"
#include "s_stat_priv.h"

// Authenticates peers and protects the telecontrol messages exchanged with them, channel by
// channel. sec_recv collects bytes into a frame and hands it to sec_msg_deal, which checks it,
// decrypts it where flagged and passes it on: management types advance the login state or handle
// certificates and keys, message types yield the plain message. sec_encrpt_iec goes the other way
// and wraps an outgoing message. Both directions share the channel's random numbers and the work
// buffers, so they hold g_sec_lock. A peer must log in before its messages are accepted, and
// sec_app ends sessions that fall silent.
sec_lnk g_sec_lnk[SEC_CHN_NUM];

namespace {

// Recursive because sec_recv takes it and then calls sec_msg_deal, which takes it again on the
// same thread; a plain mutex would deadlock there.
std::recursive_mutex g_sec_lock;   // one frame's handling, one wrapping, one supervision pass
uint8_t g_sec_in[SEC_FRAME_MAX];
// The extra 64 bytes leave room for the random-number prefix that goes before the data handed to
// the chip: 16 bytes for the master, 32 for the tool.
uint8_t g_sec_out[SEC_FRAME_MAX + 64];

constexpr int64_t LOCAL_OFFSET_S = 28800;           // local time: the system clock plus 8 h
constexpr int FIXED_DEVICE_ID = 8;                  // fixed-information item of the device identifier
constexpr int DEVICE_ID_LEN = 24;
constexpr const char* UPDATE_FILE = "/tmp/plenwick";

// One rule: a message with this ti, cot and se must travel under application type at, encrypted
// when jm is 1. The type is the last number of a row, so {45, 6, 1, 1, 5} gives type 5, encrypted,
// for ti 45, cot 6, se 1.
struct sec_app_type {
    uint8_t ti, cot, se, jm, at;
};

const sec_app_type g_sec_app_type[20] = {
    {0, 0, 0, 0, 0},     {45, 6, 1, 1, 5},   {45, 8, 1, 1, 5},   {45, 7, 1, 1, 2},   {45, 9, 1, 1, 2},
    {45, 6, 0, 1, 7},    {46, 6, 1, 1, 5},   {46, 8, 1, 1, 5},   {46, 7, 1, 1, 2},   {46, 9, 1, 1, 2},
    {46, 6, 0, 1, 7},    {210, 6, 1, 1, 1},  {200, 6, 0, 1, 1},  {203, 6, 1, 1, 1},  {203, 8, 0, 1, 1},
    {203, 7, 1, 1, 2},   {203, 9, 0, 1, 2},  {203, 6, 0, 1, 3},  {211, 6, 1, 1, 1},  {211, 7, 1, 1, 2},
};

uint64_t now_us() { return uint64_t(plat_clock_monotonic_ns() / 1000); }

bool valid_chn(int chn) { return chn >= 0 && chn < SEC_CHN_NUM; }

// Application type and encryption flag of a message.
void _sec_get_app_type(uint8_t ti, uint8_t cot, uint8_t se, uint8_t* at, uint8_t* jm)
{
    // The first fitting row wins. Without one the type is 0 and the encryption flag is still 1, so
    // an unlisted message has to be encrypted although it carries no extension.
    for (const auto& r : g_sec_app_type) {
        // A cot of 0 in a row fits any value. The two top bits of the message's cot are masked off
        // first, so 0x46 still matches a row with 6.
        if (r.ti == ti && (r.cot == 0 || r.cot == (cot & 0x3F)) && r.se == se) {
            *at = r.at;
            *jm = r.jm;
            return;
        }
    }
    *at = 0;
    *jm = 1;
}


// Local time as the frames carry it: year since 2000, month, day, hour, minute, second.
void local_time6(uint8_t t[6])
{
    // The 8 hours are added by hand and the sum is split with gmtime_r, so the result does not
    // depend on the time zone set in the system. time_in_window adds the same offset, and the two
    // must stay equal.
    const time_t s = time_t(plat_clock_realtime_ns() / 1000000000LL + LOCAL_OFFSET_S);
    tm c{};
    gmtime_r(&s, &c);
    t[0] = uint8_t(c.tm_year + 1900 - 2000);
    t[1] = uint8_t(c.tm_mon + 1);
    t[2] = uint8_t(c.tm_mday);
    t[3] = uint8_t(c.tm_hour);
    t[4] = uint8_t(c.tm_min);
    t[5] = uint8_t(c.tm_sec);
}

// Whether the sender's time lies within dSM2Time seconds of the local time.
bool time_in_window(const uint8_t t[6])
{
    tm c{};
    c.tm_year = t[0] + 2000 - 1900;
    c.tm_mon = t[1] - 1;
    c.tm_mday = t[2];
    c.tm_hour = t[3];
    c.tm_min = t[4];
    c.tm_sec = t[5];
    // timegm would quietly carry fields that are out of range into the next larger unit, so month
    // 13 would become January of the next year; such times are refused before the conversion.
    if (t[1] < 1 || t[1] > 12 || t[2] < 1 || t[2] > 31 || t[3] > 23 || t[4] > 59 || t[5] > 59) return false;
    const int64_t sender = int64_t(timegm(&c));
    const int64_t local = plat_clock_realtime_ns() / 1000000000LL + LOCAL_OFFSET_S;
    // The distance is taken in both directions, so a sender's clock may run ahead or behind. A
    // difference of exactly dSM2Time seconds still passes.
    const int64_t d = sender > local ? sender - local : local - sender;
    return d <= int64_t(tRunPara.dSM2Time);
}

// Builds the error answer in out: a two-byte length, high byte first, then a 13-byte frame (7
// bytes of data and 6 of framing). The result 2 tells the caller that out holds something to send.
int error_frame(const uint8_t* req, uint16_t code, uint8_t* out)
{
    // Only the two origin bits of the request's flags are kept, which drops the encryption flag:
    // the answer goes out in plain form. The code follows its length, high byte first.
    uint8_t d[7] = {req[4], uint8_t(req[5] & 0xC0), 0x1F, 0x00, 0x02, uint8_t(code >> 8), uint8_t(code)};
    const int n = _sec_pack(out + 2, d, sizeof d);
    put_be16(out, n);
    return 2;
}

// A management reply: message type of the request (not encrypted), type, data length, data.
int reply(const uint8_t* req, uint8_t at, const uint8_t* data, int n, uint8_t* out)
{
    uint8_t d[SEC_FRAME_MAX];
    // The 5 header bytes and the 6 framing bytes must fit beside the data. The test comes before
    // the copy, so an oversized reply writes nothing and gives -1.
    if (n < 0 || n + 5 > SEC_FRAME_MAX - 6) return -1;
    d[0] = req[4];
    d[1] = uint8_t(req[5] & 0xC0);
    d[2] = at;
    put_be16(d + 3, n);
    if (n > 0) std::memcpy(d + 5, data, size_t(n));
    const int len = _sec_pack(out + 2, d, n + 5);
    put_be16(out, len);
    return 2;
}

int reply_word(const uint8_t* req, uint8_t at, uint16_t w, uint8_t* out)
{
    const uint8_t d[2] = {uint8_t(w >> 8), uint8_t(w)};
    return reply(req, at, d, 2, out);
}

void set_state(sec_lnk& l, uint8_t st) { l.status = st; }

// Whether this signature was already accepted on the channel within the last dSM2Time seconds. It
// uses the monotonic clock, so setting the system time does not shift the window. A slot with time
// 0 is empty and is skipped.
bool replayed(const sec_lnk& l, const uint8_t* sig)
{
    const uint64_t window = uint64_t(tRunPara.dSM2Time) * 1000000ull;
    const uint64_t now = now_us();
    for (const auto& r : l.replay)
        if (r.us != 0 && now - r.us <= window && std::memcmp(r.sig, sig, 64) == 0) return true;
    return false;
}

void replay_remember(sec_lnk& l, const uint8_t* sig)
{
    // The slots form a ring: when all are taken, the next signature overwrites the oldest one.
    sec_replay_t& r = l.replay[l.replay_next];
    std::memcpy(r.sig, sig, 64);
    r.us = now_us();
    // Time 0 marks an empty slot, so a reading of 0 is stored as 1.
    if (r.us == 0) r.us = 1;
    l.replay_next = (l.replay_next + 1) % SEC_REPLAY_NUM;
}

// ---- MD5 (RFC 1321) of the received program file --------------------------------

struct Md5 {
    // The starting values are fixed by the MD5 standard. One object serves one digest: final
    // leaves the padding in the state, so a further digest needs a new object.
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    uint64_t bytes = 0;
    uint8_t blk[64];
    size_t fill = 0;

    static uint32_t rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
    void block(const uint8_t* p)
    {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        // The 16 words are assembled byte by byte with the low byte first, which gives the same
        // digest on any processor and needs no alignment of p.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                   uint32_t(p[4 * i + 3]) << 24;
        uint32_t A = a, B = b, C = c, D = d;
        for (int i = 0; i < 64; ++i) {
            uint32_t F;
            int g;
            if (i < 16) {
                F = (B & C) | (~B & D);
                g = i;
            } else if (i < 32) {
                F = (D & B) | (~D & C);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                F = B ^ C ^ D;
                g = (3 * i + 5) % 16;
            } else {
                F = C ^ (B | ~D);
                g = (7 * i) % 16;
            }
            // The four working values rotate by one place each round. The old D is saved first
            // because it becomes the new A after D has been overwritten.
            const uint32_t t = D;
            D = C;
            C = B;
            B = B + rol(A + F + K[i] + m[g], S[i]);
            A = t;
        }
        a += A;
        b += B;
        c += C;
        d += D;
    }
    void update(const uint8_t* p, size_t n)
    {
        bytes += n;
        while (n > 0) {
            // Takes what still fits in the block. With 60 bytes waiting and 10 arriving, 4
            // complete the block, which is processed, and 6 start the next one. After the loop
            // fill is below 64 again.
            const size_t k = std::min(n, size_t(64) - fill);
            std::memcpy(blk + fill, p, k);
            fill += k;
            p += k;
            n -= k;
            if (fill == 64) {
                block(blk);
                fill = 0;
            }
        }
    }
    void final(uint8_t out[16])
    {
        // The bit count must be taken before the padding, because update also counts the padding
        // bytes.
        const uint64_t bits = bytes * 8;
        const uint8_t pad = 0x80;
        // Padding is one 0x80 byte and then zeros until 56 bytes are in the block; the 8 length
        // bytes complete it. A 3-byte input gets 52 zeros: 3 + 1 + 52 + 8 = 64. If the 0x80 lands
        // beyond byte 56, the zeros run on into one more block.
        update(&pad, 1);
        const uint8_t zero = 0;
        while (fill != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
        update(len, 8);
        const uint32_t w[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(w[i] >> (8 * j));
    }
};

// Reads the file in pieces of 4096 bytes, so its size does not matter for memory. Gives 16, the
// digest length, or -1 with out untouched when the file cannot be opened.
int md5_file(const char* fixed, uint8_t out[16])
{
    FILE* f = rt_file_fopen(fixed, "rb");
    if (!f) return -1;
    Md5 m;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) m.update(buf, n);
    std::fclose(f);
    m.final(out);
    return 16;
}

// ---- message check (types below 0x20) --------------------------------------------

// Extension length of each message type; -1 no such type.
int ext_len_of(uint8_t t)
{
    // The lengths add up from the parts: time 6, random number 8, signature with its key index 65.
    // So type 5 has 6 + 65 = 71 and type 7 has 6 + 8 + 65 = 79. Type 8 is not listed because
    // update_check handles it before this table is asked.
    static const int E[8] = {0, 65, 8, 81, 6, 71, 14, 79};
    return t < 8 ? E[t] : -1;
}

// Type 8: the signed check of a program update; its result waits for the update service.
void update_check(int chn, const uint8_t* f, int L)
{
    sec_lnk& l = g_sec_lnk[chn];
    int ret = 0;
    uint8_t md5[16] = {};
    const uint8_t* d = f + 7;
    // L counts from the message type: 3 header bytes, 2 length bytes and 79 of data, 84 in all.
    // The 79 are 6 + 8 + 64 + 1.
    if (L != 3 + 2 + 79 || get_be16(d) != 79) {
        ret = SEC_ERR_SIGN;
    } else {
        const uint8_t* e = d + 2;   // time (6), random (8), signature (64), key index
        if (!time_in_window(e)) {
            ret = SEC_ERR_TIME;
        } else if (!l.zd_valid || std::memcmp(e + 6, l.zd_random, 8) != 0) {
            // The random number is given up on a mismatch as well as on a match, so a second
            // attempt needs a fresh one. A frame refused for its time leaves it in place.
            l.zd_valid = false;
            ret = SEC_ERR_RANDOM;
        } else {
            l.zd_valid = false;
            const int r = md5_file(UPDATE_FILE, md5);
            if (r != 16) {
                rt_printf("sec_md5_file error:ret=%d.\r\n", r);
                ret = SEC_ERR_SIGN;
            } else {
                // The signed text is the file digest followed by time, random number and
                // signature: 16 + 6 + 8 + 64 = 94 bytes. The key index behind them only selects
                // the key.
                uint8_t m[94];
                std::memcpy(m, md5, 16);
                std::memcpy(m + 16, e, 78);
                ret = esam_sign_verify_yk(e[78], m, sizeof m) >= 0 ? 0 : SEC_ERR_SIGN;
                if (ret == 0) rt_printf("\r\n08报文md5校验成功");
            }
        }
    }
    // The outcome is kept in the channel and not answered here; sec_md5_result and sec_md5_echo
    // read it later. md5_checked tells a finished check from none at all.
    l.md5_ret = ret;
    l.md5_checked = true;
    std::memcpy(l.md5, md5, 16);
}

// Checks a message frame step by step and, if all holds, leaves the plain message at the start of
// buf and gives 1. It gives 0 for the update check, whose result is stored, and otherwise an error
// code that sec_msg_deal turns into an error frame.
int _sec_msg_app(int chn, uint8_t* f, int L, uint8_t* buf, int b101)
{
    sec_lnk& l = g_sec_lnk[chn];
    const uint8_t t = f[6];
    if (l.status != SEC_ST_BUSINESS) return SEC_ERR_STATE;
    if (t == 8) {
        update_check(chn, f, L);
        return 0;
    }
    const int E_want = ext_len_of(t);
    if (E_want < 0 || L < 3 + 1 + 2) return SEC_ERR_APPTYPE;
    const int M = f[7];
    // Makes sure that the message and the two length bytes behind it lie inside the frame before E
    // is read from there.
    if (3 + 1 + M + 2 > L) return SEC_ERR_APPTYPE;
    const uint8_t* msg = f + 8;
    const int E = get_be16(f + 8 + M);
    const uint8_t* ext = f + 10 + M;
    // The parts must fill the frame exactly. A 16-byte message of type 5 needs L = 3 + 1 + 16 + 2
    // + 71 = 93.
    if (3 + 1 + M + 2 + E != L || E != E_want || M == 0) return SEC_ERR_APPTYPE;
    const bool is_signed = t == 1 || t == 3 || t == 5 || t == 7;
    // A signed extension ends with 64 signature bytes and one key index, so the signature starts
    // 65 bytes before its end.
    const uint8_t* sig = is_signed ? ext + E - 65 : nullptr;
    if (is_signed) {
        // The message and the extension up to the key index: the last 64 of them are the signature.
        uint8_t m[SEC_FRAME_MAX];
        int k = 0;
        std::memcpy(m + k, msg, size_t(M));
        k += M;
        std::memcpy(m + k, ext, size_t(E - 1));
        k += E - 1;
        if (esam_sign_verify_yk(ext[E - 1], m, k) < 0) return SEC_ERR_SIGN;
    }
    // In types 4 to 7 the extension begins with the six time bytes. A repeated signature is
    // answered with the same code as a wrong time.
    if (t >= 4 && t <= 7) {
        if (!time_in_window(ext)) return SEC_ERR_TIME;
        if (is_signed && replayed(l, sig)) return SEC_ERR_TIME;
    }
    if (t == 3 || t == 6 || t == 7) {
        // Type 3 starts with the random number, types 6 and 7 have it behind the six time bytes.
        // It must equal the one sec_encrpt_iec last sent out in a type 2 message.
        const uint8_t* r = t == 3 ? ext : ext + 6;
        const bool ok = l.zd_valid && std::memcmp(r, l.zd_random, 8) == 0;
        l.zd_valid = false;   // a random number serves one frame
        if (!ok) return SEC_ERR_RANDOM;
    }
    uint8_t ti = 0, cot = 0, se = 0, at = 0, jm = 0;
    iec_GetMsgInfo(msg, M, &ti, &cot, &se, b101);
    // The sender does not choose the protection: the type and the encryption flag are derived
    // again from the message itself and must agree with the frame. A command cannot pass under the
    // header of a weaker type.
    _sec_get_app_type(ti, cot, se, &at, &jm);
    if (at != t) return SEC_ERR_APPTYPE;
    // The flag byte at offset 5 still shows how the frame arrived, because decryption replaces
    // only the bytes from offset 6 on.
    if (jm != ((f[5] & SEC_FLAG_ENC) ? 1 : 0)) return SEC_ERR_ENCFLAG;
    // Remembered only after every check has passed, so a refused frame takes no slot in the ring.
    if (is_signed) replay_remember(l, sig);
    std::memmove(buf, msg, size_t(M));
    return 1;
}

// ---- management types -------------------------------------------------------------

void collect_reset(sec_lnk& l)
{
    l.cer_len = 0;
    l.cer_frm = 0;
    l.cer_cnt = 0;
    l.cer_idx = 0;
    l.cer_at = 0;
}

// One piece (count, number, data) into the channel's collection. 1 the last
// piece, 0 more to come, -1 out of order or too long.
int collect(sec_lnk& l, uint8_t at, uint8_t idx, uint8_t count, uint8_t number, const uint8_t* p, int n)
{
    // Number 1 starts over at any time and discards what was collected. Later pieces must continue
    // the same type, index and count: after piece 1 of 3 only number 2 of 3 is taken.
    if (number == 1) {
        collect_reset(l);
        l.cer_at = at;
        l.cer_idx = idx;
        l.cer_cnt = count;
    } else if (l.cer_at != at || l.cer_idx != idx || number != uint8_t(l.cer_frm + 1) || count != l.cer_cnt) {
        // A piece out of order leaves the collection as it is, so the expected piece can still
        // follow. An impossible count or too much data, below, discards it.
        return -1;
    }
    if (count == 0 || number > count || n < 0 || l.cer_len + n > SEC_CER_MAX) {
        collect_reset(l);
        return -1;
    }
    std::memcpy(l.cer_buf + l.cer_len, p, size_t(n));
    l.cer_len += n;
    l.cer_frm = number;
    // After the last piece the data stays in cer_buf with its length. The caller uses it and then
    // calls collect_reset, which also clears cer_idx, so the index has to be read before that.
    return number == count ? 1 : 0;
}

// One piece of a certificate read back: index 6, count, number, up to 240 bytes.
int cer_piece(const sec_lnk& l, uint8_t number, uint8_t* d)
{
    // Rounds up. With pieces of 240 bytes, a certificate of 500 gives (500 + 239) / 240 = 3
    // pieces; the third starts at 480, holds 20 bytes and makes a result of 23. The number must
    // lie in 1..count, otherwise the offset leaves the buffer.
    const int count = (l.rd_len + SEC_CER_PIECE - 1) / SEC_CER_PIECE;
    const int off = (number - 1) * SEC_CER_PIECE;
    const int n = std::min(SEC_CER_PIECE, l.rd_len - off);
    d[0] = 6;
    d[1] = uint8_t(count);
    d[2] = number;
    std::memcpy(d + 3, l.rd_buf + off, size_t(n));
    return n + 3;
}

int read_cer(sec_lnk& l)
{
    const int n = esam_cer_zd_get(l.rd_buf, SEC_CER_READ_MAX);
    l.rd_len = n > 0 ? n : 0;
    // With rd_frm at 0 an acknowledgement (0x45) is refused until a read request has sent its
    // first piece.
    l.rd_frm = 0;
    return n;
}

int version_random(uint8_t* d)
{
    if (esam_get_version(d, 1) != 1) return -1;
    if (esam_get_random(d + 1, 8) != 8) return -1;
    return 9;
}

// Handles the login steps and the certificate and key services. Gives 2 when out holds a length
// and a reply, and a negative value when nothing is to be sent. Each case checks the login state
// it needs before it touches the chip or the stored data.
int _sec_msg_ext(int chn, uint8_t* f, int L, uint8_t* out, int b101)
{
    sec_lnk& l = g_sec_lnk[chn];
    const uint8_t at = f[6];
    const uint8_t origin = f[5] & 0xC0;
    if (L < 5) return -5;
    const int n = get_be16(f + 7);
    // The data length must agree with the frame: L less 3 header bytes and 2 length bytes. The
    // cases can then rely on n when they index into d.
    if (n != L - 5) return -5;
    const uint8_t* d = f + 9;
    uint8_t r[SEC_FRAME_MAX];
    auto auth = [&](uint8_t rtype) -> int {   // 0x20, 0x50: the chip answers the peer's random number
        if (n != 8) return -6;
        const int k = esam_sign_random(d, 8, r, 72);
        if (k != 72) return -7;
        // The reply data is the 72 bytes from the chip with a fixed byte behind them, 73 in all.
        r[72] = 0x06;
        return reply(f, rtype, r, 73, out);
    };
    switch (at) {
    case 0x20: {
        const int ret = auth(0x21);
        if (ret != 2) return ret;
        // The state moves on only when the reply could be built; after a chip failure it stays as
        // it was.
        set_state(l, SEC_ST_AUTH_GETWAY);
        l.obj = origin;
        return 2;
    }
    case 0x22: {
        if (l.status != SEC_ST_AUTH_GETWAY || n != 65) return -6;
        const bool ok = esam_sign_verify_zz(d[64], d, 64) >= 0;
        if (ok) {
            set_state(l, SEC_ST_AUTH1);
            // The gateway step is done and the master speaks next. sec_msg_deal compares each
            // sender with obj, so without this change the master's 0x50 would be turned away.
            l.obj = SEC_ORG_MASTER;
            rt_printf("通道%d网关认证通过.\r\n", chn);
        } else {
            set_state(l, SEC_ST_IDLE);
        }
        return reply_word(f, 0x23, ok ? SEC_RES_OK : SEC_RES_VERIFY, out);
    }
    case 0x50: {
        // On a 101 link the master may start directly. Otherwise the gateway login must come
        // first; the comparison relies on the state constants rising in login order.
        if (!b101 && l.status < SEC_ST_AUTH1) return -6;
        if (n != 8) return -6;
        for (int i = 0; i < 8; ++i) {
            // The 16 bytes are the master's random number followed by its complement: 0x12 at
            // place 0 gives 0xED at place 8. They go before the data in each later encryption and
            // decryption for the master, so zz_valid must be set before either is tried.
            l.zz_random[i] = d[i];
            l.zz_random[8 + i] = uint8_t(~d[i]);
        }
        l.zz_valid = true;
        const int ret = auth(0x51);
        if (ret != 2) {
            set_state(l, SEC_ST_AUTH1);
            rt_printf("通道%d认证状态退出（认证失败）.\r\n", chn);
            return ret;
        }
        set_state(l, SEC_ST_AUTH2);
        l.obj = origin;
        return 2;
    }
    case 0x52: {
        if (l.status != SEC_ST_AUTH2 || n != 65) return -6;
        const bool ok = esam_sign_verify_zz(d[64], d, 64) >= 0;
        if (ok) {
            set_state(l, SEC_ST_BUSINESS);
            rt_printf("通道%d主站认证通过.\r\n", chn);
        } else {
            set_state(l, SEC_ST_AUTH1);
            rt_printf("通道%d认证状态退出（认证失败）.\r\n", chn);
        }
        return reply_word(f, 0x53, ok ? SEC_RES_OK : SEC_RES_VERIFY, out);
    }
    case 0x30: {
        if (n <= 10) return -6;
        const uint8_t idx = d[0], count = d[1], number = d[2];
        const uint8_t* id = d + n - 8;
        // The data is index, count and number, then the piece, then 8 bytes of id. With n = 131
        // the piece has 131 - 11 = 120 bytes.
        const int pn = n - 3 - 8;
        bool ok = idx == 7;
        // The first piece sets the id and the later ones must repeat it, so pieces of two tools
        // cannot be mixed into one certificate.
        if (ok && number != 1 && (!l.yw_valid || std::memcmp(id, l.yw_id, 8) != 0)) ok = false;
        const int c = ok ? collect(l, 0x30, idx, count, number, d + 3, pn) : -1;
        if (c < 0) {
            collect_reset(l);
            set_state(l, SEC_ST_IDLE);
            return reply_word(f, 0x45, SEC_RES_PIECE, out);
        }
        if (number == 1) {
            std::memcpy(l.yw_id, id, 8);
            l.yw_valid = true;
        }
        set_state(l, SEC_ST_AUTH2);
        l.obj = origin;
        if (c == 0) return reply_word(f, 0x45, SEC_RES_OK, out);
        uint8_t r3[8];
        const bool good = esam_yw_cer_verify(l.cer_buf, l.cer_len) >= 0 && esam_get_random(r3, 8) == 8;
        collect_reset(l);
        if (!good) {
            set_state(l, SEC_ST_IDLE);
            return reply_word(f, 0x45, SEC_RES_PIECE, out);
        }
        for (int i = 0; i < 8; ++i) {
            // The 24 bytes are the random number twice and then its complement. Together with
            // yw_id they form the 32-byte prefix for the tool's encryption and decryption.
            l.yw_random[i] = l.yw_random[8 + i] = r3[i];
            l.yw_random[16 + i] = uint8_t(~r3[i]);
        }
        return reply(f, 0x31, r3, 8, out);
    }
    case 0x32: {
        if (l.status != SEC_ST_AUTH2 || n != 64) return -6;
        const bool ok = esam_yw_sign_verify(d, 64) >= 0;
        if (ok) {
            // From here on the tool has the same state as a logged-in master, but obj still holds
            // the tool's origin, so the frames of the two do not mix.
            set_state(l, SEC_ST_BUSINESS);
            rt_printf("通道%d运维认证通过.\r\n", chn);
        } else {
            set_state(l, SEC_ST_IDLE);
        }
        return reply_word(f, 0x33, ok ? SEC_RES_OK : SEC_RES_VERIFY, out);
    }
    case 0x34:
    case 0x60: {
        if (l.status != SEC_ST_BUSINESS) return -6;
        const int k = version_random(r);
        return k < 0 ? -7 : reply(f, uint8_t(at + 1), r, k, out);
    }
    case 0x36: {
        if (l.status != SEC_ST_BUSINESS) return -6;
        char id[DEVICE_ID_LEN + 1] = {};
        if (set_get_fixed_arg(FIXED_DEVICE_ID, id, sizeof id) != 0) id[0] = 0;
        std::memset(r, 0, DEVICE_ID_LEN);
        std::memcpy(r, id, std::strlen(id) < size_t(DEVICE_ID_LEN) ? std::strlen(id) : size_t(DEVICE_ID_LEN));
        return reply(f, 0x37, r, DEVICE_ID_LEN, out);
    }
    case 0x38:
    case 0x54: {
        if (l.status != SEC_ST_BUSINESS) return -6;
        return esam_get_sn(r, 8) == 8 ? reply(f, uint8_t(at + 1), r, 8, out) : -7;
    }
    case 0x3A: {
        if (l.status != SEC_ST_BUSINESS || !l.yw_valid) return -6;
        if (esam_yw_get_pubkey(r, 64) != 64) return -7;
        // The reply from its application type on, encrypted for the tool.
        uint8_t p[32 + 3 + 64];
        std::memcpy(p, l.yw_id, 8);
        // The first 32 bytes, id and random numbers, are the prefix for the chip; the actual reply
        // starts at p[32]. The whole is 32 + 3 + 64 = 99 bytes.
        std::memcpy(p + 8, l.yw_random, 24);
        p[32] = 0x3B;
        put_be16(p + 33, 64);
        std::memcpy(p + 35, r, 64);
        uint8_t c[256];
        const int k = esam_yw_encrypt(p, sizeof p, c, sizeof c);
        if (k <= 0) return -7;
        uint8_t fr[2 + 256];
        fr[0] = f[4];
        // This reply does not go through reply(), which would clear the encryption flag. The frame
        // is built by hand, with the cipher text directly behind the two header bytes.
        fr[1] = uint8_t(origin | SEC_FLAG_ENC | 0x02);
        std::memcpy(fr + 2, c, size_t(k));
        put_be16(out, _sec_pack(out + 2, fr, k + 2));
        return 2;
    }
    case 0x3C: {
        if (l.status != SEC_ST_BUSINESS || n < 3) return -6;
        // These pieces carry no index, so a fixed 0 is used, and the data starts one byte earlier
        // than in 0x3E.
        const int c = collect(l, 0x3C, 0, d[0], d[1], d + 2, n - 2);
        if (c < 0) return -6;
        if (c == 0) return reply_word(f, 0x45, SEC_RES_OK, out);
        const int k = esam_yw_sign(l.cer_buf, l.cer_len, r, 64);
        collect_reset(l);
        return k == 64 ? reply(f, 0x3D, r, 64, out) : -7;
    }
    case 0x3E: {
        // Certificates change only in an authenticated session, whatever the index.
        if (n <= 2 || l.status != SEC_ST_BUSINESS || d[0] > 6) return reply_word(f, 0x3F, SEC_RES_CER, out);
        if (n < 4) return reply_word(f, 0x3F, SEC_RES_CER, out);
        const int c = collect(l, 0x3E, d[0], d[1], d[2], d + 3, n - 3);
        if (c < 0) return reply_word(f, 0x45, SEC_RES_PIECE, out);
        if (c == 0) return reply_word(f, 0x45, SEC_RES_OK, out);
        // Index 6 is the terminal's own certificate, the lower ones go to the other store with
        // their index. The index comes from the collection, which is why the reset follows the
        // call.
        const int k = l.cer_idx == 6 ? esam_cer_zd_update(l.cer_buf, l.cer_len)
                                     : esam_cer_zz_update(l.cer_idx, l.cer_buf, l.cer_len);
        collect_reset(l);
        return reply_word(f, 0x3F, k >= 0 ? SEC_RES_OK : SEC_RES_CER, out);
    }
    case 0x40: {
        if (l.status != SEC_ST_BUSINESS) return reply_word(f, 0x41, SEC_RES_CER, out);
        uint8_t ln[2];
        bool ok = esam_cer_zd_test_get_len(ln, 2) == 2;
        const int len = ok ? get_be16(ln) : 0;
        ok = ok && len > 0 && len <= SEC_CER_READ_MAX && esam_cer_zd_test_get(uint16_t(len), r, SEC_CER_READ_MAX) == len &&
             esam_cer_zd_update(r, len) >= 0;
        return reply_word(f, 0x41, ok ? SEC_RES_OK : SEC_RES_CER, out);
    }
    case 0x42: {
        if (l.status != SEC_ST_BUSINESS) return -6;
        if (read_cer(l) <= 0) return -7;
        l.rd_at = 0x43;
        l.rd_frm = 1;
        return reply(f, 0x43, r, cer_piece(l, 1, r), out);
    }
    case 0x45: {
        if (l.status != SEC_ST_BUSINESS || n != 2 || l.rd_frm == 0) return -6;
        const int count = (l.rd_len + SEC_CER_PIECE - 1) / SEC_CER_PIECE;
        uint8_t number = l.rd_frm;
        // A good acknowledgement asks for the next piece, any other word for the same one again.
        // With 3 pieces, the good word after the third gives 4, which is past the end: no reply,
        // and the position stays at 3.
        if (get_be16(d) == SEC_RES_OK) ++number;
        if (number > count) return -6;
        l.rd_frm = number;
        return reply(f, l.rd_at, r, cer_piece(l, number, r), out);
    }
    case 0x44:
    case 0x76:
        if (n == 2) rt_printf("终端证书提取结果:at=0x%02x,err=0x%04x.\r\n", at, get_be16(d));
        return -6;
    case 0x46: {
        const bool ok = l.status == SEC_ST_BUSINESS && n == 185 && esam_yw_key_restore(d, n) >= 0;
        return reply_word(f, 0x47, ok ? SEC_RES_OK : SEC_RES_TOOLKEY, out);
    }
    case 0x62:
    case 0x64: {
        // Both requests have the same length and differ in the first data byte: not 0 for 0x62, 0
        // for 0x64. The last of the 246 bytes is the key index; the 245 before it go to the chip.
        const bool kind = at == 0x62 ? (n == 246 && d[0] != 0) : (n == 246 && d[0] == 0);
        const bool ok = l.status == SEC_ST_BUSINESS && kind && esam_key_update(d[245], d, 245) >= 0;
        return reply_word(f, uint8_t(at + 1), ok ? SEC_RES_OK : SEC_RES_KEY, out);
    }
    case 0x70:
    case 0x72: {
        const uint8_t rt = uint8_t(at + 1);
        if (l.status != SEC_ST_BUSINESS || n <= 2 || d[0] > 6 || n < 4) return reply_word(f, rt, SEC_RES_ZZCER, out);
        const int c = collect(l, at, d[0], d[1], d[2], d + 3, n - 3);
        if (c < 0) return reply_word(f, rt, SEC_RES_PIECE, out);
        if (c == 0) return -6;   // pieces before the last get no reply
        // The last piece: decrypt under the master's random, verify, install.
        bool ok = l.zz_valid && l.cer_len + 16 <= SEC_FRAME_MAX;
        int pl = 0;
        if (ok) {
            std::memcpy(g_sec_in, l.zz_random, 16);
            std::memcpy(g_sec_in + 16, l.cer_buf, size_t(l.cer_len));
            pl = esam_decrypt(g_sec_in, 16 + l.cer_len, r, SEC_FRAME_MAX);
            ok = pl > 72 && esam_sign_verify_yk(r[pl - 1], r, pl - 1) >= 0;
        }
        if (ok) {
            const uint8_t idx = r[0];
            const int cl = pl - 72;
            ok = at == 0x70 ? (idx <= 6 && esam_cer_zz_update(idx, r + 1, cl) >= 0) : esam_cer_zd_update(r + 1, cl) >= 0;
        }
        collect_reset(l);
        return reply_word(f, rt, ok ? SEC_RES_OK : SEC_RES_ZZCER, out);
    }
    case 0x74: {
        if (l.status != SEC_ST_BUSINESS) return -6;
        if (read_cer(l) <= 0) return -7;
        const int count = (l.rd_len + SEC_CER_PIECE - 1) / SEC_CER_PIECE;
        int total = 0;
        for (int i = 1; i <= count; ++i) {
            uint8_t one[SEC_FRAME_MAX + 2];
            // reply puts a two-byte length before its frame. Each piece is built in a buffer of
            // its own so that only the frame is copied, and the frames stand in out back to back.
            reply(f, 0x75, r, cer_piece(l, uint8_t(i), r), one);
            const int k = get_be16(one);
            // Checked before writing: a piece that would not fit is left out.
            if (2 + total + k > SEC_FRAME_MAX) break;
            std::memcpy(out + 2 + total, one + 2, size_t(k));
            total += k;
            if (total > SEC_CER_READ_MAX) {
                rt_printf("证书太长:ext_len=%d.\r\n", total);
                break;
            }
        }
        // One length covers all the frames together, so a caller sends them as a single block.
        put_be16(out, total);
        return 2;
    }
    default:
        rt_printf("未实现的应用类型:at=0x%02x。\r\n", at);
        return -6;
    }
}

}   // namespace

// Writes start byte, length high byte first, start byte again, data, checksum and end byte, and
// gives the total: 7 bytes of data make 13. The checksum is the data sum modulo 256. The buffer
// needs len + 6 bytes and must not overlap data.
int _sec_pack(uint8_t* buf, const uint8_t* data, int len)
{
    buf[0] = SEC_START;
    put_be16(buf + 1, len);
    buf[3] = SEC_START;
    uint8_t sum = 0;
    for (int i = 0; i < len; ++i) {
        buf[4 + i] = data[i];
        sum = uint8_t(sum + data[i]);
    }
    buf[4 + len] = sum;
    buf[5 + len] = SEC_END;
    return len + 6;
}

// Makes the receiver wait for a start byte again. bErr 1 counts a bad frame, a higher value one
// bad byte, 0 nothing. The buffer content stays, so a plain message left there by sec_msg_deal
// outlives the reset.
void sec_recv_reset(iec_rbuf_t* pt, int bErr)
{
    if (bErr == 1) s_stat_rx_errframe(pt->chn);
    else if (bErr > 1) s_stat_rx_err(pt->chn, 1);
    pt->sts = 0;
    pt->cnt = 0;
    pt->len = 0;
    pt->sum = 0;
}

// Takes one complete frame. Gives 1 when buf now starts with the plain message, 2 when out holds a
// length and a frame to send, 0 when nothing more is to be done, and a negative value when the
// frame is dropped without an answer.
int sec_msg_deal(int chn, uint8_t* buf, int len, uint8_t* out, int b101)
{
    if (!valid_chn(chn) || buf == nullptr || out == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    if (len < 9 || len > SEC_FRAME_MAX) return -2;
    const int L = get_be16(buf + 1);
    if (L < 3 || len != L + 6) return -2;
    if (buf[0] != SEC_START || buf[3] != SEC_START || buf[len - 1] != SEC_END) return -3;
    uint8_t sum = 0;
    for (int i = 0; i < L; ++i) sum = uint8_t(sum + buf[4 + i]);
    if (sum != buf[4 + L]) return -4;
    sec_lnk& l = g_sec_lnk[chn];
    // Work on a copy: the plain text of an encrypted frame replaces it from offset 6.
    uint8_t* f = g_sec_in;
    std::memcpy(f, buf, size_t(len));
    int FL = L;
    if (f[5] & SEC_FLAG_ENC) {
        // Keeps the two origin bits and the low three bits. Only the master with 1 and the tool
        // with 2 have a key to decrypt with; other pairs get an error frame.
        const uint8_t kind = f[5] & 0xC7;
        uint8_t plain[SEC_FRAME_MAX];
        int pl = -1;
        if (kind == (SEC_ORG_MASTER | 0x01)) {
            if (!l.zz_valid) {
                pl = -1;
            } else {
                std::memcpy(g_sec_out, l.zz_random, 16);
                // The cipher text is the data without its two header bytes, so L - 2 bytes. The
                // chip expects the random number directly before it in one block.
                std::memcpy(g_sec_out + 16, f + 6, size_t(L - 2));
                pl = esam_decrypt(g_sec_out, 16 + L - 2, plain, sizeof plain);
            }
            if (pl <= 0) {
                rt_printf("主站随机数解密错误:esam_errno=%04x,len=%d.", g_esam_errno.load(), L - 2);
                for (int i = 0; i < 16; ++i) rt_printf("%02x", l.zz_random[i]);
                rt_printf("\r\n");
            }
        } else if (kind == (SEC_ORG_TOOL | 0x02)) {
            if (l.yw_valid && 32 + L - 2 <= SEC_FRAME_MAX) {
                std::memcpy(g_sec_out, l.yw_id, 8);
                std::memcpy(g_sec_out + 8, l.yw_random, 24);
                std::memcpy(g_sec_out + 32, f + 6, size_t(L - 2));
                pl = esam_yw_decrypt(g_sec_out, 32 + L - 2, plain, sizeof plain);
            }
        } else {
            return error_frame(f, SEC_ERR_ORIGIN, out);
        }
        // The plain text with its two header bytes must fit the work buffer together with 6 bytes
        // of framing.
        if (pl <= 0 || pl + 2 > SEC_FRAME_MAX - 6) return error_frame(f, SEC_ERR_DECRYPT, out);
        std::memcpy(f + 6, plain, size_t(pl));
        // From here on FL is the length that counts. The plain text may be shorter than the cipher
        // text, and the checksum behind it is no longer used.
        FL = pl + 2;
        put_be16(f + 1, FL);
    }
    if (FL < 3) return -5;
    const uint8_t t = f[6];
    const uint8_t origin = f[5] & 0xC0;
    if (t >= 0x20) {
        // Each group of management types belongs to one sender: 0x20 to 0x2F to the gateway, 0x30
        // to 0x4F to the tool, 0x50 to 0x7F to the master.
        const bool fits = (t <= 0x2F && origin == SEC_ORG_GATEWAY) || (t >= 0x30 && t <= 0x4F && origin == SEC_ORG_TOOL) ||
                          (t >= 0x50 && t <= 0x7F && origin == SEC_ORG_MASTER);
        if (!fits) return -5;
        // While a session is open only its own peer is heard. Types 0x20 and 0x30 are excepted
        // because they begin a new login, which may replace the running one.
        if (l.status != SEC_ST_IDLE && origin != l.obj && t != 0x20 && t != 0x30) return -5;
        return _sec_msg_ext(chn, f, FL, out, b101);
    }
    if (origin != SEC_ORG_MASTER) return error_frame(f, SEC_ERR_APPTYPE, out);
    if (l.status != SEC_ST_IDLE && origin != l.obj) return error_frame(f, SEC_ERR_STATE, out);
    const int r = _sec_msg_app(chn, f, FL, buf, b101);
    // Results from 0x9000 up are error codes to be sent back; the small values 0 and 1 go to the
    // caller as they are.
    if (r >= 0x9000) return error_frame(f, uint16_t(r), out);
    return r;
}

// Takes one byte at a time and gives 0 until a frame is complete, then the result of sec_msg_deal.
// The states run in frame order: start byte, length, second start byte, data, checksum, end byte.
int sec_recv(iec_rbuf_t* pt, uint8_t c, uint8_t* out, int b101)
{
    if (pt == nullptr || pt->buf == nullptr || out == nullptr) return 0;
    const uint8_t chn = pt->chn;
    s_stat_rx(chn, 1);
    if (pt->cnt >= SEC_FRAME_MAX) {
        sec_recv_reset(pt, 1);
        return 0;
    }
    pt->buf[pt->cnt++] = c;
    switch (pt->sts) {
    case 0:
        if (c == SEC_START) {
            pt->sts = 1;
            pt->cnt = 1;
            // Counted at the start byte, so a frame that breaks off later is in this count and in
            // the error count.
            s_stat_rx_frame(chn);
        } else {
            pt->cnt = 0;
            s_stat_rx_err(chn, 1);
        }
        return 0;
    case 1:
        if (pt->cnt < 3) return 0;
        // len is the byte count after which the checksum comes: 4 header bytes and the data. With
        // 7 bytes of data, len is 11, the checksum is byte 12 and the end byte is byte 13.
        pt->len = uint16_t((pt->buf[1] << 8 | pt->buf[2]) + 4);
        if (pt->len > SEC_FRAME_MAX - 2) {
            rt_printf("接收缓冲太小(chn=%d,len=%d,size=%d)!\r\n", chn, pt->len + 2, SEC_FRAME_MAX);
            sec_recv_reset(pt, 1);
            return 0;
        }
        pt->sts = 2;
        return 0;
    case 2:
        if (c != SEC_START) {
            sec_recv_reset(pt, 1);
            return 0;
        }
        pt->sts = 3;
        pt->sum = 0;
        if (pt->cnt >= pt->len) pt->sts = 4;   // L = 0: straight to the checksum
        return 0;
    case 3:
        pt->sum = uint8_t(pt->sum + c);
        if (pt->cnt >= pt->len) pt->sts = 4;
        return 0;
    case 4:
        if (c != pt->sum) {
            rt_printf("sec_recv:checksum error!\r\n");
            sec_recv_reset(pt, 1);
            return 0;
        }
        pt->sts = 5;
        return 0;
    case 5: {
        if (c != SEC_END) {
            sec_recv_reset(pt, 1);
            return 0;
        }
        const int n = pt->cnt;
        int r;
        {
            // Held across both steps so that sec_app cannot run between a login and the update of
            // us0, where it would see a new session with an old time and end it.
            std::lock_guard<std::recursive_mutex> g(g_sec_lock);
            r = sec_msg_deal(chn, pt->buf, n, out, b101);
            // Only a frame that was accepted or answered renews the session time. Dropped frames
            // do not keep a session alive.
            if (r >= 0 && valid_chn(chn)) g_sec_lnk[chn].us0 = now_us();
        }
        if (r < 0) {
            rt_printf("sec_msg_deal:ret=%d.\r\n", r);
            s_stat_rx_errframe(chn);
        }
        sec_recv_reset(pt, 0);
        mainloop_wakeup(reinterpret_cast<void*>(1));
        return r;
    }
    default:
        sec_recv_reset(pt, 1);
        return 0;
    }
}

// Wraps one message and gives the length of the frame in out, without the two-byte length that
// replies carry. Negative when it cannot be sent; an encrypted message needs the master's random
// number, so its login must have come first.
int sec_encrpt_iec(int chn, uint8_t ti, uint8_t cot, uint8_t se, const uint8_t* in, int in_len, uint8_t* out,
                   int out_size)
{
    if (!valid_chn(chn) || in == nullptr || out == nullptr || in_len <= 0 || in_len > SEC_MSG_MAX) return -1;
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    sec_lnk& l = g_sec_lnk[chn];
    uint8_t at = 0, jm = 0;
    _sec_get_app_type(ti, cot, se, &at, &jm);
    // Leaves types 0, 2, 4 and 6, the ones without a signature.
    if (at == 1 || at == 3 || at == 5 || at == 7 || at > 7) {
        rt_printf("上行规约数据没有签名\r\n");
        return -2;
    }
    // Application data from offset 16 of the work buffer, after room for the master's random number.
    uint8_t* a = g_sec_out + 16;
    int k = 0;
    a[k++] = at;
    a[k++] = uint8_t(in_len);
    std::memcpy(a + k, in, size_t(in_len));
    k += in_len;
    uint8_t ext[14];
    int e = 0;
    // Type 4 gets the time, type 2 the random number, type 6 both in this order. The lengths 6, 8
    // and 14 are those that ext_len_of expects on the receiving side.
    if (at >= 4) {
        local_time6(ext);
        e = 6;
    }
    if (at == 2 || at == 6) {
        uint8_t rnd[8];
        if (esam_get_random(rnd, 8) != 8) return -1;
        std::memcpy(ext + e, rnd, 8);
        e += 8;
        if (at == 2) {
            // Kept for the peer's signed answer, which must return it. Each new one replaces the
            // last, so only the latest can be answered.
            std::memcpy(l.zd_random, rnd, 8);
            l.zd_valid = true;
        }
    }
    put_be16(a + k, e);
    k += 2;
    std::memcpy(a + k, ext, size_t(e));
    k += e;
    uint8_t fr[SEC_FRAME_MAX];
    int body;
    if (jm) {
        if (!l.zz_valid) return -1;
        std::memcpy(g_sec_out, l.zz_random, 16);
        // The application data already lies 16 bytes into the buffer, so prefix and data form one
        // block. The limit leaves 2 bytes for the header and 6 for the framing.
        const int cl = esam_encrypt(g_sec_out, 16 + k, fr + 2, SEC_FRAME_MAX - 8);
        if (cl <= 0) return -3;
        fr[0] = 0x00;
        fr[1] = SEC_FLAG_ENC | 0x01;
        body = cl + 2;
    } else {
        fr[0] = 0x00;
        fr[1] = 0x01;
        std::memcpy(fr + 2, a, size_t(k));
        body = k + 2;
    }
    if (body + 6 > out_size) return -1;
    return _sec_pack(out, fr, body);
}

void sec_lnk_reset(int chn)
{
    if (!valid_chn(chn)) return;
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    sec_lnk& l = g_sec_lnk[chn];
    // Drops the login, the random numbers, pieces half collected and the remembered signatures at
    // once; the peer has to log in again.
    std::memset(&l, 0, sizeof l);
    l.md5_ret = -1;
}

// To be called before an update begins: it forgets the last outcome, so sec_md5_result gives -1
// until a new signed check has arrived.
void sec_md5_start(int chn)
{
    if (!valid_chn(chn)) return;
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    g_sec_lnk[chn].md5_ret = -1;
    g_sec_lnk[chn].md5_checked = false;
    std::memset(g_sec_lnk[chn].md5, 0, 16);
}

int sec_md5_result(int chn, const uint8_t md5[16])
{
    if (!valid_chn(chn) || md5 == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    const sec_lnk& l = g_sec_lnk[chn];
    if (!l.md5_checked) return -1;
    // The error of the signed check comes first. The digests are compared only after a good
    // signature, which ties the caller's data to the file that was signed.
    if (l.md5_ret != 0) return l.md5_ret;
    return std::memcmp(l.md5, md5, 16) == 0 ? 0 : SEC_ERR_SIGN;
}

int sec_update_verify(int chn, const uint8_t* data, uint32_t len)
{
    if (data == nullptr && len != 0) return -1;
    uint8_t md5[16];
    Md5 m;
    // Empty data may come with a null pointer; the digest is then the one of an empty input.
    if (len != 0) m.update(data, len);
    m.final(md5);
    return sec_md5_result(chn, md5);
}

int sec_md5_echo(int chn, uint8_t* out)
{
    if (!valid_chn(chn) || out == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    // Without a finished check the code is -1, which goes out as the two bytes 0xFF 0xFF.
    const int ret = g_sec_lnk[chn].md5_checked ? g_sec_lnk[chn].md5_ret : -1;
    const uint8_t d[7] = {0x00, 0x00, 0x1F, 0x00, 0x02, uint8_t(ret >> 8), uint8_t(ret)};
    return _sec_pack(out, d, sizeof d);
}

void sec_app(void)
{
    std::lock_guard<std::recursive_mutex> g(g_sec_lock);
    // Read after the lock is taken. A time read earlier could be older than a us0 set meanwhile,
    // and the unsigned difference would become huge and end a live session.
    const uint64_t now = now_us();
    // A session may be silent for twice the time window: with dSM2Time at 60 it ends after more
    // than 120 seconds.
    const uint64_t limit = 2ull * uint64_t(tRunPara.dSM2Time) * 1000000ull;
    for (int i = 0; i < SEC_CHN_NUM; ++i) {
        sec_lnk& l = g_sec_lnk[i];
        if (l.status == SEC_ST_IDLE) continue;
        if (now - l.us0 > limit) {
            // Clears only the state, the peer and the time. The next login sets new random numbers
            // in place of the old ones.
            l.status = SEC_ST_IDLE;
            l.obj = 0;
            l.us0 = 0;
            rt_printf("通道%d认证状态退出.\r\n", i);
        }
    }
}
