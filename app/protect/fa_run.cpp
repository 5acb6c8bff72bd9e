// fa_run.cpp — the FA cycle of one switch, the tie-switch logic, the unlock keys
// of a pass, the FA interlocks and the consecutive-open lock (see fa.h). 5 ms
// protection task only (the interlocks are also asked by the remote-control
// service, which only reads).
#include "fa_priv.h"

#include <algorithm>

#include "fourier.h"
#include "led.h"
#include "pro_reset.h"
#include "protect.h"
#include "protect_rec_priv.h"
#include "relay_elem_priv.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_do_priv.h"
#include "sw_obj.h"
#include "sw_ui.h"

// Runs one switch's voltage-time cycle on each FA_Run call: voltage presence is refreshed first,
// then either pending indications and requests are dropped because the logic is not in force, or
// operations are recorded and one state machine is stepped. run_stu.fa_ls selects the tie machine
// here or the sectionalizer's fa_s_run, and the one not in use is parked in a rest state. The tie
// machine works from flags rebuilt at the start of its step, and its close request becomes an
// output in the step's tail. Per-switch arrays carry held trip bits, the key snapshot and the
// two-sides-live word between calls.
int TempBSTZ[6];

namespace {

// The setting picks the smallest or largest line voltage as the side's value; the result is
// squared, so it is not in volts.
uint32_t side_a(const TSET* s) { return fa_side_m2(0, s->bTT_UYYmin); }
uint32_t side_b(const TSET* s) { return fa_side_m2(1, s->bTT_UYYmin); }
long u0_max() { return std::max(chan_mag(UI_U01), chan_mag(UI_U02)); }
// Both limits count as good: 48.9 and 50.9 pass, 48.8 and 51.0 do not.
int freq_ok(int side)
{
    const float f = freq_get(side);
    return f >= 48.9f && f <= 50.9f;
}
// The two PT event codes are absolute, so either PT's alarm holds back every switch that has
// bTT_fa_ptdx set.
int pt_dx(const TSETSW& w) { return w.bTT_fa_ptdx && (soe_check(FA_CODE_PT1DX) || soe_check(FA_CODE_PT2DX)); }

// Both sides live (uSdhz_S.bDBYY) as the close interlock reads it from the
// remote-control service: stored whole by the 5 ms task.
int s_dbyy[PROTECT_SW_NUM];

// Hysteresis state of the loss-of-voltage comparisons, per switch.
int s_wy_a[PROTECT_SW_NUM], s_wy_b[PROTECT_SW_NUM];

// Trip decisions held for the protection cycle's trip decision (FA_HOLD_* bits).
uint8_t s_trip_hold[PROTECT_SW_NUM];

// Keys of the pass: taken at the first look of each protection pass.
uint32_t s_key_pass = 0xFFFFFFFFu;
// Both keys merged into one value, fixed for the whole pass; a key that arrives later in the pass
// shows in the next one.
int s_key_snap = 0;
// Set once a switch has consumed the key; cleared for all switches when a new pass begins.
int s_key_used[PROTECT_SW_NUM];

}  // namespace

// ---- trip decisions waiting for the protection cycle -----------------------------

void fa_trip_hold(int sw, uint8_t what)
{
    // Bits add up, so two decisions in one pass are both kept: 0x01 for tOC[7] and then 0x08 for
    // loss of voltage give 0x09.
    if (sw >= 0 && sw < PROTECT_SW_NUM) s_trip_hold[sw] = uint8_t(s_trip_hold[sw] | what);
}
uint8_t fa_trip_held(int sw) { return sw >= 0 && sw < PROTECT_SW_NUM ? s_trip_hold[sw] : 0; }
void fa_trip_release(int sw)
{
    if (sw >= 0 && sw < PROTECT_SW_NUM) s_trip_hold[sw] = 0;
}
void fa_trip_release_all(void)
{
    for (uint8_t& h : s_trip_hold) h = 0;
}

// ---- unlock keys ------------------------------------------------------------------

int fa_key(int sw)
{
    // t_rcd_bh serves as the pass stamp. If switch 0 clears a key, the globals are 0 but switch 1
    // still gets 1 in the same pass, because only s_key_used[0] was set.
    const uint32_t pass = g_protect.t_rcd_bh;
    if (pass != s_key_pass) {
        s_key_pass = pass;
        s_key_snap = run_stu_get(g_run_stu.js) || run_stu_get(g_run_stu.rmtjs);
        for (int& u : s_key_used) u = 0;
    }
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    return s_key_snap && !s_key_used[sw];
}

void fa_key_clear(int sw)
{
    // Called for its side effect: the snapshot must be taken before the globals are zeroed, or the
    // later switches of this pass would never see the key.
    fa_key(sw);
    if (sw >= 0 && sw < PROTECT_SW_NUM) s_key_used[sw] = 1;
    run_stu_set(g_run_stu.js, 0);
    run_stu_set(g_run_stu.rmtjs, 0);
}

// ---- cycle ------------------------------------------------------------------------

