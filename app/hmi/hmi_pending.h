// hmi_pending.h — the equipment factory reset that the maintenance protocol calls,
// in its neutral form until that module exists; and the panel modules' headers.
#pragma once

// The factory reset of the equipment settings (the panel settings' step); until
// it exists nothing is reset and the caller hears so (-1).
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
// The handheld tool's link (its close/open flags are taken by the protection cycle).
#include "pda.h"
