// Configuration keywords: names shown without the keyword, the scan, the explanation file.
#include "../../../tools/api/cfg_writer.h"
#include "equ.h"
#include "keyword_priv.h"
#include "planted_link.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Builds a row that is all zeros except for its name. A name shorter than the field is followed by
// zero bytes; one that reaches or exceeds the field's size is cut to it and gets no terminator, so
// a reader has to stop at the field's end as well as at a zero.
equ_config_di row_named(const std::string& name)
{
    equ_config_di r{};
    std::memcpy(r.name, name.data(), name.size() < sizeof r.name ? name.size() : sizeof r.name);
    return r;
}

TEST(Keyword, ShieldStrDropsOnlyTheLeadingKeyword)
{
    struct Case { std::string name; std::string shown; };
    // The keyword is removed when it is complete and stands at the very start; without its closing
    // bracket, or after another character, it stays. In GBK the first name takes 6 bytes for the
    // keyword plus 14 for the rest, 20 in all, so this row also has a full name field.
    const Case cases[] = {
        {"<交流>开关1 合位开入", "开关1 合位开入"},
        {"开关1 合位开入", "开关1 合位开入"},
        {"<交流>", ""},
        {"<交流", "<交流"},
        {"x<交流>y", "x<交流>y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        equ_config_di r = row_named(c.name);
        EXPECT_EQ(std::string(shield_str(&r)), c.shown) << c.name;
    }
    equ_config_di full{};
    std::memset(full.name, 'N', sizeof full.name);   // no terminator inside the field
    std::string kw = "<交流>";
    std::memcpy(full.name, kw.data(), kw.size());
    // The keyword takes 6 of the 20 bytes (two brackets and two 2-byte characters), so exactly 14
    // N must come back. A longer result would mean that the reading ran past the field into the
    // members after it.
    EXPECT_EQ(std::string(shield_str(&full)), std::string(20 - kw.size(), 'N'));
    EXPECT_EQ(shield_str(nullptr), nullptr);
}

TEST(Keyword, StatementFile)
{
    TestRoot root;
    EXPECT_EQ(create_keyword_statement(), 0);
    std::string s;
    ASSERT_TRUE(test_read_file(root.path("/tmp/keyword.csv"), &s));
    const std::string want = std::string("关键字属性,关键字名称,配置说明\r\n遥信,<交流>,可配置成交流遥信\r\n") +
        "\r\n使用说明:,维护工具的通道配置里将关键字输入于对应名称前面即可实现特定功能，如:\r\n" +
        ",[DI通道配置]:\r\n,板卡槽位,硬件地址,归属,类型,名称,防抖时间(ms),取反\r\n" +
        ",1,1,开关1,合位开入,<交流>开关1 合位开入,20,否\r\n" + "ATTENTION,!!请务必不能忽略关键字的尖括号“<>”!!\r\n";
    // The whole text is compared, so the CRLF endings, the blank line before the usage part and
    // the empty leading columns all count.
    EXPECT_EQ(s, want);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/keyword.csv.tmp")));
}

TEST(Keyword, ScanMarksKeywordInputs)
{
    TestRoot root;
    const cfgw::RscIdentity rsc{0x01010105, 0x11785429, 17602, 7};
    // The identity registered here is the one written into the terminal configuration below. Both
    // come from rsc, so they have to be changed together.
    tbl_set_rsc_contrast({rsc.version, rsc.signature, rsc.length, rsc.crc});
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(cfgw::demo_terminal(rsc))));
    testing::internal::CaptureStdout();
    ASSERT_EQ(equ_init(), 0);
    EXPECT_EQ(three_remote_run(), 0);
    // This ends the capture begun before equ_init, so the text holds the output of both calls.
    // GoogleTest allows one stdout capture at a time, so it must end before the next one starts.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("关键字数:1.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("板卡01 DI[7/总32]:<交流>远方就地\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("无法识别"), std::string::npos) << out;
    // The query counts inputs from 0 while the printed text counts from 1: input 6 of board 1 is
    // the one reported as DI[7/...]. Input 0 of the same board has no keyword and gives 0.
    EXPECT_EQ(keyword_is_yx_ac(1, 6), 1);
    EXPECT_EQ(keyword_is_yx_ac(1, 0), 0);
    EXPECT_TRUE(test_file_exists(root.path("/tmp/keyword.csv")));
    equ_exit();
    // Without any keyword row the scan says so.
    testing::internal::CaptureStdout();
    // The configuration was released by equ_exit just above, so this scan finds no keyword and has
    // to print the message that none was entered or recognised.
    three_remote_run();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DI关键字未输入/输入有误，无法识别\r\n"), std::string::npos) << out;
    tbl_clear_rsc_contrast();
}

