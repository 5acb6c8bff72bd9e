// run_set.cpp — building the running settings from the stored internal, public
// and line settings (MakeRunSet) and checking the running copy (CheckRunSet).
#include "run_set_priv.h"
#include "frame_hooks.h"

#include <atomic>

#include <cmath>
#include <cstring>
#include <thread>

#include "rt_err.h"
#include "set_csv.h"
#include "set_build.h"
#include "set_store.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "vurn_shm_app.h"
#include "set_table_priv.h"

// Builds the settings the device runs on from three stored blocks, turning seconds into ticks and
// amplitudes into scaled or squared integers that can be compared directly. Two copies exist:
// MakeRunSet fills the one pRunSet does not point to, writes its inverted twin into tBakSet and
// then moves the pointer, so a reader finds a finished copy. Readers bracket their use with
// runset_acquire and runset_release, and a build waits until the copy it is about to rewrite has
// no holders. CheckRunSet compares the running copy with its inverted twin. The order of the
// blocks matters: the public one supplies the section number and transformer values that the line
// settings need.
TSET tRunSet[2];
uint8_t tBakSet[2][TSET_SIZE];
std::atomic<TSET*> pRunSet{&tRunSet[0]};
std::atomic<int> bRunSetModify{0};
uint16_t m_runsection = 0;
ZUZE_SET tZuzeCopy[2][RUNSET_SW_NUM];
int g_harmonic_num = 13;
float g_harmonic_factor[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
int g_wave_filetype = 0;
int g_rcd_type_enable[10];

namespace {

// Readers holding each copy (runset_acquire); the builder waits for 0 before it
// rewrites a copy. Writers: every reader thread.
std::atomic<int> g_readers[2];

using namespace set_build;
// Result of S when the scaled value reaches 65536, whose square (2^32) no longer fits in 32 bits.
constexpr uint32_t SQR_SATURATED = 0xFFFF0000u;

// Maps a pointer to its slot in tRunSet. The same index selects the matching entry of tBakSet,
// tZuzeCopy and g_readers, so these arrays must stay in step.
int copy_index(const TSET* p) { return p == &tRunSet[1] ? 1 : 0; }

// The check copy: every byte of the running copy inverted, eight at a time.
void complement_copy(uint8_t* dst, const uint8_t* src)
{
    // Words go through memcpy because the byte arrays promise no 8-byte alignment. The second loop
    // takes what is left over: a size of 20 would give two words and then four single bytes.
    constexpr size_t W = sizeof(uint64_t);
    size_t k = 0;
    for (; k + W <= size_t(TSET_SIZE); k += W) {
        uint64_t x;
        std::memcpy(&x, src + k, W);
        x = ~x;
        std::memcpy(dst + k, &x, W);
    }
    for (; k < size_t(TSET_SIZE); ++k) dst[k] = uint8_t(~src[k]);
}

// Conversions (x is a stored setting value); T and F are the builders' shared ones.
uint32_t S(float k, float x)
{
    // Squares the scaled value so that it can be compared with a squared amplitude without taking
    // a root. With k = 2.5 and x = 4, y is 10 and the result 100; the 0.5 rounds to nearest.
    // Double is used for the square because a float cannot hold all 32 bits.
    const float y = k * x;
    if (y >= 65536.0f) return SQR_SATURATED;
    return uint32_t(double(y) * double(y) + 0.5);
}
uint32_t L(float k, float x) { return uint32_t(std::lround(double(x) * double(k))); }
// Q16 fixed point: 0.5 becomes 32768 and 47 becomes 0x2F0000.
uint32_t Q(float x) { return uint32_t(std::lround(double(x) * 65536.0)); }
// p percent of v, multiplied in 64 bits so the product does not overflow before the division. On a
// value from S the percentage applies to the square: 96 there means about 98 % of the amplitude,
// and 104 about 102 %.
uint32_t R(uint32_t v, uint32_t p) { return uint32_t(uint64_t(v) * p / 100); }
// Counterpart of F for settings with several states: 1 satisfies F, 0 satisfies F0, and a value
// such as 2 satisfies neither.
int F0(float x) { return (int(x) & 0xFFFF) == 0; }
int I(float x) { return int(x); }

// The factor is stored in Q8, so 384 stands for 1.5.
float factor_ui(int ui_chan) { return float(ui_get_m2_factor_k(ui_chan)) / 256.0f; }
uint32_t factor_v_q8(int c) { return uint32_t(sw_v_m2_factor_k(c)); }
int chn_index(int ui_chan) { return ui_get_chn_index(ui_chan); }

// The frequency-tracking switch of the co-processor: 0x55 on, 0 off. Without a
// mapped region (start-up failed) the write fails and the co-processor keeps
// its own setting.
void send_freq_tr(int on)
{
    SHM_FREQ_TR_T tr{};
    tr.enable_flag = on ? SHM_FREQ_TR_ON : 0;
    write_freq_tr(&tr);
}

// Fills one stage. dI must already be squared by S and dT already be in ticks; dI_fh is derived
// here so that it cannot drift from dI.
void oc(OC_SET& o, uint32_t dI, uint32_t dT, int bTz, int bGj, int bDir)
{
    o.dI = dI;
    o.dI_fh = R(dI, 96);
    o.dT = dT;
    o.bTz = bTz;
    o.bGj = bGj;
    o.bDir = bDir;
}

// C is the internal block, indexed by row of its table. This must run before build_switch, which
// reads dT_chzcd_2 and leaves dT_chz_ok as set here when second reclosing is on.
void build_internal(TSET& s, const float* C, const float kI[RUNSET_SW_NUM])
{
    s.fFZLBXS = C[1];
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        s.dTBLValue[sw] = L(kI[sw], C[2]);
        s.dIWL_SQR[sw] = S(kI[sw], C[3]);
    }
    s.dT_ZZFG = T(C[4]);
    s.dT_TZSB = T(C[5]);
    s.dT_HZSB = T(C[6]);
    s.dT_chzcd_2 = T(C[7]);
    s.bTT_FREQ = F(C[16]);
    s.f_temp_factor_ac = C[19];
    s.f_temp_factor_dc = C[20];
    s.bTT_RET_ZERO = F(C[21]);
    s.bTT_U0ZC = F(C[22]);
    s.dT101Resend = uint32_t(I(C[24]));
    s.dT101Check = uint32_t(I(C[25]));
    s.bTT_101Cot03 = F(C[26]);
    s.bTT_104ChkAck = F(C[27]);
    s.bDIContinue = F(C[29]);
    s.bTT_101FCB = F(C[28]);
    // One setting drives two exclusive flags: 1 sets the first, 2 the second, and other values
    // leave both off. C[34] and C[66] are split in the same way below, there with 0 and 1.
    s.bTT_SM2 = I(C[30]) == 1;
    s.bTT_ESAM = I(C[30]) == 2;
    s.bTT_RmtTest = F(C[31]);
    s.dGroupYxSize = 0;
    s.dGroupYcSize = 0;
    s.bTT_SoeResumeComm = F(C[32]);
    s.bTT_SoeResumePower = F(C[33]);
    s.bTT_QDS = F0(C[36]);
    s.wEquTypeKRVA = I(C[34]) == 0;
    s.wEquTypeManager = I(C[34]) == 1;
    s.f_yc_filter_factor = C[35];
    s.bTT_HistoryFile = F(C[65]);
    s.bTT_MsgFile = I(C[66]) == 0;
    s.bTT_XmlFile = I(C[66]) == 1;
    s.wHSFileFormat = uint16_t(I(C[66]));
    s.bTT_RstUnlock = F(C[67]);
    s.bTT_LogPrintf = F(C[69]);
    s.bTT_101Transsure = F(C[70]);
    s.bTT_SY_Board = F(C[38]);
    s.bYX_AC = gb_yx_ac;
    s.dT_XCY = 48;
    s.dDP_DELTAF = Q(C[14]);
    s.dSmoothZero = uint32_t(I(C[71]));
    s.dT_cd = T(C[39]);
    s.dT_glfd = T(C[40]);
    s.dT_llfd = T(C[41]);
    s.bTT_fhkg_pub = F(C[45]);
    s.wDDJG = 15;
    s.dT_frobit = T(C[42]);
    s.dT_sendext = T(C[43]);
    s.dT_goosecheck = T(C[44]);
    s.dT_bs_lost = T(C[47]);
    s.dT_ldjs = T(C[48]);
    s.bTT_bs_ykon = uint32_t(F(C[49]));
    s.bTT_goose_send_after = F(C[46]);
    s.wZDJG = 15;
    s.dWCN_T = T(C[62]);
    s.dSDYX_T = T(C[63]);
    s.bat_chargeok_time = C[64];
    s.dwZL = uint32_t(C[72] * 65536.0f);
    // Selects one of the side 2 voltage channels 11 to 13, the same numbers build_public uses.
    // Values other than 1 and 2 fall back to 11.
    s.pt2vol = I(C[74]) == 1 ? 12 : I(C[74]) == 2 ? 13 : 11;
    s.dYC_num = uint32_t(I(C[77]));
    s.bTT_judgeFreq = F(C[50]);
    s.bTT_UYYmin = F0(C[51]);
    s.bTT_CheckPhase = 0;
    s.bTT_CTYC = 0;
    s.bTT_U0BS = F(C[9]);
    s.bTT_DDYBS = F(C[10]);
    s.bKG2_DP_DELTAF = F(C[13]);
    s.bTT_RmtPara = F(C[68]);
    s.bTT_ShowOne = F(C[75]);
    s.bTT_HmiKeytype = F(C[76]);
    s.dDc_num = uint32_t(I(C[73]));
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        // Confirmation time of a reclose; fixed 15 s with second reclosing off
        // (corrected from the line settings below).
        s.tSwSet[sw].dT_chz_ok = T(C[8]);
    }
    // Read by the 50 ms measurement thread while a master's write rebuilds the settings.
    std::atomic_ref<int>(g_harmonic_num).store(I(C[17]), std::memory_order_relaxed);
    // Spreads the correction linearly over entries 1 to 15. With C[18] = 0.28 the step is 0.02:
    // entry 1 gets 1.0, entry 8 gets 1.14 and entry 15 gets 1.28. Entry 0 is not touched.
    for (int n = 0; n <= 14; ++n)
        std::atomic_ref<float>(g_harmonic_factor[1 + n]).store(1.0f + float(n) * C[18] / 14.0f, std::memory_order_relaxed);
    g_wave_filetype = I(C[53]);
    g_rcd_type_enable[0] = 1;
    g_rcd_type_enable[1] = 1;
    // Types 3 to 9 take C[54] to C[60]. Types 0 and 1 are fixed on, and entry 2 is not written in
    // this function.
    for (int n = 3; n <= 9; ++n) g_rcd_type_enable[n] = F(C[54 + (n - 3)]);
}

