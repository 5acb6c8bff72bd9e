// The panel serial bus: frame building, the receive state machine, transmit with
// the half-duplex rule, the instruction rings and the dispatch by source.
#include "hmi_bus_priv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "net_maintain_priv.h"
#include "hmi_test_bus.h"
#include "lcd_comm_priv.h"

using namespace hmitest;
using Bytes = std::vector<uint8_t>;

namespace {

// The tests drive the panel bus from both ends: protocol_put_oneframe() and
// protocol_get_oneframe() work on whole frames, while the fake line supplies and collects bytes.
// Above that layer, Add_Uart_Frame() queues a frame in an instruction ring, Uart_Comm_Send() hands
// it to the byte layer and a step writes it out; incoming bytes go through the steps and then
// Uart_Comm_Recv(). A step reads one byte, so step counts follow frame lengths. Line, rings and
// clock are global, so bind() runs before each scenario and again inside tests that hold several.
struct Bus : ::testing::Test {
    void SetUp() override
    {
        ustimer_test_set_ticks(1000);
        bind(6);
        // bind() resets the byte layer and not this record, so frames left by an earlier test
        // would otherwise still be queued.
        std::memset(&g_tUartHMI, 0, sizeof g_tUartHMI);
    }
    // Takes frames until the ring reports none left, which also empties it for the next check. The
    // whole length is the length byte plus six: four bytes in front of the payload, checksum and
    // address behind.
    std::vector<Bytes> take_all()
    {
        std::vector<Bytes> r;
        uint8_t out[BUS_FRAME_MAX];
        while (protocol_get_oneframe(&g_h_boj, out) == 0) r.emplace_back(out, out + out[1] + 6);
        return r;
    }
};

TEST(BusFrame, PacketOfThreeBytesToThePanel)
{
    const Bytes p = {1, 2, 3};
    uint8_t out[BUS_FRAME_MAX];
    ASSERT_EQ(protocol_packet(p.data(), 3, 0, 1, out), 9);
    // The payload length stands twice between two 0x68 bytes. The checksum adds up the payload
    // alone, 1 + 2 + 3 = 6, and the address byte comes after it with bit 7 set.
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x68, 0x03, 0x03, 0x68, 0x01, 0x02, 0x03, 0x06, 0x81}));
    EXPECT_EQ(protocol_packet(p.data(), 0, 0, 1, out), -1) << "an empty payload has no frame";
    // 250 payload bytes are the limit, which with the six others make a frame of 256.
    EXPECT_EQ(protocol_packet(p.data(), 251, 0, 1, out), -1);
}

