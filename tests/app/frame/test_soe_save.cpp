// Event store: areas in the EEPROM file, sequence ids, passes of 64, restart
// with re-queueing, acknowledge write-back, clears and the log lines.
#include "soe_save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2prom.h"
#include "plat_clock.h"
#include "rt_log.h"
#include "run_set.h"
#include "set_store.h"
#include "test_root.h"

namespace {

class SoeStore : public ::testing::Test {
protected:
    TestRoot root;
    void SetUp() override
    {
        g_soe_hooks = {};
        g_soe_store_hooks = {};
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        log_init();
        set_resume(0);
        // 2023-11-14 22:13:20.123456789 UTC; local time is 8 h later.
        plat_clock_manual_enable(int64_t(1700000000) * 1000000000 + 123456789, 5000000000);
        soe_init();
    }
    void TearDown() override
    {
        plat_clock_manual_disable();
        set_resume(0);
        soe_ring_clear();
        log_exit();
        e2prom_exit();
    }
    static void set_resume(int on) { pRunSet.load()->bTT_SoeResumePower = on; }
    static EVENT_SAVE stored(uint32_t base, int i)
    {
        EVENT_SAVE r{};
        e2prom_read(base + uint32_t(i) * 72, &r, 72);
        return r;
    }
    static void drain(int ch)
    {
        EVENT_STRUCT ev;
        while (soe_get(uint8_t(ch), &ev) >= 0) {
        }
    }
};

TEST_F(SoeStore, FirstEventGoesToRecordZeroWithIdOne)
{
    EXPECT_EQ(g_soe_info.wEvIndex, SOE_INDEX_EMPTY);
    EXPECT_EQ(g_soe_info.wEvNumber, 0);
    soe_record_ev(1146, 1, 0, 0, 0);
    soe_save();
    const EVENT_SAVE r = stored(E2P_EVENT_AREA, 0);
    EXPECT_EQ(r.es_flag, 0xC5);
    EXPECT_EQ(r.es_ack, 0);
    EXPECT_EQ(r.es_id, 1);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.es_ev.ev_code, 1146);
    EXPECT_EQ(r.es_ev.ts.tv_sec, 1700000000 + 28800);
    EXPECT_EQ(g_soe_info.wEvIndex, 0);
    EXPECT_EQ(g_soe_info.wEvNumber, 1);
    EXPECT_EQ(g_soe_info.wEvID, 2);
    EXPECT_EQ(g_soe_info.bDpNew, 1);
    // The ring slot now refers to its stored copy.
    EVENT_SAVE slot;
    ASSERT_EQ(soe_slot_read(g_soe_info.wDpAutoShow, &slot), 0);
    EXPECT_EQ(slot.es_flag, 0xC5);
    EXPECT_EQ(slot.es_id, 0);
}

TEST_F(SoeStore, AreasByKindAndImportantCopy)
{
    soe_record_ev(13, 1, 1, 2, 3);      // 0xF4: important
    soe_record_yx(0x0102, 1, nullptr);
    soe_record_opt(1243, 0);
    soe_record_tst(5, 1);                // test events are not stored
    soe_save();
    EXPECT_EQ(g_soe_info.wEvNumber, 2);
    EXPECT_EQ(g_soe_info.wOpNumber, 1);
    EXPECT_EQ(g_soe_info.wVipNumber, 1);
    EXPECT_EQ(stored(E2P_EVENT_AREA, 0).es_ev.ev_code, 13);
    EXPECT_EQ(stored(E2P_EVENT_AREA, 1).es_ev.ev_type, SOE_TYPE_YX);
    EXPECT_NE(stored(E2P_EVENT_AREA, 2).es_flag, 0xC5);
    const EVENT_SAVE vip = stored(E2P_IMPORTANT_AREA, 0);
    EXPECT_EQ(vip.es_flag, 0xC5);
    EXPECT_EQ(vip.es_id, 1);
    EXPECT_EQ(vip.es_ev.ev_code, 13);
    const EVENT_SAVE op = stored(E2P_OPER_AREA, 0);
    EXPECT_EQ(op.es_ev.ev_type, SOE_TYPE_OPT);
    EXPECT_EQ(op.es_ev.ev_code, 1243);
    EXPECT_EQ(op.es_id, 1);
}

