// sw_obj_priv.h — what the folder's own files share of sw_obj, beside its contract
// api/sw_obj.h.
#pragma once
#include "api/sw_obj.h"

constexpr uint8_t SW_UNIT_ANGLE = 18; // unit index of the degree: the value also has an angle

// ---- building the records and the 50 ms measurement pass ------------------------
extern int g_mea_cnt;                   // step-B passes since the last average (50 ms thread)

// Power correction per switch and phase (the adjustment records the rows it calibrates).
extern pq_factor g_pq_factor[SW_NUM_MAX][3];

void _sw_cal_mea(void);

void _sw_cal_zl(void);
int sw_stat_reset(void);

// Holding the 50 ms task (the automatic adjustment): after sw_cal_hold returns no
// pass runs and none is running, until sw_cal_release.
void sw_cal_hold(void);
void sw_cal_release(void);
// Restarts the step sequence with a step A and an empty average.
void sw_cal_restart(void);

// Console printers.
int sw_printf(void);
int sw_pub_printf(void);
int sw_printf_v(void);
int sw_pub_printf_v(void);
int sw_ui_printf(void);
int sw_ui_printf_e(void);
int sw_ui_printf_m(void);
int sw_ui_printf_p(void);
