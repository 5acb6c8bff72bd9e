// CAN controllers: interface set-up, long frames split into short frames and
// rebuilt, queue limits, and frames from the bus bounded before use.
#include "can_drv_priv.h"
#include "plat_regs.h"
#include "test_canbus.h"
#include "test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/can/error.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A long frame in one buffer: head and data.
std::vector<uint8_t> long_frame(int type, int dst, int src, int len)
{
    // Four head bytes come first and the data follows directly. A negative length gives a head
    // without data.
    std::vector<uint8_t> f(4 + (len > 0 ? len : 0));
    f[0] = uint8_t(type), f[1] = uint8_t(dst), f[2] = uint8_t(src), f[3] = uint8_t(len);
    // Because 7 is odd, i * 7 + 3 does not repeat within 256 bytes, so a segment that is lost,
    // doubled or out of place changes the rebuilt data.
    for (int i = 0; i < len; ++i) f[4 + i] = uint8_t(i * 7 + 3);
    return f;
}

// The pointer refers to the vector's own storage, so the vector has to outlive the call it is
// passed to.
const can_frame_head* head(const std::vector<uint8_t>& f) { return reinterpret_cast<const can_frame_head*>(f.data()); }

// The driver's state is global. Without this, queues, half-received frames, counters and an
// installed callback would carry over from one test to the next.
void reset_driver()
{
    std::memset(g_can_dev, 0, sizeof g_can_dev);
    can_bus_attach(0, -1);
    can_bus_attach(1, -1);
    can_regester_recv_callback(nullptr);
    g_print_can.store(0);
}

// Counts the short frames waiting in one class's ring of 256 slots. Equal indices mean empty, so a
// ring can hold at most 255.
int queued(int no, int cls) { return int((g_can_dev[no].tx_buf[cls].head - g_can_dev[no].tx_buf[cls].tail) % 256); }

}  // namespace

TEST(CanDrv, InitMapsBothPagesAndRecordsTheInterfaceCommands)
{
    TestRoot root;
    CaptureStdout();
    ASSERT_EQ(can_init(), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("BSP can[0] map Successfull!\n"), std::string::npos);
    EXPECT_NE(out.find("BSP can[1] map Successfull!\n"), std::string::npos);
    ASSERT_NE(g_can_dev[0].base_addr, nullptr);
    ASSERT_NE(g_can_dev[1].base_addr, nullptr);
    // The first register of each controller is its register block's physical address.
    static uint64_t last_phys;
    // A lambda without captures can serve as a plain function pointer, and it can still reach
    // last_phys because that variable is static.
    plat_regs_set_read_hook([](uint64_t phys, void*) { last_phys = phys; }, nullptr);
    // The value read does not matter; the read only makes the hook record the physical address
    // behind base_addr.
    plat_reg_read32(g_can_dev[0].base_addr);
    EXPECT_EQ(last_phys, CAN0_PHYS_BASE);
    plat_reg_read32(g_can_dev[1].base_addr);
    EXPECT_EQ(last_phys, CAN1_PHYS_BASE);
    // The hook is removed here so that later register reads do not run it.
    plat_regs_set_read_hook(nullptr, nullptr);
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    std::vector<std::string> want;
    // The order of the commands is part of the check. Linux refuses a new bit rate while a CAN
    // interface is up, so it has to go down first and come up last.
    for (int no : {0, 1}) {
        std::string n = std::to_string(no);
        want.push_back("ip link set can" + n + " down");
        want.push_back("ip link set can" + n + " qlen 100");
        want.push_back("ip link set can" + n + " type can bitrate 1000000 loopback off restart-ms 10");
        want.push_back("ip link set can" + n + " up");
    }
    EXPECT_EQ(lines, want);
    EXPECT_EQ(can_exit(), 0);
    EXPECT_EQ(g_can_dev[0].base_addr, nullptr);
}

