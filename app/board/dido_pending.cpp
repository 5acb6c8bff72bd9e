// dido_pending.cpp — neutral forms (see header).
#include "dido_pending.h"

int  sw_di_set(int, int, int) { return 0; }
int  dido_di_hold() { return 0; }
