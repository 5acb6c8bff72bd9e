// pro_vol.cpp — voltage alarms, PT supervision, non-electrical inputs and the
// zero-sequence overvoltage protection (see header).
#include "pro_vol_priv.h"

#include <atomic>

#include "dido.h"
#include "equ.h"
#include "protect_priv.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui_priv.h"

// Turns station voltages and non-electrical inputs into alarms and trip bits once per protection
// cycle. A condition from the measurements feeds a TIMERELAY, the timer's result drives flag bits
// or events, and events are recorded on changes, not on every pass. Pro_vol, PT_Check and
// FDL_Check cover the whole station and run before the switch loop. Pro_3U0 runs per switch inside
// that loop and relies on the PT1 state PT_Check has just left. Trip bits set here open nothing by
// themselves: _protect_sw_tz collects them and drives the outputs.
TVOL_T g_tVol[VOL_BLOCK_NUM];
TPTCHECK tPT;

namespace {

constexpr int EV_PUB_BASE = 955;       // public row r is event code r + 955
constexpr int ROW_PT1DX = 204, ROW_PT2DX = 205, ROW_PT1XX = 206, ROW_PT2XX = 207;
constexpr int ROW_FDL_TZ = 224, ROW_FDL_GJ = 232;
constexpr int ROW_U0_TZ = 53, ROW_U0_GJ = 54;
constexpr int PUB_DI_FDL = 13;         // "非电量1开入" .. "非电量8开入"
constexpr int PUB_AC_DC1 = 20;         // "直流电压1"; 21 "直流电压2"
constexpr uint16_t kNoCfg = 0xFFFF;

// Clamps the configured count to 0..PROTECT_SW_NUM, so loops over tSwSet stay inside the array
// whatever g_sw_num holds.
int sw_count() { return g_sw_num < 0 ? 0 : (g_sw_num > PROTECT_SW_NUM ? PROTECT_SW_NUM : g_sw_num); }
uint32_t m2_of(int ch) { return ui_ld(g_ui[ch].m2[0]); }

// A block's value: the channel's squared magnitude, or for the DC blocks the
// absolute public AC value.
uint32_t block_value(int vno, int index)
{
    if (vno >= 12) {
        const int64_t v = ui_ld(g_sw_pub.ac_in[index]);
        // Widened to 64 bits before the sign is dropped, then limited to 32 bits, so a large value
        // saturates instead of wrapping to a small one. A reading of -48 compares like 48.
        const uint64_t a = uint64_t(v < 0 ? -v : v);
        return a > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(a);
    }
    return m2_of(index);
}
// The value shown in the event: chan_mag rather than the square used for comparing, and for the DC
// blocks the public value with its sign kept.
long block_arg(int vno, int index)
{
    if (vno >= 12) return long(ui_ld(g_sw_pub.ac_in[index]));
    return chan_mag(index);
}

// Uses the event's own recorded state as the latch: a record is written when cond and that state
// differ, so calling it each cycle with a steady condition adds nothing. The arguments go with the
// "on" record; the "off" record carries zeros.
void follow(uint16_t code, int cond, long a1 = 0, long a2 = 0, long a3 = 0)
{
    const int on = soe_check(code);
    if (cond && !on) soe_record_ev(code, 1, a1, a2, a3);
    else if (!cond && on) soe_record_ev(code, 0, 0, 0, 0);
}

// One store of the whole word, so a reader in another thread sees the old flags or the new ones,
// not a half-changed set.
void store(UVOLFLAG& w, UVOLFLAG v) { rly_word_store(w.wfFlag, v.wfFlag); }

// Recordings of an under-voltage of group 1 (blocks 3-5) or group 2 (9-11): one
// per switch measuring on that group.
void rcd_group(const TSET* s, int group2)
{
    for (int sw = 0; sw < sw_count(); ++sw)
        if ((s->tSwSet[sw].bTT_Power_v2 != 0) == (group2 != 0)) rcd_start(sw, 4, 9);
}
// Another block of the group (first .. first + 2) has its recording requested.
bool group_wave(int first, int self)
{
    for (int v = first; v < first + 3; ++v)
        if (v != self && g_tVol[v].sta.bQDWave) return true;
    return false;
}
// Unlike group_wave this looks at the recorded alarm events, and it includes the caller's own
// code; vol_low asks before recording its own.
bool group_events(int first_code)
{
    for (int c = first_code; c < first_code + 3; ++c)
        if (soe_check(uint32_t(c))) return true;
    return false;
}

// A station input: configured and on.
bool pub_di_on(int k)
{
    const uint16_t row = g_sw_pub.di_cfg_index[k];
    if (row == kNoCfg || g_equ_config_di == nullptr || g_equ_config == nullptr || row >= g_equ_config->di_num)
        return false;
    // Until g_sw_init is set the input reads as off. The acquire load keeps the configuration
    // reads below from being moved ahead of this test.
    if (g_sw_init.load(std::memory_order_acquire) == 0) return false;
    const equ_config_di& c = g_equ_config_di[row];
    return dido_di_is_on(c.slot, c.index) != 0;
}
bool ac_cfg(int ch) { return g_sw_pub.ac_cfg_index[ch] != kNoCfg; }

// PT break of one group.
void pt_break(UVOLFLAG& word, TIMERELAY& tr, int cond, uint32_t dStep, int row, int c0)
{
    UVOLFLAG f = word;
    f.bQD = cond ? 1 : 0;
    RunTR(&tr, cond, dStep);
    const uint16_t code = uint16_t(row + EV_PUB_BASE);
    // bEvent and bPTYC change together and follow the timer, not the raw condition. With 16000 and
    // 1600 ticks at 1.6 ticks per ms, the PT counts as abnormal after 10 s and recovers 1 s after
    // the condition ends.
    if (tr.boolTrip && !f.bEvent) {
        soe_record_ev(code, 1, chan_mag(c0), chan_mag(c0 + 1), chan_mag(c0 + 2));
        f.bEvent = f.bPTYC = 1;
    } else if (!tr.boolTrip && f.bEvent) {
        soe_record_ev(code, 0, 0, 0, 0);
        f.bEvent = f.bPTYC = 0;
    }
    store(word, f);
}

// Phase sequence of one group (phase channels p0..p0+2 or line channels
// l0..l0+2, with the matching squared minimum).
int sequence_bad(const TSET* s, bool measured, int p0, int l0, uint32_t min_phase, uint32_t min_line)
{
    if (!s->bTT_CheckPhase || !measured) return 0;
    // Phase voltages are preferred when the three of them are configured; otherwise the line
    // voltages are judged, against their own minimum.
    const bool phases = ac_cfg(p0) && ac_cfg(p0 + 1) && ac_cfg(p0 + 2);
    const int c = phases ? p0 : l0;
    const uint32_t mn = phases ? min_phase : min_line;
    // The smallest voltage must exceed the limit, since the angle of a dead channel says nothing
    // about sequence.
    if (!(mn > s->dVOL16V_SQR)) return 0;
    const int64_t pa = ui_ld(g_ui[c].p), pb = ui_ld(g_ui[c + 1].p), pc = ui_ld(g_ui[c + 2].p);
    return ui_sequence_bad(pa, pb, pc);
}

}  // namespace

