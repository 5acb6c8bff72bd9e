// main.h — what the roof offers: the application's start-up and its two periodic
// bodies, which the process entry (quorlet) runs. It knows every subsystem; no
// subsystem calls up into it: the lower folders call rows of tables that
// app/main fills with constant initialisers (app_hooks.cpp): the frame's
// notifications g_frame_hooks, the records' needs of the telecontrol
// g_records_hooks, the channel manager's engine rows g_iec_engine_hooks (the GPS
// receiver). SystemInit_finish_flag (app_main.h) is stored once by the main-loop
// thread after SystemInit; the sampling thread and cal_thread wait for it. One
// line per piece:
//   app_main.h  the init and exit tables (g_app_init_func), app_init, app_exit,
//               SystemInit, the 100 ms main loop app_main and app_main_running
//   pit_5ms.h   the 5 ms task pit_5ms_main, the system-data comparison
//               (system_check_proc, sysDataSt, sysDataSavetick)
//
// Who calls what from which thread:
// - app_init: the process entry's main thread, before any worker thread exists
//   (tests may replace rows of g_app_init_func before it). app_exit: the shutdown,
//   after the main loop has left on the exit flag (app_main_running false).
// - app_main: the body of the main-loop thread "app_main thread"; the loop's
//   statistics and its seconds (g_tick_secs, main_state.h) are written there alone.
//   The program's check code (m_CodeCrc) is written once, by Get_Code_CRC in the
//   init table.
// - pit_5ms_main: "di_do_adc" (SCHED_FIFO 99), every eighth decimated sample.
//   The polling steps, system_check_proc among them, and sysDataSt /
//   sysDataSavetick belong to the main loop.
#pragma once

#include "app_main.h"
#include "pit_5ms.h"
