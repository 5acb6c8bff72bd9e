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

// Panel pop-up choice: 0 every stored event asks for a pop-up, non-zero only
// important events. Set by the panel's menu configuration; 0 until it exists.
extern int g_bVipSoe_show;
