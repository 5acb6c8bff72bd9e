// rt_stat_priv.h — what the folder's own files share of rt_stat, beside its contract
// api/rt_stat.h.
#pragma once
#include "api/rt_stat.h"

// Resets the eight "other" records; 0.
int rt_stat_other_reset();

// Prints the header and one line per "other" record: name, min, max,
// average, sum, count; 0.
int rt_stat_other_printf();
