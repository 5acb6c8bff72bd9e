// Running parameters: conversions, change detection per serial channel and
// network block, the panel and status-board rules, socket-close requests, dead
// bands and the hooks a build drives.
#include "run_para_priv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brd_chan.h"
#include "dido.h"
#include "dido_st.h"
#include "equ.h"
#include "net_maintain.h"
#include "iec_comm.h"
#include "iec_fixed.h"
#include "net_104.h"
#include "bat.h"
#include "rt_err.h"
#include "run_set.h"
#include "set_file.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "tbl.h"
#include "test_root.h"
#include "test_set_mem.h"
#include "set_store_priv.h"

namespace {

// The dead-band class the unit code of a description stands for (-1 none).
int unit_class(int unit)
{
    // The result doubles as an index: the dead-band test stores the band of class c in parameter
    // row 109 + c, so unit 3 gives class 2 and takes its band from row 111.
    switch (unit) {
    case 4: case 5: case 7: case 23: return 0;
    case 1: case 2: case 22: return 1;
    case 3: return 2;
    case 6: case 10: case 13: case 15: return 3;
    case 8: return 4;
    case 24: return 5;
    default: return -1;
    }
}

// Requests to close sockets, as the flags of the socket owners hold them.
std::vector<int> closing(const int* flags)
{
    // Indices come out in ascending order, so a test can compare the result directly with a
    // written list such as {0, 1, 2, 3, 4}.
    std::vector<int> v;
    for (int i = 0; i < RUNPARA_NET_NUM; ++i)
        if (flags[i]) v.push_back(i);
    return v;
}
// Blocks whose IEC 104 server was asked to close (re-initialisation handshake
// left idle); no server thread runs here, so nobody answers the request.
std::vector<int> closing_104()
{
    std::vector<int> v;
    for (int i = 0; i < RUNPARA_NET_NUM; ++i)
        if (g_net_reinit[i].load() != NET_REINIT_IDLE) v.push_back(i);
    return v;
}
// Requests stay set until something clears them, so a test calls this before the build whose
// requests it wants to see.
void clear_closing()
{
    memset(g_net_maintain_sock_closing, 0, sizeof g_net_maintain_sock_closing);
    memset(g_net_debug_sock_closing, 0, sizeof g_net_debug_sock_closing);
    for (auto& r : g_net_reinit) r.store(NET_REINIT_IDLE);
}

// Events in the ring since it was cleared: {code, value}.
std::vector<std::pair<int, int>> ring_events()
{
    // Reading uses the events up: in the battery test one call returns {1177, 0} and the call
    // after the next build returns {1177, 1} alone. Call it once per step and keep the result if
    // it is needed twice.
    std::vector<std::pair<int, int>> v;
    EVENT_STRUCT ev;
    while (soe_get(0, &ev) >= 0) v.push_back({ev.ev_code, ev.ev_value});
    return v;
}

// Reduces the answer to 0 or 1, so it can be compared with a table column.
int err(int id) { return rt_err_test(uint32_t(id)) ? 1 : 0; }

// The first octet lands in the top byte, so the value is in host order: ip(10, 1, 2, 3) is
// 0x0A010203. Socket calls need htonl on top of it.
uint32_t ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

// The code under test works on global state, which this fixture puts into a known condition.
// Table-driven tests also call SetUp themselves before each case, without a TearDown in between,
// so each step in it must bear being repeated.
class RunPara : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_set_mem_install();
        // A build finds changes by comparing with what the previous build left in tRunPara;
        // without the zeroing, values from another test or case would decide which channels and
        // blocks count as changed.
        memset(&tRunPara, 0, sizeof tRunPara);
        clear_closing();
        soe_ring_clear();
        soe_ev_set(1177, 0);
        rt_err_clr(RUNPARA_ERR_PARA, 0);
        rt_err_clr(RUNPARA_ERR_STATUS_BOARD, 0);
        // From here on, fields are set to values a build is expected to replace. A later 300000000
        // in us_keep, a start time in g_bat or a 1 in bRunSetModify must then come from the build
        // itself.
        g_do_st[DIDO_SELECT_CH].us_keep = 0;
        g_bat = bat{};
        bRunSetModify.store(0);
    }
    void TearDown() override
    {
        clear_closing();
        IEC_CommExit();
        test_set_mem_remove();
    }
    // First build on the stored parameters, then every init flag handed back
    // as the network layer does (the serial channel layer hands its own back).
    void first_build(const std::vector<float>& v)
    {
        // A failing ASSERT returns from this helper only; the calling test is marked as failed but
        // goes on running.
        ASSERT_TRUE(test_store_para(v));
        MakeRunPara(1, 1);
        for (auto& n : tRunPara.tNetPara) n.bInit = 0;
        // The clearing has to follow the build, because the build itself raises requests and binds
        // channels. What a test reads afterwards then belongs to its own next build.
        clear_closing();
        soe_ring_clear();
        forget_uart_inits();
    }
    // The serial channel layer consumes bInit in the same build: a flagged
    // channel is one that it initialised (its transfer record bound again).
    static void forget_uart_inits()
    {
        // Null serves as the marker: a channel initialised later gets its own g_tRsIEC entry bound
        // again, and uart_init_set looks for exactly that pointer.
        for (auto& c : g_tRsComm) c.ptBuf = nullptr;
    }
    // Lists the channels initialised since the last forget_uart_inits; reading does not reset
    // anything. It also checks that bInit is back to 0 for each channel, since the flag is raised
    // and consumed within one build and cannot be observed directly.
    std::vector<int> uart_init_set() const
    {
        std::vector<int> v;
        for (int i = 0; i < RUNPARA_UART_NUM; ++i) {
            EXPECT_EQ(tRunPara.tUartPara[i].bInit, 0) << i;
            if (g_tRsComm[i].ptBuf == &g_tRsIEC[i]) v.push_back(i);
        }
        return v;
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so the test's file
    // tree exists during both.
    TestRoot root;
};

