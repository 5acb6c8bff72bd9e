// run_stu.cpp — the run status: the configured digital inputs turned into the
// status flags of the station and of every switch (each protection pass), the
// supervision of position, spring, control circuit, current transformers and
// battery, the four-key remote-control keypad of the panel, and the action
// summary of the main loop.
#include "run_stu_priv.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_shim.h"
#include "dido.h"
#include "equ.h"
#include "hs_log.h"
#include "plat_path.h"
#include "pro_reset_priv.h"
#include "protect_rec.h"
#include "relay_elem_priv.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "run_set.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui_priv.h"
#include "time_relay.h"
#include "watchdog.h"

// Turns digital inputs into status flags through the configuration row stored for each input, and
// derives supervision states and events from flags, currents and voltages. run_status_init sets
// the defaults for inputs that are not configured and must come before the cyclic
// run_status_check, which writes configured flags and leaves those defaults standing.
// app_action_result later condenses the protection elements' flags into display states per switch
// and one for the station. Flags shared between threads go through the relaxed helpers st and ld,
// and each user of the settings acquires and releases its own reference.
run_stu g_run_stu;
rmt_oprate g_rmt_op;
TIMERELAY g_tJLSDTime;
uint32_t rmtpair_dely[2][2];
// Copy of the station inputs' configuration rows, taken once in run_status_init; 0xFFFF means not
// configured.
uint16_t g_di_index[PUB_DI_NUM];

// Type and name go into the file written by _create_instu_file; the flag pointers stay in memory.
const instu_desc_row g_instu_desc[INSTU_NUM] = {
    {0, "重合充电", &g_run_stu.cd},
    {1, "交流失电", &g_run_stu.dcjlsd},
    {2, "交流失电带延时", &g_run_stu.dcjlsd_t},
};

