// The panel's menu configuration file: default file and loading.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console_capture.h"
#include "hmi_menu_cfg_priv.h"
#include "hmi_page.h"
#include "plat_path.h"
#include "set_table.h"
#include "soe_save.h"
#include "sw_obj.h"
#include "test_root.h"
#include "whole_write.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string read_all(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void write_all(const std::string& p, const std::string& t)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << t;
}

TEST(HmiMenuCfg, MissingFileGetsTheDefaults)
{
    TestRoot root;
    EXPECT_EQ(mmd_menu_cfg_init(), 0);
    const std::string t = read_all(root.path(LCD_MENU_FILE));
    int mea = 0, set = 0;
    std::istringstream in(t);
    std::string line;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        // getline() splits at the line feed, so a carriage return must be left at the end of every
        // line.
        EXPECT_EQ(line.back(), '\r');
        if (line.rfind("MEA,", 0) == 0) ++mea;
        if (line.rfind("SET,", 0) == 0) ++set;
    }
    EXPECT_EQ(mea, 43);
    EXPECT_EQ(set, 411);
    EXPECT_NE(t.find("my_set_desc,名称,组名,分组名,液晶显示,通信点号,只读,级联通道,级联地址,级联点号\r\n"), std::string::npos);
    EXPECT_NE(t.find("EVENT_SHOW,SOE弹出关键记录,1\r\n"), std::string::npos);
    // The default file lists every entry but selects none for the measurement menu and assigns no
    // point numbers, so both tables stay empty. Only the pop-up option is on.
    EXPECT_EQ(tMenuMea.num, 0);
    EXPECT_EQ(ParaIDNum, 0);
    EXPECT_EQ(g_bVipSoe_show, 1);
}

// The default file is written whole under a fresh name and renamed over what
// stood at its name: a link there is replaced, never written through.
TEST(HmiMenuCfg, TheDefaultFileIsWrittenWholeWhateverStandsAtItsName)
{
    TestRoot root;
    mmd_create_menufile();
    const std::string first = read_all(root.path(LCD_MENU_FILE));
    ASSERT_NE(first.find("EVENT_SHOW,SOE弹出关键记录,1\r\n"), std::string::npos);
    WholeWrite w;
    w.file = root.path(LCD_MENU_FILE);
    w.outside = root.path("/outside.csv");
    w.write = [] { mmd_create_menufile(); };
    w.want = [&] { return first; };
    w.mode = 0644;
    expect_whole_writes(w);

    // A default file that cannot be written says so once, naming the file and why.
    ::unlink(w.file.c_str());
    // A directory at the file's name makes the rename fail even for root, where removed write
    // permission would not.
    ASSERT_EQ(::mkdir(w.file.c_str(), 0755), 0);
    ConsoleCapture con;
    mmd_create_menufile();
    mmd_create_menufile();
    // Two failed attempts give a single message. The path in it is the one on the device, without
    // the test root in front.
    EXPECT_EQ(con.take(), "write /app/data/lcd_menu.csv failed: Is a directory\r\n");
    ::rmdir(w.file.c_str());
}

TEST(HmiMenuCfg, FilesToTables)
{
    const TSETTABLE& pub0 = tPubSetTable[1];
    const std::string g = SetGroups[pub0.group].group_name, it = SetGroups[pub0.group].item_name;
    // After the three names come the display flag, the point number, the read-only flag and the
    // three cascade fields. The local row is thus hidden, read-only and known as 0x5001.
    const std::string set_line = std::string("SET,") + pub0.szName + "," + g + "," + it + ",0,0x5001,1,0,0,0";
    const std::string m1 = std::string("MEA,") + g_pub_ac_desc[0].name + ",1";
    const std::string m1b = std::string("MEA,") + g_sw_ac_desc[2].name + ",1";
    const std::string m3 = std::string("MEA,") + g_sw_ac_desc[1].name + ",3";
    std::string many;
    // Every line has a different number, so the count stops at 2000 because the table is full and
    // not because of duplicates.
    for (int i = 0; i < 2001; ++i) many += "SET,x,y,z,1,0x" + std::to_string(100 + i) + ",0,串口1,3,0x10\r\n";
    struct Case {
        const char* name;
        std::string file;
        int mea_num, first_entry, paraids, vip;
        int pub_show;
    } cases[] = {
        {"crlf", set_line + "\r\n" + m1 + "\r\nEVENT_SHOW,SOE弹出关键记录,0\r\n", 1, 20, 1, 0, 0},
        {"lf only keeps the last character", set_line + "\n" + "EVENT_SHOW,SOE弹出关键记录,0\n", 0, -1, 1, 0, 0},
        {"two for position 1 and a gap", m1 + "\r\n" + m1b + "\r\n" + m3 + "\r\n", 2, 2, 0, 1, 1},
        {"sub-group mismatch", std::string("SET,") + pub0.szName + "," + g + ",nope,0,0x1,0,0,0,0\r\n", 0, -1, 0, 1, 1},
        {"2001st id dropped", many, 0, -1, 2000, 1, 1},
        {"serial 7 refused", "SET,x,y,z,1,0x77,0,串口7,3,0x10\r\nSET,x,y,z,1,0x78,0,串口6,3,0x10\r\n", 0, -1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // A new root for each case, while the tables are global. Cases without an EVENT_SHOW line
        // expect 1 again after a case that set 0, so each load has to start from the defaults.
        TestRoot root;
        write_all(root.path(LCD_MENU_FILE), c.file);
        EXPECT_EQ(mmd_menu_cfg_init(), 0) << c.name;
        EXPECT_EQ(tMenuMea.num, c.mea_num) << c.name;
        if (c.first_entry >= 0) EXPECT_EQ(tMenuMea.index[0], c.first_entry) << c.name;
        EXPECT_EQ(ParaIDNum, c.paraids) << c.name;
        EXPECT_EQ(g_bVipSoe_show, c.vip) << c.name;
        EXPECT_EQ(bPubSetMenuShow[1], c.pub_show) << c.name;
    }
    // The local row: table, row, read-only.
    TestRoot root;
    write_all(root.path(LCD_MENU_FILE), set_line + "\r\nSET,a,b,c,1,0x9,0,串口6,33,0x10\r\n");
    ASSERT_EQ(mmd_menu_cfg_init(), 0);
    ASSERT_EQ(ParaIDNum, 2);
    EXPECT_EQ(tParaID[0].parId, 0x5001u);
    EXPECT_EQ(tParaID[0].group_type, 1);
    EXPECT_EQ(tParaID[0].setno, 1);
    EXPECT_EQ(tParaID[0].b_rd_only, 1);
    EXPECT_EQ(tParaID[0].link_ch, 0);
    // The expected byte is 7 * 32 + 1 = 225. Address 33 does not fit in five bits, and what
    // remains of it there is 1.
    EXPECT_EQ(tParaID[1].link_ch, (7 << 5) | 1);
    EXPECT_EQ(tParaID[1].link_cp, 0x10u);
    EXPECT_EQ(get_chnl_index("网络"), 0);
    // A serial port number out of range gives -1, which differs from the 0 returned for the
    // network and for an unknown name.
    EXPECT_EQ(get_chnl_index("串口12"), -1);
    EXPECT_EQ(get_chnl_index("其他"), 0);
}

}  // namespace
