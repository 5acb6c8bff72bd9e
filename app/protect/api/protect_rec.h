// protect_rec.h — the protection state: one record TRELAY_T per switch in
// g_tRelay (protection, reclosing, voltage functions, feeder automation,
// earth-fault selection), the cycle control g_protect and the sudden-change
// counters wIQdCnt.
//
// Writer: the 5 ms protection cycle and what it calls, on the sampling thread
// (the sudden-change start runs on the same thread). Exceptions: the output
// commands and the remote control of the main loop write the command flags of
// uRmtSW, which are therefore atomics (relaxed). Panel, telecontrol and records
// read members without a lock; a reader on another thread takes a whole flag
// word with rly_word_load.
//
// Flag words are unions of the whole word (`wfFlag` unless named otherwise) and
// its bit fields, numbered from bit 0 upwards: the group reset clears whole
// words, the fault summary and the FA status file read whole words.
#pragma once
#include <atomic>
#include <cstdint>

#include "rt_stat.h"
#include "run_stu.h"
#include "time_relay.h"

constexpr int PROTECT_SW_NUM = 6;     // records in g_tRelay
constexpr int PROTECT_OC_NUM = 15;    // current stage slots
constexpr int PROTECT_FDL_NUM = 8;    // non-electrical elements

// An int flag that another thread sets or clears: relaxed atomic, same size as int.
struct rly_flag {
    std::atomic<int> v;
    operator int() const { return v.load(std::memory_order_relaxed); }
    rly_flag& operator=(int x)
    {
        v.store(x, std::memory_order_relaxed);
        return *this;
    }
    rly_flag& operator=(const rly_flag& o) { return *this = int(o); }
};
static_assert(sizeof(rly_flag) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "command flags keep the size of an int");

