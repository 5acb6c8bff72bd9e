// soe.cpp — the event ring, the recorders and the channel positions (see soe.h).
#include "soe_priv.h"

#include "rt_fix.h"

#include <climits>
#include <cstring>

#include "dido_st.h"
#include "equ.h"
#include "plat_clock.h"
#include "plc.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "run_set.h"
#include "sw_do.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "tbl.h"
#include "soe_def_priv.h"

SOE_QUEUE g_soe_queue;
std::atomic<uint32_t> g_ev_words[SOE_EV_WORDS];
std::atomic<int> g_soe_test{0};
void (*g_soe_ack_release)(uint16_t slot, const EVENT_SAVE* rec) = nullptr;
void (*g_soe_ack_flush)() = nullptr;

namespace {

// Commit mark of each slot: the slot's sequence + 1 once its record is
// published, 0 while a writer fills it. Writers: the recording threads.
std::atomic<uint64_t> g_commit[SOE_QUEUE_NUM];

constexpr int SLOT_WORDS = sizeof(EVENT_SAVE) / 8;
constexpr int EXT_WORDS = sizeof(EVENT_EXT_ARG) / 4;
static_assert(sizeof(EVENT_SAVE) % 8 == 0 && sizeof(EVENT_EXT_ARG) % 4 == 0, "whole words");

// The slots are shared between the writers and the main loop without a lock;
// every access goes word by word through atomic loads and stores, so a copy
// may be stale (and is then detected by the commit mark) but is never a data
// race. Stores are release and loads acquire: a reader that sees any word of a
// new record also sees the cleared commit mark that preceded it, and its
// re-check of the mark cannot move before the word loads.
typedef uint64_t __attribute__((may_alias)) word64;
typedef uint32_t __attribute__((may_alias)) word32;

void slot_store(EVENT_SAVE* slot, const EVENT_SAVE& rec)
{
    word64 src[SLOT_WORDS];
    std::memcpy(src, &rec, sizeof rec);
    word64* dst = reinterpret_cast<word64*>(slot);
    for (int i = 0; i < SLOT_WORDS; ++i) __atomic_store_n(&dst[i], src[i], __ATOMIC_RELEASE);
}

void slot_load(const EVENT_SAVE* slot, EVENT_SAVE* out)
{
    word64 tmp[SLOT_WORDS];
    const word64* src = reinterpret_cast<const word64*>(slot);
    for (int i = 0; i < SLOT_WORDS; ++i) tmp[i] = __atomic_load_n(&src[i], __ATOMIC_ACQUIRE);
    std::memcpy(out, tmp, sizeof *out);
}

void ext_store(EVENT_EXT_ARG* slot, const EVENT_EXT_ARG& rec)
{
    word32 src[EXT_WORDS];
    std::memcpy(src, &rec, sizeof rec);
    word32* dst = reinterpret_cast<word32*>(slot);
    for (int i = 0; i < EXT_WORDS; ++i) __atomic_store_n(&dst[i], src[i], __ATOMIC_RELEASE);
}

void ext_load(const EVENT_EXT_ARG* slot, EVENT_EXT_ARG* out)
{
    word32 tmp[EXT_WORDS];
    const word32* src = reinterpret_cast<const word32*>(slot);
    for (int i = 0; i < EXT_WORDS; ++i) tmp[i] = __atomic_load_n(&src[i], __ATOMIC_ACQUIRE);
    std::memcpy(out, tmp, sizeof *out);
}

// The first word of a slot: es_flag, es_ack, es_id, the sequence stamp.
uint64_t header_word(uint8_t flag, uint8_t ack, uint16_t id, uint32_t stamp)
{
    return uint64_t(flag) | uint64_t(ack) << 8 | uint64_t(id) << 16 | uint64_t(stamp) << 32;
}
uint8_t hdr_flag(uint64_t w) { return uint8_t(w); }
uint8_t hdr_ack(uint64_t w) { return uint8_t(w >> 8); }
uint16_t hdr_id(uint64_t w) { return uint16_t(w >> 16); }
uint32_t hdr_stamp(uint64_t w) { return uint32_t(w >> 32); }

word64* slot_header(uint16_t index) { return reinterpret_cast<word64*>(&g_soe_queue.soe[index]); }

// Moves a consumer position forward to at least `floor`, counting what it skips.
void push_position(sbi_t& pos, uint64_t floor, std::atomic<uint32_t>& stat)
{
    uint64_t t = pos.seq.load(std::memory_order_acquire);
    while (int64_t(floor - t) > 0) {
        if (pos.seq.compare_exchange_weak(t, floor, std::memory_order_acq_rel)) {
            stat.fetch_add(uint32_t(floor - t), std::memory_order_relaxed);
            return;
        }
    }
}

// Reserves the next sequence: positions that the new record would over-run
// move on first, so no consumer is ever further than 2047 records behind.
uint64_t reserve()
{
    const uint64_t s = g_soe_queue.head.seq.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t new_head = s + 1;
    if (new_head > uint64_t(SOE_MAX_UNREAD)) {
        const uint64_t floor = new_head - SOE_MAX_UNREAD;
        push_position(g_soe_queue.tail_eep, floor, g_soe_queue.stat_eep_over);
        for (int i = 0; i < SOE_CHNL_NUM; ++i) {
            push_position(g_soe_queue.tail_send[i], floor, g_soe_queue.stat_send_over[i]);
            push_position(g_soe_queue.tail_ack[i], floor, g_soe_queue.stat_ack_over[i]);
        }
    }
    // The slot is being rewritten from here on: readers that still hold the
    // previous lap's sequence see the mark change and drop their copy.
    g_commit[s & SOE_QUEUE_MASK].store(0, std::memory_order_relaxed);
    return s;
}

void publish(uint64_t s, EVENT_SAVE& rec, const EVENT_EXT_ARG* ext)
{
    const uint16_t i = uint16_t(s & SOE_QUEUE_MASK);
    rec.reserved = uint32_t(s);
    if (ext) ext_store(&g_soe_queue.tExtArg[i], *ext);
    slot_store(&g_soe_queue.soe[i], rec);
    g_commit[i].store(s + 1, std::memory_order_release);
    mainloop_wakeup(nullptr);
}

// Copies the published record of sequence s: 1, or 0 when it is not (or no
// longer) the record of that sequence.
int read_seq(uint64_t s, EVENT_SAVE* out)
{
    const uint16_t i = uint16_t(s & SOE_QUEUE_MASK);
    if (g_commit[i].load(std::memory_order_acquire) != s + 1) return 0;
    slot_load(&g_soe_queue.soe[i], out);
    return g_commit[i].load(std::memory_order_relaxed) == s + 1 ? 1 : 0;
}

// Slot sequence of a ring position from its reserved stamp (low 32 bits).
uint64_t seq_of(uint16_t index)
{
    return g_soe_queue.head.seq.load(std::memory_order_acquire) -
           ((g_soe_queue.head.seq.load(std::memory_order_acquire) - index) & SOE_QUEUE_MASK);
}

}  // namespace