// ---- CSV exports ---------------------------------------------------------------------

std::vector<std::string> crlf_lines(const std::string& s)
{
    std::vector<std::string> v;
    size_t p = 0;
    // A CRLF at the very end adds no empty last item: "a\r\nb\r\n" gives a and b, and an empty
    // text gives no lines.
    while (p < s.size()) {
        size_t e = s.find("\r\n", p);
        if (e == std::string::npos) {
            // The marker makes an unterminated last line differ from the expected text: "a\r\nb"
            // gives a and "b<no CRLF>".
            v.push_back(s.substr(p) + "<no CRLF>");
            break;
        }
        v.push_back(s.substr(p, e - p));
        p = e + 2;
    }
    return v;
}

// Shared ground for the export tests. GoogleTest builds a new fixture for each test, while the
// loaded table and the registered identity live outside it and have to be undone in TearDown,
// which also runs after a failed ASSERT.
struct Export : ::testing::Test {
    TestRoot root;
    std::string out;
    const cfgw::RscIdentity rsc{0x01010105, 0x11785429, 17602, 0x5151};
    void SetUp() override { tbl_set_rsc_contrast({rsc.version, rsc.signature, rsc.length, rsc.crc}); }
    void TearDown() override
    {
        tbl_exit();
        tbl_clear_rsc_contrast();
    }
    // Reads an export by its fixed path under the test root. EXPECT is used because ASSERT needs a
    // function that returns void; the same holds for load_table.
    std::string file(const char* fixed)
    {
        std::string s;
        EXPECT_TRUE(test_read_file(root.path(fixed), &s)) << fixed;
        return s;
    }
    // Writes the table where tbl_init is expected to find it, then loads it. The loader's output
    // goes into out, so that a caller can show it when the result is not 0.
    int load_table(const cfgw::PointTable& t)
    {
        EXPECT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(t)));
        testing::internal::CaptureStdout();
        int r = tbl_init();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(Export, ResourceNameFilesAreGbkGroups)
{
    // A longer file from an earlier export is replaced whole.
    ASSERT_TRUE(test_write_file(root.path("/tmp/equ_di.csv"), std::string(5000, 'x')));
    ASSERT_EQ(get_config(), 0);
    // The group title is GBK: 公共 is B9 AB B9 B2.
    const std::string di = file("/tmp/equ_di.csv");
    ASSERT_GE(di.size(), 5u);
    EXPECT_EQ(di.substr(0, 5), std::string("\xB9\xAB\xB9\xB2,"));

    struct Line { size_t at; std::string text; };
    // Line positions count from 0. The titled positions are the lines that open a group: {0, 30}
    // in 62 lines means 30 rows in the first group and 32 in the second.
    struct Case { const char* file; size_t lines; std::vector<size_t> titled; std::vector<Line> spot; };
    const Case cases[] = {
        {"/tmp/equ_di.csv", 62, {0, 30},
         {{0, "公共,远方"}, {1, ",就地"}, {29, ",信号复归+FA解锁"}, {30, "开关,合位开入"}, {31, ",分位开入"},
          {53, ",脉冲计数1"}, {61, ",安全自动控制压板"}}},
        {"/tmp/equ_do.csv", 46, {0, 32},
         {{0, "公共,电池活化"}, {31, ",停用解列软压板分"}, {32, "开关,合闸"}, {33, ",跳闸"}, {45, ",开出14"}}},
        {"/tmp/equ_led.csv", 56, {0, 27},
         {{0, "公共,电源灯"}, {26, ",级联异常灯"}, {27, "开关,综合合位灯"}, {55, ",重合闸充电灯"}}},
        {"/tmp/equ_soe.csv", 304, {0, 113},
         {{0, "公共,Uab1过电压告警"}, {1, ",Ubc1过电压告警"}, {112, ",录波溢出"}, {113, "开关,保护动作总"},
          {114, ",故障总"}, {303, ",FA合后零序电压告警"}}},
    };
    for (const auto& c : cases) {
        const std::string s = file(c.file);
        const std::vector<std::string> lines = crlf_lines(s);
        // This has to stop the test on a wrong count, since the substr and the at() calls below
        // rely on the lines being there.
        ASSERT_EQ(lines.size(), c.lines) << c.file;
        EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << c.file;
        for (size_t i = 0; i < lines.size(); ++i) {
            const bool titled = std::find(c.titled.begin(), c.titled.end(), i) != c.titled.end();
            // A group title is two GBK characters, 4 bytes, so its comma is at offset 4; the other
            // rows leave the title column empty and start with the comma. The next check asks for
            // at least one byte after that comma.
            EXPECT_EQ(lines[i].find(','), titled ? 4u : 0u) << c.file << " line " << i << ": " << lines[i];
            EXPECT_GT(lines[i].size(), titled ? 5u : 1u) << c.file << " line " << i << " has a name";
        }
        for (const Line& l : c.spot) EXPECT_EQ(lines.at(l.at), l.text) << c.file << " line " << l.at;
    }
    for (const char* f : {"/tmp/equ_di.csv", "/tmp/equ_do.csv", "/tmp/equ_led.csv", "/tmp/equ_soe.csv", "/tmp/equ_table.csv"})
        EXPECT_FALSE(test_file_exists(root.path(std::string(f) + ".tmp"))) << f;
}