TEST_F(RunPara, FirstBuildFromTheFactoryParameters)
{
    ASSERT_TRUE(test_store_para(test_def_para()));
    // Channels bound by an earlier test would otherwise count as initialised here. first_build is
    // not used because it clears the very flags and requests this test checks.
    forget_uart_inits();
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

    // Every channel counts as new in a first build, even though no parameter was changed.
    EXPECT_EQ(uart_init_set(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        EXPECT_EQ(r.tNetPara[i].bInit, 0) << i << ": every block marked and applied by the network set-up";
        EXPECT_EQ(r.tNetPara[i].changed, 0) << i;   // power-on: no change bits
        EXPECT_EQ(r.tNetPara[i].wGate, ip(192, 168, 64, 254)) << i;
    }
    EXPECT_EQ(err(RUNPARA_ERR_PARA), 0);
    EXPECT_EQ(err(RUNPARA_ERR_STATUS_BOARD), 0);
    // The same 300 s that dYKTime holds as 480000 ticks, here in microseconds.
    EXPECT_EQ(g_do_st[DIDO_SELECT_CH].us_keep, 300000000u) << "select relay hold time, us";
    EXPECT_EQ(soe_check(1177), 0) << "no battery period: event state off";
    EXPECT_TRUE(ring_events().empty()) << "a first build records no event";
    EXPECT_TRUE(closing_104().empty() && closing(g_net_debug_sock_closing).empty() &&
                closing(g_net_maintain_sock_closing).empty());
    EXPECT_EQ(bRunSetModify.load(), 1);
    // The factory set has two panel channels, 2 and 8, so the message about the panel limit is
    // expected even without any user change.
    EXPECT_NE(out.find("面板配置超限制 \n"), std::string::npos);
    EXPECT_TRUE(test_file_exists(root.path("/tmp/setdata_file.csv")));
    EXPECT_TRUE(test_file_exists(root.path("/tmp/typeDefine.csv")));
}

TEST_F(RunPara, InvalidStoredParametersRaiseError24AndUseTheDefaults)
{
    MakeRunPara(1, 1);   // nothing stored
    EXPECT_EQ(err(RUNPARA_ERR_PARA), 1);
    EXPECT_EQ(tRunPara.w104Port, 2404);
    EXPECT_EQ(tRunPara.tNetPara[1].wIp, ip(192, 168, 2, 100));

    // Nothing in the test clears the error: once valid parameters are stored, it is off again
    // after the next build.
    ASSERT_TRUE(test_store_para(test_def_para()));
    MakeRunPara(0, 0);
    EXPECT_EQ(err(RUNPARA_ERR_PARA), 0);
}

TEST_F(RunPara, OnlyChangedChannelsAndBlocksAreFlagged)
{
    struct Case {
        const char* name;
        // Channel c has its protocol in row 34 + 3c, baud in 35 + 3c and parity in 36 + 3c. Block
        // b starts at row 68 + 6b with interface, address, mask, route network, route mask and
        // route gateway in that order. The mask of block 2 is therefore 68 + 12 + 2 = 82. Row 98
        // is the default gateway shared by the blocks.
        int row;           // parameter row to change
        float value;       // new value (or raw word when raw is set)
        // Addresses and masks are 32-bit words kept in a row of the float table, so they go in
        // through test_put_raw; assigning them as a float would convert the number and lose its
        // low bits.
        bool raw;
        std::vector<int> uarts;             // channels with bInit
        // One bit per field: 0x01 address, 0x02 default gateway, 0x04 mask, 0x08 route network,
        // 0x10 route mask, 0x20 route gateway, 0x40 interface.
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
        // The framework ran SetUp once for the whole test; repeating it gives each case a fresh
        // start. The case then builds the factory set, changes one row and builds again, so any
        // flag found is due to that row.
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
            EXPECT_EQ(tRunPara.tNetPara[i].bInit, 0) << c.name << " block " << i << ": applied by the network set-up";
        }
        // Blocks that changed have their three sockets flagged; the others none.
        std::vector<int> flagged;
        // The expected socket list is derived from the change bits: a block with any bit set must
        // have its sockets closed. The default gateway case therefore expects all five blocks.
        for (int i = 0; i < RUNPARA_NET_NUM; ++i)
            if (c.changed[size_t(i)]) flagged.push_back(i);
        EXPECT_EQ(closing(g_net_maintain_sock_closing), flagged) << c.name;
        EXPECT_EQ(closing(g_net_debug_sock_closing), flagged) << c.name;
        EXPECT_EQ(closing_104(), flagged) << c.name;
    }
}

