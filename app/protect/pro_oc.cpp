// pro_oc.cpp — the current stages of a switch (see header).
#include "pro_oc_priv.h"

#include "protect_priv.h"
#include "pro_vol_priv.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "rt_fix.h"
#include "run_set.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "time_relay_priv.h"

namespace {

constexpr int RCD_KIND_PHASE = 3;
constexpr int RCD_KIND_ZERO = 6;
constexpr int RCD_WAVES = 9;
// Ticks are those of dStep. The comparisons are strict, so a stage set to 159 starts no recording
// with its event and one set to 160 does.
constexpr uint32_t SLOW_STAGE_TICKS = 159;   // a stage slower than about 100 ms also records its alarm

uint16_t code_of(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }
int chn(int sw, int k) { return ui_sw_chn(sw, k); }
// Squared magnitude, so it may only be compared with settings that are squared too; index 1 is the
// harmonic used by the inrush check.
uint32_t m2(int sw, int k, int h = 0) { return ui_ld(g_ui[chn(sw, k)].m2[h]); }
long mag(int sw, int k) { return chan_mag(chn(sw, k)); }
long u0_mag() { return chan_mag(UI_U01); }

// Records the event only when it is not already standing. The stages call this on each pass, so
// without the check one fault would fill the event log; the values logged are those of the first
// pass.
void set_code(uint16_t c, long a1, long a2, long a3)
{
    if (!soe_check(c)) soe_record_ev(c, 1, a1, a2, a3);
}
void clr_code(uint16_t c)
{
    if (soe_check(c)) soe_record_ev(c, 0, 0, 0, 0);
}
void set_row(int sw, int row, long a1 = 0, long a2 = 0, long a3 = 0) { set_code(code_of(sw, row), a1, a2, a3); }
void clr_row(int sw, int row) { clr_code(code_of(sw, row)); }

int any_row(int sw, const int* rows, int n)
{
    for (int k = 0; k < n; ++k)
        if (soe_check(code_of(sw, rows[k]))) return 1;
    return 0;
}

// Rows of the per-phase events of a phase stage (its trip or alarm row): 15, 20,
// 25; 0 for any other row.
int fd_base(int row)
{
    switch (row) {
    case 13: case 14: return 15;
    case 18: case 19: return 20;
    case 23: case 24: return 25;
    default: return 0;
    }
}

// The stages change a local copy and publish it here as one word, so a reader does not meet a
// half-updated set of flags.
void store(TOC_T& t, UOCFLAG st) { rly_word_store(t.sta.wfFlag, st.wfFlag); }

int pt1_abnormal() { return tPT.uPT1DX.bPTYC; }

// Zero-sequence trip and alarm events (slots 3, 4 and 6).
void lx_events(int sw, int code, const UOCFLAG& st, int with_alarm)
{
    const long i0 = mag(sw, UI_I0), u0 = u0_mag();
    if (st.bTz) {
        set_code(uint16_t(code), i0, u0, 0);
        set_row(sw, OC_EV_EARTH);
        set_row(sw, OC_EV_BH);
        set_row(sw, OC_EV_FAULT);
    } else {
        clr_code(uint16_t(code));
        if (!pro_check_lx_all(sw)) clr_row(sw, OC_EV_EARTH);
        if (!pro_check_bh_all(sw)) clr_row(sw, OC_EV_BH);
        if (!pro_check_gl_all(sw) && !pro_check_lx_all(sw)) clr_row(sw, OC_EV_FAULT);
    }
    if (!with_alarm) return;
    if (st.bGj) {
        set_code(uint16_t(code + 1), i0, u0, 0);
        set_row(sw, OC_EV_EARTH);
        set_row(sw, OC_EV_FAULT);
    } else {
        clr_code(uint16_t(code + 1));
        if (!pro_check_lx_all(sw)) clr_row(sw, OC_EV_EARTH);
        if (!pro_check_gl_all(sw) && !pro_check_lx_all(sw)) clr_row(sw, OC_EV_FAULT);
    }
}

// Phase pickups and harmonic bits of a phase slot (steps 1, 3 of the stage).
void phase_pickups(int sw, const OC_SET& o, const TSETSW& w, UOCFLAG& st)
{
    st.bIaQD = OverRelay(m2(sw, UI_BIA), o.dI, o.dI_fh, st.bIaQD);
    st.bIbQD = OverRelay(m2(sw, UI_BIB), o.dI, o.dI_fh, st.bIbQD);
    st.bIcQD = OverRelay(m2(sw, UI_BIC), o.dI, o.dI_fh, st.bIcQD);
    if (!w.bTT_bh_xbbs) {
        st.bIaxb = st.bIbxb = st.bIcxb = 0;
    } else {
        st.bIaxb = st.bIaQD && m2(sw, UI_BIA, 1) > _MulFac_U(m2(sw, UI_BIA), w.d_bh_xbcoe);
        st.bIbxb = st.bIbQD && m2(sw, UI_BIB, 1) > _MulFac_U(m2(sw, UI_BIB), w.d_bh_xbcoe);
        st.bIcxb = st.bIcQD && m2(sw, UI_BIC, 1) > _MulFac_U(m2(sw, UI_BIC), w.d_bh_xbcoe);
    }
}

// A stage that picked up (st.bQD): a recording of `kind` on the rising edge,
// the stage timer and the 25 ms confirmation run; once the stage time is up,
// `accel(sw)` (asked only then) confirms at once.
void stage_timers(int sw, TOC_T& t, UOCFLAG& st, uint32_t dStep, int kind, int (*accel)(int))
{
    // bQDWave remembers that this pickup already has its recording; it is released only when the
    // pickup ends, so a long fault starts one recording.
    if (st.bQD && !st.bQDWave) {
        rcd_start(sw, kind, RCD_WAVES);
        st.bQDWave = 1;
    } else if (!st.bQD) {
        st.bQDWave = 0;
    }
    // Both timers start together, so the later one decides. A stage of 100 ms finds the
    // confirmation long done, while a stage set to 0 waits for the 25 ms unless accel confirms
    // sooner.
    RunTR(&t.tQDTime, st.bQD, dStep);
    RunTR(&t.tQD25ms, st.bQD, dStep);
    if (st.bQD && t.tQDTime.boolTrip && !t.tQD25ms.boolTrip && accel(sw)) {
        // With 159 ticks to about 100 ms, 40 ticks are about 25 ms. The trip flag is also set by
        // hand so that the caller, which tests it right after this function, operates in the same
        // pass.
        PreSetTime(&t.tQD25ms, 40);
        t.tQD25ms.boolTrip = 1;
    }
}

// Returns 0 when no direction can be decided: voltage transformer abnormal, phase not picked up,
// or voltage at or below the 10 V limit. The caller must handle the abnormal transformer itself,
// since 0 here reads as not in the operating direction.
int dir_of(int sw, int k_i, int ch_u, int bQD, int bInv, const TSET* s)
{
    if (pt1_abnormal() || !bQD) return 0;
    const ui& u = g_ui[ch_u];
    const uint32_t um2 = ui_ld(u.m2[0]);
    if (um2 <= s->dVOL10V_SQR) return 0;
    const ui& i = g_ui[chn(sw, k_i)];
    // The (s, c) pairs are sine and cosine scaled by 256: 222/256 is about 0.867 and 128/256 is
    // 0.5. bInv changes the sign of both pairs, turning them by 180 degrees for a reversed current
    // direction.
    const long s1 = 0, c1 = bInv ? -256 : 256, s2 = bInv ? 222 : -222, c2 = bInv ? -128 : 128;
    return PowerDirectionalRelay(ui_ld(u.ri.r), ui_ld(u.ri.i), um2, ui_ld(i.ri.r), ui_ld(i.ri.i),
                                 ui_ld(i.m2[0]), s->dVOL10V_SQR, s->dIWL_SQR[sw], s1, c1, s2, c2);
}

}  // namespace

