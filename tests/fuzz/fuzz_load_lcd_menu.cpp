// The panel's menu configuration ("lcd_menu.csv") and the remote-parameter
// table built from its lines.
#include "fuzz_loader.h"
#include "hmi_menu_cfg.h"

FUZZ_LOADER("/app/data/lcd_menu.csv", 0, mmd_menu_cfg_init())
