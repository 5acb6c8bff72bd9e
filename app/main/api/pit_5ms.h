// pit_5ms.h — the 5 ms task of the sampling thread and the periodic
// application polling of the main loop.
//
// pit_5ms_main runs on "di_do_adc" (SCHED_FIFO 99) every eighth decimated
// sample. AppPolling runs in the main loop every pass and works at most once
// per 160 ticks (100 ms of sample time), one of five housekeeping steps per visit.
#pragma once
#include <cstdint>

#include "pro_reset.h"   // dTRstTime, the automatic signal-reset timer's restart tick

extern uint32_t sysDataSavetick;   // g_tick_secs of the last system-data comparison
struct SYSTEM_DATA;
extern SYSTEM_DATA sysDataSt;      // the system data as last stored

int  pit_5ms_main(int arg);
void system_check_proc(void);
