// pit_5ms_priv.h — what the folder's own files share of pit_5ms, beside its contract
// api/pit_5ms.h: the declarations no other folder uses.
#pragma once
#include "api/pit_5ms.h"

extern uint32_t dwAppDT;      // dTCounter of the last working visit
extern uint32_t app_step;     // working visits since start

constexpr uint32_t APP_POLL_TICKS = 160;     // 100 ms at 1600 ticks per second

int  pit_156us_main(int arg);
void AppPolling(void);
