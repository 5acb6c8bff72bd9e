// Circular logs: record framing, the write mark across restarts, wrapping, clearing
// of overwritten records, batches, results, and recovery of damaged files.
#include "rt_log.h"

#include "plat_clock.h"
#include "planted_link.h"
#include "test_root.h"
#include "thread_guard.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// The newest record: CR LF text NUL NUL CR LF.
std::string rec(const std::string& t) { return "\r\n" + t + "\0\0\r\n"s; }
// An older record, whose second NUL and CR LF the next record overwrote.
std::string old(const std::string& t) { return "\r\n" + t + "\0"s; }

struct LogTest : ::testing::Test {
    TestRoot root;
    std::string file(int i) const { return root.path(g_log_file[i].name); }
    std::string bytes(int i) const
    {
        std::string b;
        test_read_file(file(i), &b);
        return b;
    }
    void TearDown() override { log_exit(); }
};

}  // namespace

TEST_F(LogTest, RecordsAreByteExactAcrossARestart)
{
    ASSERT_EQ(log_init(), 0);
    EXPECT_EQ(log_str(1, "0123456789"), 0);
    EXPECT_EQ(bytes(1).size(), 16u) << "first 10-byte record into an empty file";
    EXPECT_EQ(g_log_file[1].offset, 13);
    EXPECT_EQ(log_str(1, "设定值修改"), 0);
    log_exit();
    ASSERT_EQ(log_init(), 0);
    EXPECT_EQ(g_log_file[1].offset, 13 + 10 + 3) << "mark found again at the newest record";
    EXPECT_EQ(log_str(1, "after restart"), 0);
    EXPECT_EQ(bytes(1), old("0123456789") + old("设定值修改") + rec("after restart"));
}

TEST_F(LogTest, StartUpLineGoesToTheErrorLog)
{
    plat_clock_manual_enable((1614834367LL - 28800) * 1000000000LL + 89123456LL, 0);
    ASSERT_EQ(log_init(), 0);
    EXPECT_EQ(bytes(0), rec("2021-03-04 05:06:07.089123 装置上电"));
    EXPECT_EQ(log_str_time(0, "复位", 1, 7), 0);
    EXPECT_EQ(bytes(0), old("2021-03-04 05:06:07.089123 装置上电") + rec("2021-03-04 05:06:07.089123 复位"));
    plat_clock_manual_disable();
}

// A link planted at a log's name (the error log here) is replaced at the start by
// a fresh log of its own: the records never land in the file it points to.
TEST_F(LogTest, ALinkAtALogsNameIsReplacedNotWrittenThrough)
{
    plat_clock_manual_enable((1614834367LL - 28800) * 1000000000LL, 0);
    ASSERT_EQ(log_init(), 0);   // the other logs
    expect_write_replaces_planted(root, {file(0), {}, 0644,
        [](const std::string& what) {
            log_exit();
            ASSERT_EQ(log_init(), 0) << what;
        },
        [](const std::string& b, const std::string& what) {
            EXPECT_EQ(b, rec("2021-03-04 05:06:07.000000 装置上电")) << what;
        }});
    plat_clock_manual_disable();
}

TEST_F(LogTest, Results)
{
    ASSERT_EQ(log_init(), 0);
    struct Case { const char* name; int index; std::string text; bool null; int result; };
    const Case cases[] = {
        {"empty text writes nothing", 1, "", false, 0},
        {"1024 bytes is the limit", 1, std::string(1024, 'x'), false, 0},
        {"1025 bytes", 1, std::string(1025, 'x'), false, -1},
        {"index 5", 5, "a", false, -1},
        {"index -1", -1, "a", false, -1},
        {"null text", 1, "", true, -3},
    };
    for (const auto& c : cases) EXPECT_EQ(log_str(c.index, c.null ? nullptr : c.text.c_str()), c.result) << c.name;
    EXPECT_EQ(bytes(1), rec(std::string(1024, 'x')));
    EXPECT_EQ(log_str_time(1, nullptr, 0, 0), -2);
    log_exit();
    EXPECT_EQ(log_str(1, "closed"), -2) << "a log that is not open";
    EXPECT_EQ(log_str_time(1, "closed", 0, 0), -2) << "a failed write is reported";
}

