// dido_pending.cpp — neutral forms (see header).
#include "dido_pending.h"

int  dido_di_hold() { return 0; }
