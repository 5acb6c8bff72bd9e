// pro_vol.h — the voltage functions of the station: fourteen over- and
// under-voltage alarms on the two bus voltage groups and the two DC inputs
// (g_tVol), the PT break and phase-sequence supervision (tPT), the eight
// non-electrical trip inputs (switch 0's tFdl), and the zero-sequence
// overvoltage protection of each switch (its tOVER_U0TZ).
//
// Writer: the 5 ms protection cycle (sampling thread). The PT state is read by
// the direction relay, the reclosing and the synchro-check in the same task,
// and by the LED logic of the main loop, which takes whole words
// (pt_yc_abnormal); the writers here store the words whole.
#pragma once
#include <cstdint>

#include "time_relay.h"

// Voltage element flags, from bit 0.
union UVOLFLAG {
    uint16_t wfFlag;
    struct {
        uint16_t bQD : 1,      // picked up
            bGj : 1,           // alarm
            bTz : 1,           // not used
            bEvent : 1,        // PT break: event recorded
            bCYY : 1,          // voltage was present (under-voltage armed)
            bQDWave : 1,       // recording requested for this under-voltage
            bPTYC : 1;         // PT abnormal
    };
};
static_assert(sizeof(UVOLFLAG) == 2);

// 1 while PT1 or PT2 is abnormal (any thread: whole-word reads).
int pt_yc_abnormal(void);
