// rcd_priv.h — what the folder's own files share of rcd, beside its contract
// api/rcd.h: the declarations no other folder uses.
#pragma once
#include "api/rcd.h"
#include <condition_variable>

constexpr int RCD_SW_NUM = 6;                  // switches 0..5

constexpr int RCD_TYPE_NUM = 10;               // trigger types 0..9
constexpr int RCD_SW_ALL = 6;                  // all channels
constexpr uint32_t RCD_MAX_CYCLES = 1000;      // after the request
constexpr uint32_t RCD_BEHIND_DOTS = 480;      // the copy stays 300 ms behind the sampling
constexpr uint32_t RCD_OVERRUN_DOTS = 2040;    // the raw ring holds 2048 dots
constexpr int RCD_ROWS_PER_DOT = 4;            // raw rows per decimated dot
constexpr int64_t RCD_PRE_NS = 120000000;      // 120 ms: first dot before the trigger
constexpr uint32_t RCD_CFG_FILE_SIZE = 131072; // configuration text buffer
constexpr uint32_t RCD_DAT_BUF_SIZE = 4096;    // data row buffer
constexpr int RCD_ROWS_PER_WRITE = 8;
constexpr int RCD_PRUNE_ABOVE = 126;           // listing size above which the oldest pair goes
constexpr int RCD_DATA_DIR_MAX = 240;          // field mode: files kept in /app/data/data/
constexpr int RCD_WAVENO_MAX = 9999;
constexpr int RCD_LIST_MAX_BYTES = 1184;
constexpr int RCD_PERIOD_MS = 50;
constexpr double RCD_ROW_RATE = 6400.0;        // rows a second without frequency tracking
constexpr float RCD_SQRT2 = 1.4142f;

constexpr const char* RCD_TMP_DIR = "/tmp/";
constexpr const char* RCD_XDL_DIR = "/tmp/xdl_wave/";
constexpr const char* RCD_LIST_FILE = "/tmp/rcd_list.txt";
constexpr const char* RCD_ALL_CFG = "/tmp/ALL_wave.cfg";
constexpr const char* RCD_ALL_DAT = "/tmp/ALL_wave.dat";

// Slot states.
constexpr int RCD_ST_FAILED = 5, RCD_ST_WRITTEN = 6, RCD_ST_RELEASED = 7;

extern std::atomic<int> g_rcd_init;            // 1 once both threads run
extern std::atomic<int> g_new_waveno[RCD_SW_NUM];   // next serial per switch, 1..9999
extern std::atomic<int> rcd_sd_flag;           // a manual recording has been written
extern std::condition_variable g_cond;

// Removes from "/app/COMTRADE/" each half recording (a recording's .cfg without
// its .dat or the reverse: what a cut between the two moves or deletions of a pair
// leaves); names that are not recordings are never deleted. The number removed.
int rcd_drop_halves();

int _rcd_init_wave(int slot);
int _rcd_save(int slot);
int rcd_write_cfg(int slot);
int rcd_write_dat(int slot);
int rcd_write_dat_binary(int slot);
int rcd_write_dat_ascii(int slot);
int _rcd_save_to_flash(int slot);

// rcd_prune_listing over the listing of "/app/COMTRADE/", which it reads itself.
int rcd_prune_dir(int above);

void _rcd_soft_isr();
void wq_rcd();
// Copies src to dst whole (rt_file_write_new, 0644): 0, or -1 with its message
// (sys_newstat / sys_open / sys_read of src, sys_open / sys_write of dst); a
// failed copy leaves dst as it was.
int _rcd_file_cp(const char* src, const char* dst);
int rcd_get_sw_addr(int sw);
int rcd_get_pub_cnt(int sw);
// Reads a configuration text (terminated): A, D, the end sample N, and for each
// analog line (at most RCD_A_MAX; `kinds` holds that many) its kind: 0 a "U0"/"UZ"
// line; 1 an "I0"/"IZ" line, 2 with a '*', 11 / 12 the same with a '?'; -1 other.
// 0, or -1 with its message (too few lines, no counts, no A, no D, no N, A above
// RCD_A_MAX).
int rcd_get_A_D_N(const char* text, int* A, int* D, int* N, int* kinds);
