// hmi_test.cpp — tests, calibration and actions of the panel (see header).
#include "hmi_test.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "bat.h"
#include "dcfactor.h"
#include "dido.h"
#include "equ.h"
#include "fa_goose.h"
#include "factor.h"
#include "hmi_page_priv.h"
#include "lcd_comm_priv.h"
#include "led_priv.h"
#include "rt_err.h"
#include "rt_log.h"
#include "rmt_ctrl.h"
#include "rt_printf.h"
#include "run_stu.h"
#include "set_store.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "sw_adjust.h"
#include "sw_do.h"
#include "tbl.h"
#include "watchdog.h"

// Menu handlers of the panel's test and service pages: they fill row lists, drive outputs and
// tests, run calibrations and inject telecontrol test records. A list page hands g_tDataMenu1 its
// row count, a renew callback and a value callback that writes a row's text into FmtStr on demand.
// The telecontrol and GOOSE pages work in two steps: mmd_GetRmtIndex stores the chosen row in
// g_RmtIndex, and the later send or test handler reads it from there. The output test keeps its
// own state in m_board, which mmd_GetBoardDO must fill before the other output handlers have
// anything to work on. Results reach the operator as text in m_WarningStr, and the handler's
// return code goes back to the menu engine.
uint16_t g_RmtIndex = 0;
char m_YdYcHalfOfRateValue[16] = {0};

