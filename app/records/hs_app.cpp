// hs_app.cpp — history initialisation, captures and the one-second tick (see header).
#include "hs_app_priv.h"

#include "e2prom.h"
#include "hs_dated_priv.h"
#include "hs_file_priv.h"
#include "hs_list_priv.h"
#include "hs_log_priv.h"
#include "rt_file.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "ustimer.h"
#include "plat_path.h"

#include <ftw.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

// Keeps the device's history: it prepares the record lists and files, turns events and commands
// into fixed-size list records, and samples extremes, interval values and frozen energy on a
// periodic tick. init_hs_file must finish first, because the captures and the tick do nothing
// until it sets hs_file_init_flag. The main loop calls hisory_file_app, which paces the work and
// runs hs_tick_once under g_hs_tick_lock, the lock that initialisation also holds. Progress
// between ticks lives in g_run, which initialisation leaves alone.
int histrory_file_set = 0;
int b_hisfile_format = 0;
std::atomic<int> hs_file_init_flag{0};

namespace {

// Held by the tick around its work and by the initialisation.
std::mutex g_hs_tick_lock;

constexpr const char* HS_DB_DIR_SLASH = "/app/HIS_DB_INFO";
constexpr uint8_t CO_SINGLE = 45, CO_DOUBLE = 46;
constexpr int COT_ACT_CON = 7, COT_ACT_TERM = 10;

// First-call states of the tick, once per program run. Thread: "cal_thread".
struct RunState {
    int passes = 0;
    // Timer value at which the next tick is due; it may wrap, so it is compared by signed
    // difference only.
    uint32_t deadline = 0;
    // Stays false through the whole first tick, so that each section there takes its first-call
    // branch.
    bool started = false;
    // Day the current extremes belong to; another date in the tick closes that day.
    rtc_time_t exv_day{};
    int exv_timer = 0;
};
RunState g_run;

struct Settings {
    bool on;
    bool rmt_test;
    bool msg;
};
// Copies the flags out so that the acquired set is released before returning and callers hold no
// reference.
Settings settings()
{
    const TSET* s = runset_acquire();
    Settings v{s->bTT_HistoryFile != 0, s->bTT_RmtTest != 0, s->bTT_MsgFile != 0};
    runset_release(s);
    return v;
}

// Fills 8 bytes: ms in 0..1, minute, hour, day, month, then year in 6..7. No byte is written for
// seconds.
void put_rtc(uint8_t* p, const rtc_time_t& t)
{
    put_le16(p, t.ms);
    p[2] = t.min;
    p[3] = t.hour;
    p[4] = t.day;
    p[5] = t.month;
    put_le16(p + 6, t.year);
}

void make_dirs()
{
    rt_file_mkdir(HS_DB_DIR_SLASH);
    rt_file_mkdir(HS_ROOT_DIR);
    for (int k = 0; k < HS_KIND_NUM; ++k) rt_file_mkdir(history_file_dir[k]);
}

// Minute of the day, 13:45 giving 825. It orders two times of the same date only, so callers
// compare dates first.
int minute_key(const rtc_time_t& t) { return t.hour * 60 + t.min; }
// Orders dates as plain numbers: 5 March 2024 gives 20240305.
uint32_t date_key(const rtc_time_t& t) { return static_cast<uint32_t>(t.year) * 10000u + t.month * 100u + t.day; }

// nftw passes no user argument to its callback, so the failure count has to be kept outside it;
// rt_file_deldir resets it before each walk.
int g_deldir_failures = 0;
int deldir_one(const char* path, const struct stat*, int flag, struct FTW*)
{
    const int rc = (flag == FTW_DP || flag == FTW_D) ? ::rmdir(path) : ::unlink(path);
    if (rc != 0) ++g_deldir_failures;
    // Zero keeps the walk going, so one entry that cannot be removed does not stop the others from
    // being deleted.
    return 0;
}

// Energy slots of every switch record: live values 0..7 into the quarter-hour
// (8..15) and day (16..23) freeze slots.
void copy_live_energy()
{
    for (int s = 0; s < SW_REC_NUM; ++s)
        for (int k = 0; k < 8; ++k) {
            g_sw[s].dd[8 + k] = g_sw[s].dd[k];
            g_sw[s].dd[16 + k] = g_sw[s].dd[k];
        }
}

}  // namespace

// ---- lists ----------------------------------------------------------------------------------

