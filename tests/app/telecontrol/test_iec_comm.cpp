// Serial channels on pseudo-terminals: the transfer thread per channel (from
// /proc), the quiet gap and the send buffers, the channel fault events, and the
// status-indicator board end to end (LED frame each second, loss and return as
// event 1168, the reset request).
#include "iec_comm_priv.h"

#include "../../../tools/api/cfg_writer.h"
#include "console_capture.h"
#include "equ.h"
#include "led_stu.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "rt_err.h"
#include "run_set.h"
#include "run_para.h"
#include "s_stat.h"
#include "s_stat_priv.h"
#include "soe.h"
#include "tbl_rsc.h"
#include "test_pty.h"
#include "test_root.h"
#include "test_set_mem.h"
#include "uart.h"
#include "ustimer.h"
#include "thread_guard.h"

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Board::SetUp passes these values to tbl_set_rsc_contrast and also to the demo terminal that it
// writes as equ_cfg.bin. Change them here, not in one of the two places, or the configuration file
// and the registered identity stop matching.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x3C3C};

// Names of this process's threads.
std::vector<std::string> thread_names()
{
    std::vector<std::string> v;
    DIR* d = opendir("/proc/self/task");
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        // Skips "." and "..", the only entries here that are not thread ids.
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(f, n);
        // A thread may end between readdir and the open. getline then leaves n empty, and the
        // empty entry matches none of the names the tests ask for.
        v.push_back(n);
    }
    closedir(d);
    return v;
}
int threads_named(const std::string& name)
{
    int n = 0;
    for (const auto& t : thread_names()) n += t == name;
    return n;
}

// Events recorded since the ring was cleared: {code, value} (consumer 15).
std::vector<std::pair<int, int>> events()
{
    // Reading moves consumer 15 on, so a second call returns only what was recorded after the
    // first. Tests that compare the whole list depend on this, and one that needs several counts
    // from one batch must keep the returned vector.
    std::vector<std::pair<int, int>> v;
    EVENT_STRUCT ev;
    while (soe_get(15, &ev) >= 0) v.push_back({ev.ev_code, ev.ev_value});
    return v;
}
int count_of(const std::vector<std::pair<int, int>>& ev, int code, int value)
{
    int n = 0;
    for (const auto& e : ev) n += e.first == code && e.second == value;
    return n;
}
size_t count_text(const std::string& s, const std::string& t)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too. An empty
    // t would match at every position.
    for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) ++n;
    return n;
}

// Real-time wait for a condition the channel thread brings about.
template <class F> bool wait_until(F f, int ms = 2000)
{
    // Polls about once a millisecond in real time, whatever the manual clock does, and tests once
    // more after the last sleep. The condition may run many times, so one with side effects, such
    // as taking console text, has to accumulate its results.
    for (int i = 0; i < ms; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

// The software clock stands still here until elapse_us moves it, while the channel threads run in
// real time. A test can therefore hold a quiet gap open for as long as it likes, then let it pass
// in one step.
class Chnl : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
        ustimer_test_set_ticks(100000);   // 50 s: every quiet gap of a cleared record is over
        ustimer_tick();
        soe_ring_clear();
        // The tests expect an event only when a state changes. A fault left set by an earlier test
        // would hide the first report, so codes 0 to 1259 all start at 0.
        for (int c = 0; c < 1260; ++c) soe_ev_set(uint16_t(c), 0);
        tRunPara = RUN_PARA{};
        for (auto& u : tRunPara.tUartPara) u = {9600, 0, IEC_PROTO_OTHER, 1, 0};
        uart_set_console_port(-1);
        IEC_CommInit();   // every channel starts at id 11: no port, no thread
    }
    void TearDown() override
    {
        // The channels are shut down before their ports are closed and the parameters cleared,
        // because the channel threads work with both.
        IEC_CommExit();
        for (int i = 0; i < IEC_UART_NUM; ++i) uart_close(UART_CHANNEL[i]);
        uart_set_console_port(-1);
        tRunPara = RUN_PARA{};
        plat_clock_manual_disable();
    }
    // Takes microseconds, while the clock counts nanoseconds. The ustimer_tick call lets the tick
    // counter catch up with the moved clock; the gaps and periods in these tests pass through this
    // pair of calls.
    void elapse_us(int64_t us)
    {
        plat_clock_manual_advance(us * 1000);
        ustimer_tick();
    }
    // Only writes the settings; they take effect at the next IEC_CommInit. bInit is set with each
    // change, and the test with id 11 and the console port expects the initialisation to leave it
    // at 0.
    void set_chnl(int ch, uint16_t proto, uint16_t baud = 9600)
    {
        tRunPara.tUartPara[ch].wProtocol = proto;
        tRunPara.tUartPara[ch].wBaud = baud;
        tRunPara.tUartPara[ch].bInit = 1;
    }
    TestRoot root;
};

