// fa_state.cpp — FA state names, state changes, the in-force predicates and the
// state file that keeps the lock-outs across a restart (see fa.h).
#include "fa_priv.h"
#include "fa_gse_priv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "equ.h"
#include "protect.h"
#include "protect_rec.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_fix.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_obj.h"
#include "sw_ui.h"

// Carries each switch's S and L state across a restart in a small checksummed file. FA_Init loads
// the file and raises the stored lock events again. From then on a state change updates the status
// words and raises a save bit; FA_status_write takes those bits pass by pass, copies states and
// lock events into g_vol_stu and replaces the file. Descriptor, buffer and open flag belong to
// that cycle and are dropped together when no switch is in force or a write fails. The predicates
// decide for which switches the cycle runs, and flag words shared between threads go through
// atomics.
vol_stu g_vol_stu[FA_VOL_NUM];
int gf_volstu = 0;
uint8_t* g_volbuf = nullptr;
uint8_t vol_filelen = 0;
// Set once a load has been tried, even if it left no descriptor. FA_status_write clears it again
// when it finds gf_volstu at 0, which makes a later pass retry the load.
uint8_t g_volfile_open = 0;

// Indexed directly by S_Status, so the order of the names must follow the S_ values.
const char* const fa_s_status[FA_S_NUM] = {
    "S_0", "S_INIT", "S_TEMP", "S_BSFLASH", "S_XTIME", "S_X_ZTIME", "S_BSXTIME", "S_YTIME", "S_Y_ZTIME",
    "S_BSYTIME", "S_USUAL", "S_BSDOUBLE", "S_BSHHGZ", "S_BSFZ", "S_BSDL", "S_BS_SW", "S_ERROR",
};
const char* const fa_l_status[FA_L_NUM] = {
    "L_0", "L_INIT", "L_BS_STATE", "L_Y_ZTIME", "L_USUAL", "L_XLTIME", "L_XL_ZTIME", "L_RELAYON", "L_YL_TIME",
    "", "", "", "",
};
// Diagnostic description tables (no operation reads them).
const char* const fa_run_falg_str[32] = {
    "UAB有压标志", "UBC有压标志", "UAB残压标志", "UBC残压标志", "上电记录标志 Uab1侧，电源侧", "有压标志",
    "两侧有压标志", "一侧失压标志", "对侧有压标志", "对侧有瞬时电压标志", "电源侧有压标志", "X时间闭锁",
    "Y时间闭锁", "瞬时加压闭锁", "双侧电源闭锁", "开关合命令标志", "告警动作", "合闸事件", "X闭锁事件",
    "Y闭锁事件瞬时电压闭锁事件\t\t", "双电源闭锁事件", "故障记忆", "接地记忆", "零序过压标志", "X 时间有U0",
    "失电过程中的Uab瞬压标志", "失电过程中的Ubc瞬压标志", "合闸事件", "状态保护标志", "上电记录标志",
    "暂态判断小电流接地", "",
};
const char* const sw_status_str[32] = {
    "重合闸分位信号", "重合闸合位信号", "外部开入合位", "外部开入分位", "未储能告警", "控制回路", "跳位有流告警",
    "三相无流", "手合加速", "上电加速 ", "智能分布式联络合闸，加速", "闭锁跳闸曾有压", "14", "15", "16", "17",
    "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31", "32", "",
};
const char* const sw_u_str[31] = {
    "失压启动", "失压启动", "分闸", "合闸", "合后故障闭锁失压分闸标志", "合后故障闭锁失压分闸标志",
    "合后接地故障闭锁失压分闸标志", "过流启动", "闭锁", "保护退出 ", "保护退出", "bEvent计数完成", "跳闸2",
    "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31", "32",
};

// ---- helpers ----------------------------------------------------------------------