// Loads the word once and picks the bit from the local copy, which is what lets other threads call
// this while PT_Check runs.
int pt1_yc(void) { UVOLFLAG f; f.wfFlag = rly_word_load(tPT.uPT1DX.wfFlag); return f.bPTYC; }
int pt2_yc(void) { UVOLFLAG f; f.wfFlag = rly_word_load(tPT.uPT2DX.wfFlag); return f.bPTYC; }
int pt_yc_abnormal(void) { return pt1_yc() || pt2_yc(); }

// Last cycle's bQD goes into OverRelay beside dUVol and dUVol_fh, giving hysteresis between the
// two limits. A disabled block still runs its timer with a zero input, so a standing alarm drops
// out normally instead of freezing.
void vol_over(uint32_t dStep, int vno, int index, int soeno)
{
    if (vno < 0 || vno >= VOL_BLOCK_NUM) return;
    prt_set_ref ref;
    if (ref.s == nullptr) return;
    const VOL_SET& v = ref.s->tVolSet[vno];
    TVOL_T& b = g_tVol[vno];
    // The DC blocks watch for a low voltage only.
    const int in = vno < 12 && v.bTT && OverRelay(block_value(vno, index), v.dUVol, v.dUVol_fh, b.sta.bQD);
    UVOLFLAG f = b.sta;
    f.bQD = in ? 1 : 0;
    RunTR(&b.tQDTime, in, dStep);
    f.bGj = b.tQDTime.boolTrip ? 1 : 0;
    store(b.sta, f);
    follow(uint16_t(soeno), f.bGj, block_arg(vno, index));
}

