// hs_dated_priv.h — what the folder's own files share of hs_dated, beside its contract
// api/hs_dated.h: the declarations no other folder uses.
#pragma once
#include "api/hs_dated.h"
#include "hs_file_priv.h"

constexpr int HS_FRZ_MAX = 32;                      // freeze values of each kind

struct fixpt_rcd_data {
    uint16_t cp;
    float elem_val;
};
struct frz_rcd_data {
    uint16_t cp;
    float elem_val;
    uint8_t indexno;
};

struct fixpt_rcd_t {
    rtc_time_t time_bk;                 // time of the last capture
    uint32_t info_num;
    fixpt_rcd_data data[HS_AC_MAX];
};
struct frz_rcd_t {
    rtc_time_t tm;                      // time of the last freeze
    uint32_t min_frz_num, day_frz_num;
    frz_rcd_data min_data[HS_FRZ_MAX];
    frz_rcd_data day_data[HS_FRZ_MAX];
};

extern fixpt_rcd_t fixpt_rcd;
extern frz_rcd_t frz_rcd;
extern history_rcd_file exv_rcd_file[HS_DATED_FILES], fixpt_rcd_file[HS_DATED_FILES], frz_rcd_file[HS_DATED_FILES];

// Number of AC points of the point table (all of them) and of those with values.
int hs_ac_count(void);
int hs_ac_value_count(void);

// Captures.
int get_frz_rcd_data(const rtc_time_t& time);   // number of freeze values

// Creation of today's file: 0; -1 already 31 files; -2 no memory; -3 open failed; -4 short write.
int create_exv_rcd_file(const rtc_time_t& now);
int create_fixpt_rcd_file(const rtc_time_t& now);
int create_frz_rcd_file(const rtc_time_t& now);

// Appends to the file in use: 0; -1 no file; -2 nothing to write; -4/-5 open failed; -5/-6 short write; -6/-7 count.
int load_frz_file_rcd(int b_dayfrz);
// Day roll: 0; -1 or -2 a delete failed; otherwise the creator's result less one.
int exv_rcd_file_deal(const rtc_time_t& now);
int fixpt_rcd_file_deal(const rtc_time_t& now);
int frz_rcd_file_deal(const rtc_time_t& now);
// Re-read of registered file `index`: its length, or a negative code.
int read_exv_rcd_file(int index);
int read_fixpt_rcd_file(int index, uint32_t* count);
int read_frz_rcd_file(int index, uint32_t* count);
// Set-up at (re)initialisation; b_new: the history directory was just emptied.
int init_hs_file_exv(int b_new);
int init_hs_file_fixpt(int b_new);
int init_hs_file_frz(int b_new);