uint16_t fa_code(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }
int fa_ev_on(int sw, int row) { return soe_check(fa_code(sw, row)); }
// Writes on the off-to-on edge, judged by the event's own recorded state. While the event is on,
// further calls record nothing and their arguments are dropped.
void fa_ev_set(int sw, int row, long a1, long a2, long a3)
{
    if (!fa_ev_on(sw, row)) soe_record_ev(fa_code(sw, row), 1, a1, a2, a3);
}
void fa_ev_clr(int sw, int row)
{
    if (fa_ev_on(sw, row)) soe_record_ev(fa_code(sw, row), 0, 0, 0, 0);
}
// Turns a level into edges: repeated calls with the current condition give one on record and later
// one off record, which carries zeros.
void fa_ev_follow(int sw, int row, int cond, long a1, long a2, long a3)
{
    if (cond) fa_ev_set(sw, row, a1, a2, a3);
    else fa_ev_clr(sw, row);
}

namespace {
// Takes the root of a squared magnitude and scales it by a ratio in which 256 means 1:1. A root of
// 100 with ku 128 gives 100 * 256 / 128 = 200. A ratio of 0 counts as 1:1, which also keeps the
// division defined.
long volts(uint32_t m2, uint32_t ku)
{
    if (ku == 0) ku = 256;
    const uint64_t v = uint64_t(sqrt_32fix(m2)) * 256 / ku;
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : long(v);
}
}  // namespace

// The result is still squared, so compare it with squared limits.
uint32_t fa_side_m2(int side, int use_min)
{
    const int k = side ? 3 : 2;
    const uint32_t mn = ui_ld(g_sw_pub.m2_min[k]), mx = ui_ld(g_sw_pub.m2_max[k]);
    if (mn > mx) return 0;   // no line voltage of this PT in use
    return use_min ? mn : mx;
}

long fa_ua_value(void)
{
    prt_set_ref r;
    return volts(ui_ld(g_sw_pub.m2_max[2]), r.s->dKU[3]);
}
long fa_ub_value(void)
{
    prt_set_ref r;
    const uint32_t k = r.s->pt2vol < 16 ? r.s->dKU[r.s->pt2vol] : 256;
    return volts(ui_ld(g_sw_pub.m2_max[3]), k);
}

// Changes the bits of mask in one atomic step, so threads working on different bits of wfFlag4 do
// not undo each other. Relaxed order promises nothing about fields written next to it.
void fa_w4_put(USDHZ_U& u, uint64_t mask, int on)
{
    if (on) __atomic_fetch_or(&u.wfFlag4, mask, __ATOMIC_RELAXED);
    else __atomic_fetch_and(&u.wfFlag4, ~mask, __ATOMIC_RELAXED);
}
int fa_w4_get(const USDHZ_U& u, uint64_t mask) { return (__atomic_load_n(&u.wfFlag4, __ATOMIC_RELAXED) & mask) != 0; }
// Reads and clears the request in one step; a request raised just afterwards survives for the next
// call, where a separate read and clear could wipe it.
int fa_take_save(USDHZ_U& u) { return (__atomic_fetch_and(&u.wfFlag4, ~FA_W4_SAVE, __ATOMIC_RELAXED) & FA_W4_SAVE) != 0; }
uint16_t fa_state_load(const uint16_t& st) { return __atomic_load_n(&st, __ATOMIC_RELAXED); }

// ---- predicates -------------------------------------------------------------------

namespace {
int sw_ok(int sw) { return sw >= 0 && sw < PROTECT_SW_NUM; }
// fa_fun_true with the run-status fields read as single atomic bytes: the
// predicates are also asked from the main loop and the peer-signal thread.
int fun_true(int sw, const TSET* s)
{
    const RUN_STU_SW& r = g_tRelay[sw].run_stu;
    // One complete pair is enough, but a run byte counts just with its own soft setting.
    return (run_stu_get(r.fa_g_tt) && s->bTT_SOFT_GOOSE_YB) || (run_stu_get(r.bhtt) && s->bTT_SOFT_BH_YB) ||
           (run_stu_get(r.fatt) && s->bTT_SOFT_FA_YB);
}
}

int fa_goose_in_force(int sw, const TSET* s)
{
    if (!sw_ok(sw)) return 0;
    prt_set_ref r;
    if (!s) s = r.s;
    const RUN_STU_SW& st = g_tRelay[sw].run_stu;
    return run_stu_get(g_run_stu.bhall) && s->bTT_BH_YB && run_stu_get(st.bhztt) && fun_true(sw, s) &&
           run_stu_get(st.fa_g_tt) && s->bTT_SOFT_GOOSE_YB && s->tSwSet[sw].tGocSet.bTT_gooseFA;
}

