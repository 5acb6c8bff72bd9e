// Protection relay thresholds: every relay row at start-up and after a
// settings rebuild, with distinct setting values so that a relay fed from the
// wrong setting shows; the running state each pass keeps, restarts or leaves
// alone; the soft-strap status points at start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "equ.h"
#include "pro_vol_priv.h"
#include "protect_rec.h"
#include "relay_init.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu_priv.h"
#include "soe.h"
#include "sw_obj.h"

namespace {

using V = std::pair<uint32_t, uint32_t>;   // trip, return
// check() acts on these after a rebuild: S expects the new thresholds with the count kept, C the
// new thresholds with count and start flag cleared, K the old contents, and X what S expects but
// with thresholds taken from the row's second function.
enum Kind { S, C, K, X };                  // same, same and state cleared, not changed, other values

// One expected relay. get takes the switch record as an argument, so one table serves every
// switch, and full works out the thresholds from whichever settings copy and switch settings the
// test passes in.
struct Row {
    const char* name;
    TIMERELAY* (*get)(TRELAY_T&);
    std::function<V(const TSET&, const TSETSW&)> full;
    Kind kind;
    // Null unless kind is X, so a caller must test it before calling; calling an empty
    // std::function throws.
    std::function<V(const TSET&, const TSETSW&)> again;   // for X rows
};

// m is a member path that is both turned into the row's name and pasted into the getter. The trip
// and ret expressions are pasted into a lambda whose parameters are named s and w, so they must
// use exactly those names; the void casts keep rows made of constants free of unused-parameter
// warnings.
#define ROW(m, trip, ret, kind) \
    Row{#m, [](TRELAY_T& r) { return &r.m; }, [](const TSET& s, const TSETSW& w) { (void)s; (void)w; return V(trip, ret); }, kind, nullptr}
// As ROW, but with a second pair of expressions for the thresholds expected after a rebuild, for
// relays whose two passes read different settings.
#define ROWX(m, trip, ret, rtrip, rret) \
    Row{#m, [](TRELAY_T& r) { return &r.m; }, [](const TSET& s, const TSETSW& w) { (void)s; (void)w; return V(trip, ret); }, X, \
        [](const TSET& s, const TSETSW& w) { (void)s; (void)w; return V(rtrip, rret); }}

// Both arguments are unsigned 32-bit, the type of the thresholds, so large values compare without
// a sign.
uint32_t mx(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Builds the table afresh on each call. No settings are captured: the lambdas compute when full or
// again is called, so the same table serves the start-up copy and the rebuilt one. Rows that
// subtract 1600 from dT_Y do not saturate, so they hold only for settings with dT_Y of at least
// 1600.
std::vector<Row> rows()
{
    // Times are in ticks, 1600 to the second. A derived row for switch 0 with the start-up values
    // of fill: tllQdTime expects max(10204, 10203) + 10205 + 1600 = 22009. The two tRunPara rows
    // turn their value into ticks by 8/5 in integer arithmetic, so 503 gives 804 and a return of
    // 2404.
    std::vector<Row> v = {
        ROW(tgoc.tTGLBS_300ms, 8, s.dT_sendext, S),
        ROW(tgoc.tglFz25ms, 40, 0, K),
        ROW(tgoc.tlxFz25ms, 40, 0, K),
        ROW(tgoc.tglQD25ms, 40, 0, K),
        ROW(tgoc.tlxQD25ms, 40, 0, K),
        ROW(tgoc.tTHz1s, 1600, 0, K),
        ROW(tgoc.tgoose15ms_gzgl, s.dT_goosecheck, 0, S),
        ROW(tgoc.tqccd.tCDTime, s.dT_cd, 0, S),
        ROW(tgoc.tqccd.tWYTime, s.dT_glfd, 0, S),
        ROW(tgoc.tglcd.tCDTime, s.dT_cd, 0, S),
        ROW(tgoc.tglcd.tWYTime, s.dT_glfd, 0, S),
        ROW(tgoc.tllcd.tCDTime, s.dT_cd, 0, S),
        ROW(tgoc.tllcd.tWYTime, s.dT_llfd, 0, S),
        ROW(tgoc.tgzglTime, w.tGocSet.dTgzgl, 0, S),
        ROW(tgoc.tsdlostTime, w.tGocSet.dTsdlost, 0, S),
        ROW(tgoc.terrlostTime, w.tGocSet.dTgzgl, 0, S),
        ROW(tgoc.tllhzTime, w.tGocSet.dTll, 0, S),
        ROW(tgoc.tllQdTime, mx(w.tGocSet.dTsdlost, w.tGocSet.dTgzgl) + w.tGocSet.dTll + 1600, 0, S),
        ROW(tgoc.tglslowTime, 0, w.tGocSet.dTgl + 1600, S),
        ROW(tgoc.tlxslowTime, 0, w.tGocSet.dTlx + 1600, S),
        ROW(tgoc.tTzcheckTime, s.dT_TZSB, 0, S),
        ROW(tgoc.tHzcheckTime, s.dT_HZSB, 0, S),
        ROW(tgoc.ttzsbextTime, 0, s.dT_sendext, S),
        ROW(tgoc.tgzglokextTime, 0, s.dT_sendext, S),
        ROW(tgoc.tgzglokForbitTime, 0, s.dT_frobit, S),
        ROW(tgoc.tCYY3sdelayms, 4800, mx(w.tGocSet.dTsdlost, w.tGocSet.dTgzgl) + 480, S),
        ROW(tgoc.tgoosedelayms_ll, mx(w.tGocSet.dTsdlost, w.tGocSet.dTgzgl) + 480 + 2 * s.dT_TZSB, 0, S),
        ROW(tgoc.tllWY1Time, 160, 160, K),
        ROW(tgoc.tllWY2Time, 160, 160, K),
        ROW(tgoc.tllYY1Time, 160, 192, K),
        ROW(tgoc.tllYY2Time, 160, 192, K),
        ROW(tgoc.textbsTime, 0, s.dT_sendext + 160, S),
        ROW(tCHZ.tTCHQDHW0ms50ms, 0, 80, K),
        ROW(tCHZ.tTCHQD0ms50ms, 0, 80, K),
        ROW(tCHZ.tTCHJD_0ms30ms, 0, 48, K),
        ROW(tCHZ.tTCHJD_200ms0ms, 320, 0, K),
        ROW(tCHZ.tTCHCD15s0s, w.dT_chz_cd, 0, S),
        ROW(tCHZ.tTCHJD_ARDelay, w.dT_chz[0], 0, S),
        ROW(tCHZ.tTCHFAIL_TW, w.dT_chz[0] + 1600, 0, S),
        ROW(tCHZ.tTCHBSDelay, w.dT_chz_bs, 0, S),
        ROW(tCHZ.tTCHOKTime, w.dT_chz_ok, 0, S),
        ROW(tCHZ.tTCHJD_HJS, 0, 480, K),
        ROW(tCHZ.tTCHJBSTime, 0, w.dT_chz_ok, S),
        ROW(tCHZ.tTCHJBSHw, 160, 0, K),
        ROW(tTrip_BHT40MS, 0, 64, K),
        ROW(tSDHZ.tOnXSTime, w.dT_X, 0, S),
        ROW(tSDHZ.tOnYSTime, w.dT_Y, 0, S),
        ROW(tSDHZ.tOnZSTime, 5600, 0, K),
        ROW(tSDHZ.tOnXLTime, w.dT_XL, 0, S),
        ROW(tSDHZ.tOnYLTime, w.dT_Y, 0, S),
        ROW(tSDHZ.tOnBSTZTime, w.dT_fa_bsTz, 0, S),
        ROW(tSDHZ.tOnZLTime, 5600, 0, K),
        ROW(tSDHZ.tOnOCingTime, w.dT_fa_ocing, w.dT_Y, S),
        ROW(tSDHZ.tOnLXingTime, w.dT_fa_lxing, w.dT_Y, S),
        ROW(tSDHZ.tOnJSTime, s.dT_ldjs, 0, S),
        ROW(tSDHZ.tOnY_JSTime, 4800, 0, S),
        ROW(tSDHZ.tOnHW_FA_JSTime, 1600, 0, S),
        ROW(tSDHZ.tGZJYRstGLTime, mx(w.toc[7].dT, 16), w.dT_Y, S),
        ROW(tSDHZ.tGZJYRstGL_II_Time, mx(w.toc[8].dT, 16), w.dT_Y, S),
        ROW(tSDHZ.tGZJYRstGL2Time, mx(w.toc[10].dT, 16), 32, S),
        ROW(tSDHZ.tGZJYRstJDTime, mx(w.toc[9].dT, 16), w.dT_Y, S),
        ROW(tSDHZ.tGZJYRstJD2Time, mx(w.toc[11].dT, 16), w.dT_Y, S),
        ROW(tSDHZ.tL_RELAYONL3s, w.dT_Y, 0, S),
        ROW(tSDHZ.tHzS100ms, 0, 320, K),
        ROW(tSDHZ.tUDBS100ms, 160, 0, K),
        ROW(tSDHZ.tUABS25ms, w.dT_fa_YY, 80, S),
        ROW(tSDHZ.tUBCS25ms, w.dT_fa_YY, 80, S),
        ROW(tSDHZ.tUFABL80ms, s.dT_XCY, w.dT_Y - 1600, S),
        ROW(tSDHZ.tUFBCL80ms, s.dT_XCY, w.dT_Y - 1600, S),
        ROW(tSDHZ.tUFDBTime, s.dT_XCY, 0, S),
        ROW(tSDHZ.tUABL25ms, w.dT_fa_YY, 80, S),
        ROW(tSDHZ.tUBCL25ms, w.dT_fa_YY, 80, S),
        ROWX(tSDHZ.tUFABS80ms, s.dT_XCY, w.dT_Y - 1600, s.dT_XCY, w.dT_X),
        ROWX(tSDHZ.tUFBCS80ms, s.dT_XCY, w.dT_Y - 1600, s.dT_XCY, w.dT_X),
        ROW(tSDHZ.tUFABS25ms, 40, s.dT_XCY + 1600, S),
        ROW(tSDHZ.tUFBCS25ms, 40, s.dT_XCY + 1600, S),
        ROW(tSDHZ.tUFABL25ms, 40, s.dT_XCY + 1600, S),
        ROW(tSDHZ.tUFBCL25ms, 40, s.dT_XCY + 1600, S),
        ROW(tSDHZ.tFREQAB25ms_SCY, 80, 80, C),
        ROW(tSDHZ.tFREQBC25ms_SCY, 80, 80, C),
        ROW(tSDHZ.tFREQAB25ms_LCY, 80, 80, C),
        ROW(tSDHZ.tFREQBC25ms_LCY, 80, 80, C),
        ROW(tSDHZ.tFREQSAB25ms, 40, 80, C),
        ROW(tSDHZ.tFREQSBC25ms, 40, 80, C),
        ROW(tSDHZ.tFREQLAB25ms, 40, 80, C),
        ROW(tSDHZ.tFREQLBC25ms, 40, 80, C),
        ROW(tSDHZ.tOpsiteYY100ms, 0, 0, K),
        ROW(tSDHZ.tPowerYY100ms, 0, 0, K),
        ROW(tSDHZ.tHw100ms100ms, 160, 160, K),
        ROW(tSDHZ.tTw100ms100ms, 160, 160, K),
        ROW(tSDHZ.tHz0ms1s, 0, uint32_t(tRunPara.wFAHZT) * 8 / 5 + 1600, S),
        ROW(tSDHZ.tTz0ms1s, 0, uint32_t(tRunPara.wFAFZT) * 8 / 5 + 1600, S),
        ROW(tSDHZ.tHz0ms2s, s.dT_HZSB, 0, S),
        ROW(tSDHZ.tTz0ms2s, s.dT_TZSB, 0, S),
        ROW(tSDHZ.tTSDHzHJS, 0, w.dT_Y, S),
        ROW(tU0TZ.tZOVTime, w.dT_OverU0, 32, S),
        ROW(tOVER_U0TZ.tZOVTime, w.dBHTOverU0, 32, S),
        ROW(tLostVot.tCYY25ms0ms, 40, 0, K),
        ROW(tLostVot.tLostVotTime, w.dT_Z, 32, S),
        ROW(tLostVot.tLostVLockTime, 0, w.dT_fa_bsTz, S),
        ROW(tTQHz.tTQTime, w.dT_tq, 0, S),
        ROW(tTQHz.tTQQDTime, 0, 16000, K),
        ROW(tDYJL.tDdyTime, w.dT_jl_ddy, 32, S),
        ROW(tDYJL.tGdyTime, w.dT_jl_gdy, 32, S),
        ROW(tDYJL.tHighTime, w.dT_jl_ggdy, 32, S),
        ROW(tDYJL.tLowTime, w.dT_jl_gddy, 32, S),
        ROW(tPLJL.tDhzTime, w.dT_jl_dhz, 64, S),
        ROW(tPLJL.tHighTime, w.dT_jl_ghz, 64, S),
        ROW(tPLJL.tLowTime, w.dT_jl_lowhz, 64, S),
        ROW(tDYJL.thcbs1_0ms_100ms, 0, 160, K),
        ROW(tDYJL.thcbs2_0ms_100ms, 0, 160, K),
        ROW(tPLJL.thcbs1_0ms_100ms, 0, 160, K),
        ROW(tPLJL.thcbs2_0ms_100ms, 0, 160, K),
        ROW(tSWST.tTRunST_20s1s, 1600, 480, K),
        ROW(tSWST.tSHz3s10ms, 1600, 16, K),
        ROW(tSWST.tSTz3s10ms, 4800, 16, K),
        ROW(tSWST.tSf3s, 4800, 0, K),
        ROW(tSWST.tTTWYL_10S1S, 16000, 1600, K),
        ROW(tSWST.tTWCNGJ1s, s.dWCN_T, 1600, S),
        ROW(tSWST.tTKZHLGJ1s, 16000, 1600, S),
        ROW(tTripfail_2s, s.dT_TZSB, 0, S),
        ROW(tTripfail_hz, 0, s.dT_TZSB, S),
        ROW(tSWST.tCTXXYC, 4800, 1600, S),
        ROW(tSWST.tCTYC, 16000, 1600, S),
        ROW(tSWST.tBatChk, 4800, 1600, K),
        ROW(tSWST.tBatOver, 4800, 1600, K),
        ROW(tMb_yuk_time, 8000, 0, K),
        ROW(tTZZFG_5S0ms, s.dT_ZZFG, 0, S),
        ROW(thzbs.tBSHZTime, w.dT_hzbs, 32, K),
        ROW(thzbs.tTw100ms100ms, 160, 160, K),
    };
    // The distributed relays whose thresholds depend on the send-after option.
    v.push_back(ROW(tgoc.tTZX_300ms, s.bTT_goose_send_after ? w.tGocSet.dTgl : 8, s.dT_sendext, S));
    // For switch 0 at start-up this trips at 10201 with send-after on and at the constant 8 with
    // it off; the return is the same in both cases.
    v.push_back(ROW(tgoc.tTFX_300ms, s.bTT_goose_send_after ? w.tGocSet.dTgl : 8, s.dT_sendext, S));
    v.push_back(ROW(tgoc.tTWX_300ms, s.bTT_goose_send_after ? w.tGocSet.dTgl : 8, s.dT_sendext, S));
    // This one reads dTlx where the three before it read dTgl, so it expects 10202 for switch 0;
    // the one-tick difference is enough to show a mix-up.
    v.push_back(ROW(tgoc.tTLX_300ms, s.bTT_goose_send_after ? w.tGocSet.dTlx : 8, s.dT_sendext, S));
    // With send-after on the two delays add up, 10201 + 1002 = 11203 for switch 0; with it off
    // they run side by side and the longer one, 10201, counts.
    v.push_back(ROW(tgoc.tglQDTime,
                    s.bTT_goose_send_after ? w.tGocSet.dTgl + s.dT_goosecheck : mx(w.tGocSet.dTgl, s.dT_goosecheck),
                    16, S));
    // Same rule with dTlx: 10202 + 1002 = 11204 for switch 0 with send-after on, 10202 with it
    // off.
    v.push_back(ROW(tgoc.tlxQDTime,
                    s.bTT_goose_send_after ? w.tGocSet.dTlx + s.dT_goosecheck : mx(w.tGocSet.dTlx, s.dT_goosecheck),
                    16, S));
    return v;
}

// Stage slots and non-electrical elements, indexed.
struct IndexedRow {
    const char* name;
    // Number of array elements to visit; the loops pass indexes 0 to n - 1 to the three functions
    // below.
    int n;
    TIMERELAY* (*get)(TRELAY_T&, int);
    // Plain function pointers are enough here because the lambdas in the table capture nothing;
    // the index arrives as a parameter.
    V (*full)(const TSET&, const TSETSW&, int);
    Kind kind;
    V (*again)(const TSET&, const TSETSW&, int);
};
// Stages from index 13 up return after 1600 ticks, the lower ones after 16. tXBTime starts with
// fixed thresholds of 32 and 0 and takes the stage's own delay only on a rebuild, hence kind X.
// For tFdl the flag picks the return time: fill sets it for odd k, so odd elements expect 16 and
// even ones 1600.
const IndexedRow kIndexed[] = {
    {"tOC[j].tQDTime", PROTECT_OC_NUM, [](TRELAY_T& r, int j) { return &r.tOC[j].tQDTime; },
     [](const TSET&, const TSETSW& w, int j) { return V(w.toc[j].dT, j >= 13 ? 1600 : 16); }, S, nullptr},
    {"tOC[j].tXBTime", PROTECT_OC_NUM, [](TRELAY_T& r, int j) { return &r.tOC[j].tXBTime; },
     [](const TSET&, const TSETSW&, int) { return V(32, 0); }, X,
     [](const TSET&, const TSETSW& w, int j) { return V(w.toc[j].dT, 16); }},
    {"tOC[j].tXBQD25ms", PROTECT_OC_NUM, [](TRELAY_T& r, int j) { return &r.tOC[j].tXBQD25ms; },
     [](const TSET&, const TSETSW&, int) { return V(80, 0); }, C, nullptr},
    {"tOC[j].tFz25ms", PROTECT_OC_NUM, [](TRELAY_T& r, int j) { return &r.tOC[j].tFz25ms; },
     [](const TSET&, const TSETSW&, int) { return V(40, 0); }, K, nullptr},
    {"tFdl[k].tFdlTime", PROTECT_FDL_NUM, [](TRELAY_T& r, int k) { return &r.tFdl[k].tFdlTime; },
     [](const TSET& s, const TSETSW&, int k) { return V(s.dTFDL[k], s.bTT_FDLTz[k] ? 16 : 1600); }, S, nullptr},
};

// Distinct values for every setting a relay reads; `shift` moves them all so a
// rebuild can be told from the start-up values.
void fill(TSET& s, uint32_t shift, int send_after)
{
    // Clears what an earlier call or test left in this copy, so settings not listed below read as
    // 0. Values that a test sets by hand must therefore be written after fill, not before.
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.bTT_goose_send_after = send_after;
    s.dT_sendext = 1001 + shift;
    s.dT_goosecheck = 1002 + shift;
    s.dT_cd = 1003 + shift;
    s.dT_glfd = 1004 + shift;
    s.dT_llfd = 1005 + shift;
    s.dT_TZSB = 1006 + shift;
    s.dT_HZSB = 1007 + shift;
    s.dT_frobit = 1008 + shift;
    s.dT_XCY = 1009 + shift;
    s.dT_ldjs = 1010 + shift;
    s.dWCN_T = 1011 + shift;
    s.dT_ZZFG = 1012 + shift;
    // Delays run from 1020 to 1027 plus shift, and the flag alternates so that both return times
    // of the tFdl rows get exercised.
    for (int k = 0; k < 8; ++k) {
        s.dTFDL[k] = 1020 + k + shift;
        s.bTT_FDLTz[k] = k & 1;
    }
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        TSETSW& w = s.tSwSet[sw];
        // Each switch gets its own block of 10000: switch 0 starts at 10000, switch 1 at 20000,
        // and a shift of 50 makes them 10050 and 20050. A relay fed from another switch's settings
        // is then off by thousands, one fed from the old copy by 50.
        const uint32_t b = 10000 * uint32_t(sw + 1) + shift;
        for (int j = 0; j < RUNSET_OC_NUM; ++j) w.toc[j].dT = b + 100 + uint32_t(j);
        GOC_SET& g = w.tGocSet;
        g.dTgl = b + 201;
        g.dTlx = b + 202;
        g.dTgzgl = b + 203;
        g.dTsdlost = b + 204;
        g.dTll = b + 205;
        w.dT_chz[0] = b + 301;
        // The rows expect element 0 (b + 301), so a relay that read element 1 would be 98 ticks
        // too long.
        w.dT_chz[1] = b + 399;
        w.dT_chz_bs = b + 302;
        w.dT_chz_ok = b + 303;
        w.dT_chz_cd = b + 304;
        w.dT_X = b + 401;
        // Large enough for the rows that use dT_Y - 1600: switch 0 gives 12402 - 1600 = 10802,
        // well clear of the zero limit tested separately below.
        w.dT_Y = b + 2402;
        w.dT_XL = b + 403;
        w.dT_fa_bsTz = b + 404;
        w.dT_fa_ocing = b + 405;
        w.dT_fa_lxing = b + 406;
        w.dT_fa_YY = b + 407;
        w.dT_OverU0 = b + 501;
        w.dBHTOverU0 = b + 502;
        w.dT_Z = b + 503;
        w.dT_tq = b + 504;
        w.dT_jl_ddy = b + 505;
        w.dT_jl_gdy = b + 506;
        w.dT_jl_ggdy = b + 507;
        w.dT_jl_gddy = b + 508;
        w.dT_jl_dhz = b + 509;
        w.dT_jl_ghz = b + 510;
        w.dT_jl_lowhz = b + 511;
        w.dT_hzbs = b + 512;
    }
}

// Fixture that saves the global settings, parameters and switch count, replaces them with two
// configured switches and the values of fill, and puts everything back afterwards. It does not
// call ProtectRelayInit, so each test sets its settings first and then runs the pass itself.
class RelayInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_sw_num = g_sw_num;
        saved_para = tRunPara;
        saved_set = pRunSet.load();
        // The size is that of tRunSet, so saved_copies must have at least as many elements; change
        // both together.
        std::memcpy(static_cast<void*>(saved_copies), static_cast<const void*>(tRunSet), sizeof tRunSet);
        std::memset(g_sw, 0, sizeof g_sw);
        soe_ring_clear();
        // These feed the two rows scaled by 8/5: 1000 gives 1600 ticks exactly, while 503 leaves a
        // remainder, so the rounding down is covered too.
        tRunPara.wFAHZT = 1000;
        tRunPara.wFAFZT = 503;
        g_sw_num = 2;
        // The settings must be in place and active before the init calls that follow.
        use(0, 0, 1);
        protect_init();
        run_status_init();
    }
    void TearDown() override
    {
        // Contents go back before the pointer, so the saved pointer again refers to the settings
        // it had at the start.
        std::memcpy(static_cast<void*>(tRunSet), static_cast<const void*>(saved_copies), sizeof tRunSet);
        pRunSet.store(saved_set);
        tRunPara = saved_para;
        g_sw_num = saved_sw_num;
        // Runs after the globals are restored, so the relay records are set up again and later
        // tests do not inherit thresholds from this one.
        protect_init();
        soe_ring_clear();
    }
    // Hand-set running copy i, made active.
    static void use(int i, uint32_t shift, int send_after)
    {
        // Filled completely before the pointer is moved, so pRunSet does not select a half-written
        // copy.
        fill(tRunSet[i], shift, send_after);
        pRunSet.store(&tRunSet[i]);
    }
    int saved_sw_num = 0;
    RUN_PARA saved_para{};
    TSET* saved_set = nullptr;
    TSET saved_copies[2];
};