namespace {

constexpr uint16_t kNoCfg = 0xFFFF;

// Reset input armed: seen off since it last acted (or since start-up: an input
// already on at start-up waits for its first off).
int s_fg_armed = 0;
// Device-reset input seen off since start: only a rising edge restarts the board.
int s_reset_armed = 0;
// -1 means no reading yet, which lets supply_log stay silent when the first reading is off.
int s_dcjlsd_last = -1;

// An input without a configuration reads as off. Code that inverts an input must therefore test
// its configuration first, or a missing input would look active.
int cfg_on(uint16_t row)
{
    if (row == kNoCfg || g_equ_config_di == nullptr || g_equ_config == nullptr || row >= g_equ_config->di_num)
        return 0;
    const equ_config_di& c = g_equ_config_di[row];
    return dido_di_is_on(c.slot, c.index) ? 1 : 0;
}
// An index outside the configuration (none loaded, or the switch records not
// built from it) counts as not configured.
// Set when the initialisation found no slots: then no input counts as configured.
int s_no_slots = 0;
// Requires a loaded configuration with slots, finished switch records and a row inside the table.
// Until then the flags keep their defaults.
bool row_cfg(uint16_t row)
{
    return !s_no_slots && g_sw_init.load(std::memory_order_acquire) != 0 && row != kNoCfg && g_equ_config_di != nullptr && g_equ_config != nullptr && row < g_equ_config->di_num;
}
bool pub_cfg(int k) { return row_cfg(g_sw_pub.di_cfg_index[k]); }
int pub_on(int k) { return cfg_on(g_sw_pub.di_cfg_index[k]); }
bool sw_cfg(int sw, int k) { return row_cfg(g_sw[sw].di_cfg_index[k]); }
int sw_on(int sw, int k) { return cfg_on(g_sw[sw].di_cfg_index[k]); }

// Relaxed access keeps each single flag whole between threads but orders nothing between two
// flags. Values that must be seen together belong in one word, as with uSWST.
template <class T> void st(T& f, T v) { std::atomic_ref<T>(f).store(v, std::memory_order_relaxed); }
template <class T> T ld(const T& f) { return std::atomic_ref<T>(const_cast<T&>(f)).load(std::memory_order_relaxed); }

// Compares the condition with the event's present state and records a change only, so it can be
// called in every pass without filling the event store.
void ev_follow_code(uint16_t code, int cond)
{
    const int on = soe_check(code);
    if (cond && !on) soe_record_ev(code, 1, 0, 0, 0);
    else if (!cond && on) soe_record_ev(code, 0, 0, 0, 0);
}

// Logs both supplies on a change. A first reading of off is just remembered; a first reading of on
// is logged as a main power loss.
void supply_log(int on)
{
    if (on == s_dcjlsd_last) return;
    if (s_dcjlsd_last != -1 || on) {
        if (on) {
            load_hs_log_rcd(6, 1, nullptr, "Main power disconnect", 0);
            load_hs_log_rcd(7, 1, nullptr, "Standby power supply", 1);
        } else {
            load_hs_log_rcd(6, 1, nullptr, "Main power supply", 1);
            load_hs_log_rcd(7, 1, nullptr, "Standby power disconnect", 0);
        }
    }
    s_dcjlsd_last = on;
}

// Evaluates the keypad in two stages: the first turns presses into one-shot key_en marks, the
// second is a small state machine. Key 2 opens a time window, inside which key 1 leads to command
// 2 and key 4 to command 1. Key 3 gives command 3 without the window.
void rmt_key_app(uint32_t dStep)
{
    rmt_oprate& k = g_rmt_op;
    const uint8_t key = k.key.load(std::memory_order_relaxed);
    // A key counts after its release: seen alone it goes to step 1, gone it goes to step 2, and
    // the following pass sets key_en. Since the whole byte is compared, two keys held together
    // (for example 1 + 2 = 3) match neither key.
    for (int i = 0; i < 4; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        switch (k.step[i]) {
        case 0: if (key == bit) k.step[i] = 1; break;
        case 1: if (key != bit) k.step[i] = 2; break;
        default: k.step[i] = 0; k.key_en[i] = 1; break;
        }
    }
    switch (k.stu) {
    case 0:
        if (k.key_en[1]) {
            k.key_en[1] = 0;
            k.stu = 1;
            ResetTR(&k.tTULK3STime);
        }
        // Presses of keys 1 and 4 outside the window are discarded, so they cannot take effect
        // once key 2 opens it.
        k.key_en[0] = k.key_en[3] = 0;
        break;
    case 1:
        RunTR(&k.tTULK3STime, 1, dStep);
        // The end of the window is tested before the keys, so a press arriving in the same pass is
        // lost.
        if (k.tTULK3STime.boolTrip) {
            k.stu = 0;
            ResetTR(&k.tTULK3STime);
        } else if (k.key_en[0]) {
            k.key_en[0] = 0;
            k.stu = 2;
            ResetTR(&k.tTULK3STime);
        } else if (k.key_en[3]) {
            k.key_en[3] = 0;
            k.stu = 3;
            ResetTR(&k.tTULK3STime);
        }
        // A repeated key 2 is dropped and does not lengthen the running window.
        k.key_en[1] = 0;
        break;
    case 2: k.cmd = 2; k.stu = 0; break;
    case 3: k.cmd = 1; k.stu = 0; break;
    default: k.stu = 0; break;
    }
    // Stands after the state machine, so command 3 replaces a command set in the same pass.
    if (k.key_en[2]) {
        k.key_en[2] = 0;
        k.cmd = 3;
    }
}

// Evaluates one switch: inputs first, then position, then the timers and events built on them. The
// order matters, as later steps read flags that earlier ones have just stored.
void sw_part(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    RUN_STU_SW& r = R.run_stu;
    const auto& ss = s->tSwSet[sw];
    // Stores a flag only when its input is configured; otherwise the default from run_status_init
    // would be overwritten in the first pass.
    auto put = [&](uint8_t& f, int k, int v) {
        if (sw_cfg(sw, k)) st(f, uint8_t(v));
    };
    const bool chw = sw_cfg(sw, 0), ctw = sw_cfg(sw, 1);
    if (chw && ctw) {
        st(r.hw, uint8_t(sw_on(sw, 0)));
        st(r.tw, uint8_t(sw_on(sw, 1)));
        // Encodes both contacts in one number: 1 is open, 2 is closed, 0 means neither contact and
        // 3 both. do_execute's synchro watch compares this value with 2.
        st(r.sw, uint8_t(r.tw + 2 * r.hw));
    } else if (chw || ctw) {
        // With a single contact the other one is taken as its opposite, so the position is 1 or 2
        // and a contact disagreement cannot show.
        const int closed = chw ? sw_on(sw, 0) : !sw_on(sw, 1);
        st(r.hw, uint8_t(closed));
        st(r.tw, uint8_t(!closed));
        st(r.sw, uint8_t(closed ? 2 : 1));
    } else {
        st(r.sw, uint8_t(0));
    }
    put(r.hzw, 8, sw_on(sw, 8));
    put(r.tzw, 7, sw_on(sw, 7));
    put(r.qyd, 6, sw_on(sw, 6));
    put(r.pt1uf, 9, sw_on(sw, 9));
    put(r.pt2uf, 10, sw_on(sw, 10));
    put(r.kzdx, 22, sw_on(sw, 22));
    // Input 4 reports the uncharged spring directly; input 5 reports the opposite and is inverted.
    // Input 4 wins when both are configured.
    if (sw_cfg(sw, 4)) st(r.wcn, uint8_t(sw_on(sw, 4)));
    else if (sw_cfg(sw, 5)) st(r.wcn, uint8_t(!sw_on(sw, 5)));
    put(r.bhztt, 13, !sw_on(sw, 13));
    // Uses bhztt as stored one line earlier, so the general strap has to be evaluated before this
    // one and before fatt and fa_g_tt.
    put(r.bhtt, 14, sw_on(sw, 14) && r.bhztt);
    if (sw_cfg(sw, 16)) st(r.fatt, uint8_t((sw_on(sw, 16) && r.bhztt) && !(sw_cfg(sw, 25) && sw_on(sw, 25))));
    else if (sw_cfg(sw, 25) && sw_on(sw, 25)) st(r.fatt, uint8_t(0));
    put(r.fa_g_tt, 17, sw_on(sw, 17) && r.bhztt);
    put(r.chzyb, 15, sw_on(sw, 15));
    put(r.fa_ls, 18, sw_on(sw, 18));
    put(r.bsch, 20, sw_on(sw, 20));
    put(r.bTQ, 21, !sw_on(sw, 21));
    put(r.freq_vol, 26, !sw_on(sw, 26));
    put(r.safe_auto, 31, sw_on(sw, 31));
    put(r.kgyf, 19, sw_on(sw, 19));

    TSWST& W = R.tSWST;
    USWST u;
    // Works on a local copy and stores the word once after step 8. It starts from the previous
    // pass because bSXWL and bCYY feed their last state back into their own evaluation.
    u.wfFlag = rly_word_load(W.uSWST.wfFlag);
    const uint32_t iwl = s->dIWL_SQR[sw];
    const uint32_t m2i0 = ui_ld(g_ui[ui_sw_chn(sw, UI_I0)].m2[0]);
    // 1. no current and position
    u.bSXWL = (LowRelay(ui_ld(g_sw[sw].m2_max), iwl, iwl, u.bSXWL) && LowRelay(m2i0, iwl, iwl, 1)) ? 1 : 0;
    u.bDIHW = r.sw == 2;
    u.bDITW = r.sw == 1;
    u.bTZWZ = u.bDITW && u.bSXWL;
    // Current alone is enough to count as closed, while open needs both the contact and no
    // current. An open contact with current flowing thus gives bHZWZ = 1 and bTZWZ = 0.
    u.bHZWZ = u.bDIHW || !u.bSXWL;
    // 2. leaving the open position
    RunTR(&W.tTRunST_20s1s, u.bTZWZ, dStep);
    // On when the open position has just been left after lasting long enough for the timer to
    // trip. It stays on for as long as the timer holds its trip after its input has dropped.
    u.bSHJS = W.tTRunST_20s1s.boolTrip && !u.bTZWZ;
    // 3. voltage presence
    st(r.pt1yy, uint8_t(OverRelay(ui_ld(g_sw_pub.m2_max[2]), ss.dU_fa_YY, ss.dU_fa_YY_fh, r.pt1yy)));
    st(r.pt2yy, uint8_t(OverRelay(ui_ld(g_sw_pub.m2_max[3]), ss.dU_fa_YY2, ss.dU_fa_YY2_fh, r.pt2yy)));
    // 4. voltage while closed
    int v = r.pt1yy;
    if (g_equ_config_ac != nullptr && g_equ_config != nullptr && g_equ_config->ac_num > 0 &&
        (g_equ_config_ac[0].type == 9 || g_equ_config_ac[0].type == 12))
        v = r.pt2yy;
    // Feeding bCYY back makes it hold itself: once set, a vanished voltage no longer clears it,
    // and the loss of the closed position in the next line does.
    RunTR(&R.tLostVot.tCYY25ms0ms, v || u.bCYY, dStep);
    u.bCYY = R.tLostVot.tCYY25ms0ms.boolTrip && u.bHZWZ;
    // 5. voltage present for the distributed FA
    RunTR(&R.tgoc.tCYY3sdelayms, r.pt1yy || r.pt2yy, dStep);
    {
        UGOCDIR p;
        // The word is read, changed in one bit and written back so that its other flags survive.
        p.wfFlag = rly_word_load(R.tgoc.psta.wfFlag);
        p.bCYY = R.tgoc.tCYY3sdelayms.boolTrip ? 1 : 0;
        rly_word_store(R.tgoc.psta.wfFlag, p.wfFlag);
    }
    // 6. spring
    RunTR(&W.tTWCNGJ1s, r.wcn && ss.bTT_WCN, dStep);
    u.bWCN = W.tTWCNGJ1s.boolTrip ? 1 : 0;
    // 7. control circuit
    int broken;
    // The two circuit supervision inputs must differ; equal values, both on or both off, count as
    // broken. Without that pair the two position contacts are compared, and a switch with neither
    // pair relies on kzdx.
    if (sw_cfg(sw, 8) && sw_cfg(sw, 7)) broken = (r.hzw == r.tzw) && ss.bTT_KZHL;
    else if (chw && ctw) broken = (r.hw == r.tw) && ss.bTT_KZHL;
    else broken = 0;
    if (!broken) broken = r.kzdx && ss.bTT_KZHL;
    RunTR(&W.tTKZHLGJ1s, broken, dStep);
    u.bKZHL = W.tTKZHLGJ1s.boolTrip ? 1 : 0;
    // 8. open with current
    RunTR(&W.tTTWYL_10S1S, u.bDITW && !u.bSXWL, dStep);
    u.bTWYL = W.tTTWYL_10S1S.boolTrip ? 1 : 0;
    rly_word_store(W.uSWST.wfFlag, u.wfFlag);
    // 9. hand close and open: the key must have been off long enough, local mode
    const int hz = sw_on(sw, 11), tz = sw_on(sw, 12);
    // The timers run while the key is off, so a hand operation needs a key that was released long
    // enough. After the press the flag lasts only while the timer still holds its trip, which
    // makes it a pulse even when the key stays down.
    RunTR(&W.tSHz3s10ms, !hz, dStep);
    RunTR(&W.tSTz3s10ms, !tz, dStep);
    const int local = ld(g_run_stu.jd) != 0;
    if (sw_cfg(sw, 11)) st(r.sw_sh, uint8_t(hz && W.tSHz3s10ms.boolTrip && local));
    if (sw_cfg(sw, 12)) st(r.sw_sf, uint8_t(tz && W.tSTz3s10ms.boolTrip && local));
    // 10. CT phase sequence: every difference folded, an angle without reference skipped
    const int ca = ui_sw_chn(sw, UI_BIA), cb = ui_sw_chn(sw, UI_BIB), cc = ui_sw_chn(sw, UI_BIC);
    int seq = 0;
    // The angles are compared only when the smallest phase current is above the no-current limit.
    if (s->bTT_CheckPhase && ui_in_use(ca) && ui_in_use(cb) && ui_in_use(cc) && iwl < ui_ld(g_sw[sw].m2_min)) {
        const int64_t pa = ui_ld(g_ui[ca].p), pb = ui_ld(g_ui[cb].p), pc = ui_ld(g_ui[cc].p);
        seq = ui_sequence_bad(pa, pb, pc);
    }
    RunTR(&W.tCTXXYC, seq, dStep);
    ev_follow_code(uint16_t(sw * SW_EV_NUM + 185), W.tCTXXYC.boolTrip);
    // 11. CT break
    int brk = 0;
    if (s->bTT_CTYC && ui_in_use(ca) && ui_in_use(cc))
        brk = ui_ld(g_sw[sw].m2_min) < iwl && iwl < ui_ld(g_sw[sw].m2_max);
    RunTR(&W.tCTYC, brk, dStep);
    ev_follow_code(uint16_t(sw * SW_EV_NUM + 184), W.tCTYC.boolTrip);
    // 12. battery voltage
    const uint64_t zl = s->dwZL;
    const uint64_t d1 = uint32_t(ui_ld(g_sw_pub.ac_in[20])), d2 = uint32_t(ui_ld(g_sw_pub.ac_in[21]));
    // Low means above half and below 80 percent of dwZL: with 220 that is more than 110 and less
    // than 176, while the upper limit below lies at 264. The 64-bit products cannot overflow. A
    // dwZL of 0 turns both checks off.
    auto low_of = [&](uint64_t d) { return d * 2 > zl && d * 10 < zl * 8; };
    const int low = zl != 0 && (low_of(d1) || low_of(d2));
    const int over = zl != 0 && (d1 * 10 > zl * 12 || d2 * 10 > zl * 12);
    RunTR(&W.tBatChk, low, dStep);
    RunTR(&W.tBatOver, over, dStep);
    ev_follow_code(1164, W.tBatOver.boolTrip);
    // A configured battery input replaces the measured undervoltage as the source of event 1163;
    // overvoltage comes from the measurement alone.
    ev_follow_code(1163, pub_cfg(6) ? ld(g_run_stu.dcqy) : W.tBatChk.boolTrip);
}

}  // namespace