int fa_UFDI_Init(void)
{
    // Covers all switches although FA_Run calls it for one; without the board setting the flash
    // bits keep their values.
    prt_set_ref r;
    if (r.s->bTT_SY_Board) {
        for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
            TRELAY_T& R = g_tRelay[sw];
            const int fa = r.s->tSwSet[sw].bTT_FA != 0;
            R.tSDHZ.uSdhz_S.bUabflashDI = R.run_stu.pt1uf && fa;
            R.tSDHZ.uSdhz_S.bUbcflashDI = R.run_stu.pt2uf && fa;
        }
    }
    return 1;
}

// Outputs 6 and 7 are complementary and show whether either undervoltage-flash input is set;
// output 8 is switched on in both cases.
void fa_RstUFDI(int sw)
{
    prt_set_ref r;
    if (!r.s->bTT_SY_Board) return;
    const RUN_STU_SW& st = g_tRelay[sw].run_stu;
    sw_do(sw, 8, DO_ON);
    if (st.pt1uf || st.pt2uf) {
        sw_do(sw, 6, DO_ON);
        sw_do(sw, 7, DO_OFF);
    } else {
        sw_do(sw, 7, DO_ON);
        sw_do(sw, 6, DO_OFF);
    }
}

// Keeps the operation rows 81 to 89 exclusive: if row 89 is active and code is 88, row 89 is
// recorded as gone before 88 is set, so the log shows one current cause.
void dl_ope_event(int sw, int code)
{
    for (int row = fa_row::DD_HZ; row <= fa_row::RMT_FZ; ++row)
        if (row != code && fa_ev_on(sw, row)) soe_record_ev(fa_code(sw, row), 0, 0, 0, 0);
    fa_ev_set(sw, code);
}

// Runs before the in-force test in FA_Run, so voltage presence and the word read by the close
// interlock stay current even when the logic is disabled.
void run_vol_refersh(int sw, uint32_t dStep)
{
    using namespace fa_row;
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& S = D.uSdhz_S;
    const uint32_t a = side_a(s), b = side_b(s);
    // The delayed result, not the raw comparison, is passed back as the comparison's state.
    RunTR(&D.tUABS25ms, OverRelay(a, w.dU_fa_YY, w.dU_fa_YY_fh, S.bUABYY), dStep);
    S.bUABYY = D.tUABS25ms.boolTrip ? 1 : 0;
    fa_ev_follow(sw, BUS_YY, S.bUABYY, fa_ua_value(), fa_ub_value());
    RunTR(&D.tUBCS25ms, OverRelay(b, w.dU_fa_YY2, w.dU_fa_YY2_fh, S.bUBCYY), dStep);
    // Side B counts as live only with fa_start_hz set; without it bDBYY cannot become 1.
    S.bUBCYY = D.tUBCS25ms.boolTrip && R.run_stu.fa_start_hz;
    fa_ev_follow(sw, LINE_YY, S.bUBCYY, fa_ua_value(), fa_ub_value());
    // Latched here and not cleared with the voltage: it records that a side has been live, which
    // the loss decision below requires, so a line dead since start-up is not taken as a loss.
    if (S.bUABYY || S.bUBCYY) S.bCYY = 1;
    S.bDBYY = S.bUABYY && S.bUBCYY;
    fa_st(s_dbyy[sw], S.bDBYY);
    // The flag word is changed in a local copy and stored in one piece, so a reader in another
    // thread meets the old or the new word, not a mixture.
    USWST u = R.tSWST.uSWST;
    u.bFAWL = ui_ld(g_sw[sw].m2_max) < w.dT_wldz;
    rly_word_store(R.tSWST.uSWST.wfFlag, u.wfFlag);
    s_wy_a[sw] = LowRelay(ui_ld(g_sw_pub.m2_max[2]), w.dU_fa_WY, w.dU_fa_WY_fh, s_wy_a[sw]);
    s_wy_b[sw] = LowRelay(ui_ld(g_sw_pub.m2_max[3]), w.dU_fa_WY2, w.dU_fa_WY2_fh, s_wy_b[sw]);
    // With fa_start_hz off, side B is left out and the loss of side A alone is enough. In either
    // case bFAWL must hold, so the loss is not timed while the measured value is at or above
    // dT_wldz.
    RunTR(&R.tLostVot.tLostVotTime,
          s_wy_a[sw] && (s_wy_b[sw] || !R.run_stu.fa_start_hz) && w.bTT_fa_Lostfz && u.bFAWL, dStep);
    // Presence is tested again because live and lost use separate thresholds and timers; both must
    // agree before a loss is declared.
    const int pz = R.tLostVot.tLostVotTime.boolTrip && S.bCYY && !S.bUABYY && !S.bUBCYY;
    S.bPowerZ = D.uSdhz_L.bPowerZ = pz;
    fa_ev_follow(sw, DOUBLE_WY, pz);
}

