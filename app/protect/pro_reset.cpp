// pro_reset.cpp — signal reset of the protection indications. Callers on other
// threads (panel, telecontrol, main loop) post their request; the 5 ms task runs
// it at the start of its next pass, so no reset rewrites a flag word the pass is
// updating in place. Callers inside the 5 ms task reset at once.
#include "pro_reset_priv.h"

#include <atomic>

#include "equ.h"
#include "led.h"
#include "lnk.h"
#include "protect.h"
#include "protect_rec_priv.h"
#include "rt_printf.h"
#include "run_stu_priv.h"
#include "soe.h"
#include "sw_do_priv.h"
#include "sw_obj.h"
#include "run_para.h"
#include "run_set.h"
#include "time_relay.h"
#include "adc.h"

// Tick, on the dTCounter scale, from which the automatic-reset delay is measured.
// app_polling_signal_reset moves it up to now whenever a condition for the reset is missing, so
// the difference is uninterrupted waiting time.
uint32_t dTRstTime = 0;

namespace {

// Posted requests: bit 0 all switches, bit k switch k (1-based).
std::atomic<uint32_t> s_post_led{0}, s_post_sig{0};
constexpr uint16_t kEvReset = 1254;

// Clamps g_sw_num to 0..PROTECT_SW_NUM, so the loops here cannot index g_tRelay out of range; a
// negative count gives no passes at all.
int sw_count() { return g_sw_num < PROTECT_SW_NUM ? (g_sw_num < 0 ? 0 : g_sw_num) : PROTECT_SW_NUM; }
uint16_t code(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }

// Wipes the whole reclose flag word, bHz included, and the action count. Callers decide beforehand
// whether the sequence may be dropped, and they reset the timers themselves.
void clear_chz(TRELAY_T& R)
{
    rly_word_store(R.tCHZ.sta.wfFlag, 0u);
    rly_word_store(R.tCHZ.wAR_ActTimes, uint16_t(0));
}

}  // namespace

// Drops the stage bits whether or not a stage is still active, unlike SignalReset_now, which keeps
// what is still tripped. Returns the raw g_sw_num, not the clamped count used by the loop.
int ResetHzLed_now(int rstsw)
{
    rt_printf("复归动作灯\r\n");
    const int n = sw_count();
    for (int sw = 0; sw < n; ++sw) {
        TRELAY_T& R = g_tRelay[sw];
        RUN_STU_SW& r = R.run_stu;
        std::atomic_ref<uint8_t>(r.gl).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint8_t>(r.jd).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint8_t>(r.dz).store(0, std::memory_order_relaxed);
        R.tCHZ.sta.bCHZLed = 0;
        run_stu_set(R.tOVER_U0TZ.bU0GjLed, 0);
        if (rstsw > 0 && sw != rstsw - 1) continue;
        for (int j = 0; j <= 12; ++j) {
            // Works on a copy of the word, so the bits not named here keep their values and the
            // change goes back in one store.
            UOCFLAG f;
            f.wfFlag = rly_word_load(R.tOC[j].sta.wfFlag);
            f.bGj = f.bTz = f.bDzLed = f.bGjLed = 0;
            rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
        }
        led_set_sw(sw, 4, 0);
        led_set_sw(sw, 5, 0);
        led_set_sw(sw, 6, 0);
        // While bQDFG is set, the reclose flags, the action count and the tTCHJD_HJS timer stay as
        // they are.
        if (!R.tCHZ.sta.bQDFG) {
            clear_chz(R);
            ResetTR(&R.tCHZ.tTCHJD_HJS);
        }
        led_set_sw(sw, 27, 0);
    }
    return g_sw_num;
}

