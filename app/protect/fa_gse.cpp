// fa_gse.cpp — GOOSE publisher and subscriber of the distributed FA (see fa_gse.h).
#include "fa_gse_priv.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fa_goose_priv.h"
#include "plat_clock.h"
#include "plat_eth.h"
#include "plat_thread.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "soe.h"

// ---- configuration ------------------------------------------------------------------

namespace {

// The cast to uint8_t matters: isspace on a negative char is undefined behaviour, and a UTF-8 byte
// in the file would be one. A string of nothing but spaces comes back empty.
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(uint8_t(s[a]))) ++a;
    while (b > a && std::isspace(uint8_t(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Parses the whole string or fails, leaving *out untouched on failure. Base 0 lets the prefix
// choose the radix: "0x10" gives 16, "010" is octal and gives 8, and "08" is refused because
// parsing stops at the 8.
bool num(const std::string& v, uint32_t max, uint32_t* out)
{
    if (v.empty() || v.size() > 12) return false;
    char* end = nullptr;
    const unsigned long x = std::strtoul(v.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || x > max) return false;
    *out = uint32_t(x);
    return true;
}

bool mac_of(const std::string& v, uint8_t* mac)
{
    unsigned m[6];
    char tail;
    // The trailing %c catches extra text: "01-0C-CD-01-00-05x" converts seven items instead of six
    // and is refused. mac is written only after every check has passed, so a bad value leaves it
    // as it was.
    if (std::sscanf(v.c_str(), "%2x-%2x-%2x-%2x-%2x-%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &tail) != 6)
        return false;
    // GOOSE multicast range 01-0C-CD-01-00-00 .. 01-0C-CD-01-01-FF.
    if (m[0] != 0x01 || m[1] != 0x0C || m[2] != 0xCD || m[3] != 0x01 || m[4] > 0x01) return false;
    for (int k = 0; k < 6; ++k) mac[k] = uint8_t(m[k]);
    return true;
}

bool vis(const std::string& v) { return !v.empty() && v.size() <= 129; }

}  // namespace

// Reads the text line by line, with section deciding which keys are legal and where they are
// stored. Returns 0, or -1 at the first fault with the line number in *err (err may be null). *cfg
// is cleared first, so nothing from an earlier parse survives.
int gse_cfg_parse(const std::string& text, gse_cfg* cfg, std::string* err)
{
    *cfg = gse_cfg{};
    int section = 0;   // 0 head, 1 publish, 2 subscribe
    size_t pos = 0;
    int line_no = 0;
    auto fail = [&](const std::string& why) {
        if (err) *err = "line " + std::to_string(line_no) + ": " + why;
        return -1;
    };
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline is still read; pos then moves past the end and stops the
        // loop.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        // The cut is made before keys are looked at, so neither character can be part of a value.
        const size_t c = line.find_first_of(";#");
        if (c != std::string::npos) line = line.substr(0, c);
        line = trim(line);
        if (line.empty()) continue;
        if (line.size() > 200) return fail("too long");
        if (line == "[publish]") {
            if (cfg->has_pub) return fail("second [publish]");
            cfg->has_pub = true;
            section = 1;
            continue;
        }
        if (line == "[subscribe]") {
            // The limit keeps each subscription index inside s_stream, which has FAG_PUB_NUM slots
            // and shares its index with cfg->sub.
            if (cfg->sub.size() >= FAG_PUB_NUM) return fail("more than 16 publishers");
            cfg->sub.emplace_back();
            section = 2;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("no '='");
        const std::string k = trim(line.substr(0, eq)), v = trim(line.substr(eq + 1));
        uint32_t x = 0;
        if (section == 0) {
            if (k != "interface" || v.empty() || v.size() > 15) return fail("unknown or bad key " + k);
            cfg->ifname = v;
        } else if (section == 1) {
            // The value checks are part of the conditions, so a known key with a bad value falls
            // through to the last else and gives the same error as an unknown key. The empty
            // branch for mac is intended: mac_of has already stored the address.
            gse_pub_cfg& p = cfg->pub;
            if (k == "appid" && num(v, 0x3FFF, &x)) p.appid = uint16_t(x);
            else if (k == "mac" && mac_of(v, p.mac)) {
            } else if (k == "gocbRef" && vis(v)) p.gocbRef = v;
            else if (k == "datSet" && vis(v)) p.datSet = v;
            else if (k == "goID" && vis(v)) p.goID = v;
            else if (k == "confRev" && num(v, 0xFFFFFFFFu, &x)) p.confRev = x;
            else if (k == "vlan" && num(v, 4095, &x)) p.vlan = int(x);
            else return fail("unknown or bad key " + k);
        } else {
            gse_sub_cfg& s = cfg->sub.back();
            if (k == "appid" && num(v, 0x3FFF, &x)) s.appid = uint16_t(x);
            else if (k == "gocbRef" && vis(v)) s.gocbRef = v;
            else if (k == "datSet" && vis(v)) s.datSet = v;
            else if (k == "confRev" && num(v, 0xFFFFFFFFu, &x)) s.confRev = x;
            else if (k == "entries" && num(v, 64, &x) && x > 0) {
                s.entries = int(x);
                // Every entry starts unmapped (-1), and unmapped entries are received but written
                // nowhere. A repeated "entries" line would drop the mappings read so far.
                s.input.assign(x, -1);
            } else if (k.rfind("entry", 0) == 0 && k.size() > 5) {
                uint32_t e = 0;
                const int in = fa_g_key_index(v.c_str());
                // "entries" must come before the entryN lines: until then s.entries is 0 and every
                // index is refused. Indices count from 0, so with entries = 4 the valid keys are
                // entry0 to entry3.
                if (!num(k.substr(5), 63, &e) || int(e) >= s.entries || in < 0) return fail("bad entry " + k);
                s.input[e] = in;
            } else {
                return fail("unknown or bad key " + k);
            }
        }
    }
    // These checks need the complete file, so they run after the loop and report the number of the
    // last line. Both sections are optional; an interface alone is a valid configuration.
    if (cfg->ifname.empty()) return fail("no interface");
    if (cfg->has_pub && (cfg->pub.gocbRef.empty() || cfg->pub.datSet.empty())) return fail("publish: gocbRef, datSet");
    for (const auto& s : cfg->sub)
        if (s.gocbRef.empty() || s.datSet.empty() || s.entries == 0) return fail("subscribe: gocbRef, datSet, entries");
    return 0;
}

// ---- BER ------------------------------------------------------------------------

namespace {

// BER definite length in its shortest form: 100 is the single byte 64, 200 becomes 81 C8 and 300
// becomes 82 01 2C (hex).
void put_len(std::vector<uint8_t>& b, size_t n)
{
    if (n < 0x80) {
        b.push_back(uint8_t(n));
    } else if (n <= 0xFF) {
        b.push_back(0x81);
        b.push_back(uint8_t(n));
    } else {
        b.push_back(0x82);
        b.push_back(uint8_t(n >> 8));
        b.push_back(uint8_t(n));
    }
}
void put_tlv(std::vector<uint8_t>& b, uint8_t tag, const uint8_t* v, size_t n)
{
    b.push_back(tag);
    put_len(b, n);
    b.insert(b.end(), v, v + n);
}
void put_str(std::vector<uint8_t>& b, uint8_t tag, const std::string& s)
{
    put_tlv(b, tag, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
// Unsigned value as a minimal two's-complement BER integer.
void put_uint(std::vector<uint8_t>& b, uint8_t tag, uint32_t v)
{
    uint8_t t[5];
    int n = 0;
    for (int k = 3; k >= 0; --k) t[n++] = uint8_t(v >> (8 * k));
    // Drops leading zero bytes, but stops while the next byte has its top bit set, since the value
    // would then read as negative. For 128 the bytes 00 00 00 80 shrink to 00 80; for 0 one byte
    // 00 remains.
    int s = 0;
    while (s < 3 && t[s] == 0 && !(t[s + 1] & 0x80)) ++s;
    uint8_t o[5];
    int m = 0;
    // A value of 0x80000000 or more has no zero byte to keep, so one is added and the integer
    // takes five bytes.
    if (t[s] & 0x80) o[m++] = 0;
    for (int k = s; k < 4; ++k) o[m++] = t[k];
    put_tlv(b, tag, o, size_t(m));
}

// Cursor over BER elements in a buffer it does not own. tlv() returns pointers into that buffer,
// so they are valid only as long as the frame is. A failed read leaves p and n in place.
struct Rd {
    const uint8_t* p;
    size_t n;
    bool ok = true;
    bool tlv(uint8_t* tag, const uint8_t** v, size_t* len)
    {
        if (n < 2) return ok = false;
        *tag = p[0];
        size_t l = p[1], h = 2;
        if (l & 0x80) {
            const size_t k = l & 0x7F;
            // Refuses the indefinite form (k == 0) and lengths of more than two bytes, and makes
            // sure the length bytes themselves are present. That also guarantees h <= n, so n - h
            // below cannot wrap.
            if (k == 0 || k > 2 || n < 2 + k) return ok = false;
            l = 0;
            for (size_t j = 0; j < k; ++j) l = l << 8 | p[2 + j];
            h = 2 + k;
        }
        if (n - h < l) return ok = false;
        *v = p + h;
        *len = l;
        p += h + l;
        n -= h + l;
        return true;
    }
};
bool get_uint(const uint8_t* v, size_t n, uint32_t* out)
{
    // Accepts non-negative integers only. Five bytes are allowed just for the leading zero that
    // put_uint adds to values from 0x80000000 up.
    if (n == 0 || n > 5 || (v[0] & 0x80)) return false;
    if (n == 5 && v[0] != 0) return false;
    uint64_t x = 0;
    for (size_t k = 0; k < n; ++k) x = x << 8 | v[k];
    if (x > 0xFFFFFFFFu) return false;
    *out = uint32_t(x);
    return true;
}

}  // namespace

// Builds from the inside out, because each length must be known before its header is written: the
// PDU fields, then the 0x61 wrapper, then the Ethernet header. t8 must point to 8 bytes and values
// to n entries. A value above 0 is sent as TRUE, anything else as FALSE.
std::vector<uint8_t> gse_encode(const gse_pub_cfg& p, const uint8_t* src, uint32_t tal, const uint8_t* t8,
                                uint32_t stNum, uint32_t sqNum, const int* values, int n)
{
    std::vector<uint8_t> pdu;
    put_str(pdu, 0x80, p.gocbRef);
    put_uint(pdu, 0x81, tal);
    put_str(pdu, 0x82, p.datSet);
    if (!p.goID.empty()) put_str(pdu, 0x83, p.goID);
    put_tlv(pdu, 0x84, t8, 8);
    put_uint(pdu, 0x85, stNum);
    put_uint(pdu, 0x86, sqNum);
    const uint8_t f = 0x00;
    put_tlv(pdu, 0x87, &f, 1);            // simulation FALSE
    put_uint(pdu, 0x88, p.confRev);
    put_tlv(pdu, 0x89, &f, 1);            // ndsCom FALSE
    put_uint(pdu, 0x8A, uint32_t(n));
    std::vector<uint8_t> all;
    for (int k = 0; k < n; ++k) {
        const uint8_t b = values[k] > 0 ? 0x01 : 0x00;
        put_tlv(all, 0x83, &b, 1);        // Data: boolean
    }
    put_tlv(pdu, 0xAB, all.data(), all.size());
    std::vector<uint8_t> apdu;
    put_tlv(apdu, 0x61, pdu.data(), pdu.size());

    std::vector<uint8_t> fr(p.mac, p.mac + 6);
    fr.insert(fr.end(), src, src + 6);
    if (p.vlan > 0) {
        // Priority 4 sits in the top three bits and the VLAN id in the low twelve: VLAN 5 gives
        // 0x8005. With vlan 0 or below the tag is left out.
        const uint16_t tci = uint16_t(4u << 13 | (uint32_t(p.vlan) & 0x0FFF));
        fr.insert(fr.end(), {0x81, 0x00, uint8_t(tci >> 8), uint8_t(tci)});
    }
    // The length field counts from the APPID on, so it includes the 8 bytes of APPID, length and
    // two reserved words.
    const size_t len = 8 + apdu.size();
    fr.insert(fr.end(), {0x88, 0xB8, uint8_t(p.appid >> 8), uint8_t(p.appid), uint8_t(len >> 8), uint8_t(len), 0, 0, 0, 0});
    fr.insert(fr.end(), apdu.begin(), apdu.end());
    return fr;
}

// Returns 0 for a complete frame, -1 when it is not GOOSE at all and -2 when it is GOOSE but
// malformed. on_frame relies on this split: -1 is ignored, -2 can be reported. After -2, *f holds
// whatever was read up to the fault.
int gse_decode(const uint8_t* b, size_t len, gse_frame* f)
{
    *f = gse_frame{};
    if (len < 14) return -1;
    size_t o = 12;
    uint16_t et = uint16_t(b[o] << 8 | b[o + 1]);
    if (et == 0x8100) {
        if (len < 18) return -1;
        f->vlan = true;
        o += 4;
        et = uint16_t(b[o] << 8 | b[o + 1]);
    }
    if (et != GSE_ETHERTYPE) return -1;
    o += 2;
    if (len < o + 8) return -2;
    f->appid = uint16_t(b[o] << 8 | b[o + 1]);
    const size_t L = size_t(b[o + 2] << 8 | b[o + 3]);
    // Bytes beyond L are tolerated, since short Ethernet frames are padded; an L that runs past
    // the received data is not.
    if (L < 8 || o + L > len) return -2;
    Rd r{b + o + 8, L - 8};
    uint8_t tag;
    const uint8_t* v;
    size_t n;
    if (!r.tlv(&tag, &v, &n) || tag != 0x61) return -2;
    Rd p{v, n};
    // One bit for each mandatory field; all eight must be set (255) at the end. goID, the time
    // stamp, simulation and ndsCom have no bit and may be absent.
    int seen = 0;
    while (p.n > 0) {
        if (!p.tlv(&tag, &v, &n)) return -2;
        const std::string s(reinterpret_cast<const char*>(v), n);
        switch (tag) {
        case 0x80: f->gocbRef = s; seen |= 1; break;
        case 0x81: if (!get_uint(v, n, &f->tal)) return -2; seen |= 2; break;
        case 0x82: f->datSet = s; seen |= 4; break;
        case 0x83: f->goID = s; break;
        case 0x84: if (n != 8) return -2; std::memcpy(f->t, v, 8); break;
        case 0x85: if (!get_uint(v, n, &f->stNum)) return -2; seen |= 8; break;
        case 0x86: if (!get_uint(v, n, &f->sqNum)) return -2; seen |= 16; break;
        case 0x87: if (n != 1) return -2; f->simulation = v[0] != 0; break;
        case 0x88: if (!get_uint(v, n, &f->confRev)) return -2; seen |= 32; break;
        case 0x89: if (n != 1) return -2; f->ndsCom = v[0] != 0; break;
        case 0x8A: if (!get_uint(v, n, &f->numDatSetEntries)) return -2; seen |= 64; break;
        case 0xAB: {
            Rd d{v, n};
            while (d.n > 0) {
                uint8_t t2;
                const uint8_t* v2;
                size_t n2;
                if (!d.tlv(&t2, &v2, &n2)) return -2;
                // A member that is not a one-byte boolean is kept as -1, so later members keep
                // their positions. on_frame then refuses the whole frame.
                f->data.push_back(t2 == 0x83 && n2 == 1 ? (v2[0] != 0 ? 1 : 0) : -1);
            }
            seen |= 128;
            break;
        }
        default: break;
        }
    }
    return seen == 255 ? 0 : -2;
}

// ---- the layer --------------------------------------------------------------------

namespace {

// Reception state of one publisher, at the same index as its entry in s_cfg.sub. While have_st is
// false the next good frame writes the inputs whatever its stNum.
struct Stream {
    int64_t deadline_ns = 0;   // timeAllowedToLive of the last frame runs out
    bool alive = false;
    bool have_st = false;
    uint32_t stNum = 0;
};

gse_cfg s_cfg;
int s_fd = -1;
uint8_t s_mac[6];
pthread_t s_tid;
std::atomic<bool> s_run{false};
// Tells who may touch s_cfg and s_stream, which have no lock: the thread while true, the caller's
// functions while false.
bool s_started = false;
Stream s_stream[FAG_PUB_NUM];

void code_set(int code, int on)
{
    // An event is recorded only when the state differs from what soe_check reports, so repeated
    // calls with the same value add no rows.
    if (on && !soe_check(uint32_t(code))) soe_record_ev(uint16_t(code), 1, 0, 0, 0);
    else if (!on && soe_check(uint32_t(code))) soe_record_ev(uint16_t(code), 0, 0, 0, 0);
}

void utc_now(uint8_t* t8)
{
    const int64_t ns = plat_clock_realtime_ns();
    const uint64_t s = uint64_t(ns / 1000000000);
    // Fraction of a second in units of 1/2^24: half a second gives 0x800000, sent as 80 00 00. The
    // shifted product stays below 2^54, so it fits in 64 bits.
    const uint64_t frac = (uint64_t(ns % 1000000000) << 24) / 1000000000;
    t8[0] = uint8_t(s >> 24), t8[1] = uint8_t(s >> 16), t8[2] = uint8_t(s >> 8), t8[3] = uint8_t(s);
    t8[4] = uint8_t(frac >> 16), t8[5] = uint8_t(frac >> 8), t8[6] = uint8_t(frac);
    t8[7] = 0x0A;   // time quality: 10 bits of accuracy
}

// A lost stream's inputs are invalid until its publisher is heard again: its next
// frame writes them whatever its state number (a publisher back after a broken
// link repeats its unchanged state with the same stNum).
void lose(int j)
{
    s_stream[j].alive = false;
    s_stream[j].have_st = false;
    for (int in : s_cfg.sub[size_t(j)].input)
        if (in >= 0) tFAg.inval[in].store(-1, std::memory_order_relaxed);
}

// Every stream whose last frame's timeAllowedToLive has run out is lost.
void expire()
{
    const int64_t t = plat_clock_monotonic_ns();
    for (size_t j = 0; j < s_cfg.sub.size() && j < size_t(FAG_PUB_NUM); ++j)
        if (s_stream[j].alive && t > s_stream[j].deadline_ns) lose(int(j));
}

void on_frame(const uint8_t* b, int n)
{
    gse_frame f;
    const int r = gse_decode(b, size_t(n), &f);
    if (r == -1) return;
    int j = -1;
    // A malformed frame may have failed before its gocbRef was read, so it is matched by APPID
    // alone. If several subscriptions match, the last one wins.
    for (size_t k = 0; k < s_cfg.sub.size(); ++k)
        if (s_cfg.sub[k].appid == f.appid && (r != 0 || s_cfg.sub[k].gocbRef == f.gocbRef)) j = int(k);
    if (j < 0) return;   // not a stream of ours: ignored
    const gse_sub_cfg& c = s_cfg.sub[size_t(j)];
    if (r != 0) {
        fa_g_decode(-1);
        return;
    }
    // A simulated frame is dropped before the deadline is renewed, so it cannot keep a stream
    // alive.
    if (f.simulation) return;
    // The frame must agree with the configuration in every respect before any input is written. A
    // refused frame does not renew the deadline either, so a publisher that sends only such frames
    // is lost in time.
    bool ok = f.datSet == c.datSet && f.confRev == c.confRev && f.numDatSetEntries == uint32_t(c.entries) &&
              f.data.size() == size_t(c.entries) && !f.ndsCom;
    for (int v : f.data) ok = ok && v >= 0;
    if (!ok) {
        fa_g_decode(-1);
        return;
    }
    Stream& st = s_stream[j];
    fa_g_gocbrecvdT(j);
    st.alive = true;
    // tal is in milliseconds: 10000 puts the deadline 10 s ahead.
    st.deadline_ns = plat_clock_monotonic_ns() + int64_t(f.tal) * 1000000;
    // Repeats with the same stNum only renew the deadline; the inputs are written on a new state
    // or on the first frame after a loss.
    if (!st.have_st || f.stNum != st.stNum) {
        st.have_st = true;
        st.stNum = f.stNum;
        for (int e = 0; e < c.entries; ++e)
            if (c.input[size_t(e)] >= 0) tFAg.inval[c.input[size_t(e)]].store(f.data[size_t(e)], std::memory_order_relaxed);
    }
}

// Publisher and subscriber share this one loop. A new state goes out at once with stNum raised and
// sqNum 0; repeats raise sqNum.
void* gse_thread(void*)
{
    uint32_t stNum = 0, sqNum = 0, interval = GSE_T0_MS;
    int values[FAG_OUT_NUM] = {};
    uint8_t t8[8] = {};
    int64_t next_ns = 0;
    bool first = true;
    uint8_t buf[1600];
    while (s_run.load()) {
        const int64_t now = plat_clock_monotonic_ns();
        if (s_cfg.has_pub && g_bgseEnable.load(std::memory_order_relaxed)) {
            // The request is cleared before the outputs are read, so a change made during the read
            // raises a new request for the next pass. While publishing is disabled the request
            // stays pending.
            const bool change = tFAg.bSend.exchange(0, std::memory_order_acquire) != 0;
            bool send = false;
            if (change || first) {
                int nv[FAG_OUT_NUM];
                for (int k = 0; k < FAG_OUT_NUM; ++k) nv[k] = tFAg.outval[k].load(std::memory_order_relaxed) > 0;
                // A request that leaves all outputs as they were sends nothing and keeps stNum, so
                // subscribers see a new state only for a real change. The first pass sends
                // regardless, with stNum 1.
                if (first || std::memcmp(nv, values, sizeof nv) != 0) {
                    std::memcpy(values, nv, sizeof nv);
                    ++stNum;
                    sqNum = 0;
                    utc_now(t8);
                    interval = first ? GSE_T0_MS : GSE_TMIN_MS;
                    send = true;
                    for (int k = 0; k < FAG_OUT_NUM; ++k)
                        rt_printf("%s=%d\r\n", g_goose_send_key[k], values[k]);
                }
                first = false;
            } else if (now >= next_ns) {
                ++sqNum;
                // Gaps after a change grow from GSE_TMIN_MS to twice, four times and so on, until
                // GSE_T0_MS caps them. Each frame announces 2 * interval as its time to live,
                // which leaves room for one lost repeat.
                interval = interval * 2 > GSE_T0_MS ? GSE_T0_MS : interval * 2;
                send = true;
            }
            if (send) {
                const std::vector<uint8_t> fr =
                    gse_encode(s_cfg.pub, s_mac, 2 * interval, t8, stNum, sqNum, values, FAG_OUT_NUM);
                const int err = plat_eth_send(s_fd, fr.data(), fr.size()) != 0;
                // Acts only when the send result flips, so a lasting failure is recorded once and
                // its end once.
                if (err != (tFAg.syscomerr.load() != 0)) {
                    tFAg.syscomerr.store(err);
                    code_set(FAG_CODE_SYS, err);
                }
                next_ns = now + int64_t(interval) * 1000000;
            }
        }
        // Runs even with publishing disabled. The expiry check comes after the frame is handled,
        // so a frame just received renews its stream first.
        const int n = plat_eth_recv(s_fd, buf, sizeof buf, 1);
        if (n > 0) on_frame(buf, n);
        expire();
    }
    return nullptr;
}

}  // namespace

// Returns 0 when loaded, 1 when the file cannot be loaded (the configuration is then empty) and -1
// on a parse error or while the thread runs. Stream states are reset because their indices refer
// to the old configuration.
int fa_gse_load_cfg(void)
{
    if (s_started) return -1;
    for (Stream& st : s_stream) st = Stream{};
    uint8_t* text = nullptr;
    size_t size = 0;
    if (rt_file_load(FA_GSE_CFG, 0, &text, &size) != 0) {
        s_cfg = gse_cfg{};
        return 1;
    }
    const std::string t(reinterpret_cast<const char*>(text), size);
    std::free(text);
    std::string err;
    if (gse_cfg_parse(t, &s_cfg, &err) != 0) {
        rt_printf("goose.cfg: %s\r\n", err.c_str());
        return -1;
    }
    return 0;
}

// Feeds a frame by hand through the same path as the thread, and does nothing while the thread
// runs.
void fa_gse_receive(const uint8_t* frame, int len)
{
    if (s_started || frame == nullptr || len <= 0) return;
    on_frame(frame, len);
}

void fa_gse_expire(void)
{
    if (!s_started) expire();
}

// Returns 0 when running, including on a repeated call, or the non-zero result of the load, or -1
// if the interface or thread fails.
int fa_gse_init(void)
{
    if (s_started) return 0;
    const int c = fa_gse_load_cfg();
    if (c != 0) return c;
    s_fd = plat_eth_open(s_cfg.ifname.c_str(), s_mac);
    if (s_fd < 0) {
        rt_printf("goose: interface %s cannot be opened\r\n", s_cfg.ifname.c_str());
        code_set(FAG_CODE_LIB, 1);
        return -1;
    }
    // Lowest mapped input of the first subscription, or -1 if there is none: inputs 3, -1, 1 give
    // 1.
    int first = -1;
    if (!s_cfg.sub.empty())
        for (int in : s_cfg.sub[0].input)
            if (in >= 0 && (first < 0 || in < first)) first = in;
    fa_g_extinit(int(s_cfg.sub.size()), first);
    // Must be set before the thread starts, or its loop could end at once. If creation fails, the
    // flag and the socket are undone so that a later call can try again.
    s_run.store(true);
    PLAT_THREAD_ATTR a{"goose", SCHED_OTHER, 0, -1, false};
    if (plat_thread_create(&s_tid, &a, gse_thread, nullptr) != 0) {
        s_run.store(false);
        plat_eth_close(s_fd);
        s_fd = -1;
        return -1;
    }
    s_started = true;
    return 0;
}

void fa_gse_exit(void)
{
    if (!s_started) return;
    s_run.store(false);
    // The join must come before the close, because the thread uses s_fd until it leaves its loop.
    // Clearing s_started last allows a new init.
    pthread_join(s_tid, nullptr);
    plat_eth_close(s_fd);
    s_fd = -1;
    s_started = false;
}