TEST_F(Chnl, AChannelKeepsOneThreadAcrossProtocolAndBaudChanges)
{
    TestPty pty(root, 6);   // channel 0
    ASSERT_TRUE(pty.ok());
    set_chnl(0, IEC_PROTO_101);
    IEC_CommInit();
    ASSERT_TRUE(wait_until([] { return threads_named("uart_isr_0") == 1; }));
    IECCommTask();   // no IEC 101 engine here: the link is down
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1195, 1}}));

    set_chnl(0, IEC_PROTO_NONE);
    IEC_CommInit();
    ASSERT_TRUE(pty.write(bytes_of({0x10, 0x49, 0x01, 0x00, 0x4a, 0x16})));
    // Index 1 of s_stat_get counts bytes received and index 2 bytes sent. The initialisation just
    // above restarted both, so the six bytes written give exactly 6.
    ASSERT_TRUE(wait_until([] { return s_stat_get(0, 1) == 6; })) << "received, and dropped";
    IECCommTask();
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1195, 0}})) << "id 12 is healthy";
    EXPECT_EQ(threads_named("uart_isr_0"), 1);
    EXPECT_EQ(pty.read_for(50), "") << "nothing answers";

    // A baud change while bytes stream in: the thread stays alone and every
    // channel's counters start again (the protocol ids stay).
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) {
            pty.write("\x55\x55\x55\x55");
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Stops and joins the writer if the body is left early. Destroying a std::thread that is still
    // joinable would end the whole test program through std::terminate.
    JoinGuard join_writer(writer, [&] { stop.store(true); });
    // Channel 5 carries no traffic in this test, so its sent count is a marker: 77 before each
    // initialisation, and 0 afterwards only if the counters of channels other than the changed one
    // are cleared too.
    s_stat_tx(5, 77);
    s_stat_protocol(12, 2);
    uint32_t seen = 0;   // bytes the thread took between two initialisations
    for (int k = 0; k < 20; ++k) {
        // Has to be read before IEC_CommInit, which sets the count back to 0. The maximum over the
        // rounds later proves that bytes really were arriving during the changes.
        seen = std::max(seen, s_stat_get(0, 1));
        // Even rounds set 9600 and odd rounds 19200. Round 0 therefore initialises without a
        // change of baud rate, and each later round changes it.
        set_chnl(0, IEC_PROTO_NONE, k % 2 ? 19200 : 9600);
        IEC_CommInit();
        EXPECT_EQ(s_stat_get(5, 2), 0u);
        s_stat_tx(5, 77);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(threads_named("uart_isr_0"), 1);
    EXPECT_EQ(g_s_stat[12].protocol.load(), 2u);
    EXPECT_EQ(g_s_stat[0].protocol.load(), IEC_PROTO_NONE);
    EXPECT_GT(seen, 0u);

    // Switched to id 11: the thread idles and the port stays open.
    set_chnl(0, IEC_PROTO_OTHER);
    IEC_CommInit();
    EXPECT_GE(uart_fd(6), 0);
    EXPECT_EQ(threads_named("uart_isr_0"), 1);
}

// A port with nothing attached: its thread waits on the port (10 ms at most)
// and looks again, without the 5 ms sleeps around each wait; bytes that come
// are still taken at once.
std::atomic<int> g_cycle_sleeps{0};
// The hook sees sleeps of other threads too, including the test's own helpers, so it filters by
// thread name and by length. The counter is atomic because the channel thread raises it while the
// test thread reads it.
int count_cycle_sleeps(long us)
{
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    if (us == IEC_CYCLE_US && std::strcmp(name, "uart_isr_0") == 0) ++g_cycle_sleeps;
    return 0;   // and sleep
}

TEST_F(Chnl, AnIdlePortWakesItsThreadOnlyForItsWait)
{
    TestPty pty(root, 6);   // channel 0
    ASSERT_TRUE(pty.ok());
    set_chnl(0, IEC_PROTO_NONE);
    IEC_CommInit();
    ASSERT_TRUE(wait_until([] { return threads_named("uart_isr_0") == 1; }));
    // Gives the new thread time to get through its start before counting begins, so that start-up
    // sleeps are not taken for idle ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_cycle_sleeps.store(0);
    plat_sleep_set_hook(count_cycle_sleeps);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plat_sleep_set_hook(nullptr);
    // The 30 comes from rounds of 5 + 10 + 5 = 20 ms: 300 ms hold 15 of them with two sleeps each.
    // One sleep is tolerated.
    EXPECT_LE(g_cycle_sleeps.load(), 1) << "300 ms idle: sleeping 5 ms before and after each wait would be about 30 sleeps";
    ASSERT_TRUE(pty.write(bytes_of({0x10, 0x49, 0x01, 0x00, 0x4a, 0x16})));
    EXPECT_TRUE(wait_until([] { return s_stat_get(0, 1) == 6; }, 100));
}

TEST_F(Chnl, Id11AtStartAndTheConsolePortGetNoPortAndNoThread)
{
    // Both ports have a device behind them, so the descriptors of -1 checked below show that the
    // ports were left alone on purpose and not that opening them failed.
    TestPty p0(root, 6), p1(root, 4);
    set_chnl(0, IEC_PROTO_OTHER);
    uart_set_console_port(4);   // channel 1's port is the console
    set_chnl(1, IEC_PROTO_NONE);
    set_chnl(2, IEC_PROTO_NONE);   // no device at its port: opened in vain, served anyway
    {
        ConsoleCapture cap;
        testing::internal::CaptureStdout();
        IEC_CommInit();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("inside open /dev/ttyAS13 failed!"), std::string::npos) << out;
    }
    // Waiting for channel 2's thread comes before the checks that the other two are absent. It
    // shows that the initialisation did start threads and gives a wrongly started one time to
    // appear under its name.
    EXPECT_TRUE(wait_until([] { return threads_named("uart_isr_2") == 1; }));
    EXPECT_EQ(uart_fd(6), -1);
    EXPECT_EQ(uart_fd(4), -1);
    EXPECT_EQ(threads_named("uart_isr_0"), 0);
    EXPECT_EQ(threads_named("uart_isr_1"), 0);
    EXPECT_EQ(tRunPara.tUartPara[0].bInit, 0);
    EXPECT_EQ(tRunPara.tUartPara[1].bInit, 0);
    EXPECT_EQ(iec_chnl_is_console(1), 1);
    EXPECT_EQ(iec_chnl_is_console(0), 0);
}

