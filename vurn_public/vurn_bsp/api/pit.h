// pit.h — the periodic-tick statistics and callback slots of the real-time work.
//
// The three timing records and their report sit in the runtime layer with the
// console that prints and resets them (pit_stat.h); pit_init names and resets them.
//
// The 156 us and 5 ms callback slots are offered for a board with those interrupts;
// this system registers none and no tick calls them.
#pragma once
#include "pit_stat.h"

#include <atomic>

constexpr int PIT_PERIOD_156US = 156;    // us: the 156 us callback's period
constexpr int PIT_PERIOD_5MS = 5000;     // us: the 5 ms callback's period

// A tick callback; its result goes to the protection feed of the software watchdog.
using FN_PIT_CALLBACK = int (*)();
extern std::atomic<FN_PIT_CALLBACK> g_pit_callback_156us;   // writer: pit_regester_callback
extern std::atomic<FN_PIT_CALLBACK> g_pit_callback_5ms;     // writer: pit_regester_callback

int pit_init();          // names and resets the three records: 0 (application init table)
int pit_exit();          // 0 (application exit table)

// Stores fn as the 156 us (period_us 156) or 5 ms (5000) callback: 0; -1 any other period.
int pit_regester_callback(int period_us, FN_PIT_CALLBACK fn);

// The 5 ms tick: runs the 5 ms callback when one is set and hands its result to
// watchdog_feed_protect, whose result it returns; 0 without a callback.
int pit_5ms_isr();
void pit_156us_isr();                       // nothing on this board
void pit_500us_isr();                       // nothing on this board
void pit_156us_period_set(int period_us);   // nothing on this board
