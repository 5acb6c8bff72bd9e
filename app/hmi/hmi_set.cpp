// hmi_set.cpp — the settings pages, passwords, areas and the factory reset (see header).
#include "hmi_set_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "e2prom.h"
#include "factor.h"
#include "hmi_fmt_priv.h"
#include "hmi_menu_cfg.h"
#include "hmi_mmi_priv.h"
#include "hmi_page_priv.h"
#include "hmi_secret.h"
#include "led_priv.h"
#include "protect_rec.h"
#include "rt_err.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "soe.h"
#include "soe_def.h"
#include "soe_save.h"
#include "set_store.h"

// Carries settings between the stored blocks and the panel pages. A group list loads a table's
// whole block into the edit copy m_SetBuf, opening a group lays its rows out in g_set_layout, keys
// step list values in the copy, and a save range-checks the copy, writes the block back and
// rebuilds the running data. The pages share one edit copy, one layout and the current table
// s_tab, so a group list has to be built before its page is opened; the strap page seeds a list of
// one group itself. Password checks, area copying, group switches, the factory reset and a small
// option chooser sit beside this path.
SET_VALUE m_SetBuf[SET_BUF_NUM];
char menu_tmp[SET_BUF_NUM][32];
SET_LAYOUT g_set_layout;
// On/off flag of each group, indexed by group number. Toggles live only here until
// mmd_SaveSetGroup writes them.
uint8_t m_setgroup[SET_GROUP_NUM];
// Group numbers in list order, so a list line has to be mapped through this array before it is
// used as a group. Only the first s_show_num entries are valid.
uint8_t set_show_group[SET_GROUP_NUM];
// List line of the group opened last, kept so that back_to_groups can put the focus there again.
uint8_t SetGroupIndex = 0;
// m_selsection is the area that the line-setting pages read and write. It is separate from
// m_runsection, the running one, which the strap page uses.
uint16_t m_selsection = 0, m_srcsection = 0, m_maxsection = 4;   // m_dstsection: hmi_section.cpp

