// Setting sheets for the tools: the fixed texts and sections in order, the row
// columns by kind, hidden rows and groups, the line limit, and the list export.
// Expected texts are literals compiled to GBK like the product; one test also
// decodes the whole sheet with Python's gbk codec.
#include "set_csv.h"

#include "hmi_menu_cfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "planted_link.h"
#include "test_root.h"
#include "set_table_priv.h"

namespace {

std::string read_host(const std::string& p)
{
    std::string s;
    EXPECT_TRUE(test_read_file(p, &s)) << p;
    return s;
}

std::vector<std::string> split_crlf(const std::string& s)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t k; (k = s.find("\r\n", at)) != std::string::npos; at = k + 2) out.push_back(s.substr(at, k - at));
    if (at < s.size()) out.push_back(s.substr(at));
    return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want)
{
    for (const auto& l : lines)
        if (l == want) return true;
    return false;
}

class SetCsv : public ::testing::Test {
protected:
    void TearDown() override
    {
        memset(bSwSetMenuShow, 1, sizeof bSwSetMenuShow);
        memset(bPubSetMenuShow, 1, sizeof bPubSetMenuShow);
        memset(bParaSetMenuShow, 1, sizeof bParaSetMenuShow);
        memset(bCstSetMenuShow, 1, sizeof bCstSetMenuShow);
    }
    TestRoot root;
};

TEST_F(SetCsv, SheetHasTheFixedTextsAndSectionsInOrder)
{
    creatModifyFile();
    const std::string s = read_host(root.path("/tmp/setdata_file.csv"));
    const char* const parts[] = {
        "附录 定值表\r\n  注：1、装置出厂默认设置为保护功能全部退出。请根据实际项目需求及工程配置进行相关更改。\r\n \t     2、由于技术资料更新问题，装置定值与定值列表不一致，请以装置定值为准。\r\n",
        "附录1 装置参数定值表\r\n类别,定值名称,整定范围,单位,初始值,说明\r\n",
        "备注：\r\n  (a) 凡是标明是选择列表类的参数，都可以通过界面列表来选择合适的选项。\r\n  \t(b) 遥测自动上送参数平衡101规约、104规约有效,如果退出，遥测数据只有总召时才会上送。\r\n  \t(c) 遥测发送间隔参数平衡101规约及104规约有效,如果遥测自动上送投入,遥测值、遥测发送间隔、遥测死区相 \t互配合可有效控制通信数据流量。\r\n  (d) 不同以太网卡的IP地址必须设置为不同的网段。\r\n  (e) 网关地址 \t整定为0.0.0.0代表使用系统默认网关。\r\n附录2 公共定值表\r\n类别,定值名称,整定范围,单位,初始值,说明\r\n",
        "附录3 线路定值表\r\n类别,定值名称,整定范围,单位,初始值,说明\r\n",
        "备注：\r\n  (a) 过流加速段电流定值：按躲过本线路最大负荷整定。\r\n  (b) 零序加速段定值：\t按最小运行方式下本线路末端接地故障最小零序电流,并考虑一定裕量整定。\r\n  (c) 零序加速段时间：按躲过断  \t路器最大不同时合闸时间整定，避免断路器不同时合闸产生的零序电流使加速元件误动作。\r\n附录4 内部定值表\r\n类别,定值名称,整定范围,单位,初始值,说明\r\n",
    };
    EXPECT_EQ(s.rfind(parts[0], 0), 0u) << "sheet starts with its title";
    size_t at = 0;
    for (const char* p : parts) {
        const size_t k = s.find(p, at);
        ASSERT_NE(k, std::string::npos) << "missing or out of order: part at " << at;
        at = k + strlen(p);
    }
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    // Every line is a header, a fixed text or a six-column row.
    EXPECT_EQ(s.find("字符串长度越限"), std::string::npos);
}

