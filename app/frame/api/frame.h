// frame.h — what the application frame offers the other folders: the settings and
// parameters (stored, described, running), the event ring and its store, the
// telecontrol point table, the equipment configuration, the device time, the main
// loop's shared state and the hook table by which the frame tells the subsystems
// above it of a change. One line per piece:
//   run_set.h      the running settings TSET (pRunSet, runset_acquire / runset_release)
//   run_para.h     the running parameters tRunPara (channels, network, remote control)
//   set_store.h    stored settings, parameters, passwords, voltage quality, system data
//   set_table.h    the constant setting description tables and selection lists
//   set_file.h     the setting files for the offline tools
//   set_show.h     which rows of each setting table the panel shows (its menu
//                  configuration fills them, the settings builder reads them)
//   soe.h          the event ring g_soe_queue: soe_record_* in, soe_get / soe_ack out
//   soe_def.h      the event definitions and codes, argument names, the unit table
//   soe_save.h     the event store (EEPROM file, logs), g_soe_info
//   tbl.h          the point table "/app/data/iectable.bin" and "/tmp/rsc.bin"
//   tbl_link.h     the forwarding maps of cascaded points
//   tbl_rsc.h      the identity of the resource description
//   equ.h          the equipment configuration (board resources, slots, channels)
//   equ_keyword.h  the configuration keywords: the table, the shown name without
//                  the keyword (shield_str), the AC tele-signal marks
//   sys_time.h     the device's local time and setting it everywhere
//   upd_allow.h    the installer's permission for remote program updates
//   main_state.h   the main loop's seconds, restart countdown, check code, maintenance flags
//   frame_hooks.h  g_frame_hooks, the up-calls of the frame (filled by app/main)
//
// Who calls what from which thread, who writes what:
// - Start-up (main thread, before the worker threads): equ_init, tbl_create_rsc and
//   tbl_init from the application init table; tbl_exit, equ_exit from the exit
//   table. In between the equipment configuration, the point table, its forwarding
//   maps and the resource identity are read-only and read by every thread without a
//   lock (g_board_info status fields are refreshed by the board drivers in the main
//   loop). app/main fills g_frame_hooks at start-up; its rows are called only from
//   the main loop.
// - Settings: MakeRunSet in the main loop is the one writer; it publishes a copy
//   with one release store to the atomic pRunSet and raises bRunSetModify, which
//   the protection clears. The 5 ms protection task reads through pRunSet; a reader
//   that keeps a copy across a cycle (the recorder and history threads) takes it
//   with runset_acquire and gives it back with runset_release.
// - Parameters: MakeRunPara in the main loop writes tRunPara in place; the serial
//   channel threads and the IEC 104 socket threads read it without a lock, and act
//   on a changed channel (bInit) only through IEC_CommInit in the same main-loop pass.
// - Stored settings (set_store.h), setting files (set_file.h), the event store
//   (soe_save.h), the time (sys_time.h) and the update permission: main loop only,
//   no locks; sys_time_change (one minute on a caller's record) may run anywhere.
// - Event ring: soe_record_* from any thread (lock-free: the 1 ms sampling thread's
//   inputs, the 5 ms task's protection, logic and test generator, the main loop);
//   the consumers (soe_get, soe_ack, soe_save's store position) run in the main loop
//   only. g_soe_test: set by the debug port, cleared by soe_test (atomic).
// - Constant tables (set_table.h, soe_def.h): any thread; the only state is the
//   panel's display index and gb_yx_ac, and the zero thresholds of g_unit rewritten
//   by the parameter build, all in the main loop.
// - main_state.h: g_tick_secs written by the main loop, m_CodeCrc once by the init
//   table (both app/main),
//   g_restart_count in the main loop (remote control and the countdown), bMaintain
//   and bMaintain_test by the maintenance protocol in the main loop; readers on other
//   threads (the board LED outputs on the 5 ms task) take a plain int one thread writes.
#pragma once

#include "equ.h"
#include "equ_keyword.h"
#include "frame_hooks.h"
#include "main_state.h"
#include "run_para.h"
#include "run_set.h"
#include "set_file.h"
#include "set_show.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "sys_time.h"
#include "tbl.h"
#include "tbl_link.h"
#include "tbl_rsc.h"
#include "upd_allow.h"