void build_public(TSET& s, const float* P, const float kU[16])
{
    s.section = uint8_t(I(P[1]));
    s.ct_one = float(I(P[2]));
    s.ct_two = float(I(P[3]));
    s.ct0_one = float(I(P[4]));
    s.ct0_two = float(I(P[5]));
    s.ctm_one = float(I(P[6]));
    s.ctm_two = float(I(P[7]));
    s.pt1_two = float(I(P[8]));
    s.pt2_two = float(I(P[9]));
    s.pt_3U0 = float(I(P[17]));
    s.pt_rate = 10.0f;
    // Each of the eight rows is a three-way choice: 1 sets bTT_FDLGj, 2 sets bTT_FDLTz, and
    // anything else sets neither. Its time lies eight rows further on.
    for (int n = 0; n < 8; ++n) {
        s.bTT_FDLTz[n] = I(P[25 + n]) == 2;
        s.bTT_FDLGj[n] = I(P[25 + n]) == 1;
        s.dTFDL[n] = T(P[33 + n]);
    }
    // Over-voltage 0..2 (Uab1, Ubc1, Uca1) and 6..8 (side 2); under-voltage 3..5, 9..11.
    const int chans[6] = {3, 4, 5, 11, 12, 13};
    // Both sides share the same limits and times; only the channel factor differs. For i = 4, side
    // and phase are both 1, so channel 12 fills slot 7 (over) and slot 10 (under).
    for (int i = 0; i < 6; ++i) {
        const int side = i / 3, phase = i % 3;
        VOL_SET& over = s.tVolSet[side * 6 + phase];
        over.dUVol = S(kU[chans[i]], P[12]);
        over.dUVol_fh = R(over.dUVol, 96);
        over.dTVol = T(P[13]);
        over.bTT = F(P[11]);
        VOL_SET& under = s.tVolSet[side * 6 + 3 + phase];
        under.dUVol = S(kU[chans[i]], P[15]);
        // For under-voltage the second threshold lies above the first, hence 104 where the
        // over-voltage entry has 96.
        under.dUVol_fh = R(under.dUVol, 104);
        under.dTVol = T(P[16]);
        under.bTT = F(P[14]);
    }
    // Slots 12 and 13 read rows 18 to 20 and 21 to 23. These limits are plain Q16 values, not
    // squares, so 98 is a percentage of the voltage itself.
    for (int d = 0; d < 2; ++d) {
        VOL_SET& dc = s.tVolSet[12 + d];
        dc.dUVol = uint32_t(P[19 + 3 * d] * 65536.0f);
        dc.dUVol_fh = R(dc.dUVol, 98);
        dc.dTVol = T(P[20 + 3 * d]);
        dc.bTT = F(P[18 + 3 * d]);
    }
}

