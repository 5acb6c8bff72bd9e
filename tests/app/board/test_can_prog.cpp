// Program download against simulated sub-boards on the test bus: blocks, the
// acknowledgement wait, a lost acknowledgement, silence and the 5 s time-out.
#include "can_app.h"
#include "can_prog_priv.h"
#include "equ.h"
#include "plat_clock.h"
#include "rt_crc.h"
#include "test_canbus.h"
#include "test_root.h"
#include "ustimer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A program file: its last two bytes the CRC of bytes 64.. before them, high byte first.
std::string program(size_t n)
{
    // Fills the image with a repeating pattern so that a lost or swapped block shows when the
    // received bytes are compared. With n = 300 the CRC covers the 234 bytes 64..297 and lands in
    // bytes 298 and 299. Below 66 bytes it covers nothing, and below 2 there is no room for it, so
    // program(0) is an empty file.
    std::string f(n, '\0');
    for (size_t i = 0; i < n; ++i) f[i] = char((i * 31 + 7) & 0xFF);
    if (n >= 2) {
        uint16_t crc = CrcStr_n(f.data() + 64, n >= 66 ? n - 66 : 0);
        f[n - 2] = char(crc >> 8);
        f[n - 1] = char(crc & 0xFF);
    }
    return f;
}

// One sub-board: answers every download command addressed to its slot (or 15),
// except the acknowledgements it is told to lose, and keeps what it received.
struct SimBoard {
    int slot;
    bool silent = false;
    std::set<std::pair<int, int>> lose;   // (command, block) whose acknowledgement is lost
    std::vector<int> cmds;
    std::vector<int> blocks;
    std::string received;
    uint32_t length = 0;
    int seq = 0;
};

// Plays all the sub-boards at the far end of the bus. The boards are held by reference, so a test
// reads the results from its own vector after run().
struct Sim {
    TestCanBus& bus;
    std::vector<SimBoard>& boards;
    int bad_sums = 0;

    void step()
    {
        for (const auto& f : TestCanBus::join(bus.peer_drain())) {
            if (f.type != 192 || f.data.size() < 4) continue;
            // The sum of the four head values and all data bytes must be 0 modulo 256. A message
            // that fails is counted and gets no answer.
            uint8_t sum = uint8_t(f.type + f.dst + f.src + f.data.size());
            for (uint8_t b : f.data) sum = uint8_t(sum + b);
            if (sum != 0) { ++bad_sums; continue; }
            int cmd = f.data[0];
            int block = f.data[2] << 8 | f.data[3];
            for (auto& b : boards) {
                if (f.dst != b.slot && f.dst != 15) continue;
                if (b.silent) continue;
                // Recorded after the silent check and before the loss check: a silent board leaves
                // no trace, while a board whose acknowledgement is lost has still taken the
                // command and its data.
                b.cmds.push_back(cmd);
                if (cmd == 193) {
                    b.blocks.push_back(block);
                    b.received.append(f.data.begin() + 4, f.data.end());
                }
                if (cmd == 192 && f.data.size() >= 8)
                    b.length = uint32_t(f.data[4]) << 24 | f.data[5] << 16 | f.data[6] << 8 | f.data[7];
                // erase() returns 1 only while the pair is in the set, so each listed
                // acknowledgement is lost once and a repeat of the command would be answered.
                if (b.lose.erase({cmd, block})) continue;
                std::vector<uint8_t> ack = {uint8_t(cmd), 0, 0, 0};
                // Byte 1 brings the acknowledgement's own sum to 0. For slot 1 and command 193:
                // 192 + 0 + 1 + 4 + 193 = 390, which is 134 modulo 256, so byte 1 becomes 122.
                uint8_t s = uint8_t(192 + 0 + b.slot + 4 + cmd);
                ack[1] = uint8_t(-s);
                bus.peer_send_long({192, 0, b.slot, ack}, b.seq++);
            }
        }
    }
    // Runs the bus task and the boards until the download ends or `rounds` pass.
    void run(int rounds)
    {
        // An acknowledgement put on the bus by step() is there for the can_task() of the next
        // round, so a download needs several rounds. The clock stands still meanwhile: rounds
        // alone never cause a time-out.
        for (int i = 0; i < rounds && g_program.comm != 0; ++i) {
            can_task();
            step();
        }
    }
};

equ_config g_cfg{};

