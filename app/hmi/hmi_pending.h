// hmi_pending.h — the handheld-tool steps that the application frame calls, in
// their neutral form until that module exists; and the panel modules' headers.
#pragma once

void PDA_Comm_Init(void);
// The factory reset of the equipment settings (0).
int  init_default_equip_set(void);

#include <atomic>
#include <cstdint>
// The menu engine, its table, pages and menu file.
#include "hmi_menu_cfg.h"
#include "hmi_mmi.h"
#include "hmi_page.h"

// The maintenance protocol and its network ports, the debug monitor.
constexpr int HMI_NET_BLOCKS = 5;
#include "maintain.h"
#include "net_maintain.h"
// Close and open requests of the handheld tool and of short messages (set by the
// handheld-tool link, taken by the protection cycle); never set until that link
// exists.
struct PDA_APP_DEF {
    uint8_t bPDAHz, bPDATz;   // close, open by the handheld tool
    uint8_t bMsgHz, bMsgTz;   // close, open by message
};
extern PDA_APP_DEF g_tPDA;
// The handheld tool's link on the panel bus, neutral until it exists: its frames
// are dropped.
void PDA_Board_Recv(int len, uint8_t* frame);
void PDA_app(void);

