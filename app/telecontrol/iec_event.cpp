// iec_event.cpp — telecontrol event extraction (see header).
#include "iec_event_priv.h"

#include "adc.h"
#include "plat_clock.h"
#include "rt_printf.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"

#include <cstring>

// Turns queued events into IEC 60870-5 information entries. Both extraction calls take events from
// a channel's send tail up to the caller's head, convert each into an address, a value byte and a
// single or double kind, and write change and time-tagged entries into the caller's buffers.
// Events with fault values are also copied out with their queue slot, from which asdu_get_event_yc
// builds measured values. The array here is state kept between calls: conversion updates it per
// switch, with separate rows so the 101 and 104 extractions do not disturb each other.
uint8_t bh_fa_keep[2][IEC_KEEP_OWNERS];

namespace {

struct Opts {
    int qds, rmt_test, sdpi, dpi;
};

// The extraction calls read these once, so a whole batch is converted under the same rules.
// Without a settings record, qds and rmt_test stay 0.
Opts opts()
{
    Opts o{};
    const TSET* set = runset_acquire();
    if (set) {
        o.qds = set->bTT_QDS;
        o.rmt_test = set->bTT_RmtTest;
        runset_release(set);
    }
    o.sdpi = tRunPara.bSDPI;
    o.dpi = tRunPara.bDPI;
    return o;
}

// The first row with the address wins; on null, convert assumes owner 0 and no inversion.
const di_table* first_di(uint16_t cp)
{
    for (uint32_t i = 0; i < g_table_head->di_num; ++i)
        if (g_di_table[i].cp == cp) return &g_di_table[i];
    return nullptr;
}

// Any of the point's rows may qualify, with the two inputs in either order; only the low byte of
// each input number is compared.
bool position_dp(uint16_t cp)
{
    for (uint32_t i = 0; i < g_table_head->di_db_num; ++i) {
        const di_db_table& r = g_di_db_table[i];
        if (r.cp != cp) continue;
        const int a = r.no[0] & 0xFF, b = r.no[1] & 0xFF;
        if ((a == IEC_POS_IN1 && b == IEC_POS_IN2) || (a == IEC_POS_IN2 && b == IEC_POS_IN1)) return true;
    }
    return false;
}

// The order of steps matters: position, then kind and inversion, and quality bits last, because
// the comparisons before them expect a bare state. A cp of 0 returns early and leaves keep
// untouched.
IEC_EV_POINT convert(const EVENT_STRUCT* ev, uint8_t* keep, const Opts& o)
{
    IEC_EV_POINT p{0, 0, 0};
    p.cp = soe_lp2cp(ev->ev_type, ev->ev_code, ev->ev_arg[1]);
    if (p.cp == 0) return p;
    const di_table* row = first_di(p.cp);
    const int owner = row ? row->owner : 0;
    int inv = row ? row->is_inverse : 0;
    uint8_t v = ev->ev_value;
    bool invalid = false;
    if ((v & 0x80) && o.qds) {
        invalid = true;
        v &= 0x7F;
    }
    // A switch's position double point follows its position inputs; the station
    // (owner 0) has no switch object and keeps the event value.
    if (owner >= 1 && owner < IEC_KEEP_OWNERS && position_dp(p.cp)) {
        const uint8_t evv = v;
        const sw& s = g_sw[owner - 1];
        const uint8_t in1 = __atomic_load_n(&s.di[IEC_POS_IN1 - 1], __ATOMIC_RELAXED);
        const uint8_t in2 = __atomic_load_n(&s.di[IEC_POS_IN2 - 1], __ATOMIC_RELAXED);
        uint8_t& m = keep[owner];
        v = evv ? 2 : 1;
        // Input 1 at 1 with input 2 at 2 gives state 2, and input 1 at 2 gives 1 unless input 2 is
        // at 2. With both at 1 the remembered position decides: an event value of 0 with m = 1
        // still goes out as 2. Other readings fall back on the event's own value and remember it.
        if (in1 == 1) {
            if (in2 == 1) v = m ? 2 : 1;
            else if (in2 == 2) v = 2, m = 1;
            else m = evv;
        } else if (in2 == 2) {
            v = 2, m = 1;
        } else if (in1 == 2) {
            v = 1, m = 0;
        } else {
            m = evv;
        }
    }
    const int kind = ev->ev_type & SOE_TYPE_MASK;
    const bool dp_kind = kind == SOE_TYPE_DPI || kind == SOE_TYPE_LNK;
    // A forwarded point's event was inverted once when it was recorded: it
    // leaves here as recorded, so interrogation and events agree.
    if (kind == SOE_TYPE_LNK) inv = 0;
    // Only 1 and 2 trade places; the double-point states 0 and 3 have no opposite and pass
    // unchanged.
    auto swap12 = [](uint8_t x) -> uint8_t { return x == 1 ? 2 : (x == 2 ? 1 : x); };
    // Mixed mode: the event's kind decides between single and double, and a forwarded point is
    // double only under owner TBL_OWNER_DPI.
    if (o.sdpi) {
        if (kind == SOE_TYPE_DPI) {
            p.dbl = 1;
            if (inv) v = swap12(v);
        } else if (kind == SOE_TYPE_LNK) {
            if (owner == TBL_OWNER_DPI) p.dbl = 1;
            else v = inv ? uint8_t(v != 2) : uint8_t(v == 2);
        } else {
            v = inv ? uint8_t(v == 0) : v;
        }
    } else if (o.dpi) {
        p.dbl = 1;
        // Everything is sent as double here, so a single 0 or 1 becomes 1 or 2. Inversion follows:
        // an inverted 0 becomes 1, then 2.
        if (!dp_kind) v = uint8_t(v + 1);
        if (inv) v = swap12(v);
    } else {
        // Everything is sent as single here: 2 becomes 1, and 0, 1 and 3 all become 0.
        if (dp_kind) v = uint8_t(v == 2);
        if (inv && kind != SOE_TYPE_PLC) v = uint8_t(v == 0);
    }
    if ((run_stu_get(g_run_stu.bToolRmtTest) || run_stu_get(g_run_stu.bHmiRmtTest)) && o.rmt_test) v |= 0x80;
    // Bit 0x80 is the invalid flag of the value byte; an event that arrived with it gets it back
    // here after the state was worked out.
    if (run_stu_get(g_run_stu.bjx) || invalid) v |= 0x80;
    p.value = v;
    return p;
}

int put_addr(uint8_t* out, uint16_t cp, int baddr3)
{
    out[0] = uint8_t(cp);
    out[1] = uint8_t(cp >> 8);
    if (baddr3) {
        out[2] = 0;
        return 3;
    }
    return 2;
}

int put_cos(uint8_t* out, const IEC_EV_POINT& p, int baddr3)
{
    const int n = put_addr(out, p.cp, baddr3);
    out[n] = p.value;
    return n + 1;
}

// The plain entry plus seven time bytes: 10 bytes with two-byte addresses, 11 with three.
int put_soe(uint8_t* out, const IEC_EV_POINT& p, const struct timespec& ts, int baddr3)
{
    const int n = put_cos(out, p, baddr3);
    iec_cp56time(&ts, out + n);
    return n + 7;
}

// Puts the event just taken back (its send tail one step back) when no writer
// has moved the tail since: the next call takes it again.
void unget(int ch, uint16_t pos_after)
{
    sbi_t& t = g_soe_queue.tail_send[ch];
    uint64_t cur = t.seq.load(std::memory_order_acquire);
    if (uint16_t(cur & SOE_QUEUE_MASK) != pos_after) return;
    // The exchange fails if the tail moved after the load, so another writer's position is never
    // overwritten.
    t.seq.compare_exchange_strong(cur, cur - 1, std::memory_order_acq_rel);
}

bool reached(int ch, uint16_t head) { return uint16_t(g_soe_queue.tail_send[ch]) == (head & SOE_QUEUE_MASK); }

}  // namespace

