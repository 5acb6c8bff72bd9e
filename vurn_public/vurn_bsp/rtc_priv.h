// rtc_priv.h — what the folder's own files share of rtc, beside its contract
// api/rtc.h.
#pragma once
#include "api/rtc.h"
#include <atomic>

// The prepared chip registers, BCD: second, minute, hour, date, month, year,
// weekday (always 1). Writer: rtc_time_write (main loop).
constexpr int RTC_REG_NUM = 7;
extern uint8_t g_rtc_reg[RTC_REG_NUM];
// 5 ms ticks left until the prepared second begins. Writers: rtc_time_write
// (main loop) arms it, rtc_time_write_5ms (5 ms task) counts it down.
extern std::atomic<uint32_t> g_rtc_write_count;

int rtc_time_read(rtc_time_t* tm);        // -1 null; else all fields 0 and 0

// -1 null buffer or offset + length beyond the 1-byte RAM; else 0, nothing moves.
int rtc_nvram_read(uint32_t offset, void* buffer, uint32_t length);
int rtc_nvram_write(uint32_t offset, const void* buffer, uint32_t length);
int _rtc_read();                          // 0
int _rtc_write();                         // 0
