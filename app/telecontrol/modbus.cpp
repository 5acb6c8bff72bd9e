// modbus.cpp — the Modbus RTU master of a serial channel (see header).
#include "modbus_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>

#include "adc.h"
#include "iec101.h"
#include "iec_comm.h"
#include "led.h"
#include "lnk.h"
#include "lnk_priv.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_strval.h"
#include "run_para.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"

const MODBUS_CMD_LEN tModbusCmd[modbus_cmd_num] = {
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 4}, {6, 4}, {7, 1}, {11, 1}, {12, 0}, {15, 4}, {16, 4}, {17, 0}, {133, 1},
};

namespace {

constexpr auto kAcq = std::memory_order_acquire;
constexpr auto kRel = std::memory_order_release;
constexpr auto kRlx = std::memory_order_relaxed;
constexpr int LOG_OPERATE = 1;
constexpr int CFG_LINE_MAX = 128;
constexpr uint8_t COT_ACT = 6, COT_DEACT = 8, COT_NEG = 0x40;

uint32_t now_ticks() { return dTCounter.load(kRlx); }
uint32_t retry_ticks(const MODBUS* pt) { return pt->retrytime ? pt->retrytime : MODBUS_RETRY_DEFAULT; }
// No valid answer for longer than this is the channel's communication fault.
uint32_t fault_ticks(const MODBUS* pt) { return 3 * retry_ticks(pt); }

bool traced(const MODBUS* pt)
{
    return g_print_lnk.load(kRlx) && (g_print_port.load(kRlx) & (1u << pt->chnl));
}

int link_id_of(const MODBUS* pt, uint16_t slave) { return (pt->chnl + 2) * 32 + (slave & 31); }

// A request goes out only after the guard's quiet time since the receiver's last
// reset (the end of the last answer): an answer that came back sooner would fall
// into the guard and be dropped. A pass that handles an answer just after its end
// and takes a tick doing so would otherwise send at once.
// The receiver stamps its reset with a tick it reads itself, which can be later
// than the pass's `now` (the reset came while the pass ran): the time since the
// stamp is a signed difference, and a stamp after `now` has not been quiet at all.
// A stamp once found quiet stays quiet until the receiver stamps anew, however old
// it grows on a silent line: the signed difference of a stamp 2^31 ticks (15.5
// days) old reads as the future, an unsigned one of a stamp 2^32 ticks old as now.
bool line_quiet(MODBUS* pt, uint32_t now)
{
    const uint32_t stamp = pt->dWaitTime.load(kRlx);
    if (stamp == pt->dQuietStamp) return true;
    if (int32_t(now - stamp) < int32_t(MODBUS_GUARD_TICKS)) return false;
    pt->dQuietStamp = stamp;
    return true;
}

// A slave's points are current once each of its poll commands has been answered
// since its link was last lost (or since start).
void poll_answered(MODBUS* pt, MODBUS_CMD_DEF& c)
{
    pt->slave_missed[c.slaveaddr & 31] = 0;
    c.bAnswered = 1;
    for (int k = 0; k < pt->cmdnum; ++k)
        if (pt->tcmd[k].slaveaddr == c.slaveaddr && !pt->tcmd[k].bAnswered) return;
    tbl_link_set_current(link_id_of(pt, c.slaveaddr), 1);
}

// A poll went unanswered: after several in a row the slave's link is lost, its
// points keep their values but are no longer current until each command has
// been answered again.
void poll_missed(MODBUS* pt, const MODBUS_CMD_DEF& c)
{
    uint8_t& n = pt->slave_missed[c.slaveaddr & 31];
    if (n < MODBUS_LINK_LOST_MISSES) ++n;
    if (n < MODBUS_LINK_LOST_MISSES) return;
    for (int k = 0; k < pt->cmdnum; ++k)
        if (pt->tcmd[k].slaveaddr == c.slaveaddr) pt->tcmd[k].bAnswered = 0;
    tbl_link_set_current(link_id_of(pt, c.slaveaddr), 0);
}

// Length of the answer data of function code `fc` (the exception answer to the
// write awaited counts as one with a single code byte); -1 unknown.
int answer_len(const MODBUS* pt, uint8_t fc)
{
    if (fc == uint8_t(pt->ykcmd | 0x80) && pt->bWaitWrite.load(kAcq)) return 1;
    return get_cmd_len(fc);
}

void append_crc(uint8_t* f, int& n)
{
    const uint16_t crc = Modbus_CRC16(f, n);
    f[n++] = uint8_t(crc >> 8);
    f[n++] = uint8_t(crc);
}

void put_field(uint8_t* f, int& n, uint16_t v, uint8_t width)
{
    if (width >= 2) f[n++] = uint8_t(v >> 8);
    f[n++] = uint8_t(v);
}

uint16_t rd16(const uint8_t* p, int dir) { return dir ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]); }
uint32_t rd32(const uint8_t* p, int dir)
{
    return dir ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24)
               : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One value of an answer, as a whole number (floats truncated).