// One pass over the station inputs, the keypad and the switches. dStep is the time step handed to
// the timers, so a call with 0 reads the inputs without moving time on.
int run_status_check(uint32_t dStep)
{
    run_stu& g = g_run_stu;
    // 1. remote / local
    const bool c0 = pub_cfg(0), c1 = pub_cfg(1);
    const int rr = c0 ? pub_on(0) : 0;
    // With one of the two inputs configured the other mode is its opposite; with both, each input
    // sets its own flag. With neither, yf is 0, so remote commands are refused, and jd keeps its
    // value.
    if (!c1) {
        if (!c0) st(g.yf, uint8_t(0));
        else {
            st(g.yf, uint8_t(rr));
            st(g.jd, uint8_t(!rr));
        }
    } else {
        const int l = pub_on(1);
        st(g.jd, uint8_t(l));
        if (!c0) st(g.yf, uint8_t(!l));
        else st(g.yf, uint8_t(rr));
    }
    // 2., 3. reset, supply, battery, straps
    if (pub_cfg(3)) st(g.fg, uint8_t(pub_on(3)));
    if (pub_cfg(4)) {
        const int on = pub_on(4);
        st(g.dcjlsd, uint32_t(on));
        supply_log(on);
    }
    if (pub_cfg(5)) st(g.dcdygz, uint8_t(pub_on(5)));
    if (pub_cfg(6)) st(g.dcqy, uint8_t(pub_on(6)));
    if (pub_cfg(7)) st(g.dchh, uint8_t(pub_on(7)));
    if (pub_cfg(9)) st(g.js, uint8_t(pub_on(9)));
    if (pub_cfg(11)) st(g.bhall, uint8_t(pub_on(11)));
    if (pub_cfg(12)) st(g.bjx, uint8_t(pub_on(12)));
    // 4. device reset: a rising edge after the input was seen off (a stuck input
    // must not restart the board over and over)
    if (pub_cfg(10)) {
        if (!pub_on(10)) s_reset_armed = 1;
        else if (s_reset_armed) {
            s_reset_armed = 0;
            rt_printf("装置复位\r\n");
            watchdog_reset_cpu(2);
        }
    }
    // 5. signal reset
    int rst;
    // This input acts as both reset and unlock and overwrites what inputs 3 and 9 stored further
    // up, so it has to come after them.
    if (pub_cfg(29)) {
        const int on = pub_on(29);
        st(g.fg_js, uint8_t(on));
        st(g.fg, uint8_t(on));
        st(g.js, uint8_t(on));
        rst = on;
    } else {
        rst = ld(g.fg);
    }
    // One reset per press: the input must be seen off before it can act again.
    if (!rst) s_fg_armed = 1;
    else if (s_fg_armed) {
        s_fg_armed = 0;
        ResetHzLed_now(0);
        SignalReset_now(0, 1);
    }
    // 6. keypad
    if (rmtpair_dely[0][0] == 0 && rmtpair_dely[1][0] == 0) rmt_key_app(dStep);
    const uint8_t key = g_rmt_op.key.load(std::memory_order_relaxed);
    st(g.rmt_A, uint8_t(key == 1));
    st(g.rmt_B, uint8_t(key == 2));
    st(g.rmt_C, uint8_t(key == 4));
    st(g.rmt_D, uint8_t(key == 8));
    // 7. switches
    const TSET* s = runset_acquire();
    if (s != nullptr) {
        const int n = g_sw_num < SW_NUM_MAX ? g_sw_num : SW_NUM_MAX;
        for (int sw = 0; sw < n; ++sw) sw_part(sw, dStep, s);
        runset_release(s);
    }
    return 0;
}