// Holds the conditions without the switch's own bTT_FA, which fa_vt_in_force adds. It is false
// while fa_goose_in_force is true, which keeps the two modes apart for a switch.
int fa_vt_chain(int sw, const TSET* s)
{
    if (!sw_ok(sw)) return 0;
    prt_set_ref r;
    if (!s) s = r.s;
    const RUN_STU_SW& st = g_tRelay[sw].run_stu;
    return run_stu_get(g_run_stu.bhall) && s->bTT_BH_YB && run_stu_get(st.bhztt) && fun_true(sw, s) &&
           s->bTT_SOFT_FA_YB && run_stu_get(st.fatt) && !fa_goose_in_force(sw, s);
}

int fa_vt_in_force(int sw, const TSET* s)
{
    if (!sw_ok(sw)) return 0;
    prt_set_ref r;
    if (!s) s = r.s;
    return fa_vt_chain(sw, s) && s->tSwSet[sw].bTT_FA;
}

// ---- state changes ----------------------------------------------------------------

void fa_change_status_print(int old_state, int new_state, const char* const* names)
{
    if (old_state == new_state || names == nullptr) return;
    co_printf(__FILE__, __LINE__);
    rt_printf("status: %s -> %s  \r\n", names[old_state], names[new_state]);
}

// Resets the timers even when the switch is already in the requested state; the log line, saved
// copies and save request follow when the state really differs. An invalid switch or state changes
// nothing.
void fa_s_state_change(int sw, int state)
{
    if (!sw_ok(sw) || state < 0 || state >= FA_S_NUM) return;
    TSDHZ_T& D = g_tRelay[sw].tSDHZ;
    // Needs the old state, so it must stay ahead of the store to S_Status.
    if (fa_w4_get(D.uSdhz_S, FA_W4_TEMPJS) && D.S_Status == S_YTIME && state == S_BSYTIME)
        fa_w4_put(D.uSdhz_S, FA_W4_TEMPJS, 0);
    ResetTR(&D.tOnXSTime);
    // Entering S_BSHHGZ or S_BSDL leaves the Y timer as it stands; FA_Init sets boolTrip in it for
    // the same two states.
    if (state != S_BSHHGZ && state != S_BSDL) ResetTR(&D.tOnYSTime);
    ResetTR(&D.tOnBSTZTime);
    if (state == D.S_Status) return;
    co_printf(__FILE__, __LINE__);
    rt_printf("status: %s -> %s  \r\n", fa_s_status[D.S_Status < FA_S_NUM ? D.S_Status : 0], fa_s_status[state]);
    __atomic_store_n(&D.S_Status, uint16_t(state), __ATOMIC_RELAXED);
    D.S_Status_save = uint16_t(state);
    D.s_flag_save = uint32_t(D.uSdhz_S.wfFlag);
    fa_w4_put(D.uSdhz_S, FA_W4_SAVE, 1);
}

// Works like the S side but resets no timer. A caller that needs one reset does it first, as
// FA_Init does with tOnYLTime.
void fa_l_state_change(int sw, int state)
{
    if (!sw_ok(sw) || state < 0 || state >= FA_L_NUM) return;
    TSDHZ_T& D = g_tRelay[sw].tSDHZ;
    if (state == D.L_Status) return;
    co_printf(__FILE__, __LINE__);
    rt_printf("status: %s -> %s  \r\n", fa_l_status[D.L_Status < FA_L_NUM ? D.L_Status : 0], fa_l_status[state]);
    __atomic_store_n(&D.L_Status, uint16_t(state), __ATOMIC_RELAXED);
    D.L_Status_save = uint16_t(state);
    D.l_flag_save = uint32_t(D.uSdhz_L.wfFlag);
    fa_w4_put(D.uSdhz_L, FA_W4_SAVE, 1);
}