TEST_F(Bus, ReceiveTable)
{
    const Bytes good = frame({0x1A, 0x05}, 1, 0);
    const Bytes good2 = frame({0x00, 0x01, 0x02}, 1, 0);
    Bytes bad_sum = good;
    // Byte 6 is the checksum of the two-byte payload: 0x1A + 0x05 = 0x1F, turned here into 0xE0.
    bad_sum[6] ^= 0xFF;
    Bytes n251 = {0x68, 251, 251};
    Bytes n0 = {0x68, 0x00, 0x00, 0x68, 0x00, 0x81};
    // Apart from the second length byte this is a correct frame of three bytes, so only the
    // mismatch can reject it.
    Bytes lengths = {0x68, 0x03, 0x04, 0x68, 1, 2, 3, 6, 0x81};
    struct Case {
        const char* name;
        Bytes before;
        std::vector<Bytes> expect;
    };
    // In each row the bad bytes come first and a good frame follows directly, which shows that the
    // receiver finds the next start byte without a pause.
    const Case cases[] = {
        {"a frame alone", {}, {good}},
        {"length bytes differ", lengths, {good}},
        {"wrong checksum", bad_sum, {good}},
        {"length 251", n251, {good}},
        {"length 0 is not a frame (its checksum is no payload)", n0, {good}},
        {"noise before the frame", {0x00, 0x16, 0x68, 0x05, 0x06}, {good}},
    };
    for (const auto& c : cases) {
        bind(6);
        feed(c.before);
        feed(good);
        steps(static_cast<int>(c.before.size() + good.size()) + 2);
        EXPECT_EQ(take_all(), c.expect) << c.name;
    }
    // Two frames back to back, the second with 250 payload bytes.
    bind(6);
    Bytes big(250);
    // The payload counts upwards and so contains 0x68 at index 104; a start byte inside a frame
    // must not restart the receiver.
    for (int i = 0; i < 250; ++i) big[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const Bytes fbig = frame(big, 4, 0);
    ASSERT_EQ(fbig.size(), 256u);
    feed(good2);
    feed(fbig);
    steps(static_cast<int>(good2.size() + fbig.size()) + 1);
    EXPECT_EQ(take_all(), (std::vector<Bytes>{good2, fbig}));
}

TEST_F(Bus, OneSecondOfSilenceMidFrameDropsThePartialFrame)
{
    const Bytes good = frame({0x1A, 0x05, 0x07}, 1, 0);
    // Five of the nine bytes arrive: the four leading ones and the first of the payload.
    feed(Bytes(good.begin(), good.begin() + 5));
    steps(5);
    advance_us(1000000);
    steps(1);   // no byte, 1 s since the last: the receiver restarts
    // After the restart these four bytes are noise. Had the partial frame been kept, they would
    // have completed it and two frames would come out.
    feed(Bytes(good.begin() + 5, good.end()));
    feed(good);
    steps(static_cast<int>(good.size()) * 2);
    EXPECT_EQ(take_all(), (std::vector<Bytes>{good}));

    // Just under a second keeps the frame.
    bind(6);
    feed(Bytes(good.begin(), good.begin() + 5));
    steps(5);
    // With the 5 ms from the last step this makes 985 ms since the last byte, still under the
    // limit.
    advance_us(980000);
    steps(1);
    feed(Bytes(good.begin() + 5, good.end()));
    steps(static_cast<int>(good.size()));
    EXPECT_EQ(take_all(), (std::vector<Bytes>{good}));
}

TEST_F(Bus, EightFramesUntakenSevenKept)
{
    std::vector<Bytes> sent;
    for (int i = 0; i < 8; ++i) {
        sent.push_back(frame({0x00, static_cast<uint8_t>(i)}, 1, 0));
        feed(sent.back());
    }
    // Each frame is eight bytes, so 64 steps bring in all eight while none is taken out.
    steps(8 * 8 + 2);
    const auto got = take_all();
    // The newest frame is the one lost; the seven older ones stay in order.
    ASSERT_EQ(got.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], sent[static_cast<size_t>(i)]);
    // The ring works on after the drop.
    const Bytes next = frame({0x00, 0x77}, 1, 0);
    feed(next);
    steps(9);
    EXPECT_EQ(take_all(), (std::vector<Bytes>{next}));
}

TEST_F(Bus, HalfDuplexPortHoldsTheSecondFrameUntilAReplyOrOneSecond)
{
    const Bytes a = frame({0x00, 0, 0, 0, 0}, 0, 1), b = frame({0x02, 0, 0, 0, 0}, 0, 1);
    const Bytes reply = frame({0x00, 0x00}, 1, 0);
    // The same two frames are sent on a half-duplex port and on a full-duplex one, so the
    // difference comes from the port rule alone.
    for (int port : {5, 6}) {
        bind(port);
        ASSERT_EQ(g_h_boj.halfduplex, port == 5 ? 1 : 0);
        ASSERT_EQ(protocol_put_oneframe(&g_h_boj, a.data(), static_cast<int>(a.size())), 0);
        ASSERT_EQ(protocol_put_oneframe(&g_h_boj, b.data(), static_cast<int>(b.size())), 0);
        steps(2);
        if (port == 6) {
            EXPECT_EQ(out_frames(), (std::vector<Bytes>{a, b})) << "full duplex: consecutive steps";
            continue;
        }
        EXPECT_EQ(out_frames(), (std::vector<Bytes>{a})) << "the second waits";
        // 50 steps are 250 ms, well below the one second that would release the frame without a
        // reply.
        steps(50);
        EXPECT_EQ(out_frames().size(), 1u);
        feed(reply);
        // As many steps as the reply has bytes are enough, so the second frame leaves in the same
        // step that completes the reply.
        steps(static_cast<int>(reply.size()));
        EXPECT_EQ(out_frames(), (std::vector<Bytes>{a, b})) << "released by the reply";
        take_all();

        // Released by a second of silence instead.
        bind(port);
        protocol_put_oneframe(&g_h_boj, a.data(), static_cast<int>(a.size()));
        protocol_put_oneframe(&g_h_boj, b.data(), static_cast<int>(b.size()));
        steps(1);
        advance_us(980000);
        // This step runs 985 ms after the first frame went out and must still hold the second; the
        // next ones run at 1000 ms and later.
        steps(1);
        EXPECT_EQ(out_frames().size(), 1u);
        advance_us(10000);
        steps(2);
        EXPECT_EQ(out_frames(), (std::vector<Bytes>{a, b}));
    }
}

