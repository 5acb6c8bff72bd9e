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

#include <atomic>

constexpr int PIT_PERIOD_156US = 156;    // us: the 156 us callback's period
constexpr int PIT_PERIOD_5MS = 5000;     // us: the 5 ms callback's period

extern rt_stat g_stat_156us;          // "pit_156us_isr(8ns)"
extern rt_stat g_stat_5ms;            // "pit_5ms_isr(128ns)"
extern rt_stat g_stat_periodus_5ms;   // "pit_5ms_priod(1us)"; writer: the sampling thread

// A tick callback; its result goes to the protection feed of the software watchdog.
using FN_PIT_CALLBACK = int (*)();
extern std::atomic<FN_PIT_CALLBACK> g_pit_callback_156us;   // writer: pit_regester_callback
extern std::atomic<FN_PIT_CALLBACK> g_pit_callback_5ms;     // writer: pit_regester_callback

int pit_init();          // names and resets the three records: 0 (application init table)
int pit_exit();          // 0 (application exit table)
int pit_stat_reset();    // names and resets the three records: 0 (console reset)
int pit_stat_printf();   // the timer part of the console report: 0

// Stores fn as the 156 us (period_us 156) or 5 ms (5000) callback: 0; -1 any other period.
int pit_regester_callback(int period_us, FN_PIT_CALLBACK fn);

// The 5 ms tick: runs the 5 ms callback when one is set and hands its result to
// watchdog_feed_protect, whose result it returns; 0 without a callback.
int pit_5ms_isr();
void pit_156us_isr();                       // nothing on this board
void pit_500us_isr();                       // nothing on this board
void pit_156us_period_set(int period_us);   // nothing on this board