TEST_F(RunPara, ChangeBitsStayClearInAPowerOnBuild)
{
    first_build(test_def_para());
    std::vector<float> v = test_def_para();
    test_put_raw(v, 98, ip(10, 0, 0, 1));
    ASSERT_TRUE(test_store_para(v));
    // The second argument marks the power-on build. With (0, 0) the same gateway change sets bit
    // 0x02 in every block; here the new gateway is taken over but the change bits stay 0.
    MakeRunPara(0, 1);
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        EXPECT_EQ(tRunPara.tNetPara[i].changed, 0) << i;
        EXPECT_EQ(tRunPara.tNetPara[i].bInit, 0) << i << ": marked and applied";
        EXPECT_EQ(tRunPara.tNetPara[i].wGate, ip(10, 0, 0, 1)) << i;
    }
}

TEST_F(RunPara, Iec104PortOrMasterChangeClosesOnlyTheIec104Sockets)
{
    // A raw word of 0 means that the case uses value instead, so this table cannot express a raw
    // 0. Row 15 is the port, and rows 20 to 23 hold masters 1 to 4.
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
        // Port and masters are not settings of a single block, so one change asks the servers of
        // all five blocks to close.
        EXPECT_EQ(closing_104(), (std::vector<int>{0, 1, 2, 3, 4})) << c.name;
        EXPECT_TRUE(closing(g_net_maintain_sock_closing).empty()) << c.name;
        EXPECT_TRUE(closing(g_net_debug_sock_closing).empty()) << c.name;
        // The next build without a change flags nothing.
        clear_closing();
        // The parameters are the same as in the previous build, so sock_104_flag must fall back to
        // 0. The requests had to be cleared first, because they would otherwise still be pending
        // from the build before.
        MakeRunPara(0, 0);
        EXPECT_EQ(tRunPara.sock_104_flag, 0) << c.name;
        EXPECT_TRUE(closing_104().empty()) << c.name;
    }
}

