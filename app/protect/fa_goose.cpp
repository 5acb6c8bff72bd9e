// fa_goose.cpp — the distributed feeder automation of the node (see fa_goose.h).
#include "fa_goose_priv.h"

#include <atomic>
#include <cstring>

#include "adc.h"
#include "equ.h"
#include "fa_priv.h"
#include "fa_gse_priv.h"
#include "pro_oc_priv.h"
#include "pro_vol_priv.h"
#include "protect.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "rt_fix.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_do_priv.h"
#include "sw_obj.h"
#include "sw_ui.h"

// Decides for each switch, from its own currents and voltages and the flags of its peers, whether
// to trip on a fault, isolate a neighbour's fault or close to restore supply, and tells the peers
// the outcome. Received values wait in tFAg.inval until fa_g_unpack spreads them over tFAg.ugside;
// fag_bh then works through direction, charging, isolation, restoration and output on the switch's
// TGOC_T record. The trip functions latch flags ending in TzH, which fag_kc turns into relay
// outputs and later judges. Link supervision and the outgoing word belong to the pass of switch 0
// alone.
FA_GOOSE tFAg;
int bFAgInit = 0;
std::atomic<int> g_bgseEnable{0};

// The position is the meaning: fa_g_key_index returns it as the input number, and fa_g_unpack
// reads four blocks of twelve from it (0 fault, 12 isolated, 24 refused, 36 blocking). Moving an
// entry redirects that input to another peer or flag.
const char* const g_goose_recv_key[FAG_IN_NUM] = {
    "GSE_KI_M01", "GSE_KI_M02", "GSE_KI_M03", "GSE_KI_M04", "GSE_KI_M05", "GSE_KI_M06", "GSE_KI_M07",
    "GSE_KI_M08", "GSE_KI_N01", "GSE_KI_N02", "GSE_KI_N03", "GSE_KI_N04", "GSE_KI_GLCG01", "GSE_KI_GLCG02",
    "GSE_KI_GLCG03", "GSE_KI_GLCG04", "GSE_KI_GLCG05", "GSE_KI_GLCG06", "GSE_KI_GLCG07", "GSE_KI_GLCG08",
    "GSE_KI_GLCG09", "GSE_KI_GLCG10", "GSE_KI_GLCG11", "GSE_KI_GLCG12", "GSE_KI_JT01", "GSE_KI_JT02",
    "GSE_KI_JT03", "GSE_KI_JT04", "GSE_KI_JT05", "GSE_KI_JT06", "GSE_KI_JT07", "GSE_KI_JT08", "GSE_KI_JT09",
    "GSE_KI_JT10", "GSE_KI_JT11", "GSE_KI_JT12", "GSE_KI_GLBS01", "GSE_KI_GLBS02", "GSE_KI_GLBS03",
    "GSE_KI_GLBS04", "GSE_KI_GLBS05", "GSE_KI_GLBS06", "GSE_KI_GLBS07", "GSE_KI_GLBS08", "GSE_KI_GLBS09",
    "GSE_KI_GLBS10", "GSE_KI_GLBS11", "GSE_KI_GLBS12",
};
const char* const g_goose_recv_name[FAG_IN_NUM] = {
    "M侧节点故障01", "M侧节点故障02", "M侧节点故障03", "M侧节点故障04", "M侧节点故障05", "M侧节点故障06",
    "M侧节点故障07", "M侧节点故障08", "N侧节点故障01", "N侧节点故障02", "N侧节点故障03", "N侧节点故障04",
    "M侧障隔离成功01", "M侧障隔离成功02", "M侧障隔离成功03", "M侧障隔离成功04", "M侧障隔离成功05",
    "M侧障隔离成功06", "M侧障隔离成功07", "M侧障隔离成功08", "N侧障隔离成功01", "N侧障隔离成功02",
    "N侧障隔离成功03", "N侧障隔离成功04", "M侧开关拒跳01", "M侧开关拒跳02", "M侧开关拒跳03", "M侧开关拒跳04",
    "M侧开关拒跳05", "馈线开关拒跳01", "馈线开关拒跳02", "馈线开关拒跳03", "N侧开关拒跳01", "N侧开关拒跳02",
    "N侧开关拒跳03", "馈线开关拒跳04", "馈线过流闭锁01", "馈线过流闭锁02", "馈线过流闭锁03", "馈线过流闭锁04",
    "馈线过流闭锁05", "馈线过流闭锁06", "馈线过流闭锁07", "馈线过流闭锁08", "馈线过流闭锁09", "馈线过流闭锁10",
    "馈线过流闭锁11", "馈线过流闭锁12",
};
// Same order as tFAg.outval[0..3], which fa_g_packet fills.
const char* const g_goose_send_key[FAG_OUT_NUM] = {"GSE_KO_FAULT", "GSE_KO_GLOK", "GSE_KO_JT", "GSE_KO_GLBS"};
const char* const g_goose_send_name[FAG_OUT_NUM] = {"节点故障", "故障隔离成功", "开关拒跳", "过流闭锁"};

int fa_g_key_index(const char* key)
{
    if (!key) return -1;
    for (int k = 0; k < FAG_IN_NUM; ++k)
        if (std::strcmp(key, g_goose_recv_key[k]) == 0) return k;
    return -1;
}

