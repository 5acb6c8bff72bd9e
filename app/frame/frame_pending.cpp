// frame_pending.cpp — neutral frame services (see header).
#include "frame_pending.h"

uint16_t g_crc_rsc = 0;
uint16_t g_crc_rectable = 0;

int  tbl_create_rsc(void) { return 0; }
int  tbl_init(void) { return 0; }
int  tbl_exit(void) { return 0; }
