// dido.cpp — digital inputs and relay outputs (see header).
#include "dido_priv.h"

#include <cstring>

#include "brd_chan_priv.h"
#include "adc_priv.h"
#include "soe.h"
#include "sw_obj.h"
#include "equ.h"
#include "gpio.h"
#include "protect_rec.h"
#include "rt_printf.h"
#include "ustimer.h"
#include "vurn_shm_app.h"
#include "watchdog.h"

// Filters the digital inputs of one slot and drives the relay outputs, with a wiring test on top.
// Input samples enter through dido_di_poll; a level that lasts long enough updates the slot image
// in g_di, is reported as an event and goes into a short history that dido_di_is_on_ts searches.
// Output requests run separately: dido_do only collects bits in g_do, and dido_do_poll later
// switches the relays and ends timed pulses. dido_init must come first, because it sets the
// inversion masks and starting levels. The tests use both paths and need the two polls running
// elsewhere while they wait.
di g_di[DI_SLOTS];
_do g_do[DI_SLOTS];
std::atomic<int> g_do_flag{0};
std::atomic<uint16_t> g_do_status{0};
std::atomic<uint32_t> g_do_start_time{0};
do_time g_do_time[DI_SLOTS];
uint32_t error_count = 0;
rt_stat g_stat_di_delay;
rt_stat g_stat_do_delay;
rt_stat g_stat_di_poll;
uint8_t dido_buf[DIDO_BUF_SIZE];
std::atomic<int> g_dido_trace{0};

// Calls go through these pointers, so assigning another function redirects them without touching
// the callers. They are called without a null check.
void (*g_dido_record_yx)(uint16_t, uint8_t, const struct timespec*) = soe_record_yx;
int (*g_dido_sw_di_set)(int, int, int) = sw_di_set;
int (*g_dido_wait_us)(uint32_t) = ustimer_delay;

namespace {

constexpr int DIDO_SLOT = 1;                   // the slot the debouncer and relays serve
constexpr uint32_t DIDO_INIT_DI_MASK = 0x7FFFF;   // inputs 0 .. 18 of the first image

constexpr auto rlx = std::memory_order_relaxed;

// The result is capped at DI_PER_SLOT because callers use it to index the per-slot arrays.
int di_count(int slot)
{
    int n = equ_get_di_num(slot) & 0xFFFF;
    return n > DI_PER_SLOT ? DI_PER_SLOT : n;
}

void set_bit(std::atomic<uint32_t>& w, int i, int on)
{
    const uint32_t bit = 1u << i;
    // A separate load and store, not one atomic step: readers see a whole word, but two concurrent
    // writers of the same word could lose a bit.
    uint32_t v = w.load(rlx);
    w.store(on ? (v | bit) : (v & ~bit), rlx);
}

void his_push(int slot, int i, uint32_t count, uint8_t value)
{
    di& d = g_di[slot];
    // ts_i names the next entry to write, which is also the oldest. The mask wraps it and needs
    // DIDO_HIS_NUM to be a power of two: with 8 entries, 7 is followed by 0.
    const uint8_t n = d.ts_i[i].load(rlx) & (DIDO_HIS_NUM - 1);
    d.ts_t[i][n].store(count, rlx);
    d.ts_v[i][n].store(value, rlx);
    d.ts_i[i].store(static_cast<uint8_t>((n + 1) & (DIDO_HIS_NUM - 1)), rlx);
}

// Switching on one of these channels also pulls the select relay; see dido_do_kz.
bool is_select_puller(int ch) { return ch == 0 || ch == 1 || ch == 5 || ch == 6; }

void relay(int on, int ch, uint32_t now)
{
    gpio_kout_do(on, ch);
    const uint16_t bit = static_cast<uint16_t>(1u << ch);
    uint16_t st = g_do_status.load(rlx);
    g_do_status.store(static_cast<uint16_t>(on ? (st | bit) : (st & ~bit)), rlx);
    // Stamped on switching on alone, so repeating an on request restarts the pulse time that
    // dido_do_poll measures.
    if (on) g_do_st[ch].us_on = now;
}

// Executes mask m of a slot: each set output bit on its relay channel, the bit
// just above the last output on the select relay.
void execute(int slot, uint16_t m, int on)
{
    int n = g_board_info[slot].do_num;
    if (n > 16) n = 16;
    for (int k = 0; k < n; ++k)
        if (m >> k & 1u) dido_do_kz(on, equ_get_do_channel(k));
    // Comes last on purpose: an off mask that clears the outputs and the select bit together has
    // released the outputs by now, and dido_do_kz refuses to release select while another channel
    // is on. With 8 outputs, bit 8 is the select bit.
    if (n < 16 && (m >> n & 1u)) dido_do_kz(on, DIDO_SELECT_CH);
}

}  // namespace

