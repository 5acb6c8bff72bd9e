// sw_adjust_priv.h — what the folder's own files share of sw_adjust, beside its contract
// api/sw_adjust.h.
#pragma once
#include "api/sw_adjust.h"

extern float g_temp_factor;          // temperature factor of the AC r.m.s. values (50 ms thread)
extern float g_dc_factor[2][2];      // raw DC readings: [k][0] low reference, [k][1] high reference

int _sw_save_dc_factor(float dc1_H, float dc1_L, float dc2_H, float dc2_L);   // 0, -1 not written
void _sw_temp_factor(void);
void sw_factor_cp(void);
int sw_ui_temp(void);
void _sw_auto_adjust_pq(void);
