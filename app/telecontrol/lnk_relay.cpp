// lnk_relay.cpp — forwarded points of cascaded devices and the relay of
// commands and parameter requests (see lnk.h).
#include "lnk.h"
#include "lnk_par.h"
#include "lnk_priv.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "adc.h"
#include "iec101.h"
#include "iec101_priv.h"
#include "iec104.h"
#include "iec104_app.h"
#include "hs_app.h"
#include "iec104_app_priv.h"
#include "iec104_priv.h"
#include "iec_comm.h"
#include "modbus.h"
#include "plat_clock.h"
#include "rt_le.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl_link.h"

// Stores the points received from cascaded devices and carries commands and parameter requests
// down to them and their answers back up. A relay occupies the slot numbered by its DO row's
// owner: a starter fills entry 0 and raises the slot's bit in the link's send word, the polling
// sends the entry and drops the bit, a receive handler fills entry 1 (confirmation) or 2
// (termination), and an outstation forwards these and releases the slot. Received points are
// looked up in the link tables by channel and address and end in the switch objects, the event
// record or the outstations' fault rings.
LINKYK g_lnk_yk[LNK_SLOT_NUM];
// Separate from the command slots, so one owner can have a command and a parameter request under
// way at the same time.
LINKPAR g_link_par[LNK_SLOT_NUM];

uint32_t lnk_ticks(void) { return dTCounter.load(std::memory_order_relaxed); }
// The 32-bit count wraps after about 71 minutes. Differences must therefore be taken in uint32_t,
// which stay right across the wrap for shorter intervals.
uint32_t lnk_us(void) { return uint32_t(uint64_t(plat_clock_monotonic_ns()) / 1000u); }

bool lnk_traced(const IECLINK* pt)
{
    return g_print_lnk.load(std::memory_order_relaxed) &&
           (g_print_port.load(std::memory_order_relaxed) & (1u << pt->chnl));
}

// The answer time-out: a stored 0 (a key written "retrytime = 5", cut at its
// first blank) would repeat every pass; it counts as the default.
uint32_t lnk_retry_ticks(const IECLINK* pt) { return pt->retrytime ? pt->retrytime : LNK_RETRY_DEFAULT; }

// Adds a fixed 28800 s (8 hours) to the clock instead of asking the system for a time zone. The
// milliseconds go out low byte first: 30500 (0x7724) gives d[0] = 0x24 and d[1] = 0x77.
void lnk_local_cp56(uint8_t* d)
{
    struct timespec ts{};
    const int64_t ns = plat_clock_realtime_ns() + int64_t(28800) * 1000000000;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    rtc_time_t r{};
    timespec_to_rtc(ts, &r, 1);
    d[0] = uint8_t(r.ms);
    d[1] = uint8_t(r.ms >> 8);
    d[2] = r.min;
    d[3] = r.hour;
    d[4] = r.day;
    d[5] = r.month;
    d[6] = uint8_t(r.year);
}

namespace {

constexpr int LOG_OPERATE = 1;


// This and the three counts below read 0 while the header or the table is missing, so loops and
// index checks that use them need no null test of their own.
uint16_t do_rows() { return g_table_head && g_do_table ? uint16_t(g_table_head->do_num) : 0; }
uint32_t ac_rows() { return g_table_head && g_ac_table ? g_table_head->ac_num : 0; }
uint32_t dd_rows() { return g_table_head && g_dd_table ? g_table_head->dd_num : 0; }
uint32_t di_rows() { return g_table_head && g_di_table ? g_table_head->di_num : 0; }

// The serial cascade channel of link identifier `id` (64 and above), -1 none.
int serial_of(int id)
{
    if (id < 64 || id > 255) return -1;
    // The upper three bits hold the channel plus 2, the lower five the device: 99 (0x63) is
    // channel 1, device 3. Identifiers 64 to 255 thus cover channels 0 to 5.
    const int ch = (id >> 5) - 2;
    if (ch < 0 || ch > 5) return -1;
    return ch;
}

uint16_t proto_of(int ch) { return g_iec_chnl[ch].wProtocol.load(std::memory_order_relaxed); }
bool is_cascade(int ch) { return proto_of(ch) == IEC_PROTO_LNK101 || proto_of(ch) == IEC_PROTO_LNK101_PH; }
// The buffer is taken as an IECLINK without a look at the protocol, so callers first make sure
// that the channel runs a cascade protocol.
IECLINK* serial_link(int ch) { return g_tRsComm[ch].ptBuf ? g_tRsComm[ch].ptBuf->as<IECLINK>() : nullptr; }

// A slot serves another point while it is marked and its time has not run out
// (the master stations' security time, at least 1 s).
template <class Slot>
bool slot_taken(const Slot& s, uint16_t cp_m, uint16_t chnl)
{
    if (!s.busy) return false;
    // The same point on the same link may start again at once, which lets a further step of its
    // own command replace the earlier one.
    if (s.cp_m == cp_m && s.chnl == chnl) return false;
    const uint32_t limit_s = tRunPara.dSM2Time ? tRunPara.dSM2Time : 1;
    // The product is formed in 64 bits, since a limit above 4294 s would overflow 32 bits in
    // microseconds.
    return uint64_t(lnk_us() - s.us0_start) <= uint64_t(limit_s) * 1000000u;
}

// Only the low two bytes of an address are used.
bool addr_fits(int al, int off, int len) { return off + al <= len; }

// Walks the information objects of an ASDU's `vsq`: each with its address, or
// in a sequence (SQ) the first address counted up; `f(address, element)` gets
// each element of `el` bytes. Stops where the ASDU ends before an address or
// an element would.
template <class F>
void each_object(uint8_t vsq, int al, const uint8_t* ps, int len, int el, F f)
{
    const int n = vsq & 0x7F;
    const bool sq = vsq & 0x80;
    int off = 0;
    uint16_t a = 0;
    for (int k = 0; k < n; ++k) {
        // With vsq 0x83 and first address 0x4001 the callback gets 0x4001, 0x4002 and 0x4003 from
        // one stored address; with vsq 0x03 an address is read before each element.
        if (k == 0 || !sq) {
            if (!addr_fits(al, off, len)) return;
            a = get_le16(ps + off);
            // Steps over the third address byte too when `al` is 3, although the address is built
            // from the first two.
            off += al;
        } else {
            ++a;
        }
        // A truncated element ends the walk; the elements before it have already been handed out.
        if (off + el > len) return;
        f(a, ps + off);
        off += el;
    }
}

void store_ac(const ac_table& row, int64_t v, uint8_t qds)
{
    // Index numbers count from 1, and 0 means that the row has no place to store to.
    if (row.indexno == 0) return;
    const int k = row.indexno - 1;
    // Owner 0 stands for the station's public values, which are stored without a quality; owners
    // from 1 select a switch object.
    if (row.owner == 0) {
        if (k >= PUB_AC_NUM) return;
        __atomic_store_n(&g_sw_pub.ac_in[k], v, __ATOMIC_RELAXED);
        return;
    }
    if (row.owner > SW_REC_NUM || k >= SW_AC_NUM) return;
    sw& s = g_sw[row.owner - 1];
    // Atomic stores keep a reader from seeing half of a 64-bit value. Being relaxed, they do not
    // order the value against its quality.
    __atomic_store_n(&s.ac_in[k], v, __ATOMIC_RELAXED);
    __atomic_store_n(&s.link_qds[k], qds, __ATOMIC_RELAXED);
}

int serial_ch_of_link(int chnl_id) { return serial_of(chnl_id); }

// A relay step in the operation log (with its time) and on the console.
[[gnu::format(printf, 1, 2)]] void op_log(const char* fmt, ...)
{
    char text[192];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 191 characters is cut, and the buffer stays terminated.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    log_str_time(LOG_OPERATE, text, 1, 1);
    rt_printf("%s\r\n", text);
}

}  // namespace

