// soe_save.cpp — the event store (see soe_save.h).
#include "soe_save_priv.h"
#include "frame_hooks.h"

#include <cstdio>
#include <cstring>

#include "e2prom.h"
#include "equ.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_stat.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "set_store.h"
#include "tbl.h"
#include "ustimer.h"
#include "rmt_ctrl.h"
#include "soe_priv.h"
#include "soe_def_priv.h"

// Moves recorded events from the ring in memory into circular areas of the EEPROM file, and turns
// them into text log lines. soe_init has to run first: it hooks the acknowledge callbacks into the
// ring, rebuilds the area counters by scanning, and puts unacknowledged events back for the
// channels. After that, soe_save_store drains the ring and queues each event's text, which
// soe_save_log writes out. Acknowledgements from soe_ack come back through ack_release, which
// clears the mark in the stored record. Both paths share g_soe_info and one write buffer, which
// has to be flushed before either path ends.
SOE_INF g_soe_info;
EVENT_SAVE g_soe_sbuf[SOE_SAVE_MAX];
// Non-zero: only important events are announced through bDpNew and wDpAutoShow. Zero: each record
// stored in the event area is.
int g_bVipSoe_show = 1;

namespace {

constexpr int LOG_OPERATE = 1, LOG_SOE = 2, LOG_YX = 3;   // circular log indexes
constexpr int REC = E2P_EVENT_REC_LEN;
constexpr int SOE_LOG_LINE = 512;

int g_sbuf_num = 0;          // records in g_soe_sbuf
uint16_t g_sbuf_first = 0;   // event-area index of g_soe_sbuf[0]

// Events stored but not yet written to the text logs, in store order.
constexpr int SOE_LOG_WAIT = 128;
EVENT_STRUCT g_log_wait[SOE_LOG_WAIT];
int g_log_wait_num = 0;

// One circular area. The member pointers choose which counters of g_soe_info belong to it, so the
// same code serves all three areas: number stops at cap, index is the record written last, id is
// the number the next record gets.
struct Area {
    uint32_t base;
    uint16_t cap;
    uint16_t SOE_INF::*number;
    uint16_t SOE_INF::*index;
    uint16_t SOE_INF::*id;
};
const Area AREA_EV = {E2P_EVENT_AREA, E2P_EVENT_AREA_RECS, &SOE_INF::wEvNumber, &SOE_INF::wEvIndex, &SOE_INF::wEvID};
const Area AREA_OP = {E2P_OPER_AREA, E2P_OPER_AREA_RECS, &SOE_INF::wOpNumber, &SOE_INF::wOpIndex, &SOE_INF::wOpID};
const Area AREA_VIP = {E2P_IMPORTANT_AREA, E2P_IMPORTANT_AREA_RECS, &SOE_INF::wVipNumber, &SOE_INF::wVipIndex,
                       &SOE_INF::wVipID};

int resume_power()
{
    const TSET* set = runset_acquire();
    const int v = set->bTT_SoeResumePower;
    runset_release(set);
    return v;
}

void sbuf_flush()
{
    // The buffered records are consecutive, so a single write starting at g_sbuf_first covers them
    // all.
    if (g_sbuf_num > 0)
        e2prom_write(E2P_EVENT_AREA + uint32_t(g_sbuf_first) * REC, g_soe_sbuf, uint32_t(g_sbuf_num) * REC);
    g_sbuf_num = 0;
}

// Appends one event-area record to the write buffer, which always holds
// consecutive records: anything else writes the buffer first.
void sbuf_add(uint16_t index, const EVENT_SAVE& rec)
{
    // With first 10 and 3 records buffered, only index 13 can be appended; index 5 or a full
    // buffer writes 10 to 12 out first.
    if (g_sbuf_num > 0 && (index != uint16_t(g_sbuf_first + g_sbuf_num) || g_sbuf_num >= SOE_SAVE_MAX)) sbuf_flush();
    if (g_sbuf_num == 0) g_sbuf_first = index;
    g_soe_sbuf[g_sbuf_num++] = rec;
}

// Next write index of an area (0xFFFF -> 0, after the last -> 0).
uint16_t area_next(const Area& a)
{
    uint16_t& idx = g_soe_info.*a.index;
    idx = (idx == SOE_INDEX_EMPTY || idx + 1 >= a.cap) ? 0 : uint16_t(idx + 1);
    // Once the area is full each new record replaces an old one, so the count stays at cap.
    if (g_soe_info.*a.number < a.cap) ++(g_soe_info.*a.number);
    return idx;
}

// Rebuilds an area's counters from its contents. Records are filled from index 0 upward, so the
// first one not marked as stored ends the scan.
void area_scan(const Area& a)
{
    EVENT_SAVE rec{};
    g_soe_info.*a.number = 0;
    g_soe_info.*a.index = SOE_INDEX_EMPTY;
    uint16_t best = 0;
    for (uint16_t i = 0; i < a.cap; ++i) {
        e2prom_read(a.base + uint32_t(i) * REC, &rec, REC);   // a failed read keeps the previous record
        if (rec.es_flag != SOE_ES_FLAG_SAVED) break;
        ++(g_soe_info.*a.number);
        // The signed 16-bit difference keeps the order right when the numbers wrap: with best
        // 65535 and es_id 0 the difference is 1, so 0 counts as newer. This holds while the
        // numbers in the area span less than 32768.
        if (g_soe_info.*a.index == SOE_INDEX_EMPTY || int16_t(uint16_t(rec.es_id - best)) > 0) {
            best = rec.es_id;
            g_soe_info.*a.index = i;
        }
    }
    g_soe_info.*a.id = g_soe_info.*a.index == SOE_INDEX_EMPTY ? 1 : uint16_t(best + 1);
}

// Acknowledge of a stored event: clear its mark in the event area.
void ack_release(uint16_t slot, const EVENT_SAVE* ring)
{
    // In a ring slot es_id is the record's byte offset in the event area, put there by
    // soe_save_store or soe_init. In the EEPROM the same field is the running event number.
    const uint16_t off = ring->es_id;
    if (off % REC != 0 || off / REC >= E2P_EVENT_AREA_RECS) return;
    EVENT_SAVE stored{};
    if (e2prom_read(E2P_EVENT_AREA + off, &stored, REC) != 0) return;
    // These three fields differ between the ring and the EEPROM even for the same event, so they
    // are made equal before the comparison.
    EVENT_SAVE mine = *ring;
    mine.es_id = stored.es_id;
    mine.es_ack = 0;
    mine.reserved = 0;
    stored.es_ack = 0;
    if (std::memcmp(&mine, &stored, REC) != 0) {
        // The area has wrapped and the record was overwritten since.
        rt_printf("soe_update_ev:memcmp error!\r\n");
        return;
    }
    (void)slot;
    // The record goes back under its own event number. It is only buffered here, so
    // acknowledgements of neighbouring records share one write.
    sbuf_add(uint16_t(off / REC), stored);
    if (g_soe_info.wEvAck > 0) --g_soe_info.wEvAck;
}

// soe_ack calls this after its last release. soe_save_store empties the buffer when it starts, so
// records left unflushed here would be lost.
void ack_flush() { sbuf_flush(); }

void user_log(uint8_t cat, const EVENT_STRUCT* er, const char* text, uint8_t val)
{
    rtc_time_t rtc{};
    timespec_to_rtc(er->ts, &rtc, 0);
    if (g_frame_hooks.user_log) g_frame_hooks.user_log(cat, 0, &rtc, text, val);
}

// Only the codes in the two tables reach the user log. Events choose their text and value by on or
// off, operations use the fixed value in their row.
void user_log_of(const EVENT_STRUCT* er)
{
    const int kind = er->ev_type & SOE_TYPE_MASK;
    const int on = er->ev_value != 0;
    if (kind == SOE_TYPE_EV) {
        struct R { uint16_t code; uint8_t cat; const char* on; const char* off; };
        static const R rows[] = {
            {121, 8, "Tripping failure occured", "Tripping failure disappeared"},
            {124, 9, "Tripping position but current occured", "Tripping position but current disappeared"},
            {1168, 4, "The subboard communication is abnormal occured",
             "The subboard communication is abnormal disappeared"},
            {1169, 4, "Panel communication error occured", "Panel communication error disappeared"},
        };
        for (const auto& r : rows)
            if (r.code == er->ev_code) user_log(r.cat, er, on ? r.on : r.off, uint8_t(on));
    } else if (kind == SOE_TYPE_OPT) {
        struct R { uint16_t code; uint8_t cat; uint8_t val; const char* text; };
        static const R rows[] = {
            {1243, 10, 1, "The fixed value is determined successfully"},
            {1244, 10, 1, "The fixed value is set to fail"},
            {1249, 10, 1, "The setting of the internal fixed value is determined successfully"},
            {1250, 10, 1, "Internal setting failed"},
            {1252, 10, 1, "Device parameter setting successfully"},
            {1253, 10, 1, "Device parameter setting failed"},
            {1239, 7, 0, "Automatic battery activation"},
            {1240, 7, 0, "Battery activation"},
            {1241, 7, 0, "Battery activation exit"},
            {1242, 7, 0, "Manual exit of battery"},
        };
        for (const auto& r : rows)
            if (r.code == er->ev_code) user_log(r.cat, er, r.text, r.val);
    }
}

void line_def(SoeLine& l, const EVENT_STRUCT* er)
{
    int sw1 = 0;
    const int row = soe_def_row(er->ev_code, &sw1);
    if (row < 0) {
        l.add("错误代码:%d", int(er->ev_code));
        return;
    }
    const SOE_DEF& d = tAllSOE[row];
    if (sw1) l.add("开关%02d ", sw1);
    l.add("%s", d.strName);
    // An event that has gone off prints only its return text; its arguments are left out.
    if (er->ev_value == 0) {
        l.add("%s", ev_back[d.soe_def & SOE_DEF_BACK_MASK]);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // Each attribute packs the parameter row in its low bits and the print format from bit 5
        // up: 0x43 gives format 2. Row 0 means the argument is not printed.
        const int para = d.Attrib[i] & SOE_ATTR_PARA_MASK;
        if (para == 0 || para >= EV_PARA_NUM) continue;
        const int fmt = d.Attrib[i] >> 5;
        const int32_t v = er->ev_arg[i];
        const char* name = ev_para[para].strName;
        const char* u = g_unit[ev_para[para].byNo].name;
        switch (fmt) {
        // Fixed point with 16 fraction bits: 98304 prints as 1.5.
        case SOE_ATTR_FMT_Q16: l.add(" %s=%f%s", name, double(v) / 65536.0, u); break;
        case SOE_ATTR_FMT_INT: l.add(" %s=%d%s", name, int(v), u); break;
        case SOE_ATTR_FMT_YK: {
            if (i != 0) break;
            // The packed argument 0x00020305 means owner 2, switch 3, output 5. A switch byte of 0
            // selects the station output text.
            const uint32_t a = uint32_t(v);
            const char* owner = get_yk_owner(int(a >> 16));
            if (!owner) owner = "--";
            if ((a >> 8) & 0xFF) l.add("--%s:开关%02d开出%02d", owner, int((a >> 8) & 0xFF), int(a & 0xFF));
            else l.add("--%s:公共开出%02d", owner, int(a & 0xFF));
            break;
        }
        case SOE_ATTR_FMT_ON: l.add("投入"); break;
        default: l.add(" 参数错误"); break;
        }
    }
}

}  // namespace