TEST_F(SetCsv, RowColumnsByKind)
{
    creatModifyFile();
    const auto lines = split_crlf(read_host(root.path("/tmp/setdata_file.csv")));
    const char* const want[] = {
        // first row of a group carries the group's name; headings are not rows
        "规约参数,装置地址,1~65535,,1,整型",
        " ,遥信报文类型,单  点、双  点、单双点,,单  点,选择列表",
        " ,遥测发送间隔,0.000~3600.000,s,0.400,浮点型",
        " ,104主站1 IP,0.0.0.0~255.255.255.255,,0.0.0.0,IP地址",
        "104子站通信,104子站1 IP,0.0.0.0~255.255.255.255,,0.0.0.0,IP地址",
        // an address row shows 0.0.0.0 as its default: the default column is fDef
        "以太网参数,1#_网络,网口1、网口2、网口3、网口4,,网口1,选择列表",
        " ,1#IP地址,0.0.0.0~255.255.255.255,,0.0.0.0,IP地址",
        // a date row: bytes of the two limits, the first as a signed year offset
        "电池管理,活化启动时间,2000年0月0日~1999年255月255日,,2000年0月0日,年月日",
        " ,电池活化周期,0~360,天,0,整型",
        " ,遥信防抖时间,0~60000,ms,20,整型",
        " ,信号自动复归时间,0~3000,分,2880,整型",
    };
    for (const char* w : want) EXPECT_TRUE(has_line(lines, w)) << w;
}

TEST_F(SetCsv, TheListInTheSheetIsTheRowsOwn)
{
    // "遥信报文类型" uses YXTypeList; the line must carry exactly its entries.
    std::string joined;
    for (int i = 0; i < 3; ++i) joined += std::string(i ? "、" : "") + YXTypeList[i].str;
    std::string out;
    makeCstValueTableFile(out, &tEquipParaTable[2], 1, SETCSV_PARA);
    EXPECT_EQ(out, std::string("类别,定值名称,整定范围,单位,初始值,说明\r\n规约参数,遥信报文类型,") + joined + ",," +
                       YXTypeList[0].str + ",选择列表\r\n");
}

TEST_F(SetCsv, HiddenRowsAndAllHiddenGroupsAreLeftOut)
{
    uint8_t* show = bParaSetMenuShow;             // the panel's parameter menu
    show[1] = 0;                                  // "装置地址"
    for (int r = 25; r <= 32; ++r) show[r] = 0;   // every row of "104子站通信"
    std::string out;
    makeCstValueTableFile(out, tEquipParaTable, EQUIP_PARA_NUM, SETCSV_PARA);
    const auto lines = split_crlf(out);
    EXPECT_FALSE(has_line(lines, "规约参数,装置地址,1~65535,,1,整型"));
    // the next visible row of the group opens it
    EXPECT_EQ(lines[1], "规约参数,遥信报文类型,单  点、双  点、单双点,,单  点,选择列表");
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("104子站"), std::string::npos) << l;
    }
    // other tables keep all their rows when their array is not set
    std::string pub;
    makeCstValueTableFile(pub, tPubSetTable, PUB_SET_NUM, SETCSV_PUB);
    int rows = 0;
    for (int i = 0; i < PUB_SET_NUM; ++i) rows += tPubSetTable[i].wType != SET_KIND_HEAD;
    EXPECT_EQ(int(split_crlf(pub).size()), rows + 1);
}

// The sheet is built once and kept: a later build meets the visibility of that
// moment (a row hidden since, shown again) and writes the file anew when it was lost.
TEST_F(SetCsv, EachBuildFollowsTheVisibilityOfItsMomentAndWritesTheFile)
{
    const std::string path = root.path("/tmp/setdata_file.csv");
    const std::string row = "规约参数,装置地址,1~65535,,1,整型";
    creatModifyFile();
    const std::string all = read_host(path);
    EXPECT_TRUE(has_line(split_crlf(all), row));
    bParaSetMenuShow[1] = 0;
    creatModifyFile();
    EXPECT_FALSE(has_line(split_crlf(read_host(path)), row)) << "hidden since the first build";
    bParaSetMenuShow[1] = 1;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    creatModifyFile();
    EXPECT_EQ(read_host(path), all) << "shown again, and the lost file written";
    const std::string lists_path = root.path("/tmp/typeDefine.csv");
    creatListString();
    const std::string lists = read_host(lists_path);
    ASSERT_EQ(std::remove(lists_path.c_str()), 0);
    creatListString();
    EXPECT_EQ(read_host(lists_path), lists);
}

