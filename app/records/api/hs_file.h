// hs_file.h — the history store under "/app/HISTORY/": the seven kinds of history
// file (SOE, CO, EXV, FIXPT, FRZ, FLOWREV, ULOG), their names in both forms (GBK
// text "msg" or XML), the state kept per file and per kind, and the four kinds
// rebuilt whole from a record list (SOE, CO, FLOWREV, ULOG). The dated kinds are
// in hs_dated.h, the producers and the one-second tick in hs_app.h.
//
// Names for the file services: `p_his_file[k]` is the current file name of kind
// k (HS_KIND_* order: soe, co, fixpt, exv, frz, flowrev, ulog) in the form in use,
// and `history_file_dir[k]` its directory (fixed path, with the final '/'). The
// dated kinds carry a placeholder of eight 'X' in place of the date
// ("fixptXXXXXXXX.msg"); their files are "<prefix>YYYYMMDD.<ext>".
//
// Rebuilt files are written whole to a fresh hidden name in the same directory
// (rt_file_write_new: a leading '.', so listings that skip hidden names never
// show it), synced and renamed over the old file, so a reader or a power cut
// sees the old file or the new one, never half of one.
//
// Threads: SOE and CO rebuilds in the main loop; FLOWREV and ULOG on the 50 ms
// thread's history tick; the (re)initialisation holds the tick off (hs_app.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "rt_time.h"

constexpr int HS_AC_MAX = 334;                      // points that carry values in EXV and FIXPT
constexpr int HS_SOE_MAX = 1024;
constexpr int HS_CO_MAX = 32;
constexpr int HS_FLOWREV_MAX = 32;
constexpr int HS_LOG_MAX = 1024;

enum {
    HS_KIND_SOE = 0,
    HS_KIND_CO = 1,
    HS_KIND_FIXPT = 2,
    HS_KIND_EXV = 3,
    HS_KIND_FRZ = 4,
    HS_KIND_FLOWREV = 5,
    HS_KIND_ULOG = 6,
    HS_KIND_NUM = 7,
};

// The seven names of the form in use (picked by hs_select_file_names).
extern const char* p_his_file[HS_KIND_NUM];
void hs_select_file_names(int bMsg);

// Removes the temporaries the rebuilds of earlier builds left in the kinds'
// directories: ".<file>.tmp" where <file> is one of the kind's files in either
// form, owned by the terminal's user; nothing else (a user's ".notes.tmp"
// stays). Nothing writes such a name any more, so it may run at any time; the
// start runs it before any thread that writes, the (re)initialisation again.
// The number removed.
int hs_drop_temporaries();

// Record sizes of the four lists.
constexpr uint32_t HS_SOE_REC = 11;
constexpr uint32_t HS_CO_REC = 12;
constexpr uint32_t HS_FLOWREV_REC = 112;
constexpr uint32_t HS_LOG_REC = 10;

struct rcd_file_info {
    uint32_t len;
    uint32_t rcd_num;
    uint32_t part_id;         // sections in the dated file in use; the next gets part_id + 1
    int end_index;            // entry of the dated file in use (today's), -1 none
    uint32_t file_num;        // dated files registered, 0..31
    int b_err;                // start-up pruning failed: the kind's producer stays off
    int b_new;                // a quarter-hour freeze was taken
};

extern rcd_file_info soe_file_info, yk_file_info, exv_file_info, fixpt_file_info, frz_file_info,
    flowrev_file_info, log_file_info;

// Rebuilds. 0, or the negative codes below.
// create_event_rcd_file: -1 kind above 1; -2 no memory; -3 more than 1024 SOE
// records; -4 more than 32 CO records; -5 a CO record with a value above 1 (msg)
// or a stage code above 7; -6 open failed; -7 short write.
int create_event_rcd_file(int kind);
// 0; -1 kind above 6; -2 the file cannot be opened (also kinds 2..4); -3 delete failed.
int del_history_file(int kind);
// Rebuilds SOE (0) or CO (1) and takes its name, length and time. -1 kind above 1.
int init_hs_file_event(int kind);

// Local time now.
rtc_time_t hs_now(void);
