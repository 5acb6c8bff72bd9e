// rt_format.h — the system's own formatted output engine (printf family).
//
// Pure functions, no shared state: any thread may call them. The engine follows
// the POSIX printf family with snprintf semantics (output bounded by the size,
// result the full length) and these refinements:
//   - flags - + space # 0 and ' (apostrophe: groups the integer digits of the
//     decimal conversions d i u f F g G with ',' every three digits);
//   - width and precision as digits or '*' (a negative '*' width means '-' and
//     its magnitude, a negative '*' precision means none);
//   - length modifiers hh h l ll j t z L (L reads a long double);
//   - conversions d i o u x X c s p n f F e E g G a A (%a/%A print as %f/%F) %%;
//   - an unknown conversion prints nothing and takes no argument;
//   - %s of a null pointer prints "(null)", %p of a null pointer "(nil)";
//   - '0' padding of integers only when no precision is given;
//   - floating point: default precision 6, at most 19 digits after the point,
//     rounded half up on the exact binary value; the integer part of the value
//     (for e forms: the scaled value) must stay below 2^64, else the call fails;
//     the exponent of e forms stays within -99..+99 and always has two digits;
//   - %n stores the count so far by length modifier (int, signed char, short, long...);
//   - %c writes exactly one byte (a width is ignored).
// Result: the length of the full text without the NUL, or -1 when a width or
// precision in the format overflows an int, a floating value's integer part
// reaches 2^64, or the total length exceeds 0x7FFFFFFE. The output is always
// NUL-terminated when size > 0 (also after a failure, at the text written so far).
// A null `str` is taken as size 0 (length only).
#pragma once
#include <cstdarg>
#include <cstddef>

int rpl_snprintf(char* str, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace rt {

// Bounded forms: every formatting inside the system uses these, with the size
// of the destination.
int vsnprintf(char* str, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int snprintf(char* str, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace rt
