// hf_dir.h — directory and file access of the file services: listings of a
// directory as heap arrays of entries (name, size, local change time, and for the
// history directories and the recordings a file number), the length and sections
// of a numbered file, whole-file loads; and the history and line-loss directories
// made at start.
//
// Listings read the directory with system calls (no listing program, no shell):
// entries sorted bytewise by name, names beginning with "." left out, as `ls`
// lists them. A name longer than 63 bytes does not fit an entry and is not listed.
// Arrays and loaded buffers are heap memory that the caller frees (std::free).
//
// What a master may reach: check_dir_enable and hf_file_enable decide on the
// resolved path (links and ".." followed), so a request can list only
// "/app/COMTRADE/" and the history directories and load only regular files there
// or in "/app/data/data/" (where field-mode recordings stand behind their links).
// A file served is opened at its resolved path without following a link
// (O_NOFOLLOW) and judged by the opened descriptor: a regular file with a single
// link, owned by the terminal's user; a hard link (a second name of a key or of
// the secrets) is never served.
// The listings and loads taken from a master's request (hf_get_dir_file_n,
// hf_get_file_inf_n) apply them; the recorder and the history producers list
// their own directories without them.
//
// Any thread; no state of its own besides the file system.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "rt_time.h"

constexpr int HF_NAME_LEN = 64;                 // entry name field, 63 characters and the NUL
constexpr int HF_LIST_ALL_MAX = 256;            // entries of a recursive listing
constexpr int64_t HF_LOCAL_OFFSET_S = 28800;    // local time = system time + 8 h

constexpr const char* HF_DIR_HISTORY = "/app/HISTORY/";
constexpr const char* HF_DIR_SOE = "/app/HISTORY/SOE/";
constexpr const char* HF_DIR_CO = "/app/HISTORY/CO/";
constexpr const char* HF_DIR_EXV = "/app/HISTORY/EXV/";
constexpr const char* HF_DIR_FIXPT = "/app/HISTORY/FIXPT/";
constexpr const char* HF_DIR_FRZ = "/app/HISTORY/FRZ/";
constexpr const char* HF_DIR_FLOWREV = "/app/HISTORY/FLOWREV/";
constexpr const char* HF_DIR_ULOG = "/app/HISTORY/ULOG/";
constexpr const char* HF_DIR_COMTRADE = "/app/COMTRADE/";
constexpr const char* HF_DIR_DATA_DATA = "/app/data/data/";
constexpr const char* HF_DIR_HIS_DB_INFO = "/app/HIS_DB_INFO";
constexpr const char* HF_DIR_LINELOSS = "/app/LINELOSS/";
constexpr const char* HF_DEFAULT_DIR = "/app/data/";

// File numbers of the standard file transfer.
constexpr int HF_FILE_SOE = 20;
constexpr int HF_FILE_CO = 21;
constexpr int HF_FILE_FIXPT_BASE = 22, HF_FILE_FIXPT_MAX = 52;
constexpr int HF_FILE_EXV_BASE = 112, HF_FILE_EXV_MAX = 142;
constexpr int HF_FILE_FRZ_BASE = 143, HF_FILE_FRZ_MAX = 173;
constexpr int HF_FILE_FLOWREV = 174;
constexpr int HF_FILE_ULOG = 175;

// History kinds in the order of the history's file-name table.
constexpr int HF_KIND_SOE = 0, HF_KIND_CO = 1, HF_KIND_FIXPT = 2, HF_KIND_EXV = 3;
constexpr int HF_KIND_FRZ = 4, HF_KIND_FLOWREV = 5, HF_KIND_ULOG = 6;

// Entry of a numbered or filtered listing.
struct dir_file_struct {
    int file_name;                 // file number (not set in filtered listings)
    uint32_t file_size;            // bytes
    struct timespec file_time;     // local, 0 ns
    char name[HF_NAME_LEN];
};

// Entry of a plain listing.
struct dir_file_ext_struct {
    char file_name[HF_NAME_LEN];
    uint32_t file_size;
    struct timespec file_time;
};

// Plain listing of `dir` (ending with "/"). The array and *p_file_cnt, or null
// (count 0) for an empty or unreadable directory or when an entry cannot be
// examined ("%s:sys_newstat(%s) error\n"). `tmpfile` is not used (no listing file).
dir_file_ext_struct* hf_get_dir_file_ext(const char* dir, int* p_file_cnt, const char* tmpfile);

// Numbered listing of a history directory or of "/app/COMTRADE/" (one entry per
// recording: its serial as number, the .cfg name, both sizes added, the time of
// its name). SOE, CO, FLOWREV and ULOG give the current file only. Unknown
// directory: null.
dir_file_struct* hf_get_dir_file(const char* dir, int* p_file_cnt);