int64_t value_at(const uint8_t* p, uint8_t width, int dir)
{
    if (width == 13) {
        const uint32_t u = rd32(p, dir);
        float f;
        std::memcpy(&f, &u, 4);
        if (f != f) return 0;
        if (f > 2.0e9f) return 2000000000;
        if (f < -2.0e9f) return -2000000000;
        return int64_t(f);
    }
    if (width == 4) return int64_t(int32_t(rd32(p, dir)));
    return int64_t(rd16(p, dir));
}

int value_bytes(uint8_t width) { return width == 13 || width == 4 ? 4 : 2; }

void store_ac(const ac_table& row, int64_t v)
{
    if (row.indexno == 0 || row.owner > SW_REC_NUM) return;
    const int k = row.indexno - 1;
    if (row.owner == 0) {
        if (k >= PUB_AC_NUM) return;
        __atomic_store_n(&g_sw_pub.ac_in[k], v, __ATOMIC_RELAXED);
        return;
    }
    if (k >= SW_AC_NUM) return;
    __atomic_store_n(&g_sw[row.owner - 1].ac_in[k], v, __ATOMIC_RELAXED);
}

void store_dd(const ac_table& row, int64_t v)
{
    if (row.owner == 0 || row.owner > SW_REC_NUM || row.indexno == 0 || row.indexno > SW_DD_NUM) return;
    dd_v& d = g_sw[row.owner - 1].dd[row.indexno - 1];
    const float f = float(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    __atomic_store_n(reinterpret_cast<uint32_t*>(&d.fv), u, __ATOMIC_RELAXED);
    __atomic_store_n(&d.bchanged, 0, __ATOMIC_RELAXED);
}

void decode_values(MODBUS* pt, const MODBUS_CMD_DEF& c, int link, const uint8_t* data, int bytes)
{
    const int w = value_bytes(c.bitbytes);
    const uint32_t ac_n = g_table_head && g_ac_table ? g_table_head->ac_num : 0;
    const uint32_t dd_n = g_table_head && g_dd_table ? g_table_head->dd_num : 0;
    for (int k = 0; k * w + w <= bytes; ++k) {
        const int64_t v = value_at(data + k * w, c.bitbytes, pt->dat_dir);
        const uint16_t a = uint16_t(c.di + k);
        if (c.type == MODBUS_KIND_AC) {
            const link_table* e = tbl_link_ac(link, a);
            if (!e || e->tbl_index >= ac_n) continue;
            const int64_t scale = pt->yc_rate ? 65536 / pt->yc_rate : 65536;
            store_ac(g_ac_table[e->tbl_index], v * scale);
        } else {
            const link_table* e = tbl_link_dd(link, a);
            if (!e || e->tbl_index >= dd_n) continue;
            store_dd(g_dd_table[e->tbl_index], v);
        }
    }
}

void input_state(MODBUS_CMD_DEF& c, int link, uint16_t a, int on)
{
    const link_table* e = tbl_link_di(link, a);
    if (!e || e->owner > SW_REC_NUM || e->indexno == 0) return;
    const uint8_t st = on ? 2 : 1;
    const int before = sw_di_get(e->owner, e->indexno);
    if (sw_di_set(e->owner, e->indexno, st) != 0) return;
    if (!c.byxfirst || before == st) return;
    // A forwarded inverted input is inverted here, once, in the event.
    const uint8_t ev = e->is_inverse ? uint8_t(3 - st) : st;
    soe_record_lnk(e->cp, ev, nullptr, 0, e->is_mix, e->cp_s);
}

void decode_inputs(MODBUS* pt, MODBUS_CMD_DEF& c, int link, const uint8_t* data, int bytes)
{
    if (c.readbit) {
        const int unit = c.bitbytes == 2 ? 2 : 1;
        const int bits = unit * 8;
        for (int i = 0; i * unit + unit <= bytes; ++i) {
            const uint16_t u = unit == 2 ? rd16(data + 2 * i, pt->dat_dir) : data[i];
            for (int b = 0; b < bits; ++b)
                input_state(c, link, uint16_t(c.di * 16 + i * bits + b), (u >> b) & 1);
        }
    } else {
        for (int i = 0; i < bytes; ++i) input_state(c, link, uint16_t(c.di + i), data[i] != 0);
    }
    c.byxfirst = 1;
}

void clear_selection(MODBUS* pt)
{
    pt->tyk = REMOTEYKSTATUS{};
}

void answer_slot(int slot, uint8_t cot, int entry)
{
    if (slot < 0 || slot >= LNK_SLOT_NUM) return;
    const LINKYK& s = g_lnk_yk[slot];
    const LINK_YKDATA& d = s.data[IECLINK_YK_SND];
    modbus_slave_yk(s.chnl, d.ti, cot, d.v, s.cp_s, entry);
}

// The write awaited ended without its echo (exception answer, time-out): the
// master gets a negative confirmation and the selection is gone.
void write_failed(MODBUS* pt)
{
    answer_slot(pt->yksendindex, uint8_t(COT_ACT | COT_NEG), IECLINK_YK_ACK);
    clear_selection(pt);
    pt->bWaitWrite.store(0, kRel);
}

// An answer of function `ykcmd` from the written slave echoes the write.
bool echo_matches(const MODBUS* pt, const uint8_t* f)
{
    if (pt->cmd_dinum < 2) return true;
    const int n = (pt->ykcmd == 15 || pt->ykcmd == 16) ? 2 : (pt->ykbitbytes == 2 ? 4 : 2);
    return pt->wr_req_len >= n && std::memcmp(f + 2, pt->wr_req, size_t(n)) == 0;
}

// Relayed command of slot j, served in the pass of time `now`. True when a write
// went out. A selection is stamped with the pass's time, not a later reading of
// the counter: the select-time check at the end of the same pass would otherwise
// see a start after its own time, and the unsigned age wrap to an expired one.
bool serve_slot(MODBUS* pt, int j, uint32_t now)
{
    LINKYK& s = g_lnk_yk[j];
    bool wrote = false;
    if (s.flag[IECLINK_YK_SND]) {
        const LINK_YKDATA d = s.data[IECLINK_YK_SND];
        // A cancel is known by its cause, whether or not it repeats the select bit.
        if ((d.cot & 0x3F) == COT_DEACT) {
            const bool sel = pt->tyk.yk_st == 1;
            modbus_slave_yk(s.chnl, d.ti, sel ? d.cot : uint8_t(d.cot | COT_NEG), d.v, s.cp_s, IECLINK_YK_ACK);
            pt->bRecvOk = 1;
            clear_selection(pt);
        } else if (d.v & 0x80) {
            if (pt->tyk.yk_st == 1 || pt->tyk.yk_st == 2) {
                clear_selection(pt);
                modbus_slave_yk(s.chnl, d.ti, uint8_t(d.cot | COT_NEG), d.v, s.cp_s, IECLINK_YK_ACK);
            } else {
                pt->tyk.yk_st = 1;
                pt->tyk.no = d.ti;
                pt->tyk.val = uint8_t(d.v & 0x3F);
                pt->tyk.wMaster = s.cp_s;
                pt->tyk.dTStart = now;
                modbus_slave_yk(s.chnl, d.ti, d.cot, d.v, s.cp_s, IECLINK_YK_ACK);
            }
            pt->bRecvOk = 1;
        } else {
            const uint8_t val = uint8_t(d.v & 0x3F);
            const bool matched = pt->tyk.yk_st == 1 && pt->tyk.val == val && pt->tyk.wMaster == s.cp_s &&
                                 pt->tyk.no == d.ti;
            if (d.ti == 255 || matched) {
                const uint8_t v = d.ti == 45 ? uint8_t(val + 1) : val;
                const uint16_t word = v == 2 ? pt->ykval_h : pt->ykval_f;
                uint8_t data[16];
                int n = 0;
                const int wb = pt->ykbitbytes < 1 ? 1 : (pt->ykbitbytes > 8 ? 8 : pt->ykbitbytes);
                if (pt->ykcmd == 15 || pt->ykcmd == 16) {
                    data[n++] = uint8_t(pt->coiladdr >> 8);
                    data[n++] = uint8_t(pt->coiladdr);
                    data[n++] = uint8_t(wb);
                }
                // The data word in `ykbitbytes` bytes, high byte first.
                for (int k = wb - 1; k >= 0; --k) data[n++] = k < 2 ? uint8_t(word >> (8 * k)) : 0;
                clear_selection(pt);
                pt->tyk.yk_st = 2;
                pt->tyk.no = d.ti;
                pt->tyk.val = v;
                pt->tyk.wMaster = s.cp_s;
                pt->yksendindex = uint8_t(j);
                modbus_write(pt, uint16_t(s.chnl & 0x1F), s.cp_s, n, data);
                wrote = true;
            } else {
                modbus_slave_yk(s.chnl, d.ti, uint8_t(d.cot | COT_NEG), d.v, s.cp_s, IECLINK_YK_ACK);
                pt->bRecvOk = 1;
                clear_selection(pt);
            }
        }
        s.flag[IECLINK_YK_SND] = 0;
    }
    pt->yk_send_flag &= ~(1u << j);
    return wrote;
}

uint8_t cfg_u8(long v) { return uint8_t(v); }
uint16_t cfg_u16(long v) { return uint16_t(v); }

void add_inf(MODBUS* pt, uint16_t slave, uint8_t type, uint32_t val)
{
    const int i = pt->infnum < MODBUS_INF_MAX ? pt->infnum++ : MODBUS_INF_MAX - 1;
    pt->tinf[i] = {slave, type, val};
}

void apply_line(MODBUS* pt, std::string_view ln)
{
    auto has = [&](const char* k) { return ln.find(k) != std::string_view::npos; };
    const long v = getstrval(ln.data(), ln.data() + ln.size());
    char buf[CFG_LINE_MAX + 1];
    const size_t n = ln.size() < CFG_LINE_MAX ? ln.size() : CFG_LINE_MAX;
    std::memcpy(buf, ln.data(), n);
    buf[n] = 0;
    const uint16_t sl = uint16_t(_getslaveaddr(buf));
    auto inf = [&](uint8_t kind, uint8_t opt) { add_inf(pt, sl, uint8_t(kind << 4 | opt), uint32_t(v)); };
    if (has("yxcmd")) pt->yxcmd = cfg_u8(v);
    else if (has("yccmd")) pt->yccmd = cfg_u8(v);
    else if (has("ykcmd")) pt->ykcmd = cfg_u8(v);
    else if (has("ddcmd")) pt->ddcmd = cfg_u8(v);
    else if (has("yxreadbit")) pt->readbit = cfg_u8(v);
    else if (has("yxbytes")) pt->yxbitbytes = cfg_u8(v);
    else if (has("ycbytes")) pt->ycbitbytes = cfg_u8(v);
    else if (has("ykbytes")) pt->ykbitbytes = cfg_u8(v);
    else if (has("ddbytes")) pt->ddbitbytes = cfg_u8(v);
    else if (has("ykval_h")) pt->ykval_h = cfg_u16(v);
    else if (has("ykval_f")) pt->ykval_f = cfg_u16(v);
    else if (has("retrytime")) pt->retrytime = uint32_t(v) * MODBUS_TICKS_PER_S;
    else if (has("sendinteraltime")) pt->sendinteraltime = uint32_t(v) * 32u / 20u;
    else if (has("coiladdr")) pt->coiladdr = cfg_u16(v);
    else if (has("cmd_dinum")) pt->cmd_dinum = cfg_u8(v);
    else if (has("cmd_datnum")) pt->cmd_datnum = cfg_u8(v);
    else if (has("dat_dir")) pt->dat_dir = cfg_u8(v);
    else if (has("yxdi")) inf(MODBUS_KIND_DI, MODBUS_OPT_DI);
    else if (has("ycdi")) inf(MODBUS_KIND_AC, MODBUS_OPT_DI);
    else if (has("dddi")) inf(MODBUS_KIND_DD, MODBUS_OPT_DI);
    else if (has("yxnum")) inf(MODBUS_KIND_DI, MODBUS_OPT_NUM);
    else if (has("ycnum")) inf(MODBUS_KIND_AC, MODBUS_OPT_NUM);
    else if (has("ddnum")) inf(MODBUS_KIND_DD, MODBUS_OPT_NUM);
    else if (has("yxbit")) inf(MODBUS_KIND_DI, MODBUS_OPT_BIT);
    else if (has("sendaddr")) inf(0, MODBUS_OPT_SENDADDR);
    else if (has("ycrate")) pt->yc_rate = cfg_u16(v);
}

void set_defaults(MODBUS* pt)
{
    pt->yxcmd = 2;
    pt->yccmd = 3;
    pt->ykcmd = 5;
    pt->ddcmd = 4;
    pt->readbit = 0;
    pt->yxbitbytes = 1;
    pt->ycbitbytes = 2;
    pt->ykbitbytes = 2;
    pt->ddbitbytes = 4;
    pt->ykval_h = 0xFF00;
    pt->ykval_f = 0;
    pt->retrytime = 0;
    pt->sendinteraltime = 0;
    pt->coiladdr = 0;
    pt->cmd_dinum = 2;
    pt->cmd_datnum = 2;
    pt->dat_dir = 0;
    pt->yc_rate = 1;
}

}  // namespace

