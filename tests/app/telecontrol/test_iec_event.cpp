// Event extraction: events of the ring become single or double point entries
// with inversion, quality and test-mode bits, position double points follow the
// switch's position inputs, CP56Time2a time tags, one kind per IEC 104 call,
// the resend after a reconnection, fault values as measured-value entries.
#include "iec_event_priv.h"

#include "../../../tools/api/cfg_writer.h"
#include "console_capture.h"
#include "plc.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Exercises the path from recorded events to telecontrol entries. The Extract fixture writes a
// small point table to disk, loads it and clears the global run state, so a test begins with an
// empty ring. A test then sets mode flags, records events through the soe_record functions and
// extracts them for one channel, comparing the raw bytes. Recording moves the ring's head, while
// an extraction call moves the channel's own read position, so later calls in a test see only what
// is still pending. The run parameters, switch inputs and logic records are shared globals, so
// flags set early in a test stay in force until its end.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x4242};
constexpr int kCh = 3;

// Addresses of the test table.
enum : uint16_t {
    CP_PLAIN = 0x0101, CP_INV = 0x0102,           // single rows of switch 1
    CP_DB = 0x0201, CP_DB_INV = 0x0202,           // double rows 0 and 1
    CP_POS1 = 0x0301, CP_POS0 = 0x0302, CP_POS31 = 0x0303,   // position double points (rows 2..4)
    CP_FWD31 = 0x0401,                            // a forwarded point of owner 31
};

// Row order matters: soe_record_dpi takes an index into db, not an address. The fifth field of a
// di row is the inversion flag, and the second is the owner, which decides whose inputs a position
// point follows. CP_POS31 has 0x02 in the high byte of its inputs, yet the position test drives it
// through switch 31.
cfgw::PointTable table()
{
    cfgw::PointTable t;
    t.rsc = kRsc;
    t.di = {{CP_PLAIN, 1, 0, 1, 0, 0}, {CP_INV, 1, 0, 2, 1, 0},   {CP_DB, 0, 0, 0, 0, 0},
            {CP_DB_INV, 0, 0, 0, 1, 0}, {CP_POS1, 1, 0, 0, 0, 0}, {CP_POS0, 0, 0, 0, 0, 0},
            {CP_POS31, 31, 0, 0, 0, 0}, {CP_FWD31, 31, 0, 0, 0, 0}};
    t.db = {{CP_DB, {0x0103, 0x0104}, {0, 0}},
            {CP_DB_INV, {0x0105, 0x0106}, {0, 0}},
            {CP_POS1, {0x010F, 0x0111}, {0, 0}},
            {CP_POS0, {0x0011, 0x000F}, {0, 0}},
            {CP_POS31, {0x020F, 0x0211}, {0, 0}}};
    // The second field is the owner, 0 for the station, and the third is the value type plus one:
    // type 0 is stored as 1, and the station's type 0x83 as 1 + 0x03. The fault value test relies
    // on this match.
    t.ac = {{0x4001, 1, 1, 0, 0, 0x10000, 0x50000, 0}, {0x4002, 0, 1 + 0x03, 0, 0, 0x10000, 0x640000, 0},
            {0x4003, 2, 1, 0, 0, 0x10000, 0x50000, 0}};
    return t;
}