// Uses EXPECT rather than ASSERT, so a wrong trip does not hide a wrong return and the table loops
// carry on to the remaining rows. The text in what must identify the relay, since a failure is
// reported from these shared lines.
void expect_relay(const TIMERELAY& r, V v, const std::string& what)
{
    EXPECT_EQ(r.dTripThreshold, v.first) << what << " trip";
    EXPECT_EQ(r.dRetThreshold, v.second) << what << " return";
}

// Start-up: every relay of the configured switches has its thresholds and is idle.
TEST_F(RelayInit, StartUpThresholdsOfEveryRow)
{
    // Both states of the option are needed because the last six rows of the table choose between
    // two formulas by it.
    for (int send_after : {1, 0}) {
        use(0, 0, send_after);
        // Repeated in each round so that the second one also starts from fresh records and not
        // from the thresholds of the first.
        protect_init();
        run_status_init();
        ProtectRelayInit();
        const TSET& s = tRunSet[0];
        for (int sw = 0; sw < g_sw_num; ++sw) {
            const TSETSW& w = s.tSwSet[sw];
            TRELAY_T& R = g_tRelay[sw];
            const std::string at = " sw " + std::to_string(sw) + " send_after " + std::to_string(send_after);
            for (const Row& row : rows()) {
                const TIMERELAY& r = *row.get(R);
                expect_relay(r, row.full(s, w), row.name + at);
                // Start flag, trip flag and count are ORed together, so one comparison fails if
                // any of them is nonzero.
                EXPECT_EQ(r.boolStart | r.boolTrip | int(r.dTimer), 0) << row.name << at;
            }
            for (const IndexedRow& row : kIndexed)
                for (int j = 0; j < row.n; ++j)
                    expect_relay(*row.get(R, j), row.full(s, w, j), row.name + (" " + std::to_string(j)) + at);
            EXPECT_EQ(R.gz_process, 0) << at;
            EXPECT_EQ(R.zqd, 0) << at;
        }
    }
}

