// hmi_menu_tbl.cpp — the readable source of the panel's menu table. Each menu
// is written as its head row and its field rows; the rows are turned into the
// table the engine runs (field rows in menu order, the start and sum tables
// are derived from them). Links are written L(menu, field); N is no link and
// BACK leads to the form remembered when the current pop-up opened.
#include <cstring>
#include <vector>

#include "hmi_page.h"

namespace {

struct Link { uint8_t m, f; };
constexpr Link N{255, 255};
constexpr Link BACK{254, 254};
constexpr Link L(uint8_t m, uint8_t f) { return Link{m, f}; }

struct Keys {
    Link up = N, down = N, left = N, right = N, enter = N, esc = N, j0 = N, j1 = N, j2 = N, j3 = N;
};

// Neutral callbacks until the settings and maintenance pages exist: the
// password checks fail with their message (jump target 3: the message form).
int mmd_CheckPassword(int, int)
{
    std::strcpy(m_WarningStr, "密码错误!");
    return 5;
}
int mmd_CheckXTPassword(int, int)
{
    std::strcpy(m_WarningStr, "密码错误!");
    return 5;
}

int mmd_freshmain(void) { return 0; }

struct Builder {
    std::vector<MENU_FIELD_DEF> rows;
    uint8_t menu = 0, field = 0;

