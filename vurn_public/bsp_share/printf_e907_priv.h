// printf_e907_priv.h — what the folder's own files share of printf_e907, beside its contract
// api/printf_e907.h.
#pragma once
#include "api/printf_e907.h"
#include <cstddef>

constexpr long PRINTF_E907_PERIOD_US = 10000;
constexpr uint32_t PRINTF_E907_WDT_S = 120;
constexpr size_t PRINTF_E907_PIECE = 512;      // bytes per console print

void printf_e907_reset();  // positions back to 0 (the thread's start)
