// Running parameters: conversions, change detection per serial channel and
// network block, the panel and status-board rules, socket-close requests, dead
// bands and the hooks a build drives.
#include "run_para.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "run_set.h"
#include "test_root.h"
#include "test_set_mem.h"

namespace {

// What the hooks saw during a build.
struct Seen {
    std::map<int, int> errors;              // id -> last raised flag
    std::vector<uint32_t> keeptime;
    int bat_begin = 0;
    std::vector<std::vector<int>> soe;      // {soe_no, bY, bFirst, sw}
    std::map<int, uint32_t> unit_zero;
    std::map<int, int64_t> dead;
    int di_yd = 0, do_yd = 0;
    std::vector<int> close_maintain, close_debug, close_104;
};
Seen g_seen;
int g_rmt_on = 0;

struct AcRow { uint8_t owner, indexno; };
std::vector<AcRow> g_ac;
std::map<std::pair<int, int>, int> g_desc_unit;   // (sw, index) -> unit code

const RUNPARA_HOOKS kHooks = {
    [](int id, int raised) { g_seen.errors[id] = raised; },
    [](uint32_t us) { g_seen.keeptime.push_back(us); },
    [] { ++g_seen.bat_begin; },
    [](uint16_t no, int bY, int bFirst, int sw) { g_seen.soe.push_back({no, bY, bFirst, sw}); },
    [](int row, uint32_t z) { g_seen.unit_zero[row] = z; },
    [] { return g_rmt_on; },
    [] { return int(g_ac.size()); },
    [](int row, uint8_t* owner, uint8_t* indexno) {
        *owner = g_ac[size_t(row)].owner;
        *indexno = g_ac[size_t(row)].indexno;
    },
    [](int row, int64_t d) { g_seen.dead[row] = d; },
    [](uint8_t sw, uint8_t index) {
        auto it = g_desc_unit.find({sw, index});
        return it == g_desc_unit.end() ? -1 : it->second;
    },
    [] { ++g_seen.di_yd; },
    [] { ++g_seen.do_yd; },
    [](int no) { g_seen.close_maintain.push_back(no); },
    [](int no) { g_seen.close_debug.push_back(no); },
    [](int no) { g_seen.close_104.push_back(no); },
};

uint32_t ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

class RunPara : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_set_mem_install();
        memset(&tRunPara, 0, sizeof tRunPara);
        g_seen = Seen{};
        g_rmt_on = 0;
        g_ac.clear();
        g_desc_unit.clear();
        g_runpara_hooks = kHooks;
        bRunSetModify.store(0);
    }
    void TearDown() override
    {
        g_runpara_hooks = {};
        test_set_mem_remove();
    }
    // First build on the stored parameters, then every init flag handed back
    // as the serial and network layers do.
    void first_build(const std::vector<float>& v)
    {
        ASSERT_TRUE(test_store_para(v));
        MakeRunPara(1, 1);
        for (auto& u : tRunPara.tUartPara) u.bInit = 0;
        for (auto& n : tRunPara.tNetPara) n.bInit = 0;
        g_seen = Seen{};
    }
    std::vector<int> uart_init_set() const
    {
        std::vector<int> v;
        for (int i = 0; i < RUNPARA_UART_NUM; ++i)
            if (tRunPara.tUartPara[i].bInit) v.push_back(i);
        return v;
    }
    TestRoot root;
};

