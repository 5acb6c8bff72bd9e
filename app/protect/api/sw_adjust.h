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

// Test hook: the wait between the measurement and its average (30 ms on the board).
extern void (*g_sw_adjust_wait)();