int rmt_key_init(void)
{
    g_rmt_op.key.store(0, std::memory_order_relaxed);
    g_rmt_op.cmd = 0;
    g_rmt_op.stu = 0;
    std::memset(g_rmt_op.step, 0, sizeof g_rmt_op.step);
    std::memset(g_rmt_op.key_en, 0, sizeof g_rmt_op.key_en);
    return 0;
}

// Clears the station flags, reads the inputs once and fills in defaults for the rest. It returns
// -1 when the configuration has no slots, but only after the defaults are in place.
int run_status_init(void)
{
    std::memset(&g_run_stu, 0, sizeof g_run_stu);
    std::memset(g_di_index, 0xFF, sizeof g_di_index);
    s_fg_armed = 0;
    s_reset_armed = 0;
    s_dcjlsd_last = -1;
    // Without slots nothing is configured: the defaults below still hold, so the
    // protection sees every strap in service as a terminal without those inputs.
    const int ok = g_equ_config != nullptr && g_equ_config->equ_slot_num != 0;
    s_no_slots = !ok;
    // With step 0 the configured flags get real values before the defaults are laid beside them.
    // The reset inputs were disarmed above, so one that is already on does not act here.
    if (ok) run_status_check(0);
    for (int k = 0; k < PUB_DI_NUM; ++k) g_di_index[k] = g_sw_pub.di_cfg_index[k];
    run_stu& g = g_run_stu;
    if (!pub_cfg(0) && !pub_cfg(1)) g.yf = g.jd = 0;
    if (!pub_cfg(3)) g.fg = 0;
    if (!pub_cfg(4)) g.dcjlsd = 0;
    if (!pub_cfg(5)) g.dcdygz = 0;
    if (!pub_cfg(6)) g.dcqy = 0;
    if (!pub_cfg(7)) g.dchh = 0;
    if (!pub_cfg(9)) g.js = 0;
    if (!pub_cfg(12)) g.bjx = 0;
    if (!pub_cfg(29)) g.fg_js = 0;
    // Most missing inputs read as 0, but this one defaults to 1.
    if (!pub_cfg(11)) g.bhall = 1;
    g.kz_out_tt = 1;
    g.mb_yuk = g.mb_hz = g.mb_fz = 0;
    const TSET* set = runset_acquire();
    for (int sw = 0; sw < SW_NUM_MAX; ++sw) {
        RUN_STU_SW& r = g_tRelay[sw].run_stu;
        // The counterpart of put in sw_part: it writes only the flags whose input is missing.
        auto def = [&](uint8_t& f, int k, uint8_t v) {
            if (!sw_cfg(sw, k)) f = v;
        };
        def(r.hw, 0, 0);
        def(r.tw, 1, 0);
        def(r.hzw, 8, 0);
        def(r.tzw, 7, 0);
        if (!sw_cfg(sw, 4) && !sw_cfg(sw, 5)) r.wcn = 1;
        def(r.qyd, 6, 0);
        def(r.kzdx, 22, 0);
        def(r.pt1uf, 9, 0);
        def(r.pt2uf, 10, 0);
        def(r.sw_sh, 11, 0);
        def(r.sw_sf, 12, 0);
        def(r.bhztt, 13, 1);
        // Defaults to the general strap, which was settled one line above; the order of these two
        // lines must stay.
        def(r.bhtt, 14, r.bhztt);
        def(r.fatt, 16, r.bhztt);
        def(r.fa_g_tt, 17, r.bhztt);
        def(r.chzyb, 15, 1);
        def(r.freq_vol, 26, 1);
        def(r.safe_auto, 31, 1);
        def(r.kgyf, 19, 0);
        // Without the input the flag follows the setting bTT_fa_LL, or is 0 when no settings are
        // loaded.
        def(r.fa_ls, 18, set ? uint8_t(set->tSwSet[sw].bTT_fa_LL != 0) : 0);
        def(r.bsch, 20, 0);
        def(r.bTQ, 21, 1);
        r.fa_start_hz = 1;
        r.tytq = 0;
        r.bsfal = 0;
    }
    if (set) runset_release(set);
    if (!ok) return -1;
    _create_instu_file();
    // The second pass settles flags that combine an input with a default. If input 14 is
    // configured but 13 is not, bhtt can only be right after bhztt has received its default of 1.
    run_status_check(0);
    return 0;
}

