// Tests of the setting description tables: shapes, every row's range, default and
// list reference, the rows other modules read by index, and the small helpers.
#include "set_table_priv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

namespace {

// One table under test. count is taken from the array with std::size, while expected and headings
// are written by hand, so a row added or removed fails here instead of silently shifting the
// positions that other tests rely on.
struct TableRef {
    const char* name;
    const TSETTABLE* rows;
    int count;
    int expected;
    std::set<int> headings;
};

// The general checks loop over this list, so a new table is covered once it has an entry here. An
// empty heading set marks a table without headings, which the group test skips.
const TableRef kTables[] = {
    {"public", tPubSetTable, int(std::size(tPubSetTable)), 41, {0, 10, 24}},
    {"line", tSwSetTable, int(std::size(tSwSetTable)), 165, {0, 16, 35, 50, 55, 60, 66, 72, 96, 124, 128, 140, 150}},
    {"internal", tCstSetTable, int(std::size(tCstSetTable)), 78, {0, 15, 23, 37, 52, 61}},
    {"equipment", tEquipParaTable, int(std::size(tEquipParaTable)), 127, {0, 24, 33, 67, 99, 103, 108, 121}},
    {"clock", tTimeTable, int(std::size(tTimeTable)), 6, {}},
    {"password", tPasswordTable, int(std::size(tPasswordTable)), 1, {}},
    {"code", tCodeTable, int(std::size(tCodeTable)), 1, {}},
};

std::string row_id(const TableRef& t, int i) { return std::string(t.name) + " row " + std::to_string(i); }

TEST(SetTable, CountsAndHeadingPositions)
{
    for (const auto& t : kTables) {
        EXPECT_EQ(t.count, t.expected) << t.name;
        for (int i = 0; i < t.count; ++i)
            EXPECT_EQ(t.rows[i].wType == SET_KIND_HEAD, t.headings.count(i) == 1) << row_id(t, i);
    }
    EXPECT_EQ(std::size(g_list_all), 56u);
    EXPECT_EQ(std::size(SetGroups), 31u);
    EXPECT_EQ(std::size(SetUints), 18u);
}

// Every value row: a known kind and unit, a name that fits, a default inside its
// range, a list that is numbered and whose entries cover the range.
TEST(SetTable, EveryRowIsConsistent)
{
    const std::set<int> tags = {0, 1, 2, 4, 32, 35, 37, 38};
    for (const auto& t : kTables) {
        for (int i = 0; i < t.count; ++i) {
            const TSETTABLE& r = t.rows[i];
            const std::string id = row_id(t, i);
            // ASSERT leaves the whole test at the first kind outside 1 to 10, because the branches
            // below choose their rules by wType; the rows after it then go unchecked.
            ASSERT_GE(r.wType, 1) << id;
            ASSERT_LE(r.wType, 10) << id;
            EXPECT_NE(r.wType, SET_KIND_TIME) << id << ": no table has a time-of-day row";
            EXPECT_LT(r.wUnit, SET_UNIT_NUM) << id;
            EXPECT_LT(r.group, unsigned(SET_GROUP_NUM)) << id;
            EXPECT_GT(strnlen(r.szName, sizeof r.szName), 0u) << id;
            // strnlen returns the array size when it finds no zero byte, so a result below that
            // size proves the name is terminated inside szName.
            EXPECT_LT(strnlen(r.szName, sizeof r.szName), sizeof r.szName) << id;
            EXPECT_TRUE(tags.count(r.data_type)) << id << " tag " << int(r.data_type);
            if (r.ParId != 0) {
                EXPECT_GE(r.ParId, 20481u) << id;
                EXPECT_LE(r.ParId, 20519u) << id;
            }
            // A heading has no value: it must carry no list and no ParId, and the continue leaves
            // its limits and default unchecked.
            if (r.wType == SET_KIND_HEAD) {
                EXPECT_EQ(r.listnum, 0) << id;
                EXPECT_EQ(r.ParId, 0u) << id;
                continue;
            }
            // Raw rows hold a 32-bit pattern, so their limits are fixed. The literal 4294967295.0f
            // rounds to 4294967296, as a float keeps 24 significant bits. The default is not
            // compared as a float here; a later test reads it through set_row_raw_def for chosen
            // equipment rows.
            if (set_kind_is_raw(r.wType)) {
                EXPECT_EQ(r.fMin, 0.0f) << id;
                EXPECT_EQ(r.fMax, 4294967295.0f) << id;
                EXPECT_EQ(r.listnum, 0) << id;
                EXPECT_EQ(r.data_type, r.wType == SET_KIND_IP ? 4 : 37) << id;
                continue;
            }
            EXPECT_LE(r.fMin, r.fDef) << id;
            EXPECT_LE(r.fDef, r.fMax) << id;
            if (r.wType == SET_KIND_LIST) {
                // The number found here indexes g_list_all just below, so -1 for an unnumbered
                // list has to stop the test first.
                const int li = set_get_list_index(r.list);
                ASSERT_GE(li, 0) << id << ": list not numbered";
                EXPECT_EQ(r.listnum, g_list_all[li].num) << id;
                EXPECT_GE(r.fMin, 0.0f) << id;
                // Limits and default count entries from 0. BaudList has 8 entries, so a row using
                // it may reach 7 at most; fMin may be above 0, as in line row 1, which runs from 1
                // to 3.
                EXPECT_LE(r.fMax, float(r.listnum - 1)) << id << ": range beyond the list";
                EXPECT_EQ(r.fDef, std::floor(r.fDef)) << id << ": list default is an index";
            } else {
                EXPECT_EQ(r.list, nullptr) << id;
                EXPECT_EQ(r.listnum, 0) << id;
            }
            // The comparison relies on the enumerators from SET_KIND_COUNT to SET_KIND_MS being
            // consecutive. Just the default must be whole; the limits are not tested for it.
            if (r.wType >= SET_KIND_COUNT && r.wType <= SET_KIND_MS) {
                EXPECT_EQ(r.fDef, std::floor(r.fDef)) << id << ": whole-number default";
            }
        }
    }
}

// Rows take the display group of the heading above them.
TEST(SetTable, RowsBelongToTheirHeadingsGroup)
{
    for (const auto& t : kTables) {
        if (t.headings.empty()) continue;
        // Every non-empty heading set contains row 0, so the starting group is the first
        // heading's.
        uint32_t group = t.rows[0].group;
        for (int i = 0; i < t.count; ++i) {
            // A heading sets the group and then compares with itself, so the check bites on the
            // rows below it until the next heading.
            if (t.rows[i].wType == SET_KIND_HEAD) group = t.rows[i].group;
            EXPECT_EQ(t.rows[i].group, group) << row_id(t, i);
        }
    }
    // The headings' groups, in order, are each family's own rows of SetGroups.
    const std::pair<const TSETTABLE*, std::vector<uint32_t>> heads[] = {
        {tPubSetTable, {14, 15, 16}},
        {tSwSetTable, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {tCstSetTable, {25, 26, 27, 28, 29, 30}},
        {tEquipParaTable, {17, 18, 19, 20, 21, 22, 23, 24}},
    };
    for (const auto& [rows, groups] : heads) {
        // A std::set iterates in ascending order, so got lists the groups in row order. If no
        // entry of kTables matched the pointer, got would stay empty and the comparison would
        // fail.
        std::vector<uint32_t> got;
        for (const auto& t : kTables)
            if (t.rows == rows)
                for (int h : t.headings) got.push_back(rows[h].group);
        EXPECT_EQ(got, groups);
    }
}

TEST(SetTable, GroupsAreNumberedByFamily)
{
    for (int i = 0; i < SET_GROUP_NUM; ++i) EXPECT_EQ(SetGroups[i].group_sub, i);
    struct Case { int row; int family; int set_yb; const char* group_name; const char* item_name; };
    const Case cases[] = {
        {0, 5, 0, "备用定值", "备用"},
        {5, 4, 1, "保护定值", "同期合闸"},
        {8, 0, 2, "保护定值", "电压电流型控制字"},
        {11, 0, 3, "保护定值", "分布式FA定值"},
        {14, 1, 0, "公共定值", "设备参数"},
        {18, 2, 0, "装置参数", "104子站通信"},
        {30, 3, 0, "内部定值", "辅助定值"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetGroups[c.row].group, c.family) << c.row;
        EXPECT_EQ(SetGroups[c.row].set_yb, c.set_yb) << c.row;
        EXPECT_STREQ(SetGroups[c.row].group_name, c.group_name) << c.row;
        EXPECT_STREQ(SetGroups[c.row].item_name, c.item_name) << c.row;
    }
    EXPECT_EQ(SetGroups[0].defval, 0);
    for (int i = 1; i < SET_GROUP_NUM; ++i) EXPECT_EQ(SetGroups[i].defval, 1) << i;
}

// The rows other modules read by position, with their exact contents.
TEST(SetTable, RowsReadByPosition)
{
    struct Case {
        // Kind and unit are plain numbers rather than enumerators, so renumbering an enumeration
        // fails here even if the tables still compile.
        const TSETTABLE* t; int i; const char* name; uint16_t kind; uint16_t unit;
        float min, max, def; const SET_LIST* list; uint32_t par; uint8_t tag;
    };
    const Case cases[] = {
        {tPubSetTable, 1, "定值区号", 3, 0, 0, 4, 0, nullptr, 20481, 35},
        {tPubSetTable, 2, "保护CT额定一次值", 2, 2, 0, 2000, 600, nullptr, 20482, 38},
        {tPubSetTable, 20, "直流电压1告警时间", 2, 3, 0.1f, 100, 100, nullptr, 0, 38},
        {tPubSetTable, 40, "非电量8时间", 2, 3, 0, 100, 1, nullptr, 0, 38},
        {tSwSetTable, 1, "负荷侧PT接线方式", 1, 0, 1, 3, 1, TPT_Type, 20490, 35},
        {tSwSetTable, 17, "过流Ⅰ段定值", 2, 2, 0, 100, 100, nullptr, 20503, 38},
        {tSwSetTable, 31, "涌流识别定值", 2, 5, 0, 100, 15, nullptr, 20511, 38},
        {tSwSetTable, 45, "参考电压选择", 1, 0, 0, 11, 8, TVolSelList, 0, 35},
        {tSwSetTable, 57, "同期合闸允许电压差", 2, 15, 0, 50, 25, nullptr, 0, 38},
        {tSwSetTable, 68, "低频解列fL", 2, 14, 47.1f, 49.9f, 47.6f, nullptr, 0, 38},
        {tSwSetTable, 93, "手动/遥控分闸闭锁得电合", 1, 0, 0, 1, 1, TTList, 20501, 1},
        {tSwSetTable, 123, "连续分闸时间", 2, 3, 0.1f, 65536, 300, nullptr, 0, 38},
        {tSwSetTable, 142, "停用保护及FA功能软压板", 1, 0, 0, 1, 0, TTList, 20518, 1},
        {tSwSetTable, 164, "PT2断线检查投退", 1, 0, 0, 1, 1, TTList, 0, 1},
        {tCstSetTable, 14, "低频减载滑差", 2, 16, 0.3f, 10, 0.3f, nullptr, 0, 38},
        {tCstSetTable, 18, "谐波校正系数", 2, 0, 0, 1, 0.01f, nullptr, 0, 1},
        {tCstSetTable, 20, "直流温漂(ppm)", 4, 0, -10000, 10000, 0, nullptr, 0, 2},
        {tCstSetTable, 64, "电池充满维持", 2, 10, 0, 100, 0.5f, nullptr, 0, 38},
        {tCstSetTable, 66, "记录文件格式", 1, 0, 0, 1, 0, HisFileFormatList, 0, 32},
        {tCstSetTable, 77, "每间隔遥参数量", 3, 0, 1, 999, 50, nullptr, 0, 35},
        {tEquipParaTable, 15, "104规约端口", 4, 0, 0, 65535, 2404, nullptr, 0, 35},
        {tEquipParaTable, 18, "104 K值", 4, 0, 0, 48, 12, nullptr, 0, 35},
        {tEquipParaTable, 35, "485口1波特率", 1, 0, 0, 7, 4, BaudList, 0, 35},
        {tEquipParaTable, 106, "电池活化周期", 3, 4, 0, 360, 0, nullptr, 0, 35},
        {tEquipParaTable, 115, "遥信防抖时间", 5, 12, 0, 60000, 20, nullptr, 0, 38},
        {tEquipParaTable, 124, "信号自动复归时间", 4, 13, 0, 3000, 2880, nullptr, 0, 38},
        {tEquipParaTable, 126, "级联状态监测", 1, 0, 0, 7, 1, LinkList, 0, 35},
        {tTimeTable, 0, "年", 3, 0, 0, 99, 15, nullptr, 0, 0},
        {tTimeTable, 3, "时", 3, 0, 0, 24, 8, nullptr, 0, 0},
        {tPasswordTable, 0, "输入密码", 9, 0, 0, 9999, 0, nullptr, 0, 0},
        {tCodeTable, 0, "用户密码", 9, 0, 0, 9999, 5827, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        const TSETTABLE& r = c.t[c.i];
        EXPECT_STREQ(r.szName, c.name) << c.i;
        EXPECT_EQ(r.wType, c.kind) << c.name;
        EXPECT_EQ(r.wUnit, c.unit) << c.name;
        EXPECT_EQ(r.fMin, c.min) << c.name;
        EXPECT_EQ(r.fMax, c.max) << c.name;
        EXPECT_EQ(r.fDef, c.def) << c.name;
        if (c.kind == SET_KIND_LIST) {
            EXPECT_EQ(r.list, c.list) << c.name;
        }
        EXPECT_EQ(r.ParId, c.par) << c.name;
        EXPECT_EQ(r.data_type, c.tag) << c.name;
    }
}

TEST(SetTable, ListIndexMeansTheEntrysValue)
{
    const TSETTABLE& baud = tEquipParaTable[35];
    EXPECT_EQ(baud.list[int(baud.fDef)].dat, 9600u);
    // Index and value differ here: the default 8 selects the entry whose dat is 6, so using fDef
    // itself as the channel would pick another one.
    const TSETTABLE& ref = tSwSetTable[45];
    EXPECT_EQ(ref.list[int(ref.fDef)].dat, 6u);          // "U01 " is voltage channel 6
    EXPECT_STREQ(ref.list[int(ref.fDef)].str, "U01 ");
    const TSETTABLE& port3 = tEquipParaTable[40];
    EXPECT_STREQ(port3.list[int(port3.fDef)].str, "面板         ");
}

TEST(SetTable, RawDefaultsOfAddressAndDateRows)
{
    // Raw defaults are compared as integers because a float would lose low bits: 0xC0A80164 spans
    // 30 significant bits and a float keeps 24.
    struct Case { int row; uint32_t raw; };
    const Case cases[] = {
        {20, 0}, {32, 0}, {69, 0xC0A80164}, {70, 0xFFFFFF00}, {75, 0xC0A80264}, {81, 0xC0A80364},
        {87, 0xC0A80464}, {93, 0xC0A840F0}, {94, 0xFFFFFF00}, {97, 0}, {98, 0xC0A840FE}, {101, 0}, {104, 0},
    };
    for (const auto& c : cases) {
        const TSETTABLE& r = tEquipParaTable[c.row];
        EXPECT_TRUE(set_kind_is_raw(r.wType)) << c.row;
        EXPECT_EQ(set_row_raw_def(r), c.raw) << c.row;
    }
    EXPECT_EQ(tEquipParaTable[104].wType, SET_KIND_DATE);
    int ip_rows = 0;
    for (const auto& r : tEquipParaTable) ip_rows += r.wType == SET_KIND_IP;
    EXPECT_EQ(ip_rows, 4 + 8 + 25 + 1 + 1);   // masters, cascade servers, 5 network blocks, gateway, SNTP
}

TEST(SetTable, SelectionLists)
{
    // index is the list number and entry a position in that list, while dat is the stored value,
    // which need not equal the position: entry 3 of DeadList holds 65 and entry 2 of ParityList
    // holds 0.
    struct Case { int index; const SET_LIST* list; int num; int entry; const char* str; uint32_t dat; };
    const Case cases[] = {
        {0, TTList, 2, 1, "投 入", 1},
        {3, CHZList, 3, 0, "一次重合闸", 1},
        {6, TA0List, 4, 1, "量程20A ", 1},
        {10, BaudList, 8, 0, "600  ", 600},
        {11, ParityList, 3, 2, "无校验", 0},
        {12, ProtocolList, 13, 12, "     无      ", 12},
        {13, DeadList, 5, 3, "2‰  ", 65},
        {14, LightList, 6, 5, "不 熄 ", 0},
        {26, TZGJList, 4, 3, "告 警+跳闸", 3},
        {38, TVolSelList, 12, 6, "Us1 ", 7},
        {49, YcIdTypeList, 2, 0, "岚桐断路器型        ", 0},
        {55, HisFileFormatList, 2, 1, "xml格式", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g_list_all[c.index].list, c.list) << c.index;
        EXPECT_EQ(g_list_all[c.index].num, c.num) << c.index;
        EXPECT_EQ(set_get_list_index(c.list), c.index);
        EXPECT_STREQ(c.list[c.entry].str, c.str) << c.index;
        EXPECT_EQ(c.list[c.entry].dat, c.dat) << c.index;
    }
    // Every numbered list appears once.
    std::set<const SET_LIST*> seen;
    for (const auto& l : g_list_all) {
        // insert reports false for a pointer already seen; a list entered twice would have two
        // numbers, and a lookup by pointer could give just one of them.
        EXPECT_TRUE(seen.insert(l.list).second);
        EXPECT_GT(l.num, 0);
    }
    // The four unnumbered lists, and no list at all.
    for (const SET_LIST* l : {ALLQUIT_List, BHorFA_List, DI_POW_List, VOLTYPEList, (const SET_LIST*)nullptr})
        EXPECT_EQ(set_get_list_index(l), -1);
    EXPECT_STREQ(BHorFA_List[3].str, "智能分布式FA");
}

// The build turns source texts into GBK bytes, which the panel and files carry.
TEST(SetTable, TextsAreGbk)
{
    // Comparisons with literal Chinese text pass through the same build conversion on both sides
    // and would agree even if it did nothing. Hex escapes fix the bytes: four characters take 8
    // bytes here, against 12 in UTF-8.
    EXPECT_EQ(std::string(tPubSetTable[1].szName), std::string("\xb6\xa8\xd6\xb5\xc7\xf8\xba\xc5"));
    EXPECT_EQ(std::string(DeadList[1].str), std::string("0.5\xa1\xeb"));
    EXPECT_EQ(std::string(SetUints[5]), std::string("\xa3\xa5"));
}

TEST(SetTable, DisplayIndexSkipsHeadings)
{
    // Each call replaces the contents of the shared g_set_disp. 41 rows less 3 headings leave 38,
    // and position 37 maps to row 40 because the headings 0, 10 and 24 lie before it: 37 + 3.
    mmd_get_set_dip_index(tPubSetTable, PUB_SET_NUM);
    ASSERT_EQ(g_set_disp.num, 38);
    EXPECT_EQ(g_set_disp.index[0], 1);
    EXPECT_EQ(g_set_disp.index[8], 9);
    EXPECT_EQ(g_set_disp.index[9], 11);     // row 10 is a heading
    EXPECT_EQ(g_set_disp.index[37], 40);
    mmd_get_set_dip_index(tSwSetTable, SW_SET_NUM);
    EXPECT_EQ(g_set_disp.num, 165 - 13);
    // A count of 1 limits the scan to row 0, so the 152 entries of the previous call must not
    // survive in num.
    mmd_get_set_dip_index(tSwSetTable, 1);   // only the heading
    EXPECT_EQ(g_set_disp.num, 0);
    mmd_get_set_dip_index(nullptr, 5);
    EXPECT_EQ(g_set_disp.num, 0);
}

TEST(SetTable, AcTeleSignalFunctionSetsTheAcFlag)
{
    EXPECT_EQ(gb_yx_ac, 0);
    get_yx_ac(0, 1);
    EXPECT_EQ(gb_yx_ac, 1);
    // The flag is global and the test expects 0 at its start, so it is put back for a repeated run
    // in the same process.
    gb_yx_ac = 0;
}

}  // namespace
