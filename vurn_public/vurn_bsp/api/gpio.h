// gpio.h — the general-purpose I/O lines of the board through the sysfs GPIO
// interface: the ten relay outputs of the I/O board (channel k is line 96 + k),
// the run LED (39), the error LED (164), the security chip's supply switch (359,
// active low) and a further output (197, written 0 at start).
//
// gpio_init exports and opens every line once (board init table, main thread);
// the value files stay open until gpio_exit. Relay lines are written by the 5 ms
// task (output driver, board LEDs) and the maintenance tests, the LEDs by the
// 5 ms task only, line 359 by the security layer in the main loop. A line is
// written only when its value changes: the 5 ms LED pass then costs no system
// call for a steady LED. Each write is one pwrite of two bytes at offset 0.
#pragma once
#include <cstdint>

constexpr int GPIO_RELAY_NUM = 10;

extern const int gpio_val[GPIO_RELAY_NUM];          // 96 .. 105
extern int gpio_run_led_val;                        // last value of the run LED

// 0; -1 "Cannot open GPIO to export it"; -5 a value file cannot be opened (those
// opened so far are closed again); -3 a direction file cannot be opened.
int gpio_init();
// Closes every value file and unexports the 14 lines: 0; -1 when the unexport
// file cannot be opened.
int gpio_exit();

// Relay channel `kout` (0 .. 9) on or off; a channel outside 0 .. 9 is ignored.
void gpio_kout_do(int on, int kout);
// One slow blink step of the run LED; the error LED follows it while the error
// registry counts raised errors and is written 0 otherwise.
void _led_run_err();

// Version and address straps are not read on this board.
uint32_t gpio_get_version();
uint32_t gpio_get_addr();

// Value of a line as last written by this driver: 0, 1, or -1 never written
// (or the line is not one of the 14).
int gpio_line_last(int line);
