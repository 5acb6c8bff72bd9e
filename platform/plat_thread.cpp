// plat_thread.cpp — thread creation with real-time fallback.
#include "plat_thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace {
// Carries the start data from the creating thread to the new one. It lives on the heap because
// plat_thread_create may return before the new thread has read it.
struct Start {
    void* (*fn)(void*);
    void* arg;
    char name[16];
};

// Copies the start data to its own stack and frees the heap block before running fn, so nothing
// leaks even if fn never returns. An empty name leaves the inherited thread name alone.
void* trampoline(void* p)
{
    Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    if (s.name[0]) pthread_setname_np(pthread_self(), s.name);
    return s.fn(s.arg);
}
}  // namespace

void plat_thread_set_name(const char* name)
{
    // Linux thread names hold 15 characters and a terminating zero. Copying at most 15 into a
    // zeroed array keeps the end in place, and a longer name is cut instead of refused.
    char n[16] = {};
    if (name) std::strncpy(n, name, 15);
    pthread_setname_np(pthread_self(), n);
}

int plat_thread_create(pthread_t* tid, const PLAT_THREAD_ATTR* a, void* (*fn)(void*), void* arg)
{
    if (tid == nullptr || a == nullptr || fn == nullptr) return EINVAL;
    auto* s = new Start{fn, arg, {}};
    if (a->name) std::strncpy(s->name, a->name, 15);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (a->detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool rt = a->policy == SCHED_FIFO || a->policy == SCHED_RR;
    if (rt) {
        sched_param sp{};
        sp.sched_priority = a->priority;
        // Without explicit scheduling the new thread inherits its creator's policy, and the two
        // settings below are ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, a->policy);
        pthread_attr_setschedparam(&attr, &sp);
    }
    if (a->cpu >= 0 && a->cpu < CPU_SETSIZE) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(a->cpu, &set);
        pthread_attr_setaffinity_np(&attr, sizeof set, &set);
    }
    int rc = pthread_create(tid, &attr, trampoline, s);
    if (rc == EPERM || rc == EINVAL) {
        // The kernel refused the policy or the CPU: run with the defaults.
        std::printf("thread %s: real-time policy or CPU %d refused (%s), default policy used\n",
                    a->name ? a->name : "?", a->cpu, std::strerror(rc));
        pthread_attr_destroy(&attr);
        pthread_attr_init(&attr);
        if (a->detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The second try uses the same start block: a failed pthread_create never ran trampoline,
        // so the block is still owned here.
        rc = pthread_create(tid, &attr, trampoline, s);
    }
    pthread_attr_destroy(&attr);
    // After a success the block belongs to the new thread and must not be touched; only a final
    // failure frees it here.
    if (rc != 0) delete s;
    return rc;
}

namespace {
std::atomic<PLAT_SLEEP_HOOK> g_sleep_hook{nullptr};
}

void plat_sleep_set_hook(PLAT_SLEEP_HOOK hook) { g_sleep_hook.store(hook); }

void plat_sleep_us(long us)
{
    if (us <= 0) return;
    const PLAT_SLEEP_HOOK hook = g_sleep_hook.load(std::memory_order_relaxed);
    // A hook that returns non-zero has taken over the wait; with 0 the real sleep follows.
    if (hook != nullptr && hook(us) != 0) return;
    // 2500000 us becomes 2 s and 500000000 ns, which keeps tv_nsec below one second as nanosleep
    // demands.
    struct timespec ts{us / 1000000, (us % 1000000) * 1000};
    // nanosleep writes the remaining time back into ts, so a signal does not shorten the whole
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
