// Sub-board bus: the receive filter, the load-test check, discovery and slot
// confirmation with a simulated sub-board on the test bus, the hexadecimal and
// line helpers, and the sub-board resource file reader.
#include "can_app_priv.h"
#include "can_drv.h"
#include "equ.h"
#include "test_canbus.h"
#include "test_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

const std::vector<uint8_t> kChip = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A load-test message as the layout gives it, summed independently here.
std::vector<uint8_t> test_msg(uint32_t no)
{
    std::vector<uint8_t> d(CAN_TEST_LEN);
    d[0] = 0;
    d[1] = uint8_t(no), d[2] = uint8_t(no >> 8), d[3] = uint8_t(no >> 16), d[4] = uint8_t(no >> 24);
    for (int i = 0; i < CAN_TEST_LEN - 6; ++i) d[size_t(5 + i)] = uint8_t(i);
    uint8_t s = 0;
    for (int i = 0; i < CAN_TEST_LEN - 1; ++i) s = uint8_t(s + d[size_t(i)]);
    d[CAN_TEST_LEN - 1] = s;
    return d;
}

void resum(std::vector<uint8_t>& d)
{
    uint8_t s = 0;
    for (size_t i = 0; i + 1 < d.size(); ++i) s = uint8_t(s + d[i]);
    d.back() = s;
}

// A long frame in a buffer, as the driver hands it over.
struct Frame {
    uint8_t buf[CAN_LONGFRAME_SIZE] = {};
    Frame(int type, int src, const std::vector<uint8_t>& data)
    {
        buf[0] = uint8_t(type), buf[1] = 0, buf[2] = uint8_t(src), buf[3] = uint8_t(data.size());
        if (!data.empty()) std::memcpy(buf + CAN_FRAME_HEAD_SIZE, data.data(), data.size());
    }
    can_frame_head* head() { return reinterpret_cast<can_frame_head*>(buf); }
};

equ_config g_cfg{};

class CanApp : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_can_dev, 0, sizeof g_can_dev);
        can_bus_attach(0, bus.board());
        can_app_init();
        can_board = can_board_res{};
        std::memset(g_no_send, 0, sizeof g_no_send);
        std::memset(g_no_recv, 0, sizeof g_no_recv);
        errcount_crc = errcount_sb = errcount_sb_no = errcount_check = 0;
        g_cfg = equ_config{};
        g_cfg.equ_slot_num = 3;
        g_equ_config = &g_cfg;
        std::memset(g_board_info, 0, sizeof g_board_info);
        g_board_info[0].type = 11, g_board_info[0].is_ok = 1;   // the main board
        g_board_info[1].type = 20, g_board_info[1].is_ok = 1;
        g_board_info[2].type = CAN_BOARD_TYPE_METER, g_board_info[2].is_ok = 1;
    }
    void TearDown() override
    {
        can_app_exit();
        can_bus_attach(0, -1);
        g_print_can.store(0);
        g_can_test_on = 0;
    }
    // What the main board sent on controller 0.
    std::vector<TestLongFrame> sent() { return TestCanBus::join(bus.peer_drain()); }
    // One sub-board reply on the bus, then a run of the bus task.
    void reply(int type, int src, const std::vector<uint8_t>& data)
    {
        ASSERT_TRUE(bus.peer_send_long({type, 0, src, data}, seq++));
        can_task();
    }
    TestRoot root;
    TestCanBus bus;
    int seq = 0;
};

}  // namespace

