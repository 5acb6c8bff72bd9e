// hmi_menu_cfg.cpp — the panel's menu configuration file (see header).
#include "hmi_menu_cfg_priv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hmi_page.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "set_file.h"
#include "set_table.h"
#include "soe_save.h"
#include "sw_obj.h"

// Turns the CSV at LCD_MENU_FILE into the panel's menu state: measurement positions, show flags of
// the setting rows and the list of communication points. mmd_menu_cfg_init first puts all of this
// back to its defaults, writes a default file when none opens, then cuts the bytes into lines and
// fields and hands each line to apply_line. Lines therefore only change defaults.
SET_PARAID tParaID[PARAID_MAX];
int ParaIDNum = 0;

namespace {

// The show array runs parallel to rows, so one row index serves both; type is stored as group_type
// in a registered point.
struct Table {
    const TSETTABLE* rows;
    int num;
    uint8_t* show;
    uint8_t type;
};
// Search order of a local SET line: public, line, device parameters, internal.
const Table g_tables[4] = {
    {tPubSetTable, PUB_SET_NUM, bPubSetMenuShow, 1},
    {tSwSetTable, SW_SET_NUM, bSwSetMenuShow, 0},
    {tEquipParaTable, EQUIP_PARA_NUM, bParaSetMenuShow, 2},
    {tCstSetTable, CST_SET_NUM, bCstSetMenuShow, 3},
};

const char* group_name(const TSETTABLE& r) { return r.group < SET_GROUP_NUM ? SetGroups[r.group].group_name : ""; }
const char* item_name(const TSETTABLE& r) { return r.group < SET_GROUP_NUM ? SetGroups[r.group].item_name : ""; }

// Needs at least one field, since f[0] is read at once. A kind other than the three handled here,
// such as the file's my_set_desc heading, has no effect.
void apply_line(std::vector<std::string>& f)
{
    auto field = [&](size_t i) -> const char* { return i < f.size() ? f[i].c_str() : ""; };
    auto present = [&](size_t i) { return i < f.size() && !f[i].empty(); };
    const std::string& kind = f[0];
    if (kind == "MEA") {
        if (!present(1) || !present(2)) return;
        // A default file gives position 0, which the range check below refuses, so those lines
        // place nothing in the menu until a position from 1 to 43 is filled in.
        const int pos = std::atoi(field(2));
        int entry = -1;
        // g_sw_ac_desc is searched first and gives 0 upward; public entries follow from 20, so
        // index 3 of g_pub_ac_desc is stored as 23.
        for (int i = 0; i < SW_AC_NUM && entry < 0; ++i)
            if (g_sw_ac_desc[i].name && f[1] == g_sw_ac_desc[i].name) entry = i;
        for (int i = 0; i < PUB_AC_NUM && entry < 0; ++i)
            if (g_pub_ac_desc[i].name && f[1] == g_pub_ac_desc[i].name) entry = i + 20;
        if (entry < 0 || pos < 1 || pos > 43) return;
        // num counts the distinct positions in use; a second line for a
        // position replaces its entry.
        static uint64_t used = 0;
        // The bit mask outlives a reload, while mmd_menu_cfg_init sets num to 0; the mask must
        // restart with it, or reused positions would not be counted.
        if (tMenuMea.num == 0) used = 0;
        tMenuMea.index[pos - 1] = static_cast<uint8_t>(entry);
        if (!(used & (1ull << (pos - 1)))) {
            used |= 1ull << (pos - 1);
            ++tMenuMea.num;
        }
        return;
    }
    if (kind == "SET") {
        for (size_t i = 1; i <= 5; ++i)
            if (!present(i)) return;
        const int flag = std::atoi(field(4));
        const uint32_t id = static_cast<uint32_t>(std::strtoul(field(5), nullptr, 16));
        const int rd = std::atoi(field(6));
        const int ch = present(7) ? get_chnl_index(field(7)) : 0;
        const int addr = std::atoi(field(8));
        const uint32_t cp = static_cast<uint32_t>(std::strtoul(field(9), nullptr, 16));
        // link_ch keeps three bits for the channel: 串口6 gives 7 and fits, 串口7 gives 8 and is
        // refused.
        if (ch < 0 || ch > 7) {
            rt_printf("lcd_menu.csv: cascade channel %s refused\r\n", field(7));
            return;
        }
        // No channel and no address means a row of this device; the first table row matching all
        // three names takes the line.
        if (ch == 0 && addr == 0) {
            for (const Table& t : g_tables) {
                for (int r = 0; r < t.num; ++r) {
                    const TSETTABLE& row = t.rows[r];
                    if (f[1] != row.szName || f[2] != group_name(row) || f[3] != item_name(row)) continue;
                    t.show[r] = static_cast<uint8_t>(flag != 0 ? 1 : 0);
                    // Point number 0 sets the show flag without registering a point, and so does a
                    // full tParaID.
                    if (id != 0 && ParaIDNum < PARAID_MAX) {
                        SET_PARAID& p = tParaID[ParaIDNum++];
                        p = {};
                        p.parId = id;
                        p.group_type = t.type;
                        p.setno = static_cast<uint16_t>(r);
                        // Rows of type 3 are registered without the read-only mark whatever the
                        // line says.
                        p.b_rd_only = (rd != 0 && t.type != 3) ? 1 : 0;
                    }
                    return;
                }
            }
            return;
        }
        if (id != 0 && ParaIDNum < PARAID_MAX) {
            SET_PARAID& p = tParaID[ParaIDNum++];
            p = {};
            p.parId = id;
            // Channel in the top three bits, address in the low five: channel 2 with address 5
            // gives 0x45.
            p.link_ch = static_cast<uint8_t>((ch << 5) | (addr & 0x1F));
            p.link_cp = cp;
        }
        return;
    }
    if (kind == "EVENT_SHOW") {
        // Only the exact text 0 switches it off; other values leave the 1 set by
        // mmd_menu_cfg_init.
        if (present(1) && present(2) && std::atoi(field(2)) == 0 && f[2] == "0") g_bVipSoe_show = 0;
    }
}

}  // namespace

