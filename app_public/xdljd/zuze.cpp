// zuze.cpp — earth-fault line selection (see header).
#include "zuze_priv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "adc.h"
#include "dcfactor.h"
#include "pro_oc.h"
#include "protect.h"
#include "fa.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem.h"
#include "rt_file.h"
#include "rt_fix.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_strval.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "time_relay.h"
#include "ustimer.h"

// Replaced as a whole by _getjdxxdz_inf, so a pass finds either the defaults or a fully parsed
// set. In zuze_pro four of the options block the search, while TT_U0jd skips it and decides from
// the voltage.
zuze_options g_zuze_opt;

namespace {

constexpr int RCD_KIND_ZUZE = 9;
constexpr int RCD_ZUZE_CYCLES = 9;
constexpr uint32_t RING_MASK = ADC_REC_RING - 1;
constexpr uint32_t DOTS_CYCLE = 128;          // raw samples per cycle
constexpr uint32_t HISTORY = 2 * DOTS_CYCLE;  // q reaches two cycles back
constexpr long DEG = 0x10000;                 // one degree, Q16
static_assert((ADC_REC_RING & (ADC_REC_RING - 1)) == 0, "raw ring length is a power of two");

// The event codes of one switch form a block of SW_EV_NUM rows, so row 35 of switch 2 is 2 *
// SW_EV_NUM + 35.
uint16_t code_of(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }
int chn(int sw, int k) { return ui_sw_chn(sw, k); }
bool connected(int ch) { return ui_ld(g_ui[ch].chn_index) != UI_NO_INPUT; }
uint32_t m2_of(int ch) { return ui_ld(g_ui[ch].m2[0]); }
int sign_of(long v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The raw sample of converter input ci at position n.
long raw(uint32_t n, int ci)
{
    // A missing ring or an input out of range reads as 0, which the callers see as no change.
    if (g_adc_dots_rec == nullptr || ci < 0 || ci >= ADC_CH_NUM) return 0;
    return g_adc_dots_rec[n & RING_MASK][ci];
}
// The difference of two one-cycle differences: a steady wave and a linear drift both cancel.
// Samples 100, 100, 160 one cycle apart give 160 + 100 - 200 = 60, while 100, 110, 120 give 0.
long q_input(uint32_t n, int ci) { return raw(n, ci) + raw(n - 2 * DOTS_CYCLE, ci) - 2 * raw(n - DOTS_CYCLE, ci); }

// The newest raw position plus one (positions P - 512 .. P - 1 are the window).
uint32_t ref_pos() { return uint32_t(g_adc_dots_data_count.load(std::memory_order_acquire)); }

// The window and the history q reaches back to have been written at least once.
bool window_written() { return g_adc_dots_data_count.load(std::memory_order_acquire) >= ZUZE_WINDOW + HISTORY; }

// With no side chosen (jd_u0_12 is 0) this falls back to U01.
int u0_chan(const ZUZE_DEF& d) { return d.jd_u0_12 == 2 ? UI_U02 : UI_U01; }

long sum_phases(int sw, uint32_t n)
{
    return zuze_get_qdval(n, chn(sw, UI_BIA)) + zuze_get_qdval(n, chn(sw, UI_BIB)) +
           zuze_get_qdval(n, chn(sw, UI_BIC));
}

void set_sta_bit(UJDXX_T& st, uint16_t bit, bool on)
{
    const uint16_t w = rly_word_load(st.wfFlag);
    rly_word_store(st.wfFlag, on ? uint16_t(w | bit) : uint16_t(w & ~bit));
}
constexpr uint16_t STA_TZ = 0x2, STA_GJ = 0x4;

// The check keeps an event that already stands from being recorded again on later passes.
void record_set(int sw, int row, long a1, long a2)
{
    if (!soe_check(code_of(sw, row))) soe_record_ev(code_of(sw, row), 1, a1, a2, 0);
}

}  // namespace

// ---- options -------------------------------------------------------------------

int _getjdxxdz_inf(void)
{
    // Cleared before the load, so every failing exit leaves the defaults in force.
    g_zuze_opt = zuze_options{};
    uint8_t* buf = nullptr;
    size_t len = 0;
    const int r = rt_file_load(PCOLCFG_FILE, O_RDONLY, &buf, &len);
    if (r == -1) rt_printf("error! 无法打开 pcolcfg.ini\r\n");
    if (r != 0) return -1;
    // Parsed into a local copy that is published only after TT_U0jd was seen; a file without that
    // key changes nothing, even if the other keys were read.
    zuze_options o{};
    bool found = false;
    const char* p = reinterpret_cast<const char*>(buf);
    const char* end = p + len;
    // A byte-by-byte scan that finds a key anywhere in the text; the bound keeps the 7-byte
    // compare inside the buffer. TT_U0jd ends the scan, so it has to be the last key: a TT_Ipwl
    // placed behind it is not read.
    for (const char* q = p; q + 7 <= end; ++q) {
        if (std::memcmp(q, "TT_U0yx", 7) == 0) o.TT_U0yx = int(getstrval(q + 7, end));
        else if (std::memcmp(q, "TT_Ipwl", 7) == 0) o.TT_Ipwl = int(getstrval(q + 7, end));
        else if (std::memcmp(q, "TT_Ipph", 7) == 0) o.TT_Ipph = int(getstrval(q + 7, end));
        else if (std::memcmp(q, "TT_Ulyy", 7) == 0) o.TT_Ulyy = int(getstrval(q + 7, end));
        else if (std::memcmp(q, "TT_U0jd", 7) == 0) {
            o.TT_U0jd = int(getstrval(q + 7, end));
            found = true;
            break;
        }
    }
    std::free(buf);
    if (!found) return -1;
    g_zuze_opt = o;
    if (o.TT_U0jd) {
        log_str_time(0, "U0接地投入", 0, 0);
        rt_printf("U0接地投入！\r\n");
    }
    return 0;
}

// The result of the option load is dropped on purpose of control flow here: after a failure the
// protection runs on with the default options.
void zuze_init(void)
{
    _getjdxxdz_inf();
    rt_printf("Zuze_Ver:%02d.%03d \r\n", 1, 1);
}

void zuze_relayinit(void)
{
    for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
        ZUZE_DEF& d = g_tRelay[sw].tJD;
        const ZUZE_SET& z = zuze_set()[sw];
        InitTR_Time(&d.tJDXXU01Time, 32, 32);
        InitTR_Time(&d.tJDXXU02Time, 32, 32);
        InitTR_Time(&d.tJDXXU1yyTime, 96, 0);
        InitTR_Time(&d.tJDXXU2yyTime, 96, 0);
        InitTR_Time(&d.tZUZEIylTime, 96, 0);
        // Of the seven timers only this one and the alarm timer depend on the settings; a changed
        // jd_trip_time or jd_alarm_time takes effect when this function runs again.
        InitTR_Time(&d.tZUZETripTime, z.jd_trip_time, 32);
        InitTR_Time(&d.tZUZEAlarmTime, z.jd_alarm_time, 32);
    }
}

