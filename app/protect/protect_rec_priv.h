// protect_rec_priv.h — what the folder's own files share of protect_rec, beside its contract
// api/protect_rec.h.
#pragma once
#include "api/protect_rec.h"

// Cycle control.
struct protect_stu {
    uint32_t sw;          // switch under processing in the current cycle
    uint32_t t_rcd_bh;    // dTCounter at the previous cycle
    uint8_t update;       // 0 until the first cycle
    int bARSTFLT;         // written by the fault summary
};

extern protect_stu g_protect;
// Sudden-change counters: per switch phase A, B, C and zero sequence.
extern uint16_t wIQdCnt[PROTECT_SW_NUM][4];
