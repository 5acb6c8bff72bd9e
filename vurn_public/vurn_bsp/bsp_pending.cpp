// bsp_pending.cpp — neutral board services (see header).
#include "bsp_pending.h"

int  pit_init(void) { return 0; }
int  pit_exit(void) { return 0; }