namespace {

// The text passes through "%s", so a percent sign in it is shown as it stands, and a text longer
// than m_WarningStr is cut.
void warn(const char* text) { std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", text); }

bool s_dc_low_ok = false;   // the DC high point follows a successful low point

// Name of output `index` of board `slot` from the equipment output table.
void do_name(int slot, int index, char* out)
{
    // Without an equipment configuration or a matching entry the name stays empty and mmd_fit_text
    // still writes the row.
    const char* name = "";
    char tmp[21] = "";
    if (g_equ_config_do && g_equ_config) {
        for (uint32_t i = 0; i < g_equ_config->do_num; ++i) {
            const equ_config_do& d = g_equ_config_do[i];
            if (d.slot == slot && d.index == index) {
                // The name field is copied by its size and may carry no terminator, so byte 20
                // ends the string. The field must not be larger than tmp.
                std::memcpy(tmp, d.name, sizeof d.name);
                tmp[20] = '\0';
                name = tmp;
                break;
            }
        }
    }
    mmd_fit_text(out, name, 20, true);
}

// The row number serves directly as the output index on the selected board. The row is plain text:
// no data pointer and no editing, only FmtStr.
int do_value(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    f->bEdit = 0;
    f->offset = 0;
    if (m_board.num == 0 || row < 0) {
        f->FmtStr[0] = '\0';
        return 0;
    }
    do_name(m_board.list[m_board.m_current], row, f->FmtStr);
    return 0;
}
int renew_do(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

// Points the list at the board in m_current. Callers must make sure m_board.num is not 0, because
// the entry is read without a check.
void open_board(void)
{
    const int slot = m_board.list[m_board.m_current];
    g_sw_index = uint16_t(slot);
    mmd_initDataMenu(&g_tDataMenu1, int(m_board.list_num[m_board.m_current]), renew_do, do_value, 112);
}

}  // namespace

// Output faults win: the input bytes are looked at only when bits 0 to 4 of byte 1 are all clear.
// Bits become numbers counted from 1, so b[1] = 0x05 lists "1 3", and with b[1] = 0 a set bit 0 in
// b[7] lists input 9.
void mmd_dido_result_text(const uint8_t* b, char* out, int size)
{
    char t[64] = "";
    // Appends behind the present text with the space that is left, so a long list is cut instead
    // of running past t.
    auto add = [&](const char* s) {
        const size_t n = std::strlen(t);
        std::snprintf(t + n, sizeof t - n, "%s", s);
    };
    if (b[1] & 0x1F) {
        add("开出");
        for (int i = 0; i < 5; ++i)
            if (b[1] & (1u << i)) {
                char n[8];
                std::snprintf(n, sizeof n, "%d ", i + 1);
                add(n);
            }
        add("异常");
    } else if (b[6] | b[7] | b[8]) {
        add("开入");
        bool cut = false;
        for (int i = 0; i < 24 && !cut; ++i)
            if (b[6 + i / 8] & (1u << (i % 8))) {
                char n[8];
                std::snprintf(n, sizeof n, "%d ", i + 1);
                add(n);
                // The list ends once the text is longer than 14 bytes, so further faulty inputs
                // may exist that are not named.
                if (std::strlen(t) > 14) cut = true;
            }
        add("异常");
    } else {
        add("开入开出测试正常");
    }
    std::snprintf(out, size_t(size), "%s", t);
}

const char* mmd_ac_adjust_text(int r)
{
    switch (r) {
    case 0: return "通道校正成功!";
    case -1: return "输入校正值太大";
    case -2: return "通道系数超范围";
    case -3: return "输入角度值太小";
    case -4: return "输入角度值太大";
    case -5: return "角度系数超范围";
    case -6: return "系数保存错误";
    default: return "未知错误";
    }
}

// Collects the slots that have outputs, in slot order and at most 16, into the parallel arrays
// list (slot) and list_num (output count), then opens the first one. With no such slot num stays
// 0, which mmd_ChangeDoBoard and mmd_TestHz check before they touch the arrays.
int mmd_GetBoardDO(int, int)
{
    m_board.num = 0;
    m_board.m_current = 0;
    for (int s = 0; s < EQU_SLOT_MAX && m_board.num < 16; ++s) {
        const int n = equ_get_do_num(s);
        if (n <= 0) continue;
        m_board.list[m_board.num] = uint16_t(s);
        m_board.list_num[m_board.num] = uint32_t(n);
        ++m_board.num;
    }
    if (m_board.num == 0) {
        warn("无开出板卡配置");
        return 5;
    }
    open_board();
    return 2;
}

int mmd_ChangeDoBoard(int key)
{
    if (m_board.num == 0) return 0;
    // Both directions wrap around. Adding num before the subtraction keeps the value from going
    // negative: with 3 boards and board 0 selected, key 8 gives (0 + 3 - 1) % 3 = 2.
    if (key == 7) m_board.m_current = uint16_t((m_board.m_current + 1) % m_board.num);
    else if (key == 8) m_board.m_current = uint16_t((m_board.m_current + m_board.num - 1) % m_board.num);
    else return 0;
    open_board();
    return 2;
}

int mmd_TestHz(int value, int)
{
    // The focused row is the output to drive. A row the 16-bit output mask cannot
    // hold, or one beyond the selected board's outputs, drives nothing: folding it
    // onto a lower bit would operate another relay than the one tested.
    if (m_board.num > 0) {
        const int slot = m_board.list[m_board.m_current];
        // Row 3 becomes the mask 0x0008. The output count is asked from the equipment table again
        // here, so the limit does not depend on list_num.
        if (value >= 0 && value < 16 && value < equ_get_do_num(slot))
            dido_do(slot, uint16_t(1u << (value & 31)), 1);
    }
    warn("开出测试完毕");
    return 5;
}

// Row 0 requests the display test through add_led_test(1) and ends both lamp tests. Rows 1 and 2
// toggle one lamp test each and clear the other, so the two are not left on together; other values
// change nothing.
int mmd_BoardLedTest(int value, int)
{
    if (value == 0) {
        add_led_test(1);
        g_led_kz_test_st = 0;
        g_led_aux_test_st = 0;
    } else if (value == 1) {
        g_led_aux_test_st = g_led_aux_test_st ? 0 : 1;
        g_led_kz_test_st = 0;
    } else if (value == 2) {
        g_led_kz_test_st = g_led_kz_test_st ? 0 : 1;
        g_led_aux_test_st = 0;
    }
    return 0;
}

int mmd_clearWarnStr(int, int)
{
    m_WarningStr[0] = '\0';
    return 0;
}

int mmd_testKey(int key)
{
    static const char* const names[10] = {nullptr, "确认键  ", "取消键  ", "上键  ", "下键  ",
                                          "左键  ", "右键  ", "加键  ", "减键  ", "复归键  "};
    // Entry 0 of names is a null pointer, so this range check must come before the lookup.
    if (key < 1 || key > 9) return 2;
    warn(names[key]);
    return 0;
}

int mmd_DIDOTest(int, int)
{
    static const uint8_t plan[2] = {1, 1};
    // Cleared first, because a set bit means a fault in the text below and a bit left from an
    // earlier run would be reported again.
    std::memset(dido_buf, 0, sizeof dido_buf);
    dido_auto_test(plan, 1);
    mmd_dido_result_text(dido_buf, m_WarningStr, int(sizeof m_WarningStr));
    return 5;
}

// Gate in front of the telecontrol tests: 5 with a message while error 32 is set, otherwise 2.
int mmd_CheckRmtTbl(int, int)
{
    if (rt_err_test(32)) {
        warn("转发表加载错误!");
        return 5;
    }
    return 2;
}

int mmd_rmt_yx_record(int row, int value, uint8_t* out)
{
    if (g_table_head == nullptr || g_di_table == nullptr || row < 0 || uint32_t(row) >= g_table_head->di_num) return -1;
    const di_table& d = g_di_table[row];
    // The kind byte is the one send_rmt_yx takes: a point with an index is a
    // single point (2); otherwise its address names a double (3) or merged (4)
    // point, the later test winning.
    uint8_t kind = 2;
    if (d.indexno == 0) {
        for (uint32_t i = 0; g_di_db_table && i < g_table_head->di_db_num; ++i)
            if (g_di_db_table[i].cp == d.cp) kind = 3;
        for (uint32_t i = 0; g_di_merge_table && i < g_table_head->dimerge_num; ++i)
            if (g_di_merge_table[i].cp == d.cp) kind = 4;
    }
    // Bytes without a field of their own stay 0. The address goes in low byte first: cp 0x1234
    // gives out[3] = 0x34 and out[4] = 0x12. On the -1 path above, out is left untouched.
    std::memset(out, 0, 10);
    out[2] = kind;
    out[3] = uint8_t(d.cp & 0xFF);
    out[4] = uint8_t(d.cp >> 8);
    out[5] = d.owner;
    out[7] = d.indexno;
    out[8] = uint8_t(value ? 1 : 0);
    return 0;
}

// Stores the row for the send handlers; a negative value becomes row 0. The half-rate text is
// renewed only when the row exists in the measurement table and otherwise keeps its former
// content.
int mmd_GetRmtIndex(int value, int)
{
    g_RmtIndex = uint16_t(value < 0 ? 0 : value);
    if (g_table_head && g_ac_table && g_RmtIndex < g_table_head->ac_num)
        std::snprintf(m_YdYcHalfOfRateValue, sizeof m_YdYcHalfOfRateValue, ":%.2f",
                      double(g_ac_table[g_RmtIndex].normal) / 131072.0);
    return 0;
}

int mmd_SendRmtYX(int value, int)
{
    uint8_t req[10];
    if (mmd_rmt_yx_record(g_RmtIndex, value, req) == 0) send_rmt_yx(req);
    g_run_stu.bHmiRmtTest = 1;
    return 0;
}

int mmd_StartAutojust(int, int)
{
    warn(mmd_ac_adjust_text(sw_auto_adjust(-1)));
    return 5;
}

// First of two calibration steps. Success sets s_dc_low_ok, without which mmd_StartZljust2 refuses
// to run; a failed low point clears it, even if an earlier one had succeeded.
int mmd_StartZljust1(int, int)
{
    const int r = sw_adjust_dc_0();
    s_dc_low_ok = r == 0;
    if (r == 0) {
        std::snprintf(m_WarningStr, sizeof m_WarningStr, "直流%fV校正成功!", double(dc_adjust[0]));
        return 2;
    }
    if (r == -1) std::snprintf(m_WarningStr, sizeof m_WarningStr, "输入直流%0.1fV值太小", double(dc_adjust[0]));
    else if (r == -2) std::snprintf(m_WarningStr, sizeof m_WarningStr, "输入直流%0.1fV值太大", double(dc_adjust[0]));
    return 5;
}

int mmd_StartZljust2(int, int)
{
    if (!s_dc_low_ok) {
        // The high point is calibrated only after the low point.
        std::snprintf(m_WarningStr, sizeof m_WarningStr, "输入直流%0.1fV,进行校正", double(dc_adjust[0]));
        return 5;
    }
    const int r = sw_adjust_dc_1();
    if (r == 0) warn("直流校正成功!");
    else if (r == -1) std::snprintf(m_WarningStr, sizeof m_WarningStr, "输入直流%0.1fV值太小", double(dc_adjust[1]));
    else if (r == -2) std::snprintf(m_WarningStr, sizeof m_WarningStr, "输入直流%0.1f值太大", double(dc_adjust[1]));
    // Any attempt at the high point uses up the low point, so another attempt has to begin with
    // mmd_StartZljust1 again.
    s_dc_low_ok = false;
    return 5;
}

int mmd_StartPowerAjust(int, int)
{
    warn("电源电压校正成功!");
    return 5;
}

// Puts the default channel factors back; no entered value is stored. The log entry keeps a trace
// that the calibration was replaced from the panel.
int mmd_SaveAdjustValue(int, int)
{
    factor_restore_default();
    warn("通道系数恢复为默认值");
    log_str_time(1, "面板恢复默认校准系数", 1, 0);
    return 2;
}

int mmd_BatActive(int, int)
{
    if (bat_active() == 0) return 2;
    warn("电池活化启动失败!");
    rt_printf("%s\r\n", "电池活化启动失败!");
    return 5;
}

int mmd_BatActOff(int, int)
{
    if (sw_do_pub(1, 1) == 0) {
        // The event is recorded only after sw_do_pub has returned 0, so a refused request leaves
        // no switch-off in the event record.
        soe_record_opt(EV_BAT_HANDACTOFF, 1);
        return 2;
    }
    warn("电池活化退出失败!");
    rt_printf("%s\r\n", "电池活化退出失败!");
    return 5;
}

int mmd_FA_Unlock(int, int)
{
    g_run_stu.rmtjs = 1;
    warn("FA闭锁解除");
    return 5;
}

int mmd_ClearQUA(int, int)
{
    SaveUqua(1);
    warn("电压合格率清零");
    return 5;
}

// ---- telecontrol tests ----

namespace {

// These counts are 0 when the table head or the table itself is absent. A row check against them
// therefore also covers the null pointers, and the lists simply come up empty.
uint32_t yx_num() { return g_table_head && g_di_table ? g_table_head->di_num : 0; }
uint32_t yc_num() { return g_table_head && g_ac_table ? g_table_head->ac_num : 0; }
uint32_t dd_num() { return g_table_head && g_dd_table ? g_table_head->dd_num : 0; }

// Half the rated value (Q16 `normal`) of a measurement or counter row, in its units.
double half_rated(const ac_table& r) { return double(r.normal) / 131072.0; }

// A list row of the telecontrol tests: read-only text that `text` writes for `row`.
int text_row(int row, DATA_FIELD_DEF* f, void (*text)(int, char*))
{
    f->pData = nullptr;
    f->bEdit = 0;
    f->offset = 0;
    text(row, f->FmtStr);
    return 0;
}
int yx_value(int row, DATA_FIELD_DEF* f) { return text_row(row, f, mmd_rmt_yx_text); }
int yc_value(int row, DATA_FIELD_DEF* f) { return text_row(row, f, mmd_rmt_yc_text); }
int dd_value(int row, DATA_FIELD_DEF* f) { return text_row(row, f, mmd_rmt_dd_text); }
int renew_dd(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

// `name` fitted to `width` bytes (never splitting a GBK pair), then `tail`, into a list row.
void row_text(char* out, const char* name, int width, const char* tail)
{
    char n[24];
    // The width is capped at 20 because n holds 24 bytes. The joined text is fitted to 20 bytes
    // again below, so name width plus tail should not exceed 20 or the tail loses its end.
    mmd_fit_text(n, name, width < 20 ? width : 20, true);
    char t[48];
    std::snprintf(t, sizeof t, "%s%s", n, tail);
    mmd_fit_text(out, t, 20, false);
}

}  // namespace

// indexno counts from 1 while GetRmtMeaVal takes an index from 0, hence k. Owner 0 is read for
// indexes up to 39 and owners 1 to 31 for indexes up to 45; other combinations leave m at 0 and
// the result at 0.0.
double GetYdYcValue(int row)
{
    if (row < 0 || uint32_t(row) >= yc_num()) return 0.0;
    const ac_table& r = g_ac_table[row];
    const int k = r.indexno - 1;
    if (r.indexno == 0) return 0.0;
    long m = 0;
    if (r.owner == 0) {
        if (r.indexno < 40) m = GetRmtMeaVal(0, k, nullptr);
    } else if (r.owner <= 31 && r.indexno < 46) {
        m = GetRmtMeaVal(r.owner, k, nullptr);
    }
    // Both factors are Q16: a rate of 65536 (1.0) and a measurement of 3276800 (50.0) give 50.0.
    return double(r.rate) / 65536.0 * (double(m) / 65536.0);
}

void mmd_rmt_yx_text(int row, char* out)
{
    out[0] = '\0';
    if (row < 0 || uint32_t(row) >= yx_num()) return;
    const di_table& d = g_di_table[row];
    char name[TBL_NAME_MAX] = "";
    if (d.indexno != 0) {
        tbl_getname(TBL_TYPE_YX, row, name, int(sizeof name));
    } else {
        // A point without index takes its value from the double-point or the
        // merged-point table: its custom name, else the name of its first input.
        int db = -1, mg = -1;
        // Both searches run to the end, so the last entry with this address counts. If both tables
        // hold the address, the merged point decides the name and the suffix, as it decides the
        // kind in mmd_rmt_yx_record.
        for (uint32_t i = 0; g_di_db_table && i < g_table_head->di_db_num; ++i)
            if (g_di_db_table[i].cp == d.cp) db = int(i);
        for (uint32_t i = 0; g_di_merge_table && i < g_table_head->dimerge_num; ++i)
            if (g_di_merge_table[i].cp == d.cp) mg = int(i);
        if (db >= 0 || mg >= 0) {
            if (tbl_getname_sz(TBL_TYPE_YX, tbl_get_sz_index_yx(row), name, int(sizeof name)) != 0) {
                // The first input is packed into one word: 0x0203 is split into 2 and 3 for
                // tbl_getdiname.
                const uint16_t first = mg >= 0 ? g_di_merge_table[mg].no[0] : g_di_db_table[db].no[0];
                tbl_getdiname(first >> 8, first & 0xFF, name, int(sizeof name));
            }
            const size_t n = std::strlen(name);
            std::snprintf(name + n, sizeof name - n, "%s", mg >= 0 ? " (合并点) " : " (双点) ");
        } else {
            std::snprintf(name, sizeof name, "备用遥信%d", row + 1);
        }
    }
    const int v = tbl_get_yx(row, 1);
    const char* state = v == 1 ? "  分" : v == 2 ? "  合" : "非法";
    char tail[8];
    // The state takes a fixed field of four bytes. With the leading space the tail is 5 bytes,
    // which fits behind a name of 14 in the 20-byte row.
    std::snprintf(tail, sizeof tail, " %-4.4s", state);
    row_text(out, name, 14, tail);
}

void mmd_rmt_yc_text(int row, char* out)
{
    out[0] = '\0';
    if (row < 0 || uint32_t(row) >= yc_num()) return;
    const ac_table& r = g_ac_table[row];
    char name[TBL_NAME_MAX] = "";
    // A row without index, with a failed lookup or with an empty name gets the spare name,
    // numbered from 1.
    if (r.indexno == 0 || tbl_getname(TBL_TYPE_YC, row, name, int(sizeof name)) != 0 || name[0] == '\0')
        std::snprintf(name, sizeof name, "备用遥测%d", row + 1);
    const double v = GetYdYcValue(row);
    char val[40];
    std::snprintf(val, sizeof val, "%.4lf", v);
    char tail[24];
    // Two layouts fill the 20 bytes: 8 for the name, 2 for " :" and 10 for the value, or 12, 2 and
    // 6. The short value field applies to indexes 21 to 32 of owners other than 0.
    if (r.owner == 0 || r.indexno < 21 || r.indexno > 32) {
        std::snprintf(tail, sizeof tail, " :%-10.10s", val);
        row_text(out, name, 8, tail);
    } else if (v < -99999.0 || v > 999999.0) {
        row_text(out, name, 12, " : over");
    } else {
        std::snprintf(tail, sizeof tail, " :%-6.6s", val);
        row_text(out, name, 12, tail);
    }
}

void mmd_rmt_dd_text(int row, char* out)
{
    out[0] = '\0';
    if (row < 0 || uint32_t(row) >= dd_num()) return;
    const dd_table& r = g_dd_table[row];
    char name[TBL_NAME_MAX] = "";
    if (r.indexno < 1 || r.indexno > 32 || tbl_getddname(r.owner, r.indexno, name, int(sizeof name)) != 0)
        std::snprintf(name, sizeof name, "备用电度%d", row + 1);
    char tail[32];
    std::snprintf(tail, sizeof tail, " :%.2f", half_rated(r));
    // The value stays whole: the name gives way to it.
    const int room = 20 - int(std::strlen(tail));
    // For a tail of " :1234.50", which is 9 bytes, the name gets 11.
    row_text(out, name, room > 0 ? room : 0, tail);
}

int mmd_rmt_ycdd_record(const ac_table* rows, uint32_t num, int row, uint8_t* out)
{
    if (rows == nullptr || row < 0 || uint32_t(row) >= num) return -1;
    const ac_table& r = rows[row];
    // Halving keeps the Q16 scale. A normal of 6553600 (100.0) becomes 3276800, or 0x00320000,
    // sent low byte first as 00 00 32 00. The unsigned type makes the shifts below well defined
    // for negative values too.
    const uint32_t v = uint32_t(int32_t(r.normal / 2));
    std::memset(out, 0, 12);
    out[5] = r.owner;
    out[7] = r.indexno;
    out[8] = uint8_t(v);
    out[9] = uint8_t(v >> 8);
    out[10] = uint8_t(v >> 16);
    out[11] = uint8_t(v >> 24);
    return 0;
}

// Opens the status list. The row count is taken here, while yx_value builds the texts row by row;
// the measurement and counter lists work the same way.
int mmd_GetRmtYX(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, int(yx_num()), mmd_RenewRmtYX, yx_value, 124);
    return 0;
}

int mmd_GetRmtYC(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, int(yc_num()), mmd_RenewRmtYC, yc_value, 126);
    return 0;
}

int mmd_GetRmtDD(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, int(dd_num()), renew_dd, dd_value, 128);
    return 0;
}