TEST_F(Export, PointTableNames)
{
    struct Case { const char* name; bool load; std::function<void(cfgw::PointTable&)> edit; std::string want; };
    const std::string demo_yx = "遥信,开关01合位开入\r\n,开关01分位开入\r\n,开关01保护动作总\r\n"
                                ",开关02合位开入\r\n,开关02分位开入\r\n,开关02保护动作总\r\n"
                                ",开关03合位开入\r\n,开关03分位开入\r\n,开关03保护动作总\r\n"
                                ",远方\r\n,电池欠压\r\n,备用点\r\n,开关01过流I段动作\r\n";
    const std::string demo_yc = "遥测,UA1\r\n,UB1\r\n,UC1\r\n,UAB1\r\n,UBC1\r\n,UCA1\r\n"
                                ",开关1_BIA\r\n,开关1_BIB\r\n,开关1_BIC\r\n,开关2_BIA\r\n,开关2_BIB\r\n,开关2_BIC\r\n"
                                ",开关3_BIA\r\n,开关3_BIB\r\n,开关3_BIC\r\n";
    const std::string demo_yk = "遥控,开关1合闸\r\n,开关2合闸\r\n,开关3合闸\r\n,电池活化\r\n";
    const std::string demo_dd = "电度,当前正向有功\r\n,当前正向有功\r\n,当前正向有功\r\n";
    // In the custom names the first number picks the section (0 to 3, in file order) and the
    // second a point counted from 0. {1, 2} renames the third measured value, UC1, but {2, 2}
    // renames the second control row, so a control's number is not its row. With no table, the
    // four section titles still appear, each without a comma.
    const Case cases[] = {
        {"no table loaded", false, nullptr, "遥信\r\n遥测\r\n遥控\r\n电度\r\n"},
        {"demonstration table", true, [](cfgw::PointTable&) {}, demo_yx + demo_yc + demo_yk + demo_dd},
        {"custom names replace the resource names", true,
         [](cfgw::PointTable& t) { t.sz = {{0, 0, "进线合位"}, {1, 2, "母线Uc"}, {2, 2, "二号开关遥控"}, {3, 0, "总电度"}}; },
         "遥信,进线合位" + demo_yx.substr(demo_yx.find("\r\n")) + demo_yc.substr(0, demo_yc.find(",UC1")) + ",母线Uc" +
             demo_yc.substr(demo_yc.find("\r\n,UAB1")) + "遥控,开关1合闸\r\n,二号开关遥控\r\n,开关3合闸\r\n,电池活化\r\n" +
             "电度,总电度\r\n,当前正向有功\r\n,当前正向有功\r\n"},
        {"only measured values", true,
         [](cfgw::PointTable& t) { t.di.clear(); t.db.clear(); t.dout.clear(); t.dd.clear(); t.ac.resize(2); },
         "遥信\r\n遥测,UA1\r\n,UB1\r\n遥控\r\n电度\r\n"},
    };
    for (const auto& c : cases) {
        // Unloading first keeps one case's table out of the next, so the case without a table
        // holds wherever it stands in the list.
        tbl_exit();
        if (c.load) {
            // Each case edits its own new copy of the demonstration table, so cleared lists or
            // custom names do not carry over.
            cfgw::PointTable t = cfgw::demo_point_table(rsc);
            c.edit(t);
            ASSERT_EQ(load_table(t), 0) << c.name << ": " << out;
        }
        ASSERT_EQ(get_config(), 0) << c.name;
        EXPECT_EQ(file("/tmp/equ_table.csv"), c.want) << c.name;
    }
}

