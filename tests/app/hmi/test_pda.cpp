// Handheld-tool link: discovery timing, the addressing, the setting groups and
// their item streams, the login and what it guards, records as text, the
// actions, the restart, the rings, and the file transfer with its checks.
#include "app_main.h"
#include "pda_priv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "adc.h"
#include "console_capture.h"
#include "e2prom.h"
#include "e2prom_map.h"
#include "upd_allow_fixture.h"
#include "equ.h"
#include "hmi_bus_priv.h"
#include "hmi_secret.h"
#include "hs_log.h"
#include "install_swap.h"
#include "maintain.h"
#include "rt_crc.h"
#include "rt_log.h"
#include "run_para.h"
#include "run_set.h"
#include "secret_fixture.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "test_elf.h"
#include "test_root.h"
#include "ustimer.h"
#include "watchdog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stays at -1 until the watchdog's exit hook runs, so a test can tell "no restart yet" from a
// restart with any real status.
int g_exit_status = -1;
void exit_hook(int status) { g_exit_status = status; }
// Adds to the current tick count rather than setting it, so successive calls in one test
// accumulate. The division drops a remainder smaller than one tick.
void advance_us(uint64_t us) { ustimer_test_set_ticks(uint32_t(uscounter.load() + us / USTIMER_TICK_US)); }

// Exactly 20 characters with no closing 0, so it has to be copied by length and never used as a C
// string.
const uint8_t TOOL_ID[20] = {'P', 'L', 'E', 'N', 'W', 'I', 'C', 'K', '-', 'P',
                             'D', 'A', '-', 'I', 'D', '-', '0', '0', '0', '1'};

// Reads the newest entry of the event queue, which lies one slot behind the head. Adding
// SOE_QUEUE_NUM before the modulo keeps the index in range when the head is 0: it then gives
// SOE_QUEUE_NUM - 1. An empty queue is not detected, so call it only after something has been
// recorded.
uint16_t last_event_code()
{
    const uint16_t i = uint16_t((uint16_t(g_soe_queue.head) + SOE_QUEUE_NUM - 1) % SOE_QUEUE_NUM);
    EVENT_SAVE e{};
    soe_slot_read(i, &e);
    return e.es_ev.ev_code;
}

// Takes the left side by value and extends that copy, so neither operand changes and a frame body
// can be built up from pieces in one expression.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Drives the link from both ends without a serial port: a test frames a request as the tool would,
// hands it to the receive function, runs the application once and takes the reply off the bus
// ring. Time stands where the test puts it, through dTCounter for discovery and the microsecond
// ticks for login and restart.
class Pda : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;

    void SetUp() override
    {
        // The storage is closed before it is opened, so that state left by an earlier test is not
        // carried into this one.
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        log_init();
        // A fixed starting tick; advance_us() counts on from here, which makes the login and
        // restart delays exact.
        ustimer_test_set_ticks(1000);
        ASSERT_TRUE(secret_fixture::write_factory());
        // Address 1 is the default of ask(), and 5827 is the value login() sends. Changing either
        // here breaks those helpers.
        tRunPara.byAddr = 1;
        tRunPara.wPassword = 5827;
        dTCounter.store(100000);
        PDA_Comm_Init();
        // Head equal to tail means empty, which is the condition taken() stops on. A reply left
        // over from another test would otherwise be counted as this test's.
        for (auto& r : ptBuf) r.head = r.tail = 0;
        g_exit_status = -1;
        watchdog_set_exit_hook(exit_hook);
        // Throws away what the initialisation printed, so that later searches of the console see
        // only the test's own output.
        console.take();
    }
    void TearDown() override
    {
        // The hook and the transfer state are global and outlive the fixture. Some tests end with
        // a transfer still open, so it is reset here before the next one starts.
        watchdog_set_exit_hook(nullptr);
        pda_file_reset();
        log_exit();
    }

    // A request frame from the tool: address (MSB first), then the body.
    static Bytes frame(uint16_t addr, const Bytes& body)
    {
        Bytes p{uint8_t(addr >> 8), uint8_t(addr)};
        p.insert(p.end(), body.begin(), body.end());
        // The buffer starts at the largest frame and is cut to the length the packer returns, so
        // the body must fit into one frame together with the two address bytes.
        Bytes f(BUS_FRAME_MAX);
        const int n = protocol_packet(p.data(), int(p.size()), BUS_UNIT_PDA, BUS_UNIT_SELF, f.data());
        f.resize(size_t(n));
        return f;
    }
    // Reply frames taken off bus ring 2.
    static std::vector<Bytes> taken()
    {
        // Empties the ring as a transmitter would, copying each entry before the tail moves past
        // it. Replies that nobody takes pile up and make the ring refuse further ones.
        std::vector<Bytes> out;
        UART_INST_BUF_DEF& r = ptBuf[BUS_RING_TOOL];
        while (r.head != r.tail) {
            out.emplace_back(r.tInst[r.tail].para, r.tInst[r.tail].para + r.tInst[r.tail].len);
            r.tail = uint8_t((r.tail + 1) % BUS_RING_ENTRIES);
        }
        return out;
    }
    // One pass; the reply's R2.. (reply command and data), checked for its framing.
    Bytes pass()
    {
        // The frame is 0x68, the length, two more header bytes, the payload, a sum and 0x82, so
        // its size is the length plus 6. The reply E3 01 01 4E from station 1 has a payload of 6
        // bytes with the address, hence a frame of 12; its sum is 0+1+227+1+1+78 = 308, sent as
        // 52. An empty result means that there was no reply.
        PDA_app();
        const auto f = taken();
        if (f.empty()) return {};
        // Non-fatal checks are used because the fatal ones of the test library need a function
        // returning void. If several replies arrive, only the first is examined and the rest are
        // dropped.
        EXPECT_EQ(f.size(), 1u) << "one reply per pass";
        const Bytes& b = f[0];
        EXPECT_EQ(b[0], 0x68);
        EXPECT_EQ(b.size(), size_t(b[1]) + 6);
        EXPECT_EQ(b.back(), 0x82);
        uint8_t s = 0;
        // The sum covers the payload only, from the address up to the byte before the sum itself,
        // and wraps at 256.
        for (size_t i = 4; i < b.size() - 2; ++i) s = uint8_t(s + b[i]);
        EXPECT_EQ(b[b.size() - 2], s);
        EXPECT_EQ(b[4], uint8_t(tRunPara.byAddr >> 8));
        EXPECT_EQ(b[5], uint8_t(tRunPara.byAddr));
        return Bytes(b.begin() + 6, b.end() - 2);
    }
    // Queues one request and runs one pass. A stream of items still in progress would supply
    // replies of its own, so tests drain it, or ask for no items, before relying on the answer.
    Bytes ask(const Bytes& body, uint16_t addr = 1)
    {
        Bytes f = frame(addr, body);
        PDA_Board_Recv(int(f.size()), f.data());
        return pass();
    }
    // Most significant byte first, as the tool sends passwords, lengths and offsets: 5827 is
    // 0x16C3 and becomes 00 00 16 C3.
    static Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
    // A fatal failure here leaves only this helper; the calling test goes on without a login, and
    // its later refusals are then a consequence.
    void login() { ASSERT_EQ(ask(Bytes{104, 1} + be32(5827)), (Bytes{0xE8, 1})); }
    // Broadcasts the discovery request with the first 8 characters of id, so id must have at least
    // that many. No reply is expected in the same pass, because the answer waits for dTCounter to
    // move on.
    void discover(const char* id = "PDA00001")
    {
        Bytes b{97, 0};
        b.insert(b.end(), id, id + 8);
        EXPECT_TRUE(ask(b, 0xFFFF).empty());
    }
    // The result of the read is not checked, so a log file that cannot be read shows up as an
    // expected text that was not found.
    std::string log_text(int index)
    {
        std::string s;
        test_read_file(root.path(g_log_file[index].name), &s);
        return s;
    }
};