// The station relays: thresholds at start-up; after a rebuild the voltage-alarm
// delays and the supply-loss relay take the new values with their counts kept,
// the others are left alone.
TEST_F(RelayInit, StationRelaysAtStartAndAfterARebuild)
{
    // The station values come after use(), which clears the whole copy. Each voltage block gets
    // its own delay: block 1 has 501 at start-up and 551 with a shift of 50.
    auto settings = [](int i, uint32_t shift) {
        use(i, shift, 0);
        for (int v = 0; v < VOL_BLOCK_NUM; ++v) tRunSet[i].tVolSet[v].dTVol = 500 + uint32_t(v) + shift;
        tRunSet[i].dSDYX_T = 700 + shift;
    };
    // Local type that hides the table's Row inside this test. It points straight at global relays,
    // as these exist once for the station and not per switch.
    struct Row {
        const char* name;
        TIMERELAY* r;
        bool follows;         // takes the rebuilt thresholds
        V at_start;
        V rebuilt;
        uint32_t trtt;        // resting tolerance at start-up
    };
    settings(0, 0);
    ProtectRelayInit();
    std::vector<Row> rows = {
        {"keypad arming window", &g_rmt_op.tTULK3STime, false, {4800, 0}, {4800, 0}, 0},
        {"supply loss", &g_tJLSDTime, true, {700, 8000}, {750, 8000}, 0},
        {"PT1 break", &tPT.tTPT1DXTime, false, {16000, 1600}, {16000, 1600}, 1600},
        {"PT2 break", &tPT.tTPT2DXTime, false, {16000, 1600}, {16000, 1600}, 1600},
        {"battery on", &tPT.tBatOnTime, false, {3200, 1600}, {3200, 1600}, 0},
        {"PT1 sequence", &tPT.tTPT1XXYC, false, {4800, 1600}, {4800, 1600}, 0},
        {"PT2 sequence", &tPT.tTPT2XXYC, false, {4800, 1600}, {4800, 1600}, 0},
    };
    // Of the three relays in each voltage block only the alarm delay follows the settings; the
    // other two keep their fixed 64 ticks.
    for (int v = 0; v < VOL_BLOCK_NUM; ++v) {
        rows.push_back({"voltage delay", &g_tVol[v].tQDTime, true, {500u + uint32_t(v), 1600}, {550u + uint32_t(v), 1600}, 0});
        rows.push_back({"voltage present", &g_tVol[v].tCYYTime, false, {64, 0}, {64, 0}, 0});
        rows.push_back({"voltage back", &g_tVol[v].tWaveYYTime, false, {64, 0}, {64, 0}, 0});
    }
    for (const Row& r : rows) {
        expect_relay(*r.r, r.at_start, r.name);
        EXPECT_EQ(r.r->dTRTThreshold, r.trtt) << r.name;
        // Set after the start-up checks, as a nonzero count is what lets the loop below tell a
        // kept count from a restarted one.
        r.r->dTimer = 9;
    }
    // Fills and activates the other copy, so the expected 700 to 750 and 500 to 550 also prove
    // that the rebuild reads the copy now active.
    settings(1, 50);
    ProtectRelayInit1();
    for (const Row& r : rows) {
        expect_relay(*r.r, r.follows ? r.rebuilt : r.at_start, r.name);
        EXPECT_EQ(r.r->dTimer, 9u) << r.name << " keeps its count";
        EXPECT_EQ(r.r->dTRTThreshold, r.trtt) << r.name;
    }
}

