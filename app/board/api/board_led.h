// board_led.h — the I/O board's LED outputs and the run/error LED blink, driven
// every 5 ms from the panel logic's LED state table through the relay driver.
// One writer: the 5 ms task.
#pragma once
#include <cstdint>

int led_polling_5ms();   // 0
