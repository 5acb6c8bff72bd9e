// Error registry: ids, texts and classes, raise/clear/count rules, per-bit ids, the
// change queue and its full case, counts recovered at init, the error-log writer,
// and concurrent raisers.
#include "rt_err_priv.h"

#include "plat_clock.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "test_root.h"

#include <atomic>
#include "console_capture.h"
#include "thread_guard.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Valid only between SetUp() and TearDown(). console() dereferences it without a check.
ConsoleCapture* g_capture = nullptr;   // console text of the running test

using namespace std::string_literals;


// A registry with nothing active and an empty queue; console text collected.
struct ErrTest : ::testing::Test {
    // The registry outlives a single test, so leftovers are removed first. The order matters:
    // clearing an active id queues a change, so the queue is drained after the clears, and
    // rt_err_init() then recounts from an idle state. Capturing starts last, which keeps the
    // console lines of this cleanup out of the test's text.
    void SetUp() override
    {
        for (uint32_t id = 0; id < RT_ERR_NUM; ++id) {
            // A per-bit id stays active until its last bit is gone, so all 32 bits are cleared. A
            // plain id needs one clear with any argument.
            if (g_err_txt[id].flags & RT_ERR_FLAG_BIT)
                for (uint32_t b = 0; b < 32; ++b) rt_err_clr(id, b);
            else
                rt_err_clr(id, 0);
        }
        while (rt_err_queue_get(nullptr)) {
        }
        rt_err_init();
        g_capture = new ConsoleCapture;
    }
    // Ids a test leaves raised are not cleared here. The next SetUp() does that.
    void TearDown() override
    {
        delete g_capture;
        g_capture = nullptr;
    }
    static std::string console() { return g_capture->take(); }
    // Counts by emptying the queue, so each call reports just the changes since the previous one,
    // and a second call in a row gives 0.
    static int queued()
    {
        int n = 0;
        while (rt_err_queue_get(nullptr)) ++n;
        return n;
    }
};

}  // namespace

