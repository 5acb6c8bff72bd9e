// The panel simulator: its glyphs against Unifont's own bitmaps, its bus
// receiver, the PNG; then the panel link against the running simulator over a
// pseudo-terminal opened through the serial port driver.
#include "../../sim/panelsim_core.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "hmi_bus.h"
#include "iec_comm.h"
#include "hmi_set.h"
#include "run_para.h"
#include "lcd_comm.h"
#include "led.h"
#include "test_root.h"
#include "uart.h"
#include "ustimer.h"
#include "thread_guard.h"

namespace {

// Unifont's bitmap of one code point, read straight from the hex file.
std::vector<std::string> unifont_rows(uint32_t cp)
{
    std::ifstream in(panel::UNIFONT_HEX);
    char key[8];
    std::snprintf(key, sizeof key, "%04X:", cp);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const std::string hex = line.substr(5);
        const size_t per = hex.size() / 16;
        std::vector<std::string> rows;
        for (int r = 0; r < 16; ++r) {
            const unsigned long v = std::stoul(hex.substr(static_cast<size_t>(r) * per, per), nullptr, 16);
            std::string s;
            for (int c = static_cast<int>(per * 4) - 1; c >= 0; --c) s += (v >> c) & 1 ? '#' : '.';
            rows.push_back(s);
        }
        return rows;
    }
    return {};
}

std::vector<std::string> screen_rows(const panel::Panel& p, int x, int y, int w)
{
    std::vector<std::string> rows;
    for (int r = 0; r < 16; ++r) {
        std::string s;
        for (int c = 0; c < w; ++c) s += p.pix[y + r][x + c] ? '#' : '.';
        rows.push_back(s);
    }
    return rows;
}

std::vector<std::string> inverted(std::vector<std::string> rows)
{
    for (auto& r : rows)
        for (auto& c : r) c = c == '#' ? '.' : '#';
    return rows;
}

struct PanelSimCore : ::testing::Test {
    panel::Font font;
    void SetUp() override { ASSERT_TRUE(font.load()) << "the unifont package provides the glyphs"; }
};

TEST_F(PanelSimCore, GlyphsAreUnifontsAndReverseInverts)
{
    panel::Panel p(&font);
    // Text frame: A at column 1 row 20, 主 (GBK D6 F7) at column 4 row 40 reversed.
    const std::vector<uint8_t> pl = {4, 10, 8, 20, 1, 'A', 32, 40, 0x80 | 2, 0xD6, 0xF7, 0, 0, 0, 0};
    p.handle(panel::make_frame(pl, 0, 1));
    const auto a = unifont_rows(0x41), zhu = unifont_rows(0x4E3B);
    ASSERT_EQ(a.size(), 16u);
    ASSERT_EQ(zhu.size(), 16u);
    EXPECT_EQ(screen_rows(p, 8, 20, 8), a);
    EXPECT_EQ(screen_rows(p, 32, 40, 16), inverted(zhu));
    EXPECT_EQ(panel::gbk_to_unicode(reinterpret_cast<const uint8_t*>("\xD6\xF7"), 2), 0x4E3Bu);
    EXPECT_NE(p.dump().find("\xE4\xB8\xBB"), std::string::npos) << "the dump is UTF-8";
}

TEST_F(PanelSimCore, FocusDumpFollowsTheReversedCells)
{
    panel::Panel p(&font);
    // "AB" reversed at column 2 row 16, "C" plain at column 4 row 16, 主 reversed at column 0 row 40.
    p.handle(panel::make_frame({4, 15, 16, 16, 0x80 | 2, 'A', 'B', 32, 16, 1, 'C', 0, 40, 0x80 | 2, 0xD6, 0xF7, 0, 0, 0, 0},
                               0, 1));
    EXPECT_EQ(p.focus_dump(), "y016 x02 |AB|\ny040 x00 |\xE4\xB8\xBB|\n");
    // The focus moves: the old cells redrawn plain, new ones reversed.
    p.handle(panel::make_frame({4, 10, 16, 16, 2, 'A', 'B', 32, 16, 0x80 | 1, 'C', 0, 0, 0, 0}, 0, 1));
    EXPECT_EQ(p.focus_dump(), "y016 x04 |C|\ny040 x00 |\xE4\xB8\xBB|\n");
    p.handle(panel::make_frame({2, 0, 0, 0, 0}, 0, 1));   // clear
    EXPECT_EQ(p.focus_dump(), "");
}

