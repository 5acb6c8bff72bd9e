// Event ring: definitions, recorders, channel positions, over-run and the
// two-writer concurrency.
#include "soe_priv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../../tools/api/cfg_writer.h"
#include "dido_st.h"
#include "equ.h"
#include "plat_clock.h"
#include "plc.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "run_set.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"
#include "soe_def_priv.h"
#include "thread_guard.h"

namespace {

// The same identity goes into the configuration files the tests write and into
// tbl_set_rsc_contrast in SoeCfg::SetUp, so that both sides match when the files are loaded.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x5A5A};

// Every analogue channel with magnitude 100 * (chan + 1) at factor 1.0; a
// fault value carries it with 16 fraction bits.
int32_t mag_q16(int chan) { return 100 * (chan + 1) * 65536; }
// A different magnitude per channel makes a value taken from the wrong channel visible. Channel 32
// gets m2 = 33 * 33 * 10000 = 10890000, whose root is 3300, and a factor of 256 stands for 1.0.
void set_channel_magnitudes()
{
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        g_ui[ch].m2[0] = uint32_t(ch + 1) * uint32_t(ch + 1) * 10000;
        g_ui[ch].m2_factor_k = 256;
    }
}

// Status bytes of the switch and station objects: (owner, point) -> byte, for
// every byte that differs from `before` (owner 0 station, 1..6 switch).
struct Objects {
    sw s[SW_REC_NUM];
    sw_public p;
    static Objects now()
    {
        Objects o;
        std::memcpy(o.s, g_sw, sizeof g_sw);
        std::memcpy(&o.p, &g_sw_pub, sizeof g_sw_pub);
        return o;
    }
};
std::map<std::pair<int, int>, int> status_changes(const Objects& before)
{
    std::map<std::pair<int, int>, int> out;
    for (int k = 0; k < PUB_YX_NUM; ++k)
        if (g_sw_pub.di[k] != before.p.di[k]) out[{0, k}] = g_sw_pub.di[k];
    for (int s = 0; s < SW_REC_NUM; ++s)
        for (int k = 0; k < SW_YX_NUM; ++k)
            if (g_sw[s].di[k] != before.s[s].di[k]) out[{s + 1, k}] = g_sw[s].di[k];
    return out;
}

// Every channel's magnitude and factor back to 0 (factor 0 reads as 1.0).
void clear_magnitudes()
{
    for (ui& u : g_ui) {
        for (uint32_t& m : u.m2) m = 0;
        u.m2_factor_k = 0;
    }
}

// The ring, the status objects and the clock are process-wide, so each test starts from cleared
// state and a manually set clock, and TearDown gives the real clock back to the tests that follow.
class Soe : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        clear_magnitudes();
        std::memset(g_lp, 0, sizeof g_lp);
        std::memset(g_plc, 0, sizeof g_plc);
        g_plc_num = 0;
        soe_ring_clear();
        // The cast makes the product 64 bits wide; 1700000000 * 1000000000 would overflow a 32-bit
        // int. The 123456789 ns part comes back unchanged in tv_nsec, as
        // KindOneEventCarriesFlagsValuesAndStamp checks.
        plat_clock_manual_enable(int64_t(1700000000) * 1000000000 + 123456789, 5000000000);
    }
    void TearDown() override
    {
        plat_clock_manual_disable();
        clear_magnitudes();
        std::memset(g_lp, 0, sizeof g_lp);
        g_plc_num = 0;
        soe_ring_clear();
    }
    // Unread records of one channel. Masking the difference keeps it right after head wraps: head
    // 1 with the tail on the last slot gives 2. Equal positions read as 0, so a channel must stay
    // at least one record short of the full ring, or it would look empty.
    static int pending(int ch)
    {
        return (uint16_t(g_soe_queue.head) - uint16_t(g_soe_queue.tail_send[ch])) & SOE_QUEUE_MASK;
    }
};

std::string gbk(const char* s) { return std::string(s); }