int soe_log_line(const EVENT_STRUCT* er, char* out, int size)
{
    if (!er || !out || size <= 0) return -1;
    SoeLine l{out, size};
    out[0] = 0;
    rtc_time_t rtc{};
    timespec_to_rtc(er->ts, &rtc, 0);
    // rtc.ms counts milliseconds within the minute, so 12345 gives second 12; the fraction comes
    // from the time stamp itself, in microseconds.
    l.add("20%02hu-%02hu-%02hu %02hu:%02hu:%02hu.%06u ", (unsigned short)rtc.year, (unsigned short)rtc.month,
          (unsigned short)rtc.day, (unsigned short)rtc.hour, (unsigned short)rtc.min,
          (unsigned short)(rtc.ms / 1000), unsigned(er->ts.tv_nsec / 1000));
    const int kind = er->ev_type & SOE_TYPE_MASK;
    switch (kind) {
    case SOE_TYPE_EV:
    case SOE_TYPE_OPT:
        line_def(l, er);
        break;
    case SOE_TYPE_YX: {
        // The code holds slot and input, with the input counted from 0 but printed from 1: 0x0305
        // prints as board 3, input 6.
        const int slot = er->ev_code >> 8, no = (er->ev_code & 0xFF) + 1;
        const char* name = equ_di_name(slot, er->ev_code & 0xFF);
        l.add("板卡%02d开入%02d[%s]变位", slot, no, name ? name : "");
        l.add(er->ev_value ? " 0->1" : " 1->0");
        break;
    }
    case SOE_TYPE_LNK: {
        char name[128] = "";
        // Bits 0 to 15 hold the cascaded point, 16 to 20 the address and 21 to 24 the channel:
        // 0x00450012 is channel 2, address 5, point 0x0012.
        const uint32_t cp_s = uint32_t(er->ev_arg[2]);
        if (er->ev_arg[1] == 1) std::snprintf(name, sizeof name, "合并点%d", int(er->ev_arg[0]) + 1);
        else tbl_getname(TBL_TYPE_YX, er->ev_arg[0], name, int(sizeof name));
        name[sizeof name - 1] = 0;
        l.add("通道%d地址%02d 点号0x%04x(级联点号0x%04x  %s)变位", int((cp_s >> 21) & 0xF), int((cp_s >> 16) & 0x1F),
              unsigned(er->ev_code), unsigned(cp_s & 0xFFFF), name);
        // Link events carry double-point values, so only 2 reads as on; a plain non-zero test
        // would show 1 as on too.
        l.add(soe_ev_is_on(er) ? " 0->1" : " 1->0");
        break;
    }
    case SOE_TYPE_DPI:
    case SOE_TYPE_PLC: {
        const uint16_t cp = kind == SOE_TYPE_DPI ? soe_db_cp(er->ev_code) : soe_plc_cp(er->ev_code);
        l.add(kind == SOE_TYPE_DPI ? "双点%02d变位[值:%d,通讯点:0x%04x]" : "PLC%02d变位[值:%d,通讯点:0x%04x]",
              int(er->ev_code), int(er->ev_value), unsigned(cp));
        break;
    }
    default:
        l.add("未知类型:%d", int(er->ev_code));
        break;
    }
    return l.n;
}

