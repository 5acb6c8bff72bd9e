// app_stat.h — the application's part of the console statistics reset.
//
// The console's reset command (runtime layer) clears the timer and "other" records
// and then calls the one function registered here: the digital-I/O statistics, the
// serial channels' counters and the event counters, in that order. app_stat_init
// registers it; the start-up calls it before the main loop's first reset.
#pragma once

void app_stat_reset();   // dido_stat_reset, s_stat_reset(1), soe_stat_reset
int app_stat_init();     // registers app_stat_reset with the console: 0
