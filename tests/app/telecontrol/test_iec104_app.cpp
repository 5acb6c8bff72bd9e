// IEC 104 application services on a manual clock: interrogation frames and
// their sizes, groups, the queue of a second interrogation, counters, clock,
// reset process, record name, commands and their causes, the overflow bit of
// measured values. The network instance sends on one end of a socket pair; the
// test reads the other end.
#include "iec104_app_priv.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "console_capture.h"
#include "equ.h"
#include "iec104_peer.h"
#include "hs_log.h"
#include "iec104.h"
#include "iec104_priv.h"
#include "net_104.h"
#include "net_104_priv.h"
#include "plat_clock.h"
#include "protect_rec.h"
#include "rmt_ctrl.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"

namespace {

using iec104_peer::Bytes;
using iec104_peer::Sf;
using iec104_peer::U;
constexpr int64_t S = 1000000000;
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};

class App : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    IEC104_DEF* p = &g_t104[0];
    int peer = -1;
    int ns = 0;

    void load(const cfgw::PointTable& t)
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(t)));
        ASSERT_EQ(tbl_init(), 0);
    }
    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1700000000) * S, 100 * S);
        soe_ring_clear();
        std::memset(&log_flag, 0, sizeof log_flag);
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        tRunPara.w104K = 0;   // no window: every frame goes out at once
        tRunPara.w104W = 16;
        tRunPara.w104AckTime = 30;
        tRunPara.w104TestTime = 30;
        tRunPara.b104Client = 0;
        tRunPara.byAddr = 1;
        tRunPara.fYcTime = 1000.0f;
        tRunPara.bDPI = tRunPara.bSDPI = 0;
        tRunPara.bYcBDH = 0;
        tRunPara.bYcFloat = 2;
        tRunPara.YKtype = 2;
        tRunPara.bAutoCos = 1;
        TSET* s = pRunSet.load();
        s->bTT_104ChkAck = 0;
        s->bTT_SM2 = 0;
        s->bTT_ESAM = 0;
        s->bTT_SoeResumeComm = 0;
        s->bDIContinue = 0;
        s->dGroupYxSize = s->dGroupYcSize = 0;
        cfgw::PointTable t = cfgw::demo_point_table(kRsc);
        t.di.clear();
        t.db.clear();
        for (int i = 0; i < 130; ++i) t.di.push_back({uint16_t(1 + i), 1, 0, 1, 0, 0});
        load(t);
        IEC104_Init();
        iec104_peer::connect(p, &peer);
        if (HasFatalFailure()) return;
        deliver(U(IEC104_STARTDT_ACT));
        ASSERT_EQ(p->state, IEC104_ST_STARTED);
        sent();
    }
    void TearDown() override
    {
        iec104_peer::disconnect(peer);
        tbl_exit();
        tbl_clear_rsc_contrast();
        plat_clock_manual_disable();
        soe_ring_clear();
    }
    void deliver(const Bytes& f) { iec104_peer::deliver(p, f); }
    // An I frame of the master with this ASDU.
    Bytes frame(uint8_t ti, uint8_t cot, uint32_t ioa, const Bytes& info, uint16_t ca = 1)
    {
        Bytes f = {0x68, 0, uint8_t(ns << 1), uint8_t(ns >> 7), 0, 0, ti, 1, cot, 0, uint8_t(ca), uint8_t(ca >> 8),
                   uint8_t(ioa), uint8_t(ioa >> 8), uint8_t(ioa >> 16)};
        f.insert(f.end(), info.begin(), info.end());
        f[1] = uint8_t(f.size() - 2);
        ++ns;
        return f;
    }
    void ask(uint8_t ti, uint8_t cot, uint32_t ioa, Bytes info, uint16_t ca = 1) { deliver(frame(ti, cot, ioa, info, ca)); }
    // The I frames the terminal sent since the last call.
    std::vector<Bytes> sent()
    {
        std::vector<Bytes> out;
        for (Bytes& f : iec104_peer::read_apdus(peer))
            if ((f[2] & 1) == 0) out.push_back(std::move(f));
        return out;
    }
    static std::vector<std::pair<int, int>> shape(const std::vector<Bytes>& fs)   // (TI, elements)
    {
        std::vector<std::pair<int, int>> v;
        for (const Bytes& f : fs) v.push_back({f[6], f[7] & 0x7F});
        return v;
    }
};

