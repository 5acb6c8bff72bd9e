// i2c.h — the I2C bus driver without hardware: buses 1 and 2 open one at a time.
// Nothing in the system opens a bus (the temperature sensor is read through the
// operating system); single caller thread assumed.
#pragma once

int i2c_init();                 // 0
