// rt_stat.h — timing statistics: minimum, maximum, sum and count of samples
// (microseconds, or Q16 values for rt_stat_printf_q16).
//
// Each record is updated by its one owning thread and read by the printers
// without a lock; the fields are atomics (relaxed) so a printer sees whole
// values, though not necessarily one consistent set.
#pragma once
#include <atomic>
#include <cstdint>

struct rt_stat {
    std::atomic<const char*> name;   // writer: the owner (renames the record)
    std::atomic<uint64_t> min;       // all ones after a reset; writer: the owner
    std::atomic<uint64_t> max;
    std::atomic<uint64_t> sum;
    std::atomic<uint64_t> cnt;
};

constexpr int RT_STAT_OTHER_NUM = 8;

// The eight general-purpose records "other0".."other7"; the main loop renames
// and uses them (microseconds).
extern rt_stat g_stat_other[RT_STAT_OTHER_NUM];

// min all ones, max, sum and cnt 0; the name stays.
void rt_stat_reset(rt_stat* stat);

// One sample: sum += v, cnt += 1, min and max follow. Owner thread only.
void rt_stat_update(rt_stat* stat, uint64_t v);

// sum / cnt, 0 when cnt is 0.
uint64_t rt_stat_average(const rt_stat* stat);

// Prints one record of Q16 values: min, max and average as decimals, then
// sum and count raw.
void rt_stat_printf_q16(const rt_stat* stat);