// Gives each test an attached bus, a cleared download state, a clock that moves only through
// elapse_us(), and two boards that take part, in slots 1 and 2.
class CanProg : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_can_dev, 0, sizeof g_can_dev);
        can_bus_attach(0, bus.board());
        can_app_init();
        g_program = program_comm{};
        g_prog_up = prog_up{};
        plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
        ustimer_test_set_ticks(0);
        ustimer_tick();
        g_cfg = equ_config{};
        g_cfg.equ_slot_num = 3;
        g_equ_config = &g_cfg;
        std::memset(g_board_info, 0, sizeof g_board_info);
        g_board_info[1].di_num = 8;   // slot 0 holds no inputs or outputs
        g_board_info[2].do_num = 4;
    }
    void TearDown() override
    {
        // A test may end with its download still waiting, so the download is closed first, while
        // the bus and the manual clock are still in place.
        down_exit();
        can_app_exit();
        can_bus_attach(0, -1);
        plat_clock_manual_disable();
    }
    void elapse_us(int64_t us)
    {
        // The clock takes nanoseconds. The tick afterwards lets the timer see the new time.
        plat_clock_manual_advance(us * 1000);
        ustimer_tick();
    }
    void write_program(const std::string& bytes) { ASSERT_TRUE(test_write_file(root.path(PROG_SB_FILE), bytes)); }

    TestRoot root;
    TestCanBus bus;
};

}  // namespace

TEST_F(CanProg, BlocksOf248AcknowledgedOneByOne)
{
    struct Case { size_t size; std::vector<int> blocks; };
    // 496 is exactly 2 * 248, 497 needs a third block for its one remaining byte, and 100 fits in
    // a single short block.
    const Case cases[] = {{496, {0, 1}}, {497, {0, 1, 2}}, {100, {0}}};
    for (const auto& c : cases) {
        write_program(program(c.size));
        std::vector<SimBoard> boards(1);
        boards[0].slot = 1;
        Sim sim{bus, boards};
        ASSERT_EQ(init_file_program(1, 0), 0) << c.size;
        // One bit per slot: slot 1 gives 1 << 1 = 0x2.
        EXPECT_EQ(g_program.bit_prog, 0x2u);
        EXPECT_EQ(g_program.framenum, c.blocks.size());
        EXPECT_EQ(g_prog_up.framesum, c.blocks.size());
        sim.run(50);
        EXPECT_EQ(g_program.comm, 0) << c.size;
        EXPECT_EQ(g_program.probuf, nullptr);
        // The expected order is 209 to announce, 192 with the file length, one 193 per block and
        // 196 to finish.
        std::vector<int> cmds = {209, 192};
        for (size_t i = 0; i < c.blocks.size(); ++i) cmds.push_back(193);
        cmds.push_back(196);
        EXPECT_EQ(boards[0].cmds, cmds) << c.size;
        EXPECT_EQ(boards[0].blocks, c.blocks) << c.size;
        EXPECT_EQ(boards[0].length, c.size);
        EXPECT_EQ(boards[0].received, program(c.size)) << c.size;
        EXPECT_EQ(g_prog_up.frameno, c.blocks.size());
        EXPECT_EQ(sim.bad_sums, 0);
    }
}

TEST_F(CanProg, AllSlotsWaitForEveryBoardAndALostAcknowledgementDropsThatBoard)
{
    write_program(program(600));   // three blocks
    std::vector<SimBoard> boards(2);
    boards[0].slot = 1;
    boards[1].slot = 2;
    // Slot 2 receives block 1, but its acknowledgement never reaches the main board.
    boards[1].lose.insert({193, 1});
    Sim sim{bus, boards};
    ASSERT_EQ(init_file_program(15, 0), 0);
    EXPECT_EQ(g_program.bit_prog, 0x6u);   // the configured slots with inputs or outputs
    sim.run(30);
    // Block 1 was acknowledged by slot 1 only: the download waits.
    EXPECT_EQ(g_program.comm, 2);
    EXPECT_EQ(g_program.status, 193);
    // Already 2 although block 1 is the one outstanding, as blocks are numbered from 0.
    EXPECT_EQ(g_program.frameno, 2u);
    EXPECT_EQ(g_program.bit_echo, 0x2u);
    // Exactly 5 s must still count as waiting; the further 1000 us below take it over the limit.
    elapse_us(5000000);   // not yet more than 5 s
    sim.run(5);
    EXPECT_EQ(g_program.frameno, 2u);
    elapse_us(1000);
    CaptureStdout();
    sim.run(50);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("program_check_period timeout:bit_prog=0x00000006,bit_echo=0x00000002.\r\n"), std::string::npos);
    // Slot 1 has answered, so the download goes on with it alone and the file is kept. It is
    // deleted only when no board is left, as the next test shows.
    EXPECT_EQ(out.find("下载终止!"), std::string::npos);
    EXPECT_EQ(g_program.comm, 0);
    EXPECT_EQ(boards[0].received, program(600));
    EXPECT_EQ(boards[0].cmds, (std::vector<int>{209, 192, 193, 193, 193, 196}));
    // Slot 2 still hears the messages to all slots; nobody waits for it any more.
    EXPECT_EQ(boards[1].blocks, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g_prog_up.bit_prog, 0x2u);
    EXPECT_TRUE(test_file_exists(root.path(PROG_SB_FILE)));
}