int get_cmd_len(uint8_t cmd)
{
    for (const MODBUS_CMD_LEN& c : tModbusCmd)
        if (c.cmd == cmd) return c.len;
    return -1;
}

int _getslaveaddr(const char* line)
{
    if (!line) return 0;
    const char* p = std::strstr(line, "_slave");
    if (!p) return 0;
    p += 6;
    int v = 0;
    for (int k = 0; k < 2 && p[k] >= '0' && p[k] <= '9'; ++k) v = v * 10 + (p[k] - '0');
    return v;
}

void modbus_init_cfg(MODBUS* pt, const char* text, int size)
{
    if (!pt || !text || size <= 0) return;
    char own[32];
    std::snprintf(own, sizeof own, "[COM%d_MODBUS]", pt->chnl);
    pt->bcfg = 0;
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        // A line ends at its line feed or after 128 characters (the rest is the next piece).
        const char* q = p;
        while (q < end && q - p < CFG_LINE_MAX && *q != '\n') ++q;
        const char* line_end = (q < end && *q == '\n') ? q + 1 : q;
        const char* cut = p;
        while (cut < q && *cut != ' ' && *cut != '\t') ++cut;
        std::string_view ln(p, size_t(cut - p));
        p = line_end;
        while (!ln.empty() && (ln.back() == '\r' || ln.back() == '\n')) ln.remove_suffix(1);
        if (!ln.empty() && ln[0] == '[') {
            pt->bcfg = ln == own || ln == "[MODBUS_ALL]";
            continue;
        }
        if (pt->bcfg && !ln.empty()) apply_line(pt, ln);
    }
}