void soe_log(EVENT_STRUCT* er)
{
    if (!er) return;
    char line[SOE_LOG_LINE];
    soe_log_line(er, line, sizeof line);
    const int kind = er->ev_type & SOE_TYPE_MASK;
    // An operation code at or above EV_NUMBER falls through to the event log.
    if (kind == SOE_TYPE_OPT && er->ev_code < EV_NUMBER) log_str(LOG_OPERATE, line);
    else if (kind == SOE_TYPE_YX) log_str_ext(LOG_YX, line);
    else log_str_ext(LOG_SOE, line);
    if (er->ev_code < EV_NUMBER) user_log_of(er);
}

void soe_init()
{
    g_soe_ack_release = ack_release;
    g_soe_ack_flush = ack_flush;
    g_stat_other[SOE_STAT_SAVE].name.store("SOE保存", std::memory_order_relaxed);
    // Has to come before the re-queueing below, because it moves all ring positions up to the head
    // and would skip anything queued earlier.
    soe_ring_clear();
    g_sbuf_num = 0;
    g_soe_info.wEvAck = 0;
    area_scan(AREA_EV);
    area_scan(AREA_OP);
    area_scan(AREA_VIP);
    if (!resume_power() || g_soe_info.wEvIndex == SOE_INDEX_EMPTY) return;
    // Unacknowledged stored events go back into the ring, oldest first, for the
    // channels only: they are marked stored, so the store skips them.
    for (int k = 0; k < int(E2P_EVENT_AREA_RECS); ++k) {
        // Starts just after the newest record, which is the oldest one once the area has wrapped.
        // Before that, the unused records in between fail the stored check and are skipped.
        const uint16_t i = uint16_t((g_soe_info.wEvIndex + 1 + k) % E2P_EVENT_AREA_RECS);
        EVENT_SAVE rec{};
        if (e2prom_read(E2P_EVENT_AREA + uint32_t(i) * REC, &rec, REC) != 0) continue;
        if (rec.es_flag != SOE_ES_FLAG_SAVED || rec.es_ack != SOE_ES_ACK_WAIT) continue;
        EVENT_SAVE* slot = soe_get_buffer(nullptr);
        // ack_release finds the stored record through this offset, so the event number read from
        // the EEPROM must not stay here.
        rec.es_id = uint16_t(i * REC);
        soe_put(slot, rec, nullptr);
        ++g_soe_info.wEvAck;
    }
}

