// fa_sect.cpp — the sectionalizer: per-cycle data preparation shared with the tie
// logic, the sectionalizer state machine, the FA operation and the lock-event
// helpers (see fa.h). 5 ms protection task only.
#include "fa_priv.h"

#include <algorithm>

#include "fourier.h"
#include "led.h"
#include "pro_reset.h"
#include "protect.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "rt_fix.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"

namespace {

constexpr int RCD_PHASE = 3, RCD_LOST = 4, RCD_U0 = 5, RCD_ZERO = 6, RCD_CYCLES = 9;

// The pointer is read out of a prt_set_ref that the caller keeps as a local, so it is used only
// inside the scope that holds the ref. Don't pass a temporary or store the result beyond it.
const TSET* set_of(prt_set_ref& r) { return r.s; }
uint32_t m2_ch(int ch) { return ui_ld(g_ui[ch].m2[0]); }
uint32_t m2_h2(int ch) { return ui_ld(g_ui[ch].m2[1]); }
// cur and u0_max only supply values shown in events. The elements themselves compare the m2 values
// with the settings, so a change here does not move a pickup point.
long cur(int sw, int k) { return chan_mag(ui_sw_chn(sw, k)); }
long u0_max() { return std::max(chan_mag(UI_U01), chan_mag(UI_U02)); }

int freq_ok(int side)
{
    // Both limits are inclusive, and a NaN frequency fails both comparisons and counts as not ok.
    const float f = freq_get(side);
    return f >= 48.9f && f <= 50.9f;
}

// Side voltages as the voltage-presence elements see them.
uint32_t side_a(const TSET* s) { return fa_side_m2(0, s->bTT_UYYmin); }
uint32_t side_b(const TSET* s) { return fa_side_m2(1, s->bTT_UYYmin); }

// The two alarm stages (bGL2, bJD2) and zero-sequence voltage are not part of this. The state
// machine tests bOverU0 separately because it has its own trip setting.
int fault_mem(const USDHZ_U& u) { return u.bGL_II || u.bGL || u.bJD; }

// Keeps the side that bPower points to at the moment of locking. Where a state flips bPower as
// part of the same step, the order of the flip and this call decides which side is stored.
void store_dir(USDHZ_U& u) { fa_w4_put(u, FA_W4_SNCHANGE, u.bPower); }

// Only switches a row on. The row of the other side stays as it was, so both can be on until a
// reset helper clears them.
void set_row_side(int sw, int power, int bus, int line) { fa_ev_set(sw, power ? bus : line); }

// fa_s_Dataset rebuilds the fault bits from these timers each cycle. Clearing bGL, bGL_II or bJD
// without resetting the timers would bring the bits straight back on the next pass.
void reset_fault_timers(TSDHZ_T& D)
{
    ResetTR(&D.tGZJYRstGL_II_Time);
    ResetTR(&D.tGZJYRstGLTime);
    ResetTR(&D.tGZJYRstJDTime);
    ResetTR(&D.tGZJYRstGL2Time);
    ResetTR(&D.tGZJYRstJD2Time);
}

void flag_stage(TOC_T& t)
{
    // The flags are changed in a local copy and stored as one word, so the six bits appear
    // together and the other bits of the stage keep their values. The two timers are then forced
    // to tripped, since the FA logic and not the stage's own timing decided the operation.
    UOCFLAG f = t.sta;
    f.bQD = f.bGj = f.bTz = f.bTripBak = f.bDzLed = f.bGjEvent = 1;
    rly_word_store(t.sta.wfFlag, f.wfFlag);
    t.tQDTime.boolTrip = 1;
    t.tQD25ms.boolTrip = 1;
}

}  // namespace

// ---- small helpers ----------------------------------------------------------------

int fa_XBCalc(int sw, uint32_t Iset)
{
    // Inrush is declared as soon as one phase has both a fundamental above Iset and a second value
    // above that fundamental scaled by d_fa_xbcoe. A phase below Iset is ignored whatever its
    // ratio. Without fa_vt_in_force or with bTT_fa_xbbs off the answer is 0, so nothing is
    // restrained.
    prt_set_ref r;
    const TSET* s = set_of(r);
    if (!fa_vt_in_force(sw, s) || !s->tSwSet[sw].bTT_fa_xbbs) return 0;
    const uint32_t coe = s->tSwSet[sw].d_fa_xbcoe;
    for (int k = UI_BIA; k <= UI_BIC; ++k) {
        const int ch = ui_sw_chn(sw, k);
        const uint32_t f = m2_ch(ch);
        if (f > Iset && m2_h2(ch) > _MulFac_U(f, coe)) return 1;
    }
    return 0;
}

int cheak_pt_ok_ing(int sw)
{
    // sw only selects whose setting applies. The two event codes carry no switch number, so either
    // of them refuses closing for each switch that has bTT_fa_ptdx on.
    prt_set_ref r;
    const TSET* s = set_of(r);
    if (s->tSwSet[sw].bTT_fa_ptdx && (soe_check(FA_CODE_PT1DX) || soe_check(FA_CODE_PT2DX))) return 0;
    (void)sw;
    return 1;
}

int fa_check_all_s_bs(int sw)
{
    // Rebuilds the summary lock from its sources on each call instead of latching it. BSHZ is not
    // among the rows read, so it cannot hold itself on and drops as soon as the last source is
    // gone. HH_U0 and HHGZ count only when bTT_fa_gzbshz is set.
    prt_set_ref r;
    const TSET* s = set_of(r);
    const TRELAY_T& R = g_tRelay[sw];
    using namespace fa_row;
    static const int rows[] = {BUS_X, LINE_X, BUS_Y, LINE_Y, BUS_CY, LINE_CY, HQ_U0BS, SF_BS, DOUBLE_BS, HZBS};
    int bs = 0;
    for (int row : rows) bs |= fa_ev_on(sw, row);
    if (s->tSwSet[sw].bTT_fa_gzbshz && (fa_ev_on(sw, HH_U0) || fa_ev_on(sw, HHGZ))) bs = 1;
    if (soe_check(FA_CODE_GOOSE_GZ) || soe_check(FA_CODE_GOOSE_FZ)) bs = 1;
    if (R.tDYJL.bLed || R.tPLJL.bLed) bs = 1;
    fa_ev_follow(sw, BSHZ, bs);
    return bs;
}

void fa_unlock_s_bs(int sw)
{
    using namespace fa_row;
    // Covers the rows that fa_check_all_s_bs reads, including the two conditional ones. The GOOSE
    // events and the tDYJL and tPLJL flags are not touched here; s_unlock clears those itself. The
    // status is saved after the rows are cleared, so the saved state is the unlocked one.
    for (int row : {LINE_X, BUS_X, LINE_Y, BUS_Y, HH_U0, HQ_U0BS, DOUBLE_BS, SF_BS, BUS_CY, LINE_CY, HHGZ, HZBS})
        fa_ev_clr(sw, row);
    fa_s_set_savestatus(sw);
}

