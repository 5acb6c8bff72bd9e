// cfg_err.cpp — stand-in registry of active ids until the runtime's error
// registry is linked; the same calls then forward to it.
#include "cfg_err.h"

#include <atomic>

namespace {
constexpr int kErrIds = 42;
std::atomic<bool> g_active[kErrIds];   // writers: init tables and main loop
}

int cfg_err_set(int err_code, int)
{
    if (err_code < 0 || err_code >= kErrIds) return -1;
    g_active[err_code].store(true, std::memory_order_relaxed);
    return 0;
}

int cfg_err_clr(int err_code, int)
{
    if (err_code < 0 || err_code >= kErrIds) return -1;
    g_active[err_code].store(false, std::memory_order_relaxed);
    return 0;
}

int cfg_err_test(int err_code)
{
    if (err_code < 0 || err_code >= kErrIds) return -1;
    return g_active[err_code].load(std::memory_order_relaxed) ? 1 : 0;
}