TEST(CanDrv, InitFailures)
{
    TestRoot root;
    plat_regs_fail_open(true);
    CaptureStdout();
    EXPECT_EQ(can_init(), -1);
    EXPECT_EQ(GetCapturedStdout(), "open(/dev/mem) failed.");
    // When the memory device cannot be opened, set-up must stop before any interface command is
    // issued.
    EXPECT_FALSE(test_file_exists(root.path("/tmp/commands.log")));
    plat_regs_fail_open(false);

    // A page that cannot be mapped is only reported; the interfaces still come up.
    plat_regs_fail_map(true);
    CaptureStdout();
    EXPECT_EQ(can_init(), 0);
    std::string out = GetCapturedStdout();
    // The failure switch is cleared before the checks, so a failing one cannot leave it set for
    // other tests.
    plat_regs_fail_map(false);
    EXPECT_NE(out.find("can[0] dev null pointer!\n"), std::string::npos);
    EXPECT_NE(out.find("can[1] dev null pointer!\n"), std::string::npos);
    EXPECT_EQ(g_can_dev[0].base_addr, nullptr);
    // Four commands for each of the two interfaces, although neither page was mapped.
    EXPECT_EQ(test_read_lines(root.path("/tmp/commands.log")).size(), 8u);
    EXPECT_EQ(can_exit(), 0);
}

