// PWM stand-ins: one round of the bench test prints its two markers, in order,
// around its waits (about 3 s).
#include "pwm.h"

#include "console_capture.h"

#include <gtest/gtest.h>

TEST(Pwm, TestRoundPrintsStartThenEnd)
{
    ConsoleCapture out;
    init_pwm0();
    pwm_test_round();
    EXPECT_EQ(out.take(), "PWM test start!\n\rPWM test end!\n\r");
}
