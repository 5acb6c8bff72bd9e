// Byte FIFO: counters that wrap at 2^32, two-piece copies, and one producer
// thread with one consumer thread.
#include "rt_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>
#include "thread_guard.h"

namespace {

// Both counters run freely and are reduced to a slot by the size. Their difference is the fill
// level, so it must not exceed the size, and no other thread may be using the FIFO during these
// two stores.
void set_counters(rt_fifo* f, uint32_t in, uint32_t out)
{
    f->in.store(in);
    f->out.store(out);
}

}  // namespace

TEST(RtFifo, InitAcceptsOnlyPowersOfTwo)
{
    uint8_t buf[4096];
    struct Case {
        const char* name;
        uint8_t* buffer;
        uint32_t size;
        int result;
    };
    const Case cases[] = {
        {"size 1", buf, 1, 0},           {"size 8", buf, 8, 0},
        {"size 4096", buf, 4096, 0},     {"size 0", buf, 0, -1},
        {"size 1000", buf, 1000, -1},    {"size 3", buf, 3, -1},
        {"size 2^31 + 1", buf, 0x80000001u, -1}, {"null buffer", nullptr, 8, -1},
    };
    // The FIFO starts with a usable buffer, a valid size and unequal counters. A failing init must
    // wipe all four; leaving them alone would let the put and get below succeed.
    for (const auto& c : cases) {
        rt_fifo f;
        f.buffer = buf;
        f.size = 16;
        set_counters(&f, 5, 3);
        EXPECT_EQ(rt_fifo_init(&f, c.buffer, c.size), c.result) << c.name;
        EXPECT_EQ(f.in.load(), 0u) << c.name;
        EXPECT_EQ(f.out.load(), 0u) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(f.buffer, c.buffer) << c.name;
            EXPECT_EQ(f.size, c.size) << c.name;
        } else {
            // A cleared FIFO takes and gives nothing.
            EXPECT_EQ(f.buffer, nullptr) << c.name;
            EXPECT_EQ(f.size, 0u) << c.name;
            uint8_t b[4] = {1, 2, 3, 4};
            EXPECT_EQ(rt_fifo_put(&f, b, 4), 0u) << c.name;
            EXPECT_EQ(rt_fifo_get(&f, b, 4), 0u) << c.name;
        }
    }
    EXPECT_EQ(rt_fifo_init(nullptr, buf, 8), -1);
}