// ---- command words ------------------------------------------------------------------------

uint32_t* lnk_get_ch_head(int link_ch)
{
    if (link_ch <= 0) return nullptr;
    if (link_ch < 64) {
        // Network identifiers count from 1, the link array from 0: identifier 1 is g_link_104[0].
        const int net = link_ch - 1;
        if (net >= 0 && net < LNK104_NUM) return &g_link_104[net].yk_send_flag;
        return nullptr;
    }
    const int ch = serial_of(link_ch);
    if (ch < 0) return nullptr;
    switch (proto_of(ch)) {
    case IEC_PROTO_LNK101:
    case IEC_PROTO_LNK101_PH: {
        IECLINK* pt = serial_link(ch);
        return pt ? &pt->yk_send_flag : nullptr;
    }
    // A Modbus master keeps its own send word in another buffer type, so the protocol must be
    // known before the buffer is interpreted.
    case IEC_PROTO_MODBUS: {
        MODBUS* pt = g_tRsComm[ch].ptBuf ? g_tRsComm[ch].ptBuf->as<MODBUS>() : nullptr;
        return pt ? &pt->yk_send_flag : nullptr;
    }
    default:
        return nullptr;
    }
}

// Unlike the command word, a Modbus channel yields null here, so a parameter request to it is
// refused. Below 64 the device number is the low five bits of the identifier.
uint32_t* lnk_get_ch_par_head(int link_ch)
{
    if (link_ch <= 0) return nullptr;
    if (link_ch < 64) {
        const int net = (link_ch & 31) - 1;
        if (net >= 0 && net < LNK104_NUM) return &g_link_104[net].par_send_flag;
        return nullptr;
    }
    const int ch = serial_of(link_ch);
    if (ch < 0 || !is_cascade(ch)) return nullptr;
    IECLINK* pt = serial_link(ch);
    return pt ? &pt->par_send_flag : nullptr;
}

// Drops only the busy mark. Addresses, entries and flags stay readable until the next starter
// zeroes the slot.
void lnk_yk_release(int slot)
{
    if (slot >= 0 && slot < LNK_SLOT_NUM) g_lnk_yk[slot].busy = 0;
}
// After this lnk_slave_par no longer matches the slot, since it asks for the busy mark.
void lnk_par_release(int slot)
{
    if (slot >= 0 && slot < LNK_SLOT_NUM) g_link_par[slot].busy = 0;
}

// ---- relay starters ---------------------------------------------------------------------

