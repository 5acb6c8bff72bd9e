// board_led_priv.h — what the folder's own files share of board_led, beside its contract
// api/board_led.h.
#pragma once
#include "api/board_led.h"

extern kc_led_st g_kc_led;

constexpr uint32_t LED_SLOW_STEPS = 500;
constexpr uint32_t LED_QUICK_STEPS = 100;

// Relay channels the LED pass itself has switched on (bit k = channel k): an LED
// switches off only what it switched on, so an LED going dark never cuts a trip
// or close pulse on a shared channel.
extern uint16_t g_led_do_mask;
