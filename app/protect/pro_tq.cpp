// pro_tq.cpp — synchro-check closing, synchro-block output, islanding by voltage
// and by frequency (see header).
#include "pro_tq.h"

#include <atomic>

#include "equ.h"
#include "fourier.h"
#include "pro_chz.h"
#include "pro_vol_priv.h"
#include "protect_priv.h"
#include "protect_rec.h"
#include "relay_elem_priv.h"
#include "rt_fix.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_do_priv.h"
#include "sw_obj.h"
#include "sw_ui_priv.h"
#include "time_relay_priv.h"

namespace {

constexpr long kDeg120 = 0x780000;
constexpr int SW_DO_TQ = 11;           // "同期合闸开出"
constexpr int ROW_TQHZ = 92;           // "同期合闸"
constexpr int ROW_DY_H = 93, ROW_DY_L = 94, ROW_DY_G = 95, ROW_DY_D = 96;
constexpr int ROW_PL_L = 97, ROW_PL_H = 98, ROW_PL_D = 99;
constexpr uint32_t kF44Hz = 2883584;   // 44 Hz in Q16
constexpr int PUB_AC_UF1 = 18, PUB_AC_UF2 = 19;

uint16_t code(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }

bool line_valid(uint32_t ch) { return ch < uint32_t(UI_PUB_NUM); }

// Follows a trip bit with its event; setting it latches the function's LED.
// Returns 1 when the event was set now.
int trip_event(int sw, int row, int trip, TJL_T& J, long a1, long a2, long a3)
{
    const uint16_t c = code(sw, row);
    const int on = soe_check(c);
    if (trip && !on) {
        soe_record_ev(c, 1, a1, a2, a3);
        run_stu_set(J.bLed, 1);
        return 1;
    }
    if (!trip && on) soe_record_ev(c, 0, 0, 0, 0);
    return 0;
}

// Magnitude of a station voltage channel scaled by its setting scale.
long ku_mag(const TSET* s, int ch)
{
    uint32_t k = s->dKU[ch];
    if (k == 0) k = 256;
    return long(uint64_t(sqrt_32fix(ui_ld(g_ui[ch].m2[0]))) * 256 / k);
}

int islanding_enabled(int sw, const TSET* s)
{
    const RUN_STU_SW& r = g_tRelay[sw].run_stu;
    return (prt_chain_bh(sw, s) || prt_chain_fa(sw, s)) && !prt_chain_goose(sw, s) && r.freq_vol &&
           r.safe_auto && s->bTT_JL_YB;
}

}  // namespace

tq_cond tq_condition(int sw)
{
    tq_cond c{0, 0, 0};
    if (sw < 0 || sw >= PROTECT_SW_NUM) return c;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (s == nullptr) return c;
    const TSETSW& w = s->tSwSet[sw];
    const RUN_STU_SW& r = g_tRelay[sw].run_stu;
    // 1. compensation of the line-side channel against UAB1
    const uint32_t line = s->pt2vol;
    long comp = 0;
    if (line == 4 || line == 12) comp = -kDeg120;
    else if (line == 5 || line == 13) comp = kDeg120;
    // 2. live and dead sides
    const uint32_t bus = ui_ld(g_sw_pub.m2_max[2]);
    const uint32_t lm2 = line_valid(line) ? ui_ld(g_ui[line].m2[0]) : 0;
    const int busLive = OverRelay(bus, w.dU_chz_yy, w.dU_chz_yy, 0);
    const int busDead = LowRelay(bus, w.dU_chz_wy, w.dU_chz_wy, 0);
    const int lineLive = OverRelay(lm2, w.dU_chz_yy, w.dU_chz_yy, 0);
    const int lineDead = LowRelay(lm2, w.dU_chz_wy, w.dU_chz_wy, 0);
    // 3. differences: the angle folded into [0°, 180°], so that bus 170° against
    // line -170° is 20° apart; an angle without reference never passes
    const int64_t pb = ui_ld(g_ui[UI_UAB1].p);
    const int64_t pl = line_valid(line) ? ui_ld(g_ui[line].p) : UI_ANGLE_NONE;
    const bool ang_valid = pb != UI_ANGLE_NONE && pl != UI_ANGLE_NONE;
    const long dA = ang_valid ? chz_fold_abs(long(pb - (pl - comp))) : 0;
    const uint32_t fb = ui_ld(g_ui[UI_UAB1].fz), fl = line_valid(line) ? ui_ld(g_ui[line].fz) : 0;
    const uint32_t dU = fb > fl ? fb - fl : fl - fb;
    const int64_t f1 = ui_ld(g_sw_pub.ac_in[PUB_AC_UF1]), f2 = ui_ld(g_sw_pub.ac_in[PUB_AC_UF2]);
    const uint64_t dF = uint64_t(f1 > f2 ? f1 - f2 : f2 - f1);
    const int pt1 = pt1_yc(), pt2 = pt2_yc();
    // 4. a limit of 0 switches its test off
    const bool angle_ok = w.dA_tq_delatA == 0 || (ang_valid && uint64_t(dA) < w.dA_tq_delatA);
    c.synchronous = busLive && lineLive && angle_ok && (w.dU_tq_deltaU == 0 || dU < w.dU_tq_deltaU) &&
                    (w.dF_tq_deltaF == 0 || dF < w.dF_tq_deltaF) && !pt1 && !pt2;
    // 5.
    c.ok = c.synchronous || (busDead && !pt1) || (lineDead && !pt2);
    // 6.
    c.active = w.bTT_TQ && r.bTQ && r.safe_auto && g_run_stu.bhall && s->bTT_BH_YB && r.bhztt && fa_fun_true(sw) &&
               s->bTT_TQ_YB && !r.tytq;
    return c;
}

