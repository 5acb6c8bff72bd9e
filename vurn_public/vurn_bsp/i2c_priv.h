// i2c_priv.h — what the folder's own files share of i2c, beside its contract
// api/i2c.h.
#pragma once
#include "api/i2c.h"

int i2c_open(int id);           // id; -1 another bus open or id not 1 or 2
int i2c_close(int h);           // 0 when h is the open bus (closed); else -1
int i2c_wait_completion();      // 0
int i2c_wait_bus_idle();        // 0