int32_t chan_mag(int chan)
{
    if (chan < 0 || chan >= UI_CHN_NUM) return 0;
    const uint32_t m2 = __atomic_load_n(&g_ui[chan].m2[0], __ATOMIC_RELAXED);
    int64_t fac = __atomic_load_n(&g_ui[chan].m2_factor_k, __ATOMIC_RELAXED);
    if (fac <= 0) fac = 256;   // channel not built yet: factor 1.0
    const uint64_t v = uint64_t(sqrt_32fix(m2)) * 256 / uint64_t(fac);
    return v > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(v);
}

namespace {

int sw0_of(uint32_t sw1) { return (sw1 == 0 || sw1 > SOE_SW_NUM) ? 0 : int(sw1) - 1; }

// Switch current channel k (A, B, C, zero sequence) of switch sw (0-based).
int sw_chan(int sw, int k) { return 16 + 8 * sw + k; }

int power_v2(int sw)
{
    const TSET* set = runset_acquire();
    const int v = set->tSwSet[sw].bTT_Power_v2;
    runset_release(set);
    return v;
}

void fill_ext(EVENT_EXT_ARG* e, uint32_t sw1)
{
    const int sw = sw0_of(sw1);
    *e = {};
    e->sw = uint16_t(sw);
    for (int k = 0; k < 4; ++k) {
        e->type[k] = uint8_t(k);
        e->arg[k] = chan_mag(sw_chan(sw, k));
    }
    // Bus voltages UA, UB, UC, U0, UAB, UBC, UCA of the switch's voltage set,
    // then US1 and US2; the type byte is 0x80 + the station channel number.
    static const uint8_t set1[7] = {0, 1, 2, 6, 3, 4, 5};
    const int base = power_v2(sw) ? 8 : 0;
    for (int k = 0; k < 7; ++k) {
        const int ch = base + set1[k];
        e->type[4 + k] = uint8_t(0x80 + ch);
        e->arg[4 + k] = chan_mag(ch);
    }
    e->type[11] = 0x87;
    e->arg[11] = chan_mag(7);
    e->type[12] = 0x8F;
    e->arg[12] = chan_mag(15);
}

void count_kind(int kind) { g_soe_queue.stat_cnt_type[kind].fetch_add(1, std::memory_order_relaxed); }

// Records one event of any kind (time stamp, arguments and flags given).
void record(uint8_t type, uint8_t value, uint16_t code, int32_t a1, int32_t a2, int32_t a3,
            const struct timespec& ts, const int32_t* allarg, const EVENT_EXT_ARG* ext)
{
    EVENT_SAVE rec{};
    rec.es_ev.ev_type = type;
    rec.es_ev.ev_value = value;
    rec.es_ev.ev_code = code;
    rec.es_ev.ev_arg[0] = a1;
    rec.es_ev.ev_arg[1] = a2;
    rec.es_ev.ev_arg[2] = a3;
    if (allarg) std::memcpy(rec.es_ev.allarg, allarg, sizeof rec.es_ev.allarg);
    rec.es_ev.ts = ts;
    const uint64_t s = reserve();
    publish(s, rec, ext);
    count_kind(type & SOE_TYPE_MASK);
}

}  // namespace

