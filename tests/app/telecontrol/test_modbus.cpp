// test_modbus.cpp — the Modbus RTU master of a serial channel: options, poll
// commands, request frames, the byte receiver, decoding into the terminal's
// points and events, and the relayed commands with their select-before-operate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iec_comm_priv.h"
#include "lnk_fixture.h"
#include "lnk_priv.h"
#include "modbus.h"
#include "modbus_priv.h"
#include "plat_path.h"
#include "thread_guard.h"

using namespace lnkt;

namespace {

constexpr uint8_t ID3 = (0 + 2) * 32 + 3;   // channel 0, slave 3
constexpr uint8_t ID4 = (0 + 2) * 32 + 4;   // channel 0, slave 4
constexpr uint8_t SW = 7;                   // switch record of the forwarded points

// Inputs 0..7 of slave 3 (input 2 inverted), two values, a counter, three command rows.
Table modbus_table()
{
    Table t;
    for (uint16_t a = 0; a < 8; ++a)
        t.di.push_back({uint16_t(0x0010 + a), SW, ID3, uint8_t(1 + a), uint8_t(a == 2 ? 1 : 0), a});
    t.ac = {Table::acrow(0x4001, SW, 1, ID3, 0x100), Table::acrow(0x4002, SW, 2, ID3, 0x105)};
    t.dd = {Table::acrow(0x6401, SW, 1, ID3, 0)};
    t.dov = {
        {0x6001, 5, ID3, 0x0010, {0, 0}},   // row 0: slot 5, slave 3 point 0x10
        {0x6002, 6, ID3, 0x0011, {0, 0}},   // row 1: slot 6, slave 3 point 0x11
        {0x6003, 8, ID4, 0x0020, {0, 0}},   // row 2: slot 8, slave 4 point 0x20
    };
    return t;
}

class Modbus : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    Table tbl = modbus_table();
    MODBUS* pt = g_tRsIEC[0].as<MODBUS>();

    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1797580800) * S, 100 * S);
        dTCounter.store(1000000);
        soe_ring_clear();
        std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
        std::memset(static_cast<void*>(g_sw), 0, sizeof g_sw);
        tRunPara.dSM2Time = 10;
        tRunPara.dYKTime = 30 * 1600;
        for (int c = 0; c < IEC_UART_NUM; ++c) g_iec_chnl[c].wProtocol.store(IEC_PROTO_NONE);
        tbl.install();
    }
    void TearDown() override
    {
        drop_serial_channels();
        Table::uninstall();
        plat_clock_manual_disable();
        soe_ring_clear();
    }
    // Channel `ch` as a Modbus master with the options text `ini` (none: no file).
    MODBUS* init(const std::string& ini, int ch = 0)
    {
        if (!ini.empty()) {
            EXPECT_TRUE(test_write_file(root.path("/app/data/pcolcfg.ini"), ini));
        }
        tRunPara.tUartPara[ch].wProtocol = IEC_PROTO_MODBUS;
        g_iec_chnl[ch].wProtocol.store(IEC_PROTO_MODBUS);
        g_tRsComm[ch].ptBuf = &g_tRsIEC[ch];
        g_tRsComm[ch].bSend.store(0);
        MODBUS* p = g_tRsIEC[ch].as<MODBUS>();
        modbus_Init(p, ch);
        return p;
    }
    void tick(uint32_t n) { dTCounter.fetch_add(n); }
    void pass()
    {
        modbus_Applay(pt);
        modbus_AutoTimer(pt);
    }
    // The frame the channel would write next ("" none); taken.
    std::string sent(int ch = 0)
    {
        SERIAL_COMM& c = g_tRsComm[ch];
        if (!c.bSend.load()) return "";
        const std::string s = hex(c.sendbuf + 1, c.sendbuf[0]);
        c.bSend.store(0);
        return s;
    }
    // After the time-out, the next request.
    std::string next_request()
    {
        tick(1601);
        pass();
        return sent();
    }
    // Polls until the request `frame` goes out (at most one round of commands).
    bool poll_to(const std::string& frame)
    {
        for (int k = 0; k <= pt->cmdnum; ++k) {
            const std::string s = next_request();
            if (s == frame) return true;
        }
        return false;
    }
    // The slave's answer on the line, after a quiet gap, then one main-loop pass.
    void answer(const Bytes& body, bool crc = true)
    {
        tick(10);
        const Bytes f = crc ? with_crc(body) : body;
        for (uint8_t b : f) modbus_Recv(pt, b);
        pass();
    }
    int events() const { return int(uint16_t(g_soe_queue.head)); }
    EVENT_SAVE last_event() const
    {
        EVENT_SAVE e{};
        const uint16_t last = uint16_t((uint16_t(g_soe_queue.head) + SOE_QUEUE_NUM - 1) % SOE_QUEUE_NUM);
        EXPECT_EQ(soe_slot_read(last, &e), 0);
        return e;
    }
    int64_t ac(int no) const { return g_sw[SW - 1].ac_in[no - 1]; }
    // The next due request: what went out ("" nothing).
    std::string serve()
    {
        tick(1601);
        pass();
        return sent();
    }
    // A master's command on DO row `row`, relayed to this channel.
    void relay(int row, uint8_t ti, uint8_t cot, uint8_t v) { ASSERT_EQ(lnk_master_yk(row, ti, cot, v), 0); }
    // Answer `entry` of relay slot `slot` as "cot" ("" none), taken.
    std::string reply(int slot, int entry)
    {
        LINKYK& s = g_lnk_yk[slot];
        if (!s.flag[entry]) return "";
        s.flag[entry] = 0;
        char t[32];
        std::snprintf(t, sizeof t, "%d/%d", s.data[entry].cot, s.data[entry].v);
        return t;
    }
};

// ---- options ------------------------------------------------------------------------------

TEST_F(Modbus, NoOptionsFileLeavesTheDefaults)
{
    init("");
    EXPECT_NE(console.take().find("error! 无法打开 pcolcfg.ini\r\n"), std::string::npos);
    EXPECT_EQ(pt->type, 7);
    EXPECT_EQ(pt->yxcmd, 2);
    EXPECT_EQ(pt->yccmd, 3);
    EXPECT_EQ(pt->ykcmd, 5);
    EXPECT_EQ(pt->ddcmd, 4);
    EXPECT_EQ(pt->readbit, 0);
    EXPECT_EQ(pt->yxbitbytes, 1);
    EXPECT_EQ(pt->ycbitbytes, 2);
    EXPECT_EQ(pt->ykbitbytes, 2);
    EXPECT_EQ(pt->ddbitbytes, 4);
    EXPECT_EQ(pt->ykval_h, 0xFF00);
    EXPECT_EQ(pt->ykval_f, 0);
    EXPECT_EQ(pt->retrytime, 0u);
    EXPECT_EQ(pt->cmd_dinum, 2);
    EXPECT_EQ(pt->cmd_datnum, 2);
    EXPECT_EQ(pt->yc_rate, 1);
}

