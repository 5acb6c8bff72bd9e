// The application's part of the console reset: once registered, the console's
// "reset" command clears the digital-I/O statistics and the event counters.
#include "app_stat.h"

#include "console_capture.h"
#include "dido.h"
#include "pit.h"
#include "rt_console.h"
#include "rt_printf.h"
#include "soe.h"

#include <gtest/gtest.h>
#include <string>

namespace {
// The console's answer to a typed line.
std::string console(ConsoleCapture& out, const std::string& in)
{
    rt_console_input(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()), 0);
    return out.take();
}

// Leaves a nonzero value in each counter that app_clear() checks, so a reset that skipped one
// would show. The delay records gain one sample per call, while the queue counters are overwritten
// with fixed values.
void dirty()
{
    rt_stat_update(&g_stat_di_delay, 300);
    rt_stat_update(&g_stat_do_delay, 400);
    rt_stat_update(&g_stat_periodus_5ms, 1000);
    g_soe_queue.stat_eep_over.store(3);
    for (auto& v : g_soe_queue.stat_send_over) v.store(4);
    for (auto& v : g_soe_queue.stat_ack_over) v.store(5);
    for (auto& v : g_soe_queue.stat_cnt_type) v.store(6);
}

// Every counter of the application's statistics is 0 (and the delay minima reset).
bool app_clear()
{
    // The cleared minimum is all ones, not 0, so that the first sample, such as 300, is below it
    // and becomes the new minimum.
    bool ok = g_stat_di_delay.cnt.load() == 0 && g_stat_do_delay.cnt.load() == 0 &&
              g_stat_di_delay.min.load() == ~uint64_t{0} && g_stat_do_delay.max.load() == 0 &&
              g_soe_queue.stat_eep_over.load() == 0;
    for (auto& v : g_soe_queue.stat_send_over) ok = ok && v.load() == 0;
    for (auto& v : g_soe_queue.stat_ack_over) ok = ok && v.load() == 0;
    for (auto& v : g_soe_queue.stat_cnt_type) ok = ok && v.load() == 0;
    return ok;
}
}  // namespace

TEST(AppStat, ConsoleResetClearsTheApplicationsCountersOnceRegistered)
{
    ConsoleCapture out;
    const std::string answer = "实时统计数据已复位!\r\nDTU_SHELL:\\>";

    // Starts from the unregistered state, whatever an earlier test in this process left behind.
    rt_console_set_app_stat_reset(nullptr);
    dirty();
    EXPECT_EQ(console(out, "reset\r"), answer);
    EXPECT_EQ(g_stat_periodus_5ms.cnt.load(), 0u) << "the runtime's records always";
    // The single sample from dirty() is still there; the exact 1 also needs the count to be 0 when
    // the test begins.
    EXPECT_EQ(g_stat_di_delay.cnt.load(), 1u) << "not registered: the application's stay";
    EXPECT_EQ(g_soe_queue.stat_eep_over.load(), 3u);

    EXPECT_EQ(app_stat_init(), 0);
    dirty();
    EXPECT_EQ(console(out, "reset\r"), answer);
    EXPECT_TRUE(app_clear());
    EXPECT_EQ(g_stat_periodus_5ms.cnt.load(), 0u);

    // Without new values app_clear() would already hold from the console reset, and the direct
    // call would prove nothing.
    dirty();
    app_stat_reset();
    EXPECT_TRUE(app_clear()) << "the registered function itself";

    // The registration is global, so it is removed for the tests that follow.
    rt_console_set_app_stat_reset(nullptr);
}
