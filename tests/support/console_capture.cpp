// console_capture.cpp — console text through the print ring's network sink.
#include "console_capture.h"

#include "rt_printf.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex g_mu;
std::string g_out;

int sink(const char* buf, int len)
{
    std::lock_guard<std::mutex> lk(g_mu);
    // Stops at a NUL inside len, yet reports the full length as taken.
    g_out.append(buf, strnlen(buf, static_cast<size_t>(len)));
    return len;
}
}  // namespace

ConsoleCapture::ConsoleCapture()
{
    rt_printf_set_net_send(sink);
    g_print_to_net = 1;
    take();
}

ConsoleCapture::~ConsoleCapture()
{
    g_print_to_net = 0;
    rt_printf_set_net_send(nullptr);
}

std::string ConsoleCapture::take()
{
    // Must come before the lock: sink takes the same non-recursive mutex, so a flush that calls it
    // here would deadlock.
    rt_printf_flush();
    std::lock_guard<std::mutex> lk(g_mu);
    std::string s;
    s.swap(g_out);
    return s;
}