void init_his_soe_db(void)
{
    hs_list_describe(&soeList, "soe.dat", HS_SOE_MAX, HS_SOE_REC);
    initListData(&soeList);
}
void init_his_co_db(void)
{
    hs_list_describe(&coList, "co.dat", HS_CO_MAX, HS_CO_REC);
    initListData(&coList);
}
void init_his_flowrev_db(void)
{
    hs_list_describe(&flowrevList, "flowrev.dat", HS_FLOWREV_MAX, HS_FLOWREV_REC);
    initListData(&flowrevList);
}
void init_his_log_db(void)
{
    hs_list_describe(&logList, "log.dat", HS_LOG_MAX, HS_LOG_REC);
    initListData(&logList);
}
void init_his_db(void)
{
    init_his_soe_db();
    init_his_co_db();
    init_his_flowrev_db();
    init_his_log_db();
}

// ---- helpers ----------------------------------------------------------------------------------

int rt_file_deldir(const char* dir)
{
    if (dir == nullptr) return -1;
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // Only the two history directories may be deleted, compared after trailing slashes are
    // dropped; any other path gives -1 before the disk is touched.
    if (d != "/app/HISTORY" && d != HS_DB_DIR_SLASH) return -1;
    const std::string host = plat_path_str(d.c_str());
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return 0;            // nothing there
    if (S_ISLNK(st.st_mode)) return ::unlink(host.c_str()) == 0 ? 0 : -2;   // the link goes, never its target
    g_deldir_failures = 0;
    ::nftw(host.c_str(), deldir_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    return g_deldir_failures ? -2 : 0;
}

int is_chinese(const char* text)
{
    if (text == nullptr) return 0;
    // Looks for two neighbouring bytes with the top bit set, whatever their encoding. A lone high
    // byte, as in a one-byte text, does not count, and an empty text ends the loop at once.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p[0] && p[1]; ++p)
        if ((p[0] & 0x80) && (p[1] & 0x80)) return 1;
    return 0;
}

// Returns 1 for success and 0 for failure, unlike hs_read_iec_crc, where 0 means a match.
int hs_write_iec_crc(void)
{
    uint8_t b[2];
    put_le16(b, g_crc_rectable);
    return e2prom_write(E2P_HIS_TBL_CRC, b, sizeof b) == 0 ? 1 : 0;
}

// Keeps "unreadable" (-1) apart from "different" (-2), because init_hs_file wipes the history on
// -2 alone.
int hs_read_iec_crc(void)
{
    uint8_t b[2];
    if (e2prom_read(E2P_HIS_TBL_CRC, b, sizeof b) != 0) return -1;
    return get_le16(b) == g_crc_rectable ? 0 : -2;
}

// ---- initialisation ----------------------------------------------------------------------------

void init_hs_file(int b_new_dir)
{
    std::lock_guard<std::mutex> g(g_hs_tick_lock);
    hs_file_init_flag.store(0, std::memory_order_release);
    if (b_new_dir) {
        rt_file_deldir(HS_ROOT_DIR);
        make_dirs();
    }
    const Settings s = settings();
    hs_select_file_names(s.msg);
    histrory_file_set = 0;
    b_hisfile_format = 0;
    init_his_db();
    // A point table other than the one the history was kept with makes the
    // history meaningless: it is wiped once and the new table's word stored. An
    // unreadable word, or no table loaded, wipes nothing.
    if (hs_read_iec_crc() == -2 && g_table_head != nullptr) {
        rt_printf("history: point table changed, history started empty\r\n");
        rt_file_deldir(HS_ROOT_DIR);
        rt_file_deldir(HS_DB_DIR_SLASH);
        make_dirs();
        // The lists were set up before the wipe, so they are set up again on the new directories.
        init_his_db();
        // Stored last: if the run stops before this, the old word remains and the next start
        // repeats the wipe.
        hs_write_iec_crc();
    }
    make_dirs();
    hs_drop_temporaries();
    init_hs_file_event(0);
    init_hs_file_event(1);
    init_hs_file_exv(b_new_dir);
    init_hs_file_fixpt(b_new_dir);
    init_hs_file_frz(b_new_dir);
    init_hs_file_flowrev(b_new_dir);
    init_hs_file_log();
    // Set only after every list and file is ready, since the captures test this flag without
    // taking the lock.
    hs_file_init_flag.store(1, std::memory_order_release);
}

// ---- captures of the main loop -----------------------------------------------------------------

void refresh_soe_file(EVENT_STRUCT* ev)
{
    if (ev == nullptr || !hs_file_init_flag.load(std::memory_order_acquire)) return;
    const Settings s = settings();
    if (!s.on) return;
    const uint16_t cp = soe_lp2cp(ev->ev_type, ev->ev_code, ev->ev_arg[1]);
    if (cp == 0) return;
    // Double-point values are stored as they come; others are shifted by one, so 0 and 1 become 1
    // and 2.
    uint8_t val = (ev->ev_type & SOE_TYPE_MASK) == SOE_TYPE_DPI ? ev->ev_value : static_cast<uint8_t>(ev->ev_value + 1);
    // Bit 7 marks an event raised during a remote test, if the setting asks for it.
    if ((run_stu_get(g_run_stu.bToolRmtTest) || run_stu_get(g_run_stu.bHmiRmtTest)) && s.rmt_test) val |= 0x80;
    rtc_time_t t{};
    timespec_to_rtc(ev->ts, &t, 1);
    uint8_t r[HS_SOE_REC];
    // The point number goes high byte first, unlike the 16-bit time fields.
    r[0] = static_cast<uint8_t>(cp >> 8);
    r[1] = static_cast<uint8_t>(cp);
    put_rtc(r + 2, t);
    r[10] = val;
    writeListData(&soeList, r);
}

void refresh_co_file(int master, int frametype, int op_type, uint16_t cp, int cot, int cmd)
{
    if (!hs_file_init_flag.load(std::memory_order_acquire) || !settings().on) return;
    // Double commands 1 and 2 become 0 and 1; a double command of 0 or 3 gives -1 or 2 and is
    // dropped below.
    const int val = frametype == CO_DOUBLE ? cmd - 1 : cmd;
    if (val < 0 || val > 1) return;
    (void)CO_SINGLE;
    int stage = 0;
    if (master != 0) {
        // A step as received: select, execute, cancel; anything else counts as a select.
        stage = (op_type >= 3 && op_type <= 5) ? op_type - 3 : 0;
    } else if (cot == COT_ACT_TERM) {
        stage = 7;
    } else if (op_type == 3 || op_type == 4) {
        // A confirmed select or execute keeps its step number, 3 or 4; with another cause it
        // becomes 6. Termination was already taken above as 7.
        stage = cot == COT_ACT_CON ? op_type : 6;
    } else if (op_type == 5) {
        stage = 5;
    }
    uint8_t r[HS_CO_REC];
    r[0] = static_cast<uint8_t>(cp >> 8);
    r[1] = static_cast<uint8_t>(cp);
    put_rtc(r + 2, hs_now());
    r[10] = static_cast<uint8_t>(val);
    r[11] = static_cast<uint8_t>(stage);
    writeListData(&coList, r);
}

// ---- the tick -----------------------------------------------------------------------------------

int get_flowrev_data(void)
{
    uint8_t rec[HS_FLOWREV_REC] = {};
    int n = 0;
    const int rows = g_table_head && g_dd_table ? static_cast<int>(g_table_head->dd_num) : 0;
    // Once the record is full, the remaining changed slots keep their flag and are found by a
    // later call.
    for (int i = 0; i < rows && n < HS_FLOWREV_ENTRIES; ++i) {
        const dd_table& r = g_dd_table[i];
        if (r.indexno < 25 || r.indexno > 32 || r.owner < 1 || r.owner > SW_REC_NUM) continue;
        // Both numbers count from 1: owner 2 with indexno 25 is g_sw[1].dd[24].
        dd_v& slot = g_sw[r.owner - 1].dd[r.indexno - 1];
        if (!slot.bchanged) continue;
        slot.bchanged = 0;
        // An entry takes 14 bytes: 2 for the point, 4 for the value, 8 for the time.
        uint8_t* e = rec + 14 * n;
        put_le16(e, r.cp);
        put_le_float(e + 2, slot.fv);
        put_rtc(e + 6, slot.ct);
        ++n;
    }
    if (n == 0) return 0;
    // Slots beyond the entries found stay zero: they are no entries.
    writeListData(&flowrevList, rec);
    return n;
}

void refresh_flowrev_file(void)
{
    if (get_flowrev_data() > 0) create_flowrev_rcd_file();
}

// Expects g_hs_tick_lock to be held, as hisory_file_app does. A section whose b_err is set is
// skipped, and the others still run.
void hs_tick_once(const rtc_time_t& now)
{
    // Extremes.
    if (!exv_file_info.b_err) {
        if (!g_run.started) {
            get_exv_rcd_data(now, exv_rcd.save_flag ? 0 : 1);
            load_exv_file_rcd(exv_file_info.end_index);
            g_run.exv_timer = 0;
            g_run.exv_day = now;
        } else if (hs_same_date(now, g_run.exv_day)) {
            get_exv_rcd_data(now, 0);
            // Limits file writes: the extremes are rewritten once per HS_EXV_REWRITE_S ticks, and
            // only if occur_flag is set.
            if (++g_run.exv_timer >= HS_EXV_REWRITE_S) {
                g_run.exv_timer = 0;
                if (exv_rcd.occur_flag) {
                    load_exv_file_rcd(exv_file_info.end_index);
                    exv_rcd.occur_flag = 0;
                }
            }
        } else {
            exv_rcd.time_bk = now;
            g_run.exv_timer = 0;
            load_exv_file_rcd(exv_file_info.end_index);   // the closing day's final extremes
            // Must follow the write above, which still needs the closing day's extremes.
            get_exv_rcd_data(now, 1);
            exv_rcd_file_deal(now);
            g_run.exv_day = now;
        }
    }
    // Fixed-interval values.
    if (!fixpt_file_info.b_err) {
        if (!g_run.started) {
            fixpt_rcd.time_bk = now;
        } else if (!hs_same_date(now, fixpt_rcd.time_bk)) {
            // The date is tested before the minute because minute_key falls from 1439 to 0 at
            // midnight, where the "later minute" test would fail.
            get_fixpt_rcd_data(now);
            fixpt_rcd_file_deal(now);
        } else if (minute_key(now) > minute_key(fixpt_rcd.time_bk) && now.min % HS_SECT_INTERVAL_MIN == 0) {
            get_fixpt_rcd_data(now);
            if (fixpt_file_info.part_id < HS_SECT_MAX) load_fixpt_file_rcd();
        }
    }
    // Frozen energy.
    if (!frz_file_info.b_err) {
        if (!g_run.started) {
            frz_rcd.tm = now;
            copy_live_energy();
        } else if (!hs_same_date(now, frz_rcd.tm)) {
            get_frz_rcd_data(now);
            // The closing day's file gets the midnight sections only when the
            // clock moves forward onto a later day.
            const int cur = frz_file_info.end_index;
            // A negative index means there is no current file, and testing it first protects the
            // array access.
            if (cur >= 0 && date_key(now) > date_key(frz_rcd_file[cur].create_time)) load_frz_file_rcd(1);
            frz_rcd_file_deal(now);
        } else if (minute_key(now) > minute_key(frz_rcd.tm) && now.min % HS_SECT_INTERVAL_MIN == 0) {
            frz_file_info.b_new = 1;
            get_frz_rcd_data(now);
            if (frz_file_info.part_id <= HS_SECT_MAX) load_frz_file_rcd(0);
        } else {
            // Between freezes the slots follow the live values. On a freeze tick this copy is
            // skipped, so get_frz_rcd_data starts with the slots as the previous tick left them.
            copy_live_energy();
        }
    }
    g_run.started = true;
    if (get_flowrev_data() > 0) create_flowrev_rcd_file();
    log_rcd_com_err_set();
    log_file_app();
}

void hisory_file_app(void)
{
    if (!hs_file_init_flag.load(std::memory_order_acquire) || !settings().on) return;
    if (g_run.passes < HS_START_PASSES) {
        ++g_run.passes;
        // The deadline moves along while the start passes are counted, so waiting builds up no
        // backlog of ticks.
        g_run.deadline = ustimer_get_origin();
        return;
    }
    // The signed difference survives timer wrap: deadline 0xFFFFFFF0 and time 0x10 give 32, so the
    // tick is due.
    if (static_cast<int32_t>(ustimer_get_origin() - g_run.deadline) < 0) return;
    g_run.deadline += HS_TICK_US;       // a late tick is caught up on the next passes
    std::lock_guard<std::mutex> g(g_hs_tick_lock);
    if (!hs_file_init_flag.load(std::memory_order_acquire)) return;
    hs_tick_once(hs_now());
}

void hs_app_reset_run_state(void)
{
    // The next passes count up to HS_START_PASSES again, and the tick after them takes the
    // first-call branches.
    g_run = RunState{};
}
