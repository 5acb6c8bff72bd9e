// i2c.cpp — I2C bus driver without hardware (see header).
#include "i2c_priv.h"

namespace {
int s_open = -1;   // the open bus, -1 none
}

int i2c_init() { return 0; }

int i2c_open(int id)
{
    if ((id != 1 && id != 2) || s_open >= 0) return -1;
    s_open = id;
    return id;
}

int i2c_close(int h)
{
    if (s_open < 0 || h != s_open) return -1;
    s_open = -1;
    return 0;
}

int i2c_wait_completion() { return 0; }
int i2c_wait_bus_idle() { return 0; }