namespace {

// Drops indications, requests and timers so that nothing pending acts when the logic comes back
// into force. The two state variables themselves are kept.
void not_in_force(int sw)
{
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    for (int j = 7; j <= 11; ++j) {
        UOCFLAG f = R.tOC[j].sta;
        f.bGj = f.bDzLed = 0;
        rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
    }
    fa_st(R.tU0TZ.bU0Led, 0);
    fa_st(R.tU0TZ.bU0GjLed, 0);
    // Rebuilt from the event row: while SF_BS stands and bDIHW is 0, the local open stays pending,
    // and the tie step takes it up again once the logic is in force.
    D.bDL_Tz = fa_ev_on(sw, fa_row::SF_BS) && !R.tSWST.uSWST.bDIHW;
    fa_st(D.bS_BSLed, 0);
    fa_st(D.bL_BSLed, 0);
    fa_unlock_s_bs(sw);
    D.bDL_Hz = 0;
    R.uRmtSW.bYHExecute_fa = 0;
    R.uRmtSW.bHandHz_fa = 0;
    fa_key_clear(sw);
    UVOT_U v = R.tLostVot.uLostVot;
    v.bSHWY = 0;
    rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
    D.bSDHZinit = 0;
    R.uRmtSW.bYTExecute = 0;
    R.uRmtSW.bHandTz = 0;
    for (TIMERELAY* t : {&D.tHw100ms100ms, &D.tTw100ms100ms, &D.tTz0ms1s, &D.tHz0ms1s, &D.tOnYLTime, &D.tUABL25ms,
                         &D.tUBCL25ms, &D.tOnHW_FA_JSTime})
        ResetTR(t);
    // The state survives, so its timer must restart; otherwise time gathered earlier would count
    // towards the next run.
    if (D.S_Status == S_XTIME) ResetTR(&D.tOnXSTime);
    if (D.S_Status == S_YTIME) ResetTR(&D.tOnYSTime);
}

// A trip decision not yet seen by the protection cycle keeps its bits.
void clear_starts(int sw)
{
    TRELAY_T& R = g_tRelay[sw];
    const uint8_t held = s_trip_hold[sw];
    for (int j = 7; j <= 9; ++j) {
        // With held equal to 0x02, j = 8 is skipped while the start and trip bits of tOC[7] and
        // tOC[9] are cleared.
        if (held & fa_hold_oc(j)) continue;
        UOCFLAG f = R.tOC[j].sta;
        f.bQD = f.bTz = 0;
        rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
    }
    if (!(held & FA_HOLD_LOSTVOT)) {
        UVOT_U v = R.tLostVot.uLostVot;
        v.bQD = v.bTz = 0;
        rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
    }
    if (!(held & FA_HOLD_U0)) {
        UU0_U z = R.tU0TZ.uZOV;
        z.bQD = z.bTz = 0;
        rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
    }
}

// Finds position changes that no known command explains and records them as hand or local
// operations.
void local_ops(int sw, uint32_t dStep)
{
    using namespace fa_row;
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    const URMTSW& c = R.uRmtSW;
    const int pos = R.run_stu.sw;
    // A change is recognised by the old position's timer still being tripped while the new
    // position is already read, so this relies on the timers dropping out with a delay.
    RunTR(&D.tHw100ms100ms, pos == 2, dStep);
    RunTR(&D.tTw100ms100ms, pos == 1, dStep);
    const UBHDZ z = R.uBHDZ;
    // Collects the known causes of an open; the timer keeps the cause standing after the request
    // has gone, so the position change that follows is not mistaken for a local one.
    RunTR(&D.tTz0ms1s, z.bBHT || c.bYTExecute || c.bHandTz || R.tgoc.bTzout, dStep);
    RunTR(&D.tHz0ms1s, z.bBHH || c.bYHExecute || c.bHandHz || R.tTQHz.uTQHz.bHz || R.tgoc.sta.bllhz, dStep);
    if (pos == 1 && D.tHw100ms100ms.boolTrip && !D.tTz0ms1s.boolTrip) {
        if (R.run_stu.kgyf) {
            dl_ope_event(sw, HAND_FZ);
        } else {
            dl_ope_event(sw, LOCAL_FZ);
            // Only the local case raises this request; the tie step turns it into the SF_BS lock.
            // bDL_Hz below is the counterpart that l_unlock consumes.
            D.bDL_Tz = 1;
        }
    } else if (pos == 2 && D.tTw100ms100ms.boolTrip && !D.tHz0ms1s.boolTrip) {
        if (R.run_stu.kgyf) {
            dl_ope_event(sw, HAND_HZ);
        } else {
            dl_ope_event(sw, LOCAL_HZ);
            D.bDL_Hz = 1;
        }
        D.uSdhz_L.bX_HZEvent = 0;
    }
}

// ---- tie step ---------------------------------------------------------------------

void l_clear(USDHZ_U& L) { L.wfFlag = 0; }

// Used on leaving a state, so that flashes and part-run timers of the old state do not count in
// the new one.
void short_resets(TSDHZ_T& D)
{
    for (TIMERELAY* t : {&D.tUFABL25ms, &D.tUFBCL25ms, &D.tUFABL80ms, &D.tUFBCL80ms, &D.tFREQAB25ms_LCY,
                         &D.tFREQBC25ms_LCY})
        ResetTR(t);
    D.uSdhz_L.bUABFlash = D.uSdhz_L.bUBCFlash = 0;
}

// Handles an unlock key or a close that happened outside the state machine. A return of 1 means
// the request is done or still waiting, and the caller then skips the state machine for this pass.
int l_unlock(int sw, uint32_t dStep, const TSET* s)
{
    using namespace fa_row;
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& L = D.uSdhz_L;
    URMTSW& c = R.uRmtSW;
    const TSETSW& w = s->tSwSet[sw];
    const int key = fa_key(sw);
    const int cmd = c.bYHExecute_fa || c.bHandHz_fa;
    if (!(cmd || key || D.bDL_Hz || c.bYH_fajs_flag)) return 0;
    // Latches the command, so the request outlives it while the voltage wait below takes several
    // passes.
    if (cmd) c.bYH_fajs_flag = 1;
    // A BUS_CY or LINE_CY lock is released only after voltage has been present for tOnJSTime; with
    // both sides dead the timer is not advanced.
    if (fa_ev_on(sw, BUS_CY) || fa_ev_on(sw, LINE_CY)) {
        if (!L.bUABYY && !L.bUBCYY) return 1;
        RunTR(&D.tOnJSTime, 1, dStep);
        if (!D.tOnJSTime.boolTrip) return 1;
    }
    UVOT_U v = R.tLostVot.uLostVot;
    // Remembers a close onto two dead sides; such a close skips the Y window and goes to
    // L_RELAYON, which waits for the first voltage.
    v.bSHWY = !L.bUABYY && !L.bUBCYY;
    int next;
    if (R.tSWST.uSWST.bDIHW || c.bYH_fajs_flag) {
        ResetTR(&D.tOnYLTime);
        if (!w.bTT_fa_shbs) fa_ev_set(sw, SH_BS);
        next = L_YL_TIME;
        if (v.bSHWY) {
            next = L_RELAYON;
            L.bPowerZ = 0;
            // bPowerZ is derived from this timer on each pass; without the reset the old loss
            // would come back and trip the fresh close.
            ResetTR(&R.tLostVot.tLostVotTime);
        }
    } else {
        ResetTR(&D.tOnYLTime);
        next = L_INIT;
    }
    rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
    fa_l_state_change(sw, next);
    ResetTR(&D.tOnJSTime);
    l_clear(L);
    fa_st(D.bL_BSLed, 0);
    SignalReset_now(0, 1);
    fa_close_led(sw);
    if (key) {
        SignalReset_now(0, 0);
        fa_ev_set(sw, RG_JS);
        for (int row : {LL_JS, HZ_JS, U0_ALM}) fa_ev_clr(sw, row);
    } else {
        if (fa_ev_on(sw, BSHZ)) fa_ev_set(sw, HZ_JS);
        fa_ev_clr(sw, LL_JS);
        fa_ev_clr(sw, RG_JS);
    }
    fa_key_clear(sw);
    D.bDL_Hz = 0;
    c.bYHExecute_fa = 0;
    c.bHandHz_fa = 0;
    c.bYH_fajs_flag = 0;
    // These include all the rows fa_check_all_l_bs looks at, so BSHZ can fall in the tail of
    // fa_l_run unless a GOOSE lock still stands.
    for (int row : {SF_BS, BUS_CY, LINE_CY, HHGZ, HH_U0, HZBS}) fa_ev_clr(sw, row);
    return 1;
}

// The usual path is L_INIT, L_BS_STATE with both sides live, L_USUAL, L_XLTIME after one side is
// lost, then L_YL_TIME and L_RELAYON after the close. Unexpected conditions mostly lead back to
// L_INIT, which resets the timers and picks the path again.
void fa_l_status_run(int sw, uint32_t dStep, const TSET* s)
{
    using namespace fa_row;
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& L = D.uSdhz_L;
    const TSETSW& w = s->tSwSet[sw];
    const USWST st = R.tSWST.uSWST;
    auto change = [&](int n) { fa_l_state_change(sw, n); };
    const int fm = L.bGL_II || L.bGL || L.bJD;
    switch (D.L_Status) {
    case L_INIT: {
        for (TIMERELAY* t : {&D.tOnXLTime, &D.tOnYLTime, &D.tOnZLTime, &D.tFREQLAB25ms, &D.tFREQLBC25ms,
                             &D.tL_RELAYONL3s})
            ResetTR(t);
        R.uRmtSW.bYH_fajs_flag = 0;
        run_stu_set(R.run_stu.fa_ll_cd, 0);
        // Remembers the live side, 1 for A and 0 for B; with both live it is 1. Later states use
        // it to tell which side has returned.
        if (L.bYY) L.bPower = L.bUABYY;
        for (int row : {LL_XL, SD_FZ, GL, GL2, LX, SH_BS, HH_U0}) fa_ev_clr(sw, row);
        if (L.bDBYY) {
            short_resets(D);
            change(st.bDIHW ? L_YL_TIME : L_BS_STATE);
        } else if (L.bOneLostV && st.bDIHW) {
            short_resets(D);
            change(L_YL_TIME);
        }
        break;
    }
    case L_BS_STATE: {
        RunTR(&D.tOnYLTime, 1, dStep);
        // Zero-sequence voltage restarts the wait on each pass, so the full time must run without
        // it before the tie is armed.
        if (L.bOverU0 && (w.bTT_fa_U0Tz || w.bTT_fa_U0Gj)) ResetTR(&D.tOnYLTime);
        fa_ev_set(sw, DOUBLE_BS);
        if (D.tOnYLTime.boolTrip) {
            // During a PT alarm the state stays here with its timer elapsed and arms as soon as
            // the alarm has gone.
            if (!pt_dx(w)) {
                run_stu_set(R.run_stu.fa_ll_cd, 1);
                short_resets(D);
                fa_close_led(sw);
                fa_ev_clr(sw, HHGZ);
                change(L_USUAL);
                // Must come before the clearing loop, since it asks for the rows that loop
                // removes.
                if (fa_ev_on(sw, BUS_CY) || fa_ev_on(sw, LINE_CY)) fa_ev_set(sw, LL_JS);
                for (int row : {BUS_CY, LINE_CY, SF_BS, HH_U0, HHGZ}) fa_ev_clr(sw, row);
                L.bLockUFlash = 0;
            }
        } else if (L.bOneLostV) {
            // tOnYLTime is not reset here, so if the voltage returns within the Z time the Y wait
            // goes on from where it stopped.
            ResetTR(&D.tOnZLTime);
            change(L_Y_ZTIME);
            fa_ev_clr(sw, DOUBLE_BS);
        }
        break;
    }
    case L_Y_ZTIME:
        RunTR(&D.tOnZLTime, 1, dStep);
        if (D.tOnZLTime.boolTrip) {
            ResetTR(&D.tOnYLTime);
            l_clear(L);
            change(L_INIT);
        } else if (L.bDBYY) {
            ResetTR(&D.tOnZLTime);
            change(L_BS_STATE);
        }
        break;
    case L_USUAL:
        if (L.bOneLostV) {
            // The remaining side also selects the permission: with A live and B lost, bPower is 1
            // and bTT_fa_lineoff decides; with that setting at 0 the tie returns to L_INIT instead
            // of timing a close.
            L.bPower = L.bUABYY;
            ResetTR(&D.tOnYLTime);
            ResetTR(&D.tUFDBTime);
            short_resets(D);
            const int on = L.bUABYY ? w.bTT_fa_lineoff : w.bTT_fa_poweroff;
            change(on ? L_XLTIME : L_INIT);
            fa_ev_clr(sw, DOUBLE_BS);
        } else if (!L.bYY) {
            change(L_INIT);
        }
        break;
    case L_XLTIME: {
        fa_ev_clr(sw, DOUBLE_BS);
        int may;
        // With the frequency check on, a live side counts only after its own frequency has been
        // good for the timer's delay.
        if (s->bTT_judgeFreq) {
            RunTR(&D.tFREQLAB25ms, freq_ok(0), dStep);
            RunTR(&D.tFREQLBC25ms, freq_ok(1), dStep);
            may = (L.bUABYY && D.tFREQLAB25ms.boolTrip) || (L.bUBCYY && D.tFREQLBC25ms.boolTrip);
        } else {
            may = L.bUABYY || L.bUBCYY;
        }
        // Without a usable voltage the timer is not called and keeps its elapsed time; a PT alarm
        // instead feeds it a false input.
        if (may && !L.bOppositeYY) RunTR(&D.tOnXLTime, !pt_dx(w), dStep);
        RunTR(&D.tOnZLTime, 1, dStep);
        // Marks zero-sequence voltage that existed before the close. L_YL_TIME then does not trip
        // on it, since the close did not cause it.
        if (L.bOverU0 && (w.bTT_fa_U0Tz || w.bTT_fa_U0Gj)) fa_ev_set(sw, HQ_U0, u0_max());
        if (L.bUABFlash || L.bUBCFlash || L.bDBYY) {
            // The lost side has come back. With bPower = 1 side A stayed live, so bUBCFlash is set
            // and bUABFlash cleared; with bPower = 0 it is the reverse.
            if (L.bDBYY) {
                L.bUABFlash = !L.bPower;
                L.bUBCFlash = L.bPower;
            }
            ResetTR(&D.tOnYLTime);
            fa_w4_put(L, FA_W4_SNCHANGE, L.bUABFlash);
            change(L_XL_ZTIME);
        } else if (D.tOnXLTime.boolTrip && L.bOneLostV) {
            // Only requests the close; the tail of fa_l_run times this flag and turns it into bHz.
            L.bRLONFLAG = 1;
            soe_record_ev(fa_code(sw, LL_XL), 1, 0, 0, 0);
            ResetTR(&D.tOnYLTime);
            ResetTR(&D.tFREQLAB25ms);
            ResetTR(&D.tFREQLBC25ms);
            TempBSTZ[sw] = 0;
            change(L_YL_TIME);
            // Kept for L_RELAYON, which reports zero-sequence voltage only if it was absent at the
            // moment of closing.
            L.bXOverUo = L.bOverU0;
        } else if ((D.tOnXLTime.boolTrip && !L.bOneLostV) || (!D.tOnXLTime.boolTrip && L.bPowerZ)) {
            // Both sides are dead after the full time, or a loss was declared before it ended:
            // there is no source to close from, so the attempt is dropped.
            l_clear(L);
            change(L_INIT);
        }
        break;
    }
    case L_XL_ZTIME: {
        RunTR(&D.tOnYLTime, 1, dStep);
        const int r64 = fa_ev_on(sw, BUS_CY), r65 = fa_ev_on(sw, LINE_CY);
        // Once a lock row stands, the state is held beyond the Y time until the locked side has
        // been live for tOnJSTime. Without a lock, the elapsed time simply returns the tie to
        // L_INIT.
        if (!D.tOnYLTime.boolTrip || r64 || r65) {
            // The returned voltage has failed again inside the window, so the side that returned
            // is locked: bUBCFlash gives LINE_CY, bUABFlash gives BUS_CY.
            if (L.bOneLostV || L.bPowerZ) {
                if (L.bUABFlash) fa_ev_set(sw, BUS_CY);
                if (L.bUBCFlash) fa_ev_set(sw, LINE_CY);
            }
            if ((L.bUABYY && fa_ev_on(sw, BUS_CY)) || (L.bUBCYY && fa_ev_on(sw, LINE_CY))) {
                RunTR(&D.tOnJSTime, 1, dStep);
                if (D.tOnJSTime.boolTrip) {
                    fa_ev_clr(sw, BUS_CY);
                    fa_ev_clr(sw, LINE_CY);
                    l_clear(L);
                    change(L_INIT);
                    ResetTR(&D.tUABL25ms);
                    ResetTR(&D.tUBCL25ms);
                }
            } else {
                ResetTR(&D.tOnJSTime);
            }
        } else {
            l_clear(L);
            change(L_INIT);
        }
        break;
    }
    case L_RELAYON: {
        UVOT_U v = R.tLostVot.uLostVot;
        if (v.bSHWY && !w.bTT_fa_shbs) {
            // After a close onto two dead sides there is nothing to judge; the supervision time
            // below starts only with the first voltage.
            if (!L.bYY) break;
            v.bSHWY = 0;
            rly_word_store(R.tLostVot.uLostVot.wfFlag, v.wfFlag);
            if (L.bPowerZ && st.bHZWZ && st.bFAWL) {
                fa_sw_opt(sw, SD_FZ);
                l_clear(L);
                change(L_INIT);
                break;
            }
        }
        R.uRmtSW.bYH_fajs_flag = 0;
        // Inside this time new zero-sequence voltage is reported; after it, the open position
        // bTZWZ ends the state.
        RunTR(&D.tL_RELAYONL3s, 1, dStep);
        if (D.tL_RELAYONL3s.boolTrip) {
            if (st.bTZWZ) {
                l_clear(L);
                change(L_INIT);
                break;
            }
        } else {
            UU0_U z = R.tU0TZ.uZOV;
            z.bU0Ov = L.bOverU0 && !L.bXOverUo;
            rly_word_store(R.tU0TZ.uZOV.wfFlag, z.wfFlag);
        }
        if (L.bPowerZ && st.bFAWL) {
            if (st.bHZWZ) fa_sw_opt(sw, SD_FZ);
            l_clear(L);
            change(L_INIT);
        }
        break;
    }
    case L_YL_TIME: {
        // The breaking-current block of this switch only: another switch's block
        // says nothing about this one's Y window.
        if (R.bBSTZ) TempBSTZ[sw] = 1;
        else RunTR(&D.tOnYLTime, L.bYY, dStep);
        // With bTT_fa_Icheck set this is 0, and a loss of voltage is judged only by the last
        // branch, after the close-failure and elapsed-time tests.
        const int vtok = !w.bTT_fa_Icheck && L.bPowerZ && st.bFAWL;
        const int fault = fm && w.bTT_fa_gzTz;
        // No trip while bBSTZ stands. A block seen earlier in the window is remembered in TempBSTZ
        // and trips once it has gone, even if the fault flags have dropped by then.
        if (!R.bBSTZ && ((L.bOverU0 && w.bTT_fa_U0Tz && !fa_ev_on(sw, HQ_U0)) || vtok || fault || TempBSTZ[sw])) {
            fa_sw_opt(sw, vtok ? SD_FZ : HHGZ);
            TempBSTZ[sw] = 0;
            ResetTR(&D.tUABL25ms);
            ResetTR(&D.tUBCL25ms);
            L.bDBYY = 0;
            change(L_INIT);
        } else if (fa_ev_on(sw, HZ_FAIL)) {
            change(L_INIT);
        } else if (D.tOnYLTime.boolTrip) {
            TempBSTZ[sw] = 0;
            change(L_RELAYON);
            // Supervision after the close makes sense only for a switch reported closed; otherwise
            // the second change replaces the first at once.
            if (!st.bHZWZ) change(L_INIT);
        } else if (L.bPowerZ && st.bFAWL && !R.bBSTZ) {
            fa_sw_opt(sw, SD_FZ);
            TempBSTZ[sw] = 0;
            ResetTR(&D.tUABL25ms);
            ResetTR(&D.tUBCL25ms);
            L.bDBYY = 0;
            change(L_INIT);
        }
        break;
    }
    default:
        break;
    }
}

// The GOOSE codes are absolute and lock every tie; the rows belong to this switch.
int fa_check_all_l_bs(int sw)
{
    using namespace fa_row;
    int bs = 0;
    for (int row : {BUS_CY, LINE_CY, HHGZ, HH_U0, SF_BS}) bs |= fa_ev_on(sw, row);
    bs |= soe_check(FA_CODE_GOOSE_GZ) || soe_check(FA_CODE_GOOSE_FZ);
    return bs;
}

// The X and Y lamps come from different states, so they are not lit together; bLockUFlash
// suppresses the Y lamp only.
void fa_ls_led(int sw)
{
    const TSDHZ_T& D = g_tRelay[sw].tSDHZ;
    const int st = D.L_Status;
    const int y = (st == L_BS_STATE || st == L_Y_ZTIME || st == L_YL_TIME) && !D.uSdhz_L.bLockUFlash;
    led_set_sw(sw, 9, st == L_XLTIME ? 3 : 0);
    led_set_sw(sw, 10, y ? 3 : 0);
    led_set_sw(sw, 21, st == L_XLTIME ? 3 : y ? 1 : 0);
}

}  // namespace

