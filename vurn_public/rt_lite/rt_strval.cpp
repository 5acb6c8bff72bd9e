// rt_strval.cpp — bounded "key = value" reading.
#include "rt_strval.h"

// Reads the unsigned number after the first '=' and never dereferences end, so the text needs no
// terminator; a missing '=' or no digits gives 0.
long getstrval(const char* p, const char* end)
{
    while (p < end && *p != '=') ++p;
    if (p >= end) return 0;
    ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    int base = 10;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    long v = 0;
    for (; p < end; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        // Tested before multiplying, so the largest result is 100000000 * 16 + 15 = 1600000015,
        // which fits a 32-bit long; remaining digits are dropped.
        if (v > 100000000L) break;   // far above any option value; stops overflow
        v = v * base + d;
    }
    return v;
}
