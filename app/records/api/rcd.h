// rcd.h — the fault recorder: a request from the protection, the automation or the
// maintenance tool records the sampled currents, voltages and the switch's digital
// inputs from 6 cycles before the request to the requested cycles after it, and
// writes a COMTRADE 1999 pair (.cfg and .dat, ASCII or BINARY). A switch recording
// is moved to "/app/COMTRADE/" (or kept in "/app/data/data/" behind links of the
// same name in field-operation mode), both names are announced to the telecontrol
// channels and the directory keeps 64 recordings; an all-channel recording
// (switch 6) stays in /tmp as "ALL_wave".
//
// Threads: requests come from the 5 ms protection task and the main loop
// (`rcd_start`, under `g_mutex`); "_rcd_thread" copies samples from the raw ring
// 480 dots behind the sampling; "_rcd_writefile_t" formats and writes the files.
// The slot ring `g_rcd` is handed on through each slot's `state` and the indices
// `rcd_head` / `rcd_tail` (atomics): the requester fills a free slot and sets 2;
// the collection thread alone moves 2 -> 3 -> 4 or 5; the writer alone moves
// 4 -> 6, 5 -> 7 and back to 0, advancing `rcd_tail`.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

constexpr int RCD_SLOT_NUM = 64;               // request slots; 63 may be open
constexpr uint32_t RCD_PRE_DOTS = 192;         // 6 cycles before the request
constexpr uint32_t RCD_DOTS_PER_CYCLE = 32;
constexpr int RCD_A_MAX = 64;                  // analog channels of a recording
constexpr int RCD_D_MAX = 64;                  // digital channels of a recording
constexpr int RCD_WAVE_NAME_NUM = 32;          // names of the maintenance listing
constexpr int RCD_WAVE_NAME_LEN = 40;

// Slot states.
constexpr int RCD_ST_FREE = 0, RCD_ST_REQUESTED = 2, RCD_ST_COLLECTING = 3, RCD_ST_COLLECTED = 4;

struct cfg_file_srr {
    char station_name[65];
    char rec_dev_id[65];
    char rev_year[5];
};
struct cfg_file_TT {
    int A, D;
};
struct cfg_file_TT_A {
    int An;
    char ch_id[65];
    char Ph[3];
    char Ccb[65];
    char Uu[33];
    float a, b, skew;
    int min, max;
    float primary, secondary;
    char ps[2];
};
struct cfg_file_TT_D {
    int Dn;
    char ch_id[65];
    char ph[3];
    char ccbm[65];
    int Y;
};
struct cfg_file_samp_info {
    int nrates;
    float samp;
    int endsamp;
};
struct cfg_file_date_info {
    char firsttime[27];
    char trigger_point_ime[27];
};
struct cfg_file_struct {
    cfg_file_srr srr;
    cfg_file_TT tt;
    cfg_file_TT_A tt_a[RCD_A_MAX];
    cfg_file_TT_D tt_d[RCD_D_MAX];
    float Lf;
    cfg_file_samp_info si;
    cfg_file_date_info date_i;
    char ft[7];
    char timemult[2];
    int tt_a_cnt;
    uint16_t tt_a_index[RCD_A_MAX];   // equipment AC row of each analog channel
    int tt_d_cnt;
    uint16_t tt_d_index[RCD_D_MAX];   // equipment DI row of each digital channel
    uint8_t chnl[RCD_A_MAX];          // raw-ring column of each analog channel
};
struct dat_file_struct {
    uint32_t n;            // row number, from 1
    uint32_t timestamp;    // microseconds
    int An, Dn;
};

struct rcd {
    uint32_t type, sw;
    uint32_t dt_begin, dt_cur, dt_end;   // decimated-sample counts; dt_end exclusive
    struct timespec ts_begin;            // local time of the first dot
    uint32_t f_index, f_offset;
    int f_handle;
    int fd_cfg, fd_dat;
    int new_waveno, reuslt, rcd_working;
    std::atomic<int> state;
    cfg_file_struct f_cfs;
    dat_file_struct f_dfs;
    int sw_chancnt, pub_cnt;
    char tmp_cfg[128], tmp_dat[128];
    uint8_t* pdat_mem;
    uint32_t pdat_mem_pos, pdat_mem_size;
    char* pcfg_mem;
    uint32_t pcfg_mem_pos, pcfg_mem_size;
    int* pAn;
    uint32_t pAn_size, pAn_no;
    uint8_t* pDn;
    uint32_t pDn_size, pDn_no;
    uint32_t samp_t;       // microseconds per row, truncated (display only)
    double samp;           // rows a second: row timestamps and the .cfg's samp
    int serial;            // serial of a switch recording's name
    int failed;            // a write failed: the pair is dropped
    int binary;            // data file form taken at set-up (1 BINARY, 0 ASCII), as its .cfg says
};

extern rcd g_rcd[RCD_SLOT_NUM];
extern std::atomic<uint8_t> rcd_head;          // writer: requesters, under g_mutex
extern std::atomic<uint8_t> rcd_tail;          // writer: "_rcd_writefile_t"
extern char wave_name[RCD_WAVE_NAME_NUM][RCD_WAVE_NAME_LEN];   // main loop
extern std::mutex g_mutex;

int rcd_init();
int rcd_exit();
// The recorder without its two threads: the slots and directories as rcd_init
// leaves them and g_rcd_init 1; the caller runs the passes (_rcd_thread_pass,
// _rcd_writefile_pass) itself. rcd_exit ends it.
int rcd_init_passive();

// 0 queued; -1 switch above 6; -2 recorder not running; -3 type above 9; -4 type
// disabled; -5 the switch has no analog channel; -6 the ring is full.
int rcd_start(int sw, int type, int cycles);
int rcd_check_ok(int sw);   // 1 once after a manual recording was written
// Lists "/app/COMTRADE/" into wave_name for the maintenance tool, leaving out
// what the transfer would not serve it (hf_file_served): the number of
// names (at most 32); -1 unreadable, -11 empty, -2 no memory, -3 short read,
// -4 listing longer than 1184 bytes.
int rcd_get_list_name();
void _rcd_get_waveno();

// One pass of each thread's work (the threads run them every 50 ms at most).
void _rcd_thread_pass();
void _rcd_writefile_pass();

// Pruning of "/app/COMTRADE/": when `listing` (its names) holds more than
// `above` entries, the recording with the lowest time in its name goes, its .cfg
// and its own .dat; names that are not recordings are never deleted. 1 when a
// recording was deleted, else 0. rcd_prune_dir lists the directory itself.
int rcd_prune_listing(const std::vector<std::string>& listing, int above);

int rcd_get_fifo_count(int head, int tail, int n);