void modbus_count_slaveaddr(MODBUS* pt, int ch, const link_table* lt, int rows, uint8_t cmd, uint8_t bitbytes,
                            uint8_t readbit, uint8_t kind)
{
    if (!pt || !lt) return;
    struct Found {
        uint16_t addr, lo, hi, count;
    } sl[MODBUS_SLAVE_MAX];
    int n = 0;
    for (int i = 0; i < rows; ++i) {
        const uint32_t k = lt[i].cp_s;
        if (int((k >> 21) & 15) != ch + 2) continue;
        const uint16_t slave = uint16_t((k >> 16) & 31);
        if (slave == 0) continue;
        const uint16_t a = uint16_t(k & 0xFFFF);
        int f = 0;
        while (f < n && sl[f].addr != slave) ++f;
        if (f == n) {
            if (n >= MODBUS_SLAVE_MAX) continue;
            sl[n++] = {slave, a, a, 0};
        }
        Found& s = sl[f];
        if (a < s.lo) s.lo = a;
        if (a > s.hi) s.hi = a;
        ++s.count;
    }
    for (int f = 0; f < n; ++f) {
        const Found& s = sl[f];
        uint8_t rb = readbit;
        for (int i = 0; i < pt->infnum; ++i)
            if (pt->tinf[i].slaveaddr == s.addr && pt->tinf[i].type == uint8_t(kind << 4 | MODBUS_OPT_BIT))
                rb = uint8_t(pt->tinf[i].val);
        uint16_t lo = s.lo, hi = s.hi;
        if (kind == MODBUS_KIND_DI && rb && lo != 0) {
            lo = uint16_t(lo / 16);
            hi = uint16_t(hi / 16);
        }
        uint32_t num = uint32_t(hi - lo + 1) > s.count ? uint32_t(hi - lo + 1) : s.count;
        if (bitbytes == 4 || bitbytes == 13) num *= 2;
        MODBUS_CMD_DEF c{};
        c.slaveaddr = s.addr;
        c.sendaddr = s.addr;
        c.cmd = cmd;
        c.type = kind;
        c.di = lo;
        c.num = uint16_t(num);
        c.bitbytes = bitbytes;
        c.readbit = rb;
        for (int i = 0; i < pt->infnum; ++i) {
            const MODBUS_EXT_INF& e = pt->tinf[i];
            if (e.slaveaddr != s.addr) continue;
            if (e.type == uint8_t(kind << 4 | MODBUS_OPT_DI)) c.di = uint16_t(e.val);
            else if (e.type == uint8_t(kind << 4 | MODBUS_OPT_NUM)) c.num = uint16_t(e.val);
        }
        const int idx = pt->cmdnum < MODBUS_CMD_MAX ? pt->cmdnum++ : MODBUS_CMD_MAX - 1;
        pt->tcmd[idx] = c;
    }
}