TEST_F(Bus, TransmitKeepsTheUnsentRestAndSevenFramesWait)
{
    const Bytes a = frame(Bytes(40, 0x11), 0, 1);
    // The frame has 46 bytes, so the first write takes 16 and leaves 30 to go.
    g_write_limit = 16;
    protocol_put_oneframe(&g_h_boj, a.data(), static_cast<int>(a.size()));
    steps(1);
    EXPECT_EQ(g_line_out.size(), 16u);
    g_write_limit = 0;
    steps(3);
    EXPECT_EQ(g_line_out.size(), 16u) << "a failed write changes nothing";
    g_write_limit = 1 << 30;
    // The transmitter continues at byte 16. Starting over would repeat the first 16 bytes, and the
    // output would not split into one correct frame.
    steps(1);
    EXPECT_EQ(out_frames(), (std::vector<Bytes>{a}));

    bind(6);
    // No step runs between the calls, so nothing drains; seven frames fit and the eighth gets -2,
    // the code for a full queue, while -1 stands for bad arguments.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(protocol_put_oneframe(&g_h_boj, a.data(), static_cast<int>(a.size())), 0);
    EXPECT_EQ(protocol_put_oneframe(&g_h_boj, a.data(), static_cast<int>(a.size())), -2);
    EXPECT_EQ(protocol_put_oneframe(&g_h_boj, nullptr, 5), -1);
    EXPECT_EQ(protocol_put_oneframe(&g_h_boj, a.data(), 0), -1);
    uint8_t out[BUS_FRAME_MAX];
    EXPECT_EQ(protocol_get_oneframe(&g_h_boj, nullptr), -1);
    // For reading, -2 means that no frame is waiting.
    EXPECT_EQ(protocol_get_oneframe(&g_h_boj, out), -2);
}

TEST_F(Bus, AWholeFrameOf256BytesGoesOut)
{
    const Bytes big = frame(Bytes(250, 0x5A), 0, 4);
    ASSERT_EQ(Add_Uart_Frame(BUS_RING_TOOL, 256, big.data()), 0);
    Uart_Comm_Send();
    steps(1);
    EXPECT_EQ(g_line_out, big);
    EXPECT_EQ(Add_Uart_Frame(BUS_RING_TOOL, 257, big.data()), -1);
    EXPECT_EQ(Add_Uart_Frame(0, 9, big.data()), -1) << "ring 0 is never looked at";
    // Ring numbers 0 and 5 are both refused, just outside the range at either end.
    EXPECT_EQ(Add_Uart_Frame(5, 9, big.data()), -1);
}

TEST_F(Bus, FullRingRefusesAndRingsTakeTurns)
{
    std::vector<int> order;
    // One entry fewer than the ring's size is all it takes, so that a full ring can be told from
    // an empty one.
    for (int i = 0; i < BUS_RING_ENTRIES - 1; ++i) {
        const Bytes f = frame({0x01, static_cast<uint8_t>(i)}, 0, 1);
        ASSERT_EQ(Add_Uart_Frame(1, static_cast<int>(f.size()), f.data()), 0) << i;
    }
    const Bytes f1 = frame({0x01, 0xEE}, 0, 1);
    EXPECT_EQ(Add_Uart_Frame(1, static_cast<int>(f1.size()), f1.data()), -2) << "a full ring refuses";
    EXPECT_EQ(uart_ring_count(1), BUS_RING_ENTRIES - 1) << "and still holds its frames";
    const Bytes f2 = frame({0x02, 0x00}, 0, 2);
    ASSERT_EQ(Add_Uart_Frame(2, static_cast<int>(f2.size()), f2.data()), 0);
    for (int pass = 0; pass < 5; ++pass) {
        // Clearing the line leaves only this pass's frame, which shows that each call to
        // Uart_Comm_Send() hands over one frame.
        g_line_out.clear();
        Uart_Comm_Send();
        steps(1);
        const auto fr = out_frames();
        ASSERT_EQ(fr.size(), 1u) << pass;
        // Byte 4 is the first payload byte, which the test set to the ring number.
        order.push_back(fr[0][4]);
    }
    // Ring 1 still has frames after three sends, yet ring 2 gets its turn before ring 1 goes on,
    // so a busy ring cannot shut out the others.
    EXPECT_EQ(order, (std::vector<int>{1, 1, 1, 2, 1}));
}

