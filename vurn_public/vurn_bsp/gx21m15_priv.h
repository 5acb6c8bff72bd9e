// gx21m15_priv.h — what the folder's own files share of gx21m15, beside its contract
// api/gx21m15.h.
#pragma once
#include "api/gx21m15.h"

constexpr const char* GX21M15_TEMP_FILE =
    "/sys/devices/platform/soc/a011b000.i2c/i2c-0/0-0048/hwmon/hwmon0/temp1_input";
