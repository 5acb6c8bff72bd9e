// pro_chz.cpp — automatic reclosing: charging while the switch is closed and
// healthy, the start when a protection trip has ended, the shot delay with its
// voltage conditions, the 200 ms close request, the acceleration window after
// each reclose, the block on a returning fault and the reset after a quiet time.
#include "pro_chz.h"

#include <cstdlib>

#include "led.h"
#include "protect_priv.h"
#include "pro_vol_priv.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "time_relay.h"

namespace {

constexpr long kDeg120 = 7864320;
constexpr long kDeg180 = 0xB40000, kDeg360 = 0x1680000;

uint16_t code(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }
void ev_on(int sw, int row) { soe_record_ev(code(sw, row), 1, 0, 0, 0); }
void ev_clr(int sw, int row)
{
    if (soe_check(code(sw, row))) soe_record_ev(code(sw, row), 0, 0, 0, 0);
}

int ui_valid(uint32_t ch) { return ch < uint32_t(UI_PUB_NUM); }

// Cycles a started reclose has waited for synchronism, per switch (5 ms task only);
// 0 while it does not wait, so every wait reports on its first cycle.
uint32_t s_tq_wait[PROTECT_SW_NUM];
constexpr uint32_t kTqReportEvery = 200;   // cycles between two reports of one wait

int deg(long q16) { return int(q16 / 65536); }

}  // namespace

long chz_fold_abs(long a)
{
    long d = a % kDeg360;
    if (d < 0) d += kDeg360;
    if (d > kDeg180) d = kDeg360 - d;
    return d;
}

