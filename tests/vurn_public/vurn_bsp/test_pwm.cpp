// PWM stand-ins: one round of the bench test prints its two markers, in order,
// around its waits (about 3 s).
#include "pwm.h"

#include "rt_printf.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>

namespace {
std::mutex g_mu;
std::string g_out;
int sink(const char* buf, int len)
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_out.append(buf, strnlen(buf, static_cast<size_t>(len)));
    return len;
}
}  // namespace

TEST(Pwm, TestRoundPrintsStartThenEnd)
{
    rt_printf_set_net_send(sink);
    g_print_to_net = 1;
    rt_printf_flush();
    init_pwm0();
    pwm_test_round();
    rt_printf_flush();
    g_print_to_net = 0;
    rt_printf_set_net_send(nullptr);
    std::lock_guard<std::mutex> lk(g_mu);
    EXPECT_EQ(g_out, "PWM test start!\n\rPWM test end!\n\r");
}