void iec_cp56time(const struct timespec* ts, uint8_t* out)
{
    rtc_time_t r{};
    timespec_to_rtc(*ts, &r, 0);
    const int64_t days = int64_t(ts->tv_sec) / 86400;
    // Day 0 of the epoch was a Thursday: (0 + 3) % 7 + 1 = 4.
    const int dow = int((days + 3) % 7) + 1;   // 1 = Monday
    out[0] = uint8_t(r.ms);
    out[1] = uint8_t(r.ms >> 8);
    out[2] = r.min;
    out[3] = r.hour;
    out[4] = uint8_t((r.day & 0x1F) | dow << 5);
    out[5] = r.month;
    out[6] = uint8_t(r.year);
}

IEC_EV_POINT iec_event_point(const EVENT_STRUCT* ev, uint8_t* keep)
{
    if (!ev || !keep) return {0, 0, 0};
    return convert(ev, keep, opts());
}

bool iec_gi_wait_inputs(void)
{
    if (g_adc_di_ready.load(std::memory_order_acquire)) return false;
    const int64_t t0 = g_adc_init_ns.load(std::memory_order_relaxed);
    // A negative start time means no hold, so the interrogation is answered at once.
    return t0 >= 0 && plat_clock_monotonic_ns() - t0 < IEC_GI_HOLD_NS;
}

