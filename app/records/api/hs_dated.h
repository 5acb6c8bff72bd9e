// hs_dated.h — the dated history files, one per day and 31 days deep: the daily
// extremes of every measurement (EXV), the quarter-hour fixed-interval values
// (FIXPT) and the frozen energy (FRZ), in both forms. Creation, section appends,
// the in-place rewrite of the extremes, the day roll at midnight and the re-read
// at start; and the working records the one-second tick fills.
//
// The file in use of a kind is the registered file of today's date (`end_index`
// of its rcd_file_info); a day roll onto a date that already has a file continues
// that file (so a clock set back over midnight deletes nothing). Entries stay in
// date order, entry 0 the oldest. Every in-place write cuts the file at its new
// end; counts and positions are found by field when a file is re-read.
//
// Thread: the history tick on the 50 ms thread, and the (re)initialisation which
// holds the tick off (hs_app.h).
#pragma once
#include <cstdint>

#include "hs_file.h"

constexpr int HS_SECT_INTERVAL_MIN = 15;            // fixed-interval and freeze sections
constexpr int HS_SECT_MAX = 1440 / HS_SECT_INTERVAL_MIN;   // 96 sections a day

struct exv_rcd_data {
    uint16_t cp;
    float elem_val;
    rtc_time_t time_mark;
};
struct exv_rcd_t {
    rtc_time_t time_bk;                 // the day the extremes belong to
    uint32_t max_num;
    exv_rcd_data max_data[HS_AC_MAX];
    float max_value_bk[HS_AC_MAX];      // current maximum
    uint32_t min_num;
    exv_rcd_data min_data[HS_AC_MAX];
    float min_value_bk[HS_AC_MAX];      // comparison value of the minimum
    uint8_t min_zero[HS_AC_MAX];        // the recorded minimum is a reading at or below the zero threshold
    uint32_t ac_num;                    // points with values (at most 334)
    int save_flag;                      // today's extremes were parsed back from the file
    int occur_flag;                     // an extreme changed since the last rewrite
};

extern exv_rcd_t exv_rcd;

// Captures.
void get_exv_rcd_data(const rtc_time_t& time, int day_change);
void get_fixpt_rcd_data(const rtc_time_t& time);

// Rewrites the value part of EXV file `index`: 0; -1 index above 30 or not registered; -3 open failed; -5 short write.
int load_exv_file_rcd(int index);
// Appends to the file in use: 0; -1 no file; -2 nothing to write; -4/-5 open failed; -5/-6 short write; -6/-7 count.
int load_fixpt_file_rcd(void);
