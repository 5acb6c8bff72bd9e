// hs_file_priv.h — what the folder's own files share of hs_file, beside its contract
// api/hs_file.h: the declarations no other folder uses.
#pragma once
#include "api/hs_file.h"
#include <string>

constexpr int HS_DATED_FILES = 31;                  // dated files kept per kind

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

constexpr const char* HS_ROOT_DIR = "/app/HISTORY/";
// Earlier builds rebuilt a history file through HS_TMP_PREFIX + <file> + HS_TMP_SUFFIX.
constexpr const char* HS_TMP_PREFIX = ".";
constexpr const char* HS_TMP_SUFFIX = ".tmp";
// Permission bits of a written history file: what the creating open's 0777 gave
// under the usual umask 022.
constexpr int HS_FILE_MODE = 0755;
constexpr const char* HS_DEV_NAME_DEFAULT = "TLN562";
constexpr int HS_TERMINAL_ID_LEN = 24;
constexpr int HS_FLOWREV_ENTRIES = 8;               // entries of one reverse-energy record
constexpr int HS_FLOWREV_READ_MAX = 256;

// {msg name, xml name} per kind in HS_KIND_* order.
extern const char* const history_file_name[HS_KIND_NUM][2];
extern const char* const history_file_dir[HS_KIND_NUM];

extern history_rcd_file event_rcd_file[2];          // SOE, CO
extern history_rcd_file flowrev_rcd_file, log_rcd_file;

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
// Writes `text` whole as `fixed` (rt_file_write_new: a fresh hidden name beside
// it, synced, renamed over it; HS_FILE_MODE). 0; -2 the file cannot be opened (no
// fresh name could be made, a directory at the name); -3 short write or failed
// sync, told once per file by rt_file_write_failed (the old file stays).
int hs_write_replace(const char* fixed, const std::string& text);
// 1 when `name` is a file the history writes in kind `kind`'s directory: the
// kind's name in either form, a dated kind's with eight digits in place of its
// eight 'X' ("fixpt20251231.msg"); 0 otherwise (also for a kind out of range).
int hs_is_kind_file(int kind, const char* name);
// Path of kind k's file `name`.
std::string hs_kind_path(int kind, const char* name);
// Reads a whole file: 0, -1 open failed, -2 read failed.
int hs_read_whole(const char* fixed, std::string* out);

// Unit text of an AC point-table row / an energy row (GBK; empty when none).
const char* hs_ac_unit(uint8_t owner, uint8_t indexno);
const char* hs_dd_unit(uint8_t indexno);
bool hs_same_date(const rtc_time_t& a, const rtc_time_t& b);
