// app_main_priv.h — what the folder's own files share of app_main, beside its contract
// api/app_main.h: the declarations no other folder uses.
#pragma once
#include "api/app_main.h"

// The second mark of app_second_tick.
void app_second_mark_set(uint64_t us);   // where counting starts (the loop takes the clock)
void bkpt_isr(void);