// ---- sudden-change quantities ------------------------------------------------------

long zuze_get_qdval(uint32_t cur, int index)
{
    // A bad index or an unconnected channel gives 0, which cannot exceed the search threshold and
    // so starts nothing.
    if (index < 0 || index >= UI_CHN_NUM) return 0;
    const int ci = ui_ld(g_ui[index].chn_index);
    if (ci == UI_NO_INPUT) return 0;
    return q_input(cur, ci);
}

long zuze_get_qI0(int sw, uint32_t cur)
{
    // The configured channel is used only while it is valid and connected; otherwise the three
    // phase quantities are added, without dividing by three.
    const int i0 = zuze_set()[sw].i0_chan;
    if (i0 >= 0 && i0 < UI_CHN_NUM && connected(i0)) return zuze_get_qdval(cur, i0);
    return sum_phases(sw, cur);
}

// ---- search ----------------------------------------------------------------------

void zuze_qd(int sw)
{
    ZUZE_DEF& d = g_tRelay[sw].tJD;
    const ZUZE_SET& z = zuze_set()[sw];
    // Both states are left alone here: SSFAULT belongs to zuze_fault, and RST holds until
    // zuze_qd_rst starts a new search.
    if (d.jd_step == JD_STEP_SSFAULT || d.jd_step == JD_STEP_RST) return;
    if (!window_written()) return;
    const uint32_t P = ref_pos();
    const long thr = d.jd_qdval;
    int dir = 0;   // sign of the start: known only within this pass
    // Walks the window from the oldest sample to the newest. Step, counters and dot_qd live in tJD
    // and carry over to the next pass, which begins again at the oldest sample of its own window.
    for (int k = 1; k <= ZUZE_WINDOW; ++k) {
        const uint32_t cur = P - ZUZE_WINDOW + uint32_t(k) - 1;
        switch (d.jd_step) {
        case JD_STEP_QD: {
            const long v = zuze_get_qI0(sw, cur);
            // A start needs a value strictly above the threshold. Its position becomes dot_qd, the
            // origin of all later sums and of the direction check.
            if (std::labs(v) > thr) {
                d.jd_step = JD_STEP_CHECK;
                d.qdPoints = 0;
                d.dot_qd = cur;
                dir = sign_of(v);
            }
            break;
        }
        case JD_STEP_CHECK: {
            const long v = zuze_get_qI0(sw, cur);
            // A sign change or a value below the threshold drops the candidate, and the search
            // goes on with the next sample. When the start was found in an earlier pass dir is 0,
            // so only the size counts.
            if ((dir != 0 && sign_of(v) == -dir) || std::labs(v) < thr) {
                d.jd_step = JD_STEP_QD;
            } else if (++d.qdPoints >= int(z.jd_qdPoints)) {
                d.jd_step = JD_STEP_COLLECT;
                d.adPoints = 0;
            }
            break;
        }
        case JD_STEP_COLLECT:
            // Only counts samples, so that the stretch examined in the next step is already in the
            // ring. With jd_qdPoints 5 and jd_faultPoints 30, a start at n is checked on n+1 to
            // n+5 and collected on n+6 to n+35; at n+36 the samples n+5 to n+34 are examined.
            if (++d.adPoints >= int(z.jd_faultPoints)) d.jd_step = JD_STEP_CTFAULT;
            break;
        case JD_STEP_CTFAULT: {
            int count = 0;
            const int from = z.jd_qdPoints, to = int(z.jd_qdPoints) + int(z.jd_faultPoints);
            for (int i = from; i < to; ++i) {
                if (std::labs(zuze_get_qI0(sw, d.dot_qd + uint32_t(i))) > thr) ++count;
                // Tested inside the loop, so the direction is judged as soon as enough samples
                // exceed the threshold: with jd_surePoints 10 that is the eleventh. A direction
                // that cannot be judged ends the search without an event.
                if (count > int(z.jd_surePoints)) {
                    if (zuze_checkjd(sw) != 0) {
                        d.jd_step = JD_STEP_RST;
                    } else {
                        d.jd_step = JD_STEP_SSFAULT;
                        d.adPoints = 0;
                        record_set(sw, ZUZE_ROW_QD, 0, 0);
                    }
                    return;
                }
            }
            // A rejected change with at least one cycle of the window left (512 - 384 = 128
            // samples) lets the search go on; later than that, it is finished until the next
            // reset.
            if (k <= 384) {
                d.jd_step = JD_STEP_QD;
            } else {
                d.jd_step = JD_STEP_RST;
                d.adPoints = 0;
                return;
            }
            break;
        }
        default: return;
        }
    }
}