void fa_close_led(int sw)
{
    for (int no : {9, 10, 8, 5, 4, 11, 27}) led_set_sw(sw, no, 0);
    TRELAY_T& R = g_tRelay[sw];
    // Only bGj and bDzLed of stages 7 to 11 are dropped. Pickup and trip bits stay under the
    // control of fa_s_Dataset and the trip path.
    for (int j = 7; j <= 11; ++j) {
        UOCFLAG f = R.tOC[j].sta;
        f.bGj = f.bDzLed = 0;
        rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
    }
    run_stu_set(R.run_stu.dz, 0);
    fa_st(R.tU0TZ.bU0Led, 0);
}

void rst_ybs_soe(int sw)
{
    using namespace fa_row;
    // Releases the Y-time and fault-closing rows. HH_U0 is left on, and unlike fa_unlock_s_bs the
    // status is not saved.
    for (int row : {BUS_Y, LINE_Y, BUS_HHGZ, LINE_HHGZ, HHGZ}) fa_ev_clr(sw, row);
    TRELAY_T& R = g_tRelay[sw];
    fa_st(R.tU0TZ.bU0Led, 0);
    UU0_U z = R.tU0TZ.uZOV;
    z.wfFlag = uint16_t(z.wfFlag & ~(1u << 2));
    rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
    fa_close_led(sw);
}

void fa_rstbs_soe(int sw)
{
    using namespace fa_row;
    // Run from S_INIT whenever there is nothing left to lock on, which is how rows such as BUS_X
    // disappear after S_BSXTIME has gone back to S_INIT. The Y and BUS_HHGZ or LINE_HHGZ rows are
    // not in the list, so states that leave those locks clear them separately.
    for (int row : {BUS_X, LINE_X, DOUBLE_BS, BUS_CY, LINE_CY, RG_JS, HZ_JS, HQ_U0, GL, GL2, LX, HH_U0, SD_FZ, SD_JH, SH_BS})
        fa_ev_clr(sw, row);
}

void fa_uf_clear(int sw)
{
    // Resets the timers together with the latches. With only the latches cleared, a still tripped
    // 80 ms timer could set them again in the next fa_s_Dataset.
    TSDHZ_T& D = g_tRelay[sw].tSDHZ;
    ResetTR(&D.tUFABS25ms);
    ResetTR(&D.tUFBCS25ms);
    ResetTR(&D.tUFABS80ms);
    ResetTR(&D.tUFBCS80ms);
    ResetTR(&D.tFREQAB25ms_SCY);
    ResetTR(&D.tFREQBC25ms_SCY);
    D.uSdhz_S.bUABFlash = 0;
    D.uSdhz_S.bUBCFlash = 0;
    D.uSdhz_S.bUabflashDI = 0;
    D.uSdhz_S.bUbcflashDI = 0;
}

void fa_s_bsYtime_js(int sw, uint32_t)
{
    // Returns to S_INIT with FA_W4_TEMPJS set, which makes the next pass through S_YTIME or
    // S_USUAL provisional: until tOnY_JSTime has tripped, a loss of voltage can lead back to the Y
    // lock. The timer is reset so that this trial period starts from zero. The step argument is
    // not used.
    TSDHZ_T& D = g_tRelay[sw].tSDHZ;
    fa_s_state_change(sw, S_INIT);
    D.uSdhz_S.bUABFlash = 0;
    D.uSdhz_S.bUBCFlash = 0;
    fa_w4_put(D.uSdhz_S, FA_W4_TEMPJS, 1);
    ResetTR(&D.tOnY_JSTime);
}

// ---- operation --------------------------------------------------------------------

void fa_sw_opt(int sw, int soeCode)
{
    using namespace fa_row;
    // Opens the switch in one of two ways. HHGZ looks for the fault that justifies it in the order
    // GL, GL2, earth fault, zero-sequence voltage, and handles only the first one found. Other
    // codes take the lost-voltage path at the end. Each path sets its flags, requests the trip
    // hold, writes an event with measured values and starts a recording.
    prt_set_ref r;
    const TSET* s = set_of(r);
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    USDHZ_U& u = R.tSDHZ.uSdhz_S;
    fa_ev_clr(sw, RMT_HZ);
    fa_ev_clr(sw, LOCAL_HZ);
    fa_ev_clr(sw, HAND_HZ);
    if (soeCode == HHGZ) {
        fa_ev_set(sw, HHGZ);
        const USDHZ_U& l = R.tSDHZ.uSdhz_L;
        // The sectionalizer and tie copies are ORed, so the operation finds the fault whichever of
        // the two state words still holds it.
        const int gl = u.bGL || l.bGL, gl2 = u.bGL_II || l.bGL_II, jd = u.bJD || l.bJD;
        YC_REFRESH_EN y = R.bYcRefresh;
        if (gl || gl2) {
            // With both stages remembered, GL wins: j is 7 and only stage 7 is flagged, held and
            // reported.
            const int j = gl ? 7 : 8;
            flag_stage(R.tOC[j]);
            fa_trip_hold(sw, fa_hold_oc(j));
            fa_ev_set(sw, gl ? GL : GL2, cur(sw, UI_BIA), cur(sw, UI_BIB), cur(sw, UI_BIC));
            const uint32_t dI = w.toc[j].dI;
            // Phase marks are only added. A phase already marked in bYcRefresh stays marked even
            // if its current is now below dI.
            if (m2_ch(ui_sw_chn(sw, UI_BIA)) > dI) y.bAGl = 1;
            if (m2_ch(ui_sw_chn(sw, UI_BIB)) > dI) y.bBGl = 1;
            if (m2_ch(ui_sw_chn(sw, UI_BIC)) > dI) y.bCGl = 1;
            rly_word_store(R.bYcRefresh.wfFlag, y.wfFlag);
            rcd_start(sw, RCD_PHASE, RCD_CYCLES);
            // The stage word is read again because flag_stage has changed it since. Storing an
            // older copy would wipe the trip bits.
            UOCFLAG f = R.tOC[j].sta;
            f.bQDWave = 1;
            rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
            return;
        }
        if (jd) {
            flag_stage(R.tOC[9]);
            fa_trip_hold(sw, fa_hold_oc(9));
            fa_ev_set(sw, LX, cur(sw, UI_I0), u0_max());
            if (m2_ch(ui_sw_chn(sw, UI_I0)) > w.toc[9].dI) y.bLx = 1;
            rly_word_store(R.bYcRefresh.wfFlag, y.wfFlag);
            rcd_start(sw, RCD_ZERO, RCD_CYCLES);
            UOCFLAG f = R.tOC[9].sta;
            f.bQDWave = 1;
            rly_word_store(R.tOC[9].sta.wfFlag, f.wfFlag);
            return;
        }
        if (u.bOverU0 || l.bOverU0) {
            UU0_U z = R.tU0TZ.uZOV;
            z.bQD = z.bTz = z.bEvent = 1;
            rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
            fa_trip_hold(sw, FA_HOLD_U0);
            fa_ev_set(sw, HH_U0, u0_max(), cur(sw, UI_I0));
            fa_st(R.tU0TZ.bU0Led, 1);
            rcd_start(sw, RCD_U0, RCD_CYCLES);
            return;
        }
        // No remembered fault supports the request, so it is logged and control runs on into the
        // lost-voltage opening below. The switch is still opened.
        co_printf(__FILE__, __LINE__);
        rt_printf("error HHGZ\r\n");
    }
    fa_ev_set(sw, SD_FZ, fa_ua_value(), fa_ub_value());
    rcd_start(sw, RCD_LOST, RCD_CYCLES);
    UVOT_U v = R.tLostVot.uLostVot;
    v.bQD = v.bTz = v.bEvent = 1;
    rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
    fa_trip_hold(sw, FA_HOLD_LOSTVOT);
    fa_st(R.tLostVot.bLostVotLed, 1);
    USWST st = R.tSWST.uSWST;
    st.bCYY = 0;
    rly_word_store(R.tSWST.uSWST.wfFlag, st.wfFlag);
}

