// Menu engine and the menu table's own consistency.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hmi_fmt.h"
#include "hmi_mmi_priv.h"
#include "hmi_page_priv.h"
#include "lcd_comm.h"
#include "run_stu.h"

namespace {

// Adds a key at the head of the 8-place key ring, which the engine empties from the tail; after
// place 7 the head goes back to 0. Equal head and tail mean empty, so at most seven keys can wait.
// The longest run queued here is five.
void push_key(uint8_t k)
{
    LCD_KEY_DEF& q = g_tLcdComm.tKey;
    q.keybuf[q.head] = k;
    q.head = static_cast<uint8_t>((q.head + 1) % 8);
}

// ---- the built-in table ----

TEST(HmiMenuTable, LinksHeadsAndTextsAreSound)
{
    mmi_use_table(nullptr, 0);
    int n = 0;
    const MENU_FIELD_DEF* rows = mmd_menu_rows(&n);
    ASSERT_GT(n, 0);
    EXPECT_EQ(MenuHeadTable[1].sMaxFieldSum, 0);
    EXPECT_EQ(MenuHeadTable[1].sMaxMenuNo, n);
    std::set<int> menus;
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        const MENU_FIELD_DEF& r = rows[i];
        menus.insert(r.MenuNo);
        // The start table must know the row's menu, and a row's place after that start must equal
        // its field number: with a start of 40, field 3 sits at row 43. That keeps a menu's rows
        // together and in order, head row first.
        const MENU_TABLE_DEF& s = MenuStartTable[r.MenuNo];
        ASSERT_GE(s.sMenuFieldStart, 0);
        EXPECT_EQ(r.FieldNo, i - s.sMenuFieldStart) << "menu " << int(r.MenuNo);
        const int kind = r.sAttrib >> 12 & 7;
        EXPECT_TRUE(kind == 0 || kind == 1 || kind == 6) << int(r.MenuNo) << "." << int(r.FieldNo);
        // Reads the ten links as twenty bytes in a row, menu then field, so the pairs must stay
        // adjacent from cUpNextMenuNumber on. The small table below fills them with one memset on
        // the same condition.
        const uint8_t* links = &r.cUpNextMenuNumber;
        for (int l = 0; l < 20; l += 2) {
            const uint8_t m = links[l], f = links[l + 1];
            // 255 is no link. 254 is the back link and must be 254 in both bytes; other numbers
            // must lead to a row that exists.
            if (m == 255) continue;
            if (m == 254) { EXPECT_EQ(f, 254); continue; }
            EXPECT_NE(mmi_GetFieldPointer(m, f), nullptr)
                << int(r.MenuNo) << "." << int(r.FieldNo) << " link " << l / 2 << " -> " << int(m) << "." << int(f);
        }
        // Texts fit the 20 columns and never end inside a GBK pair.
        if (r.lnFormatStringAddr && !std::strchr(r.lnFormatStringAddr, '%')) {
            const std::string t = r.lnFormatStringAddr;
            EXPECT_LE(t.size(), 20u) << t;
            size_t j = 0;
            while (j < t.size()) j += (static_cast<uint8_t>(t[j]) >= 0x80) ? 2 : 1;
            EXPECT_EQ(j, t.size());
        }
    }
    // Adding the field sums of the menus must give n again, so no row is counted twice or left
    // outside a menu.
    for (int m : menus) sum += MenuStartTable[m].sMenuFieldSum;
    EXPECT_EQ(sum, n);
    // Heads, pop-ups and titles as the forms need them.
    EXPECT_EQ(mmi_GetFieldPointer(0, 0)->sX, 160);
    EXPECT_STREQ(mmi_GetFieldPointer(0, 0)->lnFormatStringAddr, "<主 菜 单>");
    for (int m : {1, 2, 3}) EXPECT_TRUE(mmi_GetFieldPointer(static_cast<uint8_t>(m), 0)->sAttrib & MA_POPUP);
    for (int m : {0, 5, 20, 21, 179, 180}) EXPECT_FALSE(mmi_GetFieldPointer(static_cast<uint8_t>(m), 0)->sAttrib & MA_POPUP);
    EXPECT_EQ(mmi_GetFieldPointer(21, 0)->lnMmUser, 2u);
    EXPECT_EQ(mmi_GetFieldPointer(26, 0)->lnMmUser, 2u);
    EXPECT_EQ(mmi_GetFieldPointer(179, 0)->lnMmUser, 3u);
    // Named rows: the maintenance password and the main menu's jumps.
    const MENU_FIELD_DEF* xt = mmi_GetFieldPointer(3, 1);
    EXPECT_EQ(xt->cJmp0NextMenuNumber, 100);
    EXPECT_EQ(xt->cJmp1NextMenuNumber, 181);
    EXPECT_EQ(xt->cJmp3NextMenuNumber, 1);
    for (int f = 1; f <= 6; ++f) {
        const MENU_FIELD_DEF* r = mmi_GetFieldPointer(0, static_cast<uint8_t>(f));
        EXPECT_EQ(r->cJmp0NextMenuNumber, 180);
        EXPECT_EQ(r->cJmp1NextMenuNumber, 179);
        EXPECT_EQ(r->cJmp3NextMenuNumber, f == 1 ? 20 : 255);
    }
    // Every menu is reachable from menu 0 and every menu has a way back.
    std::set<int> seen{0};
    // Follows links from menu 0 with a work list. insert().second is true just for a new number,
    // so a menu is queued once and loops between forms end; 254 and 255 are not menus and are
    // passed over.
    std::vector<int> todo{0};
    while (!todo.empty()) {
        const int m = todo.back();
        todo.pop_back();
        for (int f = 0; f < MenuStartTable[m].sMenuFieldSum; ++f) {
            const uint8_t* links = &mmi_GetFieldPointer(static_cast<uint8_t>(m), static_cast<uint8_t>(f))->cUpNextMenuNumber;
            for (int l = 0; l < 20; l += 2)
                if (links[l] < 254 && seen.insert(links[l]).second) todo.push_back(links[l]);
        }
    }
    for (int m : menus) {
        // Menu 39 (the password before editing) is offered by no row.
        if (m != 39) EXPECT_TRUE(seen.count(m)) << "menu " << m << " unreachable";
        bool back = false;
        for (int f = 0; f < MenuStartTable[m].sMenuFieldSum; ++f) {
            const MENU_FIELD_DEF* r = mmi_GetFieldPointer(static_cast<uint8_t>(m), static_cast<uint8_t>(f));
            if (r->cEscNextMenuNumber != 255 || r->cJmp0NextMenuNumber != 255 || r->cJmp1NextMenuNumber != 255) back = true;
            if (((r->sAttrib >> 12) & 7) == 1) {
                if (f == 1) EXPECT_GE(r->lnMmUser, 1u) << "menu " << m;
            }
        }
        EXPECT_TRUE(back) << "menu " << m << " has no way back";
    }
}

