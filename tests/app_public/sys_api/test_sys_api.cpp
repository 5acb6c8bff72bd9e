// System interface helpers: version checks from the boot environment, settings
// by parameter id, remote control by address, LEDs, unpacking through the
// command layer — their result codes and texts.
#include "sys_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2prom.h"
#include "equ.h"
#include "hmi_menu_cfg.h"
#include "rt_env.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"
#include "tbl.h"
#include "test_root.h"

namespace {

// Runs the system interface helpers against a private file tree, with settings, boot environment
// and command log all under the test root. The root is a member, so it exists before SetUp opens
// the settings store and outlives TearDown, which closes the environment and then the store. Each
// test starts from two parameter rows; the version test writes its own environment file, and the
// unpacking test reads back the commands that were logged.
class SysApi : public ::testing::Test {
protected:
    TestRoot root;
    void SetUp() override
    {
        ASSERT_EQ(e2prom_init(), 0);
        std::memset(tParaID, 0, sizeof tParaID);
        ParaIDNum = 0;
        add(0x5001, 1, 15);    // "低电压定值", V, 10..440
        add(0x5002, 2, 25);    // an IP-address parameter
        MakeRunSet(0);
    }
    void TearDown() override
    {
        env_exit();
        e2prom_exit();
    }
    // The setno given here is the index of the setting: the row with 15 is later checked against
    // tPubSetTable[15] and stored[15].
    void add(uint16_t id, uint8_t g, uint16_t setno)
    {
        SET_PARAID& r = tParaID[ParaIDNum++];
        r = {};
        r.parId = id;
        r.group_type = g;
        r.setno = setno;
    }
    // Closes the environment loaded before, so that one test can load several in turn. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    void env(const std::string& u, const std::string& k, const std::string& r)
    {
        env_exit();
        ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"),
                                    "ethact=eth0\nipaddr=1.2.3.4\nnetmask=255.0.0.0\ngatewayip=1.2.3.1\nver_u_boot=" + u +
                                        "\nver_kernel=" + k + "\nver_root_fs=" + r + "\n"));
        ASSERT_EQ(env_init(), 0);
    }
    std::string commands()
    {
        std::string s;
        test_read_file(root.path("/tmp/commands.log"), &s);
        return s;
    }
};

TEST_F(SysApi, VersionTextsAndTheirChecks)
{
    struct Parse {
        const char* text;
        char letter;
        // A text that is refused has ok 0, and its major and minor are then not compared. "U-Boot
        // UV01.009" shows that the first U must not end the search, as no V follows it.
        int ok, major, minor;
    } parses[] = {
        {"U-Boot UV01.009 (2021)", 'U', 1, 1, 9}, {"KV02.100", 'K', 1, 2, 100}, {"UV00.009", 'U', 0, 0, 0},
        {"UV01", 'U', 0, 0, 0},                 {"U V01.009", 'U', 0, 0, 0}, {"RV01.011", 'U', 0, 0, 0},
    };
    for (const Parse& p : parses) {
        VERSION v{};
        EXPECT_EQ(parseEnvInfo(p.text, p.letter, &v), p.ok) << p.text;
        if (p.ok) {
            EXPECT_EQ(v.majorVer, p.major) << p.text;
            EXPECT_EQ(v.minorVer, p.minor) << p.text;
        }
    }
    // The lowest versions accepted are U 1.9, K 1.21 and R 1.11. A text that does not parse gives
    // -1, -3 or -5, one that is too old -2, -4 or -6. 02.000 passes because a higher major
    // outweighs the lower minor.
    struct Check {
        const char *u, *k, *r;
        int want;
    } checks[] = {
        {"UV01.009", "KV01.021", "RV01.011", 0},  {"UV01.008", "KV01.021", "RV01.011", -2},
        {"none", "KV01.021", "RV01.011", -1},     {"UV01.009", "KV01.020", "RV01.011", -4},
        {"UV01.009", "nothing", "RV01.011", -3},  {"UV01.009", "KV01.021", "RV01.010", -6},
        {"UV01.009", "KV01.021", "x", -5},        {"UV02.000", "KV02.000", "RV02.000", 0},
    };
    for (const Check& c : checks) {
        env(c.u, c.k, c.r);
        EXPECT_EQ(CheckSysProgramVer(), c.want) << c.u << " " << c.k << " " << c.r;
    }
}