// The raw word is complemented first, so a raw 0 counts as an active input.
uint32_t gpio_get_di() { return change_di_ch(~g_yx_buf[0]); }
uint32_t gpio_di_fj() { return gpio_get_di() >> 23 & 1u; }

void dido_stat_reset()
{
    // The poll statistic is left out, so a loop test, which calls this, does not wipe it;
    // dido_init resets that one itself.
    rt_stat_reset(&g_stat_di_delay);
    rt_stat_reset(&g_stat_do_delay);
}

int dido_init()
{
    if (g_equ_config->equ_slot_num == 0) return -1;
    for (auto& d : g_di) d.inv[0] = d.inv[1] = 0;
    for (uint32_t k = 0; k < g_equ_config->di_num; ++k) {
        const struct equ_config_di& r = g_equ_config_di[k];
        // Must be complete before dido_init_di, which applies the mask to the first image. Just
        // the first 32 inputs of a slot can be inverted.
        if (r.is_Inverse && r.slot <= 2 && r.index < 32) g_di[r.slot].inv[0] |= 1u << r.index;
    }
    dido_init_di();
    g_stat_di_delay.name.store("di_delay", rlx);
    g_stat_do_delay.name.store("do_delay", rlx);
    g_stat_di_poll.name.store("di_poll", rlx);
    rt_stat_reset(&g_stat_di_poll);
    dido_stat_reset();
    return 0;
}

void dido_init_di()
{
    di& d = g_di[DIDO_SLOT];
    // Inputs above 18 start with raw level 0; if one is really active, it passes through the
    // filter as an ordinary change.
    const uint32_t x = gpio_get_di() & DIDO_INIT_DI_MASK;
    const uint32_t logical = x ^ d.inv[0];
    d.value[0].store(logical, rlx);
    const int num = di_count(DIDO_SLOT);
    for (int i = 0; i < num; ++i) {
        di_struct& s = g_di_st[DIDO_SLOT][i];
        // b_on keeps the raw level, while the image and history hold the level after inversion:
        // raw 1 on an inverted input is stored as logical 0.
        s.b_on = static_cast<int>(x >> i & 1u);
        s.b_first_change = 0;
        s.tm_keep = s.tm_back = s.acc_nsec = 0;
        const uint8_t on = static_cast<uint8_t>(logical >> i & 1u);
        // Starting levels are passed on for active inputs, but no event is recorded for them.
        if (on) g_dido_sw_di_set(s.owner, s.type, 2);
        his_push(DIDO_SLOT, i, 0, on);
    }
}

