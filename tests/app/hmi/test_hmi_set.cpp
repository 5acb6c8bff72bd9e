// The panel's settings pages on the real menu table and a private EEPROM file:
// the two password levels and the master codes, the range check, the save into
// the chosen area's block with its message and event, the area switch and copy,
// the list stepping, the layout of long names, the factory reset and the
// password number of the running parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adc.h"
#include "console_capture.h"
#include "lcd_comm.h"
#include "e2prom.h"
#include "e2prom_map.h"
#include "hmi_fmt_priv.h"
#include "hmi_menu_cfg.h"
#include "hmi_mmi_priv.h"
#include "hmi_page_priv.h"
#include "hmi_secret.h"
#include "hmi_set_priv.h"
#include "led_priv.h"
#include "protect_rec.h"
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
#include "test_root.h"

namespace {

// Each test starts from the same known state: valid default blocks behind the four settings
// tables, area 0 both running and selected, both level passwords stored and a good secrets file in
// place. The tests then call the page functions directly and read the result three ways: the
// return value, m_WarningStr, and what reached the EEPROM. The state lives in process-wide
// globals, so SetUp and TearDown have to put back whatever a test may change.
class SetPages : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    void SetUp() override
    {
        // Closes whatever an earlier test in this process left open, so that the init below starts
        // afresh in this test's own root.
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        log_init();
        ASSERT_TRUE(secret_fixture::write_factory());
        soe_init();
        // A null table puts the engine on the real menu table. The tests address menus and rows by
        // their numbers in it, such as 3, 41 or 181.
        mmi_use_table(nullptr, 0);
        g_tScreen = {};
        mmi_ScreenInit();
        // Sets every visibility flag, so that no row is hidden. The list positions and row numbers
        // that the tests expect count on this.
        std::memset(bPubSetMenuShow, 1, sizeof bPubSetMenuShow);
        std::memset(bSwSetMenuShow, 1, sizeof bSwSetMenuShow);
        std::memset(bParaSetMenuShow, 1, sizeof bParaSetMenuShow);
        std::memset(bCstSetMenuShow, 1, sizeof bCstSetMenuShow);
        g_tRelay[0].run_stu.bhtt = 1;
        m_runsection = 0;
        m_selsection = 0;
        // The two levels get different passwords, so a check that accepts the wrong level shows
        // up. ReadPassword then loads the stored pair into the running state.
        SavePassword("1234");
        SavePassword2("4321");
        ReadPassword();
        mmd_SetGroupInit();
        write_defaults();
        // Drops the output of the setup itself; a later take then returns only what the test
        // caused.
        console.take();
    }
    // Undoes the process-wide state. The secrets are reset so that codes loaded from this root do
    // not serve the next test, and the EEPROM is closed last.
    void TearDown() override
    {
        g_tRelay[0].run_stu = {};
        soe_ring_clear();
        hmi_secret_reset();
        log_exit();
        e2prom_exit();
    }
    // Gives all tables a block that reads back. Without it the page init functions would answer 5
    // with the read-error message instead of opening. One buffer of SW_SET_NUM floats serves the
    // four tables in turn, so no other table may have more rows than that.
    static void write_defaults()
    {
        float b[SW_SET_NUM];
        GetDefPara(b, PUB_SET_NUM, tPubSetTable);
        ASSERT_TRUE(SavePara(b, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable));
        GetDefPara(b, SW_SET_NUM, tSwSetTable);
        // The same defaults go into areas 0 to 4, whose blocks lie SET_E2P_SW_SET_STEP apart. A
        // test that needs to tell two areas apart must first change one of them.
        for (int s = 0; s < 5; ++s)
            ASSERT_TRUE(SavePara(b, SET_E2P_SW_SET + s * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable));
        GetDefPara(b, EQUIP_PARA_NUM, tEquipParaTable);
        ASSERT_TRUE(SavePara(b, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable));
        GetDefPara(b, CST_SET_NUM, tCstSetTable);
        ASSERT_TRUE(SavePara(b, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable));
    }
    // Types the level-one entry as the editor would leave it. The password checks reset the entry
    // to "0000", so this has to be called again before every check.
    static void entry(const char* text) { std::snprintf(m_strPassword, sizeof m_strPassword, "%s", text); }
    static void entry2(const char* text) { std::snprintf(m_strPassword2, sizeof m_strPassword2, "%s", text); }
    // The code of the newest stored operation record (after one store pass).
    static int last_operation()
    {
        // A record is only pending until the store pass runs, so the pass comes first. With no
        // operation record at all the result is -1, which matches no event code.
        soe_save();
        if (g_soe_info.wOpNumber == 0) return -1;
        EVENT_SAVE r{};
        // Records have a fixed length, so the newest one lies at wOpIndex times that length from
        // the start of the operation area.
        e2prom_read(E2P_OPER_AREA + uint32_t(g_soe_info.wOpIndex) * E2P_EVENT_REC_LEN, &r, sizeof r);
        return r.es_ev.ev_code;
    }
    // Reads the raw bytes without any block check. Comparing two such copies shows that nothing
    // was written, even where the block itself is damaged.
    static std::vector<uint8_t> bytes(uint32_t off, uint32_t len)
    {
        std::vector<uint8_t> v(len);
        e2prom_read(off, v.data(), len);
        return v;
    }
    // Reads one row back through ReadPara, so the block must also pass its own check and not just
    // hold the right bytes. The buffer is sized for the switch table and must hold the rows of any
    // table passed in.
    static float stored(uint32_t block, int rows, const TSETTABLE* t, int row)
    {
        float b[SW_SET_NUM];
        EXPECT_TRUE(ReadPara(b, block, rows, t));
        return b[row];
    }
};

// ---- passwords ----

