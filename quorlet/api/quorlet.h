// quorlet.h — process start-up, worker threads and shutdown of the terminal.
//
// main runs the board, runtime and application init tables in order, creates
// the five worker threads (soft-interrupt 100 ms, main loop, 1 ms sampling,
// 50 ms calculation, deferred sync) and sleeps; SIGINT runs quorlet_exit, which
// stops the network threads, raises the exit flag, waits for the flag-polling
// threads and runs the exit tables. Writers: the exit flag is written by the
// shutdown only; SystemInit_finish_flag by the main-loop thread only.
//
// The door of quorlet: this header is the folder's whole contract.
// Who calls what, from which thread:
//  - quorlet_is_exit: any thread, no lock (an acquire load of the exit flag); the
//    main loop, the serial channel threads, the print drain and the co-processor log
//    copy poll it and end their loops once it is set.
//  - quorlet_exit: the SIGINT path of the process entry (and tests); a second call
//    does nothing.
//  - SystemInit_finish_flag: stored (release) once by the main-loop thread (app/main)
//    when SystemInit is done; the sampling thread (di_do_adc) and cal_thread wait for
//    it (acquire) before they start their work.
//  - mainloop_wakeup: any thread that hands the main loop work (events, channels,
//    IEC 104 links, security layer); it does nothing, the main loop being periodic.
//  - szTool: constant text (the maintenance port's login answer names it).
//  - The thread table QX_DTU_PTHREAD_TAB, sync_tid and quorlet_set_thread_create are
//    quorlet's own start-up (and its tests'); kernel_callback is one pass of the
//    soft-interrupt thread.
#pragma once
#include <atomic>
#include <pthread.h>

#include "plat_thread.h"

typedef int (*INIT_FUNC)(void);

constexpr int QX_DTU_PTHREAD_NUM = 8;

extern std::atomic<bool> SystemInit_finish_flag;     // writer: main-loop thread
extern pthread_t QX_DTU_PTHREAD_TAB[QX_DTU_PTHREAD_NUM];
extern pthread_t sync_tid;
extern const char szTool[];

void quorlet_exit(int signo);
int  quorlet_is_exit(void);
void* mainloop_wakeup(void* arg);  // main loop is purely periodic: does nothing

// Thread creation used by quorlet_main; a test may put a failing one in place.
typedef int (*QUORLET_THREAD_CREATE)(pthread_t*, const PLAT_THREAD_ATTR*, void* (*)(void*), void*);
void quorlet_set_thread_create(QUORLET_THREAD_CREATE fn);

// One pass of the soft-interrupt thread's body.
int kernel_callback(void);
