// pro_fsx_priv.h — what the folder's own files share of pro_fsx, beside its contract
// api/pro_fsx.h.
#pragma once
#include "api/pro_fsx.h"

// Power tables of the standard curve (Q16, 65536 = 1.0):
// INT002[c - 1] = round(65536 c^0.02), c = 1..20;
// DEC002[k] = round(65536 (1 + (k + 1) / 256)^0.02), k = 0..255.
constexpr int FSX_INT_NUM = 20;
constexpr int FSX_DEC_NUM = 256;

extern const uint32_t INT002[FSX_INT_NUM];
extern const uint32_t DEC002[FSX_DEC_NUM];

constexpr uint16_t FSX_EV_ROW = 40;   // "反时限过流动作"