// ---- direction -------------------------------------------------------------------

int zuze_I0Range(int sw)
{
    // Finds how many samples from dot_qd on belong to the first half-wave of the current change,
    // at most jd_faultPoints. The direction sums stop there, because the following swing of
    // opposite sign would cancel them.
    const ZUZE_DEF& d = g_tRelay[sw].tJD;
    const ZUZE_SET& z = zuze_set()[sw];
    const int N = z.jd_faultPoints;
    if (N <= 1) return 1;
    const int i0 = z.i0_chan;
    const bool phases = z.bTT_zuze_cph || i0 < 0 || i0 >= UI_CHN_NUM || !connected(i0);
    auto val = [&](int k) {
        const uint32_t n = d.dot_qd + uint32_t(k);
        return phases ? sum_phases(sw, n) : zuze_get_qdval(n, i0);
    };
    int k0 = -1, run = 0;
    for (int k = 0; k <= N - 2; ++k) {
        const long v = val(k);
        if (v != 0) {
            k0 = k;
            run = sign_of(v);
            break;
        }
    }
    // No signed sample was found up to N - 2, so the full length is used.
    if (k0 < 0) return N;
    int prev = 0;   // the point behind the signed one starts from no sign
    for (int k = k0 + 1; k < N; ++k) {
        const long v = val(k);
        const int s = v != 0 ? sign_of(v) : prev;
        // The count includes the sample that breaks the run: 0, 5, 7, 0, 6, -2 gives 6. A zero
        // takes the sign before it, except directly behind the first signed sample, where it ends
        // the run: 5, 0 gives 2.
        if (s != run) return k + 1;
        prev = s;
    }
    return N;
}

