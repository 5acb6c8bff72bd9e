// rt_stat.cpp — timing statistics (see rt_stat.h).
#include "rt_stat_priv.h"

#include "rt_printf.h"

namespace {
// All ones is the largest uint64_t, so the first sample below it replaces the minimum without a
// separate "empty" flag.
constexpr uint64_t STAT_MIN_RESET = ~uint64_t{0};
// Weight of 1.0 in a value with 16 fraction bits: a raw 98304 prints as 1.5.
constexpr double Q16_ONE = 65536.0;
}  // namespace

rt_stat g_stat_other[RT_STAT_OTHER_NUM] = {
    {"other0", STAT_MIN_RESET, 0, 0, 0}, {"other1", STAT_MIN_RESET, 0, 0, 0},
    {"other2", STAT_MIN_RESET, 0, 0, 0}, {"other3", STAT_MIN_RESET, 0, 0, 0},
    {"other4", STAT_MIN_RESET, 0, 0, 0}, {"other5", STAT_MIN_RESET, 0, 0, 0},
    {"other6", STAT_MIN_RESET, 0, 0, 0}, {"other7", STAT_MIN_RESET, 0, 0, 0},
};

// Leaves the name alone. The four stores are separate and relaxed, so a concurrent reader can see
// a half-reset record; an overlapping rt_stat_update can also write back a sum or count it loaded
// before the reset.
void rt_stat_reset(rt_stat* stat)
{
    if (!stat) return;
    stat->min.store(STAT_MIN_RESET, std::memory_order_relaxed);
    stat->max.store(0, std::memory_order_relaxed);
    stat->sum.store(0, std::memory_order_relaxed);
    stat->cnt.store(0, std::memory_order_relaxed);
}

void rt_stat_update(rt_stat* stat, uint64_t v)
{
    if (!stat) return;
    // Single writer: plain load and store, no read-modify-write needed.
    stat->sum.store(stat->sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
    stat->cnt.store(stat->cnt.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Two independent tests, not if/else: the first sample after a reset, say 7, has to become
    // both minimum and maximum.
    if (v < stat->min.load(std::memory_order_relaxed)) stat->min.store(v, std::memory_order_relaxed);
    if (v > stat->max.load(std::memory_order_relaxed)) stat->max.store(v, std::memory_order_relaxed);
}

uint64_t rt_stat_average(const rt_stat* stat)
{
    if (!stat) return 0;
    // Loaded once, so the zero test and the division use the same count even if a reset lands
    // between them. The division truncates: sum 10 over count 4 gives 2.
    const uint64_t cnt = stat->cnt.load(std::memory_order_relaxed);
    return cnt ? stat->sum.load(std::memory_order_relaxed) / cnt : 0;
}

int rt_stat_other_reset()
{
    for (auto& s : g_stat_other) rt_stat_reset(&s);
    return 0;
}

int rt_stat_other_printf()
{
    rt_printf("\r\n[其它时间统计(单位:us)]\r\n");
    for (const auto& s : g_stat_other) {
        // The values print as signed longs, so a reset minimum shows as -1.
        // "%-16ld" is the sum column: left-aligned, the zero flag has no effect there.
        const char* name = s.name.load(std::memory_order_relaxed);
        rt_printf("%-24s%ld\t%ld\t%ld\t%-16ld%ld\r\n", name ? name : "",
                  static_cast<long>(s.min.load(std::memory_order_relaxed)),
                  static_cast<long>(s.max.load(std::memory_order_relaxed)),
                  static_cast<long>(rt_stat_average(&s)),
                  static_cast<long>(s.sum.load(std::memory_order_relaxed)),
                  static_cast<long>(s.cnt.load(std::memory_order_relaxed)));
    }
    return 0;
}

void rt_stat_printf_q16(const rt_stat* stat)
{
    if (!stat) return;
    const char* name = stat->name.load(std::memory_order_relaxed);
    // Only minimum, maximum and average are scaled; the sum stays raw. The average is truncated to
    // a whole raw unit before scaling. A reset record shows a minimum of about 2^48, not -1.
    rt_printf("%-24s%f\t%f\t%f\t%-16lu%lu\r\n", name ? name : "",
              static_cast<double>(stat->min.load(std::memory_order_relaxed)) / Q16_ONE,
              static_cast<double>(stat->max.load(std::memory_order_relaxed)) / Q16_ONE,
              static_cast<double>(rt_stat_average(stat)) / Q16_ONE,
              static_cast<unsigned long>(stat->sum.load(std::memory_order_relaxed)),
              static_cast<unsigned long>(stat->cnt.load(std::memory_order_relaxed)));
}
