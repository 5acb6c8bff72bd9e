// Print ring: cutting, wrapping, dropping the oldest whole lines, the drain thread's
// start and stop flushes, the network sink, the trace prefix and the hex dumps.
#include "rt_printf_priv.h"

#include "plat_clock.h"
#include "plat_thread.h"
#include "watchdog.h"
#include "thread_guard.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Guards the collected text and lengths, because the sink can run on the drain thread while the
// test thread reads them. The delay is atomic instead, so the sink can read it before it takes
// this lock.
std::mutex g_sink_mu;
std::string g_sink_text;               // text part of every buffer the sink got
std::vector<int> g_sink_lens;          // length argument of every call
std::atomic<int> g_sink_delay_us{0};

// Stands in for the network sender and accepts the whole buffer, so it returns len. It can be
// called from the drain thread, or from the printing thread when no drain runs.
int sink(const char* buf, int len)
{
    // The sleep comes before the lock. A slow sink therefore holds up its caller but does not
    // block a test thread that is reading the text so far.
    if (int d = g_sink_delay_us.load()) plat_sleep_us(d);
    std::lock_guard<std::mutex> lk(g_sink_mu);
    g_sink_lens.push_back(len);
    // The length covers the whole drain buffer, not just the text, so the copy stops at the first
    // zero byte. strnlen keeps it inside the buffer when there is no zero byte.
    g_sink_text.append(buf, strnlen(buf, static_cast<size_t>(len)));
    return len;
}

// Routes drained text to the collecting sink for the length of one test.
struct SinkCapture {
    // Old text is cleared before the sink is connected, and the network switch goes on last, so a
    // sender is already in place when output starts to be routed to it.
    SinkCapture()
    {
        std::lock_guard<std::mutex> lk(g_sink_mu);
        g_sink_text.clear();
        g_sink_lens.clear();
        rt_printf_set_net_send(sink);
        g_print_to_net = 1;
    }
    ~SinkCapture()
    {
        // Undoes the constructor in reverse: the switch goes off before the sender is taken away.
        // The delay is cleared as well, so a slow-sink test does not slow down the ones after it.
        g_print_to_net = 0;
        g_sink_delay_us = 0;
        rt_printf_set_net_send(nullptr);
    }
    // The drained text without the watchdog's own "WDT ..." registration lines.
    std::string text()
    {
        std::lock_guard<std::mutex> lk(g_sink_mu);
        std::string out;
        size_t pos = 0;
        while (pos < g_sink_text.size()) {
            size_t e = g_sink_text.find('\n', pos);
            // Sets e to one past the line end, or to the end of the text for an unfinished last
            // line. With "WDT x\nabc\n" the first round covers 0 to 6 and is skipped, the second
            // covers 6 to 10 and is kept.
            e = e == std::string::npos ? g_sink_text.size() : e + 1;
            // Only a match at the start of a line removes it. A tail shorter than four characters
            // compares unequal and is kept.
            if (g_sink_text.compare(pos, 4, "WDT ") != 0) out.append(g_sink_text, pos, e - pos);
            pos = e;
        }
        return out;
    }
    // Everything printed so far, written out in this thread.
    std::string flushed()
    {
        rt_printf_flush();
        return text();
    }
};

std::string take(rt_print_ring* r)
{
    // The take also zeroes the space behind the text, so the buffer must be a full ring in size.
    // The string is built from the returned count, which keeps those zeros out of comparisons.
    char out[RT_PRINT_RING_SIZE];
    uint32_t n = rt_print_ring_take(r, out);
    return std::string(out, n);
}

}  // namespace

