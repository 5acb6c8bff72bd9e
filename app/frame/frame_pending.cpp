// frame_pending.cpp — neutral frame services (see header).
#include "frame_pending.h"


int  soe_init(void) { return 0; }
void soe_save(void) {}
void soe_test(void) {}
int  soe_check(int) { return 0; }
void soe_record_opt(int, uint32_t) {}
void soe_record_ev(int, int, uint32_t, uint32_t, uint32_t) {}
