// rt_hooks.cpp — the board drivers' rows of the runtime layer's table (see rt_hooks.h).
#include "rt_hooks.h"

#include "can_drv.h"
#include "watchdog.h"

rt_hooks_t g_rt_hooks = {
    watchdog_add_item,
    watchdog_feed,
    watchdog_remove_item,
    can_stat,
};
