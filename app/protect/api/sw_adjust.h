// sw_adjust.h — calibration of the measurements: the temperature factor of the AC
// r.m.s. values (every 50 ms pass), the automatic AC adjustment against nominal
// quantities applied to every input, and the two-point DC calibration.
//
// The adjustment and the DC steps run in the thread of their caller (main loop:
// maintenance protocol or panel). The adjustment holds the 50 ms measurement task
// from its reset of the channels to its end (sw_cal_hold) and runs the
// measurement itself, so the task never rewrites the factors and averages it
// relies on; every return releases the task.
#pragma once
#include <cstdint>

extern float g_temp_factor;          // temperature factor of the AC r.m.s. values (50 ms thread)
extern float g_dc_factor[2][2];      // raw DC readings: [k][0] low reference, [k][1] high reference

// 0 success; -1 a value above its accepted range; -2 a factor outside 0.5..1.5;
// -3 / -4 a phase correction below -10 / above 10 degrees; -5 a correction failing
// the range check; -6 the factor file could not be written. A refusal (-1..-5)
// leaves the factors, phase corrections and reference that were in force.
// The protection path's calibration factor stays in force during the adjustment;
// the new protection factor is taken from its magnitude with that factor divided
// out, so repeating an adjustment gives the same factor.
int sw_auto_adjust(int ui_angle0);
// Low / high reference readings of the DC inputs below dDc_num: 0; -1 a reading
// below half the reference, -2 above 1.5 times it. The high step then writes the
// calibration file: -3 when it could not be written.
int sw_adjust_dc_0(void);
int sw_adjust_dc_1(void);
int _sw_save_dc_factor(float dc1_H, float dc1_L, float dc2_H, float dc2_L);   // 0, -1 not written
void _sw_temp_factor(void);
void sw_factor_cp(void);
int sw_ui_temp(void);
void _sw_auto_adjust_pq(void);

// Test hook: the wait between the measurement and its average (30 ms on the board).
extern void (*g_sw_adjust_wait)();