TEST_F(App, GeneralInterrogationFramesAndSizes)
{
    ask(100, 6, 0, {20});
    auto f = sent();
    // confirmation, 15 floats in one frame, 130 single points in 50 + 50 + 30, termination.
    EXPECT_EQ(shape(f), (std::vector<std::pair<int, int>>{{100, 1}, {13, 15}, {1, 50}, {1, 50}, {1, 30}, {100, 1}}));
    EXPECT_EQ(f.front()[8], 7);
    EXPECT_EQ(f.back()[8], 10);
    for (size_t i = 1; i + 1 < f.size(); ++i) EXPECT_EQ(f[i][8], 20);
    EXPECT_EQ(p->bSendChange, 1);
    // With one start address: one frame of 120 and one of 10.
    pRunSet.load()->bDIContinue = 1;
    ask(100, 6, 0, {20});
    f = sent();
    EXPECT_EQ(shape(f), (std::vector<std::pair<int, int>>{{100, 1}, {13, 15}, {1, 120}, {1, 10}, {100, 1}}));
    EXPECT_EQ(f[2][7], 0x80 | 120);
    EXPECT_EQ(f[2].size(), size_t(6 + 6 + 3 + 120));
}

// Sequential frames number their elements from the frame's address: rows whose
// addresses leave a gap are sent in a new frame that starts at the row's own
// address, so that every value reaches the master under its address.
TEST_F(App, SequentialFramesStartAgainAtAGapInTheAddresses)
{
    cfgw::PointTable t = cfgw::demo_point_table(kRsc);
    t.di = {{1, 1, 0, 1, 0, 0}, {2, 1, 0, 2, 0, 0}, {3, 1, 0, 3, 0, 0}, {0x10, 1, 0, 4, 0, 0}, {0x11, 1, 0, 5, 0, 0}};
    t.db.clear();
    t.merge.clear();
    t.ac = {{0x4001, 0, 1, 0, 0, 0x10000, 0x640000, 0x10000},
            {0x4002, 0, 2, 0, 0, 0x10000, 0x640000, 0x10000},
            {0x4010, 0, 3, 0, 0, 0x10000, 0x640000, 0x10000}};
    t.dd = {{0x6401, 1, 1, 0, 0, 0x10000, 0x10000, 0}, {0x6403, 1, 2, 0, 0, 0x10000, 0x10000, 0}};
    load(t);
    const uint8_t di[5] = {2, 1, 1, 2, 1};   // on, off, off, on, off
    for (int k = 0; k < 5; ++k) g_sw[0].di[k] = di[k];
    g_sw_pub.ac_in[2] = 7 << 16;
    g_sw[0].dd[1].fv = 42.0f;
    pRunSet.load()->bDIContinue = 1;
    auto ioa = [](const Bytes& f) { return f[12] | f[13] << 8 | f[14] << 16; };

    ask(100, 6, 0, {20});
    auto f = sent();
    ASSERT_EQ(shape(f), (std::vector<std::pair<int, int>>{{100, 1}, {13, 2}, {13, 1}, {1, 3}, {1, 2}, {100, 1}}));
    EXPECT_EQ(ioa(f[1]), 0x4001);
    EXPECT_EQ(f[1][7], 0x82);
    EXPECT_EQ(ioa(f[2]), 0x4010);
    EXPECT_EQ(f[2][7], 0x81);
    float v = 0;
    std::memcpy(&v, &f[2][15], 4);
    EXPECT_EQ(v, 7.0f) << "the value of the row at 0x4010";
    EXPECT_EQ(ioa(f[3]), 1);
    EXPECT_EQ(Bytes(f[3].begin() + 15, f[3].end()), (Bytes{1, 0, 0}));
    EXPECT_EQ(ioa(f[4]), 0x10);
    EXPECT_EQ(f[4][7], 0x82);
    EXPECT_EQ(Bytes(f[4].begin() + 15, f[4].end()), (Bytes{1, 0}));

    ask(101, 6, 0, {5});
    f = sent();
    ASSERT_EQ(shape(f), (std::vector<std::pair<int, int>>{{101, 1}, {206, 1}, {206, 1}, {101, 1}}));
    EXPECT_EQ(ioa(f[1]), 0x6401);
    EXPECT_EQ(ioa(f[2]), 0x6403);
    std::memcpy(&v, &f[2][15], 4);
    EXPECT_EQ(v, 42.0f) << "the counter at 0x6403";

    // Without the setting every element carries its own address: one frame each.
    pRunSet.load()->bDIContinue = 0;
    ask(100, 6, 0, {20});
    EXPECT_EQ(shape(sent()), (std::vector<std::pair<int, int>>{{100, 1}, {13, 3}, {1, 5}, {100, 1}}));
}

