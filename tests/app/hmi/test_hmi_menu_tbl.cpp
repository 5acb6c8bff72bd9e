// The built-in menu table against the panel's list of forms: every form, its
// title and pop-up mark, its timer, the named rows with their callbacks and
// jump targets, and the table's own bookkeeping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hmi_mmi_priv.h"
#include "hmi_page_live_priv.h"
#include "hmi_page_priv.h"
#include "hmi_evt.h"
#include "hmi_set_priv.h"
#include "hmi_test.h"

namespace {

// One expected form: its menu number, the title its head row (field 0) must hold, and whether that
// head row carries the pop-up mark. A null title means the text is not compared, which is the case
// for menu 180.
struct Form {
    int menu;
    const char* title;
    bool popup;
};

// The 112 forms of the panel (180, the clock page, has no title).
const Form kForms[] = {
    {0, "<主 菜 单>", false}, {1, "信息提示:", true}, {2, "<参数设置>", true}, {3, "<系统维护>", true},
    {5, "<装置信息>", false}, {6, "<版本信息>", false}, {7, "<故障信息", false}, {8, "<调试信息>", false},
    {9, "<配置信息>", false}, {10, "<运行工况>", false}, {11, "<GPRS信息", false}, {12, "<goose信息>", false},
    {19, "<板卡%*2hu遥信>", false}, {20, "<运行工况>", false}, {21, "<测量值", false}, {22, "<遥信值", false},
    {23, "<goose开入", false}, {25, "<切换定值区>", false}, {26, "<自动化状态", false},
    {27, "<自动化统计>", false}, {28, "<功能模块配置", false}, {30, "<运行管理>", false},
    {31, "<时间设置>", false}, {32, "<电池管理>", false}, {33, "<电池管理>", true}, {34, "<电池管理>", true},
    {35, "<FA解锁>", true}, {36, "<定值查询>", false}, {37, "<定值整定>", false}, {38, "<定值复制>", true},
    {39, "<定值整定>", true}, {40, "<定值管理>", false}, {41, "<定值整定>", false}, {42, "<公共定值", false},
    {43, "<%s>", false}, {44, "<开关定值", false}, {45, "<%s>", false}, {46, "<公共定值保存>", true},
    {47, "<保护定值保存>", true}, {48, "<公共定值保存>", true}, {49, "<保护定值保存>", true},
    {50, "定值超出整定范围", true}, {51, "信息提示:", false}, {52, "信息提示:", false}, {53, "信息提示:", false},
    {55, "公共定值错误，", true}, {56, "装置定值错误，确认键", true}, {60, "<复制定值区>", false},
    {62, "<安自定值", false}, {63, "<%s>", false}, {64, "<安自定值保存>", true}, {65, "定值超出整定范围", true},
    {66, "信息提示:", false}, {67, "装置定值错误，确认键", true}, {68, "<安自定值保存>", true},
    {70, "<装置参数", false}, {71, "<%s>", false}, {72, "<装置参数保存>", true}, {73, "定值超出整定范围", true},
    {74, "信息提示:", false}, {75, "装置参数错误，", true}, {76, "<装置参数保存>", true}, {80, "<记录查询>", false},
    {81, "<事件记录>", false}, {82, "<操作记录>", false}, {83, "<关键记录>", false}, {84, "<动作记录>", false},
    {85, "<故障参数>", true}, {90, "<定值查询>", false}, {91, "<公共定值", false}, {92, "<%s>", false},
    {93, "<开关定值", false}, {94, "<%s>", false}, {95, "<安自定值", false}, {96, "<%s>", false},
    {100, "<系统维护>", false}, {101, "<装置测试>", false}, {102, "<长按复归键退出>", false},
    {111, "<板卡%*2hu遥信>", false}, {112, "<板卡%*2hu测试", false}, {113, "信息提示:", true},
    {114, "<goose开出测试", false}, {115, "<Goose开出发送>", true}, {123, "<远动测试>", false},
    {124, "<遥信测试", false}, {125, "<遥信发送>", true}, {126, "<遥测测试", false}, {127, "<遥测发送>", true},
    {128, "<电度测试", false}, {129, "<电度发送>", true}, {130, "<通道校正>", false}, {133, "<通道校正>", true},
    {134, "信息提示:", false}, {135, "<直流自校>", true}, {136, "<直流自校>", true}, {137, "<电源自校>", true},
    {138, "<交流自校>", true}, {140, "<密码修改>", false}, {142, "<记录删除>", true}, {143, "<合格率清零>", true},
    {144, "<脉冲值清零>", true}, {179, "配电自动化终端", false}, {180, nullptr, false}, {181, "<内部设置>", false},
    {182, "<内部定值", false}, {183, "<%s>", false}, {184, "<内部定值保存>", true},
    {185, "定值超出整定范围", true}, {186, "信息提示:", false}, {187, "内部定值错误，", true},
    {188, "<显示定制", false}, {189, "<定制保存>", true},
};

// Casts the int pair to the engine's uint8_t arguments so the tables here can use plain ints; a
// number above 255 would wrap to another row. Field 0 is a form's head row, which holds the title,
// the attributes and the timer; fields from 1 up are the lines on the page.
const MENU_FIELD_DEF* row(int m, int f) { return mmi_GetFieldPointer(static_cast<uint8_t>(m), static_cast<uint8_t>(f)); }

class MenuTable : public ::testing::Test {
protected:
    // A null table with zero rows selects the built-in one. Another suite may have installed its
    // own small table through the same call, so the choice is made again before each test.
    void SetUp() override { mmi_use_table(nullptr, 0); }
};

// Compares in both directions. The first loop goes from the list to the table and finds a form
// that is absent or differs; the second goes through the start table and finds a menu that has
// rows but is not listed. Adding a form to the table therefore means adding it to kForms as well.
TEST_F(MenuTable, HoldsExactlyTheFormsWithTheirTitlesAndPopUpMarks)
{
    // Counts the list itself: an entry typed twice would make 113 here, while the set below would
    // still hold 112 numbers and hide it.
    EXPECT_EQ(sizeof kForms / sizeof kForms[0], 112u);
    std::set<int> listed;
    for (const Form& f : kForms) {
        listed.insert(f.menu);
        const MENU_FIELD_DEF* h = row(f.menu, 0);
        ASSERT_NE(h, nullptr) << "menu " << f.menu;
        if (f.title) {
            EXPECT_STREQ(h->lnFormatStringAddr, f.title) << "menu " << f.menu;
        }
        EXPECT_EQ((h->sAttrib & MA_POPUP) != 0, f.popup) << "menu " << f.menu;
        // The field sum counts the head row too, so 2 is the smallest form that has something
        // under its title.
        EXPECT_GE(MenuStartTable[f.menu].sMenuFieldSum, 2) << "menu " << f.menu << " has no field";
    }
    for (int m = 0; m < MENU_START_NUM; ++m)
        if (!listed.count(m)) {
            // -1 as the start index marks a menu number without rows, as for 4 or 13, which kForms
            // skips.
            EXPECT_EQ(MenuStartTable[m].sMenuFieldStart, -1) << "menu " << m << " is not a form";
        }
    // The two head entries use the same member for different things: entry 0 holds the highest
    // menu number, 189 as in the last line of kForms, and entry 1 holds the row count of the whole
    // table.
    EXPECT_EQ(MenuHeadTable[0].sMaxMenuNo, 189);
    EXPECT_EQ(MenuHeadTable[0].sMaxFieldSum, 0);
    EXPECT_EQ(MenuHeadTable[1].sMaxMenuNo, mmi_table_rows());
    EXPECT_EQ(MenuHeadTable[1].sMaxFieldSum, 0);
    std::printf("menu table: %d forms, %d rows\n", static_cast<int>(listed.size()), mmi_table_rows());
}

// In a head row lnMmUser is the timer period and lnOnTimeFuncAddr the refresh called when it runs
// out. The period counts engine passes: the engine suite sees period 1 fire on every second pass.
TEST_F(MenuTable, HeadRowsCarryTheFormsTimers)
{
    struct T { int menu; uint32_t period; int (*ontime)(void); };
    // Thirteen forms have a timer. Two pages can share a refresh: 19 and 111 both use
    // mmd_RenewBoardYX, 0 and 180 both use mmd_FreshTime.
    const T timed[] = {{19, 2, mmd_RenewBoardYX}, {21, 2, mmd_RenewFtuMea}, {22, 2, mmd_RenewFtuYX},
                       {23, 2, mmd_RenewGoose}, {26, 2, mmd_RenewFAStatus}, {28, 2, mmd_RenewFunmodSet},
                       {111, 2, mmd_RenewBoardYX}, {11, 1, mmd_AuotGprsInf}, {124, 5, mmd_RenewRmtYX},
                       {126, 5, mmd_RenewRmtYC}, {179, 3, mmd_freshmain}, {0, 9, mmd_FreshTime},
                       {180, 9, mmd_FreshTime}};
    std::set<int> seen;
    for (const T& t : timed) {
        seen.insert(t.menu);
        EXPECT_EQ(row(t.menu, 0)->lnMmUser, t.period) << "menu " << t.menu;
        EXPECT_EQ(row(t.menu, 0)->lnOnTimeFuncAddr, t.ontime) << "menu " << t.menu;
    }
    for (const Form& f : kForms)
        if (!seen.count(f.menu)) {
            // The other 99 of the 112 forms must have both the MM_NO_TIMER mark and a null
            // callback, so a timer given to one more form fails here until it is entered in the
            // list above.
            EXPECT_EQ(row(f.menu, 0)->lnMmUser, MM_NO_TIMER) << "menu " << f.menu;
            EXPECT_EQ(row(f.menu, 0)->lnOnTimeFuncAddr, nullptr) << "menu " << f.menu;
        }
}

// The rows the pages name: their callbacks and where their results lead.
TEST_F(MenuTable, NamedRowsCarryTheirCallbacksAndJumpTargets)
{
    using SetFn = int (*)(int, int);
    // One row to check: its set function, its key function and the menus of its four jumps. A key
    // function that returns 3 takes Jmp1, as the engine suite shows. Page openers such as
    // mmd_GetBoardYX return 2 on success and 5 after writing a message, and their rows pair the
    // new form in j0 with the message form 1 in j3.
    struct R { int menu, field; SetFn set; int (*onkey)(int); int j0, j1, j2, j3; };   // targets by menu, -1 none
    // A null function is an expectation too: 81.1 must have a key function and no set function.
    // Target 254, on the battery rows 33.1 and 34.1, is not a menu but the back link to the form
    // that was open before the pop-up.
    const R rows[] = {
        {3, 1, mmd_CheckXTPassword, nullptr, 100, 181, -1, 1},
        {2, 1, mmd_CheckParaPassword, nullptr, 70, -1, 75, 1},
        {38, 1, mmd_CheckCopyPassword, nullptr, 60, -1, -1, 1},
        {39, 1, mmd_CheckDzPassword, nullptr, 41, -1, -1, 1},
        {36, 1, mmd_CheckSecValue, nullptr, 90, -1, -1, 1},
        {37, 1, mmd_CheckSecValue, nullptr, 41, -1, -1, 1},
        {41, 1, mmd_InitPubSetGroup, nullptr, 42, -1, 1, 55},
        {41, 2, mmd_InitBhSetGroup, nullptr, 44, -1, 1, 56},
        {41, 3, mmd_InitAzSetGroup, nullptr, 62, -1, 1, 67},
        {90, 1, mmd_InitPubSetGroup, nullptr, 91, -1, 1, 55},
        {90, 2, mmd_InitBhSetGroup, nullptr, 93, -1, 1, 56},
        {90, 3, mmd_InitAzSetGroup, nullptr, 95, -1, 1, 67},
        {181, 1, mmd_InitCstSetGroup, nullptr, 182, -1, 1, 187},
        {181, 2, mmd_ClearOperateSOE, nullptr, -1, -1, -1, 1},
        {181, 3, mmd_InitDefaultEquipSet, nullptr, -1, -1, -1, 1},
        {181, 4, mmd_InitSetGroup, nullptr, -1, -1, -1, -1},
        {46, 1, mmd_SavePubPassword2, nullptr, -1, 48, -1, -1},
        {47, 1, mmd_SaveBhPassword2, nullptr, -1, 49, -1, -1},
        {64, 1, mmd_SaveAzPassword2, nullptr, -1, 68, -1, -1},
        {72, 1, mmd_SaveParaPassword2, nullptr, -1, 76, -1, -1},
        {48, 1, mmd_SavePubSet, nullptr, 51, -1, 1, 50},
        {49, 1, mmd_SaveBhSet, nullptr, 52, -1, 1, 50},
        {68, 1, mmd_SaveAzSet, nullptr, 66, -1, 1, 65},
        {76, 1, mmd_SaveParaSet, nullptr, 74, -1, 1, 73},
        {184, 1, mmd_SaveCstSet, nullptr, 186, -1, -1, 185},
        {30, 5, mmd_initSection, nullptr, -1, -1, -1, -1},
        {25, 2, mmd_changesection, nullptr, 53, -1, -1, 1},
        {60, 2, mmd_copysection, nullptr, -1, -1, -1, 1},
        {188, 1, mmd_ChangeSetGroup, nullptr, -1, -1, -1, -1},
        {189, 1, mmd_SaveSetGroup, nullptr, 181, -1, -1, -1},
        {140, 3, mmd_SavePassWord, nullptr, -1, -1, -1, 1},
        {80, 1, mmd_GetEvent, nullptr, 81, -1, -1, 1},
        {80, 2, mmd_GetOpe, nullptr, 82, -1, -1, 1},
        {80, 3, mmd_GetVipEvent, nullptr, 83, -1, -1, 1},
        {80, 4, mmd_GetDebugEvent, nullptr, 84, -1, -1, 1},
        {81, 1, nullptr, mmd_GetNextEv, 81, 85, -1, -1},
        {82, 1, nullptr, mmd_GetNextOpe, 82, -1, -1, -1},
        {83, 1, nullptr, mmd_GetNextVip, 83, 85, -1, -1},
        {84, 1, nullptr, mmd_GetNextDebug, 84, 85, -1, -1},
        {142, 1, mmd_ClearSOE, nullptr, -1, -1, -1, 1},
        {30, 1, mmd_GetSetTime, nullptr, -1, -1, -1, -1},
        {31, 6, mmd_SetTime, nullptr, 31, -1, -1, 1},
        {101, 1, mmd_GetBoardDO, nullptr, 112, -1, -1, 1},
        {112, 1, mmd_TestHz, mmd_ChangeDoBoard, 112, -1, -1, 113},
        {101, 6, mmd_GetGooseKc, nullptr, -1, -1, -1, -1},
        {114, 1, mmd_GetRmtIndex, nullptr, -1, -1, -1, -1},
        {124, 1, mmd_GetRmtIndex, nullptr, -1, -1, -1, -1},
        {126, 1, mmd_GetRmtIndex, nullptr, -1, -1, -1, -1},
        {128, 1, mmd_GetRmtIndex, nullptr, -1, -1, -1, -1},
        {115, 1, mmd_GooseKcTest, nullptr, -1, -1, -1, -1},
        {115, 2, mmd_GooseKcTest, nullptr, -1, -1, -1, -1},
        {101, 3, mmd_BoardLedTest, nullptr, -1, -1, -1, -1},
        {101, 5, mmd_clearWarnStr, nullptr, -1, -1, -1, -1},
        {102, 1, nullptr, mmd_testKey, 101, -1, -1, -1},
        {101, 4, mmd_DIDOTest, nullptr, -1, -1, -1, 113},
        {101, 2, mmd_CheckRmtTbl, nullptr, 123, -1, -1, 1},
        {123, 1, mmd_GetRmtYX, nullptr, -1, -1, -1, -1},
        {123, 2, mmd_GetRmtYC, nullptr, -1, -1, -1, -1},
        {123, 3, mmd_GetRmtDD, nullptr, -1, -1, -1, -1},
        {125, 1, mmd_SendRmtYX, nullptr, -1, -1, -1, -1},
        {125, 2, mmd_SendRmtYX, nullptr, -1, -1, -1, -1},
        {127, 1, mmd_SendRmtYC, nullptr, -1, -1, -1, -1},
        {129, 1, mmd_SendRmtDD, nullptr, -1, -1, -1, -1},
        {138, 1, mmd_StartAutojust, nullptr, -1, -1, -1, 1},
        {135, 1, mmd_StartZljust1, nullptr, 136, -1, -1, 1},
        {136, 1, mmd_StartZljust2, nullptr, -1, -1, -1, 1},
        {137, 1, mmd_StartPowerAjust, nullptr, -1, -1, -1, 1},
        {133, 1, mmd_SaveAdjustValue, nullptr, 134, -1, -1, -1},
        {33, 1, mmd_BatActive, nullptr, 254, -1, -1, 1},
        {34, 1, mmd_BatActOff, nullptr, 254, -1, -1, 1},
        {35, 1, mmd_FA_Unlock, nullptr, -1, -1, -1, 1},
        {5, 1, mmd_GetInf, nullptr, -1, -1, -1, -1},
        {5, 2, mmd_GetFileInf, nullptr, 9, -1, -1, -1},
        {5, 3, mmd_GetDebugInf, nullptr, 8, -1, -1, -1},
        {5, 4, mmd_GetConfigInf, nullptr, 7, -1, -1, 1},
        {5, 5, mmd_GetGprsInf, nullptr, 11, -1, -1, -1},
        {5, 6, mmd_GetGooseInf, nullptr, 12, -1, -1, 1},
        {12, 1, nullptr, mmd_gooseKey, -1, 5, -1, -1},
        {11, 1, nullptr, mmd_GprsInfKey, -1, -1, -1, -1},
        {20, 1, mmd_GetFtuMea, nullptr, 21, -1, -1, -1},
        {10, 3, mmd_GetFtuMea, nullptr, 21, -1, -1, -1},
        {20, 2, mmd_GetFtuYX, nullptr, 22, -1, -1, 1},
        {20, 3, mmd_GetBoardYX, nullptr, 19, -1, -1, 1},
        {101, 7, mmd_GetBoardYX, nullptr, 111, -1, -1, 1},
        {19, 1, nullptr, mmd_ChangeYxBoard, -1, -1, -1, -1},
        {111, 1, nullptr, mmd_ChangeYxBoard, -1, -1, -1, -1},
        {20, 4, mmd_GetGoose, nullptr, 23, -1, -1, -1},
        {20, 5, mmd_GetFaStatus, nullptr, 26, -1, -1, -1},
        {10, 2, mmd_GetFunmodSet, nullptr, 28, -1, -1, -1},
        {179, 1, nullptr, mmd_mainimageKey, -1, -1, -1, -1},
    };
    for (const R& r : rows) {
        const MENU_FIELD_DEF* p = row(r.menu, r.field);
        ASSERT_NE(p, nullptr) << r.menu << "." << r.field;
        EXPECT_EQ(p->lnSetFuncAddr, r.set) << r.menu << "." << r.field;
        EXPECT_EQ(p->lnOnKeyFuncAddr, r.onkey) << r.menu << "." << r.field;
        const uint8_t got[4] = {p->cJmp0NextMenuNumber, p->cJmp1NextMenuNumber, p->cJmp2NextMenuNumber,
                                p->cJmp3NextMenuNumber};
        const int want[4] = {r.j0, r.j1, r.j2, r.j3};
        // The table stores 255 for a jump that leads nowhere, so -1 in the list is turned into 255
        // first; other targets, 254 included, are compared as they are.
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(got[j], want[j] < 0 ? 255 : want[j]) << r.menu << "." << r.field << " Jmp" << j;
    }
    // Values handed to the paired actions: close 1, open 0.
    EXPECT_EQ(row(115, 1)->lnMmUser, 1u);
    // Both rows of menu 115 call mmd_GooseKcTest and both rows of 125 call mmd_SendRmtYX, so
    // lnMmUser is what tells the two choices apart. Swapping the values would send the opposite
    // action.
    EXPECT_EQ(row(115, 2)->lnMmUser, 0u);
    EXPECT_EQ(row(125, 1)->lnMmUser, 1u);
    EXPECT_EQ(row(125, 2)->lnMmUser, 0u);
    EXPECT_EQ(row(101, 3)->lnMmUser, 0u);
    // The first five clock fields end their edit in place.
    for (int f = 1; f <= 5; ++f) {
        // Jmp0 points back at the row itself, so ending the edit of field 3 leaves the focus on
        // 31.3. Field 6, in the list above, is the one that calls mmd_SetTime.
        EXPECT_EQ(row(31, f)->lnSetFuncAddr, mmd_Jump0);
        EXPECT_EQ(row(31, f)->cJmp0NextMenuNumber, 31);
        EXPECT_EQ(row(31, f)->cJmp0NextFieldNumber, f);
    }
    // The main menu: its six rows' key handler and jumps; 运行工况 alone has Jmp3 20.1.
    for (int f = 1; f <= 6; ++f) {
        const MENU_FIELD_DEF* p = row(0, f);
        EXPECT_EQ(p->lnOnKeyFuncAddr, mmd_EnterMainMenu);
        // The two ways out of the main menu: 180 is the clock page, which Esc reaches when no
        // image is loaded, and 179 is the image page.
        EXPECT_EQ(p->cJmp0NextMenuNumber, 180);
        EXPECT_EQ(p->cJmp1NextMenuNumber, 179);
        EXPECT_EQ(p->cJmp3NextMenuNumber, f == 1 ? 20 : 255);
        EXPECT_EQ(p->cJmp3NextFieldNumber, f == 1 ? 1 : 255);
    }
    EXPECT_STREQ(row(0, 1)->lnFormatStringAddr, "运行工况");
}

// Every text the table draws fits the panel line and ends on a character
// boundary; settings pages and lists are laid out for the engine.
TEST_F(MenuTable, TextsFitTheLineAndListsHavePages)
{
    const int n = mmi_table_rows();
    for (int i = 0; i < n; ++i) {
        const MENU_FIELD_DEF& r = MenuFieldTable[i];
        // Head rows are left out, since sX is not a column there: menu 0 keeps the panel type 160
        // in it.
        if (r.lnFormatStringAddr && r.FieldNo != 0) {
            const std::string t = r.lnFormatStringAddr;
            // A byte from 0x80 up opens a two-byte character, so the walk steps by 2 there and by
            // 1 elsewhere. 运行工况 goes 2, 4, 6, 8 and stops at its size; a text of 8 bytes cut after
            // a first byte would step from 7 to 9.
            size_t j = 0;
            while (j < t.size()) j += (static_cast<uint8_t>(t[j]) >= 0x80) ? 2 : 1;
            EXPECT_EQ(j, t.size()) << int(r.MenuNo) << "." << int(r.FieldNo) << " splits a pair";
            // A format with % has a different length once it is filled in, so its width is not
            // judged here. A plain text of 8 bytes may start at column 12 at the latest, 12 + 8
            // being 20.
            if (t.find('%') == std::string::npos) {
                EXPECT_LE(r.sX + t.size(), 20u) << int(r.MenuNo) << "." << int(r.FieldNo) << " " << t;
            }
        }
        if (r.FieldNo != 0) {
            EXPECT_LT(r.sX, 20u) << int(r.MenuNo) << "." << int(r.FieldNo);
        }
        EXPECT_LT(r.sY, 160u) << int(r.MenuNo) << "." << int(r.FieldNo);
        const int kind = r.sAttrib >> 12 & 7;
        if (kind == MK_LIST && r.FieldNo != 0) {
            // A list row uses lnMmUser as its entries per page, which must lie between 1 and
            // DATA_FIELDS.
            EXPECT_GE(r.lnMmUser, 1u);
            EXPECT_LE(r.lnMmUser, static_cast<uint32_t>(DATA_FIELDS));
            EXPECT_NE(r.lnVariableAddr, nullptr);
            // Lines are 16 pixels high. The settings layout is reckoned with 9 lines whatever
            // lnMmUser says. A list starting at sY 16 with 9 lines ends at 16 + 144 = 160 and just
            // fits.
            const uint32_t last = (r.sAttrib & MA_SETLAYOUT) ? 9 : r.lnMmUser;
            EXPECT_LE(r.sY + 16 * last, 160u) << int(r.MenuNo) << "." << int(r.FieldNo) << " runs off the screen";
        }
    }
    // The settings pages: the value list (field 1) paged by the settings layout, the names beside it.
    for (int m : {43, 45, 63, 71, 183, 92, 94, 96}) {
        const MENU_FIELD_DEF* v = row(m, 1);
        EXPECT_TRUE(v->sAttrib & MA_SETLAYOUT) << m;
        // 92, 94 and 96 show the values without the edit mark; 43, 45, 63, 71 and 183 must have
        // it.
        EXPECT_EQ((v->sAttrib & MA_EDIT) != 0, m != 92 && m != 94 && m != 96) << m;
        EXPECT_EQ(v->lnVariableAddr, &g_tDataMenu1) << m;
    }
}

}  // namespace