// Alarms on a voltage that was there and went away, so a line that was dead from the start raises
// nothing. The arming bit feeds its own timer, which keeps the block armed while the voltage is
// low. Each path past the settings check stores the flag word, because the next block of the group
// reads it through group_wave.
void vol_low(uint32_t dStep, int vno, int index, int soeno)
{
    if (vno < 0 || vno >= VOL_BLOCK_NUM) return;
    prt_set_ref ref;
    if (ref.s == nullptr) return;
    const VOL_SET& v = ref.s->tVolSet[vno];
    TVOL_T& b = g_tVol[vno];
    UVOLFLAG f = b.sta;
    const uint32_t value = block_value(vno, index);
    const int present = OverRelay(value, v.dUVol, v.dUVol, 0);
    // Armed once the voltage has been present for 40 ms; stays armed.
    RunTR(&b.tCYYTime, f.bCYY || present, dStep);
    f.bCYY = b.tCYYTime.boolTrip && v.bTT;
    RunTR(&b.tWaveYYTime, present, dStep);
    // Re-allows a recording after 64 ticks (40 ms) of healthy voltage. A dip that returns for 30
    // ms and falls again gives no second one.
    if (b.tWaveYYTime.boolTrip) f.bQDWave = 0;
    const int low = LowRelay(value, v.dUVol, v.dUVol_fh, f.bQD);
    f.bQD = v.bTT && low && f.bCYY;
    const int g1 = vno >= 3 && vno <= 5, g2 = vno >= 9 && vno <= 11;
    // The first block of a group to start requests the recording for the group's switches. Blocks
    // 3, 4 and 5 run in that order, so in a three-phase dip block 4 already finds the stored bit
    // of block 3.
    if (f.bQD && !f.bQDWave) {
        if (g1 && !group_wave(3, vno)) rcd_group(ref.s, 0);
        if (g2 && !group_wave(9, vno)) rcd_group(ref.s, 1);
        f.bQDWave = 1;
    }
    RunTR(&b.tQDTime, f.bQD, dStep);
    f.bGj = b.tQDTime.boolTrip ? 1 : 0;
    const uint16_t code = uint16_t(soeno);
    const int on = soe_check(code);
    // A second recording marks the alarm itself when the delay is at least 160 ticks (100 ms);
    // with a shorter delay the one requested at the start has to serve.
    if (f.bGj && !on) {
        if (g1 && !group_events(194 + EV_PUB_BASE) && v.dTVol > 159) rcd_group(ref.s, 0);
        if (g2 && !group_events(200 + EV_PUB_BASE) && v.dTVol > 159) rcd_group(ref.s, 1);
        store(b.sta, f);
        soe_record_ev(code, 1, block_arg(vno, index), 0, 0);
        return;
    }
    if (!f.bGj && on) {
        f.bCYY = 0;   // the voltage must come back before the block can alarm again
        store(b.sta, f);
        soe_record_ev(code, 0, 0, 0, 0);
        return;
    }
    store(b.sta, f);
}

void Pro_vol(uint32_t dStep)
{
    struct Block { int vno, ch, row; };
    static const Block over[] = {{0, UI_UAB1, 191}, {1, UI_UBC1, 192}, {2, UI_UCA1, 193},
                                 {6, UI_UAB1 + 8, 197}, {7, UI_UBC1 + 8, 198}, {8, UI_UCA1 + 8, 199}};
    static const Block under[] = {{3, UI_UAB1, 194}, {4, UI_UBC1, 195}, {5, UI_UCA1, 196},
                                  {9, UI_UAB1 + 8, 200}, {10, UI_UBC1 + 8, 201}, {11, UI_UCA1 + 8, 202},
                                  {12, PUB_AC_DC1, 210}, {13, PUB_AC_DC1 + 1, 211}};
    // Row plus 955 gives the event code: block 0 with row 191 raises code 1146. The under-voltage
    // rows must match the codes vol_low hands to group_events, 194 to 196 and 200 to 202.
    for (const Block& b : over) vol_over(dStep, b.vno, b.ch, b.row + EV_PUB_BASE);
    for (const Block& b : under) vol_low(dStep, b.vno, b.ch, b.row + EV_PUB_BASE);
}