TEST_F(PanelSimCore, BitmapsLedsBacklightAndPng)
{
    panel::Panel p(&font);
    // One record: x 16, y 10, w 16, ex 24 (second byte of the first row), 3 bytes.
    std::vector<uint8_t> pl = {5, 13, 16, 0, 10, 0, 16, 0, 24, 0, 0, 3, 0xFF, 0x80, 0x01, 0, 0, 0, 0};
    p.handle(panel::make_frame(pl, 0, 1));
    for (int x = 24; x < 32; ++x) EXPECT_TRUE(p.pix[10][x]);
    EXPECT_TRUE(p.pix[11][16]);
    EXPECT_FALSE(p.pix[11][17]);
    EXPECT_TRUE(p.pix[11][31]);
    p.handle(panel::make_frame({9, 0x03, 0x00, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0}, 0, 1));
    EXPECT_EQ(p.leds[0], 3);
    EXPECT_EQ(p.leds[15], 2);
    EXPECT_EQ(p.leds[16], 1);
    p.handle(panel::make_frame({8, 1, 0, 0, 0, 0}, 0, 1));
    EXPECT_EQ(p.backlight, 1);
    TestRoot root;
    const std::string png = root.dir() + "/s.png";
    ASSERT_TRUE(p.write_png(png));
    std::string bytes;
    ASSERT_TRUE(test_read_file(png, &bytes));
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ((b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19]), 320) << "width: the screen at scale 2";
}

TEST_F(PanelSimCore, ReceiverCountsDamagedFrames)
{
    panel::Receiver rx;
    auto good = panel::make_frame({0, 0, 0, 0, 0}, 0, 1);
    auto bad_sum = good;
    bad_sum[9] ^= 1;
    auto no_bit7 = good;
    no_bit7.back() = 0x01;
    std::vector<uint8_t> n0 = {0x68, 0x00};
    int frames = 0;
    for (const auto* f : {&good, &bad_sum, &no_bit7, &n0, &good})
        for (uint8_t c : *f) frames += rx.feed(c);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(rx.bad, 3);
}

// --- the link against the running simulator ---

std::string sim_path()
{
    if (const char* b = std::getenv("PLENWICK_BUILD"); b && *b) return std::string(b) + "/panelsim";
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, n > 0 ? static_cast<size_t>(n) : 0);
    return dir.substr(0, dir.rfind('/')) + "/panelsim";
}

struct PanelSimLink : ::testing::Test {
    TestRoot root;
    pid_t pid = -1;
    std::string log;

    void SetUp() override
    {
        log = root.dir() + "/frames.log";
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);   // never outlives the test
            execl(sim_path().c_str(), "panelsim", "-q", "-l", log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !test_file_exists(root.path("/panel/keys")); ++i) usleep(10000);
        ASSERT_TRUE(test_file_exists(root.path("/dev/ttyAS5")));
        ustimer_test_set_ticks(1000);
        ASSERT_EQ(uart_open(5, 115200, 0), 0);
        g_h_boj.fd = 5;
        user_conf_init();
        for (auto& r : ptBuf) r.head = r.tail = 0;
        g_tScreen.lcd_type = 160;
        led_init();
        lcdcomm_init();
    }
    void TearDown() override
    {
        uart_close(5);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
        }
    }
    // One 100 ms pass of the main loop, with the bus thread's twenty 5 ms steps
    // (logical time; 1 ms of real time each so the simulator keeps up).
    void pass()
    {
        Uart_Comm_Recv();
        HMI_Comm_App();
        Uart_Comm_Send();
        for (int i = 0; i < 20; ++i) {
            protocol_proc_task(0);
            ustimer_test_set_ticks(uscounter.load() + 10);
            usleep(1000);
        }
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i) pass();
    }
    void say(const std::string& cmd)
    {
        const int fd = ::open(root.path("/panel/keys").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const std::string line = cmd + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
        usleep(30000);
    }
    std::vector<std::string> received()
    {
        std::vector<std::string> r;
        for (auto& l : test_read_lines(log))
            if (l.rfind("rx ", 0) == 0) r.push_back(l.substr(3));
        return r;
    }
    std::string file(const char* name)
    {
        usleep(150000);
        std::string s;
        test_read_file(root.path(std::string("/panel/") + name), &s);
        return s;
    }
};

