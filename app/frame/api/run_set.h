// run_set.h — the running settings TSET: every stored setting converted once into
// what the 5 ms protection compares against (times in ticks of 1600 per second,
// thresholds as squared magnitudes in the phasor code's units, drop-outs
// pre-computed, angles and frequencies in Q16, options as flags).
//
// Writer: MakeRunSet in the main loop. Readers: the 5 ms protection and everything
// else, through pRunSet. Two copies alternate; each copy has its own bitwise-
// inverse check copy, so the pair the reader sees always belongs together. A
// reader that keeps a copy across a cycle takes it with runset_acquire and gives
// it back with runset_release: the builder never rewrites a copy that a reader
// still holds, even when two builds follow each other quickly.
#pragma once
#include <atomic>
#include <cstdint>

#include "set_table.h"

struct OC_SET {
    uint32_t dI, dI_fh, dU, dU_fh, dU2, dU2_fh, dT;
    int bTz, bGj, bDir;
};

struct GOC_SET {
    uint32_t dIgl, dIgl_fh, dTgl, dIgl2, dIgl2_fh, dTgl2, dIlx, dIlx_fh, dTlx, dTll;
    int bTT_ll, bTT_sdlost;
    uint32_t dTsdlost, dTgzgl;
    int bsw_sd, bsw_fz, bsw_ll, bFA_slow, bTT_gooseFA, bTT_DIR, bTT_mxTfz, bKg_mainloop;
    OC_SET tOc[3];
};

constexpr int RUNSET_OC_NUM = 15;
constexpr int RUNSET_SW_NUM = 6;
constexpr int RUNSET_VOL_NUM = 14;

struct TSETSW {
    OC_SET toc[RUNSET_OC_NUM];
    GOC_SET tGocSet;
    uint32_t dT_ch_gl_tt, dT_ch_jd_tt;
    uint32_t dT_chz[3], dT_chz_bs, dT_chz_ok, dT_chz_cd, d_chz_times;
    uint32_t dA_chz_deltaAng, dU_chz_deltaU, dU_chz_wy, dU_chz_yy, d_bh_xbcoe;
    int bTT_chz_wy, bTT_chz_tq, bTT_CHZ, bTT_3U0, bTT_3U0Tz, bTT_3U0Gj;
    uint32_t dIglfsx, dTglfsx, dIglfsx098, dIglfsx105, dRVS_MIN_T, dRVS_MAX_T;
    int bTT_FSX;
    uint32_t wFsxType;
    int bTT_bh_pt_vv, bTT_bh_ptdx, bTT_bh_xbbs, bTT_TQ;
    uint32_t dT_tq, dU_tq_deltaU, dA_tq_delatA, dF_tq_deltaF;
    int bTT_jl_dy;
    uint32_t dT_jl_ggdy, dT_jl_gddy, dT_jl_gdy, dT_jl_ddy;
    uint32_t dU_jl_ggdy, dU_jl_gddy, dU_jl_gdy, dU_jl_ddy;
    uint32_t dU_jl_ggdy_fh, dU_jl_gddy_fh, dU_jl_gdy_fh, dU_jl_ddy_fh;
    uint32_t dBHOverU0, dBHOverU0_fh, dBHTOverU0;
    int bTT_jl_hz;
    uint32_t dT_jl_ghz, dT_jl_dhz, dT_jl_lowhz, dU_jl_ghz, dU_jl_dhz, dU_jl_lowhz;
    uint32_t dU_jl_ghz_fh, dU_jl_dhz_fh, dU_jl_lowhz_fh;
    int bTT_fa_pt_vv, bTT_FA, bTT_fa_LL;
    int bTT_fa_poweron, bTT_fa_lineon, bTT_fa_poweroff, bTT_fa_lineoff;
    int bTT_fa_gzbshz, bTT_fa_Lostfz, bTT_fa_Icheck, bTT_fa_bsTz, bTT_fa_gzTz;
    int bTT_fa_sfbs, bTT_fa_shbs, bTT_fa_scyy_bs;
    int bTT_fa_gl2, bTT_fa_lx2, bTT_fa_cybs, bTT_fa_xbbs, bTT_fa_ptdx;
    int bTT_fa_U0Tz, bTT_fa_U0Gj;
    uint32_t dU_fa_YY, dU_fa_YY_fh, dU_fa_YY2, dU_fa_YY2_fh, dT_fa_YY;
    uint32_t dU_fa_WY, dU_fa_WY_fh, dU_fa_WY2, dU_fa_WY2_fh, dT_fa_WY;
    uint32_t dT_X, dT_Y, dT_XL, dT_Z;
    uint32_t dT_LL_CD, dT_fa_ocing, dT_fa_lxing, dT_fa_bsTz, d_fa_xbcoe;
    uint32_t dU_OverU0, dU_OverU0_fh, dT_OverU0, dU_UF, dU_UF2;
    int bTT_hzbs;
    uint32_t hzbstimes, dT_hzbs, dT_wldz;
    int bTT_goose_xbbs;
    uint32_t d_goose_xbcoe;
    int bTT_WCN, bTT_KZHL, bTT_Current_Inv, bTT_DIR_Inv, bTT_Power_v2, bTT_QYD_BS;
    int bTT_PT1_ll_check, bTT_PT2_ll_check;
};

struct VOL_SET {
    uint32_t dUVol, dUVol_fh, dTVol;
    int bTT;
};

