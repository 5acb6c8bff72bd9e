// rt_format_priv.h — what the folder's own files share of rt_format, beside its contract
// api/rt_format.h.
#pragma once
#include "api/rt_format.h"

// Largest total length the engine reports; a longer text fails with -1.
constexpr size_t RPL_MAX_LENGTH = 0x7FFFFFFE;
// The size the unbounded entry point passes on.
constexpr size_t RPL_UNBOUNDED_SIZE = 0x7FFFFFFF;
// Most digits printed after the decimal point; a larger precision counts as this.
constexpr int RPL_MAX_FLT_PRECISION = 19;

int rpl_vsnprintf(char* str, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

namespace rt {

// Unbounded form, kept for the name only: it writes as much as the text needs.
// No caller may pass text that comes from outside (a file, a frame, a peer, a
// setting) through it, neither as format nor as %s argument; the system's own
// code formats with rt::snprintf and the destination's size.
int sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace rt