void Pro_TQHz(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    TRELAY_T& R = g_tRelay[sw];
    TTQHZ_T& T = R.tTQHz;
    // 1. the request is consumed; it stays pending 10 s after it was last raised
    const int req = R.uRmtSW.bTQHz.v.exchange(0, std::memory_order_relaxed) != 0;
    RunTR(&T.tTQQDTime, req, dStep);
    const int pending = T.tTQQDTime.boolTrip;
    const USWST st = R.tSWST.uSWST;
    // 2. already closed: the request is dropped
    if (pending && st.bHZWZ) {
        ResetTR(&T.tTQQDTime);
        return;
    }
    // 3.
    const tq_cond c = tq_condition(sw);
    if (!c.active) return;
    // 4.
    if (req && (pt1_yc() || pt2_yc())) rt_printf("有同期合闸需求但PT断线,不允许合闸!\r\n");
    // 5.
    const int now = c.ok && pending && !st.bHZWZ;
    UVOT_U f;
    f.wfFlag = rly_word_load(T.uTQHz.wfFlag);
    f.bQD = f.bHz = now ? 1 : 0;
    // 6. one close per request
    if (now && !f.bEvent) {
        if (!R.uRmtSW.bHandHz) R.uRmtSW.bHandHz_fa = 1;
        sw_do(sw, SW_DO_RMT_CLOSE, DO_ON);
        sw_do(sw, SW_DO_CLOSE, DO_ON);
        soe_record_ev(code(sw, ROW_TQHZ), 1, 0, 0, 0);
        f.bEvent = 1;
    } else if (!now && f.bEvent) {
        soe_record_ev(code(sw, ROW_TQHZ), 0, 0, 0, 0);
        f.bEvent = 0;
        ResetTR(&T.tTQTime);
    }
    rly_word_store(T.uTQHz.wfFlag, f.wfFlag);
}

int Pro_TQBS(int sw)
{
    const tq_cond c = tq_condition(sw);
    return sw_do(sw, SW_DO_TQ, c.active && !c.ok ? DO_ON : DO_OFF);
}