// With size 8, out 0xFFFFFFFA is slot 2 and in 0xFFFFFFFE is slot 6, so four bytes are stored. The
// put fills slots 6 and 7, then 0 and 1, and the get reads 2 to 7, then 0 and 1. Both copies are
// split at the buffer's end.
TEST(RtFifo, FillAcrossTheCounterWrap)
{
    uint8_t buf[8];
    rt_fifo f;
    ASSERT_EQ(rt_fifo_init(&f, buf, 8), 0);
    // Slots 2..5 hold the four bytes, written earlier.
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<uint8_t>(0xE0 + i);
    set_counters(&f, 0xFFFFFFFEu, 0xFFFFFFFAu);

    const uint8_t more[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(rt_fifo_put(&f, more, 6), 4u);   // only 4 free
    EXPECT_EQ(f.in.load(), 2u);                // wrapped through 2^32
    EXPECT_EQ(rt_fifo_put(&f, more, 1), 0u);   // full

    uint8_t got[16] = {};
    EXPECT_EQ(rt_fifo_get(&f, got, 16), 8u);
    const uint8_t want[8] = {0xE2, 0xE3, 0xE4, 0xE5, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(got, want, 8));
    EXPECT_EQ(f.out.load(), 2u);
    EXPECT_EQ(rt_fifo_get(&f, got, 16), 0u);   // empty
}

TEST(RtFifo, RandomOperationsMatchAQueue)
{
    struct Case {
        uint32_t size;
        uint32_t start;
    };
    // The start values place the counters close to an edge: 256 bytes before 2^32 for size 8, 16
    // bytes before it for size 1, and 16 before 2^31 for size 64, where a signed comparison would
    // go wrong.
    const Case cases[] = {{8, 0xFFFFFF00u}, {1, 0xFFFFFFF0u}, {64, 0x7FFFFFF0u}, {16, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(c.size);
        rt_fifo f;
        ASSERT_EQ(rt_fifo_init(&f, buf.data(), c.size), 0);
        set_counters(&f, c.start, c.start);
        std::deque<uint8_t> model;
        std::mt19937 rng(c.size * 7 + c.start);
        uint8_t next = 0;
        for (int op = 0; op < 20000; ++op) {
            // The range runs from 0 to 2 * size + 1, so empty requests and ones larger than the
            // whole buffer both occur. Size 8 gives 0 to 17.
            const uint32_t len = rng() % (2 * c.size + 2);
            if (rng() & 1) {
                std::vector<uint8_t> in(len);
                for (auto& b : in) b = next++;
                const uint32_t n = rt_fifo_put(&f, in.data(), len);
                ASSERT_EQ(n, std::min<uint32_t>(len, c.size - model.size())) << c.size;
                for (uint32_t i = 0; i < n; ++i) model.push_back(in[i]);
                // With 10 bytes offered and 6 taken, next steps back by 4. The cast keeps this
                // right when the byte value has passed 255.
                next = static_cast<uint8_t>(next - (len - n));   // dropped bytes are re-sent
            } else {
                // One extra byte behind the requested length serves as a marker that the get must
                // leave at 0xAA.
                std::vector<uint8_t> out(len + 1, 0xAA);
                const uint32_t n = rt_fifo_get(&f, out.data(), len);
                ASSERT_EQ(n, std::min<uint32_t>(len, model.size())) << c.size;
                for (uint32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(out[i], model.front()) << c.size << " op " << op;
                    model.pop_front();
                }
                ASSERT_EQ(out[len], 0xAA) << "wrote past the requested length";
            }
            // Unsigned subtraction gives the fill level even after in has wrapped and out has not:
            // 2 - 0xFFFFFFFA is 8.
            ASSERT_EQ(f.in.load() - f.out.load(), model.size());
        }
    }
}

TEST(RtFifo, OneProducerOneConsumer)
{
    constexpr uint32_t kSize = 1024;
    constexpr uint64_t kTotal = 4u * 1024 * 1024;   // bytes moved
    std::vector<uint8_t> buf(kSize);
    rt_fifo f;
    ASSERT_EQ(rt_fifo_init(&f, buf.data(), kSize), 0);
    set_counters(&f, 0xFFFFF000u, 0xFFFFF000u);     // the counters wrap during the run

    // The byte depends on its position in the stream alone, so the consumer can work out what to
    // expect without sharing data with the producer. A lost or repeated byte shifts everything
    // after it.
    auto byte_at = [](uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); };
    // A plain variable is enough: just the producer writes it, and the test reads it after the
    // join.
    uint64_t sum_in = 0;
    std::atomic<bool> quit{false};   // the test left early: the consumer is gone
    std::thread producer([&] {
        std::mt19937 rng(1);
        uint8_t chunk[700];
        uint64_t sent = 0;
        while (sent < kTotal && !quit.load()) {
            uint32_t len = 1 + rng() % sizeof chunk;
            if (len > kTotal - sent) len = static_cast<uint32_t>(kTotal - sent);
            for (uint32_t i = 0; i < len; ++i) chunk[i] = byte_at(sent + i);
            const uint32_t n = rt_fifo_put(&f, chunk, len);
            // Only accepted bytes enter the sum. Refused ones are generated again next time,
            // because sent advances by n and not by len.
            for (uint32_t i = 0; i < n; ++i) sum_in = sum_in * 31 + chunk[i];
            sent += n;
            if (n == 0) std::this_thread::yield();
        }
    });
    JoinGuard join_producer(producer, [&] { quit.store(true); });

    uint64_t received = 0, sum_out = 0, mismatches = 0;
    std::mt19937 rng(2);
    uint8_t chunk[900];
    // The test's own thread is the consumer. The loop ends at exactly kTotal, since the producer
    // trims its last chunk to that total.
    while (received < kTotal) {
        const uint32_t n = rt_fifo_get(&f, chunk, 1 + rng() % sizeof chunk);
        for (uint32_t i = 0; i < n; ++i) {
            // Mismatches are counted and checked once at the end, because one lost byte could
            // otherwise report millions of failures.
            if (chunk[i] != byte_at(received + i)) ++mismatches;
            sum_out = sum_out * 31 + chunk[i];
        }
        received += n;
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(sum_in, sum_out);
    EXPECT_EQ(f.in.load() - f.out.load(), 0u);
    // The start lies 4096 bytes before the wrap, so after 4 MiB the counter stands at 0x003FF000.
    EXPECT_EQ(f.in.load(), static_cast<uint32_t>(0xFFFFF000u + kTotal));
}
