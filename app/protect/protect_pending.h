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
void protect_tbl_qd(void);     // sudden-change start check, per decimated sample (sampling thread)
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

// Station-side measured values (the station side's ac_in, signed Q16) that the
// GPS receiver and the other station sources write. Held here, one value per
// row, until the switch objects own them. Writer: main loop; readers read
// without a lock.
constexpr int SW_PUB_AC_NUM = 39;
void    sw_pub_ac_set(int index, int64_t q16);   // rows 0..38; others ignored
int64_t sw_pub_ac_get(int index);                // 0 for a row out of range