TEST_F(LogTest, WrapClearsTheRestAndTheNextStartFindsTheMark)
{
    ASSERT_EQ(log_init(), 0);
    const std::string t(1000, 'a');
    int written = 0;
    while (g_log_file[1].offset + 1006 + 3 < 51200) {   // fill until the next record would not fit
        ASSERT_EQ(log_str(1, t.c_str()), 0);
        ++written;
    }
    ASSERT_EQ(written, 51);   // record k at 1003 * k, the last mark at 51153
    const std::string w(100, 'w');
    ASSERT_EQ(log_str(1, w.c_str()), 0);   // 51153 + 106 does not fit: cleared, written at 0
    EXPECT_EQ(g_log_file[1].offset, 103);
    std::string b = bytes(1);
    ASSERT_EQ(b.size(), 51200u) << "a wrapped log has its fixed size";
    EXPECT_EQ(b.substr(0, 106), rec(w));
    // The old first record's remaining text is cleared up to its NUL; record 2 stays.
    EXPECT_EQ(b.substr(106, 1003 - 106), std::string(1003 - 106, '\0'));
    EXPECT_EQ(b.substr(1003, 1003), old(t));
    EXPECT_EQ(b.substr(51153), std::string(51200 - 51153, '\0')) << "cleared after the last record";
    log_exit();
    ASSERT_EQ(log_init(), 0);
    EXPECT_EQ(g_log_file[1].offset, 103) << "the next start finds the mark in the new first record";
    ASSERT_EQ(log_str(1, "next"), 0);
    EXPECT_EQ(bytes(1).substr(0, 113), old(w) + rec("next"));
}

TEST_F(LogTest, OverwritingPartOfAnOlderRecordClearsItsRemainingText)
{
    // Older records of 200 and 100 bytes of text; the mark sits at position 0's pair.
    std::string image = "\0"s + "\0"s + old(std::string(200, 'o')) + old(std::string(100, 'p')) + "\0\r\n"s;
    image += std::string(51200 - image.size(), '\0');
    ASSERT_TRUE(test_write_file(file(1), image));
    ASSERT_EQ(log_init(), 0);
    ASSERT_EQ(g_log_file[1].offset, 1);
    ASSERT_EQ(log_str(1, std::string(50, 'n').c_str()), 0);
    std::string b = bytes(1);
    size_t end = 1 + 56;
    EXPECT_EQ(b.substr(0, end), "\0"s + rec(std::string(50, 'n')));
    size_t older_end = 2 + 203;   // the 200-byte record ended with its NUL at 2 + 2 + 200
    EXPECT_EQ(b.substr(end, older_end - end), std::string(older_end - end, '\0')) << "remaining text cleared";
    EXPECT_EQ(b.substr(older_end, 103), old(std::string(100, 'p'))) << "the next older record still opens with CR LF";
}

TEST_F(LogTest, ARecordEndingExactlyAtAnOlderRecordBoundaryKeepsThatRecord)
{
    // The new record's closing CR LF falls on the opening CR LF of an intact record.
    // Mark at 1; the new 20-byte record occupies [1, 27). Older record A before an
    // intact record B is sized so that B opens at 25 (under the new closing CR LF) or at 27.
    struct Case { const char* name; int a_text; };
    const Case cases[] = {
        {"closing CR LF over the older opener", 20},
        {"next byte opens the older record", 22},
    };
    for (const auto& c : cases) {
        TestRoot r2;
        const std::string keep = old(std::string(40, 'q'));
        std::string image = "\0\0"s + old(std::string(c.a_text, 'o')) + keep + "\0\r\n"s;
        image += std::string(51200 - image.size(), '\0');
        ASSERT_TRUE(test_write_file(r2.path(g_log_file[1].name), image));
        ASSERT_EQ(log_init(), 0);
        ASSERT_EQ(g_log_file[1].offset, 1) << c.name;
        ASSERT_EQ(log_str(1, std::string(20, 'n').c_str()), 0) << c.name;
        std::string b;
        test_read_file(r2.path(g_log_file[1].name), &b);
        EXPECT_EQ(b.substr(0, 27), "\0"s + rec(std::string(20, 'n'))) << c.name;
        EXPECT_NE(b.find(keep + "\0\r\n"s), std::string::npos) << c.name << ": intact record lost";
        log_exit();
    }
}