TEST_F(Soe, DefinitionRowsOfCodes)
{
    // Codes 0 to 1145 are six blocks of 191 rows, one per switch: 395 = 2 * 191 + 13 is row 13 of
    // switch 3. From 1146 on the row is code - 955 and the switch is 0, so 1258 ends at row 303.
    struct Case { int code; int row; int sw1; uint8_t opt; uint8_t a0, a1, a2; const char* name; };
    const Case cases[] = {
        {0, 0, 1, 0x04, 0, 0, 0, "保护动作总"},
        {13, 13, 1, 0xF4, 1, 2, 3, "过流I段动作"},
        {395, 13, 3, 0xF4, 1, 2, 3, "过流I段动作"},
        {5 * 191 + 190, 190, 6, 0xC4, 13, 4, 0, "FA合后零序电压告警"},
        {1146, 191, 0, 0x04, 8, 0, 0, "Uab1过电压告警"},
        {1214, 259, 0, 0x04, 0, 0, 0, "面板分闸"},
        {1215, 260, 0, 0x00, 0, 0, 0, "装置上电"},
        {1221, 266, 0, 0x00, 85, 85, 0, "遥控合闸选择成功"},
        {1258, 303, 0, 0x00, 0, 0, 0, "录波溢出"},
        {23, 23, 1, 0xF4, 1, 2, 3, "过流Ⅲ段动作"},
        {183, 183, 1, 0x05, 0, 0, 0, "馈线开关过流闭锁12"},
    };
    for (const auto& c : cases) {
        int sw1 = -1;
        ASSERT_EQ(soe_def_row(c.code, &sw1), c.row) << c.code;
        EXPECT_EQ(sw1, c.sw1) << c.code;
        const SOE_DEF& d = tAllSOE[c.row];
        EXPECT_EQ(d.soe_def, c.opt) << c.code;
        EXPECT_EQ(d.Attrib[0], c.a0) << c.code;
        EXPECT_EQ(d.Attrib[1], c.a1) << c.code;
        EXPECT_EQ(d.Attrib[2], c.a2) << c.code;
        EXPECT_EQ(gbk(d.strName), gbk(c.name)) << c.code;
    }
    EXPECT_EQ(soe_def_row(1259, nullptr), -1);
    EXPECT_EQ(soe_def_row(-1, nullptr), -1);
    // Enumerators: switch rows carry the row, station events the code.
    EXPECT_EQ(EV_GL1TZ, 13);
    EXPECT_EQ(EV_FA_U0GJ, 190);
    EXPECT_EQ(EV_UAB1GDY, 1146);
    EXPECT_EQ(EV_POWER, 1215);
    EXPECT_EQ(EV_YH_SELECT, 1221);
    EXPECT_EQ(EV_CLEAR_SOE, 1255);
    EXPECT_EQ(EV_CLEAR_OPE, 1256);
    EXPECT_EQ(EV_WAVE_OV, 1258);
    // Every row has a name; names are GBK (no UTF-8 lead bytes of three-byte forms).
    for (int r = 0; r < SOENumber; ++r) {
        ASSERT_NE(tAllSOE[r].strName, nullptr);
        EXPECT_GT(std::strlen(tAllSOE[r].strName), 0u) << r;
    }
    EXPECT_EQ(std::string(tAllSOE[0].strName), std::string("\xB1\xA3\xBB\xA4\xB6\xAF\xD7\xF7\xD7\xDC"));
}

TEST_F(Soe, ArgumentNamesUnitsAndReturnTexts)
{
    struct Case { int row; const char* name; const char* unit; int index; };
    const Case cases[] = {
        {EV_PARA_Ia, "Ia", "A", 0},   {EV_PARA_3I0, "3I0", "A", 3}, {EV_PARA_XBc, "XBc", "A", 2},
        {EV_PARA_Uab, "Uab", "V", 3}, {EV_PARA_Us2, "Us2", "V", 15}, {EV_PARA_3U0, "3U0", "V", 6},
        {EV_PARA_P, "P", "W", 8},     {EV_PARA_Q, "Q", "Var", 12},  {EV_PARA_COS, "COS", " ", 16},
        {EV_PARA_f, "f", "Hz", 18},   {EV_PARA_YK, "遥控", " ", 0},  {EV_PARA_HOUR, "时长", "h", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(ev_para[c.row].strName), std::string(c.name)) << c.row;
        EXPECT_EQ(std::string(g_unit[ev_para[c.row].byNo].name), std::string(c.unit)) << c.row;
        EXPECT_EQ(ev_para[c.row].byIndex, c.index) << c.row;
    }
    EXPECT_EQ(std::string(ev_back[0]), "返回");
    EXPECT_EQ(std::string(ev_back[3]), "退出");
    EXPECT_EQ(g_unit[4].zero, 327);
    EXPECT_EQ(g_unit[18].normal, 360);
    EXPECT_EQ(std::string(g_unit[21].name), "℃");
}

TEST_F(Soe, KindOneEventCarriesFlagsValuesAndStamp)
{
    set_channel_magnitudes();
    // With 16 fraction bits the three arguments are 10.125, 11.375 and 9.3125; the fractions would
    // expose a value cut to an integer.
    soe_record_ev(395, 1, 10 * 65536 + 8192, 11 * 65536 + 24576, 9 * 65536 + 20480);
    EVENT_STRUCT ev;
    const int pos = soe_get(0, &ev);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(ev.ev_type, 0x91);   // kind 1, important, extended arguments
    EXPECT_EQ(ev.ev_value, 1);
    EXPECT_EQ(ev.ev_code, 395);
    EXPECT_EQ(ev.ev_arg[0], 10 * 65536 + 8192);
    EXPECT_EQ(ev.ev_arg[2], 9 * 65536 + 20480);
    // The manual clock stands at 1700000000 s and the stamp is expected 28800 s, eight hours,
    // later.
    EXPECT_EQ(ev.ts.tv_sec, 1700000000 + 28800);
    EXPECT_EQ(ev.ts.tv_nsec, 123456789);
    // Eight values: UAB, UBC, UCA, U0 of set 1 (channels 3..6), then switch 3's currents.
    const int chans[8] = {3, 4, 5, 6, 32, 33, 34, 35};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(ev.allarg[k], mag_q16(chans[k])) << k;
    EXPECT_EQ(soe_check(395), 1);
    // Row 13 of a switch event maps to point 32 + 13. On is stored as 2 and off as 1, so the 0
    // left by SetUp means neither.
    EXPECT_EQ(g_sw[2].di[32 + 13], 2);

    EVENT_EXT_ARG ext;
    // soe_get returns the channel's position after the read, one past the record, so the slot is
    // pos - 1; the mask covers a position that has wrapped to 0.
    ASSERT_EQ(soe_ext_arg_read(uint16_t((pos - 1) & SOE_QUEUE_MASK), &ext), 0);
    EXPECT_EQ(ext.sw, 2);
    const uint8_t types[13] = {0, 1, 2, 3, 0x80, 0x81, 0x82, 0x86, 0x83, 0x84, 0x85, 0x87, 0x8F};
    const int ext_ch[13] = {32, 33, 34, 35, 0, 1, 2, 6, 3, 4, 5, 7, 15};
    // Types 0 to 3 are offsets from the switch's first channel, while a type of 0x80 or more
    // carries the channel in its low bits: 0x86 is channel 6 and 0x8F channel 15.
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(ext.type[k], types[k]) << k;
        EXPECT_EQ(ext.arg[k], mag_q16(ext_ch[k])) << k;
    }

    soe_record_ev(395, 0, 0, 0, 0);
    EXPECT_EQ(soe_check(395), 0);
    EXPECT_EQ(g_sw[2].di[45], 1);
}