// Also ends the resume: the flag is cleared once the send tail stands on the saved position.
int is_resume_soe(int ch)
{
    if (ch < 0 || ch >= SOE_CHNL_NUM || !g_soe_queue.bSoeRelink[ch]) return 0;
    const uint16_t t = uint16_t(g_soe_queue.tail_send[ch]), bak = uint16_t(g_soe_queue.relink_tail_bak[ch]);
    if (t == bak) {
        rt_printf("------通讯续传结束\r\n");
        g_soe_queue.bSoeRelink[ch] = 0;
        return 0;
    }
    rt_printf("------通讯续传中tail_send:%d,bak:%d\r\n", int(t), int(bak));
    return 1;
}

int get_is_invert(uint16_t addr)
{
    const di_table* r = first_di(addr);
    return r ? r->is_inverse : 0;
}

int asdu_get_event(int ch, uint16_t head, uint8_t* pcos, uint8_t* psoe, uint8_t* pcos1, uint8_t* psoe1,
                   uint16_t* psoe_sno, uint16_t* psoe_dno, int baddr3, int* bf, EVENT_STRUCT* ev,
                   uint16_t* extarg, int* yxtype, int* pcosnum, int* pcosnum1)
{
    if (ch < 0 || ch >= SOE_CHNL_NUM || !pcos || !psoe || !pcos1 || !psoe1) return 0;
    const Opts o = opts();
    const bool resume = is_resume_soe(ch) == 1;
    int ns = 0, nd = 0, ncs = 0, ncd = 0, nev = 0;
    int os = 0, od = 0, ocs = 0, ocd = 0;
    // Either kind reaching its limit ends the batch, since each has its own buffers. The head is
    // the caller's snapshot, so later events wait for another call.
    while (!reached(ch, head) && ns < IEC_EV_BATCH && nd < IEC_EV_BATCH) {
        EVENT_STRUCT e;
        const int pos = soe_get(uint8_t(ch), &e);
        if (pos < 0) {
            rt_printf("soe_get(%d):ret=%d.\r\n", ch, pos);
            break;
        }
        const IEC_EV_POINT p = convert(&e, bh_fa_keep[0], o);
        if (p.cp != 0) {
            if (p.dbl) {
                // While a resume runs, events go out only with their time tag, without a change
                // entry.
                if (!resume) ocd += put_cos(pcos1 + ocd, p, baddr3), ++ncd;
                od += put_soe(psoe1 + od, p, e.ts, baddr3);
                ++nd;
                if (psoe_dno) *psoe_dno = uint16_t(pos);
            } else {
                if (!resume) ocs += put_cos(pcos + ocs, p, baddr3), ++ncs;
                os += put_soe(psoe + os, p, e.ts, baddr3);
                ++ns;
                if (psoe_sno) *psoe_sno = uint16_t(pos);
            }
            if (yxtype) *yxtype = p.dbl;
        }
        // Events without a point do not count towards the loop's limits, so the copies need their
        // own bound.
        if ((e.ev_type & SOE_TYPE_EXT) && ev && nev < IEC_EV_BATCH) {
            ev[nev] = e;
            // soe_get returns the position after the event; its own slot is one back, and the mask
            // wraps 0 to the last slot.
            if (extarg) extarg[nev] = uint16_t((pos - 1) & SOE_QUEUE_MASK);
            ++nev;
            if (bf) *bf = tRunPara.bEvPara != 0;
        }
    }
    if (pcosnum) *pcosnum = ncs;
    if (pcosnum1) *pcosnum1 = ncd;
    // Three single, two double and one fault event return 3 + 512 + 65536 = 66051.
    return ns | nd << 8 | nev << 16;
}