TEST_F(RunPara, FirstBuildFromTheFactoryParameters)
{
    ASSERT_TRUE(test_store_para(test_def_para()));
    testing::internal::CaptureStdout();
    MakeRunPara(1, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const RUN_PARA& r = tRunPara;

    struct Case { const char* name; int64_t got, want; };
    const Case cases[] = {
        {"byAddr", r.byAddr, 1},
        {"bDPI (single points)", r.bDPI, 0},
        {"bSDPI", r.bSDPI, 0},
        {"YKtype", r.YKtype, 2},
        {"bYcFloat", r.bYcFloat, 1},
        {"bYcBDH", r.bYcBDH, 0},
        {"bAutoSendYc", r.bAutoSendYc, 1},
        {"bDeadType", r.bDeadType, 1},
        {"bAutoCos", r.bAutoCos, 1},
        {"bEvPara", r.bEvPara, 0},
        {"dYKTime: 300 s in ticks", r.dYKTime, 300 * 1600},
        {"dSM2Time", r.dSM2Time, 300},
        {"b101Addr2Byte", r.b101Addr2Byte, 1},
        {"w104Port", r.w104Port, 2404},
        {"w104AckTime", r.w104AckTime, 30},
        {"w104TestTime", r.w104TestTime, 30},
        {"w104K doubled", r.w104K, 24},
        {"w104W doubled", r.w104W, 16},
        {"b104Client", r.b104Client, 0},
        {"bGPS", r.bGPS, 0},
        {"dTBatInterval", r.dTBatInterval, 0},
        {"bAutoRst", r.bAutoRst, 1},
        {"dTRstT: 2880 min in ticks", r.dTRstT, int64_t(2880) * 60 * 1600},
        {"dLightTime", r.dLightTime, 180 * 1600},
        {"dMainTime", r.dMainTime, 180 * 1600},
        {"dLinkStateCh", r.dLinkStateCh, 1},
        {"wFAFZT", r.wFAFZT, 200},
        {"wFAHZT", r.wFAHZT, 200},
        {"g_debugnet_ip", g_debugnet_ip, ip(192, 168, 64, 240)},
        {"g_debugnet_mask", g_debugnet_mask, ip(255, 255, 255, 0)},
        {"g_debugnet_gate", g_debugnet_gate, ip(192, 168, 64, 254)},
        {"block 0 address", r.tNetPara[0].wIp, ip(192, 168, 1, 100)},
        {"block 3 address", r.tNetPara[3].wIp, ip(192, 168, 4, 100)},
        {"block 4 interface", r.tNetPara[4].ethid, 1},
        {"block 2 mask", r.tNetPara[2].wMask, ip(255, 255, 255, 0)},
        {"channel 0 baud", r.tUartPara[0].wBaud, 9600},
        {"channel 0 parity (list entry 2: none)", r.tUartPara[0].wParity, 0},
        {"channel 2 parity (list entry 0: even)", r.tUartPara[2].wParity, 1},
        {"channel 0 protocol (GPS)", r.tUartPara[0].wProtocol, 10},
        {"channel 8 baud", r.tUartPara[8].wBaud, 57600},
        {"channel 10 protocol", r.tUartPara[10].wProtocol, 3},
        {"channel 3 balanced 101", r.tUartPara[3].b101PH, 1},
        {"channel 10 not balanced", r.tUartPara[10].b101PH, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_FLOAT_EQ(r.fYcTime, 0.4f);
    EXPECT_FLOAT_EQ(r.bat_alarm, 6.0f);
    EXPECT_FLOAT_EQ(r.wDC_ZERO, 1.0f);

    for (int i = 0; i < RUNPARA_UART_NUM; ++i) EXPECT_EQ(r.tUartPara[i].bInit, 1) << i;
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        EXPECT_EQ(r.tNetPara[i].bInit, 1) << i;
        EXPECT_EQ(r.tNetPara[i].changed, 0) << i;   // power-on: no change bits
        EXPECT_EQ(r.tNetPara[i].wGate, ip(192, 168, 64, 254)) << i;
    }
    EXPECT_EQ(g_seen.errors[RUNPARA_ERR_PARA], 0);
    EXPECT_EQ(g_seen.errors[RUNPARA_ERR_STATUS_BOARD], 0);
    ASSERT_EQ(g_seen.keeptime.size(), 1u);
    EXPECT_EQ(g_seen.keeptime[0], 300000000u);
    EXPECT_EQ(g_seen.soe, (std::vector<std::vector<int>>{{1177, 0, 1, 0}}));
    EXPECT_TRUE(g_seen.close_104.empty() && g_seen.close_debug.empty() && g_seen.close_maintain.empty());
    EXPECT_EQ(bRunSetModify.load(), 1);
    EXPECT_NE(out.find("面板配置超限制 \n"), std::string::npos);
    EXPECT_TRUE(test_file_exists(root.path("/tmp/setdata_file.csv")));
    EXPECT_TRUE(test_file_exists(root.path("/tmp/typeDefine.csv")));
}

TEST_F(RunPara, InvalidStoredParametersRaiseError24AndUseTheDefaults)
{
    MakeRunPara(1, 1);   // nothing stored
    EXPECT_EQ(g_seen.errors[RUNPARA_ERR_PARA], 1);
    EXPECT_EQ(tRunPara.w104Port, 2404);
    EXPECT_EQ(tRunPara.tNetPara[1].wIp, ip(192, 168, 2, 100));

    ASSERT_TRUE(test_store_para(test_def_para()));
    MakeRunPara(0, 0);
    EXPECT_EQ(g_seen.errors[RUNPARA_ERR_PARA], 0);
}

TEST_F(RunPara, OnlyChangedChannelsAndBlocksAreFlagged)
{
    struct Case {
        const char* name;
        int row;           // parameter row to change
        float value;       // new value (or raw word when raw is set)
        bool raw;
        std::vector<int> uarts;             // channels with bInit
        std::vector<uint8_t> changed;       // changed bits of the five blocks
    };
    const std::vector<uint8_t> none = {0, 0, 0, 0, 0};
    const Case cases[] = {
        {"nothing changed", 1, 1.0f, false, {}, none},
        {"baud of channel 3", 35 + 9, 5.0f, false, {3}, none},
        {"protocol of channel 0", 34, 0.0f, false, {0}, none},
        {"parity of channel 10", 36 + 30, 0.0f, false, {10}, none},
        {"common address only", 1, 7.0f, false, {}, none},
        {"default gateway", 98, 0.0f, true, {}, {0x02, 0x02, 0x02, 0x02, 0x02}},
        {"address of block 1", 75, 0.0f, true, {}, {0, 0x01, 0, 0, 0}},
        {"mask of block 2", 82, 0.0f, true, {}, {0, 0, 0x04, 0, 0}},
        {"route network of block 3", 89, 0.0f, true, {}, {0, 0, 0, 0x08, 0}},
        {"route mask of block 4", 96, 0.0f, true, {}, {0, 0, 0, 0, 0x10}},
        {"route gateway of block 0", 73, 0.0f, true, {}, {0x20, 0, 0, 0, 0}},
        {"interface of block 4", 92, 3.0f, false, {}, {0, 0, 0, 0, 0x40}},
    };
    const uint32_t marker = ip(10, 1, 2, 3);
    for (const auto& c : cases) {
        SetUp();
        first_build(test_def_para());
        std::vector<float> v = test_def_para();
        if (c.raw) test_put_raw(v, c.row, marker);
        else v[size_t(c.row)] = c.value;
        ASSERT_TRUE(test_store_para(v)) << c.name;
        MakeRunPara(0, 0);
        EXPECT_EQ(uart_init_set(), c.uarts) << c.name;
        for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
            EXPECT_EQ(tRunPara.tNetPara[i].changed, c.changed[size_t(i)]) << c.name << " block " << i;
            EXPECT_EQ(tRunPara.tNetPara[i].bInit, c.changed[size_t(i)] != 0) << c.name << " block " << i;
        }
        // Blocks that changed have their three sockets flagged; the others none.
        std::vector<int> flagged;
        for (int i = 0; i < RUNPARA_NET_NUM; ++i)
            if (c.changed[size_t(i)]) flagged.push_back(i);
        EXPECT_EQ(g_seen.close_maintain, flagged) << c.name;
        EXPECT_EQ(g_seen.close_debug, flagged) << c.name;
        EXPECT_EQ(g_seen.close_104, flagged) << c.name;
    }
}

TEST_F(RunPara, ChangeBitsStayClearInAPowerOnBuild)
{
    first_build(test_def_para());
    std::vector<float> v = test_def_para();
    test_put_raw(v, 98, ip(10, 0, 0, 1));
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(0, 1);
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        EXPECT_EQ(tRunPara.tNetPara[i].changed, 0) << i;
        EXPECT_EQ(tRunPara.tNetPara[i].bInit, 1) << i;
        EXPECT_EQ(tRunPara.tNetPara[i].wGate, ip(10, 0, 0, 1)) << i;
    }
}