TEST_F(Chnl, AFrameWaitsForTheQuietGapUnlessItsStartSaysOtherwise)
{
    TestPty pty(root, 6);
    ASSERT_TRUE(pty.ok());
    set_chnl(0, IEC_PROTO_NONE);   // the test plays the engine
    IEC_CommInit();
    SERIAL_COMM& c = g_tRsComm[0];
    // An ASSERT inside a lambda returns from the lambda only, so after a failure here the test
    // body carries on. The count is compared with its earlier value because it keeps growing
    // through the test.
    auto receive_one = [&] {
        const uint32_t before = s_stat_get(0, 1);
        ASSERT_TRUE(pty.write("\x01"));
        ASSERT_TRUE(wait_until([&] { return s_stat_get(0, 1) == before + 1; }));
    };
    // Plays the engine: sendbuf[0] holds the length, and the frame lies from index start on. The
    // index also selects the timing, 1 to wait for the quiet gap and 2 to go at once. bSend is
    // stored last, since the channel thread may take the buffer as soon as it sees the flag.
    auto put = [&](uint8_t start, const std::string& f) {
        c.sendbuf[0] = uint8_t(f.size());
        std::memcpy(c.sendbuf + start, f.data(), f.size());
        c.nSendCnt = start;
        c.bSend.store(1);
    };

    receive_one();   // a byte just came in: the clock stands still, so the gap never passes
    put(1, "\x68\x01");
    EXPECT_EQ(pty.read_for(60), "");
    EXPECT_EQ(c.bSend.load(), 1);
    elapse_us(5000);
    EXPECT_EQ(pty.read(2), "\x68\x01") << "5 ms after the last byte in";
    EXPECT_TRUE(wait_until([&] { return c.bSend.load() == 0; }));

    receive_one();
    // The clock has not moved since the byte came in, so a frame that waited for the gap could not
    // appear here.
    put(2, "\x68\x02\x03");   // nSendCnt 2: no gap
    EXPECT_EQ(pty.read(3), "\x68\x02\x03");
    ASSERT_TRUE(wait_until([&] { return c.bSend.load() == 0; }));   // an engine waits for the flag

    // An extended frame of length 0 stays pending and holds the normal buffer back.
    c.extsendlen = 0;
    c.extsendcnt = 3;
    c.bextsend.store(1);
    // Start index 2 asks for no gap, so only the pending extended frame can be what holds this one
    // back.
    put(2, "\x11");
    EXPECT_EQ(pty.read_for(60), "");
    EXPECT_EQ(c.bSend.load(), 1);
    EXPECT_EQ(c.bextsend.load(), 1);
    c.bextsend.store(0);   // withdrawn: the normal frame goes
    EXPECT_EQ(pty.read(1), "\x11");
    ASSERT_TRUE(wait_until([&] { return c.bSend.load() == 0; }));

    // Both buffers waiting for the gap: the extended frame goes first.
    receive_one();
    std::memcpy(c.extsendbuf, "\x22\x33", 2);
    c.extsendlen = 2;
    c.extsendcnt = 0;
    // The extended flag is raised before the normal frame is put. In the other order the thread
    // could meet the normal frame alone, and the test would not show which of the two goes first.
    c.bextsend.store(1);
    put(1, "\x44");
    EXPECT_EQ(pty.read_for(40), "");
    elapse_us(5000);
    EXPECT_EQ(pty.read(2), "\x22\x33");
    EXPECT_EQ(pty.read_for(40), "") << "the normal frame keeps the gap after that transmission";
    elapse_us(5000);
    EXPECT_EQ(pty.read(1), "\x44");
    ASSERT_TRUE(wait_until([&] { return c.bSend.load() == 0; }));
    // The five frames sent, in order, 9 bytes in all. IEC_CommInit has not run again since the
    // start, so the counter covers the whole test.
    EXPECT_EQ(s_stat_get(0, 2), 2u + 3u + 1u + 2u + 1u);
}

