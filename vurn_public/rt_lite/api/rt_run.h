// rt_run.h — the process's exit flag and the main-loop wake-up, the two things
// the flag-polling threads of every floor ask of the start-up. They sit in the
// runtime layer so those threads poll them without reaching up to the process
// entry; the shutdown (quorlet_exit) raises the flag, once.
//
// Writer of g_exit_flag: quorlet_exit only; any thread reads it.
#pragma once
#include <atomic>

extern std::atomic<int> g_exit_flag;                 // writer: quorlet_exit

int  quorlet_is_exit(void);
void* mainloop_wakeup(void* arg);  // main loop is purely periodic: does nothing
