// equ_keyword.cpp — the keyword table and the name stripping (see header).
#include "equ_keyword_priv.h"

#include <cstring>

#include "equ.h"
#include "set_table_priv.h"

namespace {
uint8_t g_yx_ac_mark[EQU_SLOT_MAX][32];   // inputs marked "<交流>" by the scan

// Takes the index first and the slot second, the reverse of keyword_is_yx_ac. Positions outside
// the table are dropped.
void get_yx_ac(int index, int slot)
{
    if (slot >= 0 && slot < EQU_SLOT_MAX && index >= 0 && index < 32) g_yx_ac_mark[slot][index] = 1;
}
}  // namespace

const THREE_REMOTE g_three_remote_func[1] = {
    {1, "遥信", "<交流>", "可配置成交流遥信", get_yx_ac},
};

char str_di_name[32];

// Returns the row's own name when it lacks the keyword, otherwise the rest of it in str_di_name,
// which the next stripped name overwrites. A name that is only the keyword gives an empty string.
const char* shield_str(const struct equ_config_di* row)
{
    if (row == nullptr) return nullptr;
    const char* name = reinterpret_cast<const char*>(row->name);
    // Bounded by the field, so an unterminated name is not read past its end.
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
