// keyword.cpp — keyword table, name stripping and the keyword scan.
#include "keyword.h"

#include <cstring>
#include <string>

#include "cfg_shim.h"
#include "equ.h"
#include "rt_printf.h"

namespace {
uint8_t g_yx_ac_mark[EQU_SLOT_MAX][32];   // inputs marked "<交流>" by the scan

void get_yx_ac(int index, int slot)
{
    if (slot >= 0 && slot < EQU_SLOT_MAX && index >= 0 && index < 32) g_yx_ac_mark[slot][index] = 1;
}
}  // namespace

const THREE_REMOTE g_three_remote_func[1] = {
    {1, "遥信", "<交流>", "可配置成交流遥信", get_yx_ac},
};

char str_di_name[32];

const char* shield_str(const struct equ_config_di* row)
{
    if (row == nullptr) return nullptr;
    const char* name = reinterpret_cast<const char*>(row->name);
    const size_t name_len = strnlen(name, sizeof row->name);
    const char* kw = g_three_remote_func[0].keyword;
    const size_t kw_len = std::strlen(kw);
    if (name_len < kw_len || std::memcmp(name, kw, kw_len) != 0) return name;
    const size_t rest = name_len - kw_len;   // below 20, fits the 32-byte buffer
    std::memcpy(str_di_name, name + kw_len, rest);
    str_di_name[rest] = '\0';
    return str_di_name;
}

int keyword_is_yx_ac(int slot, int index)
{
    return slot >= 0 && slot < EQU_SLOT_MAX && index >= 0 && index < 32 ? g_yx_ac_mark[slot][index] : 0;
}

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
    return cfg_write_file_atomic("/tmp/keyword.csv", s.data(), s.size()) == 0 ? 0 : -1;
}