TEST_F(Bus, SubUartFrameSendsTheLastFrameAgain)
{
    const Bytes f = frame({0x00, 0, 0, 0, 0}, 0, 1);
    Add_Uart_Frame(1, static_cast<int>(f.size()), f.data());
    Uart_Comm_Send();
    steps(1);
    // Steps ring 1 back by one entry, so the frame already sent is the next to go out.
    Sub_Uart_Frame(1);
    Uart_Comm_Send();
    steps(1);
    EXPECT_EQ(out_frames(), (std::vector<Bytes>{f, f}));
}

TEST_F(Bus, DispatchBySourceAndLinkStatus)
{
    // The link status is global, so it is set here rather than relied on from an earlier test.
    hmi_status.store(0);
    const Bytes from3 = frame({0x1A, 0x01}, 3, 0);
    feed(from3);
    steps(static_cast<int>(from3.size()));
    Uart_Comm_Recv();
    EXPECT_EQ(g_tUartHMI.r_head, g_tUartHMI.r_tail) << "source 3 is dropped";
    EXPECT_EQ(hmi_status.load(), 0);

    Bytes no_bit7 = frame({0x1A, 0x01}, 1, 0);
    // The address byte is not part of the checksum, so the frame stays otherwise correct and only
    // the cleared bit can cause the drop.
    no_bit7.back() &= 0x7F;
    feed(no_bit7);
    steps(static_cast<int>(no_bit7.size()));
    Uart_Comm_Recv();
    EXPECT_EQ(g_tUartHMI.r_head, g_tUartHMI.r_tail) << "no bit 7: dropped";

    const Bytes from1 = frame({0x1A, 0x01}, 1, 0);
    feed(from1);
    steps(static_cast<int>(from1.size()));
    Uart_Comm_Recv();
    EXPECT_EQ(g_tUartHMI.r_head, 1);
    // The queue holds the whole frame, with its leading bytes, checksum and address, not just the
    // payload.
    EXPECT_EQ(Bytes(g_tUartHMI.r_buf[0], g_tUartHMI.r_buf[0] + from1.size()), from1);
    EXPECT_EQ(hmi_status.load(), 1);
    advance_us(9900000);
    // The status is brought up to date inside this call, so it must run even though no frame is
    // waiting. The silence is 9.9 s here and 10.1 s at the next check.
    Uart_Comm_Recv();
    EXPECT_EQ(hmi_status.load(), 1);
    advance_us(200000);
    Uart_Comm_Recv();
    EXPECT_EQ(hmi_status.load(), 0) << "10 s after the last panel frame";
}

TEST_F(Bus, PanelReceiveQueueRefusesWhenFull)
{
    const Bytes f = frame({0x00, 0x00}, 1, 0);
    for (int i = 0; i < HMI_RX_FRAMES - 1; ++i) EXPECT_EQ(HMI_Board_Recv(static_cast<int>(f.size()), f.data()), 0);
    EXPECT_EQ(HMI_Board_Recv(static_cast<int>(f.size()), f.data()), -2);
    EXPECT_NE(g_tUartHMI.r_head, g_tUartHMI.r_tail) << "a full queue never looks empty";
    // Three bytes are too few for a frame, and that gives -1 even though the queue is full.
    EXPECT_EQ(HMI_Board_Recv(3, f.data()), -1);
}

