// set_csv.cpp — the setting sheet and the list export.
#include "set_csv.h"

#include "set_show.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rt_file.h"
#include "rt_printf.h"
#include "set_table_priv.h"


namespace {

// Turns the constant setting tables into two CSV files under /tmp: a sheet with one line per
// visible setting, and a list of the selection texts. For each row the text helpers supply range,
// default and kind, and makeCstValueTableFile joins them into a line. The four tables are put
// together with their headings and notes, and the result is cached until the panel's row
// visibility changes. Both files are written again on every request, even when their text is
// unchanged.
const char* const kIntro =
    "附录 定值表\r\n  注：1、装置出厂默认设置为保护功能全部退出。请根据实际项目需求及工程配置进行相关更改。\r\n"
    " \t     2、由于技术资料更新问题，装置定值与定值列表不一致，请以装置定值为准。\r\n";
const char* const kParaNote =
    "备注：\r\n  (a) 凡是标明是选择列表类的参数，都可以通过界面列表来选择合适的选项。\r\n"
    "  \t(b) 遥测自动上送参数平衡101规约、104规约有效,如果退出，遥测数据只有总召时才会上送。\r\n"
    "  \t(c) 遥测发送间隔参数平衡101规约及104规约有效,如果遥测自动上送投入,遥测值、遥测发送间隔、遥测死区相 "
    "\t互配合可有效控制通信数据流量。\r\n"
    "  (d) 不同以太网卡的IP地址必须设置为不同的网段。\r\n"
    "  (e) 网关地址 \t整定为0.0.0.0代表使用系统默认网关。\r\n";
const char* const kLineNote =
    "备注：\r\n  (a) 过流加速段电流定值：按躲过本线路最大负荷整定。\r\n"
    "  (b) 零序加速段定值：\t按最小运行方式下本线路末端接地故障最小零序电流,并考虑一定裕量整定。\r\n"
    "  (c) 零序加速段时间：按躲过断  \t路器最大不同时合闸时间整定，避免断路器不同时合闸产生的零序电流使加速元件误动作。\r\n";
const char* const kHeader = "类别,定值名称,整定范围,单位,初始值,说明\r\n";

// A stored float as the 32-bit word it stands for (addresses, dates, times),
// saturated at the ends instead of overflowing.
uint32_t as_word(float v)
{
    // The negated comparison also catches NaN, which gives 0 like zero and negative values.
    // Fractions are cut off, so 3.7 becomes 3.
    const double d = double(v);
    if (!(d > 0.0)) return 0;
    if (d >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(d);
}

// One byte each for year, month and day from bit 16 down. The year byte is signed and counts from
// 2000: 0x180509 is 2024年5月9日, and a year byte of 0xFF is 1999.
void fmt_date(char* buf, size_t n, uint32_t w)
{
    snprintf(buf, n, "%d年%d月%d日", int(int8_t(w >> 16)) + 2000, int((w >> 8) & 0xFF), int(w & 0xFF));
}
// Hour, minute and second sit in the low three bytes and are printed without leading zeros:
// 0x0C1E05 gives 12:30:5秒.
void fmt_time(char* buf, size_t n, uint32_t w)
{
    snprintf(buf, n, "%d:%d:%d秒", int((w >> 16) & 0xFF), int((w >> 8) & 0xFF), int(w & 0xFF));
}
// The highest byte comes first, so 0x0A000001 reads 10.0.0.1.
void fmt_ip(char* buf, size_t n, uint32_t w)
{
    snprintf(buf, n, "%d.%d.%d.%d", int(w >> 24), int((w >> 16) & 0xFF), int((w >> 8) & 0xFF), int(w & 0xFF));
}

// Text of the range column. Lists are joined with 、 because a comma would start a new CSV column.
std::string range_text(const TSETTABLE& row)
{
    char a[64], b[64], out[160];
    switch (row.wType) {
    case SET_KIND_LIST: {
        std::string s;
        for (int i = 0; row.list != nullptr && i < row.listnum; ++i) {
            if (i) s += "、";
            s += row.list[i].str;
        }
        // The limit counts bytes, not characters. A longer list is reported and its column left
        // empty, while the row itself stays in the sheet.
        if (s.size() > size_t(SETCSV_RANGE_MAX)) {
            rt_printf("getCstValRangeString_生成的字符串长度超出了缓存buff长度 str_len=%d str_bytes_max=%d\r\n",
                      int(s.size()), SETCSV_RANGE_MAX);
            return "";
        }
        return s;
    }
    case SET_KIND_FLOAT:
        snprintf(out, sizeof out, "%.3f~%0.3f", double(row.fMin), double(row.fMax));
        return out;
    case SET_KIND_COUNT:
    case SET_KIND_ADDR:
    case SET_KIND_MS:
    case SET_KIND_PASS:
        // Whole-number kinds drop the fraction of their limits, as get_set_value does with the
        // value.
        snprintf(out, sizeof out, "%d~%d", int(row.fMin), int(row.fMax));
        return out;
    case SET_KIND_IP:
        fmt_ip(a, sizeof a, as_word(row.fMin));
        // The upper end is fixed text; fMax is not used for addresses.
        return std::string(a) + "~255.255.255.255";
    case SET_KIND_DATE:
        fmt_date(a, sizeof a, as_word(row.fMin));
        fmt_date(b, sizeof b, as_word(row.fMax));
        return std::string(a) + "~" + b;
    case SET_KIND_TIME:
        fmt_time(a, sizeof a, as_word(row.fMin));
        fmt_time(b, sizeof b, as_word(row.fMax));
        return std::string(a) + "~" + b;
    default:
        rt_printf("非法值数据类型!\r\n");
        return "";
    }
}

// Names the kind for the last column. Four different kinds share one integer label, so the sheet
// does not tell them apart.
const char* kind_text(uint16_t kind)
{
    switch (kind) {
    case 0: return "控制字";
    case SET_KIND_LIST: return "选择列表";
    case SET_KIND_FLOAT: return "浮点型";
    case SET_KIND_COUNT:
    case SET_KIND_ADDR:
    case SET_KIND_MS:
    case SET_KIND_PASS: return "整型";
    case SET_KIND_IP: return "IP地址";
    case SET_KIND_DATE: return "年月日";
    case SET_KIND_TIME: return "时分秒";
    default:
        rt_printf("非法值类型!\r\n");
        return "";
    }
}

// Writes `text` as the file `path` through the one whole-file write
// (rt_file_write_new): a tool reading the sheet finds the previous one or the
// new one whole, and a link standing at the name is replaced, never written
// through. A failure is told once (no caller reports it).
void write_whole(const char* path, const std::string& text)
{
    if (rt_file_write_new(path, text.data(), text.size(), 0644) != 0) rt_file_write_failed(path, errno);
}

}  // namespace

// buf must hold SET_VALUE_TEXT_SIZE bytes, since that size is assumed here and not passed in. The
// text is empty for a null row or a list value outside its list; an unknown kind gives a fixed
// text.
void get_set_value(char* buf, const TSETTABLE* row, float value)
{
    if (buf == nullptr) return;
    buf[0] = 0;
    if (row == nullptr) return;
    const size_t n = SET_VALUE_TEXT_SIZE;
    switch (row->wType) {
    case SET_KIND_FLOAT: snprintf(buf, n, "%.3f", double(value)); break;
    case SET_KIND_LIST: {
        const int i = int(value);
        if (row->list != nullptr && i >= 0 && i < row->listnum) snprintf(buf, n, "%s", row->list[i].str);
        break;
    }
    case SET_KIND_COUNT:
    case SET_KIND_ADDR:
    case SET_KIND_MS:
    case SET_KIND_PASS: snprintf(buf, n, "%d", int(value)); break;
    case SET_KIND_IP: fmt_ip(buf, n, as_word(value)); break;
    case SET_KIND_DATE: fmt_date(buf, n, as_word(value)); break;
    case SET_KIND_TIME: fmt_time(buf, n, as_word(value)); break;
    default: snprintf(buf, n, "非法值"); break;
    }
}

// Appends to out, so several tables can follow one another in the same text. The column header is
// written even when table is null. A group_type without a visibility array lists all rows except
// headings.
void makeCstValueTableFile(std::string& out, const TSETTABLE* table, int rows, int group_type)
{
    out += kHeader;
    if (table == nullptr) return;
    // The panel's row visibility of this table (bSwSetMenuShow .. bCstSetMenuShow).
    const uint8_t* show = nullptr;
    int show_rows = 0;
    switch (group_type) {
    case SETCSV_LINE: show = bSwSetMenuShow; show_rows = int(sizeof bSwSetMenuShow); break;
    case SETCSV_PUB: show = bPubSetMenuShow; show_rows = int(sizeof bPubSetMenuShow); break;
    case SETCSV_PARA: show = bParaSetMenuShow; show_rows = int(sizeof bParaSetMenuShow); break;
    case SETCSV_CST: show = bCstSetMenuShow; show_rows = int(sizeof bCstSetMenuShow); break;
    default: break;
    }
    uint32_t group = 0xFFFFFFFFu;   // none written yet
    for (int i = 0; i < rows; ++i) {
        const TSETTABLE& row = table[i];
        // Heading rows are passed over before the group is compared, so they do not use up the
        // group name that belongs to the next visible row.
        if (row.wType == SET_KIND_HEAD) continue;
        // Rows beyond the end of the visibility array count as visible; the bound also keeps the
        // index inside it.
        if (show != nullptr && i < show_rows && !show[i]) continue;
        const bool new_group = row.group != group;
        group = row.group;
        // The name appears on the first listed row of a group. It stays empty if the group number
        // is outside the table or has no name.
        const char* gname = (new_group && row.group < uint32_t(SET_GROUP_NUM) && SetGroups[row.group].item_name)
                                ? SetGroups[row.group].item_name
                                : "";
        const std::string range = range_text(row);
        const char* unit = row.wUnit < SET_UNIT_NUM ? SetUints[row.wUnit] : "";
        char def[SET_VALUE_TEXT_SIZE];
        get_set_value(def, &row, row.fDef);
        const char* kind = kind_text(row.wType);
        // Adds up the bytes of the texts alone, without commas and line end.
        const size_t len = (new_group ? strlen(gname) : 0) + strlen(row.szName) + range.size() + strlen(unit) +
                           strlen(def) + strlen(kind);
        if (len > size_t(SETCSV_LINE_MAX)) {
            rt_printf("字符串长度%d>%d越限,定值生成失败!\r\n", int(len), SETCSV_LINE_MAX);
            out += "字符串长度越限，定值生成失败！\r\n";
            continue;
        }
        // Later rows of the same group get a single space in the first column, which keeps the
        // columns aligned.
        out += new_group ? std::string(gname) + "," : std::string(" ,");
        out += std::string(row.szName) + "," + range + "," + unit + "," + def + "," + kind + "\r\n";
    }
}

namespace {

// The sheet follows the constant setting tables and the panel's row visibility
// alone: it is built again only when the visibility changed since the last
// build, and written every time (a rebuild of the settings may follow the loss of
// the file).
std::mutex g_sheet_lock;
// Empty means not built yet. Both variables are used under g_sheet_lock and belong together:
// g_sheet_show is the visibility g_sheet was built from.
std::string g_sheet;
std::vector<uint8_t> g_sheet_show;

// Joins the four visibility arrays in a fixed order, so one comparison finds a change in any of
// them. sizeof serves as the element count here, so the arrays must keep one-byte elements.
std::vector<uint8_t> row_visibility()
{
    std::vector<uint8_t> v;
    v.reserve(sizeof bParaSetMenuShow + sizeof bPubSetMenuShow + sizeof bSwSetMenuShow + sizeof bCstSetMenuShow);
    for (const auto& a : {std::make_pair(bParaSetMenuShow, sizeof bParaSetMenuShow),
                          std::make_pair(bPubSetMenuShow, sizeof bPubSetMenuShow),
                          std::make_pair(bSwSetMenuShow, sizeof bSwSetMenuShow),
                          std::make_pair(bCstSetMenuShow, sizeof bCstSetMenuShow)})
        v.insert(v.end(), a.first, a.first + a.second);
    return v;
}

// Each table is passed with its own row count and group type; a wrong pairing would apply another
// table's visibility to its rows.
std::string build_sheet()
{
    std::string s = kIntro;
    s += "附录1 装置参数定值表\r\n";
    makeCstValueTableFile(s, tEquipParaTable, EQUIP_PARA_NUM, SETCSV_PARA);
    s += kParaNote;
    s += "附录2 公共定值表\r\n";
    makeCstValueTableFile(s, tPubSetTable, PUB_SET_NUM, SETCSV_PUB);
    s += "附录3 线路定值表\r\n";
    makeCstValueTableFile(s, tSwSetTable, SW_SET_NUM, SETCSV_LINE);
    s += kLineNote;
    s += "附录4 内部定值表\r\n";
    makeCstValueTableFile(s, tCstSetTable, CST_SET_NUM, SETCSV_CST);
    return s;
}

}  // namespace

void creatModifyFile()
{
    // Held through the write as well, so two callers cannot rebuild the text or write the sheet at
    // the same time.
    std::lock_guard<std::mutex> g(g_sheet_lock);
    std::vector<uint8_t> show = row_visibility();
    // The visibility is read once, and that same snapshot is stored after the build. A change made
    // during the build thus differs from it at the next call and triggers another build.
    if (g_sheet.empty() || show != g_sheet_show) {
        g_sheet = build_sheet();
        g_sheet_show = std::move(show);
    }
    write_whole("/tmp/setdata_file.csv", g_sheet);
}

// The text is made on the first call, and the language guarantees that this happens once even with
// several threads. The file is still written on each call.
void creatListString()
{
    // The selection lists are constant: their text is built once.
    static const std::string lists = [] {
        std::string s = "List序号,0,1,2,3,4,5,6,7,8,9,10,11,12 \r\n";
        // The first column is the list number counted from 1, followed by the entries in index
        // order under the header's 0, 1, 2. A list without entries still gets a line with its
        // number, so the numbering has no gaps.
        for (int l = 0; l < SET_LIST_COUNT; ++l) {
            s += std::to_string(l + 1) + ",";
            for (int i = 0; g_list_all[l].list != nullptr && i < g_list_all[l].num; ++i)
                s += std::string(g_list_all[l].list[i].str) + ",";
            s += "\r\n";
        }
        return s;
    }();
    write_whole("/tmp/typeDefine.csv", lists);
}

void create_set_data_txt()
{
    creatModifyFile();
    creatListString();
}

void updateModifyFile() {}