TEST_F(PanelSimLink, StartTextKeysSilenceAndBitmap)
{
    passes(12);
    auto rx = received();
    ASSERT_GE(rx.size(), 5u);
    EXPECT_EQ(rx[0].substr(0, 10), "6825256801") << "initialise with 32 pulse bytes";
    EXPECT_EQ(rx[1], "6805056802000000000281");
    EXPECT_EQ(rx[2], "680606680801000000000981");
    EXPECT_EQ(rx[3].substr(0, 10), "680d0d6809") << "LED words";
    EXPECT_EQ(rx.back(), "6805056800000000000081") << "then polls";
    EXPECT_NE(file("status").find("backlight 1"), std::string::npos);

    // Text, twice the same: one record.
    Add_Continue_Data(0, 0, "\xD6\xF7\xB2\xCB\xB5\xA5 ABC", 10, 0);
    passes(3);
    Add_Continue_Data(0, 0, "\xD6\xF7\xB2\xCB\xB5\xA5 ABC", 10, 0);
    passes(3);
    // The menu engine draws over the screen on its own, so the text is checked
    // as the panel received it: one text record carrying the GBK bytes.
    int texts = 0, ours = 0;
    for (auto& l : received()) {
        if (l.substr(8, 2) != "04") continue;
        ++texts;
        ours += l.find("d6f7b2cbb5a5204142" "43") != std::string::npos;
    }
    EXPECT_EQ(ours, 1) << "the same text twice is sent once";
    EXPECT_GE(texts, ours);

    // A key during a poll: acknowledged, and taken by the menu engine in the pass it came.
    say("key 5");
    passes(4);
    EXPECT_EQ(Get_Key(), 255);
    rx = received();
    EXPECT_NE(std::find(rx.begin(), rx.end(), "6805056820000000002081"), rx.end());

    // A bitmap of 24 x 80 pixels: two records.
    std::vector<uint8_t> bmp = {24, 0, 80, 0};
    for (int i = 0; i < 240; ++i) bmp.push_back(i % 3 == 0 ? 0xF0 : 0x00);
    ASSERT_EQ(lcd_DrawImage(100, 40, bmp.data(), 0), 0);
    passes(6);
    int dots = 0;
    for (auto& l : received()) dots += l.substr(8, 2) == "05";
    EXPECT_EQ(dots, 2) << "records of 230 and 10 bytes, one frame each";

    // A silent panel: four resends, then initialise, clear and backlight on.
    say("silent");
    const size_t before = received().size();
    passes(30);
    say("talk");
    passes(30);   // on a half-duplex line the resends queued meanwhile drain first
    rx = received();
    ASSERT_GT(rx.size(), before + 5);
    for (size_t i = before + 1; i < before + 5; ++i) EXPECT_EQ(rx[i], rx[before]) << i;
    EXPECT_EQ(rx[before + 5].substr(8, 2), "01") << "then the panel is initialised again";
    const auto clear = std::find(rx.begin() + static_cast<long>(before) + 5, rx.end(), "6805056802000000000281");
    ASSERT_NE(clear, rx.end());
    EXPECT_NE(std::find(clear, rx.end(), "680606680801000000000981"), rx.end());
    EXPECT_NE(file("status").find("bad 0"), std::string::npos) << "every frame checks clean";
}

TEST_F(PanelSimLink, FiveSecondsOfSilenceReopenTheChannelOnce)
{
    tRunPara.tUartPara[8].wProtocol = 7;   // channel 9 on port 5
    tRunPara.tUartPara[8].wBaud = 9600;
    // On the terminal the channel's thread runs from the channel set-up on, so the
    // re-open's thread request finds it running; this test plays that thread's
    // steps itself.
    g_iec_chnl[8].running.store(1);
    const int threads = g_lcd_reopen_threads;
    passes(10);
    say("silent");
    passes(56);
    EXPECT_EQ(g_lcd_reopen_count, 1);
    EXPECT_EQ(g_lcd_reopen_threads - threads, 1) << "one thread asked for";
    EXPECT_EQ(uart_fd(5) >= 0, true) << "the port stays open";
    say("talk");
    const size_t before = received().size();
    passes(20);
    auto rx = received();
    ASSERT_GT(rx.size(), before + 3) << "the link talks again on the re-bound layer";
    EXPECT_EQ(rx.back(), "6805056800000000000081");
    say("silent");
    passes(56);
    EXPECT_EQ(g_lcd_reopen_count, 1) << "only the first loss re-opens";
    tRunPara.tUartPara[8].wProtocol = 0;
    g_iec_chnl[8].running.store(0);
}

}  // namespace

namespace {

// The threads as they run in the terminal: the bus thread steps the layer every
// 5 ms while the main loop runs the link, a network thread posts LED pulses and
// the protection sets switch LEDs; the main loop re-binds the layer once midway
// (the link's re-open). Checked for races under ThreadSanitizer.
TEST_F(PanelSimLink, BusThreadMainLoopAndPulsePostersTogether)
{
    std::atomic<bool> stop{false};
    std::thread bus([&] {
        while (!stop.load()) {
            protocol_proc_task(0);
            usleep(1000);
        }
    });
    JoinGuard join_bus(bus, [&] { stop.store(true); });
    std::thread net([&] {
        while (!stop.load()) {
            led_net_pulse(0);
            led_set_sw(0, 9, 3);
            usleep(3000);
        }
    });
    JoinGuard join_net(net, [&] { stop.store(true); });
    for (int i = 0; i < 40; ++i) {
        Uart_Comm_Recv();
        HMI_Comm_App();
        Uart_Comm_Send();
        if (i == 20) {
            g_h_boj.fd = 5;
            user_conf_init();
        }
        ustimer_test_set_ticks(uscounter.load() + 200);
        usleep(20000);
    }
    stop.store(true);
    bus.join();
    net.join();
    EXPECT_GE(received().size(), 3u);
    EXPECT_NE(file("status").find("bad 0"), std::string::npos);
}

}  // namespace