namespace {

constexpr int GROUP_SHOW_NUM = SET_GROUP_NUM;

// Passing the text through "%s" keeps a percent sign in it from being taken as a format, and text
// too long for m_WarningStr is cut.
void warn(const char* text) { std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", text); }

// The five table views of the pages.
enum TabId { TAB_PUB, TAB_BH, TAB_AZ, TAB_PARA, TAB_CST, TAB_YB, TAB_NUM };
// Ties one settings table to its block, list menu, messages, events and renew callback. The listed
// range first..last limits only what is shown: reading, checking and saving run over all `rows`,
// so the TAB_AZ page lists rows 55 to 71 but a save writes the complete line block.
struct Tab {
    const TSETTABLE* t;
    int rows;                 // rows of the stored block
    int first, last;          // rows the pages list
    // Indexed by table row, not by position on the page.
    const uint8_t* show;      // panel flags
    uint8_t kind;             // group kind
    uint8_t list_menu;        // menu of the group list
    const char* none_msg;
    int none_ret, bad_ret;
    // May be null; init_groups then returns bad_ret without setting a warning.
    const char* bad_msg;
    const char* ok_msg;
    const char* fail_msg;
    uint16_t ev_ok, ev_fail;
    // Error number that a successful save clears.
    int err;
    bool para;                // rebuild the running parameters (else settings)
    // Becomes both the previous and the next callback of the value list, as either move refills
    // the page from the focus.
    int (*renew)(void);
};

int renew_current(void);

// The rows stand in TabId order, since that enum indexes the array. Three of them share
// tSwSetTable and differ in listed range, group kind, messages and the area that block_of picks.
const Tab k_tabs[TAB_NUM] = {
    {tPubSetTable, PUB_SET_NUM, 0, PUB_SET_NUM - 1, bPubSetMenuShow, 1, 42, "公共定值未配置", 4, 5,
     "定值读取错误，请整定", "公共定值保存成功", "公共定值保存失败", EV_PUBSET_OK, EV_PUBSET_FAIL, 27, false,
     mmd_RenewPubSet},
    {tSwSetTable, SW_SET_NUM, 0, SW_SET_NUM - 1, bSwSetMenuShow, 0, 44, "保护定值未配置", 4, 5,
     "定值读取错误，请整定", "定值保存成功", "定值保存失败", EV_SET_OK, EV_SET_FAIL, 25, false, mmd_RenewBhSet},
    {tSwSetTable, SW_SET_NUM, 55, 71, bSwSetMenuShow, 4, 62, "安自定值未配置", 4, 5, "定值读取错误，请整定",
     "定值保存成功", "定值保存失败", EV_SET_OK, EV_SET_FAIL, 25, false, mmd_RenewAzSet},
    {tEquipParaTable, EQUIP_PARA_NUM, 0, EQUIP_PARA_NUM - 1, bParaSetMenuShow, 2, 70, "装置参数未配置", 5, 4,
     nullptr, "参数保存成功", "参数保存失败", EV_EQUPARA_OK, EV_EQUPARA_FAIL, 24, true, mmd_RenewParaSet},
    {tCstSetTable, CST_SET_NUM, 0, CST_SET_NUM - 1, bCstSetMenuShow, 3, 182, "内部定值未配置", 4, 5, nullptr,
     "定值保存成功", "定值保存失败", EV_CSTSET_OK, EV_CSTSET_FAIL, 26, false, mmd_RenewCstSet},
    // The soft straps: the strap rows of the line settings of the running area.
    {tSwSetTable, SW_SET_NUM, 0, SW_SET_NUM - 1, bSwSetMenuShow, 0, 44, "无可整定定值!", 5, 5,
     "定值读取错误，请整定", "压板保存成功", "压板保存失败", EV_PUBSET_OK, EV_PUBSET_FAIL, 25, false, mmd_RenewYBSet},
};
// Index into SetGroups, also compared with the group column of the table rows.
constexpr int GROUP_SOFT_STRAP = 12;   // "软压板"
// fill_page, mmd_analyse and step_list take their table from here, so it has to be set before any
// of them runs.
int s_tab = TAB_PUB;           // table of the open pages
int s_show_num = 0;            // groups in set_show_group
// Set at each opening of a TAB_AZ page, true when that comes from menu 95; the rows are then
// listed without the mmd_checkset_yb test.
bool s_no_strap = false;       // safety rows opened from the query menu

// Line settings are stored once per area, SET_E2P_SW_SET_STEP apart: with m_selsection at 2 the
// block starts two steps after SET_E2P_SW_SET. The strap tab follows the running area instead. The
// address is worked out anew on each call, so the area must not change between a load and its
// save.
uint32_t block_of(int tab)
{
    switch (tab) {
    case TAB_PUB: return SET_E2P_PUB_SET;
    case TAB_BH:
    case TAB_AZ: return SET_E2P_SW_SET + uint32_t(m_selsection) * SET_E2P_SW_SET_STEP;
    case TAB_YB: return SET_E2P_SW_SET + uint32_t(m_runsection) * SET_E2P_SW_SET_STEP;
    case TAB_PARA: return SET_E2P_EQUIP_PARA;
    default: return SET_E2P_CST_SET;
    }
}

// Row types whose edit value is held in .u; the other types stay in .f. Both conversion functions
// and the limit text of mmd_CheckSet rely on this one test, so a new integer type has to be added
// here.
bool is_int_type(uint16_t type) { return type == 0 || type == 1 || type == 3 || type == 4 || type == 5 || type == 9; }

// Password entry against the stored level text (exact, non-empty).
bool is_level(const char* entry, const char* stored)
{
    return entry[0] != '\0' && stored[0] != '\0' && std::strcmp(entry, stored) == 0;
}
// Accepts the stored first-level password or the master entry that the caller names, so each page
// can choose which master level opens it.
bool level1_or(const char* entry, int master)
{
    return is_level(entry, tRunPara.wPasswordstr) || hmi_secret_master_is(master, entry);
}
// Hands the caller's result back so that a refusal can be written as a single return.
int wrong_password(int result)
{
    mmi_zero_passwordstr();
    warn("输入密码错误!");
    return result;
}

bool row_listed(const Tab& tb, int r, int group, bool strap)
{
    const TSETTABLE& row = tb.t[r];
    // The group number is checked against SET_GROUP_NUM before the next line uses it as an index.
    if (row.wType == SET_KIND_HEAD || row.group >= uint32_t(SET_GROUP_NUM)) return false;
    if (!m_setgroup[row.group] || !tb.show[r] || int(row.group) != group) return false;
    return !strap || mmd_checkset_yb(int(row.group));
}

int group_value(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    f->bEdit = 0;
    f->offset = 0;
    if (row < 0 || row >= s_show_num) {
        f->FmtStr[0] = '\0';
        return 0;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%d.%s", row + 1, SetGroups[set_show_group[row]].item_name);
    mmd_fit_text(f->FmtStr, text, 20, true);
    return 0;
}
int renew_groups(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

// Builds the list of groups that have something to show, then loads the block into the edit copy.
// Returns 2 when the list is ready, none_ret when no group qualifies and bad_ret when the block
// cannot be read. A value of -1 asks for the defaults in place of that read failure.
int init_groups(int tab, int value)
{
    const Tab& tb = k_tabs[tab];
    s_tab = tab;
    // Reloads the group flags for the internal settings; on the parameter and line-setting routes
    // the password or area check does this.
    if (tab == TAB_CST) mmd_SetGroupInit();
    const uint8_t active = g_tScreen.cActiveMenuNo;
    const bool query = active == 90 || active == 96;
    s_show_num = 0;
    for (int g = 0; g < GROUP_SHOW_NUM; ++g) {
        if (SetGroups[g].group != tb.kind || !m_setgroup[g]) continue;
        // Groups of kind 0 need their run status. Kind 4 groups need it too, except from menus 90
        // and 96, where they are listed whatever the status.
        if (tb.kind == 0 || (tb.kind == 4 && !query)) {
            if (!mmd_checkset_yb(g)) continue;
        }
        bool has = false;
        for (int r = tb.first; r <= tb.last && !has; ++r) {
            // For the internal settings one row of the group is enough, even a hidden one or a
            // heading; the other tables need a shown row that is not a heading.
            if (tab == TAB_CST) has = int(tb.t[r].group) == g;
            else has = tb.t[r].group == uint32_t(g) && tb.t[r].wType != SET_KIND_HEAD && tb.show[r];
        }
        if (has) set_show_group[s_show_num++] = uint8_t(g);
    }
    if (s_show_num == 0) {
        warn(tb.none_msg);
        return tb.none_ret;
    }
    mmd_initDataMenu(&g_tDataMenu1, s_show_num, renew_groups, group_value, tb.list_menu);
    // One buffer serves every tab, so no table may have more than SW_SET_NUM rows.
    float buf[SW_SET_NUM];
    if (!ReadPara(buf, block_of(tab), tb.rows, tb.t)) {
        if (value != -1) {
            if (tb.bad_msg) warn(tb.bad_msg);
            return tb.bad_ret;
        }
        GetDefPara(buf, tb.rows, tb.t);
    }
    for (int r = 0; r < tb.rows; ++r) m_SetBuf[r].f = buf[r];
    // The block holds floats; the integer rows must be converted before a page shows or steps them
    // through .u.
    mmd_ChangeSet(tb.t, tb.rows);
    return 2;
}

// Value row of table row r into f, at line `line`.
void value_field(const Tab& tb, int r, DATA_FIELD_DEF* f, int line)
{
    const TSETTABLE& row = tb.t[r];
    char fmt[16];
    // Points into the edit copy itself, so the field shows the current value without another copy.
    f->pData = &m_SetBuf[r];
    f->bEdit = 0;
    switch (row.wType) {
    case 0: std::snprintf(fmt, sizeof fmt, "%s", "%*4XH"); break;
    case SET_KIND_LIST: {
        const uint32_t v = m_SetBuf[r].u;
        const char* text = (row.list && int(v) < row.listnum) ? row.list[v].str : "";
        // Text goes to the row's own static slot because pData is still used after this function
        // returns.
        std::snprintf(menu_tmp[r], sizeof menu_tmp[r], "%s", text);
        f->pData = menu_tmp[r];
        f->bEdit = 1;
        std::snprintf(fmt, sizeof fmt, "%s", "%s");
        break;
    }
    case SET_KIND_COUNT: std::snprintf(fmt, sizeof fmt, "%s", "%*3u"); break;
    case SET_KIND_ADDR: std::snprintf(fmt, sizeof fmt, "%s", "%*5u"); break;
    case SET_KIND_MS: std::snprintf(fmt, sizeof fmt, "%s", "%*6u"); break;
    case SET_KIND_PASS: std::snprintf(fmt, sizeof fmt, "%s", "%*4u"); break;
    case SET_KIND_IP: std::snprintf(fmt, sizeof fmt, "%s", "%p"); break;
    case SET_KIND_DATE: std::snprintf(fmt, sizeof fmt, "%s", "20%y"); break;
    default: {
        // Builds the format at run time: a factor of 2 gives "%+-6.2f" and 3 gives "%+-6.3f",
        // while any other factor falls back to one decimal.
        const int fac = mmi_GetFloatFactor(m_SetBuf[r].f);
        std::snprintf(fmt, sizeof fmt, "%%+-6.%df", fac == 2 || fac == 3 ? fac : 1);
        break;
    }
    }
    // An unknown unit number or an empty entry in the unit table gives no unit text.
    const char* unit = row.wUnit < SET_UNIT_NUM && SetUints[row.wUnit] ? SetUints[row.wUnit] : "";
    std::snprintf(f->FmtStr, sizeof f->FmtStr, "%s %s", fmt, unit);
    // Only the low 12 bits carry the line; the upper four stay zero.
    f->offset = uint16_t(line & 0x0FFF);
}

// Fills the value list and the name lines of the page holding shown row `focus`.
void fill_page(int focus)
{
    const Tab& tb = k_tabs[s_tab];
    SET_LAYOUT& L = g_set_layout;
    // Both field arrays are wiped first, since a shorter page would otherwise keep fields of the
    // one before.
    std::memset(g_tDataMenu1.tDataFields, 0, sizeof g_tDataMenu1.tDataFields);
    std::memset(g_tExtraMenu.tDataFields, 0, sizeof g_tExtraMenu.tDataFields);
    g_tExtraMenu.sTotalNum = g_tExtraMenu.sScreenNum = 0;
    g_tExtraMenu.sFocusIndex = 0;
    if (L.num <= 0 || focus < 0 || focus >= L.num) return;
    const int bgn = L.bgn[focus], n = L.screennum[focus];
    int names = 0;
    for (int i = 0; i < n && i < DATA_FIELDS; ++i) {
        const int k = bgn + i;
        const int r = L.no[k];
        char name[48];
        // Has to be built exactly as in mmd_analyse, which reserves two or three lines by the
        // length of this text. The number is the position in the group, counted from 1, not the
        // table row.
        std::snprintf(name, sizeof name, "%02d.%s", k + 1, tb.t[r].szName);
        const int split = mmd_splitstr(name);
        const int y = L.Y_offset[k];
        DATA_FIELD_DEF* nf = &g_tExtraMenu.tDataFields[names++];
        char part[48];
        std::snprintf(part, sizeof part, "%.*s", split, name);
        std::snprintf(nf->FmtStr, sizeof nf->FmtStr, "%-20.20s", part);
        nf->offset = uint16_t(y);
        int vline = y + 1;
        if (split < int(std::strlen(name)) && names < DATA_FIELDS) {
            DATA_FIELD_DEF* nf2 = &g_tExtraMenu.tDataFields[names++];
            std::snprintf(nf2->FmtStr, sizeof nf2->FmtStr, "  %-18.18s", name + split);
            nf2->offset = uint16_t(y + 1);
            vline = y + 2;
        }
        value_field(tb, r, &g_tDataMenu1.tDataFields[i], vline);
        if (i == 0 || k == focus) {
            const uint32_t g = tb.t[r].group;
            std::snprintf(m_equipstr, sizeof m_equipstr, "%s", g < uint32_t(SET_GROUP_NUM) ? SetGroups[g].item_name : "");
        }
    }
    g_tExtraMenu.sTotalNum = g_tExtraMenu.sScreenNum = int16_t(names);
    g_tDataMenu1.sScreenNum = int16_t(n);
}

// All the mmd_Renew functions of the settings tabs end here; the page drawn is the one holding the
// focused row, in the table named by s_tab.
int renew_current(void)
{
    fill_page(g_tDataMenu1.sFocusIndex);
    return 0;
}

// The settings engine's page of a focus (variable row counts per page).
void set_page_of(const DATA_MENU_DEF* list, int focus, int* first, int* lines)
{
    const SET_LAYOUT& L = g_set_layout;
    if (list != &g_tDataMenu1) {   // the name lines: all of the page, from the first
        *first = list->sFocusIndex;
        *lines = list->sTotalNum;
        return;
    }
    // A focus outside the layout gets an empty page instead of an out-of-range look-up.
    if (focus < 0 || focus >= L.num) {
        *first = 0;
        *lines = 0;
        return;
    }
    *first = L.bgn[focus];
    *lines = L.screennum[focus];
}

// Opens the page of the group on list line `value`, a line and not a group number; a line outside
// the list falls back to the first. Needs s_show_num and set_show_group filled beforehand and
// leaves the edit copy as it was loaded.
int open_settings(int tab, int value)
{
    const Tab& tb = k_tabs[tab];
    s_tab = tab;
    if (value < 0 || value >= s_show_num) value = 0;
    SetGroupIndex = uint8_t(value);
    // Without any group the -1 keeps the row loop below from running, and the page opens empty.
    const int group = s_show_num > 0 ? set_show_group[value] : -1;
    if (tab == TAB_AZ) {
        s_no_strap = g_tScreen.cActiveMenuNo == 95;
        rt_printf("g_tScreen.cActiveMenuNo =%d,g_tScreen.cActiveFieldNo =%d\r\n", g_tScreen.cActiveMenuNo,
                  g_tScreen.cActiveFieldNo);
    }
    SET_LAYOUT& L = g_set_layout;
    L.num = 0;
    // The last argument turns the run-status test on; it is off only for TAB_AZ pages opened from
    // menu 95.
    for (int r = tb.first; r <= tb.last && group >= 0; ++r)
        if (row_listed(tb, r, group, !(tab == TAB_AZ && s_no_strap))) L.no[L.num++] = uint16_t(r);
    // Needs s_tab, L.num and L.no complete, as it measures the names of the listed rows.
    mmd_analyse(SET_PAGE_LINES);
    g_tDataMenu1.GetPrevFuncAddr = g_tDataMenu1.GetNextFuncAddr = tb.renew;
    // No per-line callback here, because fill_page writes the fields itself.
    g_tDataMenu1.GetValueFuncAddr = nullptr;
    g_tDataMenu1.sFocusIndex = 0;
    g_tDataMenu1.sTotalNum = int16_t(L.num);
    mmi_setl_page = set_page_of;
    fill_page(0);
    m_ScreenNum = uint16_t(L.num);
    // Gives a group without listed rows its heading too, as fill_page returns before setting one.
    if (group >= 0) std::snprintf(m_equipstr, sizeof m_equipstr, "%s", SetGroups[group].item_name);
    return 2;
}

// Steps the focused list-type row while editing is on. Returns 0 when the key was used and 1 when
// it was not, which includes rows of any other type.
int step_list(int key)
{
    if (!g_bModify) return 1;
    int dir = 0;
    // Keys 3 and 7 step forward, 4 and 8 step back.
    if (key == 3 || key == 7) dir = 1;
    else if (key == 4 || key == 8) dir = -1;
    if (dir == 0) return 1;
    const int focus = g_tDataMenu1.sFocusIndex;
    if (focus < 0 || focus >= g_set_layout.num) return 1;
    const Tab& tb = k_tabs[s_tab];
    const int r = g_set_layout.no[focus];
    const TSETTABLE& row = tb.t[r];
    if (row.wType != SET_KIND_LIST || row.listnum <= 0) return 1;
    const uint32_t minv = row.fMin > 0 ? uint32_t(row.fMin) : 0u;
    const uint32_t last = uint32_t(row.listnum - 1);
    uint32_t v = m_SetBuf[r].u;
    // Wraps between the row's minimum and its last option. With four options and a minimum of 1,
    // going forward from 3 gives 1 and going back from 1 gives 3; a stored value past the end is
    // also brought back into the list.
    if (dir > 0) v = v >= last ? minv : v + 1;
    else v = (v <= minv || v > last) ? last : v - 1;
    m_SetBuf[r].u = v;
    // The option text is a copy made by value_field, so it changes only when the page is refilled.
    fill_page(focus);
    return 0;
}

// Returns 4 when the second password is refused, 5 when a value is out of range and 2 once a write
// was tried, whether it worked or not. Only `saved` tells those last two apart, and it is left
// untouched on the earlier returns.
int save_table(int tab, bool need_password, bool* saved = nullptr)
{
    const Tab& tb = k_tabs[tab];
    if (need_password && !mmd_CheckPassword2()) return 4;
    // The check and the write both read .f, so integer rows go back to floats first. Each path
    // after this converts them again, because the page stays open on the integer form.
    mmd_ReChangeSet(tb.t, tb.rows);
    if (mmd_CheckSet(tb.t, tb.rows) >= 0) {
        mmd_ChangeSet(tb.t, tb.rows);
        return 5;
    }
    float buf[SW_SET_NUM];
    for (int r = 0; r < tb.rows; ++r) buf[r] = m_SetBuf[r].f;
    const bool ok = SavePara(buf, block_of(tab), tb.rows, tb.t) != 0;
    mmd_ChangeSet(tb.t, tb.rows);
    if (saved) *saved = ok;
    if (ok) {
        warn(tb.ok_msg);
        soe_record_opt(tb.ev_ok, 0);
        // Running data is rebuilt only after a successful write; on a failure the device keeps its
        // old values while the edit copy keeps the new ones.
        if (tb.para) MakeRunPara(0, 0);
        else MakeRunSet(0);
        rt_err_clr(uint32_t(tb.err), 0);
    } else {
        warn(tb.fail_msg);
        soe_record_opt(tb.ev_fail, 0);
    }
    return 2;
}

// Rebuilds the list from the stored block, which drops edits that were not saved. The -1 lets the
// list open over defaults when the block cannot be read.
int back_to_groups(int tab)
{
    init_groups(tab, -1);
    // Focus returns to the group just left, unless the list has become shorter; the redraw must
    // follow this change.
    if (SetGroupIndex < s_show_num) g_tDataMenu1.sFocusIndex = SetGroupIndex;
    mmd_RenewDataMenu(&g_tDataMenu1);
    return 0;
}

// Changes only the edit copy; the defaults reach the store when a save follows.
int load_defaults(int tab)
{
    const Tab& tb = k_tabs[tab];
    float buf[SW_SET_NUM];
    GetDefPara(buf, tb.rows, tb.t);
    for (int r = 0; r < tb.rows; ++r) m_SetBuf[r].f = buf[r];
    mmd_ChangeSet(tb.t, tb.rows);
    s_tab = tab;
    return 0;
}

// Group list over the defaults: the list of init_groups without its read.
int groups_over_defaults(int tab)
{
    // init_groups overwrites m_SetBuf with the stored block, so the defaults are set aside and put
    // back. They are copied in their edit form and need no second conversion.
    SET_VALUE keep[SW_SET_NUM];
    const Tab& tb = k_tabs[tab];
    std::memcpy(keep, m_SetBuf, sizeof(SET_VALUE) * size_t(tb.rows));
    init_groups(tab, -1);
    std::memcpy(m_SetBuf, keep, sizeof(SET_VALUE) * size_t(tb.rows));
    return 0;
}

// Here the line is the group number itself, as this page lists every group, switched off or not.
int setgroup_value(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    f->offset = 0;
    f->bEdit = 0;
    if (row < 0 || row >= SET_GROUP_NUM) {
        f->FmtStr[0] = '\0';
        return 0;
    }
    std::snprintf(f->FmtStr, sizeof f->FmtStr, "%-16.16s %s", SetGroups[row].item_name, m_setgroup[row] ? "投" : "退");
    return 0;
}
// Keeps the heading in step with the focus, since neighbouring groups may have different group
// names.
int renew_setgroup(void)
{
    const int focus = g_tDataMenu1.sFocusIndex;
    if (focus >= 0 && focus < SET_GROUP_NUM)
        std::snprintf(m_equipstr, sizeof m_equipstr, "%s", SetGroups[focus].group_name);
    return mmd_RenewDataMenu(&g_tDataMenu1);
}

}  // namespace

// ---- groups and layout ----

int mmd_checkset_yb(int g)
{
    if (g < 0 || g >= SET_GROUP_NUM) return 0;
    const auto& st = g_tRelay[0].run_stu;
    const int sub = SetGroups[g].group_sub;
    // Sub-groups 5, 6 and 7 are decided here alone; their set_yb column is not looked at.
    if (sub == 5) return st.safe_auto && st.bTQ;
    if (sub == 6 || sub == 7) return st.safe_auto && st.freq_vol;
    // Code 0 needs no status, 1 to 3 each follow one status flag, and any other code hides the
    // group.
    switch (SetGroups[g].set_yb) {
    case 0: return 1;
    case 1: return st.bhtt ? 1 : 0;
    case 2: return st.fatt ? 1 : 0;
    case 3: return st.fa_g_tt ? 1 : 0;
    default: return 0;
    }
}

// `out` must have room for SET_GROUP_NUM bytes.
void GetDefSetGroup(uint8_t* out)
{
    for (int g = 0; g < SET_GROUP_NUM; ++g) out[g] = SetGroups[g].defval;
}

// Toggles made by mmd_ChangeSetGroup and not yet saved are lost here.
void mmd_SetGroupInit(void)
{
    if (!ReadEppData(E2P_GROUP_SEL, m_setgroup, SET_GROUP_NUM)) GetDefSetGroup(m_setgroup);
}

int mmd_splitstr(const char* text)
{
    const int n = int(std::strlen(text));
    if (n <= 20) return n;
    int i = 0;
    while (i < n) {
        // A byte above 128 opens a two-byte character, so the walk moves by whole characters. With
        // 19 ASCII bytes followed by such a pair, the split falls at 19 and the pair moves to the
        // second part.
        const int w = static_cast<uint8_t>(text[i]) > 128 ? 2 : 1;
        if (i >= 20) return i;
        if (i == 19 && w == 2) return i;
        i += w;
    }
    return n;
}

void mmd_analyse(int lines)
{
    SET_LAYOUT& L = g_set_layout;
    const Tab& tb = k_tabs[s_tab];
    int used = 0, start = 0;
    auto close = [&](int end) {   // rows start..end-1 form one page
        for (int j = start; j < end; ++j) {
            L.bgn[j] = uint16_t(start);
            L.screennum[j] = uint16_t(end - start);
        }
        start = end;
        used = 0;
    };
    for (int k = 0; k < L.num; ++k) {
        char name[48];
        std::snprintf(name, sizeof name, "%02d.%s", k + 1, tb.t[L.no[k]].szName);
        // Two lines are one for the name and one for the value; a name over 20 bytes takes a
        // third.
        const int need = int(std::strlen(name)) > 20 ? 3 : 2;
        // Testing k > start keeps a row taller than the page from closing an empty page.
        if (used + need > lines && k > start) close(k);
        L.Y_offset[k] = uint16_t(used);
        used += need;
        if (used >= lines) close(k + 1);
    }
    // Closes the last page, which may be only partly filled; without this its rows would keep old
    // page data.
    if (start < L.num) close(L.num);
}

// Rounds to the nearest whole number, so 2.6 becomes 3, and turns zero, negative and NaN values
// into 0. Run it only on a copy in float form, as these rows are read through .u afterwards.
void mmd_ChangeSet(const TSETTABLE* t, int rows)
{
    for (int r = 0; r < rows && r < SET_BUF_NUM; ++r) {
        if (!is_int_type(t[r].wType)) continue;
        const float v = m_SetBuf[r].f;
        m_SetBuf[r].u = v > 0 ? uint32_t(v + 0.5f) : 0u;
    }
}

// The counterpart of mmd_ChangeSet, needed before anything reads the copy through .f.
void mmd_ReChangeSet(const TSETTABLE* t, int rows)
{
    for (int r = 0; r < rows && r < SET_BUF_NUM; ++r)
        if (is_int_type(t[r].wType)) m_SetBuf[r].f = float(m_SetBuf[r].u);
}

int mmd_CheckSet(const TSETTABLE* t, int rows)
{
    for (int r = 0; r < rows && r < SET_BUF_NUM; ++r) {
        const TSETTABLE& row = t[r];
        // Raw types and headings have no range to check.
        if (set_kind_is_raw(row.wType) || row.wType == SET_KIND_HEAD) continue;
        if (!set_value_out_of_range(m_SetBuf[r].f, row.fMax, row.fMin)) continue;
        // The warning is the name of the offending row, and m_errInf carries its limits, such as
        // "RA:1~10" for an integer row from 1 to 10.
        warn(row.szName);
        if (is_int_type(row.wType)) {
            std::snprintf(m_errInf, sizeof m_errInf, "RA:%.0f~%.0f", double(row.fMin), double(row.fMax));
        } else {
            const int a = mmi_GetFloatFactor(row.fMin), b = mmi_GetFloatFactor(row.fMax);
            std::snprintf(m_errInf, sizeof m_errInf, "RA:%.*f~%.*f", a, double(row.fMin), b, double(row.fMax));
        }
        // Row 0 can be the offender, so callers must test for >= 0 and not for non-zero.
        return r;
    }
    return -1;
}

// ---- passwords ----

int mmd_CheckXTPassword(int, int)
{
    // Tested first so that this master entry gets its own result, 3, even if the same text would
    // pass the test below.
    if (hmi_secret_master_is(HS_MASTER_GROUP, m_strPassword)) {
        mmi_zero_passwordstr();
        return 3;
    }
    if (level1_or(m_strPassword, HS_MASTER_MAINT)) {
        mmi_zero_passwordstr();
        return 2;
    }
    return wrong_password(5);
}

// On success returns what the parameter group list returns, so it can also be the list's own
// failure code. The flags are reloaded first because that list is built from them.
int mmd_CheckParaPassword(int, int)
{
    if (!level1_or(m_strPassword, HS_MASTER_GROUP)) return wrong_password(5);
    mmi_zero_passwordstr();
    mmd_SetGroupInit();
    return mmd_InitParaSetGroup(0, 0);
}

int mmd_CheckCopyPassword(int, int)
{
    if (!level1_or(m_strPassword, HS_MASTER_MAINT)) return wrong_password(5);
    // The copy page starts from the running area towards the next one.
    m_srcsection = m_runsection;
    // Areas run from 0 to 4 and wrap: running area 2 proposes 3, and 4 proposes 0.
    m_dstsection = uint16_t(m_runsection >= 4 ? 0 : m_runsection + 1);
    return 2;
}

int mmd_CheckDzPassword(int, int)
{
    if (!level1_or(m_strPassword, HS_MASTER_MAINT)) return wrong_password(5);
    mmi_zero_passwordstr();
    mmd_SetGroupInit();
    return 2;
}

// Unlike the menu callbacks this returns plain 1 or 0. The entry is compared first and then
// cleared on both outcomes, so each save needs it typed again.
int mmd_CheckPassword2(void)
{
    const bool ok = is_level(m_strPassword2, tRunPara.wPasswordstr2) ||
                    hmi_secret_master_is(HS_MASTER_GROUP, m_strPassword2);
    mmi_zero_passwordstr();
    if (!ok) warn("输入密码错误!");
    return ok ? 1 : 0;
}

int mmd_CheckSecValue(int, int)
{
    char* end = nullptr;
    const long v = std::strtol(m_selsec_char, &end, 10);
    // The end pointer catches an entry without digits, for which strtol gives 0, a valid area. The
    // upper limit m_sectionnum is itself accepted.
    if (end == m_selsec_char || v < 0 || v > long(m_sectionnum)) {
        warn("输入区号错误!");
        // A refused entry puts the selection back to area 0, so later pages cannot work on an area
        // left over from before.
        m_selsection = 0;
        std::snprintf(m_selsec_char, sizeof m_selsec_char, "%s", "00");
        return 5;
    }
    m_selsection = uint16_t(v);
    rt_printf("%s:Current Section = %d\r\n", __func__, int(m_selsection));
    mmd_SetGroupInit();
    return 2;
}

// ---- areas ----

int mmd_initSection(int, int)
{
    m_srcsection = m_runsection;
    m_dstsection = uint16_t(m_runsection >= 4 ? 0 : m_runsection + 1);
    m_maxsection = 4;
    return 0;
}

// Copies a whole line-setting block between areas. The result is 5 in every case; only the warning
// text tells success from failure.
int mmd_copysection(int, int)
{
    // Nothing here calls MakeRunSet, so a copy onto the running area would leave the running
    // settings behind the stored ones.
    if (m_dstsection == m_runsection) {
        warn("运行区不能复制");
    } else if (m_dstsection > 4 || m_srcsection > 4) {
        warn("区号超出范围");
    } else {
        float buf[SW_SET_NUM];
        // The target is written only after a good read, so an unreadable source leaves it as it
        // was.
        if (ReadPara(buf, SET_E2P_SW_SET + uint32_t(m_srcsection) * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable)) {
            if (SavePara(buf, SET_E2P_SW_SET + uint32_t(m_dstsection) * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable))
                warn("定值区复制成功");
            else
                warn("定值区复制失败");
        } else {
            warn("源定值区读取错误");
        }
    }
    return 5;
}

// ---- group lists, pages, keys ----

int mmd_InitPubSetGroup(int value, int) { return init_groups(TAB_PUB, value); }
int mmd_InitBhSetGroup(int value, int) { return init_groups(TAB_BH, value); }
int mmd_InitAzSetGroup(int value, int) { return init_groups(TAB_AZ, value); }
int mmd_InitParaSetGroup(int value, int) { return init_groups(TAB_PARA, value); }
int mmd_InitCstSetGroup(int value, int) { return init_groups(TAB_CST, value); }
int mmd_InitPubSet(int value, int) { return open_settings(TAB_PUB, value); }
int mmd_InitBhSet(int value, int) { return open_settings(TAB_BH, value); }
int mmd_InitAzSet(int value, int) { return open_settings(TAB_AZ, value); }
int mmd_InitParaSet(int value, int) { return open_settings(TAB_PARA, value); }
int mmd_InitCstSet(int value, int) { return open_settings(TAB_CST, value); }
int mmd_RenewPubSet(void) { return renew_current(); }
int mmd_RenewBhSet(void) { return renew_current(); }
int mmd_RenewAzSet(void) { return renew_current(); }
int mmd_RenewParaSet(void) { return renew_current(); }
int mmd_RenewCstSet(void) { return renew_current(); }
int mmd_SetPubKey(int key) { return step_list(key); }
int mmd_SetBhKey(int key) { return step_list(key); }
int mmd_SetAzKey(int key) { return step_list(key); }
int mmd_SetParaKey(int key) { return step_list(key); }
int mmd_SetCstKey(int key) { return step_list(key); }

// ---- saves ----

int mmd_SavePubPassword2(int, int) { return 3; }
// No check is made at this step: the second password is tested inside save_table when the save
// itself runs.
int mmd_SaveBhPassword2(int, int) { return 3; }
int mmd_SaveAzPassword2(int, int) { return 3; }
int mmd_SaveParaPassword2(int, int) { return 3; }
int mmd_SavePubSet(int, int) { return save_table(TAB_PUB, true); }
// Serves both line-setting tabs, which share one table and one block; s_tab tells which of them is
// open.
int mmd_SaveBhSet(int, int) { return save_table(s_tab == TAB_AZ ? TAB_AZ : TAB_BH, true); }
int mmd_SaveAzSet(int value, int kind) { return mmd_SaveBhSet(value, kind); }
int mmd_SaveParaSet(int, int) { return save_table(TAB_PARA, true); }
int mmd_SaveCstSet(int, int)
{
    bool saved = false;
    const int res = save_table(TAB_CST, false, &saved);
    // save_table returns 2 for a failed write as well, so `saved` is needed to turn that case into
    // 5.
    return res == 2 && saved ? 2 : 5;
}
int mmd_backPubSet(int, int) { return back_to_groups(TAB_PUB); }
int mmd_backBhSet(int, int) { return back_to_groups(TAB_BH); }
int mmd_backAzSet(int, int) { return back_to_groups(TAB_AZ); }
int mmd_backParaSet(int, int) { return back_to_groups(TAB_PARA); }
int mmd_backCstSet(int, int) { return back_to_groups(TAB_CST); }
// Only key 2 goes back. The result is 0 either way, so the caller cannot tell from it whether the
// list was rebuilt.
int mmd_backPubSetPoll(int key) { return key == 2 ? back_to_groups(TAB_PUB) : 0; }
int mmd_backBhSetPoll(int key) { return key == 2 ? back_to_groups(TAB_BH) : 0; }
int mmd_backAzSetPoll(int key) { return key == 2 ? back_to_groups(TAB_AZ) : 0; }
// The order matters: groups_over_defaults preserves whatever the edit copy holds, so the defaults
// must be in it already.
int mmd_GetDefaultPubSet(int, int) { load_defaults(TAB_PUB); return groups_over_defaults(TAB_PUB); }
int mmd_GetDefaultBhSet(int, int)
{
    const int tab = s_tab == TAB_AZ ? TAB_AZ : TAB_BH;
    load_defaults(tab);
    return groups_over_defaults(tab);
}
int mmd_GetDefaultParaSet(int, int) { load_defaults(TAB_PARA); return groups_over_defaults(TAB_PARA); }
int mmd_GetDefaultCstSet(int, int) { load_defaults(TAB_CST); return groups_over_defaults(TAB_CST); }

// ---- display customisation ----

int mmd_InitSetGroup(int, int)
{
    mmd_SetGroupInit();
    mmd_initDataMenu(&g_tDataMenu1, SET_GROUP_NUM, renew_setgroup, setgroup_value, 188);
    std::snprintf(m_equipstr, sizeof m_equipstr, "%s", SetGroups[0].group_name);
    return 0;
}

// Takes effect at once for group lists built later, but lasts only if mmd_SaveSetGroup follows; a
// reload of the flags undoes it.
int mmd_ChangeSetGroup(int value, int)
{
    if (value >= 0 && value < SET_GROUP_NUM) m_setgroup[value] = m_setgroup[value] ? 0 : 1;
    renew_setgroup();
    return 0;
}

int mmd_SaveSetGroup(int, int)
{
    SaveEppData(E2P_GROUP_SEL, m_setgroup, SET_GROUP_NUM);
    return 2;
}

// ---- password change, factory reset ----

int mmd_SavePassWord(int, int)
{
    SavePassword(m_strPassword);
    SavePassword2(m_strPassword2);
    // Reads back after both saves so that it sees the new pair. The entries are cleared last, as
    // they are the source of the new passwords.
    ReadPassword();
    warn("密码修改成功");
    mmi_zero_passwordstr();
    return 5;
}

// Writes the defaults of every settings table, passwords and group flags, then rebuilds the
// running data. The rebuild has to come after the blocks are written and the running area is
// chosen.
int init_default_equip_set(void)
{
    e2prom_reinit();
    float buf[SW_SET_NUM];
    GetDefDebugNetPara();
    GetDefPara(buf, EQUIP_PARA_NUM, tEquipParaTable);
    SavePara(buf, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable);
    GetDefPara(buf, PUB_SET_NUM, tPubSetTable);
    SavePara(buf, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable);
    GetDefPara(buf, SW_SET_NUM, tSwSetTable);
    // One set of defaults goes into each area, so all of them start out equal.
    for (int s = 0; s < SET_SECTION_NUM; ++s)
        SavePara(buf, SET_E2P_SW_SET + uint32_t(s) * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable);
    GetDefPara(buf, CST_SET_NUM, tCstSetTable);
    SavePara(buf, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable);
    m_runsection = 0;
    char def[10];
    std::snprintf(def, sizeof def, "%d", int(tCodeTable[0].fDef));   // the factory password setting
    SavePassword(def);
    SavePassword2(def);
    // Both records are cleared before the reset is recorded, or its own entry would be wiped with
    // the rest.
    soe_clear_ev();
    soe_clear_opt();
    soe_record_opt(EV_INIT_EQUIP, 0);
    MakeRunSet(1);
    MakeRunPara(0, 1);
    SaveUqua(1);
    GetDefSetGroup(m_setgroup);
    SaveEppData(E2P_GROUP_SEL, m_setgroup, SET_GROUP_NUM);
    led_save_flag = 1;
    rt_printf("恢复为出厂设置\r\n");
    return 0;
}

// Menu entry for the reset; it restores the calibration factors before init_default_equip_set
// deals with the settings.
int mmd_InitDefaultEquipSet(int, int)
{
    factor_restore_default();
    if (rt_err_test(15)) log_str_time(1, "装置恢复默认校准系数", 1, 0);
    init_default_equip_set();
    warn("恢复为出厂设置");
    return 5;
}

int mmd_Jump0(int, int) { return 2; }
int mmd_ValueJump(int, int) { return 2; }

// ---- soft straps ----

namespace {

// The strap page is offered while switch 1 runs protection, FA or distributed FA.
bool straps_offered()
{
    const auto& st = g_tRelay[0].run_stu;
    return st.bhtt == 1 || st.fatt || st.fa_g_tt;
}

}  // namespace

// This page has no group list, so it does the work of init_groups itself: read the running area's
// block, convert it and name the one group to open. Returns 2 when open and 5 in the refused
// cases, with the warning giving the reason.
int mmd_InitYBSet(int, int)
{
    const Tab& tb = k_tabs[TAB_YB];
    if (!straps_offered()) {
        warn(tb.none_msg);
        return tb.none_ret;
    }
    float buf[SW_SET_NUM];
    if (!ReadPara(buf, block_of(TAB_YB), tb.rows, tb.t)) {
        warn(tb.bad_msg);
        return tb.bad_ret;
    }
    for (int r = 0; r < tb.rows; ++r) m_SetBuf[r].f = buf[r];
    mmd_ChangeSet(tb.t, tb.rows);
    s_show_num = 1;
    set_show_group[0] = GROUP_SOFT_STRAP;
    open_settings(TAB_YB, 0);
    // The strap group can still come up empty, for example when its flag in m_setgroup is off.
    if (g_set_layout.num == 0) {
        warn(tb.none_msg);
        return tb.none_ret;
    }
    return 2;
}

int mmd_ChangeYBSet(int, int)
{
    const int focus = g_tDataMenu1.sFocusIndex;
    // Refused when another table is current, as the focus would then point at a row of that table.
    if (s_tab != TAB_YB || focus < 0 || focus >= g_set_layout.num) return 0;
    const int r = g_set_layout.no[focus];
    const TSETTABLE& row = tSwSetTable[r];
    if (row.wType != SET_KIND_LIST || row.listnum <= 0) return 0;
    const uint32_t last = uint32_t(row.listnum - 1);
    // Steps forward only and wraps to the row's minimum: with two options and minimum 0 the value
    // goes 0, 1, 0. Unlike step_list it does not depend on g_bModify.
    m_SetBuf[r].u = m_SetBuf[r].u >= last ? (row.fMin > 0 ? uint32_t(row.fMin) : 0u) : m_SetBuf[r].u + 1;
    fill_page(focus);
    return 0;
}

int mmd_RenewYBSet(void) { return renew_current(); }
int mmd_SetYBKey(int key) { return step_list(key); }
int mmd_SaveYBSet(int, int) { return save_table(TAB_YB, false); }

int mmd_GetDefaultYBSet(int, int)
{
    // Only the strap rows take their defaults: the other line settings of the
    // running area are saved back as they are stored.
    const Tab& tb = k_tabs[TAB_YB];
    float stored[SW_SET_NUM], def[SW_SET_NUM];
    GetDefPara(def, tb.rows, tb.t);
    // If the block cannot be read, every row takes its default, so a later save still has a
    // complete block to write.
    const bool ok = ReadPara(stored, block_of(TAB_YB), tb.rows, tb.t);
    for (int r = 0; r < tb.rows; ++r)
        m_SetBuf[r].f = (!ok || int(tb.t[r].group) == GROUP_SOFT_STRAP) ? def[r] : stored[r];
    mmd_ChangeSet(tb.t, tb.rows);
    s_tab = TAB_YB;
    if (g_set_layout.num > 0) fill_page(g_tDataMenu1.sFocusIndex);
    return 0;
}

// ---- helpers of other pages ----

void mmd_split_setname(const char* name, char* first, char* second)
{
    // A name that fits in 20 bytes leaves nothing for the second row, as name + split then points
    // at the terminator.
    const int split = mmd_splitstr(name);
    char part[48];
    std::snprintf(part, sizeof part, "%.*s", split, name);
    mmd_fit_text(first, part, 20, true);
    char rest[17];
    mmd_fit_text(rest, name + split, 16, true);
    // Four spaces and 16 bytes fill the 20-byte row, so `second` must hold 21 bytes with the
    // terminator.
    std::snprintf(second, 21, "    %s", rest);
}

// Starts with no options in any table; until one is filled, mmd_IndexMenuKey returns 1 for every
// key.
INDEX_MENU_DEF g_index_menu[INDEX_MENU_NUM] = {};
int g_index_menu_sel = 0;
char m_index_text[24] = {0};

namespace {
int s_index_pos = 0;   // option shown by the chooser
}

// A table number out of range selects table 0.
void mmd_index_menu_open(int table)
{
    g_index_menu_sel = (table >= 0 && table < INDEX_MENU_NUM) ? table : 0;
    const INDEX_MENU_DEF& m = g_index_menu[g_index_menu_sel];
    s_index_pos = 0;
    if (m.value) {
        // Without a match the first option is shown; if a value occurs twice, the later option
        // wins.
        for (int i = 0; i < m.num; ++i)
            if (m.values[i] == *m.value) s_index_pos = i;
    }
    std::snprintf(m_index_text, sizeof m_index_text, "%s", m.num > 0 ? m.text[s_index_pos] : "");
}

int mmd_IndexMenuKey(int key)
{
    const INDEX_MENU_DEF& m = g_index_menu[g_index_menu_sel];
    if (m.num <= 0) return 1;
    // The top bit of the key code is ignored: 7 moves on, 8 moves back and 1 confirms.
    const int k = key & 0x7F;
    if (k == 7) s_index_pos = (s_index_pos + 1) % m.num;
    else if (k == 8) s_index_pos = (s_index_pos + m.num - 1) % m.num;
    else if (k == 1) {
        // Written before apply runs, so the function already finds the new value in place.
        if (m.value) *m.value = m.values[s_index_pos];
        return m.apply ? m.apply(m.values[s_index_pos]) : 0;
    } else {
        return 1;
    }
    std::snprintf(m_index_text, sizeof m_index_text, "%s", m.text[s_index_pos]);
    return 0;
}