TEST_F(CanApp, FilterConsumesOnlyItsTypes)
{
    struct Case { int type; int ret; };
    const Case cases[] = {{0, 0},   {32, 0},  {33, 1},  {35, 1},  {38, 1},  {39, 0},  {64, 0},
                          {128, 0}, {129, 1}, {130, 0}, {192, 0}, {197, 0}, {203, 0}, {255, 0}};
    for (const auto& c : cases) {
        Frame f(c.type, 1, {1, 2, 3});
        EXPECT_EQ(can_app_callback(0, f.head()), c.ret) << c.type;
        EXPECT_EQ(can_app_callback(1, f.head()), c.ret) << c.type;
    }
    Frame f(35, 1, {});
    EXPECT_EQ(can_app_callback(-1, f.head()), -1);
    EXPECT_EQ(can_app_callback(2, f.head()), -1);
    EXPECT_EQ(can_app_callback(0, nullptr), -2);

    // On the bus: a type 35 frame is consumed by the filter, a type 197 one waits for can_recv.
    ASSERT_TRUE(bus.peer_send_long({35, 0, 1, {9, 9}}, 0));
    ASSERT_TRUE(bus.peer_send_long({197, 0, 1, {7}}, 1));
    _can_isr(0);
    uint8_t buf[CAN_LONGFRAME_SIZE];
    ASSERT_EQ(can_recv(0, buf, sizeof buf), 5);
    EXPECT_EQ(buf[0], 197);
    EXPECT_EQ(buf[4], 7);
    EXPECT_EQ(can_recv(0, buf, sizeof buf), 0);
    // Without the filter the type 35 frame is queued too.
    can_app_exit();
    ASSERT_TRUE(bus.peer_send_long({35, 0, 1, {9}}, 2));
    _can_isr(0);
    ASSERT_EQ(can_recv(0, buf, sizeof buf), 5);
    EXPECT_EQ(buf[0], 35);
}

TEST_F(CanApp, LoadTestSendsTheLayoutAndTheEchoPasses)
{
    g_no_send[0] = 0x01020304;
    ASSERT_EQ(can_app_test_send(), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, CAN_TYPE_TEST);
    EXPECT_EQ(out[0].dst, 15);
    EXPECT_EQ(out[0].src, 0);
    EXPECT_EQ(out[0].data, test_msg(0x01020304));
    EXPECT_EQ(g_no_send[0], 0x01020305u);

    // A sub-board in slot 1 echoes it: accepted when the number is the slot's next one.
    g_no_recv[1] = 0x01020304;
    Frame echo(CAN_TYPE_TEST, 1, out[0].data);
    EXPECT_EQ(can_app_test_recv(echo.head()), 0);
    EXPECT_EQ(g_no_recv[1], 0x01020305u);
}

TEST_F(CanApp, LoadTestCheckRefusesEachFault)
{
    struct Case {
        const char* name;
        int src;
        std::vector<uint8_t> data;
        int ret;
        uint32_t* counter;
    };
    auto bad_sum = test_msg(0);
    bad_sum.back() ^= 1;
    auto kind = test_msg(0);
    kind[0] = 1;
    resum(kind);
    auto content = test_msg(0);
    content[50] = 0xEE;
    resum(content);
    auto shorter = test_msg(0);   // counting values cut short, sum made right
    shorter.resize(100);
    resum(shorter);
    auto five = std::vector<uint8_t>{0, 0, 0, 0, 0};   // no room for the values
    resum(five);
    const Case cases[] = {
        {"good", 1, test_msg(0), 0, nullptr},
        {"sum wrong", 1, bad_sum, -1, &errcount_crc},
        {"empty", 1, {}, -1, &errcount_crc},
        {"kind not 0", 1, kind, -2, &errcount_sb},
        {"values do not count up", 1, content, -4, &errcount_check},
        {"too short for the values", 1, five, -4, &errcount_check},
        {"number not the expected one", 1, test_msg(5), -5, &errcount_sb_no},
        {"slot without a counter", 3, test_msg(0), -5, &errcount_sb_no},
    };
    for (const auto& c : cases) {
        std::memset(g_no_recv, 0, sizeof g_no_recv);
        const uint32_t before = c.counter ? *c.counter : 0;
        Frame f(CAN_TYPE_TEST, c.src, c.data);
        CaptureStdout();
        EXPECT_EQ(can_app_test_recv(f.head()), c.ret) << c.name;
        const std::string printed = GetCapturedStdout();
        EXPECT_EQ(printed.find("RX_CAN:") != std::string::npos, c.ret != 0) << c.name;
        if (c.counter) {
            EXPECT_EQ(*c.counter, before + 1) << c.name;
        }
        EXPECT_EQ(g_no_recv[1], c.ret == 0 ? 1u : 0u) << c.name << ": the expected number moves only on a pass";
    }
    // A shortened message whose values still count up and whose sum is right passes.
    Frame f(CAN_TYPE_TEST, 1, shorter);
    std::memset(g_no_recv, 0, sizeof g_no_recv);
    EXPECT_EQ(can_app_test_recv(f.head()), 0);
    EXPECT_EQ(can_app_test_recv(nullptr), -1);

    // Through the bus task: a failing reply switches the trace and the test off.
    g_can_test_on = 1;
    g_print_can.store(0);
    std::memset(g_no_recv, 0, sizeof g_no_recv);
    reply(CAN_TYPE_TEST, 2, test_msg(0));
    EXPECT_EQ(g_can_test_on, 1);
    EXPECT_EQ(g_no_recv[2], 1u);
    CaptureStdout();
    reply(CAN_TYPE_TEST, 2, bad_sum);
    GetCapturedStdout();
    EXPECT_EQ(g_can_test_on, 0);
    EXPECT_EQ(g_print_can.load(), 0);
}

