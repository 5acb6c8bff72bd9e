// dido_pending.cpp — neutral forms (see header).
#include "dido_pending.h"

int  dido_prt_zqd0() { return 0; }
int  dido_di_hold() { return 0; }