struct Extract : ::testing::Test {
    TestRoot root;
    // Besides the framework, the case loop of the first test calls this and TearDown directly, so
    // both must tolerate being run twice in a row.
    void SetUp() override
    {
        // The expected identity is the same one table() writes into the file, and it is set before
        // tbl_init runs.
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(table())));
        testing::internal::CaptureStdout();
        ASSERT_EQ(tbl_init(), 0);
        testing::internal::GetCapturedStdout();
        soe_ring_clear();
        tRunPara = RUN_PARA{};
        // Tests change tRunSet[0] directly, which takes effect because the active set pointer
        // refers to that element.
        pRunSet.store(&tRunSet[0]);
        tRunSet[0].bTT_QDS = 0;
        tRunSet[0].bTT_RmtTest = 0;
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        std::memset(bh_fa_keep, 0, sizeof bh_fa_keep);
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(g_plc, 0, sizeof g_plc);
        // soe_record_plc names a logic record by index, so record 0 stands for the plain point and
        // record 1 for the inverted one.
        g_plc[0].cp = CP_PLAIN;
        g_plc[1].cp = CP_INV;
        g_plc_num = 2;
    }
    void TearDown() override
    {
        g_plc_num = 0;
        tbl_exit();
        tbl_clear_rsc_contrast();
    }
    // Position where the next event will be stored. Read before recording, it gives the index of
    // the first new event; passed to an extraction call, it marks the end of what may be read.
    static uint16_t head() { return uint16_t(g_soe_queue.head); }
    struct Got { std::vector<std::string> cos, soe; int yxtype = -1; int n = 0; uint16_t no = 0; };
    // Runs one extraction and cuts the packed buffers into one string per entry. With a two-byte
    // address a change entry takes 3 bytes and a time-tagged one 10; a three-byte address makes
    // them 4 and 11. The extra 7 bytes are the time tag.
    static Got run104(int baddr3 = 0)
    {
        uint8_t cos[IEC_EV_BATCH * IEC_EV_COS_MAX] = {}, soe[IEC_EV_BATCH * IEC_EV_SOE_MAX] = {};
        Got g;
        int bf = 0;
        EVENT_STRUCT ev{};
        uint16_t ext = 0;
        g.n = asdu_get_event_104(kCh, head(), cos, soe, &g.no, baddr3, &bf, &ev, &ext, &g.yxtype);
        const int a = baddr3 ? 3 : 2;
        for (int i = 0; i < g.n; ++i) {
            g.cos.emplace_back(reinterpret_cast<char*>(cos) + i * (a + 1), size_t(a + 1));
            g.soe.emplace_back(reinterpret_cast<char*>(soe) + i * (a + 8), size_t(a + 8));
        }
        return g;
    }
    // Expected bytes with a two-byte address, low byte first: 0x0102 with value 1 gives 02 01 01.
    static std::string entry(uint16_t cp, int v) { return std::string{char(cp & 0xFF), char(cp >> 8), char(v)}; }
};

enum Kind { K_TST = 6, K_DPI = 3, K_PLC = 4, K_LNK = 5 };

// Records one event of the kind on a non-inverted or inverted point.
void record(int kind, int value, bool inv)
{
    const timespec ts{1704377825, 123000000};
    switch (kind) {
    case K_DPI: soe_record_dpi(inv ? 1 : 0, uint8_t(value), &ts); break;
    case K_PLC: soe_record_plc(inv ? 1 : 0, uint8_t(value), 0); break;
    case K_LNK: soe_record_lnk(inv ? CP_INV : CP_PLAIN, uint8_t(value), &ts, 0, 0, 0); break;
    default: soe_record_tst(inv ? CP_INV : CP_PLAIN, uint8_t(value)); break;
    }
}