TEST_F(CanApp, DiscoveryAssignsTheConfiguredSlotAndTheBoardConfirmsIt)
{
    ASSERT_GE(can_app_sb_discover(), 0);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, CAN_TYPE_DISCOVER);
    EXPECT_EQ(out[0].dst, 15);
    EXPECT_TRUE(out[0].data.empty());

    // The metering board answers with the slot it asks for, its type and chip identifier.
    std::vector<uint8_t> hello = {1, CAN_BOARD_TYPE_METER};
    hello.insert(hello.end(), kChip.begin(), kChip.end());
    reply(CAN_TYPE_DISCOVER, 1, hello);
    EXPECT_EQ(can_board.slot, 2) << "the configuration's slot of the type";
    EXPECT_EQ(can_board.type, CAN_BOARD_TYPE_METER);
    EXPECT_EQ(std::vector<uint8_t>(can_board.chip_id, can_board.chip_id + 16), kChip);
    EXPECT_STREQ(can_board.name, "计量板");
    EXPECT_EQ(can_board.given_slot, 0);
    EXPECT_EQ(is_can_slot_valid(0), 0);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, CAN_TYPE_SLOT);
    std::vector<uint8_t> give = {2};
    give.insert(give.end(), kChip.begin(), kChip.end());
    EXPECT_EQ(out[0].data, give);

    // Confirmations: only the matching slot and chip identifier count.
    struct Case { const char* name; std::vector<uint8_t> data; int confirmed; };
    std::vector<uint8_t> other_chip = give;
    other_chip[16] ^= 0x80;
    std::vector<uint8_t> other_slot = give;
    other_slot[0] = 1;
    const Case cases[] = {
        {"other chip", other_chip, 0},
        {"other slot", other_slot, 0},
        {"short", std::vector<uint8_t>(give.begin(), give.begin() + 16), 0},
        {"match", give, 1},
    };
    for (const auto& c : cases) {
        reply(CAN_TYPE_SLOT, 2, c.data);
        EXPECT_EQ(can_board.given_slot, c.confirmed) << c.name;
    }
    EXPECT_EQ(is_can_slot_valid(0), 1);
    EXPECT_EQ(is_can_slot_valid(1), 0);
    EXPECT_EQ(get_can_slot(0), 2);
    EXPECT_EQ(get_can_slot(1), -1);
    EXPECT_EQ(get_can_type_from_slot(2), CAN_BOARD_TYPE_METER);
    EXPECT_EQ(get_can_type_from_slot(1), -1);
    Frame shortf(CAN_TYPE_SLOT, 2, {2});
    EXPECT_EQ(can_app_sb_slot_recv(shortf.head()), -1);

    // The same board asking again for the slot it holds gets no new assignment.
    hello[0] = 2;
    reply(CAN_TYPE_DISCOVER, 1, hello);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(can_board.given_slot, 1);
}