TEST_F(App, GroupsAndQualifiersWithoutData)
{
    pRunSet.load()->dGroupYxSize = 64;
    ask(100, 6, 0, {22});   // group 2: points 64..127
    auto f = sent();
    ASSERT_EQ(shape(f), (std::vector<std::pair<int, int>>{{100, 1}, {1, 50}, {1, 14}, {100, 1}}));
    EXPECT_EQ(f[1][12], 65) << "first address of the group";
    EXPECT_EQ(f[1][8], 22);
    ask(100, 6, 0, {24});   // group 4: beyond the table
    EXPECT_EQ(shape(sent()), (std::vector<std::pair<int, int>>{{100, 1}, {100, 1}}));
    ask(100, 6, 0, {37});
    EXPECT_EQ(shape(sent()), (std::vector<std::pair<int, int>>{{100, 1}, {100, 1}}));
}

TEST_F(App, CausesTypesAndAddresses)
{
    pRunSet.load()->wEquTypeKRVA = 1;   // parameters answered by the terminal itself
    pRunSet.load()->wEquTypeManager = 0;
    struct Case { const char* name; uint8_t ti, cot; uint32_t ioa; Bytes info; uint16_t ca; uint8_t answer; };
    const Case cases[] = {
        {"unknown type", 99, 6, 0, {0}, 1, 108},
        {"interrogation with cause 8", 100, 8, 0, {20}, 1, 109},
        {"common address of another station", 100, 6, 0, {20}, 2, 110},
        {"unknown command address", 46, 6, 0x7777, {0x81}, 1, 111},
        {"double command state 0", 46, 6, 0x6001, {0x80}, 1, 71},
        {"double command state 3", 46, 6, 0x6001, {0x03}, 1, 71},
        {"not in remote mode", 45, 6, 0x6001, {0x81}, 1, 71},
        {"cancel refused: 71, not 73", 46, 8, 0x6001, {0x82}, 1, 71},
        {"signal reset", 176, 6, 0, {0}, 1, 7},
        {"parameter frame shorter than its element", 48, 6, 0x5001, {0, 0, 0}, 1, 71},
        {"parameters with a wrong cause", 48, 3, 0x5001, {0, 0, 0}, 1, 109},
    };
    for (const Case& c : cases) {
        ask(c.ti, c.cot, c.ioa, c.info, c.ca);
        auto f = sent();
        ASSERT_EQ(f.size(), 1u) << c.name;
        EXPECT_EQ(f[0][6], c.ti) << c.name;
        EXPECT_EQ(f[0][8], c.answer) << c.name;
        EXPECT_EQ(f[0][10] | f[0][11] << 8, 1) << c.name << ": answered with the station's address";
    }
    ask(103, 5, 0, Bytes(7, 0), 0xFFFF);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u) << "the broadcast address is accepted";
    EXPECT_EQ(f[0][8], 5);
    tRunPara.YKtype = 1;
    ask(45, 6, 0x6001, {0x81});
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][8], 108) << "single commands off";
}

int g_do_calls = 0;
int fake_do(int, int, int)
{
    ++g_do_calls;
    return 0;
}