void dido_di_poll_raw(uint32_t yx0, const struct timespec* ts)
{
    if (dido_di_hold()) return;   // supply-loss hold: inputs keep their images
    if (ts == nullptr) return;
    const uint32_t t0 = ustimer_get_origin();
    const uint32_t x = change_di_ch(~yx0);
    if (g_dido_trace.load(rlx)) rt_printf("gpio_get_di:yx_buf[0]=%x di=%x\r\n", yx0, x);

    di& d = g_di[DIDO_SLOT];
    const int num = di_count(DIDO_SLOT);
    for (int i = 0; i < num; ++i) {
        di_struct& s = g_di_st[DIDO_SLOT][i];
        const int r = static_cast<int>(x >> i & 1u);
        if (r == s.b_on) {
            // The input is back at its accepted level. A pending change survives short returns and
            // is dropped after more than DIDO_BACK_MAX of them in a row, since each sample at the
            // new level clears tm_back.
            if (s.b_first_change && ++s.tm_back > DIDO_BACK_MAX) {
                s.b_first_change = 0;
                s.tm_keep = s.tm_back = 0;
            }
            continue;
        }
        if (!s.b_first_change) {
            s.b_first_change = 1;
            s.tm_keep = s.tm_back = 0;
            // A new change counts only its own time: nanoseconds left over from an
            // earlier change (less than one period) would shorten its filter.
            s.acc_nsec = 0;
            // Sample count and time of the first differing sample are kept, so the event and the
            // history later carry the moment the change began, not the moment the filter accepted
            // it.
            s.dt = g_adc_dots_data_count;
            s.ts_di = s.ts_tmp = *ts;
            continue;
        }
        uint32_t step = static_cast<uint32_t>(ts->tv_nsec) - static_cast<uint32_t>(s.ts_tmp.tv_nsec);
        // Corrects the nanosecond field passing a full second: from 999900000 to 100000 gives a
        // step of 200000.
        if (s.ts_tmp.tv_nsec > ts->tv_nsec) step += 1000000000u;
        // A long gap between samples counts as one period, so time in which the input was not
        // observed cannot satisfy the filter.
        if (step > DIDO_GAP_NS) step = DIDO_SAMPLE_NS;
        s.acc_nsec += step;
        // Turns the time into whole periods and carries the rest: two steps of 1.5 periods add 1
        // and then 2, so tm_keep ends at 3 with nothing lost.
        while (s.acc_nsec > DIDO_SAMPLE_NS - 1) {
            s.acc_nsec -= DIDO_SAMPLE_NS;
            ++s.tm_keep;
        }
        s.tm_back = 0;
        s.ts_tmp = *ts;
        // The count must exceed the filter: with tm_filter 5 and samples one period apart, the
        // first sample starts the change and the sixth after it, with tm_keep 6, accepts it.
        if (s.tm_keep > s.tm_filter) {
            s.b_on = r;
            const uint8_t v = static_cast<uint8_t>(r ^ (d.inv[0] >> i & 1u));
            set_bit(d.value[0], i, v);
            // The event number holds the slot in the high byte and the input in the low byte:
            // input 3 of slot 1 is 0x0103.
            g_dido_record_yx(static_cast<uint16_t>(DIDO_SLOT << 8 | i), v, &s.ts_di);
            rt_printf("di=%x value[0]=%x\r\n", x, d.value[0].load(rlx));
            // Inputs are reported as 2 for on and 1 for off, after inversion.
            g_dido_sw_di_set(s.owner, s.type, v ? 2 : 1);
            s.b_first_change = 0;
            s.tm_keep = s.tm_back = 0;
            s.acc_nsec = 0;
            his_push(DIDO_SLOT, i, s.dt, v);
        }
    }
    rt_stat_update(&g_stat_di_poll, ustimer_get_duration(t0));
}

void dido_di_poll(const SHM_SAMPLE_T* sample)
{
    if (sample == nullptr) return;
    const struct timespec ts{static_cast<time_t>(sample->ts.tv_sec), static_cast<long>(sample->ts.tv_nsec)};
    dido_di_poll_raw(sample->yx_buf[0], &ts);
}

int dido_di_is_on(int slot, int index)
{
    if (slot < 0 || slot > 2 || index < 0 || index > 63) return 0;
    // Two words hold up to 64 inputs: index 40 is bit 8 of word 1.
    return static_cast<int>(g_di[slot].value[index / 32].load(rlx) >> (index % 32) & 1u);
}