TEST_F(RunPara, PanelChannelsKeepTheOneTheBusBinds)
{
    // Protocol indices of the 11 channels; 7 is the panel.
    struct Case {
        const char* name;
        // These pairs are laid over the factory set, where channels 2 and 8 are panels. Thus {0,
        // 7} makes three panel channels, 0, 2 and 8, and {2, 1} leaves channel 8 alone.
        std::vector<std::pair<int, int>> protos;   // channel -> protocol index
        std::vector<int> panel_after;              // channels left with protocol 7
        // True where more than one panel channel was stored; a single one or none prints nothing.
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
            // Compares the stored protocol with the one in use: a stored 7 that is no longer 7
            // marks a channel that lost the panel. Such a channel falls back to protocol 1 in
            // balanced mode, while the stored parameters keep the 7.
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
        // Protocol 6 is the status board. One such channel is accepted and any further one raises
        // the error, so three channels give the same result as two. SetUp clears the error between
        // cases, so it cannot carry over from the case before.
        for (int ch : c.channels) v[size_t(34 + 3 * ch)] = 6.0f;
        ASSERT_TRUE(test_store_para(v)) << c.name;
        MakeRunPara(1, 1);
        EXPECT_EQ(err(RUNPARA_ERR_STATUS_BOARD), c.raised) << c.name;
    }
}

// A point table with one measured-value row per unit the descriptions use, a
// board configuration with one digital input, and the running settings' remote
// parameter flag, all in place of the loaded files.
struct PointRows {
    // The global table pointers refer into this object, so it must stay alive, and the vector must
    // not grow, for as long as builds run on it.
    std::vector<ac_table> rows;
    table_file_head_data head{};
    // The saved pointers are member initialisers, so they are read before the constructor body
    // replaces the globals.
    const table_file_head_data* saved_head = g_table_head;
    const ac_table* saved_rows = g_ac_table;
    equ_config cfg{};
    struct equ_config_di di{};
    const equ_config* saved_cfg = g_equ_config;
    const struct equ_config_di* saved_di = g_equ_config_di;
    TSET* saved_set = pRunSet.load();
    TSET set{};
    PointRows()
    {
        // Shared by both add calls: a unit already found in the switch table is not added again
        // from the station table. Looking up a new unit creates a false entry, which is what the
        // test relies on.
        std::map<int, bool> seen;
        auto add = [&](uint8_t owner, const mea_desc* d, int n) {
            for (int i = 0; i < n; ++i) {
                if (seen[d[i].unit]) continue;
                seen[d[i].unit] = true;
                ac_table r{};
                r.owner = owner;
                // Indices in the table count from 1; 0 is left for the spare row.
                r.indexno = uint8_t(i + 1);
                // A computed dead band is a non-negative multiple of 100, so -7 can only mean that
                // the build left the row alone, even where the configured band is 0.
                r.dead_value = -7;
                rows.push_back(r);
            }
        };
        add(2, g_sw_ac_desc, SW_AC_NUM);
        add(0, g_pub_ac_desc, PUB_AC_NUM);
        ac_table spare{};   // spare row: no value
        spare.owner = 1;
        spare.dead_value = -7;
        rows.push_back(spare);
        head.ac_num = uint32_t(rows.size());
        g_table_head = &head;
        // Taken after the last push_back, since growing the vector may move the rows and leave an
        // earlier pointer dangling.
        g_ac_table = rows.data();
        cfg.di_num = 1;
        // Slot 0, index 0 ties the single input to g_di_st[0][0], the entry whose tm_filter the
        // test reads.
        di.slot = 0;
        di.index = 0;
        g_equ_config = &cfg;
        g_equ_config_di = &di;
        pRunSet.store(&set);
    }
    ~PointRows()
    {
        // Runs also when an ASSERT leaves the test early, and before the fixture's TearDown, which
        // then sees the original pointers again.
        g_table_head = saved_head;
        g_ac_table = saved_rows;
        g_equ_config = saved_cfg;
        g_equ_config_di = saved_di;
        pRunSet.store(saved_set);
    }
    int unit_of(const ac_table& r) const
    {
        // The spare row has to leave here, because the lookup below would read element -1.
        if (r.indexno == 0) return -1;
        return r.owner == 0 ? g_pub_ac_desc[r.indexno - 1].unit : g_sw_ac_desc[r.indexno - 1].unit;
    }
};