namespace {

constexpr int RCD_PHASE = 3, RCD_ZERO = 6, RCD_CYCLES = 9;

uint32_t now_ticks() { return dTCounter.load(std::memory_order_relaxed); }
uint32_t m2_ch(int ch) { return ui_ld(g_ui[ch].m2[0]); }
long cur(int sw, int k) { return chan_mag(ui_sw_chn(sw, k)); }
int pt1_ok() { return ((tPT.uPT1DX.wfFlag >> 6) & 1) == 0; }

// Records an event only on a change of state, so it can be called on every pass without filling
// the event log.
void code_follow(int code, int on)
{
    if (on && !soe_check(uint32_t(code))) soe_record_ev(uint16_t(code), 1, 0, 0, 0);
    else if (!on && soe_check(uint32_t(code))) soe_record_ev(uint16_t(code), 0, 0, 0, 0);
}

int in_force(int sw, const TSET* s) { return fa_goose_in_force(sw, s); }
// Relays of the node driven directly by the distributed FA: only with the output
// strap and the outputs enabled, like every trip and close output of the cycle.
int outputs_on(const TSET* s) { return s->bTT_KZ_YB && run_stu_get(g_run_stu.kz_out_tt); }

// A peer that merely reports overcurrent blocking (bglbs, blxbs) counts as seeing the fault too,
// not just one that reports the fault itself.
int peer_fault(const UGOOSE_STU& u) { return u.bgl || u.blx || u.bglbs || u.blxbs || u.bfx || u.bzx; }

int peers_any(int from, int to, int (*f)(const UGOOSE_STU&))
{
    for (int j = from; j < to; ++j)
        if (f(tFAg.ugside[j])) return 1;
    return 0;
}

// Status words are changed in a local copy and stored whole, so a reader never meets a
// half-updated set of bits. The copy must be taken after the last function that stores the same
// word, or that function's bits are lost.
void store_dir(TGOC_T& G, UGOCDIR p) { rly_word_store(G.psta.wfFlag, p.wfFlag); }
void store_sta(TGOC_T& G, UGOCFLAG f) { rly_word_store(G.sta.wfFlag, f.wfFlag); }

// ---- direction and fault detection ----------------------------------------------

void GOC_dir_check(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const GOC_SET& g = s->tSwSet[sw].tGocSet;
    UGOCDIR p = G.psta;
    // Direction counts only while it is switched on and the voltage transformer check holds. When
    // either is missing, a started phase goes to the non-directional group, so a fault is still
    // reported. Example: phase A started with da = 0 gives bFXA, but with dir = 0 it gives bWXA.
    const int dir = g.bTT_DIR && pt1_ok();
    const uint32_t a = m2_ch(ui_sw_chn(sw, UI_BIA)), b = m2_ch(ui_sw_chn(sw, UI_BIB)), c = m2_ch(ui_sw_chn(sw, UI_BIC));
    // The previous pickup bit is handed back in, so that the separate return setting applies once
    // the phase has started.
    p.bQDA = OverRelay(a, g.dIgl, g.dIgl_fh, p.bQDA);
    p.bQDB = OverRelay(b, g.dIgl, g.dIgl_fh, p.bQDB);
    p.bQDC = OverRelay(c, g.dIgl, g.dIgl_fh, p.bQDC);
    const int da = CalDir_A(sw, p.bQDA && g.bTT_DIR, 0);
    const int db = CalDir_B(sw, p.bQDB && g.bTT_DIR, 0);
    const int dc = CalDir_C(sw, p.bQDC && g.bTT_DIR, 0);
    p.bZXA = p.bQDA && dir && da;
    p.bZXB = p.bQDB && dir && db;
    p.bZXC = p.bQDC && dir && dc;
    p.bFXA = p.bQDA && dir && !da;
    p.bFXB = p.bQDB && dir && !db;
    p.bFXC = p.bQDC && dir && !dc;
    p.bWXA = p.bQDA && !dir;
    p.bWXB = p.bQDB && !dir;
    p.bWXC = p.bQDC && !dir;
    p.bQDLX = OverRelay(m2_ch(ui_sw_chn(sw, UI_I0)), g.dIlx, g.dIlx_fh, p.bQDLX);
    // Outside service these relays are not stepped, so the four summary bits keep their last
    // values. The harmonic block xb, stored by XBCalc_goc, holds back the phase relays but not the
    // zero-sequence one.
    if (in_force(sw, s)) {
        const int xb = G.sta.bXBbs;
        RunTR(&G.tTZX_300ms, (p.bZXA || p.bZXB || p.bZXC) && !xb, dStep);
        RunTR(&G.tTFX_300ms, (p.bFXA || p.bFXB || p.bFXC) && !xb, dStep);
        RunTR(&G.tTWX_300ms, (p.bWXA || p.bWXB || p.bWXC) && !xb, dStep);
        RunTR(&G.tTLX_300ms, p.bQDLX, dStep);
        p.bZX = G.tTZX_300ms.boolTrip ? 1 : 0;
        p.bFX = G.tTFX_300ms.boolTrip ? 1 : 0;
        p.bWX = G.tTWX_300ms.boolTrip ? 1 : 0;
        p.bLX = G.tTLX_300ms.boolTrip ? 1 : 0;
    }
    // The blocking flag comes from the twelve ordinary overcurrent stages and is built even when
    // the distributed function is out of service, because bTT_fhkg_pub alone enables it.
    int started = 0;
    for (int j = 0; j <= 11; ++j) started |= R.tOC[j].sta.bQD;
    RunTR(&G.tTGLBS_300ms, started && s->bTT_fhkg_pub, dStep);
    p.bGLBS = G.tTGLBS_300ms.boolTrip ? 1 : 0;
    p.bGZ = p.bLX || p.bWX || p.bFX || p.bZX;
    store_dir(G, p);
}

void fag_get_side_dz(int sw)
{
    // Reads the peer image that fa_g_unpack left. For switch 0 that is the image from the end of
    // its previous pass, because fag_bh unpacks last.
    TGOC_T& G = g_tRelay[sw].tgoc;
    G.b_side_gz = peers_any(0, FAG_PEER_NUM, peer_fault);
    G.b_side_tzsb = peers_any(0, FAG_PEER_NUM, [](const UGOOSE_STU& u) { return int(u.btzsb); });
}

// ---- charging -------------------------------------------------------------------

void charge(FA_CD& c, int discharge, int charging, uint32_t dStep)
{
    // Discharge beats charging. Once the relay has tripped, bCD stays set when the charging
    // condition goes away; only a discharge clears it, and resetting the relay then makes the next
    // charge take the full time again.
    UCDFLAG f = c.sta;
    f.bFD = discharge ? 1 : 0;
    f.bQD = (!discharge && charging) ? 1 : 0;
    RunTR(&c.tCDTime, f.bQD, dStep);
    if (discharge) {
        f.bCD = 0;
        ResetTR(&c.tCDTime);
    } else if (c.tCDTime.boolTrip) {
        f.bCD = 1;
    }
    rly_word_store(c.sta.wfFlag, f.wfFlag);
}

void fag_cd(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const TSETSW& w = s->tSwSet[sw];
    const GOC_SET& g = w.tGocSet;
    const int force = in_force(sw, s);
    UGOCDIR p = G.psta;
    const uint32_t a = fa_side_m2(0, 0), b = fa_side_m2(1, 0);
    p.bYY1 = OverRelay(a, w.dU_fa_YY, w.dU_fa_YY_fh, p.bYY1);
    p.bYY2 = OverRelay(b, w.dU_fa_YY, w.dU_fa_YY_fh, p.bYY2);
    p.bWY1 = LowRelay(a, w.dU_fa_WY, w.dU_fa_WY_fh, p.bWY1);
    p.bWY2 = LowRelay(b, w.dU_fa_WY, w.dU_fa_WY_fh, p.bWY2);
    store_dir(G, p);
    const int dead = p.bWY1 && p.bWY2;
    const USWST st = R.tSWST.uSWST;
    const int closed = st.bHZWZ, live = p.bYY1 || p.bYY2;
    // Each charge has its own dead-line relay, so a charge survives the loss of voltage for that
    // time. The trips that need both a charge and a dead line must run out before it does.
    RunTR(&G.tqccd.tWYTime, dead, dStep);
    RunTR(&G.tglcd.tWYTime, dead, dStep);
    RunTR(&G.tllcd.tWYTime, dead, dStep);
    const int cd0 = s->dT_cd == 0;
    charge(G.tqccd, !force || !closed || G.tqccd.tWYTime.boolTrip, closed && (live || cd0), dStep);
    // A peer fault stops this charge from building up but does not discharge it. Isolation needs
    // exactly that: the charge gained before the fault has to be there while the peers report it.
    // The switch's own fault (bGZ) does discharge it.
    charge(G.tglcd, !force || !closed || G.tglcd.tWYTime.boolTrip || p.bGZ, closed && (live || cd0) && !G.b_side_gz,
           dStep);
    // The tie charge builds up on an open switch with voltage on both sides. Any peer fault or
    // refusal ends it, and so does bllhz, which means the close command of fag_ll takes away its
    // own charge on the next pass.
    charge(G.tllcd,
           !(force && g.bTT_ll) || G.tllcd.tWYTime.boolTrip || G.b_side_gz || G.b_side_tzsb || G.sta.bllhz,
           p.bYY1 && p.bYY2 && !closed, dStep);
    run_stu_set(R.run_stu.goose_qccd, G.tqccd.sta.bCD);
    run_stu_set(R.run_stu.goose_glcd, G.tglcd.sta.bCD);
    run_stu_set(R.run_stu.goose_ll_cd, G.tllcd.sta.bCD);
    // Without bFA_slow this is always 1. With it, isolation and trips wait until both sides are
    // dead and bSXWL is set.
    G.bslowEn = !g.bFA_slow || (dead && st.bSXWL);
    // The two events raised by fa_g_bs_fa are withdrawn here, once the switch has stayed closed
    // for the time of tTHz1s.
    RunTR(&G.tTHz1s, (soe_check(FA_CODE_GOOSE_GZ) || soe_check(FA_CODE_GOOSE_FZ)) && closed, dStep);
    if (G.tTHz1s.boolTrip) {
        G.bgooseGz = G.bgooseBsHz = 0;
        code_follow(FA_CODE_GOOSE_GZ, 0);
        code_follow(FA_CODE_GOOSE_FZ, 0);
    }
}

// ---- isolation, loss of voltage, backup trip --------------------------------------

void fag_gzgl(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const GOC_SET& g = s->tSwSet[sw].tGocSet;
    UGOCFLAG f = G.sta;
    const UGOCDIR p = G.psta;
    const int cond = in_force(sw, s) && G.b_side_gz && !(g.bsw_fz && !g.bTT_mxTfz) && G.bslowEn &&
                     R.tSWST.uSWST.bHZWZ;
    const int start_ok = G.tglcd.sta.bCD && p.bWY1 && p.bWY2;
    RunTR(&G.tgoose15ms_gzgl, cond && G.tglcd.sta.bCD, dStep);
    // The relay gives the reports of further peers time to arrive before they are counted. After
    // that a single reporting peer starts isolation, and a start already made runs on even if the
    // count changes. Any other count takes the charge away: with peers 3 and 4 both reporting,
    // this switch does not border the fault, and the standing reports keep it from charging again.
    if (cond && G.tgoose15ms_gzgl.boolTrip) {
        if (fag_goosecheck_gzgl(sw) && !tFAg.commerr) {
            f.bgzglQD = start_ok;
        } else if (f.bgzglQD) {
            f.bgzglQD = start_ok;
        } else {
            UCDFLAG c = G.tglcd.sta;
            c.bCD = 0;
            rly_word_store(G.tglcd.sta.wfFlag, c.wfFlag);
            ResetTR(&G.tglcd.tCDTime);
        }
    } else {
        f.bgzglQD = f.bgzglQD && start_ok;
    }
    RunTR(&G.tgzglTime, f.bgzglQD, dStep);
    f.bgzglTz = G.tgzglTime.boolTrip ? 1 : 0;
    // The start is dropped, while bgzglTzH keeps the trip standing for fag_kc later in the same
    // pass. bgooseGz makes fa_g_bs_fa record the opening as a distributed-automation trip.
    if (f.bgzglTz) {
        fa_ev_set(sw, fag_row::GL_DZ);
        G.bgzglTzLed = 1;
        f.bgzglQD = 0;
        f.bgzglTzH = 1;
        G.bgooseGz = 1;
    }
    store_sta(G, f);
}

// Shared body of the two loss-of-voltage trips; which selects the flags to write, 0 for the bsd
// group and otherwise the berr group. It loads and stores G.sta itself, so a caller must not hold
// a copy of that word across the call.
void lostvol(int sw, uint32_t dStep, int cond, TIMERELAY& t, int row, int& led, int which)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    UGOCFLAG f = G.sta;
    const int qd = cond && G.psta.bWY1 && G.psta.bWY2;
    RunTR(&t, qd, dStep);
    const int tz = t.boolTrip ? 1 : 0;
    if (which == 0) f.bsdQD = qd, f.bsdTz = tz;
    else f.berrQD = qd, f.berrTz = tz;
    if (tz) {
        fa_ev_set(sw, row);
        fa_ev_set(sw, fag_row::GL_DZ);
        led = 1;
        if (which == 0) f.bsdTzH = 1;
        else f.berrTzH = 1;
        UGOCDIR p = G.psta;
        // fag_lostvol requires bCYY, so clearing it and restarting its relay prevents a second
        // trip until voltage has armed the function again.
        p.bCYY = 0;
        store_dir(G, p);
        G.bgooseGz = 1;
        ResetTR(&G.tCYY3sdelayms);
    } else {
        fa_ev_clr(sw, row);
    }
    store_sta(G, f);
}

