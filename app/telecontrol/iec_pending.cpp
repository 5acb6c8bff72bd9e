// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"

#include <cstdio>

void IEC104_link_par(IEC104_DEF*) {}

std::atomic<uint32_t> g_comm_link_status{0};
std::atomic<int> g_print_104{0};