TEST_F(RunPara, DeadBandsAndBoardTimesOnlyWithRemoteParametersOn)
{
    PointRows t;
    // Guards the loops below, which would pass without checking anything if the table were nearly
    // empty.
    ASSERT_GE(t.rows.size(), 4u);
    std::vector<float> v = test_def_para();
    // Indexed by unit class. The 0.0 for class 3 checks that a zero band is written as 0 rather
    // than skipped.
    const float band[6] = {0.02f, 0.1f, 0.3f, 0.0f, 0.05f, 0.25f};   // current .. power factor
    for (int c = 0; c < 6; ++c) v[size_t(109 + c)] = band[c];
    ASSERT_TRUE(test_store_para(v));
    auto tm_filter = [] { return g_di_st[0][0].tm_filter; };

    t.set.bTT_RmtPara = 0;
    g_di_st[0][0].tm_filter = 12345;
    MakeRunPara(1, 1);
    for (const auto& r : t.rows) EXPECT_EQ(r.dead_value, -7) << "remote parameters off: table as configured";
    EXPECT_EQ(tm_filter(), 12345u);
    // Still the 0 from SetUp, although the stored set holds 20, as the next build shows: with
    // remote parameters off, the board times are not even taken into tRunPara.
    EXPECT_EQ(tRunPara.wYXFD, 0);

    t.set.bTT_RmtPara = 1;
    MakeRunPara(1, 1);
    // The band becomes a fixed-point number with 16 fraction bits, is cut to an integer and only
    // then multiplied by 100. For 0.1 that is 6553.6, cut to 6553, giving 655300; multiplying
    // first would give 655360.
    auto dead = [](float x) { return int64_t(uint32_t(double(x) * 65536.0)) * 100; };
    for (const auto& r : t.rows) {
        const int c = unit_class(t.unit_of(r));
        // The class is tested before band is indexed, since units without a class yield -1.
        EXPECT_EQ(r.dead_value, c < 0 ? -7 : dead(band[c])) << "owner " << int(r.owner) << " index " << int(r.indexno);
    }
    EXPECT_EQ(tRunPara.wYXFD, 20);
    EXPECT_EQ(tRunPara.wFZMC, 200);
    EXPECT_EQ(tRunPara.wHZMC, 200);
    // Integer division: 20 ms is 20000 us, and 20000 / 156 gives 128 periods.
    EXPECT_EQ(tm_filter(), 20u * 1000 / 156) << "first build applies the debounce (156 us periods)";

    // A planted value that no expected result equals; if it survives the build, the time was not
    // written again.
    g_di_st[0][0].tm_filter = 12345;
    MakeRunPara(0, 0);   // nothing changed: times not re-applied
    EXPECT_EQ(tm_filter(), 12345u);

    v[115] = 35.0f;
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(0, 0);
    EXPECT_EQ(tRunPara.wYXFD, 35);
    // Changing row 115 is enough to have the time applied again without a first build: 35000 / 156
    // gives 224.
    EXPECT_EQ(tm_filter(), 35u * 1000 / 156);
}

TEST_F(RunPara, ZeroThresholdsIntoTheUnitTable)
{
    std::vector<float> v = test_def_para();
    v[118] = 2.5f;
    v[119] = 0.005f;
    ASSERT_TRUE(test_store_para(v));
    std::vector<int32_t> others;
    // The other rows must keep their values, so they are recorded before the build; g_unit is
    // global and has no fixed expected content here.
    for (int u = 0; u < UNIT_NUM; ++u) others.push_back(g_unit[u].zero);
    MakeRunPara(1, 1);
    // Thresholds have 16 fraction bits and are cut, not rounded: 2.5 gives 163840, and 0.005 gives
    // 327.68, hence 327.
    const int32_t zu = int32_t(2.5 * 65536), zi = int32_t(double(0.005f) * 65536.0);
    for (int u = 0; u < UNIT_NUM; ++u) {
        // This grouping is narrower than the dead-band classes: units 7 and 22 have a dead band
        // but take no zero threshold from the parameters.
        const int32_t want = (u == 1 || u == 2) ? zu : (u == 4 || u == 5 || u == 23) ? zi : others[size_t(u)];
        EXPECT_EQ(g_unit[u].zero, want) << "unit row " << u;
    }
    EXPECT_EQ(zi, 327);
}