TEST_F(RunPara, Iec104PortOrMasterChangeClosesOnlyTheIec104Sockets)
{
    struct Case { const char* name; int row; uint32_t raw; float value; };
    const Case cases[] = {
        {"port", 15, 0, 2405.0f},
        {"master 1", 20, 0x0A000001, 0},
        {"master 4", 23, 0x0A000004, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        first_build(test_def_para());
        std::vector<float> v = test_def_para();
        if (c.raw) test_put_raw(v, c.row, c.raw);
        else v[size_t(c.row)] = c.value;
        ASSERT_TRUE(test_store_para(v)) << c.name;
        MakeRunPara(0, 0);
        EXPECT_EQ(tRunPara.sock_104_flag, 1) << c.name;
        EXPECT_EQ(g_seen.close_104, (std::vector<int>{0, 1, 2, 3, 4})) << c.name;
        EXPECT_TRUE(g_seen.close_maintain.empty()) << c.name;
        EXPECT_TRUE(g_seen.close_debug.empty()) << c.name;
        // The next build without a change flags nothing.
        g_seen = Seen{};
        MakeRunPara(0, 0);
        EXPECT_EQ(tRunPara.sock_104_flag, 0) << c.name;
        EXPECT_TRUE(g_seen.close_104.empty()) << c.name;
    }
}

TEST_F(RunPara, PanelChannelsKeepTheOneTheBusBinds)
{
    // Protocol indices of the 11 channels; 7 is the panel.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> protos;   // channel -> protocol index
        std::vector<int> panel_after;              // channels left with protocol 7
        bool message;
    };
    const Case cases[] = {
        {"factory: channels 2 and 8, none on port 1: the last stays", {}, {8}, true},
        {"one panel channel", {{2, 1}}, {8}, false},
        {"channel 9 (port 1) also panel: it stays", {{9, 7}}, {9}, true},
        {"three, none on port 1", {{0, 7}}, {8}, true},
        {"no panel channel", {{2, 1}, {8, 1}}, {}, false},
    };
    for (const auto& c : cases) {
        SetUp();
        std::vector<float> v = test_def_para();
        for (auto [ch, p] : c.protos) v[size_t(34 + 3 * ch)] = float(p);
        ASSERT_TRUE(test_store_para(v)) << c.name;
        testing::internal::CaptureStdout();
        MakeRunPara(1, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<int> panel;
        for (int i = 0; i < RUNPARA_UART_NUM; ++i)
            if (tRunPara.tUartPara[i].wProtocol == RUNPARA_PROTO_PANEL) panel.push_back(i);
        EXPECT_EQ(panel, c.panel_after) << c.name;
        EXPECT_EQ(out.find("面板配置超限制 \n") != std::string::npos, c.message) << c.name;
        for (int i = 0; i < RUNPARA_UART_NUM; ++i) {
            const int stored = int(v[size_t(34 + 3 * i)]);
            if (stored == 7 && tRunPara.tUartPara[i].wProtocol != 7) {
                EXPECT_EQ(tRunPara.tUartPara[i].wProtocol, 1) << c.name << " channel " << i;
                EXPECT_EQ(tRunPara.tUartPara[i].b101PH, 1) << c.name << " channel " << i;
            }
        }
    }
}

TEST_F(RunPara, TwoStatusBoardChannelsRaiseError30)
{
    struct Case { const char* name; std::vector<int> channels; int raised; };
    const Case cases[] = {
        {"none", {}, 0},
        {"one", {4}, 0},
        {"two", {4, 5}, 1},
        {"three", {0, 4, 5}, 1},
    };
    for (const auto& c : cases) {
        SetUp();
        std::vector<float> v = test_def_para();
        for (int ch : c.channels) v[size_t(34 + 3 * ch)] = 6.0f;
        ASSERT_TRUE(test_store_para(v)) << c.name;
        MakeRunPara(1, 1);
        EXPECT_EQ(g_seen.errors[RUNPARA_ERR_STATUS_BOARD], c.raised) << c.name;
    }
}

TEST_F(RunPara, DeadBandsAndBoardTimesOnlyWithRemoteParametersOn)
{
    // Point-table rows: (owner, index) with the unit codes of their descriptions.
    g_ac = {{0, 1}, {1, 2}, {1, 3}, {0, 4}, {2, 5}, {2, 6}, {3, 7}};
    g_desc_unit = {{{0, 1}, 4}, {{1, 2}, 1}, {{1, 3}, 3}, {{0, 4}, 10}, {{2, 5}, 8}, {{2, 6}, 24}, {{3, 7}, 9}};
    std::vector<float> v = test_def_para();
    v[109] = 0.02f;   // current
    v[110] = 0.1f;    // AC voltage
    v[111] = 0.3f;    // DC voltage
    v[112] = 0.0f;    // power
    v[113] = 0.05f;   // frequency
    v[114] = 0.25f;   // power factor
    ASSERT_TRUE(test_store_para(v));

    g_rmt_on = 0;
    MakeRunPara(1, 1);
    EXPECT_TRUE(g_seen.dead.empty());
    EXPECT_EQ(g_seen.di_yd, 0);
    EXPECT_EQ(tRunPara.wYXFD, 0);

    g_seen = Seen{};
    g_rmt_on = 1;
    MakeRunPara(1, 1);
    auto dead = [](float x) { return int64_t(uint32_t(double(x) * 65536.0)) * 100; };
    const std::map<int, int64_t> want = {{0, dead(0.02f)}, {1, dead(0.1f)}, {2, dead(0.3f)}, {3, 0},
                                         {4, dead(0.05f)}, {5, dead(0.25f)}};   // row 6: unit 9, no class
    EXPECT_EQ(g_seen.dead, want);
    EXPECT_EQ(tRunPara.wYXFD, 20);
    EXPECT_EQ(tRunPara.wFZMC, 200);
    EXPECT_EQ(tRunPara.wHZMC, 200);
    EXPECT_EQ(g_seen.di_yd, 1);   // first build applies the times
    EXPECT_EQ(g_seen.do_yd, 1);

    g_seen = Seen{};
    MakeRunPara(0, 0);   // nothing changed: times not re-applied
    EXPECT_EQ(g_seen.di_yd, 0);

    v[115] = 35.0f;
    ASSERT_TRUE(test_store_para(v));
    g_seen = Seen{};
    MakeRunPara(0, 0);
    EXPECT_EQ(tRunPara.wYXFD, 35);
    EXPECT_EQ(g_seen.di_yd, 1);
    EXPECT_EQ(g_seen.do_yd, 1);
}

TEST_F(RunPara, ZeroThresholdsIntoTheUnitTable)
{
    std::vector<float> v = test_def_para();
    v[118] = 2.5f;
    v[119] = 0.005f;
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(1, 1);
    const uint32_t zu = uint32_t(2.5 * 65536), zi = uint32_t(double(0.005f) * 65536.0);
    EXPECT_EQ(g_seen.unit_zero, (std::map<int, uint32_t>{{1, zu}, {2, zu}, {4, zi}, {5, zi}, {23, zi}}));
    EXPECT_EQ(zi, 327u);
}

TEST_F(RunPara, BatteryScheduleRestartsOnlyWhenItsStartMoves)
{
    std::vector<float> v = test_def_para();
    test_put_raw(v, 104, 86400u * 100);   // start date, seconds
    v[105] = 3.0f;                        // hour of day
    v[106] = 7.0f;                        // period, days
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(1, 1);
    EXPECT_EQ(tRunPara.dTBatBegin, 86400u * 100 + 3 * 3600);
    EXPECT_EQ(tRunPara.dTBatInterval, 7u * 86400);
    EXPECT_EQ(g_seen.bat_begin, 1);
    EXPECT_EQ(g_seen.soe, (std::vector<std::vector<int>>{{1177, 1, 1, 0}}));

    g_seen = Seen{};
    MakeRunPara(0, 0);
    EXPECT_EQ(g_seen.bat_begin, 0);
    EXPECT_EQ(g_seen.soe, (std::vector<std::vector<int>>{{1177, 1, 0, 0}}));

    v[105] = 4.0f;
    v[106] = 0.0f;
    ASSERT_TRUE(test_store_para(v));
    g_seen = Seen{};
    MakeRunPara(0, 0);
    EXPECT_EQ(g_seen.bat_begin, 1);
    EXPECT_EQ(g_seen.soe, (std::vector<std::vector<int>>{{1177, 0, 0, 0}}));
}

TEST_F(RunPara, SignalResetAndRoundedFields)
{
    struct Case { const char* name; int row; float value; uint32_t RUN_PARA::*field; uint32_t want; };
    const Case cases[] = {
        {"2880 min reset", 124, 2880.0f, &RUN_PARA::dTRstT, 2880u * 60 * 1600},
        {"0 min reset", 124, 0.0f, &RUN_PARA::dTRstT, 0},
        {"1 min reset", 124, 1.0f, &RUN_PARA::dTRstT, 96000},
        {"select time 10 s", 10, 10.0f, &RUN_PARA::dYKTime, 16000},
        {"select time 3600 s", 10, 3600.0f, &RUN_PARA::dSM2Time, 3600},
        {"backlight 0", 125, 0.0f, &RUN_PARA::dLightTime, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        std::vector<float> v = test_def_para();
        v[size_t(c.row)] = c.value;
        ASSERT_TRUE(test_store_para(v)) << c.name;
        MakeRunPara(1, 1);
        EXPECT_EQ(tRunPara.*(c.field), c.want) << c.name;
    }
}

TEST(RunParaLookups, DeadBandClassByUnit)
{
    static std::map<std::pair<int, int>, int> units;
    RUNPARA_HOOKS h = {};
    h.ac_desc_unit = [](uint8_t sw, uint8_t index) {
        auto it = units.find({sw, index});
        return it == units.end() ? -1 : it->second;
    };
    g_runpara_hooks = h;
    struct Case { int unit; int want; };
    const Case cases[] = {{4, 0}, {5, 0}, {7, 0}, {23, 0}, {1, 1}, {2, 1}, {22, 1}, {3, 2}, {6, 3}, {10, 3},
                          {13, 3}, {15, 3}, {8, 4}, {24, 5}, {0, -1}, {9, -1}, {25, -1}, {-1, -1}};
    for (const auto& c : cases) {
        units = {{{2, 3}, c.unit}};
        EXPECT_EQ(get_rmtparatype(2, 3), c.want) << "unit " << c.unit;
    }
    EXPECT_EQ(get_rmtparatype(0, 1), -1);   // no description
    g_runpara_hooks = {};
    EXPECT_EQ(get_rmtparatype(2, 3), -1);
}

TEST(RunParaLookups, InterfaceCountsAndSocketBlock)
{
    memset(&tRunPara, 0, sizeof tRunPara);
    const uint8_t eth[5] = {0, 1, 0, 3, 0};
    for (int i = 0; i < 5; ++i) {
        tRunPara.tNetPara[i].ethid = eth[i];
        tRunPara.tNetPara[i].wIp = ip(10, 9, 9, i + 1);
    }
    tRunPara.tNetPara[3].wIp = ip(127, 0, 0, 1);
    struct Case { int no, eth, want; };
    const Case cases[] = {{5, 0, 3}, {2, 0, 1}, {0, 0, 0}, {5, 3, 1}, {3, 3, 0}, {9, 0, 3}, {5, 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(get_ethcnt(c.no, c.eth), c.want) << c.no << "," << c.eth;

    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip(127, 0, 0, 1));
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(set_get_network_id_from_socket(s), 3);
    tRunPara.tNetPara[3].wIp = ip(127, 0, 0, 2);
    EXPECT_EQ(set_get_network_id_from_socket(s), -1);
    close(s);
    EXPECT_EQ(set_get_network_id_from_socket(-1), -1);
}

}  // namespace