TEST_F(Modbus, OptionsApplyInTheirSectionOnly)
{
    struct Case {
        const char* name;
        std::string ini;
        int ch;
        int yc_rate;
        uint32_t retry;
        uint32_t sendint;
    };
    const std::string longline = std::string(120, 'x') + "zzzzzzzzycrate=7\n";
    const Case cases[] = {
        {"own section", "[COM0_MODBUS]\nycrate=10\nretrytime=2\nsendinteraltime=100\n", 0, 10, 3200, 160},
        {"another channel's section", "[COM1_MODBUS]\nycrate=10\n", 0, 1, 0, 0},
        {"every channel", "[MODBUS_ALL]\r\nycrate=0x10\r\n", 3, 16, 0, 0},
        {"a later section ends it", "[COM0_MODBUS]\n[IEC101_LNK_ALL]\nycrate=10\n", 0, 1, 0, 0},
        {"cut at the first blank", "[COM0_MODBUS]\nycrate = 10\n", 0, 0, 0, 0},
        {"a long line is read in pieces", "[COM0_MODBUS]\n" + longline, 0, 7, 0, 0},
        {"last line without line feed", "[COM0_MODBUS]\nycrate=5", 0, 5, 0, 0},
    };
    for (const auto& c : cases) {
        MODBUS m{};
        m.chnl = uint8_t(c.ch);
        m.yc_rate = 1;
        modbus_init_cfg(&m, c.ini.data(), int(c.ini.size()));
        EXPECT_EQ(m.yc_rate, c.yc_rate) << c.name;
        EXPECT_EQ(m.retrytime, c.retry) << c.name;
        EXPECT_EQ(m.sendinteraltime, c.sendint) << c.name;
    }
}

TEST_F(Modbus, KeysAreTestedInOrderAndPerSlaveKeysBecomeEntries)
{
    const std::string ini =
        "[COM0_MODBUS]\nyxcmd=1\nyccmd=4\nykcmd=6\nddcmd=3\nyxreadbit=1\nyxbytes=2\nycbytes=13\nykbytes=2\n"
        "ddbytes=2\nykval_h=0x1234\nykval_f=0x0001\ncoiladdr=0x0A\ncmd_dinum=1\ncmd_datnum=1\ndat_dir=1\n"
        "ycdi_slave3=0x100\nyxnum_slave12=9\nyxbit_slave3=0\nsendaddr_slave3=0x20\ndddi=5\n";
    MODBUS m{};
    modbus_init_cfg(&m, ini.data(), int(ini.size()));
    EXPECT_EQ(m.yxcmd, 1);
    EXPECT_EQ(m.yccmd, 4);
    EXPECT_EQ(m.ykcmd, 6);
    EXPECT_EQ(m.ddcmd, 3);
    EXPECT_EQ(m.readbit, 1);
    EXPECT_EQ(m.yxbitbytes, 2);
    EXPECT_EQ(m.ycbitbytes, 13);
    EXPECT_EQ(m.ddbitbytes, 2);
    EXPECT_EQ(m.ykval_h, 0x1234);
    EXPECT_EQ(m.ykval_f, 1);
    EXPECT_EQ(m.coiladdr, 0x0A);
    EXPECT_EQ(m.cmd_dinum, 1);
    EXPECT_EQ(m.cmd_datnum, 1);
    EXPECT_EQ(m.dat_dir, 1);
    struct Inf {
        uint16_t slave;
        uint8_t type;
        uint32_t val;
    };
    const Inf want[] = {{3, 0x21, 0x100}, {12, 0x12, 9}, {3, 0x13, 0}, {3, 0x04, 0x20}, {0, 0x41, 5}};
    ASSERT_EQ(m.infnum, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.tinf[i].slaveaddr, want[i].slave) << i;
        EXPECT_EQ(m.tinf[i].type, want[i].type) << i;
        EXPECT_EQ(m.tinf[i].val, want[i].val) << i;
    }
    EXPECT_EQ(_getslaveaddr("ycdi_slave3=0x100"), 3);
    EXPECT_EQ(_getslaveaddr("ycdi_slave27=1"), 27);
    EXPECT_EQ(_getslaveaddr("ycdi=1"), 0);
}

TEST_F(Modbus, TheTwoHundredthEntryIsOverwrittenByFurtherOnes)
{
    std::string ini = "[MODBUS_ALL]\n";
    for (int i = 0; i < 205; ++i) ini += "ycdi_slave3=" + std::to_string(i) + "\n";
    MODBUS m{};
    modbus_init_cfg(&m, ini.data(), int(ini.size()));
    EXPECT_EQ(m.infnum, 200);
    EXPECT_EQ(m.tinf[199].val, 204u);
    EXPECT_EQ(m.tinf[198].val, 198u);
}

// ---- poll commands and requests ---------------------------------------------------------------

TEST_F(Modbus, CommandsPerKindAndTheirRequests)
{
    init("[COM0_MODBUS]\nyxreadbit=1\n");
    ASSERT_EQ(pt->cmdnum, 3);
    EXPECT_NE(console.take().find("chnl=0 addr=3 sendaddr=3 di=0100 cmd=3 num=6 type=2 bitbytes=2 readbit=0\r\n"),
              std::string::npos);
    // The first request after the start takes the second command.
    EXPECT_EQ(next_request(), "03 03 01 00 00 06 C5 D6");
    EXPECT_EQ(pt->slaveaddr.load(), 3);
    EXPECT_EQ(pt->readdi, 0x100);
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(next_request(), "03 04 00 00 00 02 70 29");
    answer({3, 4, 4, 0, 0, 1, 0x2C});
    EXPECT_EQ(next_request(), "03 02 00 00 00 08 78 2E");
}