// A single or double command is executed only in its one shape: VSQ 1 and an
// ASDU of 10 octets. Any other shape is refused with the negative confirmation
// (71, 73 for a deactivation) carrying the first object with VSQ 1, so the
// answer itself is well formed. Other ASDUs whose length disagrees with their
// VSQ and element size are dropped with a console line.
TEST_F(App, CommandsOfTheWrongShapeAreRefusedOtherMisshapenAsdusDropped)
{
    g_sw_num = 1;
    g_run_stu.yf = 1;
    for (auto& rel : g_tRelay) {
        rel.run_stu.wcn = 0;
        rel.bBSTZ = 0;
        rel.uBHDZ.dfBHDZLogic = 0;
        rel.tCHZ.sta.wfFlag = 0;
        rel.uRmtSW.bYHExecute = rel.uRmtSW.bYTExecute = rel.uRmtSW.bTQHz = 0;
    }
    auto* saved = g_rmt_sw_do;
    g_rmt_sw_do = fake_do;
    dTCounter.store(100000);
    // An ASDU as sent: type, VSQ, cause, originator, common address 1, then the octets.
    auto raw = [&](Bytes a) {
        Bytes f = {0x68, uint8_t(a.size() + 4), uint8_t(ns << 1), uint8_t(ns >> 7), 0, 0};
        f.insert(f.end(), a.begin(), a.end());
        ++ns;
        deliver(f);
        return sent();
    };
    struct Case { const char* name; Bytes asdu; uint8_t answer; };
    const Case refused[] = {
        {"VSQ 10, one object (select)", {45, 0x0A, 6, 0, 1, 0, 0x01, 0x60, 0x00, 0x81}, 0x47},
        {"VSQ 0 (select)", {46, 0x00, 6, 0, 1, 0, 0x01, 0x60, 0x00, 0x82}, 0x47},
        {"SQ set, one element (select)", {46, 0x81, 6, 0, 1, 0, 0x01, 0x60, 0x00, 0x82}, 0x47},
        {"one octet too many (execute)", {45, 0x01, 6, 0, 1, 0, 0x01, 0x60, 0x00, 0x01, 0x00}, 0x47},
        {"two objects (select)", {45, 0x02, 6, 0, 1, 0, 0x01, 0x60, 0x00, 0x81, 0x02, 0x60, 0x00, 0x81}, 0x47},
        {"VSQ 10, a cancel", {46, 0x0A, 8, 0, 1, 0, 0x01, 0x60, 0x00, 0x82}, 0x49},
    };
    g_do_calls = 0;
    for (const Case& c : refused) {
        auto f = raw(c.asdu);
        ASSERT_EQ(f.size(), 1u) << c.name;
        EXPECT_EQ(Bytes(f[0].begin() + 6, f[0].end()),
                  (Bytes{c.asdu[0], 0x01, c.answer, 0, 1, 0, 0x01, 0x60, 0x00, c.asdu[9]}))
            << c.name;
        EXPECT_EQ(p->state, IEC104_ST_STARTED) << c.name;
    }
    EXPECT_EQ(g_do_calls, 0) << "no output was driven";
    // The selection was never taken: a well-formed execute without a select is refused.
    auto f = raw({45, 0x01, 6, 0, 1, 0, 0x01, 0x60, 0x00, 0x01});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][8], 0x47);
    // Misshapen ASDUs of fixed-size types are dropped, each with a console line.
    const Bytes dropped[] = {
        {100, 0x01, 6, 0, 1, 0, 0, 0, 0},                       // interrogation without its QOI
        {100, 0x02, 6, 0, 1, 0, 0, 0, 0, 20},                   // VSQ 2, one object
        {101, 0x01, 6, 0, 1, 0, 0, 0, 0, 5, 5},                 // counter interrogation, an octet too many
        {103, 0x01, 6, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 19, 12},   // clock synchronisation short of its year
        {105, 0x03, 6, 0, 1, 0, 0, 0, 0, 2},                    // reset process, VSQ 3
    };
    for (const Bytes& a : dropped) {
        console.take();
        EXPECT_TRUE(raw(a).empty()) << int(a[0]);
        EXPECT_NE(console.take().find("ASDU长度与VSQ不符"), std::string::npos) << int(a[0]);
    }
    // The well-formed interrogation is still served.
    ask(100, 6, 0, {20});
    EXPECT_FALSE(sent().empty());
    g_rmt_sw_do = saved;
}

TEST_F(App, ClockSetMasksTheFieldsAndRefusesAnInvalidDate)
{
    // 2024-02-29 10:59, minutes byte 0xBB read as 59.
    ask(103, 6, 0, {0x10, 0x27, 0xBB, 10, 29 | 0x80, 2, 24});
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][8], 7);
    EXPECT_EQ(f[0][17], 59);
    EXPECT_EQ(f[0][19], 29) << "day of week dropped";
    ask(103, 6, 0, {0, 0, 0, 0, 30, 2, 23});   // February 30
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][8], 71);
}