int lnk_master_yk(int row, uint8_t ti, uint8_t cot, uint8_t value)
{
    if (row < 0 || row >= do_rows()) return -1;
    const do_table& d = g_do_table[row];
    uint32_t* head = lnk_get_ch_head(d.link_ch);
    const int slot = d.owner;
    // The slot number is tested before slot_taken indexes the array with it; the order of these
    // conditions matters.
    if (!head || slot >= LNK_SLOT_NUM || slot_taken(g_lnk_yk[slot], d.cp, d.link_ch)) {
        op_log("级联遥控:未找到从设备通道(cp=%04x,link_ch=%02x,link_cp=%04x)", d.cp, d.link_ch, d.link_cp);
        return -1;
    }
    LINKYK& s = g_lnk_yk[slot];
    // Zeroing also clears the answer entries of the previous relay. lnk_slave_yk depends on this,
    // as it takes type 0 in the confirmation entry to mean that none has arrived.
    std::memset(&s, 0, sizeof s);
    s.cp_m = d.cp;
    s.cp_s = d.link_cp;
    s.chnl = d.link_ch;
    // The slot is filled before its bit is raised in the send word, because that bit is what makes
    // the link's polling pick it up.
    s.data[IECLINK_YK_SND] = {ti, cot, value, 0};
    s.flag[IECLINK_YK_SND] = 1;
    s.busy = 1;
    s.us0_start = lnk_us();
    *head |= 1u << slot;
    op_log("级联遥控下行:(cp=%04x,link_ch=%02x,link_cp=%04x,ti=%02x,cot=%02x,v=%02x)", d.cp, d.link_ch, d.link_cp, ti,
           cot, value);
    // 0 means queued, not sent. The outstation's own flag word and start time, which
    // lnk_forward_answers works from, are not set here.
    return 0;
}

int lnk_master_par(int row, uint8_t ti, uint8_t cot, uint8_t len, const uint8_t* datBuf, uint8_t vsq)
{
    if (row < 0 || row >= do_rows()) return -1;
    return lnk_master_par_row(g_do_table[row], ti, cot, len, datBuf, vsq);
}

// Takes a row instead of an index so that the copy made by get_par_ch_info, with the parameter
// address in cp and link_cp, can be relayed just like a table row.
int lnk_master_par_row(const do_table& d, uint8_t ti, uint8_t cot, uint8_t len, const uint8_t* datBuf, uint8_t vsq)
{
    uint32_t* head = lnk_get_ch_par_head(d.link_ch);
    const int slot = d.owner;
    if (!head || slot >= LNK_SLOT_NUM || (len && !datBuf) || slot_taken(g_link_par[slot], d.cp, d.link_ch)) {
        op_log("级联:未找到从设备通道(cp=%04x,link_ch=%02x,link_cp=%04x)", d.cp, d.link_ch, d.link_cp);
        return -1;
    }
    LINKPAR& s = g_link_par[slot];
    std::memset(&s, 0, sizeof s);
    s.cp_m = d.cp;
    s.cp_s = d.link_cp;
    s.chnl = d.link_ch;
    LINK_PARDATA& e = s.data[IECLINK_YK_SND];
    // 255 marks the entry as a request whose answer lnk_slave_par may accept; the real type
    // travels in ti_m.
    e.ti = 255;
    e.cot = cot;
    e.vsq = vsq;
    e.len = len;
    e.ti_m = ti;
    if (len) std::memcpy(e.buf, datBuf, len);
    s.flag[IECLINK_YK_SND] = 1;
    s.busy = 1;
    // Start of the period during which slot_taken refuses the slot to another point.
    s.us0_start = lnk_us();
    *head |= 1u << slot;
    op_log("级联遥参下行:(cp=%04x,link_ch=%02x,link_cp=%04x,ti=%02x,cot=%02x,len=%02x ,ti_m=%02x)", d.cp, d.link_ch,
           d.link_cp, ti, cot, len, ti);
    return 0;
}

// ---- relaying down ------------------------------------------------------------------------

namespace {

using CallFn = void (*)(IECLINK*, uint8_t, uint8_t, uint8_t, const uint8_t*, int);
void do_call(IECLINK* pt, int serial, uint8_t type, uint8_t ngd, uint8_t cot, const uint8_t* pdat, int len)
{
    if (serial) lnk_101_call(pt, type, ngd, cot, pdat, len);
    else lnk_104_call(pt, type, ngd, cot, pdat, len);
}

// A network link takes its lowest marked slot. A serial channel has several devices on one line,
// so a slot qualifies only when the low five bits of its identifier are the device being polled:
// identifier 67 (0x43) waits for device 3. Slots of other devices stay marked for their turn.
int lowest(uint32_t word, const IECLINK* pt, int serial, bool yk)
{
    for (int i = 0; i < LNK_SLOT_NUM; ++i) {
        if (!(word & (1u << i))) continue;
        if (!serial) return i;
        const uint16_t chnl = yk ? g_lnk_yk[i].chnl : g_link_par[i].chnl;
        if ((chnl & 31) == pt->slave_addr) return i;
    }
    return -1;
}

}  // namespace