TEST(PrintRing, CutsWrapsAndEmpties)
{
    // Here start is the read and write position before the put, w_after the write position
    // expected afterwards, and kept the length of the prefix that must come back.
    struct Case { const char* name; uint32_t start; uint32_t len; uint32_t w_after; uint32_t kept; };
    // Equal positions mean an empty ring, so one of its 4096 bytes stays unused and a message is
    // cut to 4095. Positions wrap at 4096: 4000 + 96 gives 0, and 4000 + 200 gives 104.
    const Case cases[] = {
        {"5000 characters are cut to 4095", 0, 5000, 4095, 4095},
        {"ends exactly at the ring end", 4000, 96, 0, 96},
        {"wraps over the end", 4000, 200, 104, 200},
        {"one byte", 17, 1, 18, 1},
    };
    for (const auto& c : cases) {
        rt_print_ring r{};
        r.w_p = r.r_p = c.start;
        std::string msg(c.len, 'x');
        // A repeating alphabet rather than one letter, so two halves joined in the wrong order at
        // the wrap would show up as a difference.
        for (uint32_t i = 0; i < c.len; ++i) msg[i] = static_cast<char>('a' + i % 26);
        rt_print_ring_put(&r, msg.data(), c.len);
        EXPECT_EQ(r.w_p, c.w_after) << c.name;
        EXPECT_EQ(take(&r), msg.substr(0, c.kept)) << c.name;
        EXPECT_EQ(take(&r), "") << c.name << ": a second take finds nothing";
        // Cutting an overlong message is not counted as loss. The counter covers unread text that
        // had to make room.
        EXPECT_EQ(r.lost, 0u) << c.name;
    }
}

