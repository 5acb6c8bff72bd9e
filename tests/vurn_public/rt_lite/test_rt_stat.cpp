// Timing statistics: the record's arithmetic and the printers' exact text.
#include "rt_stat_priv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RtStat, UpdateAndAverage)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> samples;
        uint64_t min, max, sum, cnt, avg;
    };
    // The average is an integer division: 21 / 4 gives 5. With no samples it is 0 instead of a
    // division by zero, and min stays at the largest value so that the first sample replaces it.
    // The large case needs more than 32 bits.
    const Case cases[] = {
        {"none", {}, ~0ull, 0, 0, 0, 0},
        {"one", {7}, 7, 7, 7, 1, 7},
        {"several", {5, 3, 9, 4}, 3, 9, 21, 4, 5},
        {"zero sample", {0, 10}, 0, 10, 10, 2, 5},
        {"large", {0xFFFFFFFFFFull, 1}, 1, 0xFFFFFFFFFFull, 0x10000000000ull, 2, 0x8000000000ull},
    };
    for (const auto& c : cases) {
        // Starts with non-zero numbers, so the expected values hold only if the reset really
        // clears them.
        rt_stat s{"t", 1, 2, 3, 4};
        rt_stat_reset(&s);
        for (uint64_t v : c.samples) rt_stat_update(&s, v);
        EXPECT_EQ(s.min.load(), c.min) << c.name;
        EXPECT_EQ(s.max.load(), c.max) << c.name;
        EXPECT_EQ(s.sum.load(), c.sum) << c.name;
        EXPECT_EQ(s.cnt.load(), c.cnt) << c.name;
        EXPECT_EQ(rt_stat_average(&s), c.avg) << c.name;
        EXPECT_STREQ(s.name.load(), "t") << c.name;
    }
}

TEST(RtStat, OtherRecordsStartNamedAndReset)
{
    for (int i = 0; i < RT_STAT_OTHER_NUM; ++i) {
        EXPECT_EQ(std::string(g_stat_other[i].name.load()), "other" + std::to_string(i));
        EXPECT_EQ(g_stat_other[i].min.load(), ~0ull);
        EXPECT_EQ(g_stat_other[i].cnt.load(), 0u);
    }
    g_stat_other[3].name = "main_loop";
    rt_stat_update(&g_stat_other[3], 12);
    rt_stat_update(&g_stat_other[5], 1);
    EXPECT_EQ(rt_stat_other_reset(), 0);
    for (const auto& s : g_stat_other) {
        EXPECT_EQ(s.min.load(), ~0ull);
        EXPECT_EQ(s.max.load(), 0u);
        EXPECT_EQ(s.sum.load(), 0u);
        EXPECT_EQ(s.cnt.load(), 0u);
    }
    EXPECT_STREQ(g_stat_other[3].name.load(), "main_loop");   // names survive a reset
    // The records are global, and the printout test expects the default names in all rows but its
    // own.
    g_stat_other[3].name = "other3";
}

TEST(RtStat, OtherPrintout)
{
    rt_stat_other_reset();
    g_stat_other[1].name = "app_main(1us)";
    // The row expected below follows from these: min 40, max 250, sum 390, and 390 / 3 = 130.
    for (uint64_t v : {100, 250, 40}) rt_stat_update(&g_stat_other[1], v);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_stat_other_printf(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    g_stat_other[1].name = "other1";

    // The header is GBK on the wire.
    const std::string header = "\r\n[\xC6\xE4\xCB\xFC\xCA\xB1\xBC\xE4\xCD\xB3\xBC\xC6(\xB5\xA5\xCE\xBB:us)]\r\n";
    std::string want = header;
    // A record without samples shows its min as -1, because the all-ones reset value is printed as
    // a signed number.
    for (int i = 0; i < RT_STAT_OTHER_NUM; ++i) {
        if (i == 1)
            want += "app_main(1us)           40\t250\t130\t390             3\r\n";
        else
            want += "other" + std::to_string(i) + "                  -1\t0\t0\t0               0\r\n";
    }
    EXPECT_EQ(out, want);
}

TEST(RtStat, Q16Printout)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> samples;
        const char* want;
    };
    // Min, max and average are divided by 65536, the sum stays raw: 163840 prints as 2.5, and the
    // average 229376 / 2 = 114688 as 1.75. After a reset, min is 2^64 - 1, which comes out as
    // 2^48. A sample of 1 is 1/65536, about 0.000015.
    const Case cases[] = {
        {"values", {65536, 163840},
         "q16                     1.000000\t2.500000\t1.750000\t229376          2\r\n"},
        {"reset", {},
         "q16                     281474976710656.000000\t0.000000\t0.000000\t0               0\r\n"},
        {"fraction", {1},
         "q16                     0.000015\t0.000015\t0.000015\t1               1\r\n"},
    };
    for (const auto& c : cases) {
        rt_stat s{"q16", 0, 0, 0, 0};
        rt_stat_reset(&s);
        for (uint64_t v : c.samples) rt_stat_update(&s, v);
        testing::internal::CaptureStdout();
        rt_stat_printf_q16(&s);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.name;
    }
}