TEST_F(Chnl, AFrameThatWouldReadPastItsBufferIsDroppedAndAFailedPortGivesUp)
{
    TestPty pty(root, 6);
    set_chnl(0, IEC_PROTO_NONE);
    IEC_CommInit();
    SERIAL_COMM& c = g_tRsComm[0];
    c.sendbuf[0] = 255;   // 255 bytes from index 2 would end beyond the 256-byte buffer
    c.nSendCnt = 2;
    c.bSend.store(1);
    // The flag falls although nothing reaches the port: the frame is given up, not retried, and
    // shows only in tx_errframes. An engine waiting for the flag is thus not blocked by a frame
    // that cannot be sent.
    ASSERT_TRUE(wait_until([&] { return c.bSend.load() == 0; }));
    EXPECT_EQ(pty.read_for(50), "");
    EXPECT_EQ(g_s_stat[0].tx_errframes.load(), 1u);
    // Start 1000 plus length 100 ends at 1100, which the test takes to be past the end of the
    // extended buffer. The count of refused frames is shared with the normal buffer, hence 2.
    c.extsendcnt = 1000;
    c.extsendlen = 100;
    c.bextsend.store(1);
    ASSERT_TRUE(wait_until([&] { return c.bextsend.load() == 0; }));
    EXPECT_EQ(pty.read_for(50), "");
    EXPECT_EQ(g_s_stat[0].tx_errframes.load(), 2u);

    // Port gone: seven failed writes drop the frame with a line.
    ConsoleCapture cap;
    uart_close(6);
    c.sendbuf[0] = 2;
    std::memcpy(c.sendbuf + 2, "\x01\x02", 2);
    c.nSendCnt = 2;
    c.bSend.store(1);
    ASSERT_TRUE(wait_until([&] { return c.bSend.load() == 0; }));
    std::string out;
    // take hands over only new text, so the pieces are joined until the whole line is there. The
    // line may come after the flag falls, and the result is left to the check below, which prints
    // what was collected.
    wait_until([&] { out += cap.take(); return out.find("\nch_0 send fail!!!\n") != std::string::npos; }, 500);
    EXPECT_NE(out.find("\nch_0 send fail!!!\n"), std::string::npos) << out;
}