TEST(PrintRing, TakeLeavesZeroBytesBehindTheText)
{
    rt_print_ring r{};
    // Six of the ten bytes fit at 4090 to 4095 and the other four land at 0 to 3, so the take has
    // to join two pieces.
    r.w_p = r.r_p = 4090;
    rt_print_ring_put(&r, "0123456789", 10);
    char out[RT_PRINT_RING_SIZE];
    // Filled with a visible letter first, so the zeros checked below must have been written by the
    // take. The network sink depends on them to find the end of the text.
    std::memset(out, 'Z', sizeof out);
    ASSERT_EQ(rt_print_ring_take(&r, out), 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    for (uint32_t i = 10; i < RT_PRINT_RING_SIZE; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(PrintRing, WhenFullDropsOnlyTheOldestWholeLines)
{
    struct Case { const char* name; std::vector<std::string> before; std::string add; std::string kept; uint64_t lost; };
    // Each line is 1000 bytes with its line end, so the expected losses are multiples of 1000.
    auto line = [&](char c) { return std::string(999, c) + "\n"; };
    // Unread text and the new message must fit in 4095 bytes together. Four lines plus 100 bytes
    // make 4100, so one line goes. With 1500 new bytes the sum is 5500; dropping one line leaves
    // 4500, still too much, and dropping two leaves 3500.
    const Case cases[] = {
        {"room enough: nothing dropped", {line('a'), line('b')}, "new\n",
         line('a') + line('b') + "new\n", 0},
        {"one line must go", {line('a'), line('b'), line('c'), line('d')}, std::string(99, 'n') + "\n",
         line('b') + line('c') + line('d') + std::string(99, 'n') + "\n", 1000},
        {"two lines must go", {line('a'), line('b'), line('c'), line('d')}, std::string(1500, 'n'),
         line('c') + line('d') + std::string(1500, 'n'), 2000},
        {"no line end in the unread text: all of it goes", {std::string(3000, 'q')}, std::string(2000, 'n'),
         std::string(2000, 'n'), 3000},
        {"a full-size message replaces everything", {line('a'), line('b')}, std::string(4095, 'm'),
         std::string(4095, 'm'), 2000},
    };
    for (const auto& c : cases) {
        // From 3000, even the shortest set-up text of 2000 bytes runs past 4096, so the search for
        // line ends has to follow the wrap.
        for (uint32_t start : {0u, 3000u}) {   // also across the wrap
            rt_print_ring r{};
            r.w_p = r.r_p = start;
            for (const auto& b : c.before) rt_print_ring_put(&r, b.data(), static_cast<uint32_t>(b.size()));
            // The return value counts the bytes dropped by this call, while r.lost adds up over
            // the ring's life. They agree here because the set-up lines, 4000 bytes at most, fit
            // without loss.
            uint32_t dropped = rt_print_ring_put(&r, c.add.data(), static_cast<uint32_t>(c.add.size()));
            EXPECT_EQ(dropped, c.lost) << c.name << " start " << start;
            EXPECT_EQ(r.lost, c.lost) << c.name << " start " << start;
            EXPECT_EQ(take(&r), c.kept) << c.name << " start " << start;
        }
    }
}

TEST(RtPrintf, TextPrintedBeforeTheDrainStartsReachesTheConsoleOnce)
{
    SinkCapture cap;
    // The next check is about text written by the caller itself, which means nothing if a drain is
    // still running from before.
    ASSERT_FALSE(rt_printf_draining());
    rt_printf("start-up line %d\r\n", 1);
    rt_printf("start-up line %d\r\n", 2);
    EXPECT_EQ(cap.text(), "start-up line 1\r\nstart-up line 2\r\n") << "written by the caller, no drain yet";
    ASSERT_EQ(rt_printf_init(), 0);
    // The thread comes up some time after init returns, so this polls for up to about one second
    // (500 waits of 2 ms).
    for (int i = 0; i < 500 && !rt_printf_draining(); ++i) plat_sleep_us(2000);
    rt_printf("drained\r\n");
    // Exit waits for the drain's last pass, so the text can be compared without another wait. The
    // start-up lines must not appear a second time.
    rt_printf_exit();
    EXPECT_EQ(cap.text(), "start-up line 1\r\nstart-up line 2\r\ndrained\r\n");
}

TEST(RtPrintf, StartUpTextLargerThanTheRingIsNotLost)
{
    SinkCapture cap;
    std::string expect;
    for (int i = 0; i < 300; ++i) {   // about 9 KiB before anything drains
        char line[64];
        std::snprintf(line, sizeof line, "boot step %04d of the board table\r\n", i);
        rt_printf("%s", line);
        expect += line;
    }
    // Without a drain each call has to write its own text out. If the lines merely piled up in the
    // ring, the oldest would be gone by now.
    EXPECT_EQ(cap.flushed(), expect);
    EXPECT_EQ(rt_printf_lost_bytes(), 0u);
}

TEST(RtPrintf, TextPrintedAfterTheDrainStoppedStillReachesTheConsole)
{
    SinkCapture cap;
    ASSERT_EQ(rt_printf_init(), 0);
    for (int i = 0; i < 500 && !rt_printf_draining(); ++i) plat_sleep_us(2000);
    ASSERT_TRUE(rt_printf_draining());
    rt_printf("before exit\r\n");
    EXPECT_EQ(rt_printf_exit(), 0);
    EXPECT_FALSE(rt_printf_draining());
    EXPECT_EQ(cap.text(), "before exit\r\n") << "the drain's last pass writes what is left";
    rt_printf("quorlet_exit\n");
    EXPECT_EQ(cap.text(), "before exit\r\nquorlet_exit\n") << "written at once, without a drain";
    EXPECT_EQ(rt_printf_exit(), 0) << "a second exit does nothing";
}

TEST(RtPrintf, NetworkSinkGetsTheWholeDrainBufferAndTextIsNotReformatted)
{
    SinkCapture cap;
    ASSERT_EQ(rt_printf_init(), 0);
    for (int i = 0; i < 500 && !rt_printf_draining(); ++i) plat_sleep_us(2000);
    // The percent signs are data. If the drain used the text as a format string, %d would be
    // replaced and this comparison would fail.
    rt_printf("%s", "value %d and 100%\r\n");
    // Waits until the first text has arrived, so that the second print is sent by a later drain
    // pass and more than one send length gets checked.
    for (int i = 0; i < 500 && cap.text().empty(); ++i) plat_sleep_us(2000);
    rt_printf("%s", "second\r\n");
    rt_printf_exit();
    EXPECT_EQ(cap.text(), "value %d and 100%\r\nsecond\r\n");
    // Taken only after cap.text() has returned, since that call locks the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lk(g_sink_mu);
    ASSERT_FALSE(g_sink_lens.empty());
    for (int len : g_sink_lens) EXPECT_EQ(len, 4096) << "every drain that finds text sends 4096 bytes";
}

TEST(RtPrintf, ConsoleGetsTheTextVerbatimOnStandardOutput)
{
    // Empties what stdio has buffered before the descriptor is swapped; otherwise earlier test
    // output would end up in the temporary file.
    std::fflush(stdout);
    char path[] = "/tmp/rt_printf_stdout_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    rt_printf("%s", "a %d b %s\r\n");
    rt_printf("n=%d\r\n", 42);
    // Must come before standard output is put back, or text still waiting in the ring would miss
    // the file.
    rt_printf_flush();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    char buf[256] = {};
    // The duplicated descriptor shares its file offset with fd, which now stands at the end of the
    // written text. Reading at an explicit offset of 0 avoids a seek.
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    ::unlink(path);
    // A failed read gives -1, which would turn into a huge size, so anything not above zero counts
    // as an empty string.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "a %d b %s\r\nn=42\r\n");
}

TEST(RtPrintf, ConcurrentWritersKeepWholeLinesInOrderAndLoseOnlyTheOldest)
{
    SinkCapture cap;
    // The writers produce about 546000 bytes (12000 lines of 45.5 on average) against a ring of
    // 4095, while each send takes at least 3 ms.
    g_sink_delay_us = 3000;   // a slow console, so the writers outrun the drain
    ASSERT_EQ(rt_printf_init(), 0);
    for (int i = 0; i < 500 && !rt_printf_draining(); ++i) plat_sleep_us(2000);
    constexpr int WRITERS = 4, LINES = 3000;
    std::atomic<uint64_t> total{0};
    // The loss counter is not specific to this test, so only its growth from here on is compared.
    uint64_t lost_before = rt_printf_lost_bytes();
    std::vector<std::thread> ts;
    for (int w = 0; w < WRITERS; ++w)
        ts.emplace_back([w, &total] {
            for (int i = 0; i < LINES; ++i) {
                int n = rt_printf("W%d %05d %s\r\n", w, i, std::string(10 + i % 50, 'a' + w).c_str());
                total += static_cast<uint64_t>(n);
            }
        });
    JoinGuard join_ts(ts);
    for (auto& t : ts) t.join();
    // Stops the drain before the text is read, so everything left in the ring has been written and
    // the byte sum can come out even.
    rt_printf_exit();
    std::string got = cap.text();
    uint64_t lost = rt_printf_lost_bytes() - lost_before;
    EXPECT_EQ(got.size() + lost, total.load()) << "every byte is either written or counted as dropped";

    int last[WRITERS] = {-1, -1, -1, -1};
    size_t pos = 0, lines = 0;
    while (pos < got.size()) {
        size_t e = got.find("\r\n", pos);
        // Drops remove whole lines, so every remaining piece must still end in a line end.
        ASSERT_NE(e, std::string::npos) << "torn tail at " << pos;
        std::string l = got.substr(pos, e - pos);
        int w = -1, i = -1;
        char pad[128] = {};
        ASSERT_EQ(std::sscanf(l.c_str(), "W%d %d %127s", &w, &i, pad), 3) << "torn line: " << l;
        ASSERT_TRUE(w >= 0 && w < WRITERS) << l;
        EXPECT_EQ(std::string(pad), std::string(10 + i % 50, 'a' + w)) << "torn line: " << l;
        // Greater, not exactly one more: lines in between may have been dropped.
        EXPECT_GT(i, last[w]) << "lines of one writer stay in order";
        last[w] = i;
        pos = e + 2;
        ++lines;
    }
    // The newest text is never the one dropped: the last line out is some writer's last line.
    ASSERT_GE(got.size(), 2u);
    // The final line end begins at size - 2, so the search starts one character before it and
    // finds the end of the line before. Adding 2 gives the start of the last line, or 0 if there
    // is only one.
    size_t tail = got.rfind("\r\n", got.size() - 3);
    tail = tail == std::string::npos ? 0 : tail + 2;
    int w = -1, i = -1;
    ASSERT_EQ(std::sscanf(got.c_str() + tail, "W%d %d", &w, &i), 2);
    EXPECT_EQ(i, LINES - 1);
    EXPECT_GT(lines, 0u);
}

TEST(RtPrintf, CoPrintfPrefixesLocalTimeAndTheFileBaseName)
{
    // 2021-03-04 05:06:07.089 local time is 21:06:07.089 the day before on the system clock.
    const int64_t local_s = 1614834367;   // 2021-03-04 05:06:07 as seconds of the calendar
    // Local time is eight hours (28800 s) ahead of the system clock, so that much is taken off.
    // The clock value is in nanoseconds, and 89000000 of them give the .089.
    plat_clock_manual_enable((local_s - 28800) * 1000000000LL + 89000000LL, 0);
    struct Case { const char* fp; int line; const char* expect; };
    // The file name is whatever follows the last slash: all of it when there is no slash, nothing
    // when the path ends in one.
    const Case cases[] = {
        {"/src/app/c.c", 12, "2021-03-04 05:06:07:089 c.c[12]:"},
        {"plain.cpp", 7, "2021-03-04 05:06:07:089 plain.cpp[7]:"},
        {"dir/", 1, "2021-03-04 05:06:07:089 [1]:"},
    };
    for (const auto& c : cases) {
        SinkCapture cap;
        co_printf(c.fp, c.line);
        EXPECT_EQ(cap.flushed(), c.expect) << c.fp;
    }
    SinkCapture cap;
    co_printf("x/y.c", 3);
    // co_printf writes no line end, so this text continues its line. The result counts only this
    // call's bytes: "frame 68 04 len=4" is 17, plus 2 for the line end.
    EXPECT_EQ(myprintf("frame %s len=%d\r\n", "68 04", 4), 19);
    EXPECT_EQ(cap.flushed(), "2021-03-04 05:06:07:089 y.c[3]:frame 68 04 len=4\r\n");
    plat_clock_manual_disable();
}

TEST(RtPrintf, Cp56TimeFieldsAndKeptFlagBits)
{
    const int64_t local_s = 1614834367;   // Thursday 2021-03-04 05:06:07
    plat_clock_manual_enable((local_s - 28800) * 1000000000LL + 89500000LL, 0);
    CP56_TIME2A t;
    std::memset(&t, 0, sizeof t);
    // The top bits of octets 2 and 6 belong to the caller. The time must be merged in around them,
    // not written over them.
    t.a_time[2] = 0x80;   // invalid bit set by the caller
    t.a_time[6] = 0x80;
    ASSERT_EQ(sys_gettime_CP56(&t), 0);
    // Octets 0 and 1 hold the milliseconds of the minute, low byte first: 7 * 1000 + 89 = 7089 =
    // 0x1BB1. Octet 4 packs the weekday above the day of the month: 4 << 5 | 4 = 0x84. The year is
    // kept as two digits, 21.
    const uint8_t expect[7] = {0xB1, 0x1B, 0x80 | 6, 5, 0x84, 3, 0x80 | 21};   // 7089 ms; wday 4
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t.a_time[i], expect[i]) << "octet " << i;
    CO_TIME c{};
    ASSERT_EQ(sys_gettime_tm(&c), 0);
    EXPECT_EQ(c.year, 2021);
    EXPECT_EQ(c.week, 4);
    // Microseconds within the second, including the milliseconds. The half millisecond survives
    // here, while the CP56 form above cuts it off.
    EXPECT_EQ(c.us, 89500u);
    plat_clock_manual_disable();
}

TEST(PrintMem, DumpLayouts)
{
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    char a0[16], a16[16];
    // Only the low 32 bits of the address are expected, always as eight digits, so the cast here
    // has to match the one behind the dump heading.
    std::snprintf(a0, sizeof a0, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    std::snprintf(a16, sizeof a16, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data + 16)));
    // Two extra spaces follow the eighth byte of a row. They are written even if no ninth byte
    // comes, which explains the trailing blanks in the 8-byte case.
    const std::string first16 = " a0 a1 a2 a3 a4 a5 a6 a7   a8 a9 aa ab ac ad ae af\r\n";
    struct Case { const char* name; int len; std::string expect; };
    // With a name, later rows are indented by its length plus one: three characters in "rx:" give
    // four blanks, so b0 stands under a0. Without one, the address is printed on each row. Zero
    // and negative lengths leave just the heading and a line end.
    const Case cases[] = {
        {nullptr, 20, "addr=0x" + std::string(a0) + ",len=20\r\n" + a0 + ":" + first16 +
                          "          " + a16 + ": b0 b1 b2 b3\r\n"},
        {"rx:", 20, "rx:" + first16 + "    b0 b1 b2 b3\r\n"},
        {"tx", 8, "tx a0 a1 a2 a3 a4 a5 a6 a7  \r\n"},
        {"tx", 0, "tx\r\n"},
        {"bad length", -3, "bad length\r\n"},
        {nullptr, 0, "addr=0x" + std::string(a0) + ",len=0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SinkCapture cap;
        print_mem(c.name, data, c.len);
        EXPECT_EQ(cap.flushed(), c.expect) << (c.name ? c.name : "(no name)") << " len " << c.len;
    }
}

TEST(PrintMem, NoDataPrintsOnlyTheHeading)
{
    SinkCapture cap;
    // The length claims five bytes, but a null pointer must stop the dump before any of them is
    // read.
    print_mem("rx", nullptr, 5);
    EXPECT_EQ(cap.flushed(), "rx\r\n");
}

TEST(PrintMem, StampedDumpsAndTheTimeSwitch)
{
    const int64_t local_s = 1614834367;   // 2021-03-04 05:06:07 local
    // The last three digits, 456 ns, are below the printed resolution: 89123456 ns appears as
    // 089123 microseconds.
    plat_clock_manual_enable((local_s - 28800) * 1000000000LL + 89123456LL, 0);
    const uint8_t data[2] = {0x68, 0x04};
    struct Case { const char* name; int print_time; std::string expect; };
    const Case cases[] = {
        {"rx", 1, "rx(2021-03-04 05:06:07:089123) 68 04\r\n"},
        {"rx", 0, "rx 68 04\r\n"},
    };
    for (const auto& c : cases) {
        SinkCapture cap;
        g_print_time = c.print_time;
        print_msg(c.name, data, 2);
        // The switch is global, so it goes back to 0 right after the call and later dumps stay
        // unstamped.
        g_print_time = 0;
        std::string got = cap.flushed();
        EXPECT_EQ(got, c.expect) << c.print_time;
    }
    {
        SinkCapture cap;
        print_mem_time(nullptr, data, 0);
        // A null name becomes "mem". This stamp carries milliseconds directly behind the seconds,
        // unlike the six digits after a colon in print_msg.
        EXPECT_EQ(cap.flushed(), "mem(2021-03-04 05:06:07089)\r\n");
    }
    {
        SinkCapture cap;
        print_mem_time(std::string(80, 'n').c_str(), data, 0);
        // The cut applies to name and stamp together, so a long name pushes the stamp out
        // completely. The line end is added after the cut and still appears.
        EXPECT_EQ(cap.flushed(), std::string(63, 'n') + "\r\n") << "the heading is cut to 63 characters";
    }
    plat_clock_manual_disable();
}

TEST(RtPrintf, Time2PrintsTheValueUnshifted)
{
    SinkCapture cap;
    // 3661 s is 1 h 1 min 1 s. The hour printed is 01, so no eight-hour shift is applied, and the
    // 5 ns fill nine digits.
    rt_printf_time2({951782400 + 3661, 5});   // 2000-02-29 01:01:01
    EXPECT_EQ(cap.flushed(), "2000-02-29 01:01:01:000000005!\r\n");
}

TEST(RtPrintf, DrainWithoutAWatchdogItemLeavesTheConsoleWorking)
{
    // Every watchdog slot taken: the drain cannot register and ends at once.
    int ids[WDT_ITEM_MAX];
    int taken = 0;
    for (int i = 0; i < WDT_ITEM_MAX; ++i)
        if (watchdog_add_item("filler", &ids[taken], 100) == 0) ++taken;
    ASSERT_EQ(taken, WDT_ITEM_MAX);
    std::fflush(stdout);
    char path[] = "/tmp/rt_printf_wdt_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    // Init reports success because the thread did start; registering with the watchdog happens
    // later, inside that thread.
    ASSERT_EQ(rt_printf_init(), 0);
    for (int i = 0; i < 500; ++i) {
        plat_sleep_us(2000);
        char probe[64] = {};
        // Polls the file for the drain's message, so that the next print is sure to come after it.
        // pread leaves the shared file offset alone, so later output is still appended.
        if (::pread(fd, probe, sizeof probe - 1, 0) > 0 && std::strstr(probe, "wdt")) break;
    }
    rt_printf("still printed\r\n");
    rt_printf_exit();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    char buf[256] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    ::unlink(path);
    // Gives the slots back so that later drains can register again.
    for (int i = 0; i < taken; ++i) watchdog_remove_item(ids[i]);
    EXPECT_FALSE(rt_printf_draining());
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "can not add rt_printf_func task to wdt\rstill printed\r\n");
}
