// equ_keyword.h — the keyword table of the equipment configuration: a keyword
// written in front of a channel name gives the channel a special function. The
// shown name drops the keyword (shield_str, for the frame's input names); the
// keyword scan (keyword.h) applies the table's functions, which mark the rows.
// It sits with the configuration whose names it strips. Main thread only.
#pragma once
#include <cstdint>

struct equ_config_di;

struct THREE_REMOTE {
    int type;                 // 0 analogue, 1 digital input, 2 output
    const char* type_name;
    const char* keyword;
    const char* explain;
    void (*func)(int index, int slot);
};

extern const THREE_REMOTE g_three_remote_func[1];

// The row's name without the first keyword of the table (copied into str_di_name),
// or the row's name itself when it does not begin with it.
const char* shield_str(const equ_config_di* row);

// 1 when the scan marked input `index` of `slot` as an AC tele-signal.
int keyword_is_yx_ac(int slot, int index);