// Listing for the private file service (a master's request: confined): `dir`, or
// "/app/data/" when none is given; with `cf` non-zero only the entries whose
// local time t satisfies *ts <= t <= *te. `id` is not used. Null when refused,
// empty, unreadable or out of memory ("%s: rt_malloc error \n").
dir_file_struct* hf_get_dir_file_n(uint32_t id, const char* dir, int cf, const rtc_time_t* ts,
                                   const rtc_time_t* te, int* p_file_cnt);

// Length of numbered file `file_name` of `dir` and its sections in *partnum:
// SOE, CO, FLOWREV, ULOG, EXV one section; FIXPT and FRZ the CR LF pairs less 2
// (at least 0); COMTRADE both files of the recording, 2 sections. 0 unknown.
uint32_t hf_get_file_inf(const char* dir, int file_name, int* partnum);
uint32_t hf_get_max_minfile_len(int file_name, int* partnum);   // EXV
uint32_t hf_get_timedfile_len(int file_name, int* partnum);     // FIXPT
uint32_t hf_get_frzfile_len(int file_name, int* partnum);       // FRZ
uint32_t hf_get_wavefile_len(int file_name, int* partnum);      // COMTRADE

// Content of numbered file `file_name` (COMTRADE: part 1 the .cfg, 2 the .dat)
// and its length; null when not found.
uint8_t* hf_get_file_part(const char* dir, int file_name, int part, uint32_t* part_len);

// Whole file by path (a master's request: confined to hf_file_enable). *id = 0,
// *filelenth = size. Not terminated. Null on refusal or failure.
uint8_t* hf_get_file_inf_n(const char* file_name, uint32_t* id, uint32_t* filelenth);

// Whole file with a terminating zero; *p_file_len the size without it.
char* hf_get_file_content(const char* filename, uint32_t* p_file_len);

// One numbered entry for dir + file_name; a numbered listing from a plain one,
// numbers filename_base .. filename_max in listing order (entries beyond left out).
dir_file_struct* hf_gen_dfs(const char* dir, const char* file_name, int file_name_n);
dir_file_struct* hf_gen_dfs_ext(const char* dir, int* p_file_cnt, const char* tmpfile,
                                int filename_base, int filename_max);

// "YYYYMMDD_HHMMSS_mmm" (19 characters) to local seconds and nanoseconds, after
// printing it. 0, or -1 for a text of another form (*p_ts untouched).
int hf_str_to_ts(const char* p_strtime, struct timespec* p_ts);

// Recursive listing of the files below `dir`, at most 256, names relative to
// `dir` ("sub/name"); each level sorted as a plain listing, directories entered
// where they stand. Each file found prints "文件数为*p_file_cnt = %d\r\n".
dir_file_ext_struct* hf_get_dir_file_ext_all(const char* dir, int* p_file_cnt, const char* tmpfile);
// One level of it into p_dfs (room for 256): 0, or -1 when the level failed.
int hf_get_dir_file_ext_depth(const char* dir, int* p_file_cnt, const char* tmpfile,
                              dir_file_ext_struct* p_dfs);

int hf_init();     // history directories and "/app/HIS_DB_INFO": 0
int hf_exit();     // 0
int ll_init();     // line-loss directories and "/app/HIS_DB_INFO": 0
void testhf();     // prints the numbered listing of "/app/HISTORY/FIXPT/"

// 1 when `dir` resolves to "/app/COMTRADE/", "/app/HISTORY/" or one of its seven
// kind directories; else 0 (missing, elsewhere, escaping through ".." or a link).
int check_dir_enable(const char* dir);
// 1 when `path` resolves to a regular file directly in one of those directories or
// in "/app/data/data/"; else 0.
int hf_file_enable(const char* path);

// A recording's name "BAY<addr>_<serial>_<YYYYMMDD>_<HHMMSS>_<mmm>.cfg|.dat",
// read field by field.
struct hf_wave_name {
    int addr;                  // station address
    int serial;                // 0..9999
    struct timespec ts;        // local time of the name
    int is_cfg;                // 1 ".cfg", 0 ".dat"
    char stamp[20];            // "YYYYMMDD_HHMMSS_mmm", the name's time text
    char base[HF_NAME_LEN];    // the name without its extension
};
// 0, or -1 for a name of another form.
int hf_parse_wave_name(const char* name, hf_wave_name* out);

// Names of `dir` (sorted bytewise, dot-names left out), without examining them.
// 0, or -1 when the directory cannot be read.
int hf_dir_names(const char* dir, std::vector<std::string>* names);
