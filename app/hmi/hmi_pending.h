// hmi_pending.h — the panel modules' headers, for the callers that include this
// one; every step the application frame calls has its own module now.
#pragma once

// The factory reset of the equipment settings (hmi_set.h).
#include "hmi_set.h"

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
