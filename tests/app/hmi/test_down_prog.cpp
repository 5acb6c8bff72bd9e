// The panel program download through the panel link over a stand-in line: the
// file check, the steps and their frames, the answers, the 5 s time-out.
#include "down_prog_priv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "hmi_set.h"
#include "pda.h"
#include "hmi_test_bus.h"
#include "lcd_comm_priv.h"
#include "led_priv.h"
#include "rt_crc.h"
#include "test_root.h"

using namespace hmitest;
using Bytes = std::vector<uint8_t>;

namespace {

// The tests play the panel's side of a program download: pass() runs one round of the application,
// picks up the frames it wrote and feeds back the panel's answers for the next round. A download
// goes through name, size, data and end frames, each of which must be answered before the next
// goes out. The fixture counts on 100 ms of stepped clock per pass, so numbers of passes stand for
// time-outs. answer_result decides whether the panel confirms or stays silent, and sent keeps the
// frames for later checks.
constexpr int ROW = 7;

// Builds a file whose last two bytes are a CRC over everything from byte 64 up to them, high byte
// first unless crc_low_first is set. The size must be at least 66; at exactly 66 the CRC covers no
// bytes.
Bytes program(size_t size, bool crc_low_first = false)
{
    Bytes p(size);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint16_t crc = CrcStr(p.data() + 64, static_cast<int>(size - 64 - 2));
    p[size - 2] = static_cast<uint8_t>(crc_low_first ? crc : crc >> 8);
    p[size - 1] = static_cast<uint8_t>(crc_low_first ? crc >> 8 : crc);
    return p;
}

struct Download : ::testing::Test {
    TestRoot root;
    // Collects frames of all kinds, including those from the link set-up in SetUp, so tests clear
    // it before looking for polls or stray frames.
    std::vector<Bytes> sent;
    // Offset in g_line_out of the first byte not yet split into frames. bind() empties that
    // buffer, so this must go back to 0 with it.
    size_t seen = 0;
    int answer_result = 1;     // result byte of the panel's download answers; -1 silent

    void SetUp() override
    {
        ustimer_test_set_ticks(1000);
        bind(6);
        seen = 0;
        g_tScreen.lcd_type = 160;
        led_init();
        lcdcomm_init();
        g_file_item[ROW] = {"R512_HMI.bin", "/tmp/", 3, 24};
        g_file_item[ROW + 1] = {"lcd_menu.csv", "/tmp/", 3, 24};
        // Twelve answered passes, 1.2 s of stepped time, let the link get through its start-up
        // exchange before a test begins.
        for (int i = 0; i < 12; ++i) pass();
    }
    void TearDown() override
    {
        down_program_exit();
        g_file_item[ROW] = {};
        g_file_item[ROW + 1] = {};
    }
    void put_file(const Bytes& b) { ASSERT_TRUE(test_write_file(root.path(DOWN_PROG_TMP), std::string(b.begin(), b.end()))); }