int asdu_get_event_104(int ch, uint16_t head, uint8_t* pcos, uint8_t* psoe, uint16_t* psoe_no, int baddr3, int* bf,
                       EVENT_STRUCT* ev, uint16_t* extarg, int* yxtype)
{
    if (psoe_no) *psoe_no = 0;
    if (ch < 0 || ch >= SOE_CHNL_NUM || !pcos || !psoe) return 0;
    const Opts o = opts();
    int n = 0, oc = 0, os = 0, kind = -1;
    while (!reached(ch, head) && n < IEC_EV_BATCH) {
        EVENT_STRUCT e;
        const int pos = soe_get(uint8_t(ch), &e);
        if (pos < 0) {
            rt_printf("soe_get(%d):ret=%d.\r\n", ch, pos);
            break;
        }
        // Conversion works on a copy of the position memory, because an event put back is
        // converted again later and must not leave its mark twice.
        uint8_t keep[IEC_KEEP_OWNERS];
        std::memcpy(keep, bh_fa_keep[1], sizeof keep);
        const IEC_EV_POINT p = convert(&e, keep, o);
        if (p.cp != 0 && kind >= 0 && p.dbl != kind) {   // one kind per call: left for the next
            unget(ch, uint16_t(pos));
            break;
        }
        std::memcpy(bh_fa_keep[1], keep, sizeof keep);
        // Events without a point advance this position too; one that was put back does not.
        if (psoe_no) *psoe_no = uint16_t(pos);
        if (p.cp != 0) {
            kind = p.dbl;
            if (yxtype) *yxtype = p.dbl;
            oc += put_cos(pcos + oc, p, baddr3);
            os += put_soe(psoe + os, p, e.ts, baddr3);
            ++n;
        }
        // ev holds a single event here, so a fault event ends the batch.
        if ((e.ev_type & SOE_TYPE_EXT) && ev) {
            *ev = e;
            if (extarg) *extarg = uint16_t((pos - 1) & SOE_QUEUE_MASK);
            if (bf) *bf = tRunPara.bEvPara != 0;
            break;
        }
        // Mixed mode sends one point per call.
        if (o.sdpi && n >= 1) break;
    }
    return n;
}

uint8_t asdu_get_event_yc(uint8_t* dat, int baddr3, uint16_t arg_index)
{
    if (!dat) return 0;
    EVENT_EXT_ARG x;
    if (soe_ext_arg_read(arg_index, &x) != 0) return 0;
    int n = 0, o = 0;
    for (int k = 0; k < SOE_EXT_NUM; ++k) {
        const uint8_t t = x.type[k];
        // Types below 4 belong to the record's switch, others to the station: type 2 with sw 0
        // looks for owner 1, index 3.
        const int owner = t < 4 ? x.sw + 1 : 0;
        const int index = (t & 0x7F) + 1;
        // The count is returned in one byte, hence the stop at 255. Each matching row yields an
        // entry, so one value may appear under several addresses.
        for (uint32_t i = 0; i < g_table_head->ac_num && n < 255; ++i) {
            const ac_table& r = g_ac_table[i];
            if (r.owner != owner || r.indexno != index) continue;
            o += put_addr(dat + o, r.cp, baddr3);
            // The argument is fixed point with 16 fraction bits: 98304 becomes 1.5.
            const float f = float(double(x.arg[k]) / 65536.0);
            std::memcpy(dat + o, &f, 4);
            o += 4;
            ++n;
        }
    }
    return uint8_t(n);
}
