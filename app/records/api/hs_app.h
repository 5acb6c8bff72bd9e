// hs_app.h — the history store switched on and off, initialised and fed: the
// (re)initialisation (directories, record lists, the point-table check that can
// wipe the whole history, the per-kind set-up), the event and remote-control
// capture of the main loop, and the one-second tick on the 50 ms calculation
// thread (extremes, fixed-interval values, frozen energy, reverse energy, the
// user log's communication-error scan and drain).
//
// Threads: init_hs_file, refresh_soe_file and refresh_co_file run in the main
// loop; hisory_file_app on "cal_thread". The tick and the initialisation never
// overlap: both hold g_hs_tick_lock, and the initialisation clears
// hs_file_init_flag first.
#pragma once
#include <atomic>
#include <cstdint>

struct EVENT_STRUCT;
struct rtc_time_t;

constexpr int HS_START_PASSES = 50;             // 50 ms passes before the first tick
constexpr uint32_t HS_TICK_US = 1000000;        // tick period
constexpr int HS_EXV_REWRITE_S = 60;            // changed extremes are written at most once a minute

// Set by the running-settings build when the history setting (histrory_file_set)
// or its form (b_hisfile_format) changed; cleared by init_hs_file. Main loop.
extern int histrory_file_set;
extern int b_hisfile_format;
// History initialised; every producer waits for it. Writer: init_hs_file.
extern std::atomic<int> hs_file_init_flag;

// Re-initialises the history (b_new_dir: empty "/app/HISTORY/" first).
void init_hs_file(int b_new_dir);
// The point-table check word: 1 written, 0 failed / 0 equal, -2 differs, -1 unreadable.
int hs_write_iec_crc(void);
int hs_read_iec_crc(void);
// Captures of the main loop.
void refresh_soe_file(EVENT_STRUCT* ev);
void refresh_co_file(int master, int frametype, int op_type, uint16_t cp, int cot, int cmd);
// Every 50 ms pass of "cal_thread".
void hisory_file_app(void);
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
