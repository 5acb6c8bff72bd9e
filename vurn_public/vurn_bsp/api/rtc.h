// rtc.h — the real-time clock chip interface (RX8025 registers). On this board
// the chip is not written: a valid time is prepared in binary-coded decimal and a
// countdown of 5 ms ticks to its next whole second is armed, and nothing else
// happens. The clock service (main loop) writes; the 5 ms task counts down.
#pragma once
#include <atomic>
#include <cstdint>

#include "rt_time.h"

// The prepared chip registers, BCD: second, minute, hour, date, month, year,
// weekday (always 1). Writer: rtc_time_write (main loop).
constexpr int RTC_REG_NUM = 7;
extern uint8_t g_rtc_reg[RTC_REG_NUM];
// 5 ms ticks left until the prepared second begins. Writers: rtc_time_write
// (main loop) arms it, rtc_time_write_5ms (5 ms task) counts it down.
extern std::atomic<uint32_t> g_rtc_write_count;

int rtc_init();                           // 0
int rtc_time_read(rtc_time_t* tm);        // -1 null; else all fields 0 and 0
// -11 null, -12 ms > 59999, -13 min > 59, -14 hour > 23, -15 day 0 or > 31,
// -16 month 0 or > 12, -17 year > 99; else the registers are prepared, 0.
int rtc_time_write(const rtc_time_t* tm);
void rtc_time_write_5ms();
// -1 null buffer or offset + length beyond the 1-byte RAM; else 0, nothing moves.
int rtc_nvram_read(uint32_t offset, void* buffer, uint32_t length);
int rtc_nvram_write(uint32_t offset, const void* buffer, uint32_t length);
int _rtc_read();                          // 0
int _rtc_write();                         // 0