// Prints nothing: it brings the saved copies of flags and state level with the live ones.
void fa_status_print(int sw)
{
    if (!sw_ok(sw)) return;
    TSDHZ_T& D = g_tRelay[sw].tSDHZ;
    if (uint32_t(D.uSdhz_S.wfFlag) != D.s_flag_save || D.S_Status != D.S_Status_save) {
        D.s_flag_save = uint32_t(D.uSdhz_S.wfFlag);
        D.S_Status_save = D.S_Status;
    }
    if (uint32_t(D.uSdhz_L.wfFlag) != D.l_flag_save || D.L_Status != D.L_Status_save) {
        D.l_flag_save = uint32_t(D.uSdhz_L.wfFlag);
        D.L_Status_save = D.L_Status;
    }
}

int get_s_bs(int s_status)
{
    return s_status == S_BSFLASH || s_status == S_BSXTIME || s_status == S_BSYTIME || s_status == S_BSHHGZ;
}

void fa_s_set_savestatus(int sw)
{
    if (sw_ok(sw)) fa_w4_put(g_tRelay[sw].tSDHZ.uSdhz_S, FA_W4_SAVE, 1);
}

void vol_stu_printf(void)
{
    rt_printf("\r\nsw\tS_Status\tshangdiance\r\n");
    for (int sw = 0; sw < FA_VOL_NUM; ++sw)
        rt_printf("%d\t%02d\t%02d\r\n", sw, int(g_vol_stu[sw].status), int(g_vol_stu[sw].shangdiance));
}

// ---- state file -------------------------------------------------------------------

namespace {


// A descriptor to keep as gf_volstu, where 0 means "no file": a file that
// happened to get descriptor 0 (standard input closed) is moved above it.
int keep_fd(int fd)
{
    if (fd != 0) return fd;
    // The duplicate gets number 3 or higher, clear of the standard streams. The original is closed
    // even if duplication fails, so the caller ends up with one descriptor or a negative result.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    rt_file_close(fd, 0);
    return moved;
}

void drop_buffer()
{
    std::free(g_volbuf);
    g_volbuf = nullptr;
}
void close_file()
{
    if (gf_volstu > 0) rt_file_close(gf_volstu, 0);
    gf_volstu = 0;
}

// Each record is five little-endian 32-bit words at a fixed stride, so the file depends neither on
// host byte order nor on the layout of vol_stu. _volstatus_readfile must use the same offsets.
void records_to(uint8_t* img)
{
    for (int k = 0; k < FA_VOL_NUM; ++k) {
        const vol_stu& v = g_vol_stu[k];
        uint8_t* p = img + FA_VOL_ADDR + k * FA_VOL_REC;
        put_le32(p, v.status);
        put_le32(p + 4, v.shangdiance);
        put_le32(p + 8, v.S_lockstatus);
        put_le32(p + 12, v.L_lockstatus);
        put_le32(p + 16, v.L_status);
    }
}

void build_image(uint8_t* img)
{
    // Bytes that no field fills still count in the checksum; zeroing them makes equal states give
    // equal images.
    std::memset(img, 0, FA_VOL_LEN);
    put_le32(img, FA_VOL_SIG);
    put_le32(img + 4, FA_VOL_VERSION);
    put_le32(img + 16, FA_VOL_ADDR);
    put_le32(img + 20, FA_VOL_NUM);
    records_to(img);
    // Comes last because it covers header and records. It is stored low byte first, so 0x1234 goes
    // out as 0x34, 0x12, the way the reader joins it.
    const uint16_t crc = CrcStr(img, FA_VOL_CRC_AT);
    img[FA_VOL_CRC_AT] = uint8_t(crc);
    img[FA_VOL_CRC_AT + 1] = uint8_t(crc >> 8);
}

// Writes the image as the state file through the one whole-file write
// (rt_file_write_new: a hidden fresh name, the bytes, fsync, rename over the
// file), so a write cut short never leaves a half-written file where the locks
// were and a link standing at the name is replaced, never written through: the
// old file stays loadable until the new one is whole. The new file is then kept
// open as the state file. 0, or -1 (old file untouched, nothing kept open).
int replace_file(const uint8_t* img)
{
    if (rt_file_write_new(FA_VOL_FILE, img, FA_VOL_LEN, 0644) != 0) return -1;
    // After the rename the old descriptor still refers to the replaced file, so it is closed and
    // the name opened afresh.
    close_file();
    const int nfd = keep_fd(rt_file_open(FA_VOL_FILE, O_RDWR, 0644));
    if (nfd < 0) return -1;
    gf_volstu = nfd;
    return 0;
}

int any_fa_switch(const TSET* s)
{
    for (int sw = 0; sw < PROTECT_SW_NUM && sw < g_sw_num; ++sw)
        if (s->tSwSet[sw].bTT_FA) return 1;
    return 0;
}
int first_fa_switch(const TSET* s)
{
    for (int sw = 0; sw < PROTECT_SW_NUM && sw < g_sw_num; ++sw)
        if (s->tSwSet[sw].bTT_FA) return sw;
    return -1;
}
int any_in_force(const TSET* s)
{
    for (int sw = 0; sw < PROTECT_SW_NUM && sw < g_sw_num; ++sw)
        if (fa_vt_in_force(sw, s)) return 1;
    return 0;
}

// Load the file; on failure report it, clear the records, mark the first FA
// switch (or `first` when given) in state 1 and create a fresh file.
void load_or_create(const TSET* s)
{
    const int r = _volstatus_readfile();
    if (r == 0) return;
    rt_printf("上电合闸标志文件错误:  %d\r\n", r);
    std::memset(g_vol_stu, 0, sizeof g_vol_stu);
    const int first = first_fa_switch(s);
    if (first >= 0) g_vol_stu[first].status = 1;
    // If this fails, no descriptor is left; the next FA_status_write then returns -2 and clears
    // the open flag, and the pass after that tries the load again.
    _volstatus_createfile();
}

}  // namespace

