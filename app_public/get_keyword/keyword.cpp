// keyword.cpp — the keyword scan and the exports (the table: equ_keyword.h).
#include "keyword_priv.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cfg_shim.h"
#include "equ.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "tbl.h"

namespace {
struct RowView { const int8_t* name; size_t name_len; };

// Row of the given kind with that slot and index, or a null name.
RowView find_row(int type, int slot, int index)
{
    if (type == 1) {
        for (uint32_t i = 0; i < g_equ_config->di_num; ++i)
            if (g_equ_config_di[i].slot == slot && g_equ_config_di[i].index == index)
                return {g_equ_config_di[i].name, sizeof g_equ_config_di[i].name};
    } else if (type == 2) {
        for (uint32_t i = 0; i < g_equ_config->do_num; ++i)
            if (g_equ_config_do[i].slot == slot && g_equ_config_do[i].index == index)
                return {g_equ_config_do[i].name, sizeof g_equ_config_do[i].name};
    } else {
        for (uint32_t i = 0; i < g_equ_config->ac_num; ++i)
            if (g_equ_config_ac[i].slot == slot && g_equ_config_ac[i].index == index)
                return {g_equ_config_ac[i].name, sizeof g_equ_config_ac[i].name};
    }
    return {nullptr, 0};
}
}  // namespace

int three_remote_run()
{
    rt_printf("关键字数:%d.\r\n", 1);
    for (const THREE_REMOTE& k : g_three_remote_func) {
        const char* tag = k.type == 1 ? "DI" : k.type == 2 ? "DO" : "AI";
        int matched = 0;
        for (int slot = 0; slot < EQU_SLOT_MAX; ++slot) {
            const board_info& b = g_board_info[slot];
            const int n = k.type == 1 ? b.di_num : k.type == 2 ? b.do_num : b.ac_num;
            for (int i = 0; i < n; ++i) {
                RowView r = find_row(k.type, slot, i);
                if (r.name == nullptr) continue;
                const char* name = reinterpret_cast<const char*>(r.name);
                const size_t kw_len = std::strlen(k.keyword);
                if (strnlen(name, r.name_len) < kw_len || std::memcmp(name, k.keyword, kw_len) != 0) continue;
                rt_printf("板卡%02d %s[%d/总%d]:%s\r\n", slot, tag, i + 1, n, name);
                k.func(i, slot);
                ++matched;
            }
        }
        if (matched == 0) {
            const char* kind = k.type == 1 ? "DI" : k.type == 2 ? "DO" : "AC";
            rt_printf("%s关键字未输入/输入有误，无法识别\r\n", kind);
        }
    }
    return create_keyword_statement();
}

namespace {
// Replaces one export whole (cfg_write_file_atomic: fresh name, fsync, rename);
// one that cannot be written is told once per start (nobody else reports it). 0 or -1.
int csv_write(const char* fixed, const std::string& s)
{
    if (cfg_write_file_atomic(fixed, s.data(), s.size()) == 0) return 0;
    rt_file_write_failed(fixed, errno);
    return -1;
}
}  // namespace

int create_keyword_statement()
{
    std::string s = "关键字属性,关键字名称,配置说明\r\n";
    for (const THREE_REMOTE& k : g_three_remote_func) {
        s += k.type_name;
        s += ',';
        s += k.keyword;
        s += ',';
        s += k.explain;
        s += "\r\n";
    }
    s += "\r\n使用说明:,维护工具的通道配置里将关键字输入于对应名称前面即可实现特定功能，如:\r\n";
    s += ",[DI通道配置]:\r\n,板卡槽位,硬件地址,归属,类型,名称,防抖时间(ms),取反\r\n,1,1,开关1,合位开入,<交流>开关1 合位开入,20,否\r\n";
    s += "ATTENTION,!!请务必不能忽略关键字的尖括号“<>”!!\r\n";
    return csv_write("/tmp/keyword.csv", s);
}

// ---- CSV exports of the resource names ---------------------------------------------------

namespace {
// One group of names: the first line carries the group's title in the first column,
// the following lines leave that column empty. An empty group is its title alone.
void csv_group(std::string& s, const char* title, const char* const* names, int num)
{
    if (num <= 0) {
        s += title;
        s += "\r\n";
        return;
    }
    for (int i = 0; i < num; ++i) {
        if (i == 0) s += title;
        s += ',';
        s += names[i] ? names[i] : "";
        s += "\r\n";
    }
}

// The display names of the point table's rows of one kind (TBL_TYPE_*), `num` rows.
void csv_table_group(std::string& s, const char* title, int tbl_type, int num)
{
    std::vector<std::string> names(num > 0 ? num : 0);
    std::vector<const char*> ptr(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        char name[TBL_NAME_MAX];
        tbl_getname(tbl_type, static_cast<int>(i), name, sizeof name);   // "" when it has none
        names[i] = name;
        ptr[i] = names[i].c_str();
    }
    csv_group(s, title, ptr.data(), num);
}

}  // namespace

int get_config()
{
    int ret = 0;
    std::string s;
    csv_group(s, "公共", g_pub_di_name, PUB_DI_NUM);
    csv_group(s, "开关", g_sw_di_name, SW_DI_NUM);
    ret |= csv_write(EQU_DI_CSV, s);

    s.clear();
    csv_group(s, "公共", g_pub_do_name, PUB_DO_NUM);
    csv_group(s, "开关", g_sw_do_name, SW_DO_NUM);
    ret |= csv_write(EQU_DO_CSV, s);

    s.clear();
    csv_group(s, "公共", g_pub_led_name, PUB_LED_NUM);
    csv_group(s, "开关", g_sw_led_name, SW_LED_NUM);
    ret |= csv_write(EQU_LED_CSV, s);

    // Station events are rows 191 .. 303 of the event definitions, switch events rows 0 .. 190.
    const char* station_ev[SOENumber - SW_EV_NUM];
    const char* switch_ev[SW_EV_NUM];
    for (int r = 0; r < SOENumber; ++r) {
        if (r < SW_EV_NUM) switch_ev[r] = tbl_soe_name(r);
        else station_ev[r - SW_EV_NUM] = tbl_soe_name(r);
    }
    s.clear();
    csv_group(s, "公共", station_ev, SOENumber - SW_EV_NUM);
    csv_group(s, "开关", switch_ev, SW_EV_NUM);
    ret |= csv_write(EQU_SOE_CSV, s);

    const table_file_head_data* h = g_table_head;
    s.clear();
    csv_table_group(s, "遥信", TBL_TYPE_YX, static_cast<int>(h->di_num));
    csv_table_group(s, "遥测", TBL_TYPE_YC, static_cast<int>(h->ac_num));
    csv_table_group(s, "遥控", TBL_TYPE_YK, static_cast<int>(h->do_num));
    csv_table_group(s, "电度", TBL_TYPE_DD, static_cast<int>(h->dd_num));
    ret |= csv_write(EQU_TABLE_CSV, s);
    return ret;
}
