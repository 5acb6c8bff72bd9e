// Equipment configuration: a written terminal loads and answers its lookups; every
// broken file gives its code and error id and leaves the empty default.
#include "../../../tools/api/cfg_writer.h"
#include "rt_err.h"
#include "equ_priv.h"
#include "gpio.h"
#include "keyword.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Identity in the order version, signature, length, CRC. The fixture registers it and the demo
// configuration carries it, so the two match unless a test alters one side.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0xBEEF};

// Gives each test its own file root, a registered description identity and cleared error flags.
// The loaded equipment data is global, so TearDown() must release it and clear the identity before
// the next test.
struct Equ : ::testing::Test {
    TestRoot root;
    void SetUp() override
    {
        // Has to come before any load: the configuration loader compares the identity inside the
        // file with this one and returns -6 when they differ.
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        for (int id : {ERR_BRD_RES, ERR_EQU_CFG}) rt_err_clr(id, 0);
    }
    void TearDown() override { equ_exit(); tbl_clear_rsc_contrast(); }
    void write_res(const cfgw::Bytes& b) { ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), b)); }
    void write_cfg(const cfgw::Bytes& b) { ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), b)); }
    void write_demo()
    {
        write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
        write_cfg(cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc)));
    }
    // Runs equ_init() with its console text kept in out, where tests look for messages. GoogleTest
    // allows one stdout capture at a time, so a test may start its own only after this returns.
    int init_quiet()
    {
        testing::internal::CaptureStdout();
        int r = equ_init();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    std::string out;
};

TEST_F(Equ, DemoTerminalLoadsAndAnswers)
{
    write_demo();
    ASSERT_EQ(init_quiet(), 0) << out;
    EXPECT_NE(out.find("线路开关数量:程序=6,配置=3.\r\n"), std::string::npos) << out;
    EXPECT_EQ(g_sw_num, 3);
    EXPECT_EQ(g_pub_ac_num, 4);
    // The first six entries belong to switches 1 to 6, the last is the total of used channels: 4 +
    // 4 + 3 for the switches plus 4 public ones is 15. The board's sixteenth channel is a spare
    // and is not counted.
    const int per_sw[7] = {4, 4, 3, 0, 0, 0, 15};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(g_sw_ac_num[i], per_sw[i]) << i;
    EXPECT_EQ(g_equ_config->equ_slot_num, 3);
    EXPECT_EQ(g_equ_contrast.signature, 0x11785437u);
    cfgw::Bytes cfg = cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc));
    // The recorded length is the whole file including its trailer, and the CRC is the file's last
    // two bytes.
    EXPECT_EQ(g_equ_contrast.length, cfg.size());
    EXPECT_EQ(g_crc_equ_cfg, cfgw::get16(cfg, cfg.size() - 2));

    struct Slot { int type, di, dout, ac, is_check; uint32_t version; };
    // Expected values by slot. The counts come from the resource row of the slot's board type, so
    // this checks that the two files were joined correctly.
    const Slot slots[3] = {{11, 0, 0, 0, 0, 50101}, {14, 32, 10, 16, 1, 0}, {65, 0, 32, 0, 0, 0}};
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(g_board_info[s].type, slots[s].type) << s;
        EXPECT_EQ(equ_get_di_num(s), slots[s].di) << s;
        EXPECT_EQ(equ_get_do_num(s), slots[s].dout) << s;
        EXPECT_EQ(equ_get_ac_num(s), slots[s].ac) << s;
        EXPECT_EQ(_equ_get_di_num(s), slots[s].di) << s;
        EXPECT_EQ(_equ_get_ac_num(s), slots[s].ac) << s;
        EXPECT_EQ(g_board_info[s].is_check, slots[s].is_check) << s;
        EXPECT_EQ(g_board_info[s].is_ok, 1) << s;
        EXPECT_EQ(g_board_info[s].version, slots[s].version) << s;
        EXPECT_EQ(equ_slot_check(s), 0) << s;
    }
    EXPECT_EQ(g_board_info[0].crc, m_CodeCrc);
    // Slot 3 is the first one past the three configured: the counts answer 0 and the slot check
    // -1.
    EXPECT_EQ(equ_get_di_num(3), 0);
    EXPECT_EQ(_equ_get_di_num(3), 0);
    EXPECT_EQ(equ_slot_check(3), -1);
    EXPECT_EQ(equ_get_slot_by_type(65), 2) << "the panel board";
    // A type that sits in no slot answers 0, which is also the number of the first slot, so a
    // caller cannot tell the two apart by the result alone.
    EXPECT_EQ(equ_get_slot_by_type(40), 0) << "listed in the resources but in no slot";
    EXPECT_EQ(equ_get_slot_by_type(20), 0) << "listed in the resources but in no slot";
    EXPECT_STREQ(equ_info_brd_type(20), "IO-8DI");
    EXPECT_EQ(equ_info_brd_type(99), nullptr);

    // Scales belong to a slot and a channel counted from 0. Slot 2 has no analogue channels and
    // answers -1, which no valid scale here uses.
    EXPECT_EQ(equ_get_ac_scale(1, 4), 5);
    EXPECT_EQ(equ_get_ac_scale(1, 0), 1);
    EXPECT_EQ(equ_get_ac_scale(2, 0), -1);
    // The two type lookups split the inputs by owner: input 1 belongs to a switch and input 7 to
    // none, so each input has a type in one lookup and 0 in the other.
    EXPECT_EQ(equ_di_type(1, 1), 2);
    EXPECT_EQ(equ_pub_di_type(1, 1), 0);
    EXPECT_EQ(equ_pub_di_type(1, 7), 2);
    EXPECT_EQ(equ_di_type(1, 7), 0);
    EXPECT_STREQ(equ_di_name(1, 0), "开关1 合位");
    EXPECT_STREQ(equ_di_name(1, 6), "远方就地") << "keyword stripped";
    EXPECT_EQ(equ_di_name(1, 31), nullptr);
    // With no lamps configured, the entries up to the last one must be marked -1, because 0 would
    // read as a real number.
    for (const auto& l : g_led_slot) {
        EXPECT_EQ(l.num, 0);
        EXPECT_EQ(l.sn[71].no, -1);
    }
}

