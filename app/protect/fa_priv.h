// fa_priv.h — what the folder's own files share of fa, beside its contract
// api/fa.h.
#pragma once
#include "api/fa.h"

// ---- state file -------------------------------------------------------------------
constexpr uint32_t FA_VOL_VERSION = 0x01010101;
constexpr int FA_VOL_LEN = 162;
constexpr int FA_VOL_ADDR = 32;      // offset of the records
constexpr int FA_VOL_NUM = 6;        // records
constexpr int FA_VOL_REC = 20;       // bytes per record
constexpr int FA_VOL_CRC_AT = 160;

struct vol_stu {
    uint32_t status;         // sectionalizer state at the last sectionalizer save
    uint32_t shangdiance;    // power-on direction saved
    uint32_t S_lockstatus;   // bit 0 row 66, bit 1 row 69, bit 2 row 90 active
    uint32_t L_lockstatus;   // bit 0 row 72 active
    uint32_t L_status;       // tie state at the last tie save
};
static_assert(sizeof(vol_stu) == FA_VOL_REC, "state record is five 32-bit words");

extern vol_stu g_vol_stu[FA_VOL_NUM];   // main loop (and FA_Init before the tasks)
extern int gf_volstu;                   // descriptor of the open state file, 0 none
extern uint8_t* g_volbuf;               // image of the file
extern uint8_t vol_filelen;             // 162 once read or created
extern uint8_t g_volfile_open;          // the file has been opened or created

// ---- state names ------------------------------------------------------------------
constexpr int FA_S_NUM = 17, FA_L_NUM = 13;
extern const char* const fa_s_status[FA_S_NUM];
extern const char* const fa_l_status[FA_L_NUM];
extern const char* const fa_run_falg_str[32];
extern const char* const sw_status_str[32];
extern const char* const sw_u_str[31];

enum {
    S_0, S_INIT, S_TEMP, S_BSFLASH, S_XTIME, S_X_ZTIME, S_BSXTIME, S_YTIME, S_Y_ZTIME, S_BSYTIME,
    S_USUAL, S_BSDOUBLE, S_BSHHGZ, S_BSFZ, S_BSDL, S_BS_SW, S_ERROR
};
enum { L_0, L_INIT, L_BS_STATE, L_Y_ZTIME, L_USUAL, L_XLTIME, L_XL_ZTIME, L_RELAYON, L_YL_TIME };

// Event rows of a switch (code sw * 191 + row) the FA records.
namespace fa_row {
constexpr int GL = 41, GL2 = 42, LX = 43, GL_ALM = 44, LX_ALM = 45, XB = 55, BSHZ = 56, BUS_YY = 57,
              LINE_YY = 58, DOUBLE_WY = 59, BUS_X = 60, LINE_X = 61, BUS_Y = 62, LINE_Y = 63,
              BUS_CY = 64, LINE_CY = 65, HH_U0 = 66, HQ_U0BS = 67, HQ_U0 = 68, SF_BS = 69,
              SH_BS = 70, DOUBLE_BS = 71, HHGZ = 72, BUS_HHGZ = 73, LINE_HHGZ = 74, BS_FZ = 75,
              HZ_JS = 76, RG_JS = 77, DC_JS = 78, LL_JS = 79, LL_XL = 80, DD_HZ = 81, LL_HZ = 82,
              SD_FZ = 83, HAND_HZ = 84, HAND_FZ = 85, LOCAL_HZ = 86, LOCAL_FZ = 87, RMT_HZ = 88,
              RMT_FZ = 89, HZBS = 90, SD_JH = 91, BSTZ = 115, TZ_FAIL = 121, HZ_FAIL = 122,
              U0_ALM = 190;
}
constexpr int FA_CODE_GOOSE_GZ = 188;    // "分布式故障闭锁合闸" (absolute)
constexpr int FA_CODE_GOOSE_FZ = 189;    // "分布式分闸闭锁合闸" (absolute)
constexpr int FA_CODE_PT1DX = 1159, FA_CODE_PT2DX = 1160;

// ---- predicates -------------------------------------------------------------------
// The voltage-time predicate without the switch's own bTT_FA.
int fa_vt_chain(int sw, const TSET* s = nullptr);

// ---- state and persistence --------------------------------------------------------
void fa_s_state_change(int sw, int state);
void fa_l_state_change(int sw, int state);
void fa_status_print(int sw);
int  get_s_bs(int s_status);
void fa_s_set_savestatus(int sw);
void fa_change_status_print(int old_state, int new_state, const char* const* names);

// Creator of the state file (beside its loader _volstatus_readfile).
int  _volstatus_createfile(void);

