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

// Rows of a switch's block of the event table used by the stages.
enum {
    OC_EV_BH = 0,        // "保护动作总"
    OC_EV_FAULT = 1,     // "故障总"
    OC_EV_SHORT = 2,     // "短路故障"
    OC_EV_EARTH = 3,     // "接地故障"
    OC_EV_A = 4, OC_EV_B = 5, OC_EV_C = 6, OC_EV_AB = 7, OC_EV_BC = 8, OC_EV_AC = 9, OC_EV_ABC = 10,
    OC_EV_XB = 55,       // "涌流谐波闭锁"
};

// Records row `row` of switch `sw` with 0 when it is set.
void pro_rst_event(int sw, int row);
