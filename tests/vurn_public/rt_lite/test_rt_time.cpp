// Calendar conversion: seconds to calendar records and back, checked against
// fixed instants and against the C library's gmtime_r/timegm.
#include "rt_time_priv.h"
#include "test_rtc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Checks the conversion between seconds with nanoseconds and the 8-byte calendar record, in both
// directions. The record counts years from 2000 and keeps seconds and milliseconds together in ms,
// from 0 to 59999. Expected records come from rtc_of and are compared byte by byte through same(),
// while filled() loads the output with a pattern first, so a field left unwritten shows up. Fixed
// tables pin the edges, and the C library's calendar then confirms whole ranges and random
// instants.
struct timespec ts_of(int64_t sec, long nsec)
{
    struct timespec t{};
    t.tv_sec = static_cast<time_t>(sec);
    // The value is stored unchecked, so the tests can also build invalid inputs such as -1 or
    // 1000000000 nanoseconds.
    t.tv_nsec = nsec;
    return t;
}


// Gives a record full of 0xA5 bytes. Starting from zeros, a converter that forgot to write a zero
// field would go unnoticed.
rtc_time_t filled()
{
    rtc_time_t r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

// Compares the whole record, so a rejected conversion may not leave even one old byte behind.
bool is_zero(const rtc_time_t& r)
{
    static const rtc_time_t z{};
    return std::memcmp(&r, &z, sizeof r) == 0;
}

::testing::AssertionResult same(const rtc_time_t& a, const rtc_time_t& b)
{
    // The bytes decide, and the text below is only for the failure message. There 2000 is added
    // back to the stored year.
    if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
    char buf[160];
    snprintf(buf, sizeof buf, "got %u-%u-%u %u:%u ms %u, want %u-%u-%u %u:%u ms %u",
             a.year + 2000u, a.month, a.day, a.hour, a.min, a.ms, b.year + 2000u, b.month,
             b.day, b.hour, b.min, b.ms);
    return ::testing::AssertionFailure() << buf;
}

}  // namespace

TEST(RtTime, RecordLayoutIsTheTimeTagOrder)
{
    rtc_time_t r = rtc_of(2024, 7, 15, 13, 45, 30123);
    uint8_t b[8];
    std::memcpy(b, &r, 8);
    // 30123 is 0x75AB, so its low byte 0xAB comes first and 0x75 second. The year 24 also takes
    // two bytes, low byte first, which leaves the final 0.
    const uint8_t want[8] = {30123 & 0xFF, 30123 >> 8, 45, 13, 15, 7, 24, 0};
    EXPECT_EQ(0, std::memcmp(b, want, 8));
}