TEST(CanDrv, SendRefusesBadArguments)
{
    reset_driver();
    struct Case { const char* name; int no; std::vector<uint8_t> f; bool null; int ret; };
    // The frame is built with 8 bytes, then claims 253 and is enlarged to match. The memory is
    // really there, so the refusal must come from the limit of 252 and not from a short buffer.
    std::vector<uint8_t> bad_len = long_frame(1, 1, 0, 8);
    bad_len[3] = 253;
    bad_len.resize(4 + 253);
    // Each kind of bad argument has its own code, so a caller can tell a wrong controller (-1)
    // from a null frame (-2), a bad address (-5) and a bad length (-6).
    const Case cases[] = {
        {"controller 2", 2, long_frame(1, 1, 0, 8), false, -1},
        {"controller -1", -1, long_frame(1, 1, 0, 8), false, -1},
        {"null frame", 0, {}, true, -2},
        {"destination 16", 0, long_frame(1, 16, 0, 8), false, -5},
        {"source 16", 0, long_frame(1, 1, 16, 8), false, -5},
        {"length 253", 0, bad_len, false, -6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(can_send(c.no, c.null ? nullptr : head(c.f)), c.ret) << c.name;
    }
    // A refused frame must not leave segments in a queue, where they would be sent later.
    for (int cls = 0; cls < 4; ++cls) EXPECT_EQ(queued(0, cls), 0);
}

TEST(CanDrv, LongFramesAreSplitWithSegmentMarksAndSequence)
{
    reset_driver();
    // The marks are 0 for a frame that fits in one piece, 3 for the first piece, 2 for a middle
    // one and 1 for the last. 252 bytes give 31 full pieces and one of 4 bytes: one 3, thirty 2s
    // and one 1. An empty long frame still needs one short frame.
    struct Case { int len; std::vector<int> segs; };
    std::vector<int> segs252 = {3};
    for (int i = 0; i < 30; ++i) segs252.push_back(2);
    segs252.push_back(1);
    const Case cases[] = {
        {0, {0}}, {1, {0}}, {8, {0}}, {9, {3, 1}}, {16, {3, 1}}, {17, {3, 2, 1}}, {252, segs252},
    };
    // All pieces of a long frame share one sequence number, so it rises once per case and not once
    // per piece.
    int seq = 0;
    for (const auto& c : cases) {
        auto f = long_frame(130, 2, 0, c.len);
        // The result counts the head as well, hence the length plus 4.
        ASSERT_EQ(can_send(1, head(f)), c.len + 4) << c.len;
        can_buf& q = g_can_dev[1].tx_buf[2];   // type 130: class 2
        ASSERT_EQ(queued(1, 2), int(c.segs.size())) << c.len;
        std::vector<uint8_t> data;
        for (size_t k = 0; k < c.segs.size(); ++k) {
            // The index wraps at 256, since a long frame may lie across the end of the ring.
            const can_short_frame& s = q.buf[(q.tail + k) % 256];
            EXPECT_EQ(s.id, test_can_id(130, 2, 0, c.segs[k], seq)) << c.len << " frame " << k;
            int n = int(s.ctrl & CAN_SLOT_DLC_MASK);
            data.insert(data.end(), s.data, s.data + n);
        }
        EXPECT_EQ(data, std::vector<uint8_t>(f.begin() + 4, f.end())) << c.len;
        // No bus is attached, so the test plays the sender and empties the queue itself.
        q.tail = q.head;   // take them off
        ++seq;
    }
    EXPECT_EQ(g_can_dev[1].stats.tx_longframes, 7u);
    // The sequence number is the queue's long-frame count modulo 64.
    g_can_dev[1].tx_buf[2].frameno = 63;
    auto f = long_frame(130, 2, 0, 1);
    can_send(1, head(f));
    can_send(1, head(f));
    can_buf& q = g_can_dev[1].tx_buf[2];
    // The sequence number is in the low six bits of the identifier. Starting from 63, the first
    // frame carries 63 and the next one 64 modulo 64 = 0.
    EXPECT_EQ(q.buf[q.tail].id & 63, 63u);
    EXPECT_EQ(q.buf[(q.tail + 1) % 256].id & 63, 0u);
}

TEST(CanDrv, AFullQueueRefusesAWholeFrameAndKeepsOneSlotFree)
{
    reset_driver();
    auto big = long_frame(5, 1, 0, 252);   // 32 short frames
    // Seven frames of 32 pieces fill 7 * 32 = 224 slots. Of the 255 usable ones 31 remain, one too
    // few for an eighth frame.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(can_send(0, head(big)), 256);
    EXPECT_EQ(queued(0, 0), 224);
    // 31 slots are left: the next 252-byte frame does not fit, nothing of it is queued.
    EXPECT_EQ(can_send(0, head(big)), -7);
    EXPECT_EQ(queued(0, 0), 224);
    EXPECT_EQ(g_can_dev[0].stats.tx_dropped, 1u);
    auto small = long_frame(5, 1, 0, 248);  // 31 short frames fill the queue to 255
    EXPECT_EQ(can_send(0, head(small)), 252);
    EXPECT_EQ(queued(0, 0), 255);
    auto empty = long_frame(5, 1, 0, 0);
    // Even a frame without data needs one slot, so a full ring refuses it too.
    EXPECT_EQ(can_send(0, head(empty)), -7);
    // Other classes have their own queues.
    auto other = long_frame(64, 1, 0, 0);
    EXPECT_EQ(can_send(0, head(other)), 4);
    // Drops are counted per long frame: the big one and the empty one make two, although the big
    // one alone stood for 32 short frames.
    EXPECT_EQ(g_can_dev[0].stats.tx_dropped, 2u);
}

TEST(CanDrv, FramesCrossTheBusBothWays)
{
    reset_driver();
    TestCanBus bus;
    ASSERT_FALSE(bus.kind().empty());
    ASSERT_EQ(can_bus_attach(0, bus.board()), 0);
    // Main board to sub-board: the peer's own decoder rebuilds every frame.
    const int lens[] = {0, 1, 8, 9, 100, 252};
    for (int len : lens) {
        auto f = long_frame(197, 1, 0, len);
        ASSERT_EQ(can_send(0, head(f)), len + 4);
        // The test calls the interrupt routine directly, and that call moves the queued pieces
        // onto the bus.
        _can_isr(0);
        auto got = TestCanBus::join(bus.peer_drain());
        ASSERT_EQ(got.size(), 1u) << len;
        EXPECT_EQ(got[0].type, 197);
        EXPECT_EQ(got[0].dst, 1);
        EXPECT_EQ(got[0].src, 0);
        EXPECT_EQ(got[0].data, std::vector<uint8_t>(f.begin() + 4, f.end())) << len;
    }
    // Sub-board to main board, in class order: the lowest class is read first.
    int seq = 0;
    // The frames are sent in the order 200, 10, 70 with 20, 30 and 40 data bytes. Their different
    // lengths and the changed order on reading show that the class decides, not the arrival.
    for (int type : {200, 10, 70}) {
        auto f = long_frame(type, 0, 2, 20 + type % 50);
        ASSERT_TRUE(bus.peer_send_long({type, 0, 2, std::vector<uint8_t>(f.begin() + 4, f.end())}, seq++));
    }
    _can_isr(0);
    uint8_t buf[256];
    for (int type : {10, 70, 200}) {
        int n = can_recv(0, buf, sizeof buf);
        auto f = long_frame(type, 0, 2, 20 + type % 50);
        ASSERT_EQ(n, int(f.size())) << type;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), f) << type;
    }
    EXPECT_EQ(can_recv(0, buf, sizeof buf), 0);
    EXPECT_EQ(g_can_dev[0].stats.rx_longframes, 3u);
    can_bus_attach(0, -1);
}

