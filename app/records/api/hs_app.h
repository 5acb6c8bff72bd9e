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

// Set by the running-settings build when the history setting (histrory_file_set)
// or its form (b_hisfile_format) changed; cleared by init_hs_file. Main loop.
extern int histrory_file_set;
extern int b_hisfile_format;
// History initialised; every producer waits for it. Writer: init_hs_file.
extern std::atomic<int> hs_file_init_flag;

// Re-initialises the history (b_new_dir: empty "/app/HISTORY/" first).
void init_hs_file(int b_new_dir);
// Captures of the main loop.
void refresh_soe_file(EVENT_STRUCT* ev);
void refresh_co_file(int master, int frametype, int op_type, uint16_t cp, int cot, int cmd);
// Every 50 ms pass of "cal_thread".
void hisory_file_app(void);