TEST_F(CanApp, DiscoveryRefusesWhatTheConfigurationDoesNotHold)
{
    std::vector<uint8_t> chip(kChip);
    struct Case { const char* name; int src; std::vector<uint8_t> data; };
    auto hello = [&](int slot, int type) {
        std::vector<uint8_t> d = {uint8_t(slot), uint8_t(type)};
        d.insert(d.end(), chip.begin(), chip.end());
        return d;
    };
    std::vector<uint8_t> short_hello = hello(1, CAN_BOARD_TYPE_METER);
    short_hello.resize(17);   // one byte of the chip identifier missing
    const Case cases[] = {
        {"type in no slot", 1, hello(1, 99)},
        {"type of a board that is not present", 1, hello(1, 30)},
        {"source above 3", 4, hello(1, CAN_BOARD_TYPE_METER)},
        {"too short", 1, short_hello},
    };
    g_board_info[1].type = 30, g_board_info[1].is_ok = 0;
    for (const auto& c : cases) {
        can_board = can_board_res{};
        reply(CAN_TYPE_DISCOVER, c.src, c.data);
        EXPECT_EQ(can_board.type, 0) << c.name;
        EXPECT_EQ(can_board.slot, 0) << c.name;
        EXPECT_TRUE(sent().empty()) << c.name << ": no slot assignment goes out";
        EXPECT_EQ(get_can_type_from_slot(0), -1) << c.name;
    }
    // The slot table helper on its own: nothing found is no entry, never slot 0.
    can_board = can_board_res{};
    can_board.slot = 5;
    EXPECT_EQ(equ_get_can_slot(1, 99, kChip.data(), 16), nullptr);
    EXPECT_EQ(equ_get_can_slot(5, CAN_BOARD_TYPE_METER, kChip.data(), 16), nullptr) << "slot already held";
    can_board_res* r = equ_get_can_slot(1, CAN_BOARD_TYPE_METER, kChip.data(), 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slot, 2);
    EXPECT_EQ(std::vector<uint8_t>(r->chip_id, r->chip_id + 16),
              (std::vector<uint8_t>{0x10, 0x32, 0x54, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A board of the type in slot 0 is found there.
    can_board = can_board_res{};
    can_board.slot = 9;
    g_board_info[0].type = 50;
    r = equ_get_can_slot(1, 50, kChip.data(), 16);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slot, 0);
    EXPECT_EQ(get_can_name(50), nullptr);
    EXPECT_EQ(r->name[0], '\0');
}

TEST_F(CanApp, HexHelpers)
{
    struct ToText { std::vector<uint8_t> in; int out_size; const char* text; int ret; };
    const ToText to_text[] = {
        {{0x00, 0xAB, 0x5F, 0xFF}, 9, "00AB5FFF", 8},
        {{}, 4, "", 0},
        {{0x00, 0xAB, 0x5F}, 5, "00AB", 4},   // bounded by the buffer
        {{0x1C}, 2, "", 0},
    };
    for (const auto& c : to_text) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        const uint8_t none = 0;   // a real pointer for the empty input
        EXPECT_EQ(Hex2Str(c.in.empty() ? &none : c.in.data(), int(c.in.size()), out, c.out_size), c.ret) << c.text;
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(out[c.out_size], 'x') << c.text << ": nothing written past the buffer";
    }
    EXPECT_EQ(Hex2Str(nullptr, 1, nullptr, 4), -1);

    struct ToBytes { const char* in; int out_size; int ret; std::vector<uint8_t> bytes; };
    const ToBytes to_bytes[] = {
        {"00AB5fFf", 8, 4, {0x00, 0xAB, 0x5F, 0xFF}},
        {"", 8, 0, {}},
        {"ABC", 8, -1, {}},
        {"0G", 8, -1, {}},
        {"12 4", 8, -1, {}},
        {"112233", 2, -1, {}},   // more bytes than the buffer holds
        {"1122", 2, 2, {0x11, 0x22}},
    };
    for (const auto& c : to_bytes) {
        uint8_t out[8] = {};
        EXPECT_EQ(HexStr2Bytes(c.in, out, c.out_size), c.ret) << c.in;
        if (c.ret > 0) {
            EXPECT_EQ(std::vector<uint8_t>(out, out + c.ret), c.bytes) << c.in;
        }
    }
    // Round trip of a chip identifier.
    char text[33];
    uint8_t back[16];
    ASSERT_EQ(Hex2Str(kChip.data(), 16, text, sizeof text), 32);
    ASSERT_EQ(HexStr2Bytes(text, back, sizeof back), 16);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), kChip);
}