// Fills one switch from the shared line block. Ls is the same for all switches; the scale factors
// make the results differ. Fields not assigned here keep what MakeRunSet's clearing or
// build_internal left in them.
void build_switch(TSETSW& w, const float* Ls, float kI, float kI0, float kUab1, float kUab2, float kU01,
                  float PT1, float PT2, uint32_t dT_chzcd_2)
{
    const float* L_ = Ls;
#define Lr(n) L_[n]
    // The mode row feeds both F and F0: 1 sets bTz, 0 sets bGj, and 2 sets neither.
    oc(w.toc[0], S(kI, Lr(17)), T(Lr(18)), F(Lr(2)), F0(Lr(2)), F(Lr(4)));
    oc(w.toc[1], S(kI, Lr(19)), T(Lr(20)), F(Lr(3)), F0(Lr(3)), F(Lr(5)));
    // This stage has no settings of its own. Its flags are cleared, and its thresholds stay at the
    // zero left by the clearing of the whole copy.
    w.toc[2].bTz = w.toc[2].bGj = w.toc[2].bDir = 0;
    oc(w.toc[3], S(kI0, Lr(21)), T(Lr(22)), F(Lr(7)), F0(Lr(7)), 0);
    oc(w.toc[4], S(kI0, Lr(23)), T(Lr(24)), F(Lr(8)), F0(Lr(8)), 0);
    // Post-acceleration: a setting of 0 takes the stage I setting.
    uint32_t pa = S(kI, Lr(27));
    if (pa == 0) pa = S(kI, Lr(17));
    oc(w.toc[5], pa, T(Lr(28)), F(Lr(10)), 0, 0);
    uint32_t pa0 = S(kI0, Lr(29));
    if (pa0 == 0) pa0 = S(kI0, Lr(21));
    oc(w.toc[6], pa0, T(Lr(30)), F(Lr(10)), 0, 0);
    // Close onto fault: never below 16 ticks (10 ms).
    auto at_least_16 = [](uint32_t t) { return t < 16 ? 16u : t; };
    // The delay is the sum of a common time and one of the stage's own, limited afterwards: 0 s
    // plus 0.005 s gives 8 ticks, which is raised to 16. Row 83 enables all three stages and also
    // sets bTT_fa_gzTz below.
    oc(w.toc[7], S(kI, Lr(106)), at_least_16(T(Lr(114)) + T(Lr(109))), F(Lr(83)), 0, 0);
    oc(w.toc[8], S(kI, Lr(108)), at_least_16(T(Lr(114)) + T(Lr(110))), F(Lr(83)), 0, 0);
    oc(w.toc[9], S(kI0, Lr(107)), at_least_16(T(Lr(114)) + T(Lr(111))), F(Lr(83)), 0, 0);
    // Here bGj comes from F, so 1 switches it on, unlike the stages above where 0 does. bTz is
    // fixed at 0.
    oc(w.toc[10], S(kI, Lr(117)), T(Lr(118)), 0, F(Lr(90)), 0);
    oc(w.toc[11], S(kI0, Lr(119)), T(Lr(120)), 0, F(Lr(91)), 0);
    oc(w.toc[12], S(kI, Lr(115)), 0, F(Lr(88)), 0, 0);
    oc(w.toc[13], S(kI, Lr(152)), T(Lr(153)), 0, F(Lr(151)), 0);
    oc(w.toc[14], S(kI0, Lr(155)), T(Lr(156)), 0, F(Lr(154)), 0);

    GOC_SET& g = w.tGocSet;
    g.dIgl = S(kI, Lr(129));
    g.dIgl_fh = R(g.dIgl, 96);
    g.dTgl = T(Lr(130));
    g.dIgl2 = S(kI, Lr(131));
    g.dIgl2_fh = R(g.dIgl2, 96);
    g.dTgl2 = T(Lr(132));
    g.dIlx = S(kI0, Lr(133));
    g.dIlx_fh = R(g.dIlx, 96);
    g.dTlx = T(Lr(134));
    g.dTll = T(Lr(137));
    g.bTT_ll = F(Lr(127));
    g.bTT_sdlost = F(Lr(126));
    g.dTsdlost = T(Lr(136));
    g.dTgzgl = T(Lr(135));
    // One selection row sets at most one of these flags: 0, 2 and 3 have a flag each, while 1
    // leaves all of them off.
    g.bsw_sd = I(Lr(138)) == 0;
    g.bsw_fz = I(Lr(138)) == 2;
    g.bsw_ll = I(Lr(138)) == 3;
    g.bFA_slow = F(Lr(125));
    g.bTT_gooseFA = 1;
    g.bTT_DIR = 0;
    g.bKg_mainloop = F0(Lr(139));

    w.dT_ch_gl_tt = 1;
    w.dT_ch_jd_tt = 1;
    w.dT_chz[0] = T(Lr(32));
    w.dT_chz[1] = T(Lr(34));
    w.dT_chz[2] = 0;
    w.dT_chz_bs = T(Lr(33));
    const bool second = F(Lr(13));
    // Written only with second reclosing off; otherwise the C[8] time from build_internal has to
    // survive.
    if (!second) w.dT_chz_ok = 24000;   // 15 s
    w.dT_chz_cd = second ? dT_chzcd_2 : 24000;
    w.d_chz_times = second ? 2 : 1;
    w.dA_chz_deltaAng = 0x1E0000;       // 30 degrees, Q16
    // Linear, because it is a voltage difference. The two levels that follow are squared by S, so
    // the kinds must not be mixed in a comparison.
    w.dU_chz_deltaU = L(kUab1, PT1 * 0.2f);
    w.dU_chz_wy = S(kUab1, PT1 * 0.4f);
    w.dU_chz_yy = S(kUab1, PT1 * 0.5f);
    // A setting of 15 gives 0.15 * 256 = 38.4, whose square rounds to 1475. The squared form
    // matches currents that are squared too.
    w.d_bh_xbcoe = S(1.0f, Lr(31) / 100.0f * 256.0f);   // inrush ratio, Q8 squared
    w.bTT_chz_wy = F(Lr(15));
    w.bTT_chz_tq = F(Lr(14));
    w.bTT_CHZ = F(Lr(12)) || F(Lr(13));
    w.bTT_3U0Tz = F(Lr(9));
    w.bTT_3U0Gj = 0;
    w.dIglfsx = L(kI, Lr(52));
    w.dTglfsx = T(Lr(53));
    // dIglfsx is linear, so 96 and 105 are percentages of the current itself, unlike the _fh
    // values derived from squares.
    w.dIglfsx098 = R(w.dIglfsx, 96);
    w.dIglfsx105 = R(w.dIglfsx, 105);
    w.dRVS_MIN_T = 40;
    w.dRVS_MAX_T = 15998400;            // 9999 s
    w.bTT_FSX = F(Lr(51));
    w.wFsxType = uint32_t(I(Lr(54)));
    w.bTT_bh_pt_vv = I(Lr(1)) == 2;
    w.bTT_bh_ptdx = F(Lr(6));
    w.bTT_bh_xbbs = F(Lr(11));
    w.bTT_TQ = F(Lr(56));
    // Fixed times are in ticks of 1/1600 s: 1600 is 1 s, the 320 further down is 0.2 s and 8000 is
    // 5 s.
    w.dT_tq = 1600;
    w.dU_tq_deltaU = L(kUab1, PT1 * Lr(57) / 100.0f);
    w.dA_tq_delatA = Q(Lr(58));
    w.dF_tq_deltaF = Q(Lr(59));
    w.bTT_jl_dy = F(Lr(61));
    w.dT_jl_ggdy = 320;
    w.dT_jl_gddy = 8000;
    w.dT_jl_gdy = T(Lr(65));
    w.dT_jl_ddy = T(Lr(63));
    w.dU_jl_ggdy = S(kUab1, PT1 * 1.35f);
    w.dU_jl_gddy = S(kUab1, PT1 * 0.5f);
    w.dU_jl_gdy = S(kUab1, PT1 * Lr(64) / 100.0f);
    w.dU_jl_ddy = S(kUab1, PT1 * Lr(62) / 100.0f);
    w.dU_jl_ggdy_fh = R(w.dU_jl_ggdy, 96);
    w.dU_jl_gddy_fh = R(w.dU_jl_gddy, 104);
    w.dU_jl_gdy_fh = R(w.dU_jl_gdy, 96);
    w.dU_jl_ddy_fh = R(w.dU_jl_ddy, 104);
    w.dBHOverU0 = S(kU01, Lr(25));
    w.dBHOverU0_fh = R(w.dBHOverU0, 96);
    w.dBHTOverU0 = T(Lr(26));
    w.bTT_jl_hz = F(Lr(67));
    w.dT_jl_ghz = T(Lr(71));
    w.dT_jl_dhz = T(Lr(69));
    w.dT_jl_lowhz = 320;
    w.dU_jl_ghz = Q(Lr(70));
    w.dU_jl_dhz = Q(Lr(68));
    w.dU_jl_lowhz = 0x2F0000;           // 47 Hz
    w.dU_jl_ghz_fh = w.dU_jl_ghz - 0x51E;   // 0x51E = 0.02 Hz in Q16
    w.dU_jl_dhz_fh = w.dU_jl_dhz + 0x51E;
    // The fixed 0x2F0000 plus the same 0x51E step, so this has to change together with
    // dU_jl_lowhz.
    w.dU_jl_lowhz_fh = 0x2F051E;
    // From here most switches compare the whole integer instead of its low 16 bits as F does, and
    // several give a meaning to 2 as well.
    w.bTT_fa_pt_vv = I(Lr(73)) == 1;
    w.bTT_FA = I(Lr(74)) == 1;
    w.bTT_fa_LL = I(Lr(75)) == 2;
    w.bTT_fa_poweron = I(Lr(76)) == 1;
    w.bTT_fa_lineon = I(Lr(77)) == 1;
    w.bTT_fa_poweroff = I(Lr(78)) == 1;
    w.bTT_fa_lineoff = I(Lr(79)) == 1;
    w.bTT_fa_gzbshz = I(Lr(80)) == 1;
    w.bTT_fa_Lostfz = I(Lr(81)) == 1;
    w.bTT_fa_Icheck = I(Lr(82)) == 1;
    w.bTT_fa_bsTz = I(Lr(84)) == 1;
    w.bTT_fa_gzTz = I(Lr(83)) == 1;
    w.bTT_fa_sfbs = I(Lr(93)) == 1;
    w.bTT_fa_shbs = I(Lr(94)) == 1;
    w.bTT_fa_scyy_bs = I(Lr(92)) == 1;
    w.bTT_fa_gl2 = I(Lr(90)) == 1;
    w.bTT_fa_lx2 = I(Lr(91)) == 1;
    w.bTT_fa_cybs = I(Lr(85)) == 1;
    w.bTT_fa_xbbs = I(Lr(86)) == 1;
    w.bTT_fa_ptdx = I(Lr(89)) == 1;
    // In this row 2 sets bTT_fa_U0Tz and 1 sets bTT_fa_U0Gj, a different coding from the mode rows
    // of the first stages.
    w.bTT_fa_U0Tz = I(Lr(87)) == 2;
    w.bTT_fa_U0Gj = I(Lr(87)) == 1;
    w.dU_fa_YY = S(kUab1, PT1 * Lr(97) / 100.0f);
    w.dU_fa_YY_fh = R(w.dU_fa_YY, 96);
    // The same percentage is applied to side 2 with that side's own factor and transformer value,
    // because the two sides may be scaled differently.
    w.dU_fa_YY2 = S(kUab2, PT2 * Lr(97) / 100.0f);
    w.dU_fa_YY2_fh = R(w.dU_fa_YY2, 96);
    w.dT_fa_YY = T(Lr(98));
    w.dU_fa_WY = S(kUab1, PT1 * Lr(99) / 100.0f);
    w.dU_fa_WY_fh = R(w.dU_fa_WY, 104);
    w.dU_fa_WY2 = S(kUab2, PT2 * Lr(99) / 100.0f);
    w.dU_fa_WY2_fh = R(w.dU_fa_WY2, 104);
    w.dT_fa_WY = T(Lr(100));
    w.dT_X = T(Lr(101));
    w.dT_Y = T(Lr(102));
    w.dT_XL = T(Lr(103));
    w.dT_Z = T(Lr(104));
    w.dT_fa_bsTz = T(Lr(105));
    w.d_fa_xbcoe = S(1.0f, Lr(116) / 100.0f * 256.0f);
    w.dU_OverU0 = S(kU01, Lr(112));
    w.dU_OverU0_fh = R(w.dU_OverU0, 96);
    w.dT_OverU0 = T(Lr(113));
    w.dU_UF = S(kUab1, PT1 * 0.25f);
    w.dU_UF2 = S(kUab2, PT2 * 0.25f);
    w.bTT_hzbs = I(Lr(95)) == 1;
    w.hzbstimes = uint32_t(I(Lr(122)));
    w.dT_hzbs = T(Lr(123));
    // Despite its dT prefix this holds a squared current from S, not a time in ticks.
    w.dT_wldz = S(kI, Lr(121));
    w.bTT_goose_xbbs = 0;
    w.bTT_WCN = F(Lr(159));
    w.bTT_KZHL = F(Lr(160));
    w.bTT_Current_Inv = F(Lr(157));
    w.bTT_DIR_Inv = F(Lr(158));
    w.bTT_Power_v2 = 0;
    w.bTT_QYD_BS = F(Lr(161));
    w.bTT_PT1_ll_check = F(Lr(163));
    w.bTT_PT2_ll_check = F(Lr(164));
#undef Lr
}

