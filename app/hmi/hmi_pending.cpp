// hmi_pending.cpp — neutral panel, maintenance and debug-port steps (see header).
#include "hmi_pending.h"

void MainTain_Init(void) {}
void Maintain_Applay(void) {}
void net_debug_app(void) {}
int  net_maintain_init(void) { return 0; }
int  net_debug_init(void) { return 0; }
int  net_debug_s_init(void) { return 0; }
int  net_maintain_exit(void) { return 0; }
int  net_debug_exit(void) { return 0; }
int  net_debug_s_exit(void) { return 0; }
int  hzk_exit(void) { return 0; }
void led_init(void) {}
int  led_exit(void) { return 0; }
int  mainimage_exit(void) { return 0; }
void led_polling_app(void) {}
void PDA_Comm_Init(void) {}
void filelist_createfile(void) {}
void lcdcomm_init(void) {}

int g_bVipSoe_show = 0;
