// gpio_priv.h — what the folder's own files share of gpio, beside its contract
// api/gpio.h.
#pragma once
#include "api/gpio.h"

constexpr int GPIO_OTHER_NUM = 4;
constexpr int GPIO_RUN_LED = 39;
constexpr int GPIO_ERR_LED = 164;
constexpr int GPIO_ESAM_POWER = 359;
constexpr int GPIO_LINE_197 = 197;

extern const int gpio_val_other[GPIO_OTHER_NUM];    // 39, 164, 359, 197
extern int gpio_val_fd[GPIO_RELAY_NUM];             // value-file descriptors, -1 closed
extern int gpio_val_fd_other[GPIO_OTHER_NUM];

// Bit k set while relay channel k is on: channels 6 and 7 in kc_kout1_stu, the
// others in kc_kout0_stu. The pwm pair keeps the same for gpio_pwm_do
// (channels 0 and 1 in kc_pwm1_stu). Writers: the writers of the relay lines.
extern uint16_t kc_kout0_stu, kc_kout1_stu;
extern uint16_t kc_pwm0_stu, kc_pwm1_stu;

void gpio_pwm_do(int on, int kout);
// Security-chip supply: on writes 0, off writes 1 (active low).
void esam_power_ctrl(int on);

uint32_t gpio_get_wirelessin();
// Bitwise majority of three reads of the 32-bit word at `addr` (0 for null).
uint32_t gpio_get_kin(const volatile uint32_t* addr);