TEST_F(Equ, SlotAddressAndHardwareVersionComeFromTheGpioStraps)
{
    // The straps are read first, so even an init whose files are rejected sets them.
    struct Case { const char* name; bool files; int ret; };
    const Case cases[] = {{"accepted files", true, 0}, {"no files", false, -1}};
    for (const auto& c : cases) {
        ::unlink(root.path("/app/data/brd_res.bin").c_str());
        ::unlink(root.path("/app/data/equ_cfg.bin").c_str());
        if (c.files) write_demo();
        // Values the straps cannot give here, so the zeros expected below must have been written
        // by this very init.
        g_slot_addr = 0xDEAD;
        g_hw_version = 0xBEEF;
        EXPECT_EQ(init_quiet(), c.ret) << c.name;
        EXPECT_EQ(g_slot_addr, gpio_get_addr()) << c.name;
        EXPECT_EQ(g_hw_version, gpio_get_version()) << c.name;
        EXPECT_EQ(g_slot_addr, 0u) << c.name << ": this board has no address straps";
        EXPECT_EQ(g_hw_version, 0u) << c.name;
    }
}

TEST_F(Equ, SwitchWiredOnlyToInputZeroIsCounted)
{
    write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
    cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    // Fields are slot, input, type, owner, filter, inversion and name. This is the only row of
    // switch 5, so a scan that skipped input 0 would report 3. The result is 5 although switch 4
    // has no row: the count is the highest owner.
    t.di.push_back({2, 0, 1, 5, 20, 0, "开关5 合位"});
    write_cfg(cfgw::equ_cfg_bin(t));
    ASSERT_EQ(init_quiet(), 0) << out;
    EXPECT_EQ(g_sw_num, 5);
}