// Phase A current is judged against the voltage between the other two phases, B and C, which
// largely remains when phase A alone is faulted and its own voltage collapses. The other phases
// follow the same pattern in rotation.
int CalDir_A(int sw, int bQD, int bInv)
{
    prt_set_ref r;
    return dir_of(sw, UI_BIA, UI_UBC1, bQD, bInv, r.s);
}
int CalDir_B(int sw, int bQD, int bInv)
{
    prt_set_ref r;
    return dir_of(sw, UI_BIB, UI_UCA1, bQD, bInv, r.s);
}
int CalDir_C(int sw, int bQD, int bInv)
{
    prt_set_ref r;
    return dir_of(sw, UI_BIC, UI_UAB1, bQD, bInv, r.s);
}

// One pass of a phase stage: pickup, direction, inrush and voltage conditions form bQD, the timers
// turn it into trip and alarm, and the events follow. The trip uses row soe_no and the alarm the
// row after it; fd_base and the group checks rely on that numbering.
void Pro_OC(int sw, uint32_t dStep, int oc, int soe_no)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TSETSW& w = s->tSwSet[sw];
    const OC_SET& o = w.toc[oc];
    TRELAY_T& R = g_tRelay[sw];
    TOC_T& t = R.tOC[oc];
    const int code = sw * SW_EV_NUM + soe_no;
    UOCFLAG st = t.sta;
    phase_pickups(sw, o, w, st);
    const int dirA = CalDir_A(sw, st.bIaQD && o.bDir, w.bTT_DIR_Inv);
    const int dirB = CalDir_B(sw, st.bIbQD && o.bDir, w.bTT_DIR_Inv);
    const int dirC = CalDir_C(sw, st.bIcQD && o.bDir, w.bTT_DIR_Inv);
    // Direction counts as fulfilled when it is not enabled or the voltage transformer is abnormal,
    // so the stage then works as plain overcurrent. Otherwise one phase in the operating direction
    // is enough.
    int dirOK = 1;
    if (!pt1_abnormal() && o.bDir) dirOK = dirA || dirB || dirC;
    const int anyPhase = st.bIaQD || st.bIbQD || st.bIcQD;
    // One phase with a high harmonic blocks the whole stage, not just that phase.
    const int anyXB = st.bIaxb || st.bIbxb || st.bIcxb;
    const int bh = prt_chain_bh(sw, s) && !prt_chain_goose(sw, s);
    if (bh) {
        st.bXBbs = (o.bTz || o.bGj) && anyPhase && anyXB;
        // The word must be stored before xb_bs_soe, which reads bXBbs from the shared state and
        // not from this copy. Only slot 0 makes the call, because it steps the inrush timers of
        // the other slots too and they would run fast if each stage called it.
        store(t, st);
        if (oc == 0) xb_bs_soe(sw, dStep);
    }
    st.bddyQD = LowRelay(ui_ld(g_sw_pub.m2_min[2]), s->dU_DDYBS, s->dU_DDYBS, st.bddyQD);
    // The low-voltage condition is waived when it is switched off or when the transformer is
    // abnormal, as the measured voltage then proves nothing.
    const int voltOK = !s->bTT_DDYBS || st.bddyQD || pt1_abnormal();
    st.bQD = bh && (o.bTz || o.bGj) && anyPhase && voltOK && !anyXB && dirOK;
    stage_timers(sw, t, st, dStep, RCD_KIND_PHASE, protect_amp_qd_js);
    // Taken before bTz is rewritten, so bBSCH follows the trip one pass late. With dT_ch_gl_tt at
    // 0: trip in pass 1 gives bBSCH 0, pass 2 gives 1, the pass of drop-out still gives 1, and the
    // next one 0. AutoReclose reads this bit to block reclosing.
    const int wasTz = st.bTz;
    int not_tripped = 0;
    if (t.tQDTime.boolTrip && t.tQD25ms.boolTrip) {
        st.bGj = st.bGjEvent = o.bGj ? 1 : 0;
        st.bBSCH = wasTz ? (w.dT_ch_gl_tt == 0) : 0;
        st.bTripBak = 1;
        if (o.bTz) {
            st.bTz = 1;
            st.bDzLed = 1;
            store(t, st);
            gl_soe_set_clr(1, sw, uint16_t(code), o.dI, 0);
            set_row(sw, OC_EV_BH);
        } else {
            // A stage set to alarm only times out like a tripping one but is handled as not
            // tripped, so its trip rows are cleared below while the alarm stands.
            st.bTz = 0;
            not_tripped = 1;
        }
    } else {
        st.bGj = st.bGjEvent = 0;
        st.bBSCH = wasTz ? (w.dT_ch_gl_tt == 0) : 0;
        st.bTz = 0;
        not_tripped = 1;
    }
    store(t, st);
    if (not_tripped) {
        gl_soe_set_clr(0, sw, uint16_t(code), o.dI, 0);
        // Runs after gl_soe_set_clr has removed this stage's trip row; the shared protection row
        // then stays only if another trip still holds it.
        if (!pro_check_bh_all(sw)) clr_row(sw, OC_EV_BH);
    }
    if (st.bGjEvent) {
        gl_soe_set_clr(1, sw, uint16_t(code + 1), o.dI, o.dT > SLOW_STAGE_TICKS);
        // The trip lamp bit has priority: once bDzLed is set, a later alarm does not raise bGjLed.
        if (!st.bDzLed) st.bGjLed = 1;
    } else {
        gl_soe_set_clr(0, sw, uint16_t(code + 1), o.dI, 0);
    }
    store(t, st);
}