TEST_F(Soe, StateBitsAndStatusPointsByCodeRange)
{
    // A switch code sets point 32 + code % 191 of switch code / 191 + 1, so 1145 reaches point 222
    // of switch 6. Codes 1146 to 1214 go to station point code - 1116, giving 30 and 98; for the
    // codes tested from 1215 on, the state bit changes alone.
    struct Case { uint16_t code; int owner; int point; };   // owner -1: bit only
    const Case cases[] = {
        {0, 1, 32}, {190, 1, 222}, {191, 2, 32}, {1145, 6, 222},
        {1146, 0, 30}, {1214, 0, 98}, {1215, -1, 0}, {1221, -1, 0}, {1258, -1, 0},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, because the cases before leave their points at 1 rather than
        // at the initial 0.
        const Objects before = Objects::now();
        ASSERT_EQ(soe_ev_set(c.code, 1), 0) << c.code;
        EXPECT_EQ(soe_check(c.code), 1) << c.code;
        auto changed = status_changes(before);
        if (c.owner < 0) {
            EXPECT_TRUE(changed.empty()) << c.code;
        } else {
            ASSERT_EQ(changed.size(), 1u) << c.code;
            EXPECT_EQ((changed[{c.owner, c.point}]), 2) << c.code;
        }
        ASSERT_EQ(soe_ev_set(c.code, 0), 0);
        EXPECT_EQ(soe_check(c.code), 0) << c.code;
        // Compared with the same snapshot: off is 1, not 0, so the point still counts as changed.
        changed = status_changes(before);
        if (c.owner >= 0) {
            EXPECT_EQ((changed[{c.owner, c.point}]), 1) << c.code;
        }
    }
    EXPECT_EQ(soe_ev_set(1259, 1), -1);
    EXPECT_EQ(soe_check(1259), 0);
    EXPECT_EQ(soe_check(100000), 0);
}

TEST_F(Soe, CodeBeyondTableIsRefusedBeforeLookup)
{
    const uint16_t head = g_soe_queue.head;
    for (uint16_t code : {uint16_t(1259), uint16_t(2000), uint16_t(0xFFFF)}) soe_record_ev(code, 1, 0, 0, 0);
    EXPECT_EQ(uint16_t(g_soe_queue.head), head);
    EXPECT_EQ(g_soe_queue.stat_cnt_type[SOE_TYPE_EV].load(), 0u);
}

TEST_F(Soe, RecordersOfEachKind)
{
    const struct timespec t = {1234, 5678};
    soe_record_yx(0x0105, 1, &t);
    soe_record_dpi(7, 2, &t);
    soe_record_plc(3, 1, 0);
    soe_record_lnk(0x4001, 2, &t, 17, 1, (3u << 21) | (5u << 16) | 0x0102);
    soe_record_tst(0x0010, 1);
    soe_record_opt(1221, 35 * 65536 + 0x0102);
    struct Want { uint8_t type; uint8_t value; uint16_t code; int32_t a0, a1, a2; bool given_time; };
    const Want want[] = {
        {2, 1, 0x0105, 0, 0, 0, true},
        {3, 2, 7, 0, 0, 0, true},
        {4, 1, 3, 0, 0, 0, false},
        {5, 2, 0x4001, 17, 1, int32_t((3u << 21) | (5u << 16) | 0x0102), true},
        {6, 1, 0x0010, 0, 0, 0, false},
        {7, 1, 1221, 35 * 65536 + 0x0102, 0, 0, false},
    };
    for (const auto& w : want) {
        EVENT_STRUCT ev;
        ASSERT_GE(soe_get(4, &ev), 0);
        EXPECT_EQ(ev.ev_type, w.type);
        EXPECT_EQ(ev.ev_value, w.value) << int(w.type);
        EXPECT_EQ(ev.ev_code, w.code) << int(w.type);
        EXPECT_EQ(ev.ev_arg[0], w.a0) << int(w.type);
        EXPECT_EQ(ev.ev_arg[1], w.a1) << int(w.type);
        EXPECT_EQ(ev.ev_arg[2], w.a2) << int(w.type);
        // A stamp passed by the caller is kept as it is, 1234 s; the eight hours are added just to
        // times taken from the clock.
        EXPECT_EQ(ev.ts.tv_sec, w.given_time ? 1234 : 1700000000 + 28800) << int(w.type);
    }
    for (int k = 2; k <= 7; ++k) EXPECT_EQ(g_soe_queue.stat_cnt_type[k].load(), 1u) << k;
    EXPECT_EQ(g_soe_queue.stat_cnt_type[0].load(), 0u);
    EXPECT_EQ(soe_check(1221), 0);   // operation records leave the state bits alone
}