// Sends one command and returns 1, or 0 when nothing is due for the device being polled. Type 255
// asks for a select frame followed by an execute frame, both sent as type 46.
int lnk_send_yk(IECLINK* pt, int serial)
{
    const int i = lowest(pt->yk_send_flag, pt, serial, true);
    if (i < 0) return 0;
    LINKYK& s = g_lnk_yk[i];
    LINK_YKDATA& e = s.data[IECLINK_YK_SND];
    uint8_t d[4];
    int n = 0;
    d[n++] = uint8_t(s.cp_s);
    d[n++] = uint8_t(s.cp_s >> 8);
    // IEC 104 has a third address byte, 0 here; the value then moves from d[2] to d[3].
    if (!serial) d[n++] = 0;
    const int vpos = n;
    if (serial) {
        if (e.ti == 255) {
            // First of two serial passes: bit 0x80 marks the select, so value 2 goes out as 0x82.
            d[vpos] = uint8_t(e.v | 0x80);
            do_call(pt, 1, 46, 1, e.cot, d, vpos + 1);
            // Returns with the send bit still raised and the type at 254, so the next pass for
            // this device sends the plain value, 0x02, and ends the job.
            e.ti = 254;
            return 1;
        }
        d[vpos] = e.v;
        do_call(pt, 1, e.ti == 254 ? 46 : e.ti, 1, e.cot, d, vpos + 1);
    } else {
        if (e.ti == 255) {
            // A network link sends both frames in the same pass, so no intermediate type is
            // needed.
            d[vpos] = uint8_t(e.v | 0x80);
            do_call(pt, 0, 46, 1, e.cot, d, vpos + 1);
            d[vpos] = e.v;
            do_call(pt, 0, 46, 1, e.cot, d, vpos + 1);
        } else {
            d[vpos] = e.v;
            do_call(pt, 0, e.ti, 1, e.cot, d, vpos + 1);
        }
    }
    // Reached once the last frame has been handed over; after this the slot waits for lnk_slave_yk
    // to store the answers.
    s.flag[IECLINK_YK_SND] = 0;
    pt->yk_send_flag &= ~(1u << i);
    return 1;
}

// Sends the lowest marked parameter request. The slot holds elements with two-byte addresses,
// which a serial link sends as stored and a network link widens first.
int lnk_send_par(IECLINK* pt, int serial)
{
    const int i = lowest(pt->par_send_flag, pt, serial, false);
    if (i < 0) return 0;
    LINKPAR& s = g_link_par[i];
    const LINK_PARDATA& e = s.data[IECLINK_YK_SND];
    uint8_t out[LNK_BUF];
    int n = 0;
    if (serial) {
        n = e.len;
        std::memcpy(out, e.buf, size_t(n));
    } else {
        // Two-byte addresses widened to three: elements of 7 bytes (48, 55) or 6 (102, 108).
        const int el = (e.ti_m == 48 || e.ti_m == 55) ? 7 : (e.ti_m == 102 || e.ti_m == 108) ? 6 : 0;
        if (el) {
            // Copies whole elements only and stops before one that would not fit: 12 bytes of type
            // 102 become 14, and a remainder shorter than an element is left out.
            for (int k = 0; k + el <= e.len && n + el + 1 <= int(sizeof out); k += el) {
                out[n++] = e.buf[k];
                out[n++] = e.buf[k + 1];
                out[n++] = 0;
                std::memcpy(out + n, e.buf + k + 2, size_t(el - 2));
                n += el - 2;
            }
        } else {
            n = e.len;
            std::memcpy(out, e.buf, size_t(n));
        }
    }
    rt_printf("参数选择      \r\n");
    for (int k = 0; k < n; ++k) rt_printf("%02X ", out[k]);
    rt_printf("\r\n");
    if (n <= 240) do_call(pt, serial, e.ti_m, e.vsq, e.cot, out, n);
    // Entry 0 stays marked (and its type 255) until the answer comes.
    pt->par_send_flag &= ~(1u << i);
    // lnk_101_par_timer counts its 10 s from this moment, so time spent waiting in the queue does
    // not count.
    pt->dtpartime[i] = lnk_us();
    return 1;
}

void lnk_101_par_timer(IECLINK* pt)
{
    for (int i = 0; i < LNK_SLOT_NUM; ++i) {
        LINKPAR& s = g_link_par[i];
        // Skips slots without an open request and those whose send bit is still raised, as their
        // time stamp is not yet that of this request.
        if (!s.flag[IECLINK_YK_SND] || (pt->par_send_flag & (1u << i))) continue;
        // The fallbacks -1 and -2 can never be equal, so a network slot or a network link is
        // passed over; otherwise the slot's channel must be this one.
        if ((s.chnl >= 64 ? serial_ch_of_link(s.chnl) : -1) != (pt->type == 0 ? int(pt->chnl) : -2)) continue;
        if (lnk_us() - pt->dtpartime[i] <= 10000000u) continue;
        rt_printf("--------遥参超时!!!\r\n");
        // Only the request mark goes. The busy mark stays until the outstation ends the relay, or
        // until slot_taken's time limit lets another point have the slot.
        s.flag[IECLINK_YK_SND] = 0;
    }
}

// ---- receive handlers ---------------------------------------------------------------------

void lnk_slave_yx(int ch, uint8_t ti, uint8_t vsq, uint8_t, int al, const uint8_t* ps, int len)
{
    if (!ps || len <= 0) return;
    each_object(vsq, al, ps, len, 1, [&](uint16_t a, const uint8_t* p) {
        const link_table* e = tbl_link_di(ch, a);
        // A single point (type 1) is 0 or 1; adding 1 gives the double-point codes 1 (off) and 2
        // (on), so both types are stored alike. Addresses without a link row are ignored.
        if (e) sw_di_set(e->owner, e->indexno, ti == 1 ? uint8_t(p[0] + 1) : p[0]);
    });
}

