// hmi_page.cpp — the panel's pages and live views (see header).
#include "hmi_page_priv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hmi_mmi_priv.h"
#include "hmi_page_live_priv.h"
#include "iec_fixed.h"
#include "main_state.h"
#include "hmi_fmt_priv.h"
#include "hmi_localtime.h"
#include "lcd_comm_priv.h"
#include "plat_clock.h"
#include "led.h"
#include "set_store.h"
#include "tbl.h"
#include "rt_crc.h"
#include "rt_time.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "equ.h"
#include "set_file.h"
#include "run_set.h"

// Starts zeroed, so num is 0 and the measurement page shows its 43 entries in their built-in
// order.
MENU_MEA tMenuMea = {};
TIME_SHOW m_ShowTime = {};
char m_LockIcon[4] = {' ', 0, 0, 0};
char m_WarningStr[32] = {0};
char m_equipstr[22] = {0}, m_errInf[24] = {0}, m_set_inf[24] = {0};
// The header declares both buffers as 8 characters, so HMI_PASSWORD_CHARS has to stay 7 unless the
// header changes with it.
char m_strPassword[HMI_PASSWORD_CHARS + 1] = "0000", m_strPassword2[HMI_PASSWORD_CHARS + 1] = "0000";
char m_selsec_char[4] = "00";
uint16_t m_sectionnum = 4;
// Page numbers count from 1. mmd_initDataMenu sets both; mmd_RenewDataMenu only moves the current
// one.
uint16_t m_CurrentScreen = 1, m_ScreenNum = 1;
// The list pages here all use g_tDataMenu1, so opening one replaces the rows and callbacks of the
// one before.
DATA_MENU_DEF g_tDataMenu1, g_tDataMenu2, g_tExtraMenu;
// One line buffer for the file, debug and modem pages. A line holds 23 bytes and its terminator,
// and each page overwrites the lines of the last.
char strGprsInf[30][24];
int g_gprs_info_num = 0;
M_List m_list = {};
M_board m_board = {};
// Its meaning depends on the page: a switch number from 1 in the switch pages, a slot number in
// the board page.
uint16_t g_sw_index = 0;