TEST_F(SetPages, SystemMaintenancePasswordOpensByLevelAndMasterCodes)
{
    // The return value selects the page: 3 and 2 open different menus, 5 shows the message. The
    // refused entries show that the comparison is exact: an extra digit, a trailing blank, an
    // empty text and the level-two password all fail.
    struct Case {
        const char* entry;
        int ret;
    } cases[] = {{"7586", 3}, {"9043", 2}, {"1234", 2}, {"75860", 5}, {"9043 ", 5}, {"4321", 5}, {"", 5}};
    for (const Case& c : cases) {
        entry(c.entry);
        // Cleared so that the message left by an earlier refused case cannot satisfy the
        // comparison below.
        m_WarningStr[0] = 0;
        EXPECT_EQ(mmd_CheckXTPassword(0, 0), c.ret) << c.entry;
        if (c.ret == 5) EXPECT_STREQ(m_WarningStr, "输入密码错误!") << c.entry;
        EXPECT_STREQ(m_strPassword, "0000") << "the entry is reset after every check";
    }
}

TEST_F(SetPages, ATenDigitPasswordEntryIsEditedAndCheckedWhole)
{
    // Both entries hold ten digits; the editor changes every one of them and
    // stores the text back whole, next to the other entry.
    struct Case {
        // The case runs once for each entry, with the other one watched: an overrun of the edited
        // buffer or a write to the wrong entry would change its "0000".
        char* entry;
        char* other;
    } cases[] = {{m_strPassword, m_strPassword2}, {m_strPassword2, m_strPassword}};
    for (const Case& c : cases) {
        mmi_zero_passwordstr();
        // The editor takes its length from the text it is given, so the entry is filled with ten
        // zeros before fmt_InitModify. Left at "0000" it would offer only four digits.
        std::memset(c.entry, '0', HMI_PASSWORD_CHARS);
        c.entry[HMI_PASSWORD_CHARS] = 0;
        char fmt[] = "%s";
        fmt_InitModify(255, 0, 0, c.entry, 0, fmt);
        ASSERT_EQ(g_tModify.Lenth, HMI_PASSWORD_CHARS);
        for (int i = 0; i < HMI_PASSWORD_CHARS; ++i) {
            // Digit i is stepped up (i + 1) % 10 times from 0: the first digit once to 1, the
            // ninth nine times to 9, and the tenth not at all, so it stays 0. The result is
            // "1234567890", where a lost or shifted digit is visible.
            for (int k = 0; k < (i + 1) % 10; ++k) fmt_CursorAdd();
            fmt_CursorRight();
        }
        fmt_GetModifyValue_Single();
        EXPECT_STREQ(c.entry, "1234567890");
        EXPECT_STREQ(c.other, "0000");
    }
    // A ten-digit entry is compared whole: the level-1 password followed by
    // more digits does not open the page, and the entry is reset.
    entry("7586000000");
    // Shows that the buffer took all ten digits and the terminator. If the text were cut here, the
    // check below would be comparing a shorter entry than intended.
    EXPECT_STREQ(m_strPassword, "7586000000");
    EXPECT_EQ(mmd_CheckXTPassword(0, 0), 5);
    EXPECT_STREQ(m_strPassword, "0000");
    entry2("4321000000");
    EXPECT_STREQ(m_strPassword2, "4321000000");
    EXPECT_EQ(mmd_CheckPassword2(), 0);
    EXPECT_STREQ(m_strPassword2, "0000");
}

TEST_F(SetPages, MenuKeysFromTheMaintenancePasswordOpenItsMenus)
{
    struct Case {
        const char* entry;
        int menu;
    } cases[] = {{"7586", 181}, {"9043", 100}, {"1234", 100}, {"75860", 1}};
    for (const Case& c : cases) {
        // Reopened for every case, because the jump at the end of the previous one has left menu
        // 3.
        mmi_FormsInit(3, 1);
        entry(c.entry);
        const MENU_FIELD_DEF* row = mmi_GetFieldPointer(3, 1);
        // Does by hand what Enter does on the row: the set function's return value goes to the
        // jump, which picks the menu from the row. A refused entry ends in menu 1.
        mmi_JumpStrance(row->lnSetFuncAddr(0, 0), row);
        EXPECT_EQ(g_tScreen.cActiveMenuNo, c.menu) << c.entry;
    }
}

TEST_F(SetPages, ParameterCopyAndSavePasswords)
{
    entry("7586");
    EXPECT_EQ(mmd_CheckParaPassword(0, 0), 2);
    // A granted entry must also have built the parameter list, otherwise the page would open with
    // nothing on it.
    EXPECT_GT(g_tDataMenu1.sTotalNum, 0);
    entry("9043");
    EXPECT_EQ(mmd_CheckParaPassword(0, 0), 5);
    entry("9043");
    EXPECT_EQ(mmd_CheckCopyPassword(0, 0), 2);
    entry("7586");
    EXPECT_EQ(mmd_CheckCopyPassword(0, 0), 5);
    // The save check takes the stored level-two password and one of the master codes. The
    // level-one password, the other master code and a correct password with one digit too many are
    // refused.
    struct Case {
        const char* entry;
        bool ok;
    } cases[] = {{"4321", true}, {"7586", true}, {"1234", false}, {"9043", false}, {"43210", false}};
    for (const Case& c : cases) {
        entry2(c.entry);
        EXPECT_EQ(mmd_CheckPassword2(), c.ok ? 1 : 0) << c.entry;
        EXPECT_STREQ(m_strPassword2, "0000");
    }
}

