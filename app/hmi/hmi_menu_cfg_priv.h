// hmi_menu_cfg_priv.h — what the folder's own files share of hmi_menu_cfg, beside its contract
// api/hmi_menu_cfg.h.
#pragma once
#include "api/hmi_menu_cfg.h"

// Cascade channel of a name: "网络" 0, "串口%d" number + 1 (above 11: -1), else 0.
int  get_chnl_index(const char* name);
void print_yparatable(void);