void soe_save_log()
{
    for (int i = 0; i < g_log_wait_num; ++i) soe_log(&g_log_wait[i]);
    g_log_wait_num = 0;
    log_str_ext_flush(LOG_YX);
    log_str_ext_flush(LOG_SOE);
}

void soe_save()
{
    soe_save_store();
    soe_save_log();
}

void soe_save_store()
{
    const uint32_t us0 = ustimer_get_origin();
    // The head is sampled once, so events recorded during the pass wait for the next one and the
    // loop is sure to end.
    const uint64_t limit = g_soe_queue.head.seq.load(std::memory_order_acquire);
    const int resume = resume_power();
    const int vip_show = g_bVipSoe_show;
    int pending = 0;
    g_sbuf_num = 0;
    // Only event-area records count towards the limit, which matches the size of the write buffer.
    while (pending < SOE_SAVE_MAX) {
        EVENT_SAVE rec;
        uint64_t seq = 0;
        if (!soe_ring_peek_eep(&rec, &seq, limit)) break;
        // The position is claimed before anything is written, so a failed claim leaves the areas
        // and counters untouched.
        if (!soe_ring_advance_eep(seq)) {
            rt_printf("soe_save: old =%d,new=%d!\r\n", int(seq & SOE_QUEUE_MASK), int(uint16_t(g_soe_queue.tail_eep)));
            continue;
        }
        const int kind = rec.es_ev.ev_type & SOE_TYPE_MASK;
        if (kind == SOE_TYPE_TST) continue;
        if (rec.es_flag == SOE_ES_FLAG_SAVED) continue;   // re-queued at start: stored already
        const uint16_t slot = uint16_t(seq & SOE_QUEUE_MASK);
        if (g_log_wait_num == SOE_LOG_WAIT) soe_save_log();   // a burst: its oldest lines go now
        g_log_wait[g_log_wait_num++] = rec.es_ev;
        if (g_frame_hooks.soe_saved) g_frame_hooks.soe_saved(&rec.es_ev);
        EVENT_SAVE copy = rec;
        copy.es_flag = SOE_ES_FLAG_SAVED;
        copy.es_ack = resume ? SOE_ES_ACK_WAIT : 0;
        // The sequence stamp has meaning only in the ring; ack_release relies on finding 0 here.
        copy.reserved = 0;
        if (kind <= SOE_TYPE_LNK) {
            if (!vip_show) {
                g_soe_info.bDpNew = 1;
                g_soe_info.wDpAutoShow = slot;
            }
            const uint16_t before = g_soe_info.wEvIndex;
            const uint16_t idx = area_next(AREA_EV);
            if (idx == 0 && before != SOE_INDEX_EMPTY) sbuf_flush();   // wrapped: keep the buffer consecutive
            int early = 0;
            // An acknowledgement that came before this mark is reported in early and clears the
            // copy's mark; a later one finds the slot stored and goes through ack_release.
            soe_ring_mark_saved(seq, copy.es_ack, uint16_t(idx * REC), &early);
            if (early) copy.es_ack = 0;
            copy.es_id = g_soe_info.wEvID++;
            sbuf_add(idx, copy);
            ++pending;
            if (copy.es_ack) ++g_soe_info.wEvAck;
            if (rec.es_ev.ev_type & SOE_TYPE_VIP) {
                if (vip_show) {
                    g_soe_info.bDpNew = 1;
                    g_soe_info.wDpAutoShow = slot;
                }
                const uint16_t v = area_next(AREA_VIP);
                EVENT_SAVE vip = copy;
                // Important events are stored a second time under their own numbering, and
                // directly, because the buffer serves only the event area.
                vip.es_id = g_soe_info.wVipID++;
                e2prom_write(E2P_IMPORTANT_AREA + uint32_t(v) * REC, &vip, REC);
            }
        } else if (kind == SOE_TYPE_OPT) {
            const uint16_t idx = area_next(AREA_OP);
            soe_ring_mark_saved(seq, copy.es_ack, uint16_t(idx * REC), nullptr);
            copy.es_id = g_soe_info.wOpID++;
            e2prom_write(E2P_OPER_AREA + uint32_t(idx) * REC, &copy, REC);
        }
    }
    sbuf_flush();
    rt_stat_update(&g_stat_other[SOE_STAT_SAVE], ustimer_get_duration(us0));
}