TEST_F(Modbus, CommandShapes)
{
    struct Case {
        const char* name;
        std::string ini;
        std::vector<di_table> di;
        std::vector<ac_table> ac;
        uint8_t kind;
        uint16_t di0, num;
        uint8_t readbit;
        uint16_t sendaddr;
    };
    const Case cases[] = {
        {"values at 0x100 and 0x105: span", "", {}, {Table::acrow(1, SW, 1, ID3, 0x100), Table::acrow(2, SW, 2, ID3, 0x105)},
         2, 0x100, 6, 0, 3},
        {"width 4 doubles the quantity", "[MODBUS_ALL]\nycbytes=4\n", {},
         {Table::acrow(1, SW, 1, ID3, 0x10), Table::acrow(2, SW, 2, ID3, 0x11)}, 2, 0x10, 4, 0, 3},
        {"width 13 doubles the quantity", "[MODBUS_ALL]\nycbytes=13\n", {}, {Table::acrow(1, SW, 1, ID3, 0x10)}, 2,
         0x10, 2, 0, 3},
        {"bit-packed inputs from 0x20: registers", "[MODBUS_ALL]\nyxreadbit=1\n",
         {{1, SW, ID3, 1, 0, 0x20}, {2, SW, ID3, 2, 0, 0x3F}}, {}, 1, 2, 2, 1, 3},
        {"bit-packed inputs from 0: not divided", "[MODBUS_ALL]\nyxreadbit=1\n",
         {{1, SW, ID3, 1, 0, 0}, {2, SW, ID3, 2, 0, 9}}, {}, 1, 0, 10, 1, 3},
        {"a slave's own bit-packed flag", "[MODBUS_ALL]\nyxbit_slave3=1\n", {{1, SW, ID3, 1, 0, 0x20}}, {}, 1, 2, 1,
         1, 3},
        {"start address and quantity of the slave", "[MODBUS_ALL]\nycdi_slave3=0x200\nycnum_slave3=20\n", {},
         {Table::acrow(1, SW, 1, ID3, 0x100)}, 2, 0x200, 20, 0, 3},
        {"another slave's options do not apply", "[MODBUS_ALL]\nycdi_slave4=0x200\n", {},
         {Table::acrow(1, SW, 1, ID3, 0x100)}, 2, 0x100, 1, 0, 3},
        {"send address", "[MODBUS_ALL]\nsendaddr_slave3=0x21\n", {}, {Table::acrow(1, SW, 1, ID3, 0x100)}, 2, 0x100, 1,
         0, 0x21},
        {"rows more than the span", "", {}, {Table::acrow(1, SW, 1, ID3, 0x5), Table::acrow(2, SW, 2, ID3, 0x5)}, 2, 5,
         2, 0, 3},
    };
    for (const auto& c : cases) {
        tbl_link_exit();
        tbl = Table{};
        tbl.di = c.di;
        tbl.ac = c.ac;
        tbl.install();
        std::remove(root.path("/app/data/pcolcfg.ini").c_str());
        init(c.ini);
        ASSERT_EQ(pt->cmdnum, 1) << c.name;
        const MODBUS_CMD_DEF& m = pt->tcmd[0];
        EXPECT_EQ(m.type, c.kind) << c.name;
        EXPECT_EQ(m.di, c.di0) << c.name;
        EXPECT_EQ(m.num, c.num) << c.name;
        EXPECT_EQ(m.readbit, c.readbit) << c.name;
        EXPECT_EQ(m.sendaddr, c.sendaddr) << c.name;
        EXPECT_EQ(m.slaveaddr, 3) << c.name;
    }
}

TEST_F(Modbus, OtherChannelsAndSlaveZeroAreNotPolled)
{
    tbl_link_exit();
    tbl = Table{};
    tbl.ac = {Table::acrow(1, SW, 1, (1 + 2) * 32 + 3, 0x100), Table::acrow(2, SW, 2, 2 * 32 + 0, 0x100),
              Table::acrow(3, SW, 3, 1, 0x100)};
    tbl.install();
    init("");
    EXPECT_EQ(pt->cmdnum, 0);
    tick(5000);
    pass();
    EXPECT_EQ(sent(), "");
}

TEST_F(Modbus, ThirtyTwoSlavesAKind)
{
    // Channel 0 has link ids 64..95: slaves 1..31 fit; the 32-slave limit is kept
    // per kind and never written past.
    tbl_link_exit();
    tbl = Table{};
    for (int s = 1; s <= 31; ++s) tbl.ac.push_back(Table::acrow(uint16_t(s), SW, 1, uint8_t(64 + s), 0x100));
    for (int s = 1; s <= 31; ++s) tbl.dd.push_back(Table::acrow(uint16_t(s), SW, 1, uint8_t(64 + s), 0x0));
    tbl.install();
    init("");
    EXPECT_EQ(pt->cmdnum, 62);
}

TEST_F(Modbus, ChannelsAboveFiveCarryNoForwardedPoints)
{
    init("", 6);
    EXPECT_EQ(g_tRsIEC[6].as<MODBUS>()->cmdnum, 0);
    EXPECT_NE(console.take().find("modbus_init(channel=6): "), std::string::npos);
}

TEST_F(Modbus, ShortFieldsAndTheSendAddressInRequests)
{
    init("[COM0_MODBUS]\ncmd_dinum=1\ncmd_datnum=1\nsendaddr_slave3=0x21\n");
    const Bytes req = with_crc({0x21, 3, 0x00, 6});
    EXPECT_EQ(next_request(), hex(req));
}

// ---- receiver ---------------------------------------------------------------------------------

TEST_F(Modbus, BadCrcIsReportedAndKeepsTheValues)
{
    init("[COM0_MODBUS]\nycrate=10\n");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A});
    EXPECT_EQ(ac(1), 100 * 6553);
    EXPECT_EQ(ac(2), 10 * 6553);
    console.take();
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    Bytes bad = with_crc({3, 3, 12, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B});
    bad.back() ^= 0xFF;
    answer(bad, false);
    EXPECT_NE(console.take().find("\r\n modbus 接收报文crc校验错误 !\r\n"), std::string::npos);
    EXPECT_EQ(ac(1), 100 * 6553);
    EXPECT_EQ(ac(2), 10 * 6553);
    // Nothing more until the time-out.
    tick(1500);
    pass();
    EXPECT_EQ(sent(), "");
    tick(101);
    pass();
    EXPECT_NE(sent(), "");
}

TEST_F(Modbus, ExceptionAnswerToAPollIsDroppedAndThePollWaitsTheTimeOut)
{
    init("");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 0x83, 2});
    EXPECT_EQ(pt->bRecvOk, 0);
    tick(1589);
    pass();
    EXPECT_EQ(sent(), "");
    tick(2);
    pass();
    EXPECT_NE(sent(), "");
}

TEST_F(Modbus, NothingIsSentOverAnAwaitedAnswerAndTheDefaultTimeOutIsOneSecond)
{
    init("[COM0_MODBUS]\nretrytime=0\n");
    ASSERT_NE(next_request(), "");
    for (int k = 0; k < 15; ++k) {
        tick(100);
        pass();
        EXPECT_EQ(sent(), "") << k;
    }
    tick(101);
    pass();
    EXPECT_NE(sent(), "");
}

