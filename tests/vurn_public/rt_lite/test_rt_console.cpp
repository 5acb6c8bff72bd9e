// Console shell: the thread that ends on an empty queue, the line editor, the
// command table, the memory command (local only, bad addresses answered), the
// statistics commands and the number reader.
#include "rt_console_priv.h"

#include "can_drv.h"
#include "pit.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "rt_printf.h"

#include <cstring>
#include "console_capture.h"
#include "rt_stat_priv.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/mman.h>

namespace {

// Made in SetUp and deleted in TearDown, so out() and run() may be called only while a ConsoleTest
// is running.
ConsoleCapture* g_capture = nullptr;   // console text of the running test


// The expectations compare whole outputs, so each test gets a fresh capture and out() returns what
// was printed since the last take.
struct ConsoleTest : ::testing::Test {
    void SetUp() override
    {
        g_capture = new ConsoleCapture;
    }
    void TearDown() override
    {
        delete g_capture;
        g_capture = nullptr;
    }
    static std::string out() { return g_capture->take(); }
    // The line is handled inside rt_console_input, so its output is complete when the call
    // returns. A line runs at CR or LF; text without one stays in the editor for the next call. A
    // nonzero from_net marks the input as coming from a network peer.
    static std::string run(const std::string& in, int from_net = 0)
    {
        rt_console_input(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()), from_net);
        return out();
    }
};

// Printed after each handled line, commands and errors alike, which is why most expected texts end
// with it.
const std::string PROMPT = "DTU_SHELL:\\>";
const std::string USAGE = "mem [-r addr |-w addr value] [-t4 number|-t2 number|-t1 number] -h\r\n";

}  // namespace

TEST_F(ConsoleTest, ShellThreadEndsOnTheEmptyQueueAndExitDoesNotWait)
{
    ASSERT_EQ(rt_console_init(), 0);
    // Polls for up to 1000 sleeps of 1 ms and stops as soon as the thread has cleared the flag
    // itself. Calling rt_console_exit before that would not show the exit without a wait.
    for (int i = 0; i < 1000 && g_thread_created_flag.load() != 0; ++i) plat_sleep_us(1000);
    EXPECT_EQ(g_thread_created_flag.load(), 0) << "nothing fills the receive queue";
    // The monotonic clock is used so that a change of the wall clock cannot disturb the measured
    // time. The limit of 50000000 ns is one single 50 ms wait.
    int64_t t0 = plat_clock_monotonic_ns();
    EXPECT_EQ(rt_console_exit(), 0);
    EXPECT_LT(plat_clock_monotonic_ns() - t0, 50000000) << "returns without the 50 ms waits";
    uint8_t b[4];
    EXPECT_EQ(rt_console_read(b, 4), 0);
    EXPECT_EQ(rt_console_read(nullptr, 4), -1);
}

TEST_F(ConsoleTest, LineEditorAndCommandLookup)
{
    struct Case { const char* name; std::string in; std::string expect; };
    // In the backspace row two characters x are typed and taken back, each removal printing ESC[K,
    // so the line that runs is cls. Typed characters are not echoed in the output. Each input ends
    // its line, so no case leaves text in the editor for the next one.
    const Case cases[] = {
        {"empty line", "\r", PROMPT},
        {"blanks only", "  \t  \n", PROMPT},
        {"unknown command", "foo bar\r", "不能识别的命令: \"foo\"!\r\n" + PROMPT},
        {"exact match only", "helpx\r", "不能识别的命令: \"helpx\"!\r\n" + PROMPT},
        {"cls", "cls\r", "\x1b[2J" + PROMPT},
        {"backspace edits", "clsx\bx\b\r", "\x1b[K\x1b[K\x1b[2J" + PROMPT},
        {"backspace on an empty line is a character", "\b\r", "不能识别的命令: \"\b\"!\r\n" + PROMPT},
        {"other escape sequences are ignored", "\x1b[Ccls\r", "\x1b[2J" + PROMPT},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.in), c.expect) << c.name;
}