TEST_F(Equ, SwitchCountFromEveryKindOfRow)
{
    write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
    struct Case { const char* name; std::function<void(cfgw::Terminal&)> edit; int ret; int sw_num; };
    // Owners may run from 1 to 6 and the highest one sets the count. An analogue row of type 0 is
    // ignored, so its owner 6 leaves the count at 3, while the same row with type 3 raises it to
    // 6. A larger owner in any of the three tables, or a fourth slot, rejects the file with -7.
    const Case cases[] = {
        {"owners 1, 2 and 4", [](cfgw::Terminal& t) { t.dout.push_back({1, 9, 1, 4, 0, "x"}); }, 0, 4},
        {"unused analogue row does not count", [](cfgw::Terminal& t) { t.ac.push_back({1, 15, 0, 6, 0, 1, "x"}); }, 0, 3},
        {"used analogue row counts", [](cfgw::Terminal& t) { t.ac.push_back({1, 15, 3, 6, 0, 1, "x"}); }, 0, 6},
        {"owner 7 on an input", [](cfgw::Terminal& t) { t.di.push_back({1, 20, 1, 7, 20, 0, "x"}); }, -7, 0},
        {"owner 7 on an output", [](cfgw::Terminal& t) { t.dout.push_back({1, 9, 1, 7, 0, "x"}); }, -7, 0},
        {"owner 200 on an analogue row", [](cfgw::Terminal& t) { t.ac.push_back({1, 15, 1, 200, 0, 1, "x"}); }, -7, 0},
        {"four slots", [](cfgw::Terminal& t) { t.brd_type.push_back(20); }, -7, 0},
    };
    for (const auto& c : cases) {
        cfgw::Terminal t = cfgw::demo_terminal(kRsc);
        c.edit(t);
        write_cfg(cfgw::equ_cfg_bin(t));
        testing::internal::CaptureStdout();
        // The loader is called directly to see its own code; equ_init() would turn any of these
        // failures into -2.
        EXPECT_EQ(equ_init_file_config(), c.ret) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_sw_num, c.sw_num) << c.name;
        // Accepted files were loaded earlier in this loop, so a rejected one must also clear what
        // they left behind, not just refuse its own content.
        if (c.ret != 0) {
            EXPECT_EQ(g_equ_config->equ_slot_num, 0) << c.name << ": rejected file left in place";
            EXPECT_EQ(g_equ_config->di_num, 0u) << c.name;
            EXPECT_EQ(g_sw_ac_num[6], 0) << c.name;
        }
    }
}

// Broken files: each gives its code, raises its error id and leaves the default.
TEST_F(Equ, BrokenConfigurationFiles)
{
    const cfgw::Bytes good = cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc));
    // Damages a copy of the good file. Resealing renews the CRC, so that the load gets past the
    // CRC check and reaches the test behind it; without it the result is -4 whatever else is
    // wrong.
    auto edit = [&](std::function<void(cfgw::Bytes&)> f, bool reseal) {
        cfgw::Bytes b = good;
        f(b);
        if (reseal) cfgw::seal(b);
        return b;
    };
    struct Case { const char* name; cfgw::Bytes file; bool present; int loader; };
    // The codes follow the order of the checks: open, size, CRC, signature, then identity and row
    // ranges. The huge count and offset are there because count times row size, or offset plus
    // rows, can wrap in 32 bits and look small. In the last case a shift of one byte is enough,
    // since the analogue rows end right at the CRC trailer.
    const Case cases[] = {
        {"missing", {}, false, -1},
        {"empty", {}, true, -11},
        {"161 bytes", cfgw::Bytes(good.begin(), good.begin() + 161), true, -11},
        {"bad CRC", edit([](cfgw::Bytes& b) { b[b.size() - 1] ^= 0x01; }, false), true, -4},
        {"flipped body byte", edit([](cfgw::Bytes& b) { b[200] ^= 0x40; }, false), true, -4},
        {"wrong signature", edit([](cfgw::Bytes& b) { cfgw::put32(b, 0, 0x11785438); }, true), true, -5},
        {"other rsc version", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_RSC_VERSION, 0x01010104); }, true), true, -6},
        {"other rsc signature", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_RSC_SIGNATURE, 1); }, true), true, -6},
        {"other rsc length", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_RSC_LENGTH, 17600); }, true), true, -6},
        {"other rsc crc", edit([](cfgw::Bytes& b) { cfgw::put16(b, cfgw::EQU_RSC_CRC, 0xBEEE); }, true), true, -6},
        {"input rows past the end", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_DI_NUM, 1000); }, true), true, -6},
        {"output offset past the end", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_DO_ADDR, 0xFFFFFFF0u); }, true), true, -6},
        {"analogue count wrapping 32 bits", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_AC_NUM, 0x6BCA1AF3u); }, true), true, -6},
        {"rows over the trailer", edit([](cfgw::Bytes& b) { cfgw::put32(b, cfgw::EQU_AC_ADDR, cfgw::get32(b, cfgw::EQU_AC_ADDR) + 1); }, true), true, -6},
    };
    write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
    for (const auto& c : cases) {
        ::unlink(root.path("/app/data/equ_cfg.bin").c_str());
        if (c.present) {
            write_cfg(c.file);
        }
        rt_err_clr(ERR_EQU_CFG, 0);
        // equ_init() answers -2 for any configuration failure; the loader's own code appears only
        // in the printed line.
        EXPECT_EQ(init_quiet(), -2) << c.name;
        EXPECT_NE(out.find("equ_init_file_config err(ret=" + std::to_string(c.loader) + ")\r\n"), std::string::npos)
            << c.name << ": " << out;
        EXPECT_EQ(rt_err_test(ERR_EQU_CFG), 1) << c.name;
        EXPECT_EQ(g_equ_config->equ_slot_num, 0) << c.name;
        EXPECT_EQ(g_equ_config->ac_num, 0u) << c.name;
        EXPECT_EQ(g_sw_num, 0) << c.name;
        EXPECT_EQ(equ_get_ac_scale(1, 0), -1) << c.name;
    }
}