// ---- data preparation -------------------------------------------------------------

void fa_s_Dataset(int sw, uint32_t dStep)
{
    using namespace fa_row;
    // Turns measurements into the flags the state machines read. The order matters: inrush is
    // settled before the fault memories that it restrains, and the earlier sections still see the
    // previous cycle's memory bits as the prior state for OverRelay. Fault and zero-sequence
    // results go to both the sectionalizer and the tie words.
    prt_set_ref ref;
    const TSET* s = set_of(ref);
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& S = D.uSdhz_S;
    USDHZ_U& L = D.uSdhz_L;
    const USWST st = R.tSWST.uSWST;
    const uint32_t iph = ui_ld(g_sw[sw].m2_max);
    const uint32_t i0 = m2_ch(ui_sw_chn(sw, UI_I0));

    // 1. breaking-current block
    RunTR(&R.tOC[12].tQDTime, iph > w.toc[12].dI && !st.bFAWL, dStep);
    // While this flag is on, the state machine does not open the switch and moves to S_BSDL or
    // keeps waiting instead. It needs the stage's bTz setting as well as the timer, and the timer
    // input requires bFAWL to be off.
    fa_st(R.bBSTZ, R.tOC[12].tQDTime.boolTrip && w.toc[12].bTz);
    {
        UOCFLAG f = R.tOC[12].sta;
        f.bGj = f.bTz = f.bDzLed = R.bBSTZ ? 1 : 0;
        rly_word_store(R.tOC[12].sta.wfFlag, f.wfFlag);
    }
    fa_ev_follow(sw, BSTZ, R.bBSTZ, cur(sw, UI_BIA), cur(sw, UI_BIB), cur(sw, UI_BIC));

    // 2. inrush
    RunTR(&R.tOC[7].tXBTime, fa_XBCalc(sw, w.toc[7].dI), dStep);
    RunTR(&R.tOC[8].tXBTime, fa_XBCalc(sw, w.toc[8].dI), dStep);
    const int xb = R.tOC[7].tXBTime.boolTrip || R.tOC[8].tXBTime.boolTrip;
    // The row can come on only during Y timing of either logic. Outside it an existing row
    // survives while inrush lasts and is cleared once it ends.
    if (D.S_Status == S_YTIME || D.L_Status == L_YL_TIME) fa_ev_follow(sw, XB, xb);
    else if (!xb) fa_ev_clr(sw, XB);

    // 3. fault memories
    const int ick = w.bTT_fa_Icheck;
    // Returns the new memory for one phase stage. With bTT_fa_Icheck on, the stage works even if
    // its bTz is off; otherwise bTz is required. The pickup flag ignores inrush, but the timer
    // does not run during it, and a timer that has already tripped is masked as well. So an
    // overcurrent with inrush shows bQD = 1 while the memory stays 0.
    auto phase_mem = [&](int j, TIMERELAY& t, int prior) {
        const int pick = OverRelay(iph, w.toc[j].dI, w.toc[j].dI_fh, prior);
        const int in = pick && (ick ? !xb : (w.toc[j].bTz && !xb));
        UOCFLAG f = R.tOC[j].sta;
        f.bQD = pick ? (ick ? 1 : (w.toc[j].bTz ? 1 : 0)) : 0;
        rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
        RunTR(&t, in, dStep);
        return t.boolTrip && !xb ? 1 : 0;
    };
    const int gl = phase_mem(7, D.tGZJYRstGLTime, S.bGL);
    const int gl2 = phase_mem(8, D.tGZJYRstGL_II_Time, S.bGL_II);
    {
        // Same scheme for the earth-fault stage, but inrush neither stops the timer nor masks the
        // result.
        const int pick = OverRelay(i0, w.toc[9].dI, w.toc[9].dI_fh, S.bJD);
        const int in = ick ? pick : (pick && w.toc[9].bTz);
        UOCFLAG f = R.tOC[9].sta;
        f.bQD = in ? 1 : 0;
        rly_word_store(R.tOC[9].sta.wfFlag, f.wfFlag);
        RunTR(&D.tGZJYRstJDTime, in, dStep);
    }
    const int jd = D.tGZJYRstJDTime.boolTrip ? 1 : 0;
    // Written to both words only after the three memories are worked out, since S also served as
    // the prior state above.
    S.bGL = L.bGL = gl;
    S.bGL_II = L.bGL_II = gl2;
    S.bJD = L.bJD = jd;

    // 4. alarms
    {
        const int in = OverRelay(iph, w.toc[10].dI, w.toc[10].dI_fh, S.bGL2) && w.bTT_fa_gl2;
        UOCFLAG f = R.tOC[10].sta;
        f.bQD = in ? 1 : 0;
        RunTR(&D.tGZJYRstGL2Time, in, dStep);
        S.bGL2 = D.tGZJYRstGL2Time.boolTrip ? 1 : 0;
        f.bGj = f.bGjLed = S.bGL2;
        rly_word_store(R.tOC[10].sta.wfFlag, f.wfFlag);
        fa_ev_follow(sw, GL_ALM, S.bGL2, cur(sw, UI_BIA), cur(sw, UI_BIB), cur(sw, UI_BIC));
        // The GL row shares the life of the alarm: with GL_ALM off it is cleared on each pass.
        if (!fa_ev_on(sw, GL_ALM)) fa_ev_clr(sw, GL);
    }
    {
        const int in = OverRelay(i0, w.toc[11].dI, w.toc[11].dI_fh, S.bJD2) && w.bTT_fa_lx2;
        UOCFLAG f = R.tOC[11].sta;
        f.bQD = in ? 1 : 0;
        RunTR(&D.tGZJYRstJD2Time, in, dStep);
        S.bJD2 = D.tGZJYRstJD2Time.boolTrip ? 1 : 0;
        f.bGj = S.bJD2;
        rly_word_store(R.tOC[11].sta.wfFlag, f.wfFlag);
        fa_ev_follow(sw, LX_ALM, S.bJD2, cur(sw, UI_I0), u0_max());
    }

    // 5. zero-sequence voltage
    {
        // Only UI_U01 drives this element, while the events report the larger of UI_U01 and
        // UI_U02.
        const int in = OverRelay(m2_ch(UI_U01), w.dU_OverU0, w.dU_OverU0_fh, S.bOverU0);
        RunTR(&R.tU0TZ.tZOVTime, in, dStep);
        const int ov = R.tU0TZ.tZOVTime.boolTrip ? 1 : 0;
        S.bOverU0 = L.bOverU0 = ov;
        fa_st(R.tU0TZ.bU0GjLed, ov && w.bTT_fa_U0Gj);
        // Outside Y timing the U0_ALM row is left as it is, neither set nor cleared. A key unlock
        // clears it.
        if (w.bTT_fa_U0Gj && (D.S_Status == S_YTIME || D.L_Status == L_YL_TIME)) fa_ev_follow(sw, U0_ALM, ov);
        if (!ov) fa_ev_clr(sw, HQ_U0);
    }

    // 6. short voltage (residual voltage) per side
    {
        // One routine serves both roles, and fa_ls selects the timers and latches used. Side B
        // counts as live only with fa_start_hz set. When frequency is judged, a side must also
        // have its frequency timer tripped.
        const int tie = R.run_stu.fa_ls != 0;
        TIMERELAY& fa = tie ? D.tFREQAB25ms_LCY : D.tFREQAB25ms_SCY;
        TIMERELAY& fb = tie ? D.tFREQBC25ms_LCY : D.tFREQBC25ms_SCY;
        RunTR(&fa, freq_ok(0), dStep);
        RunTR(&fb, freq_ok(1), dStep);
        int a = side_a(s) > w.dU_UF;
        int b = side_b(s) > w.dU_UF2 && R.run_stu.fa_start_hz;
        if (s->bTT_judgeFreq) {
            a = a && fa.boolTrip;
            b = b && fb.boolTrip;
        }
        if (!tie) {
            // Detects a short burst of voltage: the side is dead until the 25 ms timer trips, then
            // voltage appears and starts the 80 ms timer, then it vanishes while that timer is
            // still tripped. The third step sets the latch. This relies on both trips outlasting
            // their inputs, because the 25 ms input is already false when voltage is back. The
            // latch holds itself until it is cleared elsewhere or bTT_fa_cybs goes off, and the
            // switch must be open throughout.
            RunTR(&D.tUFABS25ms, !a, dStep);
            RunTR(&D.tUFBCS25ms, !b, dStep);
            RunTR(&D.tUFABS80ms, a && D.tUFABS25ms.boolTrip && st.bDITW, dStep);
            RunTR(&D.tUFBCS80ms, b && D.tUFBCS25ms.boolTrip && st.bDITW, dStep);
            S.bUABFlash = w.bTT_fa_cybs && ((!a && D.tUFABS80ms.boolTrip && st.bDITW) || S.bUABFlash);
            S.bUBCFlash = w.bTT_fa_cybs && ((!b && D.tUFBCS80ms.boolTrip && st.bDITW) || S.bUBCFlash);
        } else {
            RunTR(&D.tUFABL25ms, !a, dStep);
            RunTR(&D.tUFBCL25ms, !b, dStep);
            RunTR(&D.tUFABL80ms, a && D.tUFABL25ms.boolTrip, dStep);
            RunTR(&D.tUFBCL80ms, b && D.tUFBCL25ms.boolTrip, dStep);
            // The tie version does not ask for the open position but requires the other side to be
            // live when the burst ends.
            L.bUABFlash = w.bTT_fa_cybs && (((!a && D.tUFABL80ms.boolTrip) && L.bUBCYY) || L.bUABFlash);
            L.bUBCFlash = w.bTT_fa_cybs && (((!b && D.tUFBCL80ms.boolTrip) && L.bUABYY) || L.bUBCFlash);
        }
    }

    // 7. derived flags
    S.bYY = S.bUABYY || S.bUBCYY;
    // fa_s_run does not enter the state machine until this is set. It needs a consistent start:
    // closed with voltage present or with bDITW also on, or open with both sides dead. It is only
    // ever set here, never cleared.
    if ((st.bDIHW && (S.bYY || st.bDITW)) || (!st.bDIHW && st.bDITW && !S.bYY)) D.bSDHZinit = 1;
    // Compares the single live side with bPower, where 1 stands for side A. With bPower = 1, only
    // A live leads to bPowerYY and only B live to bOppositeYY, each after its timer. With both or
    // neither side live, both timers lose their input. bOppositeYY also needs bTT_fa_poweron and
    // bTT_fa_lineon.
    const int only_a = S.bUABYY && !S.bUBCYY, only_b = S.bUBCYY && !S.bUABYY;
    RunTR(&D.tOpsiteYY100ms, (only_a && !S.bPower) || (only_b && S.bPower), dStep);
    S.bOppositeYY = D.tOpsiteYY100ms.boolTrip && w.bTT_fa_poweron && w.bTT_fa_lineon;
    RunTR(&D.tPowerYY100ms, (only_a && S.bPower) || (only_b && !S.bPower), dStep);
    S.bPowerYY = D.tPowerYY100ms.boolTrip ? 1 : 0;
}