void build_zuze(ZUZE_SET& z, const float* Ls, int sw, float kI0, const float kU[16])
{
    // These sets lie outside TSET, so the clearing in MakeRunSet does not reach them. Without this
    // reset, fields assigned in one branch only, such as jd_zero_N, would keep values from an
    // earlier build.
    z = ZUZE_SET{};
    z.bTT_zuze_gj = F(Ls[36]);
    z.bTT_zuze_tz = F(Ls[37]);
    z.bTT_zuze = z.bTT_zuze_gj || z.bTT_zuze_tz;
    z.bTT_zuze_cph = F(Ls[38]);
    z.bTT_zuze_p0dir = F(Ls[39]);
    float k = kI0;
    const int i0s = 20 + 8 * sw;
    // Chooses the current channel and the factor belonging to it. For sw = 1, i0s is 28: if its
    // channel index is 17, channel 27 is used with kI0, otherwise channel 28 with its own factor.
    if (chn_index(i0s) == 17) {
        z.i0_chan = 8 * sw + 19;
    } else {
        const float kI0s = factor_ui(i0s);
        k = kI0s;
        z.i0_chan = 8 * sw + 20;
        z.jd_zero_N = L(kI0s, 0.5f);
        // Scaled with kI0, the factor of channel 8 * sw + 19, while the other limits of this
        // branch use the factor of the chosen channel.
        z.jd_ov_val2 = S(kI0, 0.3f);
    }
    z.jd_zero = L(k, Ls[40]);
    // The same setting is kept twice: linear in 16 bits here, and squared in jd_qdval2.
    z.jd_qdval = uint16_t(L(k, Ls[41]));
    z.jd_qdval2 = S(k, Ls[41]);
    z.jd_qdPoints = uint16_t(I(Ls[42]));
    z.jd_surePoints = uint16_t(I(Ls[43]));
    z.jd_faultPoints = uint16_t(I(Ls[44]));
    const int sel = I(Ls[45]);
    // A selection outside the list gives 0 instead of reading past its end. The mask in the next
    // step keeps the index within the 16 factors.
    z.jd_voltype = uint16_t(sel >= 0 && sel < int(std::size(TVolSelList)) ? TVolSelList[sel].dat : 0);
    const float kV = kU[z.jd_voltype & 15];
    z.jd_volzero = L(kV, Ls[46]);
    z.jd_U0gl = S(kV, Ls[47]);
    z.jd_U0gl_fh = R(z.jd_U0gl, 96);
    z.jd_trip_time = T(Ls[48]);
    z.jd_alarm_time = T(Ls[49]);
}

}  // namespace