// A calendar time as a clock synchronisation carries it (CP56Time2a, day of
// week 0), and as local milliseconds since the epoch.
struct Cal {
    int year, month, day, hour, min, ms;
    Bytes cp56() const
    {
        return {uint8_t(ms), uint8_t(ms >> 8), uint8_t(min), uint8_t(hour), uint8_t(day), uint8_t(month),
                uint8_t(year - 2000)};
    }
    int64_t local_ms() const
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = min;
        return int64_t(timegm(&t)) * 1000 + ms;
    }
};
constexpr int64_t LOCAL_MS = 8 * 3600 * 1000;   // local time is the wall clock + 8 h
int64_t wall_ms() { return plat_clock_realtime_ns() / 1000000; }

// The master's time ages while its frame waits for the engine (for the pass, and
// for what the pass does before it): the clock is set to that time plus the
// time since the frame's last byte arrived, to the nearest millisecond, carried
// into the minute, hour, day, month and year; a read then gives that time.
TEST_F(App, ClockSetAddsTheTimeItsFrameWaited)
{
    struct Case { const char* name; Cal master; int64_t wait_us; Cal set; };
    const Case cases[] = {
        {"within the minute", {2024, 6, 15, 10, 30, 10000}, 250000, {2024, 6, 15, 10, 30, 10250}},
        {"into the next minute", {2024, 6, 15, 10, 30, 59900}, 250000, {2024, 6, 15, 10, 31, 150}},
        {"into the next year", {2024, 12, 31, 23, 59, 59999}, 2000, {2025, 1, 1, 0, 0, 1}},
        {"into a leap day", {2024, 2, 28, 23, 59, 59800}, 300000, {2024, 2, 29, 0, 0, 100}},
        {"to the nearest millisecond", {2024, 6, 15, 10, 30, 10000}, 1600, {2024, 6, 15, 10, 30, 10002}},
        {"no wait", {2024, 6, 15, 10, 30, 10000}, 0, {2024, 6, 15, 10, 30, 10000}},
    };
    for (const Case& c : cases) {
        for (uint8_t b : frame(103, 6, 0, c.master.cp56())) IEC104_Recv(p, b);   // its last byte arrives now
        plat_clock_manual_advance(c.wait_us * 1000);
        IEC104_App(p);
        auto f = sent();
        ASSERT_EQ(f.size(), 1u) << c.name;
        EXPECT_EQ(f[0][8], 7) << c.name;
        EXPECT_EQ(Bytes(f[0].begin() + 15, f[0].end()), c.master.cp56()) << c.name << ": the request's time answered";
        EXPECT_EQ(wall_ms() + LOCAL_MS, c.set.local_ms()) << c.name;
        ask(103, 5, 0, Bytes(7));
        f = sent();
        ASSERT_EQ(f.size(), 1u) << c.name;
        EXPECT_EQ(Bytes(f[0].begin() + 15, f[0].end()), c.set.cp56()) << c.name << ": the clock read";
    }
}

// A frame whose bytes waited in a receive queue, behind the frame the receiver
// held or for the engine's pass, keeps the time its last byte arrived: the
// network instance's socket queue and a serial instance's byte queue.
TEST_F(App, AQueuedClockSetKeepsTheTimeItsLastByteArrived)
{
    const Cal master{2024, 6, 15, 10, 30, 10000};
    const Cal set{2024, 6, 15, 10, 30, 10300};   // the last byte came 300 ms before the engine's step
    const Bytes sync = frame(103, 6, 0, master.cp56());
    const Bytes head(sync.begin(), sync.begin() + 9), tail(sync.begin() + 9, sync.end());

    static uint8_t qbuf[NET_104_FIFO_SIZE];
    rt_fifo_init(&g_net_104_fifo[0], qbuf, NET_104_FIFO_SIZE);
    Bytes first = U(IEC104_TESTFR_ACT);   // held by the receiver while the setting waits behind it
    first.insert(first.end(), head.begin(), head.end());
    ASSERT_EQ(net_104_queue(0, first.data(), uint32_t(first.size()), IEC104_Now()), first.size());
    plat_clock_manual_advance(40 * S / 1000);
    ASSERT_EQ(net_104_queue(0, tail.data(), uint32_t(tail.size()), IEC104_Now()), tail.size());
    plat_clock_manual_advance(300 * S / 1000);
    IEC104_App(p);
    EXPECT_EQ(wall_ms() + LOCAL_MS, set.local_ms()) << "network";
    rt_fifo_init(&g_net_104_fifo[0], nullptr, 0);

    static IEC104_DEF rs;
    ASSERT_EQ(IEC104_Init_RS(&rs, 3), 0);
    for (uint8_t b : U(IEC104_STARTDT_ACT)) IEC104_Recv_Int(&rs, b);
    IEC104_App(&rs);
    ASSERT_EQ(rs.state, IEC104_ST_STARTED);
    Bytes serial = sync;
    serial[2] = serial[3] = 0;   // the serial master's first I frame
    for (size_t i = 0; i < serial.size(); ++i) {
        IEC104_Recv_Int(&rs, serial[i]);
        plat_clock_manual_advance(S / 1000);   // a byte a millisecond: the last one counts
    }
    plat_clock_manual_advance(299 * S / 1000);
    IEC104_App(&rs);
    EXPECT_EQ(wall_ms() + LOCAL_MS, set.local_ms()) << "serial";
    IEC104_Reset(&rs);
}