// Decides for both groups whether the PT circuit, rather than the network, explains the voltages.
// The result matters beyond the alarm: pt1_yc blocks the zero-sequence overvoltage element.
void PT_Check(uint32_t dStep)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (s == nullptr) return;
    // 1. enables, switch after switch; each switch's supervision switches AND in
    int e1 = 0, e2 = 0, flow = 0;
    for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
        const TSETSW& w = s->tSwSet[sw];
        const int goose = prt_chain_goose(sw, s);
        if (g_run_stu.bhall && s->bTT_BH_YB &&
            ((prt_chain_bh(sw, s) && !goose && w.bTT_bh_ptdx) || (prt_chain_fa(sw, s) && !goose && w.bTT_fa_ptdx))) {
            e1 = 1;
            if (w.bTT_bh_pt_vv || w.bTT_fa_pt_vv) e2 = 1;
        }
        // Applied inside the loop, so the result depends on switch order: a switch with its check
        // off clears what earlier switches enabled, and a later qualifying switch can enable it
        // again.
        e1 = e1 && w.bTT_PT1_ll_check;
        e2 = e2 && w.bTT_PT2_ll_check;
        // Load on one switch is enough, and switches without an enabled check count too.
        if (ui_ld(g_sw[sw].m2_max) > s->dIWL_SQR[sw]) flow = 1;
    }
    // 2. groups measured
    const bool meas1 = (ac_cfg(UI_UA1) && ac_cfg(UI_UB1) && ac_cfg(UI_UC1)) || (ac_cfg(UI_UAB1) && ac_cfg(UI_UBC1));
    const bool meas2 = (ac_cfg(UI_UA1 + 8) && ac_cfg(UI_UB1 + 8) && ac_cfg(UI_UC1 + 8)) ||
                       (ac_cfg(UI_UAB1 + 8) && ac_cfg(UI_UBC1 + 8));
    // 3.-4. break: all line voltages lost under load, one lost while another is
    // healthy, or one clearly low while another is high
    auto broken = [&](int e, bool meas, int k) {
        const uint32_t mx = ui_ld(g_sw_pub.m2_max[k]), mn = ui_ld(g_sw_pub.m2_min[k]);
        // Taking the limits at their named volts: 100/100/10 V is a break by the second test and
        // 100/100/60 V by the third, both without load. With three dead voltages the first test
        // needs current flowing, since a line without voltage or current may simply be switched
        // off.
        return e && meas &&
               ((flow && mx < s->dVOL16V_SQR) || (mx > s->dVOL50V_SQR && mn < s->dVOL16V_SQR) ||
                (mx > s->dVOL90V_SQR && mn < s->dVOL70V_SQR));
    };
    pt_break(tPT.uPT1DX, tPT.tTPT1DXTime, broken(e1, meas1, 2), dStep, ROW_PT1DX, UI_UAB1);
    pt_break(tPT.uPT2DX, tPT.tTPT2DXTime, broken(e2, meas2, 3), dStep, ROW_PT2DX, UI_UAB1 + 8);
    // 5. phase sequence
    const int x1 = sequence_bad(s, meas1, UI_UA1, UI_UAB1, ui_ld(g_sw_pub.m2_min[0]), ui_ld(g_sw_pub.m2_min[2]));
    const int x2 = sequence_bad(s, meas2, UI_UA1 + 8, UI_UAB1 + 8, ui_ld(g_sw_pub.m2_min[1]), ui_ld(g_sw_pub.m2_min[3]));
    RunTR(&tPT.tTPT1XXYC, x1, dStep);
    RunTR(&tPT.tTPT2XXYC, x2, dStep);
    follow(uint16_t(ROW_PT1XX + EV_PUB_BASE), tPT.tTPT1XXYC.boolTrip);
    follow(uint16_t(ROW_PT2XX + EV_PUB_BASE), tPT.tTPT2XXYC.boolTrip);
}