// Samples the table across both flags. The flags are independent: id 15 has both, id 1 only the
// software one, id 8 only the per-bit one, and id 0 neither.
TEST_F(ErrTest, TextsAndClasses)
{
    struct Case { uint32_t id; const char* txt; bool sw; bool per_bit; };
    const Case cases[] = {
        {0, "OK", false, false},
        {1, "FLASH CRC错误", true, false},
        {8, "子板通讯异常", false, true},
        {9, "子板故障", false, true},
        {10, "ADC初始化错误", false, true},
        {12, "E2PROM初始化错误", false, false},
        {15, "交流系数错误", true, true},
        {17, "SWTICH初始化错误", true, false},
        {19, "软件初始化错误", true, false},
        {20, "未知错误", false, false},
        {34, "日志文件错误", true, false},
        {36, "装置失电", false, false},
        {39, "电池活化文件错误", true, false},
        {41, "加密芯片错误", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(rt_err_msg(c.id), c.txt) << c.id;
        EXPECT_EQ((g_err_txt[c.id].flags & RT_ERR_FLAG_SW) != 0, c.sw) << c.id;
        EXPECT_EQ((g_err_txt[c.id].flags & RT_ERR_FLAG_BIT) != 0, c.per_bit) << c.id;
    }
    EXPECT_EQ(rt_err_msg(42), nullptr);
    // The bytes are spelled out so that this check does not depend on how the compiler encodes the
    // literals in the table above.
    EXPECT_EQ(std::string(rt_err_msg(1)), "FLASH CRC\xB4\xED\xCE\xF3") << "texts are GBK bytes";
}

// Only a change of state is queued and printed. Raising 25 with 7 and then 8 gives one queue entry
// and one line showing 7, while the stored argument moves on to 8. The second clear finds the id
// idle and does nothing.
TEST_F(ErrTest, PlainIdCountsQueuesAndPrintsOncePerChange)
{
    EXPECT_EQ(rt_err_set(25, 7), 0);
    EXPECT_EQ(rt_err_set(25, 8), 0);
    EXPECT_EQ(rt_err_count_sw(), 1);
    EXPECT_EQ(rt_err_count_hw(), 0);
    EXPECT_EQ(rt_err_count(), 1);
    EXPECT_EQ(rt_err_arg(25), 8u) << "the argument of the last raise";
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(console(), "定值无效产生[错误参数:7]!\r\n");
    EXPECT_EQ(rt_err_clr(25, 3), 0);
    EXPECT_EQ(rt_err_clr(25, 3), 0);
    EXPECT_EQ(rt_err_count(), 0);
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(console(), "定值无效消失[错误参数:3]!\r\n");
}

// For a per-bit id the argument is a bit number, and the stored argument is the mask of the bits
// set. Bits 2 and 5 give 0x24. Each bit that changes is queued and printed, but the id adds one to
// the count however many bits it holds.
TEST_F(ErrTest, PerBitIdStaysActiveWhileAnyBitIsSet)
{
    EXPECT_EQ(rt_err_set(9, 2), 0);
    EXPECT_EQ(rt_err_set(9, 5), 0);
    EXPECT_EQ(rt_err_set(9, 5), 0) << "a bit already set: silent";
    EXPECT_EQ(rt_err_count_hw(), 1);
    EXPECT_EQ(rt_err_arg(9), (1u << 2) | (1u << 5));
    EXPECT_EQ(queued(), 2);
    EXPECT_EQ(rt_err_clr(9, 7), 0) << "a bit that is not set while others remain: silent";
    EXPECT_EQ(queued(), 0);
    // Discards the two raise lines, so that the comparison at the end sees the clear lines alone.
    console();
    // The mask goes from 0x24 to 0x20. The change is reported, yet the id remains active and
    // counted until bit 5 goes too.
    EXPECT_EQ(rt_err_clr(9, 2), 0);
    EXPECT_EQ(rt_err_test(9), 1);
    EXPECT_EQ(rt_err_count_hw(), 1);
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(rt_err_clr(9, 5), 0);
    EXPECT_EQ(rt_err_test(9), 0);
    EXPECT_EQ(rt_err_count_hw(), 0);
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(console(), "子板故障消失[错误参数:2]!\r\n子板故障消失[错误参数:5]!\r\n");
}

TEST_F(ErrTest, ClearingAnIdThatIsNotActiveIsSilent)
{
    // The board polling clears the sub-board fault bit of every healthy board on every
    // 100 ms pass: such clears must neither queue, print nor count down.
    struct Case { const char* name; uint32_t id; uint32_t arg; };
    const Case cases[] = {
        {"per-bit id, no bit set", 9, 0},
        {"per-bit id, highest bit", 8, 31},
        {"plain id", 25, 0},
    };
    // Id 21 is in the hardware class like 8 and 9. A clear of those that wrongly counted down
    // would turn its 1 into 0, whereas with nothing raised the floor at zero would hide the
    // mistake.
    rt_err_set(21, 0);   // another active id whose count must stay
    queued();
    console();
    for (const auto& c : cases) {
        for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(rt_err_clr(c.id, c.arg), 0) << c.name;
        EXPECT_EQ(rt_err_test(c.id), 0) << c.name;
        EXPECT_EQ(queued(), 0) << c.name;
        EXPECT_EQ(console(), "") << c.name;
        EXPECT_EQ(rt_err_count_hw(), 1) << c.name;
        EXPECT_EQ(rt_err_count_sw(), 0) << c.name;
    }
    rt_err_clr(21, 0);
}

TEST_F(ErrTest, ResultsForBadIdsAndBits)
{
    // The calls run while the array is being filled, in the order written. All output therefore
    // exists before the first check, and finding just the first case's text shows that the other
    // three print nothing.
    struct Case { const char* name; int result; std::string printed; };
    const Case cases[] = {
        {"set 8 bit 32", rt_err_set(8, 32), "rt_err_set err:err_code=8,err_arg=32"},
        {"set 42", rt_err_set(42, 0), ""},
        {"clr 42", rt_err_clr(42, 0), ""},
        {"clr 15 bit 40", rt_err_clr(15, 40), ""},
    };
    // -1 stands for an id outside the table, -2 for a per-bit id with a bit above 31. Neither
    // changes a count or queues anything.
    const int expect[] = {-2, -1, -1, -2};
    EXPECT_EQ(console(), cases[0].printed);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cases[i].result, expect[i]) << cases[i].name;
    EXPECT_EQ(rt_err_test(42), -1);
    EXPECT_EQ(rt_err_count(), 0);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(rt_err_set(25, 40), 0) << "a plain id takes any argument";
}

// 33 and 1 differ by 32, so state kept by id modulo 32 would mix them up.
TEST_F(ErrTest, RaisingOneIdLeavesOthersAlone)
{
    EXPECT_EQ(rt_err_test(1), 0);
    rt_err_set(33, 0);
    EXPECT_EQ(rt_err_test(33), 1);
    EXPECT_EQ(rt_err_test(1), 0);
}

TEST_F(ErrTest, FullQueueStillChangesStateButLogsNothing)
{
    // Raise and clear alternate so that each call is a real change and takes a slot. 255 of them
    // fill the queue, and the last one, i = 254, is a raise. Id 25 thus stays active, which makes
    // the software count 2 once 26 joins it.
    for (uint32_t i = 0; i < 255; ++i) ASSERT_EQ(i % 2 ? rt_err_clr(25, i) : rt_err_set(25, i), 0);
    console();
    EXPECT_EQ(rt_err_set(26, 1), 0);
    EXPECT_EQ(console(), "rt_err_clr g_err_queue full!\r\n内部定值无效产生[错误参数:1]!\r\n");
    EXPECT_EQ(rt_err_test(26), 1);
    EXPECT_EQ(rt_err_count_sw(), 2);
    err_msg m;
    int n = 0;
    while (rt_err_queue_get(&m)) {
        EXPECT_EQ(m.err_code, 25) << "the change that did not fit is not queued";
        ++n;
    }
    EXPECT_EQ(n, 255);
}