// Takes the value first and the factor second, the reverse of S.
uint32_t GetSetSQR(float value, float factor) { return S(factor, value); }

// Copies twelve line settings into ac_in[21] to ac_in[32] as Q16, in the order of rows: row 17
// goes to 21 and row 75 to 32, and 1.5 becomes 98304. A null block or a switch number out of range
// leaves everything unchanged.
void fresh_sw_ac_set(const float* line_set, int sw)
{
    if (line_set == nullptr || sw < 0 || sw >= SW_NUM_MAX) return;
    static const int rows[12] = {17, 18, 19, 20, 21, 22, 7, 32, 34, 101, 102, 75};
    for (int k = 0; k < 12; ++k) {
        float v = line_set[rows[k]];
        if (rows[k] == 7 && I(v) == 0) v = 2.0f;   // zero-sequence mode "alarm" is shown as 2
        g_sw[sw].ac_in[21 + k] = int64_t(double(v) * 65536.0);
    }
}

// Records an event when the state changes. On the first pass the state is set without an event, so
// start-up does not report existing states as changes; later calls with an unchanged state do
// nothing.
void fresh_set_soe(uint16_t soe_no, int bY, int bFirst, int sw)
{
    const uint16_t code = uint16_t(sw * SW_EV_NUM + soe_no);
    if (bFirst) {
        soe_ev_set(code, bY ? 1 : 0);
        return;
    }
    const int on = soe_check(code);
    if (bY && !on)
        soe_record_ev(code, 1, 0, 0, 0);
    else if (!bY && on)
        soe_record_ev(code, 0, 0, 0, 0);
}