TEST(CanDrv, ReceiveArgumentsAndAFrameTooBigForTheBuffer)
{
    reset_driver();
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Feeds one unsplit short frame straight into the receive path, without a bus. With 8 data
    // bytes it becomes a long frame of 12 bytes.
    _can_rx_short(0, test_can_id(1, 0, 3, 0, 0), 8, data);
    uint8_t buf[256];
    EXPECT_EQ(can_recv(2, buf, sizeof buf), -1);
    EXPECT_EQ(can_recv(0, nullptr, 10), -2);
    CaptureStdout();
    // One byte less than needed is refused and reported, not cut off.
    EXPECT_EQ(can_recv(0, buf, 11), -3);
    EXPECT_EQ(GetCapturedStdout(), "can_recv:framelen=12, len=11\r\n");
    // The frame stays queued for a caller with room for it.
    EXPECT_EQ(can_recv(0, buf, 12), 12);
    EXPECT_EQ(std::vector<uint8_t>(buf + 4, buf + 12), std::vector<uint8_t>(data, data + 8));
}

TEST(CanDrv, FramesFromTheBusAreBoundedBeforeUse)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> frames;   // identifier and data length
        std::string printed;
        uint32_t dropped;
    };
    // One first piece, thirty middle ones and a last one of 5 bytes add up to 8 + 240 + 5 = 253,
    // one more than a long frame can hold.
    std::vector<std::pair<uint32_t, int>> too_long = {{test_can_id(9, 0, 1, 3, 4), 8}};
    for (int i = 0; i < 30; ++i) too_long.push_back({test_can_id(9, 0, 1, 2, 4), 8});
    too_long.push_back({test_can_id(9, 0, 1, 1, 4), 5});   // 253 bytes in all
    // Pieces join only if a full first piece of the same sequence opens them. Each row breaks one
    // such rule or a length limit. The frame sent from the main board's own address is ignored
    // without counting as a drop.
    const Case cases[] = {
        {"data length 9", {{test_can_id(9, 0, 1, 0, 0), 9}}, "", 1},
        {"data length 15", {{test_can_id(9, 0, 1, 0, 0), 15}}, "", 1},
        {"negative length", {{test_can_id(9, 0, 1, 0, 0), -1}}, "", 1},
        {"253 data bytes", too_long, "_can_frame_short2long:i=31\r\n", 1},
        {"last without first", {{test_can_id(9, 0, 1, 2, 4), 8}, {test_can_id(9, 0, 1, 1, 4), 3}},
         "_can_frame_short2long:pos_index=1\r\n", 1},
        {"first of another sequence", {{test_can_id(9, 0, 1, 3, 5), 8}, {test_can_id(9, 0, 1, 1, 4), 3}},
         "_can_frame_short2long:pos_index=1\r\n", 1},
        {"short first segment", {{test_can_id(9, 0, 1, 3, 4), 7}, {test_can_id(9, 0, 1, 1, 4), 3}},
         "_can_frame_short2long:pos_index=1\r\n", 1},
        {"from the main board's address", {{test_can_id(9, 1, 0, 0, 0), 8}}, "", 0},
    };
    // The buffer holds 16 bytes, so even the row that claims 15 refers to memory that exists.
    uint8_t data[16] = {};
    for (const auto& c : cases) {
        reset_driver();
        CaptureStdout();
        for (auto [id, len] : c.frames) _can_rx_short(0, id, len, data);
        EXPECT_EQ(GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(g_can_dev[0].stats.rx_dropped, c.dropped) << c.name;
        uint8_t buf[256];
        EXPECT_EQ(can_recv(0, buf, sizeof buf), 0) << c.name;
    }
    // 252 bytes is the most a long frame holds, and it is rebuilt.
    reset_driver();
    // With 4 bytes in the last piece the total is exactly 252, so the same sequence that was
    // refused above must now go through.
    too_long.back().second = 4;
    for (auto [id, len] : too_long) _can_rx_short(0, id, len, data);
    uint8_t buf[256];
    EXPECT_EQ(can_recv(0, buf, sizeof buf), 256);
    EXPECT_EQ(g_can_dev[0].stats.rx_dropped, 0u);
}