TEST_F(Extract, KindValueInversionQualityAndTestMode)
{
    struct Case {
        const char* name;
        int sdpi, dpi, kind, value, inv, qds, test, bjx;
        int dbl, out;
    };
    // Fields after the name run as in Case: modes, event, inversion, quality and test flags, then
    // expected kind and value byte. For example, a logic 1 in double mode becomes 2, and on an
    // inverted row 1. In single mode the same logic event on an inverted row stays 1, so inversion
    // depends on both kind and mode.
    const Case cases[] = {
        {"single: other kind", 0, 0, K_TST, 1, 0, 0, 0, 0, 0, 1},
        {"single: other kind inverted", 0, 0, K_TST, 1, 1, 0, 0, 0, 0, 0},
        {"single: double kind 2", 0, 0, K_DPI, 2, 0, 0, 0, 0, 0, 1},
        {"single: double kind 2 inverted", 0, 0, K_DPI, 2, 1, 0, 0, 0, 0, 0},
        {"single: logic kind not inverted", 0, 0, K_PLC, 1, 1, 0, 0, 0, 0, 1},
        {"single: cascade 1", 0, 0, K_LNK, 1, 0, 0, 0, 0, 0, 0},
        {"double: logic 1", 0, 1, K_PLC, 1, 0, 0, 0, 0, 1, 2},
        {"double: logic 1 inverted", 0, 1, K_PLC, 1, 1, 0, 0, 0, 1, 1},
        {"double: double kind keeps", 0, 1, K_DPI, 1, 0, 0, 0, 0, 1, 1},
        {"double: double kind inverted", 0, 1, K_DPI, 1, 1, 0, 0, 0, 1, 2},
        {"own kinds: double", 1, 0, K_DPI, 2, 0, 0, 0, 0, 1, 2},
        {"own kinds: double inverted", 1, 0, K_DPI, 2, 1, 0, 0, 0, 1, 1},
        {"own kinds: cascade single", 1, 0, K_LNK, 2, 0, 0, 0, 0, 0, 1},
        // A forwarded point's event was inverted when it was recorded: the
        // extraction leaves it as recorded in every mode.
        {"own kinds: cascade single on an inverted row, as recorded", 1, 0, K_LNK, 2, 1, 0, 0, 0, 0, 1},
        {"single: cascade on an inverted row, as recorded", 0, 0, K_LNK, 2, 1, 0, 0, 0, 0, 1},
        {"single: cascade off on an inverted row, as recorded", 0, 0, K_LNK, 1, 1, 0, 0, 0, 0, 0},
        {"double: cascade on an inverted row, as recorded", 0, 1, K_LNK, 2, 1, 0, 0, 0, 1, 2},
        {"own kinds: other inverted", 1, 0, K_TST, 0, 1, 0, 0, 0, 0, 1},
        {"invalid with quality on", 0, 0, K_TST, 0x81, 0, 1, 0, 0, 0, 0x81},
        {"invalid bit kept as value without quality", 0, 0, K_TST, 0x81, 0, 0, 0, 0, 0, 0x81},
        {"remote test", 0, 0, K_TST, 1, 0, 0, 1, 0, 0, 0x81},
        {"maintenance", 0, 0, K_TST, 0, 0, 0, 0, 1, 0, 0x80},
    };
    for (const auto& c : cases) {
        // Each case needs an empty ring and cleared flags; otherwise leftovers of the previous
        // case would change the count or the value.
        SetUp();
        tRunPara.bSDPI = c.sdpi;
        tRunPara.bDPI = c.dpi;
        tRunSet[0].bTT_QDS = c.qds;
        // Set for all cases, so this switch alone must not raise bit 0x80; the remote test case
        // also needs bToolRmtTest.
        tRunSet[0].bTT_RmtTest = 1;
        g_run_stu.bToolRmtTest = uint8_t(c.test);
        g_run_stu.bjx = uint8_t(c.bjx);
        record(c.kind, c.value, c.inv);
        const Got g = run104();
        ASSERT_EQ(g.n, 1) << c.name;
        EXPECT_EQ(g.yxtype, c.dbl) << c.name;
        // Double events go through db rows 0 and 1 and therefore arrive under their own addresses.
        const uint16_t cp = c.kind == K_DPI ? (c.inv ? CP_DB_INV : CP_DB) : (c.inv ? CP_INV : CP_PLAIN);
        EXPECT_EQ(g.cos[0], entry(cp, c.out)) << c.name;
        EXPECT_EQ(g.soe[0].substr(0, 3), entry(cp, c.out)) << c.name;
        TearDown();
    }
}

TEST_F(Extract, PositionDoublePointsFollowTheSwitchInputs)
{
    tRunPara.bDPI = 1;
    // Returns the value byte of the single extracted entry, or -1 when the count is not one, which
    // no expectation accepts.
    auto one = [&](uint16_t row, int value) {
        const timespec ts{1704377825, 0};
        soe_record_dpi(row, uint8_t(value), &ts);
        const Got g = run104();
        return g.n == 1 ? int(uint8_t(g.cos[0][2])) : -1;
    };
    struct Owner { const char* name; uint16_t row; int sw; };
    const Owner owners[] = {{"switch 1", 2, 1}, {"forwarded, owner 31", 4, 31}};
    for (const auto& o : owners) {
        sw& s = g_sw[o.sw - 1];
        // Inputs are stored from index 0, so di[14] is input 15 (0x0F) and di[16] is input 17
        // (0x11); 2 means on and 1 off. In these four steps the event value is always the opposite
        // of the expected result, so passing the event value through would fail.
        s.di[14] = 2, s.di[16] = 1;   // input 15 on: open position
        EXPECT_EQ(one(o.row, 2), 1) << o.name;
        s.di[14] = 1, s.di[16] = 1;   // both off: the last derived state repeats
        EXPECT_EQ(one(o.row, 2), 1) << o.name;
        s.di[14] = 1, s.di[16] = 2;   // input 17 on: closed
        EXPECT_EQ(one(o.row, 1), 2) << o.name;
        s.di[14] = 1, s.di[16] = 1;
        EXPECT_EQ(one(o.row, 1), 2) << o.name;
    }
    // The station has no switch object: its position double point keeps the event value.
    g_sw[0].di[14] = 2;
    EXPECT_EQ(one(3, 2), 2);
    EXPECT_EQ(one(3, 1), 1);
}

