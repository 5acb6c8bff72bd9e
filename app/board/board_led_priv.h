// board_led_priv.h — what the folder's own files share of board_led, beside its contract
// api/board_led.h.
#pragma once
#include "api/board_led.h"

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
