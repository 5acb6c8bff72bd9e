// hmi_pending.cpp — neutral handheld-tool steps and factory reset (see header).
#include "hmi_pending.h"

void PDA_Comm_Init(void) {}
int  init_default_equip_set(void) { return -1; }
PDA_APP_DEF g_tPDA;

void PDA_Board_Recv(int, uint8_t*) {}
void PDA_app(void) {}