TEST_F(Bus, TraceMasksPasswords)
{
    ConsoleCapture cap;
    g_print_hmi.store(1);
    // Maintenance request 51: 68 L L 68 C A 8A 33 <old 16> <new 16> CS 90... as a bus frame from 4.
    Bytes q = {0x73, 0x01, 0x8A, 51};
    // 0xC3 stands for the password bytes and occurs in no checksum of these frames (0x91, 0x76,
    // 0xA6 and 0x1E), so finding it in the trace would mean a password was printed.
    for (int i = 0; i < 32; ++i) q.push_back(0xC3);
    const Bytes req = frame(q, 4, 0);
    const Bytes ok = frame([] { Bytes r = {0x08, 0x01, 0x8A, 51 | 0x80}; for (int i = 0; i < 32; ++i) r.push_back(0xC3); return r; }(), 0, 4);
    // The failure answer carries an error code where the others carry passwords, so masking must
    // depend on the kind of answer and not only on its number.
    const Bytes fail52 = frame({0x08, 0x01, 0x8A, 52 | 0x40, 0x17}, 0, 4);
    const Bytes pda = frame({0x00, 0x01, 104, 1, 0xC3, 0xC3, 0xC3, 0xC3}, 2, 0);
    feed(req);
    feed(pda);
    steps(static_cast<int>(req.size() + pda.size()) + 2);
    Uart_Comm_Recv();
    // Called once for each of the two frames waiting, from source 4 and source 2.
    Uart_Comm_Recv();
    Add_Uart_Frame(2, static_cast<int>(ok.size()), ok.data());
    Uart_Comm_Send();
    steps(1);
    Add_Uart_Frame(2, static_cast<int>(fail52.size()), fail52.data());
    Uart_Comm_Send();
    // The trace switch is global and is turned off again so that later tests do not print.
    g_print_hmi.store(0);
    const std::string text = cap.take();
    EXPECT_NE(text.find("RX_HMI:"), std::string::npos);
    EXPECT_NE(text.find("TX_HMI:"), std::string::npos);
    EXPECT_EQ(text.find("C3"), std::string::npos) << text;
    EXPECT_EQ(text.find("c3"), std::string::npos);
    // 2a is the asterisk that replaces each hidden byte.
    EXPECT_NE(text.find("2a 2a 2a 2a"), std::string::npos) << text;
    EXPECT_NE(text.find("17"), std::string::npos) << "an error byte stays readable";
}

TEST_F(Bus, UnboundLayerDoesNothing)
{
    EXPECT_EQ(hmi_bus_bound_port(), 6);
    // This drops the channel that bind() had attached; after it the step must not touch the line,
    // and the byte fed below stays unread.
    protocol_init();
    EXPECT_EQ(hmi_bus_bound_port(), -1);
    feed({0x68});
    protocol_proc_task(0);
    EXPECT_EQ(g_line_in.size(), 1u);
    // A channel can be attached again after protocol_init(), but a second attempt is refused even
    // for the same channel.
    EXPECT_EQ(protocol_add_chan(&g_h_boj), 0);
    EXPECT_EQ(protocol_add_chan(&g_h_boj), -1) << "one channel only";
    EXPECT_EQ(channel_write(&g_h_boj, nullptr, 1), -1);
    EXPECT_EQ(channel_read(&g_h_boj, nullptr, -1), -1);
    uint8_t b = 0;
    // A count of zero is a valid request that moves nothing, unlike the negative count or null
    // buffer above.
    EXPECT_EQ(channel_read(&g_h_boj, &b, 0), 0);
}

}  // namespace

namespace {
TEST(BusRecord, ChannelSetUpClearsTheRecordAndNotesTheChannel)
{
    UART_COMM rec;
    // A non-zero fill makes it visible that set-up clears the record, down to the last byte of the
    // eighth receive buffer.
    std::memset(&rec, 0xA5, sizeof rec);
    uart_comm_init(&rec, 8);
    EXPECT_EQ(rec.type, 6);
    EXPECT_EQ(rec.r_head, 0);
    EXPECT_EQ(rec.r_buf[7][255], 0);
    EXPECT_EQ(hmi_chnl, 8);
    // Mimics a frame broken off part-way; the reset must return both the state and the byte count
    // to zero.
    rec.r_state = 3;
    rec.r_cnt = 40;
    Reset_Uart_Link(&rec);
    EXPECT_EQ(rec.r_state, 0);
    EXPECT_EQ(rec.r_cnt, 0);
    // Without a record there is nothing to clear, but the channel number is still noted.
    uart_comm_init(nullptr, 2);
    EXPECT_EQ(hmi_chnl, 2);
}
}  // namespace