// Looks at each protection element of the addressed switch: one that is still active keeps its
// indication, one that has gone loses it. The shared LEDs and the operated output depend on the
// collected result, so they are settled after all elements have been looked at.
void SignalReset_now(int rstsw, int blnk)
{
    if (blnk) lnk_rst_set();   // every cascaded device gets a signal reset too
    const int n = sw_count();
    // Recorded before the loop, because the loop clears the dz states this test relies on. A reset
    // of one switch is recorded further down instead, at the point where its operation indication
    // really drops.
    if (rstsw <= 0 && run_status_dz_all() != 0) soe_record_opt(kEvReset, 1);
    if (n == 0) {
        std::atomic_ref<uint8_t>(g_run_stu.pubdz).store(0, std::memory_order_relaxed);
        return;
    }
    for (int sw = 0; sw < n; ++sw) {
        if (rstsw > 0 && sw != rstsw - 1) continue;
        TRELAY_T& R = g_tRelay[sw];
        RUN_STU_SW& r = R.run_stu;
        // Each starts true and can only be lowered by an element that is still active: oc releases
        // LED 4, earth releases LED 5, all releases the operated output.
        bool all = true, oc = true, earth = true;
        for (int j = 0; j <= 12; ++j) {
            UOCFLAG f;
            f.wfFlag = rly_word_load(R.tOC[j].sta.wfFlag);
            if (f.bGj || f.bTz) {
                all = false;
                // Stage 5 holds both LEDs and stage 6 neither. With only tOC[6] tripped, all is
                // false but oc and earth stay true, so the operated output is kept while LEDs 4
                // and 5 may go out.
                if (j <= 2 || j == 5 || j == 7 || j == 8 || j == 10 || j == 12) oc = false;
                if (j == 3 || j == 4 || j == 5 || j == 9 || j == 11) earth = false;
            } else {
                f.bDzLed = 0;
                rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
            }
        }
        if (R.tU0TZ.uZOV.bTz || R.tOVER_U0TZ.uZOV.bTz || R.tU0TZ.bU0Led) all = earth = false;
        else run_stu_set(R.tOVER_U0TZ.bU0Led, 0);
        if (R.tLostVot.uLostVot.bTz) all = false;
        else run_stu_set(R.tLostVot.bLostVotLed, 0);
        UGLFSX fsx;
        fsx.wfFlag = rly_word_load(R.uGLFSX.wfFlag);
        if (fsx.bFXDZ) {
            all = false;
        } else {
            fsx.bDzLed = 0;
            rly_word_store(R.uGLFSX.wfFlag, fsx.wfFlag);
        }
        // Distributed FA: a trip keeps its LED, a trip that has gone clears it.
        const UGOCFLAG g{rly_word_load(R.tgoc.sta.wfFlag)};
        // trip is a value from the snapshot g, while led refers to the live field in R.tgoc, so
        // the loop below writes straight into the relay data.
        const struct {
            int trip;
            int& led;
        } goose[] = {{int(g.bglTz), R.tgoc.bglTzLed},   {int(g.blxTz), R.tgoc.blxTzLed},
                     {int(g.bsdTz), R.tgoc.bsdTzLed},   {int(g.berrTz), R.tgoc.berrTzLed},
                     {int(g.bgzglTz), R.tgoc.bgzglTzLed}, {int(g.bextTz), R.tgoc.bextTzLed}};
        for (const auto& e : goose) {
            if (e.trip) all = false;
            else run_stu_set(e.led, 0);
        }
        for (TJL_T* j : {&R.tDYJL, &R.tPLJL}) {
            if (j->sta.bTz) all = false;
            else run_stu_set(j->bLed, 0);
        }
        // While tJD still has bTz or bGj, only LED 4 may go out; LED 5, the tJD latches and the
        // operated output are left alone.
        if (R.tJD.sta.bTz || R.tJD.sta.bGj) {
            if (oc) led_set_sw(sw, 4, 0);
        } else {
            rly_word_store(R.tJD.sta.bTZLed, 0);   // the main loop's action summary reads it
            rly_word_store(R.tJD.sta.bGJLed, 0);
            if (oc) led_set_sw(sw, 4, 0);
            if (earth) led_set_sw(sw, 5, 0);
            // Even with no element active, a lit block LED of tSDHZ or a reclose with bHz set
            // keeps the operated output and the dz state.
            if (all && !R.tSDHZ.bL_BSLed && !R.tSDHZ.bS_BSLed && !R.tCHZ.sta.bHz) {
                sw_do(sw, SW_DO_PRT_OPERATED, 0);
                led_set_sw(sw, 11, 0);
                led_set_sw(sw, 27, 0);
                std::atomic_ref<uint8_t>(r.dz).store(0, std::memory_order_relaxed);
                if (rstsw > 0) soe_record_opt(kEvReset, 1);
                // Row 50 still being set marks a standing reclose block. Recording it with 0 ends
                // the event, and the block's state, timers and LEDs are released along with it.
                if (soe_check(code(sw, 50))) {
                    std::atomic_ref<uint8_t>(r.chzbs).store(0, std::memory_order_relaxed);
                    soe_record_ev(code(sw, 50), 0, 0, 0, 0);
                    led_set_sw(sw, 12, 0);
                    ResetTR(&R.tCHZ.tTCHJBSTime);
                    ResetTR(&R.tCHZ.tTCHJD_HJS);
                    clear_chz(R);
                    led_set_sw(sw, 6, 0);
                }
            }
        }
        r.fgbs = 0;
    }
    // pubdz is shared by all switches, so a reset of a single switch leaves it standing.
    if (rstsw <= 0) std::atomic_ref<uint8_t>(g_run_stu.pubdz).store(0, std::memory_order_relaxed);
}

