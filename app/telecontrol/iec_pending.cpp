// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"


#include <cstdio>


int Maintain_Manage(const uint8_t*, int, uint8_t*) { return 0; }


void IEC104_link_par(IEC104_DEF*) {}
void IEC104_Supervise(IEC104_DEF*) {}
void IEC104_Reset_File(IEC104_DEF*) {}
int  IEC104_Para_App(IEC104_DEF*, uint16_t) { return 0; }


std::atomic<uint32_t> g_comm_link_status{0};
std::atomic<int> g_print_104{0};
std::atomic<int> g_print_sys{0};
