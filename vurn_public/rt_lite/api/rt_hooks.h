// rt_hooks.h — the board drivers' services the runtime layer calls: the print
// thread's watchdog item and the console's CAN report. The runtime sits below the
// drivers and names none of their headers; the drivers fill the table with their
// functions (vurn_bsp, rt_hooks.cpp), as the start-up fills its init tables. Tests
// may replace a row. A null row is skipped: the print thread then drains without a
// watchdog item, the "can" command prints nothing.
//
// Threads: the watchdog rows are called from the print thread, can_stat from the
// thread that runs the console command.
#pragma once
#include <cstdint>

struct rt_hooks_t {
    // The print thread's watchdog item: 0 registered (id set), else not.
    int (*watchdog_add_item)(const char* name, int* id, uint32_t period);
    int (*watchdog_feed)(int id);
    int (*watchdog_remove_item)(int id);
    // The "can" command: the CAN controllers' counters to the console.
    int (*can_stat)();
};

extern rt_hooks_t g_rt_hooks;   // filled by vurn_bsp; rows may be replaced by tests