// Zero-sequence counterpart of Pro_OC, without direction or harmonic conditions. The pickup holds
// on bQD, the complete condition, so after the straps or the zero-sequence voltage have failed
// once the current must exceed dI again, not just dI_fh.
void Pro_LX(int sw, uint32_t dStep, int oc, int soe_no)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TSETSW& w = s->tSwSet[sw];
    const OC_SET& o = w.toc[oc];
    TOC_T& t = g_tRelay[sw].tOC[oc];
    UOCFLAG st = t.sta;
    const int pickup = OverRelay(m2(sw, UI_I0), o.dI, o.dI_fh, st.bQD);
    // Pickup and return level are the same, so this voltage check has no hysteresis. It matters
    // only when bTT_U0BS is set.
    const int u0 = OverRelay(ui_ld(g_ui[UI_U01].m2[0]), s->dU_U0BS, s->dU_U0BS, 0);
    st.bQD = prt_chain_bh(sw, s) && !prt_chain_goose(sw, s) && (o.bTz || o.bGj) && pickup &&
             (u0 || !s->bTT_U0BS);
    stage_timers(sw, t, st, dStep, RCD_KIND_ZERO, protect_amp_lx_js);
    if (t.tQDTime.boolTrip && t.tQD25ms.boolTrip) {
        st.bGj = o.bGj ? 1 : 0;
        st.bTz = o.bTz ? 1 : 0;
        // Unlike in Pro_OC, the reclosing block appears and disappears in the same pass as the
        // trip.
        st.bBSCH = st.bTz ? (w.dT_ch_jd_tt == 0) : 0;
        st.bTripBak = 1;
    } else {
        st.bGj = st.bTz = st.bBSCH = 0;
    }
    if (st.bTz) st.bDzLed = 1;
    if (st.bGj && !st.bDzLed) st.bGjLed = 1;
    store(t, st);
    lx_events(sw, sw * SW_EV_NUM + soe_no, st, 1);
}

