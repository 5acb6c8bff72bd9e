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
extern kc_led_st g_kc_led;

constexpr uint32_t LED_SLOW_STEPS = 500;
constexpr uint32_t LED_QUICK_STEPS = 100;

// Relay channels the LED pass itself has switched on (bit k = channel k): an LED
// switches off only what it switched on, so an LED going dark never cuts a trip
// or close pulse on a shared channel.
extern uint16_t g_led_do_mask;

int led_polling_5ms();   // 0