// ---- the engine on a small table ----

int g_set_calls = 0, g_set_value = -1, g_ontime = 0, g_onkey_result = 0;
// Counts the calls and keeps the first argument, which the edit test expects to be 0, the lnMmUser
// of row 0.1.
int set_cb(int v, int) { ++g_set_calls; g_set_value = v; return 0; }
int ontime_cb(void) { ++g_ontime; return 0; }
int onkey_cb(int) { return g_onkey_result; }
uint16_t g_edit = 5;
DATA_MENU_DEF g_list;
int g_renews = 0;
int renew_cb(void) { ++g_renews; return mmd_RenewDataMenu(&g_list); }
// Writes the entry number as the text, so a test can read which entry a page slot holds.
int value_cb(int row, DATA_FIELD_DEF* f) { f->pData = nullptr; std::snprintf(f->FmtStr, sizeof f->FmtStr, "E%d", row); return 0; }

// Four menus: 0 has an editable row and a row with a key function, 1 is a list with a timer, 2 and
// 3 are pop-ups, the first leading to the second. The order counts, as ListPagingAndTimer changes
// the head row of menu 1 through t[3].
std::vector<MENU_FIELD_DEF> small_table()
{
    auto mk = [](uint8_t m, uint8_t f, uint16_t a) {
        MENU_FIELD_DEF r{};
        // Sets the ten links to 255, no link, since a zeroed pair would mean menu 0, field 0.
        std::memset(&r.cUpNextMenuNumber, 255, 20);
        r.MenuNo = m;
        r.FieldNo = f;
        r.sAttrib = a;
        r.lnMmUser = MM_NO_TIMER;
        return r;
    };
    std::vector<MENU_FIELD_DEF> t;
    auto h0 = mk(0, 0, 0); h0.sX = 160; t.push_back(h0);
    auto r01 = mk(0, 1, MA_FOCUS | MA_EDIT); r01.lnFormatStringAddr = "%*02hu"; r01.lnVariableAddr = &g_edit;
    r01.lnSetFuncAddr = set_cb; r01.cEscNextMenuNumber = 2; r01.cEscNextFieldNumber = 1; r01.lnMmUser = 0;
    r01.cDownNextMenuNumber = 0; r01.cDownNextFieldNumber = 2; t.push_back(r01);
    auto r02 = mk(0, 2, MA_FOCUS); r02.lnFormatStringAddr = "B"; r02.lnOnKeyFuncAddr = onkey_cb;
    // The Enter link and Jmp1 lead to different menus, 1 and 3, so a test can tell which of them a
    // key took.
    r02.cJmp1NextMenuNumber = 3; r02.cJmp1NextFieldNumber = 1; r02.cEnterNextMenuNumber = 1; r02.cEnterNextFieldNumber = 1;
    t.push_back(r02);
    auto h1 = mk(1, 0, 0); h1.lnMmUser = 1; h1.lnOnTimeFuncAddr = ontime_cb; t.push_back(h1);
    auto r11 = mk(1, 1, MA_FOCUS | (MK_LIST << 12)); r11.lnVariableAddr = &g_list; r11.lnMmUser = 10;
    r11.cEscNextMenuNumber = 0; r11.cEscNextFieldNumber = 1; t.push_back(r11);
    auto h2 = mk(2, 0, MA_POPUP); t.push_back(h2);
    auto r21 = mk(2, 1, MA_FOCUS); r21.lnFormatStringAddr = "P"; r21.cEnterNextMenuNumber = 3; r21.cEnterNextFieldNumber = 1;
    // 254.254 is the back link: Esc returns to the plain form that was open before the pop-ups.
    r21.cEscNextMenuNumber = 254; r21.cEscNextFieldNumber = 254; t.push_back(r21);
    auto h3 = mk(3, 0, MA_POPUP); t.push_back(h3);
    auto r31 = mk(3, 1, MA_FOCUS); r31.lnFormatStringAddr = "Q"; r31.cEscNextMenuNumber = 254; r31.cEscNextFieldNumber = 254;
    t.push_back(r31);
    return t;
}

