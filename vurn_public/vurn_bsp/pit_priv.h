// pit_priv.h — what the folder's own files share of pit, beside its contract
// api/pit.h.
#pragma once
#include "api/pit.h"
#include <atomic>

constexpr int PIT_PERIOD_156US = 156;    // us: the 156 us callback's period
constexpr int PIT_PERIOD_5MS = 5000;     // us: the 5 ms callback's period

// A tick callback; its result goes to the protection feed of the software watchdog.
using FN_PIT_CALLBACK = int (*)();
extern std::atomic<FN_PIT_CALLBACK> g_pit_callback_156us;   // writer: pit_regester_callback
extern std::atomic<FN_PIT_CALLBACK> g_pit_callback_5ms;     // writer: pit_regester_callback

// Stores fn as the 156 us (period_us 156) or 5 ms (5000) callback: 0; -1 any other period.
int pit_regester_callback(int period_us, FN_PIT_CALLBACK fn);

void pit_500us_isr();                       // nothing on this board
void pit_156us_period_set(int period_us);   // nothing on this board