void fag_lostvol(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const GOC_SET& g = s->tSwSet[sw].tGocSet;
    const USWST st = R.tSWST.uSWST;
    // The commerr flag chooses between the two trips, so at most one can start in a pass. Both
    // calls run every time regardless, because the relay of the idle one has to be stepped to drop
    // out.
    const int base = in_force(sw, s) && G.psta.bCYY && st.bHZWZ && st.bSXWL && G.tqccd.sta.bCD;
    lostvol(sw, dStep, base && g.bsw_sd && g.bTT_sdlost && !tFAg.commerr, G.tsdlostTime, fag_row::SD_LOST,
            G.bsdTzLed, 0);
    lostvol(sw, dStep, base && (!g.bsw_fz || g.bTT_mxTfz) && tFAg.commerr, G.terrlostTime, fag_row::ERR_LOST,
            G.berrTzLed, 1);
}

void fag_exttz(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const GOC_SET& g = s->tSwSet[sw].tGocSet;
    const int refused = peers_any(0, FAG_PEER_NUM, [](const UGOOSE_STU& u) { return int(u.btzsb); });
    // Limits how long a refusal may trip this switch when exactly one peer sees a fault. The trip
    // below has no delay of its own, so it comes at once and is withdrawn when this relay trips.
    RunTR(&G.textbsTime, refused && fag_goosecheck_gzgl(sw) && !g.bsw_sd && !g.bsw_fz, dStep);
    UGOCFLAG f = G.sta;
    // The switch's own btzsb excludes it: a switch that has itself just failed to open is not
    // tripped again on a peer's refusal.
    const int tz = refused && !(g.bsw_fz && !g.bTT_mxTfz) && !tFAg.commerr && !G.textbsTime.boolTrip &&
                   in_force(sw, s) && R.tSWST.uSWST.bHZWZ && G.bslowEn && !G.psta.btzsb;
    f.bextQD = f.bextTz = tz;
    if (tz) {
        fa_ev_set(sw, fag_row::EXT_TZ);
        G.bgooseGz = 1;
        f.bextTzH = 1;
    } else {
        fa_ev_clr(sw, fag_row::EXT_TZ);
    }
    store_sta(G, f);
}