// Calls must not overlap: two at once would choose the same idle copy. The caller must not hold
// that copy either, or the wait below would not end. A block that fails to read is replaced by its
// defaults, so the build still completes and returns 1.
int MakeRunSet(int bFirst)
{
    TSET* const running = pRunSet.load(std::memory_order_acquire);
    const int ti = 1 - copy_index(running);
    TSET& s = tRunSet[ti];
    // A reader may still hold the copy from before the last switch: wait until it
    // has let go before rewriting it (a reader holds a copy for one cycle).
    while (g_readers[ti].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();

    // Fields that no builder assigns then read as 0 instead of keeping values from two builds ago.
    memset(&s, 0, sizeof s);
    float kU[16];
    for (int c = 0; c < 16; ++c) {
        s.dKU[c] = factor_v_q8(c);
        kU[c] = float(s.dKU[c]) / 256.0f;
    }
    // Eight channels belong to each switch. For sw = 2 the factors come from channels 32 and 35.
    float kI[RUNSET_SW_NUM], kI0[RUNSET_SW_NUM];
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        kI[sw] = factor_ui(16 + 8 * sw);
        kI0[sw] = factor_ui(19 + 8 * sw);
    }

    float cst[CST_SET_NUM];
    read_block(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable, 26);   // "内部定值无效"
    build_internal(s, cst, kI);
    send_freq_tr(s.bTT_FREQ);

    float pub[PUB_SET_NUM];
    read_block(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable, 27);   // "公共定值无效"
    build_public(s, pub, kU);

    // The section comes from the public block, or from its defaults, and selects which stored line
    // block is read next. The public block therefore has to be built first.
    m_runsection = s.section;
    float line[SW_SET_NUM];
    read_block(line, SET_E2P_SW_SET + uint32_t(s.section) * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable,
               25);   // "定值无效"
    const float PT1 = s.pt1_two, PT2 = s.pt2_two;
    const float kUab1 = kU[3], kU01 = kU[6], kUab2 = kU[11];
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        fresh_sw_ac_set(line, sw);
        build_switch(s.tSwSet[sw], line, kI[sw], kI0[sw], kUab1, kUab2, kU01, PT1, PT2, s.dT_chzcd_2);
        build_zuze(tZuzeCopy[ti][sw], line, sw, kI0[sw], kU);
    }
    s.bTT_CHZ_YB = F(line[143]);
    s.bTT_BH_YB = F0(line[142]);
    s.bTT_KZ_YB = F(line[144]);
    s.bTT_EDIT_YB = F(line[141]);
    s.bTT_TQ_YB = F0(line[145]);
    s.bTT_JL_YB = F0(line[149]);
    s.bTT_SOFT_GOOSE_YB = F(line[148]);
    s.bTT_SOFT_FA_YB = F(line[147]);
    s.bTT_SOFT_BH_YB = F(line[146]);
    s.bTT_SOFT_YK_YB = 1;
    s.bTT_SOFT_JZS_YB = 0;
    // Goes to the first switch alone, and has to follow build_zuze, which resets the whole entry.
    tZuzeCopy[ti][0].jd_type = uint16_t(I(line[162]));

    auto sq = [](float v) { return uint32_t(double(v) * double(v) + 0.5); };
    // Fixed fractions scaled and squared for direct comparison. With PT1 = 100 and kUab1 = 8, the
    // 10 % level is 80 and is stored as 6400.
    s.dU02V_SQR = sq(0.8f * kU01);
    s.dVOL10V_SQR = sq(PT1 * 0.1f * kUab1);
    s.dVOL16V_SQR = sq(PT1 * 0.16f * kUab1);
    s.dVOL50V_SQR = sq(PT1 * 0.5f * kUab1);
    s.dVOL90V_SQR = sq(PT1 * 0.9f * kUab1);
    s.dVOL70V_SQR = sq(PT1 * 0.7f * kUab1);
    // These two internal settings are converted here because build_internal is not given the
    // voltage factors.
    s.dU_U0BS = S(kU01, cst[11]);
    s.dU_DDYBS = S(kUab1, cst[12]);

    // The check copy of the new copy, then the switch: the pair (copy, check copy)
    // the reader finds through pRunSet always belongs together.
    const uint8_t* src = reinterpret_cast<const uint8_t*>(&s);
    // Must come after the last write to s: a field changed later would no longer match its
    // inverse, and CheckRunSet would report it.
    complement_copy(tBakSet[ti], src);
    bRunSetModify.store(1, std::memory_order_relaxed);
    // The release order makes the finished copy, its inverse and the earth-fault sets visible to a
    // thread that loads the new pointer with acquire order.
    pRunSet.store(&s, std::memory_order_release);

    m_runsection = s.section;
    // The hook gets both copies. The old one is still intact, as it is not rewritten before the
    // next build.
    if (g_frame_hooks.runset_switched) g_frame_hooks.runset_switched(s, *running, bFirst);
    creatModifyFile();
    creatListString();
    return 1;
}

