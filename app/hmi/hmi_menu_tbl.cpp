// hmi_menu_tbl.cpp — the readable source of the panel's menu table. Each menu
// is written as its head row and its field rows; the rows are turned into the
// table the engine runs (field rows in menu order, the start and sum tables
// are derived from them). Links are written L(menu, field); N is no link and
// BACK leads to the form remembered when the current pop-up opened.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "hmi_mmi_priv.h"
#include "hmi_page_live_priv.h"
#include "hmi_page_priv.h"
#include "hmi_evt.h"
#include "hmi_set_priv.h"
#include "hmi_test.h"
#include "hmi_menu_cfg.h"
#include "run_set.h"

namespace {

// Builds the whole menu table in memory on the first call of mmd_menu_rows and hands out a pointer
// to it. build() drives one Builder: head() opens a menu and restarts the field count, and the
// helpers that follow append rows, which take their field numbers from the order of the calls.
// Links name their target by menu and field number, so a row put in front of others shifts what
// existing links reach. Rows hold only pointers to texts, variables and callbacks; the values
// shown live in shared globals such as m_WarningStr, m_errInf and g_tDataMenu1.
struct Link { uint8_t m, f; };
// Both marks use numbers no menu here has: the highest is 189, so new menus must stay below 254.
constexpr Link N{255, 255};
constexpr Link BACK{254, 254};
constexpr Link L(uint8_t m, uint8_t f) { return Link{m, f}; }

struct Keys {
    Link up = N, down = N, left = N, right = N, enter = N, esc = N, j0 = N, j1 = N, j2 = N, j3 = N;
};

using SetFn = int (*)(int, int);
using KeyFn = int (*)(int);
using TimeFn = int (*)(void);

// One entry of a vertical menu: its text (or format and variable), where Enter
// leads, its callbacks and its jump targets.
struct Item {
    // Only the pointer is kept in the table, so the text must live as long as the program; string
    // literals and static arrays do.
    const char* text = nullptr;
    Link enter = N;
    SetFn set = nullptr;
    Link j0 = N, j1 = N, j2 = N, j3 = N;
    // Stored in lnMmUser; the test forms use it to tell 合 (1) from 分 (0) with one callback.
    uint32_t user = 0;
    KeyFn onkey = nullptr;
    uint16_t attrib = MA_FOCUS;
    // Must fit the format in text: %*2hu needs a uint16_t, %s a character buffer.
    void* var = nullptr;
};

// The list row of a list menu (field 1): `lines` entries per page from pixel row y.
struct ListRow {
    // Lists share g_tDataMenu1 unless another is named; the fault values of a record name
    // g_tDataMenu2.
    DATA_MENU_DEF* list = &g_tDataMenu1;
    uint16_t y = 20;
    // Travels to the row in lnMmUser, the same member that holds the timer period in a head row
    // and the user value in an entry.
    uint32_t lines = 8;
    Link esc = N;
    uint16_t attrib = 0;
    SetFn set = nullptr;
    KeyFn onkey = nullptr;
    Link enter = N, j0 = N, j1 = N, j2 = N, j3 = N;
};

// An entry given EDIT replaces the default MA_FOCUS, so the focus bit has to be part of it.
constexpr uint16_t EDIT = MA_FOCUS | MA_EDIT | MA_EDITMARK;
// The kind of a row sits in the top four of the 16 attribute bits, so flags combined with it must
// keep out of those bits.
constexpr uint16_t LIST = static_cast<uint16_t>(MK_LIST << 12);

// Collects the rows of all menus in one vector. menu and field describe the row appended last, so
// head() has to run before the rows of a menu, and calls must not mix two menus.
struct Builder {
    std::vector<MENU_FIELD_DEF> rows;
    uint8_t menu = 0, field = 0;