void modbus_sendaddr_init(MODBUS* pt)
{
    if (!pt) return;
    for (int k = 0; k < pt->cmdnum; ++k) {
        MODBUS_CMD_DEF& c = pt->tcmd[k];
        c.sendaddr = c.slaveaddr;
        for (int i = 0; i < pt->infnum; ++i)
            if (pt->tinf[i].slaveaddr == c.slaveaddr && pt->tinf[i].type == MODBUS_OPT_SENDADDR)
                c.sendaddr = uint16_t(pt->tinf[i].val);
    }
}

void modbus_Init(MODBUS* pt, int ch)
{
    if (!pt || ch < 0 || ch >= IEC_UART_NUM) return;
    pt->~MODBUS();
    new (pt) MODBUS();
    pt->chnl = uint8_t(ch);
    pt->type = MODBUS_TYPE;
    pt->sendbuf = g_tRsComm[ch].sendbuf;
    const uint32_t now = now_ticks();
    pt->dsendtime = now;
    pt->dOkTime = now;
    pt->dWaitTime.store(now - MODBUS_GUARD_TICKS, kRlx);   // quiet from the start
    pt->dQuietStamp = now - MODBUS_GUARD_TICKS;
    set_defaults(pt);
    uint8_t* text = nullptr;
    size_t size = 0;
    const int r = rt_file_load("/app/data/pcolcfg.ini", O_RDONLY, &text, &size);
    if (r == -1) rt_printf("error! 无法打开 pcolcfg.ini\r\n");
    else if (r == 0 && text) modbus_init_cfg(pt, reinterpret_cast<const char*>(text), int(size));
    std::free(text);
    if (ch > MODBUS_CHNL_LINK_MAX) {
        rt_printf("\r\nmodbus_init(channel=%d): 通道号大于%d,无法转发点,不轮询\r\n", ch, MODBUS_CHNL_LINK_MAX);
    } else {
        modbus_count_slaveaddr(pt, ch, g_lt_di, g_lt_di_num, pt->yxcmd, pt->yxbitbytes, pt->readbit, MODBUS_KIND_DI);
        modbus_count_slaveaddr(pt, ch, g_lt_ac, g_lt_ac_num, pt->yccmd, pt->ycbitbytes, 0, MODBUS_KIND_AC);
        modbus_count_slaveaddr(pt, ch, g_lt_dd, g_lt_dd_num, pt->ddcmd, pt->ddbitbytes, 0, MODBUS_KIND_DD);
        modbus_sendaddr_init(pt);
    }
    // The slaves' points are not current until each of their commands has been answered.
    for (int k = 0; k < pt->cmdnum; ++k) tbl_link_set_current(link_id_of(pt, pt->tcmd[k].slaveaddr), 0);
    rt_printf("\r\nmodbus_init(channel=%d):\r\n", ch);
    for (int k = 0; k < pt->cmdnum; ++k) {
        const MODBUS_CMD_DEF& c = pt->tcmd[k];
        rt_printf("chnl=%d addr=%d sendaddr=%d di=%04x cmd=%d num=%d type=%d bitbytes=%d readbit=%d\r\n", ch,
                  c.slaveaddr, c.sendaddr, c.di, c.cmd, c.num, c.type, c.bitbytes, c.readbit);
    }
    // An answer cut off on the line is forgotten after the answer time-out.
    g_tRsComm[ch].us_recv_timeout.store(retry_ticks(pt) * 625u, kRlx);
}