// With the request arriving at 5000, station 1 answers at 5024 and station 10 at 5240. Stations
// with different addresses therefore answer the same broadcast at different times.
TEST_F(Pda, DiscoveryIsAnsweredByAddressTimes24Ticks)
{
    for (uint16_t addr : {1, 10}) {
        tRunPara.byAddr = addr;
        dTCounter.store(5000);
        discover("PDA00001");
        EXPECT_STREQ(reinterpret_cast<const char*>(g_PDA_Log.pda_id_buf), "PDA00001");
        EXPECT_NE(console.take().find("收到PDA广播信号...\r\n"), std::string::npos);
        // One tick early there must be silence; the next step, on the exact tick, must bring the
        // answer. Together they pin the comparison to "at or after".
        dTCounter.store(5000 + addr * 24 - 1);
        EXPECT_TRUE(pass().empty()) << addr;
        dTCounter.store(5000 + addr * 24);
        EXPECT_EQ(pass(), (Bytes{0xE1, 1})) << addr;
        dTCounter.store(6000 + addr * 24);
        EXPECT_TRUE(pass().empty()) << "answered once";
    }
    // A discovery to one address (not broadcast) is not one.
    Bytes b{97, 0, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
    // The loop left the station at address 10, so this frame does reach it. It is turned down for
    // not being a broadcast, and bSearch at 0 shows that no delayed answer is pending.
    EXPECT_TRUE(ask(b, 10).empty());
    EXPECT_EQ(g_tPDA.bSearch, 0);
}

// Ordinary requests are served both for the station's own address and for the broadcast address.
// In both cases the reply carries the station's own address, which pass() verifies against byAddr.
TEST_F(Pda, RequestsForAnotherStationAreIgnored)
{
    tRunPara.byAddr = 7;
    EXPECT_TRUE(ask({99, 1, 1}, 8).empty());
    EXPECT_EQ(ask({99, 1, 1}, 7), (Bytes{0xE3, 1, 1, 78}));
    EXPECT_EQ(ask({99, 1, 1}, 0xFFFF), (Bytes{0xE3, 1, 1, 78}));
    // Unknown commands and sub-commands: no reply.
    EXPECT_TRUE(ask({98, 1}, 7).empty());
    // Command 102 exists but its sub-command 9 does not: this too is met with silence, not with an
    // error reply.
    EXPECT_TRUE(ask({102, 9}, 7).empty());
}

// A reply repeats the request with 0x80 added to the command (99 = 0x63 gives 0xE3, 101 = 0x65
// gives 0xE5) and appends the count. A group that does not exist is answered with a count of 0,
// unlike an unknown sub-command.
TEST_F(Pda, GroupCountsAndListCounts)
{
    const struct { Bytes req, rep; } cases[] = {
        {{99, 1, 0}, {0xE3, 1, 0, 165}}, {{99, 1, 1}, {0xE3, 1, 1, 78}}, {{99, 1, 2}, {0xE3, 1, 2, 127}},
        {{99, 1, 3}, {0xE3, 1, 3, 0}},   {{101, 1, 0}, {0xE5, 1, 0, 84}}, {{101, 1, 1}, {0xE5, 1, 1, 62}},
        {{101, 1, 2}, {0xE5, 1, 2, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.req), c.rep) << int(c.req[0]) << "/" << int(c.req[2]);
    ask({101, 1, 0});
    EXPECT_NE(console.take().find("设备应答成功!\r\n"), std::string::npos);
}

TEST_F(Pda, InternalItemsStreamOnePerPassThenStop)
{
    // The request has no answer of its own: the first item leaves in the same pass.
    Bytes first = ask({99, 2, 1, 10, 10});
    for (int k = 10; k < 20; ++k) {
        const Bytes r = k == 10 ? first : pass();
        // The item is 60 bytes after a 4-byte head. The check is fatal because the copy below
        // would read past the end of a shorter reply.
        ASSERT_EQ(r.size(), 64u) << k;   // payload of 66 bytes: the address, 0xE3 and 63 more
        EXPECT_EQ(r[0], 0xE3);
        EXPECT_EQ(r[1], 2);
        EXPECT_EQ(r[2], 1);
        EXPECT_EQ(r[3], k);
        pda_set_item it;
        // Copied instead of cast, since the item starts at an arbitrary position in the byte
        // buffer and need not be aligned for its floats.
        std::memcpy(&it, r.data() + 4, sizeof it);
        const TSETTABLE& row = tCstSetTable[k];
        EXPECT_EQ(it.wType, row.wType);
        EXPECT_EQ(it.wUnit, row.wUnit);
        // The name field takes at most 18 characters of the table's name, so longer names are
        // compared after the same cut.
        EXPECT_EQ(std::string(it.szName), std::string(row.szName).substr(0, 18));
        EXPECT_EQ(it.fMin, row.fMin);
        EXPECT_EQ(it.fMax, row.fMax);
        EXPECT_EQ(it.fDev, g_arrPDASetBuf[k]);
        // On reading, the new value starts out equal to the device's value; the two differ only
        // once the tool edits it.
        EXPECT_EQ(it.fNew, g_arrPDASetBuf[k]);
    }
    // After the last item the stream falls silent by itself and its counters return to 0, which
    // leaves the link ready for another range.
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(g_tPDA.bySendNo, 0);
    EXPECT_EQ(g_tPDA.byItemNo, 0);
    // A range past the end stops at the count.
    EXPECT_FALSE(ask({99, 2, 1, 75, 10}).empty());
    // Starts at 1 because the first item has already left with the request.
    int n = 1;
    while (!pass().empty()) ++n;
    EXPECT_EQ(n, 3);
}

TEST_F(Pda, MeasurementItemsOfTheSwitchesAreNamedByTheirChannel)
{
    // Items 60 to 83 are the end of the list of 84, so the silence after the loop also shows that
    // the stream stops at the list's end.
    Bytes first = ask({101, 2, 0, 60, 24});
    for (int k = 60; k < 84; ++k) {
        const Bytes r = k == 60 ? first : pass();
        ASSERT_EQ(r.size(), 64u) << k;
        EXPECT_EQ(r[0], 0xE5);
        EXPECT_EQ(r[2], 0);
        EXPECT_EQ(r[3], k);
        pda_set_item it;
        std::memcpy(&it, r.data() + 4, sizeof it);
        EXPECT_EQ(it.wType, 8);
        EXPECT_EQ(it.wList, 0xFFFF);
        if (k < 64) {
            char want[32];
            // Eight channels follow each other per switch, starting at item 16. Item 60 is 44
            // places in: channel 44 % 8 = 4 of switch 44 / 8 + 1 = 6. The channel name is padded
            // or cut to 4 bytes, so the switch number stands in the fifth place.
            std::snprintf(want, sizeof want, "%-4.4s%d", g_sw_ac_desc[(k - 16) % 8].name, (k - 16) / 8 + 1);
            EXPECT_STREQ(it.szName, want) << k;
        }
    }
    EXPECT_TRUE(pass().empty());
}

TEST_F(Pda, ChangesNeedTheLoginReadsDoNot)
{
    // Sixty bytes make up one whole setting item, so the modify request is complete and is turned
    // down for the missing login, not for its length.
    const Bytes item(60, 0);
    // Writing, saving, the controls, the restart and the file transfer steps are tried in turn
    // without a login.
    const Bytes guarded[] = {
        Bytes{99, 3, 0, 0} + item, {99, 4}, {102, 1}, {102, 2}, {102, 3}, {102, 5, 0, 0, 0, 0, 0, 0, 0, 0}, {102, 6},
        {103, 3, 1, 0, 0, 0, 10, 0, 1, 0, 0, 12}, {103, 5, 1, 0, 0, 0, 0, 0}, {103, 7, 0},
    };
    // A read of zero items selects group 1 and starts no stream, so the replies checked below are
    // the refusals alone.
    ask({99, 2, 1, 0, 0});
    // Each is refused with the tool's "false" answer, and the console says why.
    for (const Bytes& g : guarded) {
        EXPECT_EQ(ask(g), (Bytes{0xE8, 3})) << int(g[0]) << "/" << int(g[1]);
        EXPECT_NE(console.take().find("PDA:未登录"), std::string::npos);
    }
    // A refusal must also have no side effect: neither of the two switching requests may be left
    // pending by the guarded commands just tried.
    EXPECT_EQ(g_tPDA.bPDAHz, 0);
    EXPECT_EQ(g_tPDA.bPDATz, 0);
    // Reads stay open.
    EXPECT_EQ(ask({102, 4}).size(), 10u);
    EXPECT_EQ(ask({100, 1, 0}).size(), 5u);
    // The password check logs in; every guarded request is then taken.
    login();
    EXPECT_EQ(ask({102, 2}), (Bytes{0xE6, 2}));
    EXPECT_EQ(g_tPDA.bPDAHz, 1);
    EXPECT_NE(log_text(0).find("PDA编号:"), std::string::npos);
    // The log names the close command as well as the tool's number, so a remote operation can be
    // traced to the tool that gave it.
    EXPECT_NE(log_text(0).find("PDA遥控合闸"), std::string::npos);
    EXPECT_EQ(ask({102, 3}), (Bytes{0xE6, 3}));
    EXPECT_EQ(g_tPDA.bPDATz, 1);
}

// An accepted check echoes its sub-command, while a refused one answers 3 under either. The two
// sub-commands test different values: 5827 opens the first and is refused by the second.
TEST_F(Pda, PasswordChecks)
{
    const struct { int sub; uint32_t v; Bytes rep; bool in; } cases[] = {
        {1, 5827, {0xE8, 1}, true}, {1, 9043, {0xE8, 1}, true}, {1, 5828, {0xE8, 3}, false},
        {1, 0, {0xE8, 3}, false},   {2, 586, {0xE8, 2}, true},  {2, 5827, {0xE8, 3}, false},
    };
    for (const auto& c : cases) {
        // Without this, a login from the previous row would still be in force and hide a failed
        // check. The answer to the discovery never comes due, because dTCounter does not move
        // here.
        discover();   // ends any login
        EXPECT_EQ(pda_logged_in(), 0);
        EXPECT_EQ(ask(Bytes{104, uint8_t(c.sub)} + be32(c.v)), c.rep) << c.v;
        EXPECT_EQ(pda_logged_in(), c.in ? 1 : 0) << c.v;
    }
    // A user password of 0 never opens.
    tRunPara.wPassword = 0;
    EXPECT_EQ(ask(Bytes{104, 1} + be32(0)), (Bytes{0xE8, 3}));
}

TEST_F(Pda, LoginEndsWithADiscoveryOrAfter100SecondsOfSilence)
{
    login();
    // The second request comes 198 s after the login yet is accepted, which is possible only if
    // the first one restarted the 100 s. The final wait of 100.5 s has no request in it and ends
    // the login.
    advance_us(99000000);
    EXPECT_EQ(ask({102, 2}), (Bytes{0xE6, 2})) << "still in force, and refreshed";
    advance_us(99000000);
    EXPECT_EQ(ask({102, 3}), (Bytes{0xE6, 3}));
    advance_us(100500000);
    EXPECT_EQ(ask({102, 1}), (Bytes{0xE8, 3})) << "100 s without a request";
    login();
    discover("PDA00002");
    EXPECT_EQ(ask({102, 1}), (Bytes{0xE8, 3})) << "a new discovery ends the login";
}

TEST_F(Pda, ModifyTakesValuesInRangeAndRawKinds)
{
    login();
    // Reading no items still loads group 1 into the edit buffer and sets its size. The modify
    // requests below work on that buffer.
    ask({99, 2, 1, 0, 0});
    ASSERT_EQ(g_tPDA.bySetNum, CST_SET_NUM);
    const std::vector<float> before(g_arrPDASetBuf, g_arrPDASetBuf + CST_SET_NUM);
    int row = -1;
    // The row needs a real span between its limits: the midpoint is then a valid value, and the
    // maximum plus 1 is certainly outside.
    for (int k = 0; k < CST_SET_NUM && row < 0; ++k)
        if (tCstSetTable[k].wType == SET_KIND_FLOAT && tCstSetTable[k].fMax > tCstSetTable[k].fMin) row = k;
    ASSERT_GE(row, 0);
    // Builds a request from a zeroed item in which only the kind and the new value are filled in.
    // The reply echoes group and item whether or not the value was taken, so the buffer has to be
    // inspected to learn the outcome.
    auto modify = [&](int item, uint16_t wType, float v) {
        pda_set_item it{};
        it.wType = wType;
        it.fNew = v;
        Bytes b{99, 3, 1, uint8_t(item)};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&it);
        b.insert(b.end(), p, p + sizeof it);
        return ask(b);
    };
    const float mid = (tCstSetTable[row].fMin + tCstSetTable[row].fMax) / 2;
    // Beyond the count: answered, nothing changes.
    EXPECT_EQ(modify(CST_SET_NUM, SET_KIND_FLOAT, mid), (Bytes{0xE3, 3, 1, uint8_t(CST_SET_NUM)}));
    EXPECT_EQ(std::vector<float>(g_arrPDASetBuf, g_arrPDASetBuf + CST_SET_NUM), before);
    // Out of range: answered, unchanged.
    EXPECT_EQ(modify(row, SET_KIND_FLOAT, tCstSetTable[row].fMax + 1), (Bytes{0xE3, 3, 1, uint8_t(row)}));
    EXPECT_EQ(g_arrPDASetBuf[row], before[size_t(row)]);
    // In range: taken.
    modify(row, SET_KIND_FLOAT, mid);
    EXPECT_EQ(g_arrPDASetBuf[row], mid);
    // A raw kind (address): taken without the range test.
    modify(row, 6, tCstSetTable[row].fMax + 100);
    EXPECT_EQ(g_arrPDASetBuf[row], tCstSetTable[row].fMax + 100);
    // Brings the buffer back to a value inside the limits, which is the one looked for after the
    // save.
    modify(row, SET_KIND_FLOAT, mid);

    // The save writes the group, records 1249 and the log text.
    EXPECT_EQ(ask({99, 4}), (Bytes{0xE3, 4, 1}));
    EXPECT_EQ(last_event_code(), EV_CSTSET_OK);
    EXPECT_NE(log_text(0).find("内部定值成功"), std::string::npos);
    std::vector<float> stored(CST_SET_NUM);
    // Read back from storage, not from the edit buffer, because only this shows that the save
    // reached it.
    ASSERT_TRUE(ReadPara(stored.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable));
    EXPECT_EQ(stored[size_t(row)], mid);
}

// Group 0 is a window of SW_SET_NUM settings that starts PUB_SET_NUM places into a setting area.
// Editing it means loading the running area, changing one value and storing the area with the rest
// untouched.
TEST_F(Pda, ProtectionGroupEditsTheLineSettingsOfTheRunningArea)
{
    login();
    std::vector<float> area(SET_DEF_ALL_NUM);
    // An area that cannot be read is filled with the defaults and then stored, so that the
    // comparison at the end has a known starting point.
    if (!ReadSet(int(m_runsection), area.data())) GetDefSet(area.data());
    ASSERT_TRUE(SaveSet(int(m_runsection), area.data()));
    // Asking for 200 items is cut to the size of the group, which is why byItemNo, the end of the
    // stream, equals SW_SET_NUM.
    ask({99, 2, 0, 0, 200});
    EXPECT_EQ(g_tPDA.bySetNum, SW_SET_NUM);
    EXPECT_EQ(g_tPDA.byItemNo, SW_SET_NUM);
    for (int k = 0; k < SW_SET_NUM; ++k) ASSERT_EQ(g_arrPDASetBuf[k], area[size_t(PUB_SET_NUM + k)]) << k;
    int row = -1;
    for (int k = 0; k < SW_SET_NUM && row < 0; ++k)
        if (tSwSetTable[k].wType == SET_KIND_FLOAT && tSwSetTable[k].fMax > tSwSetTable[k].fMin) row = k;
    ASSERT_GE(row, 0);
    // The maximum itself is used, so this also checks that the upper limit belongs to the
    // permitted range.
    const float v = tSwSetTable[row].fMax;
    pda_set_item it{};
    it.wType = SET_KIND_FLOAT;
    it.fNew = v;
    Bytes b{99, 3, 0, uint8_t(row)};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&it);
    b.insert(b.end(), p, p + sizeof it);
    // The read above left a whole group to stream. It has to run dry first, or items would be
    // mixed with the reply to the modify request.
    while (!pass().empty()) {
    }
    EXPECT_EQ(ask(b), (Bytes{0xE3, 3, 0, uint8_t(row)}));
    EXPECT_EQ(ask({99, 4}), (Bytes{0xE3, 4, 0}));
    EXPECT_EQ(last_event_code(), EV_SET_OK);
    std::vector<float> after(SET_DEF_ALL_NUM);
    ASSERT_TRUE(ReadSet(int(m_runsection), after.data()));
    // Position row of the group is position PUB_SET_NUM + row of the area. Mixing up the two
    // numberings would change a neighbour or a public setting, and this loop would show it.
    for (int k = 0; k < SET_ALL_NUM; ++k) {
        if (k == PUB_SET_NUM + row) EXPECT_EQ(after[size_t(k)], v);
        else EXPECT_EQ(after[size_t(k)], area[size_t(k)]) << "setting " << k << " must not change";
    }
}

