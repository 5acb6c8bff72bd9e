// frame_pending.cpp — neutral frame services (see header).
#include "frame_pending.h"


int mainloop_wakeup(int arg) { return arg; }