// Checks the whole file before it touches a global, so a failure leaves g_vol_stu as it was. The
// result names the stage: -1 open, -11 no content, -2 memory, -3 read, -7 length, -4 checksum, -5
// signature, -6 layout or state range. On success the descriptor and buffer pass to gf_volstu and
// g_volbuf.
int _volstatus_readfile(void)
{
    const int fd = keep_fd(rt_file_open(FA_VOL_FILE, O_RDWR, 0644));
    if (fd < 0) return -1;
    const int size = rt_file_getfile_size(fd);
    if (size <= 0) {
        rt_file_close(fd, 0);
        return -11;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!buf) {
        rt_file_close(fd, 0);
        return -2;
    }
    auto fail = [&](int r) {
        rt_file_close(fd, 0);
        std::free(buf);
        return r;
    };
    long pos = 0;
    if (rt_file_read(fd, buf, size_t(size), &pos) != size) return fail(-3);
    // The size is checked before any field is read: a master may have written
    // this file, and the fields give offsets into it.
    if (size != FA_VOL_LEN) {
        rt_printf("当前volstatus文件长度为%d,正确文件长度为%d\r\n", size - 2, FA_VOL_CRC_AT);
        return fail(-7);
    }
    const uint16_t crc = uint16_t(buf[size - 2] | buf[size - 1] << 8);
    if (CrcStr(buf, size - 2) != crc) return fail(-4);
    if (get_le32(buf) != FA_VOL_SIG) return fail(-5);
    if (get_le32(buf + 20) != FA_VOL_NUM || get_le32(buf + 16) != FA_VOL_ADDR) return fail(-6);
    vol_stu rec[FA_VOL_NUM];
    for (int k = 0; k < FA_VOL_NUM; ++k) {
        const uint8_t* p = buf + FA_VOL_ADDR + k * FA_VOL_REC;
        rec[k] = {get_le32(p), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12), get_le32(p + 16)};
        // Both values later index the name tables, and FA_Init puts status straight into S_Status,
        // so the range must be settled here.
        if (rec[k].status >= uint32_t(FA_S_NUM) || rec[k].L_status >= uint32_t(FA_L_NUM)) return fail(-6);
    }
    std::memcpy(g_vol_stu, rec, sizeof rec);
    vol_filelen = FA_VOL_LEN;
    // The previous descriptor and buffer are released before the globals are overwritten,
    // otherwise they would leak.
    close_file();
    drop_buffer();
    gf_volstu = fd;
    g_volbuf = buf;
    return 0;
}

