// Clock driver: argument checks in their order, the prepared BCD registers, the
// minute carry at second 60, the 5 ms countdown, the RAM bounds.
#include "rtc_priv.h"

#include <gtest/gtest.h>

namespace {

// The ms field carries the seconds as well, so 12345 means second 12 plus 345 ms and the valid
// range ends at 59999.
rtc_time_t t(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t min, uint16_t ms)
{
    rtc_time_t r{};
    r.year = year; r.month = month; r.day = day; r.hour = hour; r.min = min; r.ms = ms;
    return r;
}

TEST(Rtc, WriteRefusesFieldsOutOfRange)
{
    EXPECT_EQ(rtc_time_write(nullptr), -11);
    struct Case { const char* name; rtc_time_t tm; int want; };
    // Each row breaks one field and expects that field's own code. The "ms checked first" row
    // breaks all six fields at once and must still give -12, which fixes ms as the first check.
    // The "limits" row holds the largest accepted values.
    const Case cases[] = {
        {"ms", t(24, 5, 1, 0, 0, 60000), -12},
        {"minute", t(24, 5, 1, 0, 60, 0), -13},
        {"hour", t(24, 5, 1, 24, 0, 0), -14},
        {"day 0", t(24, 5, 0, 0, 0, 0), -15},
        {"day 32", t(24, 5, 32, 0, 0, 0), -15},
        {"month 0", t(24, 0, 1, 0, 0, 0), -16},
        {"month 13", t(24, 13, 1, 0, 0, 0), -16},
        {"year 100", t(100, 5, 1, 0, 0, 0), -17},
        {"ms checked first", t(100, 13, 0, 24, 60, 60000), -12},
        {"limits", t(99, 12, 31, 23, 59, 59999), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rtc_time_write(&c.tm), c.want) << c.name;
}

TEST(Rtc, WritePreparesTheNextWholeSecondInBcd)
{
    struct Case { const char* name; rtc_time_t tm; uint8_t reg[7]; uint32_t ticks; };
    // Registers run second, minute, hour, day, month, year in BCD and hold the next whole second.
    // The ticks are the 5 ms steps left until it: 12345 leaves 655 ms, so second 13 is stored as
    // 0x13 with 131 ticks. A remainder under 5 ms, such as 2 ms at 998, still counts as 1 tick.
    const Case cases[] = {
        {"plain", t(24, 5, 17, 13, 45, 12345), {0x13, 0x45, 0x13, 0x17, 0x05, 0x24, 1}, 131},
        {"second 60 carries a minute", t(24, 5, 17, 13, 10, 59500), {0x00, 0x11, 0x13, 0x17, 0x05, 0x24, 1}, 100},
        {"carry through midnight of Feb 29", t(24, 2, 29, 23, 59, 59000), {0x00, 0x00, 0x00, 0x01, 0x03, 0x24, 1}, 200},
        {"carry into a leap day", t(24, 2, 28, 23, 59, 59000), {0x00, 0x00, 0x00, 0x29, 0x02, 0x24, 1}, 200},
        {"carry over new year", t(23, 12, 31, 23, 59, 59999), {0x00, 0x00, 0x00, 0x01, 0x01, 0x24, 1}, 1},
        {"under 5 ms left", t(24, 1, 1, 0, 0, 998), {0x01, 0x00, 0x00, 0x01, 0x01, 0x24, 1}, 1},
        {"whole second", t(24, 1, 1, 0, 0, 3000), {0x04, 0x00, 0x00, 0x01, 0x01, 0x24, 1}, 200},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(rtc_time_write(&c.tm), 0) << c.name;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(g_rtc_reg[i], c.reg[i]) << c.name << " reg " << i;
        EXPECT_EQ(g_rtc_write_count.load(), c.ticks) << c.name;
    }
}

TEST(Rtc, WriteLeavesTheCallersRecordAlone)
{
    const rtc_time_t tm = t(24, 5, 17, 13, 10, 59500);
    rtc_time_t copy = tm;
    ASSERT_EQ(rtc_time_write(&copy), 0);
    EXPECT_EQ(copy.min, tm.min);
    EXPECT_EQ(copy.ms, tm.ms);
}

TEST(Rtc, CountdownStopsAtZero)
{
    const rtc_time_t tm = t(24, 1, 1, 0, 0, 990);   // 10 ms left: 2 ticks
    ASSERT_EQ(rtc_time_write(&tm), 0);
    ASSERT_EQ(g_rtc_write_count.load(), 2u);
    rtc_time_write_5ms();
    EXPECT_EQ(g_rtc_write_count.load(), 1u);
    rtc_time_write_5ms();
    // A third call at zero must leave the unsigned count at 0; a plain decrement would wrap it to
    // 0xFFFFFFFF.
    rtc_time_write_5ms();
    EXPECT_EQ(g_rtc_write_count.load(), 0u);
}

TEST(Rtc, ReadGivesZeroFieldsAndRamHasOneByte)
{
    EXPECT_EQ(rtc_init(), 0);
    EXPECT_EQ(rtc_time_read(nullptr), -1);
    // Non-zero fields going in, so the zeros checked below must have been written by the read.
    rtc_time_t tm = t(24, 5, 17, 13, 45, 1);
    EXPECT_EQ(rtc_time_read(&tm), 0);
    EXPECT_EQ(tm.year, 0); EXPECT_EQ(tm.month, 0); EXPECT_EQ(tm.day, 0);
    EXPECT_EQ(tm.hour, 0); EXPECT_EQ(tm.min, 0); EXPECT_EQ(tm.ms, 0);
    uint8_t b = 0x5A;
    struct Case { uint32_t off, len; int want; };
    // A zero length is accepted even at offset 1, the end of the RAM. In the last row offset plus
    // length wraps to 1 in 32 bits, so a bounds check on the plain sum would wrongly accept it.
    const Case cases[] = {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, -1}, {0, 2, -1}, {0xFFFFFFFFu, 2, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(rtc_nvram_read(c.off, &b, c.len), c.want) << c.off << "+" << c.len;
        EXPECT_EQ(rtc_nvram_write(c.off, &b, c.len), c.want) << c.off << "+" << c.len;
    }
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(rtc_nvram_read(0, nullptr, 1), -1);
    EXPECT_EQ(rtc_nvram_write(0, nullptr, 1), -1);
    EXPECT_EQ(_rtc_read(), 0);
    EXPECT_EQ(_rtc_write(), 0);
}

}  // namespace
