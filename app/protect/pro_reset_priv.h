// pro_reset_priv.h — what the folder's own files share of pro_reset, beside its contract
// api/pro_reset.h.
#pragma once
#include "api/pro_reset.h"

// `rstsw` 0 all switches, else the 1-based switch. Posted (any thread; the 5 ms
// task runs them at its next pass): ResetHzLed clears the reclose and fault
// latches and their LEDs, SignalReset resets the signals whose faults are gone
// (`blnk` non-zero: every cascaded device gets a signal reset too).
int  ResetHzLed_now(int rstsw);

void protect_reset_run(void);

// Per switch bARSTFLT while a fault that blocks the automatic reset is present;
// non-zero (and g_protect.bARSTFLT set) when any switch has one, else 0.
int  check_fault(void);