sbi_t& sbi_t::operator=(const sbi_t& o)
{
    if (this != &o) seq.store(o.seq.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
}

sbi_t& sbi_t::operator=(uint16_t index)
{
    seq.store(seq_of(uint16_t(index & SOE_QUEUE_MASK)), std::memory_order_release);
    return *this;
}

struct timespec soe_local_time()
{
    struct timespec ts{};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += SOE_LOCAL_OFFSET_S;
    return ts;
}

EVENT_SAVE* soe_get_buffer(uint16_t* extarg)
{
    const uint64_t s = reserve();
    const uint16_t i = uint16_t(s & SOE_QUEUE_MASK);
    // The caller publishes with soe_put; until then the slot reads as unfilled.
    EVENT_SAVE empty{};
    empty.reserved = uint32_t(s);
    slot_store(&g_soe_queue.soe[i], empty);
    if (extarg) *extarg = i;
    mainloop_wakeup(nullptr);
    return &g_soe_queue.soe[i];
}

EVENT_SAVE* soe_get_buffer_yx() { return soe_get_buffer(nullptr); }

void soe_put(EVENT_SAVE* slot, const EVENT_SAVE& rec, const EVENT_EXT_ARG* ext)
{
    if (!slot || slot < g_soe_queue.soe || slot >= g_soe_queue.soe + SOE_QUEUE_NUM) return;
    const uint16_t i = uint16_t(slot - g_soe_queue.soe);
    const uint32_t stamp = __atomic_load_n(&slot->reserved, __ATOMIC_RELAXED);
    // The full sequence: the newest at or before the head with this stamp.
    const uint64_t head = g_soe_queue.head.seq.load(std::memory_order_acquire);
    const uint64_t s = head - uint32_t(uint32_t(head) - stamp);
    if ((s & SOE_QUEUE_MASK) != i) return;
    EVENT_SAVE r = rec;
    publish(s, r, ext);
}

int soe_ev_set(uint16_t code, uint8_t v)
{
    if (code >= EV_NUMBER) return -1;
    const uint8_t st = v ? 2 : 1;
    const uint32_t bit = uint32_t(1) << (code % 32);
    if (v) g_ev_words[code / 32].fetch_or(bit, std::memory_order_relaxed);
    else g_ev_words[code / 32].fetch_and(~bit, std::memory_order_relaxed);
    // Status points: row r of switch s is point 32 + r of g_sw[s]; station codes
    // 1146..1214 are points 30..98 of g_sw_pub. Both recording threads write them.
    if (code < EV_PUB_START) __atomic_store_n(&g_sw[code / SOE_SW_ROWS].di[SW_DI_NUM + code % SOE_SW_ROWS], st, __ATOMIC_RELAXED);
    else if (code < EV_PUB_END) __atomic_store_n(&g_sw_pub.di[code - 1116], st, __ATOMIC_RELAXED);
    return 0;
}

void soe_record_ev(uint16_t code, uint8_t value, long v1, long v2, long v3)
{
    int sw1 = 0;
    const int row = soe_def_row(code, &sw1);
    if (row < 0) return;    // no definition: never index the table with it
    const SOE_DEF& def = tAllSOE[row];
    uint8_t type = SOE_TYPE_EV;
    EVENT_EXT_ARG ext;
    const EVENT_EXT_ARG* pext = nullptr;
    if (def.soe_def & SOE_DEF_EXTARG) {
        type |= SOE_TYPE_EXT;
        fill_ext(&ext, uint32_t(sw1));
        pext = &ext;
    }
    if (def.soe_def & SOE_DEF_VIP) type |= SOE_TYPE_VIP;
    int32_t all[SOE_ALLARG_NUM] = {};
    if (def.soe_def & SOE_DEF_ALLARG) soe_record_allArg(all, sw1);
    soe_ev_set(code, value);
    record(type, value, code, int32_t(v1), int32_t(v2), int32_t(v3), soe_local_time(), all, pext);
}

int soe_record_imp(uint16_t code, uint8_t val)
{
    const int slot = code >> 8, index = code & 0xFF;
    const struct equ_config_di* row = nullptr;
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i)
        if (g_equ_config_di[i].slot == slot && g_equ_config_di[i].index == index) {
            row = &g_equ_config_di[i];
            break;
        }
    if (!row) return 0;
    const uint8_t type = row->type, owner = row->owner;
    if ((type != 24 && type != 25) || owner < 1 || owner > SOE_SW_NUM) return 0;
    // Pulse-counting input: measured value 19 (type 24) or 20 (type 25) of the
    // switch counts up by one unit of its stored integer.
    if (val == 1) __atomic_fetch_add(&g_sw[owner - 1].ac_in[type == 24 ? 19 : 20], int64_t(1), __ATOMIC_RELAXED);
    return 1;
}

