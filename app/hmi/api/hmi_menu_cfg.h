// hmi_menu_cfg.h — the panel's menu configuration file "/app/data/lcd_menu.csv":
// the order of the measurement page, which setting rows the panel shows, the
// parameter ids under which the master stations reach settings (locally or
// forwarded to a cascaded device) and whether the event pop-up shows only key
// records. Loaded once by the panel link's init; a missing file is first
// written with defaults.
//
// Thread: main loop (panel link init, debug monitor); the tables are read by the
// telecontrol parameter services afterwards without locks.
#pragma once
#include <cstdint>

#include "set_show.h"

constexpr const char* LCD_MENU_FILE = "/app/data/lcd_menu.csv";
constexpr int PARAID_MAX = 2000;

struct SET_PARAID {
    uint32_t parId;
    uint8_t group_type;       // 0 line, 1 public, 2 device parameters, 3 internal
    uint16_t setno;
    uint16_t b_rd_only;
    uint8_t link_ch;          // 0 local; else channel << 5 | address
    uint32_t link_cp;
};
extern SET_PARAID tParaID[PARAID_MAX];
extern int ParaIDNum;

// 0 loaded; -1 neither opened nor created; -2 empty; -3 no memory; -4 short read.
int  mmd_menu_cfg_init(void);
void mmd_create_menufile(void);