TEST_F(Chnl, ChannelEventsCoverTheFirstSixChannelsOnly)
{
    for (int ch : {0, 6}) set_chnl(ch, IEC_PROTO_101);   // no engine: fault
    set_chnl(1, IEC_PROTO_METER);   // the meter is always healthy
    // These channels have no pseudo-terminal in this test, so the lines about ports that fail to
    // open are kept out of the test output.
    testing::internal::CaptureStdout();
    IEC_CommInit();
    testing::internal::GetCapturedStdout();
    IECCommTask();
    // The second pass finds the same fault and must add no event. Channel 6 is as faulty as
    // channel 0 but appears in neither pass.
    IECCommTask();
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1195, 1}}));
    EXPECT_EQ(getCommStatus(), 1);

    // A configured cascade IEC 104 link that is not connected raises its device event once.
    tRunPara.ip104Link[2] = 0x0A000002;
    IECCommTask();
    IECCommTask();
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1205, 1}}));
    tRunPara.ip104Link[2] = 0;

    struct Case { int code; int want; };
    const Case cases[] = {{1203, 1}, {1211, 1}, {1212, 1}, {1213, 0}, {1202, 0}};
    for (const auto& k : cases) {
        // Clears the states around the tested codes so that the case before cannot decide this
        // one. 1202 and 1213 lie just outside the codes that count and must give 0.
        for (int c = 1200; c < 1220; ++c) soe_ev_set(uint16_t(c), 0);
        soe_record_ev(uint16_t(k.code), 1, 0, 0, 0);
        EXPECT_EQ(getIecLink101Status(), k.want) << k.code;
    }
}

