// Record queue: overwrite and refuse modes, empty reads, unterminated names,
// and a writer thread against a reader thread (names never torn or reordered).
#include "iec_queue_priv.h"

#include "console_capture.h"
#include "thread_guard.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <atomic>
#include <thread>

namespace {

// Returns the whole fixed-size record, NUL padding included: callers hand .data() to the queue as
// one record, and comparing with a record read back covers the padding too.
std::string name_of(int i)
{
    char n[QUEUE_RCD_NAME] = {};
    std::snprintf(n, sizeof n, "BAY01_%04d_20240104_141705_123.cfg", i);
    return std::string(n, QUEUE_RCD_NAME);
}

TEST(Queue, ModesAndEmptyReads)
{
    static uint8_t buf[QUEUE_RCD_NUM * QUEUE_RCD_NAME];
    QTYPE q;
    ASSERT_EQ(queue_init(&q, QUEUE_RCD_NUM, buf, QUEUE_RCD_NAME), 0);
    char out[QUEUE_RCD_NAME];
    // A known fill makes any write by the refused reads below visible.
    std::memset(out, 'x', sizeof out);
    struct Case { const char* name; int32_t got, want; };
    // The calls run in order while the table is built, so the count is taken after the refused
    // delete and shows that it did not go below zero.
    const Case empty[] = {
        {"get on empty", get_data_queque(&q, out), -1},
        {"peek on empty", check_data_queque(&q, out), -1},
        {"delete on empty", del_data_queue(&q), -1},
        {"count", get_queue_count(&q), 0},
    };
    for (const auto& c : empty) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x')) << "output untouched";

    // 65 names go into 64 slots in overwrite mode: number 64 lands in slot 0, where number 0
    // stood, so front and rear both end at 1. Front equals rear in a full queue, and the count
    // tells how many records it holds.
    for (int i = 0; i < 65; ++i) ASSERT_EQ(add_data_queque(&q, name_of(i).data(), 1), 0);
    EXPECT_EQ(q.count, 64);
    EXPECT_EQ(q.front, 1);
    EXPECT_EQ(q.rear, 1);
    ASSERT_EQ(check_data_queque(&q, out), 0);
    EXPECT_EQ(std::string(out, sizeof out), name_of(1)) << "the first one is lost";
    EXPECT_EQ(add_data_queque(&q, name_of(99).data(), 0), -1) << "full, refusing mode";
    EXPECT_EQ(q.count, 64);
    ASSERT_EQ(check_data_queque(&q, out), 0);
    EXPECT_EQ(std::string(out, sizeof out), name_of(1));
    // Get takes name 1, delete drops name 2 and the next get returns name 3, which leaves 64 - 3 =
    // 61.
    ASSERT_EQ(get_data_queque(&q, out), 0);
    ASSERT_EQ(del_data_queue(&q), 0);
    ASSERT_EQ(get_data_queque(&q, out), 0);
    EXPECT_EQ(std::string(out, sizeof out), name_of(3));
    EXPECT_EQ(get_queue_count(&q), 61);

    // A name of 64 characters fills its record without a terminator; the listing
    // bounds it by the record size.
    QTYPE q2;
    // Four records of 66 bytes: 64 for the name and two for the address.
    static uint8_t buf2[4 * 66];
    queue_init(&q2, 4, buf2, 66);
    newrcd_m_struct r;
    std::memset(r.filename, 'N', sizeof r.filename);
    r.addr = 7;
    add_data_queque(&q2, &r, 1);
    ConsoleCapture cap;
    print_queque(&q2, 0);
    EXPECT_EQ(cap.take(), "queue------count=1,s_size=66,maxsize=4,front=0,rear=1\r\n---data[0][0]:" +
                              std::string(64, 'N') + ",addr=7\r\n");
    EXPECT_EQ(queue_init(nullptr, 4, buf2, 66), -1);
    EXPECT_EQ(add_data_queque(&q2, nullptr, 1), -1);
}

TEST(Queue, TheRecorderAppendsWhileTheMainLoopReads)
{
    static uint8_t buf[QUEUE_RCD_NUM * QUEUE_RCD_NAME];
    QTYPE q;
    queue_init(&q, QUEUE_RCD_NUM, buf, QUEUE_RCD_NAME);
    // Far more names than the 64 slots, so the writer can overrun the reader, yet 0 to 9999 still
    // fit the four digits of the name.
    constexpr int kNames = 10000;
    std::thread writer([&] {
        for (int i = 0; i < kNames; ++i) add_data_queque(&q, name_of(i).data(), 1);
    });
    JoinGuard join_writer(writer);
    int last = -1, got = 0;
    bool torn = false, reordered = false;
    char out[QUEUE_RCD_NAME];
    for (;;) {
        if (check_data_queque(&q, out) == 0) {
            // The engine peeks, sends, then removes what it sent.
            const std::string s(out, sizeof out);
            int i = -1;
            // The number is parsed back out of the record and the full record rebuilt from it, so
            // a byte that does not belong to that name shows.
            if (std::sscanf(out, "BAY01_%d_", &i) != 1 || s != name_of(i)) torn = true;
            // Overwriting may leave gaps, so 5 followed by 70 is fine; an equal or smaller number
            // is not. Starting at -1 lets name 0 pass.
            if (i <= last) reordered = true;
            last = i;
            ++got;
            // This removes whatever is at the head now. If the writer pushed the peeked name out
            // meanwhile, an unseen name goes instead, which the order check accepts as a gap.
            del_data_queue(&q);
            // The last name is always peeked: an unseen name is only removed just after an
            // overwrite, when it is the oldest of 64 and so at most number 9936.
            if (i == kNames - 1) break;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(reordered);
    EXPECT_GT(got, 0);
    EXPECT_EQ(last, kNames - 1);
}

TEST(Queue, ARemovalByNameLeavesAHeadThatMovedMeanwhile)
{
    static uint8_t buf[QUEUE_RCD_NUM * QUEUE_RCD_NAME];
    QTYPE q;
    queue_init(&q, QUEUE_RCD_NUM, buf, QUEUE_RCD_NAME);
    add_data_queque(&q, name_of(0).data(), 1);
    char seen[QUEUE_RCD_NAME];
    ASSERT_EQ(check_data_queque(&q, seen), 0);
    // The recorder pushes the peeked name out before the read completes.
    for (int i = 1; i <= QUEUE_RCD_NUM; ++i) add_data_queque(&q, name_of(i).data(), 1);
    // Names 1 to 64 have pushed name 0 out, so the head no longer matches the peeked record: the
    // result is 1 and nothing is removed. A match removes the head and gives 0; an empty or null
    // queue gives -1.
    EXPECT_EQ(del_data_queue_if(&q, seen, QUEUE_RCD_NAME), 1);
    EXPECT_EQ(get_queue_count(&q), QUEUE_RCD_NUM);
    char head[QUEUE_RCD_NAME];
    ASSERT_EQ(check_data_queque(&q, head), 0);
    EXPECT_EQ(std::string(head, sizeof head), name_of(1));
    EXPECT_EQ(del_data_queue_if(&q, head, QUEUE_RCD_NAME), 0);
    ASSERT_EQ(check_data_queque(&q, head), 0);
    EXPECT_EQ(std::string(head, sizeof head), name_of(2));
    QTYPE empty;
    queue_init(&empty, 4, buf, QUEUE_RCD_NAME);
    EXPECT_EQ(del_data_queue_if(&empty, head, QUEUE_RCD_NAME), -1);
    EXPECT_EQ(del_data_queue_if(nullptr, head, QUEUE_RCD_NAME), -1);
}

TEST(Queue, RemovalsByNameNeverTakeAnUnseenName)
{
    static uint8_t buf[QUEUE_RCD_NUM * QUEUE_RCD_NAME];
    QTYPE q;
    queue_init(&q, QUEUE_RCD_NUM, buf, QUEUE_RCD_NAME);
    constexpr int kNames = 10000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kNames; ++i) add_data_queque(&q, name_of(i).data(), 1);
        done = true;
    });
    JoinGuard join_writer(writer);
    // Every name the reader removes is one it peeked; a name it did not peek
    // leaves only by being pushed out, never by the reader's removal.
    int removed = 0;
    bool wrong = false;
    char seen[QUEUE_RCD_NAME], after[QUEUE_RCD_NAME];
    // The flag is read before the count. It is set after the last add, so once it is seen true, a
    // count of zero means that nothing more will come.
    while (!done || get_queue_count(&q) > 0) {
        if (check_data_queque(&q, seen) != 0) {
            std::this_thread::yield();
            continue;
        }
        // Gives the writer a chance to move the head between the peek and the removal.
        std::this_thread::yield();
        const int r = del_data_queue_if(&q, seen, QUEUE_RCD_NAME);
        if (r == 0) ++removed;
        // Each name is added once, so after a result of 1 the peeked name cannot be at the head
        // again; finding it there means the removal was refused wrongly.
        if (r == 1 && check_data_queque(&q, after) == 0 && std::memcmp(after, seen, sizeof seen) == 0) wrong = true;
    }
    writer.join();
    EXPECT_FALSE(wrong);
    EXPECT_GT(removed, 0);
}

}  // namespace