TEST_F(Pda, RecordsCountBackFromTheNewestAndWrap)
{
    // Three stored events at slots 1, 0 and 909 (newest first).
    const int slots[3] = {1, 0, int(E2P_EVENT_AREA_RECS) - 1};
    for (int i = 0; i < 3; ++i) {
        EVENT_SAVE es{};
        es.es_flag = SOE_ES_FLAG_SAVED;
        es.es_ev.ev_type = SOE_TYPE_EV;
        es.es_ev.ev_value = 1;
        // Each record gets its own code, 1300 for the newest up to 1302 for the oldest, so the
        // text returned for n tells which slot was read.
        es.es_ev.ev_code = uint16_t(1300 + i);
        ASSERT_EQ(e2prom_write(E2P_EVENT_AREA + uint32_t(slots[i]) * E2P_EVENT_REC_LEN, &es, sizeof es), 0);
    }
    g_soe_info.wEvNumber = 3;
    g_soe_info.wEvIndex = 1;
    // The count is sent low byte first (3, 0), and so is the record number in the requests below,
    // unlike the address, passwords and file offsets.
    EXPECT_EQ(ask({100, 1, 0}), (Bytes{0xE4, 1, 0, 3, 0}));
    for (int n = 0; n < 3; ++n) {
        const Bytes r = ask({100, 2, 0, uint8_t(n), 0});
        ASSERT_GE(r.size(), 5u) << n;
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 5), (Bytes{0xE4, 2, 0, uint8_t(n), 0}));
        EXPECT_EQ(r.back(), 0) << "the text carries its 0";
        const std::string text(r.begin() + 5, r.end() - 1);
        char want[32];
        std::snprintf(want, sizeof want, "错误代码:%d", 1300 + n);
        EXPECT_NE(text.find(want), std::string::npos) << n << " " << text;
    }
    // Records are numbered from 0, so with three stored the last valid number is 2, and 3 gets no
    // reply.
    EXPECT_TRUE(ask({100, 2, 0, 3, 0}).empty()) << "n equal to the count";
    EXPECT_TRUE(ask({100, 2, 2, 0, 0}).empty()) << "another kind";
}