// Non-electrical inputs belong to switch 0, whose group start and trip logic read these bits later
// in the same cycle.
void FDL_Check(uint32_t dStep)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (s == nullptr) return;
    for (int i = 0; i < PROTECT_FDL_NUM; ++i) {
        TFDL_T& e = g_tRelay[0].tFdl[i];
        // An input with neither trip nor alarm enabled does not start its timer.
        const int in = pub_di_on(PUB_DI_FDL + i) && (s->bTT_FDLTz[i] || s->bTT_FDLGj[i]);
        UFDL f = e.sta;
        f.bQD = in ? 1 : 0;
        RunTR(&e.tFdlTime, in, dStep);
        f.bTz = e.tFdlTime.boolTrip && s->bTT_FDLTz[i];
        f.bGj = e.tFdlTime.boolTrip && s->bTT_FDLGj[i];
        rly_word_store(e.sta.wfFlag, f.wfFlag);
        // For i = 1 the trip code is 224 + 1 + 955 = 1180 and the alarm code 232 + 1 + 955 = 1188.
        follow(uint16_t(ROW_FDL_TZ + i + EV_PUB_BASE), f.bTz);
        follow(uint16_t(ROW_FDL_GJ + i + EV_PUB_BASE), f.bGj);
    }
}

// Trip and alarm share one pickup and one timer and part only afterwards. The copy f carries the
// previous bQD into OverRelay for the hysteresis and is stored once at the end.
void Pro_3U0(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (s == nullptr) return;
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    TU0_T& Z = R.tOVER_U0TZ;
    UU0_U f = Z.uZOV;
    // 1. the larger of the two zero-sequence voltages
    const uint32_t u1 = m2_of(UI_U01), u2 = m2_of(UI_U01 + 8);
    const int ch = u2 > u1 ? UI_U01 + 8 : UI_U01;
    const uint32_t value = u2 > u1 ? u2 : u1;
    const int pickup = OverRelay(value, w.dBHOverU0, w.dBHOverU0_fh, f.bQD);
    // 2.
    f.bQD = prt_chain_bh(sw, s) && !prt_chain_goose(sw, s) && (w.bTT_3U0Tz || w.bTT_3U0Gj) && pickup && !pt1_yc();
    RunTR(&Z.tZOVTime, f.bQD, dStep);
    // 3. a trip only on a closed switch
    if (!Z.tZOVTime.boolTrip) {
        f.bTz = f.bGJ = 0;
    } else {
        const USWST st = R.tSWST.uSWST;
        // The trip bit falls as soon as the switch is no longer closed, even if the voltage
        // persists; the alarm bit ignores the position.
        f.bTz = w.bTT_3U0Tz && st.bHZWZ;
        f.bGJ = w.bTT_3U0Gj ? 1 : 0;
    }
    const uint16_t ctz = uint16_t(sw * SW_EV_NUM + ROW_U0_TZ), cgj = uint16_t(sw * SW_EV_NUM + ROW_U0_GJ);
    // 4. trip event
    if (f.bTz && !f.bEvent) {
        soe_record_ev(ctz, 1, chan_mag(ch), 0, 0);
        rcd_start(sw, 5, 9);
        run_stu_set(Z.bU0Led, 1);
        f.bEvent = 1;
    } else if (!f.bTz && f.bEvent) {
        soe_record_ev(ctz, 0, 0, 0, 0);
        f.bEvent = f.bU0Ov = 0;
    }
    // 5. alarm event
    if (f.bGJ && !f.bGJEvent) {
        soe_record_ev(cgj, 1, chan_mag(ch), 0, 0);
        rcd_start(sw, 5, 9);
        f.bGJEvent = 1;
        // The alarm LED stays dark when the trip LED is lit. The trip step comes first, so this
        // holds for a trip of the same pass as well. Falling events leave both LEDs on.
        if (!run_stu_get(Z.bU0Led)) run_stu_set(Z.bU0GjLed, 1);
    } else if (!f.bGJ && f.bGJEvent) {
        soe_record_ev(cgj, 0, 0, 0, 0);
        f.bU0Ov = f.bGJEvent = 0;
    }
    rly_word_store(Z.uZOV.wfFlag, f.wfFlag);
}
