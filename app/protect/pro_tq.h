// pro_tq.h — synchro-check closing, the synchro-block output and islanding by
// voltage and by frequency, per switch, in the switch loop of the 5 ms
// protection cycle (sampling thread). State: the switch's tTQHz, tDYJL and
// tPLJL records (flag words stored whole; the LED latches read by the main
// loop's action summary are relaxed atomics).
#pragma once
#include <cstdint>

// A close that waits for synchro-check (uRmtSW.bTQHz) stays pending 10 s and
// closes once when bus and line agree, or onto a dead side with a healthy PT.
void Pro_TQHz(int sw, uint32_t dStep);
// "同期合闸开出" (DO 11) on while synchro closing is in force and its conditions
// are not met; the result of the output command (not used).
int  Pro_TQBS(int sw);
// Trips a closed switch whose bus voltage stays outside its limits.
void vol_DYJL(int sw, uint32_t dStep);
// Trips a closed switch whose bus frequency stays outside its limits.
void vol_PLJL(int sw, uint32_t dStep);

// The synchro condition of switch `sw`: `ok` the closing conditions are met,
// `active` synchro closing is in force (both 0/1).
struct tq_cond {
    int ok;
    int active;
    int synchronous;
};
tq_cond tq_condition(int sw);