// ---- restoration ----------------------------------------------------------------

void fag_ll(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const TSETSW& w = s->tSwSet[sw];
    const GOC_SET& g = w.tGocSet;
    const uint32_t a = fa_side_m2(0, 0), b = fa_side_m2(1, 0);
    // Plain comparisons without a return value are enough here, since the relays filter out short
    // crossings of the limit.
    RunTR(&G.tllWY1Time, a < w.dU_fa_WY, dStep);
    RunTR(&G.tllWY2Time, b < w.dU_fa_WY, dStep);
    RunTR(&G.tllYY1Time, a > w.dU_fa_YY, dStep);
    RunTR(&G.tllYY2Time, b > w.dU_fa_YY, dStep);
    UGOCDIR p = G.psta;
    p.bllWY1 = G.tllWY1Time.boolTrip ? 1 : 0;
    p.bllWY2 = G.tllWY2Time.boolTrip ? 1 : 0;
    store_dir(G, p);
    UGOCFLAG f = G.sta;
    f.bllWY_1 = 0;
    const int open = R.tSWST.uSWST.bTZWZ;
    // Closing makes sense only with exactly one dead side. With both dead there is nothing to feed
    // from, and with both live nothing to restore.
    if (g.bTT_ll && G.tllcd.sta.bCD && in_force(sw, s) && p.bllWY1 != p.bllWY2) {
        RunTR(&G.tgoosedelayms_ll, open, dStep);
        if (open) {
            const int ok = g.bTT_DIR && pt1_ok();
            const int glok = peers_any(0, FAG_PEER_NUM, [](const UGOOSE_STU& u) { return int(u.bgzglok); });
            // A start is accepted only until tgoosedelayms_ll trips, and needs either working
            // direction or a peer's report of successful isolation. Once made, it holds itself
            // through bllQD after that window closes, but a refused trip at any peer still cancels
            // it.
            f.bllQD = !G.b_side_tzsb &&
                      ((!G.tgoosedelayms_ll.boolTrip && !G.b_side_gz && (ok || glok)) || f.bllQD);
        } else {
            f.bllQD = 0;
        }
    } else {
        RunTR(&G.tgoosedelayms_ll, 0, dStep);
        f.bllQD = 0;
    }
    RunTR(&G.tllhzTime, f.bllQD, dStep);
    f.bllhz = G.tllhzTime.boolTrip ? 1 : 0;
    // The close flag and the outcome check follow even when the outputs are disabled; then the
    // switch stays open and the check records LL_FAIL.
    if (f.bllhz) {
        fa_ev_set(sw, fag_row::LL_DZ);
        if (outputs_on(s)) {
            sw_do(sw, SW_DO_CLOSE, DO_ON);
            sw_do(sw, SW_DO_PRT_CLOSE, DO_ON);
        }
        f.bllhzH = 1;
        f.bllWY_1 = 0;
    } else {
        fa_ev_clr(sw, fag_row::LL_DZ);
    }
    RunTR(&G.tHzcheckTime, f.bllhzH, dStep);
    if (G.tHzcheckTime.boolTrip) {
        fa_ev_set(sw, open ? fag_row::LL_FAIL : fag_row::LL_OK);
        f.bllhzH = 0;
    }
    store_sta(G, f);
}

