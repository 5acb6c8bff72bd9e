// Clock seam: manual clock for tests, off-board clock setting as an offset.
#include "plat_clock_priv.h"
#include "planted_link.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>

TEST(PlatClock, ManualClockMovesOnlyWhenTold)
{
    plat_clock_manual_enable(946684800LL * 1000000000LL, 5000);
    struct timespec ts {};
    ASSERT_EQ(plat_clock_gettime(CLOCK_REALTIME, &ts), 0);
    EXPECT_EQ(ts.tv_sec, 946684800);
    EXPECT_EQ(ts.tv_nsec, 0);
    plat_clock_manual_advance(1500000000LL);
    ASSERT_EQ(plat_clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    EXPECT_EQ(ts.tv_sec, 1);
    EXPECT_EQ(ts.tv_nsec, 500005000);
    EXPECT_EQ(plat_clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts), -1);
    plat_clock_manual_disable();
    EXPECT_FALSE(plat_clock_is_manual());
}

TEST(PlatClock, SettingTheWallClockOffTheBoardMovesAnOffsetOnly)
{
    TestRoot root;
    struct timespec want {4102444799, 0};   // 2099-12-31 23:59:59
    ASSERT_EQ(plat_clock_set_realtime(&want), 0);
    int64_t now = plat_clock_realtime_ns();
    EXPECT_NEAR(static_cast<double>(now / 1000000000LL), 4102444799.0, 2.0);
    struct timespec host {};
    ::clock_gettime(CLOCK_REALTIME, &host);
    EXPECT_LT(host.tv_sec, 4102444799);      // the host clock was not touched
    struct timespec bad {0, 1000000000};
    EXPECT_EQ(plat_clock_set_realtime(&bad), -1);
    plat_clock_manual_disable();             // also clears the offset
    EXPECT_LT(plat_clock_realtime_ns() / 1000000000LL, 4102444799LL);
}

// Off the board the setting outlives the process: it is kept below the root
// with the run's clock start and anchor, for a later process of the same run.
TEST(PlatClock, OffTheBoardSettingIsKeptBelowTheRoot)
{
    TestRoot root;
    struct timespec want {4102444799, 0};
    ASSERT_EQ(plat_clock_set_realtime(&want), 0);
    auto lines = test_read_lines(root.path("/tmp/plat_clock_set.txt"));
    ASSERT_GE(lines.size(), 1u);
    struct timespec host {};
    ::clock_gettime(CLOCK_REALTIME, &host);
    const double total_s = std::strtod(lines[0].c_str(), nullptr) / 1e9;
    EXPECT_NEAR(total_s, 4102444799.0 - double(host.tv_sec), 2.0) << "wall clock less host clock, ns";
    EXPECT_EQ(test_list_dir(root.path("/tmp")), std::set<std::string>{"plat_clock_set.txt"}) << "nothing beside it";

    // A FIFO at the temporary name earlier builds used is neither used nor waited for.
    ASSERT_EQ(::mkfifo(root.path("/tmp/plat_clock_set.txt.new").c_str(), 0644), 0);
    struct timespec later {4102444800, 0};
    ASSERT_EQ(plat_clock_set_realtime(&later), 0);
    lines = test_read_lines(root.path("/tmp/plat_clock_set.txt"));
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NEAR(std::strtod(lines[0].c_str(), nullptr) / 1e9, 4102444800.0 - double(host.tv_sec), 2.0);
    EXPECT_EQ(test_list_dir(root.path("/tmp")), (std::set<std::string>{"plat_clock_set.txt", "plat_clock_set.txt.new"}));
    plat_clock_manual_disable();
}

// A link planted at the setting, or at the temporary name earlier builds wrote
// beside it, is replaced by the new setting and never written through.
TEST(PlatClock, OffTheBoardSettingReplacesWhatStandsAtItsNames)
{
    TestRoot root;
    plat_clock_manual_disable();
    const std::string path = root.path("/tmp/plat_clock_set.txt");
    time_t s = 4102444800;
    expect_write_replaces_planted(root, {path, {path + ".new"}, 0644,
        [&](const std::string& what) {
            s += 1000;   // far apart: a setting that was not written shows
            const struct timespec want {s, 0};
            EXPECT_EQ(plat_clock_set_realtime(&want), 0) << what;
        },
        [&](const std::string& b, const std::string& what) {
            struct timespec host {};
            ::clock_gettime(CLOCK_REALTIME, &host);
            EXPECT_NEAR(std::strtod(b.c_str(), nullptr) / 1e9, double(s) - double(host.tv_sec), 2.0) << what;
        }});
}
