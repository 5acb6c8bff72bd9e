// rt_stdlib.h — the system's own number parsing and single-precision functions.
//
// Pure functions, no shared state: any thread may call them. They follow the
// C library's definitions except as noted:
//   strtol/strtoul: only blank, tab and newline are skipped in front; base 0 or 2
//     also takes a "0b"/"0B" prefix (binary); errno is never set; an invalid
//     base (1, below 0, above 36) gives 0 with *endptr = nptr.
//   sqrtf: a table seed and Newton steps, rounded to the nearest float.
//   __atanf/atan2f: the fdlibm single-precision method (a few ulps).
// test_round prints the rounding of f from -2.0 to 1.9 in steps of 0.1 to the
// console (a check of the (int)(f +- 0.5) idiom); nothing in the system calls it.
#pragma once
#include <cstddef>

namespace rt {

long strtol(const char* nptr, char** endptr, int base);
unsigned long strtoul(const char* nptr, char** endptr, int base);

float sqrtf(float x);   // sqrt(+-0) = +-0, negative or NaN gives NaN, +inf gives +inf
float atan2f(float y, float x);

}  // namespace rt
