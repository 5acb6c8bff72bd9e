// hmi_page_live.cpp — the live pages and the image's units (see header).
#include "hmi_page_live_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adc.h"
#include "dido.h"
#include "equ.h"
#include "fa_goose.h"
#include "hmi_fmt.h"
#include "hmi_page_priv.h"
#include "iec101.h"
#include "lcd_comm_priv.h"
#include "led_priv.h"
#include "protect_rec.h"
#include "rt_err.h"
#include "rt_file.h"
#include "run_set.h"
#include "run_stu.h"
#include "s_stat.h"
#include "sw_mea.h"
#include "sw_obj.h"

namespace {


// Cuts the text to the buffer. The callers in this file then return 5 in place of the 2 of an
// opened page.
void set_warning(const char* text) { std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", text); }

// A row "name state": the name cut or padded to `w` columns, a blank, the rest.
void name_row(DATA_FIELD_DEF* f, const char* name, int w, const char* rest)
{
    // Limits `w` to 23. The callers pass 16, which with the blank leaves 3 of the 20 columns for
    // the state.
    char n[24];
    mmd_fit_text(n, name ? name : "", w, true);
    char line[48];
    std::snprintf(line, sizeof line, "%s %s", n, rest);
    mmd_fit_text(f->FmtStr, line, 20, true);
    f->pData = nullptr;
}

}  // namespace



// ---- inputs of switch 1 and the public inputs ----

namespace {

// The state a switch input shows: straps are shown as they act.
int derived_state(int code, int raw)
{
    // Loaded once, so that all tests below see the same settings. The pointer may be null, so each
    // use of it is guarded by a test of s.
    const TSET* s = pRunSet.load(std::memory_order_acquire);
    const RUN_STU_SW& r = g_tRelay[0].run_stu;
    const int bhztt = run_stu_get(r.bhztt);
    // The chain stops at the first false term, so s is read only after it was found non-null. When
    // P is true, s can be used without another test.
    const int P = run_stu_get(g_run_stu.bhall) && s && s->bTT_BH_YB && bhztt && fa_fun_true(0);
    // G excludes codes 15 and 17 and is needed by code 18, so code 18 never shows its raw state
    // together with either of them.
    const int G = run_stu_get(r.fa_g_tt) && s && s->bTT_SOFT_GOOSE_YB && s->tSwSet[0].tGocSet.bTT_gooseFA;
    const int chz = s && s->bTT_CHZ_YB && run_stu_get(r.chzyb) && !run_stu_get(r.bsch);
    switch (code) {
    // When its conditions fail, an input shows a fixed state and not its contact: 1 for codes 14,
    // 21, 22 and 27, and 0 for codes 15 to 18.
    case 14: return P ? raw : 1;
    case 15: return P && s->bTT_SOFT_BH_YB && run_stu_get(r.bhtt) && !G ? raw : 0;
    case 16: return chz ? raw : 0;
    case 17: return P && s->bTT_SOFT_FA_YB && run_stu_get(r.fatt) && !G ? raw : 0;
    case 18: return P && G ? raw : 0;
    case 21: return chz ? raw : 1;
    case 22:
        // Two levels: if one of these conditions fails the input shows 1, but if all hold and the
        // switch's own bTT_TQ is off it shows 0.
        if (P && run_stu_get(r.safe_auto) && run_stu_get(r.bTQ) && s->bTT_TQ_YB && !run_stu_get(r.tytq))
            return s->tSwSet[0].bTT_TQ ? raw : 0;
        return 1;
    case 27: return P && run_stu_get(r.safe_auto) && run_stu_get(r.freq_vol) && s->bTT_JL_YB ? raw : 1;
    default: return raw;
    }
}

}  // namespace

int mmd_GetFtuYxValue(int row, DATA_FIELD_DEF* f)
{
    // Also covers the time when no input configuration is loaded; the row is then blank.
    if (row < 0 || row >= m_list.num || g_equ_config_di == nullptr) {
        mmd_fit_text(f->FmtStr, "", 20, true);
        f->pData = nullptr;
        return 0;
    }
    const struct equ_config_di& c = g_equ_config_di[m_list.list[row]];
    int v = dido_di_is_on(c.slot, c.index) ? 1 : 0;
    // Inputs with an owner go through the strap logic, which reads the data of the first switch
    // only. That fits this list, as its switch inputs come from g_sw[0]. Owner 0 shows the plain
    // contact.
    if (c.owner != 0) v = derived_state(c.type, v);
    const char* name = equ_di_name(c.slot, c.index);
    name_row(f, name, 16, v ? "1" : "0");
    return 0;
}

int mmd_RenewFtuYX(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetFtuYX(int, int)
{
    m_list = {};
    // 0xFFFF marks an input without a configuration row. The limit of 64 is the size of
    // m_list.list.
    for (int i = 0; i < SW_DI_NUM && m_list.num < 64; ++i)
        if (g_sw[0].di_cfg_index[i] != 0xFFFF) m_list.list[m_list.num++] = g_sw[0].di_cfg_index[i];
    // Must be taken between the two loops, while the list holds switch entries only.
    m_list.ftuswnum = m_list.num;
    for (int i = 0; i < PUB_DI_NUM && m_list.num < 64; ++i)
        if (g_sw_pub.di_cfg_index[i] != 0xFFFF) m_list.list[m_list.num++] = g_sw_pub.di_cfg_index[i];
    // Leaves before the list is set up, so g_tDataMenu1 keeps its former content.
    if (m_list.num == 0) {
        set_warning("无遥信配置");
        return 5;
    }
    mmd_initDataMenu(&g_tDataMenu1, m_list.num, mmd_RenewFtuYX, mmd_GetFtuYxValue, 22);
    return 2;
}

// ---- inputs of one board ----

int mmd_GetBoardYXValue(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    f->FmtStr[0] = 0;
    if (m_board.num == 0 || row < 0 || row > 2) return 0;
    const int slot = m_board.list[m_board.m_current];
    const int count = static_cast<int>(m_board.list_num[m_board.m_current]);
    char* p = f->FmtStr;
    // Ten inputs a row, two bytes each, fill 20 columns: row 1 shows inputs 10 to 19. On a board
    // with 14 inputs, its last six cells are blank.
    for (int i = row * 10; i < row * 10 + 10; ++i) {
        const char* s = i >= count ? "  " : dido_di_is_on(slot, i) ? "●" : "○";
        std::memcpy(p, s, 2);
        p += 2;
    }
    *p = 0;
    return 0;
}

int mmd_RenewBoardYX(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetBoardYX(int, int)
{
    m_board = {};
    // Boards without inputs are left out, so positions in m_board are not slot numbers; the slot
    // is stored in list. At most 16 boards fit.
    for (int slot = 0; slot < EQU_SLOT_MAX && m_board.num < 16; ++slot) {
        const int n = equ_get_di_num(slot);
        if (n <= 0) continue;
        m_board.list[m_board.num] = static_cast<uint16_t>(slot);
        m_board.list_num[m_board.num] = static_cast<uint32_t>(n);
        ++m_board.num;
    }
    if (m_board.num == 0) {
        set_warning("无遥信板卡配置");
        return 5;
    }
    // The title shows the first board found, matching m_current, which the reset above set to 0.
    g_sw_index = m_board.list[0];
    mmd_initDataMenu(&g_tDataMenu1, 3, mmd_RenewBoardYX, mmd_GetBoardYXValue, 19);
    return 2;
}

int mmd_ChangeYxBoard(int key)
{
    if (m_board.num <= 1) return 0;
    const int k = key & 0x7F;
    if (k == 2) return 1;
    // Both directions wrap around. With 3 boards, forward from 2 gives 0, and back from 0 gives (0
    // + 3 - 1) % 3 = 2. Adding num first keeps the backward step from going below zero.
    if (k == 6 || k == 7 || k == 4) m_board.m_current = static_cast<uint16_t>((m_board.m_current + 1) % m_board.num);
    else if (k == 5 || k == 8 || k == 3)
        m_board.m_current = static_cast<uint16_t>((m_board.m_current + m_board.num - 1) % m_board.num);
    g_sw_index = m_board.list[m_board.m_current];
    // Starts the new board at its first row, then refills the slots from it. Keys without a step
    // come here too and only redraw.
    g_tDataMenu1.sFocusIndex = 0;
    mmd_RenewDataMenu(&g_tDataMenu1);
    return 0;
}

// ---- GOOSE inputs ----

int mmd_GetGooseValue(int row, DATA_FIELD_DEF* f)
{
    // The distributed automation's receive table and the values it received.
    const bool in = row >= 0 && row < MMD_GOOSE_IN_NUM && row < FAG_IN_NUM;
    char v[16];
    // A row outside either limit shows an empty name and 0. A relaxed load is enough, since each
    // value is shown by itself and orders no other data.
    std::snprintf(v, sizeof v, "%d", in ? tFAg.inval[row].load(std::memory_order_relaxed) : 0);
    name_row(f, in ? g_goose_recv_name[row] : "", 16, v);
    return 0;
}

int mmd_RenewGoose(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetGoose(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, MMD_GOOSE_IN_NUM, mmd_RenewGoose, mmd_GetGooseValue, 23);
    return 2;
}

// ---- feeder-automation status and function modules ----

int mmd_GetFaStatusValue(int row, DATA_FIELD_DEF* f)
{
    static const char* const labels[7] = {"电流型    :  ", "重合闸充电:  ", "电压电流型:  ", "联络/分段 :  ",
                                          "联络充电  :  ", "智能分布式:  ", "分布式充电:  "};
    // Paired with the labels by index, so both arrays must keep the same order. The texts are
    // looked up anew on each call, so a renew shows the current state.
    const char* const vals[7] = {m_Ledbh, m_Bh_chr, m_Ledfa, m_Fa_sl, m_Fa_chr, m_Ledgoose, m_Goose_chr};
    f->pData = nullptr;
    if (row < 0 || row >= 7) {
        mmd_fit_text(f->FmtStr, "", 20, true);
        return 0;
    }
    char line[48];
    std::snprintf(line, sizeof line, "%s%s", labels[row], vals[row] ? vals[row] : "");
    mmd_fit_text(f->FmtStr, line, 20, true);
    return 0;
}

int mmd_GetFunmodSetValue(int row, DATA_FIELD_DEF* f) { return mmd_GetFaStatusValue(row, f); }
int mmd_RefreshFunmodSet(void) { return 0; }   // the LED logic keeps the status texts current
int mmd_RenewFunmodSet(void)
{
    mmd_RefreshFunmodSet();
    return mmd_RenewDataMenu(&g_tDataMenu1);
}
int mmd_GetFunmodSet(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, 7, mmd_RenewFunmodSet, mmd_GetFunmodSetValue, 28);
    return 2;
}

// ---- raised errors ----

namespace {
// A list of the errors raised when the page was opened. A renew only reads it again, so errors
// that come or go later show after the page is reopened. An id must fit in 8 bits.
uint8_t g_err_ids[RT_ERR_NUM];
int g_err_num = 0;
}  // namespace

int mmd_GetConfigInfValue(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    char line[48];
    if (row < 0 || row >= g_err_num) {
        std::snprintf(line, sizeof line, "无错误信息,代码:%d", row);
    } else {
        const char* t = g_err_txt[g_err_ids[row]].txt ? g_err_txt[g_err_ids[row]].txt : "";
        char name[24];
        // With this display type the row carries a number: 3 columns for "01." and 17 of text.
        // Otherwise 16 columns of text stand alone.
        if (g_tScreen.lcd_type == 160) {
            mmd_fit_text(name, t, 17, true);
            std::snprintf(line, sizeof line, "%02d.%s", row + 1, name);
        } else {
            mmd_fit_text(name, t, 16, true);
            std::snprintf(line, sizeof line, "%s", name);
        }
    }
    mmd_fit_text(f->FmtStr, line, 20, false);
    return 0;
}

int mmd_RenewConfigInf(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetConfigInf(int, int)
{
    g_err_num = 0;
    // Only a result above 0 counts as raised. The ids are gathered in rising order, which is also
    // the order of the rows.
    for (uint32_t id = 0; id < RT_ERR_NUM; ++id)
        if (rt_err_test(id) > 0) g_err_ids[g_err_num++] = static_cast<uint8_t>(id);
    if (g_err_num == 0) {
        set_warning("无故障信息!");
        return 5;
    }
    mmd_initDataMenu(&g_tDataMenu1, g_err_num, mmd_RenewConfigInf, mmd_GetConfigInfValue, 7);
    return 2;
}

// ---- wireless-modem report ----

int mmd_GprsInf(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    // Checked against the size of the array and not the number of lines, so rows that the report
    // has not filled yet can be shown too.
    mmd_fit_text(f->FmtStr, row >= 0 && row < 30 ? strGprsInf[row] : "", 20, true);
    return 0;
}

int mmd_RenewGprsInf(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

namespace {
uint32_t be32(const uint8_t* p)
{
    // Most significant byte first: 00 01 00 02 gives 65538. The casts come before the shifts
    // because a byte would otherwise be shifted as a signed int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
// The nine report lines from the modem's report bytes; clears the report flag.
void gprs_lines(void)
{
    const uint8_t* d = tGprsInf.data;
    std::snprintf(strGprsInf[0], 24, "%s", d[0] == 1 ? "模块状态 :正常" : "模块状态 :异常");
    std::snprintf(strGprsInf[1], 24, "%s", d[1] == 1 ? "SIM卡状态:正常" : "SIM卡状态:异常");
    std::snprintf(strGprsInf[2], 24, "%s", d[2] == 1 ? "PPP拨号  :正常" : "PPP拨号  :异常");
    std::snprintf(strGprsInf[3], 24, "信号强度 :%2d", d[9]);
    std::snprintf(strGprsInf[4], 24, "IP:%d.%d.%d.%d", d[19], d[20], d[21], d[22]);
    std::snprintf(strGprsInf[5], 24, "%s", d[10] == 1 ? "频段:900MHz" : "频段:1800MHz(其他)");
    // Two bytes, high one first: 1 and 44 give 256 + 44 = 300 ms.
    std::snprintf(strGprsInf[6], 24, "ICMP延时:%d ms", d[23] << 8 | d[24]);
    std::snprintf(strGprsInf[7], 24, "上传字节数:%u", be32(d + 31));
    // Reads bytes 35 to 38, so the report buffer has to hold at least 39 bytes.
    std::snprintf(strGprsInf[8], 24, "下载字节数:%u", be32(d + 35));
    g_gprs_info_num = 9;
    // Cleared after the bytes are used. Until the flag is set again, gprs_get_info and
    // mmd_AuotGprsInf find no report.
    tGprsInf.bInf = 0;
}
}  // namespace

int gprs_get_info(void)
{
    // Without a report the line count drops to 0, while the texts of the last report stay in the
    // buffer.
    if (!tGprsInf.bInf) {
        g_gprs_info_num = 0;
        return 0;
    }
    gprs_lines();
    return 9;
}

int mmd_GetGprsInf(int, int)
{
    // Blanks the first 20 lines, so that no text of another page shows before a report is in.
    for (int i = 0; i < 20; ++i) std::memset(strGprsInf[i], ' ', 20), strGprsInf[i][20] = 0;
    g_gprs_info_num = 3;
    IEC101_PH_GprsInfo();
    // Opens with three blank rows; mmd_AuotGprsInf enlarges the list to nine when a report is
    // there.
    mmd_initDataMenu(&g_tDataMenu1, 3, mmd_RenewGprsInf, mmd_GprsInf, 11);
    return 2;
}

int mmd_GprsInfKey(int key)
{
    if ((key & 0x7F) == 1) IEC101_PH_GprsInfo();
    return 0;
}

int mmd_AuotGprsInf(void)
{
    if (!tGprsInf.bInf) return 0;
    gprs_lines();
    // Has to be raised before the renew, which stops at sTotalNum and would otherwise never reach
    // rows 3 to 8.
    g_tDataMenu1.sTotalNum = 9;
    const int sn = g_tDataMenu1.sScreenNum > 0 ? g_tDataMenu1.sScreenNum : 1;
    // Rounds up as mmd_initDataMenu does: nine lines at 7 a screen give 15 / 7 = 2 pages.
    m_ScreenNum = static_cast<uint16_t>((9 + sn - 1) / sn);
    mmd_RenewDataMenu(&g_tDataMenu1);
    return 0;
}

// ---- GOOSE start-up messages of the kernel log ----
//
// The page reads the whole log at once and closes the file at once; it keeps
// only its copy, released on Esc and whenever another form is set up (the idle
// return to the main menu, a popped-up event), so no way out of the page leaks it.


namespace {
// The page owns this malloc'd copy. The pointer is non-null exactly while the copy is held, which
// mmd_goose_buffer_held relies on.
char* g_kmsg_buf = nullptr;
size_t g_kmsg_len = 0, g_kmsg_pos = 0;

// Can be called at any time, since free accepts null, and the reset pointer makes a second call
// harmless.
void kmsg_free(void)
{
    std::free(g_kmsg_buf);
    g_kmsg_buf = nullptr;
    g_kmsg_len = g_kmsg_pos = 0;
}

// Releases the copy on the way out, so each failure after the allocation leaves nothing held.
int kmsg_fail(const char* text)
{
    kmsg_free();
    set_warning(text);
    return 5;
}

// mmd_initDataMenu needs a value callback, but the text of this page comes from mmd_printgooseinf,
// so this one leaves FmtStr alone.
int kmsg_row(int row, DATA_FIELD_DEF* f)
{
    (void)row;
    f->pData = nullptr;
    return 0;
}
}  // namespace

bool mmd_goose_buffer_held(void) { return g_kmsg_buf != nullptr; }

// Each call goes on from g_kmsg_pos and fills the next nine rows, so the page moves forward only.
// Once the text is used up, the rows come out empty.
void mmd_printgooseinf(void)
{
    for (int r = 0; r < 9; ++r) {
        char* out = g_tDataMenu1.tDataFields[r].FmtStr;
        int n = 0;
        while (g_kmsg_buf && g_kmsg_pos < g_kmsg_len && n < 19) {
            const uint8_t c = static_cast<uint8_t>(g_kmsg_buf[g_kmsg_pos]);
            // A line feed ends the row and is consumed, so a blank line in the log gives an empty
            // row.
            if (c == '\n') {
                ++g_kmsg_pos;
                break;
            }
            // Other control characters, such as a tab or carriage return, are dropped and take no
            // column.
            if (c < ' ') {
                ++g_kmsg_pos;
                continue;
            }
            if (c >= 0x80) {
                // With 18 bytes in the row a pair no longer fits; the position stays where it is,
                // and the pair opens the next row.
                if (n + 2 > 19 || g_kmsg_pos + 1 >= g_kmsg_len) break;   // never split a pair
                out[n++] = static_cast<char>(c);
                out[n++] = g_kmsg_buf[g_kmsg_pos + 1];
                g_kmsg_pos += 2;
                continue;
            }
            out[n++] = static_cast<char>(c);
            ++g_kmsg_pos;
        }
        // A row filled up to its 19 bytes ends there; a line feed right behind it is its own end.
        if (n >= 19 && g_kmsg_pos < g_kmsg_len && g_kmsg_buf[g_kmsg_pos] == '\n') ++g_kmsg_pos;
        out[n] = 0;
        g_tDataMenu1.tDataFields[r].pData = nullptr;
    }
}

int mmd_GetGooseInf(int, int)
{
    // Opening the page again would otherwise lose the pointer to the copy it already holds.
    kmsg_free();
    FILE* fp = rt_file_fopen(KMSG_FILE, "rb");
    if (fp == nullptr) return kmsg_fail("无法打开kmsg文件");
    // Starting at -1 makes a failed seek end in the same branch as an empty file.
    long len = -1;
    if (std::fseek(fp, 0, SEEK_END) == 0) len = std::ftell(fp);
    std::rewind(fp);
    if (len <= 0) {
        std::fclose(fp);
        return kmsg_fail("kmsg文件长度=0");
    }
    // One byte more than the file, for the terminator that strstr needs.
    g_kmsg_buf = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (g_kmsg_buf == nullptr) {
        std::fclose(fp);
        return kmsg_fail("内存分配失败");
    }
    const size_t got = std::fread(g_kmsg_buf, 1, static_cast<size_t>(len), fp);
    std::fclose(fp);
    // A short read counts as a failure, so the rest of the code can trust that the buffer is
    // filled up to len.
    if (got != static_cast<size_t>(len)) return kmsg_fail("kmsg读取失败");
    g_kmsg_buf[len] = 0;
    g_kmsg_len = static_cast<size_t>(len);
    // The text after the first line that holds the marker.
    static const char marker[] = "goose_init...";
    const char* m = std::strstr(g_kmsg_buf, marker);
    if (m == nullptr) return kmsg_fail("未找到 goose信息");
    // sizeof counts the terminator, hence the - 1. The position lies right behind the 13
    // characters of the marker, so the rest of that line becomes the first row.
    g_kmsg_pos = static_cast<size_t>(m - g_kmsg_buf) + sizeof marker - 1;
    // The order matters: the init clears all row slots, so the text has to be printed after it.
    mmd_initDataMenu(&g_tDataMenu1, 9, nullptr, kmsg_row, 12);
    mmd_printgooseinf();
    return 2;
}

int mmd_gooseKey(int key)
{
    const int k = key & 0x7F;
    // Key 2 gives the copy back before the page is left; key 1 below shows the next nine rows.
    if (k == 2) {
        kmsg_free();
        return 3;
    }
    if (k == 1) {
        mmd_printgooseinf();
        return 0;
    }
    return 0;
}

void mmd_form_changed(uint8_t menu)
{
    // Form 12 is the log page itself, and its own set-up must not release the copy it shows.
    if (menu != 12 && g_kmsg_buf != nullptr) kmsg_free();
}

// ---- single-line image ----

namespace {

void draw_bitmap(const D_UNIT_DEF& u, uint32_t addr)
{
    // Offset 0 means that the unit has no picture for this state, and nothing is drawn.
    if (tImage.pBuf == nullptr || addr == 0 || addr >= tImage.size) return;
    lcd_DrawImage(u.sx, u.sy, tImage.pBuf + addr, 0);
}

uint32_t unit_image(const D_UNIT_DEF& u, int value)
{
    // 1 is open and 2 is closed. Any other value shows the third picture if yx_attrib is set, else
    // the open one.
    if (value == 1) return u.addr_open;
    if (value == 2) return u.addr_close;
    return u.yx_attrib ? u.addr_third : u.addr_open;
}

int charge_state(void)
{
    // Answers in the codes of a switch position, 2 for charged and 1 for not. The device-wide flag
    // settles it; otherwise one charged switch is enough.
    if (run_stu_get(g_run_stu.cd)) return 2;
    // The switch count comes from the configuration, while g_tRelay is walked here up to
    // PROTECT_SW_NUM at most.
    const int n = g_sw_num < PROTECT_SW_NUM ? g_sw_num : PROTECT_SW_NUM;
    for (int i = 0; i < n; ++i) {
        const RUN_STU_SW& r = g_tRelay[i].run_stu;
        if (run_stu_get(r.goose_glcd) || run_stu_get(r.goose_qccd) || run_stu_get(r.goose_ll_cd)) return 2;
    }
    return 1;
}

}  // namespace

void mmd_freshmainunit(int bfirst)
{
    if (tImage.pBuf == nullptr) return;
    const int ny = tImage.sYxNum < MAIN_IMAGE_UNITS ? tImage.sYxNum : MAIN_IMAGE_UNITS;
    for (int i = 0; i < ny; ++i) {
        D_UNIT_DEF& u = tImage.tYxUnits[i];
        // The high byte selects the source, the low byte the input. 0x0203 is input 3 of owner 2;
        // 0x2305 has owner 35, which means slot 35 - 32 = 3, input 5.
        const int owner = u.yx_di >> 8, index = u.yx_di & 0xFF;
        int v;
        // These units have no state to follow, so they are drawn on the first pass only and then
        // left alone.
        if (owner == 255 && index != 1) {
            if (bfirst) draw_bitmap(u, u.yx_attrib ? u.addr_third : u.addr_open);
            continue;
        }
        // Each source ends in the same coding, 1 for off or open and 2 for on or closed; a board
        // input is shifted into it by adding 1.
        if (owner == 255) v = charge_state();
        else if (owner < 32) v = GetRmtYxVal(owner, index);
        else v = 1 + (dido_di_is_on(owner - 32, index) ? 1 : 0);
        // Redraws only what changed. The first pass draws everything, because yx_value says
        // nothing about the screen yet.
        if (!bfirst && v == u.yx_value) continue;
        u.yx_value = static_cast<uint8_t>(v);
        draw_bitmap(u, owner == 255 ? (v == 2 ? u.addr_close : u.addr_open) : unit_image(u, v));
    }
    const int nc = tImage.sYcNum < MAIN_IMAGE_UNITS ? tImage.sYcNum : MAIN_IMAGE_UNITS;
    for (int i = 0; i < nc; ++i) {
        const YC_UNIT_DEF& u = tImage.tYcUnits[i];
        const int owner = u.yc_di >> 8, index = u.yc_di & 0xFF;
        // Values, unlike the state units above, are written again on each pass; no last value is
        // kept to compare with.
        if (owner == 255) {
            char text[24];
            // For this source the low byte is split once more: 0x23 asks for group 2, item 3.
            mmd_bytes_text(s_stat_get(static_cast<uint32_t>(index >> 4), index & 15), text);
            fmt_Printf(static_cast<int16_t>(u.sx / 8), static_cast<int16_t>(u.sy), 3, "%s", text);
        } else {
            // Value numbers start at 1 here, and 0 stands for no value and prints 0.0. The reading
            // is Q16: 98304 / 65536 = 1.5.
            float v = index == 0 ? 0.0f : static_cast<float>(GetRmtMeaVal(owner, index - 1, nullptr)) / 65536.0f;
            // The format comes with the image and gets the address of one float, so it has to
            // describe exactly one. Dividing by 8 turns the x position into a text column: 20
            // gives column 2.
            fmt_Printf(static_cast<int16_t>(u.sx / 8), static_cast<int16_t>(u.sy), 3, u.fmtstr, &v);
        }
    }
}

int mmd_freshmain(void)
{
    mmd_freshmainunit(0);
    return 0;
}

int mmd_mainimageKey(int key)
{
    const int k = key & 0x7F;
    // Key 1 toggles the lock and key 2 always releases it. The icon text is set together with the
    // flag, so the two stay in step.
    if (k == 1) {
        g_tLcdComm.bLock = !g_tLcdComm.bLock;
        m_LockIcon[0] = g_tLcdComm.bLock ? '\x01' : ' ';
        m_LockIcon[1] = 0;
    } else if (k == 2) {
        g_tLcdComm.bLock = 0;
        m_LockIcon[0] = ' ';
        m_LockIcon[1] = 0;
    }
    return 0;
}

// ---- pages no menu opens: public inputs, one switch's inputs, boards, a self-paging list ----

int mmd_GetPubYxValue(int row, DATA_FIELD_DEF* f)
{
    if (row < 0 || row >= m_list.num || g_equ_config_di == nullptr) {
        mmd_fit_text(f->FmtStr, "", 20, true);
        f->pData = nullptr;
        return 0;
    }
    const struct equ_config_di& c = g_equ_config_di[m_list.list[row]];
    // Shows the plain contact state; derived_state is not applied here, unlike in
    // mmd_GetFtuYxValue.
    name_row(f, equ_di_name(c.slot, c.index), 16, dido_di_is_on(c.slot, c.index) ? "1" : "0");
    return 0;
}
// The same row serves both pages, since each puts its own inputs into m_list when it opens.
int mmd_GetSwYxValue(int row, DATA_FIELD_DEF* f) { return mmd_GetPubYxValue(row, f); }
int mmd_RenewPubYX(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }
int mmd_RenewSwYX(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

int mmd_GetPubYX(int, int)
{
    m_list = {};
    for (int i = 0; i < PUB_DI_NUM && m_list.num < 64; ++i)
        if (g_sw_pub.di_cfg_index[i] != 0xFFFF) m_list.list[m_list.num++] = g_sw_pub.di_cfg_index[i];
    if (m_list.num == 0) {
        set_warning("无公用遥信配置");
        return 5;
    }
    mmd_initDataMenu(&g_tDataMenu1, m_list.num, mmd_RenewPubYX, mmd_GetPubYxValue, 22);
    return 2;
}

namespace {
// Limits the count to 0..PROTECT_SW_NUM, so a negative count cannot reach the modulo steps below.
int switch_count(void) { return g_sw_num < PROTECT_SW_NUM ? (g_sw_num > 0 ? g_sw_num : 0) : PROTECT_SW_NUM; }
// The configured inputs of switch `sw` (1-based) into m_list; their number.
int switch_inputs(int sw)
{
    // Replaces the list even if the switch turns out to have no inputs; a caller that gets 0 is
    // left with an empty list.
    m_list = {};
    for (int i = 0; i < SW_DI_NUM && m_list.num < 64; ++i)
        if (g_sw[sw - 1].di_cfg_index[i] != 0xFFFF) m_list.list[m_list.num++] = g_sw[sw - 1].di_cfg_index[i];
    m_list.ftuswnum = m_list.num;
    return m_list.num;
}
}  // namespace

int mmd_GetSwYX(int, int)
{
    const int n = switch_count();
    int sw = g_sw_index >= 1 && g_sw_index <= n ? g_sw_index : 1;
    // Tries each switch once, from the current one and around the end: with 3 switches and 2 as
    // the start, the order is 2, 3, 1. With no switch the body does not run, so sw % n never
    // divides by zero.
    for (int k = 0; k < n; ++k, sw = sw % n + 1)
        if (switch_inputs(sw) > 0) {
            g_sw_index = static_cast<uint16_t>(sw);
            mmd_initDataMenu(&g_tDataMenu1, m_list.num, mmd_RenewSwYX, mmd_GetSwYxValue, 22);
            return 2;
        }
    // With no switch at all, the loop has not touched m_list, and the entries of another page
    // would still be in it.
    m_list = {};
    set_warning("线路无遥信配置");
    return 5;
}

int mmd_ChangeYxSw(int key)
{
    const int k = key & 0x7F;
    const int n = switch_count();
    // Leaves before the modulo when there is no switch, and passes other keys on with 1.
    if ((k != 7 && k != 8) || n == 0) return 1;
    int sw = g_sw_index >= 1 && g_sw_index <= n ? g_sw_index : 1;
    for (int step = 0; step < n; ++step) {
        // Backward with 3 switches: 1 goes to (1 + 3 - 2) % 3 + 1 = 3, and 3 goes to 2. After n
        // steps the search is back at its start, so a lone switch with inputs is kept.
        sw = k == 7 ? sw % n + 1 : (sw + n - 2) % n + 1;
        if (switch_inputs(sw) > 0) break;
    }
    g_sw_index = static_cast<uint16_t>(sw);
    switch_inputs(sw);
    mmd_initDataMenu(&g_tDataMenu1, m_list.num, mmd_RenewSwYX, mmd_GetSwYxValue, 22);
    return 0;
}

const char* GetBoardName(int type)
{
    // The result points to this one buffer and changes with the next call, so a caller that needs
    // two names must copy the first.
    static char name[16];
    const char* found = nullptr;
    if (g_board_res_head && g_board_res)
        for (uint32_t i = 0; i < g_board_res_head->br_num; ++i)
            if (g_board_res[i].type == type) {
                // The search runs on after a match, so the last resource of the type wins. The
                // field need not carry a terminator, but it must be shorter than the buffer.
                std::memcpy(name, g_board_res[i].name, sizeof g_board_res[i].name);
                name[sizeof g_board_res[i].name] = 0;
                found = name;
            }
    return found ? found : "未知";
}

int mmd_GetInfValue(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    if (row < 0 || row >= EQU_SLOT_MAX) {
        mmd_fit_text(f->FmtStr, "", 20, true);
        return 0;
    }
    const board_info& b = g_board_info[row];
    char line[48];
    // The version is shown byte by byte in hexadecimal: 0x010203 gives 1.02.03.
    std::snprintf(line, sizeof line, "板卡%d   %04X %01X.%02X.%02x", row, static_cast<unsigned>(b.crc),
                  static_cast<unsigned>(b.version >> 16 & 0xFF), static_cast<unsigned>(b.version >> 8 & 0xFF),
                  static_cast<unsigned>(b.version & 0xFF));
    mmd_fit_text(f->FmtStr, line, 20, true);
    return 0;
}
int mmd_RenewInf(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

namespace {
uint32_t g_main_key_tick = 0;
constexpr uint32_t MAIN_PAGE_TICKS = 12800;   // ticks (8 s) before the list turns its page itself
}  // namespace

int mmd_KeyMain(int)
{
    // Each key restarts the wait, so the list does not turn its page while the panel is in use.
    g_main_key_tick = dTCounter.load(std::memory_order_relaxed);
    return 1;
}

int mmd_RenewMain(void)
{
    DATA_MENU_DEF& l = g_tDataMenu1;
    const uint32_t now = dTCounter.load(std::memory_order_relaxed);
    // The unsigned difference stays right when the tick counter wraps past its end.
    if (now - g_main_key_tick > MAIN_PAGE_TICKS && l.sTotalNum > 0) {
        const int sn = l.sScreenNum > 0 ? l.sScreenNum : 1;
        // Moves to the first row of the next page: with 7 rows a screen, focus 9 goes to 14. From
        // 16 it would be 21, which in a list of 20 is past the end, so the list starts again at 0.
        const int next = (l.sFocusIndex / sn + 1) * sn;
        l.sFocusIndex = static_cast<int16_t>(next < l.sTotalNum ? next : 0);
        // Restarts the wait, so each page stays for the full time before the next turn.
        g_main_key_tick = now;
    }
    return mmd_RenewDataMenu(&l);
}

int mmd_get_gprs_info(void) { return gprs_get_info(); }
int mmd_GetFtuIfo(int, int) { return 0; }
int mmd_TestDiDo(int, int) { return 0; }