TEST_F(SoeStore, BurstOfHundredIsStoredAsSixtyFourThenThirtySix)
{
    for (int i = 0; i < 100; ++i) soe_record_lnk(uint16_t(i), 2, nullptr, 0, 1, 0);
    for (int i = 0; i < 100; ++i) soe_record_opt(1243, i);
    soe_save();
    EXPECT_EQ(g_soe_info.wEvNumber, 64);
    EXPECT_EQ(g_soe_info.wOpNumber, 0);     // operations behind the 64th event wait
    soe_save();
    EXPECT_EQ(g_soe_info.wEvNumber, 100);
    EXPECT_EQ(g_soe_info.wOpNumber, 100);   // the rest, operations not counted, in one pass
    for (int i = 0; i < 100; ++i) {
        const EVENT_SAVE r = stored(E2P_EVENT_AREA, i);
        ASSERT_EQ(r.es_ev.ev_code, i);
        ASSERT_EQ(r.es_id, i + 1);
    }
    soe_save();
    EXPECT_EQ(g_soe_info.wEvNumber, 100);
}

TEST_F(SoeStore, HundredOperationsInOnePass)
{
    for (int i = 0; i < 100; ++i) soe_record_opt(1252, i);
    soe_save();
    EXPECT_EQ(g_soe_info.wOpNumber, 100);
    EXPECT_EQ(stored(E2P_OPER_AREA, 99).es_ev.ev_arg[0], 99);
}

TEST_F(SoeStore, AreaWrapsAfterCapacity)
{
    for (int n = 0; n < int(E2P_EVENT_AREA_RECS) + 1; ++n) {
        soe_record_lnk(uint16_t(n), 2, nullptr, 0, 1, 0);
        if (n % 50 == 49) soe_save();
    }
    soe_save();
    EXPECT_EQ(g_soe_info.wEvNumber, E2P_EVENT_AREA_RECS);
    EXPECT_EQ(g_soe_info.wEvIndex, 0);
    const EVENT_SAVE r0 = stored(E2P_EVENT_AREA, 0);
    EXPECT_EQ(r0.es_ev.ev_code, E2P_EVENT_AREA_RECS);   // the 911th
    EXPECT_EQ(r0.es_id, E2P_EVENT_AREA_RECS + 1);
    EXPECT_EQ(stored(E2P_EVENT_AREA, 1).es_ev.ev_code, 1);
    // A restart finds the newest record by its id.
    soe_init();
    EXPECT_EQ(g_soe_info.wEvNumber, E2P_EVENT_AREA_RECS);
    EXPECT_EQ(g_soe_info.wEvIndex, 0);
    EXPECT_EQ(g_soe_info.wEvID, E2P_EVENT_AREA_RECS + 2);
}

TEST_F(SoeStore, ScanFollowsSerialOrderAcrossIdWrap)
{
    struct Case { std::vector<uint16_t> ids; uint16_t index; uint16_t next; };
    const Case cases[] = {
        {{}, SOE_INDEX_EMPTY, 1},
        {{1, 2, 3}, 2, 4},
        {{65534, 65535, 0, 1, 65533}, 3, 2},
        {{7, 8, 3, 4, 5, 6}, 1, 9},
    };
    for (const auto& c : cases) {
        soe_clear_opt();
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EVENT_SAVE r{};
            r.es_flag = 0xC5;
            r.es_id = c.ids[i];
            r.es_ev.ev_type = SOE_TYPE_OPT;
            e2prom_write(E2P_OPER_AREA + uint32_t(i) * 72, &r, 72);
        }
        soe_init();
        EXPECT_EQ(g_soe_info.wOpNumber, c.ids.size());
        EXPECT_EQ(g_soe_info.wOpIndex, c.index) << c.ids.size();
        EXPECT_EQ(g_soe_info.wOpID, c.next) << c.ids.size();
    }
}