TEST_F(SetCsv, LineLimitAndListRangeLimit)
{
    // A list row whose columns add up to a chosen length: group text + name (30)
    // + range (20 "A" + "、" + b "B") + unit "" + default (20 "A") + "选择列表".
    const std::string group = SetGroups[17].item_name;
    const size_t fixed = group.size() + 30 + 20 + strlen("、") + 20 + strlen("选择列表");
    struct Case { const char* name; size_t total; bool replaced; };
    const Case cases[] = {{"293 bytes", 293, false}, {"294 bytes", 294, true}, {"short", 120, false}};
    for (const auto& c : cases) {
        static std::string e0, e1;
        e0 = std::string(20, 'A');
        e1 = std::string(c.total - fixed, 'B');
        static SET_LIST list[2];
        list[0] = {e0.c_str(), 0};
        list[1] = {e1.c_str(), 1};
        TSETTABLE row{};
        row.wType = SET_KIND_LIST;
        row.wUnit = 0;
        memset(row.szName, 'N', 30);
        row.list = list;
        row.listnum = 2;
        row.group = 17;
        std::string out;
        testing::internal::CaptureStdout();
        makeCstValueTableFile(out, &row, 1, SETCSV_PARA);
        const std::string printed = testing::internal::GetCapturedStdout();
        const auto lines = split_crlf(out);
        ASSERT_EQ(lines.size(), 2u) << c.name;
        if (c.replaced) {
            EXPECT_EQ(lines[1], "字符串长度越限，定值生成失败！") << c.name;
            char msg[96];
            snprintf(msg, sizeof msg, "字符串长度%d>%d越限,定值生成失败!\r\n", int(c.total), 293);
            EXPECT_EQ(printed, msg) << c.name;
        } else {
            EXPECT_EQ(lines[1].size(), c.total + 5) << c.name;   // five commas
            EXPECT_EQ(printed, "") << c.name;
        }
    }

    // A range text above 256 bytes leaves the range column empty.
    static std::string e1, e2;
    e1 = std::string(130, 'x');
    e2 = std::string(125, 'y');   // 130 + 2 + 125 = 257
    static SET_LIST big[2];
    big[0] = {e1.c_str(), 0};
    big[1] = {e2.c_str(), 1};
    TSETTABLE row{};
    row.wType = SET_KIND_LIST;
    strcpy(row.szName, "R");
    row.list = big;
    row.listnum = 2;
    row.group = 17;
    std::string out;
    testing::internal::CaptureStdout();
    makeCstValueTableFile(out, &row, 1, SETCSV_PARA);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("getCstValRangeString_生成的字符串长度超出了缓存buff长度 str_len=257 str_bytes_max=256\r\n"),
              std::string::npos) << printed;
    EXPECT_EQ(split_crlf(out)[1].substr(0, group.size() + 5), group + ",R,,,");
}

TEST(SetCsvValue, ValueTextByKind)
{
    auto row = [](uint16_t kind) {
        TSETTABLE r{};
        r.wType = kind;
        r.list = TTList;
        r.listnum = 2;
        return r;
    };
    struct Case { const char* name; uint16_t kind; float v; const char* want; };
    const Case cases[] = {
        {"float", SET_KIND_FLOAT, 1.23456f, "1.235"},
        {"list entry", SET_KIND_LIST, 1.0f, "投 入"},
        {"list entry out of range", SET_KIND_LIST, 5.0f, ""},
        {"count", SET_KIND_COUNT, 42.9f, "42"},
        {"milliseconds", SET_KIND_MS, 200.0f, "200"},
        {"password", SET_KIND_PASS, 5827.0f, "5827"},
        {"address", SET_KIND_IP, float(0xC0A80100u), "192.168.1.0"},
        {"date", SET_KIND_DATE, float(0x180C1Fu), "2024年12月31日"},
        {"time", SET_KIND_TIME, float(0x0C1E05u), "12:30:5秒"},
        {"heading", SET_KIND_HEAD, 0.0f, "非法值"},
        {"control word", 0, 0.0f, "非法值"},
    };
    for (const auto& c : cases) {
        const TSETTABLE r = row(c.kind);
        char buf[SET_VALUE_TEXT_SIZE];
        get_set_value(buf, &r, c.v);
        EXPECT_STREQ(buf, c.want) << c.name;
    }
}

