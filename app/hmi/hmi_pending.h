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
int  hzk_exit(void);
void led_init(void);
int  led_exit(void);
int  mainimage_exit(void);
void led_polling_app(void);
void PDA_Comm_Init(void);
void filelist_createfile(void);
void lcdcomm_init(void);

// The panel screen: only its type until the panel link exists.
struct TSCREEN {
    int lcd_type;        // 0 no seven-key panel, 160 the 160 x 160 panel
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