namespace {

// Reports each entry as absent, which env_from turns into an empty string, so the pages work
// before a real source is set.
const char* no_env(int) { return nullptr; }


void set_warning(const char* text) { std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", text); }

}  // namespace

const char* (*mmd_bootenv)(int n) = no_env;

// Copies whole characters while they fit. With width 3 and two GBK pairs, the first pair is
// copied, the second would need 4 bytes, and padding adds one blank.
void mmd_fit_text(char* out, const char* text, int width, bool pad)
{
    int n = 0;
    for (int i = 0; text[i] && n < width;) {
        const int w = static_cast<uint8_t>(text[i]) >= 0x80 ? 2 : 1;
        // The second test stops at a lead byte with nothing behind it; copying two bytes there
        // would take the terminator along and step past the end of the text.
        if (n + w > width || (w == 2 && text[i + 1] == 0)) break;
        std::memcpy(out + n, text + i, static_cast<size_t>(w));
        n += w;
        i += w;
    }
    if (pad)
        while (n < width) out[n++] = ' ';
    out[n] = 0;
}

void mmi_zero_passwordstr(void)
{
    std::strcpy(m_strPassword, "0000");
    std::strcpy(m_strPassword2, "0000");
}

void mmd_pages_init(void)
{
    std::strcpy(m_selsec_char, "00");
    m_sectionnum = 4;
    mmd_FreshTime();
}



// ---- paging ----

int mmd_initDataMenu(DATA_MENU_DEF* l, int count, int (*renew)(void),
                     int (*value)(int row, DATA_FIELD_DEF* field), uint8_t menu)
{
    // The value callback runs from here, so a page must have its data ready before it calls this
    // function.
    if (l == nullptr) return 0;
    // The rows per screen come from row 1 of the menu. Clamping to 1..DATA_FIELDS keeps the fill
    // inside tDataFields and the division below away from zero.
    int sn = static_cast<int>(mmi_GetScreenNum(menu, 1));
    if (sn <= 0) sn = 1;
    if (sn > DATA_FIELDS) sn = DATA_FIELDS;
    // One function serves both directions, because mmd_RenewDataMenu finds the page from the focus
    // index and not from the way it was reached.
    l->GetPrevFuncAddr = l->GetNextFuncAddr = renew;
    l->GetValueFuncAddr = value;
    l->sFocusIndex = 0;
    l->sTotalNum = static_cast<int16_t>(count < 0 ? 0 : count);
    l->sScreenNum = static_cast<int16_t>(sn);
    std::memset(l->tDataFields, 0, sizeof l->tDataFields);
    // An empty list still asks for row 0, so a value callback must cope with a row that has no
    // entry behind it.
    const int fill = count < sn ? (count > 0 ? count : 1) : sn;
    for (int i = 0; i < fill && value; ++i) value(i, &l->tDataFields[i]);
    // Rounds up: 43 entries at 7 a screen give (43 + 6) / 7 = 7 pages.
    m_ScreenNum = static_cast<uint16_t>((count + sn - 1) / sn);
    m_CurrentScreen = 1;
    return 0;
}

// Refills the slots of the page that holds the focus. With 7 rows a screen and focus 9, the page
// index is 1, entries 7 to 13 are fetched, and m_CurrentScreen becomes 2.
int mmd_RenewDataMenu(DATA_MENU_DEF* l)
{
    if (l == nullptr) return 0;
    const int sn = l->sScreenNum > 0 ? l->sScreenNum : 1;
    const int page = l->sFocusIndex / sn;
    for (int i = 0; i < sn; ++i) {
        const int e = page * sn + i;
        // The last page may be short; stopping here keeps rows past the total away from the value
        // callback.
        if (e >= l->sTotalNum) break;
        if (l->GetValueFuncAddr) l->GetValueFuncAddr(e, &l->tDataFields[i]);
    }
    m_CurrentScreen = static_cast<uint16_t>(page + 1);
    return m_CurrentScreen;
}

// ---- clock and main menu ----

int mmd_FreshTime(void)
{
    hmi_local_time(m_ShowTime);
    return 0;
}

int mmd_EnterMainMenu(int key)
{
    // Drops bit 7, so a key code acts the same with or without it. The other key handlers do this
    // too.
    const int k = key & 0x7F;
    if (k == 1) return 5;
    // The result for key 2 depends on whether an image is loaded: 3 with one, 2 without.
    if (k == 2) return tImage.pBuf != nullptr ? 3 : 2;
    return 1;
}

void mmd_draw_main_image(void)
{
    // Offset 0 means that there is no main picture. The upper bound keeps the start of the picture
    // inside the loaded buffer.
    if (tImage.pBuf != nullptr && tImage.lnImageAddr != 0 && tImage.lnImageAddr < tImage.size)
        lcd_DrawImage(tImage.sImageX, tImage.sImageY, tImage.pBuf + tImage.lnImageAddr, 0);
}

// Drops decimals as the number grows, so that it stays six characters wide: 9.7656K, 97.656K,
// 976.56K. The formatter gets the address of the value, not the value itself.
void mmd_bytes_text(uint32_t bytes, char* out)
{
    if (bytes < 10000) {
        fmt_Sprintf(out, "%*6uB", &bytes);
        return;
    }
    float kb = static_cast<float>(bytes) / 1024.0f;
    // The change to megabytes comes at 1000 and not at 1024, since 1000.00 would need a seventh
    // character; 1000 kilobytes show as 0.9766M.
    if (kb < 1000.0f) {
        const char* f = kb >= 100 ? "%*6.2fK" : kb >= 10 ? "%*6.3fK" : "%*6.4fK";
        fmt_Sprintf(out, f, &kb);
        return;
    }
    float mb = kb / 1024.0f;
    const char* f = mb >= 1000 ? "%*6.1fM" : mb >= 100 ? "%*6.2fM" : mb >= 10 ? "%*6.3fM" : "%*6.4fM";
    fmt_Sprintf(out, f, &mb);
}

// ---- measurement page ----

void mmd_angle_to_str(long angle, char* out)
{
    // Marks an angle without a value. As Q16 it would be just under 4096 degrees, so no real angle
    // collides with it. The dashes take the same six columns as an angle.
    if (angle == 0xFFFFFFF) {
        std::strcpy(out, " ---  ");
        return;
    }
    // Q16 to whole degrees, with halves rounded away from zero: 1998848 is 30.5 and shows 31, and
    // -30.5 shows -31.
    const double d = static_cast<double>(angle) / 65536.0;
    const long deg = static_cast<long>(d < 0 ? d - 0.5 : d + 0.5);
    std::snprintf(out, 12, " %3ld\xA1\xE3", deg);   // the degree sign in GBK
}

int mmd_RenewFtuMea(void)
{
    // Switch 1 fills the buffers from entry 0 and the public values from entry 20. Both must be
    // fresh before the renew, which formats its rows from these buffers.
    FreshMeaSw(lMeaVal, lMeaAng, lMeaCal, 1);
    FreshMeaPub(lMeaVal + 20, lMeaAng + 20, lMeaCal + 20);
    return mmd_RenewDataMenu(&g_tDataMenu1);
}

namespace {

// A value scaled in floating point and truncated back to Q16.
long scale_f(long v, double factor) { return static_cast<long>(static_cast<double>(v) * factor); }

// The primary value of a measurement row (running settings' CT and PT ratios);
// `sw` tells a switch entry from a public one. Returns the row's format kind:
// 0 plain, 1 current "A", 2 reactive "KVar", 3 active "KW", 4 voltage "KV".
int primary_value(const TSET* s, const mea_desc& d, bool sw, long& v)
{
    // A plain substring test on the entry's name; an entry without a name matches nothing.
    auto named = [&](const char* part) { return d.name && std::strstr(d.name, part) != nullptr; };
    if (sw) {
        switch (d.unit) {
        case 6: case 10: case 13: case 15:
            // Power scales with both ratios: 600/5 for the current and 10/100 for the voltage give
            // 120 * 0.1 = 12. A zero divisor leaves the value as it was.
            if (s->pt1_two != 0 && s->ct_two != 0)
                v = scale_f(v, static_cast<double>(s->ct_one) / s->ct_two * (static_cast<double>(s->pt_rate) / s->pt1_two));
            return d.unit == 10 || d.unit == 15 ? 2 : 3;
        // Names with "I0" use the zero-sequence ratio, the others the phase ratio.
        case 4: case 5: case 7: {
            const bool zero = named("I0");
            const float one = zero ? s->ct0_one : s->ct_one, two = zero ? s->ct0_two : s->ct_two;
            if (two != 0) {
                const long k = static_cast<long>(one / two);   // the integer part, used as a Q16 factor
                // The product needs 64 bits. For 600/5 the factor is 120, and a Q16 value of 65536
                // (1.0) becomes 7864320 (120.0).
                v = static_cast<long>((static_cast<int64_t>(v) * (k << 16)) >> 16);
            }
            return 1;
        }
        default: return 0;
        }
    }
    if (d.unit == 1 || d.unit == 2 || d.unit == 11) {
        // The order decides: a name that holds both "U0" and "2" takes pt_3U0.
        const float div = named("U0") ? s->pt_3U0 : named("2") ? s->pt2_two : s->pt1_two;
        if (div != 0) v = scale_f(v, static_cast<double>(s->pt_rate) / div);
        return 4;
    }
    return 0;
}

}  // namespace

namespace {

// The row of measurement entry e of the panel buffers, described by d; `sw`
// tells a switch entry, `primary` allows the primary-value mode.
void mea_row(const mea_desc* d, int e, bool sw, bool primary, DATA_FIELD_DEF* field)
{
    // The row carries finished text in FmtStr, so no data pointer goes with it.
    field->pData = nullptr;
    // e indexes the panel buffers below, so it is checked first; a bad entry gives 20 blanks.
    if (d == nullptr || e < 0 || e >= MEA_PANEL_NUM) {
        mmd_fit_text(field->FmtStr, "", 20, true);
        return;
    }
    const char* mark = lMeaCal[e] ? "*" : " ";
    const char* unit = d->unit < UNIT_NUM && g_unit[d->unit].name ? g_unit[d->unit].name : "";
    const char* name = d->name ? d->name : "";
    const bool angle = d->unit_angle == 18;
    char n4[8];
    mmd_fit_text(n4, name, 4, true);   // the short name of angle and voltage rows, never cut inside a pair
    char ang[12] = "";
    if (angle) mmd_angle_to_str(lMeaAng[e], ang);
    char line[64];
    // Loaded once a row, so that the mode test and all ratios come from the same settings. Without
    // `primary` the pointer stays null, which selects the unscaled text.
    const TSET* s = primary ? pRunSet.load(std::memory_order_acquire) : nullptr;
    if (d->unit == 9) {
        // Switch counts: the raw value in both modes.
        std::snprintf(line, sizeof line, "%s%s=%ld %s", mark, name, lMeaVal[e], unit);
    } else if (s == nullptr || s->bTT_ShowOne == 0) {
        char val[FUC_VALUE_STR_LEN];
        FUC_Get_LongValue_String(lMeaVal[e], val);
        // "%-6.6s" both pads and cuts, so the value always takes six columns and what follows
        // stays aligned.
        if (angle) std::snprintf(line, sizeof line, "%s%s=%-6.6s%s%s", mark, n4, val, unit, ang);
        else std::snprintf(line, sizeof line, "%s%s=%-6.6s%s", mark, name, val, unit);
    } else {
        long v = lMeaVal[e];
        // Changes v in place, so it has to run before v is turned into text.
        const int form = primary_value(s, *d, sw, v);
        char val[FUC_VALUE_STR_LEN];
        FUC_Get_LongValue_String(v, val);
        switch (form) {
        case 1:
            // Fills the row exactly: mark 1, name 4, "=" 1, value 6, " A" 2 and angle 6 make 20
            // columns.
            if (angle) std::snprintf(line, sizeof line, "%s%s=%-6.6s A%s", mark, n4, val, ang);
            else std::snprintf(line, sizeof line, "%s%s=%-6.6sA", mark, name, val);
            break;
        case 2: std::snprintf(line, sizeof line, "%s%s=%-7.7s KVar", mark, name, val); break;
        case 3: std::snprintf(line, sizeof line, "%s%s=%-7.7s KW", mark, name, val); break;
        case 4:
            std::snprintf(line, sizeof line, "%s%s=%-6.6sKV%s", mark, n4, val, angle ? ang : "");
            break;
        default:
            if (sw) std::snprintf(line, sizeof line, "%s%s=%-6.6s%s ", mark, name, val, unit);
            else std::snprintf(line, sizeof line, "%s%s=%-6.6s%s%s", mark, name, val, unit, angle ? ang : "");
            break;
        }
    }
    // The row: cut or padded to 20 columns, never inside a GBK pair.
    mmd_fit_text(field->FmtStr, line, 20, true);
}

}  // namespace

int mmd_GetFtuMeaValue(int row, DATA_FIELD_DEF* field)
{
    int e = row;
    // A configured order maps the row to an entry. The limit of 43 is the size of the index array;
    // other rows keep their own number.
    if (tMenuMea.num != 0 && row >= 0 && row < 43) e = tMenuMea.index[row];
    const bool sw = e >= 0 && e < 20;
    // Entries from 20 on are public: entry 23 is described by g_pub_ac_desc[3], while its value
    // stays at lMeaVal[23]. Other entries get no description and so a blank row.
    const mea_desc* d = sw ? &g_sw_ac_desc[e] : e >= 20 && e - 20 < PUB_AC_NUM ? &g_pub_ac_desc[e - 20] : nullptr;
    mea_row(d, e, sw, true, field);
    return 0;
}

// ---- pages no menu opens: one switch's or the public measurements ----

int mmd_GetMeaPubValue(int row, DATA_FIELD_DEF* field)
{
    // The public values start at entry 0 on this page, not at 20, so the row indexes the
    // descriptions and the buffers alike.
    mea_row(row >= 0 && row < PUB_AC_NUM ? &g_pub_ac_desc[row] : nullptr, row, false, false, field);
    return 0;
}
int mmd_RenewMeaPub(void)
{
    FreshMeaPub(lMeaVal, lMeaAng, lMeaCal);
    return mmd_RenewDataMenu(&g_tDataMenu1);
}
int mmd_GetMeaPub(int, int)
{
    // The refresh comes first because mmd_initDataMenu formats the first screen at once.
    FreshMeaPub(lMeaVal, lMeaAng, lMeaCal);
    mmd_initDataMenu(&g_tDataMenu1, PUB_AC_NUM, mmd_RenewMeaPub, mmd_GetMeaPubValue, 21);
    return 2;
}

int mmd_GetMeaSwValue(int row, DATA_FIELD_DEF* field)
{
    mea_row(row >= 0 && row < SW_AC_NUM ? &g_sw_ac_desc[row] : nullptr, row, true, false, field);
    return 0;
}
int mmd_RenewMeaSw(void)
{
    FreshMeaSw(lMeaVal, lMeaAng, lMeaCal, g_sw_index);
    return mmd_RenewDataMenu(&g_tDataMenu1);
}
int mmd_GetMeaSw(int, int)
{
    // Any number outside 1..6 falls back to switch 1, since g_sw_index may still hold a board slot
    // from another page.
    if (g_sw_index < 1 || g_sw_index > 6) g_sw_index = 1;
    FreshMeaSw(lMeaVal, lMeaAng, lMeaCal, g_sw_index);
    mmd_initDataMenu(&g_tDataMenu1, SW_AC_NUM, mmd_RenewMeaSw, mmd_GetMeaSwValue, 21);
    return 2;
}
int mmd_ChangeSwMea(int key)
{
    const int k = key & 0x7F;
    if (k != 7 && k != 8) return 1;
    // Steps around 1..6 both ways. Key 7 takes 6 to 6 % 6 + 1 = 1; otherwise 1 goes to (1 + 4) % 6
    // + 1 = 6, and 3 to 2.
    g_sw_index = static_cast<uint16_t>(k == 7 ? g_sw_index % 6 + 1 : (g_sw_index + 4) % 6 + 1);
    mmd_GetMeaSw(0, 0);
    return 0;
}

int mmd_GetFtuMea(int, int)
{
    const int count = tMenuMea.num ? tMenuMea.num : 43;
    FreshMeaSw(lMeaVal, lMeaAng, lMeaCal, 1);
    FreshMeaPub(lMeaVal + 20, lMeaAng + 20, lMeaCal + 20);
    mmd_initDataMenu(&g_tDataMenu1, count, mmd_RenewFtuMea, mmd_GetFtuMeaValue, 21);
    return 2;
}

// ---- automation status ----


int mmd_RenewFAStatus(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetFaStatus(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, 7, mmd_RenewFAStatus, mmd_GetFaStatusValue, 26);
    return 2;
}

// ---- device information ----

int mmd_GetExtInfValue(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    mmd_fit_text(f->FmtStr, row >= 0 && row < g_gprs_info_num ? strGprsInf[row] : "", 20, true);
    return 0;
}
int mmd_RenewExtInf(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetInf(int, int)
{
    // Each value from the terminal's fixed information, else the built-in one.
    char buf[64];
    // A result of 0 means that the argument was found, and its text is cut to 20 bytes between
    // characters.
    if (set_get_fixed_arg(7, buf, sizeof buf) == 0) mmd_fit_text(m_equipstr, buf, 20, false);
    else std::snprintf(m_equipstr, sizeof m_equipstr, "%s", "TLN562");
    if (set_get_fixed_arg(5, buf, sizeof buf) == 0) mmd_fit_text(m_errInf, buf, 20, false);
    else std::snprintf(m_errInf, sizeof m_errInf, "%04XH", static_cast<unsigned>(g_board_info[0].crc));
    if (set_get_fixed_arg(4, buf, sizeof buf) == 0) {
        mmd_fit_text(m_set_inf, buf, 20, false);
    } else {
        // The version is split in decimal: 2015 shows as SV02.015.
        const uint32_t v = g_board_info[0].version;
        std::snprintf(m_set_inf, sizeof m_set_inf, "SV%02u.%03u", static_cast<unsigned>(v / 1000),
                      static_cast<unsigned>(v % 1000));
    }
    // The fourth value goes into the buffer of the warning texts, so a later warning overwrites
    // it.
    if (set_get_fixed_arg(13, buf, sizeof buf) == 0) mmd_fit_text(m_WarningStr, buf, 20, false);
    else set_warning(app_build_time());
    return 0;
}

namespace {

// A boot-environment entry from character `from` on, empty when absent or short.
const char* env_from(int n, size_t from)
{
    const char* v = mmd_bootenv ? mmd_bootenv(n) : nullptr;
    if (v == nullptr) return "";
    // The length test keeps v + from inside the string. The result points into the entry itself
    // and is no copy.
    if (std::strlen(v) <= from) return "";
    return v + from;
}
}  // namespace

int mmd_GetFileInf(int, int)
{

    static const char* const names[6] = {"装置资源文件", "板卡资源文件", "通道配置文件",
                                         "转发点表文件", "定值描述文件", "定值数据文件"};
    g_gprs_info_num = 0;
    for (int i = 0; i < 6; ++i) {
        const unsigned crc[6] = {g_crc_rsc, g_crc_brd_res, g_crc_equ_cfg, g_crc_rectable, g_crc_set_desc,
                                 g_crc_set_data};
        std::snprintf(strGprsInf[g_gprs_info_num++], 24, "%d.%s:%04XH", i + 1, names[i], crc[i]);
    }
    // The name of the last board resource of the type of the board in slot 1.
    char hv[16] = "";
    if (g_board_res_head && g_board_res)
        for (uint32_t i = 0; i < g_board_res_head->br_num; ++i)
            if (g_board_res[i].type == g_board_info[1].type) {
                // The name is copied at its full field size and ended by hand, so it need not
                // carry a terminator; the field must be shorter than hv.
                std::memcpy(hv, g_board_res[i].name, sizeof g_board_res[i].name);
                hv[sizeof g_board_res[i].name] = 0;
            }
    char hvl[16];
    // 15 bytes behind the 5 of "7.HV:" fill the 20 columns of a row.
    mmd_fit_text(hvl, hv, 15, false);
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "%d.HV:%s", 7, hvl);
    char kv[32];
    std::snprintf(kv, sizeof kv, "%d.KV:%s", 8, env_from(5, 15));
    // A width of 13 leaves 8 characters of the kernel version behind "8.KV:".
    mmd_fit_text(strGprsInf[g_gprs_info_num++], kv, 13, false);
    mmd_initDataMenu(&g_tDataMenu1, g_gprs_info_num, mmd_RenewExtInf, mmd_GetExtInfValue, 9);
    return 2;
}

int mmd_GetDebugInf(int, int)
{
    g_gprs_info_num = 0;
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "调试串口:%d", 0);
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "%s", "波特率:115200 无校验");
    // An absent entry arrives as an empty string, does not match, and so shows 1.
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "调试网口:%d", std::strcmp(env_from(0, 0), "DM9000") == 0 ? 3 : 1);
    // The precision fits the 24-byte line: 3 + 20 characters and the terminator here, 5 + 18 in
    // the two lines below.
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "IP=%.20s", env_from(1, 0));
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "MASK=%.18s", env_from(2, 0));
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "GATE=%.18s", env_from(3, 0));
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "%s", "编译脚本:");
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "%s", "build_plenwick.sh");
    std::snprintf(strGprsInf[g_gprs_info_num++], 24, "ZUZE_Ver:V%02d.%03d", 1, 1);
    mmd_initDataMenu(&g_tDataMenu1, g_gprs_info_num, mmd_RenewExtInf, mmd_GetExtInfValue, 8);
    return 2;
}
