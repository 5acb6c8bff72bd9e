// pit_stat.h — the three timing records of the periodic ticks (pit.h) and their
// part of the console report: "pit_156us_isr(8ns)" and "pit_5ms_isr(128ns)" (kept
// for the report, nothing on this board writes them) and "pit_5ms_priod(1us)", the
// length in microseconds of each 1 ms pass of the sampling thread, written by that
// thread only. They sit in the runtime layer with the console that prints and
// resets them; the records are atomics (rt_stat), so a report or reset from another
// thread races with nothing.
#pragma once
#include "rt_stat.h"

extern rt_stat g_stat_156us;          // "pit_156us_isr(8ns)"
extern rt_stat g_stat_5ms;            // "pit_5ms_isr(128ns)"
extern rt_stat g_stat_periodus_5ms;   // "pit_5ms_priod(1us)"; writer: the sampling thread

int pit_stat_reset();    // names and resets the three records: 0 (console reset)
int pit_stat_printf();   // the timer part of the console report: 0
