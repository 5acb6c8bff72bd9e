// rcd.cpp — the fault recorder (see header).
#include "rcd_priv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "adc.h"
#include "brd_chan.h"
#include "cfg_shim.h"
#include "dido.h"
#include "equ.h"
#include "factor.h"
#include "fourier.h"
#include "hf_dir_priv.h"
#include "plat_clock.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "plc.h"
#include "records_hooks.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "rt_stat.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "soe_def.h"
#include "sw_obj.h"

// Records the sampled waveforms around a trigger and writes them as a COMTRADE pair, a .cfg and a
// .dat. rcd_start claims a slot of a ring, _rcd_thread_pass sets it up and copies samples out of
// the acquisition ring, and _rcd_writefile_pass writes the files, moves them to their directory
// and frees the slot. A slot's state says which side may touch it: it is stored with release after
// the other fields and loaded with acquire before them, so the slot contents need no lock.
// rcd_init runs both passes in threads of their own, while rcd_init_passive leaves calling them to
// others.
rcd g_rcd[RCD_SLOT_NUM];
// rcd_head is the slot the next request takes and rcd_tail the oldest one not yet freed. Equal
// values mean empty, so one slot always stays unused.
std::atomic<uint8_t> rcd_head{0};
std::atomic<uint8_t> rcd_tail{0};
std::atomic<int> g_rcd_init{0};
// The serial to try next, per switch; the final choice also skips numbers already in use.
std::atomic<int> g_new_waveno[RCD_SW_NUM] = {1, 1, 1, 1, 1, 1};
// Raised when a recording of type 0 has been written, taken down by rcd_check_ok.
std::atomic<int> rcd_sd_flag{0};
char wave_name[RCD_WAVE_NAME_NUM][RCD_WAVE_NAME_LEN];
// Guards g_wake and makes claiming a slot in rcd_start one step; it is not held while samples are
// copied or files written.
std::mutex g_mutex;
std::condition_variable g_cond;