TEST(RtTime, MonthTableMatchesTheCalendar)
{
    const int len[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                            {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
    for (int leap = 0; leap < 2; ++leap) {
        // acc holds the days before month m. In a leap year March starts after 31 + 29 = 60 days,
        // so entry [1][2] must be 60.
        int acc = 0;
        for (int m = 0; m < 12; ++m) {
            EXPECT_EQ(__mon_yday[leap][m], acc) << leap << " " << m;
            acc += len[leap][m];
        }
        // A thirteenth entry holds the length of the year, 365 or 366.
        EXPECT_EQ(__mon_yday[leap][12], acc);
    }
}

TEST(RtTime, FixedInstants)
{
    struct Case {
        const char* name;
        int64_t sec;
        long nsec;
        int is_round;
        rtc_time_t want;
    };
    // In "day after leap day", 951868830 is 30 seconds past midnight and 250000000 ns are 250 ms,
    // so ms is 30 * 1000 + 250 = 30250. The carry rows start just before a boundary: 22:13:59 plus
    // 999.6 ms rounds to a full second, and that must move on the minute to 22:14 instead of
    // leaving 60000 in ms.
    const Case cases[] = {
        {"epoch of the record", 946684800, 0, 0, rtc_of(2000, 1, 1, 0, 0, 0)},
        {"leap day 2000", 951782400, 0, 0, rtc_of(2000, 2, 29, 0, 0, 0)},
        {"day after leap day", 951868830, 250000000, 0, rtc_of(2000, 3, 1, 0, 0, 30250)},
        {"last second of 2099", 4102444799, 0, 0, rtc_of(2099, 12, 31, 23, 59, 59000)},
        {"first second of 2100", 4102444800, 0, 0, rtc_of(2100, 1, 1, 0, 0, 0)},
        {"2100 is no leap year", 4107542400, 0, 0, rtc_of(2100, 3, 1, 0, 0, 0)},
        {"end of January 2001", 980985599, 999999999, 0, rtc_of(2001, 1, 31, 23, 59, 59999)},
        {"end of Feb 2001 common", 983404799, 0, 0, rtc_of(2001, 2, 28, 23, 59, 59000)},
        {"1 March 2001", 983404800, 0, 0, rtc_of(2001, 3, 1, 0, 0, 0)},
        {"30 April 2023", 1682899199, 0, 0, rtc_of(2023, 4, 30, 23, 59, 59000)},
        {"1 May 2023", 1682899200, 0, 0, rtc_of(2023, 5, 1, 0, 0, 0)},
        {"31 Dec 2024 leap", 1735689599, 0, 0, rtc_of(2024, 12, 31, 23, 59, 59000)},
        {"1 Dec 2024 leap", 1733011200, 0, 0, rtc_of(2024, 12, 1, 0, 0, 0)},
        {"30 Nov 2023 common", 1701388799, 0, 0, rtc_of(2023, 11, 30, 23, 59, 59000)},
        {"truncates 999.9 ms", 1700000000, 999900000, 0, rtc_of(2023, 11, 14, 22, 13, 20999)},
        {"rounds 0.4999 ms down", 1700000000, 499999, 1, rtc_of(2023, 11, 14, 22, 13, 20000)},
        {"rounds 0.5 ms up", 1700000000, 500000, 1, rtc_of(2023, 11, 14, 22, 13, 20001)},
        {"round carries a second", 1700000000, 999500000, 1, rtc_of(2023, 11, 14, 22, 13, 21000)},
        {"round carries a minute", 1700000039, 999600000, 1, rtc_of(2023, 11, 14, 22, 14, 0)},
        {"round carries a day", 946771199, 999600000, 1, rtc_of(2000, 1, 2, 0, 0, 0)},
        {"same day truncated", 946771199, 999600000, 0, rtc_of(2000, 1, 1, 23, 59, 59999)},
        {"round carries a leap day", 951782399, 999999999, 1, rtc_of(2000, 2, 29, 0, 0, 0)},
        {"round carries a year", 978307199, 999500000, 1, rtc_of(2001, 1, 1, 0, 0, 0)},
        {"round into 2000", 946684799, 999500000, 1, rtc_of(2000, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        // A fresh pattern for every row keeps one result from passing as the next.
        rtc_time_t r = filled();
        EXPECT_EQ(timespec_to_rtc(ts_of(c.sec, c.nsec), &r, c.is_round), 0) << c.name;
        EXPECT_TRUE(same(r, c.want)) << c.name;
    }
}

TEST(RtTime, RejectedInstantsZeroTheRecord)
{
    struct Case {
        const char* name;
        int64_t sec;
        long nsec;
        int is_round;
        int result;
    };
    // The result tells the reason: -3 for a year the record cannot hold, -2 for nanoseconds
    // outside 0 to 999999999. The year is judged after rounding: 999999999 ns truncated stays in
    // 1999 and is refused, while the table above accepts the same second with rounding. The
    // largest seconds value is paired with a rounding carry, which has no room left and must still
    // end in -3.
    const Case cases[] = {
        {"last second of 1999", 946684799, 0, 0, -3},
        {"1999 truncated stays 1999", 946684799, 999999999, 0, -3},
        {"epoch 1970", 0, 0, 0, -3},
        {"before 1970", -1, 0, 1, -3},
        {"far before 1970", -4000000000000LL, 0, 0, -3},
        {"beyond the 16-bit year", 2071319385600LL, 0, 0, -3},   // 67606-01-01
        {"largest seconds", INT64_MAX, 999999999, 1, -3},
        {"smallest seconds", INT64_MIN, 0, 0, -3},
        {"nanoseconds one second", 1700000000, 1000000000, 0, -2},
        {"nanoseconds one second rounding", 1700000000, 1000000000, 1, -2},
        {"negative nanoseconds", 1700000000, -1, 0, -2},
    };
    for (const auto& c : cases) {
        rtc_time_t r = filled();
        EXPECT_EQ(timespec_to_rtc(ts_of(c.sec, c.nsec), &r, c.is_round), c.result) << c.name;
        EXPECT_TRUE(is_zero(r)) << c.name;
        // A zeroed record has month 0 and day 0, so a caller who ignores the result code still
        // holds a record that check_rtc refuses.
        EXPECT_EQ(check_rtc(&r), 0) << c.name;
    }
    EXPECT_EQ(timespec_to_rtc(ts_of(1700000000, 0), nullptr, 0), -1);
}

TEST(RtTime, LastRepresentableYear)
{
    // 67535-12-31 23:59:59 is the last instant the 16-bit year field holds.
    struct tm t{};
    // struct tm counts years from 1900 and the record from 2000, so 67535 is stored as 65535, the
    // largest 16-bit value.
    t.tm_year = 67535 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    const int64_t last = timegm(&t);
    rtc_time_t r = filled();
    ASSERT_EQ(timespec_to_rtc(ts_of(last, 0), &r, 0), 0);
    EXPECT_EQ(r.year, 65535);
    EXPECT_EQ(r.month, 12);
    EXPECT_EQ(r.day, 31);
    // One second later the year would be 65536 in the record, which must be refused and not wrap
    // to 0.
    EXPECT_EQ(timespec_to_rtc(ts_of(last + 1, 0), &r, 0), -3);
}

TEST(RtTime, TimeOfDayOnlyLeavesTheDate)
{
    struct Case {
        const char* name;
        int64_t sec;
        long nsec;
        int is_round;
        int hour, min, ms;
    };
    // 1700000000 modulo 86400 is 80000, which is 22 h, 13 min and 20 s. For -1 the remainder must
    // be taken upwards from the previous midnight, giving 86399 and so 23:59:59. When rounding
    // wraps past midnight the time becomes 0:00 and the date is not advanced.
    const Case cases[] = {
        {"noon", 43200, 0, 0, 12, 0, 0},
        {"any date", 1700000000, 123456789, 0, 22, 13, 20123},
        {"rounded", 1700000000, 123500000, 1, 22, 13, 20124},
        {"round wraps midnight", 86399, 999700000, 1, 0, 0, 0},
        {"before 1970 still a time of day", -1, 0, 0, 23, 59, 59000},
    };
    for (const auto& c : cases) {
        // The record starts with a date and time unrelated to the instants, so the comparison
        // shows both that the time was replaced and that the date was kept.
        rtc_time_t r = rtc_of(2033, 9, 17, 1, 2, 3);
        ASSERT_EQ(timespec_to_rtchms(ts_of(c.sec, c.nsec), &r, c.is_round), 0) << c.name;
        EXPECT_TRUE(same(r, rtc_of(2033, 9, 17, c.hour, c.min, c.ms))) << c.name;
    }
    rtc_time_t r = rtc_of(2033, 9, 17, 1, 2, 3);
    // On invalid nanoseconds the date is lost as well: the whole record is zeroed, not only the
    // time fields.
    EXPECT_EQ(timespec_to_rtchms(ts_of(0, 1000000000), &r, 0), -2);
    EXPECT_TRUE(is_zero(r));
    EXPECT_EQ(timespec_to_rtchms(ts_of(0, 0), nullptr, 0), -1);
}

TEST(RtTime, CheckRtcTable)
{
    struct Case {
        const char* name;
        rtc_time_t r;
        int valid;
    };
    // Rows come mostly in pairs on either side of a limit. The year limit is narrower than the
    // converter's: timespec_to_rtc writes records for 2100 and later, but check_rtc accepts only
    // 2000 to 2099.
    const Case cases[] = {
        {"29 Feb 2001", rtc_of(2001, 2, 29, 0, 0, 0), 0},
        {"29 Feb 2004", rtc_of(2004, 2, 29, 0, 0, 0), 1},
        {"29 Feb 2000", rtc_of(2000, 2, 29, 0, 0, 0), 1},
        {"30 Feb 2004", rtc_of(2004, 2, 30, 0, 0, 0), 0},
        {"28 Feb 2001", rtc_of(2001, 2, 28, 0, 0, 0), 1},
        {"31 April", rtc_of(2010, 4, 31, 0, 0, 0), 0},
        {"31 June", rtc_of(2010, 6, 31, 0, 0, 0), 0},
        {"31 September", rtc_of(2010, 9, 31, 0, 0, 0), 0},
        {"31 November", rtc_of(2010, 11, 31, 0, 0, 0), 0},
        {"30 November", rtc_of(2010, 11, 30, 0, 0, 0), 1},
        {"31 December", rtc_of(2010, 12, 31, 0, 0, 0), 1},
        {"day 32", rtc_of(2010, 1, 32, 0, 0, 0), 0},
        {"day 0", rtc_of(2010, 1, 0, 0, 0, 0), 0},
        {"ms 60000", rtc_of(2010, 1, 1, 0, 0, 60000), 0},
        {"ms 59999", rtc_of(2010, 1, 1, 0, 0, 59999), 1},
        {"hour 24", rtc_of(2010, 1, 1, 24, 0, 0), 0},
        {"hour 23", rtc_of(2010, 1, 1, 23, 0, 0), 1},
        {"min 60", rtc_of(2010, 1, 1, 0, 60, 0), 0},
        {"min 59", rtc_of(2010, 1, 1, 0, 59, 0), 1},
        {"month 0", rtc_of(2010, 0, 1, 0, 0, 0), 0},
        {"month 13", rtc_of(2010, 13, 1, 0, 0, 0), 0},
        {"year 100", rtc_of(2100, 1, 1, 0, 0, 0), 0},
        {"year 99", rtc_of(2099, 12, 31, 23, 59, 59999), 1},
        {"zeroed record", rtc_time_t{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(check_rtc(&c.r), c.valid) << c.name;
    EXPECT_EQ(check_rtc(nullptr), 0);
}

TEST(RtTime, CheckRtcAgreesWithTheCalendarOnEveryDay)
{
    // A day is valid exactly when timegm/gmtime_r give it back unchanged.
    for (int y = 2000; y < 2100; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                struct tm t{};
                t.tm_year = y - 1900;
                t.tm_mon = m - 1;
                t.tm_mday = d;
                // timegm normalises a day that does not exist, so 30 February 2001 becomes 2 March
                // and no longer matches.
                time_t s = timegm(&t);
                struct tm back{};
                gmtime_r(&s, &back);
                // The year needs no comparison, because an excess day can only spill into the next
                // month and December has all 31 days.
                const int real = back.tm_mday == d && back.tm_mon == m - 1;
                // The time of day is valid throughout, so the date alone decides the result.
                rtc_time_t r = rtc_of(y, m, d, 12, 30, 30000);
                ASSERT_EQ(check_rtc(&r), real) << y << "-" << m << "-" << d;
            }
}

TEST(RtTime, RtcToTimespec)
{
    struct timespec t{};
    rtc_time_t r = rtc_of(2000, 3, 1, 0, 0, 30250);
    // The 30250 in ms must be split again into 30 whole seconds and 250 ms, the latter returned as
    // 250000000 ns.
    ASSERT_EQ(rtc_to_timespec(&r, &t), 0);
    EXPECT_EQ(t.tv_sec, 951868830);
    EXPECT_EQ(t.tv_nsec, 250000000);

    struct Case {
        const char* name;
        rtc_time_t r;
        int64_t sec;
    };
    const Case cases[] = {
        {"2000-01-01", rtc_of(2000, 1, 1, 0, 0, 0), 946684800},
        {"leap day 2000", rtc_of(2000, 2, 29, 0, 0, 0), 951782400},
        {"end of 2099", rtc_of(2099, 12, 31, 23, 59, 59999), 4102444799},
        {"January of a leap year", rtc_of(2024, 1, 31, 12, 0, 0), 1706702400},
        {"February of a leap year", rtc_of(2024, 2, 29, 23, 59, 59000), 1709251199},
    };
    for (const auto& c : cases) {
        struct timespec got{};
        ASSERT_EQ(rtc_to_timespec(&c.r, &got), 0) << c.name;
        EXPECT_EQ(got.tv_sec, c.sec) << c.name;
    }

    // Recognisable values show that a failed conversion leaves the output alone. This is the
    // opposite of timespec_to_rtc, which zeroes its record on failure.
    struct timespec untouched = ts_of(12345, 678);
    rtc_time_t bad = rtc_of(2001, 2, 29, 0, 0, 0);
    EXPECT_EQ(rtc_to_timespec(&bad, &untouched), -1);
    EXPECT_EQ(untouched.tv_sec, 12345);
    EXPECT_EQ(untouched.tv_nsec, 678);
    EXPECT_EQ(rtc_to_timespec(nullptr, &untouched), -1);
    EXPECT_EQ(rtc_to_timespec(&r, nullptr), -1);
}

TEST(RtTime, MktimeAgreesWithTimegm)
{
    // Every month start and end 1970..2105, plus the last second _mktime holds.
    for (int y = 1970; y <= 2105; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d : {1, 28}) {
                struct tm t{};
                t.tm_year = y - 1900;
                t.tm_mon = m - 1;
                t.tm_mday = d;
                t.tm_hour = 23;
                t.tm_min = 59;
                t.tm_sec = 58;
                ASSERT_EQ(static_cast<int64_t>(_mktime(y, m, d, 23, 59, 58)),
                          static_cast<int64_t>(timegm(&t)))
                    << y << "-" << m << "-" << d;
            }
    // The result is an unsigned 32-bit count of seconds, and this instant is its largest value,
    // 2^32 - 1.
    EXPECT_EQ(_mktime(2106, 2, 7, 6, 28, 15), 0xFFFFFFFFu);
    EXPECT_EQ(_mktime(2106, 2, 7, 6, 28, 16), 0u);   // wraps modulo 2^32
    EXPECT_EQ(_mktime(1970, 1, 1, 0, 0, 0), 0u);
}

TEST(RtTime, Mktimehms)
{
    EXPECT_EQ(mktimehms(0, 0, 0), 0u);
    EXPECT_EQ(mktimehms(23, 59, 59), 86399u);
    // 1 * 3600 + 2 * 60 + 3 = 3723.
    EXPECT_EQ(mktimehms(1, 2, 3), 3723u);
}

TEST(RtTime, RandomInstantsAgreeWithGmtime)
{
    // The fixed seed repeats the same instants on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240229);
    // The bounds are the first second of 2000 and the last of 2099, the range check_rtc accepts,
    // so the check and the way back must succeed for each draw.
    std::uniform_int_distribution<int64_t> sec(946684800, 4102444799);
    std::uniform_int_distribution<long> nsec(0, 999999999);
    for (int i = 0; i < 200000; ++i) {
        const time_t s = static_cast<time_t>(sec(rng));
        const long ns = nsec(rng);
        struct tm g{};
        ASSERT_NE(gmtime_r(&s, &g), nullptr);
        // struct tm counts months from 0 and keeps seconds apart, so the month is raised by one
        // and the seconds are folded into ms.
        const rtc_time_t want = rtc_of(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour,
                                       g.tm_min, g.tm_sec * 1000 + static_cast<int>(ns / 1000000));
        rtc_time_t r = filled();
        ASSERT_EQ(timespec_to_rtc(ts_of(s, ns), &r, 0), 0) << s;
        ASSERT_TRUE(same(r, want)) << s << "." << ns;
        ASSERT_EQ(check_rtc(&r), 1) << s;

        struct timespec back{};
        ASSERT_EQ(rtc_to_timespec(&r, &back), 0) << s;
        ASSERT_EQ(back.tv_sec, s);
        // The record keeps whole milliseconds only, so 123456789 ns come back as 123000000.
        ASSERT_EQ(back.tv_nsec, ns / 1000000 * 1000000);

        // Rounding equals truncating the instant shifted by half a millisecond.
        int64_t rs = s;
        long rns = ns + 500000;
        // The carry is done by hand because the converter refuses 1000000000 ns or more. For
        // 999600000 the sum is 1000100000, which becomes 100000 ns of the next second and
        // truncates to 0 ms.
        if (rns >= 1000000000) {
            rns -= 1000000000;
            ++rs;
        }
        rtc_time_t rounded = filled();
        rtc_time_t shifted = filled();
        const int a = timespec_to_rtc(ts_of(s, ns), &rounded, 1);
        const int b = timespec_to_rtc(ts_of(rs, rns), &shifted, 0);
        // Only the two results are compared, without check_rtc: rounding at the very end of 2099
        // may give a record in 2100, which converts but does not pass that check.
        ASSERT_EQ(a, b) << s;
        ASSERT_TRUE(same(rounded, shifted)) << s << "." << ns;
    }
}