TEST_F(SetPages, MasterCodesFailWithoutAValidSecretsFile)
{
    // Round 0 removes the secrets file; round 1 writes a good one and damages a single byte. Both
    // must end the same way: no master code works, but the level passwords do, as they are kept
    // outside that file.
    for (int damage = 0; damage < 2; ++damage) {
        const std::string path = root.path(HMI_SECRET_FILE);
        if (damage == 0) {
            std::remove(path.c_str());
        } else {
            ASSERT_TRUE(secret_fixture::write_factory());
            std::string b;
            ASSERT_TRUE(test_read_file(path, &b));
            // XOR with a nonzero value changes the byte whatever it held, so the file is sure to
            // differ from the good one.
            b[20] ^= 0x5A;
            ASSERT_TRUE(test_write_file(path, b));
        }
        // Drops the secrets already loaded. Without this the checks could go on with the good
        // codes read before the damage.
        hmi_secret_reset();
        console.take();
        entry("9043");
        EXPECT_EQ(mmd_CheckXTPassword(0, 0), 5) << damage;
        entry("7586");
        EXPECT_EQ(mmd_CheckXTPassword(0, 0), 5) << damage;
        entry2("7586");
        EXPECT_EQ(mmd_CheckPassword2(), 0) << damage;
        const std::string out = console.take();
        EXPECT_NE(out.find("安全参数文件错误"), std::string::npos) << damage;
        // The error text may name the file but must not repeat the code that was typed.
        EXPECT_EQ(out.find("9043"), std::string::npos);
        // The stored level passwords still work.
        entry("1234");
        EXPECT_EQ(mmd_CheckXTPassword(0, 0), 2);
    }
}