TEST_F(Pda, EventTexts)
{
    EVENT_STRUCT ev{};
    // 2024-01-04 14:17:05.123 local time.
    ev.ts.tv_sec = 1704377825;
    ev.ts.tv_nsec = 123000000;
    char out[256];
    const std::string date = "2024年01月4日\r\n14:17:05.123秒\r\n";

    ev.ev_type = SOE_TYPE_EV;
    ev.ev_code = 1300;
    ev.ev_value = 1;
    int n = pda_event_text(&ev, out, sizeof out);
    EXPECT_EQ(std::string(out, size_t(n)), date + "错误代码:1300   \r\n");

    ev.ev_type = SOE_TYPE_YX;
    // The high byte is the board and the low byte the input counted from 0, while the text counts
    // from 1: 0x0203 reads as board 02, input 04.
    ev.ev_code = 0x0203;
    ev.ev_value = 1;
    n = pda_event_text(&ev, out, sizeof out);
    // No configuration is loaded: the input has no name.
    EXPECT_EQ(std::string(out, size_t(n)), date + "板卡02开入04变位\r\n0->1            \r\n()\r\n");
    ev.ev_value = 0;
    n = pda_event_text(&ev, out, sizeof out);
    EXPECT_NE(std::string(out, size_t(n)).find("1->0            \r\n"), std::string::npos);

    ev.ev_type = 3;
    n = pda_event_text(&ev, out, sizeof out);
    EXPECT_EQ(std::string(out, size_t(n)), date + "未知类型:3      \r\n");

    // A station event: its name, no switch prefix; returned: the return text.
    ev.ev_type = SOE_TYPE_OPT;
    ev.ev_code = EV_CSTSET_OK;
    ev.ev_value = 1;
    n = pda_event_text(&ev, out, sizeof out);
    char want[64];
    // The station events' names are found by subtracting SOE_PUB_ROW_OFFSET from the code, then
    // padded or cut to 20 bytes.
    std::snprintf(want, sizeof want, "%-20.20s\r\n", tAllSOE[EV_CSTSET_OK - SOE_PUB_ROW_OFFSET].strName);
    EXPECT_EQ(std::string(out, size_t(n)), date + want);

    // A small buffer is never overrun.
    n = pda_event_text(&ev, out, 10);
    // The return value is the length actually in the buffer, without the closing 0, so the strings
    // above may be built from it directly.
    EXPECT_LT(n, 10);
    EXPECT_EQ(out[n], 0);
}