TEST_F(Export, OneFileThatCannotBeWrittenFailsTheExportButNotTheOthers)
{
    // A directory in the place of one export: the write fails for root too, is
    // told once, and the others are written.
    expect_failure_told_once(root, "/tmp/equ_do.csv", [] { EXPECT_EQ(get_config(), -1); });
    // The export in the middle failed, yet the ones around it must exist: get_config reports -1
    // but still goes through the rest.
    for (const char* f : {"/tmp/equ_di.csv", "/tmp/equ_led.csv", "/tmp/equ_soe.csv", "/tmp/equ_table.csv"})
        EXPECT_TRUE(test_file_exists(root.path(f))) << f;
    // A directory at the temporary name earlier builds used stops nothing.
    ASSERT_EQ(::mkdir(root.path("/tmp/equ_do.csv.tmp").c_str(), 0755), 0);
    // The directory at the temporary name is still there during this run, and success also needs
    // equ_do.csv to be writable again after the failure check above.
    EXPECT_EQ(get_config(), 0);
    EXPECT_TRUE(test_file_exists(root.path("/tmp/equ_do.csv")));
}

// A link planted at an export, or at the temporary name earlier builds wrote
// beside it, is replaced by the new file and never written through.
TEST_F(Export, FilesReplaceWhatStandsAtTheirNames)
{
    ASSERT_EQ(get_config(), 0);
    // The reference content is taken before anything is planted. With no table loaded and nothing
    // changed between runs, each later export must give these same bytes.
    const std::string di = file("/tmp/equ_di.csv");
    const std::string path = root.path("/tmp/equ_di.csv");
    expect_write_replaces_planted(root, {path, {path + ".tmp"}, 0644,
        [](const std::string& what) { EXPECT_EQ(get_config(), 0) << what; },
        [&](const std::string& b, const std::string& what) { EXPECT_EQ(b, di) << what; }});
    // The keyword statement is written by its own function, not by the export run, so it gets the
    // same check separately, with its own reference text.
    const std::string kw = root.path("/tmp/keyword.csv");
    std::string statement;
    ASSERT_EQ(create_keyword_statement(), 0);
    ASSERT_TRUE(test_read_file(kw, &statement));
    expect_write_replaces_planted(root, {kw, {kw + ".tmp"}, 0644,
        [](const std::string& what) { EXPECT_EQ(create_keyword_statement(), 0) << what; },
        [&](const std::string& b, const std::string& what) { EXPECT_EQ(b, statement) << what; }});
}

}  // namespace