void modbus_recv_rst(MODBUS* pt)
{
    pt->nTypeCounter = 0;
    pt->nRecvLenth = pt->nRecvCnt = pt->nRecvCounter = 0;
    pt->dWaitTime.store(now_ticks(), kRlx);
}

void modbus_Recv(MODBUS* pt, uint8_t b)
{
    if (!pt || pt->bData.load(kAcq)) return;
    if (pt->rx_restart.exchange(0, kAcq)) {
        pt->nTypeCounter = 0;
        pt->nRecvLenth = pt->nRecvCnt = pt->nRecvCounter = 0;
    }
    if (now_ticks() - pt->dWaitTime.load(kRlx) < MODBUS_GUARD_TICKS) return modbus_recv_rst(pt);
    if (pt->nRecvCounter >= MODBUS_RECV_BUF) return modbus_recv_rst(pt);
    pt->recvbuf[pt->nRecvCounter++] = b;
    ++pt->nRecvCnt;
    switch (pt->nTypeCounter) {
    case 0:
        if (b != uint8_t(pt->slaveaddr.load(kRlx))) return modbus_recv_rst(pt);
        pt->nTypeCounter = 1;
        return;
    case 1:
        pt->nTypeCounter = 2;
        return;
    case 2: {
        const int len = answer_len(pt, pt->recvbuf[1]);
        if (len < 0) return modbus_recv_rst(pt);
        pt->nRecvLenth = uint16_t(len ? len + 1 : b + 2);
        pt->nTypeCounter = 3;
        return;
    }
    default:
        if (pt->nRecvLenth) --pt->nRecvLenth;
        if (pt->nRecvLenth) return;
        modbus_recv_rst(pt);
        pt->bData.store(1, kRel);
        return;
    }
}

