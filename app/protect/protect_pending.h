// protect_pending.h — the protection, switch and automation steps that the
// application frame calls, in their neutral form until their modules exist:
// inits succeed, periodic steps do nothing, flags read "not ready". Each
// function moves to its own module (and out of this file) when that is built.
#pragma once
#include <cstdint>

extern int g_sw_init;          // 1 once the switch objects are built; stays 0 here

int  sw_init(void);
int  sw_exit(void);
void sw_cal_app(void);         // 50 ms phasors and measurements
void sw_ext_init(void);
void protect_init(void);
void protect_polling(void);    // 5 ms protection cycle
void run_status_init(void);
void rmt_key_init(void);
void ProtectRelayInit(void);
void FA_Init(void);
int  FA_exit(void);
void FA_status_write(void);
void fa_g_init(void);
void fa_g_app_time(int arg);
int  plc_init(void);
int  plc_exit(void);
void plc_scan(int is_rec);
void app_action_result(void);
void app_yb_refresh(void);
int  bat_init(void);
int  bat_exit(void);
void bat_proc(void);

// The periodic-polling steps that read the protection state (automatic signal
// reset and remote-control time-outs) run inside the protection modules once
// those hold the state; until then they do nothing.
void app_polling_signal_reset(void);
void app_polling_yk_timeout(void);

// Channel factors of the phasor code (Q8: 256 = factor 1.0), as the running-settings
// build reads them, until the channel records g_ui exist: every channel 1.0.
// Writer: the calibration steps (main loop); nothing writes them here.
#include <cstdint>
constexpr int UI_PENDING_NUM = 64;
extern uint32_t g_ui_m2_factor_k[UI_PENDING_NUM];
uint32_t ui_get_m2_factor_k(int ch);   // 256 outside 0..63
// Factor with which a voltage setting of station channel id (0..15) is converted
// into channel units (256 = 1.0); 256 above 15.
float sw_v_m2_factor_k(int id);

// Battery activation: restarts the schedule from tRunPara.dTBatBegin. Until the
// battery module exists it only keeps the start it was given.
extern uint32_t g_bat_begin_pending;   // main loop
void bat_begin_time(void);