TEST_F(Extract, TimeTagIsCp56Time2aOfTheLocalStamp)
{
    // 2024-01-04 14:17:05.123 local time, a Thursday.
    const timespec ts{1704377825, 123456789};
    uint8_t t[7];
    iec_cp56time(&ts, t);
    // The first two bytes are milliseconds within the minute, low byte first: 5 * 1000 + 123 =
    // 5123 = 0x1403. Then come minute 17 and hour 14; 0x84 packs weekday 4 in the top three bits
    // with day 4, followed by month 1 and year 24.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t), 7), std::string("\x03\x14\x11\x0E\x84\x01\x18", 7));
    soe_record_lnk(CP_PLAIN, 2, &ts, 0, 0, 0);
    const Got g = run104(1);
    ASSERT_EQ(g.n, 1);
    // The length is passed explicitly because the address contains a zero byte that would end a
    // plain C string.
    EXPECT_EQ(g.cos[0], std::string("\x01\x01\x00\x01", 4)) << "three-byte address";
    EXPECT_EQ(g.soe[0], std::string("\x01\x01\x00\x01\x03\x14\x11\x0E\x84\x01\x18", 11));
}

TEST_F(Extract, Iec104BatchesSkipEventsWithoutAddressAndStopAtSixteen)
{
    const uint16_t base = head();
    soe_record_tst(0, 1);            // no address: consumed, nothing sent
    soe_record_tst(CP_PLAIN, 1);
    soe_record_dpi(0, 2, nullptr);
    soe_record_tst(CP_INV, 1);
    Got g = run104();
    EXPECT_EQ(g.n, 3);
    EXPECT_EQ(g.yxtype, 0);
    // The skipped event counts too: four were recorded, three were sent, and the position still
    // moves by four.
    EXPECT_EQ(g.no, uint16_t((base + 4) & SOE_QUEUE_MASK)) << "behind the last event";
    EXPECT_EQ(g.cos, (std::vector<std::string>{entry(CP_PLAIN, 1), entry(CP_DB, 1), entry(CP_INV, 0)}));
    g = run104();
    EXPECT_EQ(g.n, 0);
    EXPECT_EQ(g.no, 0) << "nothing pending";

    for (int i = 0; i < 20; ++i) soe_record_tst(CP_PLAIN, uint8_t(i & 1));
    // Twenty pending events need two calls, and the remaining four show that the first call
    // advanced the channel's read position.
    EXPECT_EQ(run104().n, 16);
    EXPECT_EQ(run104().n, 4);

    // Each point in its own kind: one entry per call, the kind of each reported.
    tRunPara.bSDPI = 1;
    soe_record_tst(CP_PLAIN, 1);
    soe_record_dpi(0, 2, nullptr);
    soe_record_tst(CP_PLAIN, 0);
    const int kinds[3] = {0, 1, 0};
    for (int k : kinds) {
        g = run104();
        EXPECT_EQ(g.n, 1);
        EXPECT_EQ(g.yxtype, k);
    }
    EXPECT_EQ(run104().n, 0);
}

