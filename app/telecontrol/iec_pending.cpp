// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"

void IECCommTask(void) {}
void IEC104_Ether_App(void) {}
void sec_app(void) {}
int  IEC_CommInit(void) { return 0; }
int  Net_Init(void) { return 0; }
int  net_104_init(void) { return 0; }
int  net_104link_init(void) { return 0; }
int  net_104_exit(void) { return 0; }
int  net_104link_exit(void) { return 0; }
