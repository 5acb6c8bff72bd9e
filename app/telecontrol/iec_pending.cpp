// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"

#include <cstdio>

std::atomic<uint32_t> g_comm_link_status{0};
std::atomic<int> g_print_104{0};
