// protect.cpp — the 5 ms protection cycle and the sudden-change start (see header).
#include "protect_priv.h"

#include <atomic>
#include <cstdlib>

#include "adc.h"
#include "equ.h"
#include "pda.h"
#include "pro_chz.h"
#include "pro_fsx.h"
#include "pro_reset_priv.h"
#include "pro_tq.h"
#include "pro_vol_priv.h"
#include "pro_oc_priv.h"
#include "fa_priv.h"
#include "fa_goose_priv.h"
#include "zuze.h"
#include "protect_rec_priv.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "relay_init.h"
#include "rt_err.h"
#include "rt_fix.h"
#include "rt_printf.h"
#include "rt_stat.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu_priv.h"
#include "soe.h"
#include "sw_do_priv.h"
#include "sw_obj.h"
#include "sw_ui_priv.h"
#include "ustimer.h"
#include "watchdog.h"
#include "time_relay_priv.h"

// Runs the protection cycle: protect_polling computes phasors, applies changed settings and
// resets, runs the station-wide checks, then takes the switches one by one through commands,
// elements, outputs and the fault group. A group goes GZ_START, GZ_RUN, GZ_RESET, GZ_IDLE, one
// state step per pass, and is opened by start_detect or by protect_tbl_qd, which scans raw samples
// for sudden changes. State lives in g_tRelay. This pointer holds the settings for the length of a
// cycle so that its steps see one set, and g_protect.sw names the current switch for functions
// without a switch argument.
thread_local const TSET* g_prt_set = nullptr;

// Borrows the cycle's settings when called inside one, otherwise acquires a set of its own. The
// elements can thus be called from either place without passing the settings along.
prt_set_ref::prt_set_ref() : s(g_prt_set), own(g_prt_set == nullptr)
{
    if (own) s = runset_acquire();
}
prt_set_ref::~prt_set_ref()
{
    // A borrowed set is left alone: protect_polling acquired it and releases it itself.
    if (own) runset_release(s);
}