// The order matters: presence bits first, then the open request, then unlock or state machine, and
// last the tail, which acts on the flags they leave.
void fa_l_run(int sw, uint32_t dStep)
{
    using namespace fa_row;
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    USDHZ_U& L = D.uSdhz_L;

    // 1. voltage presence of the tie
    RunTR(&D.tUABL25ms, OverRelay(side_a(s), w.dU_fa_YY, w.dU_fa_WY, L.bUABYY), dStep);
    // The tie falls back at the loss threshold dU_fa_WY, not at the return value used for the
    // uSdhz_S bits, so the two presence bits of one side can differ.
    L.bUABYY = D.tUABL25ms.boolTrip ? 1 : 0;
    RunTR(&D.tUBCL25ms, OverRelay(side_b(s), w.dU_fa_YY2, w.dU_fa_WY2, L.bUBCYY), dStep);
    L.bUBCYY = D.tUBCL25ms.boolTrip ? 1 : 0;
    L.bDBYY = L.bUABYY && L.bUBCYY;
    L.bOneLostV = L.bUABYY != L.bUBCYY;
    L.bYY = L.bUABYY || L.bUBCYY;
    // If A was remembered (bPower = 1) and now only B is live, the supply is opposite. It blocks
    // the X timer only with both the poweron and lineon settings on.
    const int only_a = L.bUABYY && !L.bUBCYY, only_b = L.bUBCYY && !L.bUABYY;
    RunTR(&D.tOpsiteYY100ms, (only_a && !L.bPower) || (only_b && L.bPower), dStep);
    L.bOppositeYY = D.tOpsiteYY100ms.boolTrip && w.bTT_fa_poweron && w.bTT_fa_lineon;

    // 2. an open by command or locally
    if (R.uRmtSW.bYTExecute || R.uRmtSW.bHandTz || D.bDL_Tz) {
        // An open by command or by hand locks the tie. The clear below also wipes this pass's
        // presence bits, so the code that follows sees both sides as dead until the next pass.
        fa_ev_set(sw, SF_BS);
        D.bDL_Tz = 0;
        fa_l_state_change(sw, L_INIT);
        l_clear(L);
    }
    // 3. unlock or close completion; 4. state machine
    if (!l_unlock(sw, dStep, s)) {
        // The state machine starts only after voltage has been seen once; the latch then holds
        // until the logic goes out of force.
        if (L.bYY) D.bSDHZinit = 1;
        if (D.bSDHZinit) fa_l_status_run(sw, dStep, s);
    }

    // 5. tail
    const int st = D.L_Status;
    // While bLockY is 1 the lock lamp is forced on and the BSHZ row is left as it was; only when
    // it is 0 do both follow the actual locks.
    if (st == L_INIT) L.bLockY = L.bYY ? 1 : L.bLockUFlash;
    else if (st == L_BS_STATE) L.bLockY = !D.tOnYLTime.boolTrip || L.bLockUFlash;
    else L.bLockY = L.bLockUFlash;
    if (!L.bLockY) {
        const int bs = fa_check_all_l_bs(sw);
        fa_ev_follow(sw, BSHZ, bs);
        fa_st(D.bL_BSLed, bs);
    } else {
        fa_st(D.bL_BSLed, 1);
    }
    fa_ls_led(sw);
    RunTR(&D.tHzS100ms, L.bRLONFLAG, dStep);
    // The old value gives the edges: the rising one records the close and drops bRLONFLAG, so the
    // timer input goes false and bHz ends as a pulse.
    const int was = L.bHz;
    L.bHz = D.tHzS100ms.boolTrip ? 1 : 0;
    RunTR(&D.tTSDHzHJS, L.bHz && R.tSWST.uSWST.bTZWZ, dStep);
    USWST u = R.tSWST.uSWST;
    u.bSDJS = D.tTSDHzHJS.boolTrip && !u.bTZWZ;
    rly_word_store(R.tSWST.uSWST.wfFlag, u.wfFlag);
    if (L.bHz && !was) {
        soe_record_ev(fa_code(sw, LL_HZ), 1, fa_ua_value(), fa_ub_value(), 0);
        L.bHZEvent = 1;
        L.bX_HZEvent = 1;
        L.bRLONFLAG = 0;
    } else if (!L.bHz && was) {
        soe_record_ev(fa_code(sw, LL_HZ), 0, 0, 0, 0);
        L.bHZEvent = 0;
    }
}