int run_status_exit(void) { return 0; }

// Returns the first non-zero dz in switch order, not the highest one.
uint8_t run_status_dz_all(void)
{
    const int n = g_sw_num < SW_NUM_MAX ? g_sw_num : SW_NUM_MAX;
    for (int sw = 0; sw < n; ++sw) {
        const uint8_t dz = ld(g_tRelay[sw].run_stu.dz);
        if (dz) return dz;
    }
    return 0;
}

// Condenses each switch into dz: 1 for a close block, 2 for an operation, 3 for an alarm. Alarms
// are evaluated before operations so that a 2 replaces a 3 found in the same pass.
int app_action_result(void)
{
    const int n = g_sw_num < SW_NUM_MAX ? g_sw_num : SW_NUM_MAX;
    uint8_t pub = 0;
    for (int sw = 0; sw < n; ++sw) {
        const TRELAY_T& R = g_tRelay[sw];
        RUN_STU_SW& r = g_tRelay[sw].run_stu;
        UOCFLAG oc[PROTECT_OC_NUM];
        // The words are copied once, so the alarm and operation tests below look at the same state
        // of each stage.
        for (int j = 0; j < PROTECT_OC_NUM; ++j) oc[j].wfFlag = rly_word_load(R.tOC[j].sta.wfFlag);
        auto gj = [&](int j) { return oc[j].bGjLed != 0; };
        auto op = [&](int j) { return oc[j].bDzLed != 0; };
        const int u0gj = ld(R.tU0TZ.bU0GjLed) || ld(R.tOVER_U0TZ.bU0GjLed);
        const int u0tz = ld(R.tOVER_U0TZ.bU0Led) != 0;
        // dz, gl and jd start from their stored values and therefore persist after the element
        // flags have gone; here only a dz of 1 returns to 0. gjled is built anew in each pass.
        uint8_t dz = ld(r.dz), gl = ld(r.gl), jd = ld(r.jd), gjled = 0;
        // 1. alarms
        if (gj(0) || gj(1) || gj(2)) gl = 1;
        if (gj(3) || gj(4) || gj(10) || gj(11) || u0gj) {
            gjled = 1;
            dz = 3;
            if (gj(3) || gj(4) || gj(11) || u0tz) jd = 1;
            else if (u0gj) jd = 1;
            else if (gj(10)) gl = 1;
        }
        // 2. operations
        UGLFSX fsx;
        fsx.wfFlag = rly_word_load(R.uGLFSX.wfFlag);
        if (op(0) || op(1) || op(2) || op(5) || op(7) || op(8) || op(12) || fsx.bDzLed) {
            dz = 2;
            gjled = 1;
            gl = 1;
        }
        if (op(3) || op(4) || op(6) || op(9) || ld(R.tJD.sta.bTZLed) || ld(R.tU0TZ.bU0Led) || u0tz) {
            dz = 2;
            gjled = 1;
            jd = 1;
        }
        if (ld(R.tLostVot.bLostVotLed)) dz = 2;
        // 3. islanding, reclosing, position, close blocks
        st(r.gy, uint8_t(ld(R.tDYJL.bLed) || ld(R.tPLJL.bLed)));
        UCHFLAG ch;
        ch.wfFlag = rly_word_load(R.tCHZ.sta.wfFlag);
        st(r.chzdz, uint8_t(ch.bCHZLed));
        const TSET* s = runset_acquire();
        const uint32_t times = s ? s->tSwSet[sw].d_chz_times : 0;
        if (s) runset_release(s);
        // On while reclosing is charged and attempts remain: with 2 attempts set, it goes off once
        // wAR_ActTimes reaches 2. Without settings the limit is 0 and the flag stays off.
        st(r.chzcd, uint8_t(ch.bCDWC && ld(R.tCHZ.wAR_ActTimes) < times));
        USWST w;
        w.wfFlag = rly_word_load(R.tSWST.uSWST.wfFlag);
        st(r.exerr, uint8_t((w.wfFlag >> 4) & 1u));
        const int bs_s = ld(R.tSDHZ.bS_BSLed) != 0, bs_l = ld(R.tSDHZ.bL_BSLed) != 0;
        st(r.bs, uint8_t(bs_s || bs_l));
        // A block sets 1 only when nothing else is shown, so it cannot hide an operation or alarm.
        // The 1 is removed when both block flags are off.
        if (bs_s && dz == 0) dz = 1;
        else if (dz == 1 && !bs_s && !bs_l) dz = 0;
        st(r.gj_led, gjled);
        st(r.gl, gl);
        st(r.jd, jd);
        st(r.dz, dz);
        // The station takes the first non-zero state: with 3 on the first switch and 2 on the
        // second, pubdz becomes 3.
        if (pub == 0) pub = dz;
    }
    st(g_run_stu.pubdz, pub);
    return 0;
}

