// protect_pending.h — the protection, switch and automation steps that the
// application frame calls, in their neutral form until their modules exist:
// inits succeed, periodic steps do nothing, flags read "not ready". Each
// function moves to its own module (and out of this file) when that is built.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

extern int g_sw_init;          // 1 once the switch objects are built; stays 0 here

int  sw_init(void);
int  sw_exit(void);
void sw_cal_app(void);         // 50 ms phasors and measurements
void sw_ext_init(void);
void protect_init(void);
void protect_polling(void);    // 5 ms protection cycle
void protect_tbl_qd(void);     // sudden-change start check, per decimated sample (sampling thread)
// Run status: writes the defaults of unconfigured inputs into g_run_stu
// (run_stu.h) and the per-switch stand-in below, which the switch protection
// record's `run_stu` member replaces.
void run_status_init(void);
struct RUN_STU_SW;
extern RUN_STU_SW g_run_stu_sw_pending[];   // [SW_NUM_MAX]
void rmt_key_init(void);
void ProtectRelayInit(void);
void FA_Init(void);
int  FA_exit(void);
void FA_status_write(void);
void fa_g_init(void);
void fa_g_app_time(int arg);
void app_action_result(void);
void app_yb_refresh(void);
int  bat_init(void);
int  bat_exit(void);
void bat_proc(void);

// The periodic-polling steps that read the protection state (automatic signal
// reset and remote-control time-outs) run inside the protection modules once
// those hold the state; until then they do nothing.
void app_polling_signal_reset(void);
// Clears the remote execute flags of switch `sw` (0-based) for output `no`
// (1, 3, 5 close; 2, 4, 6 trip); nothing to clear until the protection state exists.
void sw_rmt_execute_clear(int sw, int no);

// Channel factor of channel ch (Q8: 256 = factor 1.0) as the running-settings
// build reads it: g_ui[ch].m2_factor_k, where 0 (not yet calibrated) and
// channels outside 0..63 read 1.0.
uint32_t ui_get_m2_factor_k(int ch);
// Factor with which a voltage setting of station channel id (0..15) is converted
// into channel units (256 = 1.0); 256 above 15.
float sw_v_m2_factor_k(int id);

// Battery activation: restarts the schedule from tRunPara.dTBatBegin. Until the
// battery module exists it only keeps the start it was given.
extern uint32_t g_bat_begin_pending;   // main loop
void bat_begin_time(void);

// Analogue channel records (64): the fields the event store reads when it takes
// the fault values of an event. The phasor module's full record replaces this
// one; until then every channel reads magnitude 0.
constexpr int UI_CHN_NUM = 64;
struct ui {
    uint32_t m2[16];          // squared magnitudes: [0] fundamental, [1] second harmonic
    int64_t m2_factor_k;      // input-range scale, 8 fraction bits (256 = 1.0); 0 until built
};
extern ui g_ui[UI_CHN_NUM];

// R.m.s. magnitude of channel ch (Q16, channel units) and its primary factor,
// as the phasor module will publish them (`e`, `e_ps`): here the root of the
// squared magnitude over the range factor, and factor 1.0.
uint32_t ui_get_e(int ch);
float ui_get_e_ps(int ch);
// Signal reset of the protection: clears the reclose and fault latches of switch
// `sw` (0 all) and their LEDs / resets the signals of switch `sw` (0 all; flag 1
// the cascaded devices too). Nothing to reset until the protection state exists.
void ResetHzLed(int sw);
void SignalReset(int sw, int flag);

// Station logical output `no` (0..31), type 0 off, 1 on, 2/3 select relay off/on;
// no outputs are mapped here: 0.
int  sw_do_pub(int no, int type);
// Name of a remote-control master by its id; "--" until the channels are named.
const char* get_yk_owner(int id);
// Name of command source `index` (0..12: "--", the six serial ports, "1#网络" ..
// "5#网络" for network channels 11..15 as 7 + network index, "本地维护"); "--"
// outside the table.
const char* get_comm_name(int index);
