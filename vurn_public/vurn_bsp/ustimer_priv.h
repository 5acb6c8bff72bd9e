// ustimer_priv.h — what the folder's own files share of ustimer, beside its contract
// api/ustimer.h.
#pragma once
#include "api/ustimer.h"

constexpr uint32_t USTIMER_DELAY_MAX_US = 600000000;   // 600 s

uint32_t GetUsCounterValue();

int ustimer_delay_origin(uint32_t origin, uint32_t us);
