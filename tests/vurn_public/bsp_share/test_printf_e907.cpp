// The co-processor log copy: new text, wrapped writer, unreadable or impossible index.
#include "printf_e907_priv.h"

#include <gtest/gtest.h>

#include <string>
#include <csignal>
#include <mutex>
#include <thread>

#include "../../../sim/api/e907sim_core.h"
#include "quorlet.h"
#include "test_root.h"
#include "watchdog.h"
#include "vurn_shm_app.h"
#include "thread_guard.h"

namespace {

struct LogCopy : ::testing::Test {
    TestRoot root;
    e907::Sim sim;
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.open_region(&err)) << err;
        ASSERT_EQ(shm_init(), 0);
        printf_e907_reset();
    }
    void fill_ring()
    {
        for (uint32_t i = 0; i < SHM_LOG_LEN; ++i) sim.read_window()[SHM_R_LOG + i] = static_cast<uint8_t>('A' + i % 26);
    }
    std::string pass(int* n = nullptr)
    {
        ::testing::internal::CaptureStdout();
        int r = printf_e907_once();
        if (n) *n = r;
        return ::testing::internal::GetCapturedStdout();
    }
    static std::string ring(uint32_t from, uint32_t to)
    {
        std::string s;
        for (uint32_t i = from; i < to; ++i) s += static_cast<char>('A' + i % 26);
        return s;
    }
};

TEST_F(LogCopy, NewTextIsPrintedOnceWithPercentUnchanged)
{
    sim.log("load 100% done");
    EXPECT_EQ(pass(), "load 100% done\r\n");
    EXPECT_EQ(pass(), "") << "nothing new";
    EXPECT_EQ(r_p.load(), 14);
}

TEST_F(LogCopy, WrappedWriter)
{
    fill_ring();
    struct Case { const char* name; uint16_t w; std::string text; uint16_t r_after; };
    const Case cases[] = {
        {"up to 4000", 4000, ring(0, 4000), 4000},
        {"wrapped to 100", 100, ring(4000, 4096) + ring(0, 100), 100},
        {"on to 4000", 4000, ring(100, 4000), 4000},
        {"wrapped to 0", 0, ring(4000, 4096), 0},
    };
    for (const auto& c : cases) {
        sim.set_log_index(c.w);
        EXPECT_EQ(pass(), c.text + "\r\n") << c.name;
        EXPECT_EQ(r_p.load(), c.r_after) << c.name;
    }
}

TEST_F(LogCopy, UnreadableOrImpossibleIndexKeepsTheLastGoodOne)
{
    fill_ring();
    sim.set_log_index(4000);
    pass();
    struct Case { const char* name; e907::Fault f; };
    const Case cases[] = {{"torn", e907::FAULT_TORN}, {"bad crc", e907::FAULT_BADCRC}};
    for (const auto& c : cases) {
        sim.inject(e907::PK_LOG, c.f, 8);
        sim.set_log_index(4000);
        EXPECT_EQ(pass(), "") << c.name << ": the old tail is not reprinted";
        EXPECT_EQ(r_p.load(), 4000) << c.name;
        EXPECT_EQ(w_p.load(), 4000) << c.name;
    }
    sim.inject(e907::PK_LOG, e907::FAULT_NONE, 0);
    sim.set_log_index(5000);   // outside the ring
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(w_p.load(), 4000);
    sim.set_log_index(4010);
    EXPECT_EQ(pass(), ring(4000, 4010) + "\r\n");
}

TEST(LogCopyUnmapped, NothingPrintedPositionKept)
{
    TestRoot root;
    EXPECT_NE(shm_init(), 0);
    printf_e907_reset();
    r_p.store(7);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(printf_e907_once(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r_p.load(), 7);
}

}  // namespace

// The main loop starts the copy and the soft-interrupt thread stops it, with no
// lock between them (the stop only follows the start in time: a relaxed flag here):
// the stop joins the copy thread once, a second stop finds nothing to join.
TEST_F(LogCopy, StartedOnOneThreadStoppedOnAnother)
{
    std::atomic<int> started{-1};
    std::thread main_loop([&] { started.store(printf_e907_init(), std::memory_order_relaxed); });
    JoinGuard join_main_loop(main_loop);
    int stops[2] = {-1, -1};
    std::thread soft_isr([&] {
        while (started.load(std::memory_order_relaxed) == -1) std::this_thread::yield();
        stops[0] = printf_e907_exit();
        stops[1] = printf_e907_exit();
    });
    JoinGuard join_soft_isr(soft_isr);
    main_loop.join();
    soft_isr.join();
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(stops[0], 0);
    EXPECT_EQ(stops[1], 0);
}

// The copy thread also ends on the process exit flag, without waiting for its own
// stop: it leaves its loop and removes its watchdog item. (Last in this file: the
// exit flag cannot be lowered again.)
TEST_F(LogCopy, ThreadEndsOnTheProcessExitFlag)
{
    auto item_present = [] {
        std::lock_guard<std::mutex> lock(ap_watchdog.mutex);
        for (const auto& it : ap_watchdog.items)
            if (it.used.load() && std::string(it.name) == "printf_e907_func") return true;
        return false;
    };
    ASSERT_EQ(printf_e907_init(), 0);
    for (int i = 0; i < 2000 && !item_present(); ++i) plat_sleep_us(1000);
    ASSERT_TRUE(item_present()) << "the thread registered its item";
    quorlet_exit(SIGINT);
    bool gone = false;
    for (int i = 0; i < 5000 && !gone; ++i) {
        gone = !item_present();
        if (!gone) plat_sleep_us(1000);
    }
    EXPECT_TRUE(gone) << "the thread left its loop on the exit flag";
    EXPECT_EQ(printf_e907_exit(), 0);
}