void lnk_slave_yc(int ch, uint8_t ti, uint8_t vsq, int al, const uint8_t* ps, int len)
{
    if (!ps || len <= 0) return;
    // Type 13 carries a 4-byte float, the other types a 2-byte integer. Type 21 has no quality
    // byte, and its points are stored with quality 0.
    const int vsz = ti == 13 ? 4 : 2;
    const int qsz = ti == 21 ? 0 : 1;
    uint8_t q = 0;
    each_object(vsq, al, ps, len, vsz + qsz, [&](uint16_t a, const uint8_t* p) {
        int64_t v;
        if (ti == 13) {
            float f;
            std::memcpy(&f, p, 4);
            // Values are kept in fixed point with 16 fraction bits: 1.5 becomes 98304.
            const double x = double(f) * 65536.0;
            // NaN becomes 0 and values beyond the range are limited first, because converting them
            // to a 64-bit integer would be undefined.
            v = (x != x) ? 0 : (x > 9.0e18 ? INT64_MAX : (x < -9.0e18 ? INT64_MIN : int64_t(x)));
        } else {
            // The cast to int16_t keeps the sign: 0xFFFF is -1 and is stored as -65536.
            v = int64_t(int16_t(get_le16(p))) * 65536;
        }
        if (qsz) q = p[vsz];
        const link_table* e = tbl_link_ac(ch, a);
        if (!e || e->tbl_index >= ac_rows()) return;
        store_ac(g_ac_table[e->tbl_index], v, q);
    });
}

void lnk_slave_dd(int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len)
{
    if (!ps || len <= 0) return;
    // Four value bytes and one more byte, which is not read here; type 207 adds seven bytes of
    // time.
    const int el = 5 + (ti == 207 ? 7 : 0);
    const TSET* set = runset_acquire();
    // The mode is copied so that the settings can be released before the walk; one ASDU is thus
    // handled under one mode.
    const int mode = set ? set->dd_calc_mode : 0;
    if (set) runset_release(set);
    each_object(vsq, al, ps, len, el, [&](uint16_t a, const uint8_t* p) {
        const link_table* e = tbl_link_dd(ch, a);
        // Received counters are stored only in mode 2; in other modes the objects are walked
        // without effect.
        if (!e || e->tbl_index >= dd_rows() || mode != 2) return;
        const dd_table& r = g_dd_table[e->tbl_index];
        if (r.owner == 0 || r.owner > SW_REC_NUM || r.indexno == 0 || r.indexno > SW_DD_NUM) return;
        dd_v& dst = g_sw[r.owner - 1].dd[r.indexno - 1];
        float f;
        std::memcpy(&f, p, 4);
        rtc_time_t t{};
        int changed = 0;
        if (ti == 207) {
            t.ms = get_le16(p + 5);
            t.min = p[7];
            t.hour = p[8];
            t.day = p[9];
            t.month = p[10];
            t.year = p[11];
            // Only a time-tagged value sent spontaneously (cause 3) counts as changed.
            changed = cot == 3;
        }
        // The float is stored through its 32-bit pattern so that the store is atomic; the bits are
        // not converted.
        __atomic_store_n(reinterpret_cast<uint32_t*>(&dst.fv), [&] { uint32_t u; std::memcpy(&u, &f, 4); return u; }(),
                         __ATOMIC_RELAXED);
        // Type 206 comes here with an all-zero time, so it also wipes the time left by an earlier
        // type 207.
        dst.ct = t;
        __atomic_store_n(&dst.bchanged, changed, __ATOMIC_RELAXED);
    });
}

void lnk_slave_soe(IECLINK*, int ch, uint8_t ti, uint8_t vsq, int al, const uint8_t* ps, int len)
{
    if (!ps || len <= 0) return;
    // Eight bytes per element: the state, then seven bytes of CP56Time2a.
    each_object(vsq, al, ps, len, 8, [&](uint16_t a, const uint8_t* p) {
        rtc_time_t t{};
        t.ms = get_le16(p + 1);
        // The masks remove the flag bits that share these bytes, such as the day of week in the
        // upper three bits of the day.
        t.min = uint8_t(p[3] & 0x3F);
        t.hour = uint8_t(p[4] & 0x1F);
        t.day = uint8_t(p[5] & 0x1F);
        t.month = uint8_t(p[6] & 0x0F);
        t.year = uint8_t(p[7] & 0x7F);
        struct timespec ts{};
        rtc_to_timespec(&t, &ts);
        const uint8_t v = ti == 30 ? uint8_t(p[0] + 1) : p[0];
        const link_table* e = tbl_link_di(ch, a);
        if (!e) return;
        // The switch object gets the state as received; the inversion below concerns the event
        // only.
        sw_di_set(e->owner, e->indexno, v);
        // A forwarded inverted input is inverted here, once, in the event.
        const uint8_t ev = e->is_inverse ? uint8_t(~v & 3) : v;
        // The two-bit complement swaps 1 and 2 and likewise 0 and 3. The event is filed under the
        // station's own address, with the device's time.
        soe_record_lnk(e->cp, ev, &ts, 0, e->is_mix, e->cp_s);
    });
}

void lnk_slave_asdu(IECLINK* pt, int ch, uint8_t ti, uint8_t vsq, uint8_t cot, int al, const uint8_t* ps, int len)
{
    // Types not listed fall through to the default and have no effect. Some cases test `len`
    // themselves before reading past the address.
    switch (ti) {
    case 1: case 3: lnk_slave_yx(ch, ti, vsq, cot, al, ps, len); break;
    case 9: case 11: case 13: lnk_slave_yc(ch, ti, vsq, al, ps, len); break;
    case 30: case 31: lnk_slave_soe(pt, ch, ti, vsq, al, ps, len); break;
    case 42: if (len <= 105) lnk_slave_fault(ch, len, ps, al == 3); break;
    case 45: case 46: lnk_slave_yk(ch, ti, cot, al, ps, len); break;
    case 48: case 55: case 102: case 108: lnk_slave_par(ch, ti, cot, al, ps, vsq, len); break;
    case 206: case 207: lnk_slave_dd(ch, ti, vsq, cot, al, ps, len); break;
    // The end of the device's interrogation: its points have been refreshed.
    case 100: if (cot == LNK_COT_ACTTERM) tbl_link_set_current(ch, 1); break;
    // File service and program update: address, then the operation byte.
    case 210: if (len > al + 1) lnk_test_file_frame(pt, ps + al, len - al - 1); break;
    case 211:
        // Needs bit 0x80 in the byte after the address and an update that is waiting. Clearing
        // bUpdateWait keeps a repeated answer from setting bwFile again.
        if (len > al && (ps[al] & 0x80) && pt->tft.bUpdateWait) {
            pt->tft.bUpdateWait = 0;
            pt->tft.bwFile = 1;
        }
        break;
    default: break;
    }
}