void modbus_Applay(MODBUS* pt)
{
    if (!pt || !pt->bData.load(kAcq)) return;
    const uint8_t* f = pt->recvbuf;
    const uint8_t fc = f[1];
    const int len = answer_len(pt, fc);
    auto done = [pt] { pt->bData.store(0, kRel); };
    if (len < 0) return done();
    const int L = len ? len : f[2] + 1;
    if (traced(pt)) print_msg("RX_MODBUS:", f, L + 4);
    const uint16_t crc = Modbus_CRC16(f, L + 2);
    if (f[L + 2] != uint8_t(crc >> 8) || f[L + 3] != uint8_t(crc)) {
        rt_printf("\r\n modbus 接收报文crc校验错误 !\r\n");
        return done();
    }
    bool valid = false;
    const uint32_t now = now_ticks();
    if (pt->bWaitWrite.load(kRlx) && pt->tyk.yk_st == 2 && (fc == pt->ykcmd || fc == uint8_t(pt->ykcmd | 0x80))) {
        if (fc == pt->ykcmd && echo_matches(pt, f)) {
            answer_slot(pt->yksendindex, 7, IECLINK_YK_ACK);
            answer_slot(pt->yksendindex, 10, IECLINK_YK_END);
            clear_selection(pt);
            pt->bWaitWrite.store(0, kRel);
        } else {
            write_failed(pt);
        }
        valid = true;
    } else if (pt->bCurrent < pt->cmdnum && fc == pt->tcmd[pt->bCurrent].cmd && !pt->bWaitWrite.load(kRlx)) {
        MODBUS_CMD_DEF& c = pt->tcmd[pt->bCurrent];
        const int link = link_id_of(pt, c.slaveaddr);
        // Byte-count answers carry their data after the count; fixed ones after the code.
        const uint8_t* data = len ? f + 2 : f + 3;
        const int bytes = len ? len : f[2];
        if (c.type == MODBUS_KIND_DI) decode_inputs(pt, c, link, data, bytes);
        else decode_values(pt, c, link, data, bytes);
        poll_answered(pt, c);
        valid = true;
    }
    if (valid) {
        pt->bRecvOk = 1;
        pt->bWaitAns = 0;
        pt->dsendtime = now;
        pt->dOkTime = now;
    }
    done();
}

void modbus_send(MODBUS* pt)
{
    SERIAL_COMM& c = g_tRsComm[pt->chnl];
    if (traced(pt)) print_msg("TX_MODBUS:", pt->sendbuf + 1, pt->sendbuf[0]);
    pt->slaveaddr.store(pt->sendbuf[1], kRlx);
    pt->rx_restart.store(1, kRel);
    pt->bWaitAns = 1;
    c.nSendCnt = 1;
    c.bSend.store(1, kRel);
    g_bCommLed.store(1, kRlx);
}

void modbus_read(MODBUS* pt, int index)
{
    if (!pt || index < 0 || index >= pt->cmdnum) return;
    const MODBUS_CMD_DEF& c = pt->tcmd[index];
    pt->readdi = c.di;
    uint8_t* f = pt->sendbuf + 1;
    int n = 0;
    f[n++] = uint8_t(c.sendaddr);
    f[n++] = c.cmd;
    put_field(f, n, c.di, pt->cmd_dinum);
    put_field(f, n, c.num, pt->cmd_datnum);
    append_crc(f, n);
    pt->sendbuf[0] = uint8_t(n);
    modbus_send(pt);
}

void modbus_write(MODBUS* pt, uint16_t slave, uint16_t address, int n, const uint8_t* data)
{
    if (!pt || n < 0 || n > 32 || (n && !data)) return;
    uint16_t to = slave;
    for (int i = 0; i < pt->infnum; ++i)
        if (pt->tinf[i].slaveaddr == slave && pt->tinf[i].type == MODBUS_OPT_SENDADDR) to = uint16_t(pt->tinf[i].val);
    uint8_t* f = pt->sendbuf + 1;
    int k = 0;
    f[k++] = uint8_t(to);
    f[k++] = pt->ykcmd;
    put_field(f, k, address, pt->cmd_dinum);
    std::memcpy(f + k, data, size_t(n));
    k += n;
    // What the echo repeats: the address and the first data bytes.
    pt->wr_req_len = uint8_t(k - 2 < int(sizeof pt->wr_req) ? k - 2 : int(sizeof pt->wr_req));
    std::memcpy(pt->wr_req, f + 2, pt->wr_req_len);
    append_crc(f, k);
    pt->sendbuf[0] = uint8_t(k);
    pt->bWaitWrite.store(1, kRel);
    modbus_send(pt);
}