TEST_F(Pda, SignalResetAndClock)
{
    login();
    EXPECT_EQ(ask({102, 1}), (Bytes{0xE6, 1}));
    EXPECT_NE(console.take().find("PDA复归信号产生\r\n"), std::string::npos);
    EXPECT_NE(log_text(0).find("信号复归"), std::string::npos);
    const Bytes t = ask({102, 4});
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t[0], 0xE6);
    EXPECT_EQ(t[1], 4);
    rtc_time_t r;
    // The 10 bytes are the two command bytes and an 8-byte time. Only ranges can be checked, as
    // the clock is not set by the test.
    std::memcpy(&r, t.data() + 2, 8);
    EXPECT_GE(r.month, 1);
    EXPECT_LE(r.month, 12);
    // The limit is a full minute in milliseconds: seconds and milliseconds share this one field.
    EXPECT_LT(r.ms, 60000);
}

TEST_F(Pda, RestartAnswersFirstAndFollowsFiveSecondsLater)
{
    login();
    // The restart message goes to standard output, which is collected from here until after the
    // final pass.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ask({102, 6}), (Bytes{0xE6, 6}));
    EXPECT_EQ(g_exit_status, -1) << "the answer left before the restart";
    EXPECT_NE(log_text(0).find("系统重启"), std::string::npos);
    // At 4.9 s nothing may happen yet; the further 0.2 s below brings the total to 5.1 s. The
    // request served in between neither cancels nor hastens the restart.
    advance_us(4900000);
    PDA_app();
    EXPECT_EQ(g_exit_status, -1);
    // The link keeps working meanwhile.
    EXPECT_EQ(ask({99, 1, 1}), (Bytes{0xE3, 1, 1, 78}));
    advance_us(200000);
    PDA_app();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_exit_status, WDT_RESTART_EXIT_STATUS);
    EXPECT_NE(out.find("reboot code: 2 ."), std::string::npos) << out;
}