TEST_F(Soe, LogicEventWithSwitchTakesExtendedArguments)
{
    set_channel_magnitudes();
    // The upper half of the last argument holds the switch number, here 4, which adds the extended
    // arguments and the 0x80 flag; a call with 0 there, as in RecordersOfEachKind, leaves the type
    // at 4. Switch 4 is stored as 3 and its first channel is 16 + 3 * 8 = 40.
    soe_record_plc(9, 1, (4u << 16) | 1);
    EVENT_STRUCT ev;
    const int pos = soe_get(0, &ev);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(ev.ev_type, 0x84);
    EVENT_EXT_ARG ext;
    ASSERT_EQ(soe_ext_arg_read(uint16_t((pos - 1) & SOE_QUEUE_MASK), &ext), 0);
    EXPECT_EQ(ext.sw, 3);
    EXPECT_EQ(ext.arg[0], mag_q16(16 + 24));
}

// Fault values are the channel's secondary r.m.s. magnitude with 16 fraction
// bits: root of m2 (Q16) * 256 / m2_factor_k, independent of the kind of
// channel and of which table (eight values, extended arguments) takes them.
TEST_F(Soe, FaultValuesAreQ16MagnitudesInChannelUnits)
{
    // The first case works out as 1000 * 256 / 51200 = 5 and the third as 3 / 4 = 0.75, which is
    // 49152 in Q16. The root of 0xFFFFFFFF is about 65536, which would need 2^32 in Q16 and is
    // therefore held at INT32_MAX.
    struct Case { uint32_t m2; int64_t k; int32_t q16; };
    const Case cases[] = {
        {1000u * 1000u, 256 * 200, 5 * 65536},            // 1000 counts at 200 counts/A: 5 A
        {1100u * 1100u, 256 * 200, 5 * 65536 + 32768},    // 5.5 A keeps its fraction
        {3u * 3u, 256 * 4, 49152},                        // 0.75 below one unit
        {0, 256 * 200, 0},
        {0xFFFFFFFFu, 256, INT32_MAX},                    // beyond s32: held at the top
    };
    for (const Case& c : cases) {
        g_ui[32].m2[0] = c.m2;          // switch 3, phase A current
        g_ui[32].m2_factor_k = c.k;
        g_ui[3].m2[0] = c.m2;           // UAB1
        g_ui[3].m2_factor_k = c.k;
        int32_t all[8] = {};
        soe_record_allArg(all, 3);
        // Channel 32 is entry 4 of the eight values and entry 0 of the extended ones; channel 3 is
        // entry 0 and entry 8. Giving both the same input shows that the tables scale alike.
        EXPECT_EQ(all[4], c.q16) << c.m2;
        EXPECT_EQ(all[0], c.q16) << c.m2;
        soe_ext_arg(7, 3);
        EVENT_EXT_ARG ext;
        std::memcpy(&ext, &g_soe_queue.tExtArg[7], sizeof ext);
        EXPECT_EQ(ext.arg[0], c.q16) << c.m2;
        EXPECT_EQ(ext.arg[8], c.q16) << c.m2;   // UAB, type 0x83
    }
}

TEST_F(Soe, SecondVoltageSetFollowsSwitchSetting)
{
    set_channel_magnitudes();
    TSET* set = pRunSet.load();
    // The running settings are shared with other tests, so the old value is put back before the
    // first check. Index 1 is switch 2, while soe_ext_arg counts switches from 1.
    const int saved = set->tSwSet[1].bTT_Power_v2;
    set->tSwSet[1].bTT_Power_v2 = 1;
    soe_ext_arg(5, 2);
    set->tSwSet[1].bTT_Power_v2 = saved;
    EVENT_EXT_ARG ext;
    std::memcpy(&ext, &g_soe_queue.tExtArg[5], sizeof ext);
    const uint8_t types[7] = {0x88, 0x89, 0x8A, 0x8E, 0x8B, 0x8C, 0x8D};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(ext.type[4 + k], types[k]) << k;
        EXPECT_EQ(ext.arg[4 + k], mag_q16(types[k] - 0x80)) << k;
    }
    EXPECT_EQ(ext.sw, 1);
    // Switch numbers 0 and above 6 mean the first switch.
    for (uint32_t sw : {0u, 7u}) {
        soe_ext_arg(6, sw);
        std::memcpy(&ext, &g_soe_queue.tExtArg[6], sizeof ext);
        EXPECT_EQ(ext.sw, 0) << sw;
        EXPECT_EQ(ext.arg[0], mag_q16(16)) << sw;
    }
}

// A fixture with a written equipment configuration and point table on a private root.
class SoeCfg : public Soe {
protected:
    TestRoot root;
    void SetUp() override
    {
        Soe::SetUp();
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
    }
    void TearDown() override
    {
        // Both exits run whatever the test loaded: one test loads no point table, the other no
        // equipment configuration, and PointAddressByKind has already called tbl_exit itself. They
        // must therefore accept a call with nothing loaded.
        tbl_exit();
        equ_exit();
        tbl_clear_rsc_contrast();
        Soe::TearDown();
    }
    // Both files are written before equ_init runs. A failed ASSERT returns from this helper alone,
    // so the calling test goes on with its next statement.
    void load_terminal(const cfgw::Terminal& t)
    {
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(t)));
        // The loader's printed text is collected for the failure message; the capture is closed
        // before the ASSERT so that a failure does not leave stdout redirected.
        testing::internal::CaptureStdout();
        const int r = equ_init();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 0) << out;
    }
    void load_table(const cfgw::PointTable& t)
    {
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(t)));
        testing::internal::CaptureStdout();
        const int r = tbl_init();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 0) << out;
    }
};