uint32_t zuze_get_dotsoff(int sw, int pha)
{
    const ZUZE_DEF& d = g_tRelay[sw].tJD;
    switch (zuze_set()[sw].jd_voltype) {
    case 6:
    case 14: return d.dot_qd;
    // Positions are unsigned and wrap, so adding uint32_t(-53) steps back 53 samples. Any pha
    // other than 0 and 1 takes the last shift, including the 4 passed without phase selection.
    case 3: return d.dot_qd - 256 + (pha == 0 ? 11u : (pha == 1 ? uint32_t(-53) : 53u));
    // 43 samples are about a third of the 128-sample cycle. With dot_qd 1000 and pha 1 the voltage
    // is read from 1000 - 256 - 43 = 701.
    case 0: return d.dot_qd - 256 + (pha == 0 ? 0u : (pha == 1 ? uint32_t(-43) : 43u));
    default: return 0;
    }
}

int zuze_VI0_dir(int sw, int pha)
{
    // No phase could be selected; 0 tells zuze_checkjd that there is no direction.
    if (pha < 0) return 0;
    const ZUZE_DEF& d = g_tRelay[sw].tJD;
    const int n = zuze_I0Range(sw);
    if (n <= 0) return 0;
    const prt_set_ref ref;
    const bool u0zc = ref.s && ref.s->bTT_U0ZC;
    const int side = d.jd_u0_12 == 1 ? 0 : 8;   // UA1 / UA2
    const uint32_t off = zuze_get_dotsoff(sw, pha);
    long si = 0, su = 0;
    for (int k = 0; k < n; ++k) {
        const uint32_t at = d.dot_qd + uint32_t(k);
        si += zuze_get_qI0(sw, at);
        // Here the zero-sequence voltage is the sum of the three phase voltages at the same
        // instants as the current, and the shift in off is not used.
        if (u0zc)
            su += zuze_get_qdval(at, side) + zuze_get_qdval(at, side + 1) + zuze_get_qdval(at, side + 2);
        else
            su += zuze_get_qdval(off + uint32_t(k), u0_chan(d));
    }
    // A sum of exactly 0 counts as opposite polarity, not as undecided.
    return ((si > 0 && su > 0) || (si < 0 && su < 0)) ? 1 : -1;
}

// Returns the phase (0, 1, 2) whose sign stands alone against the other two: 5, -2, -3 gives 0.
// With one zero and two opposite signs the earlier phase wins, so 0, 4, -4 gives 1.
int zuze_phase_of(long a, long b, long c)
{
    const int sa = sign_of(a), sb = sign_of(b), sc = sign_of(c);
    auto is = [&](int x, int y, int z) { return sa == x && sb == y && sc == z; };
    if (is(1, -1, -1) || is(-1, 1, 1) || is(1, -1, 0) || is(1, 0, -1) || is(1, 0, 0) || is(-1, 1, 0) ||
        is(-1, 0, 1) || is(-1, 0, 0))
        return 0;
    if (is(1, -1, 1) || is(-1, 1, -1) || is(0, -1, 0) || is(0, -1, 1) || is(0, 1, -1) || is(0, 1, 0)) return 1;
    if (is(1, 1, -1) || is(-1, -1, 1) || is(0, 0, -1) || is(0, 0, 1)) return 2;
    // Every sign the same (or zero): by the sizes.
    const long A = std::labs(a), B = std::labs(b), C = std::labs(c);
    // One phase must be more than about four times the others: 900, 200, 210 gives phase 0 since
    // 210 < 225, while 900, 230, 210 gives -1.
    if (std::max(B, C) < A / 4) return 0;
    if (std::max(A, C) < B / 4) return 1;
    if (std::max(A, B) < C / 4) return 2;
    return -1;
}

int zuze_Iabc_check_dir(int sw)
{
    const ZUZE_DEF& d = g_tRelay[sw].tJD;
    // The same run length as in zuze_VI0_dir, so the phase is picked from the samples the
    // direction is judged on.
    const int n = zuze_I0Range(sw);
    long a = 0, b = 0, c = 0;
    for (int k = 0; k < n; ++k) {
        const uint32_t at = d.dot_qd + uint32_t(k);
        a += zuze_get_qdval(at, chn(sw, UI_BIA));
        b += zuze_get_qdval(at, chn(sw, UI_BIB));
        c += zuze_get_qdval(at, chn(sw, UI_BIC));
    }
    return zuze_phase_of(a, b, c);
}

