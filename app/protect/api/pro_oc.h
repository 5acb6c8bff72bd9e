// pro_oc.h — the current stages of a switch: phase overcurrent I..III (slots 0..2),
// zero-sequence overcurrent I and II (3, 4), post-acceleration (5 phase, 6 zero
// sequence), the over-limit alarms (13, 14), the phase direction test, the
// second-harmonic (inrush) block and the fault-classification events they share.
//
// Stage settings are slot j of tSwSet[sw].toc, stage state g_tRelay[sw].tOC[j].
// Events of row r of switch sw are recorded under code sw * 191 + r; magnitudes
// given as event arguments are chan_mag of the channel (Q16 of its units).
// All of it runs in the 5 ms protection cycle (sampling thread).
#pragma once
#include <cstdint>

// Records row `row` of switch `sw` with 0 when it is set.
void pro_rst_event(int sw, int row);
