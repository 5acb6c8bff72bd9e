// relay_init.cpp — thresholds of the protection time relays (see header).
#include "relay_init.h"

#include <algorithm>
#include <cstdint>

#include "equ.h"
#include "fa_goose_priv.h"
#include "zuze.h"
#include "pro_vol_priv.h"
#include "protect_rec.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu_priv.h"

namespace {

// What the re-initialisation after a settings rebuild does with a relay.
enum Reinit {
    SAME,      // the same thresholds, running state kept
    CLEARED,   // the same thresholds, state cleared
    KEPT,      // left alone
};

// One pass over the relays: full (start-up) or after a settings rebuild.
struct Pass {
    bool full;
    // A full pass calls InitTR whatever re says, so a KEPT relay still gets its thresholds at
    // start-up. After a rebuild KEPT makes no call at all: a relay takes a changed setting only
    // under SAME or CLEARED.
    void operator()(TIMERELAY& r, uint32_t trip, uint32_t ret, Reinit re) const
    {
        if (full || re == CLEARED)
            InitTR(&r, trip, ret);
        else if (re == SAME)
            InitTR_Time(&r, trip, ret);
    }
};

// A return threshold one second shorter than a time that may itself be shorter
// than a second: saturates at 0 (drop on the first absent step) instead of
// wrapping to a threshold that is never reached.
uint32_t minus_1s(uint32_t t) { return t > 1600 ? t - 1600 : 0; }

// Thresholds are in ticks, 1600 to the second: 16 is 10 ms, 40 is 25 ms, 160 is 100 ms. For each
// relay the first number delays operation and the second delays the return. sw is not checked
// here; both callers keep it below switches().
void init_switch(int sw, const TSET& s, const Pass& tr)
{
    TRELAY_T& R = g_tRelay[sw];
    const TSETSW& w = s.tSwSet[sw];
    const GOC_SET& g = w.tGocSet;
    const uint32_t Y = w.dT_Y;

    for (int j = 0; j < PROTECT_OC_NUM; ++j) {
        TOC_T& oc = R.tOC[j];
        // Stages from index 13 up return 1 s after the condition goes, the lower ones after 10 ms.
        // Relay j takes its time from setting j, so both arrays must keep the same stage order.
        tr(oc.tQDTime, w.toc[j].dT, j >= 13 ? 1600 : 16, SAME);
        if (tr.full)
            InitTR(&oc.tXBTime, 32, 0);
        else
            InitTR_Time(&oc.tXBTime, w.toc[j].dT, 16);
        // A rebuild discards a count in progress here, so the 80 ticks (50 ms) start again, while
        // the 40-tick relay below runs on undisturbed.
        tr(oc.tXBQD25ms, 80, 0, CLEARED);
        tr(oc.tFz25ms, 40, 0, KEPT);
    }

    // Distributed feeder automation.
    TGOC_T& G = R.tgoc;
    const bool after = s.bTT_goose_send_after != 0;
    const uint32_t ext = s.dT_sendext;
    // With after set, these relays wait for the stage time dTgl or dTlx before operating;
    // otherwise they wait 8 ticks, 5 ms. Either way ext delays their return.
    tr(G.tTZX_300ms, after ? g.dTgl : 8, ext, SAME);
    tr(G.tTFX_300ms, after ? g.dTgl : 8, ext, SAME);
    tr(G.tTWX_300ms, after ? g.dTgl : 8, ext, SAME);
    tr(G.tTLX_300ms, after ? g.dTlx : 8, ext, SAME);
    tr(G.tTGLBS_300ms, 8, ext, SAME);
    tr(G.tglFz25ms, 40, 0, KEPT);
    tr(G.tlxFz25ms, 40, 0, KEPT);
    tr(G.tglQD25ms, 40, 0, KEPT);
    tr(G.tlxQD25ms, 40, 0, KEPT);
    tr(G.tTHz1s, 1600, 0, KEPT);
    tr(G.tgoose15ms_gzgl, s.dT_goosecheck, 0, SAME);
    tr(G.tqccd.tCDTime, s.dT_cd, 0, SAME);
    tr(G.tqccd.tWYTime, s.dT_glfd, 0, SAME);
    tr(G.tglcd.tCDTime, s.dT_cd, 0, SAME);
    tr(G.tglcd.tWYTime, s.dT_glfd, 0, SAME);
    tr(G.tllcd.tCDTime, s.dT_cd ? s.dT_cd : 24000, 0, SAME);   // 15 s when not set
    tr(G.tllcd.tWYTime, s.dT_llfd, 0, SAME);
    const uint32_t chk = s.dT_goosecheck;
    // The check time is added to the stage time in one mode and overlaps it in the other. With
    // dTgl 160 and chk 80 the threshold is 240 when after is set and 160 when not; with dTgl 40 it
    // is 120 or 80.
    tr(G.tglQDTime, after ? g.dTgl + chk : std::max(g.dTgl, chk), 16, SAME);
    tr(G.tlxQDTime, after ? g.dTlx + chk : std::max(g.dTlx, chk), 16, SAME);
    tr(G.tgzglTime, g.dTgzgl, 0, SAME);
    tr(G.tsdlostTime, g.dTsdlost, 0, SAME);
    tr(G.terrlostTime, g.dTgzgl, 0, SAME);
    tr(G.tllhzTime, g.dTll, 0, SAME);
    // The longer of the two loss times, so that the waits built on it below outlast both.
    const uint32_t lost = std::max(g.dTsdlost, g.dTgzgl);
    // With dTsdlost 800, dTgzgl 1600 and dTll 320, lost is 1600 and the threshold 1600 + 1920 =
    // 3520 ticks, 2.2 s.
    tr(G.tllQdTime, lost + (g.dTll + 1600), 0, SAME);
    // No delay on operation, but a return 1 s longer than the stage time: dTgl 320 gives 1920
    // ticks, 1.2 s.
    tr(G.tglslowTime, 0, g.dTgl + 1600, SAME);
    tr(G.tlxslowTime, 0, g.dTlx + 1600, SAME);
    tr(G.tTzcheckTime, s.dT_TZSB, 0, SAME);
    tr(G.tHzcheckTime, s.dT_HZSB, 0, SAME);
    tr(G.ttzsbextTime, 0, ext, SAME);
    tr(G.tgzglokextTime, 0, ext, SAME);
    tr(G.tgzglokForbitTime, 0, s.dT_frobit, SAME);
    tr(G.tCYY3sdelayms, 4800, lost + 480, SAME);
    // Allows two trip supervision times and 300 ms on top of the loss time: lost 1600 and dT_TZSB
    // 800 give 1600 + 480 + 1600 = 3680 ticks, 2.3 s.
    tr(G.tgoosedelayms_ll, lost + 480 + 2 * s.dT_TZSB, 0, SAME);
    tr(G.tllWY1Time, 160, 160, KEPT);
    tr(G.tllWY2Time, 160, 160, KEPT);
    tr(G.tllYY1Time, 160, 192, KEPT);
    tr(G.tllYY2Time, 160, 192, KEPT);
    tr(G.textbsTime, 0, ext + 160, SAME);

    // Automatic reclosing.
    TCH_T& C = R.tCHZ;
    tr(C.tTCHQDHW0ms50ms, 0, 80, KEPT);
    tr(C.tTCHQD0ms50ms, 0, 80, KEPT);
    tr(C.tTCHJD_0ms30ms, 0, 48, KEPT);
    tr(C.tTCHJD_200ms0ms, 320, 0, KEPT);
    tr(C.tTCHCD15s0s, w.dT_chz_cd, 0, SAME);
    tr(C.tTCHJD_ARDelay, w.dT_chz[0], 0, SAME);
    // Built on the same setting as tTCHJD_ARDelay plus 1 s, so its threshold stays behind the
    // reclosing delay when that setting changes.
    tr(C.tTCHFAIL_TW, w.dT_chz[0] + 1600, 0, SAME);
    tr(C.tTCHBSDelay, w.dT_chz_bs, 0, SAME);
    tr(C.tTCHOKTime, w.dT_chz_ok, 0, SAME);
    tr(C.tTCHJD_HJS, 0, 480, KEPT);
    tr(C.tTCHJBSTime, 0, w.dT_chz_ok, SAME);
    tr(C.tTCHJBSHw, 160, 0, KEPT);
    tr(R.tTrip_BHT40MS, 0, 64, KEPT);

    // Voltage-time feeder automation.
    TSDHZ_T& D = R.tSDHZ;
    tr(D.tOnXSTime, w.dT_X, 0, SAME);
    tr(D.tOnYSTime, Y, 0, SAME);
    tr(D.tOnZSTime, 5600, 0, KEPT);
    tr(D.tOnXLTime, w.dT_XL, 0, SAME);
    tr(D.tOnYLTime, Y, 0, SAME);
    tr(D.tOnBSTZTime, w.dT_fa_bsTz, 0, SAME);
    tr(D.tOnZLTime, 5600, 0, KEPT);
    // Y serves as a return time here and in the relays below, but as an operating time in
    // tOnYSTime and tOnYLTime, so a change of dT_Y moves both kinds.
    tr(D.tOnOCingTime, w.dT_fa_ocing, Y, SAME);
    tr(D.tOnLXingTime, w.dT_fa_lxing, Y, SAME);
    tr(D.tOnJSTime, s.dT_ldjs, 0, SAME);
    tr(D.tOnY_JSTime, 4800, 0, SAME);
    tr(D.tOnHW_FA_JSTime, 1600, 0, SAME);
    // A stage time below 10 ms is raised to 16 ticks, so a setting of 0 still needs a short
    // confirmation; 800 stays 800.
    tr(D.tGZJYRstGLTime, std::max<uint32_t>(w.toc[7].dT, 16), Y, SAME);
    tr(D.tGZJYRstGL_II_Time, std::max<uint32_t>(w.toc[8].dT, 16), Y, SAME);
    tr(D.tGZJYRstGL2Time, std::max<uint32_t>(w.toc[10].dT, 16), 32, SAME);
    tr(D.tGZJYRstJDTime, std::max<uint32_t>(w.toc[9].dT, 16), Y, SAME);
    tr(D.tGZJYRstJD2Time, std::max<uint32_t>(w.toc[11].dT, 16), Y, SAME);
    tr(D.tL_RELAYONL3s, Y, 0, SAME);
    tr(D.tHzS100ms, 0, 320, KEPT);
    tr(D.tUDBS100ms, 160, 0, KEPT);
    tr(D.tUABS25ms, w.dT_fa_YY, 80, SAME);
    tr(D.tUBCS25ms, w.dT_fa_YY, 80, SAME);
    // The return runs 1 s short of Y: Y 8000 gives 6400 ticks, while Y 1000 gives 0.
    tr(D.tUFABL80ms, s.dT_XCY, minus_1s(Y), SAME);
    tr(D.tUFBCL80ms, s.dT_XCY, minus_1s(Y), SAME);
    tr(D.tUFDBTime, s.dT_XCY, 0, SAME);
    tr(D.tUABL25ms, w.dT_fa_YY, 80, SAME);
    tr(D.tUBCL25ms, w.dT_fa_YY, 80, SAME);
    // The supply-side flash relays return after the Y time at start-up and
    // after the X time once the settings have been rebuilt.
    if (tr.full) {
        // Pass takes one pair of thresholds for both kinds of pass, so these two relays are set
        // directly. The other branch uses InitTR_Time and so keeps their running state, as SAME
        // does.
        InitTR(&D.tUFABS80ms, s.dT_XCY, minus_1s(Y));
        InitTR(&D.tUFBCS80ms, s.dT_XCY, minus_1s(Y));
    } else {
        InitTR_Time(&D.tUFABS80ms, s.dT_XCY, w.dT_X);
        InitTR_Time(&D.tUFBCS80ms, s.dT_XCY, w.dT_X);
    }
    tr(D.tUFABS25ms, 40, s.dT_XCY + 1600, SAME);
    tr(D.tUFBCS25ms, 40, s.dT_XCY + 1600, SAME);
    tr(D.tUFABL25ms, 40, s.dT_XCY + 1600, SAME);
    tr(D.tUFBCL25ms, 40, s.dT_XCY + 1600, SAME);
    // The frequency relays start afresh after a rebuild, so no count begun under the old settings
    // carries over.
    tr(D.tFREQAB25ms_SCY, 80, 80, CLEARED);
    tr(D.tFREQBC25ms_SCY, 80, 80, CLEARED);
    tr(D.tFREQAB25ms_LCY, 80, 80, CLEARED);
    tr(D.tFREQBC25ms_LCY, 80, 80, CLEARED);
    tr(D.tFREQSAB25ms, 40, 80, CLEARED);
    tr(D.tFREQSBC25ms, 40, 80, CLEARED);
    tr(D.tFREQLAB25ms, 40, 80, CLEARED);
    tr(D.tFREQLBC25ms, 40, 80, CLEARED);
    tr(D.tOpsiteYY100ms, 0, 0, KEPT);
    tr(D.tPowerYY100ms, 0, 0, KEPT);
    tr(D.tHw100ms100ms, 160, 160, KEPT);
    tr(D.tTw100ms100ms, 160, 160, KEPT);
    // The factor 8/5 turns milliseconds into ticks, and 1 s is added: 500 gives 800 + 1600 = 2400
    // ticks. Multiplying before dividing matters, since 8 / 5 alone is 1 in integers.
    tr(D.tHz0ms1s, 0, uint32_t(tRunPara.wFAHZT) * 8 / 5 + 1600, SAME);
    tr(D.tTz0ms1s, 0, uint32_t(tRunPara.wFAFZT) * 8 / 5 + 1600, SAME);
    tr(D.tHz0ms2s, s.dT_HZSB, 0, SAME);
    tr(D.tTz0ms2s, s.dT_TZSB, 0, SAME);
    tr(D.tTSDHzHJS, 0, Y, SAME);

    // Voltage elements, synchro-check, islanding.
    tr(R.tU0TZ.tZOVTime, w.dT_OverU0, 32, SAME);
    tr(R.tOVER_U0TZ.tZOVTime, w.dBHTOverU0, 32, SAME);
    tr(R.tLostVot.tCYY25ms0ms, 40, 0, KEPT);
    tr(R.tLostVot.tLostVotTime, w.dT_Z, 32, SAME);
    tr(R.tLostVot.tLostVLockTime, 0, w.dT_fa_bsTz, SAME);
    tr(R.tTQHz.tTQTime, w.dT_tq, 0, SAME);
    tr(R.tTQHz.tTQQDTime, 0, 16000, KEPT);
    tr(R.tDYJL.tDdyTime, w.dT_jl_ddy, 32, SAME);
    tr(R.tDYJL.tGdyTime, w.dT_jl_gdy, 32, SAME);
    tr(R.tDYJL.tHighTime, w.dT_jl_ggdy, 32, SAME);
    tr(R.tDYJL.tLowTime, w.dT_jl_gddy, 32, SAME);
    tr(R.tPLJL.tDhzTime, w.dT_jl_dhz, 64, SAME);
    tr(R.tPLJL.tHighTime, w.dT_jl_ghz, 64, SAME);
    tr(R.tPLJL.tLowTime, w.dT_jl_lowhz, 64, SAME);
    tr(R.tDYJL.thcbs1_0ms_100ms, 0, 160, KEPT);
    tr(R.tDYJL.thcbs2_0ms_100ms, 0, 160, KEPT);
    tr(R.tPLJL.thcbs1_0ms_100ms, 0, 160, KEPT);
    tr(R.tPLJL.thcbs2_0ms_100ms, 0, 160, KEPT);

    // Switch-state supervision.
    TSWST& W = R.tSWST;
    tr(W.tTRunST_20s1s, 1600, 480, KEPT);
    tr(W.tSHz3s10ms, 1600, 16, KEPT);
    tr(W.tSTz3s10ms, 4800, 16, KEPT);
    tr(W.tSf3s, 4800, 0, KEPT);
    tr(W.tTTWYL_10S1S, 16000, 1600, KEPT);
    tr(W.tTWCNGJ1s, s.dWCN_T, 1600, SAME);
    tr(W.tTKZHLGJ1s, 16000, 1600, SAME);
    tr(R.tTripfail_2s, s.dT_TZSB, 0, SAME);
    // Mirrors tTripfail_2s: the same setting delays the return here and the operation there.
    tr(R.tTripfail_hz, 0, s.dT_TZSB, SAME);
    tr(W.tCTXXYC, 4800, 1600, SAME);
    tr(W.tCTYC, 16000, 1600, SAME);
    tr(W.tBatChk, 4800, 1600, KEPT);
    tr(W.tBatOver, 4800, 1600, KEPT);
    tr(R.tMb_yuk_time, 8000, 0, KEPT);
    tr(R.tTZZFG_5S0ms, s.dT_ZZFG, 0, SAME);
    tr(R.thzbs.tBSHZTime, w.dT_hzbs, 32, KEPT);
    tr(R.thzbs.tTw100ms100ms, 160, 160, KEPT);

    // Non-electrical elements: a tripping element returns after 10 ms, an
    // alarm-only element after 1 s.
    for (int k = 0; k < PROTECT_FDL_NUM; ++k)
        tr(R.tFdl[k].tFdlTime, s.dTFDL[k], s.bTT_FDLTz[k] ? 16 : 1600, SAME);
}

// Start states of the switch's soft-strap status points (event state only).
void init_straps(int sw, const TSET& s)
{
    // These flags are read once, at start-up, so they must hold their values before
    // ProtectRelayInit runs; protect_init sets them to 0.
    const RUN_STU_SW& R = g_tRelay[sw].run_stu;
    // Needs the station-wide flag, the settings strap, the switch's own flag and at least one of
    // the three functions enabled in fa_fun_true. If one is missing, row 125 reads 1 and rows 131
    // to 133 read 0.
    const bool usable = g_run_stu.bhall && s.bTT_BH_YB && R.bhztt && fa_fun_true(sw);
    // Takes precedence over the other two functions: when it holds, rows 132 and 133 read 0 even
    // if their own straps are in.
    const bool distributed = R.fa_g_tt && s.bTT_SOFT_GOOSE_YB && s.tSwSet[sw].tGocSet.bTT_gooseFA;
    // Rows 125, 129 and 130 report a function as out of service, so their conditions are inverted:
    // a broken enable chain gives 1.
    auto set = [sw](uint16_t row, bool on) { fresh_set_soe(row, on ? 1 : 0, 1, sw); };
    set(11, R.fa_ls == 0);                                           // "分段模式"
    set(12, R.fa_ls != 0);                                           // "联络模式"
    set(127, s.bTT_KZ_YB);                                           // "保护出口投入软压板"
    set(128, s.bTT_EDIT_YB);                                         // "远方投入软压板"
    set(126, s.bTT_CHZ_YB && R.chzyb && !R.bsch);                    // "重合闸投入软压板"
    set(125, !usable);                                               // "停用保护及FA软压板"
    set(133, usable && s.bTT_SOFT_BH_YB && R.bhtt && !distributed);  // "常规保护软压板"
    set(132, usable && s.bTT_SOFT_FA_YB && R.fatt && !distributed);  // "馈线自动化软压板"
    set(131, usable && distributed);                                 // "智能分布式软压板"
    set(129, !(usable && R.safe_auto && R.bTQ && s.bTT_TQ_YB) || R.tytq);   // "停用同期合闸软压板"
    set(130, !(usable && R.safe_auto && R.freq_vol) || !s.bTT_JL_YB);       // "停用自动解列软压板"
}

int switches()
{
    // Bounds the count at both ends: a negative g_sw_num runs no loop, and one that is too large
    // cannot index past g_tRelay.
    return std::clamp(g_sw_num, 0, PROTECT_SW_NUM);
}

// Station relays: voltage alarms, the arming window of the remote-control
// keypad, the delayed supply-loss relay and the PT supervision.
void init_station(const TSET& s, const Pass& tr)
{
    for (int v = 0; v < VOL_BLOCK_NUM; ++v) {
        tr(g_tVol[v].tQDTime, s.tVolSet[v].dTVol, 1600, SAME);
        tr(g_tVol[v].tCYYTime, 64, 0, KEPT);
        tr(g_tVol[v].tWaveYYTime, 64, 0, KEPT);
    }
    tr(g_rmt_op.tTULK3STime, 4800, 0, KEPT);
    tr(g_tJLSDTime, s.dSDYX_T, 8000, SAME);
    // A break condition that drops out for up to 1 s does not restart the count.
    tr(tPT.tTPT1DXTime, 16000, 1600, KEPT);
    tr(tPT.tTPT2DXTime, 16000, 1600, KEPT);
    // Start-up only: the rebuild leaves both relays alone, so this value stays in place with their
    // thresholds.
    if (tr.full) {
        SetTR_TRTT(&tPT.tTPT1DXTime, 1600);
        SetTR_TRTT(&tPT.tTPT2DXTime, 1600);
    }
    tr(tPT.tBatOnTime, 3200, 1600, KEPT);
    tr(tPT.tTPT1XXYC, 4800, 1600, KEPT);
    tr(tPT.tTPT2XXYC, 4800, 1600, KEPT);
}

}  // namespace

// Must run after protect_init, which zeroes g_tRelay and would wipe the thresholds set here.
void ProtectRelayInit(void)
{
    // One settings copy serves the whole pass, so all switches and the station relays agree; s
    // must not be used after the release.
    const TSET* s = runset_acquire();
    const Pass full{true};
    for (int sw = 0; sw < switches(); ++sw) {
        init_switch(sw, *s, full);
        init_straps(sw, *s);
    }
    init_station(*s, full);
    runset_release(s);
    zuze_relayinit();
}

// Applies rebuilt settings without disturbing relays that are timing, and does not set the strap
// status points again.
void ProtectRelayInit1(void)
{
    const TSET* s = runset_acquire();
    const Pass again{false};
    for (int sw = 0; sw < switches(); ++sw) init_switch(sw, *s, again);
    init_station(*s, again);
    // Takes the acquired settings, so it has to come before the release.
    fa_g_relayinit(s);
    runset_release(s);
    zuze_relayinit();
}
