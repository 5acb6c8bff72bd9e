// pwm.h — the board's PWM output: nothing on this board drives one. The bench test
// prints its start and end markers around its waits.
#pragma once

void init_pwm0();        // nothing on this board
void pwm_test_round();   // "PWM test start!", 1 s, "PWM test end!", 2 s
void pwm_test();         // runs rounds without end (bench use only; never returns)