TEST_F(ConsoleTest, ArrowRecallsThePreviousLine)
{
    // The output is dropped on purpose; this line is run so that there is a previous line to
    // recall.
    run("cls\r");
    // Two characters have been typed, so the cursor goes back two columns (ESC[2D), the rest of
    // the line is cleared (ESC[K) and the recalled text is printed. The recalled line then sits in
    // the editor and runs at the next CR.
    EXPECT_EQ(run("ab\x1b[A"), "\x1b[2D\x1b[Kcls");
    EXPECT_EQ(run("\r"), "\x1b[2J" + PROMPT);
    // The down arrow on an empty line recalls cls as well. Nothing has been typed, so the column
    // count in the escape sequence is 0.
    EXPECT_EQ(run("\x1b[B\r"), "\x1b[0D\x1b[Kcls\x1b[2J" + PROMPT);
}

TEST_F(ConsoleTest, ArgumentsAndLineLength)
{
    std::string words;
    // The 40 words with their blanks take 151 characters, below the line limit, so it is the word
    // limit alone that cuts them. Word 0 is the command itself, which puts w32 in slot 31.
    for (int i = 1; i <= 40; ++i) words += "w" + std::to_string(i) + " ";
    run(words + "\r");
    EXPECT_EQ(gCmdArgCount, 32) << "a line with 40 words keeps the first 32";
    EXPECT_STREQ(gCmdArg[31], "w32");
    // The line has 301 characters. The first 255 are kept, the other 46 are dropped, and the CR
    // still ends the line although the buffer is full.
    std::string longline = "x" + std::string(300, 'y');
    std::string got = run(longline + "\r");
    EXPECT_EQ(got, "不能识别的命令: \"" + longline.substr(0, 255) + "\"!\r\n" + PROMPT) << "more than 255 are dropped";
}

TEST_F(ConsoleTest, HelpListsTheTable)
{
    // The whole text is compared, so a command that is added, renamed or moved in the table has to
    // be changed here too.
    std::string expect = "\r\nV01.01.01 2012/02/15\r\n\r\n"
                         "help:\t帮助,列出所有命令\r\n"
                         "?:\t帮助,列出所有命令\r\n"
                         "cls:\t清屏\r\n"
                         "mem:\t显示和修改存储器内容\r\n"
                         "rt:\t显示实时时间统计\r\n"
                         "reset:\t实时统计数据复位\r\n"
                         "can:\tCAN总线统计\r\n"
                         "\r\n如果需要命令的详细帮助,请输入\"命令 -h\"\r\n";
    EXPECT_EQ(run("help\r"), expect + PROMPT);
    EXPECT_EQ(run("?\n"), expect + PROMPT);
}

