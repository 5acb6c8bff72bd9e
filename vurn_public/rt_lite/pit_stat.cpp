// pit_stat.cpp — the periodic-tick timing records and their report (see pit_stat.h).
#include "pit_stat.h"

#include "rt_printf.h"

namespace {

constexpr const char* PIT_NAME_156US = "pit_156us_isr(8ns)";
constexpr const char* PIT_NAME_5MS = "pit_5ms_isr(128ns)";
constexpr const char* PIT_NAME_PERIOD_5MS = "pit_5ms_priod(1us)";
constexpr uint64_t PIT_MIN_RESET = ~uint64_t{0};

void pit_stat_line(const rt_stat& s)
{
    // The values print as signed longs, so a reset minimum shows as -1. The sum
    // column is "%-16ld": left-aligned, where a zero flag would have no effect.
    const char* name = s.name.load(std::memory_order_relaxed);
    rt_printf("%-24s%ld\t%ld\t%ld\t%-16ld%ld\r\n", name ? name : "",
              static_cast<long>(s.min.load(std::memory_order_relaxed)),
              static_cast<long>(s.max.load(std::memory_order_relaxed)), static_cast<long>(rt_stat_average(&s)),
              static_cast<long>(s.sum.load(std::memory_order_relaxed)),
              static_cast<long>(s.cnt.load(std::memory_order_relaxed)));
}

}  // namespace

rt_stat g_stat_156us = {PIT_NAME_156US, PIT_MIN_RESET, 0, 0, 0};
rt_stat g_stat_5ms = {PIT_NAME_5MS, PIT_MIN_RESET, 0, 0, 0};
// Written by the sampling thread of the start-up module (period of its passes).
rt_stat g_stat_periodus_5ms = {PIT_NAME_PERIOD_5MS, PIT_MIN_RESET, 0, 0, 0};

int pit_stat_reset()
{
    g_stat_156us.name.store(PIT_NAME_156US, std::memory_order_relaxed);
    g_stat_5ms.name.store(PIT_NAME_5MS, std::memory_order_relaxed);
    g_stat_periodus_5ms.name.store(PIT_NAME_PERIOD_5MS, std::memory_order_relaxed);
    rt_stat_reset(&g_stat_156us);
    rt_stat_reset(&g_stat_5ms);
    rt_stat_reset(&g_stat_periodus_5ms);
    return 0;
}

int pit_stat_printf()
{
    rt_printf("\r\n[实时中断延时统计(单位:见各行)]\r\n");
    pit_stat_line(g_stat_156us);
    pit_stat_line(g_stat_5ms);
    pit_stat_line(g_stat_periodus_5ms);
    return 0;
}