TEST_F(Pda, SnapshotsOfValuesAndInputs)
{
    const uint64_t saved = g_ui[3].e;
    // Value 3 starts at byte 3 + 3 * 4 = 15 of the reply. Its top byte 0x12 is dropped and sent as
    // 0, leaving 00 34 56 78.
    g_ui[3].e = 0x12345678u;   // bits 23..0 are sent
    const Bytes m = ask({101, 3, 0});
    // Restored before the fatal check that follows, so a failure there does not leave the altered
    // value to later tests.
    g_ui[3].e = saved;
    // Three leading bytes and 20 values of 4 bytes each.
    ASSERT_EQ(m.size(), 83u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 3), (Bytes{0xE5, 3, 0}));
    EXPECT_EQ(Bytes(m.begin() + 3 + 12, m.begin() + 3 + 16), (Bytes{0, 0x34, 0x56, 0x78}));
    // No inputs are configured here: the state word is 0.
    EXPECT_EQ(ask({101, 3, 1}), (Bytes{0xE5, 3, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(ask({101, 3, 2}).empty());
}

TEST_F(Pda, VersionText)
{
    const Bytes r = ask({109, 0});
    ASSERT_GT(r.size(), 2u);
    EXPECT_EQ(r[0], 0xED);
    EXPECT_EQ(r[1], 1);
    const std::string text(r.begin() + 2, r.end());
    EXPECT_EQ(text.substr(0, 9), "PL-KRVA\r\n");
    EXPECT_NE(text.find(std::string("版本号:V50.101.00\r\n生成日期:\r\n") + app_build_time() + "\r\n"),
              std::string::npos)
        << text;
    char crc[32];
    std::snprintf(crc, sizeof crc, "校验码:%04XH\r\n", unsigned(m_CodeCrc));
    // The checksum line must be the very end of the reply, so this text, unlike that of a record,
    // carries no closing 0.
    EXPECT_EQ(text.substr(text.size() - std::strlen(crc)), crc);
}

// Both rings hold one frame fewer than their eight entries, because a completely full ring would
// have head equal to tail and look empty.
TEST_F(Pda, RingsRefuseWhenFull)
{
    // Seven frames wait; the eighth is refused and the seven are answered in order.
    for (int i = 0; i < 8; ++i) {
        Bytes f = frame(1, {99, 1, uint8_t(i % 3)});
        PDA_Board_Recv(int(f.size()), f.data());
    }
    EXPECT_NE(console.take().find("PDA:接收缓冲满"), std::string::npos);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pass().size(), 4u) << i;
    EXPECT_TRUE(pass().empty());
    // The send ring: seven replies fit, the eighth is refused.
    PDA_Comm_Init();
    // Queued directly with no pass in between, so nothing takes the replies out and the ring fills
    // up.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pda_data_echo(0xE0, 1, reinterpret_cast<const uint8_t*>("x")), 0);
    EXPECT_EQ(pda_data_echo(0xE0, 1, reinterpret_cast<const uint8_t*>("x")), -1);
    EXPECT_EQ(pda_data_echo(0xE0, 250, reinterpret_cast<const uint8_t*>("x")), -1) << "too long for a frame";
}

// ---- file transfer ----

class PdaFile : public Pda {
protected:
    // The transfer steps are guarded, so the login has to come after the base set-up, which
    // provides the password and the link.
    void SetUp() override
    {
        Pda::SetUp();
        login();
    }
    // Transfer replies start with 0xE7 0x20, followed by the step with 0x80 added when it
    // succeeded or 0x40 when it was refused: step 3 gives 0x83 or 0x43, the latter with an error
    // code as its last byte.
    Bytes step(const Bytes& q) { return ask(Bytes{103} + q); }
    // Step 1 opens a download and step 2 an upload. A nonzero change flips bits in the fifth
    // character of the identification, so the length stays right and only the content is wrong.
    Bytes handshake(int st, uint8_t change = 0)
    {
        Bytes q{uint8_t(st)};
        q.insert(q.end(), TOOL_ID, TOOL_ID + 20);
        q[5] = uint8_t(q[5] ^ change);
        return step(q);
    }
    static Bytes info(int row, const std::string& name, uint32_t len, uint16_t crc)
    {
        Bytes q{3, uint8_t(row)};
        // The head takes 11 bytes and the name field 16, padded with zeros, which gives the 27
        // bytes of the step. The CRC goes high byte first here, but low byte first at the end of
        // the file itself.
        q = q + be32(len) + Bytes{0, 1, uint8_t(crc >> 8), uint8_t(crc), uint8_t(name.size())};
        q.insert(q.end(), name.begin(), name.end());
        while (q.size() < 27) q.push_back(0);
        return q;
    }
    // A file whose last two bytes are the CRC of the bytes before them (little-endian).
    static std::string crc_file(size_t body)
    {
        std::string s;
        for (size_t i = 0; i < body; ++i) s.push_back(char('A' + i % 26));
        const uint16_t c = CrcStr(s.data(), int(s.size()));
        s.push_back(char(c & 0xFF));
        s.push_back(char(c >> 8));
        return s;
    }
    // Step 5 frames of at most 200 bytes; the replies' offsets checked.
    void send_data(const std::string& data)
    {
        // The reply gives the offset expected next. A file of 452 bytes goes out as 200, 200 and
        // 52 bytes and is answered with 200, 400 and 452.
        for (size_t off = 0; off < data.size(); off += 200) {
            const size_t n = std::min<size_t>(200, data.size() - off);
            Bytes q = Bytes{5, uint8_t(n)} + be32(uint32_t(off));
            q.insert(q.end(), data.begin() + long(off), data.begin() + long(off + n));
            const Bytes r = step(q);
            ASSERT_EQ(r, (Bytes{0xE7, 0x20, 0x85, uint8_t(n)} + be32(uint32_t(off + n))));
        }
    }
    // A whole download; the step-7 reply.
    Bytes download(int row, const std::string& name, const std::string& data, int crc_adjust = 0)
    {
        EXPECT_EQ(handshake(1)[2], 0x81);
        // The announced CRC leaves out the file's last two bytes, so data must have at least two.
        // A nonzero crc_adjust announces a wrong value for a file that is itself intact.
        const uint16_t crc = uint16_t(CrcStr(data.data(), int(data.size()) - 2) + crc_adjust);
        const Bytes r = step(info(row, name, uint32_t(data.size()), crc));
        // A refused information step ends the download early and its reply is returned in place of
        // the result, so callers can check either outcome.
        if (r.size() < 3 || r[2] != 0x83) return r;
        send_data(data);
        return step({7, 0});
    }
};

TEST_F(PdaFile, HandshakeNeedsTheToolsIdentification)
{
    const Bytes bad = handshake(1, 0x01);
    ASSERT_GE(bad.size(), 3u);
    EXPECT_EQ(bad[2], 0x41);
    // A failed handshake opens nothing, and the information step after it is refused with error 8
    // for coming in the wrong state. The refusal repeats the name in its padded 16-byte field.
    EXPECT_EQ(p_filePDA.state, FS_IDLE);
    EXPECT_EQ(step(info(1, "iectable.bin", 100, 0)), (Bytes{0xE7, 0x20, 0x43, 'i', 'e', 'c', 't', 'a', 'b', 'l', 'e',
                                                             '.', 'b', 'i', 'n', 0, 0, 0, 0, 8}));
    const Bytes good = handshake(1);
    EXPECT_EQ(good[2], 0x81);
    EXPECT_EQ(std::string(good.begin() + 3, good.end()), std::string("QOMN PL-KRVA版本号:V50.101.00") + '\0');
    EXPECT_EQ(p_filePDA.state, FS_VERIFY_DOWN);
    // A new handshake may follow another directly and switches the direction, without the first
    // transfer being ended.
    EXPECT_EQ(handshake(2)[2], 0x82);
    EXPECT_EQ(p_filePDA.state, FS_VERIFY_UP);
}

TEST_F(PdaFile, PointTableDownloadLandsInItsDirectory)
{
    const std::string data = crc_file(450);
    EXPECT_EQ(download(1, "iectable.bin", data), (Bytes{0xE7, 0x20, 0x87}));
    EXPECT_EQ(p_filePDA.state, FS_RESULT_DOWN);
    std::string got;
    ASSERT_TRUE(test_read_file(root.path("/app/data/iectable.bin"), &got));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/iectable.bin")));
    EXPECT_NE(log_text(1).find("文件更新/app/data/iectable.bin"), std::string::npos);
    bool found = false;
    // Walks the ring of pending log entries from the oldest, wrapping at LOG_POLL_NUM, as the
    // entry's position is not known.
    for (int i = log_st.tail; i != log_st.head; i = (i + 1) % LOG_POLL_NUM)
        if (log_st.log[i].id == 11 && std::string(log_st.log[i].des_str) == "iectable.bin updated") found = true;
    EXPECT_TRUE(found);
    EXPECT_NE(console.take().find("// yes\r\n"), std::string::npos);
    // Answered again: 0x87; with Q1 = 1 the device restarts 5 s after the answer.
    EXPECT_EQ(step({7, 0}), (Bytes{0xE7, 0x20, 0x87}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(step({7, 1}), (Bytes{0xE7, 0x20, 0x87}));
    EXPECT_EQ(g_exit_status, -1);
    advance_us(5100000);
    PDA_app();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_exit_status, WDT_RESTART_EXIT_STATUS);
}

// A symbolic link or a second name of another file planted at the staged name
// "/tmp/iectable.bin" is replaced by the download: the file it names keeps its
// bytes, no link is installed, and the download lands.
TEST_F(PdaFile, ADownloadNeverWritesThroughNorInstallsALinkAtItsStagedName)
{
    const std::string outside = root.path("/outside.bin"), staged = root.path("/tmp/iectable.bin");
    const std::string installed = root.path("/app/data/iectable.bin");
    // Both system calls have the same signature, so one loop covers both kinds of link.
    for (int (*plant)(const char*, const char*) : {::symlink, ::link}) {
        const std::string what = plant == ::symlink ? "a symbolic link" : "a hard link";
        ASSERT_TRUE(test_write_file(outside, "not the terminal's"));
        ::unlink(staged.c_str());
        ASSERT_EQ(plant(outside.c_str(), staged.c_str()), 0) << what;
        // The second round's file is one byte longer, so the file installed by the first round
        // cannot pass for the second's.
        const std::string data = crc_file(300 + (plant == ::link ? 1 : 0));
        EXPECT_EQ(download(1, "iectable.bin", data), (Bytes{0xE7, 0x20, 0x87})) << what;
        std::string kept, got;
        ASSERT_TRUE(test_read_file(outside, &kept));
        EXPECT_EQ(kept, "not the terminal's") << what << ": written through the staged name";
        struct stat st {};
        // lstat() describes the entry itself, whereas stat() would follow a symbolic link and
        // report the regular file behind it.
        ASSERT_EQ(::lstat(installed.c_str(), &st), 0) << what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << what << ": a link was installed";
        // A single name for the file rules out the hard link: had the planted entry been moved
        // into place, the count would be 2.
        EXPECT_EQ(st.st_nlink, 1u) << what;
        ASSERT_TRUE(test_read_file(installed, &got));
        EXPECT_EQ(got, data) << what;
        EXPECT_FALSE(test_file_exists(staged)) << what;
    }
}

TEST_F(PdaFile, InformationRefusals)
{
    // Error 1 covers names, rows and permission, error 5 the length. 0x400001 is one byte above 4
    // MiB, and a length of 0 is refused in the same way.
    const struct { int row; std::string name; uint32_t len; uint8_t code; } cases[] = {
        {9, "set_data_h.bin", 100, 1},   // not downloadable
        {0, "other.ko", 100, 1},         // row 0 takes its own name only
        {2, "iectable.bin", 100, 1},     // the name's row is not the row given
        {1, "nosuch.bin", 100, 1},
        {10, "../x", 100, 1},            // no path in a free-slot name
        {10, "abcdefghijklm", 100, 1},   // 13 characters
        {10, "", 100, 1},
        {1, "iectable.bin", 0x400001, 5},
        {1, "iectable.bin", 0, 5},
        {0, "r512.ko", 100, 1},          // a program image: remote update not allowed
    };
    for (const auto& c : cases) {
        handshake(1);
        const Bytes r = step(info(c.row, c.name, c.len, 0));
        // Three leading bytes, the 16-byte name field and the error code; the fatal check protects
        // the access to byte 19.
        ASSERT_EQ(r.size(), 20u) << c.name;
        EXPECT_EQ(r[2], 0x43) << c.name;
        EXPECT_EQ(r[19], c.code) << c.name;
        EXPECT_EQ(p_filePDA.file_buf, nullptr);
        EXPECT_EQ(p_filePDA.state, FS_VERIFY_DOWN) << "the state is kept";
    }
    // Row 0 with its own name is accepted where remote update is allowed.
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    // No new handshake is needed, because the refusals in the loop kept the state. The name and
    // row refused there pass now that the permission has been given.
    EXPECT_EQ(step(info(0, "r512.ko", 100, 0))[2], 0x83);
}

TEST_F(PdaFile, CrcChecksAtTheResult)
{
    // The announced CRC differs.
    const std::string data = crc_file(300);
    EXPECT_EQ(download(1, "iectable.bin", data, 1), (Bytes{0xE7, 0x20, 0x47, 6}));
    EXPECT_NE(console.take().find("// CRC错误\r\n"), std::string::npos);
    // The trailing CRC is wrong (a row without the announced check).
    std::string bad = data;
    // Only the last byte is altered, and download() leaves that byte out of the announced CRC. The
    // announced value is therefore still right, and the trailing check alone has to catch the
    // damage.
    bad.back() = char(bad.back() ^ 0x55);
    EXPECT_EQ(download(6, "userid.bin", bad), (Bytes{0xE7, 0x20, 0x47, 6}));
    EXPECT_NE(console.take().find("// check错误\r\n"), std::string::npos);
    EXPECT_FALSE(test_file_exists(root.path("/app/data/userid.bin")));
    // Too few bytes received.
    handshake(1);
    step(info(6, "userid.bin", 300, 0));
    // 200 of the 300 announced bytes arrive. Asking for the result then gives error 5, the code
    // for lengths, and the partly filled buffer is given up.
    send_data(data.substr(0, 200));
    EXPECT_EQ(step({7, 0}), (Bytes{0xE7, 0x20, 0x47, 5}));
    EXPECT_EQ(p_filePDA.file_buf, nullptr);
}

// The kernel module of row 0 is installed only as a module of this machine: an
// ELF relocatable object of its class, byte order and machine, whole. Anything
// else with right checksums fails at the result (error 6) and leaves the
// installed module as it was; the refusal is logged with its reason.
TEST_F(PdaFile, TheModuleIsInstalledOnlyAsAModuleOfThisMachine)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    ::mkdir(root.path("/app").c_str(), 0755);
    ASSERT_TRUE(test_write_file(root.path("/app/r512.ko"), "old module"));
    const std::string good = test_elf_module(std::string(300, 'k'));
    std::string garbage;
    uint32_t x = 5;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same bytes in each
    // run, so a failure can be repeated.
    for (int i = 0; i < 317; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    const struct { const char* what; std::string body; } cases[] = {
        {"garbage", garbage},
        {"a text file", "insmod r512.ko\n"},
        {"another machine", test_elf_other_machine(good)},
        {"cut", good.substr(0, good.size() / 2)},
        {"a program", test_elf_program("p")},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the refusal found below was printed by this download and
        // not by the one before.
        console.take();
        EXPECT_EQ(download(0, "r512.ko", test_elf_with_crc(c.body, false)), (Bytes{0xE7, 0x20, 0x47, 6})) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/r512.ko"), &now));
        EXPECT_TRUE(now == "old module") << c.what;
        EXPECT_NE(console.take().find("/app/r512.ko程序升级被拒绝(手持终端):"), std::string::npos) << c.what;
    }
    const std::string file = test_elf_with_crc(good, false);
    EXPECT_EQ(download(0, "r512.ko", file), (Bytes{0xE7, 0x20, 0x87}));
    std::string now;
    ASSERT_TRUE(test_read_file(root.path("/app/r512.ko"), &now));
    EXPECT_EQ(now, file);
}

// A file renamed onto the staged name while the download installs (once the
// received bytes were taken, or once they were checked) is never checked or
// installed in their place: the received module is installed when it passes,
// nothing when it does not.
TEST_F(PdaFile, WhatTheDownloadInstallsIsWhatItChecked)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    ::mkdir(root.path("/app").c_str(), 0755);
    std::string garbage;
    uint32_t x = 31;
    for (int i = 0; i < 300; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    // The four candidate files all differ in content, so comparing the installed bytes shows
    // exactly which one ended up in place.
    const std::string good = test_elf_with_crc(test_elf_module("the tool's module"), false);
    const std::string bad = test_elf_with_crc(garbage, false);
    const std::string other = test_elf_with_crc(test_elf_module("another module"), false);
    const std::string other_bad = test_elf_with_crc(garbage + "x", false);
    for (const InstallSwapCase& c : install_swap_cases()) {
        ASSERT_TRUE(test_write_file(root.path("/app/r512.ko"), "old module"));
        Bytes a;
        {
            // The swap is armed only within this block. Whether it took place is asked before the
            // block ends and the object is destroyed.
            InstallSwap swap(root, c.step, c.swap_good ? other : other_bad);
            a = download(0, "r512.ko", c.upload_good ? good : bad);
            EXPECT_EQ(InstallSwap::done(), install_swap_reached(c)) << c.what;
        }
        EXPECT_EQ(a, c.upload_good ? (Bytes{0xE7, 0x20, 0x87}) : (Bytes{0xE7, 0x20, 0x47, 6})) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/r512.ko"), &now));
        EXPECT_TRUE(now == (c.upload_good ? good : "old module")) << c.what;
    }
}

// Row 10 accepts a name of the tool's choosing, but that name serves only for staging: the file
// ends as /app/tmp.bin, and nothing remains under the name that was sent.
TEST_F(PdaFile, FreeSlotEndsAsItsOwnFile)
{
    const std::string data = crc_file(100);
    EXPECT_EQ(download(10, "abc.bin", data), (Bytes{0xE7, 0x20, 0x87}));
    EXPECT_NE(console.take().find("switch3:abc.bin\r\n"), std::string::npos);
    std::string got;
    ASSERT_TRUE(test_read_file(root.path("/app/tmp.bin"), &got));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/abc.bin")));
    EXPECT_FALSE(test_file_exists(root.path("/app/abc.bin")));
}

TEST_F(PdaFile, DataFramesAtAWrongOffsetOrLongerThanTheFrameAreIgnored)
{
    handshake(1);
    ASSERT_EQ(step(info(6, "userid.bin", 300, 0))[2], 0x83);
    // Four bytes at offset 0 move the expected offset to 4. The next two frames must leave it
    // there, although each of them is answered like an accepted one.
    EXPECT_EQ(step(Bytes{5, 4} + be32(0) + Bytes{1, 2, 3, 4}), (Bytes{0xE7, 0x20, 0x85, 4} + be32(4)));
    // Wrong offset: answered with the current one.
    EXPECT_EQ(step(Bytes{5, 4} + be32(8) + Bytes{1, 2, 3, 4}), (Bytes{0xE7, 0x20, 0x85, 4} + be32(4)));
    // A length beyond the frame's bytes.
    EXPECT_EQ(step(Bytes{5, 200} + be32(4) + Bytes{1, 2, 3, 4}), (Bytes{0xE7, 0x20, 0x85, 200} + be32(4)));
    EXPECT_NE(console.take().find("PDA_TransFile:offset\r\n"), std::string::npos);
    // Past the announced length.
    Bytes big = Bytes{5, 200} + be32(4);
    big.resize(big.size() + 200, 7);
    step(big);
    big = Bytes{5, 200} + be32(204);
    big.resize(big.size() + 200, 7);
    // The frame before took the offset from 4 to 204. Another 200 bytes would reach 404, beyond
    // the 300 announced, so the offset stays at 204.
    EXPECT_EQ(step(big), (Bytes{0xE7, 0x20, 0x85, 200} + be32(204)));
    // A data frame without an information step: refused, back to idle.
    handshake(1);
    // The handshake alone does not prepare for data. Unlike a refused information step, which
    // keeps its state, this error sends the transfer back to idle.
    EXPECT_EQ(step(Bytes{5, 1} + be32(0) + Bytes{1}), (Bytes{0xE7, 0x20, 0x45, 1, 0, 0, 0, 8}));
    EXPECT_EQ(p_filePDA.state, FS_IDLE);
}

TEST_F(PdaFile, UploadIn228ByteFrames)
{
    std::string data(500, 'u');
    // The pattern repeats after 256 bytes, not after 228, so a frame sent twice or out of place
    // would not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    ASSERT_TRUE(test_write_file(root.path("/app/data/iectable.bin"), data));
    handshake(2);
    Bytes q{4, 1};
    const std::string name = "iectable.bin";
    q.insert(q.end(), name.begin(), name.end());
    // Step, row and a name field of 16 bytes padded with zeros.
    q.resize(18, 0);
    const Bytes r = step(q);
    ASSERT_EQ(r.size(), 26u);
    EXPECT_EQ(r[2], 0x84);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 3)), name);
    EXPECT_EQ(r[19], 1);
    EXPECT_EQ(Bytes(r.begin() + 20, r.begin() + 24), be32(500));
    const uint16_t crc = CrcStr(data.data(), int(data.size()));
    EXPECT_EQ(r[24], crc >> 8);
    EXPECT_EQ(r[25], crc & 0xFF);
    std::string got;
    uint32_t pos = 0;
    // 500 = 228 + 228 + 44. Each reply carries the offset after its data (228, 456, 500), which
    // the tool sends back as its next request.
    for (size_t want : {228u, 228u, 44u}) {
        const Bytes d = step(Bytes{6, 0} + be32(pos));
        ASSERT_EQ(d.size(), 7 + want);
        EXPECT_EQ(d[2], 0x86);
        EXPECT_EQ(Bytes(d.begin() + 3, d.begin() + 7), be32(uint32_t(pos + want)));
        got.append(d.begin() + 7, d.end());
        pos += uint32_t(want);
    }
    EXPECT_EQ(got, data);
    // Asking at the end of the file is refused with error 4 and closes the upload; the step 8 that
    // follows then finds none open.
    EXPECT_EQ(step(Bytes{6, 0} + be32(pos)), (Bytes{0xE7, 0x20, 0x46, 0, 0, 0, 0, 4}));
    EXPECT_EQ(p_filePDA.state, FS_IDLE);
    EXPECT_EQ(step({8}), (Bytes{0xE7, 0x20, 0x48, 8}));
}

