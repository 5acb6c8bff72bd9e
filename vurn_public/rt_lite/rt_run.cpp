// rt_run.cpp — the exit flag and the main-loop wake-up (see header).
#include "rt_run.h"

std::atomic<int> g_exit_flag{0};                 // writer: quorlet_exit

int quorlet_is_exit(void)
{
    return g_exit_flag.load(std::memory_order_acquire);
}

void* mainloop_wakeup(void* arg)
{
    return arg;
}
