// pro_fsx.cpp — inverse-time overcurrent (see header).
#include "pro_fsx_priv.h"

#include "adc.h"
#include "protect.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_elem_priv.h"
#include "rt_fix.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"

const uint32_t INT002[FSX_INT_NUM] = {
    65536, 66451, 66992, 67378, 67680, 67927, 68137, 68319, 68480, 68625,
    68756, 68875, 68986, 69088, 69183, 69273, 69357, 69436, 69511, 69583,
};

const uint32_t DEC002[FSX_DEC_NUM] = {
    65541, 65546, 65551, 65556, 65561, 65566, 65571, 65576, 65581, 65586, 65591, 65596,
    65601, 65606, 65611, 65616, 65620, 65625, 65630, 65635, 65639, 65644, 65649, 65654,
    65658, 65663, 65668, 65672, 65677, 65681, 65686, 65691, 65695, 65700, 65704, 65709,
    65713, 65718, 65722, 65727, 65731, 65735, 65740, 65744, 65749, 65753, 65757, 65762,
    65766, 65770, 65775, 65779, 65783, 65787, 65792, 65796, 65800, 65804, 65808, 65813,
    65817, 65821, 65825, 65829, 65833, 65837, 65841, 65845, 65850, 65854, 65858, 65862,
    65866, 65870, 65874, 65878, 65882, 65886, 65889, 65893, 65897, 65901, 65905, 65909,
    65913, 65917, 65921, 65924, 65928, 65932, 65936, 65940, 65943, 65947, 65951, 65955,
    65958, 65962, 65966, 65970, 65973, 65977, 65981, 65984, 65988, 65992, 65995, 65999,
    66003, 66006, 66010, 66013, 66017, 66021, 66024, 66028, 66031, 66035, 66038, 66042,
    66045, 66049, 66052, 66056, 66059, 66063, 66066, 66070, 66073, 66076, 66080, 66083,
    66087, 66090, 66093, 66097, 66100, 66104, 66107, 66110, 66114, 66117, 66120, 66124,
    66127, 66130, 66133, 66137, 66140, 66143, 66147, 66150, 66153, 66156, 66159, 66163,
    66166, 66169, 66172, 66175, 66179, 66182, 66185, 66188, 66191, 66194, 66198, 66201,
    66204, 66207, 66210, 66213, 66216, 66219, 66222, 66225, 66228, 66232, 66235, 66238,
    66241, 66244, 66247, 66250, 66253, 66256, 66259, 66262, 66265, 66268, 66271, 66274,
    66277, 66280, 66282, 66285, 66288, 66291, 66294, 66297, 66300, 66303, 66306, 66309,
    66312, 66314, 66317, 66320, 66323, 66326, 66329, 66332, 66334, 66337, 66340, 66343,
    66346, 66348, 66351, 66354, 66357, 66360, 66362, 66365, 66368, 66371, 66373, 66376,
    66379, 66382, 66384, 66387, 66390, 66393, 66395, 66398, 66401, 66403, 66406, 66409,
    66411, 66414, 66417, 66419, 66422, 66425, 66427, 66430, 66433, 66435, 66438, 66440,
    66443, 66446, 66448, 66451,
};

namespace {

constexpr uint64_t Q16_ONE = 65536;
constexpr int UI_SW_CHN0 = 16;   // the current channels of switch sw start at 16 + 8 sw

// Curve term a = (I/Ip)^n - 1 in Q16 for the ratio x (Q16), or -1 for an
// unknown curve. Products are formed in 64 bits: x * x passes 32 bits above
// 1 Ip. A ratio below 1 (possible only with a hand-set start level under Ip)
// gives 0, never a wrapped huge term.
int64_t curve_term(uint16_t type, uint64_t x)
{
    switch (type) {
    case 1:
        return x > Q16_ONE ? int64_t(x - Q16_ONE) : 0;
    case 2: {
        const unsigned __int128 sq = (unsigned __int128)x * x / Q16_ONE;
        if (sq <= Q16_ONE) return 0;
        const unsigned __int128 a = sq - Q16_ONE;
        return a > UINT64_MAX / 8 ? int64_t(UINT64_MAX / 8) : int64_t(a);
    }
    case 0: {
        uint64_t c = x >> 16;
        const uint32_t f = uint32_t(x & 0xFFFF);
        if (c > 20) c = 20;    // the standard curve flattens above 20 Ip
        if (c < 2) return f < 512 ? 5 : int64_t(DEC002[(f >> 8) - 1]) - int64_t(Q16_ONE);
        const uint32_t g = f < 512 * c ? 65541 : DEC002[((f / c) >> 8) - 1];
        return int64_t(_MulFac_U(g, INT002[c - 1])) - int64_t(Q16_ONE);
    }
    default:
        return -1;
    }
}

void clear(FSXCS* p)
{
    p->bStart = 0;
    p->bTrip = 0;
    p->wStartCount = 0;
    p->wReturnCount = 0;
    p->dIjf = 0;
    p->dDelayTime = 0;
}

void integrate(FSXCS* p, uint32_t I, uint32_t T, const TSETSW& w)
{
    if (p->bTrip) return;
    p->dDelayTime += T;
    const uint64_t x = w.dIglfsx ? (uint64_t(I) << 16) / w.dIglfsx : 0;
    const int64_t a = curve_term(p->wFsxType, x);
    if (a < 0) return;   // unknown curve: never operates
    // In 64 bits: a wrapped sum could hold the trip off until dTMax. Once past
    // the limit the integral is held just above it.
    const uint64_t L = uint64_t(w.dTglfsx) << 14;
    const uint64_t sum = uint64_t(p->dIjf) + ((uint64_t(T) * uint64_t(a)) >> 2);
    if (sum > L) {
        p->dIjf = L + 1 > UINT32_MAX ? UINT32_MAX : uint32_t(L + 1);
        if (p->dDelayTime > p->dTMin) p->bTrip = 1;
    } else {
        p->dIjf = sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
    }
    if (p->dDelayTime > p->dTMax) p->bTrip = 1;
}

// Fault current of channel ch as events carry it: Q16 magnitude in channel units.
long fault_current(int ch)
{
    const uint32_t m2 = __atomic_load_n(&g_ui[ch].m2[0], __ATOMIC_RELAXED);
    int64_t k = __atomic_load_n(&g_ui[ch].m2_factor_k, __ATOMIC_RELAXED);
    if (k <= 0) k = 256;   // not calibrated: factor 1.0
    const uint64_t v = uint64_t(sqrt_32fix(m2)) * 256 / uint64_t(k);
    return v > uint64_t(INT32_MAX) ? long(INT32_MAX) : long(v);
}

}  // namespace