    // One application round: received frames are dispatched, the application runs, and its output
    // goes to the line within two steps. The answers fed here are read during the remaining 18
    // steps but handled only by the next pass. In all 20 steps of 5 ms make 100 ms.
    std::vector<Bytes> pass()
    {
        Uart_Comm_Recv();
        HMI_Comm_App();
        Uart_Comm_Send();
        steps(2);
        std::vector<Bytes> fr;
        while (seen + 6 <= g_line_out.size()) {
            const size_t len = static_cast<size_t>(g_line_out[seen + 1]) + 6;
            fr.emplace_back(g_line_out.begin() + static_cast<long>(seen), g_line_out.begin() + static_cast<long>(seen + len));
            seen += len;
        }
        for (auto& f : fr) {
            sent.push_back(f);
            if (f[4] == DOWN_PROG_CMD) {
                // Byte 5 is the step number, and the answer repeats it so that it matches the step
                // being waited for.
                if (answer_result >= 0) feed(frame({0x0F, f[5], static_cast<uint8_t>(answer_result)}, 1, 0));
            } else {
                feed(frame({0x00, 0x00}, 1, 0));
            }
        }
        // The line delivers one byte per step, so 18 steps are enough for two 9-byte answers.
        steps(18);
        return fr;
    }
    std::vector<Bytes> download_frames() const
    {
        std::vector<Bytes> r;
        for (auto& f : sent)
            if (f[4] == DOWN_PROG_CMD) r.push_back(f);
        return r;
    }
    void run_until_idle(int max_passes)
    {
        // The pass limit keeps a download that never finishes from hanging the test; the caller
        // then checks the state itself.
        for (int i = 0; i < max_passes && is_down_program(); ++i) pass();
    }
};

TEST_F(Download, FileSizesAndFrames)
{
    struct Case { size_t size; int data_frames; int last; };
    // A data frame carries up to 190 bytes: 380 fills two exactly, 381 needs a third for a single
    // byte, and 66 is the smallest file program() can build.
    const Case cases[] = {{380, 2, 190}, {381, 3, 1}, {66, 1, 66}};
    for (const auto& c : cases) {
        sent.clear();
        const Bytes p = program(c.size);
        put_file(p);
        ASSERT_EQ(init_down_program(ROW), 0) << c.size;
        EXPECT_EQ(g_down_program.framenum, c.data_frames);
        run_until_idle(100);
        EXPECT_FALSE(is_down_program());
        const auto d = download_frames();
        // Three frames surround the data: name and size before it, end after it.
        ASSERT_EQ(d.size(), static_cast<size_t>(c.data_frames + 3)) << c.size;
        // The name travels in a fixed field of 20 bytes, padded with zeros.
        Bytes name(20, 0);
        std::memcpy(name.data(), "R512_HMI.bin", 12);
        Bytes pl = {0x0F, 1, 0, 0};
        pl.insert(pl.end(), name.begin(), name.end());
        EXPECT_EQ(d[0], frame(pl, 0, 1));
        // The size goes high byte first: 380 is 0x017C and is sent as 01 7C.
        EXPECT_EQ(d[1], frame({0x0F, 2, 0, 0, 0, 0, static_cast<uint8_t>(c.size >> 8), static_cast<uint8_t>(c.size)}, 0, 1));
        Bytes all;
        for (int k = 0; k < c.data_frames; ++k) {
            const Bytes& f = d[static_cast<size_t>(2 + k)];
            EXPECT_EQ(f[5], 3);
            EXPECT_EQ(f[7], k);
            // The file data starts after four frame bytes and four payload bytes, and stops before
            // the checksum and address bytes.
            all.insert(all.end(), f.begin() + 8, f.end() - 2);
        }
        EXPECT_EQ(all, p) << "the whole file, in order";
        // The length byte counts the four payload bytes ahead of the data too, so the last frame
        // of the 381-byte file has length 5 for one byte of data.
        EXPECT_EQ(d[static_cast<size_t>(1 + c.data_frames)][1] - 4, c.last);
        pl[1] = 5;
        EXPECT_EQ(d.back(), frame(pl, 0, 1)) << "the end frame repeats the name";
        // Polls resume afterwards.
        sent.clear();
        for (int i = 0; i < 5; ++i) pass();
        bool polled = false;
        for (auto& f : sent) polled = polled || f[4] == LCD_CMD_POLL;
        EXPECT_TRUE(polled);
    }
}

TEST_F(Download, FrameNumberByteWraps)
{
    // 190 * 257 + 10 bytes need 258 data frames, just enough to take the one-byte frame number
    // past 255.
    put_file(program(190 * 257 + 10));
    ASSERT_EQ(init_down_program(ROW), 0);
    run_until_idle(2000);
    const auto d = download_frames();
    ASSERT_EQ(d.size(), 258u + 3u);
    EXPECT_EQ(d[2 + 255][7], 255);
    EXPECT_EQ(d[2 + 256][7], 0) << "frame 256 carries 0";
    EXPECT_EQ(d[2 + 257][7], 1);
}

TEST_F(Download, RefusedFiles)
{
    ConsoleCapture cap;
    const Bytes ok = program(300);
    Bytes low_first = program(300, true);
    // A trailer of two equal bytes reads the same either way.
    struct Case { const char* name; Bytes file; int row; int result; };
    Bytes damaged = ok;
    // Byte 150 lies behind the first 64 bytes, which the CRC leaves out; a change there would not
    // be caught by this check.
    damaged[150] ^= 0x40;
    const Case cases[] = {
        {"CRC stored low byte first", low_first, ROW, -4},
        {"damaged", damaged, ROW, -4},
        {"empty", {}, ROW, -11},
        {"too short for the head", Bytes(40, 1), ROW, -3},
        {"another row of the table", ok, ROW + 1, -1},
        {"a row outside the table", ok, 99, -1},
        {"an empty row", ok, ROW + 2, -1},
    };
    for (const auto& c : cases) {
        put_file(c.file);
        EXPECT_EQ(init_down_program(c.row), c.result) << c.name;
        // A refusal must leave no download running, or the next case would start from a busy
        // state.
        EXPECT_FALSE(is_down_program()) << c.name;
    }
    EXPECT_NE(cap.take().find("init_down_program:CRC="), std::string::npos);
    std::remove(root.path(DOWN_PROG_TMP).c_str());
    // With the file gone, a row that is otherwise valid gives the same -1 as a wrong row.
    EXPECT_EQ(init_down_program(ROW), -1);
}

TEST_F(Download, NegativeAnswerIsIgnoredButRestartsTheTimeOut)
{
    put_file(program(400));
    ASSERT_EQ(init_down_program(ROW), 0);
    answer_result = -1;
    pass();   // the name frame goes out, no answer
    // 40 passes are 4 s, short of the 5 s limit.
    for (int i = 0; i < 40; ++i) pass();
    EXPECT_TRUE(is_down_program()) << "4 s of silence";
    feed(frame({0x0F, 1, 0}, 1, 0));   // step 1, result 0
    steps(18);
    // More than 8 s have now gone by since the name frame, but only about 4 s since the answer, so
    // the download survives only if the answer restarted the count.
    for (int i = 0; i < 40; ++i) pass();
    EXPECT_TRUE(is_down_program()) << "the answer restarted the 5 s";
    EXPECT_EQ(g_down_program.status, DOWN_STEP_NAME) << "but did not confirm";
    // These 15 passes bring the silence after the answer to about 5.5 s.
    for (int i = 0; i < 15; ++i) pass();
    EXPECT_FALSE(is_down_program());
    EXPECT_FALSE(test_file_exists(root.path(DOWN_PROG_TMP)));
}

TEST_F(Download, SilenceAbortsDeletesTheFileAndPollsResume)
{
    // The 381-byte file takes six frames: name, size, three data and end. Answering 0, 3 or 5 of
    // them leaves the name, the second data frame or the end frame unanswered.
    for (int stop_after : {0, 3, 5}) {   // silent from the name, a data frame, the end frame
        // The fixture is set up again for each round, which restarts the clock and the line.
        SetUp();
        sent.clear();
        answer_result = 1;
        put_file(program(381));
        ASSERT_EQ(init_down_program(ROW), 0);
        for (int i = 0; i < 100 && is_down_program(); ++i) {
            // The count is taken before the pass, so the frame sent in this pass is the first to
            // get no answer; the loop then ends with stop_after + 1 frames sent.
            if (static_cast<int>(download_frames().size()) >= stop_after) answer_result = -1;
            pass();
            if (answer_result < 0) break;
        }
        ASSERT_EQ(static_cast<int>(download_frames().size()), stop_after + 1);
        // 49 passes are 4.9 s of silence, just inside the limit; the three that follow go past it.
        for (int i = 0; i < 49; ++i) pass();
        EXPECT_TRUE(is_down_program()) << stop_after;
        for (int i = 0; i < 3; ++i) pass();
        EXPECT_FALSE(is_down_program()) << stop_after;
        EXPECT_FALSE(test_file_exists(root.path(DOWN_PROG_TMP))) << stop_after;
        // The panel must answer again, both for polling to resume here and for the start-up passes
        // of the next round.
        answer_result = 1;
        sent.clear();
        for (int i = 0; i < 20; ++i) pass();   // the silent panel is initialised again first
        bool polled = false;
        for (auto& f : sent) polled = polled || f[4] == LCD_CMD_POLL;
        EXPECT_TRUE(polled) << stop_after;
        TearDown();
        g_file_item[ROW] = {"R512_HMI.bin", "/tmp/", 3, 24};
        g_file_item[ROW + 1] = {"lcd_menu.csv", "/tmp/", 3, 24};
    }
}

TEST_F(Download, NoPollsNoLedsWhileItRuns)
{
    put_file(program(190 * 5));
    ASSERT_EQ(init_down_program(ROW), 0);
    sent.clear();
    // A LED change is made while the download runs, so that there is something to hold back.
    led_set_pub(0, 3);
    run_until_idle(100);
    for (auto& f : sent) {
        if (f[4] == DOWN_PROG_CMD) continue;
        ADD_FAILURE() << "frame " << int(f[4]) << " during the download";
    }
}

}  // namespace
