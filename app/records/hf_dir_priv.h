// hf_dir_priv.h — what the folder's own files share of hf_dir, beside its contract
// api/hf_dir.h: the declarations no other folder uses.
#pragma once
#include "api/hf_dir.h"

// Entry of a plain listing.
struct dir_file_ext_struct {
    char file_name[HF_NAME_LEN];
    uint32_t file_size;
    struct timespec file_time;
};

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

constexpr int HF_LIST_ALL_MAX = 256;            // entries of a recursive listing
constexpr int64_t HF_LOCAL_OFFSET_S = 28800;    // local time = system time + 8 h

constexpr const char* HF_DIR_HISTORY = "/app/HISTORY/";
constexpr const char* HF_DIR_FIXPT = "/app/HISTORY/FIXPT/";
constexpr const char* HF_DIR_FRZ = "/app/HISTORY/FRZ/";
constexpr const char* HF_DIR_FLOWREV = "/app/HISTORY/FLOWREV/";
constexpr const char* HF_DIR_ULOG = "/app/HISTORY/ULOG/";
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

// Plain listing of `dir` (ending with "/"). The array and *p_file_cnt, or null
// (count 0) for an empty or unreadable directory or when an entry cannot be
// examined ("%s:sys_newstat(%s) error\n"). `tmpfile` is not used (no listing file).
dir_file_ext_struct* hf_get_dir_file_ext(const char* dir, int* p_file_cnt, const char* tmpfile);

// hf_get_file_inf for the directory of one kind.
uint32_t hf_get_max_minfile_len(int file_name, int* partnum);   // EXV
uint32_t hf_get_timedfile_len(int file_name, int* partnum);     // FIXPT
uint32_t hf_get_frzfile_len(int file_name, int* partnum);       // FRZ
uint32_t hf_get_wavefile_len(int file_name, int* partnum);      // COMTRADE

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

int ll_init();     // line-loss directories and "/app/HIS_DB_INFO": 0
void testhf();     // prints the numbered listing of "/app/HISTORY/FIXPT/"

// 1 when `dir` resolves to "/app/COMTRADE/", "/app/HISTORY/" or one of its seven
// kind directories; else 0 (missing, elsewhere, escaping through ".." or a link).
int check_dir_enable(const char* dir);
// 1 when `path` resolves to a regular file directly in one of those directories or
// in "/app/data/data/"; else 0.
int hf_file_enable(const char* path);

// 0, or -1 for a name of another form.
int hf_parse_wave_name(const char* name, hf_wave_name* out);
