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
//  - The thread table, its creation step and the soft-interrupt pass are the
//    entry's own (quorlet_priv.h).
#pragma once
#include <atomic>
#include <pthread.h>

#include "plat_thread.h"

typedef int (*INIT_FUNC)(void);

void quorlet_exit(int signo);