TEST_F(CanProg, SilenceAbandonsTheDownloadAndDeletesTheFile)
{
    struct Case { const char* name; size_t size; bool silent; std::vector<int> cmds; };
    const Case cases[] = {
        {"silent board", 496, true, {}},
        {"empty file: no block, the wait runs out", 0, false, {209, 192}},
    };
    for (const auto& c : cases) {
        // The empty file passes preparation even without a CRC. The board acknowledges 209 and
        // 192, then no block follows that it could answer.
        write_program(program(c.size));
        std::vector<SimBoard> boards(1);
        boards[0].slot = 2;
        boards[0].silent = c.silent;
        Sim sim{bus, boards};
        ASSERT_EQ(init_file_program(2, 0), 0) << c.name;
        sim.run(20);
        EXPECT_EQ(g_program.comm, 2) << c.name;
        elapse_us(5000500);   // the clock moves in 500 us steps
        CaptureStdout();
        sim.run(5);
        std::string out = GetCapturedStdout();
        EXPECT_NE(out.find("下载终止!\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(g_program.comm, 0) << c.name;
        EXPECT_EQ(g_program.probuf, nullptr) << c.name;
        EXPECT_EQ(g_prog_up.bit_prog, 0) << c.name;
        EXPECT_FALSE(test_file_exists(root.path(PROG_SB_FILE))) << c.name;
        EXPECT_EQ(boards[0].cmds, c.cmds) << c.name;
    }
}

TEST_F(CanProg, PreparationErrors)
{
    EXPECT_EQ(init_file_program(1, 0), -1);    // no file
    EXPECT_EQ(init_file_program(1, 5), -1);    // no such row
    std::string bad = program(300);
    // Byte 100 lies inside the CRC range 64..297, so one flipped bit must be noticed.
    bad[100] ^= 1;
    write_program(bad);
    CaptureStdout();
    EXPECT_EQ(init_file_program(1, 0), -4);
    std::string out = GetCapturedStdout();
    // rfind() with position 0 matches only at the start, so this checks the prefix of the output.
    EXPECT_EQ(out.rfind("init_down_program:CRC=", 0), 0u);
    EXPECT_EQ(g_program.comm, 0);
    // The first 64 bytes are not covered.
    std::string head_changed = program(300);
    head_changed[10] ^= 0x55;
    write_program(head_changed);
    EXPECT_EQ(init_file_program(1, 0), 0);
    write_program(std::string(1, 'x'));   // too short to hold its trailer
    CaptureStdout();
    EXPECT_EQ(init_file_program(1, 0), -4);
    GetCapturedStdout();
}

TEST_F(CanProg, MessagesAndAcknowledgementsAreChecked)
{
    uint8_t data[251] = {};
    EXPECT_EQ(slot_program_update_send(1, 193, 0, 251, data), -1);
    // 249 and 250 data bytes pass the message's own bound but exceed a long frame.
    EXPECT_EQ(slot_program_update_send(1, 193, 0, 249, data), -6);
    // 248 data bytes and the 4 bytes before them make 252, the longest that is accepted; 249 would
    // make 253. The two halves of block number 0x0102 differ, so a swapped byte order would show
    // below.
    EXPECT_EQ(slot_program_update_send(1, 193, 0x0102, 248, data), 0);
    _can_isr(0);
    auto frames = TestCanBus::join(bus.peer_drain());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), 252u);
    EXPECT_EQ(frames[0].dst, 1);
    EXPECT_EQ(frames[0].data[2], 1);
    EXPECT_EQ(frames[0].data[3], 2);

    write_program(program(300));
    ASSERT_EQ(init_file_program(1, 0), 0);
    prog_send();   // announce: waiting
    struct Case { const char* name; std::vector<uint8_t> data; int ret; };
    const Case cases[] = {
        {"too short", {209, 0}, -1},
        {"other command", {192, 0, 0, 0}, 0},
        {"byte 2 not zero", {209, 0, 1, 0}, 0},
        {"unknown command", {100, 0, 0, 0}, 0},
    };
    // The cases share one waiting download, so each must leave it untouched for the next. A return
    // of 0 here means ignored, not accepted: bit_echo stays 0.
    for (const auto& c : cases) {
        // The source is slot 1, the board being waited for, so the slot is not what makes these
        // messages fail to count.
        std::vector<uint8_t> f = {192, 0, 1, uint8_t(c.data.size())};
        f.insert(f.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(prog_recv(reinterpret_cast<can_frame_head*>(f.data())), c.ret) << c.name;
        EXPECT_EQ(g_program.status, 209) << c.name;
        EXPECT_EQ(g_program.bit_echo, 0u) << c.name;
    }
}
