// rt_printf.h — console output of the whole system.
// Every console text goes through rt_printf. This first form formats with the
// platform's bounded vsnprintf and writes to standard output at once; the print
// ring with its 10 ms drain thread replaces the body behind the same name.
#pragma once

int rt_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