namespace {

constexpr int EV_PUB_BASE = 955;     // public row r of the event table is code r + 955
constexpr int ROW_TZ_FAIL = 121;     // "跳闸失败"
constexpr int ROW_HZ_FAIL = 122;     // "合闸失败"
constexpr int ROW_SW_REFUSE = 123;   // "开关拒动"
constexpr int ROW_TWYL = 124;        // "跳位有流告警"
constexpr int ROW_WCN = 134;         // "未储能告警"
constexpr int ROW_KZHL = 135;        // "控制回路异常"
constexpr int ROW_FA_FAIL = 108;     // "分布式供电恢复失败"
constexpr int CHN_NC = UI_NO_INPUT;

// Whether the breaker-failure output of a switch has been driven on.
uint8_t s_fail_do[PROTECT_SW_NUM];

// Per-switch events lie in consecutive ranges of SW_EV_NUM codes, so switch 0 has row 121 at code
// 121 and switch 1 has it SW_EV_NUM higher. Public rows use EV_PUB_BASE instead.
uint16_t code_of(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }
// Free-running tick count. Take differences in uint32_t, which stay right across the wrap. The
// delays here imply 1.6 ticks per ms: 40 ticks are 25 ms.
uint32_t now_ticks() { return dTCounter.load(std::memory_order_relaxed); }

// A request byte another thread sets: read, and taken (cleared) only when it was
// seen set, with one exchange, so a request posted in between stays for the next pass.
uint8_t peek(uint8_t& b) { return std::atomic_ref<uint8_t>(b).load(std::memory_order_relaxed); }
uint8_t take(uint8_t& b) { return std::atomic_ref<uint8_t>(b).exchange(0, std::memory_order_relaxed); }

// Relaxed stores: a reader in another thread gets a whole value, but no ordering with the other
// fields of the record.
void set_zqd(TRELAY_T& R, uint8_t v) { __atomic_store_n(&R.zqd, v, __ATOMIC_RELAXED); }
void set_gz(TRELAY_T& R, uint16_t v) { __atomic_store_n(&R.gz_process, v, __ATOMIC_RELAXED); }

// The recorded event state serves as the latch, so this can run every pass and writes on changes
// only. ev_set and ev_clr are its two halves, for conditions that begin and end in different
// places.
void ev_follow(int sw, int row, int cond)
{
    const uint16_t c = code_of(sw, row);
    const int on = soe_check(c);
    if (cond && !on) soe_record_ev(c, 1, 0, 0, 0);
    else if (!cond && on) soe_record_ev(c, 0, 0, 0, 0);
}
void ev_set(int sw, int row)
{
    if (!soe_check(code_of(sw, row))) soe_record_ev(code_of(sw, row), 1, 0, 0, 0);
}
void ev_clr(int sw, int row)
{
    if (soe_check(code_of(sw, row))) soe_record_ev(code_of(sw, row), 0, 0, 0, 0);
}

// True when at least one of the three functions has both its run-state switch and its soft switch
// on. It does not tell which, so the prt_chain functions test their own pair again.
int fun_true(int sw, const TSET* s)
{
    const RUN_STU_SW& r = g_tRelay[sw].run_stu;
    return ((r.fa_g_tt && s->bTT_SOFT_GOOSE_YB) || (r.bhtt && s->bTT_SOFT_BH_YB) || (r.fatt && s->bTT_SOFT_FA_YB)) ? 1 : 0;
}
int chain_base(int sw, const TSET* s)
{
    return g_run_stu.bhall && s->bTT_BH_YB && g_tRelay[sw].run_stu.bhztt && fun_true(sw, s);
}

// Zero-sequence channel of a switch, and a phase channel.
int ch_of(int sw, int k) { return ui_sw_chn(sw, k); }
uint32_t m2_of(int ch) { return ui_ld(g_ui[ch].m2[0]); }

// Symmetry test of channel `ch`: the 32 newest samples against their half-cycle
// partners, threshold proportional to the amplitude.
int half_cycle_symmetric(int ch, uint32_t m2, const TSET* s)
{
    const int in = ui_ld(g_ui[ch].chn_index);
    // A channel without an input has no samples to test and counts as not symmetric.
    if (in == CHN_NC || in < 0 || in >= ADC_CH_NUM) return 0;
    // The coefficient is scaled by 65536: with amplitude 1000 and a coefficient of 16384 the
    // threshold is 1000 * 0.25 + 0.5, cut to 250.
    const double t = double(sqrt_32fix(m2)) * double(s->fFZLBXS) / 65536.0 + 0.5;
    const int64_t T = t > 0 ? int64_t(t) : 0;
    const int16_t* x = adc_fourier_address(in, g_prot_index.load(std::memory_order_relaxed));
    if (x == nullptr) return 0;
    // Samples 16 apart are half a cycle apart and cancel in a clean sine: 700 and -690 leave 10,
    // below 250. An offset or a transient does not cancel. One bad pair fails the test, and a
    // threshold of 0 fails it outright.
    for (int k = 0; k < 16; ++k)
        if (std::llabs(int64_t(x[k]) + int64_t(x[k + 16])) >= T) return 0;
    return 1;
}

void restart(int code) { watchdog_reset_cpu(code); }

// ---- switch steps ------------------------------------------------------------------

void local_close(int sw, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    const RUN_STU_SW& r = R.run_stu;
    const int rmt = g_rmt_op.cmd == 1;
    const int hand = r.sw_sh != 0;
    const int panel = peek(g_run_stu.mb_hz) != 0;
    const int pda = peek(g_tPDA.bPDAHz) != 0;
    const int msg = peek(g_tPDA.bMsgHz) != 0;
    const int spring_ok = r.wcn == 0 || s->tSwSet[sw].bTT_WCN == 0;
    // Remote, hand and panel closing need yf at 0 and the spring condition; the pda and msg
    // requests are not held back by either.
    const int local = (rmt || hand || panel) && peek(g_run_stu.yf) == 0 && spring_ok;
    if (!(local || pda || msg)) return;
    // Returns before a request is taken, so it is tried again next pass.
    if (fa_bs_hz(sw) != 0) return;   // stays pending
    // With synchro-check in force the request is only marked here. Pro_TQHz, later in the same
    // pass, takes it over and decides when to close.
    if (s->tSwSet[sw].bTT_TQ && r.bTQ && r.safe_auto && s->bTT_TQ_YB && r.tytq == 0) {
        R.uRmtSW.bTQHz = 1;
    } else if (!R.uRmtSW.bHandHz) {
        R.uRmtSW.bHandHz = 1;
        R.uRmtSW.bHandHz_fa = 1;
        sw_do(sw, SW_DO_CLOSE, DO_ON);
        sw_do(sw, SW_DO_RMT_CLOSE, DO_ON);
        // One event per close, for the first source that applies in the order remote, hand, panel,
        // pda, msg.
        if (local && rmt) soe_record_opt(EV_PUB_BASE + 278, 1);
        else if (local && hand) soe_record_opt(EV_PUB_BASE + 276, 1);
        else if (local && panel) {
            soe_record_ev(EV_PUB_BASE + 258, 1, 0, 0, 0);
            take(g_run_stu.mb_hz);
        } else if (pda) soe_record_opt(EV_PUB_BASE + 280, 1);
        else soe_record_opt(EV_PUB_BASE + 282, 1);
    }
    if (pda) take(g_tPDA.bPDAHz);
    if (msg) take(g_tPDA.bMsgHz);
    g_rmt_op.cmd = 0;
}

// Counterpart of local_close without spring or synchro conditions. While bBSTZ is set an open
// request is not consumed and stays for a later pass.
void local_open(int sw)
{
    TRELAY_T& R = g_tRelay[sw];
    const RUN_STU_SW& r = R.run_stu;
    const int rmt = g_rmt_op.cmd == 2;
    const int hand = r.sw_sf != 0;
    const int panel = peek(g_run_stu.mb_fz) != 0;
    const int pda = peek(g_tPDA.bPDATz) != 0;
    const int msg = peek(g_tPDA.bMsgTz) != 0;
    const int local = (rmt || hand || panel) && peek(g_run_stu.yf) == 0;
    if ((local || pda || msg) && R.bBSTZ == 0) {
        if (!R.uRmtSW.bHandTz) {
            R.uRmtSW.bHandTz = 1;
            R.uRmtSW.bHandTz_fa = 1;
            // The close outputs are withdrawn before the trip outputs are driven, so opening does
            // not work against a standing close command.
            sw_do(sw, SW_DO_CLOSE, DO_OFF);
            sw_do(sw, SW_DO_PRT_CLOSE, DO_OFF);
            sw_do(sw, SW_DO_PRT_OPERATED, DO_ON);
            sw_do(sw, SW_DO_TRIP, DO_ON);
            sw_do(sw, SW_DO_RMT_TRIP, DO_ON);
            if (local && rmt) soe_record_opt(EV_PUB_BASE + 279, 1);
            else if (local && hand) soe_record_opt(EV_PUB_BASE + 277, 1);
            else if (local && panel) {
                soe_record_ev(EV_PUB_BASE + 259, 1, 0, 0, 0);
                take(g_run_stu.mb_fz);
            } else if (pda) soe_record_opt(EV_PUB_BASE + 281, 1);
            else soe_record_opt(EV_PUB_BASE + 283, 1);
        }
        if (pda) take(g_tPDA.bPDATz);
        if (msg) take(g_tPDA.bMsgTz);
        g_rmt_op.cmd = 0;
    } else if (g_rmt_op.cmd == 3) {
        SignalReset_now(0, 0);
        g_rmt_op.cmd = 0;
        rt_printf("遥控器复归信号产生\r\n");
    }
}

void close_output(int sw, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    // The word is read by the main loop's remote control: changed on a copy,
    // stored whole.
    UBHDZ z = R.uBHDZ;
    // Reclosing and the two tSDHZ close decisions share one output. bHZOut lets a standing
    // decision drive it and count it once; it is re-armed when the three have dropped. bBHH shows
    // the decision even while bBSHZ or the control switch holds the output back, and the output
    // can still follow later.
    if (R.tCHZ.sta.bHz || R.tSDHZ.uSdhz_S.bHz || R.tSDHZ.uSdhz_L.bHz) {
        z.bBHH = 1;
        if (!z.bHZOut && R.bBSHZ == 0 && s->bTT_KZ_YB) {
            sw_do(sw, SW_DO_CLOSE, DO_ON);
            sw_do(sw, SW_DO_PRT_CLOSE, DO_ON);
            z.bHZOut = 1;
            std::atomic_ref<uint16_t>(tRunPara.sysData.wSwHzCount).fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        z.bHZOut = 0;
        z.bBHH = 0;
    }
    rly_word_store(R.uBHDZ.dfBHDZLogic, z.dfBHDZLogic);
}

// Stages that compare the zero-sequence current; the others use the largest phase current.
int zero_seq_stage(int j) { return j == 3 || j == 4 || j == 6 || j == 9; }

// Start detection (the switch is not started).
void start_detect(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    const TSETSW& w = s->tSwSet[sw];
    // Stages 0 to 6 follow the protection chain and 7 to 12 the feeder automation chain. An active
    // goose chain shuts out both and uses its own two limits below.
    const int bh = prt_chain_bh(sw, s), fa = prt_chain_fa(sw, s), goose = prt_chain_goose(sw, s);
    const uint32_t m2max = ui_ld(g_sw[sw].m2_max), m2i0 = m2_of(ch_of(sw, UI_I0));
    // The 25 ms start timers count the ticks since the last cycle. A pickup first
    // seen in this cycle is credited with one cycle at most: when the samples came
    // in a backlog, the current has exceeded the setting for the part of it after
    // the fault only, and the whole step would run the timer out at once, then
    // back-date the start by 25 ms it never measured.
    const uint32_t fresh = dStep < uint32_t(ADC_PRT_TICKS) ? dStep : uint32_t(ADC_PRT_TICKS);
    const auto fz_step = [dStep, fresh](const TIMERELAY& t, int in) {
        // The limited step applies to a timer that is neither started nor tripped. A timer already
        // running gets the full dStep, because its current was present for the whole of it.
        return in && !t.boolStart && !t.boolTrip ? fresh : dStep;
    };
    int qd = 0, fzjs = 0;
    for (int j = 0; j <= 12; ++j) {
        const OC_SET& o = w.toc[j];
        const int chain = j <= 6 ? bh : fa;
        const uint32_t v = zero_seq_stage(j) ? m2i0 : m2max;
        const int in = chain && !goose && (o.bTz || o.bGj) && OverRelay(v, o.dI, o.dI, 0);
        RunTR(&R.tOC[j].tFz25ms, in, fz_step(R.tOC[j].tFz25ms, in));
        qd |= R.tOC[j].tFz25ms.boolTrip;
        // Two results are gathered: qd for pickups that lasted 25 ms, fzjs for pickups seen right
        // now, which may take the quicker route below.
        fzjs |= in;
    }
    if (bh && !goose && w.bTT_FSX) qd |= OverRelay(ui_ld(g_sw[sw].fz_max), w.dIglfsx, w.dIglfsx, 0);
    int gl = 0, lx = 0;
    if (goose) {
        gl = OverRelay(m2max, w.tGocSet.dIgl, w.tGocSet.dIgl, 0);
        lx = OverRelay(m2i0, w.tGocSet.dIlx, w.tGocSet.dIlx, 0);
        fzjs |= gl | lx;
    }
    RunTR(&R.tgoc.tglFz25ms, gl, fz_step(R.tgoc.tglFz25ms, gl));
    RunTR(&R.tgoc.tlxFz25ms, lx, fz_step(R.tgoc.tlxFz25ms, lx));
    qd |= R.tgoc.tglFz25ms.boolTrip | R.tgoc.tlxFz25ms.boolTrip;
    if (!fzjs) {
        R.fzqd = 0;
    } else {
        // Marks the first cycle of a pickup, from which the start and operating times in the
        // statistics are measured.
        if (!R.fzqd) {
            R.us_fz = ustimer_get_origin();
            R.fzdz = R.fzzzdz = 0;
            R.fzqd = 1;
        }
        // Quick start: if the waveform of the largest phase, or else of the zero-sequence current,
        // is already symmetric, the start does not wait for the 25 ms timer. From here on fzjs
        // holds the result of that test.
        fzjs = protect_amp_qd_js(sw) || protect_amp_lx_js(sw);
        qd |= fzjs;
    }
    UBHQD q = R.uBHQD;
    q.bFZQD = qd != 0;
    const UGOCFLAG g = R.tgoc.sta;
    int fdl = 0;
    for (const auto& f : R.tFdl) fdl |= f.sta.bTz;
    // Elements that time themselves outside the group start it through their own bits. They ran
    // earlier in this pass, so a fresh trip bit opens the group without losing a cycle.
    q.bBHQD = g.bgzglQD || g.bextQD || g.bsdQD || g.berrQD || g.bllQD || fdl || R.tCHZ.sta.bCHQD ||
              R.tU0TZ.uZOV.bQD || R.tDYJL.sta.bQD || R.tPLJL.sta.bQD || R.tLostVot.uLostVot.bQD ||
              R.tOVER_U0TZ.uZOV.bTz || R.tOC[7].sta.bQD || R.tOC[8].sta.bQD || R.tOC[9].sta.bQD ||
              R.tJD.sta.bTz;
    if (q.bFZQD || q.bBHQD) {
        const uint32_t now = now_ticks();
        q.bZQD = 1;
        // An amplitude start is dated back by PRT_FZ_BACKDATE. group_start takes this time as the
        // origin of the stage delays, so the time spent detecting counts towards them.
        R.t_rcd_qd = q.bFZQD ? now - PRT_FZ_BACKDATE : now;
        // Lets the stages run at once; a sudden-change start has to pass the window in group_run
        // first.
        if (!q.bTBQD) q.bQD25ms = 1;
        rly_word_store(R.uBHQD.dfBHQDLogic, q.dfBHQDLogic);
        set_gz(R, GZ_START);
        // switch_steps tests zqd again right after this call, so GZ_START is handled in the same
        // pass.
        set_zqd(R, 1);
        if (q.bFZQD) rt_stat_update(&R.fz_stat, ustimer_get_duration(R.us_fz));
        co_printf(__FILE__, __LINE__);
        rt_printf("开关%d辐值启动(bFZJS=%d)\r\n", sw, fzjs);
    } else {
        // Stored without a start as well, so that start flags from an earlier pass fall.
        rly_word_store(R.uBHQD.dfBHQDLogic, q.dfBHQDLogic);
    }
}

// Tells group_run when to take the operating time. Alarms of the current stages count here too,
// not just trips.
int anything_operated(const TRELAY_T& R)
{
    for (int j = 0; j <= 9; ++j)
        if (R.tOC[j].sta.bTz || R.tOC[j].sta.bGj) return 1;
    for (const auto& f : R.tFdl)
        if (f.sta.bTz) return 1;
    const UGOCFLAG g = R.tgoc.sta;
    return R.tCHZ.sta.bHz || R.tU0TZ.uZOV.bTz || R.tDYJL.sta.bTz || R.tPLJL.sta.bTz ||
           R.tLostVot.uLostVot.bTz || R.tOVER_U0TZ.uZOV.bTz || R.tJD.sta.bTz || R.uGLFSX.bFXDZ ||
           g.bglTz || g.bgl2Tz || g.blxTz || g.bgzglTz || g.bextTz || g.bsdTz || g.berrTz || g.bllhz;
}

// Keeps the group open. Started elements count as well as operated ones, and so does a synchro
// close still pending or locked; the reset delay runs while none of them is set.
int group_busy(const TRELAY_T& R)
{
    for (int j = 0; j <= 12; ++j) {
        const UOCFLAG st = R.tOC[j].sta;
        if (st.bQD || st.bXBbs || st.bTz || st.bGj) return 1;
    }
    for (const auto& f : R.tFdl)
        if (f.sta.bTz) return 1;
    const UGOCFLAG g = R.tgoc.sta;
    return R.uGLFSX.bFXQD || g.bglQD || g.bgl2QD || g.blxQD || g.bgzglQD || g.bextQD || g.bsdQD ||
           g.berrQD || g.bllQD || R.tU0TZ.uZOV.bQD || R.tDYJL.sta.bQD || R.tPLJL.sta.bQD ||
           R.tCHZ.sta.bCHQD || R.tLostVot.uLostVot.bQD || R.tTQHz.uTQHz.bQD || R.tTQHz.uTQHz.bLock ||
           R.tOVER_U0TZ.uZOV.bTz || R.tJD.sta.bTz;
}

void group_start(int sw, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    // The group state is cross-checked at each step, and a contradiction restarts the processor
    // instead of tripping on damaged data. The code passed on tells which check failed.
    if (!R.zqd) return restart(0x34);
    if (CheckRunSet() == 0) return restart(0x35);
    const TSETSW& w = s->tSwSet[sw];
    const int tb = R.uBHQD.bTBQD;
    for (int j = 0; j <= 12; ++j) {
        TOC_T& t = R.tOC[j];
        // Stages 7 to 9 keep their flags, since their start or trip bits may be what opened this
        // group.
        if (j < 7 || j > 9) rly_word_store(t.sta.wfFlag, 0u);
        // The last argument is the drop-out time: 16 ticks (10 ms), and 320 ticks (200 ms) for
        // stage 12.
        InitTR(&t.tQDTime, w.toc[j].dT, j == 12 ? 320 : 16);
        InitTR(&t.tQD25ms, 40, 0);
        // A sudden change is detected almost at once, so the stage timers are given a preset in
        // place of the ticks that the cycles before the window withhold from them.
        if (tb) {
            PreSetTime(&t.tQDTime, PRT_TBL_PRESET);
            PreSetTime(&t.tQD25ms, PRT_TBL_PRESET25);
        }
    }
    InitTR_Time(&R.tTZZFG_5S0ms, s->dT_ZZFG, 0);
    // The group clock begins at the start time rather than now, so the first step handed out
    // covers the ticks in between.
    R.t_rcd_gz = R.t_rcd_qd;
    sw_do(sw, SW_DO_TRIP, DO_SEL_ON);
    sw_do(sw, SW_DO_PRT_TRIP, DO_SEL_ON);
    if (R.gz_process != GZ_START) return restart(0x36);
    set_gz(R, GZ_RUN);
    // Needs GZ_RUN, hence the call after set_gz. With a step of 0 it advances no timer but gives a
    // trip decided before the group opened in this same pass.
    _protect_sw_tz(0);
}

void group_run(int sw)
{
    TRELAY_T& R = g_tRelay[sw];
    if (R.gz_process != GZ_RUN) return restart(0x37);
    const uint32_t now = now_ticks();
    const uint32_t e = now - R.t_rcd_qd;
    // Nothing runs inside the window, and t_rcd_gz stays put, so the first cycle after it receives
    // the skipped ticks in one step.
    if (e >= PRT_SKIP_FROM && e <= PRT_SKIP_TO) return;
    if (e > PRT_SKIP_TO && !R.uBHQD.bQD25ms) {
        UBHQD q = R.uBHQD;
        q.bQD25ms = 1;
        rly_word_store(R.uBHQD.dfBHQDLogic, q.dfBHQDLogic);
        // A sudden-change start credits PRT_TBL_PRESET ticks to the stage delays in
        // place of its first ticks, which the 5 ms cycles before the window hand to
        // no stage: at least PRT_TBL_SPENT of them, counted on the samples. When the
        // samples came in a backlog and those cycles never ran, the stages would get
        // the credit and the same ticks again (a 0.1 s stage operating after 85 ms
        // of samples); they count from there instead.
        if (R.t_rcd_gz - R.t_rcd_qd < PRT_TBL_SPENT) R.t_rcd_gz = R.t_rcd_qd + PRT_TBL_SPENT;
    }
    // The step is taken from the group's own clock instead of the cycle's dStep, because it has to
    // include the back-dated start and the skipped window.
    const uint32_t d = now - R.t_rcd_gz;
    R.t_rcd_gz = now;
    if (R.uBHQD.bQD25ms) {
        Pro_OC(sw, d, 0, 13);
        Pro_OC(sw, d, 1, 18);
        Pro_OC(sw, d, 2, 23);
        Pro_LX(sw, d, 3, 28);
        Pro_LX(sw, d, 4, 30);
        Pro_Accheck(sw, d, 5, 38);
        Pro_Accheck(sw, d, 6, 39);
        fag_oc_gl(sw, d);
        fag_oc_lx(sw, d);
        fsxGL(sw, d);
    }
    // Runs after the stages so that a trip bit they set now reaches the output in this pass.
    _protect_sw_tz(d);
    if (anything_operated(R)) {
        // The first operation closes the time measurement, charged to the sudden-change start if
        // that was running, otherwise to the amplitude start. The flags keep it to one entry per
        // start.
        if (!R.tbldz && R.tblqd) {
            rt_stat_update(&R.tbldz_stat, ustimer_get_duration(R.us_tbl));
            R.tblqd = 0;
            R.tbldz = 1;
        } else if (!R.fzdz && R.fzqd) {
            rt_stat_update(&R.fzdz_stat, ustimer_get_duration(R.us_fz));
            R.fzqd = 0;
            R.fzdz = 1;
        }
    }
    // The reset delay begins when the group is quiet. GZ_RESET is set here but carried out in the
    // next pass.
    RunTR(&R.tTZZFG_5S0ms, !group_busy(R), d);
    UBHQD q = R.uBHQD;
    q.bZZFG = R.tTZZFG_5S0ms.boolTrip ? 1 : 0;
    rly_word_store(R.uBHQD.dfBHQDLogic, q.dfBHQDLogic);
    if (q.bZZFG) set_gz(R, GZ_RESET);
}

void group_reset(int sw)
{
    TRELAY_T& R = g_tRelay[sw];
    // A trip decision of the feeder automation that no trip decision has seen yet
    // outlives the reset with its start and trip bits: the next pass starts a new
    // group on them and gives the trip.
    const uint8_t held = fa_trip_held(sw);
    for (int j = 0; j <= 12; ++j) {
        TOC_T& t = R.tOC[j];
        // Starts from a zero word, so nothing but the two bits of a held stage 7, 8 or 9 survives.
        UOCFLAG keep{};
        if (j >= 7 && j <= 9 && (held & fa_hold_oc(j))) {
            keep.bQD = t.sta.bQD;
            keep.bTz = t.sta.bTz;
        }
        rly_word_store(t.sta.wfFlag, keep.wfFlag);
        ResetTR(&t.tQDTime);
        ResetTR(&t.tQD25ms);
        // The next amplitude start must measure its 25 ms afresh.
        ResetTR(&t.tFz25ms);
    }
    ResetTR(&R.tgoc.tglFz25ms);
    ResetTR(&R.tgoc.tlxFz25ms);
    static const int goose_rows[] = {100, 102, 101, 103, 105, 104, 107, 108};
    for (int row : goose_rows) ev_clr(sw, row);
    if (R.tLostVot.uLostVot.bTz) {
        UVOT_U keep{};
        if (held & FA_HOLD_LOSTVOT) {
            keep.bQD = R.tLostVot.uLostVot.bQD;
            keep.bTz = 1;
        }
        rly_word_store(R.tLostVot.uLostVot.wfFlag, keep.wfFlag);
    }
    rly_word_store(R.tTQHz.uTQHz.wfFlag, 0);
    ResetTR(&R.tTripfail_2s);
    rly_word_store(R.uBHQD.dfBHQDLogic, 0u);
    UBHDZ z = R.uBHDZ;
    // status_events, later in this pass, sees the cleared bit and lets the trip-failure event
    // fall.
    z.bTZSB = 0;
    rly_word_store(R.uBHDZ.dfBHDZLogic, z.dfBHDZLogic);
    ResetTR(&R.tTZZFG_5S0ms);
    // The end of the fault also ends the inverse-time element's group: its next
    // start integrates afresh from that start (curve and limits stay).
    FSXCS& f = R.FsxcsGL;
    f.bFirstFlag = f.bStart = f.bTrip = 0;
    f.wStartCount = f.wReturnCount = 0;
    f.dIjf = f.dDelayTime = 0;
    // Reopens start detection: start_detect and protect_tbl_qd both pass over a switch whose zqd
    // is set.
    set_zqd(R, 0);
    // Gives back the selection of the trip outputs made in group_start.
    sw_do(sw, SW_DO_TRIP, DO_SEL_OFF);
    sw_do(sw, SW_DO_PRT_TRIP, DO_SEL_OFF);
    if (R.gz_process != GZ_RESET) return restart(0x39);
    set_gz(R, GZ_IDLE);
    R.fzqd = R.fzdz = R.fzzzdz = R.tblqd = R.tbldz = R.tblzzdz = 0;
    rt_printf("开关%d整组复归\r\n", sw);
}

void group_step(int sw, const TSET* s)
{
    switch (g_tRelay[sw].gz_process) {
    case GZ_START: group_start(sw, s); break;
    case GZ_RUN: group_run(sw); break;
    case GZ_RESET: group_reset(sw); break;
    // A started switch must be in one of the three states above; GZ_IDLE with zqd set is a
    // contradiction.
    default: restart(0x33); break;
    }
}

void status_events(int sw, const TSET* s)
{
    const TRELAY_T& R = g_tRelay[sw];
    const USWST st = R.tSWST.uSWST;
    ev_follow(sw, ROW_WCN, st.bWCN);
    ev_follow(sw, ROW_KZHL, st.bKZHL);
    // Current with the switch open and a failed trip are reported while the control switch
    // bTT_KZ_YB is on; turning it off lets a standing event fall.
    ev_follow(sw, ROW_TWYL, st.bTWYL && s->bTT_KZ_YB);
    ev_follow(sw, ROW_TZ_FAIL, R.uBHDZ.bTZSB && s->bTT_KZ_YB);
}

// The order carries the data: commands first, then the elements, then reclosing and failure
// supervision, then close_output, so a close decided in this pass goes out in it. Start detection
// and the group come after the elements because they read the bits those have just set.
void switch_steps(int sw, uint32_t dStep, const TSET* s)
{
    TRELAY_T& R = g_tRelay[sw];
    RunTR(&R.tMb_yuk_time, peek(g_run_stu.mb_yuk), dStep);
    // A panel request in mb_yuk lapses when this timer runs out.
    if (R.tMb_yuk_time.boolTrip) take(g_run_stu.mb_yuk);
    local_close(sw, s);
    sw_do(sw, SW_DO_SPRING, R.run_stu.wcn == 0 ? DO_ON : DO_OFF);
    local_open(sw);
    XBCalc_goc(sw);
    Pro_over_i(sw, dStep, 13, 116);
    Pro_over_i0(sw, dStep, 14, 120);
    zuze_pro(sw, dStep);
    Pro_TQHz(sw, dStep);
    Pro_TQBS(sw);
    Pro_3U0(sw, dStep);
    vol_DYJL(sw, dStep);
    vol_PLJL(sw, dStep);
    fag_bh(sw, dStep);
    Pro_hzbs(sw, dStep);
    AutoReclose(sw, dStep);
    // Takes no switch argument; like sw_op_fail it relies on g_protect.sw being set by the caller.
    FA_Run(dStep);
    sw_op_fail(dStep);
    close_output(sw, s);
    if (!R.zqd) start_detect(sw, dStep, s);
    if (R.zqd) group_step(sw, s);
    yc_refresh_en(sw);
    status_events(sw, s);
    // The hand flags last one pass: within it they stop a second output, and the next request
    // starts clean.
    R.uRmtSW.bHandHz = 0;
    R.uRmtSW.bHandTz = 0;
}

}  // namespace

int prt_chain_bh(int sw, const TSET* s)
{
    // chain_base is satisfied by whichever function is enabled, so this function's own two
    // switches are tested again.
    return chain_base(sw, s) && s->bTT_SOFT_BH_YB && g_tRelay[sw].run_stu.bhtt;
}
int prt_chain_fa(int sw, const TSET* s)
{
    return chain_base(sw, s) && s->bTT_SOFT_FA_YB && g_tRelay[sw].run_stu.fatt;
}
// Needs the switch's own bTT_gooseFA setting as well. When true it takes precedence: start_detect
// then ignores the current stages and Pro_3U0 does not start.
int prt_chain_goose(int sw, const TSET* s)
{
    return chain_base(sw, s) && g_tRelay[sw].run_stu.fa_g_tt && s->bTT_SOFT_GOOSE_YB &&
           s->tSwSet[sw].tGocSet.bTT_gooseFA;
}

int protect_polling(void)
{
    const uint32_t now = now_ticks();
    // The first pass has no earlier time to measure from, so it notes the time and runs nothing.
    if (!g_protect.update) {
        g_protect.t_rcd_bh = now;
        g_protect.update = 1;
        return 0;
    }
    // Unsigned, so a wrap of the counter does no harm: from 0xFFFFFFFE to 6 gives 8.
    const uint32_t dStep = now - g_protect.t_rcd_bh;
    g_protect.t_rcd_bh = now;
    const uint32_t us0 = ustimer_get_origin();
    // Comes first, since the elements below work on the phasors it leaves.
    sw_cal_protect();
    rt_stat_update(&g_stat_other[PRT_STAT_PHASOR], ustimer_get_duration(us0));
    // Taken before the reload: a rebuild raised meanwhile is applied next pass.
    if (bRunSetModify.exchange(0)) ProtectRelayInit1();
    protect_reset_run();
    run_status_check(dStep);
    // Errors stop the cycle before the settings are acquired, so there is nothing to release. The
    // time is already noted, and the next good pass does not make up for this one.
    if (rt_err_count() != 0) return -1;
    const TSET* s = runset_acquire();
    g_prt_set = s;
    // These three run before the switch loop because the switches read their results, such as the
    // PT1 state and the non-electrical trip bits.
    Pro_vol(dStep);
    PT_Check(dStep);
    FDL_Check(dStep);
    const int n = g_sw_num < PROTECT_SW_NUM ? g_sw_num : PROTECT_SW_NUM;
    for (int sw = 0; sw < n; ++sw) {
        g_protect.sw = uint32_t(sw);
        switch_steps(sw, dStep, s);
    }
    check_fault();
    // Cleared before the release, so that a later prt_set_ref on this thread acquires its own set
    // instead of borrowing a released one.
    g_prt_set = nullptr;
    runset_release(s);
    rt_stat_update(&g_stat_other[PRT_STAT_CYCLE], ustimer_get_duration(us0));
    return 0;
}

// Looks for a sudden change of current in the raw samples, ahead of the phasors. For an idle
// switch it tests three phases and the zero-sequence channel at the newest sample and, once the
// change is confirmed, opens the group that protect_polling then runs.
int protect_tbl_qd(void)
{
    const int n = g_sw_num < PROTECT_SW_NUM ? g_sw_num : PROTECT_SW_NUM;
    if (n <= 0 || g_adc_dots == nullptr) return 0;
    const unsigned idx = unsigned(g_adc_dots_count.load(std::memory_order_acquire) % ADC_DOTS_RING);
    const TSET* s = runset_acquire();
    for (int sw = 0; sw < n; ++sw) {
        TRELAY_T& R = g_tRelay[sw];
        if (R.zqd) continue;
        uint16_t* cnt = wIQdCnt[sw];
        // While the counters are at rest the start time moves along with the clock. It stops
        // moving once a counter is above zero, so it marks the beginning of the disturbance, not
        // its confirmation.
        if (!cnt[0] && !cnt[1] && !cnt[2] && !cnt[3]) {
            R.t_rcd_qd = now_ticks() + 1;
            R.tblqd = 0;
            R.us_tbl = ustimer_get_origin();
        } else if (!R.tblqd) {
            R.tblqd = 1;
            R.tbldz = R.tblzzdz = 0;
        }
        const uint32_t thr = s->dTBLValue[sw];
        for (int k = 0; k < 4; ++k) {
            const int in = ui_ld(g_ui[ch_of(sw, k)].chn_index);
            if (in == CHN_NC || in < 0 || in >= ADC_CH_NUM) continue;
            const int16_t* x = g_adc_dots[in];
            // Compares the newest sample with those one and two cycles back. A steady current
            // gives 500 - 1000 + 500 = 0 and a slow drift 510 - 1010 + 500 = 0, while a jump to
            // 800 gives 300. The mask wraps the index, so at idx 0 the newest sample is 255.
            const int32_t d = std::abs(int32_t(x[(idx - 1) & 0xFF]) - 2 * int32_t(x[(idx - 33) & 0xFF]) +
                                       int32_t(x[(idx - 65) & 0xFF]));
            if (uint32_t(d) > thr) {
                // A hit adds 2, a miss takes 1 off, and more than 4 starts the group: three hits
                // running give 2, 4, 6, while a single spike decays 2, 1, 0.
                cnt[k] = uint16_t(cnt[k] + 2);
                if (cnt[k] > 4) {
                    UBHQD q = R.uBHQD;
                    q.bTBQD = 1;
                    q.bZQD = 1;
                    rt_printf("protect_tbl_qd:i=%d,daaa=%d,dTBLValue=%d.\r\n", k, int(d), int(thr));
                    set_gz(R, GZ_START);
                    cnt[0] = cnt[1] = cnt[2] = cnt[3] = 0;
                    rly_word_store(R.uBHQD.dfBHQDLogic, q.dfBHQDLogic);
                    // Set last, after the state and the flags, because zqd is what lets
                    // switch_steps enter the group. bQD25ms is left alone, which makes the stages
                    // wait for the window.
                    set_zqd(R, 1);
                    rt_stat_update(&R.tbl_stat, ustimer_get_duration(R.us_tbl));
                    break;
                }
            } else if (cnt[k]) {
                --cnt[k];
            }
        }
    }
    runset_release(s);
    return 0;
}

// Tests the largest phase current for symmetry. Phases without an input are passed over, and with
// no input or no current the answer is 0, so start_detect falls back on its 25 ms timer.
int protect_amp_qd_js(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    int best = -1;
    uint32_t m2 = 0;
    for (int k = UI_BIA; k <= UI_BIC; ++k) {
        const int ch = ch_of(sw, k);
        if (ui_ld(g_ui[ch].chn_index) == CHN_NC) continue;
        const uint32_t v = m2_of(ch);
        if (best < 0 || v > m2) best = ch, m2 = v;
    }
    if (best < 0 || m2 == 0) return 0;
    prt_set_ref r;
    return half_cycle_symmetric(best, m2, r.s);
}

int protect_amp_lx_js(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    const int ch = ch_of(sw, UI_I0);
    if (ui_ld(g_ui[ch].chn_index) == CHN_NC) return 0;
    const uint32_t m2 = m2_of(ch);
    if (m2 == 0) {
        rt_printf("protect_amp_lx_js:m2_max == 0.\r\n");
        return 0;
    }
    prt_set_ref r;
    return half_cycle_symmetric(ch, m2, r.s);
}

void yc_refresh_en(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    TRELAY_T& R = g_tRelay[sw];
    YC_REFRESH_EN y = R.bYcRefresh;
    const int bits[4] = {int(y.bAGl), int(y.bBGl), int(y.bCGl), int(y.bLx)};
    // Copies the operating currents to public values 35 to 38 for the bits an element has set. The
    // bits are cleared afterwards, so the values then stand still until the next request.
    for (int k = 0; k < 4; ++k)
        if (bits[k]) ui_st(g_sw_pub.ac_in[35 + k], int64_t(chan_mag(ch_of(sw, k))));
    y.bAGl = y.bBGl = y.bCGl = y.bLx = 0;
    rly_word_store(R.bYcRefresh.wfFlag, y.wfFlag);
    // Comes after the copy, so a button press in the same pass leaves zeros.
    if (take(g_run_stu.button_on))
        for (int k = 0; k < 4; ++k) ui_st(g_sw_pub.ac_in[35 + k], int64_t(0));
}

// Supervises operations in progress by the switch position, where 1 is open and 2 closed. A trip
// still closed, or a close still open, when its timer runs out raises the failure and refusal
// events.
void sw_op_fail(uint32_t dStep)
{
    const int sw = int(g_protect.sw);
    TRELAY_T& R = g_tRelay[sw];
    RUN_STU_SW& r = R.run_stu;
    RunTR(&R.tSDHZ.tTz0ms2s, R.uRmtSW.bTz_Doing, dStep);
    if (R.tSDHZ.tTz0ms2s.boolTrip && r.sw == 2) {
        ev_set(sw, ROW_TZ_FAIL);
        ev_set(sw, ROW_SW_REFUSE);
        R.uRmtSW.bTz_Doing = 0;
        ResetTR(&R.tSDHZ.tTz0ms2s);
    }
    RunTR(&R.tSDHZ.tHz0ms2s, R.uRmtSW.bHz_Doing, dStep);
    if (R.tSDHZ.tHz0ms2s.boolTrip && r.sw == 1) {
        ev_set(sw, ROW_HZ_FAIL);
        ev_set(sw, ROW_SW_REFUSE);
        if (R.tSDHZ.uSdhz_L.bX_HZEvent) ev_set(sw, ROW_FA_FAIL);
        R.uRmtSW.bHz_Doing = 0;
        R.tSDHZ.uSdhz_L.bX_HZEvent = 0;
        ResetTR(&R.tSDHZ.tHz0ms2s);
    }
    // Remembers that the switch was seen open, so that the close events are cleared on the change
    // to closed and not in each pass with a closed switch. The block below does the same for
    // opening.
    if (r.sw == 1) r.hw_change = 1;
    if (r.hw_change && r.sw == 2) {
        r.hw_change = 0;
        R.uRmtSW.bHz_Doing = 0;
        ev_clr(sw, ROW_HZ_FAIL);
        ev_clr(sw, ROW_SW_REFUSE);
        ev_clr(sw, ROW_FA_FAIL);
    }
    if (r.sw == 2) r.tw_change = 1;
    if (r.tw_change && r.sw == 1) {
        r.tw_change = 0;
        R.uRmtSW.bTz_Doing = 0;
        ev_clr(sw, ROW_TZ_FAIL);
        ev_clr(sw, ROW_SW_REFUSE);
    }
    // The output follows the refusal event, whichever operation raised it. s_fail_do makes the off
    // command go out once, and not at all for a switch that was not driven on.
    if (soe_check(code_of(sw, ROW_SW_REFUSE))) {
        sw_do(sw, SW_DO_FAIL, DO_ON);
        s_fail_do[sw] = 1;
    } else if (s_fail_do[sw]) {
        sw_do(sw, SW_DO_FAIL, DO_OFF);
        s_fail_do[sw] = 0;
    }
}

// Gathers the trip bits of the elements into one decision, drives the trip outputs once for it and
// supervises the result. d is the group's step; group_start passes 0.
void _protect_sw_tz(uint32_t d)
{
    const int sw = int(g_protect.sw);
    TRELAY_T& R = g_tRelay[sw];
    if (R.gz_process != GZ_RUN) return restart(0x38);
    prt_set_ref ref;
    const TSET* s = ref.s;
    int trip = 0;
    // Stages 10 to 12 are left out: they hold the group but do not trip through here.
    for (int j = 0; j <= 9; ++j) trip |= R.tOC[j].sta.bTz;
    for (auto& f : R.tFdl) {
        if (f.sta.bTz) {
            trip = 1;
            // A non-electrical trip also withdraws the recloser's bCDWC bit.
            UCHFLAG c = R.tCHZ.sta;
            c.bCDWC = 0;
            rly_word_store(R.tCHZ.sta.wfFlag, c.wfFlag);
        }
    }
    trip |= R.tU0TZ.uZOV.bTz | R.tDYJL.sta.bTz | R.tPLJL.sta.bTz | R.tOVER_U0TZ.uZOV.bTz |
            R.tLostVot.uLostVot.bTz | R.tJD.sta.bTz | R.uGLFSX.bFXDZ;
    UBHDZ z = R.uBHDZ;
    z.bBHTrip = trip ? 1 : 0;
    rly_word_store(R.bBSTZ, 0);   // read by the remote control
    RunTR(&R.tTrip_BHT40MS, z.bBHTrip, d);
    z.bBHT = (R.tTrip_BHT40MS.boolTrip || z.bBHTrip) ? 1 : 0;
    RunTR(&R.tTripfail_hz, z.bBHT, d);
    const USWST st = R.tSWST.uSWST;
    // The failure timer runs after a trip until bSXWL is set and bHZWZ is clear; one of the two
    // alone does not stop it.
    RunTR(&R.tTripfail_2s, R.tTripfail_hz.boolTrip && !(st.bSXWL && !st.bHZWZ), d);
    z.bTZSB = R.tTripfail_2s.boolTrip ? 1 : 0;
    if (!trip) {
        // bTZOut gives one output and one count per trip and is re-armed when the trip bits are
        // gone. With an output switch off the decision still stands in bBHTrip, and the output
        // follows if the switch is turned on in the meantime.
        z.bTZOut = 0;
    } else if (!z.bTZOut && R.bBSTZ == 0 && s->bTT_KZ_YB && g_run_stu.kz_out_tt) {
        // Three close outputs are withdrawn first, so the trip does not meet a standing close
        // command.
        sw_do(sw, SW_DO_CLOSE, DO_OFF);
        sw_do(sw, SW_DO_PRT_CLOSE, DO_OFF);
        sw_do(sw, SW_DO_RMT_CLOSE, DO_OFF);
        sw_do(sw, SW_DO_PRT_OPERATED, DO_ON);
        sw_do(sw, SW_DO_TRIP, DO_ON);
        sw_do(sw, SW_DO_PRT_TRIP, DO_ON);
        z.bTZOut = 1;
        std::atomic_ref<uint16_t>(tRunPara.sysData.wSwTzCount).fetch_add(1, std::memory_order_relaxed);
        rt_printf("开关%d保护跳闸\r\n", sw);
    }
    rly_word_store(R.uBHDZ.dfBHDZLogic, z.dfBHDZLogic);
    // A trip decision of the feeder automation has now been seen.
    fa_trip_release(sw);
}

int _protect_sg_all(void)
{
    check_fault();
    return 0;
}

namespace {
const char* const kStatNames[6] = {"突变量", "突变量动作", "突变量整组动作", "幅值", "幅值动作", "幅值整组动作"};
// Maps a row number to a counter. The order must match kStatNames here and the headings in
// protect_printf_process.
rt_stat* stat_of(TRELAY_T& R, int k)
{
    rt_stat* t[6] = {&R.tbl_stat, &R.tbldz_stat, &R.tblzzdz_stat, &R.fz_stat, &R.fzdz_stat, &R.fzzzdz_stat};
    return t[k];
}
}  // namespace

int protect_stat_reset(void)
{
    for (auto& R : g_tRelay)
        for (int k = 0; k < 6; ++k) {
            stat_of(R, k)->name.store(kStatNames[k], std::memory_order_relaxed);
            rt_stat_reset(stat_of(R, k));
        }
    return 0;
}

int protect_printf_process(void)
{
    static const char* const heads[6] = {
        "[突变量启动耗时(us):]\r\n", "\r\n[突变量动作耗时(us):]\r\n", "\r\n[突变量整组动作耗时(us):]\r\n",
        "\r\n[幅值启动耗时(us):]\r\n", "\r\n[幅值动作耗时(us):]\r\n", "\r\n[幅值整组动作耗时(us):]\r\n",
    };
    for (int k = 0; k < 6; ++k) {
        rt_printf("%s", heads[k]);
        if (k == 2 || k == 5) rt_printf("[需用分闸继电器输入分位开入,防抖为0s]\r\n");
        rt_printf("sw\tname\t\t\tmin\tmax\tavg\tsum\t\tcnt\r\n");
        for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
            const rt_stat* t = stat_of(g_tRelay[sw], k);
            // Without entries the minimum is printed as 0 rather than whatever the empty counter
            // holds. The loads are separate and relaxed, so one printed row can mix figures from
            // before and after an update.
            const uint64_t cnt = t->cnt.load(std::memory_order_relaxed);
            const uint64_t mn = cnt ? t->min.load(std::memory_order_relaxed) : 0;
            rt_printf("%d\t", sw);
            rt_printf("%-24s%ld\t%ld\t%ld\t%-16ld%ld\r\n", kStatNames[k], long(mn),
                      long(t->max.load(std::memory_order_relaxed)), long(rt_stat_average(t)),
                      long(t->sum.load(std::memory_order_relaxed)), long(cnt));
        }
    }
    return 0;
}
