// The configuration writer program: run as a person runs it, into a fresh root,
// its set must be accepted by every loader of the terminal; its options and its
// usage errors are checked as a user sees them (exit status, messages, files).
#include "../../tools/api/cfg_writer.h"
#include "brd_chan.h"
#include "dcfactor.h"
#include "equ.h"
#include "factor.h"
#include "rt_err.h"
#include "plc.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "planted_link.h"
#include "prog_run.h"
#include "test_root.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string cfgwriter_path() { return prog_path("cfgwriter"); }
ProgRun run(const std::vector<std::string>& args) { return prog_run("cfgwriter", args); }

const char* const kSet[] = {"brd_res.bin", "equ_cfg.bin", "acfactor.bin", "dcfactor.bin", "pcolcfg.ini", "iectable.bin"};
const std::string kUsage = "usage: cfgwriter [--out DIR] [--rsc FILE | --rsc-crc HEX] [--frozen-energy] [--reset-input] [--cascade] [--modbus] [--load-side-pt] [--battery-input] [--points N]\n";

struct CfgWriter : ::testing::Test {
    TestRoot root;
    std::string out;
    void SetUp() override
    {
        ASSERT_EQ(::access(cfgwriter_path().c_str(), X_OK), 0)
            << cfgwriter_path() << " is not built (make test builds every program)";
        for (int id : {ERR_BRD_RES, ERR_EQU_CFG}) rt_err_clr(id, 0);
        rt_err_clr(ERR_AC_FACTOR, 0);
        rt_err_clr(ERR_DC_FACTOR, 0);
        // The terminal's own start-up step: the resource description and its identity.
        ASSERT_EQ(tbl_create_rsc(), 0);
    }
    void TearDown() override
    {
        tbl_exit();
        equ_exit();
        tbl_clear_rsc_contrast();
        g_ac_slot_begin = 0;
    }
    int quiet(const std::function<int()>& f)
    {
        testing::internal::CaptureStdout();
        int r = f();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    // Every loader of the set, in the order of the application init table.
    void expect_terminal_accepts(const std::string& where)
    {
        EXPECT_EQ(quiet(equ_init), 0) << where << ": " << out;
        EXPECT_EQ(quiet(equ_init_later), 0) << where << ": " << out;
        EXPECT_EQ(quiet(factor_init), 0) << where << ": " << out;
        EXPECT_EQ(quiet(dcfactor_init), 0) << where << ": " << out;
        EXPECT_EQ(quiet(tbl_init), 0) << where << ": " << out;
        for (int id : {ERR_BRD_RES, ERR_EQU_CFG, ERR_AC_FACTOR, ERR_DC_FACTOR}) EXPECT_EQ(rt_err_test(id), 0) << where << id;
    }
    bool data_dir_empty() const
    {
        for (const char* f : kSet)
            if (test_file_exists(root.path(std::string("/app/data/") + f))) return false;
        return true;
    }
};

TEST_F(CfgWriter, SetWrittenIntoAFreshRootIsAcceptedByTheTerminal)
{
    const std::string rsc_file = root.path("/tmp/rsc.bin");
    const ProgRun r = run({"--rsc", rsc_file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04x", rsc_contrast.crc);
    EXPECT_EQ(r.out, "cfgwriter: configuration set written to " + root.path("/app/data") + " (rsc crc " + crc + ")\n");
    EXPECT_EQ(r.err, "");
    for (const char* f : kSet) {
        EXPECT_TRUE(test_file_exists(root.path(std::string("/app/data/") + f))) << f;
        EXPECT_FALSE(test_file_exists(root.path(std::string("/app/data/") + f + ".tmp"))) << f;
    }

    expect_terminal_accepts("--rsc");
    // The lookups answer for the described terminal: CPU, AC and panel boards, three switches.
    EXPECT_EQ(g_sw_num, 3);
    EXPECT_EQ(g_equ_config->equ_slot_num, 3);
    EXPECT_STREQ(equ_info_brd_type(14), "KZ-AC16");
    EXPECT_EQ(equ_get_ac_num(1), 16);
    EXPECT_EQ(equ_get_do_num(2), 32);
    EXPECT_EQ(equ_get_slot_by_type(65), 2);
    EXPECT_EQ(equ_get_ac_scale(1, 4), 5);
    EXPECT_EQ(equ_get_ac_scale(1, 0), 1);
    EXPECT_EQ(equ_di_type(1, 1), 2);
    EXPECT_STREQ(equ_di_name(1, 0), "开关1 合位");
    EXPECT_STREQ(equ_di_name(1, 6), "远方就地");
    EXPECT_EQ(g_board_info[0].version, 50101u);
    float v = 0;
    EXPECT_EQ(factor_e_c_get(1, 0, &v), 0);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(factor_temp_get(1, &v), 0);
    EXPECT_EQ(v, 35.0f);
    EXPECT_EQ(g_dcfactor_save[0].adjust_set, 1);
    EXPECT_EQ(g_dcfactor_save[0].dc_h, 3000.0f);
    EXPECT_EQ(dc_adjust[0], 20.0f);
    EXPECT_EQ(dc_adjust[1], 100.0f);
    EXPECT_FLOAT_EQ(g_dcfactor[0].f_dc, 80.0f / 2400.0f);
    EXPECT_EQ(g_table_head->do_num, 4u);
    EXPECT_EQ(tbl_cp2index(1), 0);
}

TEST_F(CfgWriter, OutAndRscCrcOptions)
{
    char crc[8];
    std::snprintf(crc, sizeof crc, "%X", rsc_contrast.crc);   // upper-case digits are hexadecimal too
    const std::string other = root.dir() + "/elsewhere";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ProgRun r = run({"--out", other, "--rsc-crc", crc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("written to " + other + " "), std::string::npos) << r.out;
    EXPECT_TRUE(data_dir_empty()) << "--out writes only there";
    for (const char* f : kSet) {
        std::string s;
        ASSERT_TRUE(test_read_file(other + "/" + f, &s)) << f;
        ASSERT_TRUE(test_write_file(root.path(std::string("/app/data/") + f), s)) << f;
    }
    expect_terminal_accepts("--out --rsc-crc");

    // A set made against another description is refused by the terminal.
    r = run({"--rsc-crc", rsc_contrast.crc == 1 ? "2" : "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(quiet(equ_init_file_config), -6) << out;
    EXPECT_EQ(quiet(tbl_init), -6) << out;
}

// The frozen-energy rows come after the demo's own counters: switch 1's quarter-hour
// freeze (index 9 to 16) and day freeze (17 to 24); the rest of the table is the demo's.
TEST_F(CfgWriter, FrozenEnergyRowsAddedToThePointTable)
{
    const ProgRun r = run({"--frozen-energy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_terminal_accepts("--frozen-energy");
    const cfgw::PointTable demo = cfgw::demo_point_table(cfgw::RscIdentity{});
    ASSERT_EQ(g_table_head->dd_num, demo.dd.size() + 16);
    EXPECT_EQ(g_table_head->ac_num, demo.ac.size());
    EXPECT_EQ(g_table_head->di_num, demo.di.size());
    for (size_t i = 0; i < demo.dd.size(); ++i) EXPECT_EQ(g_dd_table[i].cp, demo.dd[i].cp) << i;
    for (int q = 9; q <= 24; ++q) {
        const dd_table& row = g_dd_table[demo.dd.size() + size_t(q - 9)];
        EXPECT_EQ(row.cp, 0x6408 + q) << q;
        EXPECT_EQ(row.owner, 1) << q;
        EXPECT_EQ(row.indexno, q) << q;
    }
}

// The station's signal-reset input: one more input row, "信号复归" (station input
// 3) on input 7 of the control board; every other row is the demo's.
TEST_F(CfgWriter, ResetInputAddedToTheEquipmentConfiguration)
{
    const ProgRun r = run({"--reset-input"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_terminal_accepts("--reset-input");
    const cfgw::Terminal demo = cfgw::demo_terminal(cfgw::RscIdentity{});
    ASSERT_EQ(g_equ_config->di_num, demo.di.size() + 1);
    for (size_t i = 0; i < demo.di.size(); ++i) EXPECT_EQ(g_equ_config_di[i].index, demo.di[i].index) << i;
    const auto& row = g_equ_config_di[demo.di.size()];
    EXPECT_EQ(row.slot, 1);
    EXPECT_EQ(row.index, cfgw::DEMO_RESET_INPUT);
    EXPECT_EQ(row.type, 4) << "station input 3";
    EXPECT_EQ(row.owner, 0);
}

// The battery's activation-running input: station input 7 on the control board.
TEST_F(CfgWriter, BatteryInputAddedToTheEquipmentConfiguration)
{
    const ProgRun r = run({"--battery-input"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_terminal_accepts("--battery-input");
    const cfgw::Terminal demo = cfgw::demo_terminal(cfgw::RscIdentity{});
    ASSERT_EQ(g_equ_config->di_num, demo.di.size() + 1);
    const auto& row = g_equ_config_di[demo.di.size()];
    EXPECT_EQ(row.slot, 1);
    EXPECT_EQ(row.index, cfgw::DEMO_BATTERY_INPUT);
    EXPECT_EQ(row.type, 8) << "station input 7";
    EXPECT_EQ(row.owner, 0);
}

// The Modbus slave's rows: forwarded from link id 67 (channel 0, slave 3) into
// switch record 7, after the demo's rows.
TEST_F(CfgWriter, ModbusRowsAddedToThePointTable)
{
    const ProgRun r = run({"--modbus"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_terminal_accepts("--modbus");
    const cfgw::PointTable demo = cfgw::demo_point_table(cfgw::RscIdentity{});
    ASSERT_EQ(g_table_head->di_num, demo.di.size() + 8);
    ASSERT_EQ(g_table_head->ac_num, demo.ac.size() + 2);
    ASSERT_EQ(g_table_head->dd_num, demo.dd.size() + 1);
    ASSERT_EQ(g_table_head->do_num, demo.dout.size() + 2);
    for (uint16_t a = 0; a < 8; ++a) {
        const di_table& d = g_di_table[demo.di.size() + a];
        EXPECT_EQ(d.cp, 0x000D + a) << a;
        EXPECT_EQ(d.owner, 7) << a;
        EXPECT_EQ(d.link_ch, 67) << a;
        EXPECT_EQ(d.link_cp, a) << a;
        EXPECT_EQ(d.is_inverse, a == 2 ? 1 : 0) << a;
    }
    EXPECT_EQ(g_ac_table[demo.ac.size()].link_cp, 0x0100);
    EXPECT_EQ(g_ac_table[demo.ac.size() + 1].link_cp, 0x0105);
    EXPECT_EQ(g_dd_table[demo.dd.size()].link_ch, 67);
    EXPECT_EQ(g_do_table[demo.dout.size()].link_cp, 0x0010);
    EXPECT_EQ(g_do_table[demo.dout.size()].owner, 10);
}

// --points N: N single points and N measured values after the demo's rows, and
// the terminal loads the table and builds its logic from it (a table whose own
// points repeat under new addresses beyond the 64 mirror records fails that
// build at start, error 33; the writer's tables never need one).
TEST_F(CfgWriter, PointsOptionWritesALargeTableTheTerminalLoads)
{
    const cfgw::PointTable demo = cfgw::demo_point_table(cfgw::RscIdentity{});
    for (int n : {2000, 5000, cfgw::POINTS_MAX}) {
        const ProgRun r = run({"--points", std::to_string(n)});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expect_terminal_accepts("--points " + std::to_string(n));
        ASSERT_EQ(g_table_head->di_num, demo.di.size() + size_t(n)) << n;
        ASSERT_EQ(g_table_head->ac_num, demo.ac.size() + size_t(n)) << n;
        EXPECT_EQ(tbl_cp2index(cfgw::POINTS_SP_BASE + n - 1), int(demo.di.size()) + n - 1) << n;
        EXPECT_EQ(g_ac_table[demo.ac.size() + size_t(n) - 1].cp, cfgw::POINTS_AC_BASE + n - 1) << n;
        EXPECT_EQ(quiet(plc_init), 0) << n << ": " << out;
        plc_exit();
    }
    cfgw::PointTable t = demo;
    cfgw::add_points(t, 5000);
    EXPECT_EQ(cfgw::mirror_rows(t), 0);
    // The table that fails the logic's build: every new row one of switch 1's points.
    cfgw::PointTable naive = demo;
    for (int i = 0; i < 4000; ++i)
        naive.di.push_back({uint16_t(cfgw::POINTS_SP_BASE + i), 1, 0, uint8_t(1 + i % 32), 0, 0});
    EXPECT_GT(cfgw::mirror_rows(naive), cfgw::TBL_MIRROR_MAX);
    naive.rsc = cfgw::rsc_identity_of([] {
        cfgw::Bytes own(RSC_LENGTH);
        tbl_build_rsc(own.data());
        return own;
    }());
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(naive)));
    ASSERT_EQ(quiet(tbl_init), 0) << out;
    EXPECT_LT(quiet(plc_init), 0);
    EXPECT_NE(out.find("g_plc_num单点越限"), std::string::npos) << out;
    plc_exit();
}

TEST_F(CfgWriter, BadOptionsGiveTheUsageAndWriteNothing)
{
    const std::string bad_rsc = root.path("/tmp/short.bin");
    ASSERT_TRUE(test_write_file(bad_rsc, std::string(100, '\0')));
    struct Case { const char* name; std::vector<std::string> args; int status; std::string err; };
    const Case cases[] = {
        {"unknown option", {"--bogus"}, 2, kUsage},
        {"stray word", {"out"}, 2, kUsage},
        {"--out without its directory", {"--out"}, 2, kUsage},
        {"--rsc without its file", {"--rsc"}, 2, kUsage},
        {"--rsc-crc without its value", {"--rsc-crc"}, 2, kUsage},
        {"--rsc-crc not hexadecimal", {"--rsc-crc", "zz12"}, 2,
         "cfgwriter: --rsc-crc wants 1 to 4 hexadecimal digits, not \"zz12\"\n" + kUsage},
        {"--rsc-crc too long", {"--rsc-crc", "12345"}, 2,
         "cfgwriter: --rsc-crc wants 1 to 4 hexadecimal digits, not \"12345\"\n" + kUsage},
        {"--rsc-crc empty", {"--rsc-crc", ""}, 2, "cfgwriter: --rsc-crc wants 1 to 4 hexadecimal digits, not \"\"\n" + kUsage},
        {"--rsc file missing", {"--rsc", "/nonexistent/rsc.bin"}, 2, "cfgwriter: cannot read /nonexistent/rsc.bin\n"},
        {"--rsc file not a description", {"--rsc", bad_rsc}, 2,
         "cfgwriter: " + bad_rsc + " is not a resource description (100 bytes)\n"},
        {"good option then a bad one", {"--rsc-crc", "12", "-x"}, 2, kUsage},
        {"--points without its count", {"--points"}, 2, kUsage},
        {"--points 0", {"--points", "0"}, 2, "cfgwriter: --points wants a count from 1 to 7935, not \"0\"\n" + kUsage},
        {"--points too many", {"--points", "7936"}, 2,
         "cfgwriter: --points wants a count from 1 to 7935, not \"7936\"\n" + kUsage},
        {"--points not a number", {"--points", "2k"}, 2,
         "cfgwriter: --points wants a count from 1 to 7935, not \"2k\"\n" + kUsage},
        {"--out under a plain file", {"--out", bad_rsc + "/data"}, 1,
         "cfgwriter: cannot write the configuration set into " + bad_rsc + "/data\n"},
    };
    for (const auto& c : cases) {
        const ProgRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(data_dir_empty()) << c.name;
    }
}

// Each file of the set is written whole at a fresh name and renamed into
// place: a symbolic link or a second name of somebody else's file at the file
// or at the fixed ".tmp" name beside it, where earlier builds wrote first, is
// replaced, never written through, and nothing is left beside the set.
TEST_F(CfgWriter, EachFileReplacesWhatStandsAtItsNames)
{
    ProgRun r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : kSet) {
        const std::string file = root.path(std::string("/app/data/") + f);
        std::string want;
        ASSERT_TRUE(test_read_file(file, &want)) << f;
        expect_write_replaces_planted(root, {file, {file + ".tmp"}, 0644,
            [&](const std::string& what) {
                const ProgRun w = run({});
                EXPECT_EQ(w.status, 0) << what << ": " << w.err;
            },
            [&](const std::string& bytes, const std::string& what) {
                EXPECT_TRUE(bytes == want) << what << ": " << f << " holds the set's bytes";
            }});
    }
}

}  // namespace
