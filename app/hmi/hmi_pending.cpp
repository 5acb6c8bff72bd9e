// hmi_pending.cpp — neutral handheld-tool steps (see header).
#include "hmi_pending.h"

void PDA_Comm_Init(void) {}
PDA_APP_DEF g_tPDA;

void PDA_Board_Recv(int, uint8_t*) {}
void PDA_app(void) {}
