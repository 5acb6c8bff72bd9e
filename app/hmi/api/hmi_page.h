// hmi_page.h — the panel's menu pages: the menu table's source, the data-list
// paging of the pages, the live views (measurements, automation status, clock,
// device information) and the main menu's keys. The settings, event and test
// callbacks live in their own modules (hmi_set.h, hmi_evt.h, hmi_test.h).
//
// Thread: main loop only (menu engine); measurements and run status are read
// without locks.
#pragma once
#include <cstdint>

#include "hmi_mmi.h"

struct MENU_MEA {
    uint8_t index[43];
    uint8_t num;              // 0 the default order
};
extern MENU_MEA tMenuMea;
extern DATA_MENU_DEF g_tDataMenu1, g_tDataMenu2, g_tExtraMenu;

void mmd_draw_main_image(void);

// Measurement page.
int  mmd_GetFtuMea(int value, int kind);
// Boot-environment entry n (0 interface, 1 IP, 2 mask, 3 gateway, 5 kernel
// version); empty when absent. Replaceable by tests.
extern const char* (*mmd_bootenv)(int n);