// Accelerated stage after a close: slot 5 works on the phase currents, any other slot on the
// zero-sequence current. It times only if the pickup falls within the window after a reclose or
// the one signalled by bSHJS.
void Pro_Accheck(int sw, uint32_t dStep, int oc, int soe_no)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TSETSW& w = s->tSwSet[sw];
    const OC_SET& o = w.toc[oc];
    TRELAY_T& R = g_tRelay[sw];
    TOC_T& t = R.tOC[oc];
    const int phase = oc == 5;
    UOCFLAG st = t.sta;
    const int bh = prt_chain_bh(sw, s) && !prt_chain_goose(sw, s);
    int pickup, anyXB = 0;
    if (phase) {
        phase_pickups(sw, o, w, st);
        pickup = st.bIaQD || st.bIbQD || st.bIcQD;
        anyXB = st.bIaxb || st.bIbxb || st.bIcxb;
        if (bh) st.bXBbs = (o.bTz || o.bGj) && pickup && anyXB;
    } else {
        pickup = OverRelay(m2(sw, UI_I0), o.dI, o.dI_fh, st.bQD);
    }
    st.bQD = bh && (o.bTz || o.bGj) && pickup && !anyXB;
    const int window = R.tCHZ.sta.bCHJS || R.tSWST.uSWST.bSHJS;
    const int input = st.bQD && (window || st.bJSBC);
    // Seals the start in. If the current picks up inside the window and the window ends before the
    // stage time is up, bJSBC keeps the timers running until bQD drops; a pickup that begins after
    // the window gets no start.
    st.bJSBC = input;
    if (input && !st.bQDWave) {
        rcd_start(sw, phase ? RCD_KIND_PHASE : RCD_KIND_ZERO, RCD_WAVES);
        st.bQDWave = 1;
    }
    if (!input) st.bJSBC = st.bQDWave = 0;
    RunTR(&t.tQDTime, input, dStep);
    RunTR(&t.tQD25ms, input, dStep);
    if (st.bQD && t.tQDTime.boolTrip && !t.tQD25ms.boolTrip &&
        (phase ? protect_amp_qd_js(sw) : protect_amp_lx_js(sw)))
        PreSetTime(&t.tQD25ms, 40);
    if (t.tQDTime.boolTrip && t.tQD25ms.boolTrip) {
        st.bTz = 1;
        st.bTripBak = 1;
    } else {
        st.bTz = 0;
    }
    if (st.bTz) st.bDzLed = 1;
    store(t, st);
    const int code = sw * SW_EV_NUM + soe_no;
    if (phase) {
        if (st.bTz) {
            gl_soe_set_clr(1, sw, uint16_t(code), o.dI, o.dT > SLOW_STAGE_TICKS);
            set_row(sw, OC_EV_BH);
        } else {
            gl_soe_set_clr(0, sw, uint16_t(code), o.dI, 0);
            if (!pro_check_bh_all(sw)) clr_row(sw, OC_EV_BH);
        }
    } else {
        // The last argument is 0 because this stage has no alarm row, and the row after its trip
        // row must not be touched.
        lx_events(sw, code, st, 0);
    }
}

