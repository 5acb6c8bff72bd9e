// frame_pending.h — application-frame services of the point table, the
// running parameters and the setting files that the frame
// calls, in their neutral form until their modules exist: inits succeed and
// report no CRC. Each function moves to its
// module (and out of this file) when that is built.
#pragma once
#include <cstdint>



// Wake-up of the main loop, called by the receive paths (events, telecontrol,
// panel, CAN, maintenance). The main loop is purely periodic: it does nothing and
// returns its argument.
int mainloop_wakeup(int arg);
