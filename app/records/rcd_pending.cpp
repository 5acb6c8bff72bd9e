// rcd_pending.cpp — neutral recorder steps (see header).
#include "rcd_pending.h"

int  hf_init(void) { return 0; }
int  hf_exit(void) { return 0; }
int  rcd_init(void) { return 0; }
int  rcd_exit(void) { return 0; }
void _rcd_get_waveno(void) {}