TEST_F(Extract, Iec101SeparatesTheKindsAndSendsOnlyTimeTagsWhileResending)
{
    tRunPara.bSDPI = 1;
    const uint16_t base = head();
    soe_record_tst(CP_PLAIN, 1);
    soe_record_dpi(1, 2, nullptr);
    soe_record_tst(CP_INV, 1);
    uint8_t cos[64], soe[256], cos1[64], soe1[256];
    uint16_t sno = 0, dno = 0;
    int bf = 0, yxtype = -1, ncos = -1, ncos1 = -1;
    int r = asdu_get_event(kCh, head(), cos, soe, cos1, soe1, &sno, &dno, 0, &bf, nullptr, nullptr, &yxtype,
                           &ncos, &ncos1);
    // The result packs counts by byte: single entries in the lowest, double entries in the next,
    // and events with fault values in the third, as the later check of 2 | 2 << 16 shows.
    EXPECT_EQ(r, 2 | 1 << 8);
    EXPECT_EQ(ncos, 2);
    EXPECT_EQ(ncos1, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cos1), 3), entry(CP_DB_INV, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cos), 6), entry(CP_PLAIN, 1) + entry(CP_INV, 0));
    // Each kind reports the position behind its own last event. The singles sit at base and base +
    // 2, giving base + 3; the double sits at base + 1, giving base + 2.
    EXPECT_EQ(sno, (base + 3) & SOE_QUEUE_MASK);
    EXPECT_EQ(dno, (base + 2) & SOE_QUEUE_MASK);

    // Events with fault values are copied out with their own ring index.
    tRunPara.bEvPara = 1;
    const uint16_t at = head();
    soe_record_plc(0, 1, 1u << 16 | 1);
    soe_record_plc(1, 1, 1u << 16 | 1);
    EVENT_STRUCT evs[IEC_EV_BATCH];
    uint16_t ext[IEC_EV_BATCH];
    bf = 0;
    r = asdu_get_event(kCh, head(), cos, soe, cos1, soe1, &sno, &dno, 0, &bf, evs, ext, &yxtype, &ncos, &ncos1);
    EXPECT_EQ(r, 2 | 2 << 16);
    EXPECT_EQ(bf, 1);
    EXPECT_EQ(ext[0], at);
    EXPECT_EQ(ext[1], (at + 1) & SOE_QUEUE_MASK);
    EXPECT_TRUE(evs[1].ev_type & SOE_TYPE_EXT);

    // After a reconnection: time tags only until the tail reaches the saved tail.
    ConsoleCapture cap;
    soe_record_tst(CP_PLAIN, 1);
    soe_record_tst(CP_PLAIN, 0);
    // With the saved tail one before the head, and the same position passed as the end, the call
    // covers only the first of the two new events and finishes exactly at the saved tail.
    g_soe_queue.relink_tail_bak[kCh] = uint16_t(uint16_t(g_soe_queue.head) - 1);
    g_soe_queue.bSoeRelink[kCh] = 1;
    r = asdu_get_event(kCh, uint16_t(uint16_t(g_soe_queue.head) - 1), cos, soe, cos1, soe1, &sno, &dno, 0, &bf,
                       nullptr, nullptr, &yxtype, &ncos, &ncos1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ncos, 0);
    // Asked twice so that the count below also proves the end message is not printed again.
    EXPECT_EQ(is_resume_soe(kCh), 0);
    EXPECT_EQ(is_resume_soe(kCh), 0);
    const std::string out = cap.take();
    EXPECT_NE(out.find("------通讯续传中tail_send:"), std::string::npos) << out;
    size_t ends = 0;
    for (size_t p = out.find("------通讯续传结束\r\n"); p != std::string::npos; p = out.find("------通讯续传结束", p + 1))
        ++ends;
    EXPECT_EQ(ends, 1u) << out;
}

TEST_F(Extract, FaultValuesBecomeMeasuredValueEntries)
{
    tRunPara.bEvPara = 1;
    const uint16_t base = head();
    g_plc[0].flag = 1u << 16 | 1;   // events of this record carry switch 1's fault values
    soe_record_plc(0, 1, g_plc[0].flag);
    soe_record_tst(CP_PLAIN, 1);
    uint8_t cos[64], soe[256];
    uint16_t no = 0, ext = 0xFFFF;
    int bf = 0, yxtype = -1;
    EVENT_STRUCT ev{};
    // Unlike the 101 call, which returned two such events together, this one returns after the
    // event with fault values and leaves the plain one behind it pending.
    EXPECT_EQ(asdu_get_event_104(kCh, head(), cos, soe, &no, 0, &bf, &ev, &ext, &yxtype), 1) << "stops at it";
    EXPECT_EQ(bf, 1);
    EXPECT_EQ(ext, base) << "its own ring index";
    EXPECT_TRUE(ev.ev_type & SOE_TYPE_EXT);
    EVENT_EXT_ARG x{};
    ASSERT_EQ(soe_ext_arg_read(ext, &x), 0);
    uint8_t dat[13 * IEC_EV_YC_MAX * 3];
    const uint8_t n = asdu_get_event_yc(dat, 0, ext);
    // Switch 1's current A (type 0) matches row 0x4001; the station voltage UAB
    // (type 0x83) matches row 0x4002; switch 2's row matches nothing.
    ASSERT_EQ(n, 2);
    // Each entry is a two-byte address, low byte first, then a four-byte float, so the second
    // entry starts at offset 6.
    EXPECT_EQ(dat[0], 0x01);
    EXPECT_EQ(dat[1], 0x40);
    float f;
    std::memcpy(&f, dat + 2, 4);
    // The recorded argument is fixed point with 16 fraction bits: 0x10000 is sent as 1.0.
    EXPECT_FLOAT_EQ(f, float(x.arg[0] / 65536.0));
    EXPECT_EQ(dat[6], 0x02);
    EXPECT_EQ(asdu_get_event_yc(dat, 0, 2047), 0) << "a record never written";
    EXPECT_EQ(get_is_invert(CP_INV), 1);
    // An address that is not in the table counts as not inverted.
    EXPECT_EQ(get_is_invert(0x7777), 0);
}

}  // namespace