void FA_Run(uint32_t dStep)
{
    const int sw = int(g_protect.sw);
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    TRELAY_T& R = g_tRelay[sw];
    TSDHZ_T& D = R.tSDHZ;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (!D.bInitUF) {
        // The flag is kept per switch, so the start-up copy is made at the first cycle of each
        // one.
        fa_UFDI_Init();
        D.bInitUF = 1;
    }
    run_vol_refersh(sw, dStep);
    if (!fa_vt_in_force(sw, s)) return not_in_force(sw);
    // While bBSTZ blocks opening, the start and trip bits are kept from pass to pass.
    if (!R.bBSTZ) clear_starts(sw);
    fa_RstUFDI(sw);
    fa_s_Dataset(sw, dStep);
    using namespace fa_row;
    const URMTSW& c = R.uRmtSW;
    if (c.bYTExecute) dl_ope_event(sw, RMT_FZ);
    if (c.bYHExecute) dl_ope_event(sw, RMT_HZ);
    if (c.bHandTz) dl_ope_event(sw, HAND_FZ);
    if (c.bHandHz) dl_ope_event(sw, HAND_HZ);
    local_ops(sw, dStep);
    fa_status_print(sw);
    if (!R.run_stu.fa_ls) {
        fa_s_run(sw, dStep);
        // Must be asked before the tie is parked, because parking overwrites the state it depends
        // on.
        if (D.L_Status == L_XL_ZTIME) fa_rstbs_soe(sw);
        fa_l_state_change(sw, L_INIT);
        fa_st(D.bL_BSLed, 0);
        return;
    }
    if (R.run_stu.bsfal) {
        fa_l_state_change(sw, L_INIT);
        return;
    }
    // Parks the sectionalizer once on the change to tie operation; its flags, voltage presence
    // included, are refreshed on the next pass.
    if (D.S_Status != S_USUAL) {
        fa_s_state_change(sw, S_USUAL);
        D.uSdhz_S.wfFlag = 0;
        fa_st(D.bS_BSLed, 0);
    }
    fa_l_run(sw, dStep);
}

