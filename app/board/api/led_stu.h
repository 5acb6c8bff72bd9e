// led_stu.h — the LED state table of the panel logic: row 0 the station LEDs,
// rows 1 to 6 the switches; 0 off, 1 fast blink, 2 slow blink, 3 on. Written by
// the panel logic, read every 5 ms by the board LED outputs. It sits with the
// outputs, the floor below the panel, so the 5 ms reader needs nothing above it.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int LED_STU_OWNERS = 7;
constexpr int LED_STU_NUM = 29;

extern std::atomic<uint8_t> g_led_stu[LED_STU_OWNERS][LED_STU_NUM];