namespace {
// Stores one fault report in an outstation's ring; the slot written.
int fault_store(FAULT_PARA_BUF_DEF& f, const uint8_t* e, int n)
{
    // The ring has eight slots and `head` names the next one to write. Byte 0 holds the length and
    // the report follows, so a slot needs n + 1 bytes.
    const int slot = f.head & 7;
    f.buf[slot][0] = uint8_t(n);
    std::memcpy(&f.buf[slot][1], e, size_t(n));
    f.head = uint8_t((f.head + 1) & 7);
    // When the head reaches the tail the oldest report is given up, which leaves at most seven
    // unread. With head 7 and tail 0, slot 7 is written, head becomes 0 and tail 1.
    if (f.head == (f.tail & 7)) f.tail = uint8_t((f.tail + 1) & 7);
    return slot;
}
}  // namespace

void lnk_slave_fault(int ch, int len, const uint8_t* ps, int b104)
{
    // Point part: count, one byte, address (2), state, CP56Time2a (7); then the
    // measured-value count and type, then the values.
    if (!ps || len < 14 || len > 105) return;
    // A working copy, because the device's addresses are replaced in place by the station's before
    // the two outstation forms are built.
    uint8_t ev[107];
    std::memcpy(ev, ps, size_t(len));
    const uint16_t pa = get_le16(ev + 2);
    for (uint32_t i = 0; i < di_rows(); ++i)
        if (g_di_table[i].link_ch == ch && g_di_table[i].link_cp == pa) {
            // An address found in no row stays as the device sent it.
            ev[2] = uint8_t(g_di_table[i].cp);
            ev[3] = uint8_t(g_di_table[i].cp >> 8);
            break;
        }
    const int nv = ev[12];
    const int vsz = ev[13] == 13 ? 4 : 2;
    const int asz = b104 ? 3 : 2;
    int off = 14;
    // The count comes from the device, so the length test also bounds the loop. With three-byte
    // addresses and floats the step is 7 bytes.
    for (int k = 0; k < nv && off + asz + vsz <= len; ++k, off += asz + vsz) {
        const uint16_t a = get_le16(ev + off);
        for (uint32_t i = 0; i < ac_rows(); ++i)
            if (g_ac_table[i].link_ch == ch && g_ac_table[i].link_cp == a) {
                // Only the low two bytes are replaced; a third address byte stays as received.
                ev[off] = uint8_t(g_ac_table[i].cp);
                ev[off + 1] = uint8_t(g_ac_table[i].cp >> 8);
                break;
            }
    }
    // The IEC 101 form for the serial outstations: two-byte value addresses.
    uint8_t e101[107];
    int n101 = 14;
    std::memcpy(e101, ev, 14);
    for (int k = 0, o = 14; k < nv && o + asz + vsz <= len; ++k, o += asz + vsz) {
        if (n101 + 2 + vsz > 106) { n101 = 107; break; }
        e101[n101++] = ev[o];
        e101[n101++] = ev[o + 1];
        std::memcpy(e101 + n101, ev + o + asz, size_t(vsz));
        n101 += vsz;
    }
    if (n101 <= 106) {
        for (int c = 0; c < IEC_UART_NUM; ++c) {
            const uint16_t p = proto_of(c);
            // Only IEC 101 outstation channels may have their buffer read as an IEC101, hence the
            // protocol test before the cast.
            if ((p != IEC_PROTO_101 && p != IEC_PROTO_101_PH) || !g_tRsComm[c].ptBuf) continue;
            fault_store(g_tRsComm[c].ptBuf->as<IEC101>()->tfault, e101, n101);
        }
    }
    // The IEC 104 form for the network outstations: three-byte value addresses.
    uint8_t e104[107];
    int n104 = 14;
    std::memcpy(e104, ev, 14);
    for (int k = 0, o = 14; k < nv && o + asz + vsz <= len; ++k, o += asz + vsz) {
        // Reports from a serial device grow by one byte per value: 18 two-byte values make 104
        // bytes, a 19th would make 109. The mark 107 then drops the report for the network
        // outstations instead of sending it cut.
        if (n104 + 3 + vsz > 106) { n104 = 107; break; }
        e104[n104++] = ev[o];
        e104[n104++] = ev[o + 1];
        // A serial device's address has no third byte, so 0 is put in.
        e104[n104++] = asz == 3 ? ev[o + 2] : 0;
        std::memcpy(e104 + n104, ev + o + asz, size_t(vsz));
        n104 += vsz;
    }
    if (n104 > 106) return;
    // Each network outstation has its own ring and gets its own copy, so one can read its reports
    // without affecting another.
    for (IEC104_DEF& o : g_t104) {
        const int slot = fault_store(o.tfault, e104, n104);
        rt_printf("\r\n fault lenth=%d head=%d", n104, slot);
    }
}

