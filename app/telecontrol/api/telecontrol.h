// telecontrol.h — the door of app/telecontrol: what the telecontrol folder
// offers the other folders. Outside files include the piece they use; this
// header names them all and says who may use what from which thread.
//
// Pieces:
//   iec_comm.h      serial channels 0..10: start-up (IEC_CommInit), the main-loop
//                   step IECCommTask, channel records, the panel channel's thread,
//                   frames queued by other engines (GPS), line test, traces,
//                   g_iec_engine_hooks: engines of modules built on the channels
//                   (the GPS receiver, protocol 10), rows app/main fills
//   iec101.h        IEC 101 outstation: instance, engine entry points, GPRS info, traces
//   iec104.h        IEC 104 outstation link layer: instances g_t104, receiver,
//                   the main-loop step IEC104_Ether_App, queueing, trace switch
//   iec104_app.h    IEC 104 application layer: ASDU dispatch and event sending
//   net_104.h       IEC 104 servers' sockets (start, stop, closing requests) and
//                   the network set-up Net_Init
//   lnk.h           cascade master: relayed commands (lnk_master_yk), signal reset
//                   of the cascaded devices, IEC 104 client start and stop, test files
//   modbus.h        Modbus RTU master: instance and engine steps
//   sec_iec.h       security extension: receiver, wrapping, supervision sec_app
//   esam.h          security-chip commands (version, signing, encryption)
//   iec_svc.h       shared services: preset and log records of the engines,
//                   parameter lookup iec_par_find, the area count IEC_SECTION_MAX
//                   (the area switch the engines call, m_dstsection and
//                   mmd_changesection, is the panel's: hmi_set.h)
//   iec_fixed.h     fixed information: the table, its build, the print, its items
//                   as text (set_get_fixed_arg, set_get_fixed_args_sz)
//   iec_transfile.h transferable-file table, the tools' private file transfer and
//                   the stored copy of a received setting file (set_save_data_file)
//   iec_event.h     event extraction for the spontaneous ASDUs
//   iec_rcdname.h   record-name notice: new recordings announced to the masters
//   iec_queue.h     record queue QTYPE
//   s_stat.h        channel counters
//   sxyb.h          AT-command helpers for a modem
//   iec_msginfo.h   no longer offers anything: frame classification is internal
//
// Who calls what, from which thread:
// - Start-up, on the main-loop thread before its first pass (app/main
//   SystemInit): iec_init_fixedset, net_104_init, net_104link_init. The
//   running-parameter rebuild (app/main's hook, main loop): net_104_set_sock_closing,
//   IEC_CommInit, Net_Init, iec_init_fixedset.
// - Main loop (app/main, 100 ms): IECCommTask, IEC104_Ether_App, sec_app.
//   Also in the main loop: app/hmi's maintenance protocol (com_trans_file, the
//   file_* checks, g_file_save, uart_232_485_test, uart_test_begin and
//   uart_test_flag), debug monitor (lnk_read_test_file, lnk_write_test_file,
//   iec_printfixedset), panel (s_stat_get, IEC101_PH_GprsInfo, tGprsInf,
//   getIecLink101Status, g_bCommStatus, uart_isr_thread_create for the panel
//   channels); app/protect's remote control (lnk_master_yk); app_public/sys_api
//   (iec_par_find); app_public/gps's channel step, run by IECCommTask
//   (iec_sendbuf_put).
// - 5 ms protection task: app/protect's signal reset of the cascade
//   (SignalReset_now with blnk, from the run-status check and the feeder
//   automation, and the resets posted from other threads) calls lnk_rst_set,
//   which raises one atomic request; the main loop's next cascade engine pass
//   sets each link's `brst` flag from it, and the polling reads and clears it.
// - cal_thread (the history's one-second tick): s_stat_rx_errframe_rc.
// - Recorder's writer thread (app/records): iec_commadd_rcd; each record-name
//   queue takes its own lock, an IEC 101 channel's also the channel's lock.
// - Any thread: the fixed information's text getters (set_get_fixed_arg,
//   set_get_fixed_args_sz: the panel, the recorder, the history files, the
//   security layer; they copy the terminal copy under its lock), the s_stat
//   getters (atomic counters).
// - Shutdown (quorlet's exit, on its own thread): net_104_exit, net_104link_exit.
//
// Globals others read or write:
// - g_print_101, g_print_104, g_print_lnk, g_print_comm_raw, g_print_port:
//   trace switches, atomics written by app/hmi's debug monitor, read by the
//   engines on their threads.
// - uart_test_begin: atomic, set by the maintenance protocol and read by the
//   transfer threads; uart_test_flag: atomics the transfer threads set during
//   the line test, read by the maintenance protocol (main loop).
// - g_bCommStatus: atomic, written in the main loop (IECCommTask, the IEC 104
//   engine step), read by the LED rules (main loop).
// - tGprsInf, g_file_save: plain, main loop only.
// - g_file_item: the transferable-file table, never written at run time.
// - The channel records g_tRsComm, g_tRsIEC, g_iec_chnl, the IEC 104 instances
//   g_t104 and their sockets' flags (g_104_client, g_net_reinit,
//   g_net_104_close_flag), the cascade links and relay slots (g_link_104,
//   g_link104_init_ok, g_lnk_yk, g_link_par) and g_sec_lnk are used outside
//   only by tests, benchmarks and fuzzing harnesses; their hand-over rules are
//   in their pieces' head comments (send and receive flags with release/acquire,
//   the channel's lock).
#pragma once

#include "esam.h"
#include "iec101.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec_comm.h"
#include "iec_event.h"
#include "iec_fixed.h"
#include "iec_msginfo.h"
#include "iec_queue.h"
#include "iec_rcdname.h"
#include "iec_svc.h"
#include "iec_transfile.h"
#include "lnk.h"
#include "modbus.h"
#include "net_104.h"
#include "s_stat.h"
#include "sec_iec.h"
#include "sxyb.h"
