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
void PDA_Comm_Init(void) {}
void filelist_createfile(void) {}

#include <cstring>

TSCREEN g_tScreen = {};
void mmi_get_lcd_type(void) { g_tScreen.lcd_type = 160; }

uint8_t bSwSetMenuShow[165];
uint8_t bPubSetMenuShow[41];
uint8_t bParaSetMenuShow[127];
uint8_t bCstSetMenuShow[78];
namespace {
// Every row shown from the start (before any init code reads the arrays).
const int g_menu_show_init = [] {
    memset(bSwSetMenuShow, 1, sizeof bSwSetMenuShow);
    memset(bPubSetMenuShow, 1, sizeof bPubSetMenuShow);
    memset(bParaSetMenuShow, 1, sizeof bParaSetMenuShow);
    memset(bCstSetMenuShow, 1, sizeof bCstSetMenuShow);
    return 0;
}();
}  // namespace

int g_net_maintain_sock_closing[HMI_NET_BLOCKS];
int g_net_debug_sock_closing[HMI_NET_BLOCKS];
void net_maintain_set_sock_closing(int no)
{
    if (no >= 0 && no < HMI_NET_BLOCKS) g_net_maintain_sock_closing[no] = 1;
}
void net_debug_set_sock_closing(int no)
{
    if (no >= 0 && no < HMI_NET_BLOCKS) g_net_debug_sock_closing[no] = 1;
}
void net_maintain_set_sock_initflag(int) {}
void net_debug_set_sock_initflag(int) {}
int g_bVipSoe_show = 0;
PDA_APP_DEF g_tPDA;

void mmd_menu_cfg_init(void) {}
void mmi_ScreenInit(void) {}
void mmi_Menu_Task(void) {}
void PDA_Board_Recv(int, uint8_t*) {}
void PDA_app(void) {}
void Maintain_Board_Recv(int, uint8_t*) {}
char m_LockIcon[4] = {0};
std::atomic<int> g_print_hmi{0};