// ---- sectionalizer step -----------------------------------------------------------

namespace {

// Step 2: unlock or close completion. 1 when it ran (end of the step).
int s_unlock(int sw, const TSET* s)
{
    using namespace fa_row;
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& S = D.uSdhz_S;
    const TSETSW& w = s->tSwSet[sw];
    URMTSW& c = R.uRmtSW;
    const USWST st = R.tSWST.uSWST;
    const int key = fa_key(sw);
    const int cmd = c.bYHExecute_fa || c.bHandHz_fa;
    // A remote or hand close waits here until the switch reports the closed position; the request
    // stays pending in the meantime. The key and bDL_Hz act at once.
    if (!(key || D.bDL_Hz || (cmd && st.bHZWZ) || (c.bYH_fajs_flag && st.bHZWZ))) return 0;
    if (cmd) c.bYH_fajs_flag = 1;

    SignalReset_now(0, 0);
    {
        // The whole sectionalizer word is wiped except the two side voltages, and the power side
        // is taken afresh from side A.
        const int a = S.bUABYY, b = S.bUBCYY;
        S.wfFlag = 0;
        S.bUABYY = a;
        S.bUBCYY = b;
        S.bPower = a;
    }
    fa_st(R.tDYJL.bLed, 0);
    fa_st(R.tPLJL.bLed, 0);
    fa_st(D.bS_BSLed, 0);
    rst_ybs_soe(sw);
    R.bBSHZ = 0;
    fa_close_led(sw);
    fa_st(R.tU0TZ.bU0Led, 0);
    fa_st(R.tU0TZ.bU0GjLed, 0);

    // v and sw_st are working copies that the branches and the two lambdas below edit. Nothing
    // reaches the relay until both are stored after the branches.
    UVOT_U v = R.tLostVot.uLostVot;
    USWST sw_st = R.tSWST.uSWST;
    // Enters normal closed operation with the lost-voltage timer and the count of repeated
    // openings both starting from zero.
    auto to_usual = [&]() {
        S.bPowerZ = 0;
        ResetTR(&R.tLostVot.tLostVotTime);
        fa_s_state_change(sw, S_USUAL);
        R.thzbs.fztimes = 0;
    };
    auto tail = [&]() {
        S.bOppositeYY = 0;
        sw_st.bSDJS = 1;
        ResetTR(&D.tOpsiteYY100ms);
        reset_fault_timers(D);
    };
    // Both sides dead at the moment of closing. It is kept in bSHWY, and S_USUAL then waits for
    // voltage before a missing voltage may open the switch.
    const int dead = !S.bUABYY && !S.bUBCYY;
    if (key) {
        // Key unlock on a closed switch goes to S_USUAL. On an open one it goes to S_INIT and
        // skips tail(), so the fault timers are not reset here.
        if (st.bHZWZ) {
            v.bSHWY = dead;
            to_usual();
            tail();
        } else {
            fa_s_state_change(sw, S_INIT);
        }
        SignalReset_now(0, 1);
    } else if (D.S_Status != S_YTIME) {
        // A completed close starts a fresh Y time unless one is already running, in which case
        // S_YTIME carries on undisturbed.
        ResetTR(&D.tOnYSTime);
        v.bSHWY = dead;
        v.bGL = 0;
        v.bStartLock = 0;
        UU0_U z = R.tU0TZ.uZOV;
        z.wfFlag = uint16_t(z.wfFlag & ~(1u << 6));
        rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
        S.bGL_II = S.bGL = S.bJD = 0;
        S.bXOverUo = S.bOverU0;
        // Without voltage there is nothing to time, and from S_USUAL the close has already been
        // proven, so both go to S_USUAL. Otherwise the switch enters S_YTIME with the old fault
        // rows removed.
        if (v.bSHWY || D.S_Status == S_USUAL) {
            to_usual();
            if (!w.bTT_fa_shbs) fa_ev_set(sw, SH_BS);
        } else {
            fa_s_state_change(sw, S_YTIME);
            fa_ev_clr(sw, GL);
            fa_ev_clr(sw, GL2);
            fa_ev_clr(sw, LX);
        }
        tail();
    }
    rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
    rly_word_store(R.tSWST.uSWST.wfFlag, sw_st.wfFlag);

    // These events hold S_INIT in fa_s_run and feed the summary lock, so leaving them on would
    // lock the switch again next cycle.
    if (soe_check(FA_CODE_GOOSE_GZ)) soe_record_ev(FA_CODE_GOOSE_GZ, 0, 0, 0, 0);
    if (soe_check(FA_CODE_GOOSE_FZ)) soe_record_ev(FA_CODE_GOOSE_FZ, 0, 0, 0, 0);
    if (key) {
        fa_ev_set(sw, RG_JS);
        for (int row : {HZ_JS, LL_JS, DC_JS, BS_FZ, U0_ALM}) fa_ev_clr(sw, row);
    } else {
        // HZ_JS is written only if a lock was really on. BSHZ must be read here, before
        // fa_check_all_s_bs recomputes it below.
        if (fa_ev_on(sw, BSHZ)) fa_ev_set(sw, HZ_JS);
        for (int row : {RG_JS, LL_JS, DC_JS}) fa_ev_clr(sw, row);
    }
    // The key and the close requests are used up here. One left set could run the unlock again
    // each cycle and keep wiping the state.
    fa_key_clear(sw);
    R.tLostVot.losttimes = 0;
    fa_w4_put(S, FA_W4_JS, 1);
    D.bDL_Hz = 0;
    c.bYHExecute_fa = 0;
    c.bHandHz_fa = 0;
    c.bYH_fajs_flag = 0;
    fa_unlock_s_bs(sw);
    fa_uf_clear(sw);
    // Recomputed after the rows are cleared, so the lock lamp and BSHZ follow the new state in
    // this same cycle. fa_s_run returns right after and does not reach its own call.
    fa_st(D.bS_BSLed, fa_check_all_s_bs(sw));
    return 1;
}

void close_prep(TRELAY_T& R)
{
    // Clears what was remembered before the close so that S_YTIME judges only what follows it.
    // bRLONFLAG is the close request that the tail of fa_s_run turns into bHz. bXOverUo records
    // zero-sequence voltage already present, so S_YTIME sets bU0Ov only when it appears
    // afterwards. tOnYSTime ran alongside the X time and must restart here.
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& S = D.uSdhz_S;
    S.bGL_II = S.bGL = S.bJD = 0;
    S.bRLONFLAG = 1;
    S.bXOverUo = S.bOverU0;
    UU0_U z = R.tU0TZ.uZOV;
    z.wfFlag = uint16_t(z.wfFlag & ~(1u << 6));
    rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
    UVOT_U v = R.tLostVot.uLostVot;
    v.bGL = v.bJD = v.bStartLock = v.bFault = v.bSHWY = 0;
    rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
    reset_fault_timers(D);
    ResetTR(&D.tOnYSTime);
    ResetTR(&D.tFREQSAB25ms);
    ResetTR(&D.tFREQSBC25ms);
}

void state_machine(int sw, uint32_t dStep, const TSET* s)
{
    using namespace fa_row;
    // One state is handled per call, so a change takes effect in the next cycle. pw, tempjs and st
    // are read once at entry and keep those values even when a case alters the underlying words.
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& S = D.uSdhz_S;
    const TSETSW& w = s->tSwSet[sw];
    const USWST st = R.tSWST.uSWST;
    const int pw = S.bPower;
    const int tempjs = fa_w4_get(S, FA_W4_TEMPJS);
    auto setdir = [&]() { store_dir(S); };
    auto change = [&](int n) { fa_s_state_change(sw, n); };
    auto clear_flash = [&]() { S.bUABFlash = S.bUBCFlash = 0; };

    switch (D.S_Status) {
    case S_INIT: {
        if (!w.bTT_fa_poweron && !w.bTT_fa_lineon) {
            fa_uf_clear(sw);
            break;
        }
        // Closed with both sides live needs no timing and is taken as normal operation at once.
        if (st.bDIHW && S.bUABYY && S.bUBCYY) {
            change(S_USUAL);
            D.bSDHZinit = 1;
            break;
        }
        // Reset in each cycle spent here, so X and Y times start from zero on leaving.
        ResetTR(&D.tOnXSTime);
        ResetTR(&D.tOnYSTime);
        ResetTR(&D.tOnZSTime);
        ResetTR(&D.tFREQSAB25ms);
        ResetTR(&D.tFREQSBC25ms);
        USWST u = R.tSWST.uSWST;
        if (S.bUABFlash || S.bUBCFlash) {
            S.bPower = S.bUABFlash;
            fa_w4_put(S, FA_W4_SNCHANGE, S.bUABFlash);
            change(S_BSFLASH);
        } else if (!S.bYY) {
            // With both sides dead, a burst mark on exactly one side locks toward that side. With
            // marks on both, the state waits. With none, the old lock rows are removed.
            const int da = S.bUabflashDI != 0, db = S.bUbcflashDI != 0;
            if (da != db) {
                S.bPower = da;
                fa_w4_put(S, FA_W4_SNCHANGE, da);
                change(S_BSFLASH);
            } else if (!da && !db) {
                if (st.bDIHW) u.bCYY = 1;
                fa_rstbs_soe(sw);
            }
        } else {
            // Each marked side must be live again. Example: bUabflashDI = 1 with only side B live
            // gives ok = 0, bPower = 0, a stored direction of 1, and S_BSFLASH.
            const int ok = (!S.bUabflashDI || S.bUABYY) && (!S.bUbcflashDI || S.bUBCYY);
            if (ok) {
                S.bPower = S.bUABYY;
                // A closed switch goes straight to Y timing. An open one starts the X time only if
                // the live side is enabled and, when judged, its frequency is in range. Side B
                // alone with bTT_fa_lineon off stays in S_INIT.
                if (st.bHZWZ) {
                    change(S_YTIME);
                } else if ((S.bUABYY && w.bTT_fa_poweron && (!s->bTT_judgeFreq || freq_ok(0))) ||
                           (S.bUBCYY && w.bTT_fa_lineon && (!s->bTT_judgeFreq || freq_ok(1)))) {
                    change(S_XTIME);
                }
                if (st.bDIHW && !S.bYY) u.bCYY = 1;
                fa_rstbs_soe(sw);
            } else {
                S.bPower = S.bUABYY;
                fa_w4_put(S, FA_W4_SNCHANGE, !S.bUABYY);
                change(S_BSFLASH);
            }
        }
        rly_word_store(R.tSWST.uSWST.wfFlag, u.wfFlag);
        break;
    }
    case S_BSFLASH: {
        // The affected side must first be seen dead, which sets its row and drops the marks of the
        // other side. Release below needs that row on and the voltage back, so a side that is
        // still live does not release the lock prematurely.
        if ((S.bUABFlash || S.bUabflashDI) && !S.bUABYY) {
            fa_ev_set(sw, BUS_CY);
            S.bUbcflashDI = 0;
            S.bUBCFlash = 0;
        } else if ((S.bUBCFlash || S.bUbcflashDI) && !S.bUBCYY) {
            fa_ev_set(sw, LINE_CY);
            S.bUabflashDI = 0;
            S.bUABFlash = 0;
        }
        const int ua = S.bUABYY && (S.bUABFlash || S.bUabflashDI) && fa_ev_on(sw, BUS_CY);
        const int ub = S.bUBCYY && (S.bUBCFlash || S.bUbcflashDI) && fa_ev_on(sw, LINE_CY);
        if (ua || ub) {
            fa_ev_set(sw, DC_JS);
            fa_uf_clear(sw);
            change(S_INIT);
            S.wfFlag = 0;
            fa_st(D.bS_BSLed, 0);
        } else {
            ResetTR(&D.tOnJSTime);
        }
        break;
    }
    case S_XTIME: {
        if (s->bTT_judgeFreq) {
            RunTR(&D.tFREQSAB25ms, freq_ok(0), dStep);
            RunTR(&D.tFREQSBC25ms, freq_ok(1), dStep);
        } else {
            // With frequency not judged the timers are forced to tripped, so ftrip no longer
            // limits anything.
            D.tFREQSAB25ms.boolTrip = D.tFREQSBC25ms.boolTrip = 1;
        }
        const int ftrip = D.tFREQSAB25ms.boolTrip || D.tFREQSBC25ms.boolTrip;
        if (S.bYY && !S.bPowerZ && ftrip) {
            // Timing goes on while the live side is the one that started it, or when both sides
            // are live. With bPower = 1, A dead and B live, the test is 1 == 0 or 0 == 1, so the X
            // time is abandoned for a lock.
            if (S.bPower == S.bUABYY || S.bUABYY == S.bUBCYY) {
                RunTR(&D.tOnXSTime, 1, dStep);
                RunTR(&D.tOnYSTime, 1, dStep);
            } else {
                change(S_BSXTIME);
                clear_flash();
                setdir();
                break;
            }
        }
        if (S.bOverU0 && (w.bTT_fa_U0Tz || w.bTT_fa_U0Gj)) fa_ev_set(sw, HQ_U0, u0_max());
        // Voltage lost before the X time ran out, with no current flowing, locks closing from this
        // side.
        if (S.bPowerZ && st.bFAWL) {
            change(S_BSXTIME);
            clear_flash();
            setdir();
            break;
        }
        // A burst on the side opposite the supply locks closing. bPower is flipped first, so the
        // stored direction is the side of the burst.
        if ((S.bUBCFlash && S.bPower) || (S.bUABFlash && !S.bPower)) {
            S.bPower = !S.bPower;
            change(S_BSFLASH);
            setdir();
            break;
        }
        const int xover = D.tOnXSTime.boolTrip;
        if (!xover && !st.bDIHW) break;
        // With both sides live, closing would join two sources, so an open switch goes to
        // S_BSDOUBLE. A reported PT break is refused the same way. A switch found already closed
        // skips this check and goes on to Y timing.
        if (xover && !st.bDIHW && ((S.bUABYY && S.bUBCYY) || !cheak_pt_ok_ing(sw))) {
            if (!cheak_pt_ok_ing(sw)) {
                co_printf(__FILE__, __LINE__);
                rt_printf("分段模式有上电合闸需求但PT断线,不允许合闸!\r\n");
            }
            change(S_BSDOUBLE);
            fa_uf_clear(sw);
            break;
        }
        close_prep(R);
        change(S_YTIME);
        break;
    }
    case S_BSXTIME: {
        set_row_side(sw, pw, BUS_X, LINE_X);
        // Released when the side that caused the lock is the only live one for the time of
        // tPowerYY100ms. The row itself is removed later by S_INIT.
        if (S.bPowerYY) {
            change(S_INIT);
            fa_ev_set(sw, DC_JS);
            clear_flash();
        } else {
            ResetTR(&D.tOnJSTime);
        }
        fa_uf_clear(sw);
        break;
    }
    case S_YTIME: {
        // The Y time advances only with voltage present, so losing it cannot count as a successful
        // close.
        RunTR(&D.tOnYSTime, S.bYY && !S.bPowerZ, dStep);
        if (fa_ev_on(sw, HZ_FAIL)) {
            setdir();
            fa_ev_set(sw, SD_JH);
            change(S_BS_SW);
            S.bUBCFlash = 0;
            break;
        }
        // Both sides live for the trial time ends the provisional period and removes the old Y
        // lock rows.
        RunTR(&D.tOnY_JSTime, S.bDBYY && tempjs && !R.bBSTZ, dStep);
        if (D.tOnY_JSTime.boolTrip) rst_ybs_soe(sw);
        {
            USWST u = R.tSWST.uSWST;
            u.bCYY = 1;
            rly_word_store(R.tSWST.uSWST.wfFlag, u.wfFlag);
            UVOT_U v = R.tLostVot.uLostVot;
            v.bGL = S.bGL_II || S.bGL;
            v.bJD = S.bJD;
            if (S.bOverU0) {
                UU0_U z = R.tU0TZ.uZOV;
                z.bU0Ov = !S.bXOverUo;
                rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
            }
            // Set once the Y time has passed without a fault. bFault is sticky: one fault seen
            // during this state keeps bStartLock off even after the current has gone.
            v.bStartLock = D.tOnYSTime.boolTrip && !v.bGL && !v.bJD && !v.bFault;
            if (fault_mem(S)) v.bFault = 1;
            rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
        }
        const int fm = fault_mem(S);
        const int yover = D.tOnYSTime.boolTrip;
        // C is a fault with fault tripping enabled, B checks for lost voltage, and D_ is the end
        // of the Y time with voltage present. The blocks run in the order C, B, D_ and each may
        // hand over to a later one, so they cannot be reordered. done stops the chain once the
        // switch has been opened by HHGZ.
        enum { NONE, B, C, D_ } go = NONE;
        int done = 0;
        // Zero-sequence voltage trips only if HQ_U0 is off. That row is set during the X time, so
        // voltage already there before closing is not blamed on the section just energised.
        if (S.bOverU0 && w.bTT_fa_U0Tz && (!fm || !w.bTT_fa_gzTz)) {
            if (fa_ev_on(sw, HQ_U0)) go = B;
            else if (R.bBSTZ) go = D_;
            else {
                fa_sw_opt(sw, HHGZ);
                setdir();
                change(S_BSHHGZ);
                ResetTR(&D.tOnJSTime);
                done = 1;
            }
        } else if (!fm || !w.bTT_fa_gzTz) {
            go = B;
        } else {
            go = C;
        }
        if (!done && go == C) {
            if (R.bBSTZ) {
                // Too much current to break, so the opening is left out: lost voltage goes to B,
                // otherwise the end of the Y time decides.
                go = S.bPowerZ ? B : D_;
            } else {
                fa_sw_opt(sw, HHGZ);
                setdir();
                // The next state follows the settings: a fault lock with bTT_fa_gzbshz or fresh
                // zero-sequence voltage, S_USUAL with bTT_fa_Icheck, and the ordinary Y lock
                // otherwise.
                if (w.bTT_fa_gzbshz || (S.bOverU0 && w.bTT_fa_U0Tz && !fa_ev_on(sw, HQ_U0))) change(S_BSHHGZ);
                else if (w.bTT_fa_Icheck) {
                    if (tempjs) S.bPower = !S.bPower;
                    change(S_USUAL);
                } else change(S_BSYTIME);
                ResetTR(&D.tOnJSTime);
                done = 1;
            }
        }
        if (!done && go == B) {
            if (S.bPowerZ) {
                if (!R.bBSTZ && st.bFAWL) {
                    setdir();
                    // Voltage lost within the Y time opens the switch and normally locks it. With
                    // bTT_fa_Icheck on and no fault remembered, the loss is not put down to this
                    // section, so it returns to S_INIT unlocked unless the provisional unlock is
                    // active.
                    if (!w.bTT_fa_Icheck || fm) {
                        change(S_BSYTIME);
                        fa_sw_opt(sw, SD_FZ);
                    } else if (tempjs) {
                        S.bPower = !S.bPower;
                        change(S_BSYTIME);
                        fa_sw_opt(sw, SD_FZ);
                    } else {
                        fa_uf_clear(sw);
                        change(S_INIT);
                        fa_sw_opt(sw, SD_FZ);
                    }
                } else if (yover) {
                    change(S_BSDL);
                }
            } else {
                go = D_;
            }
        }
        if (!done && go == D_ && yover) {
            // The Y time has passed with voltage present. Excess current leads to S_BSDL,
            // bTT_fa_bsTz blocks opening for a while in S_BSFZ, and otherwise the close counts as
            // good and bFault is forgotten.
            if (R.bBSTZ) change(S_BSDL);
            else if (w.bTT_fa_bsTz) {
                fa_ev_set(sw, BS_FZ);
                change(S_BSFZ);
            } else {
                if (tempjs) S.bPower = !S.bPower;
                change(S_USUAL);
                UVOT_U v = R.tLostVot.uLostVot;
                v.bFault = 0;
                rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
            }
        }
        // A close is refused only when the breaker is still open once the close
        // request (200 ms) has ended: before that it is taking its operating time.
        if (!done && st.bDITW && !S.bHz && !S.bRLONFLAG && !fa_ev_on(sw, SD_JH)) fa_ev_set(sw, SD_JH);
        break;
    }
    case S_BSYTIME: {
        // Nothing is locked or released until the switch has left the closed position. A failed
        // trip goes to S_BS_SW instead.
        if (!st.bDIHW) {
            if (!tempjs) set_row_side(sw, pw, BUS_Y, LINE_Y);
            // Voltage from the other side alone releases the lock. The Y and fault rows are
            // cleared by hand because fa_rstbs_soe leaves most of them on.
            if (S.bOppositeYY) {
                fa_ev_set(sw, DC_JS);
                fa_rstbs_soe(sw);
                change(S_INIT);
                clear_flash();
                for (int row : {HH_U0, HHGZ, BUS_Y, LINE_Y, BUS_HHGZ, LINE_HHGZ}) fa_ev_clr(sw, row);
            }
        } else if (fa_ev_on(sw, TZ_FAIL)) {
            change(S_BS_SW);
        }
        break;
    }
    case S_USUAL: {
        if (st.bHZWZ && st.bDIHW) {
            UVOT_U v = R.tLostVot.uLostVot;
            // Closed onto a dead line: wait for the first voltage, otherwise the lost-voltage rule
            // below would open the switch again immediately. With bTT_fa_shbs on, this wait is
            // skipped.
            if (v.bSHWY && !w.bTT_fa_shbs) {
                if (!S.bYY) break;
                v.bSHWY = 0;
                rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
            }
            RunTR(&D.tOnY_JSTime, S.bDBYY && tempjs && !R.bBSTZ, dStep);
            if (D.tOnY_JSTime.boolTrip) {
                rst_ybs_soe(sw);
            } else if (S.bPowerZ && tempjs) {
                // Losing voltage during the trial period puts the Y lock back for the stored side.
                setdir();
                change(S_BSYTIME);
                break;
            }
            if (S.bPowerZ && st.bHZWZ && st.bFAWL) {
                // Counts openings on lost voltage. s_unlock sets the count back to zero when it
                // enters S_USUAL.
                if (w.bTT_hzbs) {
                    ++R.thzbs.fztimes;
                    rt_printf("连续闭锁分闸次数 = %d次 \r\n", int(R.thzbs.fztimes));
                }
                fa_sw_opt(sw, SD_FZ);
                fa_uf_clear(sw);
                if (tempjs) {
                    setdir();
                    change(S_BSYTIME);
                } else {
                    change(S_INIT);
                }
                fa_ev_clr(sw, SH_BS);
            }
        } else {
            // The switch is no longer closed, whoever opened it, so the cycle restarts from
            // S_INIT, or returns to the Y lock if the unlock was provisional.
            fa_uf_clear(sw);
            if (tempjs) {
                setdir();
                change(S_BSYTIME);
            } else {
                change(S_INIT);
            }
        }
        break;
    }
    case S_BSDOUBLE:
        if (S.bDBYY) fa_ev_set(sw, DOUBLE_BS);
        // Leaves only when the supply is lost. One side dropping out is not enough while bPowerZ
        // is off.
        if (S.bPowerZ && !S.bDBYY) {
            fa_uf_clear(sw);
            change(S_INIT);
        }
        break;
    case S_BSHHGZ: {
        if (st.bDIHW) {
            if (fa_ev_on(sw, TZ_FAIL)) change(S_BS_SW);
            break;
        }
        // The timer keeps running after the opening, so the Y row is added only if voltage
        // vanished within the Y time, next to the fault row.
        RunTR(&D.tOnYSTime, 1, dStep);
        if (!D.tOnYSTime.boolTrip && S.bPowerZ) set_row_side(sw, pw, BUS_Y, LINE_Y);
        set_row_side(sw, pw, BUS_HHGZ, LINE_HHGZ);
        fa_ev_set(sw, HHGZ);
        // Supply from the opposite side releases the lock only if exactly one direction row is on.
        // The return to S_INIT is provisional, with the same settings as fa_s_bsYtime_js.
        if (S.bOppositeYY && !S.bDBYY && (fa_ev_on(sw, BUS_HHGZ) != fa_ev_on(sw, LINE_HHGZ))) {
            change(S_INIT);
            clear_flash();
            fa_w4_put(S, FA_W4_TEMPJS, 1);
            ResetTR(&D.tOnY_JSTime);
        }
        break;
    }
    case S_BSFZ: {
        RunTR(&D.tOnBSTZTime, 1, dStep);
        if (S.bYY) {
            UVOT_U v = R.tLostVot.uLostVot;
            v.bSHWY = 0;
            rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
        }
        // Opening stays blocked until the timer ends or bTT_KZ_YB is off, then normal operation
        // begins. A switch that has opened meanwhile restarts from S_INIT.
        if (D.tOnBSTZTime.boolTrip || !s->bTT_KZ_YB) {
            fa_ev_clr(sw, BS_FZ);
            change(S_USUAL);
        } else if (!st.bHZWZ) {
            fa_ev_clr(sw, BS_FZ);
            fa_uf_clear(sw);
            change(S_INIT);
        }
        break;
    }
    case S_BSDL: {
        RunTR(&D.tOnYSTime, S.bYY && !S.bPowerZ, dStep);
        if (!D.tOnYSTime.boolTrip && S.bPowerZ) set_row_side(sw, pw, BUS_Y, LINE_Y);
        // Waits for the current to fall to a level that may be broken. The remembered fault is
        // tried first, so it gets the fault lock; plain loss of voltage gets the Y lock.
        if (w.bTT_fa_gzTz && ((fault_mem(S) && w.bTT_fa_gzbshz) || (S.bOverU0 && w.bTT_fa_U0Tz)) && !R.bBSTZ) {
            fa_sw_opt(sw, HHGZ);
            setdir();
            change(S_BSHHGZ);
        } else if (S.bPowerZ && !R.bBSTZ && st.bFAWL) {
            fa_sw_opt(sw, SD_FZ);
            setdir();
            change(S_BSYTIME);
        }
        break;
    }
    case S_BS_SW:
        if (S.bPowerZ && (fa_ev_on(sw, SD_JH) || fa_ev_on(sw, HZ_FAIL))) {
            fa_ev_clr(sw, SD_JH);
            fa_ev_clr(sw, HZ_FAIL);
            change(S_INIT);
        }
        break;
    default:
        break;
    }
}

}  // namespace