// ---- interlocks -------------------------------------------------------------------

int fa_bs_fz(int sw)
{
    // A 1 refuses the open; an invalid switch number gives no block.
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    if (fa_vt_in_force(sw) && rly_word_load(g_tRelay[sw].bBSTZ)) {
        rt_printf("遮断电流，禁止分闸\r\n");
        return 1;
    }
    return 0;
}

int fa_bs_hz(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (!fa_vt_in_force(sw, s)) return 0;
    // Asked by the remote-control service too: whole words and bytes only.
    const TRELAY_T& R = g_tRelay[sw];
    // Both sides live refuses a close for sectionalizer and tie alike, and depends on
    // bTT_fa_scyy_bs, not on bTT_bs_ykon as the tests below do.
    if ((fa_ev_on(sw, fa_row::DOUBLE_BS) || rly_word_load(s_dbyy[sw])) && s->tSwSet[sw].bTT_fa_scyy_bs) {
        rt_printf("FA双侧有压，禁止合\r\n");
        return 1;
    }
    if (run_stu_get(R.run_stu.fa_ls)) {
        if (rly_word_load(R.tSDHZ.bL_BSLed) && s->bTT_bs_ykon) {
            rt_printf("联络双侧有压，禁止合闸\r\n");
            return 1;
        }
        return 0;
    }
    if (fa_ev_on(sw, fa_row::BSHZ) && s->bTT_bs_ykon) {
        rt_printf("FA闭锁合闸，禁止合\r\n");
        return 1;
    }
    return 0;
}