namespace {
// Shared body of the overload alarms. No strap condition and no 25 ms confirmation apply: either
// enable bit together with the pickup starts the timer, and the result is an alarm bit, never bTz.
// The phase variant takes the largest phase.
void over_limit(int sw, uint32_t dStep, int oc, int soe_no, int zero)
{
    prt_set_ref ref;
    const OC_SET& o = ref.s->tSwSet[sw].toc[oc];
    TOC_T& t = g_tRelay[sw].tOC[oc];
    UOCFLAG st = t.sta;
    const uint32_t v = zero ? m2(sw, UI_I0) : ui_ld(g_sw[sw].m2_max);
    const int pickup = OverRelay(v, o.dI, o.dI_fh, st.bQD);
    st.bQD = (o.bTz || o.bGj) && pickup;
    RunTR(&t.tQDTime, st.bQD, dStep);
    st.bGj = t.tQDTime.boolTrip ? 1 : 0;
    if (st.bGj) st.bDzLed = 1;
    store(t, st);
    if (st.bGj) {
        if (zero) set_row(sw, soe_no, mag(sw, UI_I0), 0, 0);
        else set_row(sw, soe_no, mag(sw, UI_BIA), mag(sw, UI_BIB), mag(sw, UI_BIC));
    } else {
        clr_row(sw, soe_no);
    }
}
}  // namespace

void Pro_over_i(int sw, uint32_t dStep, int oc, int soe_no) { over_limit(sw, dStep, oc, soe_no, 0); }
void Pro_over_i0(int sw, uint32_t dStep, int oc, int soe_no) { over_limit(sw, dStep, oc, soe_no, 1); }

void Pro_BSTZ(int sw, uint32_t dStep, int oc, int soe_no)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    const OC_SET& o = s->tSwSet[sw].toc[oc];
    TRELAY_T& R = g_tRelay[sw];
    TOC_T& t = R.tOC[oc];
    UOCFLAG st = t.sta;
    const int pickup = OverRelay(ui_ld(g_sw[sw].m2_max), o.dI, o.dI_fh, st.bQD);
    st.bQD = prt_chain_fa(sw, s) && !prt_chain_goose(sw, s) && (o.bTz || o.bGj) && pickup;
    RunTR(&t.tQDTime, st.bQD, dStep);
    if (t.tQDTime.boolTrip) {
        st.bTz = o.bTz ? 1 : 0;
        // Written on each pass while the stage is operated, as 1 or as 0 when tripping is
        // disabled. The drop-out branch leaves it alone, so the value outlasts the fault as far as
        // this function is concerned.
        rly_word_store(R.bBSTZ, o.bTz ? 1 : 0);   // read by the remote control
        st.bTripBak = 1;
        st.bDzLed = 1;
        store(t, st);
        set_row(sw, soe_no, mag(sw, UI_BIA), mag(sw, UI_BIB), mag(sw, UI_BIC));
    } else {
        st.bTz = 0;
        store(t, st);
        clr_row(sw, soe_no);
    }
}