void FSXCalc(int sw, FSXCS* p, uint32_t I, int S, uint32_t T)
{
    TRELAY_T& R = g_tRelay[sw];
    const prt_set_ref ref_;
    const TSET* s = ref_.s;
    const TSETSW& w = s->tSwSet[sw];
    bool run = false;
    if (R.zqd && !p->bFirstFlag) {
        // First pass after a protection start: an element already above its
        // start level integrates at once, with the time since the start.
        p->bFirstFlag = 1;
        p->dIjf = 0;
        p->dDelayTime = 0;
        if (S == 1) {
            p->bStart = 1;
            if (p->bEnable) {
                p->wStartCount = 3;
                p->wReturnCount = 0;
                T = dTCounter.load(std::memory_order_relaxed) - R.t_rcd_qd;
                integrate(p, I, T, w);
            } else {
                clear(p);
            }
            return;
        }
        p->bStart = 0;
        p->wStartCount = 0;
        T = 0;
    }
    if (!p->bEnable) {
        clear(p);
    } else if (!S) {
        p->bStart = 0;
        // One pass below the start level is tolerated; the second clears.
        if (p->wStartCount > 1 && ++p->wReturnCount <= 1) {
            return;
        }
        p->bTrip = 0;
        clear(p);
    } else {
        if (p->wStartCount < UINT16_MAX) ++p->wStartCount;
        p->wReturnCount = 0;
        if (p->wStartCount >= 2 && !p->bStart) {
            p->bStart = 1;
            p->wStartCount = 2;
        }
        run = p->bStart != 0;
    }
    if (run) integrate(p, I, T, w);
}

void fsxGL(int sw, uint32_t dTemp)
{
    TRELAY_T& R = g_tRelay[sw];
    FSXCS& F = R.FsxcsGL;
    // The flag word is read whole by the main loop (action summary): work on a
    // copy and store it whole at the end.
    UGLFSX U;
    U.wfFlag = rly_word_load(R.uGLFSX.wfFlag);
    const prt_set_ref ref_;
    const TSET* s = ref_.s;
    const TSETSW& w = s->tSwSet[sw];
    const RUN_STU_SW& st = R.run_stu;
    const uint32_t I = g_sw[sw].fz_max;

    // The conventional-protection condition of the straps, and not taken over
    // by the distributed feeder automation.
    const bool enabled = w.bTT_FSX && g_run_stu.bhall && s->bTT_BH_YB && st.bhztt && fa_fun_true(sw) &&
                         s->bTT_SOFT_BH_YB && st.bhtt &&
                         !(st.fa_g_tt && s->bTT_SOFT_GOOSE_YB && w.tGocSet.bTT_gooseFA);
    if (enabled) {
        U.bFXEN = 1;
        F.bEnable = 1;
        U.bFXQD = OverRelay(I, w.dIglfsx, w.dIglfsx098, U.bFXQD) ? 1 : 0;
    } else {
        U.bFXEN = 0;
        F.bEnable = 0;
        U.bFXQD = 0;
    }
    const int start = (F.bEnable && I > w.dIglfsx105) ? 1 : 0;
    F.wFsxType = uint16_t(w.wFsxType);
    F.dTMin = w.dRVS_MIN_T;
    F.dTMax = w.dRVS_MAX_T;
    

    FSXCalc(sw, &F, I, start, dTemp);

    U.bJDQQ = F.bStart ? 1 : 0;
    // An operated element stays operated until the current drops below its
    // drop-out level.
    U.bFXDZ = (F.bTrip || (U.bFXDZ && U.bFXQD)) ? 1 : 0;

    const uint16_t code = uint16_t(sw * SW_EV_NUM + FSX_EV_ROW);
    if (U.bFXDZ) {
        if (!soe_check(code)) {
            const int ch = UI_SW_CHN0 + SW_CUR_CHN * sw;   // BIA, BIB, BIC
            soe_record_ev(code, 1, fault_current(ch), fault_current(ch + 1), fault_current(ch + 2));
            rcd_start(sw, 3, 9);
            U.bDzLed = 1;
        }
    } else if (soe_check(code)) {
        soe_record_ev(code, 0, 0, 0, 0);
    }
    rly_word_store(R.uGLFSX.wfFlag, U.wfFlag);
}