int get_power_on_dir(int) { return 0; }

int fa_check_auto_l_bs(int sw) { return fa_ev_on(sw, fa_row::SF_BS); }

// Locks closing after repeated opens within a time window, and lifts the lock by key.
void Pro_hzbs(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    THZBS_T& H = R.thzbs;
    const int pos = R.run_stu.sw;
    RunTR(&H.tTw100ms100ms, pos == 2, dStep);
    if (pos == 1 && fa_ev_on(sw, fa_row::HZBS)) H.fztimes = 0;
    RunTR(&H.tBSHZTime, H.fztimes != 0, dStep);
    const int chain = fa_vt_chain(sw, s);
    if (chain && w.bTT_hzbs && !H.tBSHZTime.boolTrip) {
        // Below the limit the count and window go on. With hzbstimes = 3, counts 1 and 2 jump past
        // the reset and 3 sets the lock; if the window ends first, the count returns to 0 without
        // a lock.
        if (H.fztimes < w.hzbstimes) goto unlock;
        R.bBSHZ = 1;
        if (!fa_ev_on(sw, fa_row::HZBS)) {
            soe_record_ev(fa_code(sw, fa_row::HZBS), 1, 0, 0, 0);
            // Row 90 is part of the saved lock word, so both setting and clearing it request a
            // save.
            fa_s_set_savestatus(sw);
        }
    }
    H.fztimes = 0;
    ResetTR(&H.tBSHZTime);
    if (!w.bTT_hzbs) return;
unlock:
    // Only looks at the key without consuming it, so the FA step can still use it.
    if (fa_key(sw)) {
        if (H.fztimes) rt_printf("js:连续分闸闭锁\r\n");
        R.bBSHZ = 0;
        H.fztimes = 0;
        ResetTR(&H.tBSHZTime);
        if (fa_ev_on(sw, fa_row::HZBS)) {
            soe_record_ev(fa_code(sw, fa_row::HZBS), 0, 0, 0, 0);
            fa_s_set_savestatus(sw);
        }
    }
}