void soe_record_yx(uint16_t code, uint8_t value, const struct timespec* ts)
{
    if (soe_record_imp(code, value) == 1) return;
    const struct timespec t = ts ? *ts : soe_local_time();
    record(SOE_TYPE_YX, value, code, 0, 0, 0, t, nullptr, nullptr);
    EVENT_STRUCT ev{};
    ev.ev_type = SOE_TYPE_YX;
    ev.ev_value = value;
    ev.ev_code = code;
    ev.ts = t;
    plc_db_soe(&ev);
}

void soe_record_dpi(uint16_t code, uint8_t value, const struct timespec* ts)
{
    record(SOE_TYPE_DPI, value, code, 0, 0, 0, ts ? *ts : soe_local_time(), nullptr, nullptr);
}

void soe_record_plc(uint16_t code, uint8_t value, uint32_t flag)
{
    uint8_t type = SOE_TYPE_PLC;
    EVENT_EXT_ARG ext;
    const EVENT_EXT_ARG* pext = nullptr;
    if (flag & 1) {
        type |= SOE_TYPE_EXT;
        fill_ext(&ext, flag >> 16);
        pext = &ext;
    }
    record(type, value, code, 0, 0, 0, soe_local_time(), nullptr, pext);
}

void soe_record_lnk(uint16_t code, uint8_t value, const struct timespec* ts, int32_t v1, int bmix,
                    uint32_t cp_s)
{
    record(SOE_TYPE_LNK, value, code, v1, int32_t(bmix), int32_t(cp_s), ts ? *ts : soe_local_time(),
           nullptr, nullptr);
}

void soe_record_tst(uint16_t code, uint8_t value)
{
    record(SOE_TYPE_TST, value, code, 0, 0, 0, soe_local_time(), nullptr, nullptr);
}

void soe_record_opt(uint16_t code, long v1)
{
    record(SOE_TYPE_OPT, 1, code, int32_t(v1), 0, 0, soe_local_time(), nullptr, nullptr);
}