// Whole flag word read from another thread (relaxed).
template <class W>
auto rly_word_load(const W& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
template <class W, class V>
void rly_word_store(W& word, V v) { __atomic_store_n(&word, W(v), __ATOMIC_RELAXED); }

// Current stage flags.
union UOCFLAG {
    uint32_t wfFlag;
    struct {
        uint32_t bIaQD : 1, bIbQD : 1, bIcQD : 1, bIaxb : 1, bIbxb : 1, bIcxb : 1, bQD : 1, bGj : 1,
            bTz : 1, bXBbs : 1, bBSCH : 1, bCYL : 1, bTripBak : 1, bTzhold : 1, bJSBC : 1, bDzLed : 1,
            bGjLed : 1, bQDWave : 1, bddyQD : 1, bGjEvent : 1;
    };
};
static_assert(sizeof(UOCFLAG) == 4);

struct TOC_T {
    UOCFLAG sta;
    TIMERELAY tFz25ms, tQDTime, tXBTime, tXBQD25ms, tQD25ms;
};

// Automatic reclosing flags.
union UCHFLAG {
    uint32_t wfFlag;
    struct {
        uint32_t bTTQD : 1, bTLQD : 1, bCHQD : 1, bQDFG : 1, bBSCH : 1, bFDBZ : 1, bCDWC : 1, bCHCK : 1,
            bCHJS : 1, bHz : 1, bHZL7 : 1, bCHDZ : 1, bBYSD : 1, bCHFD : 1, bCHBS : 1, bCK : 1,
            bCHZLed : 1, bEvent : 1, bMxYY : 1, bMxWY : 1, bUxYY : 1, bUxWY : 1, bTQMZ : 1, bMWYMZ : 1,
            bUWYMZ : 1, bCHMZ : 1;
    };
};
static_assert(sizeof(UCHFLAG) == 4);

struct TCH_T {
    UCHFLAG sta;
    uint16_t wAR_ActTimes;     // reclosing shots given
    uint32_t dAR_DelayTime;    // delay of the pending shot, ticks
    TIMERELAY tTCHFAIL_TW, tTCHCD15s0s, tTCHQDHW0ms50ms, tTCHQD0ms50ms, tTCHJD_ARDelay,
        tTCHJD_0ms30ms, tTCHJD_200ms0ms, tTCHBSDelay, tTCHOKTime, tTCHJD_HJS, tTCHJBSTime, tTCHJBSHw;
};

// Non-electrical protection element.
union UFDL {
    uint16_t wfFlag;
    struct {
        uint16_t bQD : 1, bTz : 1, bGj : 1;
    };
};
static_assert(sizeof(UFDL) == 2);

struct TFDL_T {
    UFDL sta;
    TIMERELAY tFdlTime;
};

// Inverse-time overcurrent flags.
union UGLFSX {
    uint16_t wfFlag;
    struct {
        uint16_t bFXEN : 1,   // element enabled
            bFXQD : 1,        // picked up
            bJDQQ : 1,        // integrating
            bFXDZ : 1,        // operated
            bDzLed : 1;       // operate LED latched
    };
};
static_assert(sizeof(UGLFSX) == 2);

// Inverse-time overcurrent working record.
struct FSXCS {
    int bFirstFlag;            // 1 once the first pass after a protection start has run
    int bEnable;               // element enabled this pass
    int bStart;                // integration running
    int bTrip;                 // operated
    uint16_t wFsxType;         // curve: 0 standard, 1 very, 2 extremely inverse
    uint16_t wStartCount;      // consecutive passes with the start condition
    uint16_t wReturnCount;     // consecutive passes without it
    uint32_t dIjf;             // integral
    uint32_t dCycTime;         // not used
    uint32_t dDelayTime;       // ticks since integration began
    uint32_t dIdz, dTdz;       // not used
    uint32_t dTMin;            // minimum operating time, ticks
    uint32_t dTMax;            // maximum operating time, ticks
};

// Voltage element flags.
union UVOT_U {
    uint16_t wfFlag;
    struct {
        uint16_t bQD : 1, bQD1 : 1, bTz : 1, bHz : 1, bLock : 1, bGL : 1, bJD : 1, bGLQD : 1,
            bStartLock : 1, bDISENDZ : 1, bDISENBS : 1, bEvent : 1, bFault : 1, bTz1 : 1, bSHWY : 1;
    };
};
static_assert(sizeof(UVOT_U) == 2);

struct TLOSTVOT_T {
    UVOT_U uLostVot;
    TIMERELAY tLostVotTime, tCYY25ms0ms, tLostVLockTime;
    int bLostVotLed;
    uint16_t losttimes;
    uint16_t wfFlagsave;
};

// Zero-sequence overvoltage flags.
union UU0_U {
    uint16_t wfFlag;
    struct {
        uint16_t bQD : 1, bTz : 1, bEvent : 1, bLock : 1, bGJQD : 1, bGJ : 1, bU0Ov : 1, bGJEvent : 1,
            bDISENGJ : 1, bDISENDZ : 1;
    };
};
static_assert(sizeof(UU0_U) == 2);

struct TU0_T {
    UU0_U uZOV;
    TIMERELAY tZOVTime, tU0TzTime;
    int bU0Led, bU0GjLed;
};

// Islanding flags (bhcbs1 and bhcbs2 are never set).
union UJL_T {
    uint16_t wfFlag;
    struct {
        uint16_t bQD_H : 1, bQD_L : 1, bQD_G : 1, bQD_D : 1, bTz_H : 1, bTz_L : 1, bTz_G : 1, bTz_D : 1,
            bTz : 1, bQD : 1, bhcbs1 : 1, bhcbs2 : 1;
    };
};
static_assert(sizeof(UJL_T) == 2);

struct TJL_T {
    UJL_T sta;
    TIMERELAY tHighTime, tLowTime, tGdyTime, tDdyTime, tDhzTime;
    int bLed;
    TIMERELAY thcbs1_0ms_100ms, thcbs2_0ms_100ms;
};

struct TTQHZ_T {
    UVOT_U uTQHz;
    TIMERELAY tTQTime, tTQQDTime;
    int bBSTQLed;
};

// Voltage-time FA words: the flag word, the two flash images (whole words) and
// the save word.
struct USDHZ_U {
    union {
        uint64_t wfFlag;
        struct {
            uint64_t bUABYY : 1, bUBCYY : 1, bUABFlash : 1, bUBCFlash : 1, bPower : 1, bYY : 1,
                bCYY : 1, bDBYY : 1, bOneLostV : 1, bOppositeYY : 1, bPowerYY : 1, bPowerZ : 1,
                bLockY : 1, bLockUFlash : 1, bRLONFLAG : 1, bHz : 1, bHZEvent : 1, bX_HZEvent : 1,
                bGL2 : 1, bJD2 : 1, bGL_II : 1, bGL : 1, bJD : 1, bOverU0 : 1, bXOverUo : 1;
        };
    };
    uint64_t bUabflashDI;
    uint64_t bUbcflashDI;
    union {
        uint64_t wfFlag4;
        struct {
            uint64_t bSaveStatus : 1, bSNChange : 1, bTempJS : 1, bOCing : 1, bJS : 1;
        };
    };
};
static_assert(sizeof(USDHZ_U) == 32);

struct TSDHZ_T {
    USDHZ_U uSdhz_S, uSdhz_L;        // sectionalizer and tie words
    uint16_t S_Status, L_Status;
    uint32_t s_flag_save, l_flag_save;
    uint16_t S_Status_save, L_Status_save;
    int bDL_Tz, bDL_Hz, bInitUF, bSDHZinit;
    TIMERELAY tOnXSTime, tOnYSTime, tOnZSTime, tOnXLTime, tOnYLTime, tOnLLCDYLTime, tOnZLTime,
        tOnOCingTime, tOnLXingTime, tOnJSTime, tOnY_JSTime, tOnBSTZTime, tOnHW_FA_JSTime, tUABS25ms,
        tUBCS25ms, tUDBS100ms, tUFABL80ms, tUFBCL80ms, tUFDBTime, tUABL25ms, tUBCL25ms, tUFABS80ms,
        tUFBCS80ms, tUFABS25ms, tUFBCS25ms, tUFABL25ms, tUFBCL25ms, tFREQAB25ms_SCY, tFREQBC25ms_SCY,
        tFREQAB25ms_LCY, tFREQBC25ms_LCY, tFREQSAB25ms, tFREQSBC25ms, tFREQLAB25ms, tFREQLBC25ms,
        tL_RELAYONL3s, tHzS100ms, tTSDHzHJS, tOpsiteYY100ms, tPowerYY100ms, tGZJYRstGL_II_Time,
        tGZJYRstGLTime, tGZJYRstJDTime, tGZJYRstGL2Time, tGZJYRstJD2Time, tHw100ms100ms,
        tTw100ms100ms, tHz0ms1s, tTz0ms1s, tHz0ms2s, tTz0ms2s;
    int bS_BSLed, bL_BSLed;
};

// Distributed FA direction words (psta, psta2).
union UGOCDIR {
    uint32_t wfFlag;
    struct {
        uint32_t bYY1 : 1, bYY2 : 1, bWY1 : 1, bWY2 : 1, bZXA : 1, bZXB : 1, bZXC : 1, bZX : 1,
            bFXA : 1, bFXB : 1, bFXC : 1, bFX : 1, bWXA : 1, bWXB : 1, bWXC : 1, bWX : 1, bQDA : 1,
            bQDB : 1, bQDC : 1, bQDLX : 1, bLX : 1, bGZ : 1, bGLBS : 1, bCYY : 1, bgzglok : 1,
            btzsb : 1, bcomerr : 1, bcomerrbak : 1, bllWY1 : 1, bllWY2 : 1;
    };
};
static_assert(sizeof(UGOCDIR) == 4);

// Distributed FA stage flags.
union UGOCFLAG {
    uint32_t wfFlag;
    struct {
        uint32_t bglQD : 1, bglTz : 1, bglTzH : 1, bglQDWave : 1, bgl2QD : 1, bgl2Tz : 1, bgl2TzH : 1,
            bgl2QDWave : 1, blxQD : 1, blxTz : 1, blxTzH : 1, blxQDWave : 1, bgzglQD : 1, bgzglTz : 1,
            bgzglTzH : 1, bextQD : 1, bextTz : 1, bextTzH : 1, bsdQD : 1, bsdTz : 1, bsdTzH : 1,
            berrQD : 1, berrTz : 1, berrTzH : 1, bllQD : 1, bllWY_1 : 1, bllhz : 1, bllhzH : 1,
            bExtbs : 1, bXBbs : 1, bXBbs2 : 1;
    };
};
static_assert(sizeof(UGOCFLAG) == 4);

union UCDFLAG {
    uint16_t wfFlag;
    struct {
        uint16_t bQD : 1, bCD : 1, bFD : 1;
    };
};
static_assert(sizeof(UCDFLAG) == 2);

// Charge block of the distributed FA.
struct FA_CD {
    UCDFLAG sta;
    TIMERELAY tCDTime, tWYTime;
};

struct TGOC_T {
    UGOCDIR psta, psta2;
    UGOCFLAG sta;
    TIMERELAY tTZX_300ms, tTFX_300ms, tTWX_300ms, tTLX_300ms, tTGLBS_300ms, tTHz1s;
    FA_CD tglcd, tllcd, tqccd;
    int b_side_gz, b_side_tzsb, bTzout, bslowEn, bgooseGz, bgooseBsHz, bextTzLed, bglTzLed,
        blxTzLed, bsdTzLed, berrTzLed, bgzglTzLed;
    TIMERELAY tglFz25ms, tglQDTime, tglQD25ms, tglslowTime, tlxslowTime, tgl2Fz25ms, tgl2QDTime,
        tgl2QD25ms, tgl2slowTime, tTZX2_300ms, tTFX2_300ms, tTWX2_300ms, tlxFz25ms, tlxQDTime,
        tlxQD25ms, tgzglTime, tgoose15ms_gzgl, tsdlostTime, terrlostTime, tllhzTime, tllQdTime,
        tgoosedelayms_ll, tllWY1Time, tllWY2Time, tllYY1Time, tllYY2Time, tTzcheckTime,
        tHzcheckTime, tCYY3sdelayms, tgzglokextTime, ttzsbextTime, tgzglokForbitTime, textbsTime;
};

// Switch-state bits.
union USWST {
    uint32_t wfFlag;
    struct {
        uint32_t bTZWZ : 1,   // open position
            bHZWZ : 1,        // closed position
            bDIHW : 1,        // closed position input
            bDITW : 1,        // open position input
            bWCN : 1,         // spring not charged
            bKZHL : 1,        // control circuit broken
            bTWYL : 1,        // open with current
            bSXWL : 1,        // no current in all three phases
            bSHJS : 1, bSDJS : 1, bFagLLJS : 1, bBSTZ : 1,
            bCYY : 1,         // voltage has been present
            bFAWL : 1;
    };
};
static_assert(sizeof(USWST) == 4);

struct TSWST {
    USWST uSWST;
    TIMERELAY tTRunST_20s1s, tSHz3s10ms, tSTz3s10ms, tSf3s, tTTWYL_10S1S, tTWCNGJ1s, tTKZHLGJ1s,
        tCTXXYC, tCTYC, tBatChk, tBatOver;
    uint32_t wfFlagsave;
};

// Start flags.
union UBHQD {
    uint32_t dfBHQDLogic;
    struct {
        uint32_t bZQD : 1, bQD25ms : 1, bTBQD : 1, bFZQD : 1, bBHQD : 1, bZZFG : 1;
    };
};
static_assert(sizeof(UBHQD) == 4);

// Operation and output flags (bBHDZ, bBHTZ, bSYTz are driven by no function).
union UBHDZ {
    uint16_t dfBHDZLogic;
    struct {
        uint16_t bBHDZ : 1, bBHTZ : 1, bSYTz : 1, bBHTrip : 1, bTZOut : 1, bTZSB : 1, bHZOut : 1,
            bBHT : 1, bBHH : 1;
    };
};
static_assert(sizeof(UBHDZ) == 2);

// Pending close and open commands; set and cleared by the main loop too.
struct URMTSW {
    rly_flag bYTExecute, bYHExecute, bHandHz, bHandTz, bTQHz, bYHExecute_fa, bYTExecute_fa,
        bHandHz_fa, bHandTz_fa, bYH_fajs_flag, bTz_Doing, bHz_Doing;
};
static_assert(sizeof(URMTSW) == 12 * sizeof(int));

// Consecutive-open lock.
struct THZBS_T {
    TIMERELAY tBSHZTime, tTw100ms100ms;
    uint16_t fztimes;          // consecutive FA opens
};

// Earth-fault line selection.
struct UJDXX_T {
    union {
        uint16_t wfFlag;
        struct {
            uint16_t bQD : 1, bTz : 1, bGj : 1;
        };
    };
    uint16_t bTZLed;
    uint16_t bGJLed;
};
static_assert(sizeof(UJDXX_T) == 6);

struct ZUZE_DEF {
    UJDXX_T sta;
    int zeroval;
    uint16_t jd_qdval, jd_U0ov_val;
    int jd_u0_12, jd_step, qdPoints, adPoints, faultdir;
    uint32_t dot_qd, net_tick_times;
    int dirNum, tc_result;
    uint32_t time_qd;
    int con_angle;
    int64_t ui_angle[4];
    TIMERELAY tJDXXU01Time, tJDXXU02Time, tJDXXU1yyTime, tJDXXU2yyTime, tZUZEIylTime,
        tZUZETripTime, tZUZEAlarmTime;
};

// Fault-current telemetry waiting to be published (only bAGl, bBGl, bCGl, bLx are set).
union YC_REFRESH_EN {
    uint32_t wfFlag;
    struct {
        uint32_t bAGl : 1, bBGl : 1, bCGl : 1, bABGl : 1, bBCGl : 1, bACGl : 1, bABCGl : 1, bLx : 1,
            bFAGl : 1, bFALx : 1;
    };
};
static_assert(sizeof(YC_REFRESH_EN) == 4);

struct TRELAY_T {
    uint8_t zqd;                        // started: a protection group is in progress
    uint8_t fzqd, fzdz, fzzzdz;         // amplitude start: armed, operation timed, group timed
    uint8_t tblqd, tbldz, tblzzdz;      // sudden-change start: the same marks
    uint16_t gz_process;                // group state: 0xAA07, 0xAA08, 0xAA0A, 0xAA01; 0 after init
    uint32_t t_rcd_qd, t_rcd_gz;        // tick of the start; tick of the last group evaluation
    uint32_t us_tbl, us_fz;             // microsecond origins of the start timings
    int bBSHZ;                          // closing blocked
    int bBSTZ;                          // opening blocked (breaking-current block)
    int bARSTFLT;                       // a fault indication of the switch is present
    TFDL_T tFdl[PROTECT_FDL_NUM];       // non-electrical elements (switch 0's are used)
    TOC_T tOC[PROTECT_OC_NUM];          // current stage slots
    TCH_T tCHZ;                         // automatic reclosing
    UGLFSX uGLFSX;                      // inverse-time overcurrent flags
    FSXCS FsxcsGL;                      // inverse-time overcurrent working record
    TLOSTVOT_T tLostVot;                // loss-of-voltage trip of the FA
    TU0_T tU0TZ;                        // zero-sequence overvoltage of the FA
    TU0_T tXXTZ;                        // driven by no function: flags stay 0
    TU0_T tOVER_U0TZ;                   // zero-sequence overvoltage protection
    TJL_T tDYJL;                        // islanding by voltage
    TJL_T tPLJL;                        // islanding by frequency
    TTQHZ_T tTQHz;                      // synchro-check closing
    TSDHZ_T tSDHZ;                      // voltage-time FA state
    TGOC_T tgoc;                        // distributed FA state
    TSWST tSWST;                        // switch-state bits and their supervision timers
    RUN_STU_SW run_stu;                 // run status of the switch
    UBHQD uBHQD;                        // start flags
    UBHDZ uBHDZ;                        // operation and output flags
    URMTSW uRmtSW;                      // pending close and open commands
    THZBS_T thzbs;                      // consecutive-open lock
    TIMERELAY tMb_yuk_time, tTZZFG_5S0ms, tTrip_BHT40MS, tTripfail_2s, tTripfail_hz;
    rt_stat tbl_stat, tbldz_stat, tblzzdz_stat, fz_stat, fzdz_stat, fzzzdz_stat;   // us
    ZUZE_DEF tJD;                       // earth-fault line selection
    YC_REFRESH_EN bYcRefresh;           // fault-current telemetry waiting to be published
};

extern TRELAY_T g_tRelay[PROTECT_SW_NUM];

// Clears wIQdCnt, g_protect and the six records, then zuze_init; 0. Once, at
// system start, before the relays get their thresholds.
int protect_init(void);
// 1 when the switch works in one of its modes: (distributed FA strap and its
// soft strap) or (conventional protection and its soft strap) or (FA and its
// soft strap).
int fa_fun_true(int sw);
