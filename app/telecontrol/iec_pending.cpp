// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"

int  net_104link_init(void) { return 0; }
int  net_104link_exit(void) { return 0; }
int  net_104link_is_connect(int) { return 0; }
int  lnk_104_frame_ready(int) { return 0; }
void lnk_104_app(int) {}

#include <cstdio>


int Maintain_Manage(const uint8_t*, int, uint8_t*) { return 0; }

int lnk_master_yk(int, uint8_t, uint8_t, uint8_t) { return -1; }

void IEC104_lnk_yk(IEC104_DEF*) {}
void IEC104_link_par(IEC104_DEF*) {}
int lnk_master_par(int, uint8_t, uint8_t, int, const uint8_t*, int) { return -1; }
int sec_update_verify(const uint8_t*, uint32_t) { return -1; }
int sec_md5_echo(IEC104_DEF*, uint8_t*) { return 0; }
void lnk_call_all(void) {}


std::atomic<uint32_t> g_comm_link_status{0};
std::atomic<int> g_print_104{0};
std::atomic<int> g_print_sys{0};
