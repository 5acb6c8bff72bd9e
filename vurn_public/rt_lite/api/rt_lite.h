// rt_lite.h — the runtime layer's door: what vurn_public/rt_lite offers the other
// folders, one contract piece a line.
//
//   rt_printf.h  console output: the print ring, its drain thread, dumps, local time
//   rt_format.h  the bounded printf engine (rt::snprintf, rt::vsnprintf)
//   rt_stdlib.h  number parsing and single-precision functions (rt::strtol, rt::sqrtf ...)
//   rt_fix.h     Q16 fixed-point arithmetic, table sine/cosine, roots, FFT
//   rt_crc.h     CRC-16, Modbus CRC, the stored-file head, signatures and framed buffers
//   rt_le.h      little- and big-endian field helpers
//   rt_time.h    calendar record (rtc_time_t) and conversions
//   rt_strval.h  "key = value" reads out of a text in memory
//   rt_err.h     the error registry (self-diagnosis ids, error log 0)
//   rt_log.h     the five circular text logs under /app/data
//   rt_file.h    file wrappers, file helpers, the deferred sync countdown
//   rt_socket.h  socket wrappers and network-interface helpers
//   rt_fifo.h    single-producer single-consumer byte FIFO
//   rt_stat.h    timing statistics records
//   rt_env.h     the boot environment "/tmp/env.dat"
//   rt_console.h the console shell's init/exit and the statistics commands
//   pit_stat.h   the periodic-tick timing records and their console report
//   rt_hooks.h   g_rt_hooks: the watchdog item of the print thread and the console's
//                CAN report, rows the board drivers fill (vurn_bsp)
//   rt_run.h     the exit flag (quorlet_is_exit, raised once by the shutdown) and
//                the main-loop wake-up, polled by every looping thread
//
// Who calls what, from which thread:
//  - Pure, stateless, any thread without a lock (the SCHED_FIFO 99 sampling thread
//    included): rt_format, rt_stdlib, rt_fix, rt_crc, rt_le, rt_time, rt_strval.
//  - rt_printf and the dump helpers: any thread; the text is copied into the ring under
//    `printf_mutex`, held for that copy only. `g_print_to_net` and `g_print_time` are
//    atomics written by the debug monitor port (app/hmi net_maintain) and read by the
//    drain thread and print_msg without a lock; the debug port also registers the
//    network sink (rt_printf_set_net_send). quorlet calls rt_printf_flush at shutdown.
//  - rt_err_set / rt_err_clr / rt_err_test / rt_err_count: any thread (one short lock,
//    `g_err_mutex`; the class counts are atomics). rt_err_app: the main loop's step.
//  - rt_log: any thread; one semaphore per log serialises its records and batches.
//  - rt_file: any thread; the only state is the atomic `g_sync_cnt_ms`, re-armed by
//    every write and counted down by quorlet's deferred-sync thread (rt_sync_tick).
//  - rt_socket: the wrappers keep no state, any thread (telecontrol, maintenance and
//    debug port threads); interface, alias and route changes come from the network
//    set-up of app/telecontrol (Net_Init, run by the parameter rebuild). `g_net_num`
//    is a constant 4 that no one writes.
//  - rt_fifo: one producer thread and one consumer thread per FIFO (release/acquire
//    counters).
//  - rt_stat: each record is updated by its one owning thread, read by the printers
//    without a lock (relaxed atomics).
//  - rt_env: read once by env_init from the runtime init table, read-only afterwards.
//  - The init and exit entries (rt_printf_init, env_init, rt_console_init,
//    rt_socket_init, rt_err_init and their exits) are called only from quorlet's
//    runtime init table (the process's main thread, before the worker threads start)
//    and its exit table at shutdown. dt_cmd_rt / dt_cmd_rt_reset are called by the debug
//    monitor port's commands and once by the main-loop thread after SystemInit (app/main),
//    which registers the application's statistics reset just before
//    (rt_console_set_app_stat_reset).
#pragma once
#include "pit_stat.h"
#include "rt_console.h"
#include "rt_crc.h"
#include "rt_env.h"
#include "rt_err.h"
#include "rt_fifo.h"
#include "rt_file.h"
#include "rt_fix.h"
#include "rt_hooks.h"
#include "rt_format.h"
#include "rt_le.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "rt_socket.h"
#include "rt_stat.h"
#include "rt_stdlib.h"
#include "rt_strval.h"
#include "rt_time.h"