TEST_F(Modbus, AnswerFromAnotherAddressIsIgnored)
{
    init("");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({4, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ac(1), 0);
    EXPECT_EQ(pt->bRecvOk, 0);
}

TEST_F(Modbus, TheQuietGuardStartsAtTheReceiversOwnResets)
{
    init("");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    const Bytes good = with_crc({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A bad first byte resets the receiver: bytes within 8 ticks of it are dropped.
    tick(10);
    modbus_Recv(pt, 0x55);
    for (uint8_t b : good) modbus_Recv(pt, b);
    EXPECT_EQ(pt->bData.load(), 0);
    // After 8 quiet ticks the answer is taken.
    tick(8);
    for (uint8_t b : good) modbus_Recv(pt, b);
    EXPECT_EQ(pt->bData.load(), 1);
    // The main loop handles it 8 ticks after its end and sends the next request a
    // tick later; an answer at once is taken: the main loop's handling does not
    // restart the guard, only the frame end does.
    tick(8);
    modbus_Applay(pt);
    EXPECT_EQ(ac(1), 100 * 65536);
    tick(1);
    modbus_AutoTimer(pt);
    ASSERT_EQ(sent(), "03 04 00 00 00 02 70 29");
    for (uint8_t b : with_crc({3, 4, 4, 0, 0, 1, 0x2C})) modbus_Recv(pt, b);
    EXPECT_EQ(pt->bData.load(), 1);
    pass();
    EXPECT_FLOAT_EQ(g_sw[SW - 1].dd[0].fv, 300.0f);
}

// The receiver stamps its reset with a tick it reads itself, so the stamp can be
// later than the tick the main loop read for its pass (the answer ended while
// the pass ran): such a stamp has not been quiet at all. A table of the pass's
// tick and the stamp's offset from it, across the counter's wrap too.
TEST_F(Modbus, TheQuietTimeIsTheSignedTimeSinceTheStamp)
{
    const int32_t G = int32_t(MODBUS_GUARD_TICKS);
    struct Case { const char* name; uint32_t now; int32_t offset; bool sent; };
    const Case cases[] = {
        {"a tick after the pass", 1000000, +1, false},
        {"the guard after the pass", 1000000, +G, false},
        {"at the pass", 1000000, 0, false},
        {"a tick before", 1000000, -1, false},
        {"a tick short of the guard", 1000000, -(G - 1), false},
        {"the guard before", 1000000, -G, true},
        {"a tick more than the guard", 1000000, -(G + 1), true},
        {"half the counter's range before", 1000000, -0x7FFFFFFF, true},
        {"a tick after, the counter just wrapped", 2, +1, false},
        {"a tick short of the guard across the wrap", 2, -(G - 1), false},
        {"the guard before across the wrap", 2, -G, true},
        {"a tick after, the counter about to wrap", 0xFFFFFFFFu, +1, false},
    };
    for (const auto& c : cases) {
        dTCounter.store(c.now - 1601);
        init("");
        tick(1601);   // the first poll is due
        pt->dWaitTime.store(c.now + uint32_t(c.offset));
        modbus_AutoTimer(pt);
        EXPECT_EQ(sent() != "", c.sent) << c.name;
    }
}

// A slave that stays silent never resets the receiver: its last stamp grows as
// old as the silence, 2^31 ticks (15.5 days) and 2^32 ticks (31 days) and more,
// and the line stays quiet for every request until the receiver stamps anew.
TEST_F(Modbus, AStampOnceQuietStaysQuietHoweverOldItGrows)
{
    init("");
    ASSERT_NE(next_request(), "");
    const uint32_t stamp = pt->dWaitTime.load();
    struct Step { const char* name; uint32_t ticks; };
    const Step steps[] = {
        {"2^31 ticks after the stamp", 0x80000000u - 1601 - MODBUS_GUARD_TICKS},
        {"2^31 + 1", 1},
        {"2^32 - 1: the stamp a tick after the clock", 0x7FFFFFFEu},
        {"2^32: the stamp at the clock", 1},
        {"2^32 + 1", 1},
        {"2^32 + 2^31", 0x7FFFFFFFu},
    };
    for (const auto& s : steps) {
        tick(s.ticks);
        // A request is due (the last one went out an answer time-out ago), so
        // the quiet alone decides.
        pt->dsendtime = dTCounter.load() - 1601;
        modbus_AutoTimer(pt);
        EXPECT_NE(sent(), "") << s.name;
        EXPECT_EQ(pt->dWaitTime.load(), stamp) << s.name;
    }
    // A new reset, a tick after the pass's clock, is not quiet.
    tick(1601);
    pt->dWaitTime.store(dTCounter.load() + 1);
    modbus_AutoTimer(pt);
    EXPECT_EQ(sent(), "");
    tick(MODBUS_GUARD_TICKS + 1);
    pass();
    EXPECT_NE(sent(), "");
}

TEST_F(Modbus, AStaleHalfFrameIsForgottenAtTheNextRequest)
{
    init("");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    tick(10);
    for (uint8_t b : Bytes{3, 3, 12, 0}) modbus_Recv(pt, b);
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ac(1), 100 * 65536);
}

TEST_F(Modbus, WhileAnAnswerWaitsBytesAreDropped)
{
    init("");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    tick(10);
    for (uint8_t b : with_crc({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) modbus_Recv(pt, b);
    ASSERT_EQ(pt->bData.load(), 1);
    const Bytes copy(pt->recvbuf, pt->recvbuf + 17);
    for (uint8_t b : with_crc({3, 3, 12, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) modbus_Recv(pt, b);
    EXPECT_EQ(Bytes(pt->recvbuf, pt->recvbuf + 17), copy);
    pass();
    EXPECT_EQ(ac(1), 100 * 65536);
}

// ---- decoding ------------------------------------------------------------------------------

TEST_F(Modbus, ValueWidthsAndByteOrder)
{
    struct Case {
        const char* name;
        std::string ini;
        Bytes data;     // the data bytes of the answer for the values at 0x100..
        int64_t v1;     // value at 0x100 (Q16)
    };
    const Case cases[] = {
        {"16 bits unsigned", "", {0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, int64_t(0xFFFE) * 65536},
        {"16 bits low byte first", "dat_dir=1\n", {0x64, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, int64_t(100) * 65536},
        {"32 bits signed", "ycbytes=4\n", {0xFF, 0xFF, 0xFF, 0x9C, 0, 0, 0, 0, 0, 0, 0, 0}, int64_t(-100) * 65536},
        {"32 bits low byte first", "ycbytes=4\ndat_dir=1\n", {0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         int64_t(300) * 65536},
        {"float truncated", "ycbytes=13\n", {0x42, 0xC9, 0x99, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0}, int64_t(100) * 65536},
        {"rate 10", "ycrate=10\n", {0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, int64_t(100) * 6553},
        {"rate 0 means 1", "ycrate=0\n", {0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, int64_t(100) * 65536},
    };
    for (const auto& c : cases) {
        std::remove(root.path("/app/data/pcolcfg.ini").c_str());
        std::memset(static_cast<void*>(g_sw), 0, sizeof g_sw);
        init("[COM0_MODBUS]\n" + c.ini);
        // Only the value command exists for the value-only table.
        Bytes body{3, 3, uint8_t(c.data.size())};
        body.insert(body.end(), c.data.begin(), c.data.end());
        ASSERT_NE(next_request(), "") << c.name;
        while (pt->tcmd[pt->bCurrent].type != MODBUS_KIND_AC) ASSERT_NE(next_request(), "") << c.name;
        answer(body);
        EXPECT_EQ(ac(1), c.v1) << c.name;
    }
}

TEST_F(Modbus, CounterValuesAreStoredAsFloatAndTheirChangeFlagCleared)
{
    init("");
    g_sw[SW - 1].dd[0].bchanged = 1;
    ASSERT_TRUE(poll_to("03 04 00 00 00 02 70 29"));
    answer({3, 4, 4, 0, 0, 1, 0x2C});
    EXPECT_FLOAT_EQ(g_sw[SW - 1].dd[0].fv, 300.0f);
    EXPECT_EQ(g_sw[SW - 1].dd[0].bchanged, 0);
}

TEST_F(Modbus, RowsOutsideTheRecordsAreSkipped)
{
    tbl_link_exit();
    tbl = Table{};
    tbl.ac = {Table::acrow(1, 40, 1, ID3, 0), Table::acrow(2, SW, 0, ID3, 1), Table::acrow(3, SW, 46, ID3, 2),
              Table::acrow(4, 0, 40, ID3, 3), Table::acrow(5, SW, 45, ID3, 4), Table::acrow(6, 0, 39, ID3, 5)};
    tbl.dd = {Table::acrow(1, 40, 1, ID3, 0), Table::acrow(2, SW, 0, ID3, 1), Table::acrow(3, SW, 33, ID3, 2),
              Table::acrow(4, 0, 1, ID3, 3), Table::acrow(5, SW, 32, ID3, 4)};
    tbl.di = {{1, 40, ID3, 1, 0, 0}, {2, SW, ID3, 0, 0, 1}, {3, SW, ID3, 1, 0, 2}};
    tbl.install();
    init("");
    ASSERT_EQ(pt->cmdnum, 3);
    const Bytes before8(reinterpret_cast<const uint8_t*>(&g_sw[SW]), reinterpret_cast<const uint8_t*>(&g_sw[SW + 1]));
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(next_request(), "");
        const MODBUS_CMD_DEF& c = pt->tcmd[pt->bCurrent];
        if (c.type == MODBUS_KIND_DI) answer({3, 2, 3, 1, 1, 1});
        else if (c.type == MODBUS_KIND_AC) answer({3, 3, 12, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6});
        else answer({3, 4, 20, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5});
    }
    EXPECT_EQ(g_sw[SW - 1].ac_in[44], 5 * 65536);
    EXPECT_EQ(g_sw_pub.ac_in[38], 6 * 65536);
    EXPECT_FLOAT_EQ(g_sw[SW - 1].dd[31].fv, 5.0f);
    EXPECT_EQ(sw_di_get(SW, 1), 2);
    EXPECT_EQ(std::memcmp(before8.data(), &g_sw[SW], before8.size()), 0);
}

TEST_F(Modbus, InputUnitsBitPackedAndByteWise)
{
    struct Case {
        const char* name;
        std::string ini;
        Bytes body;
        std::vector<int> states;   // inputs 0..7 (indexno 1..8)
    };
    const Case cases[] = {
        {"8 inputs a byte", "yxreadbit=1\n", {3, 2, 1, 0x05}, {2, 1, 2, 1, 1, 1, 1, 1}},
        {"16 inputs a word, high byte first", "yxreadbit=1\nyxbytes=2\n", {3, 2, 2, 0x00, 0x81},
         {2, 1, 1, 1, 1, 1, 1, 2}},
        {"16 inputs a word, low byte first", "yxreadbit=1\nyxbytes=2\ndat_dir=1\n", {3, 2, 2, 0x81, 0x00},
         {2, 1, 1, 1, 1, 1, 1, 2}},
        {"a byte per input", "", {3, 2, 8, 1, 0, 0, 1, 0, 0, 0, 1}, {2, 1, 1, 2, 1, 1, 1, 2}},
        {"only the counted bytes", "", {3, 2, 2, 1, 1}, {2, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::remove(root.path("/app/data/pcolcfg.ini").c_str());
        std::memset(static_cast<void*>(g_sw), 0, sizeof g_sw);
        init("[COM0_MODBUS]\n" + c.ini);
        ASSERT_NE(next_request(), "") << c.name;
        while (pt->tcmd[pt->bCurrent].type != MODBUS_KIND_DI) ASSERT_NE(next_request(), "") << c.name;
        answer(c.body);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(sw_di_get(SW, i + 1), c.states[i]) << c.name << " input " << i;
    }
}

TEST_F(Modbus, InputEventsFromTheSecondAnswerInvertedOnceOnInvertedRows)
{
    init("[COM0_MODBUS]\nyxreadbit=1\n");
    const std::string req = "03 02 00 00 00 08 78 2E";
    ASSERT_TRUE(poll_to(req));
    const int e0 = events();
    answer({3, 2, 1, 0x01});
    EXPECT_EQ(events(), e0);   // the first answer only sets the states
    EXPECT_EQ(sw_di_get(SW, 1), 2);
    ASSERT_TRUE(poll_to(req));
    answer({3, 2, 1, 0x01});
    EXPECT_EQ(events(), e0);   // unchanged
    struct Step {
        const char* name;
        uint8_t bits;
        uint16_t cp;
        int state;   // the stored state of the input
        int event;   // the event's value
    };
    const Step steps[] = {
        {"input 2 on, inverted row", 0x05, 0x0012, 2, 1},
        {"input 2 off, inverted row", 0x01, 0x0012, 1, 2},
        {"input 0 off, plain row", 0x00, 0x0010, 1, 1},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(poll_to(req)) << s.name;
        const int before = events();
        answer({3, 2, 1, s.bits});
        ASSERT_EQ(events(), uint16_t(before + 1)) << s.name;
        const EVENT_SAVE e = last_event();
        EXPECT_EQ(e.es_ev.ev_type & SOE_TYPE_MASK, SOE_TYPE_LNK) << s.name;
        EXPECT_EQ(e.es_ev.ev_code, s.cp) << s.name;
        EXPECT_EQ(e.es_ev.ev_value, s.event) << s.name;
    }
    EXPECT_EQ(sw_di_get(SW, 3), 1);
}

TEST_F(Modbus, CommFaultAfterThreeTimeOutsWithoutValidAnswer)
{
    init("");
    EXPECT_EQ(modbus_comm_fault(pt), 0);
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (int k = 0; k < 47; ++k) {
        tick(100);
        pass();
        sent();
    }
    EXPECT_EQ(modbus_comm_fault(pt), 0);
    for (int k = 0; k < 2; ++k) {
        tick(100);
        pass();
        sent();
    }
    EXPECT_EQ(modbus_comm_fault(pt), 1);
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(modbus_comm_fault(pt), 0);
}

// The fault holds for as long as the slaves stay silent, past the 2^32 ticks
// (31 days) after which the age of the last valid answer would wrap.
TEST_F(Modbus, CommFaultHoldsThroughTheCountersWrap)
{
    init("");
    tick(3 * 1600 + 1);
    pass();
    sent();
    ASSERT_EQ(modbus_comm_fault(pt), 1);
    struct Step { const char* name; uint32_t ticks; };
    const Step steps[] = {
        {"2^31 ticks later", 0x80000000u},
        {"2^32 ticks later: the fault's limit less a tick after the last answer", 0x7FFFFFFEu},
        {"the limit", 1},
        {"a second later", 1600},
    };
    for (const auto& s : steps) {
        tick(s.ticks);
        pass();
        sent();
        EXPECT_EQ(modbus_comm_fault(pt), 1) << s.name;
    }
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(modbus_comm_fault(pt), 0) << "a valid answer clears it";
}

// A slave's points are current once each of its polls has been answered, and
// stay so over two unanswered polls in a row; the third loses its link until
// every poll has been answered again. Each slave has its own mark.
TEST_F(Modbus, ASlavesPointsAreCurrentFromItsAnsweredPollsToThreeMissedInARow)
{
    tbl.di.push_back({0x0030, SW, ID4, 20, 0, 0});
    tbl.install();
    tbl_link_set_current(ID3, 1);   // a mark left from before the channel started
    init("");
    // Polls in turn: inputs of slave 4, registers, counters and inputs of slave 3.
    ASSERT_EQ(pt->cmdnum, 4);
    EXPECT_EQ(tbl_link_current(ID3), 0);
    EXPECT_EQ(tbl_link_current(ID4), 0);
    const int events0 = events();
    // The next poll; answered when it goes to `answering` (0: any slave).
    auto poll = [&](int answering) {
        const std::string req = next_request();
        ASSERT_GE(req.size(), 5u);
        const uint8_t slave = uint8_t(std::stoi(req.substr(0, 2), nullptr, 16));
        const uint8_t fc = uint8_t(std::stoi(req.substr(3, 2), nullptr, 16));
        if (answering != 0 && slave != answering) return;
        if (fc == 2) answer({slave, 2, 1, 0x01});
        else if (fc == 3) answer({slave, 3, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        else answer({slave, 4, 4, 0, 0, 0, 1});
    };
    poll(0);
    EXPECT_EQ(tbl_link_current(ID4), 1) << "slave 4's one poll answered";
    poll(0);
    poll(0);
    EXPECT_EQ(tbl_link_current(ID3), 0) << "two of slave 3's three polls answered";
    poll(0);
    EXPECT_EQ(tbl_link_current(ID3), 1);
    // Slave 4 falls silent: its third unanswered poll in a row loses its link.
    for (int k = 0; k < 8; ++k) poll(3);
    EXPECT_EQ(tbl_link_current(ID4), 1) << "two polls missed";
    poll(3);
    EXPECT_EQ(tbl_link_current(ID4), 1);
    poll(3);
    EXPECT_EQ(tbl_link_current(ID4), 0) << "three polls missed";
    EXPECT_EQ(tbl_link_current(ID3), 1);
    // Slave 3 misses two polls in a row and answers the third: it stays current.
    for (int k = 0; k < 3; ++k) poll(0);
    EXPECT_EQ(tbl_link_current(ID4), 1) << "answered again";
    for (int k = 0; k < 3; ++k) next_request();
    ASSERT_EQ(pt->tcmd[pt->bCurrent].slaveaddr, 3);
    answer({3, 2, 1, 0x01});
    EXPECT_EQ(tbl_link_current(ID3), 1);
    EXPECT_EQ(events(), events0) << "no event for a lost or refreshed slave";
}

TEST_F(Modbus, TheChannelManagerRunsTheEngineAndKeepsEvent1195)
{
    tRunPara.tUartPara[0].wProtocol = IEC_PROTO_MODBUS;
    g_iec_chnl[0].wProtocol.store(IEC_PROTO_MODBUS);
    g_tRsComm[0].ptBuf = &g_tRsIEC[0];
    ASSERT_NE(g_iec_engine[IEC_PROTO_MODBUS].init, nullptr);
    g_iec_engine[IEC_PROTO_MODBUS].init(&g_tRsIEC[0], 0);
    EXPECT_EQ(pt->cmdnum, 3);
    EXPECT_EQ(g_iec_engine[IEC_PROTO_MODBUS].app(&g_tRsIEC[0], 0), 0);
    tick(3 * 1600 + 1);
    EXPECT_EQ(g_iec_engine[IEC_PROTO_MODBUS].app(&g_tRsIEC[0], 0), 1);
    EXPECT_EQ(lnk_get_ch_head(ID3), &pt->yk_send_flag);
}

// ---- relayed commands -----------------------------------------------------------------------

TEST_F(Modbus, SelectThenExecuteWritesOnceAndAnswersSevenAndTen)
{
    struct Case {
        const char* name;
        uint8_t ti, sel, exe;
        Bytes frame;
    };
    const Case cases[] = {
        {"single on", 45, 0x81, 0x01, {3, 5, 0, 0x10, 0xFF, 0x00}},
        {"single off", 45, 0x80, 0x00, {3, 5, 0, 0x10, 0x00, 0x00}},
        {"double on", 46, 0x82, 0x02, {3, 5, 0, 0x10, 0xFF, 0x00}},
        {"double off", 46, 0x81, 0x01, {3, 5, 0, 0x10, 0x00, 0x00}},
    };
    EXPECT_EQ(hex(with_crc(cases[0].frame)), "03 05 00 10 FF 00 8C 1D");
    EXPECT_EQ(hex(with_crc(cases[1].frame)), "03 05 00 10 00 00 CD ED");
    for (const auto& c : cases) {
        std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
        init("");
        relay(0, c.ti, 6, c.sel);
        EXPECT_EQ(pt->yk_send_flag, 1u << 5) << c.name;
        EXPECT_EQ(serve(), "") << c.name;   // the select stays local
        EXPECT_EQ(reply(5, 1), "7/" + std::to_string(c.sel)) << c.name;
        EXPECT_EQ(pt->tyk.yk_st, 1) << c.name;
        relay(0, c.ti, 6, c.exe);
        EXPECT_EQ(serve(), hex(with_crc(c.frame))) << c.name;
        EXPECT_EQ(pt->tyk.yk_st, 2) << c.name;
        EXPECT_EQ(reply(5, 1), "") << c.name;
        answer(c.frame);   // the echo confirms and terminates
        EXPECT_EQ(reply(5, 1), "7/" + std::to_string(c.exe)) << c.name;
        EXPECT_EQ(reply(5, 2), "10/" + std::to_string(c.exe)) << c.name;
        EXPECT_EQ(pt->tyk.yk_st, 0) << c.name;
    }
    EXPECT_NE(console.take().find("级联遥控上行:(ch=67,cp_s=0010,cp_m=6001,ti=2e,cot=0a,v=01)"), std::string::npos);
}

// A pass that takes an answer just after its end and has a write due sends
// the write only once the line has been quiet for the guard time: an echo
// that comes back at once would otherwise fall into the guard and be lost.
TEST_F(Modbus, AWriteWaitsTheQuietGuardAfterTheLastAnswer)
{
    init("");
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "7/129");
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    relay(0, 45, 6, 0x01);
    // The answer ends 2 ticks before the main loop's pass, whose handling of it
    // takes a tick (a loaded machine).
    tick(1601);
    for (uint8_t b : with_crc({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) modbus_Recv(pt, b);
    tick(2);
    modbus_Applay(pt);
    EXPECT_EQ(ac(1), 100 * 65536);
    tick(1);
    modbus_AutoTimer(pt);
    EXPECT_EQ(sent(), "") << "within the guard";
    tick(5);
    pass();
    ASSERT_EQ(sent(), "03 05 00 10 FF 00 8C 1D");
    // The echo at once is taken.
    for (uint8_t b : with_crc({3, 5, 0, 0x10, 0xFF, 0x00})) modbus_Recv(pt, b);
    pass();
    EXPECT_EQ(reply(5, 1), "7/1");
    EXPECT_EQ(reply(5, 2), "10/1");
}

TEST_F(Modbus, RefusedSelectsExecutesAndCancels)
{
    init("");
    // A second select while one is active: refused and the selection cleared.
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "7/129");
    relay(1, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(6, 1), "71/129");
    EXPECT_EQ(pt->tyk.yk_st, 0);
    // An execute without the selection: refused, nothing written.
    relay(0, 45, 6, 0x01);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "71/1");
    // An execute whose value differs from the selection: refused.
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "7/129");
    relay(0, 45, 6, 0x00);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "71/0");
    // An execute of another point than the selected one: refused.
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    reply(5, 1);
    relay(1, 45, 6, 0x01);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(6, 1), "71/1");
    // A cancel (with or without the select bit) without a selection: 73; with
    // one: 9 and the selection cleared.
    relay(0, 45, 8, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "73/129");
    EXPECT_EQ(pt->tyk.yk_st, 0);
    relay(0, 45, 8, 0x01);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "73/1");
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    reply(5, 1);
    relay(0, 45, 8, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "9/129");
    EXPECT_EQ(pt->tyk.yk_st, 0);
}

TEST_F(Modbus, ASelectTimesOutAfterTheSelectTime)
{
    init("");
    tRunPara.dYKTime = 1600;
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    reply(5, 1);
    EXPECT_NE(serve(), "");   // a poll; the selection is now older than the select time
    EXPECT_EQ(pt->tyk.yk_st, 3);
    // A new selection is accepted in state 3.
    relay(0, 45, 6, 0x81);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "7/129");
    EXPECT_EQ(pt->tyk.yk_st, 1);
    // A timed-out selection cannot be executed.
    EXPECT_NE(serve(), "");
    EXPECT_EQ(pt->tyk.yk_st, 3);
    relay(0, 45, 6, 0x01);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(reply(5, 1), "71/1");
}

// The tick counter runs on in its own thread while a pass serves selects: the
// pass that makes a selection never finds it older than the select time. The
// passes go on until the answer comes or a pass starts with the counter past
// ten polling gaps (the answer was due): how many passes that takes is the
// scheduler's business. A ticker not run for a minute fails, named as such.
TEST_F(Modbus, ASelectionIsNotExpiredByThePassThatMadeIt)
{
    init("");
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) dTCounter.fetch_add(1);
    });
    JoinGuard join_ticker(ticker, [&] { stop.store(true); });
    constexpr uint32_t due = 10 * 1601;   // ten gaps of the next request's time
    int expired = 0;
    const int selects = 300;
    for (int k = 0; k < selects; ++k) {
        pt->tyk = REMOTEYKSTATUS{};
        relay(0, 45, 6, 0x81);
        const uint32_t t0 = dTCounter.load();
        const auto wall = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string r;
        uint32_t moved = 0;   // ticks before the last pass began
        while (r.empty() && moved <= due && std::chrono::steady_clock::now() < wall) {
            moved = dTCounter.load() - t0;
            sent();
            pass();
            r = reply(5, 1);
        }
        ASSERT_EQ(r, "7/129") << "select " << k << ", " << moved << " ticks"
                              << (moved <= due ? ": the tick thread did not run for a minute" : "");
        if (pt->tyk.yk_st != 1) ++expired;
    }
    stop.store(true);
    ticker.join();
    EXPECT_EQ(expired, 0) << "of " << selects << " selections confirmed, expired in the pass that made them";
}

TEST_F(Modbus, ExceptionOrSilenceAnswersSeventyOneAndClearsTheSelection)
{
    EXPECT_EQ(hex(with_crc({3, 0x85, 2})), "03 85 02 62 91");
    for (const bool silence : {false, true}) {
        std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
        init("");
        relay(0, 45, 6, 0x81);
        EXPECT_EQ(serve(), "");
        reply(5, 1);
        relay(0, 45, 6, 0x01);
        ASSERT_EQ(serve(), "03 05 00 10 FF 00 8C 1D");
        if (silence) {
            tick(1500);
            pass();
            EXPECT_EQ(reply(5, 1), "");
            tick(101);
            pass();
            sent();
        } else {
            answer({3, 0x85, 2});
        }
        EXPECT_EQ(reply(5, 1), "71/1") << silence;
        EXPECT_EQ(reply(5, 2), "") << silence;
        EXPECT_EQ(pt->tyk.yk_st, 0) << silence;
        // The next select is accepted.
        relay(0, 45, 6, 0x81);
        EXPECT_EQ(serve(), "") << silence;
        EXPECT_EQ(reply(5, 1), "7/129") << silence;
    }
}

TEST_F(Modbus, ExceptionAnswerOfAnotherWriteFunctionIsKept)
{
    init("[COM0_MODBUS]\nykcmd=6\n");
    relay(0, 255, 6, 0x02);
    ASSERT_EQ(serve(), hex(with_crc({3, 6, 0, 0x10, 0xFF, 0x00})));
    answer({3, 0x86, 4});
    EXPECT_EQ(reply(5, 1), "71/2");
    EXPECT_EQ(pt->tyk.yk_st, 0);
}

TEST_F(Modbus, TwoDirectOperationsGetOneWriteEachTurn)
{
    init("");
    relay(0, 255, 6, 0x02);
    relay(1, 255, 6, 0x01);
    EXPECT_EQ(pt->yk_send_flag, (1u << 5) | (1u << 6));
    EXPECT_EQ(serve(), "03 05 00 10 FF 00 8C 1D");
    EXPECT_EQ(pt->yk_send_flag, 1u << 6);
    // Nothing more while the echo is awaited.
    tick(100);
    pass();
    EXPECT_EQ(sent(), "");
    answer({3, 5, 0, 0x10, 0xFF, 0x00});
    EXPECT_EQ(reply(5, 1), "7/2");
    EXPECT_EQ(reply(5, 2), "10/2");
    tick(8);   // the guard's quiet time after the echo
    pass();
    EXPECT_EQ(sent(), hex(with_crc({3, 5, 0, 0x11, 0x00, 0x00})));
    answer({3, 5, 0, 0x11, 0x00, 0x00});
    EXPECT_EQ(reply(6, 1), "7/1");
    EXPECT_EQ(reply(6, 2), "10/1");
    EXPECT_EQ(pt->yk_send_flag, 0u);
}

TEST_F(Modbus, AWriteEchoBelongsToItsSlotNotTheCurrentCommand)
{
    init("");
    // The current poll command names slave 3; the write goes to slave 4.
    ASSERT_TRUE(poll_to("03 03 01 00 00 06 C5 D6"));
    answer({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    relay(2, 255, 6, 0x02);
    ASSERT_EQ(serve(), hex(with_crc({4, 5, 0, 0x20, 0xFF, 0x00})));
    answer({4, 5, 0, 0x20, 0xFF, 0x00});
    EXPECT_EQ(reply(8, 1), "7/2");
    EXPECT_EQ(reply(8, 2), "10/2");
    EXPECT_NE(console.take().find("级联遥控上行:(ch=68,cp_s=0020,"), std::string::npos);
}

TEST_F(Modbus, WritesOfFunctionsFifteenAndSixteen)
{
    struct Case {
        const char* name;
        std::string ini;
        Bytes frame;
        Bytes echo;
    };
    const Case cases[] = {
        {"16, two bytes", "ykcmd=16\ncoiladdr=1\n", {3, 16, 0, 0x10, 0, 1, 2, 0xFF, 0x00}, {3, 16, 0, 0x10, 0, 1}},
        {"15, one byte", "ykcmd=15\ncoiladdr=1\nykbytes=1\nykval_h=1\n", {3, 15, 0, 0x10, 0, 1, 1, 0x01},
         {3, 15, 0, 0x10, 0, 1}},
    };
    for (const auto& c : cases) {
        std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
        init("[COM0_MODBUS]\n" + c.ini);
        relay(0, 255, 6, 0x02);
        EXPECT_EQ(serve(), hex(with_crc(c.frame))) << c.name;
        answer(c.echo);
        EXPECT_EQ(reply(5, 2), "10/2") << c.name;
    }
    // An echo naming another address is no confirmation.
    std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
    init("[COM0_MODBUS]\nykcmd=16\n");
    relay(0, 255, 6, 0x02);
    serve();
    answer({3, 16, 0, 0x11, 0, 0});
    EXPECT_EQ(reply(5, 1), "71/2");
    EXPECT_EQ(reply(5, 2), "");
}

TEST_F(Modbus, AnswerWithoutMapEntryOrWithAnotherSlotPointIsReported)
{
    modbus_slave_yk(ID3, 45, 6, 1, 0x0099, 1);
    EXPECT_NE(console.take().find("lnk_slave_yk:查找级联表失败 ch=67,cp=0099.\r\n"), std::string::npos);
    g_lnk_yk[5].cp_s = 0x0011;
    modbus_slave_yk(ID3, 45, 6, 1, 0x0010, 1);
    EXPECT_NE(console.take().find("lnk_slave_yk err:cp=0010,cp_s=0011"), std::string::npos);
    EXPECT_EQ(g_lnk_yk[5].flag[1], 0);
}

TEST_F(Modbus, ErrorEchoAndCommandLengths)
{
    init("");
    const uint8_t req[] = {3, 3, 1, 0, 0, 6};
    modbus_errorecho(pt, req, 2);
    EXPECT_EQ(hex(pt->sendbuf + 1, pt->sendbuf[0]), hex(with_crc({3, 0x83, 2})));
    EXPECT_EQ(g_tRsComm[0].bSend.load(), 0);
    EXPECT_EQ(get_cmd_len(3), 0);
    EXPECT_EQ(get_cmd_len(5), 4);
    EXPECT_EQ(get_cmd_len(133), 1);
    EXPECT_EQ(get_cmd_len(0x83), -1);
}

// The transfer thread streams bytes while the main loop polls and handles answers.
TEST_F(Modbus, ReceiverAndMainLoopShareTheInstanceSafely)
{
    init("");
    std::atomic<int> stop{0};
    const Bytes ans = with_crc({3, 3, 12, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::thread thr([&] {
        while (!stop.load()) {
            for (uint8_t b : ans) modbus_Recv(pt, b);
            std::this_thread::yield();
        }
    });
    JoinGuard join_thr(thr, [&] { stop.store(1); });
    for (int k = 0; k < 2000; ++k) {
        tick(20);
        pass();
        sent();
    }
    stop.store(1);
    thr.join();
    SUCCEED();
}

}  // namespace