// Records beyond the configured switches keep the cleared state of protect_init.
TEST_F(RelayInit, SwitchesBeyondTheConfiguredOnesStayCleared)
{
    // Both passes run before the check, since either one could write past the configured count.
    // SetUp configures two switches, so the loop starts at record 2.
    ProtectRelayInit();
    ProtectRelayInit1();
    for (int sw = g_sw_num; sw < PROTECT_SW_NUM; ++sw)
        for (const Row& row : rows()) expect_relay(*row.get(g_tRelay[sw]), V(0, 0), row.name);
}

// After a rebuild: "same" rows take the new thresholds and keep their count,
// "cleared" rows take them and restart, the others are left exactly as they were.
TEST_F(RelayInit, RebuildKeepsRestartsOrLeavesEachRow)
{
    ProtectRelayInit();
    // Switch 1 rather than 0, so a pass that stopped after the first switch would leave the marks
    // in place and fail.
    const int sw = 1;
    TRELAY_T& R = g_tRelay[sw];
    // Writes a recognisable state into a relay. The marks cannot be mistaken for rebuilt values:
    // even the long sum for tllQdTime, 20254 + 20255 + 1600 = 42109, is below 0xBEEF, which is
    // 48879.
    auto mark = [](TIMERELAY& r) {
        r.dTripThreshold = 0xDEAD;
        r.dRetThreshold = 0xBEEF;
        r.boolStart = 1;
        r.dTimer = 7;
        r.dTRTThreshold = 5;
    };
    // Marked after start-up and before the rebuild, so whatever differs from the marks later was
    // written by the rebuild.
    for (const Row& row : rows()) mark(*row.get(R));
    for (const IndexedRow& row : kIndexed)
        for (int j = 0; j < row.n; ++j) mark(*row.get(R, j));
    // Other copy, shifted by 50, with send-after off; the send-after rows are therefore expected
    // by their second formula.
    use(1, 50, 0);
    ProtectRelayInit1();
    const TSET& s = tRunSet[1];
    const TSETSW& w = s.tSwSet[sw];
    // Judges one marked relay by its kind; now holds the thresholds from full and again those of
    // an X row.
    auto check = [](const TIMERELAY& r, Kind kind, V now, V again, const std::string& what) {
        switch (kind) {
        case K:
            expect_relay(r, V(0xDEAD, 0xBEEF), what);
            EXPECT_EQ(r.dTimer, 7u) << what;
            break;
        // Both kinds keep the running count and the marked tolerance of 5; they differ only in
        // which pair of thresholds is expected.
        case S:
        case X:
            expect_relay(r, kind == X ? again : now, what);
            EXPECT_EQ(r.dTimer, 7u) << what << " keeps its count";
            EXPECT_EQ(r.dTRTThreshold, 5u) << what;
            break;
        // The count was marked 7 and the start flag 1, so zeros here show a real restart.
        case C:
            expect_relay(r, now, what);
            EXPECT_EQ(r.dTimer, 0u) << what << " restarts";
            EXPECT_EQ(r.boolStart, 0) << what;
            break;
        }
    };
    // Rows without a second function pass an empty pair, which check does not look at because
    // their kind is not X.
    for (const Row& row : rows())
        check(*row.get(R), row.kind, row.full(s, w), row.again ? row.again(s, w) : V(), row.name);
    for (const IndexedRow& row : kIndexed)
        for (int j = 0; j < row.n; ++j)
            check(*row.get(R, j), row.kind, row.full(s, w, j), row.again ? row.again(s, w, j) : V(),
                  row.name + (" " + std::to_string(j)));
}