TEST_F(LogTest, DamagedFilesAreRecovered)
{
    struct Case { const char* name; std::string image; int mark; };
    std::string garbage;
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 131 + 7) % 251 + 1);   // no NUL at all
    const Case cases[] = {
        {"all zero bytes", std::string(51200, '\0'), 1},
        {"no write mark", std::string(4000, 't'), 0},
        {"garbage without NUL", garbage, 0},
        {"too long for its log", std::string(60000, 'x') + "\0\0"s, 0},
        {"one byte", "x", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        TestRoot r2;
        const std::string host = r2.path(g_log_file[1].name);
        ASSERT_TRUE(test_write_file(host, c.image));
        ASSERT_EQ(log_init(), 0) << c.name;
        EXPECT_EQ(g_log_file[1].offset, c.mark) << c.name;
        ASSERT_EQ(log_str(1, "after recovery"), 0) << c.name;
        ASSERT_EQ(log_str(1, "second"), 0) << c.name;
        std::string b;
        test_read_file(host, &b);
        EXPECT_LE(b.size(), 51200u) << c.name;
        EXPECT_EQ(b.substr(c.mark, 17 + 12), old("after recovery") + rec("second")) << c.name;
        log_exit();
        ASSERT_EQ(log_init(), 0) << c.name;
        EXPECT_EQ(g_log_file[1].offset, c.mark + 17 + 2 + 6 + 1) << c.name << ": the restart finds the new mark";
        log_exit();
    }
}

TEST_F(LogTest, BatchesAreOneBlock)
{
    ASSERT_EQ(log_init(), 0);
    EXPECT_EQ(log_str_ext(2, "soe 1"), 0);
    EXPECT_EQ(log_str_ext(2, "soe 2"), 0);
    EXPECT_EQ(bytes(2), "") << "nothing written before the flush";
    EXPECT_EQ(log_str(2, "immediate"), 0) << "an immediate record leaves the batch alone";
    EXPECT_EQ(log_str_ext_flush(2), 0);
    EXPECT_EQ(bytes(2), old("immediate") + "\r\nsoe 1\0\r\nsoe 2\0\0\r\n"s);
    EXPECT_EQ(g_log_file[2].offset, static_cast<int>(bytes(2).size()) - 3);
    EXPECT_EQ(log_str_ext_flush(2), 0) << "an empty batch writes nothing";
    EXPECT_EQ(bytes(2).size(), 12u + 19u);
}

TEST_F(LogTest, FullBatchIsWrittenAndALongTextKeepsItsPlace)
{
    ASSERT_EQ(log_init(), 0);
    const std::string t(300, 'e');
    for (int i = 0; i < 4; ++i) log_str_ext(3, t.c_str());   // the fourth does not fit 1024 bytes
    std::string first = "\r\n" + t + "\0\r\n"s + t + "\0\r\n"s + t + "\0\0\r\n"s;
    EXPECT_EQ(bytes(3), first);
    log_str_ext(3, std::string(1020, 'L').c_str());   // above any batch: written as a record
    std::string b = bytes(3);
    EXPECT_EQ(b, first.substr(0, first.size() - 3) + "\r\n" + t + "\0\0\r\n"s.substr(0, 1) + "\r\n" +
                     std::string(1020, 'L') + "\0\0\r\n"s);
}

TEST_F(LogTest, ConcurrentWritersKeepEveryRecordWhole)
{
    ASSERT_EQ(log_init(), 0);
    std::vector<std::thread> ts;
    for (int w = 0; w < 4; ++w)
        ts.emplace_back([w] {
            for (int i = 0; i < 50; ++i) {
                std::string t = "writer " + std::to_string(w) + " record " + std::to_string(i);
                if (i % 2) log_str(1, t.c_str());
                else log_str_ext(1, t.c_str());
            }
            log_str_ext_flush(1);
        });
    JoinGuard join_ts(ts);
    for (auto& t : ts) t.join();
    std::string b = bytes(1);
    int found = 0;
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 50; ++i)
            found += b.find("\r\nwriter " + std::to_string(w) + " record " + std::to_string(i) + "\0"s) !=
                     std::string::npos;
    EXPECT_EQ(found, 200);
    EXPECT_EQ(b.substr(b.size() - 4), "\0\0\r\n"s);
}

TEST_F(LogTest, OverrunAndPathChecks)
{
    ASSERT_EQ(log_init(), 0);
    EXPECT_EQ(log_file_is_overrun(5), 1);
    EXPECT_EQ(log_file_is_overrun(1), 0);
    g_log_file[1].offset = 51200 - 127;
    EXPECT_EQ(log_file_is_overrun(1), 1);
    g_log_file[1].offset = 51200 - 128;
    EXPECT_EQ(log_file_is_overrun(1), 0);
    std::string all;
    for (const auto& f : g_log_file) all += std::string(f.name) + " ";
    EXPECT_EQ(log_file_check(all.c_str()), -1);
    EXPECT_EQ(log_file_check("/app/data/log_err.txt"), 1);
    EXPECT_EQ(log_file_check("nothing"), 0);
}
