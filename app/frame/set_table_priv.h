// set_table_priv.h — what the folder's own files share of set_table, beside its contract
// api/set_table.h: the declarations no other folder uses.
#pragma once
#include "api/set_table.h"

struct SET_LIST_ALL {
    const SET_LIST* list;
    int num;
};

constexpr int TIME_SET_NUM   = 6;
constexpr int SET_LIST_COUNT = 56;

// The panel's display index: the non-heading rows of the table it shows.
struct SET_DISP {
    int num;
    uint16_t index[SW_SET_NUM];   // room for the largest table
};

// The raw factory default of a row of kind 6 to 8.
inline uint32_t set_row_raw_def(const TSETTABLE& row) { return static_cast<uint32_t>(row.list_raw); }

// The 56 numbered selection lists; a list's position is its list number in the
// description file and (counted from 1) in the list export.
extern const SET_LIST_ALL g_list_all[SET_LIST_COUNT];

extern const TSETTABLE tTimeTable[TIME_SET_NUM];
extern const TSETTABLE tPasswordTable[1];

// The keyword table's row for AC tele-signals lives with the keywords
// (equ_keyword.h, g_three_remote_func); its flag for the settings builder is here.
extern int gb_yx_ac;                              // written by get_yx_ac (main loop)
void get_yx_ac(uint8_t index, uint32_t type);

extern SET_DISP g_set_disp;       // main loop (panel pages)
void mmd_get_set_dip_index(const TSETTABLE* table, int rows);
