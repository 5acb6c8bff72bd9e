// records.h — what the records folder offers the other folders: the fault
// recorder, the history store under "/app/HISTORY/" with its record lists, the
// file services' directory access and the user log. One line per piece:
//   rcd.h       the fault recorder: rcd_start (a recording request), the maintenance
//               listing of "/app/COMTRADE/" (rcd_get_list_name into wave_name,
//               rcd_check_ok), the slot ring g_rcd and its start and stop
//   hf_dir.h    listings, numbered files and whole-file loads for the file services,
//               the access checks of a master's request, the history directories
//   hs_app.h    the history store switched, (re)initialised and fed: init_hs_file,
//               the event and remote-control captures, the one-second tick
//   hs_file.h   the seven history kinds, their file names (p_his_file) and directories
//   hs_dated.h  the dated kinds (EXV, FIXPT, FRZ): captures and the working record exv_rcd
//   hs_list.h   the record-list store (fixed-size records in persistent rings)
//   hs_log.h    the user log: load_hs_log_rcd queues an entry, the tick files it
//   records_hooks.h  g_records_hooks: what the records need of the telecontrol
//               (new-recording notice, channel error counters, fixed information),
//               rows app/main fills; the recorder and history threads call them
//
// Who calls what from which thread:
// - rcd_start: the 5 ms protection task on "di_do_adc" (protection, feeder
//   automation) and the main loop (maintenance protocol), under g_mutex. The
//   recorder's own threads "_rcd_thread" (collection) and "_rcd_writefile_t"
//   (files) take the slots on through each slot's atomic `state` and the atomics
//   rcd_head (requesters, under g_mutex) and rcd_tail (the writer).
//   rcd_get_list_name / rcd_check_ok and wave_name: main loop only (maintenance,
//   file transfer).
//   rcd_init / rcd_exit and hf_init / hf_exit: the init and exit tables (app/main).
// - hf_dir.h: any thread; no state besides the file system. The telecontrol file
//   services call it from the main loop.
// - History: init_hs_file, refresh_soe_file and refresh_co_file run in the main
//   loop; hisory_file_app is the one-second tick on "cal_thread" (50 ms). The tick
//   and the (re)initialisation never overlap (both hold g_hs_tick_lock; the
//   initialisation clears the atomic hs_file_init_flag first). histrory_file_set
//   and b_hisfile_format are plain ints written by the settings rebuild's hook and
//   cleared by init_hs_file, both in the main loop. p_his_file names are rewritten
//   by the (re)initialisation and read by the file services, both in the main loop.
// - Record lists: no lock; soeList and coList belong to the main loop, flowrevList
//   and logList to the history tick.
// - User log: load_hs_log_rcd from any thread (5 ms task, main loop, cal_thread,
//   maintenance and debug port threads); entries cross in log_st under the short
//   lock g_log_lock, the history tick is the one consumer. log_flag.com_err is
//   set by the tick's scan and by the telecontrol engines (log_com_err_open,
//   log_com_err_close, main loop), always under that lock.
// - The recorder and the history read the running settings through
//   runset_acquire / runset_release (app/frame run_set.h) from their own threads.
#pragma once

#include "hf_dir.h"
#include "hs_app.h"
#include "hs_dated.h"
#include "hs_file.h"
#include "hs_list.h"
#include "hs_log.h"
#include "rcd.h"
#include "records_hooks.h"