TEST_F(Equ, IdentityLinesNameConfigurationThenDescription)
{
    write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
    // One differing field is enough for -6, yet all four pairs are printed, the configuration's
    // value on the left. Numbers are in hexadecimal: length 17602 shows as 44c2.
    cfgw::RscIdentity other = kRsc;
    other.crc = 0x1234;
    write_cfg(cfgw::equ_cfg_bin(cfgw::demo_terminal(other)));
    testing::internal::CaptureStdout();
    EXPECT_EQ(equ_init_file_config(), -6);
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_NE(s.find("equ_version=1010105\trsc_version=1010105\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("equ_signature=11785429\trsc_signature=11785429\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("equ_length=44c2\trsc_length=44c2\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("equ_crc=1234\trsc_crc=beef\r\n"), std::string::npos) << s;
}

TEST_F(Equ, UnsetIdentityMatchesNoConfiguration)
{
    // Without a generated description the identity is all zero; a configuration
    // carrying zeros must not match it.
    write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
    tbl_clear_rsc_contrast();
    write_cfg(cfgw::equ_cfg_bin(cfgw::demo_terminal({0, 0, 0, 0})));
    testing::internal::CaptureStdout();
    EXPECT_EQ(equ_init_file_config(), -6);
    std::string s = testing::internal::GetCapturedStdout();
    // The length is padded to four places, so zero prints as three blanks and a 0.
    EXPECT_NE(s.find("equ_length=   0\trsc_length=   0\r\n"), std::string::npos) << s;
    EXPECT_EQ(g_equ_config->equ_slot_num, 0);
}

TEST_F(Equ, BrokenResourceFiles)
{
    const cfgw::Bytes good = cfgw::brd_res_bin(cfgw::demo_boards());
    // Always reseals, since these edits must get past the CRC check. The bad CRC case below
    // therefore builds its copy without this helper.
    auto edit = [&](std::function<void(cfgw::Bytes&)> f) {
        cfgw::Bytes b = good;
        f(b);
        cfgw::seal(b);
        return b;
    };
    struct Case { const char* name; cfgw::Bytes file; bool present; int loader; };
    const Case cases[] = {
        {"missing", {}, false, -1},
        {"empty", {}, true, -11},
        {"shorter than its head", cfgw::Bytes(good.begin(), good.begin() + 20), true, -11},
        {"bad CRC", [&] { cfgw::Bytes b = good; b[40] ^= 1; return b; }(), true, -4},
        {"wrong signature", edit([](cfgw::Bytes& b) { cfgw::put32(b, 0, 0x11785437); }), true, -5},
        {"one row more than the file holds", edit([](cfgw::Bytes& b) { cfgw::put32(b, 20, 6); }), true, -6},
        {"rows counted past 4 GiB", edit([](cfgw::Bytes& b) { cfgw::put32(b, 20, 0x10000001u); }), true, -6},
        {"row offset past the end", edit([](cfgw::Bytes& b) { cfgw::put32(b, 16, 40); }), true, -6},
        {"row offset wrapping", edit([](cfgw::Bytes& b) { cfgw::put32(b, 16, 0xFFFFFFF0u); }), true, -6},
    };
    // The configuration is valid throughout, so a failure can only come from the resources. They
    // are loaded first, and equ_init() stops there with -1.
    write_cfg(cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc)));
    for (const auto& c : cases) {
        ::unlink(root.path("/app/data/brd_res.bin").c_str());
        if (c.present) {
            write_res(c.file);
        }
        rt_err_clr(ERR_BRD_RES, 0);
        EXPECT_EQ(init_quiet(), -1) << c.name;
        EXPECT_NE(out.find("equ_init_file_resource err(ret=" + std::to_string(c.loader) + ")\r\n"), std::string::npos)
            << c.name << ": " << out;
        EXPECT_EQ(rt_err_test(ERR_BRD_RES), 1) << c.name;
        EXPECT_EQ(g_board_res_head->br_num, 0u) << c.name;
        EXPECT_EQ(equ_info_brd_type(14), nullptr) << c.name;
    }
}

TEST_F(Equ, SlotTypeMissingFromResourcesEndsWithMinusThree)
{
    std::vector<cfgw::BoardRes> boards = cfgw::demo_boards();
    // Both files are still well formed and load on their own. The failure shows only when the slot
    // types are looked up among the resources, hence -3 and not -1 or -2.
    boards.erase(boards.begin() + 4);   // type 65, the panel board of slot 2, gone
    write_res(cfgw::brd_res_bin(boards));
    write_cfg(cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc)));
    EXPECT_EQ(init_quiet(), -3);
    EXPECT_NE(out.find("板卡类型不存在(type=65)!\r\n"), std::string::npos) << out;
}