void AutoReclose(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    const TSET* s = g_prt_set != nullptr ? g_prt_set : pRunSet.load();
    if (s == nullptr) return;
    TRELAY_T& R = g_tRelay[sw];
    TCH_T& C = R.tCHZ;
    RUN_STU_SW& rs = R.run_stu;
    const TSETSW& w = s->tSwSet[sw];
    UCHFLAG f;
    f.wfFlag = rly_word_load(C.sta.wfFlag);
    const USWST st = R.tSWST.uSWST;
    const UBHDZ dz = R.uBHDZ;
    uint32_t n = C.wAR_ActTimes > 2 ? 0 : C.wAR_ActTimes;

    // 1. shot delay
    InitTR_Time(&C.tTCHJD_ARDelay, w.dT_chz[n], 0);
    InitTR_Time(&C.tTCHFAIL_TW, w.dT_chz[n] + 1600, 0);
    // 2.-5. voltages
    const uint32_t line = s->pt2vol;
    long comp = 0;
    if (line == 4 || line == 12) comp = -kDeg120;
    else if (line == 5 || line == 13) comp = kDeg120;
    const ui& bus = g_ui[3];
    const uint32_t m2b = ui_ld(bus.m2[0]);
    const uint32_t m2l = ui_valid(line) ? ui_ld(g_ui[line].m2[0]) : 0;
    f.bMxYY = OverRelay(m2b, w.dU_chz_yy, w.dU_chz_yy, 0) ? 1 : 0;
    f.bMxWY = LowRelay(m2b, w.dU_chz_wy, w.dU_chz_wy, 0) ? 1 : 0;
    f.bUxYY = ui_valid(line) && OverRelay(m2l, w.dU_chz_yy, w.dU_chz_yy, 0) ? 1 : 0;
    f.bUxWY = ui_valid(line) && LowRelay(m2l, w.dU_chz_wy, w.dU_chz_wy, 0) ? 1 : 0;
    int angok = 0;
    uint32_t du = 0;
    long a = 0;
    if (ui_valid(line)) {
        const ui& l = g_ui[line];
        a = CalcAngSub(ui_ld(bus.ri.r), ui_ld(bus.ri.i), ui_ld(l.ri.r), ui_ld(l.ri.i)) + comp;
        // The compensated difference folded into [0°, 180°]: bus 170° against line
        // -170° is 20° apart, not 340°.
        angok = uint32_t(chz_fold_abs(a)) < w.dA_chz_deltaAng && f.bMxYY && f.bUxYY;
        const uint32_t fb = ui_ld(bus.fz), fl = ui_ld(l.fz);
        du = fb > fl ? fb - fl : fl - fb;
    }
    const int pt1 = tPT.uPT1DX.bPTYC, pt2 = tPT.uPT2DX.bPTYC;
    if (!w.bTT_chz_tq && !w.bTT_chz_wy) {
        f.bTQMZ = f.bMWYMZ = f.bUWYMZ = 0;
        f.bCHMZ = 1;
    } else {
        f.bTQMZ = f.bMxYY && f.bUxYY && du < w.dU_chz_deltaU && angok && !pt1 && !pt2;
        f.bMWYMZ = w.bTT_chz_wy && f.bMxWY && !pt1;
        f.bUWYMZ = w.bTT_chz_wy && f.bUxWY && !pt2;
        f.bCHMZ = f.bTQMZ || f.bMWYMZ || f.bUWYMZ;
    }
    // 6. why a started reclose waits: on the first cycle of the wait and every 200th
    if (f.bCHQD && !f.bTQMZ) {
        if (s_tq_wait[sw]++ % kTqReportEvery == 0) {
            if (w.bTT_chz_tq && !angok) {
                const int pl = ui_valid(line) ? deg(long(ui_ld(g_ui[line].p))) : 0;
                rt_printf("角差不满足 pt1=%d pt2=%d ang2=%d      角差=%d 相位补偿后角差=%d        dz=%d pt2vol=%d\r\n",
                          deg(long(ui_ld(bus.p))), pl, deg(comp), deg(a), deg(chz_fold_abs(a)),
                          deg(long(w.dA_chz_deltaAng)), int(line));
            }
            if (w.bTT_chz_wy && du >= w.dU_chz_deltaU) rt_printf("压差不满足\r\n");
        }
    } else {
        s_tq_wait[sw] = 0;
    }
    // 7. open for the delay plus one second
    RunTR(&C.tTCHFAIL_TW, st.bTZWZ, dStep);
    // 8. discharge
    // Reclosing belongs to the protection chain alone: a trip of the feeder
    // automation's stages (its own chain) is never reclosed here.
    const int chain = prt_chain_bh(sw, s) && !prt_chain_goose(sw, s);
    const int enabled = chain && w.bTT_CHZ && s->bTT_CHZ_YB && rs.chzyb;
    if (!enabled || !s->bTT_KZ_YB) {
        f.bFDBZ = 1;
    } else {
        f.bFDBZ = C.tTCHFAIL_TW.boolTrip || ((st.bTZWZ || dz.bBHT) && !f.bCDWC) || R.uRmtSW.bHandTz ||
                  R.uRmtSW.bYTExecute || dz.bTZSB || st.bTWYL || (st.bWCN && !f.bCHQD) || st.bKZHL || f.bBSCH;
    }
    // 9. charging
    const int cin = f.bFDBZ ? 0 : ((st.bHZWZ && !R.uBHQD.bZQD) ? 1 : f.bCDWC);
    RunTR(&C.tTCHCD15s0s, cin, dStep);
    const int was_cd = f.bCDWC;
    f.bCDWC = C.tTCHCD15s0s.boolTrip ? 1 : 0;
    {
        const uint32_t bit = 1u << sw;
        const int on = f.bCDWC && n < w.d_chz_times;
        std::atomic_ref<uint32_t> cd(g_run_stu.cd);
        if (on) cd.fetch_or(bit, std::memory_order_relaxed);
        else cd.fetch_and(~bit, std::memory_order_relaxed);
    }
    if (f.bCDWC && !was_cd && !soe_check(code(sw, 51))) ev_on(sw, 51);
    if (!f.bCDWC) ev_clr(sw, 51);
    // 10. block
    int oc_bs = 0;
    for (int j = 0; j <= 4; ++j) oc_bs |= R.tOC[j].sta.bBSCH;
    f.bBSCH = oc_bs || R.tLostVot.uLostVot.bTz || R.tDYJL.sta.bTz || R.tPLJL.sta.bTz || R.tOVER_U0TZ.uZOV.bTz ||
              R.tU0TZ.uZOV.bTz || rs.bsch || rs.chzbs;
    // 11. start
    RunTR(&C.tTCHQDHW0ms50ms, st.bHZWZ, dStep);
    RunTR(&C.tTCHQD0ms50ms, dz.bBHTrip, dStep);
    f.bTTQD = 0;
    f.bTLQD = C.tTCHQD0ms50ms.boolTrip && !dz.bBHTrip && !f.bCHQD && f.bCDWC;
    if (n < w.d_chz_times && ((f.bCHQD && f.bCDWC && !f.bCHCK) || f.bTLQD)) {
        if (!f.bCHQD) {
            f.bCHQD = 1;
            f.bQDFG = 1;
            ev_on(sw, 46);
            ev_clr(sw, 52);
        }
    } else if (f.bCHQD) {
        f.bCHQD = 0;
        soe_record_ev(code(sw, 46), 0, 0, 0, 0);
    }
    // 12. delay
    RunTR(&C.tTCHJD_ARDelay, enabled && f.bCHQD && f.bCDWC, dStep);
    const int ready = C.tTCHJD_ARDelay.boolTrip && f.bCHMZ;
    // 13. spring
    RunTR(&C.tTCHJD_0ms30ms, rs.wcn && w.bTT_WCN, dStep);
    f.bCHCK = ready && !C.tTCHJD_0ms30ms.boolTrip;
    // 14. close pulse
    RunTR(&C.tTCHJD_200ms0ms, f.bCHCK || f.bHz, dStep);
    f.bHz = (f.bCHCK || f.bHz) && !C.tTCHJD_200ms0ms.boolTrip;
    // 15. acceleration window
    f.bHZL7 = (f.bHz || f.bHZL7) && st.bTZWZ;
    RunTR(&C.tTCHJD_HJS, f.bHZL7, dStep);
    f.bCHJS = C.tTCHJD_HJS.boolTrip && !st.bTZWZ;
    // 16. shot
    if (f.bHz && !f.bEvent) {
        f.wfFlag &= ~(((1u << 18) - 1) & ~((1u << 11) - 1));   // bCHDZ .. bEvent
        f.bCHZLed = 1;
        f.bEvent = 1;
        ++n;
        ev_on(sw, 46 + int(n));
        rcd_start(sw, 8, 9);
        ResetTR(&C.tTCHFAIL_TW);
        ResetTR(&C.tTCHOKTime);
        ResetTR(&C.tTCHBSDelay);
        ResetTR(&C.tTCHJBSTime);
    } else if (!f.bHz && f.bEvent) {
        f.bEvent = 0;
        for (int row = 47; row <= 49; ++row) ev_clr(sw, row);
    }
    // 17. in progress
    const int chdz_before = f.bCHDZ;
    f.bCHDZ = f.bCHCK || f.bCHDZ;
    RunTR(&C.tTCHBSDelay, f.bCHDZ && n < w.d_chz_times, dStep);
    f.bBYSD = C.tTCHBSDelay.boolTrip ? 1 : 0;
    const int early = chdz_before && !f.bBYSD && n < w.d_chz_times;
    const int last = chdz_before && n >= w.d_chz_times;
    RunTR(&C.tTCHJBSTime, last, dStep);
    // 18. returning fault
    if (dz.bBHT && (early || C.tTCHJBSTime.boolTrip)) {
        f.bCHBS = 1;
        if (!soe_check(code(sw, 50))) {
            led_set_sw(sw, 12, 3);
            ev_on(sw, 50);
            std::atomic_ref<uint8_t>(rs.chzbs).store(1, std::memory_order_relaxed);
        }
        ResetTR(&C.tTCHJBSHw);
        ResetTR(&C.tTCHJBSTime);
        ResetTR(&C.tTCHOKTime);
        ResetTR(&C.tTCHBSDelay);
        f.bCHDZ = 0;
    } else {
        f.bCHBS = 0;
    }
    // 19. reset
    if (!dz.bBHT && (f.bCK || f.bCHCK)) {
        f.bCK = 1;
        RunTR(&C.tTCHOKTime, 1, dStep);
    } else {
        f.bCK = 0;
        RunTR(&C.tTCHOKTime, 0, dStep);
    }
    if (C.tTCHOKTime.boolTrip) {
        if (!soe_check(code(sw, 52))) ev_on(sw, 52);
        rt_printf("重合闸复归\r\n");
        n = 0;
        f.bCHDZ = 0;
        ResetTR(&C.tTCHJD_HJS);
        ResetTR(&C.tTCHOKTime);
        ResetTR(&C.tTCHBSDelay);
        ResetTR(&C.tTCHJBSTime);
    }
    // 20.
    if (rs.chzbs || (f.bQDFG && !f.bCDWC)) f.bQDFG = 0;
    // Read whole by the main loop's action summary.
    rly_word_store(C.wAR_ActTimes, uint16_t(n));
    rly_word_store(C.sta.wfFlag, f.wfFlag);
}