void modbus_errorecho(MODBUS* pt, const uint8_t* request, uint8_t code)
{
    if (!pt || !request) return;
    uint8_t* f = pt->sendbuf + 1;
    int n = 0;
    f[n++] = pt->bCurrent < pt->cmdnum ? uint8_t(pt->tcmd[pt->bCurrent].slaveaddr) : request[0];
    f[n++] = uint8_t(request[1] | 0x80);
    f[n++] = code;
    append_crc(f, n);
    pt->sendbuf[0] = uint8_t(n);
}

void modbus_AutoTimer(MODBUS* pt)
{
    if (!pt) return;
    const uint32_t now = now_ticks();
    const uint32_t elapsed = now - pt->dsendtime;
    const bool timed_out = elapsed > retry_ticks(pt);
    bool due;
    if (pt->bWaitAns) {
        // Nothing goes out over an answer still awaited within the time-out.
        due = timed_out;
        if (due) {
            pt->bWaitAns = 0;
            if (pt->bWaitWrite.load(kRlx)) write_failed(pt);
            else if (pt->bCurrent < pt->cmdnum) poll_missed(pt, pt->tcmd[pt->bCurrent]);
        }
    } else {
        due = timed_out || (pt->bRecvOk && elapsed > pt->sendinteraltime);
    }
    if (due && line_quiet(pt, now) && !g_tRsComm[pt->chnl].bSend.load(kAcq)) {
        pt->bRecvOk = 0;
        pt->dsendtime = now;
        if (pt->yk_send_flag) {
            // One write per request: the slots after a write wait for the next turn.
            for (int j = 0; j < LNK_SLOT_NUM; ++j)
                if ((pt->yk_send_flag & (1u << j)) && serve_slot(pt, j, now)) break;
        } else if (pt->cmdnum) {
            pt->bCurrent = uint8_t((pt->bCurrent + 1) % pt->cmdnum);
            modbus_read(pt, pt->bCurrent);
        }
    }
    // The age of the last valid answer stops growing once past the fault's limit,
    // so that it never wraps (2^32 ticks, 31 days) and clears the fault of a
    // silent line for a moment.
    if (now - pt->dOkTime > fault_ticks(pt)) pt->dOkTime = now - fault_ticks(pt) - 1;
    if (pt->tyk.yk_st == 1 && now - pt->tyk.dTStart > tRunPara.dYKTime) {
        pt->tyk.yk_st = 3;
        pt->tyk.dTStart = 0;
    }
}

void modbus_slave_yk(int link_id, uint8_t ti, uint8_t cot, uint8_t v, uint16_t cp, int entry)
{
    const link_table* e = tbl_link_do(link_id, cp);
    const uint16_t do_n = g_table_head && g_do_table ? uint16_t(g_table_head->do_num) : 0;
    if (!e || e->tbl_index >= do_n) {
        rt_printf("lnk_slave_yk:查找级联表失败 ch=%d,cp=%04x.\r\n", link_id, cp);
        return;
    }
    const int slot = g_do_table[e->tbl_index].owner;
    if (slot >= LNK_SLOT_NUM || entry < IECLINK_YK_ACK || entry > IECLINK_YK_END) return;
    LINKYK& s = g_lnk_yk[slot];
    if (s.cp_s != cp) {
        rt_printf("lnk_slave_yk err:cp=%04x,cp_s=%04x", cp, s.cp_s);
        return;
    }
    uint8_t c = uint8_t(cot & 0x3F);
    if (c == COT_ACT) c = 7;
    else if (c == COT_DEACT) c = 9;
    c = uint8_t(c | (cot & 0xC0));
    s.data[entry] = {ti, c, v, 0};
    s.flag[entry] = 1;
    char text[192];
    std::snprintf(text, sizeof text, "级联遥控上行:(ch=%d,cp_s=%04x,cp_m=%04x,ti=%02x,cot=%02x,v=%02x)", link_id, cp,
                  s.cp_m, ti, c, v);
    log_str_time(LOG_OPERATE, text, 1, 1);
    rt_printf("%s\r\n", text);
}

int modbus_comm_fault(const MODBUS* pt)
{
    if (!pt || !pt->cmdnum) return 0;
    return now_ticks() - pt->dOkTime > fault_ticks(pt) ? 1 : 0;
}

void modbus_row_init(u_RsIEC* inst, int chnl) { modbus_Init(inst->as<MODBUS>(), chnl); }
void modbus_row_recv(u_RsIEC* inst, uint8_t byte) { modbus_Recv(inst->as<MODBUS>(), byte); }
int modbus_row_app(u_RsIEC* inst, int)
{
    MODBUS* pt = inst->as<MODBUS>();
    modbus_Applay(pt);
    modbus_AutoTimer(pt);
    return modbus_comm_fault(pt);
}
