// keyword.h — configuration keywords: a keyword written in front of a channel name
// in the equipment configuration gives the channel a special function. The shown
// name drops the keyword (shield_str); the scan applies the keyword functions and
// writes an explanation for the user ("/tmp/keyword.csv"); get_config exports the
// names of the resources and of the loaded point table as GBK CSV files under
// /tmp for the configuration tool. Main thread only.
//
// The door of app_public/get_keyword: this header is the folder's whole contract.
// Who calls what, from which thread:
//  - shield_str: app/frame's equ_di_name, called by the event storage and the panel
//    pages and handheld tool, all in the main loop; a name without its keyword is
//    copied into one buffer of the module's, valid until the next call, so it takes
//    no second thread.
//  - g_three_remote_func: the constant keyword table (the settings builder names its
//    flag after it).
//  - keyword_is_yx_ac: a read of what the scan marked, for the main loop (no caller
//    outside the folder yet).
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