// ---- trip output and outcome ----------------------------------------------------

void fag_kc(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const GOC_SET& g = s->tSwSet[sw].tGocSet;
    UGOCFLAG f = G.sta;
    const int hold = f.bglTzH || f.blxTzH || f.bgzglTzH || f.bextTzH || f.bsdTzH || f.berrTzH;
    // bTzout makes the command a single one per trip: the latched flags stay up until the check
    // below, and without it every pass would command again. Close outputs are released before the
    // trip outputs are driven.
    if (hold && !R.bBSTZ && !G.bTzout) {
        if (outputs_on(s)) {
            sw_do(sw, SW_DO_CLOSE, DO_OFF);
            sw_do(sw, SW_DO_PRT_CLOSE, DO_OFF);
            sw_do(sw, SW_DO_PRT_OPERATED, DO_ON);
            sw_do(sw, SW_DO_TRIP, DO_ON);
            sw_do(sw, SW_DO_PRT_TRIP, DO_ON);
            rt_printf("开关%d分布式跳闸\r\n", sw);
        }
        G.bTzout = 1;
    }
    RunTR(&G.tTzcheckTime, hold, dStep);
    int glok = 0, tzsb = 0;
    if (G.tTzcheckTime.boolTrip) {
        // A trip on the switch's own fault, or any trip while bGZ stands, is judged as fault
        // removal, the rest as isolation. Opening counts as successful only when bHZWZ is gone and
        // bSXWL is set.
        const int removal = f.bglTzH || f.blxTzH || G.psta.bGZ;
        const USWST st = R.tSWST.uSWST;
        if (!(!st.bHZWZ && st.bSXWL)) {
            fa_ev_set(sw, removal ? fag_row::QC_FAIL : fag_row::GL_FAIL);
            // bextTzH is left out on purpose of the rule: a switch tripped for a neighbour's
            // refusal records its own failure but does not pass a refusal on.
            tzsb = f.bglTzH || f.blxTzH || f.bgzglTzH || f.bsdTzH || f.berrTzH;
        } else if (removal) {
            fa_ev_set(sw, fag_row::QC_OK);
        } else {
            fa_ev_set(sw, fag_row::GL_OK);
            glok = !g.bsw_fz;
        }
        G.bTzout = 0;
        f.bglTzH = f.blxTzH = f.bgzglTzH = f.bextTzH = f.bsdTzH = f.berrTzH = 0;
        ResetTR(&G.tTzcheckTime);
        store_sta(G, f);
    }
    // glok and tzsb are 1 for a single pass, so the drop-out times of these two relays decide how
    // long the peers see the flags.
    RunTR(&G.tgzglokextTime, glok, dStep);
    RunTR(&G.ttzsbextTime, tzsb, dStep);
    UGOCDIR p = G.psta;
    p.bgzglok = G.tgzglokextTime.boolTrip ? 1 : 0;
    p.btzsb = G.ttzsbextTime.boolTrip ? 1 : 0;
    store_dir(G, p);
    RunTR(&G.tgzglokForbitTime, p.bgzglok, dStep);
}

// ---- fault-removal trips --------------------------------------------------------