class HmiEngine : public ::testing::Test {
protected:
    // The engine reads these rows in place, as the timer test shows by changing t[3] after set-up.
    // The vector must therefore outlive their use, and TearDown switches back to the built-in
    // table before it is destroyed.
    std::vector<MENU_FIELD_DEF> t = small_table();
    void SetUp() override
    {
        mmi_use_table(t.data(), static_cast<int>(t.size()));
        std::memset(&g_tLcdComm.tKey, 0, sizeof g_tLcdComm.tKey);
        g_set_calls = 0; g_ontime = 0; g_onkey_result = 0; g_edit = 5;
        g_tScreen = {};
        mmi_ScreenInit();
    }
    void TearDown() override { mmi_use_table(nullptr, 0); }
    void step(uint8_t k) { push_key(k); mmi_Menu_Task(); }
};

TEST_F(HmiEngine, EnterEditsAndSecondEnterCallsSetFunc)
{
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    EXPECT_EQ(mmi_GetFieldPointer(0, 0)->sX, 160);
    mmi_get_lcd_type();
    EXPECT_EQ(g_tScreen.lcd_type, 160);
    step(1);
    EXPECT_EQ(g_bModify, 1);
    EXPECT_EQ(g_set_calls, 0);
    step(6);   // to the second digit
    step(7);   // 5 -> 6
    step(1);
    EXPECT_EQ(g_bModify, 0);
    EXPECT_EQ(g_set_calls, 1);
    EXPECT_EQ(g_edit, 6);
    EXPECT_EQ(g_set_value, 0);
}

int g_pops = 0;
int pop_first(void) { return g_pops > 0 ? (--g_pops, 1) : 0; }

// Keys queued between two engine runs all act, oldest first, in the one run; a
// new event popping up takes and loses the key of its step only. (The small
// table has no event page, so the pop-up lands on the main menu's field 1.)
TEST_F(HmiEngine, QueuedKeysAllActInOneRunButThePopUpsKey)
{
    struct Case { const char* name; int pops; std::vector<uint8_t> keys; };
    const Case cases[] = {
        {"edit, right, +, take", 0, {1, 6, 7, 1}},
        {"pop-up loses the first Enter only", 1, {1, 1, 6, 7, 1}},
    };
    for (const Case& c : cases) {
        // Runs the set-up again for each case, since the first leaves g_edit at 6 and one call
        // counted.
        SetUp();
        g_pops = c.pops;
        // mmi_auto_soe is the engine's hook for new events; it is set for this one run and put
        // back at once. In the second case the pop-up uses up the first Enter, and 1, 6, 7, 1 then
        // turn 05 into 06.
        mmi_auto_soe = pop_first;
        for (uint8_t k : c.keys) push_key(k);
        mmi_Menu_Task();
        mmi_auto_soe = CheckAutoSOE;
        EXPECT_EQ(g_tLcdComm.tKey.head, g_tLcdComm.tKey.tail) << c.name;
        EXPECT_EQ(g_bModify, 0) << c.name;
        EXPECT_EQ(g_set_calls, 1) << c.name;
        EXPECT_EQ(g_edit, 6) << c.name;
    }
}

