// sys_api.cpp — system interface helpers (see header).
#include "sys_api.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "equ.h"
#include "hmi_menu_cfg.h"
#include "iec_svc.h"
#include "led_stu.h"
#include "rmt_ctrl.h"
#include "rt_env.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "tbl.h"

namespace {

// Gives other modules access by number or address to system versions, settings, switch inputs and
// outputs, LEDs and file decompression. A setting's address is resolved to a table row, the whole
// stored block around it is read, and a change writes that block back before the running values
// are rebuilt. Points are found by searching the point table for their address, and an output is
// switched by a select followed by an execute. Failures come back as a null pointer, a zero length
// or a negative code, depending on the call.
VERSION g_ver[3];

// Slot k keeps the result, so the returned pointer stays usable but shows whatever a later call
// for the same slot parses. A failed parse leaves the slot untouched.
const VERSION* get_ver(int entry, char letter, int k, const char* what)
{
    const char* env = env_get_info(entry);
    if (env && parseEnvInfo(env, letter, &g_ver[k])) {
        rt_printf("Current system %s version number：V%02d.%03d\r\n", what, g_ver[k].majorVer, g_ver[k].minorVer);
        return &g_ver[k];
    }
    rt_printf("warning：Get system %s version failure!\r\n", what);
    return nullptr;
}

struct Row {
    const TSETTABLE* t;
    int group, setno;
};
bool row_of(uint16_t addr, Row* out)
{
    const int i = iec_par_find(addr, 1);
    if (i < 0) return false;
    const SET_PARAID& r = tParaID[i];
    // The order must match group_type: 0 switch settings, 1 public settings, 2 equipment
    // parameters, 3 the tCstSetTable rows. load and the save branches of set_par_value count on
    // the same numbers.
    const TSETTABLE* tables[4] = {tSwSetTable, tPubSetTable, tEquipParaTable, tCstSetTable};
    *out = Row{&tables[r.group_type][r.setno], r.group_type, r.setno};
    return true;
}

// The block holding a row: read (defaults when unreadable).
struct Block {
    // Public settings come first and switch settings follow from PUB_SET_NUM on, so switch row 5
    // sits at PUB_SET_NUM + 5.
    float set[SET_ALL_NUM];
    float para[EQUIP_PARA_NUM];
    float cst[CST_SET_NUM];
};
// Fills only the part of the block that the row's group needs and returns the place of its value
// inside it. The whole part is read because saving writes all of it, not a single row. An unknown
// group gives nullptr.
float* load(Block& b, const Row& r)
{
    switch (r.group) {
    case 0:
    case 1:
        if (!ReadSet(m_runsection, b.set)) {
            GetDefPara(b.set, PUB_SET_NUM, tPubSetTable);
            GetDefPara(b.set + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
        }
        return r.group == 1 ? &b.set[r.setno] : &b.set[PUB_SET_NUM + r.setno];
    case 2:
        if (!ReadPara(b.para, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable))
            GetDefPara(b.para, EQUIP_PARA_NUM, tEquipParaTable);
        return &b.para[r.setno];
    case 3:
        if (!ReadPara(b.cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) GetDefPara(b.cst, CST_SET_NUM, tCstSetTable);
        return &b.cst[r.setno];
    default:
        return nullptr;
    }
}

// Returns the number of characters copied. The closing zero is added only if there is room:
// "1.500" into 4 bytes gives "1.50", result 4 and no zero, so callers must go by the length.
int copy_out(const char* text, char* buf, int buf_len)
{
    const int n = int(std::strlen(text));
    const int m = n < buf_len ? n : buf_len;
    std::memcpy(buf, text, size_t(m));
    if (m < buf_len) buf[m] = 0;
    return m;
}

int find_di(uint16_t addr)
{
    if (!g_table_head || !g_di_table) return -1;
    // If an address occurs twice, the first row wins.
    for (uint32_t i = 0; i < g_table_head->di_num; ++i)
        if (g_di_table[i].cp == addr) return int(i);
    return -1;
}

const char* unit_text(const TSETTABLE* t) { return t->wUnit < SET_UNIT_NUM ? SetUints[t->wUnit] : ""; }

int run_helper(const char* prog, const char* file, const char* name)
{
    // The list must end with a null pointer. For gunzip and bunzip2, "-f" overwrites an output
    // file that already exists.
    const char* argv[] = {prog, "-f", file, nullptr};
    const int r = call_usermodehelper(prog, argv, nullptr, 0);
    rt_printf("%s=%d,%s\r\n\r\n", name, r, file);
    return r;
}

}  // namespace

// Looks for the letter directly followed by 'V', then major, a point and minor: "UV01.009" with
// 'U' gives 1 and 9. The first such place decides, and a malformed number there returns 0 without
// searching on. Major must be 1 to 255 and minor 0 to 255, as each is stored in one byte.
int parseEnvInfo(const char* env_buf, char type_char, VERSION* ver)
{
    if (!env_buf || !ver) return 0;
    for (const char* p = env_buf; *p; ++p) {
        if (p[0] != type_char || p[1] != 'V') continue;
        const char* s = p + 2;
        char* end = nullptr;
        // Base 10 is given explicitly, so leading zeros do not turn "021" into an octal number.
        const long major = std::strtol(s, &end, 10);
        if (end == s || *end != '.') return 0;
        s = end + 1;
        const long minor = std::strtol(s, &end, 10);
        if (end == s || major <= 0 || major > 255 || minor < 0 || minor > 255) return 0;
        ver->majorVer = uint8_t(major);
        ver->minorVer = uint8_t(minor);
        return 1;
    }
    return 0;
}

const VERSION* GetUBootVer(void) { return get_ver(4, 'U', 0, "u-boot"); }
const VERSION* GetKernelVer(void) { return get_ver(5, 'K', 1, "kernel"); }
const VERSION* GetRootFileSysVer(void) { return get_ver(6, 'R', 2, "file system"); }

int CheckSysProgramVer(void)
{
    // Makes versions comparable as one number: V01.009 is 256 + 9 = 265, just above the limit of
    // 264. The limits 276 and 266 likewise ask for V01.021 and V01.011, so a changed limit needs
    // its printed number changed too.
    auto value = [](const VERSION* v) { return v->majorVer * 256 + v->minorVer; };
    const VERSION* u = GetUBootVer();
    // The checks stop at the first failure. Odd codes mean the version could not be read, even
    // codes that it is too old.
    if (!u) return -1;
    if (value(u) <= 264) {
        rt_printf("warning：Current system u-boot version is low, please upgrade for the u-boot to version higher than or "
                  "equal V01.%03d\r\n", 9);
        return -2;
    }
    const VERSION* k = GetKernelVer();
    if (!k) return -3;
    if (value(k) <= 276) {
        rt_printf("warning：Current system kernel version is low, please upgrade for the kernel to version higher than or "
                  "equal V01.%03d\r\n", 21);
        return -4;
    }
    const VERSION* r = GetRootFileSysVer();
    if (!r) return -5;
    if (value(r) <= 266) {
        rt_printf("warning：Current system file system version is low, please upgrade for the file system to version "
                  "higher than or equal V01.%03d\r\n", 11);
        return -6;
    }
    return 0;
}

// Returns 0 once the value is stored and the running values are rebuilt, -1 for an unknown
// address, -5 for an unknown group, and -6 when the value is refused or the save fails.
int set_par_value(uint16_t addr, float value)
{
    Row r;
    if (!row_of(addr, &r)) {
        rt_printf("%s:地址0x%x在遥参点表里查找失败!\r\n", "set_par_value", unsigned(addr));
        return -1;
    }
    // Static, so it is shared by successive calls and two calls must not overlap. load refills the
    // needed part each time.
    static Block b;
    float* v = load(b, r);
    if (!v) return -5;
    if (r.t->wType == SET_KIND_IP) {
        // An IP row keeps a 32-bit integer in the bytes of its float, so the number is converted
        // and its bits copied. Zero or less gives 0, and the upper limit keeps the conversion
        // within 32 bits.
        const uint32_t raw = value > 0 ? uint32_t(std::fmin(double(value), 4294967295.0)) : 0;
        std::memcpy(v, &raw, 4);
    } else {
        // A value the panel would refuse is refused here too.
        if (set_value_out_of_range(value, r.t->fMax, r.t->fMin)) return -6;
        *v = value;
    }
    // Each branch keeps one order: save, record the event, rebuild the running values, clear the
    // group's error. A failed save returns before the rebuild, so the device goes on with its
    // former values.
    switch (r.group) {
    case 2:
        if (!SavePara(b.para, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable)) {
            soe_record_opt(EV_EQUPARA_FAIL, 0);
            return -6;
        }
        soe_record_opt(EV_EQUPARA_OK, 0);
        MakeRunPara(0, 0);
        rt_err_clr(24, 0);
        return 0;
    case 3:
        if (!SavePara(b.cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) {
            soe_record_opt(EV_CSTSET_FAIL, 0);
            return -6;
        }
        soe_record_opt(EV_CSTSET_OK, 0);
        MakeRunSet(0);
        rt_err_clr(26, 0);
        return 0;
    // Groups 0 and 1 share one stored block and so one save; unknown groups have already left with
    // -5.
    default:
        if (!SaveSet(m_runsection, b.set)) {
            soe_record_opt(EV_SET_FAIL, 0);
            return -6;
        }
        soe_record_opt(EV_SET_OK, 0);
        MakeRunSet(0);
        rt_err_clr(25, 0);
        return 0;
    }
}

const char* get_par_nane(uint16_t addr)
{
    Row r;
    if (!row_of(addr, &r)) {
        rt_printf("%s:地址0x%x在遥参点表里查找失败!\r\n", "get_par_nane", unsigned(addr));
        return nullptr;
    }
    return r.t->szName;
}

// Returns the length copied, or -1 for bad arguments, -2 for an unknown address and -6 for an
// unknown group.
int get_par_value_str(uint16_t addr, char* buf, int buf_len)
{
    if (!buf || buf_len < 0) return -1;
    Row r;
    if (!row_of(addr, &r)) {
        rt_printf("%s:地址0x%x在遥参点表里查找失败!\r\n", "get_par_value_str", unsigned(addr));
        return -2;
    }
    static Block b;
    const float* v = load(b, r);
    if (!v) return -6;
    uint32_t raw;
    // IP, date and time rows are read from the same four bytes as an integer, the others as a
    // float.
    std::memcpy(&raw, v, 4);
    char text[96];
    const TSETTABLE* t = r.t;
    switch (t->wType) {
    case SET_KIND_LIST: {
        // A negative value becomes -1, and an index outside the list gives an empty text.
        const int i = *v >= 0 ? int(*v) : -1;
        std::snprintf(text, sizeof text, "%s", (t->list && i >= 0 && i < t->listnum) ? t->list[i].str : "");
        break;
    }
    case SET_KIND_IP:
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(raw >> 24), int(raw >> 16 & 0xFF), int(raw >> 8 & 0xFF),
                      int(raw & 0xFF));
        break;
    case SET_KIND_DATE: {
        const time_t s = time_t(raw);
        struct tm tm {};
        gmtime_r(&s, &tm);
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        break;
    }
    case SET_KIND_TIME:
        // Seconds to a time of day: 3661 gives 01:01:01, and whole days drop out through the
        // modulo 24.
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(raw / 3600 % 24), int(raw / 60 % 60), int(raw % 60));
        break;
    default:
        std::snprintf(text, sizeof text, "%.3f%s", double(*v), unit_text(t));
        break;
    }
    return copy_out(text, buf, buf_len);
}

int get_plc_yx_nane(uint16_t addr, char* buf, int buf_len)
{
    if (!buf || buf_len <= 0) return 0;
    const int i = find_di(addr);
    if (i < 0) return 0;
    const di_table& d = g_di_table[i];
    const char* name = nullptr;
    // indexno counts from 1, hence the - 1. Owner 0 takes the station's names, while owners 1 to 6
    // share one list of switch names. Anything else returns 0 with buf untouched.
    if (d.indexno >= 1 && d.owner == 0 && d.indexno <= PUB_DI_NUM) name = g_pub_di_name[d.indexno - 1];
    else if (d.indexno >= 1 && d.owner >= 1 && d.owner <= 6 && d.indexno <= SW_DI_NUM) name = g_sw_di_name[d.indexno - 1];
    if (!name) return 0;
    return copy_out(name, buf, buf_len);
}

int get_plc_yx_val(uint16_t addr)
{
    const int i = find_di(addr);
    if (i < 0) return -1;
    const di_table& d = g_di_table[i];
    const uint8_t v = GetRmtYxVal(d.owner, d.indexno);
    // Only state 2 counts as on, and is_inverse flips the answer: state 2 gives 1 normally and 0
    // when inverted.
    return (v == 2) != (d.is_inverse != 0) ? 1 : 0;
}

int set_plc_yk(uint16_t addr, int cmd)
{
    if (cmd != 0 && cmd != 1) return -1;
    if (!g_table_head || !g_do_table) return -255;
    int row = -1;
    for (uint32_t i = 0; i < g_table_head->do_num && row < 0; ++i)
        if (g_do_table[i].cp == addr) row = int(i);
    // RemoteCtrl takes the row in one byte, so a row above 255 would wrap to a different output.
    if (row < 0 || row > 255) return -255;
    const uint8_t val = cmd == 1 ? 1 : 2;
    // The output is selected first and executed only if the selection returned 0; otherwise the
    // selection's own code goes back to the caller. Command 1 is passed as 1 and command 0 as 2.
    const int sel = RemoteCtrl(RMT_SELECT, uint8_t(row), val, RMT_MASTER_LOCAL);
    if (sel != 0) return sel;
    return RemoteCtrl(RMT_EXECUTE, uint8_t(row), val, RMT_MASTER_LOCAL);
}

const char* get_led_name(int slot, int addr)
{
    if (slot < 0 || slot >= EQU_SLOT_MAX) return nullptr;
    const led_config& c = g_led_slot[slot];
    if (addr < 0 || addr >= c.num || addr >= 72) return nullptr;
    const led_sn& e = c.sn[addr];
    if (e.no < 0) return nullptr;
    // Switch LEDs share one name list, and the modulo folds a larger number back into it.
    if (e.sw != 0) return g_sw_led_name[e.no % SW_LED_NUM];
    return e.no <= 26 ? g_pub_led_name[e.no] : nullptr;
}

int get_led_value(int slot, int addr)
{
    if (slot < 0 || slot >= EQU_SLOT_MAX) return -1;
    const led_config& c = g_led_slot[slot];
    if (addr < 0 || addr >= c.num || addr >= 72) return -2;
    const led_sn& e = c.sn[addr];
    // The configured entry is checked as well as the caller's arguments, since it indexes
    // g_led_stu; -3 marks an entry outside that table.
    if (e.sw < 0 || e.sw > 6 || e.no < 0 || e.no >= LED_STU_NUM) return -3;
    return g_led_stu[e.sw][e.no].load(std::memory_order_relaxed);
}

int rt_gunzip(const char* filename) { return run_helper("/bin/gunzip", filename, "rt_gunzip"); }
int rt_bunzip2(const char* filename) { return run_helper("/usr/bin/bunzip2", filename, "rt_bunzip2"); }
// Chooses the tool by the first match anywhere in the name, ".gz" before ".bz2". Only the
// compression is removed: "a.tar.gz" becomes "a.tar" and the archive itself is not unpacked. Other
// names give -1.
int rt_untar_a(const char* filename)
{
    if (!filename) return -1;
    if (std::strstr(filename, ".gz")) return rt_gunzip(filename);
    if (std::strstr(filename, ".bz2")) return rt_bunzip2(filename);
    return -1;
}