TEST_F(SoeStore, RestartRequeuesUnacknowledgedAndFirstAckClearsMark)
{
    set_resume(1);
    soe_record_ev(13, 1, 1, 2, 3);            // important
    soe_record_yx(0x0101, 1, nullptr);
    soe_record_yx(0x0102, 0, nullptr);
    soe_save();
    EXPECT_EQ(g_soe_info.wEvAck, 3);
    EXPECT_EQ(stored(E2P_EVENT_AREA, 0).es_ack, 0xFF);
    // Channel 0 sends and acknowledges the first one only, then power fails.
    EVENT_STRUCT ev;
    const int p = soe_get(0, &ev);
    soe_ack(0, uint16_t(p));
    EXPECT_EQ(stored(E2P_EVENT_AREA, 0).es_ack, 0);
    EXPECT_EQ(g_soe_info.wEvAck, 2);

    // Restart: the file is reopened and the ring rebuilt from it.
    e2prom_exit();
    ASSERT_EQ(e2prom_init(), 0);
    soe_init();
    EXPECT_EQ(g_soe_info.wEvNumber, 3);
    EXPECT_EQ(g_soe_info.wEvIndex, 2);
    EXPECT_EQ(g_soe_info.wEvAck, 2);
    std::vector<uint16_t> codes;
    std::vector<int> pos;
    while (true) {
        const int r = soe_get(3, &ev);
        if (r < 0) break;
        codes.push_back(ev.ev_code);
        pos.push_back(r);
    }
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x0101, 0x0102}));
    // Re-queued events are not stored a second time.
    soe_save();
    EXPECT_EQ(g_soe_info.wEvNumber, 3);
    // The first channel to acknowledge clears the marks; a second finds nothing to do.
    soe_ack(3, uint16_t(pos.back()));
    EXPECT_EQ(stored(E2P_EVENT_AREA, 1).es_ack, 0);
    EXPECT_EQ(stored(E2P_EVENT_AREA, 2).es_ack, 0);
    EXPECT_EQ(g_soe_info.wEvAck, 0);
    drain(4);
    soe_ack(4, g_soe_queue.tail_send[4]);
    EXPECT_EQ(g_soe_info.wEvAck, 0);
    // Nothing is re-queued after the next restart.
    soe_init();
    EXPECT_EQ(soe_get(3, &ev), -2);
}

TEST_F(SoeStore, WithoutResumeAcknowledgeWritesNothing)
{
    soe_record_yx(0x0101, 1, nullptr);
    soe_save();
    const EVENT_SAVE before = stored(E2P_EVENT_AREA, 0);
    EXPECT_EQ(before.es_ack, 0);
    EVENT_STRUCT ev;
    soe_ack(0, uint16_t(soe_get(0, &ev)));
    const EVENT_SAVE after = stored(E2P_EVENT_AREA, 0);
    EXPECT_EQ(std::memcmp(&before, &after, 72), 0);
    soe_init();
    EXPECT_EQ(soe_get(0, &ev), -2);
}

TEST_F(SoeStore, AcknowledgeBeforeStoreIsStoredAsAcknowledged)
{
    set_resume(1);
    soe_record_yx(0x0101, 1, nullptr);
    EVENT_STRUCT ev;
    soe_ack(0, uint16_t(soe_get(0, &ev)));   // sent and acknowledged before the store ran
    soe_save();
    EXPECT_EQ(stored(E2P_EVENT_AREA, 0).es_ack, 0);
    EXPECT_EQ(g_soe_info.wEvAck, 0);
    soe_init();                               // restart: not sent again
    EXPECT_EQ(soe_get(0, &ev), -2);
}

TEST_F(SoeStore, OverwrittenStoredCopyIsNotWrittenBack)
{
    set_resume(1);
    soe_record_yx(0x0101, 1, nullptr);
    soe_save();
    // The area record is replaced behind the ring's back (wrapped since).
    EVENT_SAVE other = stored(E2P_EVENT_AREA, 0);
    other.es_ev.ev_code = 0x0999;
    e2prom_write(E2P_EVENT_AREA, &other, 72);
    EVENT_STRUCT ev;
    soe_ack(0, uint16_t(soe_get(0, &ev)));
    const EVENT_SAVE now = stored(E2P_EVENT_AREA, 0);
    EXPECT_EQ(now.es_ev.ev_code, 0x0999);
    EXPECT_EQ(now.es_ack, 0xFF);
}

