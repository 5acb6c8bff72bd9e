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
constexpr int GPIO_OTHER_NUM = 4;
constexpr int GPIO_RUN_LED = 39;
constexpr int GPIO_ERR_LED = 164;
constexpr int GPIO_ESAM_POWER = 359;
constexpr int GPIO_LINE_197 = 197;

extern const int gpio_val[GPIO_RELAY_NUM];          // 96 .. 105
extern const int gpio_val_other[GPIO_OTHER_NUM];    // 39, 164, 359, 197
extern int gpio_val_fd[GPIO_RELAY_NUM];             // value-file descriptors, -1 closed
extern int gpio_val_fd_other[GPIO_OTHER_NUM];
extern int gpio_run_led_val;                        // last value of the run LED

// Bit k set while relay channel k is on: channels 6 and 7 in kc_kout1_stu, the
// others in kc_kout0_stu. The pwm pair keeps the same for gpio_pwm_do
// (channels 0 and 1 in kc_pwm1_stu). Writers: the writers of the relay lines.
extern uint16_t kc_kout0_stu, kc_kout1_stu;
extern uint16_t kc_pwm0_stu, kc_pwm1_stu;

// 0; -1 "Cannot open GPIO to export it"; -5 a value file cannot be opened (those
// opened so far are closed again); -3 a direction file cannot be opened.
int gpio_init();
// Closes every value file and unexports the 14 lines: 0; -1 when the unexport
// file cannot be opened.
int gpio_exit();

// Relay channel `kout` (0 .. 9) on or off; a channel outside 0 .. 9 is ignored.
void gpio_kout_do(int on, int kout);
void gpio_pwm_do(int on, int kout);
// Security-chip supply: on writes 0, off writes 1 (active low).
void esam_power_ctrl(int on);
// One slow blink step of the run LED; the error LED follows it while the error
// registry counts raised errors and is written 0 otherwise.
void _led_run_err();

// Version and address straps are not read on this board.
uint32_t gpio_get_version();
uint32_t gpio_get_addr();
uint32_t gpio_get_wirelessin();
// Bitwise majority of three reads of the 32-bit word at `addr` (0 for null).
uint32_t gpio_get_kin(const volatile uint32_t* addr);

// Value of a line as last written by this driver: 0, 1, or -1 never written
// (or the line is not one of the 14).
int gpio_line_last(int line);