TEST_F(SoeCfg, PulseCountingInputMakesNoEvent)
{
    cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    // Board 1, input 8 is addressed by code 0x0108, the board in the high byte. The third field is
    // the function and the fourth the owner: 24 and 25 on a switch count pulses, 24 on the station
    // and 3 on a switch do not.
    t.di.push_back({1, 8, 24, 3, 20, 0, "脉冲计数1"});
    t.di.push_back({1, 9, 25, 6, 20, 0, "脉冲计数2"});
    t.di.push_back({1, 10, 24, 0, 20, 0, "公共脉冲"});   // station: not a pulse input
    t.di.push_back({1, 11, 3, 3, 20, 0, "开关3 储能"});
    load_terminal(t);
    struct Case { uint16_t code; uint8_t val; int imp; bool event; };
    const Case cases[] = {
        {0x0108, 1, 1, false}, {0x0108, 0, 1, false}, {0x0109, 1, 1, false},
        {0x010A, 1, 0, true},  {0x010B, 1, 0, true},  {0x0214, 1, 0, true},
    };
    for (const auto& c : cases) {
        const uint16_t head = g_soe_queue.head;
        EXPECT_EQ(soe_record_imp(c.code, c.val), c.imp) << c.code;
        soe_record_yx(c.code, c.val, nullptr);
        EXPECT_EQ(uint16_t(g_soe_queue.head) != head, c.event) << c.code;
    }
    // Each change to 1 raises the counter by one unit per call (soe_record_imp and
    // soe_record_yx): switch 3's value 19, switch 6's value 20; nothing else moves.
    for (int s = 0; s < SW_NUM_MAX; ++s)
        for (int k = 0; k < SW_AC_NUM; ++k) {
            // Function 24 counts in value 19 and 25 in value 20. Switch 3 has one change to 1,
            // seen by two calls, hence 2; its later change to 0 leaves the counter alone.
            const int64_t want = (s == 2 && k == 19) || (s == 5 && k == 20) ? 2 : 0;
            EXPECT_EQ(g_sw[s].ac_in[k], want) << s << "/" << k;
        }
    EXPECT_EQ(g_soe_queue.stat_cnt_type[SOE_TYPE_YX].load(), 3u);
}

TEST_F(Soe, EventIsOn)
{
    // Plain types 3 and 5 treat 2 as on and 1 as off, while the other types listed are on for a
    // nonzero value. The whole type byte decides: 0x83 with value 1 is on, 3 with value 1 is off.
    struct Case { uint8_t type; uint8_t value; int on; };
    const Case cases[] = {{3, 1, 0}, {3, 2, 1}, {5, 2, 1}, {5, 1, 0}, {2, 1, 1}, {2, 0, 0},
                          {1, 2, 1}, {0x81, 1, 1}, {0x83, 2, 1}, {0x83, 1, 1}};
    for (const auto& c : cases) {
        EVENT_STRUCT ev{};
        ev.ev_type = c.type;
        ev.ev_value = c.value;
        EXPECT_EQ(soe_ev_is_on(&ev), c.on) << int(c.type) << "/" << int(c.value);
    }
    EXPECT_EQ(soe_ev_is_on(nullptr), 0);
}