// 15 s at 1600 ticks a second is 24000. With dT_cd at 0 the default applies to tllcd, while tglcd
// takes the 0 as it is; both passes must agree on the default, or a rebuild would change the
// charge time.
TEST_F(RelayInit, TieChargeRelayDefaultsTo15sWithoutItsSetting)
{
    // SetUp made copy 0 the active one, so writing to it directly is enough.
    tRunSet[0].dT_cd = 0;
    ProtectRelayInit();
    EXPECT_EQ(g_tRelay[0].tgoc.tllcd.tCDTime.dTripThreshold, 24000u);
    EXPECT_EQ(g_tRelay[0].tgoc.tglcd.tCDTime.dTripThreshold, 0u);
    ProtectRelayInit1();
    EXPECT_EQ(g_tRelay[0].tgoc.tllcd.tCDTime.dTripThreshold, 24000u);
}

TEST_F(RelayInit, ShortStageDelayGivesTheResetRelayAtLeast16Ticks)
{
    // The settings build never gives slot 7 less than 16 ticks; a hand-set copy can.
    tRunSet[0].tSwSet[0].toc[7].dT = 8;
    // Slot 9 covers the zero delay and slot 7 a nonzero one below the limit; both must be raised
    // to 16.
    tRunSet[0].tSwSet[0].toc[9].dT = 0;
    ProtectRelayInit();
    EXPECT_EQ(g_tRelay[0].tSDHZ.tGZJYRstGLTime.dTripThreshold, 16u);
    EXPECT_EQ(g_tRelay[0].tSDHZ.tGZJYRstJDTime.dTripThreshold, 16u);
}

