// plat_thread.h — worker threads with the names, policies, priorities and CPU
// affinity the system asks for.
//
// The board runs them under a real-time kernel. Here the kernel may refuse a
// real-time policy (no permission) or the CPU (fewer cores): the thread then
// prints one line naming what was refused and runs with the default policy, so
// the program behaves the same, only without real-time guarantees.
#pragma once
#include <pthread.h>

struct PLAT_THREAD_ATTR {
    const char* name;      // set with prctl/pthread_setname_np (cut to 15 bytes)
    int policy;            // SCHED_OTHER, SCHED_FIFO or SCHED_RR
    int priority;          // real-time priority, ignored for SCHED_OTHER
    int cpu;               // CPU to pin to, -1 for any
    bool detached;
};

// Creates the thread. 0, or the pthread error number when the thread could not
// be created at all (a refused policy or affinity is not an error).
int plat_thread_create(pthread_t* tid, const PLAT_THREAD_ATTR* attr, void* (*fn)(void*), void* arg);

// Names the calling thread (cut to 15 bytes).
void plat_thread_set_name(const char* name);

// Nanosleep that resumes after signals until the time has passed.
void plat_sleep_us(long us);

// Off the board a test harness that drives time itself may take the sleeps over:
// the hook is asked first and returns non-zero when it handled the sleep (the
// caller then does not sleep), 0 to let the sleep happen. nullptr removes it.
typedef int (*PLAT_SLEEP_HOOK)(long us);
void plat_sleep_set_hook(PLAT_SLEEP_HOOK hook);
