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
PDA_APP_DEF g_tPDA;

void PDA_Board_Recv(int, uint8_t*) {}
void PDA_app(void) {}
void Maintain_Board_Recv(int, uint8_t*) {}
std::atomic<int> g_print_hmi{0};
