// pro_reset.h — signal reset of the protection indications (stage latches,
// LEDs, protection-operate output, reclose block). Other threads post with
// ResetHzLed / SignalReset; the 5 ms task runs the request at the start of its
// next pass (protect_reset_run); callers inside the 5 ms task use the _now forms.
#pragma once
#include <cstdint>

// `rstsw` 0 all switches, else the 1-based switch.
int  ResetHzLed_now(int rstsw);
void SignalReset_now(int rstsw, int blnk);
void protect_reset_run(void);