TEST_F(App, ResetProcessAndRecordName)
{
    ask(105, 6, 0, {3});
    EXPECT_TRUE(sent().empty()) << "QRP 3 is not answered";
    ask(177, 6, 0, {});
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].size(), size_t(6 + 10)) << "empty record-name queue: flag 0";
    EXPECT_EQ(f[0][15], 0);
    ask(105, 6, 0, {1});
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][8], 7);
    EXPECT_EQ(p->state, IEC104_ST_RESET);
    EXPECT_NE(g_net_104_close_flag[0].load(), 0) << "the connection is closed";
}

TEST_F(App, CounterInterrogation)
{
    ask(101, 6, 0, {5});
    auto f = sent();
    ASSERT_EQ(shape(f), (std::vector<std::pair<int, int>>{{101, 1}, {206, 3}, {101, 1}}));
    EXPECT_EQ(f[1][8], 37);
    EXPECT_EQ(f[1][7], 0x83);
    EXPECT_EQ(f[1][12] | f[1][13] << 8, 0x6401);
    EXPECT_EQ(f[2][8], 10);
    ask(101, 6, 0, {2});
    EXPECT_EQ(shape(sent()), (std::vector<std::pair<int, int>>{{101, 1}, {101, 1}}));
}

TEST_F(App, ScaledValuesMarkOverflowOnlyWhereClipped)
{
    tRunPara.bYcFloat = 0;
    tRunPara.bYcBDH = 1;
    g_sw_pub.ac_in[0] = int64_t(40000) << 16;   // above the scaled range
    ask(100, 6, 0, {20});
    auto f = sent();
    ASSERT_GE(f.size(), 2u);
    ASSERT_EQ(f[1][6], 11);
    EXPECT_EQ(f[1][15] | f[1][16] << 8, 32767);
    EXPECT_EQ(f[1][17] & 1, 1) << "clipped";
    EXPECT_EQ(f[1][17 + 6] & 1, 0) << "a value in range";
    tRunPara.bYcBDH = 0;
    tRunPara.bYcFloat = 2;
    ask(100, 6, 0, {20});
    f = sent();
    ASSERT_EQ(f[1][6], 13);
    for (int k = 0; k < (f[1][7] & 0x7F); ++k) EXPECT_EQ(f[1][12 + 8 * k + 7] & 1, 0) << "floats are never clipped";
}

