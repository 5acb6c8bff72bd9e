// plat_clock_priv.h — what the folder's own files share of plat_clock, beside its contract
// api/plat_clock.h.
#pragma once
#include "api/plat_clock.h"

bool plat_clock_is_manual();