// Writes the present g_vol_stu. The old buffer is kept until the new file stands; then the heap
// image takes its place as g_volbuf. On failure the image is freed.
int _volstatus_createfile(void)
{
    uint8_t* img = static_cast<uint8_t*>(std::malloc(FA_VOL_LEN));
    if (!img) return -2;
    build_image(img);
    if (replace_file(img) != 0) {
        std::free(img);
        return -1;
    }
    drop_buffer();
    g_volbuf = img;
    vol_filelen = FA_VOL_LEN;
    return 0;
}

void FA_Init(void)
{
    const TSET* s = runset_acquire();
    for (auto& R : g_tRelay) {
        R.tSDHZ.S_Status = S_INIT;
        R.tSDHZ.L_Status = L_INIT;
    }
    // Loading depends on the setting alone, while the restore below also asks for fa_vt_in_force.
    // A switch not in force keeps S_INIT and L_INIT.
    if (any_fa_switch(s)) {
        load_or_create(s);
        g_volfile_open = 1;
    }
    for (int sw = 0; sw < PROTECT_SW_NUM && sw < g_sw_num; ++sw) {
        if (!fa_vt_in_force(sw, s)) continue;
        TRELAY_T& R = g_tRelay[sw];
        TSDHZ_T& D = R.tSDHZ;
        vol_stu& v = g_vol_stu[sw];
        if (R.run_stu.fa_ls) {
            rt_printf("\r\n当前联络模式 FA L_Status >>>>>>>>>上电方向=%d 上电状态=%s\r\n", int(v.shangdiance),
                      fa_l_status[v.L_status < FA_L_NUM ? v.L_status : 0]);
            // Of the L states just L_XL_ZTIME is resumed, with shangdiance choosing the side whose
            // flash flag is set; the others start over from L_INIT.
            if (v.L_status == L_XL_ZTIME) {
                D.uSdhz_L.bUABFlash = v.shangdiance ? 1 : 0;
                D.uSdhz_L.bUBCFlash = v.shangdiance ? 0 : 1;
                ResetTR(&D.tOnYLTime);
                fa_l_state_change(sw, L_XL_ZTIME);
            } else {
                v.L_status = L_INIT;
            }
            if (v.L_lockstatus & 1) soe_record_ev(fa_code(sw, fa_row::HHGZ), 1, 0, 0, 0);
            v.status = 1;
            continue;
        }
        // Stored directly, not through fa_s_state_change, so a lock that simply carries on resets
        // no timer and requests no save.
        D.S_Status = uint16_t(v.status);
        D.uSdhz_S.bPower = v.shangdiance ? 1 : 0;
        const int pw = D.uSdhz_S.bPower;
        rt_printf("\r\n当前分段模式 FA S_Status >>>>>>>>>上电方向=%d 上电状态=%s\r\n", pw, fa_s_status[D.S_Status]);
        auto rec = [sw](int row) { soe_record_ev(fa_code(sw, row), 1, 0, 0, 0); };
        const int st = D.S_Status;
        if (st == S_BSXTIME) {
            rec(pw ? fa_row::BUS_X : fa_row::LINE_X);
        } else if (st == S_BSFLASH) {
            D.uSdhz_S.bUABFlash = pw;
            D.uSdhz_S.bUBCFlash = !pw;
            rec(pw ? fa_row::BUS_CY : fa_row::LINE_CY);
        } else if (v.S_lockstatus & 1) {
            // With a saved S_INIT and S_lockstatus 5, bit 0 leads here and records HH_U0 and HHGZ,
            // and the test for 4 further down adds HZBS. A saved S_BSXTIME or S_BSFLASH is matched
            // earlier, so bit 0 is not looked at for those.
            fa_s_state_change(sw, S_BSHHGZ);
            rec(fa_row::HH_U0);
            rec(fa_row::HHGZ);
            D.tOnYSTime.boolTrip = 1;
            rec(pw ? fa_row::BUS_HHGZ : fa_row::LINE_HHGZ);
        } else if (st == S_BSYTIME) {
            rec(pw ? fa_row::BUS_Y : fa_row::LINE_Y);
        } else if (st == S_BSHHGZ || st == S_BSDL) {
            rec(fa_row::HHGZ);
            rec(pw ? fa_row::BUS_HHGZ : fa_row::LINE_HHGZ);
            D.tOnYSTime.boolTrip = 1;
        } else if (st != S_INIT) {
            // Other states, S_XTIME for example, are not resumed. A record last saved from the L
            // side has status 0 and also lands here if the switch now works on the S side.
            fa_s_state_change(sw, S_INIT);
            D.uSdhz_S.bPower = 0;
        }
        if (v.S_lockstatus & 2) rec(fa_row::SF_BS);
        if (v.S_lockstatus & 4) rec(fa_row::HZBS);
        v.L_status = L_INIT;
    }
    runset_release(s);
}

