// protect.h — the door of app/protect: the switch objects, the analogue channels,
// protection, reclosing, feeder automation, the programmable logic, remote control
// and signal reset. What the folder offers the other folders, piece by piece:
//   sw_obj.h      switch records g_sw (switch 1..31) and g_sw_pub (station), their
//                 name and description tables, sw_init, the 50 ms pass sw_cal_app,
//                 sw_di_get / sw_di_set
//   sw_ui.h       analogue channel records g_ui, ui_ld / ui_st, the channel getters
//   sw_mea.h      the measurement getters (GetRmtMeaVal, GetRmtYxVal, GetRmtDdVal,
//                 FreshMeaPub / FreshMeaSw) and the telemetry test override
//   sw_do.h       logical output commands sw_do / sw_do_pub
//   sw_adjust.h   automatic AC adjustment and the two DC calibration steps
//   run_stu.h     station run status g_run_stu, per-switch RUN_STU_SW, run_stu_get /
//                 run_stu_set, app_action_result
//   protect_rec.h protection state: TRELAY_T per switch in g_tRelay, rly_word_load /
//                 rly_word_store, protect_init, fa_fun_true
//   time_relay.h  the time relay TIMERELAY; relay_elem.h the comparison elements
//   relay_init.h  relay thresholds at start-up and after a settings rebuild
//   pro_oc.h, pro_fsx.h, pro_vol.h   current stages, inverse time, voltage
//                 functions (pt_yc_abnormal)
//   pro_reset.h   signal reset requests (ResetHzLed, SignalReset), automatic reset
//   fa.h          voltage-time feeder automation, its state file
//   fa_goose.h, fa_gse.h   distributed feeder automation, its GOOSE layer
//   plc.h         logical points g_lp, logic records g_plc, double points
//   rmt_ctrl.h    remote control (RemoteCtrl, ResetRctrl) and the test hooks
//   bat.h         battery activation
//   this header   the 5 ms cycle protect_polling, the sudden-change start
//                 protect_tbl_qd, the settings reference prt_set_ref
//
// Who calls what from which thread:
// - "di_do_adc" (SCHED_FIFO 99), every 1 ms: the board's sampling (adc_isr) runs the
//   input debouncer for every raw sample, which writes the input states of the
//   switch records through sw_di_set (relaxed byte stores) and records the input
//   events (the event recorder settles the double points, plc_db_soe); after every
//   decimated sample it calls protect_tbl_qd. The first sample builds the logic
//   (plc_init). When a pass's samples raised prt_flag (every eighth decimated
//   sample) the same thread runs the 5 ms task after adc_isr (app/main
//   pit_5ms_main): protect_polling (phasors sw_cal_protect, run status, elements,
//   reclosing, FA, earth-fault selection zuze_pro, outputs), then the board's
//   output step, then plc_scan. So the 1 ms and 5 ms paths never overlap.
// - "cal_thread", every 50 ms: sw_cal_app (measurement path of g_ui, published
//   values of g_sw / g_sw_pub), then the history tick, which reads and writes the
//   energy values `dd`.
// - start-up: the application init table on the process's main thread (sw_init,
//   plc_init, bat_init), then SystemInit at the head of the main-loop thread
//   (protect_init, sw_ext_init, run_status_init, rmt_key_init, ProtectRelayInit,
//   FA_Init, fa_g_init), before SystemInit_finish_flag lets the sampling and
//   measurement threads into their loops; the exit table (bat_exit, plc_exit,
//   sw_exit, FA_exit) once they and the main loop have stopped.
// - main loop (100 ms, AppPolling and the engines): telecontrol, panel, handheld
//   tool and maintenance protocol call RemoteCtrl / ResetRctrl, SignalReset /
//   ResetHzLed (posted; the 5 ms task runs them at its next pass), sw_do / sw_do_pub,
//   the sw_mea getters, sw_auto_adjust and the DC steps, bat_active / bat_act_off;
//   the loop runs FA_status_write every pass and, through AppPolling,
//   app_action_result, app_polling_signal_reset, app_yb_refresh, bat_proc,
//   fa_g_app_time, rmt_tq_check and sw_rmt_execute_clear.
// - thread "goose" (when "/app/data/goose.cfg" configures it): the GOOSE layer; it
//   meets the protection task only in the atomic words of tFAg.
//
// Who writes the shared state, and how the others read it:
// - g_sw / g_sw_pub: input states `di` [0..31] by the 1 ms debouncer, the event
//   rows `di` [32..] by the event recorders of the sampling thread and the main
//   loop, the fault values and extremes by the 5 ms protection, the measured values
//   `ac_in` by cal_thread, the cascaded and Modbus values and inputs by the main
//   loop (telecontrol engines), the energies `dd` by cal_thread (history). One writer
//   per field; stores and loads are relaxed atomics (ui_st / ui_ld, __atomic_*):
//   the telecontrol, panel and maintenance (main loop) read through the sw_mea
//   getters or ui_ld, the event recorder and the point table (app/frame) read them
//   on the thread they run on. Configuration indices (`ac_cfg_index`,
//   `di_cfg_index`) are written only by sw_init, which holds g_sw_init at 0 while
//   it builds (the sudden-change start and the protection cycle skip until 1).
// - g_tRelay: the 5 ms protection cycle and the earth-fault selection it calls
//   (app_public/xdljd, same thread) are its writers; the main loop's output
//   commands and remote control write only the command flags of uRmtSW and the
//   close / trip supervision flags bHz_Doing / bTz_Doing (relaxed atomics).
//   Readers on other threads (the panel's LED rules and pages, the FA state file:
//   main loop) take bytes and whole flag words with relaxed loads (rly_word_load,
//   fa_state_load); no lock.
// - g_run_stu: written by the 5 ms run-status check and keypad; the main loop
//   writes the action flags (pubdz, dz, gl ...); the panel and handheld tool post
//   the request bytes (mb_yuk, mb_hz, mb_fz, button_on) with run_stu_set, which
//   the 5 ms task takes with one atomic exchange, and (with remote control) the
//   unlock key rmtjs, which the FA consumes in its pass; the IEC 104 threads set
//   their communication-LED bytes the same way. Readers on every thread take single
//   bytes with run_stu_get.
// - g_ui: `ri`, `m2`, `fz` by the 5 ms protection path, `e`, `p` by cal_thread,
//   the factors by the main loop's adjustment (sw_cal_hold keeps cal_thread out);
//   all through ui_st / ui_ld.
// - g_lp / g_plc results and double-point values: written by the sampling thread
//   (logic build, plc_scan, plc_db_soe) with atomic stores; the event store and the
//   point table read them in the main loop.
//
// This header itself: the 5 ms protection cycle and the sudden-change start.
//
// protect_polling runs in the 5 ms task on the sampling thread: it refreshes the
// protection phasors, applies rebuilt settings to the time relays, runs the run
// status and then, switch after switch, the local close and open requests, the
// elements, the start detection and the group state machine that starts,
// evaluates and resets the overcurrent stages and drives the trip output.
// protect_tbl_qd runs on the same thread after every decimated sample (1600 per
// second), so the two never overlap. All times are ticks of dTCounter.
//
// While the error registry holds any error, the cycle stops after the run-status
// step: no element runs, no start is detected, no output is driven.
//
// Requests other threads post (the panel's g_run_stu.mb_yuk, mb_hz, mb_fz,
// button_on; the handheld tool's g_tPDA flags) are single bytes the cycle takes
// with one atomic exchange, so a request set meanwhile is never lost.
#pragma once
#include <cstdint>

#include "bat.h"
#include "fa.h"
#include "fa_goose.h"
#include "fa_gse.h"
#include "plc.h"
#include "pro_fsx.h"
#include "pro_oc.h"
#include "pro_reset.h"
#include "pro_vol.h"
#include "protect_rec.h"
#include "relay_elem.h"
#include "relay_init.h"
#include "rmt_ctrl.h"
#include "run_stu.h"
#include "sw_adjust.h"
#include "sw_do.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "time_relay.h"

struct TSET;

constexpr uint16_t GZ_RUN = 0xAA08;     // group running

// The settings copy a protection element or output command reads: the pass's copy
// on the thread running a pass, else one acquired for the call.
struct prt_set_ref {
    const TSET* s;
    bool own;
    prt_set_ref();
    ~prt_set_ref();
    prt_set_ref(const prt_set_ref&) = delete;
    prt_set_ref& operator=(const prt_set_ref&) = delete;
};

// 0 after a full pass and on the first call (which only latches the tick); -1
// when an error is registered.
int protect_polling(void);
// The sudden-change start: 0.
int protect_tbl_qd(void);
