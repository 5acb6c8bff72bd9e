// i2c.h — the I2C bus driver without hardware: buses 1 and 2 open one at a time.
// Nothing in the system opens a bus (the temperature sensor is read through the
// operating system); single caller thread assumed.
#pragma once

int i2c_init();                 // 0
int i2c_open(int id);           // id; -1 another bus open or id not 1 or 2
int i2c_close(int h);           // 0 when h is the open bus (closed); else -1
int i2c_wait_completion();      // 0
int i2c_wait_bus_idle();        // 0