TEST(CanDrv, MalformedMessagesOnTheWireAreDropped)
{
    reset_driver();
    TestCanBus bus;
    can_bus_attach(0, bus.board());
    if (bus.kind() == "socketpair") {   // only a stand-in can carry a message of the wrong size
        // A complete can_frame is 16 bytes long, so these 8 bytes are no whole message.
        uint8_t half[8] = {};
        ASSERT_TRUE(bus.peer_send_raw(half, sizeof half));
    }
    ASSERT_TRUE(bus.peer_send(0x123, {1, 2}, false));   // standard identifier: not this bus
    // An error frame has the usual size and is marked only by a flag in its identifier. It must
    // count as a bus error, not as a dropped frame.
    can_frame err{};
    err.can_id = CAN_ERR_FLAG | CAN_ERR_BUSERROR;
    err.len = 8;
    ASSERT_TRUE(bus.peer_send_raw(&err, sizeof err));
    // The good frame comes last on purpose of order: receiving its 2 data bytes and 4 head bytes
    // shows that the bad messages before it did not stop the reading.
    ASSERT_TRUE(bus.peer_send(test_can_id(3, 0, 1, 0, 0), {9, 9}));
    _can_isr(0);
    uint8_t buf[256];
    EXPECT_EQ(can_recv(0, buf, sizeof buf), 6);
    EXPECT_EQ(g_can_dev[0].stats.rx_dropped, bus.kind() == "socketpair" ? 2u : 1u);
    EXPECT_EQ(g_can_dev[0].stats.hw_bus_errors, 1u);
    can_bus_attach(0, -1);
}

namespace {
int g_offered = 0;
// A return of 1 means the frame is consumed and never reaches can_recv, while 0 lets it be queued.
// The counter shows that the callback was asked in both cases.
int consume_odd_types(int, can_frame_head* f)
{
    ++g_offered;
    return f->type % 2 == 1 ? 1 : 0;
}
}  // namespace

TEST(CanDrv, CallbackConsumesAndTheLongFrameQueueOverflows)
{
    reset_driver();
    can_regester_recv_callback(consume_odd_types);
    uint8_t d[8] = {};
    _can_rx_short(1, test_can_id(3, 0, 1, 0, 0), 1, d);   // consumed
    _can_rx_short(1, test_can_id(4, 0, 1, 0, 0), 1, d);   // queued
    EXPECT_EQ(g_offered, 2);
    uint8_t buf[256];
    // Only type 4 is left to read, with its 4 head bytes and 1 data byte. The odd type 3 was taken
    // by the callback.
    EXPECT_EQ(can_recv(1, buf, sizeof buf), 5);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(can_recv(1, buf, sizeof buf), 0);
    can_regester_recv_callback(nullptr);
    // 15 long frames wait per class; the 16th is dropped.
    for (int i = 0; i < 15; ++i) _can_rx_short(1, test_can_id(4, 0, 1, 0, i), 1, d);
    CaptureStdout();
    _can_rx_short(1, test_can_id(4, 0, 1, 0, 15), 1, d);
    EXPECT_EQ(GetCapturedStdout(), "长帧溢出\r\n");
    EXPECT_EQ(g_can_dev[1].stats.rx_dropped, 1u);
    int n = 0;
    while (can_recv(1, buf, sizeof buf) > 0) ++n;
    // The overflow dropped the newcomer, so the fifteen frames already waiting are still all
    // readable.
    EXPECT_EQ(n, 15);
}

TEST(CanDrv, StatisticsPrintAndReset)
{
    reset_driver();
    g_can_dev[0].stats.tx_longframes = 3;
    g_can_dev[1].stats.overrun = 7;
    g_can_dev[1].stats.max_proctime = 9;
    CaptureStdout();
    can_stat();
    std::string out = GetCapturedStdout();
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the output.
    EXPECT_EQ(out.rfind("flexcan communicate stat\r\nflexcan0:\r\ntx_longframes:\t3\r\nrx_longframes:\t0\r\n", 0), 0u);
    EXPECT_NE(out.find("flexcan1:\r\n"), std::string::npos);
    EXPECT_NE(out.find("overrun:\t7\r\n"), std::string::npos);
    can_stat_reset();
    EXPECT_EQ(g_can_dev[0].stats.tx_longframes, 0u);
    EXPECT_EQ(g_can_dev[1].stats.overrun, 0u);
}

TEST(CanDrv, TraceDumpsSentFrames)
{
    reset_driver();
    g_print_can.store(1);
    auto f = long_frame(7, 1, 0, 2);
    CaptureStdout();
    can_send(0, head(f));
    // The head comes first as 07 01 00 02, followed by the data 0 * 7 + 3 = 03 and 1 * 7 + 3 = 0A.
    EXPECT_EQ(GetCapturedStdout(), "TX_CAN: 07 01 00 02 03 0A\r\n");
    // Left on, the trace would add lines to the output that other tests compare exactly.
    g_print_can.store(0);
}
