// Event store: areas in the EEPROM file, sequence ids, passes of 64, restart
// with re-queueing, acknowledge write-back, clears and the log lines.
#include "soe_save_priv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../../tools/api/cfg_writer.h"
#include "e2prom.h"
#include "equ.h"
#include "hmi_set.h"
#include "plat_clock.h"
#include "plc.h"
#include "rmt_ctrl.h"
#include "rt_log.h"
#include "app_main.h"
#include "pit_5ms.h"
#include "run_para.h"
#include "run_set.h"
#include "set_store.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"
#include "thread_guard.h"

namespace {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x5A5A};

class SoeStore : public ::testing::Test {
protected:
    TestRoot root;
    void SetUp() override
    {
        g_bVipSoe_show = 0;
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
        tbl_exit();
        equ_exit();
        tbl_clear_rsc_contrast();
        g_plc_num = 0;
    }
    // The demo terminal with input 1/3 named "断路器合位" and the station input
    // 1/6 "<交流>远方就地"; a point table whose tele-signal row 3 carries the
    // custom name "级联开关" and whose double-point row 2 has address 0x0010;
    // logic record 1 with address 0x0020.
    void load_config()
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        cfgw::Terminal t = cfgw::demo_terminal(kRsc);
        for (auto& r : t.di)
            if (r.slot == 1 && r.index == 3) r.name = "断路器合位";
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(t)));
        cfgw::PointTable tbl = cfgw::demo_point_table(kRsc);
        tbl.db.clear();
        for (uint16_t r = 0; r < 3; ++r) tbl.db.push_back({uint16_t(r == 2 ? 0x0010 : 0x0E00 + r), {0x0101, 0x0102}, {0, 0}});
        tbl.sz.push_back({0, 3, "级联开关"});   // rows 0..3 are single points: position 3
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(tbl)));
        testing::internal::CaptureStdout();
        const int re = equ_init(), rt = tbl_init();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(re, 0) << out;
        ASSERT_EQ(rt, 0) << out;
        g_plc[1].cp = 0x0020;
        g_plc_num = 2;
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
    const SYSTEM_DATA saved_run = tRunPara.sysData;
    const SYSTEM_DATA saved_st = sysDataSt;
    SYSTEM_DATA sd{};
    ReadSysData(&sd);
    sd.wSwTzCount = 12;
    sd.wSwHzCount = 34;
    WriteSysData(&sd);
    ReadSysData(&tRunPara.sysData);   // loaded at start
    sysDataSt = tRunPara.sysData;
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
    system_check_proc();   // the system-data step stores the cleared counters
    SYSTEM_DATA after{};
    ASSERT_EQ(ReadSysData(&after), 1);
    EXPECT_EQ(after.wSwTzCount, 0);
    EXPECT_EQ(after.wSwHzCount, 0);
    tRunPara.sysData = saved_run;
    sysDataSt = saved_st;
    soe_record_ev(1146, 1, 0, 0, 0);
    soe_save();
    EXPECT_EQ(stored(E2P_EVENT_AREA, 0).es_id, 1);
}