// The return at start-up is Y less one second, 4800 - 1600 = 3200. The rebuild gives the two
// S-side relays X itself, 640, while the L-side relay checked last stays at 3200.
TEST_F(RelayInit, SupplyFlashRelayReturnsAfterYAtStartAndAfterXOnceRebuilt)
{
    TSETSW& w = tRunSet[0].tSwSet[0];
    w.dT_Y = 4800;
    w.dT_X = 640;
    ProtectRelayInit();
    EXPECT_EQ(g_tRelay[0].tSDHZ.tUFABS80ms.dRetThreshold, 3200u);
    EXPECT_EQ(g_tRelay[0].tSDHZ.tUFBCS80ms.dRetThreshold, 3200u);
    ProtectRelayInit1();
    EXPECT_EQ(g_tRelay[0].tSDHZ.tUFABS80ms.dRetThreshold, 640u);
    EXPECT_EQ(g_tRelay[0].tSDHZ.tUFBCS80ms.dRetThreshold, 640u);
    EXPECT_EQ(g_tRelay[0].tSDHZ.tUFABL80ms.dRetThreshold, 3200u);
}

// A fault-detection time below 1 s: the return threshold one second shorter
// saturates at 0 instead of wrapping, so the relay drops on its first absent step.
TEST_F(RelayInit, ShortYTimeReturnSaturatesAtZero)
{
    // 800 would wrap to 4294966496 in unsigned arithmetic, 1600 hits zero exactly, and 0 is the
    // smallest possible input.
    for (uint32_t y : {800u, 1600u, 0u}) {
        tRunSet[0].tSwSet[0].dT_Y = y;   // 0.5 s, 1 s, 0 s
        // Sets the trip threshold of these relays to 16 ticks, which the two steps of 8 below just
        // reach.
        tRunSet[0].dT_XCY = 16;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0)
                ProtectRelayInit();
            else
                ProtectRelayInit1();
            TSDHZ_T& D = g_tRelay[0].tSDHZ;
            for (TIMERELAY* r : {&D.tUFABL80ms, &D.tUFBCL80ms, &D.tUFABS80ms, &D.tUFBCS80ms}) {
                // The rebuild gives these two the X time as return threshold, so the saturated Y
                // value does not apply to them.
                if (pass == 1 && (r == &D.tUFABS80ms || r == &D.tUFBCS80ms)) continue;   // X time there
                EXPECT_EQ(r->dRetThreshold, 0u) << "Y " << y << " pass " << pass;
                // Starts the count from zero, whatever the previous round left in the relay.
                ResetTR(r);
                RunTR(r, 1, 8);
                RunTR(r, 1, 8);
                // ASSERT, because a relay that had not tripped would pass the drop check below
                // without proving anything.
                ASSERT_EQ(r->boolTrip, 1);
                // With a return threshold of 0 a single absent step must release the trip; a
                // wrapped threshold would hold it for a very long time.
                RunTR(r, 0, 8);
                EXPECT_EQ(r->boolTrip, 0) << "Y " << y << ": drops on the first absent step";
            }
        }
    }
}

