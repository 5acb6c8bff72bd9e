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

// The panel screen: its type and idle times until the menu engine exists.
#include <atomic>
#include <cstdint>
struct TSCREEN {
    int lcd_type;        // 0 no seven-key panel, 160 the 160 x 160 panel
    uint32_t lnLightTime;   // dTCounter of the last key (backlight idle time)
    uint32_t lnMainTime;    // dTCounter of the last return to the main page
};
extern TSCREEN g_tScreen;   // main loop
void mmi_get_lcd_type(void);   // sets g_tScreen.lcd_type to 160

// Which setting rows the panel's menus show (1 shown), per table; every row is
// shown until the panel's menu configuration is read. Main loop.
#include <cstdint>
extern uint8_t bSwSetMenuShow[165];
extern uint8_t bPubSetMenuShow[41];
extern uint8_t bParaSetMenuShow[127];
extern uint8_t bCstSetMenuShow[78];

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
// Panel pop-up choice: 0 every stored event asks for a pop-up, non-zero only
// important events. Set by the panel's menu configuration; 0 until it exists.
extern int g_bVipSoe_show;

// Close and open requests of the handheld tool and of short messages (set by the
// handheld-tool link, taken by the protection cycle); never set until that link
// exists.
struct PDA_APP_DEF {
    uint8_t bPDAHz, bPDATz;   // close, open by the handheld tool
    uint8_t bMsgHz, bMsgTz;   // close, open by message
};
extern PDA_APP_DEF g_tPDA;
// The menu engine and the links that share the panel bus, neutral until they
// exist: the menu configuration is not read, the engine shows nothing, frames of
// the handheld tool and the maintenance board are dropped.
void mmd_menu_cfg_init(void);
void mmi_ScreenInit(void);
void mmi_Menu_Task(void);
void PDA_Board_Recv(int len, uint8_t* frame);
void PDA_app(void);
void Maintain_Board_Recv(int len, uint8_t* frame);
// Main page's lock mark (a short text; a single blank once an image is loaded).
extern char m_LockIcon[4];
// Debug monitor's panel-bus trace switch (frames dumped as RX_HMI / TX_HMI).
extern std::atomic<int> g_print_hmi;