    static void set_links(MENU_FIELD_DEF& r, const Keys& k)
    {
        r.cUpNextMenuNumber = k.up.m; r.cUpNextFieldNumber = k.up.f;
        r.cDownNextMenuNumber = k.down.m; r.cDownNextFieldNumber = k.down.f;
        r.cLeftNextMenuNumber = k.left.m; r.cLeftNextFieldNumber = k.left.f;
        r.cRightNextMenuNumber = k.right.m; r.cRightNextFieldNumber = k.right.f;
        r.cEnterNextMenuNumber = k.enter.m; r.cEnterNextFieldNumber = k.enter.f;
        r.cEscNextMenuNumber = k.esc.m; r.cEscNextFieldNumber = k.esc.f;
        r.cJmp0NextMenuNumber = k.j0.m; r.cJmp0NextFieldNumber = k.j0.f;
        r.cJmp1NextMenuNumber = k.j1.m; r.cJmp1NextFieldNumber = k.j1.f;
        r.cJmp2NextMenuNumber = k.j2.m; r.cJmp2NextFieldNumber = k.j2.f;
        r.cJmp3NextMenuNumber = k.j3.m; r.cJmp3NextFieldNumber = k.j3.f;
    }
    // The head row (field 0): the title, the pop-up mark and the form's timer.
    void head(uint8_t m, const char* title, bool popup, uint32_t period = MM_NO_TIMER, TimeFn ontime = nullptr,
              uint16_t sx = 0)
    {
        // From here on row() files its rows under m; the count restarts at 0 so that the first row
        // after the head becomes field 1.
        menu = m;
        field = 0;
        MENU_FIELD_DEF r{};
        r.MenuNo = m;
        r.FieldNo = 0;
        r.sAttrib = popup ? MA_POPUP : 0;
        r.sX = sx;
        set_links(r, Keys{});
        r.lnFormatStringAddr = title;
        r.lnOnTimeFuncAddr = ontime;
        // In a head row this member is the timer period: 1 runs ontime at every second pass, 2 at
        // every third.
        r.lnMmUser = period;
        rows.push_back(r);
    }
    MENU_FIELD_DEF& row(uint16_t attrib, uint16_t x, uint16_t y, const char* fmt, void* var, const Keys& k,
                        SetFn set = nullptr, KeyFn onkey = nullptr, uint32_t user = 0)
    {
        MENU_FIELD_DEF r{};
        r.MenuNo = menu;
        // Pre-increment keeps 0 for the head. Focusable rows are added before titles and labels,
        // so that links such as L(30, 1) meet them.
        r.FieldNo = ++field;
        r.sAttrib = attrib;
        r.sX = x;
        r.sY = y;
        set_links(r, k);
        r.lnFormatStringAddr = fmt;
        r.lnVariableAddr = var;
        r.lnSetFuncAddr = set;
        r.lnOnKeyFuncAddr = onkey;
        r.lnMmUser = user;
        rows.push_back(r);
        // The reference holds only until the next append, since the vector may move its rows.
        return rows.back();
    }
    // A text drawn when the form is set up (and again on the link's redraw request).
    void label(uint16_t x, uint16_t y, const char* fmt, void* var = nullptr) { row(0, x, y, fmt, var, Keys{}); }
    // A text whose value changes while the form is shown: redrawn at every refresh.
    void live(uint16_t x, uint16_t y, const char* fmt, void* var) { row(MA_FRESH, x, y, fmt, var, Keys{}); }
    // The form's title on the top line, centred.
    void title(const char* t)
    {
        // The line is taken as 20 columns and a byte as one column: 12 bytes start at column 4, 13
        // at 3, and 20 or more at 0.
        const size_t n = std::strlen(t);
        label(static_cast<uint16_t>(n < 20 ? (20 - n) / 2 : 0), 0, t);
    }
    // A vertical menu of entries from pixel row y0, dy apart: Up and Down move
    // between them with wrap, Esc leads to `esc`.
    void items(uint16_t x, uint16_t y0, uint16_t dy, Link esc, std::initializer_list<Item> list)
    {
        const int n = static_cast<int>(list.size());
        // Taken before any row is added, because row() advances field and the links need the
        // number of the first entry.
        const uint8_t first = static_cast<uint8_t>(field + 1);
        int i = 0;
        for (const Item& it : list) {
            Keys k;
            // Adding n - 1 steps back without going negative: with six entries the first, i = 0,
            // gets first + 5 for Up. A single entry leads to itself both ways.
            k.up = L(menu, static_cast<uint8_t>(first + (i + n - 1) % n));
            k.down = L(menu, static_cast<uint8_t>(first + (i + 1) % n));
            k.esc = esc;
            k.enter = it.enter;
            k.j0 = it.j0;
            k.j1 = it.j1;
            k.j2 = it.j2;
            k.j3 = it.j3;
            // Entry i lies at y0 + dy * i, so 20 with a step of 18 gives 20, 38, 56; dy has no
            // effect on a single entry, which is why 0 appears there.
            row(it.attrib, x, static_cast<uint16_t>(y0 + dy * i), it.text, it.var, k, it.set, it.onkey, it.user);
            ++i;
        }
    }
    void list(const ListRow& l)
    {
        Keys k;
        k.esc = l.esc;
        k.enter = l.enter;
        k.j0 = l.j0;
        k.j1 = l.j1;
        k.j2 = l.j2;
        k.j3 = l.j3;
        // The list object goes in as the row's variable and the format is null, as the row holds
        // no text of its own.
        row(static_cast<uint16_t>(MA_FOCUS | LIST | l.attrib), 0, l.y, nullptr, l.list, k, l.set, l.onkey, l.lines);
    }
    // The page counter "cur/num>" of a list menu's title line.
    void pages(uint16_t x)
    {
        // Two live rows, because page and total are separate variables. The second closes the
        // bracket, so titles beside it are written without one, as in "<测量值".
        live(x, 0, "%*2hu", &m_CurrentScreen);
        live(static_cast<uint16_t>(x + 2), 0, "/%*2hu>", &m_ScreenNum);
    }
    // A settings page: the value list (field 1, paged by the settings layout)
    // and the name lines beside it; the title shows the group and the row count.
    void settings(Link esc, KeyFn onkey, bool edit, SetFn enter_set = nullptr)
    {
        // y 16 and 9 lines here must equal the numbers of the name row below, or names and values
        // would no longer stand side by side.
        ListRow v;
        v.y = 16;
        v.lines = 9;
        v.esc = esc;
        v.attrib = static_cast<uint16_t>(MA_SETLAYOUT | (edit ? MA_EDIT | MA_EDITMARK : 0));
        v.onkey = onkey;
        v.set = enter_set;
        list(v);
        // Without MA_FOCUS and links: it only accompanies field 1, drawing from g_tExtraMenu while
        // the values come from g_tDataMenu1.
        row(static_cast<uint16_t>(MA_FRESH | MA_SETLAYOUT | LIST), 0, 16, nullptr, &g_tExtraMenu, Keys{}, nullptr,
            nullptr, 9);
        live(0, 0, "<%s>", m_equipstr);
        live(15, 0, "[%*2hu]", &m_ScreenNum);
    }
    // A message form: the message line and a way back on Enter and Esc.
    void message(Link back, const char* heading, SetFn set = nullptr, void* text = m_WarningStr)
    {
        // Enter and Esc share one target, so the form is left the same way with either key.
        // MA_FRESH lets a text written to the buffer after the form opened still appear.
        Keys k;
        k.enter = back;
        k.esc = back;
        row(MA_FOCUS | MA_FRESH, 0, 60, "%s", text, k, set);
        label(0, 0, heading);
        label(2, 120, "按确认键返回");
    }
};

std::vector<MENU_FIELD_DEF> build()
{
    // One builder takes all menus in turn; the call order may leave numeric order, since the rows
    // are sorted at the end.
    Builder b;
    // ---- main menu, running state, device information ----
    // 0: the main menu. Its head row carries the panel type in sX.
    b.head(0, "<主 菜 单>", false, 9, mmd_FreshTime, 160);
    {
        // t and enter run in step. The first entry has no Enter link: its target, menu 20, stands
        // in j3 and is left to mmd_EnterMainMenu.
        static const char* const t[6] = {"运行工况", "参数设置", "运行管理", "记录查询", "系统维护", "装置信息"};
        static const Link enter[6] = {N, L(2, 1), L(30, 1), L(80, 1), L(3, 1), L(5, 1)};
        const uint8_t first = static_cast<uint8_t>(b.field + 1);
        for (int i = 0; i < 6; ++i) {
            Keys k;
            k.up = L(0, static_cast<uint8_t>(first + (i + 5) % 6));
            k.down = L(0, static_cast<uint8_t>(first + (i + 1) % 6));
            k.enter = enter[i];
            k.j0 = L(180, 1);
            k.j1 = L(179, 1);
            k.j3 = i == 0 ? L(20, 1) : N;
            b.row(MA_FOCUS, 6, static_cast<uint16_t>(20 + 18 * i), t[i], nullptr, k, nullptr, mmd_EnterMainMenu);
        }
        b.title("<主 菜 单>");
        // The century is fixed text, so m_ShowTime.year holds two digits.
        b.live(1, 132, "20%*2hu", &m_ShowTime.year);
        b.live(5, 132, "-%*2hu", &m_ShowTime.month);
        b.live(8, 132, "-%*2hu", &m_ShowTime.day);
        b.live(12, 132, "%*2hu", &m_ShowTime.hour);
        b.live(14, 132, ":%*2hu", &m_ShowTime.minute);
        b.live(17, 132, ":%*2hu", &m_ShowTime.second);
    }
    // 1: the message form.
    b.head(1, "信息提示:", true);
    // Many forms name this one as a target, so it cannot hold a fixed way back and uses BACK.
    b.message(BACK, "信息提示:");
    // 2: settings, behind the level-1 password: the device-parameter groups.
    b.head(2, "<参数设置>", true);
    // j0 opens the parameter groups, j2 the default page 75 and j3 the message form. The setting
    // tables of menu 41 use j2 and j3 the other way round.
    b.items(9, 64, 20, BACK,
            {{.text = "%s", .set = mmd_CheckParaPassword, .j0 = L(70, 1), .j2 = L(75, 1), .j3 = L(1, 1),
              .attrib = EDIT, .var = m_strPassword}});
    b.title("<参数设置>");
    b.label(2, 64, "密码:");
    // 3: maintenance, behind the maintenance password.
    b.head(3, "<系统维护>", true);
    // Same entry form as menu 2 with two ways in: j0 to maintenance, j1 to the internal settings.
    b.items(9, 64, 20, BACK,
            {{.text = "%s", .set = mmd_CheckXTPassword, .j0 = L(100, 1), .j1 = L(181, 1), .j3 = L(1, 1),
              .attrib = EDIT, .var = m_strPassword}});
    b.title("<系统维护>");
    b.label(2, 64, "密码:");
    // 5: device information.
    b.head(5, "<装置信息>", false);
    // The order of the entries is fixed by the forms they open, whose Esc names the entry: 9
    // returns to L(5, 2), 8 to L(5, 3), 7 to L(5, 4).
    b.items(6, 20, 18, L(0, 6),
            {{.text = "版本信息", .enter = L(6, 1), .set = mmd_GetInf},
             {.text = "配置信息", .set = mmd_GetFileInf, .j0 = L(9, 1)},
             {.text = "调试信息", .set = mmd_GetDebugInf, .j0 = L(8, 1)},
             {.text = "故障信息", .set = mmd_GetConfigInf, .j0 = L(7, 1), .j3 = L(1, 1)},
             {.text = "GPRS信息", .set = mmd_GetGprsInf, .j0 = L(11, 1)},
             {.text = "goose信息", .set = mmd_GetGooseInf, .j0 = L(12, 1), .j3 = L(1, 1)}});
    b.title("<装置信息>");
    // 6: version.
    b.head(6, "<版本信息>", false);
    {
        Keys k;
        k.esc = L(5, 1);
        k.enter = L(5, 1);
        b.row(MA_FRESH, 0, 24, "型号:%s", m_equipstr, k);
        b.title("<版本信息>");
        // The lines from here on borrow shared buffers: m_errInf also carries the range error of
        // the save forms and m_WarningStr the message text, so their content holds only until
        // another callback writes them.
        b.live(0, 44, "CRC :%s", m_errInf);
        b.live(0, 64, "版本:%s", m_set_inf);
        b.label(0, 84, "生成日期:");
        b.live(0, 104, "%s", m_WarningStr);
    }
    // 7: the raised errors; 8: debug information; 9: configuration information.
    b.head(7, "<故障信息", false);
    // Menus 7, 8 and 9 show the same g_tDataMenu1, so it must be filled anew before each is
    // entered; that is the place of the callbacks in menu 5.
    b.list({.y = 20, .lines = 8, .esc = L(5, 4)});
    b.label(0, 0, "<故障信息");
    b.pages(13);
    b.head(8, "<调试信息>", false);
    b.list({.y = 20, .lines = 7, .esc = L(5, 3)});
    b.title("<调试信息>");
    b.head(9, "<配置信息>", false);
    b.list({.y = 20, .lines = 7, .esc = L(5, 2)});
    b.title("<配置信息>");
    // 10: the running state's second page.
    b.head(10, "<运行工况>", false);
    // A continuation of menu 20, so Esc returns to its sixth entry and not to the main menu.
    b.items(5, 30, 24, L(20, 6),
            {{.text = "自动化统计", .enter = L(27, 1)},
             {.text = "功能模块配置", .set = mmd_GetFunmodSet, .j0 = L(28, 1)},
             {.text = "测 量 值", .set = mmd_GetFtuMea, .j0 = L(21, 1)}});
    b.title("<运行工况>");
    // 11: the wireless-modem report (every second pass); 12: GOOSE start-up messages.
    b.head(11, "<GPRS信息", false, 1, mmd_AuotGprsInf);
    // Three lines only, which leaves room for the prompt at y 76. Enter is handled by
    // mmd_GprsInfKey, as the row has no Enter link.
    b.list({.y = 20, .lines = 3, .esc = L(5, 5), .onkey = mmd_GprsInfKey});
    b.label(0, 0, "<GPRS信息");
    b.pages(13);
    b.label(0, 76, "按确认键刷新");
    b.head(12, "<goose信息>", false);
    b.list({.y = 16, .lines = 9, .esc = L(5, 6), .onkey = mmd_gooseKey, .j1 = L(5, 6)});
    b.title("<goose信息>");
    // 19: the inputs of one board (live).
    b.head(19, "<板卡%*2hu遥信>", false, 2, mmd_RenewBoardYX);
    // The list starts at 36 to leave the line at 18 for the column numbers. Menu 111 is the same
    // form with a different way back.
    b.list({.y = 36, .lines = 3, .esc = L(20, 3), .onkey = mmd_ChangeYxBoard});
    // The title is a live row, because the board number in g_sw_index can change while the form
    // stays open.
    b.live(2, 0, "<板卡%*2hu遥信>", &g_sw_index);
    b.label(0, 18, " 1 2 3 4 5 6 7 8 910");
    // 20: the running state.
    b.head(20, "<运行工况>", false);
    // The numbers of these entries are the Esc targets of menus 21, 22, 19, 23, 26 and 10, in that
    // order.
    b.items(5, 20, 20, L(0, 1),
            {{.text = "测 量 值", .set = mmd_GetFtuMea, .j0 = L(21, 1)},
             {.text = "开关遥信", .set = mmd_GetFtuYX, .j0 = L(22, 1), .j3 = L(1, 1)},
             {.text = "板卡遥信", .set = mmd_GetBoardYX, .j0 = L(19, 1), .j3 = L(1, 1)},
             {.text = "GOOSE开入", .set = mmd_GetGoose, .j0 = L(23, 1)},
             {.text = "自动化状态", .set = mmd_GetFaStatus, .j0 = L(26, 1)},
             {.text = "更多工况", .enter = L(10, 1)}});
    b.title("<运行工况>");
    // 21: measurements; 22: inputs; 23: GOOSE inputs (live, every third pass).
    b.head(21, "<测量值", false, 2, mmd_RenewFtuMea);
    b.list({.y = 20, .lines = 8, .esc = L(20, 1)});
    b.label(0, 0, "<测量值");
    b.pages(13);
    b.head(22, "<遥信值", false, 2, mmd_RenewFtuYX);
    b.list({.y = 20, .lines = 8, .esc = L(20, 2)});
    b.label(0, 0, "<遥信值");
    b.pages(13);
    b.head(23, "<goose开入", false, 2, mmd_RenewGoose);
    b.list({.y = 20, .lines = 8, .esc = L(20, 4)});
    b.label(0, 0, "<goose开入");
    b.pages(13);
    // 25: switching the running setting area.
    b.head(25, "<切换定值区>", false);
    // The first entry only edits m_dstsection; nothing is switched before the second runs
    // mmd_changesection.
    b.items(2, 60, 24, L(30, 5),
            {{.text = "目标区号:%*2hu", .attrib = EDIT, .var = &m_dstsection},
             {.text = "切换", .set = mmd_changesection, .j0 = L(53, 1), .j3 = L(1, 1)}});
    b.title("<切换定值区>");
    b.live(2, 30, "运行区号:%*2hu", &m_srcsection);
    // 26: automation status; 27: automation statistics; 28: function modules.
    b.head(26, "<自动化状态", false, 2, mmd_RenewFAStatus);
    b.list({.y = 24, .lines = 7, .esc = L(20, 5)});
    b.label(0, 0, "<自动化状态>");
    b.head(27, "<自动化统计>", false);
    {
        Keys k;
        k.esc = L(10, 1);
        k.enter = L(10, 1);
        b.row(MA_FOCUS, 2, 60, "无统计信息", nullptr, k);
        b.title("<自动化统计>");
    }
    b.head(28, "<功能模块配置", false, 2, mmd_RenewFunmodSet);
    b.list({.y = 24, .lines = 7, .esc = L(10, 2)});
    b.label(0, 0, "<功能模块配置");

    // ---- operation management ----
    b.head(30, "<运行管理>", false);
    // Menu 143 is opened from here and from menu 100; as a pop-up with BACK it can return to
    // either.
    b.items(5, 20, 20, L(0, 3),
            {{.text = "时间设置", .enter = L(31, 1), .set = mmd_GetSetTime},
             {.text = "电池管理", .enter = L(32, 1)},
             {.text = "FA解锁", .enter = L(35, 1)},
             {.text = "定值管理", .enter = L(40, 1)},
             {.text = "切换定值区", .enter = L(25, 1), .set = mmd_initSection},
             {.text = "合格率清零", .enter = L(143, 1)}});
    b.title("<运行管理>");
    // 31: the clock setting: each field ends its edit in place, the seconds set the clock.
    b.head(31, "<时间设置>", false);
    {
        static const char* const f[6] = {"20%*2hu年", "%*2hu月", "%*2hu日", "%*2hu时", "%*2hu分", "%*2hu秒"};
        uint16_t* const v[6] = {&m_SetTime.year, &m_SetTime.month, &m_SetTime.day,
                                &m_SetTime.hour, &m_SetTime.minute, &m_SetTime.second};
        static const uint16_t x[6] = {2, 9, 14, 2, 7, 12};
        static const uint16_t y[6] = {50, 50, 50, 80, 80, 80};
        for (int i = 0; i < 6; ++i) {
            Keys k;
            // The fields lie on two rows of three, so Left and Right run through all six as one
            // ring, from year back to seconds; Up and Down copy them.
            k.left = L(31, static_cast<uint8_t>(1 + (i + 5) % 6));
            k.right = L(31, static_cast<uint8_t>(1 + (i + 1) % 6));
            k.up = k.left;
            k.down = k.right;
            k.esc = L(30, 1);
            k.j0 = L(31, static_cast<uint8_t>(i + 1));
            k.j3 = i == 5 ? L(1, 1) : N;
            // Only the sixth field calls mmd_SetTime and has a message target; edits of the other
            // five just change m_SetTime.
            b.row(EDIT, x[i], y[i], f[i], v[i], k, i == 5 ? mmd_SetTime : mmd_Jump0);
        }
        b.title("<时间设置>");
        b.label(0, 120, "秒确认后设置时间");
    }
    // 32-34: battery activation; 35: feeder-automation unlock.
    b.head(32, "<电池管理>", false);
    b.items(5, 40, 24, L(30, 2),
            {{.text = "启动电池活化", .enter = L(33, 1)}, {.text = "退出电池活化", .enter = L(34, 1)}});
    b.title("<电池管理>");
    b.head(33, "<电池管理>", true);
    b.items(8, 80, 22, BACK, {{.text = "确认", .set = mmd_BatActive, .j0 = BACK, .j3 = L(1, 1)},
                {.text = "取消", .enter = BACK}});
    b.title("<电池管理>");
    b.label(2, 40, "启动电池活化?");
    b.head(34, "<电池管理>", true);
    b.items(8, 80, 22, BACK, {{.text = "确认", .set = mmd_BatActOff, .j0 = BACK, .j3 = L(1, 1)},
                {.text = "取消", .enter = BACK}});
    b.title("<电池管理>");
    b.label(2, 40, "退出电池活化?");
    b.head(35, "<FA解锁>", true);
    b.items(8, 80, 22, BACK, {{.text = "解锁", .set = mmd_FA_Unlock, .j3 = L(1, 1)}, {.text = "取消", .enter = BACK}});
    b.title("<FA解锁>");
    b.label(2, 40, "解除FA闭锁?");

    // ---- settings: areas, groups, pages, saves ----
    // 36, 37: the area to view or edit; 38, 39: passwords of the copy and of editing.
    b.head(36, "<定值查询>", false);
    // 36 and 37 share mmd_CheckSecValue and the text buffer m_selsec_char; they differ in where j0
    // leads, 90 for viewing and 41 for editing.
    b.items(2, 60, 0, L(40, 1),
            {{.text = "查询区号:%s", .set = mmd_CheckSecValue, .j0 = L(90, 1), .j3 = L(1, 1), .attrib = EDIT,
              .var = m_selsec_char}});
    b.title("<定值查询>");
    b.head(37, "<定值整定>", false);
    b.items(2, 60, 0, L(40, 2),
            {{.text = "整定区号:%s", .set = mmd_CheckSecValue, .j0 = L(41, 1), .j3 = L(1, 1), .attrib = EDIT,
              .var = m_selsec_char}});
    b.title("<定值整定>");
    b.head(38, "<定值复制>", true);
    b.items(9, 64, 0, BACK,
            {{.text = "%s", .set = mmd_CheckCopyPassword, .j0 = L(60, 1), .j3 = L(1, 1), .attrib = EDIT,
              .var = m_strPassword}});
    b.title("<定值复制>");
    b.label(2, 64, "密码:");
    b.head(39, "<定值整定>", true);
    b.items(9, 64, 0, BACK,
            {{.text = "%s", .set = mmd_CheckDzPassword, .j0 = L(41, 1), .j3 = L(1, 1), .attrib = EDIT,
              .var = m_strPassword}});
    b.title("<定值整定>");
    b.label(2, 64, "密码:");
    // 40: setting management.
    b.head(40, "<定值管理>", false);
    b.items(5, 30, 24, L(30, 4),
            {{.text = "定值查询", .enter = L(36, 1)},
             {.text = "定值整定", .enter = L(37, 1)},
             {.text = "定值复制", .enter = L(38, 1)}});
    b.title("<定值管理>");
    // 41 (editing) and 90 (viewing): the three setting tables. A block that does
    // not read back leads to its default page, a table without groups to the message.
    b.head(41, "<定值整定>", false);
    b.items(5, 30, 24, L(40, 2),
            {{.text = "公共定值", .set = mmd_InitPubSetGroup, .j0 = L(42, 1), .j2 = L(1, 1), .j3 = L(55, 1)},
             {.text = "开关定值", .set = mmd_InitBhSetGroup, .j0 = L(44, 1), .j2 = L(1, 1), .j3 = L(56, 1)},
             {.text = "安自定值", .set = mmd_InitAzSetGroup, .j0 = L(62, 1), .j2 = L(1, 1), .j3 = L(67, 1)}});
    b.title("<定值整定>");
    // 42/44/62: group lists; 43/45/63: the settings of a group.
    b.head(42, "<公共定值", false);
    // Enter and j0 name the same page and must be changed together; mmd_InitPubSet is the callback
    // tied to the choice of a group.
    b.list({.lines = 7, .esc = L(41, 1), .set = mmd_InitPubSet, .enter = L(43, 1), .j0 = L(43, 1)});
    b.label(0, 0, "<公共定值");
    b.pages(13);
    b.head(43, "<%s>", false, MM_NO_TIMER);
    // Esc leads to the save prompt 46 instead of the list, so leaving the page passes the question
    // whether to save.
    b.settings(L(46, 1), mmd_SetPubKey, true);
    b.head(44, "<开关定值", false);
    b.list({.lines = 7, .esc = L(41, 2), .set = mmd_InitBhSet, .enter = L(45, 1), .j0 = L(45, 1)});
    b.label(0, 0, "<开关定值");
    b.pages(13);
    b.head(45, "<%s>", false);
    b.settings(L(47, 1), mmd_SetBhKey, true);
    // 46/47: the save prompts; 48/49: the level-2 password of the save.
    b.head(46, "<公共定值保存>", true);
    // Saving goes on to the second password through j1; leaving runs mmd_backPubSet and returns to
    // the group list; Esc takes BACK.
    b.items(6, 50, 24, BACK,
            {{.text = "保存", .set = mmd_SavePubPassword2, .j1 = L(48, 1)},
             {.text = "退出", .enter = L(42, 1), .set = mmd_backPubSet}});
    b.title("<公共定值保存>");
    b.head(47, "<保护定值保存>", true);
    b.items(6, 50, 24, BACK,
            {{.text = "保存", .set = mmd_SaveBhPassword2, .j1 = L(49, 1)},
             {.text = "退出", .enter = L(44, 1), .set = mmd_backBhSet}});
    b.title("<保护定值保存>");
    b.head(48, "<公共定值保存>", true);
    // The second password has its own buffer, m_strPassword2. j0 leads to the result form, j2 to a
    // plain message and j3 to the range error.
    b.items(9, 64, 0, BACK,
            {{.text = "%s", .set = mmd_SavePubSet, .j0 = L(51, 1), .j2 = L(1, 1), .j3 = L(50, 1), .attrib = EDIT,
              .var = m_strPassword2}});
    b.title("<公共定值保存>");
    b.label(0, 64, "二级密码:");
    b.head(49, "<保护定值保存>", true);
    b.items(9, 64, 0, BACK,
            {{.text = "%s", .set = mmd_SaveBhSet, .j0 = L(52, 1), .j2 = L(1, 1), .j3 = L(50, 1), .attrib = EDIT,
              .var = m_strPassword2}});
    b.title("<保护定值保存>");
    b.label(0, 64, "二级密码:");
    // 50/65/73/185: a value out of its range (the row's name and its range).
    for (const uint8_t m : {uint8_t{50}, uint8_t{65}, uint8_t{73}}) {
        // The three pages differ only in number: 50 serves the public and line saves, 65 the
        // automation save, 73 the device parameters.
        b.head(m, "定值超出整定范围", true);
        b.message(BACK, "定值超出整定范围");
        b.live(0, 80, "%s", m_errInf);
    }
    // 51-53: results of the public and line saves and of the area switch.
    b.head(51, "信息提示:", false);
    // Not BACK: after a save the way leads to the group list, past the prompt and password
    // pop-ups, with the same mmd_backPubSet that the prompt uses for leaving without saving.
    b.message(L(42, 1), "信息提示:", mmd_backPubSet);
    b.head(52, "信息提示:", false);
    b.message(L(44, 1), "信息提示:", mmd_backBhSet);
    b.head(53, "信息提示:", false);
    {
        Keys k;
        k.enter = L(30, 5);
        k.esc = L(30, 5);
        b.row(MA_FOCUS, 2, 60, "定值区切换成功", nullptr, k);
        b.label(0, 0, "信息提示:");
        b.label(2, 120, "按确认键返回");
    }
    // 55/56/67/75/187: a stored block that does not read back: load the defaults.
    b.head(55, "公共定值错误，", true);
    // Confirming runs mmd_GetDefaultPubSet and leads on to the group list; Esc goes back without
    // loading.
    b.items(2, 60, 0, BACK, {{.text = "载入默认定值", .enter = L(42, 1), .set = mmd_GetDefaultPubSet}});
    b.label(0, 0, "公共定值错误，");
    b.label(0, 20, "确认键载入默认定值");
    b.head(56, "装置定值错误，确认键", true);
    b.items(2, 60, 0, BACK, {{.text = "载入默认定值", .enter = L(44, 1), .set = mmd_GetDefaultBhSet}});
    b.label(0, 0, "装置定值错误，确认键");
    // 60: copying a setting area.
    b.head(60, "<复制定值区>", false);
    // Entry 1 changes only m_dstsection, the variable menu 25 edits too; entry 2 does the copy.
    // The source area is shown live and cannot be edited here.
    b.items(2, 50, 30, L(40, 3),
            {{.text = "目标区号:%*2hu", .attrib = EDIT, .var = &m_dstsection},
             {.text = "复制", .set = mmd_copysection, .j3 = L(1, 1)}});
    b.title("<复制定值区>");
    b.live(2, 24, "源区号:%*2hu", &m_srcsection);
    // 62-68: the safety-automation settings.
    b.head(62, "<安自定值", false);
    b.list({.lines = 7, .esc = L(41, 3), .set = mmd_InitAzSet, .enter = L(63, 1), .j0 = L(63, 1)});
    b.label(0, 0, "<安自定值");
    b.pages(13);
    b.head(63, "<%s>", false);
    b.settings(L(64, 1), mmd_SetAzKey, true);
    b.head(64, "<安自定值保存>", true);
    b.items(6, 50, 24, BACK,
            {{.text = "保存", .set = mmd_SaveAzPassword2, .j1 = L(68, 1)},
             {.text = "退出", .enter = L(62, 1), .set = mmd_backAzSet}});
    b.title("<安自定值保存>");
    b.head(66, "信息提示:", false);
    b.message(L(62, 1), "信息提示:", mmd_backAzSet);
    b.head(67, "装置定值错误，确认键", true);
    b.items(2, 60, 0, BACK, {{.text = "载入默认定值", .enter = L(62, 1), .set = mmd_GetDefaultBhSet}});
    b.label(0, 0, "装置定值错误，确认键");
    b.head(68, "<安自定值保存>", true);
    b.items(9, 64, 0, BACK,
            {{.text = "%s", .set = mmd_SaveAzSet, .j0 = L(66, 1), .j2 = L(1, 1), .j3 = L(65, 1), .attrib = EDIT,
              .var = m_strPassword2}});
    b.title("<安自定值保存>");
    b.label(0, 64, "二级密码:");
    // 70-76: the device parameters.
    b.head(70, "<装置参数", false);
    // Esc goes to the main menu's second entry, not to the password form 2 that was passed on the
    // way in.
    b.list({.lines = 7, .esc = L(0, 2), .set = mmd_InitParaSet, .enter = L(71, 1), .j0 = L(71, 1)});
    b.label(0, 0, "<装置参数");
    b.pages(13);
    b.head(71, "<%s>", false);
    b.settings(L(72, 1), mmd_SetParaKey, true);
    b.head(72, "<装置参数保存>", true);
    b.items(6, 50, 24, BACK,
            {{.text = "保存", .set = mmd_SaveParaPassword2, .j1 = L(76, 1)},
             {.text = "退出", .enter = L(70, 1), .set = mmd_backParaSet}});
    b.title("<装置参数保存>");
    b.head(74, "信息提示:", false);
    b.message(L(70, 1), "信息提示:", mmd_backParaSet);
    b.head(75, "装置参数错误，", true);
    b.items(2, 60, 0, BACK, {{.text = "载入默认参数", .enter = L(70, 1), .set = mmd_GetDefaultParaSet}});
    b.label(0, 0, "装置参数错误，");
    b.label(0, 20, "确认键载入默认参数");
    b.head(76, "<装置参数保存>", true);
    b.items(9, 64, 0, BACK,
            {{.text = "%s", .set = mmd_SaveParaSet, .j0 = L(74, 1), .j2 = L(1, 1), .j3 = L(73, 1), .attrib = EDIT,
              .var = m_strPassword2}});
    b.title("<装置参数保存>");
    b.label(0, 64, "二级密码:");

    // ---- records ----
    b.head(80, "<记录查询>", false);
    b.items(5, 24, 24, L(0, 4),
            {{.text = "事件记录", .set = mmd_GetEvent, .j0 = L(81, 1), .j3 = L(1, 1)},
             {.text = "操作记录", .set = mmd_GetOpe, .j0 = L(82, 1), .j3 = L(1, 1)},
             {.text = "关键记录", .set = mmd_GetVipEvent, .j0 = L(83, 1), .j3 = L(1, 1)},
             {.text = "动作记录", .set = mmd_GetDebugEvent, .j0 = L(84, 1), .j3 = L(1, 1)}});
    b.title("<记录查询>");
    // 81-84: one record at a time; Enter shows the fault values (85).
    {
        // t and next run in step with the entries of menu 80: i = 2 builds menu 83 with
        // mmd_GetNextVip and returns to L(80, 3).
        static const char* const t[4] = {"<事件记录>", "<操作记录>", "<关键记录>", "<动作记录>"};
        static const KeyFn next[4] = {mmd_GetNextEv, mmd_GetNextOpe, mmd_GetNextVip, mmd_GetNextDebug};
        for (int i = 0; i < 4; ++i) {
            const uint8_t m = static_cast<uint8_t>(81 + i);
            b.head(m, t[i], false);
            Keys k;
            k.esc = L(80, static_cast<uint8_t>(i + 1));
            // j0 is the form itself, so a jump after stepping to another record lands on the same
            // row.
            k.j0 = L(m, 1);
            // For operation records, i = 1, the link to the fault values is left out.
            k.j1 = i == 1 ? N : L(85, 1);
            // This number is the one focus row; stepping is left to the key callback. All four
            // forms show the single m_tEvent, so only one record is held at a time.
            b.row(MA_FOCUS, 10, 0, "%*-4hu.", &m_tEvent.wCurrent, k, nullptr, next[i]);
            b.label(0, 0, t[i]);
            b.live(15, 0, "[%hu]", &m_tEvent.wNumber);
            b.live(0, 16, "20%*2hu-", &m_tEvent.year);
            b.live(5, 16, "%*2hu-", &m_tEvent.month);
            b.live(8, 16, "%*2hu", &m_tEvent.day);
            b.live(0, 32, "%*2hu:", &m_tEvent.hour);
            b.live(3, 32, "%*2hu:", &m_tEvent.min);
            b.live(6, 32, "%*2hu.", &m_tEvent.sec);
            b.live(9, 32, "%*3hu ms", &m_tEvent.ms);
            // Five lines at 52, 70, 88, 106 and 124. The format pads and cuts to 20 characters, so
            // a short text overwrites a longer one left from the record before.
            for (int l = 0; l < 5; ++l)
                b.live(0, static_cast<uint16_t>(52 + 18 * l), "%-20.20s", m_tEvent.str[l]);
        }
    }
    // Uses g_tDataMenu2 for its list, and BACK because three record forms lead here.
    b.head(85, "<故障参数>", true);
    b.list({.list = &g_tDataMenu2, .y = 20, .lines = 8, .esc = BACK});
    b.title("<故障参数>");
    // 90-96: viewing the settings of the chosen area.
    b.head(90, "<定值查询>", false);
    // Counterpart of menu 41 with the same callbacks; only j0 and Esc differ, so the lists opened
    // are those for viewing.
    b.items(5, 30, 24, L(36, 1),
            {{.text = "公共定值", .set = mmd_InitPubSetGroup, .j0 = L(91, 1), .j2 = L(1, 1), .j3 = L(55, 1)},
             {.text = "开关定值", .set = mmd_InitBhSetGroup, .j0 = L(93, 1), .j2 = L(1, 1), .j3 = L(56, 1)},
             {.text = "安自定值", .set = mmd_InitAzSetGroup, .j0 = L(95, 1), .j2 = L(1, 1), .j3 = L(67, 1)}});
    b.title("<定值查询>");
    {
        static const char* const t[3] = {"<公共定值", "<开关定值", "<安自定值"};
        static const SetFn init[3] = {mmd_InitPubSet, mmd_InitBhSet, mmd_InitAzSet};
        static const KeyFn poll[3] = {mmd_backPubSetPoll, mmd_backBhSetPoll, mmd_backAzSetPoll};
        for (int i = 0; i < 3; ++i) {
            // Each table takes two menus: i = 1 gives list 93 and settings page 94.
            const uint8_t g = static_cast<uint8_t>(91 + 2 * i);
            b.head(g, t[i], false);
            b.list({.lines = 7, .esc = L(90, static_cast<uint8_t>(i + 1)), .set = init[i],
                    .enter = L(static_cast<uint8_t>(g + 1), 1), .j0 = L(static_cast<uint8_t>(g + 1), 1)});
            b.label(0, 0, t[i]);
            b.pages(13);
            b.head(static_cast<uint8_t>(g + 1), "<%s>", false);
            // edit is false, so the edit flags are absent, and Esc returns straight to the list
            // with no save prompt between.
            b.settings(L(g, 1), poll[i], false);
        }
    }

    // ---- maintenance ----
    b.head(100, "<系统维护>", false);
    b.items(5, 20, 20, L(0, 5),
            {{.text = "装置测试", .enter = L(101, 1)},
             {.text = "通道校正", .enter = L(130, 1)},
             {.text = "密码修改", .enter = L(140, 1)},
             {.text = "记录删除", .enter = L(142, 1)},
             {.text = "合格率清零", .enter = L(143, 1)},
             {.text = "脉冲值清零", .enter = L(144, 1)}});
    b.title("<系统维护>");
    b.head(101, "<装置测试>", false);
    // Menus 112, 123, 102, 114 and 111 use these entry numbers for the way back, so a new test
    // belongs at the end.
    b.items(5, 18, 18, L(100, 1),
            {{.text = "开出测试", .set = mmd_GetBoardDO, .j0 = L(112, 1), .j3 = L(1, 1)},
             {.text = "远动测试", .set = mmd_CheckRmtTbl, .j0 = L(123, 1), .j3 = L(1, 1)},
             {.text = "液晶板测试", .set = mmd_BoardLedTest},
             {.text = "自动测试", .set = mmd_DIDOTest, .j3 = L(113, 1)},
             {.text = "按键测试", .enter = L(102, 1), .set = mmd_clearWarnStr},
             {.text = "GOOSE开出", .enter = L(114, 1), .set = mmd_GetGooseKc},
             {.text = "板卡遥信", .set = mmd_GetBoardYX, .j0 = L(111, 1), .j3 = L(1, 1)}});
    b.title("<装置测试>");
    // 102: the key test names every key; a long press leaves it.
    b.head(102, "<长按复归键退出>", false);
    {
        Keys k;
        // No link for Enter or Esc, as those keys are being tested too. j0 is the way out, left to
        // mmd_testKey.
        k.j0 = L(101, 5);
        b.row(MA_FOCUS | MA_FRESH, 4, 70, "%s", m_WarningStr, k, nullptr, mmd_testKey);
        b.title("<长按复归键退出>");
        b.label(0, 30, "按键测试提示:");
    }
    // 111: the inputs of one board, from the device tests.
    b.head(111, "<板卡%*2hu遥信>", false, 2, mmd_RenewBoardYX);
    b.list({.y = 36, .lines = 3, .esc = L(101, 7), .onkey = mmd_ChangeYxBoard});
    b.live(2, 0, "<板卡%*2hu遥信>", &g_sw_index);
    b.label(0, 18, " 1 2 3 4 5 6 7 8 910");
    // 112: the outputs of one board; Enter drives the focused output.
    b.head(112, "<板卡%*2hu测试", false);
    // Two callbacks share the row: mmd_TestHz for the chosen output, mmd_ChangeDoBoard for keys
    // that change the board. j0 stays on this form, j3 shows a message pop-up over it.
    b.list({.lines = 7, .esc = L(101, 1), .set = mmd_TestHz, .onkey = mmd_ChangeDoBoard, .j0 = L(112, 1),
            .j3 = L(113, 1)});
    b.live(0, 0, "<板卡%*2hu测试", &g_sw_index);
    b.pages(13);
    b.head(113, "信息提示:", true);
    b.message(BACK, "信息提示:");
    // 114/115: GOOSE output tests.
    b.head(114, "<goose开出测试", false);
    b.list({.lines = 4, .esc = L(101, 6), .set = mmd_GetRmtIndex, .enter = L(115, 1)});
    b.label(0, 0, "<goose开出测试");
    b.head(115, "<Goose开出发送>", true);
    // One callback serves both entries; .user tells them apart, 1 for 合 and 0 for 分.
    b.items(6, 50, 24, BACK,
            {{.text = "合测试", .enter = BACK, .set = mmd_GooseKcTest, .user = 1},
             {.text = "分测试", .enter = BACK, .set = mmd_GooseKcTest, .user = 0}});
    b.title("<Goose开出发送>");
    // 123-129: telecontrol tests.
    b.head(123, "<远动测试>", false);
    b.items(5, 30, 24, L(101, 2),
            {{.text = "遥信测试", .enter = L(124, 1), .set = mmd_GetRmtYX},
             {.text = "遥测测试", .enter = L(126, 1), .set = mmd_GetRmtYC},
             {.text = "电度测试", .enter = L(128, 1), .set = mmd_GetRmtDD}});
    b.title("<远动测试>");
    // Period 5 means every sixth pass, slower than the live lists that use 2.
    b.head(124, "<遥信测试", false, 5, mmd_RenewRmtYX);
    b.list({.lines = 7, .esc = L(123, 1), .set = mmd_GetRmtIndex, .enter = L(125, 1)});
    b.label(0, 0, "<遥信测试");
    b.pages(13);
    b.head(125, "<遥信发送>", true);
    b.items(6, 50, 24, BACK,
            {{.text = "合测试", .enter = BACK, .set = mmd_SendRmtYX, .user = 1},
             {.text = "分测试", .enter = BACK, .set = mmd_SendRmtYX, .user = 0}});
    b.title("<遥信发送>");
    b.head(126, "<遥测测试", false, 5, mmd_RenewRmtYC);
    b.list({.lines = 7, .esc = L(123, 2), .set = mmd_GetRmtIndex, .enter = L(127, 1)});
    b.label(0, 0, "<遥测测试");
    b.pages(13);
    b.head(127, "<遥测发送>", true);
    b.items(1, 60, 0, BACK,
            {{.text = "发送遥测%s", .enter = BACK, .set = mmd_SendRmtYC, .var = m_YdYcHalfOfRateValue}});
    b.title("<遥测发送>");
    b.head(128, "<电度测试", false);
    // No timer here, unlike the two lists above, so nothing refreshes this list while it is open.
    b.list({.lines = 7, .esc = L(123, 3), .set = mmd_GetRmtIndex, .enter = L(129, 1)});
    b.label(0, 0, "<电度测试");
    b.pages(13);
    b.head(129, "<电度发送>", true);
    b.items(5, 60, 0, BACK, {{.text = "发送电度", .enter = BACK, .set = mmd_SendRmtDD}});
    b.title("<电度发送>");
    // 130-138: calibration.
    b.head(130, "<通道校正>", false);
    b.items(5, 24, 24, L(100, 2),
            {{.text = "交流自校", .enter = L(138, 1)},
             {.text = "直流自校", .enter = L(135, 1)},
             {.text = "电源自校", .enter = L(137, 1)},
             {.text = "恢复默认系数", .enter = L(133, 1)}});
    b.title("<通道校正>");
    b.head(133, "<通道校正>", true);
    b.items(8, 80, 22, BACK, {{.text = "恢复", .set = mmd_SaveAdjustValue, .j0 = L(134, 1)},
                {.text = "取消", .enter = BACK}});
    b.title("<通道校正>");
    b.label(1, 40, "恢复默认通道系数?");
    b.head(134, "信息提示:", false);
    b.message(L(130, 4), "信息提示:");
    b.head(135, "<直流自校>", true);
    // The DC calibration takes two steps: this form for 10 V leads through j0 to 136 for 50 V, so
    // they run in this order.
    b.items(8, 100, 0, BACK, {{.text = "校正", .set = mmd_StartZljust1, .j0 = L(136, 1), .j3 = L(1, 1)}});
    b.title("<直流自校>");
    b.label(0, 40, "输入10V直流,进行校正");
    b.head(136, "<直流自校>", true);
    b.items(8, 100, 0, BACK, {{.text = "校正", .set = mmd_StartZljust2, .j3 = L(1, 1)}});
    b.title("<直流自校>");
    b.label(0, 40, "输入50V直流,进行校正");
    b.head(137, "<电源自校>", true);
    b.items(8, 100, 0, BACK, {{.text = "校正", .set = mmd_StartPowerAjust, .j3 = L(1, 1)}});
    b.title("<电源自校>");
    b.label(0, 36, "请确认以下电源正常:");
    b.label(0, 56, "   +12V,-12V,+05V");
    b.head(138, "<交流自校>", true);
    b.items(8, 100, 0, BACK, {{.text = "校正", .set = mmd_StartAutojust, .j3 = L(1, 1)}});
    b.title("<交流自校>");
    b.label(2, 36, "根据互感器类型");
    b.label(2, 56, "输入电压电流值");
    // 140: the two passwords; 142-144: clearing.
    b.head(140, "<密码修改>", false);
    // The first two entries have no callback, so typing alone changes just the buffers; only the
    // third runs mmd_SavePassWord. The buffers are the ones the password forms use.
    b.items(2, 30, 26, L(100, 3),
            {{.text = "一级密码:%s", .attrib = EDIT, .var = m_strPassword},
             {.text = "二级密码:%s", .attrib = EDIT, .var = m_strPassword2},
             {.text = "确认修改", .set = mmd_SavePassWord, .j3 = L(1, 1)}});
    b.title("<密码修改>");
    {
        // The three arrays run in step: i = 0 clears the events, 1 and 2 the counters. The numbers
        // 142 + i must match the links in menus 30 and 100.
        static const char* const t[3] = {"<记录删除>", "<合格率清零>", "<脉冲值清零>"};
        static const char* const act[3] = {"删除", "清零", "清零"};
        static const SetFn f[3] = {mmd_ClearSOE, mmd_ClearQUA, mmd_ClearIMP};
        for (int i = 0; i < 3; ++i) {
            b.head(static_cast<uint8_t>(142 + i), t[i], true);
            b.items(8, 80, 22, BACK, {{.text = act[i], .set = f[i], .j3 = L(1, 1)}, {.text = "取消", .enter = BACK}});
            b.title(t[i]);
            b.label(3, 40, i == 0 ? "删除全部事件?" : "确认清零?");
        }
    }

    // ---- the image and clock screens ----
    // 179: the single-line image; 180: the clock.
    b.head(179, "配电自动化终端", false, 3, mmd_freshmain);
    {
        Keys k;
        k.esc = L(0, 1);
        // The kind bits select an image, so there is neither text nor variable; with no Enter
        // link, that key is left to mmd_mainimageKey.
        b.row(static_cast<uint16_t>(MA_FOCUS | (MK_IMAGE << 12)), 0, 0, nullptr, nullptr, k, nullptr,
              mmd_mainimageKey);
        b.title("配电自动化终端");
        b.live(19, 0, "%s", m_LockIcon);
    }
    b.head(180, "", false, 9, mmd_FreshTime);
    {
        Keys k;
        k.esc = L(0, 1);
        k.enter = L(0, 1);
        b.row(MA_FRESH, 3, 56, "20%*2hu", &m_ShowTime.year, k);
        b.live(7, 56, "-%*2hu", &m_ShowTime.month);
        b.live(10, 56, "-%*2hu", &m_ShowTime.day);
        b.live(6, 84, "%*2hu", &m_ShowTime.hour);
        b.live(8, 84, ":%*2hu", &m_ShowTime.minute);
        b.live(11, 84, ":%*2hu", &m_ShowTime.second);
    }

    // ---- internal settings (maintenance code) ----
    b.head(181, "<内部设置>", false);
    // Esc returns to the main menu's fifth entry, since the way in was password form 3. The fourth
    // entry is where 189 leads back to.
    b.items(5, 24, 24, L(0, 5),
            {{.text = "内部定值", .set = mmd_InitCstSetGroup, .j0 = L(182, 1), .j2 = L(1, 1), .j3 = L(187, 1)},
             {.text = "删除操作记录", .set = mmd_ClearOperateSOE, .j3 = L(1, 1)},
             {.text = "恢复出厂设置", .set = mmd_InitDefaultEquipSet, .j3 = L(1, 1)},
             {.text = "显示定值", .enter = L(188, 1), .set = mmd_InitSetGroup}});
    b.title("<内部设置>");
    b.head(182, "<内部定值", false);
    b.list({.lines = 7, .esc = L(181, 1), .set = mmd_InitCstSet, .enter = L(183, 1), .j0 = L(183, 1)});
    b.label(0, 0, "<内部定值");
    b.pages(13);
    b.head(183, "<%s>", false);
    b.settings(L(184, 1), mmd_SetCstKey, true);
    b.head(184, "<内部定值保存>", true);
    // Saves at once, with no second password between: j0 is the result form 186 and j3 the range
    // page 185.
    b.items(6, 50, 24, BACK,
            {{.text = "保存", .set = mmd_SaveCstSet, .j0 = L(186, 1), .j3 = L(185, 1)},
             {.text = "退出", .enter = L(182, 1), .set = mmd_backCstSet}});
    b.title("<内部定值保存>");
    b.head(185, "定值超出整定范围", true);
    b.message(BACK, "定值超出整定范围");
    b.live(0, 80, "%s", m_errInf);
    b.head(186, "信息提示:", false);
    b.message(L(182, 1), "信息提示:", mmd_backCstSet);
    b.head(187, "内部定值错误，", true);
    b.items(2, 60, 0, BACK, {{.text = "载入默认定值", .enter = L(182, 1), .set = mmd_GetDefaultCstSet}});
    b.label(0, 0, "内部定值错误，");
    b.label(0, 20, "确认键载入默认定值");
    // 188: which setting groups the panel shows; 189: saving the choice.
    b.head(188, "<显示定制", false);
    // Esc leads to the save prompt 189, so toggling and saving are separate steps.
    b.list({.lines = 7, .esc = L(189, 1), .set = mmd_ChangeSetGroup});
    b.label(0, 0, "<显示定制");
    b.pages(13);
    b.live(0, 144, "---%s---", m_equipstr);
    b.head(189, "<定制保存>", true);
    b.items(6, 50, 24, BACK,
            {{.text = "保存", .enter = L(181, 4), .set = mmd_SaveSetGroup, .j0 = L(181, 4)},
             {.text = "退出", .enter = L(181, 4)}});
    b.title("<定制保存>");

    // Rows are kept in menu order.
    std::stable_sort(b.rows.begin(), b.rows.end(),
                     [](const MENU_FIELD_DEF& a, const MENU_FIELD_DEF& c) { return a.MenuNo < c.MenuNo; });
    // The sort is needed because 65 and 73 are added together with 50. Being stable, it leaves the
    // fields of a menu as 0, 1, 2 and so on.
    return b.rows;
}

}  // namespace

// The rows are built once, at the first call, and live until the program ends, so the pointer
// stays valid; count may be null.
const MENU_FIELD_DEF* mmd_menu_rows(int* count)
{
    static const std::vector<MENU_FIELD_DEF> rows = build();
    if (count) *count = static_cast<int>(rows.size());
    return rows.data();
}