// Switch 3 gives 1 << 3 = 8. Zero, a negative number or one above PROTECT_SW_NUM gives bit 0,
// which means all switches.
static uint32_t target_bit(int rstsw) { return rstsw > 0 && rstsw <= PROTECT_SW_NUM ? 1u << rstsw : 1u; }

// Requests are merged by OR, so several for the same switch before the next pass run once.
void ResetHzLed(int rstsw) { s_post_led.fetch_or(target_bit(rstsw), std::memory_order_acq_rel); }
void SignalReset(int rstsw, int blnk)
{
    if (blnk) lnk_rst_set();   // a request of its own, safe from any thread
    s_post_sig.fetch_or(target_bit(rstsw), std::memory_order_acq_rel);
}

void protect_reset_run(void)
{
    // The exchange takes and clears the requests in one step; one posted after it stays for the
    // next pass.
    const uint32_t led = s_post_led.exchange(0, std::memory_order_acq_rel);
    const uint32_t sig = s_post_sig.exchange(0, std::memory_order_acq_rel);
    // LED requests go first: they take down the stage bits, so a signal reset posted with them no
    // longer finds those stages active. Bit 0 already covers each switch, so the single bits are
    // then skipped.
    if (led & 1u) ResetHzLed_now(0);
    for (int k = 1; k <= PROTECT_SW_NUM; ++k)
        if (!(led & 1u) && (led >> k & 1u)) ResetHzLed_now(k);
    // blnk is 0 because SignalReset has already notified the cascaded devices when the request was
    // posted.
    if (sig & 1u) SignalReset_now(0, 0);
    for (int k = 1; k <= PROTECT_SW_NUM; ++k)
        if (!(sig & 1u) && (sig >> k & 1u)) SignalReset_now(k, 0);
}

// ---- fault summary, automatic reset, soft straps --------------------------------

int check_fault(void)
{
    int any = 0;
    for (int sw = 0; sw < sw_count(); ++sw) {
        TRELAY_T& R = g_tRelay[sw];
        int f = 0;
        for (int j = 0; j <= 12; ++j) {
            const UOCFLAG o{rly_word_load(R.tOC[j].sta.wfFlag)};
            // For these stages bGj alone also counts as a fault; the elements below count by their
            // trip bits, bllhz and bHz.
            f |= o.bTz | o.bGj;
        }
        const UGLFSX fsx{rly_word_load(R.uGLFSX.wfFlag)};
        const UGOCFLAG g{rly_word_load(R.tgoc.sta.wfFlag)};
        const UCHFLAG c{rly_word_load(R.tCHZ.sta.wfFlag)};
        f |= fsx.bFXDZ | g.bglTz | g.bgl2Tz | g.bgzglTz | g.bextTz | g.bsdTz | g.berrTz | g.bllhz | c.bHz;
        f |= R.tU0TZ.uZOV.bTz | R.tDYJL.sta.bTz | R.tPLJL.sta.bTz | R.tLostVot.uLostVot.bTz;
        __atomic_store_n(&R.bARSTFLT, f ? 1 : 0, __ATOMIC_RELAXED);
        any |= f;
    }
    // Only raised here, never lowered. The poll takes it down by exchange, so a fault seen between
    // two polls still restarts the delay even if it has gone by then.
    if (any) __atomic_store_n(&g_protect.bARSTFLT, 1, __ATOMIC_RELAXED);
    return any;
}

