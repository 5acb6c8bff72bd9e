// factor_priv.h — what the folder's own files share of factor, beside its contract
// api/factor.h.
#pragma once
#include "api/factor.h"

constexpr uint32_t ACFACTOR_MIN_LEN = 358;

constexpr int EQU_SCALE_NUM = 21;

int factor_write(int slot, const ac_slot_factor* asf);

int factor_pq_get(int slot, int index, float* f);
int factor_pq_set(int slot, int index, const float* f);

int factor_printf();
