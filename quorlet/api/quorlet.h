// quorlet.h — process start-up, worker threads and shutdown of the terminal.
//
// main runs the board, runtime and application init tables in order, creates
// the five worker threads (soft-interrupt 100 ms, main loop, 1 ms sampling,
// 50 ms calculation, deferred sync) and sleeps; SIGINT runs quorlet_exit, which
// stops the network threads, raises the exit flag, waits for the flag-polling
// threads and runs the exit tables. Writers: the exit flag (rt_run.h) is
// written by the shutdown only; SystemInit_finish_flag (app_main.h) by the
// main-loop thread only.
#pragma once
#include <atomic>
#include <pthread.h>

#include "plat_thread.h"

typedef int (*INIT_FUNC)(void);

struct init_t {
    INIT_FUNC func;
    int err_code;          // error id raised with argument 0 when func fails
};

constexpr int QX_DTU_PTHREAD_NUM = 8;

extern pthread_t QX_DTU_PTHREAD_TAB[QX_DTU_PTHREAD_NUM];
extern pthread_t sync_tid;

int  quorlet_main(void);           // the body of main (tests drive it in-process)
void quorlet_exit(int signo);

int rt_init(void);
int rt_exit(void);
int bsp_init(void);
int bsp_exit(void);

// Thread creation used by quorlet_main; a test may put a failing one in place.
typedef int (*QUORLET_THREAD_CREATE)(pthread_t*, const PLAT_THREAD_ATTR*, void* (*)(void*), void*);
void quorlet_set_thread_create(QUORLET_THREAD_CREATE fn);

// One pass of the soft-interrupt thread's body.
int kernel_callback(void);