// With 1 it sets a phase stage's event and the shared fault rows, with 0 it withdraws them; other
// values do nothing. i_set is compared with squared magnitudes, while the events carry plain ones.
int gl_soe_set_clr(uint8_t set_clr, int sw, uint16_t soe_no, uint32_t i_set, int bfault)
{
    if (set_clr == 1) {
        if (!soe_check(soe_no)) {
            soe_record_ev(soe_no, 1, mag(sw, UI_BIA), mag(sw, UI_BIB), mag(sw, UI_BIC));
            if (bfault) rcd_start(sw, RCD_KIND_PHASE, RCD_WAVES);
        }
        // Runs on each pass, not just the first, so a fault that spreads from phase A to phases A
        // and B also gets its two-phase event.
        const uint32_t a = m2(sw, UI_BIA), b = m2(sw, UI_BIB), c = m2(sw, UI_BIC);
        pro_check_gl_abc(sw, i_set, a, b, c);
        pro_check_fd_gl_abc(sw, i_set, a, b, c, soe_no - sw * SW_EV_NUM);
        set_row(sw, OC_EV_SHORT);
        set_row(sw, OC_EV_FAULT);
    } else if (set_clr == 0) {
        clr_code(soe_no);
        // The shared rows wait until no phase stage stands. When trip row 13 and alarm row 14 end
        // together, clearing 13 still finds 14; clearing 14 then releases the shared rows, and the
        // per-phase rows 15 to 17 go on the next pass, when 13 is cleared again.
        if (!pro_check_gl_all(sw)) {
            static const int rows[] = {10, 7, 8, 9, 4, 5, 6, 2};
            for (int r : rows) clr_row(sw, r);
            pro_rst_fd_gl_event(sw, soe_no - sw * SW_EV_NUM);
            if (!pro_check_lx_all(sw)) clr_row(sw, OC_EV_FAULT);
        }
    }
    return 0;
}

// Uses four consecutive rows: soe_no for the event and the next three for phases A, B and C. Phase
// rows are only added while the event stands; they are withdrawn together by set_clr 0.
int gz_soe_set_clr(uint8_t set_clr, int sw, uint16_t soe_no, uint32_t i_set)
{
    if (set_clr == 1) {
        set_code(soe_no, mag(sw, UI_BIA), mag(sw, UI_BIB), mag(sw, UI_BIC));
        const uint32_t m[3] = {m2(sw, UI_BIA), m2(sw, UI_BIB), m2(sw, UI_BIC)};
        for (int k = 0; k < 3; ++k)
            if (m[k] > i_set) set_code(uint16_t(soe_no + 1 + k), mag(sw, k), 0, 0);
    } else if (set_clr == 0) {
        for (int k = 0; k <= 3; ++k) clr_code(uint16_t(soe_no + k));
    }
    return 0;
}

