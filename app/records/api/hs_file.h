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
// Rebuilt files are written to a temporary name in the same directory — a
// leading '.', HS_TMP_PREFIX, so listings that skip hidden names never show it —
// and renamed over the old file, so a reader or a power cut sees the old file or
// the new one, never half of one.
//
// Threads: SOE and CO rebuilds in the main loop; FLOWREV and ULOG on the 50 ms
// thread's history tick; the (re)initialisation holds the tick off (hs_app.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "rt_time.h"

constexpr const char* HS_ROOT_DIR = "/app/HISTORY/";
constexpr const char* HS_TMP_PREFIX = ".";          // temporary rebuild names start here
constexpr const char* HS_DEV_NAME_DEFAULT = "TLN562";
constexpr int HS_TERMINAL_ID_LEN = 24;
constexpr int HS_DATED_FILES = 31;                  // dated files kept per kind
constexpr int HS_AC_MAX = 334;                      // points that carry values in EXV and FIXPT
constexpr int HS_SOE_MAX = 1024;
constexpr int HS_CO_MAX = 32;
constexpr int HS_FLOWREV_MAX = 32;
constexpr int HS_LOG_MAX = 1024;
constexpr int HS_FLOWREV_ENTRIES = 8;               // entries of one reverse-energy record
constexpr int HS_FLOWREV_READ_MAX = 256;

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

// {msg name, xml name} per kind in HS_KIND_* order.
extern const char* const history_file_name[HS_KIND_NUM][2];
extern const char* const history_file_dir[HS_KIND_NUM];
// The seven names of the form in use (picked by hs_select_file_names).
extern const char* p_his_file[HS_KIND_NUM];
void hs_select_file_names(int bMsg);

// Record sizes of the four lists.
constexpr uint32_t HS_SOE_REC = 11;
constexpr uint32_t HS_CO_REC = 12;
constexpr uint32_t HS_FLOWREV_REC = 112;
constexpr uint32_t HS_LOG_REC = 10;

struct history_rcd_file {
    rtc_time_t create_time;   // dated files: the date parsed from the name
    uint32_t node_num;        // sections or records found
    uint32_t rcd_num;         // records (user log)
    uint32_t len;             // file length, bytes
    char name[64];
    int handle;               // open descriptor while in use, -1 otherwise
    uint32_t offset;          // where the next section or the rewritten part is written
    uint32_t num_pos;         // position of the count digits
};

struct rcd_file_info {
    uint32_t len;
    uint32_t rcd_num;
    uint32_t part_id;         // sections in the dated file in use; the next gets part_id + 1
    int end_index;            // entry of the dated file in use (today's), -1 none
    uint32_t file_num;        // dated files registered, 0..31
    int b_err;                // start-up pruning failed: the kind's producer stays off
    int b_new;                // a quarter-hour freeze was taken
};

extern history_rcd_file event_rcd_file[2];          // SOE, CO
extern history_rcd_file flowrev_rcd_file, log_rcd_file;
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
// 0; -1 no memory; -2 open failed; -3 short write.
int create_flowrev_rcd_file(void);
int create_log_rcd_file(void);
// Re-read the rebuilt file: its length, or a negative code.
int read_flowrev_rcd_file(void);
int read_log_rcd_file(void);
int init_hs_file_flowrev(int b_new);
int init_hs_file_log(void);

// ---- helpers shared by the history modules ------------------------------------------
// Current form: 1 msg, 0 xml (from the running settings).
int hs_is_msg(void);
// Device items: the model (item 7, "TLN562" when unreadable) and the terminal ID
// (item 8; `checked`: 24 'X' unless exactly 24 characters; else as read, at most 24).
std::string hs_dev_name(void);
std::string hs_terminal_id(bool checked);
// An XML attribute value from a GBK text: converted to UTF-8 and escaped.
std::string hs_xml_attr(const char* gbk);
// printf into a growing text.
void hs_appendf(std::string* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of a calendar time.
void hs_append_time(std::string* s, const rtc_time_t& t);
// Writes `text` to a temporary name beside `fixed` and renames it over `fixed`.
// 0; -2 open failed; -3 short write (the old file stays).
int hs_write_replace(const char* fixed, const std::string& text);
// Removes the temporaries a write cut short left in the kinds' directories (names
// HS_TMP_PREFIX...".tmp"); nothing else. The number removed.
int hs_drop_temporaries();
// Path of kind k's file `name`.
std::string hs_kind_path(int kind, const char* name);
// Reads a whole file: 0, -1 open failed, -2 read failed.
int hs_read_whole(const char* fixed, std::string* out);
// Local time now.
rtc_time_t hs_now(void);
// Unit text of an AC point-table row / an energy row (GBK; empty when none).
const char* hs_ac_unit(uint8_t owner, uint8_t indexno);
const char* hs_dd_unit(uint8_t indexno);
bool hs_same_date(const rtc_time_t& a, const rtc_time_t& b);