void oc_trip(int sw, uint32_t dStep, int zero)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    TRELAY_T& R = g_tRelay[sw];
    TGOC_T& G = R.tgoc;
    const GOC_SET& g = s->tSwSet[sw].tGocSet;
    UGOCFLAG f = G.sta;
    const uint32_t v = zero ? m2_ch(ui_sw_chn(sw, UI_I0)) : ui_ld(g_sw[sw].m2_max);
    const uint32_t set = zero ? g.dIlx : g.dIgl;
    // Both sides of the comparison are squared magnitudes. The harmonic block holds back the
    // zero-sequence trip as well.
    const int pick = in_force(sw, s) && G.tqccd.sta.bCD && v > set && !f.bXBbs;
    const int was = zero ? f.blxQD : f.bglQD;
    // Only the rising edge starts a disturbance record; a lasting pickup would otherwise start one
    // on every pass.
    if (pick && !was) {
        rcd_start(sw, zero ? RCD_ZERO : RCD_PHASE, RCD_CYCLES);
        if (zero) f.blxQDWave = 1;
        else f.bglQDWave = 1;
    }
    if (zero) f.blxQD = pick;
    else f.bglQD = pick;
    TIMERELAY& t = zero ? G.tlxQDTime : G.tglQDTime;
    TIMERELAY& t25 = zero ? G.tlxQD25ms : G.tglQD25ms;
    TIMERELAY& slow = zero ? G.tlxslowTime : G.tglslowTime;
    RunTR(&t, pick, dStep);
    RunTR(&t25, pick, dStep);
    // Both relays must have tripped, so the longer of the two times counts. A broken link stands
    // in for the peers' consent, so that a fault is still cleared without communication.
    const int cond = t.boolTrip && t25.boolTrip && (fag_goosecheck_gzqc(sw) || tFAg.commerr);
    int tz;
    if (!g.bFA_slow) {
        tz = cond;
    } else {
        RunTR(&slow, cond, dStep);
        tz = slow.boolTrip && G.bslowEn;
    }
    const int row = zero ? fag_row::LX_TZ : fag_row::GL1_TZ;
    if (tz) {
        // The trip is latched only when its event is not yet standing. When fag_kc clears the
        // latch while the fault current continues, the same trip is therefore not commanded again
        // until tz has dropped.
        if (!fa_ev_on(sw, row)) {
            if (zero) soe_record_ev(fa_code(sw, row), 1, cur(sw, UI_I0), 0, 0);
            else soe_record_ev(fa_code(sw, row), 1, cur(sw, UI_BIA), cur(sw, UI_BIB), cur(sw, UI_BIC));
            if (zero) {
                G.blxTzLed = 1;
                f.blxTzH = 1;
            } else {
                G.bglTzLed = 1;
                f.bglTzH = 1;
            }
            G.bgooseGz = 1;
        }
        fa_ev_set(sw, fag_row::QC_DZ);
    } else {
        fa_ev_clr(sw, row);
    }
    if (zero) f.blxTz = tz;
    else f.bglTz = tz;
    store_sta(G, f);
}

}  // namespace

// ---- checks -----------------------------------------------------------------------

int fag_goosecheck_gzqc(int sw)
{
    prt_set_ref ref;
    const GOC_SET& g = ref.s->tSwSet[sw].tGocSet;
    const TGOC_T& G = g_tRelay[sw].tgoc;
    if (!(g.bTT_DIR && pt1_ok())) {
        if (!(G.psta.bWX || G.psta.bLX || G.psta2.bWX)) return 0;
        // Peers 0 to 7 are the M side and 8 to 11 the N side. In the ordinary case the fault
        // borders this switch when just one side sees it: M reporting and N silent gives a trip,
        // both or neither gives none. With bsw_fz any report is enough, and with bsw_sd there must
        // be none.
        const int A = peers_any(0, 8, peer_fault), B = peers_any(8, 12, peer_fault);
        if (g.bsw_fz) return A || B;
        if (g.bsw_sd) return !A && !B;
        return A != B;
    }
    if (G.psta.bZX) return !peers_any(8, 12, [](const UGOOSE_STU& u) { return int(u.bfx); });
    if (G.psta.bFX) return !peers_any(0, 8, [](const UGOOSE_STU& u) { return int(u.bzx); });
    return 0;
}

// Counts peers rather than flags: one peer with both bgl and bglbs set still gives n = 1 and
// consent. With direction in use the answer is 0, which makes fag_gzgl drop the isolation charge.
int fag_goosecheck_gzgl(int sw)
{
    prt_set_ref ref;
    const GOC_SET& g = ref.s->tSwSet[sw].tGocSet;
    if (g.bTT_DIR && pt1_ok()) return 0;
    int n = 0;
    for (const auto& u : tFAg.ugside) n += peer_fault(u);
    return n == 1;
}

// The same consent that fag_ll works out inline as ok or glok; a change to the rule has to be made
// in both places.
int fag_goosecheck_ll(int sw)
{
    prt_set_ref ref;
    const GOC_SET& g = ref.s->tSwSet[sw].tGocSet;
    if (g.bTT_DIR && pt1_ok()) return 1;
    return peers_any(0, FAG_PEER_NUM, [](const UGOOSE_STU& u) { return int(u.bgzglok); });
}

int GOC_bh_all(int sw)
{
    for (int j = 0; j <= 11; ++j)
        if (g_tRelay[sw].tOC[j].sta.bQD) return 1;
    return 0;
}

int _XB2_Logic_Relay(int sw, uint32_t I, uint32_t Ixb2, uint32_t XBcoe, uint32_t Iset)
{
    prt_set_ref ref;
    // All values are squares, so XBcoe has to express the squared ratio: a second-harmonic share
    // of 20 % corresponds to a factor of 0.04. The floor dIWL_SQR keeps noise from blocking.
    return Iset < I && ref.s->dIWL_SQR[sw] < Ixb2 && _MulFac_U(I, XBcoe) < Ixb2;
}

void XBCalc_goc(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (!in_force(sw, s)) return;
    const TSETSW& w = s->tSwSet[sw];
    TGOC_T& G = g_tRelay[sw].tgoc;
    int xb = 0;
    if (w.bTT_goose_xbbs) {
        // One phase with enough second harmonic blocks all three, as the result goes into the
        // single bit bXBbs. With the strap off, xb stays 0 and an earlier block is lifted.
        for (int k = UI_BIA; k <= UI_BIC; ++k) {
            const int ch = ui_sw_chn(sw, k);
            xb |= _XB2_Logic_Relay(sw, m2_ch(ch), ui_ld(g_ui[ch].m2[1]), w.d_goose_xbcoe, w.tGocSet.dIgl);
        }
    }
    UGOCFLAG f = G.sta;
    f.bXBbs = xb;
    f.bXBbs2 = 0;
    store_sta(G, f);
    fa_ev_follow(sw, fag_row::XB, xb);
}