// rt_err_init() rebuilds the counts from the ids that are active instead of adding to them. Ids
// 12, 34 and 15 give one hardware and two software errors, and a second run still gives 3, not 6.
TEST_F(ErrTest, ErrorsRaisedBeforeInitStayCounted)
{
    rt_err_set(12, 0);   // the board init table runs before the runtime table
    rt_err_set(34, 0);
    rt_err_set(15, 3);
    EXPECT_EQ(rt_err_init(), 0);
    EXPECT_EQ(rt_err_count_hw(), 1);
    EXPECT_EQ(rt_err_count_sw(), 2);
    EXPECT_EQ(rt_err_init(), 0) << "running it again counts nothing twice";
    EXPECT_EQ(rt_err_count(), 3);
    rt_err_clr(12, 0);
    rt_err_clr(34, 0);
    rt_err_clr(15, 3);
    EXPECT_EQ(rt_err_count(), 0);
    EXPECT_EQ(rt_err_clr(12, 0), 0);
    EXPECT_EQ(rt_err_count(), 0) << "never below 0";
}

TEST_F(ErrTest, QueuedChangesAreWrittenToTheErrorLog)
{
    TestRoot root;
    // The clock is fixed before log_init(), because the log's first record already carries a time.
    // Eight hours are subtracted since the log shows UTC+8: the result prints as 05:06:07, and
    // 89123456 ns as .089123.
    plat_clock_manual_enable((1614834367LL - 28800) * 1000000000LL + 89123456LL, 0);
    ASSERT_EQ(log_init(), 0);
    rt_err_set(9, 4);
    plat_clock_manual_advance(1000000000LL);
    rt_err_clr(9, 4);
    // Both changes are written after the clock moved on, yet the first record still says 07 and
    // the second 08. The time is therefore taken when the change happens, not when it is written.
    EXPECT_EQ(rt_err_app(), 0);
    EXPECT_EQ(rt_err_app(), 0) << "an empty queue writes nothing";
    std::string b;
    test_read_file(root.path("/app/data/log_err.txt"), &b);
    // The s suffix keeps the NUL bytes that end each record. A plain literal would be cut at the
    // first one when converted to a string.
    EXPECT_EQ(b, "\r\n2021-03-04 05:06:07.089123 装置上电\0"s
                 "\r\n2021-03-04 05:06:07.089123 子板故障产生[错误参数:4]\0"s
                 "\r\n2021-03-04 05:06:08.089123 子板故障消失[错误参数:4]\0\0\r\n"s);
    log_exit();
    plat_clock_manual_disable();
}

// Each thread owns one bit of id 8 and one plain id, so every call changes state whatever the
// other threads do. That makes the total exact: 4 changes a round less the one clear skipped at
// the end, 799 per thread and 6392 for eight.
TEST_F(ErrTest, ConcurrentRaisersKeepCountsAndQueueConsistent)
{
    constexpr int THREADS = 8, ROUNDS = 200;
    std::atomic<bool> done{false};
    std::atomic<int> popped{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (rt_err_queue_get(nullptr)) ++popped;
            EXPECT_LE(rt_err_count(), 2 * THREADS);
        }
        while (rt_err_queue_get(nullptr)) ++popped;
    });
    // The reader loops until done is set, so the guard sets it if the test leaves early.
    // Destroying a thread that is still joinable would end the whole process.
    JoinGuard join_reader(reader, [&] { done.store(true); });
    std::vector<std::thread> ts;
    const uint32_t plain[THREADS] = {20, 21, 22, 23, 24, 25, 26, 27};   // classes H, H, S, S, ...
    for (int t = 0; t < THREADS; ++t)
        ts.emplace_back([t, &plain] {
            for (int i = 0; i < ROUNDS; ++i) {
                rt_err_set(8, static_cast<uint32_t>(t));
                rt_err_set(plain[t], static_cast<uint32_t>(i));
                rt_err_clr(8, static_cast<uint32_t>(t));
                // The last round skips this clear, which leaves the eight plain ids raised for the
                // final counts.
                if (i + 1 < ROUNDS) rt_err_clr(plain[t], 0);
            }
        });
    JoinGuard join_ts(ts);
    for (auto& t : ts) t.join();
    // Set only after all raisers are joined. The reader's last drain then sees a queue nobody adds
    // to, and popped is final once the reader has been joined.
    done = true;
    reader.join();
    EXPECT_EQ(rt_err_test(8), 0);
    EXPECT_EQ(rt_err_count_hw(), 2) << "ids 20 and 21 stay raised";
    EXPECT_EQ(rt_err_count_sw(), 6);
    std::string out = console();
    int full = 0;
    for (size_t p = out.find("g_err_queue full"); p != std::string::npos; p = out.find("g_err_queue full", p + 1))
        ++full;
    // Every change is queued, or dropped with the "full" line.
    EXPECT_EQ(popped.load() + full, THREADS * (4 * ROUNDS - 1))
        << "popped " << popped.load() << " full " << full;
}