TEST_F(RunPara, BatteryScheduleRestartsOnlyWhenItsStartMoves)
{
    std::vector<float> v = test_def_para();
    // The date goes in as a raw word of seconds, the hour and period as floats. The start is
    // 8640000 + 3 * 3600 = 8650800, and 7 days become 604800 s.
    test_put_raw(v, 104, 86400u * 100);   // start date, seconds
    v[105] = 3.0f;                        // hour of day
    v[106] = 7.0f;                        // period, days
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(1, 1);
    EXPECT_EQ(tRunPara.dTBatBegin, 86400u * 100 + 3 * 3600);
    EXPECT_EQ(tRunPara.dTBatInterval, 7u * 86400);
    EXPECT_EQ(g_bat.ts_bg_set, 86400u * 100 + 3 * 3600) << "schedule restarted with the new start";
    EXPECT_EQ(soe_check(1177), 1) << "first build: state set";
    EXPECT_TRUE(ring_events().empty()) << "first build: no event";

    // Wiping the schedule makes a restart visible: ts_bg_set stays 0 unless the build sets it
    // again.
    g_bat = bat{};
    MakeRunPara(0, 0);
    EXPECT_EQ(g_bat.ts_bg_set, 0u) << "start unchanged: no restart";
    EXPECT_TRUE(ring_events().empty()) << "state already on";

    // Start and period change in one build. The restart follows the start alone, so it happens
    // even though the period is now 0, while the event state follows the period and goes off.
    v[105] = 4.0f;
    v[106] = 0.0f;
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(0, 0);
    EXPECT_EQ(g_bat.ts_bg_set, 86400u * 100 + 4 * 3600);
    EXPECT_EQ(ring_events(), (std::vector<std::pair<int, int>>{{1177, 0}})) << "period removed: event off";
    EXPECT_EQ(soe_check(1177), 0);

    // Only the period changes, from 0 to 2 days. Unlike the first build, which set the state
    // silently, a later build records the change as an event.
    v[106] = 2.0f;
    ASSERT_TRUE(test_store_para(v));
    MakeRunPara(0, 0);
    EXPECT_EQ(ring_events(), (std::vector<std::pair<int, int>>{{1177, 1}})) << "period set again: event on";
}