void vol_DYJL(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (s == nullptr) return;
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    TJL_T& J = R.tDYJL;
    // Group 2 when the first AC row is a voltage of group 2.
    const int t0 = (g_equ_config_ac != nullptr && g_equ_config != nullptr && g_equ_config->ac_num > 0)
                       ? g_equ_config_ac[0].type
                       : 0;
    const uint32_t V = ui_ld(g_sw_pub.m2_max[(t0 == 12 || t0 == 9) ? 3 : 2]);
    const int c0 = t0 == 12 ? UI_UAB1 + 8 : UI_UAB1;
    const int en = islanding_enabled(sw, s) && w.bTT_jl_dy;
    USWST st;
    st.wfFlag = rly_word_load(R.tSWST.uSWST.wfFlag);
    const int closed = st.bHZWZ, cyy = st.bCYY, pt1 = pt1_yc();
    UJL_T f = J.sta;
    const long a1 = ku_mag(s, c0), a2 = ku_mag(s, c0 + 1), a3 = ku_mag(s, c0 + 2);
    // H, very high
    const int hr = OverRelay(V, w.dU_jl_ggdy, w.dU_jl_ggdy_fh, f.bQD_H);
    f.bQD_H = en && hr && closed;
    RunTR(&J.tHighTime, f.bQD_H, dStep);
    f.bTz_H = J.tHighTime.boolTrip ? 1 : 0;
    trip_event(sw, ROW_DY_H, f.bTz_H, J, a1, a2, a3);
    // G, high
    const int gr = OverRelay(V, w.dU_jl_gdy, w.dU_jl_gdy_fh, f.bQD_G) && !hr;
    f.bQD_G = en && gr && closed;
    RunTR(&J.tGdyTime, f.bQD_G, dStep);
    f.bTz_G = J.tGdyTime.boolTrip ? 1 : 0;
    trip_event(sw, ROW_DY_G, f.bTz_G, J, a1, a2, a3);
    // L, very low: needs the voltage to have been present on the closed switch
    const int lr = LowRelay(V, w.dU_jl_gddy, w.dU_jl_gddy_fh, f.bQD_L);
    f.bQD_L = en && lr && closed && cyy && !pt1;
    RunTR(&J.tLowTime, f.bQD_L, dStep);
    f.bTz_L = J.tLowTime.boolTrip ? 1 : 0;
    int clear_cyy = trip_event(sw, ROW_DY_L, f.bTz_L, J, a1, a2, a3);
    // D, low
    const int dr = LowRelay(V, w.dU_jl_ddy, w.dU_jl_ddy_fh, f.bQD_D) && !lr;
    f.bQD_D = en && dr && closed && cyy && !pt1;
    RunTR(&J.tDdyTime, f.bQD_D, dStep);
    f.bTz_D = J.tDdyTime.boolTrip ? 1 : 0;
    clear_cyy |= trip_event(sw, ROW_DY_D, f.bTz_D, J, a1, a2, a3);
    // A low-voltage trip acts again only once the voltage has come back.
    if (clear_cyy) {
        USWST u;
        u.wfFlag = rly_word_load(R.tSWST.uSWST.wfFlag);
        u.bCYY = 0;
        rly_word_store(R.tSWST.uSWST.wfFlag, u.wfFlag);
    }
    f.bTz = f.bTz_H || f.bTz_G || f.bTz_L || f.bTz_D;
    f.bQD = f.bQD_H || f.bQD_G || f.bQD_L || f.bQD_D;
    rly_word_store(J.sta.wfFlag, f.wfFlag);
}

void vol_PLJL(int sw, uint32_t dStep)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    prt_set_ref ref;
    const TSET* s = ref.s;
    if (s == nullptr) return;
    const TSETSW& w = s->tSwSet[sw];
    TRELAY_T& R = g_tRelay[sw];
    TJL_T& J = R.tPLJL;
    const float hz = freq_get(0);
    const uint32_t f = hz > 0 ? uint32_t(double(hz) * 65536.0) : 0;
    USWST st;
    st.wfFlag = rly_word_load(R.tSWST.uSWST.wfFlag);
    const int en = islanding_enabled(sw, s) && w.bTT_jl_hz && st.bHZWZ;
    UJL_T x = J.sta;
    // L, very low frequency (not below 44 Hz); counts through short drop-outs
    const int lr = LowRelay(f, w.dU_jl_lowhz, w.dU_jl_lowhz_fh, x.bQD_L);
    x.bQD_L = en && lr && f > kF44Hz;
    RunTR2(&J.tLowTime, x.bQD_L, dStep);
    x.bTz_L = J.tLowTime.boolTrip ? 1 : 0;
    trip_event(sw, ROW_PL_L, x.bTz_L, J, long(f), 0, 0);
    // D, low frequency: not while the very-low relay sees the frequency below its limit
    const int dr = LowRelay(f, w.dU_jl_dhz, w.dU_jl_dhz_fh, x.bQD_D) && !lr;
    x.bQD_D = en && dr;
    RunTR(&J.tDhzTime, x.bQD_D, dStep);
    x.bTz_D = J.tDhzTime.boolTrip ? 1 : 0;
    trip_event(sw, ROW_PL_D, x.bTz_D, J, long(f), 0, 0);
    // H, high frequency
    const int hr = OverRelay(f, w.dU_jl_ghz, w.dU_jl_ghz_fh, x.bQD_H);
    x.bQD_H = en && hr;
    RunTR(&J.tHighTime, x.bQD_H, dStep);
    x.bTz_H = J.tHighTime.boolTrip ? 1 : 0;
    trip_event(sw, ROW_PL_H, x.bTz_H, J, long(f), 0, 0);
    x.bTz = x.bTz_H || x.bTz_L || x.bTz_D;
    x.bQD = x.bQD_H || x.bQD_L || x.bQD_D;
    rly_word_store(J.sta.wfFlag, x.wfFlag);
}
