// hmi_pending.h — the panel, maintenance and debug-port steps that the
// application frame calls, in their neutral form until those links exist.
#pragma once

void MainTain_Init(void);
void Maintain_Applay(void);
void net_debug_app(void);
int  net_maintain_init(void);
int  net_debug_init(void);
int  net_debug_s_init(void);
int  net_maintain_exit(void);
int  net_debug_exit(void);
int  net_debug_s_exit(void);
void PDA_Comm_Init(void);
void filelist_createfile(void);

#include <atomic>
#include <cstdint>
// The menu engine, its table, pages and menu file.
#include "hmi_menu_cfg.h"
#include "hmi_mmi.h"
#include "hmi_page.h"

// Requests to close the maintenance / debug sockets of network block `no` (0..4);
// until the ports exist the request is only kept in the flag.
constexpr int HMI_NET_BLOCKS = 5;
extern int g_net_maintain_sock_closing[HMI_NET_BLOCKS];   // main loop
extern int g_net_debug_sock_closing[HMI_NET_BLOCKS];
void net_maintain_set_sock_closing(int no);
void net_debug_set_sock_closing(int no);
// The network set-up lets the two ports of block `no` reopen; nothing to release yet.
void net_maintain_set_sock_initflag(int no);
void net_debug_set_sock_initflag(int no);
// Close and open requests of the handheld tool and of short messages (set by the
// handheld-tool link, taken by the protection cycle); never set until that link
// exists.
struct PDA_APP_DEF {
    uint8_t bPDAHz, bPDATz;   // close, open by the handheld tool
    uint8_t bMsgHz, bMsgTz;   // close, open by message
};
extern PDA_APP_DEF g_tPDA;
// The links that share the panel bus, neutral until they exist: frames of the
// handheld tool and the maintenance board are dropped.
void PDA_Board_Recv(int len, uint8_t* frame);
void PDA_app(void);
void Maintain_Board_Recv(int len, uint8_t* frame);
// Debug monitor's panel-bus trace switch (frames dumped as RX_HMI / TX_HMI).
extern std::atomic<int> g_print_hmi;