TEST_F(Chnl, LineTestSendsTheResetFrameOnTheSelectedChannelsAndTracesRawBytes)
{
    TestPty p0(root, 6), p1(root, 4), p3(root, 11);
    for (int ch : {0, 1, 3}) set_chnl(ch, IEC_PROTO_NONE);
    IEC_CommInit();
    ConsoleCapture cap;
    uart_test_begin.store(1);
    // The first flag selects channels 0 and 1 together, the second channels 3 to 5. Channel 3 has
    // a port of its own here, so its silence comes from the flag.
    const uint8_t sel[2] = {1, 0};   // channels 0 and 1, not 3..5
    {
        // The test's 200 ms busy wait runs on the software clock: keep it moving.
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done.load()) {
                elapse_us(500);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        JoinGuard join_clock(clock, [&] { done.store(true); });
        uart_232_485_test(sel);
        done.store(true);
        // The helper must have ended before the test calls elapse_us itself; otherwise two threads
        // would move the clock and the quiet gap below would pass at an unknown moment.
        clock.join();
    }
    uart_test_begin.store(0);
    const std::string frame = bytes_of({0x10, 0x40, 0x01, 0x00, 0x41, 0x16});
    EXPECT_EQ(p0.read(6), frame);
    EXPECT_EQ(p1.read(6), frame);
    EXPECT_EQ(p3.read_for(30), "");
    const std::string out = cap.take();
    EXPECT_NE(out.find("TX_101_0:"), std::string::npos) << out;
    EXPECT_NE(out.find("chnl = 0, send=1, recv=0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("chnl = 1, send=1, recv=0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("chnl = 3, send=0, recv=0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("chnl = 9, send=0, recv=0\r\n"), std::string::npos) << out;

    // Raw trace of the debug monitor: the bytes of channel 0 only (its bit in the mask).
    g_print_port.store(1u << 0);
    g_print_comm_raw.store(1);
    ASSERT_TRUE(p0.write(bytes_of({0xAB})));
    ASSERT_TRUE(p1.write(bytes_of({0xCD})));
    // Waits for both bytes, because the missing "cd " means something only once channel 1 has
    // received its byte.
    ASSERT_TRUE(wait_until([] { return s_stat_get(0, 1) == 1 && s_stat_get(1, 1) == 1; }));
    ASSERT_EQ(iec_sendbuf_put(0, reinterpret_cast<const uint8_t*>("\x01\x02"), 2), 0);
    elapse_us(5000);
    EXPECT_EQ(p0.read(2), "\x01\x02");
    std::string text;
    wait_until([&] { text += cap.take(); return text.find("\r\nTX[0]:01 02 \r\n") != std::string::npos; }, 500);
    g_print_comm_raw.store(0);
    g_print_port.store(0xFFFFFFFFu);
    EXPECT_NE(text.find("ab "), std::string::npos) << text;
    EXPECT_EQ(text.find("cd "), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nTX[0]:01 02 \r\n"), std::string::npos) << text;
}

// ---- status board -------------------------------------------------------------------

class Board : public Chnl {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as it sets the clock and clears the events. Both
        // configuration files must then be in place before equ_init, and the parameters are stored
        // last for MakeRunPara to load.
        Chnl::SetUp();
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        auto boards = cfgw::demo_boards();
        boards.push_back({64, 0, 0, 0, "STATUS"});
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(boards)));
        cfgw::Terminal t = cfgw::demo_terminal(kRsc);
        t.brd_type = {11, 14, 64};   // the status board in slot 2
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(t)));
        testing::internal::CaptureStdout();
        ASSERT_EQ(equ_init(), 0);
        testing::internal::GetCapturedStdout();
        // Bit 2 of this error word stands for slot 2, where the board sits. The test reads that
        // bit, so one left over from before would spoil it.
        rt_err_clr(FAULT_ERR_ID, 2);
        test_set_mem_install();
        std::vector<float> v = test_def_para();
        v[34] = 6.0f;   // channel 0: status board
        // Each channel's settings take three values from index 34 on, so channel 1's protocol is
        // at 37 and channel 2's at 40. The value 11 gives those channels no port and no thread.
        for (int i = 1; i < IEC_UART_NUM; ++i) v[size_t(34 + 3 * i)] = 11.0f;
        ASSERT_TRUE(test_store_para(v));
    }
    void TearDown() override
    {
        // The channels stop first, while the equipment configuration and the stored parameters
        // they were set up from still exist.
        Chnl::TearDown();
        test_set_mem_remove();
        rt_err_clr(FAULT_ERR_ID, 2);
        equ_exit();
        tbl_clear_rsc_contrast();
        for (auto& row : g_led_stu)
            for (auto& s : row) s.store(0);
    }
    // Builds the expected 16 bytes: four of head, ten counted by the length 0x0A, then checksum
    // and end. Both words go low byte first, and the checksum is the sum of the ten bytes modulo
    // 256. For 5 and 1 it is 0x55 + 5 + 1 = 0x5B.
    static std::string led_frame(uint32_t a, uint32_t b)
    {
        std::string f = bytes_of({0x68, 0x0A, 0x0A, 0x68, 0x00, 0x55});
        uint8_t cs = 0x55;
        for (uint32_t w : {a, b})
            for (int k = 0; k < 4; ++k) {
                f.push_back(char(uint8_t(w >> (8 * k))));
                cs = uint8_t(cs + uint8_t(w >> (8 * k)));
            }
        f.push_back(char(cs));
        f.push_back(0x16);
        return f;
    }
    FAULT_COMM* board() { return g_tRsIEC[0].as<FAULT_COMM>(); }
};

