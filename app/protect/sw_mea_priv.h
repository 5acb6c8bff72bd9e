// sw_mea_priv.h — what the folder's own files share of sw_mea, beside its contract
// api/sw_mea.h.
#pragma once
#include "api/sw_mea.h"
#include "rt_time.h"

// 0; -1 owner 0; -2 owner above 31; an index of 32 or more leaves the outputs.
int GetRmtDdTmVal(int owner, int index, rtc_time_t* p_ct, float* f_v);

void iec_mea_filter(void);
