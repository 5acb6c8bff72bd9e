// hs_app_priv.h — what the folder's own files share of hs_app, beside its contract
// api/hs_app.h: the declarations no other folder uses.
#pragma once
#include "api/hs_app.h"

constexpr int HS_START_PASSES = 50;             // 50 ms passes before the first tick
constexpr uint32_t HS_TICK_US = 1000000;        // tick period
constexpr int HS_EXV_REWRITE_S = 60;            // changed extremes are written at most once a minute

// The point-table check word: 1 written, 0 failed / 0 equal, -2 differs, -1 unreadable.
int hs_write_iec_crc(void);
int hs_read_iec_crc(void);

// One tick's work at local time `now` (the tick calls it once a second).
void hs_tick_once(const rtc_time_t& now);
// Reverse energy: entries captured (0..8), appended to flowrevList.
int get_flowrev_data(void);
// The tick's reverse-energy step on its own.
void refresh_flowrev_file(void);
// List set-ups of the initialisation.
void init_his_db(void);
void init_his_soe_db(void);
void init_his_co_db(void);
void init_his_flowrev_db(void);
void init_his_log_db(void);
// Deletes a history directory tree with unlink/rmdir, following no link; only
// "/app/HISTORY/" and "/app/HIS_DB_INFO" (under the root) are accepted.
// 0, -1 refused, -2 a part could not be removed.
int rt_file_deldir(const char* dir);
// 1 when the text holds two consecutive bytes with bit 7 set.
int is_chinese(const char* text);

// Tests: forget the first-tick states and the start-up pass count, as at program start.
void hs_app_reset_run_state(void);
