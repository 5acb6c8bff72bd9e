// The panel's record browsers over a private EEPROM file (positions, wrap in a
// full and a partly filled area, texts by kind, fault values), the pop-up of a
// new event, the record clearing, the clock page's checks, and the texts of
// the loop-back test, the calibration and the key test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "dido.h"
#include "e2prom.h"
#include "e2prom_map.h"
#include "equ.h"
#include "hmi_evt.h"
#include "hmi_mmi.h"
#include "hmi_page_priv.h"
#include "hmi_set_priv.h"
#include "hmi_test.h"
#include "lcd_comm.h"
#include "plat_clock.h"
#include "rt_err.h"
#include "rt_log.h"
#include "run_stu.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "tbl.h"
#include "test_root.h"

namespace {

// Every browser test starts from its own root directory, an EEPROM store opened there, a stopped
// clock and cleared screen and event state. The root is a member, so it exists before SetUp opens
// the store and outlives the close in TearDown.
class Browse : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    void SetUp() override
    {
        // Drops any store state left by an earlier test, so that the init below opens the file
        // under this test's root.
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        log_init();
        // The first argument is in nanoseconds: 1700000000 s is 2023-11-14 22:13:20 UTC, which the
        // clock page shows as 06:13:20 on the 15th at UTC+8.
        plat_clock_manual_enable(int64_t(1700000000) * 1000000000, 5000000000);
        soe_init();
        mmi_use_table(nullptr, 0);
        g_tScreen = {};
        mmi_ScreenInit();
        g_tScreen.lcd_type = 160;
        g_bVipSoe_show = 0;
        m_tEvent = {};
    }
    void TearDown() override
    {
        // These globals outlive the fixture. Record counts, a screen lock or a running remote test
        // left set here would change what the next test sees.
        g_soe_info = {};
        g_tLcdComm.bLock = 0;
        g_run_stu.bHmiRmtTest = 0;
        soe_ring_clear();
        plat_clock_manual_disable();
        log_exit();
        e2prom_exit();
    }
    // Stores an event of kind `type` with `code` at `index` of the area at `base`.
    static void put(uint32_t base, int index, uint8_t type, uint16_t code, uint8_t value = 1, int32_t a0 = 0)
    {
        EVENT_SAVE r{};
        r.es_flag = SOE_ES_FLAG_SAVED;
        r.es_ev.ev_type = type;
        r.es_ev.ev_code = code;
        r.es_ev.ev_value = value;
        r.es_ev.ev_arg[0] = a0;
        // The arguments are Q16 numbers, so (i + 1) << 16 stores 1.0 to 8.0. The first one comes
        // back as "Uab=1.000 V" in the fault value test.
        for (int i = 0; i < 8; ++i) r.es_ev.allarg[i] = (i + 1) << 16;
        // 28800 s is the eight hours of UTC+8, and adding the slot number makes a higher slot one
        // second newer than the one before it.
        r.es_ev.ts.tv_sec = 1700000000 + 28800 + index;
        // A fatal assertion in a helper ends only the helper. The test that called put() goes on,
        // with the failure recorded.
        ASSERT_EQ(e2prom_write(base + uint32_t(index) * E2P_EVENT_REC_LEN, &r, sizeof r), 0);
    }
    // Sets the record count to n and the newest slot to `newest`, then fills slots from 0. With
    // `full` the whole area is written, whatever n is. The codes cycle through 1146 to 1195, so
    // slots 0 and 50 carry the same code.
    static void fill_events(int n, int newest, bool full)
    {
        g_soe_info.wEvNumber = uint16_t(n);
        g_soe_info.wEvIndex = uint16_t(newest);
        const int count = full ? int(E2P_EVENT_AREA_RECS) : n;
        for (int i = 0; i < count; ++i) put(E2P_EVENT_AREA, i, SOE_TYPE_EV, uint16_t(1146 + i % 50));
    }
    // The display lines are padded with blanks, which are stripped here so that the tests can
    // compare the bare text.
    static std::string line(int l)
    {
        std::string s(m_tEvent.str[l]);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

// With no records an open call returns 5 and leaves its message in m_WarningStr. A successful open
// returns 2 and fills m_tEvent, as the tests below rely on.
TEST_F(Browse, EmptyAreasSayNoRecords)
{
    struct Case {
        int (*open)(int, int);
        const char* msg;
    } cases[] = {{mmd_GetEvent, "无事件记录信息"}, {mmd_GetOpe, "无操作记录信息"},
                 {mmd_GetVipEvent, "无关键记录信息"}, {mmd_GetDebugEvent, "无调试记录信息"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.open(0, 0), 5);
        EXPECT_STREQ(m_WarningStr, c.msg);
    }
}

// wCurrent is the position shown to the user and counts from 1, while wIndex is the slot and
// counts from 0. With a single record neither direction has anywhere to go, so both keys return 1
// and the slot stays.
TEST_F(Browse, OneRecordStays)
{
    fill_events(1, 0, false);
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(m_tEvent.wCurrent, 1);
    EXPECT_EQ(m_tEvent.wNumber, 1);
    EXPECT_EQ(mmd_GetNextEv(3), 1);
    EXPECT_EQ(mmd_GetNextEv(4), 1);
    EXPECT_EQ(m_tEvent.wIndex, 0);
}

// In a full area the newest record can lie in any slot, here 500, yet it is shown as position 910
// of 910. Slot and position therefore wrap at different moments in normal use.
TEST_F(Browse, FullAreaWrapsAtItsCapacity)
{
    fill_events(int(E2P_EVENT_AREA_RECS), 500, true);
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(m_tEvent.wIndex, 500);
    EXPECT_EQ(m_tEvent.wCurrent, 910);
    // Moves the slot alone to the end of the area while the position stays at 910. One step down
    // then has to wrap both together: slot 909 to 0 and position 910 to 1.
    m_tEvent.wIndex = 909;
    EXPECT_EQ(mmd_GetNextEv(4), 2);
    EXPECT_EQ(m_tEvent.wIndex, 0);
    EXPECT_EQ(m_tEvent.wCurrent, 1);
    EXPECT_EQ(mmd_GetNextEv(3), 2);
    EXPECT_EQ(m_tEvent.wIndex, 909);
    EXPECT_EQ(m_tEvent.wCurrent, 910);
    EXPECT_EQ(m_tEvent.wNumber, 910);
}

// A partly filled area wraps at the number of records, not at its capacity: down from slot 9 leads
// to slot 0, since slot 10 has never been written. Key 3 is up and key 4 is down.
TEST_F(Browse, TenRecordsDownFromTheNewestShowsTheOldest)
{
    fill_events(10, 9, false);
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(m_tEvent.wCurrent, 10);
    EXPECT_EQ(mmd_GetNextEv(4), 2);
    EXPECT_EQ(m_tEvent.wCurrent, 1);
    EXPECT_EQ(m_tEvent.wIndex, 0);
    EXPECT_EQ(mmd_GetNextEv(3), 2);   // and back up to the newest
    EXPECT_EQ(m_tEvent.wIndex, 9);
    EXPECT_EQ(m_tEvent.wCurrent, 10);
    EXPECT_EQ(mmd_GetNextEv(2), 1);   // Esc leaves
    EXPECT_EQ(mmd_GetNextEv(9), 1);
}

TEST_F(Browse, TextsByKind)
{
    equ_exit();   // no configured inputs
    // `first` is the start of the expected text, and what follows it is not compared. Codes 1300
    // and 1259 have no text of their own, so the number itself is shown.
    struct Case {
        uint8_t type;
        uint16_t code;
        uint8_t value;
        std::string first;
    } cases[] = {
        {SOE_TYPE_EV, 1300, 1, "错误代码:1300"},
        {SOE_TYPE_OPT, 1259, 1, "错误代码:1259"},
        {SOE_TYPE_EV, 191 + 1, 0, std::string("开关2故障总") + ev_back[tAllSOE[1].soe_def & 3]},
        {SOE_TYPE_YX, uint16_t(3 << 8 | 4), 1, "板卡3开入5():0->1"},
        {SOE_TYPE_YX, uint16_t(3 << 8 | 4), 0, "板卡3开入5():1->0"},
        {9, 77, 1, "未知类型:77"},
    };
    for (const Case& c : cases) {
        put(E2P_EVENT_AREA, 0, c.type, c.code, c.value);
        g_soe_info.wEvNumber = 1;
        g_soe_info.wEvIndex = 0;
        ASSERT_EQ(mmd_GetEvent(0, 0), 2);
        // A text may break at the line width, so both lines are joined before the comparison.
        std::string all = line(0) + line(1);
        EXPECT_EQ(all.substr(0, c.first.size()), c.first) << c.first;
    }
    // A long text goes over two lines, a Q16 argument follows.
    put(E2P_EVENT_AREA, 0, SOE_TYPE_EV, 191 + 4, 1, 5 << 16);
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(line(0), std::string("开关2") + tAllSOE[4].strName);
    EXPECT_EQ(m_tEvent.sParaNum, 1);
    EXPECT_NE(line(1).find("=5.000"), std::string::npos) << line(1);
}

// The two codes differ in option bit 0x10 (0x04 against 0x14), and that bit decides whether Enter
// opens the fault values. Enter returns 3 when it fills g_tDataMenu2 and 0 when there is nothing
// to show. A return, with value 0, shows none even though its code has the bit.
TEST_F(Browse, EnterShowsFaultValuesOnlyWithTheirOption)
{
    put(E2P_EVENT_AREA, 0, SOE_TYPE_EV, 0, 1);   // options 0x04
    g_soe_info.wEvNumber = 1;
    g_soe_info.wEvIndex = 0;
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(mmd_GetNextEv(1), 0);
    put(E2P_EVENT_AREA, 0, SOE_TYPE_EV, 4, 1);   // options 0x14
    // The slot was rewritten, so the browser is opened again to load the new record before Enter
    // is pressed.
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(mmd_GetNextEv(1), 3);
    EXPECT_EQ(g_tDataMenu2.sTotalNum, 8);
    EXPECT_STREQ(g_tDataMenu2.tDataFields[0].FmtStr, "Uab=1.000 V");
    EXPECT_EQ(mmd_GetNextOpe(1), 1);   // the operation browser has no fault values
    put(E2P_EVENT_AREA, 0, SOE_TYPE_EV, 4, 0);   // a return
    ASSERT_EQ(mmd_GetEvent(0, 0), 2);
    EXPECT_EQ(mmd_GetNextEv(1), 0);
}

// The event area holds code 4 and the important area code 5, so the code found in m_tEvent tells
// which area the pop-up was taken from.
TEST_F(Browse, PopUpOnlyOverTheUnlockedMainMenu)
{
    put(E2P_EVENT_AREA, 0, SOE_TYPE_EV, 4, 1);
    put(E2P_IMPORTANT_AREA, 0, SOE_TYPE_EV, 5, 1);
    g_soe_info.wEvNumber = g_soe_info.wVipNumber = 1;
    g_soe_info.wEvIndex = g_soe_info.wVipIndex = 0;
    // A lock of the screen or a menu other than 0 suppresses the pop-up. On the open main menu
    // g_bVipSoe_show picks the important record (5) instead of the event (4).
    struct Case {
        uint8_t menu;
        int lock, vip, ret;
        uint16_t code;
    } cases[] = {{0, 0, 0, 1, 4}, {0, 0, 1, 1, 5}, {0, 1, 0, 0, 0}, {43, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        // Cleared for each case, so that a code left by the previous pop-up cannot satisfy the
        // check.
        m_tEvent = {};
        g_tScreen.cActiveMenuNo = c.menu;
        g_tLcdComm.bLock = c.lock;
        g_bVipSoe_show = c.vip;
        g_soe_info.bDpNew = 1;
        EXPECT_EQ(CheckAutoSOE(), c.ret) << int(c.menu);
        // The new-event mark is used up even when nothing is shown. An event that arrives behind
        // another page does not pop up once the user returns to the main menu.
        EXPECT_EQ(g_soe_info.bDpNew, 0) << "never shown later";
        EVENT_STRUCT ev;
        std::memcpy(&ev, m_tEvent.tEv, sizeof ev);
        if (c.ret) EXPECT_EQ(ev.ev_code, c.code);
    }
    // A remote test page holds the pop-up; another page ends the test.
    g_tLcdComm.bLock = 0;
    g_run_stu.bHmiRmtTest = 1;
    g_tScreen.cActiveMenuNo = 125;
    // Each call consumes the mark, so it has to be raised again before the next one.
    g_soe_info.bDpNew = 1;
    EXPECT_EQ(CheckAutoSOE(), 0);
    EXPECT_EQ(g_run_stu.bHmiRmtTest, 1);
    g_tScreen.cActiveMenuNo = 0;
    g_soe_info.bDpNew = 1;
    EXPECT_EQ(CheckAutoSOE(), 1);
    EXPECT_EQ(g_run_stu.bHmiRmtTest, 0);
}

// Clearing the events leaves record 1255 and clearing the operations leaves 1256, both in the
// operation area, so a trace of each clearing survives.
TEST_F(Browse, ClearsRecordTheirEvents)
{
    EXPECT_EQ(mmd_ClearSOE(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "事件库清除完毕");
    EXPECT_EQ(mmd_ClearOperateSOE(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "操作记录清除完毕");
    // The records are read straight from the EEPROM below, so the pending ones have to be written
    // out first.
    soe_save();
    ASSERT_GE(g_soe_info.wOpNumber, 1);
    EVENT_SAVE r{};
    e2prom_read(E2P_OPER_AREA + uint32_t(g_soe_info.wOpIndex) * E2P_EVENT_REC_LEN, &r, sizeof r);
    EXPECT_EQ(r.es_ev.ev_code, 1256);
    // The record of the first clearing is checked only if two records are present. It then lies
    // one slot before the newest.
    if (g_soe_info.wOpNumber >= 2) {
        e2prom_read(E2P_OPER_AREA + uint32_t(g_soe_info.wOpIndex - 1) * E2P_EVENT_REC_LEN, &r, sizeof r);
        EXPECT_EQ(r.es_ev.ev_code, 1255);
    }
}

// The clock-setting fields start at the local time (UTC+8) in whole seconds.
TEST_F(Browse, ClockSettingStartsAtTheLocalTimeInWholeSeconds)
{
    // Moves the clock on by 0.9 s. The expected seconds stay at 20, which shows that the fraction
    // is cut off and not rounded up to 21.
    plat_clock_manual_advance(900000000);
    EXPECT_EQ(mmd_GetSetTime(0, 0), 0);
    const TIME_SHOW& t = m_SetTime;
    // 22:13:20 UTC plus eight hours passes midnight, so the day is 15 and not 14. The year is held
    // as two digits.
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{23, 11, 15, 6, 13, 20}));
}

TEST_F(Browse, ClockChecksEachFieldAndTheDaysOfTheMonth)
{
    EXPECT_EQ(mmd_GetSetTime(0, 0), 0);
    EXPECT_EQ(m_SetTime.year, 23);   // 2023-11-15 06:13:20 local
    EXPECT_EQ(m_SetTime.month, 11);
    EXPECT_EQ(m_SetTime.day, 15);
    // The pairs sit on either side of a limit: 29 February passes in 2024 but not in 2023, and the
    // 31st passes in May but not in April. Month 13, day 0, hour 24, minute 60, second 60 and year
    // 100 each get the message of their own field.
    struct Case {
        uint16_t y, mo, d, h, mi, s;
        const char* err;   // null: accepted
    } cases[] = {
        {24, 2, 29, 10, 0, 0, nullptr}, {23, 2, 29, 10, 0, 0, "日设置错误"}, {23, 4, 31, 10, 0, 0, "日设置错误"},
        {23, 4, 30, 10, 0, 0, nullptr}, {23, 5, 31, 10, 0, 0, nullptr},      {100, 1, 1, 0, 0, 0, "年设置错误"},
        {23, 13, 1, 0, 0, 0, "月设置错误"}, {23, 1, 0, 0, 0, 0, "日设置错误"}, {23, 1, 1, 24, 0, 0, "时设置错误"},
        {23, 1, 1, 0, 60, 0, "分设置错误"}, {23, 1, 1, 0, 0, 60, "秒设置错误"},
    };
    for (const Case& c : cases) {
        m_SetTime = {c.y, c.mo, c.d, c.h, c.mi, c.s};
        // The return is 5 for accepted and refused times alike, so only the text tells them apart.
        EXPECT_EQ(mmd_SetTime(0, 0), 5);
        if (c.err) {
            EXPECT_STREQ(m_WarningStr, c.err) << c.y << "-" << c.mo << "-" << c.d;
        } else {
            const std::string m = m_WarningStr;
            // Both texts count as accepted, because neither is a complaint about a field. Which
            // one appears depends on whether the clock chip can be read on the machine running the
            // test.
            EXPECT_TRUE(m == "时间设置成功" || m == "读RTC失败") << m;
        }
    }
    EXPECT_EQ(mmd_Jump0(0, 0), 2);
}

// ---- actions ----

TEST(Actions, LoopTestTexts)
{
    // Bit n stands for channel n + 1: 0x12 has bits 1 and 4 set, giving outputs 2 and 5. Inputs
    // run on through b6, b7 and b8, so bit 3 of b8 is input 16 + 3 + 1 = 20. A failed output hides
    // the inputs, and of sixteen failed inputs the first six are named.
    struct Case {
        uint8_t b1, b6, b7, b8;
        const char* text;
    } cases[] = {{0x12, 0, 0, 0, "开出2 5 异常"},
                 {0, 0x05, 0, 0x08, "开入1 3 20 异常"},
                 {0x01, 0xFF, 0, 0, "开出1 异常"},
                 {0, 0xFF, 0xFF, 0, "开入1 2 3 4 5 6 异常"},
                 {0, 0, 0, 0, "开入开出测试正常"}};
    for (const Case& c : cases) {
        uint8_t b[16] = {};
        b[1] = c.b1;
        b[6] = c.b6;
        b[7] = c.b7;
        b[8] = c.b8;
        char out[32];
        mmd_dido_result_text(b, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(Actions, CalibrationResultTexts)
{
    // Codes 0 and -1 to -6 have texts of their own. A value on either side of that range, here -7
    // and 3, falls back to the unknown-error text.
    struct Case {
        int r;
        const char* text;
    } cases[] = {{0, "通道校正成功!"},  {-1, "输入校正值太大"}, {-2, "通道系数超范围"}, {-3, "输入角度值太小"},
                 {-4, "输入角度值太大"}, {-5, "角度系数超范围"}, {-6, "系数保存错误"},   {-7, "未知错误"},
                 {3, "未知错误"}};
    for (const Case& c : cases) EXPECT_STREQ(mmd_ac_adjust_text(c.r), c.text) << c.r;
}

TEST(Actions, KeyTestNamesKeysAndALongPressLeaves)
{
    // Plain codes 1 to 9 show a name and stay on the page with 0. A code with bit 0x80 set, such
    // as 0x89 for a long press of key 9, leaves with 2, and so does 0. The trailing blanks belong
    // to the names and are compared too.
    struct Case {
        int key, ret;
        const char* text;
    } cases[] = {{1, 0, "确认键  "}, {2, 0, "取消键  "}, {3, 0, "上键  "}, {4, 0, "下键  "}, {5, 0, "左键  "},
                 {6, 0, "右键  "},   {7, 0, "加键  "},   {8, 0, "减键  "}, {9, 0, "复归键  "}, {0x89, 2, nullptr},
                 {0x81, 2, nullptr}, {0, 2, nullptr}};
    for (const Case& c : cases) {
        // Emptied first, so that the name of the previous key cannot pass for this one.
        m_WarningStr[0] = 0;
        EXPECT_EQ(mmd_testKey(c.key), c.ret) << c.key;
        if (c.text) EXPECT_STREQ(m_WarningStr, c.text);
    }
    std::strcpy(m_WarningStr, "x");
    EXPECT_EQ(mmd_clearWarnStr(0, 0), 0);
    EXPECT_STREQ(m_WarningStr, "");
}

// No low point has been taken here, so the high point must answer with a message that does not
// report success. The exact wording is left open.
TEST(Actions, DcHighPointOnlyAfterTheLowPoint)
{
    EXPECT_EQ(mmd_StartZljust2(0, 0), 5);
    EXPECT_EQ(std::string(m_WarningStr).find("成功"), std::string::npos);
}

// Error 32 blocks the page with a message, and clearing it lets the same call go on with 2. The
// error state is global, so it must not stay set for later tests.
TEST(Actions, PointTableErrorRefusesTheTelecontrolTest)
{
    rt_err_set(32, 0);
    EXPECT_EQ(mmd_CheckRmtTbl(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "转发表加载错误!");
    rt_err_clr(32, 0);
    EXPECT_EQ(mmd_CheckRmtTbl(0, 0), 2);
}

TEST(Actions, NoOutputBoard)
{
    for (auto& b : g_board_info) b.do_num = 0;
    EXPECT_EQ(mmd_GetBoardDO(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "无开出板卡配置");
    EXPECT_EQ(mmd_ChangeDoBoard(7), 0);
}

TEST(Actions, OutputTestNamesTheSelectedBoardsOwnOutputs)
{
    equ_config cfg{};
    equ_config_do rows[4]{};
    // The rows for slot 2 are listed with index 1 before index 0. The names still have to appear
    // in output order, so a lookup by row position would fail here.
    const struct {
        uint8_t slot, index;
        const char* name;
    } defs[4] = {{0, 0, "一号板出口1"}, {0, 1, "一号板出口2"}, {2, 1, "三号板出口2"}, {2, 0, "三号板出口1"}};
    for (int i = 0; i < 4; ++i) {
        rows[i].slot = defs[i].slot;
        rows[i].index = defs[i].index;
        std::strncpy(reinterpret_cast<char*>(rows[i].name), defs[i].name, sizeof rows[i].name);
    }
    cfg.do_num = 4;
    // The globals are pointed at locals of this test, so the old pointers are kept and put back at
    // the end.
    const equ_config* saved_cfg = g_equ_config;
    const equ_config_do* saved_do = g_equ_config_do;
    g_equ_config = &cfg;
    g_equ_config_do = rows;
    // Slots 0 and 2 get two outputs each and the rest none, which makes slot 1 a gap that the
    // board change has to skip.
    for (auto& b : g_board_info) b.do_num = 0;
    g_board_info[0].do_num = 2;
    g_board_info[2].do_num = 2;
    mmi_use_table(nullptr, 0);
    mmi_ScreenInit();
    auto name = [](int row) {
        std::string s = g_tDataMenu1.tDataFields[row].FmtStr;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    ASSERT_EQ(mmd_GetBoardDO(0, 0), 2);
    EXPECT_EQ(g_sw_index, 0);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 2);
    EXPECT_EQ(name(0), "一号板出口1");
    EXPECT_EQ(name(1), "一号板出口2");
    // Key 7 goes to the next board with outputs and key 8 to the previous one, wrapping at both
    // ends. g_sw_index holds the slot, so it jumps from 0 to 2. Other keys, such as 1 below,
    // return 0.
    EXPECT_EQ(mmd_ChangeDoBoard(7), 2);
    EXPECT_EQ(g_sw_index, 2);
    EXPECT_EQ(name(0), "三号板出口1");
    EXPECT_EQ(name(1), "三号板出口2");
    EXPECT_EQ(mmd_ChangeDoBoard(7), 2);   // wraps to the first board
    EXPECT_EQ(g_sw_index, 0);
    EXPECT_EQ(mmd_ChangeDoBoard(8), 2);
    EXPECT_EQ(g_sw_index, 2);
    EXPECT_EQ(mmd_ChangeDoBoard(1), 0);
    for (auto& b : g_board_info) b.do_num = 0;
    g_equ_config = saved_cfg;
    g_equ_config_do = saved_do;
}

// Enter on the output test drives the focused row's own output of the selected
// board (the mask queued for the 5 ms task shows which relay would operate); a
// row the 16-bit mask cannot hold, or beyond the board's outputs, drives none.
TEST(Actions, OutputTestDrivesTheFocusedRowsOwnOutputOnly)
{
    equ_config cfg{};
    const equ_config* saved_cfg = g_equ_config;
    const equ_config_do* saved_do = g_equ_config_do;
    g_equ_config = &cfg;
    g_equ_config_do = nullptr;
    for (auto& b : g_board_info) b.do_num = 0;
    g_board_info[0].do_num = 2;
    g_board_info[2].do_num = 18;   // more rows than the output mask has bits
    mmi_use_table(nullptr, 0);
    mmi_ScreenInit();
    // The queue is global and collects bits, so it is emptied before each case to show only what
    // that one press added.
    auto clear_queue = [] {
        for (auto& q : g_do) q.on = q.off = 0;
        g_do_flag = 0;
    };
    ASSERT_EQ(mmd_GetBoardDO(0, 0), 2);
    // Row 15 is the last bit of the mask. Rows 16 and 17 exist on the second board but have no
    // bit, and row 32 would land on bit 0 on a processor that takes shift counts modulo 32. Rows 2
    // and 15 fit the mask but lie beyond the two outputs of the first board.
    struct Case {
        int board;      // 0: the first board (slot 0), 1: the second (slot 2)
        int row;
        uint16_t mask;  // expected on the board's slot; 0: nothing queued anywhere
    } cases[] = {{1, 0, 1u << 0}, {1, 1, 1u << 1}, {1, 15, 1u << 15}, {1, 16, 0}, {1, 17, 0},
                 {1, 31, 0},      {1, 32, 0},      {1, -1, 0},        {0, 1, 1u << 1},
                 {0, 2, 0},       {0, 15, 0}};
    for (const Case& c : cases) {
        // Opening the page again returns to the first board, so every case starts from slot 0
        // whatever the one before selected.
        ASSERT_EQ(mmd_GetBoardDO(0, 0), 2);
        if (c.board == 1) ASSERT_EQ(mmd_ChangeDoBoard(7), 2);
        const int slot = c.board == 1 ? 2 : 0;
        ASSERT_EQ(g_sw_index, slot);
        clear_queue();
        m_WarningStr[0] = '\0';
        // The return and the text are the same whether or not a relay was driven. Only the queue
        // shows the difference.
        EXPECT_EQ(mmd_TestHz(c.row, 0), 5) << c.row;
        EXPECT_STREQ(m_WarningStr, "开出测试完毕") << c.row;
        // All slots are checked, not just the selected one, so that an output driven on the wrong
        // board is caught.
        for (int s = 0; s < DI_SLOTS; ++s) {
            EXPECT_EQ(g_do[s].on.load(), s == slot ? c.mask : 0) << "row " << c.row << " slot " << s;
            EXPECT_EQ(g_do[s].off.load(), 0) << "row " << c.row << " slot " << s;
        }
        EXPECT_EQ(g_do_flag.load(), c.mask ? 1 : 0) << c.row;
    }
    clear_queue();
    for (auto& b : g_board_info) b.do_num = 0;
    g_equ_config = saved_cfg;
    g_equ_config_do = saved_do;
}

TEST(Actions, StatusTestRecordCarriesTheKindSendRmtYxTakes)
{
    table_file_head_data head{};
    // The four points differ in where else their number appears: 0x0010 is also in the
    // double-point table, 0x0020 in the merge table, and 0x0001 and 0x0030 in neither.
    const di_table di[4] = {{0x0001, 1, 0, 3, 0, 0}, {0x0010, 31, 0, 0, 0, 0}, {0x0020, 31, 0, 0, 0, 0},
                            {0x0030, 31, 0, 0, 0, 0}};
    const di_db_table db[1] = {{0x0010, {0x0101, 0x0102}, {0, 0}}};
    di_merge_table mg[1]{};
    mg[0].cp = 0x0020;
    head.di_num = 4;
    head.di_db_num = 1;
    head.dimerge_num = 1;
    const table_file_head_data* saved_head = g_table_head;
    const di_table* saved_di = g_di_table;
    const di_db_table* saved_db = g_di_db_table;
    const di_merge_table* saved_mg = g_di_merge_table;
    g_table_head = &head;
    g_di_table = di;
    g_di_db_table = db;
    g_di_merge_table = mg;
    // The kind follows from those tables: 3 for a double point, 4 for a merged one and 2
    // otherwise. The point number is split low byte first, so 0x0010 gives 0x10, 0x00. Row 0 shows
    // owner 1 and index 3 taken from its table row.
    struct Case {
        int row, value;
        uint8_t kind, lo, hi, owner, index, v;
    } cases[] = {{0, 1, 2, 0x01, 0x00, 1, 3, 1}, {0, 0, 2, 0x01, 0x00, 1, 3, 0}, {1, 1, 3, 0x10, 0x00, 31, 0, 1},
                 {2, 1, 4, 0x20, 0x00, 31, 0, 1}, {3, 1, 2, 0x30, 0x00, 31, 0, 1}};
    for (const Case& c : cases) {
        uint8_t r[10];
        ASSERT_EQ(mmd_rmt_yx_record(c.row, c.value, r), 0);
        EXPECT_EQ(r[2], c.kind) << c.row;
        EXPECT_EQ(r[3], c.lo);
        EXPECT_EQ(r[4], c.hi);
        EXPECT_EQ(r[5], c.owner);
        EXPECT_EQ(r[6], 0);
        EXPECT_EQ(r[7], c.index);
        EXPECT_EQ(r[8], c.v);
        EXPECT_EQ(r[9], 0);
    }
    uint8_t r[10];
    // With di_num at 4 the last valid row is 3, so row 4 is the first one refused.
    EXPECT_EQ(mmd_rmt_yx_record(4, 1, r), -1);
    g_run_stu.bHmiRmtTest = 0;
    EXPECT_EQ(mmd_GetRmtIndex(9, 0), 0);
    EXPECT_EQ(mmd_SendRmtYX(1, 0), 0);   // a row beyond the table sends nothing
    // The test flag is raised although row 9 does not exist and nothing is sent.
    EXPECT_EQ(g_run_stu.bHmiRmtTest, 1);
    g_run_stu.bHmiRmtTest = 0;
    g_table_head = saved_head;
    g_di_table = saved_di;
    g_di_db_table = saved_db;
    g_di_merge_table = saved_mg;
}

TEST(Actions, FeederAutomationUnlockAndPassRateClear)
{
    // Starts at 0, so that the 1 checked below can only come from the unlock call. It is reset
    // afterwards to keep the request from reaching later tests.
    g_run_stu.rmtjs = 0;
    EXPECT_EQ(mmd_FA_Unlock(0, 0), 5);
    EXPECT_EQ(g_run_stu.rmtjs, 1);
    EXPECT_STREQ(m_WarningStr, "FA闭锁解除");
    g_run_stu.rmtjs = 0;
    EXPECT_EQ(mmd_StartPowerAjust(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "电源电压校正成功!");
}

}  // namespace
