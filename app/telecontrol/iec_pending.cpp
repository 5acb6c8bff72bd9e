// iec_pending.cpp — neutral telecontrol steps (see header).
#include "iec_pending.h"

void sec_app(void) {}
int  net_104link_init(void) { return 0; }
int  net_104link_exit(void) { return 0; }
int  net_104link_is_connect(int) { return 0; }
int  lnk_104_frame_ready(int) { return 0; }
void lnk_104_app(int) {}

#include <cstdio>



int lnk_master_yk(int, uint8_t, uint8_t, uint8_t) { return -1; }

void IEC104_lnk_yk(IEC104_DEF*) {}
void IEC104_link_par(IEC104_DEF*) {}
void IEC104_Supervise(IEC104_DEF*) {}
void IEC104_Reset_File(IEC104_DEF*) {}
int  IEC104_Para_App(IEC104_DEF*, uint16_t) { return 0; }
void lnk_call_all(void) {}

int sec_recv(iec_rbuf_t*, uint8_t, uint8_t*, int) { return 0; }
int iec_GetMsgInfo(const uint8_t*, int, uint8_t* ti, uint8_t* cot, uint8_t* se, int)
{
    if (ti) *ti = 0;
    if (cot) *cot = 0;
    if (se) *se = 0;
    return 0;
}
int sec_encrpt_iec(uint8_t, uint8_t, uint8_t, const uint8_t*, int, uint8_t** out)
{
    if (out) *out = nullptr;
    return 0;
}


std::atomic<uint32_t> g_comm_link_status{0};
std::atomic<int> g_print_104{0};