TEST_F(CanApp, LineHelpersAreBounded)
{
    const std::string text = "slot,type,name\r\n2,67,计量板\n\r\n" + std::string(100, 'L') + "\r\nlast";
    std::vector<std::string> lines;
    int pos = 0;
    for (int guard = 0; guard < 10; ++guard) {
        char line[32];
        const int n = get_line_string(text.data() + pos, int(text.size()) - pos, line, sizeof line);
        if (n < 0) break;
        lines.emplace_back(line);
        pos += n;
    }
    // The overlong line is cut to its buffer; runs of CR and LF separate lines.
    EXPECT_EQ(lines, (std::vector<std::string>{"slot,type,name", "2,67,计量板", std::string(31, 'L'), "last"}));

    struct Case { const char* line; int part; int out_size; int ret; const char* field; };
    const Case cases[] = {
        {"2,67,计量板", 0, 16, 1, "2"},
        {"2,67,计量板", 1, 16, 2, "67"},
        {"2,67,计量板\r\n", 2, 16, int(std::strlen("计量板")), "计量板"},
        {"2,,x", 1, 16, 0, ""},
        {"2,67", 2, 16, -1, ""},        // no such field
        {"2,123456789", 1, 5, 4, "1234"},   // cut to the buffer
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_EQ(get_part_line(c.line, c.part, out, c.out_size), c.ret) << c.line << " " << c.part;
        EXPECT_STREQ(out, c.field) << c.line << " " << c.part;
    }
    char out[4];
    EXPECT_EQ(get_part_line(nullptr, 0, out, 4), -1);
    EXPECT_EQ(get_line_string("", 0, out, 4), -1);
}

TEST_F(CanApp, ResourceFileReader)
{
    const std::string path = root.path("/app/data/can_brd.csv");
    CaptureStdout();
    EXPECT_EQ(equ_init_can_file_res(), -1);
    EXPECT_EQ(GetCapturedStdout(), "未找到can_brd.csv文件\r\n");
    // What is no regular file there is the missing table (a FIFO is not waited for).
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(k == 0 ? ::mkfifo(path.c_str(), 0644) : ::mkdir(path.c_str(), 0755), 0);
        CaptureStdout();
        EXPECT_EQ(equ_init_can_file_res(), -1) << k;
        EXPECT_EQ(GetCapturedStdout(), "未找到can_brd.csv文件\r\n") << k;
        ASSERT_EQ(k == 0 ? ::unlink(path.c_str()) : ::rmdir(path.c_str()), 0);
    }

    struct Case { const char* name; std::string bytes; int ret; };
    const Case cases[] = {
        {"rows", "slot,type,name\r\n2,67,计量板\r\n", 0},
        {"empty", "", 0},
        {"binary noise", std::string("\0\xFF\r\n,,,\0", 8), 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test_write_file(path, c.bytes)) << c.name;
        EXPECT_EQ(equ_init_can_file_res(), c.ret) << c.name;
        std::string after;
        ASSERT_TRUE(test_read_file(path, &after));
        EXPECT_EQ(after, c.bytes) << c.name << ": the file is only read";
    }
    // A file far beyond any sub-board table is refused, not held in memory.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(CAN_BRD_FILE_MAX) + 1), 0);
    ::close(fd);
    EXPECT_EQ(equ_init_can_file_res(), -2);
}