void fa_s_run(int sw, uint32_t dStep)
{
    using namespace fa_row;
    // Works on the flags prepared by fa_s_Dataset. The order is a priority: an open command locks
    // first, then an unlock or completed close, then standing locks, and only then the state
    // machine.
    prt_set_ref ref;
    const TSET* s = set_of(ref);
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& S = D.uSdhz_S;
    URMTSW& c = R.uRmtSW;

    // 1. an open locks closing
    if ((c.bYTExecute || c.bHandTz || D.bDL_Tz) && s->tSwSet[sw].bTT_fa_sfbs) {
        // The status is saved only when the lock is new, not on each cycle in which the command
        // persists.
        if (!fa_ev_on(sw, SF_BS)) {
            fa_ev_set(sw, SF_BS);
            fa_s_set_savestatus(sw);
        }
        fa_ev_clr(sw, SH_BS);
        fa_ev_clr(sw, BS_FZ);
        ResetTR(&D.tOnJSTime);
        // The key and the remote and hand close requests are dropped before s_unlock looks at
        // them, so they cannot undo the lock just made.
        fa_key_clear(sw);
        D.bDL_Tz = 0;
        c.bYHExecute_fa = 0;
        c.bHandHz_fa = 0;
        c.bYH_fajs_flag = 0;
        UBHDZ z = R.uBHDZ;
        z.bTZSB = 0;
        rly_word_store(R.uBHDZ.dfBHDZLogic, z.dfBHDZLogic);
    }

    // 2. unlock or close completion
    if (!s_unlock(sw, s)) {
        // 3. hold
        if (fa_ev_on(sw, SF_BS) || fa_ev_on(sw, HZBS) || soe_check(FA_CODE_GOOSE_GZ) ||
            soe_check(FA_CODE_GOOSE_FZ) || R.tDYJL.bLed || R.tPLJL.bLed) {
            // Standing locks force S_INIT in each cycle, so no timing can progress until they are
            // removed.
            fa_s_state_change(sw, S_INIT);
        } else if (D.bSDHZinit) {
            // 4. state machine
            state_machine(sw, dStep, s);
        }
    } else {
        // s_unlock has already updated the lock summary, so the rest of the tail waits until the
        // next cycle.
        return;
    }

    // 5. common tail
    fa_st(D.bS_BSLed, fa_check_all_s_bs(sw));
    if (D.S_Status == S_BSFLASH) {
        // The lock outputs belong to their own state and are on only while the locking side is the
        // single live one; leaving the state drops them.
        S.bLockUFlash = S.bPowerYY;
        S.bLockY = 0;
    } else if (D.S_Status == S_BSYTIME) {
        S.bLockY = S.bPowerYY;
        S.bLockUFlash = 0;
    } else {
        S.bLockY = S.bLockUFlash = 0;
    }
    led_set_sw(sw, 9, D.S_Status == S_XTIME ? 3 : 0);
    led_set_sw(sw, 10, D.S_Status == S_YTIME ? 3 : 0);
    led_set_sw(sw, 21, D.S_Status == S_XTIME ? 3 : D.S_Status == S_YTIME ? 1 : 0);
    // bRLONFLAG starts the timer, its trip raises bHz, and the rising edge below clears bRLONFLAG.
    // bHz then stays on until the timer drops out, which sets the length of the close request.
    RunTR(&D.tHzS100ms, S.bRLONFLAG, dStep);
    const int was = S.bHz;
    S.bHz = D.tHzS100ms.boolTrip ? 1 : 0;
    const USWST st0 = R.tSWST.uSWST;
    RunTR(&D.tTSDHzHJS, S.bHz && st0.bTZWZ, dStep);
    USWST u = R.tSWST.uSWST;
    // Comes on only after the switch has left the open position while the timer is still tripped.
    // It is rewritten on each pass, so a bSDJS set by s_unlock lasts only until the next cycle
    // that reaches this point.
    u.bSDJS = D.tTSDHzHJS.boolTrip && !u.bTZWZ;
    rly_word_store(R.tSWST.uSWST.wfFlag, u.wfFlag);
    // The previous value of bHz makes the event fire once per edge, and bHZEvent follows it.
    if (S.bHz && !was) {
        soe_record_ev(fa_code(sw, DD_HZ), 1, fa_ua_value(), fa_ub_value(), 0);
        S.bHZEvent = 1;
        S.bRLONFLAG = 0;
    } else if (!S.bHz && was) {
        soe_record_ev(fa_code(sw, DD_HZ), 0, 0, 0, 0);
        S.bHZEvent = 0;
    }
}