TEST_F(Board, LedFramesEachSecondLossAndReturnAsEvent1168)
{
    TestPty pty(root, 6);
    ASSERT_TRUE(pty.ok());
    // Switch 1's four references: A bit 0, A bit 1, B bit 0, B bit 1; switch 2 A bit 2.
    led_config& cfg = g_led_slot[2];
    cfg.sn[0] = {1, 3};
    cfg.sn[1] = {1, 4};
    cfg.sn[2] = {0, 5};
    cfg.sn[3] = {6, 40};   // no such LED: never lit
    cfg.sn[4] = {2, 0};
    g_led_stu[1][3].store(3);
    g_led_stu[0][5].store(1);
    g_led_stu[2][0].store(2);
    testing::internal::CaptureStdout();
    MakeRunPara(1, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_iec_chnl[0].wProtocol.load(), IEC_PROTO_STATUS_BOARD);
    ASSERT_TRUE(wait_until([] { return threads_named("uart_isr_0") == 1; }));
    EXPECT_EQ(FaultComm_slot(), 2);
    // Traced from the states above: sn[0] is lit and gives A bit 0, sn[1] points at an LED with
    // state 0, sn[2] gives B bit 0, sn[3] names no LED, and sn[4] gives A bit 2. So A is 5 and B
    // is 1.
    const std::string want = led_frame(0x1 | 0x4, 0x1);

    ConsoleCapture cap;
    std::string out;
    IECCommTask();
    EXPECT_EQ(pty.read_for(30), "") << "the first frame a second after the start";
    for (int k = 0; k < 4; ++k) {
        // One second plus 500 microseconds, which is one timer tick (100000 ticks make 50 s), so
        // the period has certainly run out at each pass.
        elapse_us(1000500);
        IECCommTask();
        EXPECT_EQ(hex_bytes(pty.read(16)), hex_bytes(want)) << "frame " << k << " tx " << s_stat_get(0, 2)
                                                             << " bSend " << g_tRsComm[0].bSend.load();
    }
    out += cap.take();
    EXPECT_EQ(count_text(out, "状态板通讯异常\r\n"), 1u) << out;
    EXPECT_TRUE((rt_err_arg(FAULT_ERR_ID) >> 2) & 1);
    for (int k = 0; k < 2; ++k) {   // raised once
        elapse_us(1000500);
        IECCommTask();
        pty.read(16);
    }
    auto ev = events();
    EXPECT_EQ(count_of(ev, 1168, 1), 1);
    EXPECT_EQ(count_of(ev, 1195, 1), 1) << "the channel reports its board lost";
    out += cap.take();
    EXPECT_EQ(count_text(out, "状态板通讯异常\r\n"), 1u);

    // The answer: error cleared, event 1168 value 0.
    ASSERT_TRUE(pty.write(bytes_of({0x68, 0x03, 0x03, 0x68, 0x00, 0x55, 0x00, 0x55, 0x16})));
    // The channel thread assembles the frame and raises bFrame; IECCommTask acts on it. Calling
    // the task without this wait could run it before the last byte is in.
    ASSERT_TRUE(wait_until([&] { return board()->bFrame.load() == 1; }));
    IECCommTask();
    ev = events();
    EXPECT_EQ(count_of(ev, 1168, 0), 1);
    EXPECT_EQ(count_of(ev, 1195, 0), 1);
    EXPECT_FALSE((rt_err_arg(FAULT_ERR_ID) >> 2) & 1);
    out = cap.take();
    EXPECT_EQ(count_text(out, "状态板通讯恢复\r\n"), 1u) << out;
    EXPECT_EQ(count_text(out, "状态指示板复归信号产生。"), 0u);

    // A reset request: one signal reset.
    elapse_us(1000500);
    // Differs from the plain answer in the third data byte, 1 instead of 0, which raises the
    // checksum from 0x55 to 0x56.
    ASSERT_TRUE(pty.write(bytes_of({0x68, 0x03, 0x03, 0x68, 0x00, 0x55, 0x01, 0x56, 0x16})));
    ASSERT_TRUE(wait_until([&] { return board()->bFrame.load() == 1; }));
    IECCommTask();
    // The second pass shows that one request yields one reset signal: the frame is used up by the
    // first.
    IECCommTask();
    out = cap.take();
    EXPECT_EQ(count_text(out, "状态指示板复归信号产生。\r\n"), 1u) << out;
    EXPECT_EQ(count_text(out, "状态板通讯恢复"), 0u) << "it was not lost";
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{}));
}