// Follows one stage through a rebuild with a relay of each kind: tQDTime is S, tXBQD25ms is C and
// tFz25ms is K. The settings stay the same, so any change in state comes from the rebuild itself.
TEST_F(RelayInit, RebuildKeepsAHalfCountedStageRestartsConfirmationLeavesStart)
{
    ProtectRelayInit();
    TOC_T& oc = g_tRelay[0].tOC[2];
    // Read from the relay after start-up: 10102 ticks for stage 2 of switch 0, so half is 5051.
    const uint32_t delay = oc.tQDTime.dTripThreshold;
    RunTR(&oc.tQDTime, 1, delay / 2);
    // 40 of 80 ticks here and 24 of 40 on the next line: both are counting but not yet tripped
    // when the rebuild comes.
    RunTR(&oc.tXBQD25ms, 1, 40);
    RunTR(&oc.tFz25ms, 1, 24);
    const TIMERELAY fz = oc.tFz25ms;
    ProtectRelayInit1();
    EXPECT_EQ(oc.tQDTime.dTimer, delay / 2);
    EXPECT_EQ(oc.tQDTime.boolStart, 1);
    EXPECT_EQ(oc.tXBQD25ms.dTimer, 0u);
    EXPECT_EQ(oc.tXBQD25ms.boolStart, 0);
    // Compares the whole structure, so flags and thresholds are covered as well as the count.
    EXPECT_EQ(std::memcmp(&oc.tFz25ms, &fz, sizeof fz), 0);
    // The half-counted stage trips after the other half, not a whole delay.
    RunTR(&oc.tQDTime, 1, delay - delay / 2);
    // The remainder is taken as delay - delay / 2, so the two parts add up to the full delay even
    // when it is odd.
    EXPECT_EQ(oc.tQDTime.boolTrip, 1);
}