TEST_F(ConsoleTest, MemoryCommandLocallyAndRefusedFromTheNetwork)
{
    // A page at a low address, reachable by 32-bit command arguments.
    void* page = mmap(reinterpret_cast<void*>(0x20000000), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
    // elsewhere. The commands below name fixed addresses, so the test is skipped unless the page
    // is exactly there.
    if (page == MAP_FAILED || page != reinterpret_cast<void*>(0x20000000)) GTEST_SKIP() << "low page not available";
    auto* m = static_cast<uint8_t*>(page);
    // The bytes count up from 0x10, so a printed value shows where it was read and in which byte
    // order: the first four bytes appear as the word 13121110.
    for (int i = 0; i < 32; ++i) m[i] = static_cast<uint8_t>(0x10 + i);
    struct Case { const char* name; std::string in; std::string expect; };
    // Without a size option one 32-bit word is read. Address 0x20000002 is rounded down to
    // 0x20000000 for it, and a row holds 16 bytes, so the fifth word starts a new row with its own
    // address.
    const Case cases[] = {
        {"one word", "mem -r 0x20000002\r", "0x20000000: 13121110 \r\n"},
        {"five words", "mem -r 0x20000000 -t4 5\r",
         "0x20000000: 13121110 17161514 1b1a1918 1f1e1d1c \r\n0x20000010: 23222120 \r\n"},
        {"bytes", "mem -r 0x20000000 -t1 3\r", "0x20000000: 10 11 12 \r\n"},
        {"halves", "mem -r 0x20000004 -t2 2\r", "0x20000004: 1514 1716 \r\n"},
        {"help", "mem -h\r", USAGE},
        {"no arguments", "mem\r", USAGE},
        {"unknown option", "mem -x 1\r", "不能识别的参数:-x\r\n"},
        {"unknown size", "mem -r 0x20000000 -t8 1\r", "不能识别的参数:-t8\r\n"},
        {"missing address", "mem -r\r", "缺少参数\r\n"},
        {"missing count", "mem -r 0x20000000 -t4\r", "缺少参数\r\n"},
        {"missing value", "mem -w 0x20000000\r", "缺少参数\r\n"},
        {"unmapped address", "mem -r 0x10\r", "0x00000010: bad address\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.in), c.expect + PROMPT) << c.name;

    // The value goes to two one-byte elements, and the reply shows them after the write. Byte 10
    // keeps its 0x10 + 10 = 0x1A.
    EXPECT_EQ(run("mem -w 0x20000008 0x55 -t1 2\r"), "0x20000008: 55 55 \r\n" + PROMPT);
    EXPECT_EQ(m[8], 0x55);
    EXPECT_EQ(m[9], 0x55);
    EXPECT_EQ(m[10], 0x1A) << "only the words asked for";
    EXPECT_EQ(run("mem -w 0x10 1\r"), "0x00000010: bad address\r\n" + PROMPT) << "no crash";

    // From a network peer the command neither writes nor reads.
    EXPECT_EQ(run("mem -w 0x20000000 0 -t4 8\r", 1), USAGE + PROMPT);
    // Eight words of zeros would have covered all 32 prepared bytes, so the old first byte shows
    // that the write was refused.
    EXPECT_EQ(m[0], 0x10);
    EXPECT_EQ(run("mem -r 0x20000000\r", 1), USAGE + PROMPT);
    munmap(page, 4096);
}

TEST_F(ConsoleTest, StatisticsReportAndReset)
{
    const int64_t local_s = 1614834367;   // 2021-03-04 05:06:07 local
    // The manual clock takes UTC in nanoseconds while the report prints local time, eight hours
    // (28800 s) ahead, hence the subtraction. The extra 5 shows up as the last digit of the
    // nine-digit fraction.
    plat_clock_manual_enable((local_s - 28800) * 1000000000LL + 5, 0);
    std::string report = run("rt\r");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the statistics further down may vary. The stamp 2000-00-00 is there only while no reset
    // has run in this process.
    EXPECT_EQ(report.rfind("RESET  TIME: 2000-00-00 00:00:00:000000000!\r\n"
                           "UPDATE TIME: 2021-03-04 05:06:07:000000005!\r\n"
                           "name\t\t\tmin\tmax\tavg\tsum\t\tcnt"
                           "\r\n[实时中断延时统计(单位:见各行)]\r\n",
                           0),
              0u)
        << report;
    EXPECT_EQ(run("reset\r"), "实时统计数据已复位!\r\n" + PROMPT);
    // One minute passes after the reset, so the update time moves to 05:07:07 while the reset time
    // has to stay at 05:06:07.
    plat_clock_manual_advance(60LL * 1000000000LL);
    report = run("rt\r");
    EXPECT_EQ(report.rfind("RESET  TIME: 2021-03-04 05:06:07:000000005!\r\n"
                           "UPDATE TIME: 2021-03-04 05:07:07:000000005!\r\n",
                           0),
              0u)
        << "the reset time is recorded: " << report;
    // The manual clock outlives the test, so it is switched off for the tests that follow.
    plat_clock_manual_disable();
}

TEST_F(ConsoleTest, TimeLinesAndHeaderOnlyCommands)
{
    // The column header carries no line end of its own: the timer block that follows
    // it in the report opens with CR LF.
    const int64_t local_s = 1614834367;   // 2021-03-04 05:06:07 local
    plat_clock_manual_enable((local_s - 28800) * 1000000000LL + 5, 0);
    const std::string reset_line = "RESET  TIME: 2000-00-00 00:00:00:000000000!\r\n";
    const std::string update_line = "UPDATE TIME: 2021-03-04 05:06:07:000000005!\r\n";
    struct Case { const char* name; int (*fn)(); std::string expect; };
    // The functions are called directly and not through the line editor, so no prompt follows
    // their text.
    const Case cases[] = {
        {"adc: the two time lines", dt_cmd_adc, update_line},
        {"freq: the time lines and the header", dt_cmd_freq,
         update_line + "name\t\t\tmin\tmax\tavg\tsum\t\tcnt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(), 0) << c.name;
        std::string got = out();
        // The reset stamp depends on whether an earlier test ran the reset command.
        ASSERT_EQ(got.rfind("RESET  TIME: ", 0), 0u) << c.name << ": " << got;
        size_t e = got.find("\r\n");
        ASSERT_NE(e, std::string::npos) << c.name;
        EXPECT_EQ(got.substr(e + 2), c.expect) << c.name;
        // The time stamp has a fixed width, so the total length is known even when the digits of
        // the reset time are not.
        EXPECT_EQ(got.size(), reset_line.size() + c.expect.size()) << c.name;
    }
    plat_clock_manual_disable();
}

TEST_F(ConsoleTest, MonitorCommandAndConsoleWrite)
{
    struct Case { std::vector<const char*> args; int result; std::string expect; };
    const std::vector<Case> cases = {
        {{"comm", "3"}, 0, "报文监视打开成功:port=3.\r\n"},
        {{"comm", "10"}, -1, "报文监视打开失败:port=10.\r\n"},
        {{"comm"}, 0, "报文监视打开成功...\r\n"},
    };
    for (const auto& c : cases) {
        // The argument slots are filled by hand as the line parser would do it, with the command
        // name in slot 0. They point at string literals, so the command must not write to them.
        gCmdArgCount = static_cast<int>(c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i) gCmdArg[i] = const_cast<char*>(c.args[i]);
        EXPECT_EQ(dt_cmd_comm(), c.result);
        EXPECT_EQ(out(), c.expect);
    }
    // The text must not be used as a format: the percent sign and the two bytes above 0x7F have to
    // come out unchanged.
    const uint8_t text[] = {'a', '%', 'd', 0xC4, 0xE3};
    EXPECT_EQ(rt_console_write(0, text, 5), 0);
    EXPECT_EQ(out(), "a%d\xC4\xE3");
    EXPECT_EQ(rt_console_write(0, nullptr, 5), -1);
}

TEST(Str2Int, HexAndDecimal)
{
    // Reading stops at the first character that is not a digit of the base, so 0x12g4 gives 0x12
    // and 12ab gives 12. With no digit at all the result is 0, and -5 wraps to its unsigned 32-bit
    // form.
    struct Case { const char* s; uint32_t v; };
    const Case cases[] = {
        {"0x1f", 31},       {"0X1F", 31},         {"0x", 0},          {"0x12g4", 0x12},
        {"0xffffffff", 0xffffffffu}, {"123", 123}, {"-5", static_cast<uint32_t>(-5)},
        {"12ab", 12},       {"", 0},              {"0xg", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(str2int(c.s), c.v) << c.s;
    EXPECT_EQ(str2int(nullptr), 0u);
}

namespace {
// What the application's reset saw of the runtime's records when it ran.
int g_app_resets = 0;
// 99 differs from a cleared count, so the later comparison with 0 fails if the probe never ran.
uint64_t g_app_saw_period_cnt = 99;
uint64_t g_app_saw_other_cnt = 99;
// Copies the counts at the moment of the call. They read 0 only if the runtime's records were
// cleared before the application's reset was called.
void app_reset_probe()
{
    ++g_app_resets;
    g_app_saw_period_cnt = g_stat_periodus_5ms.cnt.load();
    g_app_saw_other_cnt = g_stat_other[3].cnt.load();
}
}  // namespace

TEST_F(ConsoleTest, ReportShowsTheTimerRecordsBeforeTheOtherRecords)
{
    pit_init();
    rt_stat_other_reset();
    // Two samples make the averages easy to check: 990 + 1020 = 2010, and 2010 / 2 = 1005.
    for (uint64_t v : {990u, 1020u}) rt_stat_update(&g_stat_periodus_5ms, v);
    std::string report = run("rt\r");
    // A record without samples shows -1 as its minimum, because the stored start value has all
    // bits set and is printed as signed.
    const std::string timers = "name\t\t\tmin\tmax\tavg\tsum\t\tcnt"
                               "\r\n[实时中断延时统计(单位:见各行)]\r\n"
                               "pit_156us_isr(8ns)      -1\t0\t0\t0               0\r\n"
                               "pit_5ms_isr(128ns)      -1\t0\t0\t0               0\r\n"
                               "pit_5ms_priod(1us)      990\t1020\t1005\t2010            2\r\n"
                               "\r\n[其它时间统计(单位:us)]\r\n"
                               "other0                  -1\t0\t0\t0               0\r\n";
    EXPECT_NE(report.find(timers), std::string::npos) << report;
    EXPECT_EQ(report.size() - report.rfind(PROMPT), PROMPT.size()) << "the prompt ends the report";
    // Puts the timer records back so the two samples do not show up in later tests.
    pit_init();
}

TEST_F(ConsoleTest, ResetClearsTimersOtherRecordsThenTheApplication)
{
    struct Case { const char* name; bool registered; int app_resets; };
    const Case cases[] = {
        {"nothing registered: runtime records only", false, 0},
        {"registered: the application's reset runs once, after the runtime's", true, 1},
    };
    for (const auto& c : cases) {
        g_app_resets = 0;
        g_app_saw_period_cnt = g_app_saw_other_cnt = 99;
        rt_console_set_app_stat_reset(c.registered ? app_reset_probe : nullptr);
        rt_stat_update(&g_stat_periodus_5ms, 1000);
        // The name is spoiled too, since a reset has to restore it along with the counts.
        g_stat_5ms.name.store("renamed");
        rt_stat_update(&g_stat_other[3], 12);
        EXPECT_EQ(run("reset\r"), "实时统计数据已复位!\r\n" + PROMPT) << c.name;
        EXPECT_EQ(g_stat_periodus_5ms.cnt.load(), 0u) << c.name;
        // With the largest value as the start, the first sample becomes the minimum.
        EXPECT_EQ(g_stat_periodus_5ms.min.load(), ~uint64_t{0}) << c.name;
        EXPECT_STREQ(g_stat_5ms.name.load(), "pit_5ms_isr(128ns)") << c.name;
        EXPECT_EQ(g_stat_other[3].cnt.load(), 0u) << c.name;
        EXPECT_EQ(g_app_resets, c.app_resets) << c.name;
        if (c.registered) {
            EXPECT_EQ(g_app_saw_period_cnt, 0u) << "timers were already reset";
            EXPECT_EQ(g_app_saw_other_cnt, 0u) << "other records were already reset";
        }
    }
    // Takes the probe out for the later tests, and lets the next reset show that it is no longer
    // called.
    rt_console_set_app_stat_reset(nullptr);
    EXPECT_EQ(run("reset\r"), "实时统计数据已复位!\r\n" + PROMPT);
    EXPECT_EQ(g_app_resets, 1) << "removed: not called again";
}

TEST_F(ConsoleTest, CanCommandPrintsBothControllersCounters)
{
    can_stat_reset();
    std::string expect = "flexcan communicate stat\r\n";
    for (int no = 0; no < 2; ++no) {
        expect += "flexcan" + std::to_string(no) + ":\r\n";
        for (const char* f : {"tx_longframes", "rx_longframes", "tx_shortframes", "rx_shortframes", "tx_dropped",
                              "rx_dropped", "hw_bus_errors", "overrun"})
            expect += std::string(f) + ":\t0\r\n";
    }
    EXPECT_EQ(run("can\r"), expect + PROMPT);
}