int get_chnl_index(const char* name)
{
    if (name == nullptr) return 0;
    if (std::strcmp(name, "网络") == 0) return 0;
    int n = 0;
    if (std::sscanf(name, "串口%d", &n) == 1) return n > 11 ? -1 : n + 1;
    return 0;
}

void mmd_create_menufile(void)
{
    // A missing text reads "(null)", as the C library's formatting gave it.
    auto txt = [](const char* s) { return s ? s : "(null)"; };
    auto mea = [&](const char* name) { return std::string("MEA,") + txt(name) + ",0\r\n"; };
    std::string text;
    for (int i = 0; i < 20; ++i) text += mea(g_sw_ac_desc[i].name);
    for (int i = 0; i < 23; ++i) text += mea(g_pub_ac_desc[i].name);
    text += "my_set_desc,名称,组名,分组名,液晶显示,通信点号,只读,级联通道,级联地址,级联点号\r\n";
    const Table order[4] = {g_tables[0], g_tables[1], g_tables[2], g_tables[3]};
    for (const Table& t : order)
        for (int r = 0; r < t.num; ++r) {
            char addr[16];
            std::snprintf(addr, sizeof addr, "0x%x", unsigned(GetCstValForwardAddr(t.type, r)));
            // The channel field is written as 0, which get_chnl_index maps to channel 0, so with
            // address 0 each line reads back as a local row.
            text += std::string("SET,") + t.rows[r].szName + "," + txt(group_name(t.rows[r])) + "," +
                    txt(item_name(t.rows[r])) + ",1," + addr + ",0,0,0,0\r\n";
        }
    text += "EVENT_SHOW,SOE弹出关键记录,1\r\n";
    // Written whole under a fresh name and renamed over what stood at the name:
    // a cut leaves no half file for the next start to load, and a link there is
    // replaced, never written through.
    if (rt_file_write_new(LCD_MENU_FILE, text.data(), text.size(), 0644) != 0)
        rt_file_write_failed(LCD_MENU_FILE, errno);
}

// Returns 0 when the file was applied, -1 when it cannot be opened even after creation, -2 when it
// is empty or its size is unknown, -4 on a short read; the defaults stay in force on each failure.
int mmd_menu_cfg_init(void)
{
    tMenuMea.num = 0;
    std::memset(bPubSetMenuShow, 1, sizeof bPubSetMenuShow);
    std::memset(bSwSetMenuShow, 1, sizeof bSwSetMenuShow);
    std::memset(bParaSetMenuShow, 1, sizeof bParaSetMenuShow);
    std::memset(bCstSetMenuShow, 1, sizeof bCstSetMenuShow);
    std::memset(tParaID, 0, sizeof tParaID);
    ParaIDNum = 0;
    g_bVipSoe_show = 1;
    FILE* fp = rt_file_fopen(LCD_MENU_FILE, "rb");
    if (fp == nullptr) {
        rt_printf("无法打开 lcd_menu.csv,新建...\r\n");
        mmd_create_menufile();
        fp = rt_file_fopen(LCD_MENU_FILE, "rb");
        if (fp == nullptr) return -1;
    }
    std::fseek(fp, 0, SEEK_END);
    const long size = std::ftell(fp);
    std::fseek(fp, 0, SEEK_SET);
    if (size <= 0) { std::fclose(fp); return -2; }
    std::vector<char> buf(static_cast<size_t>(size));
    if (std::fread(buf.data(), 1, buf.size(), fp) != buf.size()) { std::fclose(fp); return -4; }
    std::fclose(fp);
    size_t pos = 0;
    while (pos < buf.size()) {
        // One line: up to its line feed, at most 127 characters.
        std::string line;
        size_t i = pos;
        bool lf = false;
        while (i < buf.size() && line.size() < 127) {
            if (buf[i] == '\n') { lf = true; ++i; break; }
            line.push_back(buf[i++]);
        }
        pos = i;
        if (lf) {
            // The CR before the line feed ends the last field; a bare line feed
            // keeps the line's last character.
            if (!line.empty() && line.back() == '\r') line.back() = ',';
            else line.push_back(',');
        } else {
            if (line.size() >= 127) line.resize(126);
            line.push_back(',');
        }
        // A field is stored when its comma is met, hence the comma put at the line's end above:
        // "MEA,Ua,3," gives three fields.
        std::vector<std::string> fields;
        size_t s = 0;
        for (size_t c = 0; c < line.size(); ++c)
            if (line[c] == ',') { fields.push_back(line.substr(s, c - s)); s = c + 1; }
        if (!fields.empty()) apply_line(fields);
    }
    return 0;
}

void print_yparatable(void)
{
    if (ParaIDNum <= 0) return;
    rt_printf("-------ParaIDNum=%d\r\n", ParaIDNum);
    for (int i = 0; i < ParaIDNum; ++i) {
        const SET_PARAID& p = tParaID[i];
        if (p.link_ch) rt_printf("link----link_ch = %d,parId=%x,link_cp = %x\r\n ", p.link_ch, p.parId, p.link_cp);
        else rt_printf("local----parId = %x,group_type=%d,setno = %d\r\n ", p.parId, p.group_type, p.setno);
        // Every 50 entries the calling thread sleeps half a second, which spaces out the output of
        // a long table.
        if ((i + 1) % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}