int mmd_RenewRmtYX(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }
int mmd_RenewRmtYC(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

// Sends half the rated value of the row in g_RmtIndex, not a live reading. A row beyond the table
// sends nothing.
int mmd_SendRmtYC(int, int)
{
    uint8_t req[12];
    if (mmd_rmt_ycdd_record(g_ac_table, yc_num(), g_RmtIndex, req) == 0) send_rmt_yc(req);
    g_run_stu.bHmiRmtTest = 1;
    return 0;
}

int mmd_SendRmtDD(int, int)
{
    uint8_t req[12];
    if (mmd_rmt_ycdd_record(g_dd_table, dd_num(), g_RmtIndex, req) == 0) send_rmt_dd(req);
    g_run_stu.bHmiRmtTest = 1;
    return 0;
}

// ---- GOOSE output test ----

namespace {

int goose_value(int row, DATA_FIELD_DEF* f)
{
    f->pData = nullptr;
    f->bEdit = 0;
    f->offset = 0;
    f->FmtStr[0] = '\0';
    if (row >= 0 && row < FAG_OUT_NUM) mmd_fit_text(f->FmtStr, g_goose_send_name[row], 20, false);
    return 0;
}
int renew_goose(void) { return mmd_RenewDataMenu(&g_tDataMenu1); }

}  // namespace

int mmd_GetGooseKc(int, int)
{
    mmd_initDataMenu(&g_tDataMenu1, FAG_OUT_NUM, renew_goose, goose_value, 114);
    return 0;
}

int mmd_GooseKcTest(int value, int)
{
    // Keeps the bit within 10 to 14. A larger row would shift into bit 15 or out of the 16-bit
    // word.
    if (g_RmtIndex > 4) return 0;
    // The protection task rewrites its own bits of the word with the same
    // atomic access, so neither side loses the other's change.
    std::atomic_ref<uint16_t> w(tFAg.ug.wfFlag);
    const uint16_t bit = uint16_t(1u << (10 + g_RmtIndex));
    // Row 0 works on 0x0400 and row 4 on 0x4000. Relaxed order is enough, since only the word
    // itself must stay consistent and no other data is handed over with it.
    if (value) w.fetch_or(bit, std::memory_order_relaxed);
    else w.fetch_and(uint16_t(~bit), std::memory_order_relaxed);
    return 0;
}

// ---- pulse counters ----

int mmd_ClearIMP(int, int)
{
    // Both limits apply, so the loop ends at the smaller of the two counts.
    for (int s = 0; s < SW_NUM_MAX && s < SW_REC_NUM; ++s) {
        ui_st(g_sw[s].ac_in[19], int64_t(0));
        ui_st(g_sw[s].ac_in[20], int64_t(0));
    }
    warn("脉冲计数值清零");
    return 5;
}

// ---- restarts ----

int g_b61850_stop = 0;

int _Run61850(void) { return 0; }
int _Stop61850(void) { return 0; }

int mmd_SoftReset(int, int)
{
    watchdog_reset_cpu(WDT_RESET_PANEL_SOFT);
    return 0;
}

int mmd_Stop61850(int, int)
{
    // The flag is flipped before it is tested, so the branch sees the new state: the first call
    // finds 1 and stops the service, the second finds 0 and restarts.
    g_b61850_stop = g_b61850_stop ? 0 : 1;
    if (g_b61850_stop) {
        std::snprintf(m_WarningStr, sizeof m_WarningStr, "停止61850库ret=%d", _Stop61850());
    } else {
        warn("装置重启/");
        watchdog_reset_cpu(WDT_RESET_DEVICE);
    }
    return 5;
}