// Runs one pass of the save cycle. 0 means the file was replaced and -4 that nothing was waiting.
// -1 means the file was not open on entry, though this pass may have loaded it; -2 means no
// descriptor, -3 no switch in force, -5 a failed write.
int FA_status_write(void)
{
    const TSET* s = runset_acquire();
    // Gives the setting set back on whichever return is taken.
    struct Release {
        const TSET* s;
        ~Release() { runset_release(s); }
    } rel{s};
    if (!g_volfile_open) {
        if (any_in_force(s)) {
            load_or_create(s);
            g_volfile_open = 1;
        }
        return -1;
    }
    if (gf_volstu <= 0) {
        drop_buffer();
        g_volfile_open = 0;
        return -2;
    }
    int in_force = 0;
    int taken_s[FA_VOL_NUM] = {}, taken_l[FA_VOL_NUM] = {};
    int saved = 0;
    for (int sw = 0; sw < PROTECT_SW_NUM && sw < g_sw_num; ++sw) {
        TSDHZ_T& D = g_tRelay[sw].tSDHZ;
        vol_stu& v = g_vol_stu[sw];
        in_force |= fa_vt_in_force(sw, s);
        // The request is taken before the copy: a change made while the copy is
        // built raises it again and is saved on the next pass.
        if (fa_take_save(D.uSdhz_S)) {
            taken_s[sw] = 1;
            v.status = fa_state_load(D.S_Status);
            v.shangdiance = uint32_t(fa_w4_get(D.uSdhz_S, FA_W4_SNCHANGE));
            // Packs the events into the bits FA_Init tests with 1, 2 and 4. HH_U0 and HZBS on with
            // SF_BS off give 1 | 0 | 4 = 5.
            v.S_lockstatus = uint32_t(fa_ev_on(sw, fa_row::HH_U0) | fa_ev_on(sw, fa_row::SF_BS) << 1 |
                                      fa_ev_on(sw, fa_row::HZBS) << 2);
            saved = 1;
        } else if (fa_take_save(D.uSdhz_L)) {
            // Reached when the S side had no request. If both sides asked, the L request stays
            // raised and is served on the next pass.
            taken_l[sw] = 1;
            v.status = 0;
            v.shangdiance = uint32_t(fa_w4_get(D.uSdhz_L, FA_W4_SNCHANGE));
            v.L_lockstatus = uint32_t(fa_ev_on(sw, fa_row::HHGZ));
            v.L_status = fa_state_load(D.L_Status);
            saved = 1;
        }
    }
    if (!in_force) {
        close_file();
        drop_buffer();
        g_volfile_open = 0;
        return -3;
    }
    if (!saved) return -4;
    uint8_t img[FA_VOL_LEN];
    build_image(img);
    if (g_volbuf) std::memcpy(g_volbuf, img, FA_VOL_LEN);
    if (replace_file(img) != 0) {
        close_file();
        drop_buffer();
        g_volfile_open = 0;
        // The states were not stored: ask again, so the next passes store them
        // once the file is back.
        for (int sw = 0; sw < FA_VOL_NUM; ++sw) {
            if (taken_s[sw]) fa_w4_put(g_tRelay[sw].tSDHZ.uSdhz_S, FA_W4_SAVE, 1);
            if (taken_l[sw]) fa_w4_put(g_tRelay[sw].tSDHZ.uSdhz_L, FA_W4_SAVE, 1);
        }
        rt_printf("\r\n write error");
        return -5;
    }
    return 0;
}

int FA_exit(void)
{
    fa_gse_exit();
    // Closes the file but leaves it on disk, where the next FA_Init can load it.
    close_file();
    drop_buffer();
    g_volfile_open = 0;
    return 0;
}