int dido_di_is_on_ts(int slot, int index, uint32_t ts)
{
    if (slot < 0 || slot > 2 || index < 0 || index > 31) return 0;
    const di& d = g_di[slot];
    int n = d.ts_i[index].load(rlx);
    for (int k = 0; k < DIDO_HIS_NUM; ++k) {
        // Steps back from the newest entry; adding DIDO_HIS_NUM first keeps the index from going
        // negative.
        n = (n + DIDO_HIS_NUM - 1) % DIDO_HIS_NUM;
        // The first entry not later than ts gives the level valid then. The signed difference
        // survives a counter wrap: ts 5 against an entry at 0xFFFFFFF0 gives 21, so that entry
        // counts as earlier.
        if (static_cast<int32_t>(ts - d.ts_t[index][n].load(rlx)) >= 0) return d.ts_v[index][n].load(rlx);
    }
    // All entries are later than ts, so the current image is the best answer left.
    return dido_di_is_on(slot, index);
}

// Returns 0 once the request is queued, before any relay has moved; -2 means a slot out of range
// or one without outputs. Requests made before the next poll are merged by OR.
int dido_do(int slot, uint16_t v, int is_on)
{
    if (slot < 0 || slot >= DI_SLOTS || equ_get_do_num(slot) == 0) return -2;
    // The mask is stored before the flag is raised; the 5 ms task takes each mask
    // with one exchange, so a bit set meanwhile waits for the next step.
    (is_on ? g_do[slot].on : g_do[slot].off).fetch_or(v, std::memory_order_release);
    g_do_flag.store(1, std::memory_order_release);
    return 0;
}

int dido_do_have_select(int, int index) { return is_select_puller(equ_get_do_channel(index)) ? 1 : 0; }

// A keep time of 0 turns the automatic release off, because dido_do_poll skips channels without
// one.
void dido_qd_set_keeptime(uint32_t us) { g_do_st[DIDO_SELECT_CH].us_keep = us; }

void dido_do_poll()
{
    // The flag is cleared before the masks are taken. A request arriving in between raises it
    // again, which costs at most an empty pass and loses nothing.
    if (g_do_flag.exchange(0, std::memory_order_acquire)) {
        for (int slot = 0; slot < DI_SLOTS; ++slot) {
            const uint16_t on = g_do[slot].on.exchange(0, std::memory_order_acquire);
            if (on) execute(slot, on, 1);
            // Off masks follow on masks, so a bit requested both ways before one poll ends up off.
            const uint16_t off = g_do[slot].off.exchange(0, std::memory_order_acquire);
            if (off) execute(slot, off, 0);
        }
    }
    for (int k = 0; k < DO_CHANNELS; ++k) {
        if (!(g_do_status.load(rlx) >> k & 1u)) continue;
        const uint32_t keep = g_do_st[k].us_keep;
        // Releases a pulse up to DIDO_PULSE_EARLY_US ahead of its keep time. If dido_do_kz refuses
        // to release the select relay, its status bit stays set and the next run tries again.
        if (keep != 0 && ustimer_get_duration(g_do_st[k].us_on) + DIDO_PULSE_EARLY_US > keep) dido_do_kz(0, k);
    }
}

int dido_do_kz(int on, int i)
{
    // Every relay channel 0 .. 9 switches; a channel outside them (an unwired
    // output maps to -1) is reported and skipped, never used as an index.
    if (i < 0 || i >= DO_CHANNELS) {
        rt_printf("dido_do_kz err(on=%d,i=%d).\r\n", on, i);
        return 0;
    }
    const uint32_t now = ustimer_get_origin();
    if (on) {
        // The select relay is pulled before the output that depends on it, and its pulse time
        // restarts with each such output.
        if (is_select_puller(i)) {
            relay(1, DIDO_SELECT_CH, now);
            g_do_start_time.store(now, rlx);
        }
        relay(1, i, now);
    } else if (i == DIDO_SELECT_CH) {
        // Switch 0's started protection keeps the common select relay pulled.
        if (__atomic_load_n(&g_tRelay[0].zqd, __ATOMIC_RELAXED)) return -2;
        // The shared select relay stays on while any other channel does; the caller gets -3 and
        // nothing changes.
        if (g_do_status.load(rlx) & ~(1u << DIDO_SELECT_CH)) return -3;
        relay(0, i, now);
    } else {
        relay(0, i, now);
    }
    g_do_start_time.store(now, rlx);
    return 0;
}

