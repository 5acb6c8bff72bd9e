// hs_log_priv.h — what the folder's own files share of hs_log, beside its contract
// api/hs_log.h: the declarations no other folder uses.
#pragma once
#include "api/hs_log.h"

constexpr int LOG_CAT_NUM = 11;           // categories 1..11

constexpr int LOG_SERIAL_NUM = 11;

// Category names, index id - 1.
extern const char* const log_str_list[LOG_CAT_NUM];

// Communication-error scan (once a second): opens an episode (category 3, value 1)
// for every channel whose error-frame counter is non-zero.
void log_rcd_com_err_set(void);
// Closes the episode of channel chnl (category 3, value 0).
void log_rcd_com_err_rst(int chnl);