// Soft-strap status points: their states reach the switch's status points
// with no event recorded.
TEST_F(RelayInit, SoftStrapStatesWithoutEvents)
{
    // Edits the active copy after fill has zeroed it, so straps not named here are off.
    TSET& s = tRunSet[0];
    s.bTT_BH_YB = 1;
    s.bTT_KZ_YB = 1;
    s.bTT_EDIT_YB = 0;
    s.bTT_CHZ_YB = 1;
    s.bTT_SOFT_BH_YB = 1;
    s.bTT_SOFT_FA_YB = 0;
    s.bTT_SOFT_GOOSE_YB = 1;
    s.bTT_TQ_YB = 1;
    s.bTT_JL_YB = 1;
    s.tSwSet[1].tGocSet.bTT_gooseFA = 1;   // switch 1: distributed automation takes over
    // Running state goes in after run_status_init in SetUp and before the pass that turns it into
    // status points. The two switches get different values, so a point taken from the wrong switch
    // shows.
    g_tRelay[0].run_stu.bsch = 0;
    g_tRelay[1].run_stu.fa_ls = 1;
    g_tRelay[1].run_stu.bsch = 1;
    g_tRelay[1].run_stu.tytq = 1;
    // Position of the event queue before the pass; a recorded event would move it.
    const uint16_t head = g_soe_queue.head;
    ProtectRelayInit();
    EXPECT_EQ(uint16_t(g_soe_queue.head), head) << "no event";
    // Status row, then the state expected for switch 0 and for switch 1.
    struct Case { int row; int on0, on1; };
    const Case cases[] = {
        {11, 1, 0},  {12, 0, 1},  {127, 1, 1}, {128, 0, 0}, {126, 1, 0}, {125, 0, 0},
        {133, 1, 0}, {132, 0, 0}, {131, 0, 1}, {129, 0, 1}, {130, 0, 0},
    };
    for (const auto& c : cases) {
        // The points hold 2 for on and 1 for off, and these rows sit behind the first SW_DI_NUM
        // inputs of the switch.
        EXPECT_EQ(g_sw[0].di[SW_DI_NUM + c.row], c.on0 ? 2 : 1) << "switch 0 row " << c.row;
        EXPECT_EQ(g_sw[1].di[SW_DI_NUM + c.row], c.on1 ? 2 : 1) << "switch 1 row " << c.row;
        // The same states must also be readable through soe_check, where switch 1 has its numbers
        // offset by SW_EV_NUM.
        EXPECT_EQ(soe_check(uint32_t(c.row)), c.on0) << c.row;
        EXPECT_EQ(soe_check(uint32_t(SW_EV_NUM + c.row)), c.on1) << c.row;
    }
    // Without the hardware strap nothing of protection or FA is usable.
    s.bTT_BH_YB = 0;
    // Runs again over the existing records, so the points must change in place: for switch 0 rows
    // 125, 129 and 130 go from off to on, and row 133 from on to off.
    ProtectRelayInit();
    EXPECT_EQ(g_sw[0].di[SW_DI_NUM + 125], 2);
    EXPECT_EQ(g_sw[0].di[SW_DI_NUM + 133], 1);
    EXPECT_EQ(g_sw[0].di[SW_DI_NUM + 129], 2);
    EXPECT_EQ(g_sw[0].di[SW_DI_NUM + 130], 2);
    // Unlike the first pass, this one changed states that were already set, and still no event may
    // be queued.
    EXPECT_EQ(uint16_t(g_soe_queue.head), head) << "no event";
}

}  // namespace
