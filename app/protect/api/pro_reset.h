// pro_reset.h — signal reset of the protection indications (stage latches,
// LEDs, protection-operate output, reclose block), the fault summary that holds
// the automatic reset back, the automatic reset itself and the soft-strap status
// events. Other threads post with ResetHzLed / SignalReset; the 5 ms task runs
// the request at the start of its next pass (protect_reset_run); callers inside
// the 5 ms task use the _now forms. check_fault runs in the 5 ms task; the
// automatic reset and the strap refresh in the main loop's periodic polling.
#pragma once
#include <cstdint>

// `rstsw` 0 all switches, else the 1-based switch. Posted (any thread; the 5 ms
// task runs them at its next pass): ResetHzLed clears the reclose and fault
// latches and their LEDs, SignalReset resets the signals whose faults are gone
// (`blnk` non-zero: every cascaded device gets a signal reset too).
void ResetHzLed(int rstsw);
void SignalReset(int rstsw, int blnk);
void SignalReset_now(int rstsw, int blnk);

// The automatic signal reset of the periodic polling (posted resets), and the
// tick its timer last restarted at (main loop).
void app_polling_signal_reset(void);
extern uint32_t dTRstTime;
// Strap status events of every switch (rows 11, 12, 186, 125-133).
void app_yb_refresh(void);