// Returns the first of RUNSET_SW_NUM entries, chosen by the pointer at the moment of the call. It
// does not count as a reader, so it does not hold off a build.
ZUZE_SET* zuze_set() { return tZuzeCopy[copy_index(pRunSet.load(std::memory_order_acquire))]; }

// Raises the count first and then looks at the pointer again. If a switch happened in between, the
// builder may already have seen 0 and begun rewriting, so the count is taken back and the loop
// retries. Each successful call needs one runset_release; a copy left held stops the build that
// wants to reuse it.
const TSET* runset_acquire()
{
    for (;;) {
        TSET* p = pRunSet.load(std::memory_order_seq_cst);
        const int i = copy_index(p);
        g_readers[i].fetch_add(1, std::memory_order_seq_cst);
        if (pRunSet.load(std::memory_order_seq_cst) == p) return p;
        g_readers[i].fetch_sub(1, std::memory_order_seq_cst);
    }
}

void runset_release(const TSET* set)
{
    // The count is found from the pointer, so pass the one runset_acquire returned, even if
    // another copy is running by now. Null is ignored.
    if (set) g_readers[copy_index(set)].fetch_sub(1, std::memory_order_seq_cst);
}

// Returns 1 if every byte matches its inverse, otherwise 0, stopping at the first difference. The
// copy is held meanwhile, so a build cannot rewrite it halfway through the comparison.
int CheckRunSet()
{
    const TSET* p = runset_acquire();
    const int i = copy_index(p);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(p);
    int ok = 1;
    constexpr size_t W = sizeof(uint64_t);
    size_t k = 0;
    for (; ok && k + W <= size_t(TSET_SIZE); k += W) {
        uint64_t x, y;
        std::memcpy(&x, a + k, W);
        std::memcpy(&y, tBakSet[i] + k, W);
        // A value XORed with its inverse is all ones: 0x5A against 0xA5 gives 0xFF. A single
        // changed bit on either side leaves a 0.
        ok = (x ^ y) == ~uint64_t(0);
    }
    for (; ok && k < size_t(TSET_SIZE); ++k) ok = uint8_t(a[k] ^ tBakSet[i][k]) == 0xFF;
    runset_release(p);
    return ok;
}
