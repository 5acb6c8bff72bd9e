// quorlet.h — process start-up, worker threads and shutdown of the terminal.
//
// main runs the board, runtime and application init tables in order, creates
// the five worker threads (soft-interrupt 100 ms, main loop, 1 ms sampling,
// 50 ms calculation, deferred sync) and sleeps; SIGINT runs quorlet_exit, which
// stops the network threads, raises the exit flag, waits for the flag-polling
// threads and runs the exit tables. The exit flag and its poll (quorlet_is_exit)
// live in the runtime layer (rt_run.h), the start-up finished flag with its
// writer, the main loop (app_main.h): the threads below poll them without
// reaching up into the entry.
//
// The door of quorlet: this header is the folder's whole contract.
// Who calls what, from which thread:
//  - quorlet_exit: the SIGINT path of the process entry (and tests); a second call
//    does nothing.
//  - The thread table QX_DTU_PTHREAD_TAB, sync_tid and quorlet_set_thread_create are
//    quorlet's own start-up (and its tests'); kernel_callback is one pass of the
//    soft-interrupt thread.
#pragma once
#include <atomic>
#include <pthread.h>

#include "plat_thread.h"

typedef int (*INIT_FUNC)(void);

constexpr int QX_DTU_PTHREAD_NUM = 8;

extern pthread_t QX_DTU_PTHREAD_TAB[QX_DTU_PTHREAD_NUM];
extern pthread_t sync_tid;

void quorlet_exit(int signo);

// Thread creation used by quorlet_main; a test may put a failing one in place.
typedef int (*QUORLET_THREAD_CREATE)(pthread_t*, const PLAT_THREAD_ATTR*, void* (*)(void*), void*);
void quorlet_set_thread_create(QUORLET_THREAD_CREATE fn);

// One pass of the soft-interrupt thread's body.
int kernel_callback(void);
