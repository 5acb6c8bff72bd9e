// pit.h — the periodic-tick statistics and callback slots of the real-time work.
//
// Three timing records: "pit_156us_isr(8ns)" and "pit_5ms_isr(128ns)" (kept for the
// report, nothing on this board writes them) and "pit_5ms_priod(1us)", the length in
// microseconds of each 1 ms pass of the sampling thread, written by that thread only.
// The console report prints them, its reset command clears them; the records are
// atomics (rt_stat), so a report or reset from another thread races with nothing.
//
// The 156 us and 5 ms callback slots are offered for a board with those interrupts;
// this system registers none and no tick calls them.
#pragma once
#include "rt_stat.h"


extern rt_stat g_stat_5ms;            // "pit_5ms_isr(128ns)"
extern rt_stat g_stat_periodus_5ms;   // "pit_5ms_priod(1us)"; writer: the sampling thread

int pit_init();          // names and resets the three records: 0 (application init table)
int pit_exit();          // 0 (application exit table)
int pit_stat_reset();    // names and resets the three records: 0 (console reset)
int pit_stat_printf();   // the timer part of the console report: 0

// The 5 ms tick: runs the 5 ms callback when one is set and hands its result to
// watchdog_feed_protect, whose result it returns; 0 without a callback.
int pit_5ms_isr();
void pit_156us_isr();                       // nothing on this board
