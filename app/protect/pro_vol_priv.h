// pro_vol_priv.h — what the folder's own files share of pro_vol, beside its contract
// api/pro_vol.h.
#pragma once
#include "api/pro_vol.h"

constexpr int VOL_BLOCK_NUM = 14;      // voltage blocks of the running settings

// One voltage alarm block.
struct TVOL_T {
    UVOLFLAG sta;
    TIMERELAY tQDTime;         // dTVol, 1600: the alarm holds 1 s after the condition
    TIMERELAY tCYYTime;        // 64, 0: voltage present for 40 ms arms the block
    TIMERELAY tWaveYYTime;     // 64, 0: voltage back for 40 ms allows a new recording
};

// PT supervision of both voltage groups.
struct TPTCHECK {
    UVOLFLAG uPT1DX, uPT2DX;
    TIMERELAY tTPT1DXTime, tTPT2DXTime;   // break: 16000, 1600, drop-outs up to 1600 tolerated
    TIMERELAY tTPT1XXYC, tTPT2XXYC;       // phase sequence: 4800, 1600
    TIMERELAY tBatOnTime;                 // 3200, 1600 (not run here)
};

extern TVOL_T g_tVol[VOL_BLOCK_NUM];
extern TPTCHECK tPT;

// The fourteen blocks: over-voltage 0, 1, 2, 6, 7, 8, then under-voltage 3, 4,
// 5, 9, 10, 11, 12, 13.
void Pro_vol(uint32_t dStep);
// One block `vno` on channel `index` (12, 13: public AC value 20 / 21) with
// event code `soeno`.
void vol_over(uint32_t dStep, int vno, int index, int soeno);
void vol_low(uint32_t dStep, int vno, int index, int soeno);
// PT break ("PT1断线", "PT2断线") and phase sequence ("PT1相序异常", "PT2相序异常").
void PT_Check(uint32_t dStep);
// Non-electrical inputs: trips and alarms of switch 0.
void FDL_Check(uint32_t dStep);
// Zero-sequence overvoltage protection of switch `sw` (0-based).
void Pro_3U0(int sw, uint32_t dStep);

// 1 while PT1 or PT2 is abnormal (any thread: whole-word reads).
int pt1_yc(void);
int pt2_yc(void);