// Turns the polarity into tc_result, which zuze_fault reads as the in-zone candidate. Returns -1
// without touching tc_result when there is no direction.
int zuze_checkjd(int sw)
{
    ZUZE_DEF& d = g_tRelay[sw].tJD;
    const ZUZE_SET& z = zuze_set()[sw];
    const prt_set_ref ref;
    const int inv = ref.s ? ref.s->tSwSet[sw].bTT_Current_Inv : 0;
    const int dir = get_power_on_dir(sw);
    if (z.bTT_zuze_cph) {
        const int r = zuze_VI0_dir(sw, zuze_Iabc_check_dir(sw));
        if (r == 0) return -1;
        // Comparing inv with dir swaps the wanted polarity. With inv 0 and dir 1, r = -1 gives 1
        // here, whereas the branch without phase selection asks for r = 1; the two branches use
        // opposite signs.
        d.tc_result = ((r < 0 && inv != dir) || (r > 0 && inv == dir)) ? 1 : 0;
    } else {
        const int r = zuze_VI0_dir(sw, 4);
        if (r == 0) return -1;
        // Needs a valid i0_chan of sufficient size; with a channel number out of range tc_result
        // stays 0, although the direction itself can come from the phase sum.
        const bool big = z.i0_chan >= 0 && z.i0_chan < UI_CHN_NUM && m2_of(z.i0_chan) >= z.jd_qdval2;
        d.tc_result = (((r > 0 && inv != dir) || (r < 0 && inv == dir)) && big) ? 1 : 0;
    }
    return 0;
}

// Tells whether the newest cycle of the raw voltage reaches a limit derived from the channel
// factor: a factor of 25600 gives 25600 * 7.2 / 256 = 720. The eleventh sample at or above it
// returns 1, so a few spikes do not count.
int zuze_U0_ov(int sw)
{
    ZUZE_DEF& d = g_tRelay[sw].tJD;
    const int ch = u0_chan(d);
    const double k = double(ui_ld(g_ui[ch].m2_factor_k));
    d.jd_U0ov_val = uint16_t(std::lround(k * 7.2 / 256.0));
    const int ci = ui_ld(g_ui[ch].chn_index);
    if (ci == UI_NO_INPUT || !window_written()) return 0;
    const uint32_t P = ref_pos();
    int over = 0;
    for (uint32_t n = P - DOTS_CYCLE; n != P; ++n)
        if (std::labs(raw(n, ci)) >= long(d.jd_U0ov_val) && ++over > 10) return 1;
    return 0;
}

int zuze_angle_range(int sw)
{
    const ZUZE_DEF& d = g_tRelay[sw].tJD;
    int64_t a[4];
    bool above = false, below = false;
    for (int k = 0; k < 4; ++k) {
        a[k] = d.ui_angle[k];
        above = above || a[k] > 90 * DEG;
        below = below || a[k] < -90 * DEG;
    }
    // Angles on both sides of the 180 degree seam would average to nonsense: 179, -179, 178, -178
    // give 0. Adding 360 to the negative ones gives 179, 181, 178, 182 and the mean 180.
    if (above && below)
        for (auto& x : a)
            if (x < 0) x += 360 * DEG;
    const int64_t L = (a[0] + a[1] + a[2] + a[3]) / 4;
    const prt_set_ref ref;
    const int inv = ref.s ? ref.s->tSwSet[sw].bTT_Current_Inv : 0;
    // The sector runs from just above 45 to just below 96 degrees (0x2D and 0x60 in the upper half
    // of the Q16 value), mirrored to negative angles when inv equals dir. Inside gives 2, which
    // makes zuze_fault drop the line.
    const bool inside = inv == get_power_on_dir(sw) ? (L >= -0x5FFFFF && L <= -0x2D0001)
                                                    : (L >= 0x2D0001 && L <= 0x5FFFFF);
    return inside ? 2 : 3;
}

// Back to a fresh search. The voltage timers, the LED flags and the alarm and trip events are
// left; zuze_pro returns those two events in a later pass, once the step is JD_STEP_QD and the
// voltage is gone.
void zuze_qd_rst(int sw)
{
    ZUZE_DEF& d = g_tRelay[sw].tJD;
    set_sta_bit(d.sta, STA_TZ | STA_GJ, false);
    d.jd_step = JD_STEP_QD;
    d.qdPoints = d.adPoints = 0;
    d.con_angle = 0;
    for (auto& a : d.ui_angle) a = 0;
    ResetTR(&d.tZUZETripTime);
    ResetTR(&d.tZUZEAlarmTime);
    pro_rst_event(sw, ZUZE_ROW_QD);
    pro_rst_event(sw, ZUZE_ROW_JWGZ);
}

// ---- decision --------------------------------------------------------------------