TEST_F(SoeStore, ClearsEraseAreasAndCounters)
{
    SYSTEM_DATA sd{};
    ReadSysData(&sd);
    sd.wSwTzCount = 12;
    sd.wSwHzCount = 34;
    WriteSysData(&sd);
    soe_record_ev(13, 1, 0, 0, 0);
    soe_record_opt(1243, 0);
    soe_save();
    soe_clear_opt();
    EXPECT_EQ(g_soe_info.wOpNumber, 0);
    EXPECT_EQ(g_soe_info.wEvNumber, 1);
    soe_clear_ev();
    EXPECT_EQ(g_soe_info.wEvNumber, 0);
    EXPECT_EQ(g_soe_info.wVipNumber, 0);
    EXPECT_EQ(g_soe_info.wEvIndex, SOE_INDEX_EMPTY);
    for (int i : {0, 1, 909}) EXPECT_EQ(stored(E2P_EVENT_AREA, i).es_flag, 0) << i;
    EXPECT_EQ(stored(E2P_IMPORTANT_AREA, 454).es_flag, 0);
    SYSTEM_DATA after{};
    ASSERT_EQ(ReadSysData(&after), 1);
    EXPECT_EQ(after.wSwTzCount, 0);
    EXPECT_EQ(after.wSwHzCount, 0);
    soe_record_ev(1146, 1, 0, 0, 0);
    soe_save();
    EXPECT_EQ(stored(E2P_EVENT_AREA, 0).es_id, 1);
}

TEST_F(SoeStore, ClearWhileSamplingThreadRecordsKeepsLaterEvents)
{
    constexpr int N = 600;
    std::atomic<int> done{-1};
    std::atomic<bool> cleared{false};
    std::thread sampler([&] {
        for (int k = 0; k < N; ++k) {
            soe_record_lnk(uint16_t(k), 2, nullptr, k, 1, ~uint32_t(k));
            done.store(k);
            if (k == 100) while (!cleared.load()) std::this_thread::yield();
        }
    });
    while (done.load() < 50) std::this_thread::yield();
    soe_clear_ev();
    const int before = done.load();   // every record above before + 1 began after the clear
    cleared.store(true);
    sampler.join();
    for (int i = 0; i < 20; ++i) soe_save();
    const int n = g_soe_info.wEvNumber;
    ASSERT_GT(n, 0);
    const EVENT_SAVE first = stored(E2P_EVENT_AREA, 0);
    EXPECT_LE(first.es_ev.ev_arg[0], before + 2);
    for (int i = 0; i < n; ++i) {
        const EVENT_SAVE r = stored(E2P_EVENT_AREA, i);
        ASSERT_EQ(r.es_ev.ev_arg[0], first.es_ev.ev_arg[0] + i);
        ASSERT_EQ(uint32_t(r.es_ev.ev_arg[2]), ~uint32_t(r.es_ev.ev_arg[0]));
    }
    EXPECT_EQ(stored(E2P_EVENT_AREA, n - 1).es_ev.ev_arg[0], N - 1);
}