void fa_g_bs_fa(int sw)
{
    prt_set_ref ref;
    const GOC_SET& g = ref.s->tSwSet[sw].tGocSet;
    TGOC_T& G = g_tRelay[sw].tgoc;
    if (g_tRelay[sw].tSWST.uSWST.bTZWZ && !g.bsw_ll && !g.bsw_fz) {
        code_follow(G.bgooseGz ? FA_CODE_GOOSE_GZ : FA_CODE_GOOSE_FZ, 1);
        G.bgooseBsHz = 1;
    } else {
        G.bgooseGz = G.bgooseBsHz = 0;
    }
}

// ---- image ------------------------------------------------------------------------

void fa_g_relayinit(const TSET* s)
{
    // The running count is kept, so a settings change does not restart the hold time of received
    // inputs.
    if (s) InitTR_Time(&tFAg.tRstTime, s->dT_sendext * 100, 0);
}

void fa_g_init(void)
{
    // Later calls keep the peer image, the link state and the receive stamps. The received inputs
    // below go back to -1 on every call; only values above 0 count as on, so -1 acts like 0.
    if (!bFAgInit) {
        tFAg.ug.wfFlag = tFAg.ug_save.wfFlag = 0;
        for (auto& u : tFAg.ugside) u.wfFlag = 0;
        for (auto& t : tFAg.dTrecv) t.store(0);
        tFAg.recvgolbnum.store(0);
        for (auto& o : tFAg.outval) o.store(0);
        tFAg.bSend.store(0);
        tFAg.commstate = tFAg.commerr = tFAg.bComErr = tFAg.bNside = 0;
        tFAg.syscomerr.store(0);
        bFAgInit = 1;
    }
    for (auto& v : tFAg.inval) v.store(-1, std::memory_order_relaxed);
    const TSET* s = runset_acquire();
    InitTR(&tFAg.tRstTime, s->dT_sendext * 100, 0);
    runset_release(s);
    InitTR(&tFAg.tGooseStillTime, 32, 32);
    fa_g_packet(1);
    fa_gse_init();
}

void fa_g_packet(int bfirst)
{
    prt_set_ref ref;
    const TSET* s = ref.s;
    const TRELAY_T& R = g_tRelay[0];
    const TGOC_T& G = R.tgoc;
    // The panel's GOOSE output test sets the test bits of the same word from the
    // main loop: the node's own bits go in with one atomic exchange, so neither
    // side overwrites the other's change.
    std::atomic_ref<uint16_t> word(tFAg.ug.wfFlag);
    UGOOSE_STU u;
    uint16_t old = word.load(std::memory_order_relaxed);
    // On a failed exchange old takes the current word, and u is rebuilt from it, so test bits set
    // in between survive.
    do {
        u.wfFlag = old;
        u.bfx = G.psta.bFX;
        u.bzx = G.psta.bZX;
        u.blx = G.psta.bLX;
        u.bgzglok = G.psta.bgzglok;
        u.bglbs = G.psta.bGLBS;
        u.btzsb = G.psta.btzsb || (R.uBHDZ.bTZSB && s->bTT_fhkg_pub);
        u.bgl = G.psta.bWX || G.psta2.bWX;
    } while (!word.compare_exchange_weak(old, u.wfFlag, std::memory_order_relaxed));
    g_bgseEnable.store(fa_goose_in_force(0, s) || s->bTT_fhkg_pub, std::memory_order_relaxed);
    // The first call fills the outputs without asking for a send. Later the request is stored last
    // with release order, so a sender that loads it with acquire also sees the new outputs.
    if (u.wfFlag != tFAg.ug_save.wfFlag || bfirst) {
        tFAg.ug_save = u;
        tFAg.outval[0].store(u.blx || u.bgl || u.bTstgz, std::memory_order_relaxed);
        tFAg.outval[1].store(u.bgzglok || u.bTstglok, std::memory_order_relaxed);
        tFAg.outval[2].store(u.btzsb || u.bTstjt, std::memory_order_relaxed);
        tFAg.outval[3].store(u.bglbs || u.bTstglbs, std::memory_order_relaxed);
        if (!bfirst) tFAg.bSend.store(1, std::memory_order_release);
    }
}

void fa_g_unpack(void)
{
    prt_set_ref ref;
    if (!fa_goose_in_force(0, ref.s)) return;
    int in[FAG_IN_NUM];
    // One copy serves both the events and the peer flags, so they cannot disagree when an input
    // changes during the pass.
    for (int k = 0; k < FAG_IN_NUM; ++k) in[k] = tFAg.inval[k].load(std::memory_order_relaxed);
    for (int k = 0; k < FAG_IN_NUM; ++k) {
        const int on = in[k] > 0;
        const int row = fag_row::IN_FIRST + k;
        // Each newly arrived input restarts the common hold time, so it is not wiped along with
        // older ones.
        if (on && !fa_ev_on(0, row)) ResetTR(&tFAg.tRstTime);
        fa_ev_follow(0, row, on);
    }
    int glok = 0;
    for (int j = 0; j < FAG_PEER_NUM; ++j) {
        // Peer j collects one input from each block: peer 9 uses inputs 9, 21, 33 and 45.
        UGOOSE_STU& u = tFAg.ugside[j];
        u.bgl = in[j] > 0;
        u.bgzglok = in[12 + j] > 0;
        u.bglbs = in[36 + j] > 0;
        u.btzsb = in[24 + j] > 0;
        glok |= u.bgzglok;
    }
    if (glok) {
        TRELAY_T& R = g_tRelay[0];
        TGOC_T& G = R.tgoc;
        const GOC_SET& g = ref.s->tSwSet[0].tGocSet;
        // A closed switch passes a peer's success on. tgzglokForbitTime ends this after a while,
        // since neighbours could otherwise keep each other's flag alive; while an own trip is
        // awaiting its outcome, only that relay is stepped.
        if (!(R.tSWST.uSWST.bTZWZ || g.bsw_fz)) {
            if (G.bTzout) {
                RunTR(&G.tgzglokForbitTime, 1, 1);
            } else if (!G.tgzglokForbitTime.boolTrip) {
                RunTR(&G.tgzglokextTime, 1, 1);
                UGOCDIR p = G.psta;
                p.bgzglok = G.tgzglokextTime.boolTrip ? 1 : 0;
                rly_word_store(G.psta.wfFlag, p.wfFlag);
                RunTR(&G.tgzglokForbitTime, p.bgzglok, 1);
            }
        }
    }
    code_follow(FAG_CODE_DATA, 0);
}

