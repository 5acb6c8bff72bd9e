// rt_stdlib_priv.h — what the folder's own files share of rt_stdlib, beside its contract
// api/rt_stdlib.h.
#pragma once
#include "api/rt_stdlib.h"
#include <array>

namespace rt {

long atol(const char* str);   // strtol(str, nullptr, 10)

// Seeds of sqrtf: sqrt of the mantissa scaled into [0.25, 1), at the 129 points
// m = (1 + i/128) / 2 (sqrt_guess2, odd exponents) and m = (1 + i/128) / 4
// (sqrt_guess, even exponents), i = 0..128.
constexpr int SQRT_GUESS_ENTRIES = 129;
extern const std::array<float, SQRT_GUESS_ENTRIES> sqrt_guess2;
extern const std::array<float, SQRT_GUESS_ENTRIES> sqrt_guess;

float fabsf(float x);   // x with the sign bit cleared
float __atanf(float x);

int test_round();
// The same lines through the given console function (rt_printf's signature).
int test_round_to(int (*print)(const char* fmt, ...));

}  // namespace rt
