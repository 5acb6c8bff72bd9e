// rtc.cpp — real-time clock driver that prepares values and writes no chip.
#include "rtc_priv.h"

#include <cstring>

uint8_t g_rtc_reg[RTC_REG_NUM] = {};
std::atomic<uint32_t> g_rtc_write_count{0};

namespace {

constexpr uint32_t RTC_NVRAM_SIZE = 1;   // bytes of battery-backed RAM offered

uint8_t bcd(unsigned v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// One minute later: the calendar's own roll-over of minute, hour, day (month
// lengths, February 29 in years divisible by 4), month and year.
void advance_minute(rtc_time_t* t)
{
    if (++t->min < 60) return;
    t->min = 0;
    if (++t->hour < 24) return;
    t->hour = 0;
    unsigned last = 31;
    if (t->month == 4 || t->month == 6 || t->month == 9 || t->month == 11) last = 30;
    else if (t->month == 2) last = (t->year % 4 == 0) ? 29 : 28;
    if (++t->day <= last) return;
    t->day = 1;
    if (++t->month <= 12) return;
    t->month = 1;
    ++t->year;
}

}  // namespace

int rtc_init() { return 0; }

int rtc_time_read(rtc_time_t* tm)
{
    if (tm == nullptr) return -1;
    std::memset(tm, 0, sizeof *tm);
    return 0;
}

int rtc_time_write(const rtc_time_t* tm)
{
    if (tm == nullptr) return -11;
    if (tm->ms > 59999) return -12;
    if (tm->min > 59) return -13;
    if (tm->hour > 23) return -14;
    if (tm->day == 0 || tm->day > 31) return -15;
    if (tm->month == 0 || tm->month > 12) return -16;
    if (tm->year > 99) return -17;

    rtc_time_t t = *tm;
    unsigned sec = t.ms / 1000u + 1u;   // the chip starts at the next whole second
    if (sec == 60) {
        advance_minute(&t);
        sec = 0;
    }
    g_rtc_reg[0] = bcd(sec);
    g_rtc_reg[1] = bcd(t.min);
    g_rtc_reg[2] = bcd(t.hour);
    g_rtc_reg[3] = bcd(t.day);
    g_rtc_reg[4] = bcd(t.month);
    g_rtc_reg[5] = bcd(t.year);
    g_rtc_reg[6] = 1;   // weekday
    uint32_t ticks = (1000u - t.ms % 1000u) / 5u;   // 5 ms ticks to that second
    g_rtc_write_count.store(ticks == 0 ? 1 : ticks, std::memory_order_relaxed);
    return 0;
}

void rtc_time_write_5ms()
{
    uint32_t n = g_rtc_write_count.load(std::memory_order_relaxed);
    if (n != 0) g_rtc_write_count.store(n - 1, std::memory_order_relaxed);
}

int rtc_nvram_read(uint32_t offset, void* buffer, uint32_t length)
{
    if (buffer == nullptr || static_cast<uint64_t>(offset) + length > RTC_NVRAM_SIZE) return -1;
    return 0;
}

int rtc_nvram_write(uint32_t offset, const void* buffer, uint32_t length)
{
    if (buffer == nullptr || static_cast<uint64_t>(offset) + length > RTC_NVRAM_SIZE) return -1;
    return 0;
}

int _rtc_read() { return 0; }
int _rtc_write() { return 0; }
