// The user-log queue: 15 waiting entries at most, the producer's time, the text
// bound, the communication-error scan, and five producer threads against the
// draining tick.
#include "hs_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

#include "s_stat.h"
#include "hs_list_priv.h"
#include "hs_log_priv.h"
#include "thread_guard.h"

using hs_test::History;

namespace {

TEST_F(History, TwentyEntriesLeaveTheLastFifteenDrainedOnePerSecond)
{
    init_hs_file(0);
    for (int i = 0; i < 20; ++i) load_hs_log_rcd(static_cast<uint8_t>(1 + i % 11), 1, nullptr, "entry", static_cast<uint8_t>(i));
    EXPECT_EQ(hs_log_queue_num(), 15);
    EXPECT_EQ(log_st.log[log_st.tail].val, 5) << "the five oldest were dropped";
    const std::string path = root.path("/app/HISTORY/ULOG/ulog.msg");
    for (int s = 0; s < 14; ++s) EXPECT_EQ(log_file_app(), 0);
    std::string before;
    test_read_file(path, &before);
    EXPECT_NE(before.find(",0000\r\n"), std::string::npos) << "not rebuilt while entries remain";
    EXPECT_EQ(log_file_app(), 0) << "the last move rebuilds the file";
    EXPECT_EQ(log_file_app(), 1);
    EXPECT_EQ(logList.listNum, 15u);
    std::string after;
    test_read_file(path, &after);
    EXPECT_NE(after.find(",0015\r\n"), std::string::npos) << after;
    std::string rep;
    EXPECT_EQ(check(&rep), 0) << rep;
}

TEST_F(History, EntryKeepsTheProducersTimeAndAtMost127Bytes)
{
    rtc_time_t t{1234, 5, 6, 7, 8, 25};
    const std::string text(200, 'a');
    load_hs_log_rcd(4, 0, &t, text.c_str(), 1);
    load_hs_log_rcd(4, 0, nullptr, "no time", 1);
    ASSERT_EQ(hs_log_queue_num(), 1) << "an entry without a time is dropped";
    const log_struct& e = log_st.log[log_st.tail];
    EXPECT_EQ(e.time.ms, 1234);
    EXPECT_EQ(e.time.day, 7);
    EXPECT_EQ(std::string(e.des_str), text.substr(0, 127));
}

TEST_F(History, CommunicationErrorScanOpensOneEpisodePerChannel)
{
    s_stat_reset(1);
    for (int i = 0; i < 5; ++i) s_stat_rx_errframe(2);
    s_stat_rx_errframe(12);
    log_rcd_com_err_set();
    log_rcd_com_err_set();
    ASSERT_EQ(hs_log_queue_num(), 2);
    EXPECT_STREQ(log_st.log[log_st.tail].des_str, "Serial port 3 abnormal communication occurs");
    EXPECT_STREQ(log_st.log[(log_st.tail + 1) % LOG_POLL_NUM].des_str, "Network port 2 abnormal communication occurs");
    EXPECT_EQ(log_st.log[log_st.tail].id, 3);
    log_rcd_com_err_rst(2);
    EXPECT_EQ(log_flag.com_err[2], 0);
    EXPECT_EQ(hs_log_queue_num(), 3);
    s_stat_reset(1);
}

// The engines open and close a channel's episode in the main loop while the
// scan opens episodes on "cal_thread": both go through the log's lock, and
// channels outside the table have none.
TEST_F(History, EnginesAndTheScanShareTheEpisodes)
{
    s_stat_reset(1);
    s_stat_rx_errframe(11);
    std::atomic<bool> stop{false};
    std::thread scan([&] {
        while (!stop.load()) {
            log_rcd_com_err_set();
            hs_log_queue_clear();
        }
    });
    JoinGuard join_scan(scan, [&] { stop.store(true); });
    int closed = 0;
    for (int i = 0; i < 2000; ++i) {
        log_com_err_open(11);
        closed += log_com_err_close(11) ? 1 : 0;
    }
    stop.store(true);
    scan.join();
    EXPECT_EQ(closed, 2000) << "each opening is seen by its close";
    EXPECT_FALSE(log_com_err_close(11) && log_com_err_close(11)) << "a close empties it";
    for (int ch : {-1, LOG_CHNL_NUM, 1000}) {
        log_com_err_open(ch);
        EXPECT_FALSE(log_com_err_close(ch)) << ch;
    }
    s_stat_reset(1);
}

// Five producers (protection task, main loop, calculation thread, two port
// threads) queue while the tick drains: no entry is torn, the queue never holds
// more than 15, and everything drained reached the list.
TEST_F(History, FiveProducersAndTheDrain)
{
    init_hs_file(0);
    std::atomic<bool> stop{false};
    std::atomic<int> drained{0};
    std::thread drain([&] {
        while (!stop.load()) {
            if (log_file_app() != 1) drained.fetch_add(1);
            EXPECT_LE(hs_log_queue_num(), 15);
        }
    });
    JoinGuard join_drain(drain, [&] { stop.store(true); });
    std::vector<std::thread> producers;
    for (int p = 0; p < 5; ++p)
        producers.emplace_back([p] {
            for (int i = 0; i < 200; ++i) load_hs_log_rcd(static_cast<uint8_t>(p + 1), 1, nullptr, "concurrent", 1);
        });
    JoinGuard join_producers(producers);
    for (auto& t : producers) t.join();
    stop = true;
    drain.join();
    while (log_file_app() != 1) drained.fetch_add(1);
    EXPECT_EQ(logList.listNum, static_cast<uint32_t>(std::min(drained.load(), 1024)));
    for (uint32_t i = 1; i <= logList.listNum; ++i) {
        uint8_t r[10];
        ASSERT_EQ(readListData(&logList, i, r), 10);
        EXPECT_GE(r[0], 1);
        EXPECT_LE(r[0], 5);
        EXPECT_EQ(r[1], 1);
    }
}

}  // namespace