// Builds the description file in memory: head, table offset at byte 32, row count at byte 36, then
// 32-byte rows from byte 48. Fields not written stay 0 from the initialiser.
int _create_instu_file(void)
{
    uint8_t buf[INSTU_FILE_LEN] = {};
    const cfg_file_head h{0x11785421, 0x01010101, 0, 0};
    std::memcpy(buf, &h, sizeof h);
    // equ_sw_num, equ_brd_num and equ_name stay 0
    const uint32_t addr = 48, num = INSTU_NUM;
    std::memcpy(buf + 32, &addr, 4);
    std::memcpy(buf + 36, &num, 4);
    for (int i = 0; i < INSTU_NUM; ++i) {
        uint8_t* p = buf + 48 + 32 * i;
        p[0] = g_instu_desc[i].type;
        // Copies at most 19 bytes after the type byte; the zeroed buffer supplies the terminator.
        std::strncpy(reinterpret_cast<char*>(p + 1), g_instu_desc[i].name, 19);
    }
    // The checksum covers everything before it: 48 + 3 * 32 = 144 bytes. A further row moves this
    // position, so both the 144 and the file length have to follow INSTU_NUM.
    const uint16_t crc = CrcStr(buf, 144);
    buf[144] = uint8_t(crc & 0xFF);
    buf[145] = uint8_t(crc >> 8);
    // Replaced whole (fresh name, fsync, rename): a reader (or a restart cut
    // short) finds the previous file or the whole new one, never a truncated one,
    // and a link standing at the name is replaced, never written through. Runs
    // at start-up (run_status_init), never on the protection thread. The start
    // ignores the result: a failure is told here, once.
    if (cfg_write_file_atomic(g_instu_path, buf, sizeof buf) == 0) return 0;
    rt_file_write_failed(g_instu_path, errno);
    return -1;
}

const char* g_instu_path = "/tmp/instu.bin";

void runstu_printf(void)
{
    rt_printf("内部状态信息:\r\n");
    rt_printf("yf=%d\r\n", int(g_run_stu.yf));
}

// Returns 1 when the delayed supply-loss flag is set and dSDYX_T is not 0. The flag is tested
// first, so the settings are acquired only during a loss; missing settings give 0.
int dido_di_hold()
{
    if (ld(g_run_stu.dcjlsd_t) == 0) return 0;
    const TSET* s = runset_acquire();
    const int hold = s != nullptr && s->dSDYX_T != 0;
    if (s) runset_release(s);
    return hold;
}
