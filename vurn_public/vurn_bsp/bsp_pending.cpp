// bsp_pending.cpp — neutral board drivers (see header).
#include "bsp_pending.h"

int g_keep_alive_gps = 0;

int  can_init(void) { return 0; }
int  can_exit(void) { return 0; }
int  can_app_init(void) { return 0; }
int  can_app_exit(void) { return 0; }
int  pit_init(void) { return 0; }
int  pit_exit(void) { return 0; }