void app_polling_signal_reset(void)
{
    const uint32_t now = dTCounter.load(std::memory_order_relaxed);
    // Leaving here skips the per-switch reset below as well. Keeping the start at now means that
    // switching the function on begins a full delay.
    if (!tRunPara.bAutoRst) {
        dTRstTime = now;
        return;
    }
    // A delay of 0 turns off only the timed reset of all switches; the per-switch reset below
    // still runs.
    if (tRunPara.dTRstT != 0) {
        // A fault still present holds the timer at its start.
        if (__atomic_exchange_n(&g_protect.bARSTFLT, 0, __ATOMIC_RELAXED)) {
            dTRstTime = now;
        } else if (run_status_dz_all() != 0 || run_stu_get(g_tRelay[0].run_stu.chzdz) != 0) {
            // The unsigned difference stays right when the counter wraps: start 0xFFFFFFF0 and now
            // 0x10 give 32.
            if (now - dTRstTime > tRunPara.dTRstT) {
                co_printf(__FILE__, __LINE__);
                rt_printf("自动复归时间到...\r\n");
                ResetHzLed(0);
                SignalReset(0, 0);
                // The posted resets take effect only in the 5 ms task, so dz may still be set at
                // the next poll; restarting the delay keeps it from posting them again.
                dTRstTime = now;
            }
        } else {
            dTRstTime = now;
        }
    } else {
        dTRstTime = now;
    }
    // Per switch: an operation whose fault has gone on a closed switch. A trip
    // command still waiting for the open position does not count as closed: the
    // currents stop as the contacts part, so the fault flags fall while the
    // debounced position input still reads closed, and a reset then would take
    // the indication of the trip that has just happened.
    for (int sw = 0; sw < sw_count(); ++sw) {
        TRELAY_T& R = g_tRelay[sw];
        // Reading consumes the flag, so check_fault has to run again before the next poll for a
        // standing fault to hold off the reset.
        const int flt = __atomic_exchange_n(&R.bARSTFLT, 0, __ATOMIC_RELAXED);
        const uint8_t dz = run_stu_get(R.run_stu.dz);
        const int opening = R.uRmtSW.bTz_Doing;
        if (!flt && !opening && (dz == 1 || dz == 2) && run_stu_get(R.run_stu.sw) == 2) {
            rt_printf(".");
            // The request is 1-based: index 0 is posted as 1, since 0 would reset all switches.
            SignalReset(sw + 1, 0);
        }
    }
}

void app_yb_refresh(void)
{
    // The settings stay held until runset_release at the end, so an exit added in between must
    // release them too.
    const TSET* s = runset_acquire();
    if (s == nullptr) return;
    const int bhall = run_stu_get(g_run_stu.bhall);
    for (int sw = 0; sw < sw_count(); ++sw) {
        const TRELAY_T& R = g_tRelay[sw];
        const RUN_STU_SW& r = R.run_stu;
        const int bhztt = run_stu_get(r.bhztt), bhtt = run_stu_get(r.bhtt), fatt = run_stu_get(r.fatt);
        const int fa_g_tt = run_stu_get(r.fa_g_tt), fa_ls = run_stu_get(r.fa_ls), chzyb = run_stu_get(r.chzyb);
        const int safe_auto = run_stu_get(r.safe_auto), freq_vol = run_stu_get(r.freq_vol);
        const int bsch = run_stu_get(r.bsch), bTQ = run_stu_get(r.bTQ), tytq = run_stu_get(r.tytq);
        // base is the common condition of the three modes. dist overrules both bh and fa, which
        // may otherwise be on together. Rows 125, 129 and 130 are inverted, where on means the
        // function is out of use, so a missing condition sets them.
        const bool base = bhall && s->bTT_BH_YB && bhztt && fa_fun_true(sw);
        const bool dist = base && fa_g_tt && s->bTT_SOFT_GOOSE_YB && s->tSwSet[sw].tGocSet.bTT_gooseFA;
        const bool bh = base && s->bTT_SOFT_BH_YB && bhtt && !dist;
        const bool fa = base && s->bTT_SOFT_FA_YB && fatt && !dist;
        // bCD decides row 186 together with dist: both set turn it on. With fa_ls set and neither
        // dist nor bh on, no branch applies and the row keeps its last state.
        const UCDFLAG cd{rly_word_load(R.tgoc.tllcd.sta.wfFlag)};
        auto set = [sw](int row, bool on) { fresh_set_soe(uint16_t(row), on ? 1 : 0, 0, sw); };
        // Exactly one of rows 11 and 12 is on here; without fa neither is refreshed.
        if (fa) {
            set(11, !fa_ls);   // "分段模式"
            set(12, fa_ls);    // "联络模式"
        }
        // "自转电功能投入"
        if (dist && cd.bCD) set(186, true);
        else if (!fa_ls) set(186, false);
        else if ((dist && !cd.bCD) || bh) set(186, false);
        set(127, s->bTT_KZ_YB);                                     // "保护出口投入软压板"
        set(128, s->bTT_EDIT_YB);                                   // "远方投入软压板"
        set(126, s->bTT_CHZ_YB && chzyb && !bsch);                  // "重合闸投入软压板"
        set(125, !base);                                            // "停用保护及FA软压板"
        set(133, bh);                                               // "常规保护软压板"
        set(132, fa);                                               // "馈线自动化软压板"
        set(131, dist);                                             // "智能分布式软压板"
        set(129, (base && safe_auto && bTQ && s->bTT_TQ_YB) ? tytq != 0 : true);   // "停用同期合闸软压板"
        set(130, (base && safe_auto && freq_vol) ? !s->bTT_JL_YB : true);          // "停用自动解列软压板"
    }
    runset_release(s);
}
