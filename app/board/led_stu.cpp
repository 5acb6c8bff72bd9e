// led_stu.cpp — the LED state table (see header); every LED starts off.
#include "led_stu.h"

std::atomic<uint8_t> g_led_stu[LED_STU_OWNERS][LED_STU_NUM];