TEST_F(SetPages, PasswordNumberFollowsEveryLoad)
{
    entry("1234");
    entry2("5678");
    // Both entries are stored together. The 5 is no failure here: it leads to the message page,
    // and the text tells the outcome.
    EXPECT_EQ(mmd_SavePassWord(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "密码修改成功");
    EXPECT_EQ(tRunPara.wPassword, 1234);
    // The number is zeroed before each load, so a correct value afterwards can only come from that
    // load and not from the save.
    tRunPara.wPassword = 0;
    ReadPassword();
    EXPECT_EQ(tRunPara.wPassword, 1234);
    tRunPara.wPassword = 0;
    MakeRunPara(0, 0);
    EXPECT_EQ(tRunPara.wPassword, 1234);
    EXPECT_STREQ(tRunPara.wPasswordstr2, "5678");
}

// ---- range check ----

TEST_F(SetPages, RangeTextsOfIntegerAndFloatRows)
{
    // One row of each kind that the check treats differently: integer limits 0 to 4, float limits
    // 0.5 to 99.9, and a raw word whose limits are both 0.
    static const TSETTABLE t[3] = {
        {3, 0, "整数行", 0.0f, 4.0f, 0.0f, {.list = nullptr}, 0, 14, 0, 0},
        {2, 0, "浮点行", 0.5f, 99.9f, 1.0f, {.list = nullptr}, 0, 14, 0, 0},
        {6, 0, "地址行", 0.0f, 0.0f, 0.0f, {.list_raw = 0}, 0, 14, 0, 0},
    };
    struct Case {
        float v0, v1;
        int row;
        const char* name;
        const char* ra;
    } cases[] = {{5, 1, 0, "整数行", "RA:0~4"}, {4, 99.95f, 1, "浮点行", "RA:0.500~99.90"},
                 {4, 0.4f, 1, "浮点行", "RA:0.500~99.90"}, {4, 99.9f, -1, nullptr, nullptr}};
    for (const Case& c : cases) {
        // mmd_CheckSet works on the float form of the buffer, so the integer row is given as a
        // float here and not in its edit form. Both limits are inclusive: 4 and 99.9 pass, while
        // 99.95 fails against 99.9. The result is the index of the failing row, or -1 when all
        // rows pass.
        m_SetBuf[0].f = c.v0;
        m_SetBuf[1].f = c.v1;
        m_SetBuf[2].u = 0xFFFFFFFFu;   // raw words are never range-tested
        EXPECT_EQ(mmd_CheckSet(t, 3), c.row);
        if (c.row >= 0) {
            EXPECT_STREQ(m_WarningStr, c.name);
            EXPECT_STREQ(m_errInf, c.ra);
        }
    }
}

TEST_F(SetPages, OutOfRangeSaveIsRefusedAndKeepsTheEditCopy)
{
    ASSERT_EQ(mmd_InitPubSetGroup(0, 0), 2);
    ASSERT_EQ(m_SetBuf[1].u, 0u);   // integer row in edit form
    m_SetBuf[1].u = 5;                // one above "定值区号"'s maximum
    entry2("4321");
    // Covers the four bytes of every row and the ten bytes that follow them, so a rewrite of
    // either part would show.
    const auto before = bytes(SET_E2P_PUB_SET, PUB_SET_NUM * 4 + 10);
    EXPECT_EQ(mmd_SavePubSet(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "定值区号");
    EXPECT_STREQ(m_errInf, "RA:0~4");
    // The check needs the float form, so the save has to bring the buffer back to the edit form
    // when it refuses. If it did not, the user's 5 would come back as the bit pattern of 5.0f.
    EXPECT_EQ(m_SetBuf[1].u, 5u);
    EXPECT_EQ(bytes(SET_E2P_PUB_SET, PUB_SET_NUM * 4 + 10), before);
    entry2("1111");
    // The value is still out of range, so getting the password message shows that the password is
    // tested before the range. The 4 also sets this refusal apart from the range refusal, which
    // returns 5.
    EXPECT_EQ(mmd_SavePubSet(0, 0), 4);
    EXPECT_STREQ(m_WarningStr, "输入密码错误!");
}

// ---- saves ----

TEST_F(SetPages, EachTableSavesIntoItsBlockWithItsMessageAndEvent)
{
    // Each line pairs an init and a save function with the block, table, message and event code
    // they must use. A save wired to the wrong block would fail on the stored value.
    struct Case {
        int (*init)(int, int);
        int (*save)(int, int);
        uint32_t block;
        int rows;
        const TSETTABLE* t;
        const char* ok;
        int ev_ok;
    } cases[] = {
        {mmd_InitPubSetGroup, mmd_SavePubSet, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable, "公共定值保存成功", 1245},
        {mmd_InitBhSetGroup, mmd_SaveBhSet, SET_E2P_SW_SET, SW_SET_NUM, tSwSetTable, "定值保存成功", 1243},
        {mmd_InitParaSetGroup, mmd_SaveParaSet, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable, "参数保存成功",
         1252},
        {mmd_InitCstSetGroup, mmd_SaveCstSet, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable, "定值保存成功", 1249},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.init(0, 0), 2) << c.ok;
        // The first float row moves to its minimum.
        int row = -1;
        // Looks for a float row whose minimum differs from its default. The blocks hold the
        // defaults, so a save that wrote nothing could not pass the comparison below. The value
        // needs no conversion, as float rows are edited as floats.
        for (int r = 0; r < c.rows && row < 0; ++r)
            if (c.t[r].wType == SET_KIND_FLOAT && c.t[r].fMin != c.t[r].fDef) row = r;
        ASSERT_GE(row, 0);
        m_SetBuf[row].f = c.t[row].fMin;
        entry2("4321");
        EXPECT_EQ(c.save(0, 0), 2) << c.ok;
        EXPECT_STREQ(m_WarningStr, c.ok);
        EXPECT_EQ(last_operation(), c.ev_ok);
        EXPECT_FLOAT_EQ(stored(c.block, c.rows, c.t, row), c.t[row].fMin) << c.ok;
    }
}

TEST_F(SetPages, AWriteFailureIsReportedWithTheFailureEvent)
{
    struct Case {
        int (*init)(int, int);
        int (*save)(int, int);
        const char* fail;
        int ev;
        // Three of the pages return 2 even when the write fails, as on success, so only the
        // message and the event tell the difference. The last one returns 5.
        int ret;
    } cases[] = {
        {mmd_InitPubSetGroup, mmd_SavePubSet, "公共定值保存失败", 1246, 2},
        {mmd_InitBhSetGroup, mmd_SaveBhSet, "定值保存失败", 1244, 2},
        {mmd_InitParaSetGroup, mmd_SaveParaSet, "参数保存失败", 1253, 2},
        {mmd_InitCstSetGroup, mmd_SaveCstSet, "定值保存失败", 1250, 5},
    };
    // Only the write fails; reads and both checksums are the real ones, so the page still opens
    // and passes its checks. The object is static because the store goes on using it through the
    // pointer after set_store_use_io returns.
    static const SET_STORE_IO failing{[](uint32_t o, void* b, uint32_t l) { return e2prom_read(o, b, l) < 0 ? -1 : 0; },
                                      [](uint32_t, const void*, uint32_t) { return -1; },
                                      [](const uint8_t* p, int n) { return CrcStr(p, n); },
                                      [](const uint8_t* p, int n) { return Modbus_CRC16(p, n); }};
    for (const Case& c : cases) {
        ASSERT_EQ(c.init(0, 0), 2);
        set_store_use_io(&failing);
        entry2("4321");
        EXPECT_EQ(c.save(0, 0), c.ret) << c.fail;
        // The normal access is put back at once, so that neither a failed expectation nor the next
        // case runs with the failing one.
        set_store_use_io(nullptr);
        EXPECT_STREQ(m_WarningStr, c.fail);
        EXPECT_EQ(last_operation(), c.ev);
    }
}

TEST_F(SetPages, AreaThreeIsEditedAndSavedWhileAreaZeroRuns)
{
    std::snprintf(m_selsec_char, sizeof m_selsec_char, "%s", "03");
    // The typed text "03" becomes m_selsection, the area being edited. m_runsection, the area in
    // use, stays 0 through the whole test.
    EXPECT_EQ(mmd_CheckSecValue(0, 0), 2);
    EXPECT_EQ(m_selsection, 3);
    float b[SW_SET_NUM];
    GetDefPara(b, SW_SET_NUM, tSwSetTable);
    int row = -1;
    // The row needs room above its default: the test uses default + 1 and default + 0.5, and both
    // have to pass the range check.
    for (int r = 0; r < SW_SET_NUM && row < 0; ++r)
        if (tSwSetTable[r].wType == SET_KIND_FLOAT && tSwSetTable[r].fMax > tSwSetTable[r].fDef + 1) row = r;
    ASSERT_GE(row, 0);
    b[row] = tSwSetTable[row].fDef + 1;
    // Gives area 3 a value that the other areas do not have. With equal areas, a page showing area
    // 0 by mistake would go unnoticed.
    ASSERT_TRUE(SavePara(b, SET_E2P_SW_SET + 3 * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable));
    const auto area0 = bytes(SET_E2P_SW_SET, SW_SET_NUM * 4 + 10);
    ASSERT_EQ(mmd_InitBhSetGroup(0, 0), 2);
    EXPECT_FLOAT_EQ(m_SetBuf[row].f, tSwSetTable[row].fDef + 1);   // area 3's block is shown
    m_SetBuf[row].f = tSwSetTable[row].fDef + 0.5f;
    entry2("4321");
    EXPECT_EQ(mmd_SaveBhSet(0, 0), 2);
    // The address is written out in numbers, 0x10C00 + 3 * 0x1F40 = 0x169C0, so a change of the
    // layout constants, which would lose the settings of existing devices, fails here.
    EXPECT_FLOAT_EQ(stored(0x10C00 + 3 * 0x1F40, SW_SET_NUM, tSwSetTable, row), tSwSetTable[row].fDef + 0.5f);
    EXPECT_EQ(bytes(SET_E2P_SW_SET, SW_SET_NUM * 4 + 10), area0);
    EXPECT_EQ(m_runsection, 0);
    // An area above 4 is refused.
    std::snprintf(m_selsec_char, sizeof m_selsec_char, "%s", "05");
    // A refusal also resets the selection to area 0 and its text to "00", so the area chosen
    // before is no longer selected.
    EXPECT_EQ(mmd_CheckSecValue(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "输入区号错误!");
    EXPECT_EQ(m_selsection, 0);
    EXPECT_STREQ(m_selsec_char, "00");
}

// ---- areas ----

TEST_F(SetPages, AreaSwitchAndCopyRefusals)
{
    struct Case {
        uint16_t dst;
        int ret;
        // The order of the cases matters: 0 is refused because area 0 is running, 5 because the
        // areas end at 4, and only then does 2 succeed and become the running area.
        const char* msg;
    } sw[] = {{0, 5, "切换区号异常"}, {5, 5, "切换区号异常"}, {2, 2, nullptr}};
    for (const Case& c : sw) {
        m_dstsection = c.dst;
        EXPECT_EQ(mmd_changesection(0, 0), c.ret) << c.dst;
        if (c.msg) EXPECT_STREQ(m_WarningStr, c.msg);
    }
    EXPECT_EQ(m_runsection, 2);
    // The number of the running area is itself a setting, row 1 of the public table, so a switch
    // has to be written to that block as well.
    EXPECT_FLOAT_EQ(stored(SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable, 1), 2.0f);
    struct Copy {
        uint16_t src, dst;
        // Area 2 runs since the switch above, so it may not be the target. 5 and 6 lie outside 0
        // to 4, once as target and once as source. The successful copy returns 5 too, because it
        // also ends on the message page.
        const char* msg;
    } cp[] = {{0, 2, "运行区不能复制"}, {0, 5, "区号超出范围"}, {6, 1, "区号超出范围"}, {0, 4, "定值区复制成功"}};
    for (const Copy& c : cp) {
        m_srcsection = c.src;
        m_dstsection = c.dst;
        EXPECT_EQ(mmd_copysection(0, 0), 5);
        EXPECT_STREQ(m_WarningStr, c.msg);
    }
    // The source area that does not read back.
    const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    e2prom_write(SET_E2P_SW_SET + 1 * SET_E2P_SW_SET_STEP, junk, sizeof junk);
    // The shadow copy lies SET_E2P_SHADOW_DELTA below the block. Both are overwritten, so that
    // neither can supply a valid source area.
    e2prom_write(SET_E2P_SW_SET + 1 * SET_E2P_SW_SET_STEP - SET_E2P_SHADOW_DELTA, junk, sizeof junk);
    m_srcsection = 1;
    m_dstsection = 3;
    EXPECT_EQ(mmd_copysection(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "源定值区读取错误");
}

TEST_F(SetPages, AreaSwitchWithAnUnreadablePublicBlockWritesNothing)
{
    const uint8_t junk[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    e2prom_write(SET_E2P_PUB_SET, junk, sizeof junk);
    e2prom_write(SET_E2P_PUB_SET - SET_E2P_SHADOW_DELTA, junk, sizeof junk);
    // Taken after the damage: the point is that the refused switch leaves even the unreadable
    // bytes alone, in the block and in its shadow.
    const auto pub = bytes(SET_E2P_PUB_SET, PUB_SET_NUM * 4 + 10);
    const auto shadow = bytes(SET_E2P_PUB_SET - SET_E2P_SHADOW_DELTA, PUB_SET_NUM * 4 + 10);
    m_dstsection = 3;
    EXPECT_EQ(mmd_changesection(), 5);
    EXPECT_STREQ(m_WarningStr, "定值读取错误，请整定");
    EXPECT_EQ(m_runsection, 0);
    EXPECT_EQ(bytes(SET_E2P_PUB_SET, PUB_SET_NUM * 4 + 10), pub);
    EXPECT_EQ(bytes(SET_E2P_PUB_SET - SET_E2P_SHADOW_DELTA, PUB_SET_NUM * 4 + 10), shadow);
    // The group list of the unreadable block leads to its default page.
    EXPECT_EQ(mmd_InitPubSetGroup(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "定值读取错误，请整定");
    // After a save the defaults are taken silently.
    EXPECT_EQ(mmd_InitPubSetGroup(-1, 0), 2);
}

// ---- pages ----

TEST_F(SetPages, ListRowPlusOnItsLastEntryWrapsToItsMinimum)
{
    ASSERT_EQ(mmd_InitPubSetGroup(0, 0), 2);
    // Group 15 ("电压参数") holds list row 11 "过电压投退".
    int pos = -1;
    // The group list is addressed by position, while set_show_group gives the group number at each
    // position. Searching for the number keeps the test valid if groups before it are hidden or
    // added.
    for (int i = 0; i < g_tDataMenu1.sTotalNum; ++i)
        if (set_show_group[i] == 15) pos = i;
    ASSERT_GE(pos, 0);
    ASSERT_EQ(mmd_InitPubSet(pos, 0), 2);
    ASSERT_EQ(g_set_layout.no[0], 11);
    g_tDataMenu1.sFocusIndex = 0;
    m_SetBuf[11].u = 1;   // the last of two entries
    // A return of 1 leaves the key to the engine, 0 means that the page has used it up. Keys 7 and
    // 8 are plus and minus here, and key 1 is Enter.
    EXPECT_EQ(mmd_SetPubKey(7), 1) << "not editing: the engine handles the key";
    g_bModify = 1;
    EXPECT_EQ(mmd_SetPubKey(7), 0);
    EXPECT_EQ(m_SetBuf[11].u, 0u);
    EXPECT_STREQ(menu_tmp[11], TTList[0].str);
    // Minus at the minimum wraps the other way, from entry 0 to entry 1, the last of the two.
    EXPECT_EQ(mmd_SetPubKey(8), 0);
    EXPECT_EQ(m_SetBuf[11].u, 1u);
    EXPECT_EQ(mmd_SetPubKey(1), 1);
    // The flag is global and this fixture's TearDown does not clear it, so it is reset here for
    // the tests that follow.
    g_bModify = 0;
}

TEST_F(SetPages, NameSplitNeverCutsADoubleBytePair)
{
    // The result is the number of bytes that go on the first line, at most 20. In the last case
    // "01.ab" takes 5 bytes and seven pairs take 14, so the eighth pair would cover bytes 19 and
    // 20; the split moves back to 19.
    struct Case {
        const char* text;
        int split;
    } cases[] = {{"01.abcdefghijklmnopq", 20},         // 20 bytes: whole
                 {"01.abcdefghijklmnopqr", 20},        // split at byte 20
                 {"01.一二三四五六七八九", 19},          // a pair starts at 19: split before it
                 {"01.a一二三四五六七八九", 20},         // a pair starts at 20
                 {"01.ab一二三四五六七八九", 19}};
    for (const Case& c : cases) EXPECT_EQ(mmd_splitstr(c.text), c.split) << c.text;
}

TEST_F(SetPages, LayoutPacksRowsIntoNineLinePages)
{
    // Rows of group 14 ("设备参数") of the public table have names of both lengths.
    ASSERT_EQ(mmd_InitPubSetGroup(0, 0), 2);
    ASSERT_EQ(mmd_InitPubSet(0, 0), 2);
    const SET_LAYOUT& L = g_set_layout;
    ASSERT_GT(L.num, 4);
    int used = 0;
    for (int k = 0; k < L.num; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "%02d.%s", k + 1, tPubSetTable[L.no[k]].szName);
        // A short name takes one line and its value another; a name above 20 bytes takes one more.
        // Rows needing 2, 3, 2 and 2 lines fill a page of nine exactly, and the next row must
        // start a new one.
        const int need = std::strlen(name) > 20 ? 3 : 2;
        // bgn[k] is the first row of the page that holds row k, so a row that is its own bgn opens
        // a page and the line count starts again at 0.
        if (L.bgn[k] == k) used = 0;
        EXPECT_EQ(L.Y_offset[k], used) << k;
        used += need;
        EXPECT_LE(used, 9) << k;
        EXPECT_GE(k, L.bgn[k]);
        EXPECT_LT(k, L.bgn[k] + L.screennum[k]);
    }
    EXPECT_EQ(g_tDataMenu1.sScreenNum, L.screennum[0]);
    EXPECT_EQ(m_ScreenNum, L.num);
    // A name of more than 20 bytes takes two name lines and its value the third.
    for (int k = 0; k < L.screennum[0]; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "%02d.%s", k + 1, tPubSetTable[L.no[k]].szName);
        // The low 12 bits of the offset carry the screen line on which the value is drawn.
        const int vline = g_tDataMenu1.tDataFields[k].offset & 0xFFF;
        EXPECT_EQ(vline, L.Y_offset[k] + (std::strlen(name) > 20 ? 2 : 1)) << k;
    }
}

// ---- factory reset ----

TEST_F(SetPages, FactoryResetRestoresPasswordsAreaEventsAndGroups)
{
    // Everything the reset must undo is first moved away from its default: the running area, one
    // group flag, the event records and the LED save flag. Otherwise the checks below could pass
    // without a reset.
    m_dstsection = 2;
    ASSERT_EQ(mmd_changesection(), 2);
    m_setgroup[3] = 0;
    SaveEppData(E2P_GROUP_SEL, m_setgroup, SET_GROUP_NUM);
    soe_record_opt(EV_SET_OK, 0);
    soe_save();
    led_save_flag = 0;
    ASSERT_EQ(init_default_equip_set(), 0);
    EXPECT_EQ(led_save_flag, 1);   // the LED table is saved at the next save step
    EXPECT_EQ(m_runsection, 0);
    EXPECT_STREQ(tRunPara.wPasswordstr, "5827");
    EXPECT_STREQ(tRunPara.wPasswordstr2, "5827");
    EXPECT_EQ(tRunPara.wPassword, 5827);
    // last_operation runs a store pass first, which brings the reset's own record into the EEPROM.
    // The count of 1 below then shows that the earlier records were cleared before this one was
    // made.
    EXPECT_EQ(last_operation(), 1257);
    EXPECT_EQ(g_soe_info.wOpNumber, 1);
    uint8_t g[SET_GROUP_NUM] = {};
    ASSERT_TRUE(ReadEppData(E2P_GROUP_SEL, g, SET_GROUP_NUM));
    for (int i = 0; i < SET_GROUP_NUM; ++i) EXPECT_EQ(g[i], SetGroups[i].defval) << i;
    for (int s = 0; s < 5; ++s)
        EXPECT_FLOAT_EQ(stored(SET_E2P_SW_SET + s * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable, 2), tSwSetTable[2].fDef);
    EXPECT_FLOAT_EQ(stored(SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable, 1), 0.0f);
    EXPECT_NE(console.take().find("恢复为出厂设置"), std::string::npos);
}

// ---- soft straps ----

TEST_F(SetPages, SoftStrapPageListsTheStrapRowsOfTheRunningAreaAndSavesWithoutPassword)
{
    struct Offer {
        int bhtt, fatt, fa_g_tt;
        // Any one of the three functions is enough to offer the page. The last case shows that
        // bhtt counts only when it is 1: with 2 and the others at 0 there is nothing to set.
        int expect;
    } offers[] = {{0, 0, 0, 5}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 0, 1, 2}, {2, 0, 0, 5}};
    for (const Offer& o : offers) {
        g_tRelay[0].run_stu.bhtt = o.bhtt;
        g_tRelay[0].run_stu.fatt = o.fatt;
        g_tRelay[0].run_stu.fa_g_tt = o.fa_g_tt;
        m_WarningStr[0] = '\0';
        EXPECT_EQ(mmd_InitYBSet(0, 0), o.expect) << o.bhtt << o.fatt << o.fa_g_tt;
        if (o.expect == 5) EXPECT_STREQ(m_WarningStr, "无可整定定值!");
    }
    g_tRelay[0].run_stu.bhtt = 1;
    g_tRelay[0].run_stu.fatt = g_tRelay[0].run_stu.fa_g_tt = 0;
    // Area 2 runs; area 0 is edited elsewhere and must stay as it is.
    m_dstsection = 2;
    ASSERT_EQ(mmd_changesection(), 2);
    ASSERT_EQ(m_runsection, 2);
    ASSERT_EQ(mmd_InitYBSet(0, 0), 2);
    ASSERT_GT(g_set_layout.num, 0);
    // The layout may list rows of group 12 only, since this page saves without a password and must
    // not give access to other settings.
    for (int k = 0; k < g_set_layout.num; ++k) EXPECT_EQ(tSwSetTable[g_set_layout.no[k]].group, 12u) << k;
    const int r = g_set_layout.no[0];   // "远方投入软压板", default 1
    ASSERT_EQ(tSwSetTable[r].wType, SET_KIND_LIST);
    const uint32_t was = m_SetBuf[r].u;
    g_tDataMenu1.sFocusIndex = 0;
    EXPECT_EQ(mmd_ChangeYBSet(0, 0), 0);
    // The change is made in the edit buffer only; it reaches the EEPROM with the save below.
    EXPECT_NE(m_SetBuf[r].u, was);
    const std::vector<uint8_t> area0 = bytes(SET_E2P_SW_SET, SW_SET_NUM * 4);
    entry2("");   // no password is asked
    EXPECT_EQ(mmd_SaveYBSet(0, 0), 2);
    EXPECT_STREQ(m_WarningStr, "压板保存成功");
    EXPECT_EQ(last_operation(), 1245);
    // A list row is edited as an integer but stored as a float, hence the conversion. The block is
    // that of area 2, the running one, whatever area is selected for editing.
    EXPECT_FLOAT_EQ(stored(SET_E2P_SW_SET + 2 * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable, r), float(m_SetBuf[r].u));
    EXPECT_EQ(bytes(SET_E2P_SW_SET, SW_SET_NUM * 4), area0);
    // Defaults touch only the strap rows: another setting of the area keeps its stored value.
    float b[SW_SET_NUM];
    ASSERT_TRUE(ReadPara(b, SET_E2P_SW_SET + 2 * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable));
    // Row 2 is changed straight in the EEPROM, behind the page's back. Its maximum can then only
    // appear in the buffer if the defaults function reads the block again and overwrites nothing
    // but the strap rows.
    b[2] = tSwSetTable[2].fMax;
    ASSERT_TRUE(SavePara(b, SET_E2P_SW_SET + 2 * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable));
    EXPECT_EQ(mmd_GetDefaultYBSet(0, 0), 0);
    EXPECT_EQ(m_SetBuf[r].u, uint32_t(tSwSetTable[r].fDef));
    // Turns the buffer from the edit form into the float form for the comparison; mmd_ChangeSet
    // below turns it back, as the page functions expect the edit form.
    mmd_ReChangeSet(tSwSetTable, SW_SET_NUM);
    EXPECT_FLOAT_EQ(m_SetBuf[2].f, tSwSetTable[2].fMax);
    mmd_ChangeSet(tSwSetTable, SW_SET_NUM);
    // An unreadable running block opens nothing.
    const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    e2prom_write(SET_E2P_SW_SET + 2 * SET_E2P_SW_SET_STEP, junk, sizeof junk);
    e2prom_write(SET_E2P_SW_SET + 2 * SET_E2P_SW_SET_STEP - SET_E2P_SHADOW_DELTA, junk, sizeof junk);
    EXPECT_EQ(mmd_InitYBSet(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "定值读取错误，请整定");
}

TEST_F(SetPages, SplitSetNameKeepsDoubleBytePairsWhole)
{
    // Both rows are padded to 20 bytes. The second starts with four blanks, which leaves 16 bytes
    // for the rest of the name. In the last case 15 letters fill all but one of them, so the pair
    // no longer fits and a blank takes its place. The pairs are written as byte values to fix
    // exactly where each one starts.
    struct Case {
        std::string name, first, second;
    } cases[] = {
        {"short", "short               ", "                    "},
        {"01.abcdefghijklmnopqrstuv", "01.abcdefghijklmnopq", "    rstuv           "},
        // A pair starting at byte 19 goes to the second row.
        {std::string("0123456789012345678") + "\xB9\xFD" + "xy", "0123456789012345678 ", "    \xB9\xFDxy            "},
        // A rest longer than 16 bytes is cut before a pair, not through it.
        {std::string("01234567890123456789") + "abcdefghijklmno" + "\xB9\xFD", "01234567890123456789",
         "    abcdefghijklmno "},
    };
    for (const Case& c : cases) {
        char a[21], b[21];
        mmd_split_setname(c.name.c_str(), a, b);
        EXPECT_EQ(std::string(a), c.first) << c.name;
        EXPECT_EQ(std::string(b), c.second) << c.name;
    }
}

namespace chooser {
int applied = -1;
// Records the value it is handed and returns 2, a result that the key function does not give for
// the other keys tried, so the test can see it passed through.
int apply(int v)
{
    applied = v;
    return 2;
}
}  // namespace chooser

TEST_F(SetPages, IndexChooserCyclesItsTextsAndEnterWritesAndCalls)
{
    int target = 20;
    // An option count, the texts, the value behind each text, the variable to set and the function
    // to call. The entry points to a local variable, so it has to be cleared before the test
    // returns.
    g_index_menu[1] = {3, {"十", "二十", "三十"}, {10, 20, 30}, &target, chooser::apply};
    mmd_index_menu_open(1);
    EXPECT_STREQ(m_index_text, "二十");   // the current value's option
    EXPECT_EQ(mmd_IndexMenuKey(7), 0);
    EXPECT_STREQ(m_index_text, "三十");
    EXPECT_EQ(mmd_IndexMenuKey(7), 0);
    EXPECT_STREQ(m_index_text, "十");   // + after the last: the first
    EXPECT_EQ(mmd_IndexMenuKey(8), 0);
    EXPECT_STREQ(m_index_text, "三十");   // - before the first: the last
    EXPECT_EQ(mmd_IndexMenuKey(3), 1);    // other keys are the engine's
    // Stepping through the options changes only the shown text; the variable keeps 20 until Enter.
    EXPECT_EQ(target, 20);
    EXPECT_EQ(mmd_IndexMenuKey(1), 2);
    EXPECT_EQ(target, 30);
    EXPECT_EQ(chooser::applied, 30);
    g_index_menu[0] = {};
    mmd_index_menu_open(0);
    EXPECT_EQ(mmd_IndexMenuKey(1), 1);   // an empty table does nothing
    g_index_menu[1] = {};
}

// ---- the engine, stepped with keys ----

class SetKeys : public SetPages {
protected:
    // The base setup must come first, as it builds the screen that the keys act on. Then the key
    // queue is emptied and the clock and the two screen times get fixed values, so no key or time
    // from an earlier test plays a part.
    void SetUp() override
    {
        SetPages::SetUp();
        std::memset(&g_tLcdComm.tKey, 0, sizeof g_tLcdComm.tKey);
        dTCounter.store(1000);
        tRunPara.dMainTime = tRunPara.dLightTime = 0;
        mmi_auto_soe = CheckAutoSOE;
    }
    void TearDown() override
    {
        // A test that stops in the middle of an edit would otherwise leave the edit mode on for
        // the next one.
        g_bModify = 0;
        SetPages::TearDown();
    }
    // Puts one key into the eight-place ring and runs one engine step, so each key is handled
    // before the next arrives and the ring cannot fill up. Keys 1 and 2 are Enter and Esc, 3 and 4
    // up and down.
    void key(uint8_t k)
    {
        LCD_KEY_DEF& q = g_tLcdComm.tKey;
        q.keybuf[q.head] = k;
        q.head = static_cast<uint8_t>((q.head + 1) % 8);
        mmi_Menu_Task();
    }
    // Enter starts the edit of a "0000" entry; each digit is stepped up from 0
    // and Right moves on; Enter takes it.
    void digits(const char* text)
    {
        key(1);
        for (const char* c = text; *c; ++c) {
            for (int i = 0; i < *c - '0'; ++i) key(3);
            // Right is left out after the last digit, so the cursor is still on it when Enter
            // takes the entry.
            if (c[1]) key(6);
        }
        key(1);
    }
    uint8_t menu() const { return g_tScreen.cActiveMenuNo; }
};

TEST_F(SetKeys, MaintenancePasswordDigitsOpenTheirMenus)
{
    struct Case {
        const char* text;
        // The last text is the password that a factory reset would store. The fixture has saved
        // another one, so it is refused and the screen goes to menu 1.
        uint8_t menu;
    } cases[] = {{"9043", 100}, {"7586", 181}, {"1234", 100}, {"5827", 1}};
    for (const Case& c : cases) {
        mmi_FormsInit(3, 1);
        digits(c.text);
        EXPECT_EQ(menu(), c.menu) << c.text;
    }
}

TEST_F(SetKeys, PublicListSettingEditedAndSavedWithTheLevelTwoPassword)
{
    mmi_FormsInit(41, 1);
    key(1);   // public settings: the group list
    ASSERT_EQ(menu(), 42);
    int pos = -1;
    for (int i = 0; i < g_tDataMenu1.sTotalNum; ++i)
        if (set_show_group[i] == 15) pos = i;
    ASSERT_GE(pos, 0);
    // The list opens with the focus on its first row, so pos steps down reach the wanted group.
    for (int i = 0; i < pos; ++i) key(4);
    key(1);   // the settings of group 15 ("电压参数")
    ASSERT_EQ(menu(), 43);
    ASSERT_EQ(g_set_layout.no[0], 11);   // list row "过电压投退", 0 stored
    key(1);   // edit
    key(7);   // + : the next entry
    key(1);   // take it
    EXPECT_EQ(m_SetBuf[11].u, 1u);
    key(2);   // Esc: the save prompt
    ASSERT_EQ(menu(), 46);
    key(1);   // "保存": the password row
    ASSERT_EQ(menu(), 48);
    digits("4321");
    EXPECT_EQ(menu(), 51);
    EXPECT_STREQ(m_WarningStr, "公共定值保存成功");
    EXPECT_FLOAT_EQ(stored(SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable, 11), 1.0f);
    EXPECT_EQ(last_operation(), 1245);
    key(1);   // back to the group list, focus on the group
    EXPECT_EQ(menu(), 42);
    // The way back passes through a fresh group list, which must find its old focus again rather
    // than start at the top.
    EXPECT_EQ(g_tDataMenu1.sFocusIndex, pos);
}

TEST_F(SetKeys, SettingsPagesTurnOnTheirOwnRowCounts)
{
    mmi_FormsInit(41, 1);
    key(1);
    ASSERT_EQ(menu(), 42);
    key(1);   // the first group
    ASSERT_EQ(menu(), 43);
    const SET_LAYOUT& L = g_set_layout;
    // The group must need more than one page, or there would be no page turn to test.
    ASSERT_GT(L.num, L.screennum[0]);
    const int first2 = L.screennum[0];
    // Page 1 holds rows 0 to first2 - 1, so first2 steps down from row 0 land on the first row of
    // page 2.
    for (int i = 0; i < first2; ++i) key(4);
    EXPECT_EQ(g_tDataMenu1.sFocusIndex, first2);
    EXPECT_EQ(g_tDataMenu1.sScreenNum, L.screennum[first2]);
    // The value fields are those of the second page.
    EXPECT_EQ(g_tDataMenu1.tDataFields[0].pData, &m_SetBuf[L.no[first2]]);
    key(3);   // back onto the last row of page 1
    EXPECT_EQ(g_tDataMenu1.sFocusIndex, first2 - 1);
    EXPECT_EQ(g_tDataMenu1.tDataFields[0].pData, &m_SetBuf[L.no[0]]);
}

}  // namespace
