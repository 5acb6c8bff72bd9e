// pwm.cpp — PWM stand-ins (see pwm.h).
#include "pwm.h"

#include "plat_thread.h"
#include "rt_printf.h"

namespace {
constexpr long PWM_TEST_ON_US = 1000000;    // us between the start and end markers
constexpr long PWM_TEST_OFF_US = 2000000;   // us after the end marker
}  // namespace

void init_pwm0() {}

void pwm_test_round()
{
    rt_printf("PWM test start!\n\r");
    plat_sleep_us(PWM_TEST_ON_US);
    rt_printf("PWM test end!\n\r");
    plat_sleep_us(PWM_TEST_OFF_US);
}

void pwm_test()
{
    for (;;) pwm_test_round();
}