namespace {
void area_erase(const Area& a)
{
    // The first four bytes hold es_flag, es_ack and es_id. Zeroing them is enough for area_scan to
    // stop at record 0; the rest of each record stays.
    static const uint8_t zero[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < a.cap; ++i) e2prom_write(a.base + i * REC, zero, sizeof zero);
}
}  // namespace

void soe_clear_ev()
{
    area_erase(AREA_EV);
    area_erase(AREA_VIP);
    // Rescanning the empty areas restarts their numbers at 1. It also clears the ring, so events
    // not yet stored or sent are dropped.
    soe_init();
    // The running copy is the one the system-data step compares and stores;
    // the raised flag makes it store the zeroed counters at its next visit.
    SYSTEM_DATA& sd = tRunPara.sysData;
    sd.wSwTzCount = 0;
    sd.wSwHzCount = 0;
    sd.bWriteFlag = 1;
}

void soe_clear_opt()
{
    area_erase(AREA_OP);
    // The event area is kept, so with the resume setting on its unacknowledged events are queued
    // to the channels again.
    soe_init();
}

int soe_info_printf()
{
    rt_printf("事件记录:Num=%d,Index=%d,id=%d,ack=%d.\r\n", g_soe_info.wEvNumber, g_soe_info.wEvIndex, g_soe_info.wEvID,
              g_soe_info.wEvAck);
    rt_printf("操作记录:Num=%d,Index=%d,id=%d.\r\n\r\n", g_soe_info.wOpNumber, g_soe_info.wOpIndex, g_soe_info.wOpID);
    return soe_ring_info_printf();
}