TEST_F(RunPara, SignalResetAndRoundedFields)
{
    // The pointer to member lets one loop check different fields. Row 10 feeds two of them:
    // dYKTime in ticks, where 10 s gives 16000, and dSM2Time in plain seconds.
    struct Case { const char* name; int row; float value; uint32_t RUN_PARA::*field; uint32_t want; };
    const Case cases[] = {
        {"2880 min reset", 124, 2880.0f, &RUN_PARA::dTRstT, 2880u * 60 * 1600},
        {"0 min reset", 124, 0.0f, &RUN_PARA::dTRstT, 0},
        {"1 min reset", 124, 1.0f, &RUN_PARA::dTRstT, 96000},
        {"select time 10 s", 10, 10.0f, &RUN_PARA::dYKTime, 16000},
        {"select time 3600 s", 10, 3600.0f, &RUN_PARA::dSM2Time, 3600},
        {"backlight 0", 125, 0.0f, &RUN_PARA::dLightTime, 0},
        // A value a hair below 0 passes the store's range check (its margin is
        // 5e-5): the times it gives are 0, not a wrapped or undefined conversion.
        {"reset a hair below 0 min", 124, -0.00004f, &RUN_PARA::dTRstT, 0},
        {"battery interval a hair below 0 days", 106, -0.00004f, &RUN_PARA::dTBatInterval, 0},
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
    // Every description row of both tables, against the unit codes' classes.
    for (int i = 0; i < SW_AC_NUM; ++i)
        for (int sw : {1, 2, 6})
            EXPECT_EQ(get_rmtparatype(uint8_t(sw), uint8_t(i + 1)), unit_class(g_sw_ac_desc[i].unit)) << "switch row " << i;
    // Number 0 selects the station table, while 1, 2 and 6 above all use the switch table. Indices
    // passed in count from 1, hence i + 1.
    for (int i = 0; i < PUB_AC_NUM; ++i)
        EXPECT_EQ(get_rmtparatype(0, uint8_t(i + 1)), unit_class(g_pub_ac_desc[i].unit)) << "station row " << i;
    struct Case { uint8_t sw, index; };
    // The edges of the valid range 1 to the table size: index 0, one past the end, and the largest
    // 8-bit index. Each must return -1 rather than read outside the table.
    const Case outside[] = {{0, 0}, {0, PUB_AC_NUM + 1}, {2, 0}, {2, SW_AC_NUM + 1}, {3, 255}};
    for (const auto& c : outside) EXPECT_EQ(get_rmtparatype(c.sw, c.index), -1) << int(c.sw) << "/" << int(c.index);
    // The unit table's classes themselves.
    struct U { int unit, want; };
    // The classes are written out here instead of taken from unit_class, so a slip in that helper
    // would not go unnoticed for these units.
    const U units[] = {{4, 0}, {5, 0}, {7, 0}, {23, 0}, {1, 1}, {2, 1}, {22, 1}, {3, 2}, {6, 3}, {10, 3},
                       {13, 3}, {15, 3}, {8, 4}, {24, 5}, {0, -1}, {9, -1}, {25, -1}};
    // Units that the switch table does not use are passed over silently; the count makes sure that
    // at least four were really checked.
    int classes_seen = 0;
    for (const auto& u : units)
        for (int i = 0; i < SW_AC_NUM; ++i)
            if (g_sw_ac_desc[i].unit == u.unit) {
                EXPECT_EQ(get_rmtparatype(1, uint8_t(i + 1)), u.want) << "unit " << u.unit;
                ++classes_seen;
                break;
            }
    EXPECT_GT(classes_seen, 3);
}

TEST(RunParaLookups, InterfaceCountsAndSocketBlock)
{
    // There is no fixture here, so the test clears the shared structure itself.
    memset(&tRunPara, 0, sizeof tRunPara);
    const uint8_t eth[5] = {0, 1, 0, 3, 0};
    for (int i = 0; i < 5; ++i) {
        tRunPara.tNetPara[i].ethid = eth[i];
        tRunPara.tNetPara[i].wIp = ip(10, 9, 9, i + 1);
    }
    // Loopback is an address the test can bind on the host, so block 3 takes it in place of the
    // one given in the loop.
    tRunPara.tNetPara[3].wIp = ip(127, 0, 0, 1);
    struct Case { int no, eth, want; };
    // get_ethcnt counts the blocks below the given number on an interface. Blocks 0, 2 and 4 are
    // on interface 0, so (2, 0) sees only block 0 and gives 1, while (3, 3) stops before block 3
    // and gives 0. A number of 9 counts no further than the five blocks.
    const Case cases[] = {{5, 0, 3}, {2, 0, 1}, {0, 0, 0}, {5, 3, 1}, {3, 3, 0}, {9, 0, 3}, {5, 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(get_ethcnt(c.no, c.eth), c.want) << c.no << "," << c.eth;

    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // The zeroed port lets the system pick a free one, so the test does not collide with a port in
    // use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip(127, 0, 0, 1));
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(set_get_network_id_from_socket(s), 3);
    // The socket stays bound as it was; only the table changes, so no block matches its local
    // address any more.
    tRunPara.tNetPara[3].wIp = ip(127, 0, 0, 2);
    EXPECT_EQ(set_get_network_id_from_socket(s), -1);
    close(s);
    EXPECT_EQ(set_get_network_id_from_socket(-1), -1);
}

TEST_F(RunPara, EveryBuildRefreshesTheFixedInformationWithItsOverrides)
{
    iec_fixedset_reset();
    char buf[32];
    // After the reset nothing has been built, which is reported as -3; the 0 further down is
    // therefore the work of first_build.
    ASSERT_EQ(set_get_fixed_arg(7, buf, sizeof buf), -3);
    first_build(test_def_para());
    ASSERT_EQ(set_get_fixed_arg(7, buf, sizeof buf), 0) << "built without an override file";
    EXPECT_STREQ(buf, "KRVA-3600");
    // Replaces entry 7 through the override file. No parameter changes, so the new text in the
    // next build shows that the file is read again even when nothing else differs.
    ASSERT_TRUE(test_write_file(root.path(IEC_FIXSET_FILE), "FIXSET,7,DTU-9,\n"));
    MakeRunPara(0, 0);
    ASSERT_EQ(set_get_fixed_arg(7, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "DTU-9");
    // The information is global, so the override would otherwise remain visible to later tests.
    iec_fixedset_reset();
}

}  // namespace