// Cyclic measured values: after the interrogation (the reference values) a
// value is sent with cause 3 only once it has moved by the dead band, a share
// of the nominal value (bDeadType 1) or of the last value sent (bDeadType 0).
TEST_F(App, CyclicMeasuredValuesFollowTheDeadBand)
{
    tRunPara.bAutoSendYc = 1;
    tRunPara.fYcTime = 1.0f;
    ASSERT_GT(g_table_head->ac_num, 0u);
    ASSERT_EQ(tbl_set_dead_value(0, int64_t(10) << 16), 0);   // 10 %
    const uint32_t ioa = g_ac_table[0].cp;
    auto cycle = [&]() {
        plat_clock_manual_advance(S + S / 10);
        IEC104_App(p);
        std::vector<uint32_t> ioas;
        for (const Bytes& f : sent()) {
            EXPECT_EQ(f[6], 13);
            EXPECT_EQ(f[8], 3) << "spontaneous";
            for (int k = 0; k < (f[7] & 0x7F); ++k) {
                const size_t o = 12 + size_t(k) * 8;
                ioas.push_back(f[o] | f[o + 1] << 8 | f[o + 2] << 16);
            }
        }
        return ioas;
    };
    struct Case {
        int dead_type;
        int64_t base, step1, step2;   // Q16 values: the reference, a move inside, a move beyond
    };
    const int64_t normal = g_ac_table[0].normal;
    ASSERT_GT(normal, 0);
    const int64_t band_nominal = normal / 10;
    const int64_t base = int64_t(200) << 16;   // relative band 20 units
    for (const Case& c : {Case{1, normal, normal + band_nominal / 2, normal + band_nominal * 3 / 2},
                          Case{0, base, base + base / 20, base + base / 20 + base * 3 / 20}}) {
        SCOPED_TRACE(c.dead_type);
        tRunPara.bDeadType = c.dead_type;
        g_sw_pub.ac_in[0] = c.base;
        ask(100, 6, 0, {20});
        sent();
        EXPECT_TRUE(cycle().empty()) << "nothing moved";
        g_sw_pub.ac_in[0] = c.step1;
        EXPECT_TRUE(cycle().empty()) << "inside the band";
        g_sw_pub.ac_in[0] = c.step2;
        EXPECT_EQ(cycle(), std::vector<uint32_t>{ioa}) << "beyond the band, that value alone";
        EXPECT_TRUE(cycle().empty()) << "sent once: the new reference";
    }
}

// Channel-fault events: the code of each instance, and on network instance 0
// the event raised by a wrong common address only once an interrogation was
// answered, raised once, and cleared by the next answered interrogation.
TEST_F(App, ChannelFaultEventsOfTheInstances)
{
    struct Case {
        int type, chnl, net;
        uint16_t code;
    };
    for (const Case& c : {Case{IEC104_TYPE_NET, 11, 0, 1201}, Case{IEC104_TYPE_NET, 12, 1, 1202},
                          Case{IEC104_TYPE_NET, 13, 2, 0}, Case{IEC104_TYPE_NET, 15, 4, 0},
                          Case{IEC104_TYPE_SERIAL, 0, 0, 1195}, Case{IEC104_TYPE_SERIAL, 5, 0, 1200},
                          Case{IEC104_TYPE_SERIAL, 6, 0, 0}, Case{IEC104_TYPE_SERIAL, 10, 0, 0}}) {
        IEC104_DEF d{};
        d.type = c.type;
        d.chnl = uint8_t(c.chnl);
        d.cNetIndex = uint8_t(c.net);
        EXPECT_EQ(iec104_chnl_fault_code(&d), c.code) << c.type << "/" << c.chnl << "/" << c.net;
    }
    ASSERT_EQ(iec104_chnl_fault_code(p), 1201);
    auto recorded = []() { return uint16_t(g_soe_queue.head); };
    g_104_comm_status[0] = 0;
    uint16_t n0 = recorded();
    ask(103, 5, 0, Bytes(7), 2);   // wrong common address before any interrogation
    EXPECT_EQ(recorded(), n0) << "the link was never seen up";
    EXPECT_EQ(soe_check(1201), 0);
    ask(100, 6, 0, {20});
    sent();
    EXPECT_EQ(g_104_comm_status[0], 1);
    ask(103, 5, 0, Bytes(7), 2);
    EXPECT_EQ(recorded(), uint16_t(n0 + 1));
    EXPECT_NE(soe_check(1201), 0) << "raised";
    EXPECT_EQ(g_104_comm_status[0], 0);
    ask(103, 5, 0, Bytes(7), 2);
    EXPECT_EQ(recorded(), uint16_t(n0 + 1)) << "raised once";
    ask(100, 6, 0, {20});
    sent();
    EXPECT_EQ(recorded(), uint16_t(n0 + 2));
    EXPECT_EQ(soe_check(1201), 0) << "cleared by the answered interrogation";
    ask(100, 6, 0, {20});
    EXPECT_EQ(recorded(), uint16_t(n0 + 2)) << "nothing to clear";
}

}  // namespace