void fa_g_commcheck(uint32_t dStep)
{
    prt_set_ref ref;
    int any = 0;
    for (auto& v : tFAg.inval) any |= v.load(std::memory_order_relaxed) > 0;
    RunTR(&tFAg.tRstTime, any, dStep);
    if (tFAg.tRstTime.boolTrip) {
        for (auto& v : tFAg.inval) {
            int x = v.load(std::memory_order_relaxed);
            // Writes 0 only over a positive value. If a receiver clears the input meanwhile, the
            // exchange fails, x takes the new value and the loop ends without touching it.
            while (x > 0 && !v.compare_exchange_weak(x, 0, std::memory_order_relaxed)) {
            }
        }
        ResetTR(&tFAg.tRstTime);
    }
    fa_g_unpack();
    const int force = fa_goose_in_force(0, ref.s);
    const uint32_t now = now_ticks();
    const int n = std::min(tFAg.recvgolbnum.load(std::memory_order_relaxed), FAG_PUB_NUM);
    int silent = 0;
    for (int j = 0; j < n; ++j) {
        // Out of service the stamps are kept fresh, so switching the function on does not report a
        // lost link at once. The unsigned difference survives the wrap of the counter: now 5 and
        // stamp 0xFFFFFFFB give 10 ticks.
        if (!force) tFAg.dTrecv[j].store(now, std::memory_order_relaxed);
        else if (now - tFAg.dTrecv[j].load(std::memory_order_relaxed) > FAG_SILENT_TICKS) silent = 1;
    }
    if (silent && force) {
        code_follow(FAG_CODE_COMM, 1);
        __atomic_store_n(&tFAg.commerr, 1, __ATOMIC_RELAXED);
    } else {
        code_follow(FAG_CODE_COMM, 0);
        __atomic_store_n(&tFAg.commerr, 0, __ATOMIC_RELAXED);
    }
}

void fa_g_extinit(int num, int firstaddr)
{
    if (!bFAgInit) fa_g_init();
    if (num < 0) num = 0;
    if (num > FAG_PUB_NUM) num = FAG_PUB_NUM;
    tFAg.recvgolbnum.store(num, std::memory_order_relaxed);
    const uint32_t now = now_ticks();
    // Every publisher starts with a full silence time, though nothing has been received from it
    // yet.
    for (int j = 0; j < num; ++j) tFAg.dTrecv[j].store(now, std::memory_order_relaxed);
    tFAg.bNside = num == 1 && firstaddr > 7;
}

void fa_g_gocbrecvdT(int index)
{
    if (index >= 0 && index < FAG_PUB_NUM) tFAg.dTrecv[index].store(now_ticks(), std::memory_order_relaxed);
}

void fa_g_decode(int commstate)
{
    // The event is raised here and withdrawn by the next fa_g_unpack that runs in service.
    prt_set_ref ref;
    if (commstate == -1 && fa_goose_in_force(0, ref.s)) code_follow(FAG_CODE_DATA, 1);
}

int fa_g_app_time(int arg) { return arg; }
int fa_g_commerr(void) { return __atomic_load_n(&tFAg.commerr, __ATOMIC_RELAXED); }
int fa_g_tie_charged(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    UCDFLAG f;
    f.wfFlag = rly_word_load(g_tRelay[sw].tgoc.tllcd.sta.wfFlag);
    return f.bCD;
}

// ---- the step -------------------------------------------------------------------

void fag_bh(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    prt_set_ref ref;
    const TSET* s = ref.s;
    tFAg.bComErr = tFAg.commerr > 0 || tFAg.syscomerr.load(std::memory_order_relaxed) > 0;
    // The order matters: charging needs the direction bits and peer summary of this pass, the trip
    // functions need the charges, and fag_kc comes after them to act on their latches without a
    // pass of delay.
    GOC_dir_check(sw, dStep, s);
    fag_get_side_dz(sw);
    fag_cd(sw, dStep, s);
    fag_gzgl(sw, dStep, s);
    fag_lostvol(sw, dStep, s);
    fag_exttz(sw, dStep, s);
    fag_ll(sw, dStep, s);
    fag_kc(sw, dStep, s);
    if (sw == 0) {
        // Placed last so that the packet carries this pass's results. The peer flags and commerr
        // refreshed here therefore reach the decisions of switch 0 on its next pass.
        fa_g_commcheck(dStep);
        fa_g_packet(0);
    }
}

void fag_oc_gl(int sw, uint32_t dStep)
{
    if (sw >= 0 && sw < PROTECT_SW_NUM) oc_trip(sw, dStep, 0);
}
void fag_oc_lx(int sw, uint32_t dStep)
{
    if (sw >= 0 && sw < PROTECT_SW_NUM) oc_trip(sw, dStep, 1);
}