void pro_check_gl_abc(int sw, uint32_t i_set, uint32_t I1, uint32_t I2, uint32_t I3)
{
    const int a = I1 > i_set, b = I2 > i_set, c = I3 > i_set;
    const long IA = mag(sw, UI_BIA), IB = mag(sw, UI_BIB), IC = mag(sw, UI_BIC);
    int row = -1;
    long a1 = 0, a2 = 0, a3 = 0;
    uint32_t bits = 0;   // A 1, B 2, C 4
    // Tested from three phases down to one, since a three-phase fault also meets the two-phase and
    // single-phase conditions. Currents above i_set in A and C only give the AC row and bits 5.
    if (a && b && c) row = OC_EV_ABC, a1 = IA, a2 = IB, a3 = IC, bits = 7;
    else if (a && b) row = OC_EV_AB, a1 = IA, a2 = IB, bits = 3;
    else if (a && c) row = OC_EV_AC, a1 = IA, a2 = IC, bits = 5;
    else if (b && c) row = OC_EV_BC, a1 = IB, a2 = IC, bits = 6;
    else if (a) row = OC_EV_A, a1 = IA, bits = 1;
    else if (b) row = OC_EV_B, a1 = IB, bits = 2;
    else if (c) row = OC_EV_C, a1 = IC, bits = 4;
    // Returning on a standing row also means the refresh bits below are raised once per new fault
    // type, not on each pass.
    if (row < 0 || soe_check(code_of(sw, row))) return;
    soe_record_ev(code_of(sw, row), 1, a1, a2, a3);
    YC_REFRESH_EN& y = g_tRelay[sw].bYcRefresh;
    YC_REFRESH_EN v = y;
    if (bits & 1) v.bAGl = 1;
    if (bits & 2) v.bBGl = 1;
    if (bits & 4) v.bCGl = 1;
    rly_word_store(y.wfFlag, v.wfFlag);
}

// Here soe_no is the row within the switch, not the full event code. Row 18 with phase B above
// i_set sets row 21, that is 20 + 1.
void pro_check_fd_gl_abc(int sw, uint32_t i_set, uint32_t I1, uint32_t I2, uint32_t I3, int soe_no)
{
    const int base = fd_base(soe_no);
    if (!base) return;
    if (I1 > i_set) set_row(sw, base, mag(sw, UI_BIA));
    if (I2 > i_set) set_row(sw, base + 1, mag(sw, UI_BIB));
    if (I3 > i_set) set_row(sw, base + 2, mag(sw, UI_BIC));
}

void pro_rst_fd_gl_event(int sw, int soe_no)
{
    // Only the trip rows reset the per-phase rows. An alarm row is ignored here although fd_base
    // knows it, so clearing an absent alarm does not wipe the phases of its stage.
    if (soe_no != 13 && soe_no != 18 && soe_no != 23) return;
    const int base = fd_base(soe_no);
    for (int k = 0; k < 3; ++k) clr_row(sw, base + k);
}

// Trip rows only, phase and zero-sequence together. A new tripping stage must be added here, or
// the shared protection row is cleared while it still stands; the two lists below need the same
// care and also hold alarm rows.
int pro_check_bh_all(int sw)
{
    static const int rows[] = {13, 18, 23, 28, 30, 38, 39, 41, 43};
    return any_row(sw, rows, 9);
}
int pro_check_gl_all(int sw)
{
    static const int rows[] = {13, 18, 23, 14, 19, 24, 38, 41};
    return any_row(sw, rows, 8);
}
int pro_check_lx_all(int sw)
{
    static const int rows[] = {29, 31, 28, 30, 39, 43, 35, 36};
    return any_row(sw, rows, 8);
}
int pro_check_fault_all(int sw) { return pro_check_gl_all(sw) || pro_check_lx_all(sw); }

void pro_rst_event(int sw, int row) { clr_row(sw, row); }

// One inrush event serves all phase slots, 0 to 2 and 5; the others are fed 0. The row is set as
// soon as one slot has passed both its timers and cleared only after a full loop without such a
// slot.
void xb_bs_soe(int sw, uint32_t dStep)
{
    TRELAY_T& R = g_tRelay[sw];
    for (int j = 0; j < PROTECT_OC_NUM; ++j) {
        TOC_T& t = R.tOC[j];
        const int in = (j <= 2 || j == 5) ? int(t.sta.bXBbs) : 0;
        RunTR(&t.tXBTime, in, dStep);
        RunTR(&t.tXBQD25ms, in, dStep);
        if (t.tXBTime.boolTrip && t.tXBQD25ms.boolTrip) {
            set_row(sw, OC_EV_XB);
            return;
        }
    }
    clr_row(sw, OC_EV_XB);
}

// Same squared comparison as in phase_pickups but without a pickup condition. Disabled or
// out-of-range arguments give 0, and so does a channel without current, because 0 > 0 is false.
int XBCalc(int sw, int k, uint32_t coe, int en)
{
    if (!en || sw < 0 || sw >= PROTECT_SW_NUM || k < 0 || k > 3) return 0;
    return m2(sw, k, 1) > _MulFac_U(m2(sw, k), coe) ? 1 : 0;
}