int dido_single_test(int slot, int point)
{
    if (point < 0 || point > 15) return -1;
    const uint16_t bit = static_cast<uint16_t>(1u << point);
    dido_do(slot, bit, 1);
    // dido_do only queues the bit, so dido_do_poll has to run in another context during these 250
    // ms. The caller is blocked for that time.
    g_dido_wait_us(250000);
    dido_do(slot, bit, 0);
    return 0;
}

namespace {

// One plan line of the loop test: drives `n_out` outputs of the output slot and
// checks the inputs wired back to each (numbers from 1, 0 ends a list).
int loop_line(const uint8_t* plan, uint8_t* rec, const uint8_t (*wired)[3], int n_out)
{
    const int out_slot = plan[0], in_slot = plan[1];
    // Record layout: output slot in byte 0, failed outputs from byte 1, input slot in byte 5,
    // failed inputs from byte 6.
    rec[0] = plan[0];
    rec[5] = plan[1];
    int errors = 0;
    bool skip17 = false, skip18 = false;
    for (uint32_t k = 0; k < g_equ_config->di_num; ++k) {
        const struct equ_config_di& r = g_equ_config_di[k];
        // Numbers in the wiring table start at 1, so number 17 is index 16. Inputs 17 and 18 are
        // left out of the check when slot 1 configures them with type 0.
        if (r.slot == 1 && r.type == 0 && r.index == 16) skip17 = true;
        if (r.slot == 1 && r.type == 0 && r.index == 17) skip18 = true;
    }
    for (int k = 0; k < n_out; ++k) {
        const uint16_t bit = static_cast<uint16_t>(1u << k);
        if (out_slot < DI_SLOTS) dido_do(out_slot, bit, 1);
        // Gives the output poll time to switch the relay and the input filter time to accept the
        // new level.
        g_dido_wait_us(150000);
        // An input slot out of range leaves the image at 0, so its outputs are recorded as failed
        // instead of reading beyond g_di.
        uint64_t image = 0;
        if (in_slot < DI_SLOTS)
            image = g_di[in_slot].value[0].load(rlx) | static_cast<uint64_t>(g_di[in_slot].value[1].load(rlx)) << 32;
        const uint32_t di_l = static_cast<uint32_t>(image & 0xFFFF), di_h = static_cast<uint32_t>(image >> 16 & 0xFFFF);
        int any_on = 0, listed = 0;
        for (int j = 0; j < 3; ++j) {
            const int n = wired[k][j];
            if (n == 0 || (n == 17 && skip17) || (n == 18 && skip18)) continue;
            ++listed;
            any_on |= static_cast<int>(image >> (n - 1) & 1u);
        }
        // If none of the wired inputs came on, the output is blamed. If at least one did, the
        // output works and each input still off is blamed instead.
        if (listed && !any_on) {
            rec[1 + k / 8] |= static_cast<uint8_t>(1u << (k % 8));
            ++errors;
            rt_printf("dido_test do err:i=%d,j=%d,di=%d,di_l=0x%04lx,di_h=0x%04lx.\r\n", out_slot, k, wired[k][0],
                      static_cast<unsigned long>(di_l), static_cast<unsigned long>(di_h));
        } else {
            for (int j = 0; j < 3; ++j) {
                const int n = wired[k][j];
                if (n == 0 || (n == 17 && skip17) || (n == 18 && skip18)) continue;
                if (image >> (n - 1) & 1u) continue;
                // Input 12 missing sets bit 3 of byte 7: (12 - 1) / 8 = 1 and 11 % 8 = 3.
                rec[6 + (n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
                ++errors;
                rt_printf("dido_test di err:i=%d,j=%d,di=%d,di_l=0x%04lx,di_h=0x%04lx.\r\n", out_slot, k, n,
                          static_cast<unsigned long>(di_l), static_cast<unsigned long>(di_h));
            }
        }
        if (out_slot < DI_SLOTS) dido_do(out_slot, bit, 0);
        g_dido_wait_us(20000);
        // Each output takes at least 170 ms, nearly two seconds for a line of eleven, so the
        // watchdog is fed inside the loop.
        watchdog_feed_mainloop();
    }
    return errors;
}

// Row k lists the inputs that output k drives. The 24 inputs appear once each, so outputs 0 and 1
// have three and the others two.
const uint8_t kWiredV4[11][3] = {{1, 12, 23}, {2, 13, 24}, {3, 14, 0}, {4, 15, 0}, {5, 16, 0}, {6, 17, 0},
                                 {7, 18, 0},  {8, 19, 0},  {9, 20, 0}, {10, 21, 0}, {11, 22, 0}};
const uint8_t kWiredV3[5][3] = {{1, 6, 11}, {2, 7, 12}, {3, 8, 13}, {4, 9, 14}, {16, 0, 0}};

// Returns 0 when the test has run, even with errors; the findings are in dido_buf, one record per
// plan line. A plan line is two bytes: output slot, then input slot.
int run_loop_test(const uint8_t* buf, int num, bool v3)
{
    // The records must fit into dido_buf, so a plan that is too long is refused before any relay
    // moves.
    if (num < 0 || num * DIDO_TEST_REC > DIDO_BUF_SIZE || (num > 0 && buf == nullptr)) {
        rt_printf("dido_test plan too large(num=%d).\r\n", num);
        return -1;
    }
    dido_stat_reset();
    std::memset(dido_buf, 0, sizeof dido_buf);
    rt_printf("dido_test begin...\r\n");
    if (v3) {
        for (uint32_t k = 0; k < g_equ_config->do_num; ++k) {
            const struct equ_config_do& r = g_equ_config_do[k];
            if (r.slot == 1 && r.index == 5 && r.type != 0) {
                dido_do(0, 1u << 5, 1);
                g_dido_wait_us(100000);
                break;
            }
        }
    }
    int errors = 0;
    for (int p = 0; p < num; ++p) {
        errors += v3 ? loop_line(buf + 2 * p, dido_buf + DIDO_TEST_REC * p, kWiredV3, 5)
                     : loop_line(buf + 2 * p, dido_buf + DIDO_TEST_REC * p, kWiredV4, 11);
    }
    // Adds up over all runs since start, whereas err_once in the closing message covers this run
    // alone.
    error_count += static_cast<uint32_t>(errors);
    for (int s = 0; s < DI_SLOTS; ++s)
        if (g_do_time[s].slot != 0)
            rt_printf("do_time[%d]:diff_max=%lu,diff_out_count=%lu\r\n", s, static_cast<unsigned long>(g_do_time[s].diff_max),
                      static_cast<unsigned long>(g_do_time[s].diff_out_count));
    rt_printf("dido_test end:err_once=%d,error_count=%lu!\r\n\r\n\r\n", errors != 0 ? 1 : 0,
              static_cast<unsigned long>(error_count));
    return 0;
}

}  // namespace

int dido_auto_test_for_v3(const uint8_t* buf, int num) { return run_loop_test(buf, num, true); }

int dido_auto_test(const uint8_t* buf, int num)
{
    rt_printf("g_brd_type_kz = %lu\r\n ", static_cast<unsigned long>(g_brd_type_kz));
    rt_printf("g_equ_config->do_num = %lu\r\n ", static_cast<unsigned long>(g_equ_config->do_num));
    // Board types 9 and 10 use the five-output wiring table; the others use the eleven-output one.
    if (g_brd_type_kz == 9 || g_brd_type_kz == 10) {
        rt_printf("auto_test_for_v3\r\n ");
        return dido_auto_test_for_v3(buf, num);
    }
    rt_printf("auto_test_for_v4\r\n ");
    return run_loop_test(buf, num, false);
}