TEST(FaultCommRecv, FramesAreCheckedByteByByte)
{
    struct Case { const char* name; std::string bytes; int ready; };
    // L counts the bytes between the second 0x68 and the checksum, and the checksum is their sum:
    // 00 + 55 + 00 = 55 for the first answer. The accepted cases have L 2 and 3; 0, 1 and 251 are
    // refused even where the rest of the frame fits.
    const Case cases[] = {
        {"answer, L 3", bytes_of({0x68, 0x03, 0x03, 0x68, 0x00, 0x55, 0x00, 0x55, 0x16}), 1},
        {"answer, L 2", bytes_of({0x68, 0x02, 0x02, 0x68, 0x00, 0x55, 0x55, 0x16}), 1},
        {"L 251", bytes_of({0x68, 0xFB, 0xFB, 0x68, 0x00, 0x55, 0x00, 0x55, 0x16}), 0},
        {"L 1", bytes_of({0x68, 0x01, 0x01, 0x68, 0x00, 0x00, 0x16}), 0},
        {"L 0", bytes_of({0x68, 0x00, 0x00, 0x68, 0x00, 0x16}), 0},
        {"second L differs", bytes_of({0x68, 0x03, 0x04, 0x68, 0x00, 0x55, 0x00, 0x55, 0x16}), 0},
        {"bad checksum", bytes_of({0x68, 0x03, 0x03, 0x68, 0x00, 0x55, 0x00, 0x56, 0x16}), 0},
        {"bad end", bytes_of({0x68, 0x03, 0x03, 0x68, 0x00, 0x55, 0x00, 0x55, 0x17}), 0},
        {"noise first", bytes_of({0x00, 0x16, 0x68, 0x03, 0x03, 0x68, 0x00, 0x55, 0x00, 0x55, 0x16}), 1},
    };
    for (const auto& c : cases) {
        FAULT_COMM* f = new FAULT_COMM;
        FaultComm_Init(f, 0);
        for (char b : c.bytes) FaultComm_Recv(f, uint8_t(b));
        EXPECT_EQ(f->bFrame.load(), c.ready) << c.name;
        if (c.ready) {   // a second frame waits until the first is taken
            for (char b : c.bytes) FaultComm_Recv(f, uint8_t(b));
            f->bFrame.store(0);
            // State 0 means the receiver is back at waiting for a frame start, not stuck halfway
            // through the bytes it was fed while the first frame was pending.
            EXPECT_EQ(f->state, 0) << c.name;
        }
        delete f;
    }
}

TEST(FaultCommInit, ReceiveSilenceLimitIsHalfTheIec101RepeatTimeIn32Bits)
{
    // There is no fixture here, so the test itself points pRunSet at a set before FaultComm_Init
    // needs the repeat time. The pointer and the last value written stay in place afterwards.
    pRunSet.store(&tRunSet[0]);
    struct Case { uint32_t resend_s; uint32_t want_us; };
    // 20 s give 20000000 / 2 = 10000000 microseconds. For 5000 s the product 5000000000 wraps at
    // 32 bits to 705032704 before it is halved, so the limit is 352516352, about 352 s and not
    // 2500 s.
    const Case cases[] = {{20, 10000000u}, {0, 0u}, {5000, uint32_t(5000u * 1000000u) / 2u}};
    for (const auto& c : cases) {
        tRunSet[0].dT101Resend = c.resend_s;
        FAULT_COMM* f = new FAULT_COMM;
        FaultComm_Init(f, 4);
        EXPECT_EQ(g_tRsComm[4].us_recv_timeout.load(), c.want_us) << c.resend_s;
        EXPECT_EQ(f->type, FAULT_COMM_TYPE);
        EXPECT_EQ(f->chnl, 4);
        delete f;
    }
}

TEST(FaultCommSlot, SlotZeroCountsOnlyWhenItHoldsTheBoard)
{
    // No configuration: the lookup says slot 0, which holds no status board.
    EXPECT_EQ(FaultComm_slot(), -1);
}

}  // namespace