TEST_F(Equ, NamesWithoutTerminatorAreCutInsideTheirField)
{
    write_res(cfgw::brd_res_bin(cfgw::demo_boards()));
    cfgw::Bytes b = cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc));
    // The name starts 9 bytes into its row, and this is the first row, input 0 of slot 1. With no
    // zero byte left up to the end of the row, an unlimited read would run on into the next one;
    // the lookup must stop after 19 characters.
    const size_t name0 = cfgw::get32(b, cfgw::EQU_DI_ADDR) + 9;
    for (size_t i = 0; i < 23; ++i) b[name0 + i] = 'A';   // over the name and the reserved bytes
    // Fills all 14 bytes of the field; the printed name has 13, leaving room for the terminator.
    std::fill(b.begin() + 82, b.begin() + 96, 'E');         // equipment name without NUL
    cfgw::seal(b);
    write_cfg(b);
    ASSERT_EQ(init_quiet(), 0) << out;
    EXPECT_EQ(std::string(equ_di_name(1, 0)), std::string(19, 'A'));
    testing::internal::CaptureStdout();
    equ_info_printf();
    equ_info_printf_di();
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_NE(s.find("板卡资源信息:" + std::string(13, 'E') + "(可配置开关:6,实际配置开关:3):slot=3\r\n"),
              std::string::npos) << s;
}

TEST_F(Equ, Printers)
{
    write_demo();
    ASSERT_EQ(init_quiet(), 0);
    testing::internal::CaptureStdout();
    equ_info_printf();
    equ_info_printf_di();
    equ_info_printf_do();
    equ_info_printf_ac();
    std::string s = testing::internal::GetCapturedStdout();
    // Only fragments are compared, as the text after "now:" changes from run to run. Printed rows
    // count from 1, so index 07 is the input that equ_di_name() knows as 6. The printer keeps the
    // <交流> keyword that the lookup strips, and it also lists the spare channel.
    for (const char* want : {"name\t\ttype\tdi_num\tdo_num\tac_num\r\n", "KZ-AC16  \t014\t32\t10\t16\r\n",
                             "\r\nslot\ttype\tcan\tstatus\terrcode\tcrc\tversion\t\ttime\r\n", "now:",
                             "\r\nslot\tindex\ttype\towner\tfilter\tis_inv\tname\r\n",
                             "01\t07\t01\t0\t10000\t1\t<交流>远方就地\r\n",
                             "\r\nslot\tindex\ttype\towner\tpulse_t\tname\r\n", "01\t01\t01\t1\t100\t开关1 合闸\r\n",
                             "\r\nslot\tindex\ttype\towner\tct_inv\tscale\tname\r\n", "01\t16\t00\t0\t0\t1\tspare\r\n", "01\t15\t03\t3\t0\t5\tI3c\r\n"}) {
        EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
    }
}

}  // namespace
