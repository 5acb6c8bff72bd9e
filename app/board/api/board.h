// board.h — the door of app/board: sampling, digital I/O, calibration factors,
// channel map, sub-board bus and board LEDs. What the folder offers the other
// folders, piece by piece:
//   adc.h        the sample rings (decimated g_adc_dots, raw g_adc_dots_rec, their
//                times ts_adc_dots and counts), the tick counter dTCounter, prt_flag,
//                g_adc_sync, adc_init / adc_isr, the Fourier window addresses, dc_get
//   fourier.h    the 32-point transform fourier32_c and its tables, the measured
//                frequency freq_get and its amplitude source
//   dido.h       input images and histories (dido_di_is_on, dido_di_is_on_ts,
//                dido_di_hold), output requests dido_do and their 5 ms step
//                dido_do_poll, the loop tests, dido_init
//   dido_st.h    the per-input debounce and per-relay output records g_di_st, g_do_st
//   brd_chan.h   the board channel configuration built from the equipment
//                configuration (equ_init_later, equ_config_di_yd / _do_yd,
//                equ_get_ac_channel, the AC index tables)
//   factor.h     AC calibration factors and scale tables, "/app/data/acfactor.bin"
//   dcfactor.h   two-point DC calibration, "/app/data/dcfactor.bin"
//   can_app.h, can_prog.h   the sub-board bus and the program download over it
//   board_led.h  led_polling_5ms, the I/O board's LED outputs
//   led_stu.h    the LED state table g_led_stu (atomic bytes: the panel and
//                protection write, the LED outputs read every 5 ms)
//   cfg_shim.h   cfg_write_file_atomic, the atomic replacement of a stored file
//
// Who calls what from which thread:
// - process main thread at start-up, before the worker threads: the application
//   init table (equ_init_later, factor_init, dcfactor_init), then adc_init; the
//   lower layers' init table (quorlet) registers the sub-board bus (can_app_init).
//   The application exit table
//   (adc_exit, factor_exit, dcfactor_exit) runs after the threads stopped.
// - "di_do_adc" (SCHED_FIFO 99): dido_init once before its loop, then every 1 ms
//   adc_isr, which drains the co-processor's sample ring. For every raw sample the
//   debouncer runs (it records input events through soe_record_yx and writes the
//   switch records' input states through sw_di_set); after every decimated sample
//   protect_tbl_qd (app/protect) runs, every eighth one raises prt_flag. Then, when
//   prt_flag was raised, the same thread runs the 5 ms task (app/main
//   pit_5ms_main): the protection cycle, dido_do_poll, the logic, led_polling_5ms.
// - main loop: output requests (through app/protect sw_do, the panel's tests),
//   the loop tests dido_single_test / dido_auto_test (maintenance, panel), the
//   debounce and select-relay settings of a parameter rebuild (equ_config_di_yd,
//   equ_config_do_yd, dido_qd_set_keeptime), the factor setters and file writes of
//   the adjustment and the DC calibration (app/protect sw_adjust, called by the
//   maintenance protocol and the panel).
// - sub-board bus: can_task and the download run only on the thread of a caller
//   that runs can_task; the start-up runs none, so the bus stays idle.
//
// Who writes the shared state, and how the others read it:
// - Rings, counts, ts_adc_dots, dTCounter, prt_flag, g_adc_sync: adc_isr alone
//   (sampling thread). A slot is stored before the count that exposes it
//   (release); a reader on another thread loads the count first (acquire) and
//   reads only the slots before it: the 50 ms measurement path ("cal_thread")
//   and the 5 ms protection read the decimated ring, the fault recorder
//   ("_rcd_thread") and the earth-fault selection (5 ms) the raw ring, the
//   maintenance protocol (main loop) the decimated ring. dTCounter is read on every
//   thread (relaxed or acquire loads); prt_flag is taken by one exchange.
// - Input images g_di, histories and the debounce state of g_di_st: the sampling
//   thread alone; the 5 ms run status, voltage functions and logic, the panel
//   pages and the handheld tool (main loop) and the fault recorder ("_rcd_thread")
//   read them without a lock through dido_di_is_on / dido_di_is_on_ts; the event
//   recorder and the logic read g_di_st rows directly on their threads. The
//   configuration fields (`tm_filter`, `owner`, `type` of g_di_st, `us_keep` of
//   g_do_st) are filled at start-up; the main loop's parameter rebuild rewrites
//   `tm_filter` (equ_config_di_yd) and the select relay's `us_keep`
//   (dido_qd_set_keeptime).
// - Output requests g_do: any caller ORs its mask in (release) and raises
//   g_do_flag; the 5 ms task takes each mask with one exchange (acquire) and
//   drives the relays and the output records g_do_st (the loop tests switch relays
//   on their caller's thread).
// - Factors (g_ac_factor, g_dcfactor): loaded at start-up; rewritten only by the
//   adjustment and the DC calibration in the main loop (the AC adjustment holds
//   the 50 ms measurement task meanwhile).
// - freq_get: called by cal_thread, the 5 ms task (synchro-check, FA) and the
//   fault recorder; its last good values are atomics.
#pragma once

#include "adc.h"
#include "board_led.h"
#include "brd_chan.h"
#include "can_app.h"
#include "can_prog.h"
#include "cfg_shim.h"
#include "dcfactor.h"
#include "dido.h"
#include "dido_st.h"
#include "factor.h"
#include "fourier.h"
#include "led_stu.h"
