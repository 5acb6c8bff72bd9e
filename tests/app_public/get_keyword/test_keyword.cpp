// Configuration keywords: names shown without the keyword, the scan, the explanation file.
#include "../../../tools/cfg_writer.h"
#include "equ.h"
#include "keyword.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <gtest/gtest.h>

namespace {

equ_config_di row_named(const std::string& name)
{
    equ_config_di r{};
    std::memcpy(r.name, name.data(), name.size() < sizeof r.name ? name.size() : sizeof r.name);
    return r;
}

TEST(Keyword, ShieldStrDropsOnlyTheLeadingKeyword)
{
    struct Case { std::string name; std::string shown; };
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
    EXPECT_EQ(s, want);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/keyword.csv.tmp")));
}

TEST(Keyword, ScanMarksKeywordInputs)
{
    TestRoot root;
    const cfgw::RscIdentity rsc{0x01010105, 0x11785429, 17602, 7};
    tbl_set_rsc_contrast({rsc.version, rsc.signature, rsc.length, rsc.crc});
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(cfgw::demo_terminal(rsc))));
    testing::internal::CaptureStdout();
    ASSERT_EQ(equ_init(), 0);
    EXPECT_EQ(three_remote_run(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("关键字数:1.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("板卡01 DI[7/总32]:<交流>远方就地\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("无法识别"), std::string::npos) << out;
    EXPECT_EQ(keyword_is_yx_ac(1, 6), 1);
    EXPECT_EQ(keyword_is_yx_ac(1, 0), 0);
    EXPECT_TRUE(test_file_exists(root.path("/tmp/keyword.csv")));
    equ_exit();
    // Without any keyword row the scan says so.
    testing::internal::CaptureStdout();
    three_remote_run();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DI关键字未输入/输入有误，无法识别\r\n"), std::string::npos) << out;
    tbl_clear_rsc_contrast();
}

}  // namespace