void lnk_slave_yk(int ch, uint8_t ti, uint8_t cot, int al, const uint8_t* ps, int len)
{
    if (!ps || len < al + 1) return;
    const uint16_t a = get_le16(ps);
    const uint8_t v = ps[al];
    const link_table* e = tbl_link_do(ch, a);
    if (!e || e->tbl_index >= do_rows()) {
        rt_printf("lnk_slave_yk:查找级联表失败 ch=%d,cp=%04x.\r\n", ch, a);
        return;
    }
    // The slot is found the same way the starter chose it, through the owner of the DO row.
    const int slot = g_do_table[e->tbl_index].owner;
    if (slot >= LNK_SLOT_NUM) return;
    LINKYK& s = g_lnk_yk[slot];
    // Several points can share an owner, so the answer must also carry the address the slot sent
    // down; otherwise it belongs to another command.
    if (a != s.cp_s) {
        rt_printf("lnk_slave_yk err:cp=%04x,cp_s=%04x", a, s.cp_s);
        return;
    }
    // Takes off the test and negative bits so that a refused or test answer is classed by its
    // cause alone. The stored cause keeps them for the master.
    const uint8_t c = uint8_t(cot & 0x3F);
    if (c == 10) {
        // A termination without an earlier confirmation gets one made up with cause 7, so the
        // master still receives confirmation before termination.
        if (s.data[IECLINK_YK_ACK].ti == 0) {
            s.data[IECLINK_YK_ACK] = {ti, 7, v, 0};
            s.flag[IECLINK_YK_ACK] = 1;
        }
        s.data[IECLINK_YK_END] = {ti, cot, v, 0};
        s.flag[IECLINK_YK_END] = 1;
    } else {
        // Causes other than termination count as confirmation, and a later one overwrites an
        // earlier one not yet forwarded.
        s.data[IECLINK_YK_ACK] = {ti, cot, v, 0};
        s.flag[IECLINK_YK_ACK] = 1;
    }
    op_log("级联遥控上行:(ch=%02x,cp_s=%04x,cp_m=%04x,ti=%02x,cot=%02x,v=%02x)", ch, a, s.cp_m, ti, cot, v);
}

void lnk_slave_par(int ch, uint8_t ti, uint8_t cot, int al, const uint8_t* ps, uint8_t vsq, int len)
{
    if (!ps || len < 2) return;
    const uint16_t a = get_le16(ps);
    int slot = -1;
    // Searched by the address sent down and not through the DO link table, since the relay may
    // have started from get_par_ch_info's copy, whose addresses differ from the table's.
    for (int i = 0; i < LNK_SLOT_NUM; ++i)
        if (g_link_par[i].cp_s == a && g_link_par[i].data[IECLINK_YK_SND].ti == 255 && g_link_par[i].busy) {
            slot = i;
            break;
        }
    if (slot < 0) {
        rt_printf("lnk_slave_par:查找级联表失败 ch=%02x,cp=%04x.\r\n", ch, a);
        return;
    }
    uint8_t mt = ti;
    // Types 90 to 93 are turned into 102, 48, 108 and 55, the types for which IEC104_AddFrame_dz
    // knows how to widen the address; other types are kept.
    if (ti == 93) mt = 55;
    else if (ti == 91) mt = 48;
    else if (ti == 90) mt = 102;
    else if (ti == 92) mt = 108;
    LINKPAR& s = g_link_par[slot];
    const int which = (cot & 0x3F) == 10 ? IECLINK_YK_END : IECLINK_YK_ACK;
    LINK_PARDATA& e = s.data[which];
    e.ti = mt;
    e.cot = cot;
    e.vsq = vsq;
    // Elements in the two-byte-address layout: 48/55 of 7 bytes, 102/108 of 6.
    const int el2 = (mt == 48 || mt == 55) ? 7 : 6;
    const int n = vsq & 0x7F;
    int o = 0;
    if (al == 3) {
        // Drops the third address byte, so both link kinds leave the same layout in the slot: 8
        // bytes in become 7 for type 48. An incomplete last element is left out.
        for (int k = 0, off = 0; k < n && off + el2 + 1 <= len && o + el2 <= LNK_BUF; ++k, off += el2 + 1) {
            e.buf[o++] = ps[off];
            e.buf[o++] = ps[off + 1];
            std::memcpy(e.buf + o, ps + off + 3, size_t(el2 - 2));
            o += el2 - 2;
        }
    } else {
        o = n * el2;
        // Rounds down to whole elements: 20 bytes of 7-byte elements keep 14.
        if (o > len) o = len / el2 * el2;
        if (o > LNK_BUF - 1) o = (LNK_BUF - 1) / el2 * el2;
        std::memcpy(e.buf, ps, size_t(o));
    }
    e.len = uint8_t(o);
    // Raised after the entry is filled, as this flag is what makes lnk_forward_answers send it up.
    s.flag[which] = 1;
    rt_printf("级联遥参上行:(ch=%02x,cp_s=%04x,ti=%02x,cot=%02x,len=%02x yktype=%02x \r\n", ch, a, mt, cot, o,
              which == IECLINK_YK_END ? 2 : 1);
}

// ---- station-wide requests ------------------------------------------------------------------