namespace {

constexpr auto acq = std::memory_order_acquire;
constexpr auto rel = std::memory_order_release;
constexpr auto rlx = std::memory_order_relaxed;
constexpr uint16_t NO_ROW = 0xFFFF;
constexpr int RCD_STAT_COPY = 6;           // g_stat_other record of the copy time
constexpr float FREQ_TRACK_MIN = 45.0f, FREQ_TRACK_MAX = 55.0f;
// Two numbers of up to 10 digits with commas take 22 of the 24, an analog value such as "-32767,"
// takes 7 of its 8, a digital one 2, and CR LF the last 2.
constexpr int SETUP_ROW_MAX = 24 + RCD_A_MAX * 8 + RCD_D_MAX * 2 + 2;   // longest ASCII row

pthread_t g_tid_rcd, g_tid_write;
bool g_tid_rcd_run = false, g_tid_write_run = false;
std::atomic<int> g_exit_rcd{0};
std::atomic<int> g_exit_write{0};
// Remembers a signal that arrives while the thread is busy with a pass, which a bare notify would
// lose.
bool g_wake = false;                       // under g_mutex: a request was signalled

uint8_t next(uint8_t i) { return static_cast<uint8_t>((i + 1) % RCD_SLOT_NUM); }

// The configured AC row behind a map entry, or -1.
int ac_row(uint16_t entry)
{
    // Covers unused entries and rows beyond the configured count, so a result of 0 or more can
    // index g_equ_config_ac.
    if (entry == NO_ROW || g_equ_config == nullptr || entry >= g_equ_config->ac_num) return -1;
    return entry;
}

int own_ac_count(int sw)
{
    int n = 0;
    for (int k = 0; k < SW_CUR_CHN; ++k)
        if (ac_row(g_sw[sw].ac_cfg_index[k]) >= 0) ++n;
    return n;
}

int pub_ac_count()
{
    int n = 0;
    for (int k = 0; k < PUB_VOL_CHN; ++k)
        if (ac_row(g_sw_pub.ac_cfg_index[k]) >= 0) ++n;
    return n;
}

// The pointers are cleared after freeing, so a second call on the same slot does nothing.
void free_buffers(rcd& r)
{
    std::free(r.pcfg_mem);
    std::free(r.pdat_mem);
    std::free(r.pAn);
    std::free(r.pDn);
    r.pcfg_mem = nullptr;
    r.pdat_mem = nullptr;
    r.pAn = nullptr;
    r.pDn = nullptr;
}

void close_files(rcd& r)
{
    if (r.fd_cfg >= 0) rt_file_close(r.fd_cfg, 0);
    if (r.fd_dat >= 0) rt_file_close(r.fd_dat, 0);
    r.fd_cfg = -1;
    r.fd_dat = -1;
}

// Touches every slot without regard to its state, so the two threads must not be running.
void clear_slots()
{
    for (rcd& r : g_rcd) {
        close_files(r);
        free_buffers(r);
        r.state.store(RCD_ST_FREE, rlx);
    }
    rcd_head.store(0, rel);
    rcd_tail.store(0, rel);
}

void copy_text(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// A text field of the configuration may not hold the field separator.
void no_commas(char* s)
{
    // A line break would end the configuration line early, so it is blanked like the comma.
    for (; *s; ++s)
        if (*s == ',' || *s == '\r' || *s == '\n') *s = ' ';
}

// Phase of a switch channel name: "A"/"B"/"C" for IA/IB/IC; "I0" becomes "IZ..." with "Z".
void switch_phase(char* name, char* ph)
{
    // Works on the finished channel name and may change it: "I01", which is I0 of switch 1,
    // becomes "IZ1" with phase "Z".
    ph[0] = 0;
    if (std::strstr(name, "IA")) copy_text(ph, 3, "A");
    else if (std::strstr(name, "IB")) copy_text(ph, 3, "B");
    else if (std::strstr(name, "IC")) copy_text(ph, 3, "C");
    else if (char* p = std::strstr(name, "I0")) {
        p[1] = 'Z';
        copy_text(ph, 3, "Z");
    }
}

// Phase of a station channel name: "U0" becomes "UZ..." with "Z"; "US" none; a
// name of 4 or more characters its 2nd and 3rd; otherwise its 2nd.
void public_phase(char* name, char* ph)
{
    ph[0] = 0;
    const size_t len = std::strlen(name);
    if (char* p = std::strstr(name, "U0")) {
        p[1] = 'Z';
        copy_text(ph, 3, "Z");
    } else if (std::strstr(name, "US")) {
        // no phase
    } else if (len >= 4) {
        // "UAB1" gives "AB", while the shorter "UA1" falls to the next branch and gives "A".
        ph[0] = name[1];
        ph[1] = name[2];
        ph[2] = 0;
    } else if (len >= 2) {
        ph[0] = name[1];
        ph[1] = 0;
    }
}

// One analog channel from configuration row `row`, owned by switch `sw` (0-based)
// or the station (-1). false when its column cannot be read.
bool add_analog(cfg_file_struct& c, int row, int sw)
{
    if (c.tt_a_cnt >= RCD_A_MAX) return false;
    const equ_config_ac& ac = g_equ_config_ac[row];
    // The column of the sample row this input is stored in; _rcd_save later picks the value by it.
    const int col = equ_get_ac_channel(ac.slot, ac.index);
    if (col < 0 || col >= ADC_CH_NUM) return false;
    // Types count from 1 and index the descriptor tables as type - 1, so 0 has no descriptor.
    if (ac.type == 0) return false;
    cfg_file_TT_A& a = c.tt_a[c.tt_a_cnt];
    std::memset(&a, 0, sizeof a);
    a.An = c.tt_a_cnt + 1;
    const mea_desc* d = nullptr;
    if (sw >= 0) {
        if (ac.type > SW_CUR_CHN) return false;
        d = &g_sw_ac_desc[ac.type - 1];
        std::snprintf(a.ch_id, sizeof a.ch_id, "%s%d", d->name, sw + 1);
        switch_phase(a.ch_id, a.Ph);
    } else {
        if (ac.type > PUB_VOL_CHN) return false;
        d = &g_pub_ac_desc[ac.type - 1];
        copy_text(a.ch_id, sizeof a.ch_id, d->name);
        public_phase(a.ch_id, a.Ph);
    }
    no_commas(a.ch_id);
    copy_text(a.Uu, sizeof a.Uu, d->unit < UNIT_NUM ? g_unit[d->unit].name : "");
    no_commas(a.Uu);
    float fc = 1.0f;
    factor_e_c_get(ac.slot, ac.index, &fc);
    float k = factor_e_k(equ_get_ac_scale(ac.slot, ac.index));
    // Written as a negated comparison so that a NaN is caught as well as zero and negative gains.
    if (!(k > 0.0f)) k = 1.0f;   // a range without a gain: counts are shown as they are
    // The multiplier that turns a stored count into a value. With fc 1, k 100 and RCD_SQRT2 taken
    // as 1.414, one count is 0.01414.
    a.a = fc / k * RCD_SQRT2;
    a.b = 0.0f;
    a.skew = 0.0f;
    // The same limits stored_value clamps to, so the header and the data agree.
    a.min = -32767;
    a.max = 32767;
    a.primary = static_cast<float>(sw_get_chnl_ps(row, 1));
    a.secondary = static_cast<float>(sw_get_chnl_ps(row, 0));
    // "S" declares the scaled values as secondary ones; a reader gets primary values from the two
    // ratio fields above.
    copy_text(a.ps, sizeof a.ps, "S");
    c.tt_a_index[c.tt_a_cnt] = static_cast<uint16_t>(row);
    c.chnl[c.tt_a_cnt] = static_cast<uint8_t>(col);
    // Counted only at the end, so a row refused earlier leaves no gap and the next one reuses the
    // place.
    ++c.tt_a_cnt;
    return true;
}

// Picks the digital inputs owned by one switch, whose owner field counts from 1. Channels beyond
// RCD_D_MAX are left out. Recordings of all switches do not come here and carry no digital
// channels.
void setup_digital(cfg_file_struct& c, int sw)
{
    if (g_equ_config == nullptr) return;
    for (uint32_t i = 0; i < g_equ_config->di_num && c.tt_d_cnt < RCD_D_MAX; ++i) {
        const struct equ_config_di& di = g_equ_config_di[i];
        if (di.type == 0 || di.owner != sw + 1 || di.type > SW_DI_NUM) continue;
        cfg_file_TT_D& d = c.tt_d[c.tt_d_cnt];
        std::memset(&d, 0, sizeof d);
        d.Dn = c.tt_d_cnt + 1;
        std::snprintf(d.ch_id, sizeof d.ch_id, "开关%d %s", sw + 1, g_sw_di_name[di.type - 1]);
        no_commas(d.ch_id);
        d.Y = 0;
        c.tt_d_index[c.tt_d_cnt] = static_cast<uint16_t>(i);
        ++c.tt_d_cnt;
    }
}

// Rows a second: 128 x the tracked frequency while the co-processor tracks it,
// else the fixed 6400.
double row_rate()
{
    const TSET* s = runset_acquire();
    const int track = s->bTT_FREQ;
    runset_release(s);
    if (!track) return RCD_ROW_RATE;
    // A tracked 50.02 Hz gives 128 * 50.02 = 6402.56 rows a second. A reading outside 45 to 55 is
    // not used and the fixed rate stands in.
    const float f = freq_get(0);
    if (f >= FREQ_TRACK_MIN && f <= FREQ_TRACK_MAX) return 128.0 * f;
    return RCD_ROW_RATE;
}

void station_line(cfg_file_struct& c)
{
    char maker[32] = {}, model[32] = {};
    const auto fixed_arg = g_records_hooks.fixed_arg;
    // A missing hook or a non-zero result leaves that part of the station name empty and the
    // recording goes on.
    if (!fixed_arg || fixed_arg(2, maker, sizeof maker) != 0) maker[0] = 0;
    if (!fixed_arg || fixed_arg(7, model, sizeof model) != 0) model[0] = 0;
    std::snprintf(c.srr.station_name, sizeof c.srr.station_name, "%s %s", maker, model);
    no_commas(c.srr.station_name);
    copy_text(c.srr.rec_dev_id, sizeof c.srr.rec_dev_id, "001");
    // Names the revision of the standard the files follow, which is the one whose configuration
    // ends with a time multiplier line.
    copy_text(c.srr.rev_year, sizeof c.srr.rev_year, "1999");
}

void date_text(char* out, size_t size, struct timespec ts)
{
    rtc_time_t t{};
    timespec_to_rtc(ts, &t, 0);
    char text[64];
    // The ms field counts milliseconds within the minute, so 12345 prints as 12.345000: 12 seconds
    // and 345 * 1000 microseconds.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d,%02d:%02d:%02d.%06d", t.day, t.month, t.year + RTC_YEAR_BASE,
                  t.hour, t.min, t.ms / 1000, (t.ms % 1000) * 1000);
    copy_text(out, size, text);
}

// Adds a signed offset, which rcd_start uses to step back to the first sample. 10.020 s less 50 ms
// gives 9.970 s.
struct timespec add_ns(struct timespec t, int64_t ns)
{
    int64_t v = static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec + ns;
    struct timespec r{};
    r.tv_sec = static_cast<time_t>(v / 1000000000LL);
    r.tv_nsec = static_cast<long>(v % 1000000000LL);
    // Division rounds toward zero, so a negative total leaves a negative remainder; a borrowed
    // second brings tv_nsec back into its range.
    if (r.tv_nsec < 0) {
        r.tv_nsec += 1000000000L;
        --r.tv_sec;
    }
    return r;
}

std::string base_of(const char* path)
{
    const char* s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

// Serials of the station's recordings that exist (in /tmp, "/app/COMTRADE/" and
// "/app/data/data/") or are being made in another slot.
std::set<int> serials_in_use(int self)
{
    std::set<int> used;
    const int addr = tRunPara.byAddr;
    for (const char* dir : {RCD_TMP_DIR, HF_DIR_COMTRADE, HF_DIR_DATA_DATA}) {
        std::vector<std::string> names;
        if (hf_dir_names(dir, &names) != 0) continue;
        for (const std::string& n : names) {
            hf_wave_name w{};
            if (hf_parse_wave_name(n.c_str(), &w) == 0 && w.addr == addr) used.insert(w.serial);
        }
    }
    for (int i = 0; i < RCD_SLOT_NUM; ++i) {
        if (i == self) continue;
        // A slot only requested has no serial yet. One being collected or waiting to be written
        // has a serial but maybe no file, so the directories alone would miss it.
        const int st = g_rcd[i].state.load(acq);
        if ((st == RCD_ST_COLLECTING || st == RCD_ST_COLLECTED) && g_rcd[i].sw < RCD_SW_ALL)
            used.insert(g_rcd[i].serial);
    }
    return used;
}

// Keeps serials in 1 to RCD_WAVENO_MAX. With a maximum of 9999, 10000 becomes 0 and then 1.
int wrap_serial(int v)
{
    v %= RCD_WAVENO_MAX + 1;
    return v <= 0 ? 1 : v;
}

// A row of the data file into the row buffer: -1 when it does not fit.
int put_row(rcd& r, const void* p, size_t n)
{
    // Nothing is copied when the row does not fit, so the buffer holds whole rows only.
    if (r.pdat_mem_pos + n > r.pdat_mem_size) return -1;
    std::memcpy(r.pdat_mem + r.pdat_mem_pos, p, n);
    r.pdat_mem_pos += static_cast<uint32_t>(n);
    return 0;
}

int16_t stored_value(int v)
{
    // -32768 marks a missing value in BINARY files; the range is -32767..32767.
    if (v < -32767) return -32767;
    if (v > 32767) return 32767;
    return static_cast<int16_t>(v);
}

// Writes the row buffer out: 0, or -1 on a short write.
int _rcd_write_buf_to_file(rcd& r)
{
    // An empty buffer is a success, which lets write_files call this after the last row without
    // checking for a remainder.
    if (r.pdat_mem_pos == 0) return 0;
    const int w = rt_file_write(r.fd_dat, r.pdat_mem, r.pdat_mem_pos, nullptr);
    if (w != static_cast<int>(r.pdat_mem_pos)) {
        rt_printf("%s: sys_write(%d)=%d error\r\n", "_rcd_write_buf_to_file", static_cast<int>(r.pdat_mem_pos), w);
        r.pdat_mem_pos = 0;
        return -1;
    }
    r.pdat_mem_pos = 0;
    return 0;
}

// Opens the file one half of the pair is written into: a fresh hidden file
// beside its name `path` (rt_file_fresh), so nothing standing at either name
// is written through and the name itself receives only the whole file
// (commit_files). A directory standing at the name is a file that cannot be
// opened. The descriptor, or -1 with its message.
int open_file(const char* fn, const char* path, RtFileFresh* fresh)
{
    struct stat st{};
    int fd = -1;
    // lstat does not follow a link, so a link that points to a directory is not mistaken for one.
    if (::lstat(plat_path_str(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fd = rt_file_fresh(path, 0644, fresh);
    if (fd < 0) rt_printf("%s:sys_open(%s) error\n", fn, path);
    return fd;
}

void drop_files(rcd& r)
{
    rt_file_del(r.tmp_cfg);
    rt_file_del(r.tmp_dat);
}

// The pair written whole into its fresh files: each synced and renamed to its
// name, the .dat first and the .cfg, which makes the recording, last. 0, or -1
// (the fresh files removed; the caller drops the pair).
int commit_files(rcd& r, RtFileFresh& cfg, RtFileFresh& dat)
{
    r.fd_cfg = -1;   // the descriptors are the fresh files' to close
    r.fd_dat = -1;
    // The .dat is put in place first. If it fails the .cfg is given up too; if the .cfg fails
    // afterwards, the caller removes the .dat already standing.
    int e = rt_file_commit(&dat, false);
    if (e != 0) {
        rt_file_abandon(&cfg);   // no recording without its .dat
        rt_file_write_failed(r.tmp_dat, -e);
        return -1;
    }
    e = rt_file_commit(&cfg, false);
    if (e == 0) return 0;
    rt_file_write_failed(r.tmp_cfg, -e);
    return -1;
}

// Writes the pair of a collected slot; 0, or -1 (files dropped).
int write_files(int slot)
{
    rcd& r = g_rcd[slot];
    r.failed = 0;
    RtFileFresh cfg, dat;
    r.fd_cfg = open_file("_rcd_open_cfg_wave", r.tmp_cfg, &cfg);
    // The .dat is not tried when the .cfg could not be opened.
    r.fd_dat = r.fd_cfg >= 0 ? open_file("_rcd_open_dat_wave", r.tmp_dat, &dat) : -1;
    // The one way out for a failed pair: gives up both fresh files and deletes whatever already
    // stands under the final names.
    auto drop = [&] {
        r.fd_cfg = -1;
        r.fd_dat = -1;
        rt_file_abandon(&cfg);
        rt_file_abandon(&dat);
        drop_files(r);
        return -1;
    };
    if (r.fd_cfg < 0 || r.fd_dat < 0) {
        rt_printf("创建录波文件失败\r\n");
        return drop();
    }
    if (rcd_write_cfg(slot) != 0) r.failed = 1;
    const int A = r.f_cfs.tt_a_cnt, D = r.f_cfs.tt_d_cnt;
    const uint32_t rows = static_cast<uint32_t>(r.f_cfs.si.endsamp);
    // The longest row one step can add. For binary with 8 analog and 10 digital channels it is 8 +
    // 16 + 2 = 26 bytes.
    const uint32_t row_max = r.binary ? 8u + 2u * A + 2u * ((D + 15) / 16) : static_cast<uint32_t>(SETUP_ROW_MAX);
    std::memset(&r.f_dfs, 0, sizeof r.f_dfs);
    // _rcd_save used these counters as write positions; from here they are read positions, so they
    // go back to the first sample.
    r.pAn_no = 0;
    r.pDn_no = 0;
    r.pdat_mem_pos = 0;
    for (uint32_t i = 0; i < rows && !r.failed; ++i) {
        if (rcd_write_dat(slot) != 0) r.failed = 1;
        // Writes out after a fixed number of rows, or sooner when the next row might not fit, so
        // put_row has room for every row.
        if ((i + 1) % RCD_ROWS_PER_WRITE == 0 || r.pdat_mem_pos + row_max > r.pdat_mem_size)
            if (_rcd_write_buf_to_file(r) != 0) r.failed = 1;
    }
    if (!r.failed && _rcd_write_buf_to_file(r) != 0) r.failed = 1;
    if (r.failed || commit_files(r, cfg, dat) != 0) return drop();
    return 0;
}

void* rcd_thread(void*)
{
    plat_thread_set_name("_rcd_thread");
    while (!g_exit_rcd.load(acq)) {
        {
            std::unique_lock<std::mutex> lk(g_mutex);
            // condition_variable waits on the steady (monotonic) clock.
            g_cond.wait_for(lk, std::chrono::milliseconds(RCD_PERIOD_MS),
                            [] { return g_wake || g_exit_rcd.load(acq) != 0; });
            g_wake = false;
        }
        if (g_exit_rcd.load(acq)) break;
        _rcd_thread_pass();
    }
    return nullptr;
}

// Runs apart from the copying thread, so a slow file write does not hold up _rcd_save, which has
// to keep ahead of the sample ring being overwritten.
void* rcd_writefile_thread(void*)
{
    plat_thread_set_name("_rcd_writefile_t");
    while (!g_exit_write.load(acq)) {
        _rcd_writefile_pass();
        plat_sleep_us(RCD_PERIOD_MS * 1000);
    }
    return nullptr;
}

void stop_threads()
{
    // Both flags are raised before the wake-up, so the copying thread finds its flag set and
    // leaves at once. The writing thread notices after its sleep, and a pass under way is finished
    // first.
    g_exit_rcd.store(1, rel);
    g_exit_write.store(1, rel);
    wq_rcd();
    if (g_tid_rcd_run) pthread_join(g_tid_rcd, nullptr);
    if (g_tid_write_run) pthread_join(g_tid_write, nullptr);
    g_tid_rcd_run = g_tid_write_run = false;
}

void make_dirs()
{
    rt_file_mkdir(HF_DIR_COMTRADE);
    rt_file_mkdir(RCD_XDL_DIR);
    rt_file_mkdir(HF_DIR_DATA_DATA);
}

}  // namespace

// The second modulo turns a negative difference positive: head 1, tail 6 and n 8 give -5, then 3.
int rcd_get_fifo_count(int head, int tail, int n) { return n > 0 ? ((head - tail) % n + n) % n : 0; }

void wq_rcd()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_wake = true;
    g_cond.notify_one();
}

void _rcd_soft_isr() { wq_rcd(); }

// Deletes recordings in the main directory that have only one of their two files and returns how
// many. A pair being moved in looks the same for a moment, so this must not run beside the writing
// pass.
int rcd_drop_halves()
{
    std::vector<std::string> names;
    if (hf_dir_names(HF_DIR_COMTRADE, &names) != 0) return 0;
    std::map<std::string, int> halves;   // name without extension -> 1 .cfg, 2 .dat
    for (const std::string& n : names) {
        hf_wave_name w{};
        if (hf_parse_wave_name(n.c_str(), &w) != 0) continue;   // not a recording: never deleted
        halves[w.base] |= w.is_cfg ? 1 : 2;
    }
    int dropped = 0;
    const std::string com = HF_DIR_COMTRADE;
    for (const auto& [base, have] : halves) {
        // Bits 1 and 2 together, that is both files present.
        if (have == 3) continue;
        // Removes the one half that exists, chosen by the bit that was found.
        rt_file_del((com + base + (have == 1 ? ".cfg" : ".dat")).c_str());
        ++dropped;
    }
    return dropped;
}

namespace {

// What every start does first: a recorder already running stopped, the slots
// cleared, the directories made, the temporaries of copies and moves a cut
// stopped and recordings left half-written dropped, the next
// wave number read back and the manual-recording flag cleared.
void start_over()
{
    // Running threads have to be gone before clear_slots frees the buffers they use.
    if (g_rcd_init.load(acq) || g_tid_rcd_run || g_tid_write_run) rcd_exit();
    clear_slots();
    make_dirs();
    // What a cut left of a copy or a move into the recordings' directories.
    rt_file_drop_temps(HF_DIR_COMTRADE);
    rt_file_drop_temps(HF_DIR_DATA_DATA);
    // Done before the wave number is read back, so the serial of a dropped half is not counted.
    rcd_drop_halves();
    _rcd_get_waveno();
    rcd_sd_flag.store(0, rlx);
}

}  // namespace

// Accepts requests without starting threads; they progress only when someone calls the two pass
// functions.
int rcd_init_passive()
{
    start_over();
    g_rcd_init.store(1, rel);
    return 0;
}

int rcd_init()
{
    start_over();
    // stop_threads leaves both exit flags raised, and new threads would end at once if they were
    // not lowered here.
    g_exit_rcd.store(0, rel);
    g_exit_write.store(0, rel);
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_wake = false;
    }
    PLAT_THREAD_ATTR a{"_rcd_thread", SCHED_OTHER, 0, -1, false};
    int ret = plat_thread_create(&g_tid_rcd, &a, rcd_thread, nullptr);
    if (ret != 0) {
        rt_printf("ret = %d, err = %s\r\n", ret, std::strerror(ret));
        return ret;
    }
    g_tid_rcd_run = true;
    PLAT_THREAD_ATTR b{"_rcd_writefile_t", SCHED_OTHER, 0, -1, false};
    ret = plat_thread_create(&g_tid_write, &b, rcd_writefile_thread, nullptr);
    if (ret != 0) {
        rt_printf("ret = %d, err = %s\r\n", ret, std::strerror(ret));
        // Ends the copying thread already started, so a failed start leaves none behind.
        stop_threads();
        return ret;
    }
    g_tid_write_run = true;
    // Set last: until then rcd_start answers -2 and no slot is filled.
    g_rcd_init.store(1, rel);
    return 0;
}

int rcd_exit()
{
    // Lowered first, so later requests are refused while the threads finish; the slots are cleared
    // only after both have been joined.
    g_rcd_init.store(0, rel);
    stop_threads();
    clear_slots();
    return 0;
}

// Claims a slot and notes which samples it wants; the copying is left to the passes. sw equal to
// RCD_SW_ALL asks for one recording of all switches. Negative results: -1 switch, -2 not started,
// -3 type, -4 type disabled, -5 no analog channel, -6 ring full.
int rcd_start(int sw, int type, int cycles)
{
    if (sw < 0 || sw > RCD_SW_ALL) return -1;
    if (!g_rcd_init.load(acq)) return -2;
    if (type < 0 || type >= RCD_TYPE_NUM) return -3;
    if (!g_rcd_type_enable[type]) return -4;
    int ac = 0;
    if (sw < RCD_SW_ALL) {
        ac = own_ac_count(sw);
    } else {
        ac = pub_ac_count();
        for (int s = 0; s < RCD_SW_NUM; ++s) ac += own_ac_count(s);
    }
    if (ac == 0) {
        rt_printf("开关%02d没有配置模拟量!\r\n", sw);
        return -5;
    }
    // Cycles wanted after the trigger; a negative request becomes 0 and a large one the maximum.
    const uint32_t after = static_cast<uint32_t>(std::clamp(cycles, 0, static_cast<int>(RCD_MAX_CYCLES)));
    std::unique_lock<std::mutex> lk(g_mutex);
    const uint8_t h = rcd_head.load(rlx);
    // Claiming this slot would make head equal tail, which means empty.
    if (next(h) == rcd_tail.load(acq)) {
        lk.unlock();
        rt_printf("录波缓存已满(sw=%02d,type=%d)!\r\n", sw, type);
        return -6;
    }
    rcd& r = g_rcd[h];
    // The newest stored dot is k - 1; its stamp is complete once the count shows it.
    const uint32_t k = static_cast<uint32_t>(g_adc_dots_count.load(acq));
    const struct timespec t = ts_adc_dots[(k - 1) % ADC_DOTS_RING];
    r.type = static_cast<uint32_t>(type);
    r.sw = static_cast<uint32_t>(sw);
    // Dot numbers run freely in 32 bits and may wrap. If the pre-trigger part were 64 dots and a
    // cycle 32, k = 1000 with 2 cycles would cover dots 936 up to, but not including, 1064.
    r.dt_begin = r.dt_cur = k - RCD_PRE_DOTS;
    r.dt_end = k + after * RCD_DOTS_PER_CYCLE;
    r.ts_begin = add_ns(t, -RCD_PRE_NS);
    r.fd_cfg = r.fd_dat = -1;
    // The fields above must be complete before the state, and the state before the new head, since
    // the copying pass may pick up the slot as soon as it sees the head.
    r.state.store(RCD_ST_REQUESTED, rel);
    rcd_head.store(next(h), rel);
    g_wake = true;
    g_cond.notify_one();
    return 0;
}

// Prepares a claimed slot: channel lists, rate, times, file names and buffers. A return of -1 may
// leave buffers behind, which the writing pass frees once the slot is marked failed.
int _rcd_init_wave(int slot)
{
    rcd& r = g_rcd[slot];
    cfg_file_struct& c = r.f_cfs;
    std::memset(&c, 0, sizeof c);
    free_buffers(r);
    r.fd_cfg = r.fd_dat = -1;
    const int sw = static_cast<int>(r.sw);
    if (g_equ_config == nullptr) return -1;
    // Channels: the station's, then the switch's own (or every switch's).
    for (int k = 0; k < PUB_VOL_CHN; ++k) {
        const int row = ac_row(g_sw_pub.ac_cfg_index[k]);
        if (row >= 0) add_analog(c, row, -1);
    }
    // Taken between the two loops, so it counts station channels only; the switch's count is the
    // rest.
    r.pub_cnt = c.tt_a_cnt;
    for (int s = (sw < RCD_SW_ALL ? sw : 0); s < (sw < RCD_SW_ALL ? sw + 1 : RCD_SW_NUM); ++s)
        for (int k = 0; k < SW_CUR_CHN; ++k) {
            const int row = ac_row(g_sw[s].ac_cfg_index[k]);
            if (row >= 0) add_analog(c, row, s);
        }
    r.sw_chancnt = c.tt_a_cnt - r.pub_cnt;
    if (sw < RCD_SW_ALL) {
        // rcd_start counted configured rows, but add_analog may still refuse them, so the check is
        // made again on what was really added.
        if (r.sw_chancnt == 0) return -1;
        setup_digital(c, sw);
        c.Lf = g_freq;
    } else {
        if (c.tt_a_cnt == 0) return -1;
        const float f = freq_get(0);
        c.Lf = (f >= FREQ_TRACK_MIN && f <= FREQ_TRACK_MAX) ? f : g_freq;
    }
    c.tt.A = c.tt_a_cnt;
    c.tt.D = c.tt_d_cnt;
    station_line(c);
    r.samp = row_rate();
    r.samp_t = static_cast<uint32_t>(1000000.0 / r.samp);
    c.si.nrates = 1;
    c.si.samp = static_cast<float>(r.samp);
    // Fixes the row count in advance; the buffers are sized from it and the header announces it.
    const uint32_t rows = (r.dt_end - r.dt_begin) * RCD_ROWS_PER_DOT;
    c.si.endsamp = static_cast<int>(rows);
    // ts_begin lies RCD_PRE_NS before the trigger, so adding it back gives the trigger time.
    const struct timespec trig = add_ns(r.ts_begin, RCD_PRE_NS);
    date_text(c.date_i.firsttime, sizeof c.date_i.firsttime, r.ts_begin);
    date_text(c.date_i.trigger_point_ime, sizeof c.date_i.trigger_point_ime, trig);
    // Read once here, so a change of the setting during a recording cannot mix the two formats.
    r.binary = g_wave_filetype ? 1 : 0;
    copy_text(c.ft, sizeof c.ft, r.binary ? "BINARY" : "ASCII");
    copy_text(c.timemult, sizeof c.timemult, "1");

    // Names: a switch recording takes its switch's next serial that no file and
    // no other open recording of the station uses.
    if (sw < RCD_SW_ALL) {
        const std::set<int> used = serials_in_use(slot);
        int serial = wrap_serial(g_new_waveno[sw].load(rlx));
        // Tries at most RCD_WAVENO_MAX steps, so the search ends even if every number is taken.
        for (int n = 0; n < RCD_WAVENO_MAX && used.count(serial); ++n) serial = wrap_serial(serial + 1);
        rtc_time_t t{};
        timespec_to_rtc(trig, &t, 0);
        char stem[96];
        std::snprintf(stem, sizeof stem, "/tmp/BAY%02d_%04d_%04d%02d%02d_%02d%02d%02d_%03d", tRunPara.byAddr, serial,
                      t.year + RTC_YEAR_BASE, t.month, t.day, t.hour, t.min, t.ms / 1000, t.ms % 1000);
        std::snprintf(r.tmp_cfg, sizeof r.tmp_cfg, "%s.cfg", stem);
        std::snprintf(r.tmp_dat, sizeof r.tmp_dat, "%s.dat", stem);
        r.serial = serial;
        // Moves past the number taken, so the same switch does not try it first again.
        g_new_waveno[sw].store(wrap_serial(serial + 1), rlx);
    } else {
        // A recording of all switches reuses the same two names, so a new one replaces the last,
        // and it takes no serial.
        copy_text(r.tmp_cfg, sizeof r.tmp_cfg, RCD_ALL_CFG);
        copy_text(r.tmp_dat, sizeof r.tmp_dat, RCD_ALL_DAT);
        r.serial = 0;
    }

    r.pcfg_mem = static_cast<char*>(std::malloc(RCD_CFG_FILE_SIZE));
    if (r.pcfg_mem == nullptr) {
        rt_printf("%s: rt_malloc(RCD_CFG_FILE_SIZE) error\r\n", "_rcd_init_wave");
        return -1;
    }
    r.pcfg_mem_size = RCD_CFG_FILE_SIZE;
    r.pcfg_mem_pos = 0;
    r.pdat_mem = static_cast<uint8_t*>(std::malloc(RCD_DAT_BUF_SIZE));
    if (r.pdat_mem == nullptr) {
        rt_printf("%s: rt_malloc(%d) error\r\n", "_rcd_init_wave", static_cast<int>(RCD_DAT_BUF_SIZE));
        free_buffers(r);
        return -1;
    }
    r.pdat_mem_size = RCD_DAT_BUF_SIZE;
    r.pdat_mem_pos = 0;
    r.pAn_size = rows * static_cast<uint32_t>(c.tt_a_cnt);
    // Asks for at least one element, because malloc(0) may return null and would look like a lack
    // of memory. The digital buffer below needs this when no inputs are configured.
    r.pAn = static_cast<int*>(std::malloc(sizeof(int) * (r.pAn_size ? r.pAn_size : 1)));
    if (r.pAn == nullptr) {
        rt_printf("%s: rt_malloc(pAn) error\r\n", "_rcd_init_wave");
        free_buffers(r);
        return -1;
    }
    r.pDn_size = rows * static_cast<uint32_t>(c.tt_d_cnt);
    r.pDn = static_cast<uint8_t*>(std::malloc(r.pDn_size ? r.pDn_size : 1));
    if (r.pDn == nullptr) {
        rt_printf("%s: rt_malloc(pDn) error\r\n", "_rcd_init_wave");
        free_buffers(r);
        return -1;
    }
    r.pAn_no = r.pDn_no = 0;
    std::memset(&r.f_dfs, 0, sizeof r.f_dfs);
    return 0;
}

// Copies the samples that have become available since the last pass and stops at dt_end. Called
// again and again until dt_cur reaches it; -1 abandons the recording.
int _rcd_save(int slot)
{
    rcd& r = g_rcd[slot];
    const int64_t t0 = plat_clock_monotonic_ns();
    if (g_adc_dots_rec == nullptr) return -1;   // the sampling never started: nothing to copy
    const uint32_t k = static_cast<uint32_t>(g_adc_dots_count.load(acq));
    // The unsigned difference stays right when the dot counter wraps. Too far behind, the oldest
    // wanted rows may already have been overwritten in the ring.
    if (k - r.dt_cur > RCD_OVERRUN_DOTS) {
        rt_printf("_rcd_save overrun(%d):g_adc_dots_count=%d,dt_begin=%d,dt_cur=%d,dt_end=%d.\r\n", slot,
                  static_cast<int>(k), static_cast<int>(r.dt_begin), static_cast<int>(r.dt_cur),
                  static_cast<int>(r.dt_end));
        close_files(r);
        return -1;
    }
    // Stays RCD_BEHIND_DOTS behind the newest dot, so the latest ones are left for a later pass.
    const uint32_t limit = k - RCD_BEHIND_DOTS;
    uint32_t end = r.dt_end;
    // Compares by signed difference, because plain less-than would go wrong across a counter wrap.
    if (static_cast<int32_t>(limit - end) < 0) end = limit;
    const int A = r.f_cfs.tt_a_cnt, D = r.f_cfs.tt_d_cnt;
    for (uint32_t d = r.dt_cur; static_cast<int32_t>(end - d) > 0; ++d) {
        for (int q = 0; q < RCD_ROWS_PER_DOT; ++q) {
            // Running row number of the acquisition. With 4 rows a dot, dot 10 would cover rows 40
            // to 43; the ring index is taken from it below.
            const uint32_t raw = d * RCD_ROWS_PER_DOT + static_cast<uint32_t>(q);
            // Checked for the whole row before any of it is copied, so neither buffer is overrun.
            if (r.pAn_no + static_cast<uint32_t>(A) > r.pAn_size || r.pDn_no + static_cast<uint32_t>(D) > r.pDn_size)
                return -1;
            const int16_t* row = g_adc_dots_rec[raw % ADC_REC_RING];
            for (int a = 0; a < A; ++a) r.pAn[r.pAn_no++] = row[r.f_cfs.chnl[a]];
            for (int j = 0; j < D; ++j) {
                const struct equ_config_di& di = g_equ_config_di[r.f_cfs.tt_d_index[j]];
                // Asks for the input's state at this very row rather than now, which keeps the
                // digital channels in step with the analog ones.
                r.pDn[r.pDn_no++] = static_cast<uint8_t>(dido_di_is_on_ts(di.slot, di.index, raw) ? 1 : 0);
            }
        }
        // Advanced dot by dot, so the next pass goes on exactly where this one ended.
        r.dt_cur = d + 1;
    }
    rt_stat_update(&g_stat_other[RCD_STAT_COPY], static_cast<uint64_t>((plat_clock_monotonic_ns() - t0) / 1000));
    return 0;
}

int rcd_write_cfg(int slot)
{
    rcd& r = g_rcd[slot];
    if (r.pcfg_mem == nullptr || r.pcfg_mem_pos > r.pcfg_mem_size) return -1;
    const cfg_file_struct& c = r.f_cfs;
    char* b = r.pcfg_mem;
    size_t n = 0;
    const size_t cap = r.pcfg_mem_size;
    auto put = [&](const char* fmt, auto... args) {
        // Once the buffer is full n stays at cap and later lines are skipped; the test after the
        // last line then reports the failure instead of writing a cut header.
        if (n >= cap) return;
        const int w = std::snprintf(b + n, cap - n, fmt, args...);
        if (w > 0) n = std::min(cap, n + static_cast<size_t>(w));
    };
    put("%s,%s,%s\r\n", c.srr.station_name, c.srr.rec_dev_id, c.srr.rev_year);
    // Total, analog and digital counts, for example "10,8A,2D". rcd_get_A_D_N reads this line
    // back.
    put("%d,%dA,%dD\r\n", c.tt.A + c.tt.D, c.tt.A, c.tt.D);
    for (int i = 0; i < c.tt_a_cnt; ++i) {
        const cfg_file_TT_A& a = c.tt_a[i];
        put("%d,%s,%s,%s,%s,%f,%f,%f,%d,%d,%f,%f,%s\r\n", a.An, a.ch_id, a.Ph, a.Ccb, a.Uu,
            static_cast<double>(a.a), static_cast<double>(a.b), static_cast<double>(a.skew), a.min, a.max,
            static_cast<double>(a.primary), static_cast<double>(a.secondary), a.ps);
    }
    for (int i = 0; i < c.tt_d_cnt; ++i) {
        const cfg_file_TT_D& d = c.tt_d[i];
        put("%d,%s,%s,%s,%d\r\n", d.Dn, d.ch_id, d.ph, d.ccbm, d.Y);
    }
    put("%f\r\n", static_cast<double>(c.Lf));
    put("%d\r\n", c.si.nrates);
    // Prints the rate that next_row computes the time stamps from.
    put("%f,%d\r\n", r.samp, c.si.endsamp);
    put("%s\r\n", c.date_i.firsttime);
    put("%s\r\n", c.date_i.trigger_point_ime);
    put("%s\r\n", c.ft);
    put("%s\r\n", c.timemult);
    if (n >= cap) return -1;
    r.pcfg_mem_pos = static_cast<uint32_t>(n);
    const int w = rt_file_write(r.fd_cfg, b, n, nullptr);
    if (w != static_cast<int>(n)) {
        rt_printf("%s: sys_write(%d)=%d error\r\n", "rcd_write_cfg", static_cast<int>(n), w);
        return -1;
    }
    return 0;
}

// Row n (from 1) and its time: rounded per row at the real row rate.
static void next_row(rcd& r)
{
    ++r.f_dfs.n;
    // Computed from the row number each time so that rounding does not add up. At 6400 rows a
    // second row 2 is 156.25, stored as 156, and row 3 is 312.5, stored as 313; adding 156 each
    // time would give 312.
    r.f_dfs.timestamp = static_cast<uint32_t>(std::llround((r.f_dfs.n - 1) * 1000000.0 / r.samp));
}

int rcd_write_dat_binary(int slot)
{
    rcd& r = g_rcd[slot];
    next_row(r);
    const int A = r.f_cfs.tt_a_cnt, D = r.f_cfs.tt_d_cnt;
    uint8_t row[8 + 2 * RCD_A_MAX + 2 * ((RCD_D_MAX + 15) / 16)];
    size_t n = 0;
    auto le16 = [&](uint16_t v) {
        row[n++] = static_cast<uint8_t>(v);
        row[n++] = static_cast<uint8_t>(v >> 8);
    };
    // Row number and time are four bytes each, low byte first, written as two halves.
    le16(static_cast<uint16_t>(r.f_dfs.n));
    le16(static_cast<uint16_t>(r.f_dfs.n >> 16));
    le16(static_cast<uint16_t>(r.f_dfs.timestamp));
    le16(static_cast<uint16_t>(r.f_dfs.timestamp >> 16));
    for (int a = 0; a < A; ++a) {
        // Zeros stand in if the samples run out, so a row keeps its length.
        const int v = r.pAn_no < r.pAn_size ? r.pAn[r.pAn_no++] : 0;
        le16(static_cast<uint16_t>(stored_value(v)));
    }
    // Sixteen inputs to a word, the first in bit 0. With 18 inputs two words are written, and the
    // last two inputs sit in bits 0 and 1 of the second.
    for (int w = 0; w < (D + 15) / 16; ++w) {
        uint16_t bits = 0;
        for (int j = 0; j < 16 && w * 16 + j < D; ++j) {
            const uint8_t v = r.pDn_no < r.pDn_size ? r.pDn[r.pDn_no++] : 0;
            if (v) bits = static_cast<uint16_t>(bits | (1u << j));
        }
        le16(bits);
    }
    return put_row(r, row, n);
}

int rcd_write_dat_ascii(int slot)
{
    rcd& r = g_rcd[slot];
    next_row(r);
    const int A = r.f_cfs.tt_a_cnt, D = r.f_cfs.tt_d_cnt;
    char row[SETUP_ROW_MAX + 32];
    int n = std::snprintf(row, sizeof row, "%u,%u,", r.f_dfs.n, r.f_dfs.timestamp);
    for (int a = 0; a < A; ++a) {
        const int v = r.pAn_no < r.pAn_size ? r.pAn[r.pAn_no++] : 0;
        n += std::snprintf(row + n, sizeof row - static_cast<size_t>(n), "%d,", stored_value(v));
    }
    for (int j = 0; j < D; ++j) {
        const uint8_t v = r.pDn_no < r.pDn_size ? r.pDn[r.pDn_no++] : 0;
        n += std::snprintf(row + n, sizeof row - static_cast<size_t>(n), "%d,", v ? 1 : 0);
    }
    // There is always a comma to replace, since the row number and time end with one even without
    // channels.
    row[n - 1] = '\r';   // the last comma becomes CR LF
    row[n++] = '\n';
    return put_row(r, row, static_cast<size_t>(n));
}

int rcd_write_dat(int slot) { return g_rcd[slot].binary ? rcd_write_dat_binary(slot) : rcd_write_dat_ascii(slot); }

// Deletes at most one recording, and only when the listing holds more than `above` names. Names
// that are no recordings count toward that limit but cannot be chosen. Returns 1 when a recording
// was picked, else 0.
int rcd_prune_listing(const std::vector<std::string>& listing, int above)
{
    if (static_cast<int>(listing.size()) <= above) return 0;
    const std::string* oldest = nullptr;
    hf_wave_name ow{};
    for (const std::string& n : listing) {
        hf_wave_name w{};
        if (hf_parse_wave_name(n.c_str(), &w) != 0) continue;   // not a recording: never deleted
        // Stamps are compared as text; recordings with the same stamp are ordered by their name.
        if (oldest == nullptr || std::strcmp(w.stamp, ow.stamp) < 0 ||
            (std::strcmp(w.stamp, ow.stamp) == 0 && std::strcmp(w.base, ow.base) < 0)) {
            oldest = &n;
            ow = w;
        }
    }
    if (!oldest) return 0;
    const std::string com = HF_DIR_COMTRADE;
    // Both names are built from the base, so the pair goes together whichever half was met in the
    // listing.
    rt_file_del((com + ow.base + ".cfg").c_str());
    rt_file_del((com + ow.base + ".dat").c_str());
    return 1;
}

int rcd_prune_dir(int above)
{
    std::vector<std::string> listing;
    hf_dir_names(HF_DIR_COMTRADE, &listing);
    return rcd_prune_listing(listing, above);
}

int _rcd_save_to_flash(int slot)
{
    rcd& r = g_rcd[slot];
    const std::string cfg = base_of(r.tmp_cfg), dat = base_of(r.tmp_dat);
    std::vector<std::string> listing;
    // Taken before the new pair arrives, so the pruning at the end neither counts the new
    // recording nor can pick it.
    hf_dir_names(HF_DIR_COMTRADE, &listing);   // names only: an entry that cannot be examined still counts
    const TSET* s = runset_acquire();
    const int field = s->bTT_LogPrintf;
    runset_release(s);
    int data_cnt = 0;
    if (field) {
        std::vector<std::string> d;
        hf_dir_names(HF_DIR_DATA_DATA, &d);
        data_cnt = static_cast<int>(d.size());
    }
    int ret = 0;
    const std::string com = HF_DIR_COMTRADE, data = HF_DIR_DATA_DATA;
    // The .dat goes first and the .cfg, which makes the recording, last: a cut
    // between the two leaves a .dat alone, which the next start removes.
    std::vector<const std::string*> moved;
    // In this mode the files live in the second directory and are linked into the main one. When
    // the second directory is full they go straight to the main one.
    if (field && data_cnt < RCD_DATA_DIR_MAX) {
        for (const std::string* n : {&dat, &cfg}) {
            const std::string src = std::string(RCD_TMP_DIR) + *n, dst = data + *n;
            int e = rt_file_mv(src.c_str(), dst.c_str());
            if (e != 0) {
                rt_printf("%s 文件移动失败(ret=%d)!\r\n", src.c_str(), e);
                // What could not be moved is deleted, so failed recordings do not pile up in the
                // temporary directory.
                rt_file_del(src.c_str());
                ret = -1;
                continue;
            }
            e = rt_file_ln(dst.c_str(), (com + *n).c_str());
            if (e != 0) {
                rt_printf("%s 文件链接失败(ret=%d)!\r\n", (com + *n).c_str(), e);
                ret = -1;
                continue;
            }
            // Only files that arrived are noted, and only those are announced below.
            moved.push_back(n);
        }
    } else {
        for (const std::string* n : {&dat, &cfg}) {
            const std::string src = std::string(RCD_TMP_DIR) + *n, dst = com + *n;
            const int e = rt_file_mv(src.c_str(), dst.c_str());
            if (e != 0) {
                rt_printf("%s 文件移动失败(ret=%d)!\r\n", src.c_str(), e);
                rt_file_del(src.c_str());
                ret = -1;
                continue;
            }
            moved.push_back(n);
        }
    }
    // The masters are told of the .cfg first, then of the .dat.
    if (g_records_hooks.rcd_name_added)
        for (const std::string* n : {&cfg, &dat})
            if (std::find(moved.begin(), moved.end(), n) != moved.end()) g_records_hooks.rcd_name_added(n->c_str());
    // Above 126 entries before the move: the oldest recording (lowest time in its
    // name) goes, its .cfg and its own .dat.
    rcd_prune_listing(listing, RCD_PRUNE_ABOVE);
    return ret;
}

// One round over the open slots, so recordings that overlap in time are collected side by side. A
// failed slot is only marked; its buffers and place are released by the writing pass.
void _rcd_thread_pass()
{
    // Pairs with the release store in rcd_start, which makes the slots before this head visible as
    // they were filled.
    const uint8_t h = rcd_head.load(acq);
    for (uint8_t i = rcd_tail.load(acq); i != h; i = next(i)) {
        rcd& r = g_rcd[i];
        int st = r.state.load(acq);
        if (st == RCD_ST_REQUESTED) {
            if (_rcd_init_wave(i) != 0) {
                rt_printf("录波初始化失败(sw=%lu,type=%lu)!\r\n", static_cast<unsigned long>(r.sw),
                          static_cast<unsigned long>(r.type));
                r.state.store(RCD_ST_FAILED, rel);
                continue;
            }
            r.state.store(RCD_ST_COLLECTING, rel);
            // Goes on to copy in the same pass, because the samples from before the trigger are
            // the first the ring overwrites.
            st = RCD_ST_COLLECTING;
        }
        if (st == RCD_ST_COLLECTING) {
            if (r.dt_cur != r.dt_end && _rcd_save(i) < 0) {
                rt_printf("录波失败(sw=%lu,type=%lu)!\r\n", static_cast<unsigned long>(r.sw),
                          static_cast<unsigned long>(r.type));
                r.state.store(RCD_ST_FAILED, rel);
                continue;
            }
            // From this store on the buffers belong to the writing pass.
            if (r.dt_cur == r.dt_end) r.state.store(RCD_ST_COLLECTED, rel);
        }
    }
}

// Writes finished recordings, cleans up failed ones and then gives slots back. A failed write also
// ends the slot, so it is not tried again.
void _rcd_writefile_pass()
{
    const uint8_t h = rcd_head.load(acq);
    for (uint8_t i = rcd_tail.load(rlx); i != h; i = next(i)) {
        rcd& r = g_rcd[i];
        const int st = r.state.load(acq);
        if (st == RCD_ST_COLLECTED) {
            if (write_files(i) != 0) {
                free_buffers(r);
                r.state.store(RCD_ST_RELEASED, rel);
                continue;
            }
            // A recording of all switches stays under its fixed names and is not moved.
            if (r.sw < RCD_SW_ALL) _rcd_save_to_flash(i);
            // Set only after the files have been written, so whoever polls rcd_check_ok finds them
            // there.
            if (r.type == 0) rcd_sd_flag.store(1, rel);
            rt_printf("录波%d周完成(sw=%d,type=%d)!\r\n", static_cast<int>((r.dt_end - r.dt_begin) / RCD_DOTS_PER_CYCLE),
                      static_cast<int>(r.sw), static_cast<int>(r.type));
            free_buffers(r);
            r.state.store(RCD_ST_WRITTEN, rel);
        } else if (st == RCD_ST_FAILED) {
            close_files(r);
            free_buffers(r);
            r.state.store(RCD_ST_RELEASED, rel);
        }
    }
    // The tail moves on over consecutive finished slots only.
    uint8_t t = rcd_tail.load(rlx);
    while (t != rcd_head.load(acq)) {
        const int st = g_rcd[t].state.load(acq);
        // A slot finished early waits behind an unfinished older one; moving past it would let
        // rcd_start reuse a slot still being filled.
        if (st != RCD_ST_WRITTEN && st != RCD_ST_RELEASED) break;
        g_rcd[t].state.store(RCD_ST_FREE, rlx);
        t = next(t);
        // Stored after the slot has been marked free, since a new request may claim it as soon as
        // the tail has moved.
        rcd_tail.store(t, rel);
    }
}

// Works out the next serial from the recordings of this station found in the main directory, and 1
// when there are none.
void _rcd_get_waveno()
{
    std::vector<std::string> names;
    hf_dir_names(HF_DIR_COMTRADE, &names);
    // With a full directory the oldest recording is about to go.
    std::string oldest;
    // 64 recordings of two files each make 128 names.
    if (names.size() >= 2u * 64u) {
        std::string stamp;
        for (const std::string& n : names) {
            hf_wave_name w{};
            if (hf_parse_wave_name(n.c_str(), &w) != 0) continue;
            if (oldest.empty() || stamp > w.stamp) {
                oldest = w.base;
                stamp = w.stamp;
            }
        }
    }
    const int addr = tRunPara.byAddr;
    struct Own { int serial; std::string base; };
    std::vector<Own> own;
    for (const std::string& n : names) {
        hf_wave_name w{};
        if (hf_parse_wave_name(n.c_str(), &w) == 0 && w.addr == addr) own.push_back({w.serial, w.base});
    }
    int v = 1;
    if (!own.empty()) {
        auto hi = std::max_element(own.begin(), own.end(), [](const Own& a, const Own& b) { return a.serial < b.serial; });
        auto lo = std::min_element(own.begin(), own.end(), [](const Own& a, const Own& b) { return a.serial < b.serial; });
        if (hi->serial == lo->serial) {
            // All recordings share one serial. If that is the oldest, about to go, counting starts
            // again at 1.
            v = hi->base == oldest ? 1 : hi->serial + 1;
        } else if (lo->serial + 64 < hi->serial) {
            // The numbers wrapped past 9999: continue after the largest serial met
            // before the first one within 64 of the highest.
            int best = 0;
            // Relies on the order of the listing. With 1, 2, 3, 9998, 9999 the loop keeps 3 and
            // stops at 9998, which is within 64 of the highest, so the next serial is 4.
            for (const Own& o : own) {
                if (hi->serial - o.serial <= 64) break;
                best = std::max(best, o.serial);
            }
            v = best + 1;
        } else {
            v = hi->serial + 1;
        }
    }
    v = wrap_serial(v);
    // Every switch starts from the same number; serials_in_use keeps their recordings apart when
    // names are made.
    for (auto& w : g_new_waveno) w.store(v, rlx);
}

// Reads and clears the flag in one step, so a completion is reported once however many callers
// poll. The argument is not used.
int rcd_check_ok(int) { return rcd_sd_flag.exchange(0, std::memory_order_acq_rel) ? 1 : 0; }

// Writes the names of the servable files to the listing file and copies them to wave_name. Returns
// the number copied, or -1 for an unreadable directory or listing file, -3 for a failed write, -11
// when there are no names and -4 when the text is too long.
int rcd_get_list_name()
{
    std::vector<std::string> names;
    if (hf_dir_names(HF_DIR_COMTRADE, &names) != 0) return -1;
    // The tool is shown only what the transfer would serve it.
    const char* const dirs[] = {HF_DIR_COMTRADE};
    std::erase_if(names, [&](const std::string& n) {
        return hf_file_served((std::string(HF_DIR_COMTRADE) + n).c_str(), dirs, 1) == 0;
    });
    std::string text;
    for (const std::string& n : names) text += n + "\n";
    // The listing file is kept as the maintenance side knows it, replaced whole:
    // a reader (or a restart cut short) finds the previous listing or the new one.
    const int w = cfg_write_file_atomic(RCD_LIST_FILE, text.data(), text.size());
    if (w == -1) return -1;
    if (w != 0) return -3;
    // The listing file has been replaced by now, so even an empty directory leaves a current,
    // empty listing.
    if (text.empty()) return -11;
    if (text.size() > static_cast<size_t>(RCD_LIST_MAX_BYTES)) return -4;
    std::memset(wave_name, 0, sizeof wave_name);
    int cnt = 0;
    for (const std::string& n : names) {
        if (cnt >= RCD_WAVE_NAME_NUM) break;
        if (n.size() >= static_cast<size_t>(RCD_WAVE_NAME_LEN)) continue;   // never cut a name
        // The table was zeroed and the name is shorter than its row, so the copy ends with a
        // terminator.
        std::memcpy(wave_name[cnt], n.c_str(), n.size());
        ++cnt;
    }
    return cnt;
}

// Reads the whole source into memory before the target is opened, so a failed read leaves the
// target as it was.
int _rcd_file_cp(const char* src, const char* dst)
{
    const std::string s = plat_path_str(src);
    struct stat st{};
    if (s.empty() || ::stat(s.c_str(), &st) != 0) {
        rt_printf("%s:sys_newstat(%s) error\n", "_rcd_file_cp", src);
        return -1;
    }
    const int in = rt_file_open(src, O_RDONLY, 0);
    if (in < 0) {
        rt_printf("%s:sys_open(%s) error\n", "_rcd_file_cp", src);
        return -1;
    }
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        // A read interrupted by a signal is repeated rather than taken for an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rt_printf("%s:sys_read(%s) error\n", "_rcd_file_cp", src);
            ::close(in);
            return -1;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(in);
    // The copy is written whole under a fresh name beside dst, synced and
    // renamed over it: no part of it ever stands under dst, and a link there is
    // replaced, never written through.
    const int w = dst == nullptr ? -1 : rt_file_write_new(dst, bytes.data(), bytes.size(), 0644);
    if (w == -1) {
        rt_printf("%s:sys_open(%s) error\n", "_rcd_file_cp", dst ? dst : "");
        return -1;
    }
    if (w != 0) {
        rt_printf("%s:sys_write(%s) error\n", "_rcd_file_cp", dst);
        return -1;
    }
    return 0;
}

// Switch numbers count from 0 here and from 1 in the lookup. An index outside g_lp gives 0.
int rcd_get_sw_addr(int sw)
{
    const int i = plc_yx2index(sw + 1, 1);
    return (i >= 0 && i < LP_NUM) ? g_lp[i].cp : 0;
}

// Counts the configured station channels of the supply this switch belongs to: entries 0 to 7, or
// 8 to 15 when its setting selects the second one.
int rcd_get_pub_cnt(int sw)
{
    if (sw < 0 || sw >= RCD_SW_NUM) return 0;
    const TSET* s = runset_acquire();
    const int second = s->tSwSet[sw].bTT_Power_v2;
    runset_release(s);
    int n = 0;
    for (int k = second ? 8 : 0; k < (second ? 16 : 8); ++k)
        if (ac_row(g_sw_pub.ac_cfg_index[k]) >= 0) ++n;
    return n;
}

// Reads the channel counts and the sample count out of a .cfg text and sorts the analog channels
// by name. `kinds` must have room for RCD_A_MAX entries, the most that is accepted.
int rcd_get_A_D_N(const char* text, int* A, int* D, int* N, int* kinds)
{
    if (text == nullptr || A == nullptr || D == nullptr || N == nullptr || kinds == nullptr) return -1;
    std::vector<std::string> lines;
    int feeds = 0;
    for (const char* p = text;;) {
        const char* e = std::strchr(p, '\n');
        if (e == nullptr) {
            // The rest after the last line feed is a line too, possibly an empty one.
            lines.emplace_back(p);
            break;
        }
        ++feeds;
        lines.emplace_back(p, static_cast<size_t>(e - p));
        p = e + 1;
    }
    if (feeds <= 8) {
        rt_printf("不合法的文件格式!\r\n");
        return -1;
    }
    const std::string& counts = lines[1];
    const size_t c1 = counts.find(',');
    if (c1 == std::string::npos) {
        rt_printf("没有找到通道总数!\r\n");
        return -1;
    }
    // atoi stops at the letter, so "10,8A,2D" yields 8 here and 2 for the digital count below.
    const int a = std::atoi(counts.c_str() + c1 + 1);
    if (a <= 0) {
        rt_printf("没有找到模拟通道数!\r\n");
        return -1;
    }
    const size_t c2 = counts.find(',', c1 + 1);
    if (c2 == std::string::npos) {
        rt_printf("没有找到状态数!\r\n");
        return -1;
    }
    const int d = std::atoi(counts.c_str() + c2 + 1);
    // Makes sure that the rate line exists before the counts from the text are used as indexes.
    if (a > RCD_A_MAX || d < 0 || static_cast<size_t>(2 + a + d + 2) >= lines.size()) {
        rt_printf("不合法的文件格式!\r\n");
        return -1;
    }
    for (int i = 0; i < a; ++i) {
        const std::string& l = lines[2 + static_cast<size_t>(i)];
        // Names that fit neither group keep -1. U0 or UZ gives 0, I0 or IZ gives 1, or 2 with a
        // '*' in the line, and a '?' adds 10 to the current kinds.
        int k = -1;
        if (l.find("U0") != std::string::npos || l.find("UZ") != std::string::npos) {
            k = 0;
        } else if (l.find("I0") != std::string::npos || l.find("IZ") != std::string::npos) {
            k = l.find('*') != std::string::npos ? 2 : 1;
            if (l.find('?') != std::string::npos) k += 10;
        }
        kinds[i] = k;
    }
    // After two header lines, the channels, the frequency and the number of rates comes the rate
    // line: with 8 analog and 2 digital channels that is index 14.
    const std::string& rate = lines[2 + static_cast<size_t>(a + d + 2)];
    const size_t c3 = rate.find(',');
    // `kinds` has been filled by this point, while the three counts are still untouched.
    if (c3 == std::string::npos) {
        rt_printf("没有找到采样数!\r\n");
        return -1;
    }
    *A = a;
    *D = d;
    *N = std::atoi(rate.c_str() + c3 + 1);
    return 0;
}