void zuze_fault(int sw, uint32_t dStep)
{
    ZUZE_DEF& d = g_tRelay[sw].tJD;
    if (d.jd_step != JD_STEP_SSFAULT) return;
    const ZUZE_SET& z = zuze_set()[sw];
    const prt_set_ref ref;
    const int inv = ref.s ? ref.s->tSwSet[sw].bTT_Current_Inv : 0;
    const int dir = get_power_on_dir(sw);
    const int i0 = z.i0_chan >= 0 && z.i0_chan < UI_CHN_NUM ? z.i0_chan : chn(sw, UI_I0);
    const int u0 = u0_chan(d);

    // Judged anew on each pass, also while the alarm or trip timer runs. A current below jd_qdval2
    // clears tc_result, so every path below ends out of zone.
    const bool small = m2_of(i0) < z.jd_qdval2;
    int ret1 = 1;
    if (small) {
        ret1 = 0;
        d.tc_result = 0;
    }
    int ret0 = 3;
    if (z.bTT_zuze_p0dir) {
        long ang;
        if (small) {
            // Stands in for an angle of too small a current and lies inside the sector of
            // zuze_angle_range for the same inv and dir.
            ang = inv == dir ? -90 * DEG : 90 * DEG;
        } else {
            int ic = i0;
            if (connected(chn(sw, UI_I0S)) && m2_of(chn(sw, UI_I0)) > z.jd_ov_val2) ic = chn(sw, UI_I0);
            ang = CalcAngSub(ui_ld(g_ui[u0].ri.r), ui_ld(g_ui[u0].ri.i), ui_ld(g_ui[ic].ri.r),
                             ui_ld(g_ui[ic].ri.i));
        }
        // One angle per pass: four passes collect and return, the fifth decides. con_angle then
        // stays at 4, so later passes work with the same four angles until zuze_qd_rst.
        if (d.con_angle < 4) {
            d.ui_angle[d.con_angle++] = ang;
            return;
        }
        ret0 = zuze_angle_range(sw);
    }

    bool in_zone;
    if (g_zuze_opt.TT_U0jd) {
        // In voltage mode the power angle has no say; the relation of inv and dir and the current
        // size decide.
        in_zone = inv == dir && d.tc_result;
    } else if (d.tc_result) {
        if (ret0 == 3 && ret1 == 1) {
            in_zone = true;
        } else if (ret0 == 2 && ret1 == 1) {
            d.jd_step = JD_STEP_RST;   // the power angle clears the line: finished, no event
            d.tc_result = 0;
            return;
        } else {
            in_zone = false;
        }
    } else {
        in_zone = false;
    }

    const long mi = chan_mag(chn(sw, UI_I0)), mu = chan_mag(u0);
    if (!in_zone) {
        if (!soe_check(code_of(sw, ZUZE_ROW_JWGZ))) {
            soe_record_ev(code_of(sw, ZUZE_ROW_JWGZ), 1, mi, mu, 0);
            rt_printf("\r\n区外接地");
        }
        d.jd_step = JD_STEP_RST;
        d.tc_result = 0;
        return;
    }
    // With neither alarm nor trip enabled the step stays SSFAULT and nothing is recorded.
    if (!z.bTT_zuze_gj && !z.bTT_zuze_tz) return;
    if (z.bTT_zuze_gj) {
        RunTR(&d.tZUZEAlarmTime, 1, dStep);
        const bool tripped = d.tZUZEAlarmTime.boolTrip != 0;
        set_sta_bit(d.sta, STA_GJ, tripped);
        if (tripped) {
            if (!soe_check(code_of(sw, ZUZE_ROW_GJ))) {
                rly_word_store(d.sta.bGJLed, 1);
                soe_record_ev(code_of(sw, ZUZE_ROW_GJ), 1, mi, mu, 0);
                if (z.bTT_zuze_fault_all) record_set(sw, ZUZE_ROW_FAULT, 0, 0);
            }
            // With the trip enabled the step must stay SSFAULT, otherwise the trip timer would
            // stop running as soon as the alarm came.
            if (!z.bTT_zuze_tz) {
                d.jd_step = JD_STEP_RST;
                d.tc_result = 0;
            }
        }
    }
    if (z.bTT_zuze_tz) {
        RunTR(&d.tZUZETripTime, 1, dStep);
        const bool tripped = d.tZUZETripTime.boolTrip != 0;
        set_sta_bit(d.sta, STA_TZ, tripped);
        if (!tripped) return;
        rly_word_store(d.sta.bTZLed, 1);
        if (!soe_check(code_of(sw, ZUZE_ROW_TZ))) {
            soe_record_ev(code_of(sw, ZUZE_ROW_TZ), 1, mi, mu, 0);
            record_set(sw, ZUZE_ROW_FAULT, 0, 0);
        }
        // Ends the run; the trip bit in sta stays set until zuze_qd_rst or zuze_fg clears it.
        d.jd_step = JD_STEP_RST;
        d.tc_result = 0;
    }
}