TEST_F(SoeCfg, PointAddressByKind)
{
    // A logical point's address is 0x1000 plus its number, so an expected address shows which
    // point was chosen; point 5 has address 0 to stand for a point without one.
    for (int lp = 0; lp < LP_NUM; ++lp) g_lp[lp].cp = lp == 5 ? 0 : uint16_t(0x1000 + lp);
    // Input 1/1 is station point 8 (logical point 7), input 1/3 point 5 of switch 2;
    // input 1/2 has no function.
    g_di_st[1][1].owner = 0, g_di_st[1][1].type = 8;
    g_di_st[1][2].owner = 0, g_di_st[1][2].type = 0;
    // Input types count from 1: type 5 of switch 2 is logical point 99 + 223 + 4, after 99 station
    // points and 223 points of switch 1.
    g_di_st[1][3].owner = 2, g_di_st[1][3].type = 5;
    g_di_st[1][4].owner = 0, g_di_st[1][4].type = 6;   // logical point 5: no address
    cfgw::PointTable tbl = cfgw::demo_point_table(kRsc);
    tbl.db.clear();
    for (uint16_t r = 0; r < 4; ++r) tbl.db.push_back({uint16_t(0x2000 + r), {0x0101, 0x0102}, {0, 0}});
    load_table(tbl);
    g_plc[0].cp = 0x3000;
    g_plc[1].cp = 0x3001;
    g_plc[2].cp = 0x3002;   // beyond the records in use
    g_plc_num = 2;
    // For type 1 a switch code adds 32 and its row to the switch's first point: 395 gives 99 + 2 *
    // 223 + 32 + 13 = 590. Types 5 and 6 return the code itself as the address, type 5 just with a
    // zero mix.
    struct Case { uint8_t type; uint16_t code; int32_t mix; uint16_t cp; };
    const Case cases[] = {
        {1, 13, 0, 0x1000 + 99 + 32 + 13},
        {0x91, 395, 0, uint16_t(0x1000 + 99 + 223 * 2 + 32 + 13)},
        {1, 1146, 0, 0x1000 + 30}, {1, 1214, 0, 0x1000 + 98}, {1, 1215, 0, 0}, {1, 1221, 0, 0},
        {2, 0x0101, 0, 0x1000 + 7}, {2, 0x0102, 0, 0}, {2, 0x0103, 0, 0x1000 + 99 + 223 + 4},
        {2, 0x0104, 0, 0}, {2, 0x0301, 0, 0}, {2, 0x0120, 0, 0},                         // no such board slot or input
        {3, 3, 0, 0x2003}, {3, 4, 0, 0},
        {4, 1, 0, 0x3001}, {0x84, 2, 0, 0},
        {5, 0x4001, 0, 0x4001}, {5, 0x4001, 1, 0},
        {6, 0x0010, 0, 0x0010}, {7, 1221, 0, 0}, {0, 1, 0, 0}, {15, 1, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soe_lp2cp(c.type, c.code, c.mix), c.cp) << int(c.type) << "/" << c.code;
    std::memset(g_lp, 0, sizeof g_lp);
    std::memset(g_di_st, 0, sizeof g_di_st);
    EXPECT_EQ(soe_lp2cp(1, 13, 0), 0);
    tbl_exit();
    EXPECT_EQ(soe_lp2cp(3, 3, 0), 0);   // no point table: no double points
}

TEST_F(Soe, GetRefusesBadArgumentsAndEmpty)
{
    EVENT_STRUCT ev;
    // Channels run from 0 to 15. Bad arguments give -1 and an empty ring -2, and the empty case
    // must leave the send position alone.
    EXPECT_EQ(soe_get(16, &ev), -1);
    EXPECT_EQ(soe_get(0, nullptr), -1);
    const uint16_t t = g_soe_queue.tail_send[3];
    EXPECT_EQ(soe_get(3, &ev), -2);
    EXPECT_EQ(uint16_t(g_soe_queue.tail_send[3]), t);
    soe_record_tst(1, 1);
    const int pos = soe_get(3, &ev);
    EXPECT_EQ(pos, (t + 1) & SOE_QUEUE_MASK);
    EXPECT_EQ(uint16_t(g_soe_queue.tail_send[3]), pos);
    EXPECT_EQ(soe_get(3, &ev), -2);
}

TEST_F(Soe, ReservedButUnpublishedSlotIsNotRead)
{
    uint16_t idx = 0xFFFF;
    // Reserving moves head at once, so between soe_get_buffer and soe_put the ring counts one
    // record more than can be read; soe_get answers -2 until the slot is published.
    EVENT_SAVE* slot = soe_get_buffer(&idx);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(idx, uint16_t((uint16_t(g_soe_queue.head) - 1) & SOE_QUEUE_MASK));
    EVENT_STRUCT ev;
    EXPECT_EQ(soe_get(0, &ev), -2);   // reserved, not yet filled
    EVENT_SAVE rec{};
    rec.es_ev.ev_type = SOE_TYPE_TST;
    rec.es_ev.ev_code = 77;
    soe_put(slot, rec, nullptr);
    ASSERT_GE(soe_get(0, &ev), 0);
    EXPECT_EQ(ev.ev_code, 77);
}

TEST_F(Soe, ChannelThatNeverReadsIsPushedOncePerRecordBeyond2047)
{
    // Channel 5 reads everything; the others never read.
    EVENT_STRUCT ev;
    for (int i = 0; i < SOE_MAX_UNREAD; ++i) soe_record_tst(uint16_t(i), 0);
    EXPECT_EQ(pending(0), SOE_MAX_UNREAD);
    EXPECT_EQ(g_soe_queue.stat_send_over[0].load(), 0u);
    const int extra = 2048 + 10;
    // No channel has read or acknowledged so far, so each of these 2058 records finds all channels
    // full and pushes both their positions one record on.
    for (int i = 0; i < extra; ++i) soe_record_tst(uint16_t(SOE_MAX_UNREAD + i), 0);
    for (int ch = 0; ch < SOE_CHNL_NUM; ++ch) {
        EXPECT_EQ(g_soe_queue.stat_send_over[ch].load(), uint32_t(extra)) << ch;
        EXPECT_EQ(g_soe_queue.stat_ack_over[ch].load(), uint32_t(extra)) << ch;
        EXPECT_EQ(pending(ch), SOE_MAX_UNREAD) << ch;   // full, never looks empty
    }
    EXPECT_EQ(g_soe_queue.stat_eep_over.load(), uint32_t(extra));
    // The oldest kept record is the one right after the lost ones.
    ASSERT_GE(soe_get(0, &ev), 0);
    // Codes start at 0 and the first 2058 are lost, so the oldest one left is 2058, equal to
    // extra.
    EXPECT_EQ(ev.ev_code, uint16_t(extra));
    int n = 1;
    uint16_t last = ev.ev_code;
    while (soe_get(0, &ev) >= 0) {
        EXPECT_EQ(ev.ev_code, uint16_t(last + 1));
        last = ev.ev_code;
        ++n;
    }
    EXPECT_EQ(n, SOE_MAX_UNREAD);
    soe_stat_reset();
    EXPECT_EQ(g_soe_queue.stat_send_over[0].load(), 0u);
    EXPECT_EQ(g_soe_queue.stat_eep_over.load(), 0u);
    EXPECT_EQ(g_soe_queue.stat_cnt_type[SOE_TYPE_TST].load(), 0u);
}

TEST_F(Soe, AcknowledgeMovesOnlyUpToWhatWasSent)
{
    EVENT_STRUCT ev;
    for (int i = 0; i < 5; ++i) soe_record_tst(uint16_t(i), 1);
    const uint16_t a0 = g_soe_queue.tail_ack[2];
    int pos = 0;
    for (int i = 0; i < 3; ++i) pos = soe_get(2, &ev);
    ASSERT_EQ(pos, (a0 + 3) & SOE_QUEUE_MASK);
    // The steps build on each other. After position a0 + 3 is acknowledged nothing is outstanding,
    // so a0 + 1 lies almost a whole ring ahead by masked difference and is refused rather than
    // moving the position back.
    struct Step { uint16_t ack; uint16_t want; };
    const Step steps[] = {
        {uint16_t((a0 + 4) & SOE_QUEUE_MASK), a0},   // beyond what was sent: refused
        {a0, a0},                                     // current position: nothing
        {uint16_t((a0 + 2) & SOE_QUEUE_MASK), uint16_t((a0 + 2) & SOE_QUEUE_MASK)},
        {uint16_t(pos), uint16_t(pos)},
        {uint16_t((a0 + 1) & SOE_QUEUE_MASK), uint16_t(pos)},   // behind: further than sent, refused
    };
    for (const auto& s : steps) {
        soe_ack(2, s.ack);
        EXPECT_EQ(uint16_t(g_soe_queue.tail_ack[2]), s.want) << s.ack;
    }
    EXPECT_EQ(uint16_t(g_soe_queue.tail_ack[3]), a0);   // other channels keep theirs
    soe_ack(16, 0);                                       // bad channel: ignored
}

TEST_F(Soe, AcknowledgeBeforeStoreIsKeptWithTheSlot)
{
    soe_record_ev(1146, 1, 0, 0, 0);
    EVENT_STRUCT ev;
    const int pos = soe_get(0, &ev);
    soe_ack(0, uint16_t(pos));
    EVENT_SAVE rec;
    uint64_t seq = 0;
    ASSERT_EQ(soe_ring_peek_eep(&rec, &seq, g_soe_queue.head.seq.load()), 1);
    EXPECT_EQ(rec.es_ack, SOE_ES_ACK_EARLY);
    int early = 0;
    // Asks for SOE_ES_ACK_WAIT, but the early mark wins: early is reported as 1 and es_ack ends at
    // 0, so the record does not wait for an acknowledgement that has already come.
    ASSERT_EQ(soe_ring_mark_saved(seq, SOE_ES_ACK_WAIT, 0, &early), 1);
    EXPECT_EQ(early, 1);
    EVENT_SAVE now;
    ASSERT_EQ(soe_slot_read(uint16_t(seq & SOE_QUEUE_MASK), &now), 0);
    EXPECT_EQ(now.es_flag, SOE_ES_FLAG_SAVED);
    EXPECT_EQ(now.es_ack, 0);
}

TEST_F(Soe, PositionAssignedByIndexAndCopiedBetweenPositions)
{
    EVENT_STRUCT ev;
    for (int i = 0; i < 4; ++i) soe_record_tst(uint16_t(i), 1);
    for (int i = 0; i < 4; ++i) soe_get(7, &ev);
    // A link restart sends every unacknowledged event again.
    g_soe_queue.relink_tail_bak[7] = g_soe_queue.tail_eep;
    g_soe_queue.tail_send[7] = g_soe_queue.tail_ack[7];
    int n = 0;
    while (soe_get(7, &ev) >= 0) ++n;
    EXPECT_EQ(n, 4);
    const uint16_t h = g_soe_queue.head;
    g_soe_queue.tail_send[7] = uint16_t((h - 2) & SOE_QUEUE_MASK);
    EXPECT_EQ(pending(7), 2);
    g_soe_queue.tail_send[7] = h;
    EXPECT_EQ(soe_get(7, &ev), -2);
}

// A real second writer (the sampling thread) and the main loop writing and
// consuming at the same time: below capacity, every event arrives exactly
// once, in order per writer, with its own stamp and arguments.
TEST_F(Soe, TwoWritersAndConsumerLoseNothing)
{
    plat_clock_manual_disable();
    constexpr int N = 1000;   // per writer; both together stay below 2047
    std::atomic<bool> go{false};
    std::thread sampler([&] {
        while (!go.load()) {
        }
        for (int k = 0; k < N; ++k) {
            const struct timespec ts = {k, 1000 + k};
            // The third argument is the complement of the first, so a record mixed from two writes
            // would not match itself.
            soe_record_lnk(uint16_t(k), 2, &ts, k, 0, ~uint32_t(k));
        }
    });
    // The sampler spins until go is set. The guard's lambda sets go as well, so a thread still
    // spinning can be released before it is joined.
    JoinGuard join_sampler(sampler, [&] { go.store(true); });
    go.store(true);
    std::vector<EVENT_STRUCT> got;
    int k_main = 0;
    auto drain = [&] {
        EVENT_STRUCT ev;
        while (soe_get(1, &ev) >= 0) got.push_back(ev);
    };
    while (k_main < N) {
        soe_record_opt(uint16_t(k_main), k_main * 3);
        ++k_main;
        // Reading now and then puts the consumer between the writes. Even without it the 2000
        // records would fit, so a lost one cannot be put down to over-run.
        if (k_main % 7 == 0) drain();
    }
    sampler.join();
    drain();
    ASSERT_EQ(got.size(), size_t(2 * N));
    // Records of the two writers may interleave in any order, so each writer has its own expected
    // counter.
    int next_lnk = 0, next_opt = 0;
    for (const auto& ev : got) {
        if (ev.ev_type == SOE_TYPE_LNK) {
            ASSERT_EQ(ev.ev_code, next_lnk);
            EXPECT_EQ(ev.ts.tv_sec, next_lnk);
            EXPECT_EQ(ev.ts.tv_nsec, 1000 + next_lnk);
            EXPECT_EQ(ev.ev_arg[0], next_lnk);
            EXPECT_EQ(uint32_t(ev.ev_arg[2]), ~uint32_t(next_lnk));
            ++next_lnk;
        } else {
            ASSERT_EQ(ev.ev_type, SOE_TYPE_OPT);
            ASSERT_EQ(ev.ev_code, next_opt);
            EXPECT_EQ(ev.ev_arg[0], next_opt * 3);
            ++next_opt;
        }
    }
    EXPECT_EQ(next_lnk, N);
    EXPECT_EQ(next_opt, N);
    EXPECT_EQ(g_soe_queue.stat_send_over[1].load(), 0u);
}

// Over-run under concurrency: the writer laps a slow consumer; the consumer's
// position only moves forward, what it reads is whole and in order, and the
// lost records are counted.
TEST_F(Soe, OverrunWhileConsumingKeepsOrderAndCounts)
{
    plat_clock_manual_disable();
    constexpr int N = 20000;
    std::thread sampler([&] {
        for (int k = 0; k < N; ++k) {
            const struct timespec ts = {k, 0};
            soe_record_lnk(uint16_t(k), 2, &ts, k, 0, ~uint32_t(k));
        }
    });
    JoinGuard join_sampler(sampler);
    int last = -1, got = 0;
    EVENT_STRUCT ev;
    auto take = [&] {
        while (soe_get(9, &ev) >= 0) {
            // Strictly greater: gaps are allowed, a repeated or older record is not.
            ASSERT_GT(ev.ev_arg[0], last);
            ASSERT_EQ(uint32_t(ev.ev_arg[2]), ~uint32_t(ev.ev_arg[0]));
            ASSERT_EQ(ev.ts.tv_sec, ev.ev_arg[0]);
            last = ev.ev_arg[0];
            ++got;
        }
    };
    for (int i = 0; i < 200; ++i) {
        take();
        std::this_thread::yield();
    }
    sampler.join();
    take();
    EXPECT_EQ(last, N - 1);
    // A record is either read or counted as lost, so the two sums must give N whatever the timing.
    EXPECT_EQ(uint32_t(got) + g_soe_queue.stat_send_over[9].load(), uint32_t(N));
}

// Clearing while the sampling thread records: nothing recorded after the clear
// is lost, and no record is torn.
TEST_F(Soe, ClearWhileRecordingLosesNothingAfterIt)
{
    plat_clock_manual_disable();
    constexpr int N = 1500;
    std::atomic<int> done{-1};   // writer: the sampler, last k whose record returned
    std::atomic<bool> cleared{false};
    std::thread sampler([&] {
        for (int k = 0; k < N; ++k) {
            const struct timespec ts = {k, 0};
            soe_record_lnk(uint16_t(k), 2, &ts, k, 0, ~uint32_t(k));
            done.store(k);
            // Holds the sampler at 300 until the clear is done. The clear starts once record 200
            // has returned, so it can overlap recording, and records 301 to 1499 are certain to
            // come after it.
            if (k == 300) while (!cleared.load()) std::this_thread::yield();
        }
    });
    JoinGuard join_sampler(sampler, [&] { cleared.store(true); });
    while (done.load() < 200) std::this_thread::yield();
    soe_ring_clear();
    const int before = done.load();   // every k above this began after the clear
    cleared.store(true);
    sampler.join();
    std::vector<int> ks;
    EVENT_STRUCT ev;
    while (soe_get(0, &ev) >= 0) {
        ASSERT_EQ(uint32_t(ev.ev_arg[2]), ~uint32_t(ev.ev_arg[0]));
        ks.push_back(ev.ev_arg[0]);
    }
    ASSERT_FALSE(ks.empty());
    // Record before + 1 may have been under way during the clear, so it may be kept or dropped;
    // the first one left can therefore be as late as before + 2.
    EXPECT_LE(ks.front(), before + 2);   // before + 2 began after the clear
    EXPECT_EQ(ks.back(), N - 1);
    for (size_t i = 1; i < ks.size(); ++i) ASSERT_EQ(ks[i], ks[i - 1] + 1);
    EXPECT_EQ(g_soe_queue.stat_send_over[0].load(), 0u);
}

TEST_F(Soe, TestGeneratorTogglesStationOutputHundredTimes)
{
    for (int i = 0; i < 50; ++i) soe_test();   // flag off: nothing runs
    EXPECT_EQ(g_soe_test.load(), 0);
    g_soe_test.store(1);
    int calls = 0;
    while (g_soe_test.load() && calls < 5000) {
        soe_test();
        ++calls;
    }
    // One toggle per tenth call: 200 * 10 = 2000 calls, with on and off together making the
    // hundred of the test's name.
    EXPECT_EQ(calls, 2000);   // 200 toggles, one per tenth call
    // The counters start again: a second run takes as long.
    g_soe_test.store(1);
    calls = 0;
    while (g_soe_test.load() && calls < 5000) {
        soe_test();
        ++calls;
    }
    EXPECT_EQ(calls, 2000);
}

}  // namespace