// The handheld tool is refused what the maintenance tool is refused: the key
// files and the user ids.
TEST_F(PdaFile, KeyFilesAreNeverUploaded)
{
    const struct { const char* name; int row; } rows[] = {
        {"sm2key0.bin", 2}, {"sm2key1.bin", 3}, {"sm2key2.bin", 4}, {"sm2key3.bin", 5}, {"userid.bin", 6},
    };
    for (const auto& k : rows) {
        const char* name = k.name;
        // The file is really there, so the refusal comes from the row and not from a missing file.
        ASSERT_TRUE(test_write_file(root.path(std::string("/app/data/") + name), std::string(64, 'k')));
        handshake(2);
        Bytes q{4, uint8_t(k.row)};
        q.insert(q.end(), name, name + std::strlen(name));
        q.resize(18, 0);
        EXPECT_EQ(step(q), (Bytes{0xE7, 0x20, 0x44, 1})) << name;
        EXPECT_EQ(p_filePDA.file_buf, nullptr);
    }
}

// An upload is read as the file services serve any peer: a row's file that is a
// link (to a file beside it, to the maintenance password, to a host file, to
// the secrets), a hard link to the secrets or a directory is refused like a
// missing file; a plain file is served.
TEST_F(PdaFile, AnUploadServesOnlyAPlainFileOfItsRowsDirectory)
{
    const std::string secret = root.path(HMI_SECRET_FILE);
    const std::string file = root.path("/app/data/iectable.bin");
    const std::string beside = root.path("/app/data/iectable.old");
    const std::string password = root.path(MT_PWD_FILE);
    // The neighbouring file has the same text as the plain file, so a followed link would deliver
    // what looks like a correct upload. Only the kind of file can make the difference.
    ASSERT_TRUE(test_write_file(beside, "user ids"));
    ASSERT_TRUE(test_write_file(password, "password"));
    enum Kind { PLAIN, LINK_BESIDE, LINK_PASSWORD, LINK_HOST, LINK_SECRET, HARD_SECRET, DIRECTORY };
    const struct { const char* what; Kind kind; bool served; } cases[] = {
        {"a plain file", PLAIN, true},
        {"a link within its directory", LINK_BESIDE, false},
        {"a link to the maintenance password", LINK_PASSWORD, false},
        {"a link to a host file", LINK_HOST, false},
        {"a link to the secrets", LINK_SECRET, false},
        {"a hard link to the secrets", HARD_SECRET, false},
        {"a directory", DIRECTORY, false},
    };
    for (const auto& c : cases) {
        // The previous case may have left a file, a link or a directory here. This call removes
        // any of them, and of a link only the link itself, not its target.
        std::filesystem::remove_all(file);
        switch (c.kind) {
        case PLAIN: ASSERT_TRUE(test_write_file(file, "user ids")); break;
        case LINK_BESIDE: ASSERT_EQ(::symlink(beside.c_str(), file.c_str()), 0); break;
        case LINK_PASSWORD: ASSERT_EQ(::symlink(password.c_str(), file.c_str()), 0); break;
        case LINK_HOST: ASSERT_EQ(::symlink("/etc/passwd", file.c_str()), 0); break;
        case LINK_SECRET: ASSERT_EQ(::symlink(secret.c_str(), file.c_str()), 0); break;
        case HARD_SECRET: ASSERT_EQ(::link(secret.c_str(), file.c_str()), 0); break;
        case DIRECTORY: ASSERT_EQ(::mkdir(file.c_str(), 0755), 0); break;
        }
        handshake(2);
        Bytes q{4, 1};
        q.insert(q.end(), {'i', 'e', 'c', 't', 'a', 'b', 'l', 'e', '.', 'b', 'i', 'n'});
        q.resize(18, 0);
        const Bytes r = step(q);
        if (c.served) {
            ASSERT_EQ(r.size(), 26u) << c.what;
            EXPECT_EQ(r[2], 0x84) << c.what;
            // The length of the text "user ids", sent in the same place as in any other upload
            // reply.
            EXPECT_EQ(Bytes(r.begin() + 20, r.begin() + 24), be32(8)) << c.what;
            const Bytes d = step(Bytes{6, 0} + be32(0));
            EXPECT_EQ(std::string(d.begin() + 7, d.end()), "user ids") << c.what;
        } else {
            EXPECT_EQ(r, (Bytes{0xE7, 0x20, 0x44, 1})) << c.what;
            EXPECT_EQ(p_filePDA.file_buf, nullptr) << c.what;
        }
    }
    std::filesystem::remove_all(file);
}

TEST_F(PdaFile, UnknownStepAndResultWithoutUpload)
{
    EXPECT_EQ(step({9}), (Bytes{0xE7, 0x20, 0x49, 0xFF}));
    EXPECT_NE(console.take().find("PDA_TransFile:不支持的命令(9)\r\n"), std::string::npos);
    // No transfer was ever opened, so asking for a result is an error of order, code 8. An unknown
    // step, in contrast, is answered with 0xFF.
    EXPECT_EQ(step({7, 0}), (Bytes{0xE7, 0x20, 0x47, 8}));
    EXPECT_EQ(step({8}), (Bytes{0xE7, 0x20, 0x48, 8}));
}

}  // namespace