// ---- the pass --------------------------------------------------------------------

void zuze_pro(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    TRELAY_T& R = g_tRelay[sw];
    ZUZE_DEF& d = R.tJD;
    const ZUZE_SET& z = zuze_set()[sw];
    const prt_set_ref ref;
    const TSET* s = ref.s;
    // 1. In service, with its voltages and (for phase selection) its phase currents.
    if (s == nullptr || !g_run_stu.bhall || !s->bTT_BH_YB || !R.run_stu.bhztt || !fa_fun_true(sw) || !z.bTT_zuze)
        return;
    // When the zero-sequence voltage is calculated, the inputs U01 and U02 need not be connected;
    // the flags in ui_flags are asked instead.
    if (!s->bTT_U0ZC) {
        if (!connected(UI_U01) && !connected(UI_U02)) return;
    } else if ((ui_ld(g_sw_pub.ui_flags) & (UI_F_U01 | UI_F_U02)) == 0) {
        return;
    }
    if (z.bTT_zuze_cph && !(connected(chn(sw, UI_BIA)) && connected(chn(sw, UI_BIB)) && connected(chn(sw, UI_BIC))))
        return;

    // 2. Voltage, line-voltage and load timers.
    RunTR(&d.tJDXXU01Time, m2_of(UI_U01) > z.jd_U0gl, dStep);
    RunTR(&d.tJDXXU02Time, m2_of(UI_U02) > z.jd_U0gl, dStep);
    RunTR(&d.tJDXXU1yyTime, ui_ld(g_sw_pub.m2_max[2]) > s->dVOL70V_SQR, dStep);
    RunTR(&d.tJDXXU2yyTime, ui_ld(g_sw_pub.m2_max[3]) > s->dVOL70V_SQR, dStep);
    RunTR(&d.tZUZEIylTime, ui_ld(g_sw[sw].m2_min) > s->dIWL_SQR[sw], dStep);

    // 3. and 4. Each side: zero-sequence power integral, alarm row, start.
    const int power_side = s->tSwSet[sw].bTT_Power_v2 ? 2 : 1;
    auto side = [&](int no, TIMERELAY& tr, int ch, int row) {
        if (!tr.boolTrip) {
            if (power_side == no) {
                ui_p0& p0 = g_ui_p0[sw];
                // Integrates from the rise of the voltage until the timer trips; a drop below the
                // threshold before that starts the sums again from 0.
                if (m2_of(ch) > z.jd_U0gl) {
                    p0.Pea += 10 * p0.p;
                    p0.Per += 10 * p0.q;
                    p0.Peas += 10 * p0.ps;
                    p0.Pers += 10 * p0.qs;
                } else {
                    p0.Pea = p0.Per = p0.Peas = p0.Pers = 0;
                }
            }
            // The alarm row is returned once, when its timer has fallen back. All five timers are
            // reset with it, so the other side's voltage has to run its time again too.
            if (soe_check(code_of(sw, row))) {
                d.jd_u0_12 = 0;
                soe_record_ev(code_of(sw, row), 0, 0, 0, 0);
                ResetTR(&d.tJDXXU01Time);
                ResetTR(&d.tJDXXU02Time);
                ResetTR(&d.tJDXXU1yyTime);
                ResetTR(&d.tJDXXU2yyTime);
                ResetTR(&d.tZUZEIylTime);
            }
        } else if (!soe_check(code_of(sw, row))) {
            // The latest rise decides which voltage is used; when both come in one pass, side 2 is
            // handled last and stays chosen.
            d.jd_u0_12 = no;
            soe_record_ev(code_of(sw, row), 1, chan_mag(ch), 0, 0);
            if (power_side == no) {
                // The reset must come before the search below, so that no step, counter or angle
                // of the previous fault is carried over.
                zuze_qd_rst(sw);
                d.time_qd = ustimer_get_origin();
                rcd_start(sw, RCD_KIND_ZUZE, RCD_ZUZE_CYCLES);
            }
        }
    };
    side(1, d.tJDXXU01Time, UI_U01, ZUZE_ROW_U01);
    side(2, d.tJDXXU02Time, UI_U02, ZUZE_ROW_U02);

    // 5. Voltage gone: back to the search.
    const bool u01 = d.tJDXXU01Time.boolTrip != 0, u02 = d.tJDXXU02Time.boolTrip != 0;
    // Takes two passes after a fault: the first sets the step back through zuze_qd_rst, the next
    // finds JD_STEP_QD and returns the alarm and trip events.
    if (!u01 && !u02) {
        if (d.jd_step == JD_STEP_QD) {
            pro_rst_event(sw, ZUZE_ROW_GJ);
            pro_rst_event(sw, ZUZE_ROW_TZ);
        } else {
            zuze_qd_rst(sw);
        }
        return;
    }

    // 6. Finished, or blocked.
    if (d.jd_step == JD_STEP_RST) return;
    // Blocking sets the finished state, so the search stays off until the voltage goes or rises
    // anew. The checks also apply in SSFAULT and can stop a running alarm or trip timer.
    auto block = [&] { d.jd_step = JD_STEP_RST; };
    if (g_zuze_opt.TT_U0yx && zuze_U0_ov(sw)) return block();
    if (g_zuze_opt.TT_Ulyy && ((u01 && !d.tJDXXU1yyTime.boolTrip) || (u02 && !d.tJDXXU2yyTime.boolTrip)))
        return block();
    if (g_zuze_opt.TT_Ipwl && !d.tZUZEIylTime.boolTrip) return block();
    // The phase angles are checked only with enough load current. B and C must each lie 95 to 145
    // degrees from A, on opposite sides, which is 120 degrees with 25 either way.
    if (g_zuze_opt.TT_Ipph && d.tZUZEIylTime.boolTrip) {
        const ui& a = g_ui[chn(sw, UI_BIA)];
        const ui& b = g_ui[chn(sw, UI_BIB)];
        const ui& c = g_ui[chn(sw, UI_BIC)];
        const long ab = CalcAngSub(ui_ld(a.ri.r), ui_ld(a.ri.i), ui_ld(b.ri.r), ui_ld(b.ri.i));
        const long ac = CalcAngSub(ui_ld(a.ri.r), ui_ld(a.ri.i), ui_ld(c.ri.r), ui_ld(c.ri.i));
        if (ab < 95 * DEG || ab > 145 * DEG || ac < -145 * DEG || ac > -95 * DEG) return block();
    }

    // 7. Threshold of this pass, then the search (or, in voltage mode, the decision at once).
    if (d.jd_step != JD_STEP_SSFAULT) {
        const int i0 = z.i0_chan >= 0 && z.i0_chan < UI_CHN_NUM ? z.i0_chan : chn(sw, UI_I0);
        const uint32_t fz = _AmXY(ui_ld(g_ui[i0].ri.r), ui_ld(g_ui[i0].ri.i));
        ui_st(g_ui[i0].fz, fz);
        // A quarter of the present current, but not less than the setting: with a setting of 60,
        // fz 400 gives 100 and fz 100 gives 60.
        d.jd_qdval = std::max(uint16_t(fz / 4), z.jd_qdval);
        if (!g_zuze_opt.TT_U0jd) {
            // A change confirmed here sets SSFAULT, and zuze_fault takes it up in the same pass.
            zuze_qd(sw);
        } else if (d.jd_step == JD_STEP_QD) {
            d.jd_step = JD_STEP_SSFAULT;
            d.tc_result = 1;
        }
    }

    // 8.
    zuze_fault(sw, dStep);
}