struct TSET_FIELDS {
    uint8_t section;
    float ct_one, ct_two, ct0_one, ct0_two, ctm_one, ctm_two, pt1_two, pt2_two, pt_3U0, pt_rate, evt_rate;
    int bTT_CHZ_YB, bTT_BH_YB, bTT_KZ_YB, bTT_EDIT_YB, bTT_TQ_YB, bTT_JL_YB;
    int bTT_SOFT_GOOSE_YB, bTT_SOFT_FA_YB, bTT_SOFT_BH_YB, bTT_SOFT_YK_YB, bTT_SOFT_JZS_YB;
    int bTT_RmtPara, bTT_ShowOne, bTT_HmiKeytype;
    uint32_t dDc_num;
    TSETSW tSwSet[RUNSET_SW_NUM];
    VOL_SET tVolSet[RUNSET_VOL_NUM];
    float fFZLBXS;
    uint32_t dTBLValue[RUNSET_SW_NUM], dIWL_SQR[RUNSET_SW_NUM];
    uint32_t dT_ZZFG, dT_TZSB, dT_HZSB, dT_chzcd_2;
    int bTT_FREQ;
    float f_temp_factor_ac, f_temp_factor_dc;
    int bTT_RET_ZERO, bTT_U0ZC;
    uint32_t dT101Resend, dT101Check;
    int bTT_101Cot03, bTT_104ChkAck, bDIContinue, bTT_101FCB, bTT_SM2, bTT_ESAM, bTT_RmtTest;
    uint32_t dGroupYxSize, dGroupYcSize;
    int bTT_SoeResumeComm, bTT_SoeResumePower, bTT_QDS;
    uint16_t wEquTypeKRVA, wEquTypeManager;
    float f_yc_filter_factor;
    int bTT_HistoryFile, bTT_MsgFile, bTT_XmlFile;
    uint16_t wHSFileFormat;
    int bTT_RstUnlock, bTT_LogPrintf, bTT_101Transsure, bTT_SY_Board, bYX_AC;
    uint32_t dT_XCY, dDP_DELTAF, dSmoothZero, dT_cd, dT_glfd, dT_llfd;
    int bTT_fhkg_pub;
    uint16_t wDDJG, wDDRL;
    uint32_t dT_frobit, dT_sendext, dT_goosecheck, dT_bs_lost, dT_ldjs;
    uint32_t bTT_bs_ykon;
    int bTT_goose_send_after;
    uint16_t wZDJG, wZDRL, wJZRL, wCAPJG, wCAPRL, wUDCRL;
    uint32_t dWCN_T, dSDYX_T;
    float bat_chargeok_time;
    uint32_t dwZL, pt2vol, dYC_num;
    int bTT_judgeFreq, bTT_UYYmin;
    uint8_t dd_calc_mode;
    uint16_t wJLJX, wWGFS;
    int bTT_CheckPhase, bTT_CTYC;
    uint32_t dKU[16];
    uint32_t dU02V_SQR, dVOL10V_SQR, dVOL16V_SQR, dVOL50V_SQR, dVOL90V_SQR, dVOL70V_SQR;
    int bTT_U0BS, bTT_DDYBS, bKG2_DP_DELTAF;
    uint32_t dU_U0BS, dU_DDYBS;
    int bTT_FDLTz[8], bTT_FDLGj[8];
    uint32_t dTFDL[8];
};

// The record keeps its stored size of 8620 bytes; bytes behind the named fields
// are reserved and stay 0.
constexpr int TSET_SIZE = 8620;
struct TSET : TSET_FIELDS {
    uint8_t res[TSET_SIZE - sizeof(TSET_FIELDS)];
};
static_assert(sizeof(TSET_FIELDS) <= TSET_SIZE, "running settings fit their 8620 bytes");
static_assert(sizeof(TSET) == TSET_SIZE, "running settings are 8620 bytes");

// Earth-fault line selection settings of one switch.
struct ZUZE_SET {
    int bTT_zuze, bTT_zuze_gj, bTT_zuze_tz, bTT_zuze_cph, bTT_zuze_p0dir, bTT_zuze_fault_all;
    uint32_t jd_ov_val2;
    uint16_t jd_type;
    uint32_t jd_zero, jd_zero_N, jd_ov_val, jd_qdval_js, jd_qdval_qd, jd_volzero, jd_U0gl_fh;
    int bTT_QD_chz;
    uint16_t jd_qdval, jd_qdPoints, jd_surePoints, jd_faultPoints, jd_voltype;
    uint32_t jd_U0gl, jd_qdval2, jd_trip_time, jd_alarm_time;
    int i0_chan;
};

extern TSET tRunSet[2];
extern uint8_t tBakSet[2][TSET_SIZE];    // check copy of each running copy: bitwise inverse
extern std::atomic<TSET*> pRunSet;       // writer: MakeRunSet (one release store)
extern std::atomic<int> bRunSetModify;   // raised by MakeRunSet, cleared by the protection
extern uint16_t m_runsection;            // main loop
// Earth-fault settings of the running copy (six switches), built with it and
// switched with it: each TSET copy has its own set, so the 5 ms selection never
// reads a set the main loop is rebuilding.
ZUZE_SET* zuze_set();
extern int g_harmonic_num;
extern float g_harmonic_factor[16];
extern int g_wave_filetype;
extern int g_rcd_type_enable[10];

int MakeRunSet(int bFirst);
int CheckRunSet();
// Keeps the event sw * 191 + soe_no equal to bY: with bFirst only the stored
// state is set (no event); otherwise an event 1 or 0 is recorded when it differs.
void fresh_set_soe(uint16_t soe_no, int bY, int bFirst, int sw);

// Reader side: a copy that stays valid until released (never rebuilt meanwhile).
const TSET* runset_acquire();
void runset_release(const TSET* set);
