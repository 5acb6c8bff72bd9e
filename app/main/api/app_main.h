// app_main.h — the application's init and exit tables, the system
// initialisation and the 100 ms main loop "app_main_loop".
//
// app_drop_temporaries is the start's first step (quorlet_main runs it before
// the board's and the runtime's init tables start the timer, watchdog, print and
// console threads, so no write or move is under way): it deals with what a
// power cut left beside the terminal's files in every directory its writes and
// moves land in (rt_file_drop_temps with hf_written_name, and the history's
// hs_drop_temporaries), before any module lists, counts or serves one and
// before the recorder's start removes half recordings: a move's whole file takes
// its name, the rest of the terminal's own temporaries are removed, a user's file
// of a like name stays. app_init runs the init table, with the board's and the
// runtime's threads already running; app_main is the body of the main-loop
// thread; app_exit is run by the shutdown after the main loop has left (it ends
// on the exit flag, so it never runs into released data).
// Writers: the loop statistics: main-loop thread. The loop's shared state
// (g_tick_secs, g_restart_count, m_CodeCrc) is the frame's (main_state.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "main_state.h"   // the loop's seconds, restart countdown, check code, maintenance flags

struct app_init_t {
    int (*func)(void);
    char init_name[32];
    uint32_t err_code;
};

extern std::atomic<bool> SystemInit_finish_flag;     // writer: main-loop thread

constexpr int APP_INIT_NUM = 14;
extern app_init_t g_app_init_func[APP_INIT_NUM];   // rows may be replaced by tests

// The count of temporaries removed; one console line each for the count removed
// ("启动: 删除断电遗留的临时文件N个") and the count put at their names, when not 0.
int  app_drop_temporaries(void);
int  app_init(void);
int  app_exit(void);
void SystemInit(void);
int  app_main(void* arg);
bool app_main_running(void);   // true while the main loop has not left on the exit flag

// The main loop's seconds: a pass that starts more than 1 s after the second
// mark counts one second (at most one per pass) and runs the delayed-restart
// countdown. `us0` is the pass start on the hardware microsecond clock.
void app_second_tick(uint64_t us0);
int  Get_Code_CRC(void);