void soe_ext_arg(uint16_t index, uint32_t sw)
{
    if (index >= SOE_QUEUE_NUM) return;
    EVENT_EXT_ARG e;
    fill_ext(&e, sw);
    ext_store(&g_soe_queue.tExtArg[index], e);
}

void soe_record_allArg(int32_t* arg, int sw)
{
    if (!arg) return;
    const int s = sw0_of(uint32_t(sw < 0 ? 0 : sw));
    static const int volt[4] = {3, 4, 5, 6};   // UAB, UBC, UCA, U0 of voltage set 1
    for (int k = 0; k < 4; ++k) arg[k] = chan_mag(volt[k]);
    for (int k = 0; k < 4; ++k) arg[4 + k] = chan_mag(sw_chan(s, k));
}

int soe_ev_is_on(const EVENT_STRUCT* ev)
{
    if (!ev) return 0;
    if (ev->ev_type == SOE_TYPE_DPI || ev->ev_type == SOE_TYPE_LNK) return ev->ev_value == 2 ? 1 : 0;
    return ev->ev_value ? 1 : 0;
}

int soe_get(uint8_t ch, EVENT_STRUCT* ev)
{
    if (ch >= SOE_CHNL_NUM || !ev) return -1;
    sbi_t& pos = g_soe_queue.tail_send[ch];
    for (;;) {
        uint64_t t = pos.seq.load(std::memory_order_acquire);
        if (t == g_soe_queue.head.seq.load(std::memory_order_acquire)) return -2;
        EVENT_SAVE rec;
        if (!read_seq(t, &rec)) {
            // Not yet published (a writer is filling it), or rewritten by a
            // writer that has pushed this position on: look again.
            if (pos.seq.load(std::memory_order_acquire) == t) return -2;
            continue;
        }
        const uint64_t old = t;
        if (pos.seq.compare_exchange_strong(t, t + 1, std::memory_order_acq_rel)) {
            std::memcpy(ev, &rec.es_ev, sizeof *ev);
            return int((t + 1) & SOE_QUEUE_MASK);
        }
        rt_printf("soe_get(%d): old =%d,new=%d!\r\n", ch, int(old & SOE_QUEUE_MASK), int(t & SOE_QUEUE_MASK));
    }
}

