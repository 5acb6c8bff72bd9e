// pit.h — the periodic-tick statistics and callback slots of the real-time work.
//
// The three timing records and their report sit in the runtime layer with the
// console that prints and resets them (pit_stat.h); pit_init names and resets them.
//
// The 156 us and 5 ms callback slots are offered for a board with those interrupts;
// this system registers none and no tick calls them.
#pragma once
#include "pit_stat.h"

int pit_init();          // names and resets the three records: 0 (application init table)
int pit_exit();          // 0 (application exit table)

// The 5 ms tick: runs the 5 ms callback when one is set and hands its result to
// watchdog_feed_protect, whose result it returns; 0 without a callback.
int pit_5ms_isr();
void pit_156us_isr();                       // nothing on this board