// The trip and close counters live in the running parameters; the clear
// zeroes them there and raises bWriteFlag, so the system-data step stores the
// zeros at its next visit instead of writing the old counts back.
TEST_F(SoeStore, ClearEventsZeroesRunningSwitchCountersAndForcesStore)
{
    SYSTEM_DATA& run = tRunPara.sysData;
    const SYSTEM_DATA saved_run = run;
    const SYSTEM_DATA saved_st = sysDataSt;
    run.wSwTzCount = 12;
    run.wSwHzCount = 34;
    run.bWriteFlag = 0;
    sysDataSt = run;   // as last stored
    soe_clear_ev();
    EXPECT_EQ(run.wSwTzCount, 0);
    EXPECT_EQ(run.wSwHzCount, 0);
    EXPECT_EQ(run.bWriteFlag, 1);
    sysDataSavetick = g_tick_secs;   // within the 5 s: only the flag forces the store
    system_check_proc();
    SYSTEM_DATA file{};
    ReadSysData(&file);
    EXPECT_EQ(file.wSwTzCount, 0);
    EXPECT_EQ(file.wSwHzCount, 0);
    run = saved_run;
    sysDataSt = saved_st;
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
    JoinGuard join_sampler(sampler, [&] { cleared.store(true); });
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
    load_config();
    ASSERT_NE(equ_di_name(1, 3), nullptr);
    const std::string owner35 = get_yk_owner(35), owner99 = get_yk_owner(99);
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
        {ev(7, 1, 1221, 35 * 65536 + 0x0102, 0, 0), t + "遥控合闸选择成功--" + owner35 + ":开关01开出02"},
        {ev(7, 1, 1221, 99 * 65536 + 0x0005, 0, 0), t + "遥控合闸选择成功--" + owner99 + ":公共开出05"},
        {ev(1, 1, 1300, 0, 0, 0), t + "错误代码:1300"},
        {ev(2, 1, 0x0103, 0, 0, 0), t + "板卡01开入04[断路器合位]变位 0->1"},
        {ev(2, 0, 0x0207, 0, 0, 0), t + "板卡02开入08[]变位 1->0"},
        {ev(2, 1, 0x0106, 0, 0, 0), t + "板卡01开入07[远方就地]变位 0->1"},   // keyword prefix dropped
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

namespace {

// The log files themselves after one store pass, byte for byte. Expected texts
// are spelled as GBK bytes, so they do not depend on how this file is compiled:
// the event log holds one batch (texts separated by NUL CR LF, ended by the NUL
// NUL CR LF write mark), the operation log one record per event, each written
// over the second NUL and the CR LF of the one before it.
TEST_F(SoeStore, LogFilesHoldExactGbkRecords)
{
    load_config();
    const std::string owner35 = get_yk_owner(35);
    const struct timespec ts = {1700000000 + 28800, 123456789};
    soe_record_ev(395, 1, 10 * 65536 + 8192, 11 * 65536 + 24576, 9 * 65536 + 20480);
    soe_record_dpi(2, 2, &ts);
    soe_record_lnk(0x4001, 2, &ts, 3, 0, (3u << 21) | (5u << 16) | 0x0102);
    soe_record_ev(125, 0, 0, 0, 0);
    soe_record_yx(0x0103, 1, &ts);
    soe_record_opt(1221, 35 * 65536 + 0x0102);
    soe_record_opt(1243, 0);
    soe_save();

    const std::string t = "2023-11-15 06:13:20.123456 ";
    const std::string nl("\r\n", 2), sep("\0\r\n", 3), mark("\0\0\r\n", 4);
    struct Case { const char* file; std::string bytes; };
    const Case cases[] = {
        {"/app/data/log_soe.txt",
         nl + t + "\xBF\xAA\xB9\xD8" "03 \xB9\xFD\xC1\xF7I\xB6\xCE\xB6\xAF\xD7\xF7 Ia=10.125000A Ib=11.375000A Ic=9.312500A" +
             sep + t + "\xCB\xAB\xB5\xE3" "02\xB1\xE4\xCE\xBB[\xD6\xB5:2,\xCD\xA8\xD1\xB6\xB5\xE3:0x0010]" +
             sep + t + "\xCD\xA8\xB5\xC0" "3\xB5\xD8\xD6\xB7" "05 \xB5\xE3\xBA\xC5" "0x4001(\xBC\xB6\xC1\xAA\xB5\xE3\xBA\xC5" "0x0102  "
                       "\xBC\xB6\xC1\xAA\xBF\xAA\xB9\xD8)\xB1\xE4\xCE\xBB 0->1" +
             sep + t + "\xBF\xAA\xB9\xD8" "01 \xCD\xA3\xD3\xC3\xB1\xA3\xBB\xA4\xBC\xB0" "FA\xC8\xED\xD1\xB9\xB0\xE5\xCD\xCB\xB3\xF6" +
             mark},
        {"/app/data/log_yx.txt",
         nl + t + "\xB0\xE5\xBF\xA8" "01\xBF\xAA\xC8\xEB" "04[\xB6\xCF\xC2\xB7\xC6\xF7\xBA\xCF\xCE\xBB]\xB1\xE4\xCE\xBB 0->1" + mark},
        {"/app/data/log_operate.txt",
         nl + t + "\xD2\xA3\xBF\xD8\xBA\xCF\xD5\xA2\xD1\xA1\xD4\xF1\xB3\xC9\xB9\xA6--" + owner35 + ":\xBF\xAA\xB9\xD8" "01\xBF\xAA\xB3\xF6" "02" +
             sep + t + "\xB6\xA8\xD6\xB5\xD5\xFB\xB6\xA8\xB3\xC9\xB9\xA6" + mark},
    };
    for (const auto& c : cases) {
        std::string got;
        ASSERT_TRUE(test_read_file(root.path(c.file), &got)) << c.file;
        ASSERT_GE(got.size(), c.bytes.size()) << c.file;
        EXPECT_EQ(got.substr(0, c.bytes.size()), c.bytes) << c.file;
        // Nothing else was written behind the write mark.
        EXPECT_EQ(got.find_first_not_of('\0', c.bytes.size()), std::string::npos) << c.file;
    }
}

}  // namespace

namespace {

// The panel's pop-up choice: 0 lets every stored event (kinds 1 to 5) ask for a
// pop-up, non-zero only important ones; operation events never ask.
TEST_F(SoeStore, PopUpFollowsPanelChoice)
{
    struct Case { int vip_show; void (*record)(); int pops; };
    const Case cases[] = {
        {0, [] { soe_record_ev(1146, 1, 0, 0, 0); }, 1},   // ordinary event
        {1, [] { soe_record_ev(1146, 1, 0, 0, 0); }, 0},
        {0, [] { soe_record_ev(13, 1, 0, 0, 0); }, 1},     // important (0xF4)
        {1, [] { soe_record_ev(13, 1, 0, 0, 0); }, 1},
        {0, [] { soe_record_yx(0x0101, 1, nullptr); }, 1},
        {1, [] { soe_record_yx(0x0101, 1, nullptr); }, 0},
        {0, [] { soe_record_opt(1243, 0); }, 0},
        {1, [] { soe_record_opt(1243, 0); }, 0},
        {0, [] { soe_record_tst(5, 1); }, 0},
    };
    for (const auto& c : cases) {
        soe_save();
        g_soe_info.bDpNew = 0;
        g_soe_info.wDpAutoShow = 0xFFFF;
        g_bVipSoe_show = c.vip_show;
        const uint16_t slot = g_soe_queue.head;
        c.record();
        soe_save();
        EXPECT_EQ(g_soe_info.bDpNew, c.pops) << int(&c - cases);
        EXPECT_EQ(g_soe_info.wDpAutoShow, c.pops ? slot : 0xFFFF) << int(&c - cases);
    }
}

}  // namespace

namespace {

// The main loop stores events before the send and writes their text-log lines
// after it: the store step makes every event available to the channels and
// files it, while the log lines wait for the log step of the same pass, which
// writes all of them, in store order, also across two store steps.
TEST_F(SoeStore, LogStepWritesTheStoredEventsLinesInStoreOrder)
{
    const std::string t = "2023-11-15 06:13:20.123456 ";
    auto file = [&](const char* name) {
        std::string s;
        EXPECT_TRUE(test_read_file(root.path(name), &s));
        return s;
    };
    soe_record_yx(0x0103, 1, nullptr);
    soe_record_ev(1146, 1, 100 * 65536, 0, 0);
    soe_save_store();
    EXPECT_EQ(uint16_t(g_soe_queue.tail_eep), uint16_t(g_soe_queue.head)) << "the channels may send every event";
    EXPECT_EQ(stored(E2P_EVENT_AREA, 1).es_ev.ev_code, 1146);
    soe_record_yx(0x0103, 0, nullptr);
    soe_record_ev(1146, 1, 200 * 65536, 0, 0);
    soe_record_opt(1243, 0);
    soe_save_store();
    EXPECT_EQ(stored(E2P_EVENT_AREA, 3).es_ev.ev_arg[0], 200 * 65536);
    EXPECT_EQ(stored(E2P_OPER_AREA, 0).es_ev.ev_code, 1243);
    EXPECT_EQ(file("/app/data/log_yx.txt").find("变位"), std::string::npos) << "no line before the log step";
    EXPECT_EQ(file("/app/data/log_soe.txt").find("Uab1"), std::string::npos);
    EXPECT_EQ(file("/app/data/log_operate.txt").find("定值整定成功"), std::string::npos);

    soe_save_log();
    const std::string yx = file("/app/data/log_yx.txt"), soe = file("/app/data/log_soe.txt");
    const size_t on = yx.find(t + "板卡01开入04[]变位 0->1"), off = yx.find(t + "板卡01开入04[]变位 1->0");
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(on, off);
    const size_t a = soe.find(t + "Uab1过电压告警 Uab=100.000000V"), b = soe.find(t + "Uab1过电压告警 Uab=200.000000V");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_NE(file("/app/data/log_operate.txt").find(t + "定值整定成功"), std::string::npos);
    soe_save_log();
    EXPECT_EQ(file("/app/data/log_soe.txt"), soe) << "each line is written once";
}

// A pass with more events than the log step keeps back (104 operations beyond
// the known codes, then 64 event-area records, all logged to the event log):
// every line is still written once, in store order.
TEST_F(SoeStore, LogStepAfterABurstHoldsEveryLineInOrder)
{
    std::vector<std::string> want;
    for (int i = 0; i < 168; ++i) {
        if (i >= 104) {
            soe_record_lnk(uint16_t(0x4000 + i), 2, nullptr, 0, 1, 0);
            char s[32];
            std::snprintf(s, sizeof s, "点号0x%04x(", 0x4000 + i);
            want.push_back(s);
        } else {
            soe_record_opt(uint16_t(2000 + i), 0);
            want.push_back("错误代码:" + std::to_string(2000 + i));
        }
    }
    soe_save_store();
    EXPECT_EQ(g_soe_info.wEvNumber, 64);
    EXPECT_EQ(g_soe_info.wOpNumber, 104);
    soe_save_log();
    std::string soe;
    ASSERT_TRUE(test_read_file(root.path("/app/data/log_soe.txt"), &soe));
    size_t at = 0;
    for (const auto& w : want) {
        const size_t p = soe.find(w, at);
        ASSERT_NE(p, std::string::npos) << w;
        EXPECT_EQ(soe.find(w, p + w.size()), std::string::npos) << w << " once";
        at = p + w.size();
    }
}

}  // namespace
