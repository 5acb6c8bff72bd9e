// board_led.h — the I/O board's LED outputs and the run/error LED blink, driven
// every 5 ms from the panel logic's LED state table through the relay driver.
// One writer: the 5 ms task.
#pragma once
#include <cstdint>

struct kc_led_st {
    uint8_t slow_flag;     // current slow blink phase
    uint8_t quick_flag;    // current fast blink phase
    uint32_t slow_t;       // 5 ms steps of the slow phase
    uint32_t quick_t;      // 5 ms steps of the fast phase
};

int led_polling_5ms();   // 0