TEST_F(SysApi, SettingsByParameterId)
{
    EXPECT_EQ(set_par_value(0x5999, 1.0f), -1);
    EXPECT_EQ(get_par_nane(0x5999), nullptr);
    char buf[32];
    EXPECT_EQ(get_par_value_str(0x5999, buf, sizeof buf), -2);
    EXPECT_EQ(get_par_value_str(0x5001, nullptr, 4), -1);
    EXPECT_STREQ(get_par_nane(0x5001), tPubSetTable[15].szName);
    EXPECT_EQ(set_par_value(0x5001, 1000.0f), -6) << "outside the row's range";
    ASSERT_EQ(set_par_value(0x5001, 12.5f), 0);
    // The fill makes an extra write visible: with room for 2 characters, "12.500V" is cut to "12"
    // and the third byte must still be '#'.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(get_par_value_str(0x5001, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 3), "12#") << "no terminator when the text is longer";
    EXPECT_EQ(get_par_value_str(0x5001, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "12.500V");
    // Reads the stored set itself, so the write is proved apart from the text getter.
    float stored[SET_ALL_NUM];
    ASSERT_TRUE(ReadSet(m_runsection, stored));
    EXPECT_FLOAT_EQ(stored[15], 12.5f);
    // An address row takes the float's whole number as its raw word (a float
    // holds 24 bits exactly: this address is one of those).
    ASSERT_EQ(set_par_value(0x5002, float(0xC0A80200u)), 0);
    EXPECT_EQ(get_par_value_str(0x5002, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "192.168.2.0");
}

TEST_F(SysApi, RemoteControlLedsAndUnpacking)
{
    EXPECT_EQ(set_plc_yk(0x6001, 2), -1);
    EXPECT_EQ(set_plc_yk(0x6001, -1), -1);
    EXPECT_EQ(set_plc_yk(0x7777, 1), -255) << "no point table row";
    EXPECT_EQ(get_plc_yx_val(0x7777), -1);
    char name[8];
    EXPECT_EQ(get_plc_yx_nane(0x7777, name, sizeof name), 0);
    EXPECT_EQ(get_led_value(3, 0), -1);
    EXPECT_EQ(get_led_value(0, 100), -2);
    EXPECT_EQ(get_led_name(3, 0), nullptr);
    // Two LEDs in slot 1: the first has a usable entry, the second holds -1 and so has neither
    // value nor name.
    g_led_slot[1].num = 2;
    g_led_slot[1].sn[0] = {2, 5};
    g_led_slot[1].sn[1] = {0, -1};
    EXPECT_EQ(get_led_value(1, 0), 0);
    EXPECT_EQ(get_led_value(1, 1), -3);
    EXPECT_EQ(get_led_name(1, 1), nullptr);
    EXPECT_NE(get_led_name(1, 0), nullptr);
    // The slot table is global and the fixture does not reset it, so the count is put back here.
    g_led_slot[1].num = 0;

    EXPECT_EQ(rt_untar_a("/tmp/pack.zip"), -1);
    EXPECT_EQ(rt_untar_a(nullptr), -1);
    EXPECT_EQ(commands(), "") << "nothing run";
    EXPECT_EQ(rt_untar_a("/tmp/a b.tar.gz"), 0);
    EXPECT_EQ(rt_untar_a("/tmp/c.bz2"), 0);
    // The ending picks the tool, .gz or .bz2, and the space in the first name reaches the log
    // unchanged.
    EXPECT_EQ(commands(), "/bin/gunzip -f /tmp/a b.tar.gz\n/usr/bin/bunzip2 -f /tmp/c.bz2\n");
}

}  // namespace
