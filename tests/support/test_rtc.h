// test_rtc.h — a calendar record from its civil fields, for tests.
#pragma once
#include "rt_time.h"

inline rtc_time_t rtc_of(int year, int month, int day, int hour, int min, int ms)
{
    rtc_time_t r{};
    r.year = static_cast<uint16_t>(year - 2000);
    r.month = static_cast<uint8_t>(month);
    r.day = static_cast<uint8_t>(day);
    r.hour = static_cast<uint8_t>(hour);
    r.min = static_cast<uint8_t>(min);
    r.ms = static_cast<uint16_t>(ms);
    return r;
}