namespace {
// Calls `f` on the status of each network link and, on serial cascade channels, on the current
// status as well as the saved one of each configured device, so that a request is not confined to
// the device being polled.
template <class F>
void each_link(F f)
{
    for (int i = 0; i < LNK104_NUM; ++i) f(g_link_104[i].tlnk);
    for (int ch = 0; ch <= 5; ++ch) {
        if (!is_cascade(ch)) continue;
        IECLINK* pt = serial_link(ch);
        if (!pt) continue;
        f(pt->tlnk);
        for (int k = 0; k < pt->slave_num && k < LNK_SLAVE_MAX; ++k) f(pt->tsla[k].tlnksave);
    }
}
}  // namespace

void lnk_call_all(void) { each_link([](LNK_STATUS& s) { s.bCallAll = 1; }); }
namespace {
// Holds a reset request until a cascade engine takes it, so lnk_rst_set itself touches no link.
std::atomic<bool> s_rst_request{false};
}  // namespace

void lnk_rst_set(void) { s_rst_request.store(true, std::memory_order_release); }
void lnk_rst_take(void)
{
    // Reading and clearing in one step uses a request once, and one made while the links are being
    // marked stays for the next call.
    if (s_rst_request.exchange(false, std::memory_order_acq_rel)) each_link([](LNK_STATUS& s) { s.brst = 1; });
}
void lnk_update_time_all(void) { each_link([](LNK_STATUS& s) { s.bSetTime = 1; }); }

int lnk_info_printf(void)
{
    rt_printf("级联遥控信息:\n");
    rt_printf("cp_m\tcp_s\tflg[0]\tflg[1]\tflg[2]\r\n");
    for (const LINKYK& s : g_lnk_yk)
        rt_printf("%04x\t%04x\t%d\t%d\t%d\r\n", s.cp_m, s.cp_s, s.flag[0], s.flag[1], s.flag[2]);
    return 0;
}

// ---- answers up through the outstations --------------------------------------------------------

bool lnk_relay_expired(uint32_t elapsed_us) { return uint64_t(elapsed_us) > uint64_t(tRunPara.dSM2Time) * 1000000u; }

namespace {
// The cause is looked at first: 8 and 9 (deactivation and its confirmation) give 5 whatever the
// value. Otherwise bit 0x80 decides: 0x82 gives 3 (select), 0x02 gives 4 (execute).
int co_op(uint8_t cot, uint8_t v) { return (cot & 0x3F) == 8 || (cot & 0x3F) == 9 ? 5 : ((v & 0x80) ? 3 : 4); }

// Only logs; lnk_forward_answers clears the outstation's bit and releases the slot right after.
void yk_expired(const LINKYK& s)
{
    rt_printf("级联遥控超时复位:cp_m=%04x,cp_s=%04x,ti=%d,v=%d.\r\n", s.cp_m, s.cp_s, s.data[0].ti, s.data[0].v);
}
}  // namespace

void lnk_par_expired(LINKPAR& s)
{
    rt_printf("参数遥控超时复位:cp_m=%04x,cp_s=%04x,ti=%d,v=%d.\r\n", s.cp_m, s.cp_s, s.data[0].ti_m, s.data[0].len);
    // Without this lnk_101_par_timer could still report the request as timed out after the
    // outstation has given it up.
    s.flag[IECLINK_YK_SND] = 0;
}

void IEC104_lnk_yk(IEC104_DEF* p)
{
    // us0_lnk_yk must come from the same clock, IEC104_Now, since the security time is measured as
    // their difference; the IEC 101 side uses lnk_us instead.
    lnk_forward_answers(
        g_lnk_yk, p->lnk_yk_send_flag, IEC104_Now, p->us0_lnk_yk, lnk_yk_release,
        [p](const LINKYK& s, int k) {
            const LINK_YKDATA& e = s.data[k];
            // The master gets its own address cp_m, not the one used towards the device. The type,
            // cause and value are the device's, or the made-up confirmation's.
            IEC104_Echo_YK(p, s.cp_m, e.ti, e.cot, e.v);
            refresh_co_file(0, e.ti, co_op(e.cot, e.v), s.cp_m, e.cot, uint8_t(e.v & 3));
        },
        yk_expired);
}

void IEC101_lnk_yk(IEC101* pt)
{
    lnk_forward_answers(
        g_lnk_yk, pt->lnk_yk_send_flag, lnk_us, pt->us0_lnk_yk, lnk_yk_release,
        [pt](const LINKYK& s, int k) {
            const LINK_YKDATA& e = s.data[k];
            // Two address bytes, low byte first, then the value: the IEC 101 form of a single
            // object.
            const uint8_t d[3] = {uint8_t(s.cp_m), uint8_t(s.cp_m >> 8), e.v};
            IEC101_Asdu_Add(pt, d, 3, 1, e.cot, e.ti, IEC101_ATTR_Q0);
            refresh_co_file(0, e.ti, co_op(e.cot, e.v), s.cp_m, e.cot, uint8_t(e.v & 3));
            pt->bRmtSM2 = 0;
        },
        yk_expired);
}

void IEC101_link_par(IEC101* pt)
{
    lnk_forward_answers(
        g_link_par, pt->lnk_par_send_flag, lnk_us, pt->us0_lnk_par, lnk_par_release,
        [pt](const LINKPAR& s, int k) {
            const LINK_PARDATA& e = s.data[k];
            // The stored elements already have the two-byte addresses of IEC 101, so they go out
            // without the repacking that IEC104_link_par needs.
            IEC101_Asdu_Add(pt, e.buf, e.len, e.vsq, e.cot, e.ti, 0);
            rt_printf(k == IECLINK_YK_ACK ? "参数应答帧\r\n" : "参数结束帧\r\n");
        },
        lnk_par_expired);
}