// The save word of a flag word (bSaveStatus, bSNChange, bTempJS, bOCing, bJS):
// every access is atomic, the 5 ms task sets and the main loop takes.
constexpr uint64_t FA_W4_SAVE = 1u << 0, FA_W4_SNCHANGE = 1u << 1, FA_W4_TEMPJS = 1u << 2,
                   FA_W4_OCING = 1u << 3, FA_W4_JS = 1u << 4;
void fa_w4_put(USDHZ_U& u, uint64_t mask, int on);
int  fa_w4_get(const USDHZ_U& u, uint64_t mask);
// Takes (reads and clears in one step) the save request of a flag word.
int  fa_take_save(USDHZ_U& u);
// A state read from another thread.
uint16_t fa_state_load(const uint16_t& st);

// ---- sectionalizer ----------------------------------------------------------------
void fa_s_Dataset(int sw, uint32_t dStep);
void fa_s_run(int sw, uint32_t dStep);
void fa_sw_opt(int sw, int soeCode);
int  fa_XBCalc(int sw, uint32_t Iset);
int  cheak_pt_ok_ing(int sw);
int  fa_check_all_s_bs(int sw);
void fa_unlock_s_bs(int sw);
void rst_ybs_soe(int sw);
void fa_rstbs_soe(int sw);
void fa_close_led(int sw);
void fa_uf_clear(int sw);
void fa_s_bsYtime_js(int sw, uint32_t dStep);

// ---- cycle and tie ----------------------------------------------------------------
void FA_Run(uint32_t dStep);
void run_vol_refersh(int sw, uint32_t dStep);
int  fa_UFDI_Init(void);
void fa_RstUFDI(int sw);
void dl_ope_event(int sw, int code);
void fa_l_run(int sw, uint32_t dStep);
// Breaking-current block seen during the tie's Y window, per switch.
extern int TempBSTZ[6];

// ---- trip decisions waiting for the protection cycle -----------------------------
// A trip decision of fa_sw_opt (close onto a fault, loss of voltage, the
// zero-sequence voltage trip) sets the start and trip bits (bQD, bTz) of its
// element for the protection cycle's trip decision `_protect_sw_tz`. The next FA
// pass clears those bits, and so does the group reset; a decision taken in a pass
// in which the cycle leaves a fresh sudden-change start alone would be gone before
// any trip decision saw it. The bits a decision set are therefore held, per switch,
// until `_protect_sw_tz` has run for the switch. 5 ms protection task only.
constexpr uint8_t FA_HOLD_OC7 = 1u << 0;       // tOC[7], tOC[8], tOC[9]: FA_HOLD_OC7 << (j - 7)
constexpr uint8_t FA_HOLD_LOSTVOT = 1u << 3;   // tLostVot.uLostVot
constexpr uint8_t FA_HOLD_U0 = 1u << 4;        // tU0TZ.uZOV
inline uint8_t fa_hold_oc(int j) { return uint8_t(FA_HOLD_OC7 << (j - 7)); }
void    fa_trip_hold(int sw, uint8_t what);
uint8_t fa_trip_held(int sw);
// The trip decision of the switch has run: its held bits are the FA cycle's again.
void    fa_trip_release(int sw);
// No decision held (start-up).
void    fa_trip_release_all(void);

// ---- interlocks and consecutive-open lock ----------------------------------------
int  fa_bs_fz(int sw);
int  fa_bs_hz(int sw);
void Pro_hzbs(int sw, uint32_t dStep);

int  fa_check_auto_l_bs(int sw);

// ---- unlock keys of the pass ---------------------------------------------------
// The unlock keys (g_run_stu.js, rmtjs) as every switch of the pass sees them:
// taken once at the first look of a protection pass, so the first switch that
// consumes them does not hide them from the others.
int  fa_key(int sw);
// Clears the keys (the globals and this switch's view of the pass).
void fa_key_clear(int sw);

// ---- helpers shared by the FA modules ---------------------------------------------
// An indication the main loop's action summary reads (relaxed atomic store).
inline void fa_st(int& f, int v) { __atomic_store_n(&f, v, __ATOMIC_RELAXED); }
uint16_t fa_code(int sw, int row);
void fa_ev_set(int sw, int row, long a1 = 0, long a2 = 0, long a3 = 0);
void fa_ev_clr(int sw, int row);
void fa_ev_follow(int sw, int row, int cond, long a1 = 0, long a2 = 0, long a3 = 0);
int  fa_ev_on(int sw, int row);
// Squared line voltage of side A (0) or side B (1), the smallest of the PT's line
// voltages with `use_min`, else the largest. A PT without a measured or derived
// line voltage reads 0 (dead): the smallest of no channel would otherwise read
// as the largest possible voltage.
uint32_t fa_side_m2(int side, int use_min);
// Side A / side B voltage in volts for event values.
long fa_ua_value(void);
long fa_ub_value(void);