    void head(uint8_t m, const char* title, bool popup, uint32_t period = MM_NO_TIMER,
              int (*ontime)(void) = nullptr, uint16_t sx = 0)
    {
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
        r.lnMmUser = period;
        rows.push_back(r);
    }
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
    MENU_FIELD_DEF& row(uint16_t attrib, uint16_t x, uint16_t y, const char* fmt, void* var, const Keys& k,
                        int (*set)(int, int) = nullptr, int (*onkey)(int) = nullptr, uint32_t user = 0)
    {
        MENU_FIELD_DEF r{};
        r.MenuNo = menu;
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
        return rows.back();
    }
    // A text row that is drawn only (not focusable).
    void label(uint16_t x, uint16_t y, const char* fmt, void* var = nullptr, bool live = false)
    {
        (void)live;   // redrawn every pass: the link's re-initialisation clears the panel
        row(MA_FRESH, x, y, fmt, var, Keys{});
    }
    // A vertical menu of `n` focusable entries starting at field `first`:
    // Up and Down move between them with wrap, Esc leads to `esc`.
    void entries(int n, const char* const* texts, uint16_t x, uint16_t y0, uint16_t dy, Link esc,
                 const Link* enter, int (*const* set)(int, int), const Link* j0, const Link* j3,
                 int (*onkey)(int) = nullptr, Link j1 = N)
    {
        const uint8_t first = static_cast<uint8_t>(field + 1);
        for (int i = 0; i < n; ++i) {
            Keys k;
            k.up = L(menu, static_cast<uint8_t>(first + (i + n - 1) % n));
            k.down = L(menu, static_cast<uint8_t>(first + (i + 1) % n));
            k.esc = esc;
            k.enter = enter ? enter[i] : N;
            k.j0 = j0 ? j0[i] : N;
            k.j1 = j1;
            k.j3 = j3 ? j3[i] : N;
            row(MA_FOCUS, x, static_cast<uint16_t>(y0 + dy * i), texts[i], nullptr, k, set ? set[i] : nullptr,
                onkey);
        }
    }
    // A list row (field 1 of a list menu): `lines` entries per page from pixel row y.
    void list(DATA_MENU_DEF* l, uint16_t y, uint32_t lines, Link esc)
    {
        Keys k;
        k.esc = esc;
        row(static_cast<uint16_t>(MA_FOCUS | (MK_LIST << 12)), 0, y, nullptr, l, k, nullptr, nullptr, lines);
    }
};

std::vector<MENU_FIELD_DEF> build()
{
    Builder b;
    // 0: the main menu. Its head row carries the panel type in sX.
    b.head(0, "<主 菜 单>", false, 9, mmd_FreshTime, 160);
    {
        static const char* const t[6] = {"运行工况", "参数设置", "运行管理", "记录查询", "系统维护", "装置信息"};
        static const Link enter[6] = {N, L(2, 1), L(30, 1), L(80, 1), L(3, 1), L(5, 1)};
        static const Link j3[6] = {L(20, 1), N, N, N, N, N};
        const uint8_t first = static_cast<uint8_t>(b.field + 1);
        for (int i = 0; i < 6; ++i) {
            Keys k;
            k.up = L(0, static_cast<uint8_t>(first + (i + 5) % 6));
            k.down = L(0, static_cast<uint8_t>(first + (i + 1) % 6));
            k.enter = enter[i];
            k.j0 = L(180, 1);
            k.j1 = L(179, 1);
            k.j3 = j3[i];
            b.row(MA_FOCUS, 6, static_cast<uint16_t>(20 + 18 * i), t[i], nullptr, k, nullptr, mmd_EnterMainMenu);
        }
        b.label(5, 0, "<主 菜 单>");
        b.label(1, 132, "20%*2hu", &m_ShowTime.year, true);
        b.label(5, 132, "-%*2hu", &m_ShowTime.month, true);
        b.label(8, 132, "-%*2hu", &m_ShowTime.day, true);
        b.label(12, 132, "%*2hu", &m_ShowTime.hour, true);
        b.label(14, 132, ":%*2hu", &m_ShowTime.minute, true);
        b.label(17, 132, ":%*2hu", &m_ShowTime.second, true);
    }
    // 1: the message form.
    b.head(1, "信息提示:", true);
    {
        Keys k;
        k.enter = BACK;
        k.esc = BACK;
        b.row(MA_FRESH, 2, 60, "%s", m_WarningStr, k);
        b.label(0, 20, "信息提示:");
        b.label(2, 120, "按确认键返回");
    }
    // 2: settings, behind the password.
    b.head(2, "<参数设置>", true);
    {
        Keys k;
        k.esc = BACK;
        k.j3 = L(1, 1);
        b.row(MA_FOCUS | MA_EDIT | MA_EDITMARK, 9, 64, "%s", m_strPassword, k, mmd_CheckPassword);
        b.label(5, 20, "<参数设置>");
        b.label(2, 64, "密码:");
    }
    // 3: maintenance, behind the maintenance password.
    b.head(3, "<系统维护>", true);
    {
        Keys k;
        k.esc = BACK;
        k.j0 = L(100, 1);
        k.j1 = L(181, 1);
        k.j3 = L(1, 1);
        b.row(MA_FOCUS | MA_EDIT | MA_EDITMARK, 9, 64, "%s", m_strPassword, k, mmd_CheckXTPassword);
        b.label(5, 20, "<系统维护>");
        b.label(2, 64, "密码:");
    }
    // 5: device information.
    b.head(5, "<装置信息>", false);
    {
        static const char* const t[3] = {"版本信息", "配置信息", "调试信息"};
        static int (*const set[3])(int, int) = {mmd_GetInf, mmd_GetFileInf, mmd_GetDebugInf};
        static const Link enter[3] = {L(6, 1), N, N};
        static const Link j0[3] = {N, L(9, 1), L(8, 1)};
        b.entries(3, t, 6, 24, 20, L(0, 6), enter, set, j0, nullptr);
        b.label(5, 0, "<装置信息>");
    }
    // 6: version.
    b.head(6, "<版本信息>", false);
    {
        Keys k;
        k.esc = L(5, 1);
        k.enter = L(5, 1);
        b.row(0, 0, 24, "型号:%s", m_equipstr, k);
        b.label(5, 0, "<版本信息>");
        b.label(0, 44, "CRC :%s", m_errInf);
        b.label(0, 64, "版本:%s", m_set_inf);
        b.label(0, 84, "生成日期:");
        b.label(0, 104, "%s", m_WarningStr);
    }
    // 8: debug information, 9: configuration information (lists).
    b.head(8, "<调试信息>", false);
    b.list(&g_tDataMenu1, 20, 7, L(5, 3));
    b.label(5, 0, "<调试信息>");
    b.head(9, "<配置信息>", false);
    b.list(&g_tDataMenu1, 20, 7, L(5, 2));
    b.label(5, 0, "<配置信息>");
    // 20: running state.
    b.head(20, "<运行工况>", false);
    {
        static const char* const t[2] = {"测 量 值", "自动化状态"};
        static int (*const set[2])(int, int) = {mmd_GetFtuMea, mmd_GetFaStatus};
        static const Link j0[2] = {L(21, 1), L(26, 1)};
        b.entries(2, t, 5, 30, 24, L(0, 2), nullptr, set, j0, nullptr);
        b.label(5, 0, "<运行工况>");
    }
    // 21: measurements (live, every third pass).
    b.head(21, "<测量值", false, 2, mmd_RenewFtuMea);
    b.list(&g_tDataMenu1, 20, 8, L(20, 1));
    b.label(0, 0, "<测量值");
    b.label(13, 0, "%*2hu", &m_CurrentScreen, true);
    b.label(15, 0, "/%*2hu>", &m_ScreenNum, true);
    // 26: automation status (live).
    b.head(26, "<自动化状态", false, 2, mmd_RenewFAStatus);
    b.list(&g_tDataMenu1, 24, 7, L(20, 2));
    b.label(0, 0, "<自动化状态>");
    // 30: operation management; 80: records (their pages come with their own work).
    b.head(30, "<运行管理>", false);
    {
        static const char* const t[1] = {"返回主菜单"};
        static const Link enter[1] = {L(0, 3)};
        b.entries(1, t, 5, 40, 20, L(0, 3), enter, nullptr, nullptr, nullptr);
        b.label(5, 0, "<运行管理>");
    }
    b.head(80, "<记录查询>", false);
    {
        static const char* const t[1] = {"返回主菜单"};
        static const Link enter[1] = {L(0, 4)};
        b.entries(1, t, 5, 40, 20, L(0, 4), enter, nullptr, nullptr, nullptr);
        b.label(5, 0, "<记录查询>");
    }
    b.head(100, "<系统维护>", false);
    {
        static const char* const t[1] = {"返回主菜单"};
        static const Link enter[1] = {L(0, 5)};
        b.entries(1, t, 5, 40, 20, L(0, 5), enter, nullptr, nullptr, nullptr);
        b.label(5, 0, "<系统维护>");
    }
    // 179: the single-line image; 180: the clock.
    b.head(179, "配电自动化终端", false, 3, mmd_freshmain);
    {
        Keys k;
        k.esc = L(0, 1);
        k.enter = N;
        b.row(static_cast<uint16_t>(MA_FOCUS | (MK_IMAGE << 12)), 0, 0, nullptr, nullptr, k);
        b.label(3, 0, "配电自动化终端");
    }
    b.head(180, "", false, 9, mmd_FreshTime);
    {
        Keys k;
        k.esc = L(0, 1);
        k.enter = L(0, 1);
        b.row(MA_FRESH, 3, 56, "20%*2hu", &m_ShowTime.year, k);
        b.label(7, 56, "-%*2hu", &m_ShowTime.month, true);
        b.label(10, 56, "-%*2hu", &m_ShowTime.day, true);
        b.label(6, 84, "%*2hu", &m_ShowTime.hour, true);
        b.label(8, 84, ":%*2hu", &m_ShowTime.minute, true);
        b.label(11, 84, ":%*2hu", &m_ShowTime.second, true);
    }
    b.head(181, "<内部设置>", false);
    {
        static const char* const t[1] = {"返回主菜单"};
        static const Link enter[1] = {L(0, 5)};
        b.entries(1, t, 5, 40, 20, L(0, 5), enter, nullptr, nullptr, nullptr);
        b.label(5, 0, "<内部设置>");
    }
    return b.rows;
}

}  // namespace

const MENU_FIELD_DEF* mmd_menu_rows(int* count)
{
    static const std::vector<MENU_FIELD_DEF> rows = build();
    if (count) *count = static_cast<int>(rows.size());
    return rows.data();
}