TEST_F(HmiEngine, EscToAnotherFormDropsTheEdit)
{
    step(1);
    step(6);
    step(7);
    step(2);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 2);
    EXPECT_EQ(g_bModify, 0);
    // The digit had been raised to 6 in the edit; the variable is written when the second Enter
    // ends it, so it still holds 5.
    EXPECT_EQ(g_edit, 5);
}

TEST_F(HmiEngine, PopupFromPopupReturnsToLastPlainForm)
{
    step(2);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 2);
    step(1);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 3);
    // The way was 0.1, 2.1, 3.1: going back skips pop-up 2, because what is remembered is the last
    // plain form.
    step(2);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 1);
    step(2);   // back link with nothing remembered from a plain form: main menu
    mmi_FormsInit(254, 254);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    mmi_FormsInit(200, 1);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 1);
}

TEST_F(HmiEngine, OnKeyThreeJumpsToJmp1Only)
{
    step(4);
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 2);
    g_onkey_result = 3;
    step(1);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 3);   // not the Enter link (menu 1)
}

TEST_F(HmiEngine, ListPagingAndTimer)
{
    mmd_initDataMenu(&g_list, 23, renew_cb, value_cb, 1);
    mmi_FormsInit(1, 1);
    EXPECT_EQ(g_list.sScreenNum, 10);
    g_renews = 0;
    step(3);   // Up on 0 -> 22, last page
    EXPECT_EQ(g_list.sFocusIndex, 22);
    // Entry 22 is on page 22 / 10 + 1 = 3, at slot 22 - 20 = 2 of that page.
    EXPECT_EQ(m_CurrentScreen, 3);
    EXPECT_STREQ(g_list.tDataFields[2].FmtStr, "E22");
    step(4);   // Down on 22 -> 0, first page
    EXPECT_EQ(g_list.sFocusIndex, 0);
    EXPECT_EQ(m_CurrentScreen, 1);
    EXPECT_EQ(g_renews, 2);
    // The last page shows 3 lines: drawn lines counted on a refresh.
    g_list.sFocusIndex = 20;
    mmd_RenewDataMenu(&g_list);
    // Empties the output ring first, so what lies between tail and head after the redraw is the
    // lines just drawn, entries 20 to 22.
    g_tLcdComm.tContinue.head = g_tLcdComm.tContinue.tail = 0;
    mmi_FreshScreen(1, 1);
    int lines = 0;
    for (int i = g_tLcdComm.tContinue.tail; i != g_tLcdComm.tContinue.head; i = (i + 1) % 128) ++lines;
    EXPECT_EQ(lines, 3);
    // Period 1: every second pass.
    mmi_FormsInit(1, 1);
    g_ontime = 0;
    for (int i = 0; i < 10; ++i) mmi_Menu_Task();
    EXPECT_EQ(g_ontime, 5);
    // Without a period the callback must stay quiet although its address is still in the row.
    t[3].lnMmUser = MM_NO_TIMER;
    mmi_FormsInit(1, 1);
    g_ontime = 0;
    for (int i = 0; i < 10; ++i) mmi_Menu_Task();
    EXPECT_EQ(g_ontime, 0);
}

TEST_F(HmiEngine, PanelSwitchKeysFollowRemoteMode)
{
    // With yf at 1 key 10 is ignored. With yf at 0 it sets mb_yuk, which arms the panel for one
    // operation: key 11 uses it up while setting mb_hz, so key 12 afterwards finds it at 0 and
    // does nothing.
    g_run_stu.yf = 1;
    g_run_stu.mb_yuk = 0;
    step(10);
    EXPECT_EQ(g_run_stu.mb_yuk, 0);
    g_run_stu.yf = 0;
    step(10);
    EXPECT_EQ(g_run_stu.mb_yuk, 1);
    g_run_stu.mb_hz = 0;
    step(11);
    EXPECT_EQ(g_run_stu.mb_yuk, 0);
    EXPECT_EQ(g_run_stu.mb_hz, 1);
    g_run_stu.mb_fz = 0;
    step(12);   // not armed
    EXPECT_EQ(g_run_stu.mb_fz, 0);
    g_run_stu.mb_hz = 0;
}

}  // namespace