// ---- offered services ------------------------------------------------------------

void zuze_u0_rst(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    // The next pass then finds the timers not tripped and returns the voltage alarm rows; a
    // voltage that is still high has to run its time again.
    ResetTR(&g_tRelay[sw].tJD.tJDXXU01Time);
    ResetTR(&g_tRelay[sw].tJD.tJDXXU02Time);
}

// The voltage timers keep their state, so with the voltage still present the next pass searches
// again at once.
void zuze_rst(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    zuze_qd_rst(sw);
}

// Clears the outputs but not the step or the timers. An alarm still waiting for its trip timer
// sets its bit again on the next pass; its LED stays off because the event already stands.
void zuze_fg(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    UJDXX_T& st = g_tRelay[sw].tJD.sta;
    set_sta_bit(st, STA_TZ | STA_GJ, false);
    rly_word_store(st.bTZLed, 0);
    rly_word_store(st.bGJLed, 0);
}

// Returns the two events alone; the bits and LED flags in sta are left to zuze_fg.
void zuze_yxev_rst(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    pro_rst_event(sw, ZUZE_ROW_GJ);
    pro_rst_event(sw, ZUZE_ROW_TZ);
}

// Voltage alarm, search and out-of-zone rows do not count here.
int zuze_soe_check(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    return (soe_check(code_of(sw, ZUZE_ROW_GJ)) || soe_check(code_of(sw, ZUZE_ROW_TZ))) ? 1 : 0;
}
