// protect_rec_priv.h — what the folder's own files share of protect_rec, beside its contract
// api/protect_rec.h.
#pragma once
#include "api/protect_rec.h"

extern protect_stu g_protect;
// Sudden-change counters: per switch phase A, B, C and zero sequence.
extern uint16_t wIQdCnt[PROTECT_SW_NUM][4];
