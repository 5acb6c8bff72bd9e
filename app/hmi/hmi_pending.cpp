// hmi_pending.cpp — neutral factory reset (see header).
#include "hmi_pending.h"

int  init_default_equip_set(void) { return -1; }