TEST_F(SetCsv, ListExport)
{
    creatListString();
    const std::string s = read_host(root.path("/tmp/typeDefine.csv"));
    const auto lines = split_crlf(s);
    ASSERT_EQ(lines.size(), size_t(1 + SET_LIST_COUNT));
    EXPECT_EQ(lines[0], "List序号,0,1,2,3,4,5,6,7,8,9,10,11,12 ");
    EXPECT_EQ(lines[1], "1,退 出,投 入,");
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    const int proto = set_get_list_index(ProtocolList);
    ASSERT_GE(proto, 0);
    EXPECT_EQ(lines[size_t(proto) + 1],
              std::to_string(proto + 1) +
                  ",子站非平衡101,子站平衡式101,IEC104       ,主站非平衡101,主站平衡式101,主站MODBUS   ,状态板       ,"
                  "面板         ,数显仪表     ,维护规约     ,GPS模块      ,其它应用     ,     无      ,");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(std::to_string(i) + ",", 0), 0u) << i;
}

// Each sheet is replaced whole, not truncated and rewritten in place: a tool
// that holds the previous sheet open reads it whole, a link planted at the name
// is replaced by the new file and never written through, and a sheet that
// cannot be written is told once.
TEST_F(SetCsv, SheetsReplaceWhatStandsAtTheirNames)
{
    struct Case { const char* fixed; void (*write)(); };
    const Case cases[] = {{"/tmp/setdata_file.csv", creatModifyFile}, {"/tmp/typeDefine.csv", creatListString}};
    for (const Case& c : cases) {
        const std::string path = root.path(c.fixed);
        c.write();
        const std::string want = read_host(path);
        ASSERT_FALSE(want.empty()) << c.fixed;
        FILE* reader = std::fopen(path.c_str(), "rb");
        ASSERT_NE(reader, nullptr) << c.fixed;
        c.write();
        struct stat held_st {}, named_st {};
        ASSERT_EQ(::fstat(fileno(reader), &held_st), 0);
        ASSERT_EQ(::stat(path.c_str(), &named_st), 0);
        EXPECT_NE(held_st.st_ino, named_st.st_ino) << c.fixed << ": a new file took the name";
        std::string held;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, reader)) > 0;) held.append(buf, n);
        std::fclose(reader);
        EXPECT_EQ(held, want) << c.fixed << ": the reader's sheet is whole";

        expect_write_replaces_planted(root, {path, {}, 0644, [&](const std::string&) { c.write(); },
            [&](const std::string& b, const std::string& what) { EXPECT_EQ(b, want) << what; }});
        expect_failure_told_once(root, c.fixed, c.write);
    }
}

TEST_F(SetCsv, SheetDecodesAsGbk)
{
    create_set_data_txt();
    for (const char* f : {"/tmp/setdata_file.csv", "/tmp/typeDefine.csv"}) {
        const std::string host = root.path(f);
        const std::string cmd = "python3 -c \"import sys; t=open(sys.argv[1],'rb').read().decode('gbk'); "
                                "sys.stdout.buffer.write(t.encode('utf-8'))\" " + host;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string utf8;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) utf8.append(buf, n);
        ASSERT_EQ(pclose(p), 0) << f << " is not GBK";
        if (std::string(f) == "/tmp/setdata_file.csv") {
            // UTF-8 bytes of the texts (escaped, since literals here compile to GBK)
            EXPECT_NE(utf8.find("\xe9\x99\x84\xe5\xbd\x95 \xe5\xae\x9a\xe5\x80\xbc\xe8\xa1\xa8\r\n"), std::string::npos);   // 附录 定值表
            EXPECT_NE(utf8.find(",\xe8\xa3\x85\xe7\xbd\xae\xe5\x9c\xb0\xe5\x9d\x80,1~65535,,1,"), std::string::npos);    // ,装置地址,
        } else {
            EXPECT_EQ(utf8.rfind("List\xe5\xba\x8f\xe5\x8f\xb7,0,1,", 0), 0u);   // List序号
        }
    }
}

}  // namespace