// Log lines, byte for byte (GBK).
TEST_F(SoeStore, LogLines)
{
    g_soe_store_hooks.get_yk_owner = [](int id) -> const char* { return id == 35 ? "串口1" : "--"; };
    g_soe_store_hooks.equ_di_name = [](int slot, int no) -> const char* {
        return (slot == 1 && no == 3) ? "断路器合位" : nullptr;
    };
    g_soe_store_hooks.tbl_getname = [](int, int row, char* out) {
        std::strcpy(out, row == 3 ? "级联开关" : "");
        return 0;
    };
    g_soe_hooks.db_cp = [](int row) { return row == 2 ? 0x0010 : -1; };
    g_soe_hooks.plc_cp = [](int row) { return row == 1 ? 0x0020 : -1; };
    auto ev = [](uint8_t type, uint8_t value, uint16_t code, int32_t a0, int32_t a1, int32_t a2) {
        EVENT_STRUCT e{};
        e.ev_type = type;
        e.ev_value = value;
        e.ev_code = code;
        e.ev_arg[0] = a0;
        e.ev_arg[1] = a1;
        e.ev_arg[2] = a2;
        e.ts = {1700000000 + 28800, 123456789};
        return e;
    };
    const std::string t = "2023-11-15 06:13:20.123456 ";
    struct Case { EVENT_STRUCT e; std::string line; };
    const Case cases[] = {
        {ev(0x91, 1, 395, 10 * 65536 + 8192, 11 * 65536 + 24576, 9 * 65536 + 20480),
         t + "开关03 过流I段动作 Ia=10.125000A Ib=11.375000A Ic=9.312500A"},
        {ev(0x91, 0, 395, 0, 0, 0), t + "开关03 过流I段动作返回"},
        {ev(1, 0, 125, 0, 0, 0), t + "开关01 停用保护及FA软压板退出"},
        {ev(1, 1, 1146, 100 * 65536, 0, 0), t + "Uab1过电压告警 Uab=100.000000V"},
        {ev(7, 1, 1221, 35 * 65536 + 0x0102, 0, 0), t + "遥控合闸选择成功--串口1:开关01开出02"},
        {ev(7, 1, 1221, 99 * 65536 + 0x0005, 0, 0), t + "遥控合闸选择成功--" + "--" + ":公共开出05"},
        {ev(1, 1, 1300, 0, 0, 0), t + "错误代码:1300"},
        {ev(2, 1, 0x0103, 0, 0, 0), t + "板卡01开入04[断路器合位]变位 0->1"},
        {ev(2, 0, 0x0207, 0, 0, 0), t + "板卡02开入08[]变位 1->0"},
        {ev(5, 2, 0x4001, 3, 0, int32_t((3u << 21) | (5u << 16) | 0x0102)),
         t + "通道3地址05 点号0x4001(级联点号0x0102  级联开关)变位 0->1"},
        {ev(5, 1, 0x4002, 6, 1, int32_t((1u << 21) | (2u << 16) | 0x0007)),
         t + "通道1地址02 点号0x4002(级联点号0x0007  合并点7)变位 1->0"},
        {ev(3, 2, 2, 0, 0, 0), t + "双点02变位[值:2,通讯点:0x0010]"},
        {ev(4, 1, 9, 0, 0, 0), t + "PLC09变位[值:1,通讯点:0x0000]"},
        {ev(9, 1, 77, 0, 0, 0), t + "未知类型:77"},
    };
    for (const auto& c : cases) {
        char line[512];
        soe_log_line(&c.e, line, sizeof line);
        EXPECT_EQ(std::string(line), c.line) << c.line;
    }
    // GBK bytes of a switch prefix and a name.
    char line[512];
    const EVENT_STRUCT e = ev(0x91, 0, 395, 0, 0, 0);
    soe_log_line(&e, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(t.size(), 6), std::string("\xBF\xAA\xB9\xD8" "03"));
}

TEST_F(SoeStore, SaveWritesLinesToTheirLogs)
{
    soe_record_ev(1146, 1, 100 * 65536, 0, 0);
    soe_record_yx(0x0103, 1, nullptr);
    soe_record_opt(1243, 0);
    soe_save();
    std::string soe, yx, op;
    ASSERT_TRUE(test_read_file(root.path("/app/data/log_soe.txt"), &soe));
    ASSERT_TRUE(test_read_file(root.path("/app/data/log_yx.txt"), &yx));
    ASSERT_TRUE(test_read_file(root.path("/app/data/log_operate.txt"), &op));
    const std::string t = "2023-11-15 06:13:20.123456 ";
    EXPECT_NE(soe.find(t + "Uab1过电压告警 Uab=100.000000V"), std::string::npos);
    EXPECT_NE(yx.find(t + "板卡01开入04[]变位 0->1"), std::string::npos);
    EXPECT_NE(op.find(t + "定值整定成功"), std::string::npos);
    EXPECT_EQ(soe.find("定值整定成功"), std::string::npos);
}

}  // namespace
