// rt_printf.cpp — console output (direct form, see rt_printf.h).
#include "rt_printf.h"

#include <cstdarg>
#include <cstdio>

int rt_printf(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    std::fwrite(buf, 1, len, stdout);
    std::fflush(stdout);
    return n;
}