void soe_ack(uint8_t chnl, uint16_t ack)
{
    if (chnl >= SOE_CHNL_NUM) return;
    sbi_t& pa = g_soe_queue.tail_ack[chnl];
    const uint64_t ta = pa.seq.load(std::memory_order_acquire);
    const uint64_t ts = g_soe_queue.tail_send[chnl].seq.load(std::memory_order_acquire);
    const int num_send = int((ts - ta) & SOE_QUEUE_MASK);
    const int num_ack = int((ack - ta) & SOE_QUEUE_MASK);
    if (num_ack > num_send) {
        rt_printf("soe_ack error:num_send=%d,num_ack=%d,head=%d,tail_send=%d,tail_ack=%d,ack=%d.\r\n",
                  num_send, num_ack, int(uint16_t(g_soe_queue.head)), int(ts & SOE_QUEUE_MASK),
                  int(ta & SOE_QUEUE_MASK), int(ack));
        return;
    }
    if (num_ack == 0) return;
    const uint64_t target = ta + uint64_t(num_ack);
    for (uint64_t s = ta; s < target;) {
        uint64_t cur = pa.seq.load(std::memory_order_acquire);
        if (cur != s) {            // pushed on by over-run: the skipped slots are gone
            if (int64_t(cur - target) >= 0) break;
            s = cur;
            continue;
        }
        const uint16_t i = uint16_t(s & SOE_QUEUE_MASK);
        EVENT_SAVE rec;
        if (read_seq(s, &rec) && (rec.es_ev.ev_type & SOE_TYPE_MASK) <= SOE_TYPE_LNK) {
            word64* hp = slot_header(i);
            uint64_t h = __atomic_load_n(hp, __ATOMIC_RELAXED);
            if (hdr_stamp(h) == uint32_t(s)) {
                if (hdr_flag(h) != SOE_ES_FLAG_SAVED) {
                    // Not stored yet: keep the acknowledge with the slot, so the
                    // store writes it as acknowledged and a restart does not
                    // send it again.
                    const uint64_t n = header_word(hdr_flag(h), SOE_ES_ACK_EARLY, hdr_id(h), hdr_stamp(h));
                    __atomic_compare_exchange_n(hp, &h, n, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
                } else if (hdr_ack(h) != 0) {
                    const uint64_t n = header_word(hdr_flag(h), 0, hdr_id(h), hdr_stamp(h));
                    if (__atomic_compare_exchange_n(hp, &h, n, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED) &&
                        g_soe_ack_release) {
                        rec.es_ack = 0;
                        g_soe_ack_release(i, &rec);
                    }
                }
            }
        }
        uint64_t exp = s;
        pa.seq.compare_exchange_strong(exp, s + 1, std::memory_order_acq_rel);
        s = pa.seq.load(std::memory_order_acquire);
    }
    if (g_soe_ack_flush) g_soe_ack_flush();
}

int soe_check(uint32_t code)
{
    if (code >= uint32_t(EV_NUMBER)) return 0;
    return (g_ev_words[code / 32].load(std::memory_order_relaxed) >> (code % 32)) & 1;
}

uint16_t soe_lp2cp(uint8_t ev_type, uint16_t ev_code, int32_t is_mix)
{
    auto cp_of = [](int lp) -> uint16_t { return (lp < 0 || lp >= LP_NUM) ? 0 : g_lp[lp].cp; };
    switch (ev_type & SOE_TYPE_MASK) {
    case SOE_TYPE_EV:
        if (ev_code < EV_PUB_START) return cp_of(99 + 223 * (ev_code / SOE_SW_ROWS) + 32 + ev_code % SOE_SW_ROWS);
        if (ev_code < EV_PUB_END) return cp_of(ev_code - 1116);
        return 0;
    case SOE_TYPE_YX:
        return cp_of(soe_yx_lp(ev_code));
    case SOE_TYPE_DPI:
        return soe_db_cp(ev_code);
    case SOE_TYPE_PLC:
        return soe_plc_cp(ev_code);
    case SOE_TYPE_LNK:
        return is_mix ? 0 : ev_code;
    case SOE_TYPE_TST:
        return ev_code;
    default:
        return 0;
    }
}

int soe_yx_lp(uint16_t code)
{
    const int slot = code >> 8, index = code & 0xFF;
    if (slot >= DI_SLOTS || index >= DI_PER_SLOT) return -1;
    const di_struct& d = g_di_st[slot][index];
    return plc_yx2index(d.owner, d.type);
}

uint16_t soe_db_cp(uint16_t row)
{
    return row < g_table_head->di_db_num ? g_di_db_table[row].cp : 0;
}

uint16_t soe_plc_cp(uint16_t row)
{
    return int(row) < g_plc_num && row < PLC_NUM ? g_plc[row].cp : 0;
}

int soe_stat_reset()
{
    g_soe_queue.stat_eep_over.store(0, std::memory_order_relaxed);
    for (int i = 0; i < SOE_CHNL_NUM; ++i) {
        g_soe_queue.stat_send_over[i].store(0, std::memory_order_relaxed);
        g_soe_queue.stat_ack_over[i].store(0, std::memory_order_relaxed);
    }
    for (int i = 0; i < SOE_TYPE_NUM; ++i) g_soe_queue.stat_cnt_type[i].store(0, std::memory_order_relaxed);
    return 0;
}

void soe_ring_clear()
{
    const uint64_t h = g_soe_queue.head.seq.load(std::memory_order_acquire);
    auto move_to = [h](sbi_t& p) {
        uint64_t t = p.seq.load(std::memory_order_acquire);
        while (int64_t(h - t) > 0 && !p.seq.compare_exchange_weak(t, h, std::memory_order_acq_rel)) {
        }
    };
    move_to(g_soe_queue.tail_eep);
    for (int i = 0; i < SOE_CHNL_NUM; ++i) {
        move_to(g_soe_queue.tail_send[i]);
        move_to(g_soe_queue.tail_ack[i]);
        g_soe_queue.relink_tail_bak[i] = g_soe_queue.tail_eep;
        g_soe_queue.bSoeRelink[i] = 0;
    }
    soe_stat_reset();
    for (auto& w : g_ev_words) w.store(0, std::memory_order_relaxed);
}

int soe_slot_read(uint16_t index, EVENT_SAVE* out)
{
    if (index >= SOE_QUEUE_NUM || !out) return -1;
    const uint64_t c = g_commit[index].load(std::memory_order_acquire);
    if (c == 0) return -1;
    return read_seq(c - 1, out) ? 0 : -1;
}

int soe_ext_arg_read(uint16_t index, EVENT_EXT_ARG* out)
{
    if (index >= SOE_QUEUE_NUM || !out) return -1;
    const uint64_t c = g_commit[index].load(std::memory_order_acquire);
    if (c == 0) return -1;
    ext_load(&g_soe_queue.tExtArg[index], out);
    return g_commit[index].load(std::memory_order_relaxed) == c ? 0 : -1;
}

int soe_ring_peek_eep(EVENT_SAVE* out, uint64_t* seq, uint64_t limit)
{
    for (;;) {
        const uint64_t t = g_soe_queue.tail_eep.seq.load(std::memory_order_acquire);
        if (int64_t(limit - t) <= 0) return 0;
        if (read_seq(t, out)) {
            *seq = t;
            return 1;
        }
        if (g_soe_queue.tail_eep.seq.load(std::memory_order_acquire) == t) return 0;   // being filled
    }
}

int soe_ring_advance_eep(uint64_t seq)
{
    uint64_t exp = seq;
    return g_soe_queue.tail_eep.seq.compare_exchange_strong(exp, seq + 1, std::memory_order_acq_rel) ? 1 : 0;
}

int soe_ring_mark_saved(uint64_t seq, uint8_t es_ack, uint16_t es_id, int* early)
{
    word64* hp = slot_header(uint16_t(seq & SOE_QUEUE_MASK));
    uint64_t h = __atomic_load_n(hp, __ATOMIC_RELAXED);
    for (;;) {
        if (hdr_stamp(h) != uint32_t(seq) || g_commit[seq & SOE_QUEUE_MASK].load(std::memory_order_acquire) != seq + 1)
            return 0;
        const int was_early = hdr_ack(h) == SOE_ES_ACK_EARLY;
        const uint64_t n = header_word(SOE_ES_FLAG_SAVED, was_early ? 0 : es_ack, es_id, hdr_stamp(h));
        if (__atomic_compare_exchange_n(hp, &h, n, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
            if (early) *early = was_early;
            return 1;
        }
    }
}

int soe_ring_info_printf()
{
    for (int i = 0; i < SOE_TYPE_NUM; ++i)
        rt_printf("事件统计[%02d]:%d.\r\n", i, int(g_soe_queue.stat_cnt_type[i].load(std::memory_order_relaxed)));
    rt_printf("\r\n");
    rt_printf("保存队列  :head=%d,eep=%d,eep_over=%d.\r\n", int(uint16_t(g_soe_queue.head)),
              int(uint16_t(g_soe_queue.tail_eep)), int(g_soe_queue.stat_eep_over.load()));
    for (int i = 0; i < SOE_CHNL_NUM; ++i)
        rt_printf("通讯队列[%02d]:head=%d,send=%d,ack=%d,send_over=%d,ack_over=%d.\r\n", i,
                  int(uint16_t(g_soe_queue.head)), int(uint16_t(g_soe_queue.tail_send[i])),
                  int(uint16_t(g_soe_queue.tail_ack[i])), int(g_soe_queue.stat_send_over[i].load()),
                  int(g_soe_queue.stat_ack_over[i].load()));
    return 0;
}

void soe_test()
{
    // Step counter of the 5 ms task: every tenth call toggles station output
    // "开出08" (logical output 7); after the hundredth off the test ends.
    static std::atomic<int> step{0}, offs{0}, on{0};
    if (!g_soe_test.load(std::memory_order_relaxed)) return;
    const int n = step.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % 10 != 0) return;
    const int v = on.load(std::memory_order_relaxed) ? 0 : 1;
    on.store(v, std::memory_order_relaxed);
    sw_do_pub(7, v);
    if (v == 0 && offs.fetch_add(1, std::memory_order_relaxed) + 1 >= 100) {
        g_soe_test.store(0, std::memory_order_relaxed);
        step.store(0, std::memory_order_relaxed);
        offs.store(0, std::memory_order_relaxed);
        on.store(0, std::memory_order_relaxed);
        rt_printf("soe_test完成。\r\n");
    }
}
