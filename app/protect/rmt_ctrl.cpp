// rmt_ctrl.cpp — remote control (see header).
#include "rmt_ctrl_priv.h"

#include <cstdio>
#include <cstring>

#include "adc.h"
#include "main_state.h"
#include "equ.h"
#include "lnk.h"
#include "pro_reset.h"
#include "fa_priv.h"
#include "rt_le.h"
#include "sw_do.h"
#include "protect_rec.h"
#include "rt_err.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "tbl.h"

// Runs a remote command on one row of the control table in two steps: a selection reserves the row
// for one master and prepares the output, then a matching execution drives it. RemoteCtrl logs
// failures around _RemoteCtrl, which checks row and master and passes on to do_select or
// do_execute; both keep their state in the row's g_yk_info entry. A close that must wait for the
// synchro-check goes into g_tq, which rmt_tq_check has to be called regularly to settle. Results
// are 0 or a negative number whose magnitude indexes the texts below.
const char* const g_RmtCtrl_ErrCode[RMT_ERR_NUM] = {
    "遥控成功!",
    "非远方状态!",
    "无遥控信息，请检查遥控点表!",
    "不同主站遥控，拒绝!",
    "没有实际对应点，请检查遥控点表!",
    "重复选择!",
    "选择公共开出超范围!",
    "选择必须总软压板投入!",
    "选择公共开出失败!",
    "选择线路开出超范围!",
    "选择总软压板或线路软压板必须投入!",
    "选择线路开出失败!",
    "遥控执行和遥控选择不对应!",
    "执行必须总软压板投入!",
    "执行总软压板或线路软压板必须投入!",
    "线路保护出口，禁止动作!",
    "合环闭锁或出口，禁止动作!",
    "重合闸出口，禁止动作!",
    "执行开出失败!",
    "非选择状态下撤销!",
    "遥控类型错误!",
    "遥控超时错误!",
    "级联遥控错误!",
    "遥控未知错误!",
    "遮断，禁止分闸!",
    "FA闭锁操作",
    "遥控压板退出",
    "开关未储能，禁止合闸",
    "检修状态!",
};

// The output drives below go through these two pointers, so a replacement sees them instead of the
// drivers. The last argument is the operation: 3 on selection, 1 on execution, 2 on cancel. Switch
// and output arguments are zero-based, while the control table counts from 1.
int (*g_rmt_sw_do)(int, int, int) = sw_do;
int (*g_rmt_sw_do_pub)(int, int) = sw_do_pub;

namespace {

constexpr int LOG_OPERATE = 1;
constexpr uint32_t ERR_SET_INVALID = 25;   // the line settings of the area cannot be read
constexpr int SW_OUT_MAX = 14;
constexpr int PUB_OUT_MAX = 32;
// Station outputs 1 to 11 go to g_rmt_sw_do_pub; from 12 up the number stands for an action inside
// the device. The literal 11 in do_select and in the cancel branch must follow if this split
// moves.
constexpr int PUB_OUT_UNLOCK = 12, PUB_OUT_RESTART = 13, PUB_OUT_RESET = 14, PUB_OUT_STRAP0 = 15;

// Names of the command sources: serial ports, the five network channels, local maintenance.
const char* const ykownerstr[13] = {
    "--", "1#232", "2#232", "3#232", "1#485", "2#485", "3#485",
    "1#网络", "2#网络", "3#网络", "4#网络", "5#网络", "本地维护",
};

// Soft straps: station outputs 15..32 in pairs (on, off) onto one line-setting row.
struct Strap {
    // Offset into the line settings, which follow the PUB_SET_NUM station settings in the setting
    // image.
    int row;
    float on, off;
};
// Nine entries serve the 18 outputs from 15 to 32, so this table and PUB_OUT_MAX have to change
// together; strap_write relies on that range.
const Strap kStraps[9] = {
    {143, 1, 0}, {142, 1, 0}, {144, 1, 0}, {146, 1, 0}, {147, 1, 0},
    {148, 1, 0}, {145, 1, 0}, {75, 2, 1},  {149, 1, 0},
};

// A close waiting for the synchro-check, per switch.
struct TqWatch {
    // Armed by do_execute and dropped by rmt_tq_check. The master and output number are kept here
    // because the failure report is made after the command has already returned 0.
    int pending;
    uint8_t row, no;
    uint16_t wID;
    uint32_t t0;
};
TqWatch g_tq[PROTECT_SW_NUM];

// Callers subtract two readings as unsigned numbers, so a wrap of the counter between them still
// gives the right distance.
uint32_t ticks() { return dTCounter.load(std::memory_order_relaxed); }
bool remote_mode() { return run_stu_get(g_run_stu.yf) != 0; }
bool is_close_out(int no) { return no == 1 || no == 5; }
bool is_open_out(int no) { return no == 2 || no == 6; }
// Packs the event argument as master from bit 16, switch from bit 8 and output in the low byte:
// switch 2, master 115, output 1 gives 0x00730201.
long ev_arg(int owner, uint16_t wID, int no) { return long(owner) << 8 | long(wID) << 16 | long(no); }

void record_stage(bool execute, uint8_t val, int owner, uint16_t wID, int no)
{
    const uint16_t code = execute ? (val == 1 ? EV_YH_EXECT : EV_YT_EXECT) : (val == 1 ? EV_YH_SELECT : EV_YT_SELECT);
    soe_record_opt(code, ev_arg(owner, wID, no));
}

// Writes one soft strap into the running setting area: 0, or -18 when it is not saved.
// An area that cannot be read is rebuilt from the defaults and reported as error
// 25 ("定值无效") until a save succeeds.
int strap_write(int out)
{
    // Output 29 gives (29 - 15) / 2 = 7, the entry for row 75, and its even distance from 15 picks
    // the on value 2. Output 30 lands on the same entry with an odd distance and writes the off
    // value 1.
    const Strap& s = kStraps[(out - PUB_OUT_STRAP0) / 2];
    const float v = ((out - PUB_OUT_STRAP0) % 2 == 0) ? s.on : s.off;
    // One static image serves every call, so two strap writes must not overlap.
    static float buf[SET_ALL_NUM];
    if (!ReadSet(m_runsection, buf)) {
        rt_printf("遥控压板:读定值失败,使用缺省值\r\n");
        rt_err_set(ERR_SET_INVALID, 0);
        GetDefPara(buf, PUB_SET_NUM, tPubSetTable);
        GetDefPara(buf + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
    }
    buf[PUB_SET_NUM + s.row] = v;
    // The event and the rebuild of the running settings follow only a successful save. On failure
    // the function leaves before either, and an error 25 raised above stays set.
    if (!SaveSet(m_runsection, buf)) return -18;
    soe_record_opt(EV_YBSET_OK, out);
    MakeRunSet(0);
    rt_err_clr(ERR_SET_INVALID, 0);
    return 0;
}

// Checks limits and interlocks, then prepares the output with operation 3 and records the
// selection in the row. Nothing is written to yk_st until the checks and the drive have succeeded.
int do_select(REMOTEYKSTATUS& r, uint8_t index, uint8_t val, int owner, int no)
{
    // States 0 and 3 accept a new selection. A row in state 1 or 2 is wiped along with its master,
    // so the repeated selection is refused with -5 but the next one starts from a free row.
    if (r.yk_st != 0 && r.yk_st != 3) {
        r = REMOTEYKSTATUS{};
        return -5;
    }
    if (owner != 0) {
        // The bounds come first because owner - 1 indexes g_tRelay just below. Outputs 3 and 4 of
        // a switch cannot be selected remotely.
        if (owner > g_sw_num || owner > PROTECT_SW_NUM || no > SW_OUT_MAX || no == 3 || no == 4) return -9;
        const TRELAY_T& t = g_tRelay[owner - 1];
        if ((fa_bs_fz(owner - 1) || rly_word_load(t.bBSTZ)) && val == 2) {
            if (is_open_out(no)) return -24;
        } else if (val == 1 && is_close_out(no)) {
            if (fa_bs_hz(owner - 1)) return -25;
            // A close is refused with -27 when wcn is set and the setting bTT_WCN is on.
            // run_status_init presets wcn to 1 for a switch without a spring input, so there the
            // setting alone decides.
            if (run_stu_get(t.run_stu.wcn)) {
                const TSET* set = runset_acquire();
                const bool wcn = set && set->tSwSet[owner - 1].bTT_WCN;
                if (set) runset_release(set);
                if (wcn) return -27;
            }
        }
        if (!remote_mode()) return -1;
        if (g_rmt_sw_do(owner - 1, no - 1, 3) != 0) return -11;
    } else {
        if (no > PUB_OUT_MAX) return -6;
        // Every station output needs remote mode: unlock, restart and signal
        // reset as well as the plain outputs and the straps.
        if (!remote_mode()) return -1;
        // Outputs from 12 up have no relay to prepare, so their selection consists of the row
        // entry alone.
        if (no <= 11 && g_rmt_sw_do_pub(no - 1, 3) != 0) return -8;
    }
    r.yk_st = 1;
    r.no = uint8_t(no);
    r.val = val;
    r.owner = uint8_t(owner);
    r.dTStart = ticks();
    (void)index;
    record_stage(false, val, owner, r.wMaster, no);
    return 0;
}

// Accepts a row in state 1 whose value, switch and output equal the selection, repeats the
// interlocks that may have changed since, and then drives the output or performs the station
// action.
int do_execute(REMOTEYKSTATUS& r, uint8_t index, uint8_t val, int owner, int no)
{
    if (r.yk_st != 1) {
        // State 3 is answered with -21, the timeout text, and other states with -12. The row is
        // wiped either way, so the master has to select again.
        const int e = r.yk_st == 3 ? -21 : -12;
        r = REMOTEYKSTATUS{};
        return e;
    }
    if (r.val != val || r.owner != owner || r.no != no) {
        r = REMOTEYKSTATUS{};
        return -12;
    }
    // The row moves to state 2 before the remaining checks. A refusal after this point therefore
    // leaves it there until _RemoteCtrl frees it on a command more than RMT_RELEASE_TICKS later.
    r.yk_st = 2;
    r.dTStart = ticks();
    if (!remote_mode()) return -1;
    if (owner != 0) {
        if (owner > PROTECT_SW_NUM) return -9;
        TRELAY_T& t = g_tRelay[owner - 1];
        const int sw = owner - 1;
        if (is_close_out(no)) {
            if (rly_word_load(t.uBHDZ.dfBHDZLogic) & (1u << 7)) return -15;   // bBHT
            const TSET* set = runset_acquire();
            // The synchro-check takes the close only when the switch setting, the strap setting,
            // bTQ and safe_auto are all on and tytq is off; otherwise the output is driven
            // directly.
            const bool tq = set && set->tSwSet[sw].bTT_TQ && set->bTT_TQ_YB && run_stu_get(t.run_stu.bTQ) &&
                            run_stu_get(t.run_stu.safe_auto) && !run_stu_get(t.run_stu.tytq);
            if (set) runset_release(set);
            if (tq) {
                // The request flag goes up before the watch is armed: rmt_tq_check treats a
                // pending watch without the flag, on a switch that is not closed, as a failure.
                // The 0 returned here means handed over, not closed, and no execution event is
                // recorded.
                t.uRmtSW.bTQHz = 1;
                g_tq[sw] = TqWatch{1, index, uint8_t(no), r.wMaster, ticks()};
                return 0;
            }
        } else if (is_open_out(no)) {
            if (rly_word_load(t.tCHZ.sta.wfFlag) & (1u << 9)) return -17;      // bHz
            if ((fa_bs_fz(sw) || rly_word_load(t.bBSTZ)) && val == 2) return -24;
            // An open first drives output 11 (index 10). Its result is not evaluated; the drive
            // below decides about success.
            g_rmt_sw_do(sw, 10, 1);
        }
        if (g_rmt_sw_do(sw, no - 1, 1) != 0) return -18;
        if (val == 1) {
            t.uRmtSW.bYHExecute = 1;
            t.uRmtSW.bYHExecute_fa = 1;
        } else {
            t.uRmtSW.bYTExecute = 1;
            t.uRmtSW.bYTExecute_fa = 1;
        }
    } else if (no == PUB_OUT_RESET) {
        ResetHzLed(0);
        SignalReset(0, 1);
    } else if (no == PUB_OUT_UNLOCK) {
        ResetHzLed(0);
        run_stu_set(g_run_stu.rmtjs, 1);
    } else if (no == PUB_OUT_RESTART) {
        // The operation event is stored before the restart is armed.
        record_stage(true, val, owner, r.wMaster, no);
        rt_printf("遥控装置重启\r\n");
        g_restart_count = 3;
        // The event was stored above, so this branch returns instead of reaching the common
        // record_stage, which would store it twice.
        return 0;
    } else if (no >= PUB_OUT_STRAP0) {
        if (strap_write(no) != 0) return -18;
    } else if (g_rmt_sw_do_pub(no - 1, 1) != 0) {
        return -18;
    }
    record_stage(true, val, owner, r.wMaster, no);
    return 0;
}

}  // namespace

const char* get_comm_name(int index)
{
    return (index >= 0 && index < 13) ? ykownerstr[index] : "--";
}

// Turns a master id into an index of ykownerstr. Id 112 is the third network channel: 7 + (112 -
// 110) = 9, "3#网络". The four ranges do not overlap, so the order of the tests does not matter.
const char* get_yk_owner(int id)
{
    if (id >= 35 && id <= 45) return ykownerstr[id - 34];          // IEC 101, serial channels 0..10
    if (id >= 110 && id <= 114) return ykownerstr[7 + (id - 110)];  // IEC 104, network channels 11..15
    if (id == RMT_MASTER_LOCAL) return ykownerstr[12];
    if (id >= 99 && id <= 109) return ykownerstr[id - 98];          // IEC 104 on serial channels 0..10
    return "--";
}

// Takes a result with either sign, so -27 and 27 give the same text.
const char* RmtCtrl_Err(int code)
{
    if (code < 0) code = -code;
    return code < RMT_ERR_NUM ? g_RmtCtrl_ErrCode[code] : g_RmtCtrl_ErrCode[RMT_ERR_NUM - 1];
}

int ykEditYb(int no) { return (no >= 15 && no <= 32) ? 1 : 0; }

// Takes down the pair of execute flags that do_execute raised, choosing it by output number: odd
// numbers up to 5 are closes, even ones up to 6 opens.
void sw_rmt_execute_clear(int sw, int no)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return;
    URMTSW& u = g_tRelay[sw].uRmtSW;
    if (no == 1 || no == 3 || no == 5) {
        u.bYHExecute = 0;
        u.bYHExecute_fa = 0;
    } else if (no == 2 || no == 4 || no == 6) {
        u.bYTExecute = 0;
        u.bYTExecute_fa = 0;
    }
}

// Frees the rows held by one master. The table state alone is wiped; no output is cancelled here.
void ResetRctrl(uint16_t wID)
{
    if (g_yk_info == nullptr || g_table_head == nullptr) return;
    for (uint32_t i = 0; i < g_table_head->do_num; ++i)
        if (g_yk_info[i].wMaster == wID) g_yk_info[i] = REMOTEYKSTATUS{};
}

int _RemoteCtrl(uint8_t yktype, uint8_t index, uint8_t ykval, uint16_t wID)
{
    if (g_yk_info == nullptr || g_table_head == nullptr || g_do_table == nullptr) return -2;
    if (index >= g_table_head->do_num) return -4;
    REMOTEYKSTATUS& r = g_yk_info[index];
    // The release happens lazily, when the next command reaches the row. With a start at
    // 0xFFFFFFFA and now at 10 the unsigned difference is 16, above 15, so the row is freed across
    // the wrap as well.
    if (r.yk_st == 2 && ticks() - r.dTStart > RMT_RELEASE_TICKS) {
        if (r.owner != 0) sw_rmt_execute_clear(r.owner - 1, r.no);
        r = REMOTEYKSTATUS{};
    }
    // Master 0 means a free row. The check stands after the release above, otherwise another
    // master would be refused by an execution that is long over.
    if (r.wMaster != 0 && r.wMaster != wID) return -3;
    const do_table& row = g_do_table[index];
    // Column 0 holds the output for value 1 and column 1 the output for other values; a 0 there
    // means the row has no output for that direction.
    const int no = row.indexno[ykval == 1 ? 0 : 1];
    if (no == 0) return -4;
    r.wMaster = wID;
    const int owner = row.owner;
    switch (yktype) {
    case RMT_SELECT: return do_select(r, index, ykval, owner, no);
    case RMT_CANCEL: {
        if (r.yk_st != 1) return -19;
        if (owner != 0) g_rmt_sw_do(owner - 1, no - 1, 2);
        else if (no <= 11) g_rmt_sw_do_pub(no - 1, 2);
        char text[128];
        std::snprintf(text, sizeof text, "遥控取消成功--%s:开关%02d开出%02d", get_yk_owner(wID), owner, no);
        log_str_time(LOG_OPERATE, text, 0, 0);
        r = REMOTEYKSTATUS{};
        return 0;
    }
    case RMT_EXECUTE: return do_execute(r, index, ykval, owner, no);
    default: return -20;
    }
}

int RemoteCtrl(uint8_t yktype, uint8_t index, uint8_t ykval, uint16_t wID)
{
    const int ret = _RemoteCtrl(yktype, index, ykval, wID);
    if (ret != 0) {
        // The point address is reported as 0 when the index is outside the table, because the row
        // cannot be read then.
        const uint16_t cp = (g_do_table && g_table_head && index < g_table_head->do_num) ? g_do_table[index].cp : 0;
        char text[160];
        std::snprintf(text, sizeof text, "遥控失败--%s:%s(ykno=0x%04x,yktype=%d,ykThz=%d)", get_yk_owner(wID),
                      RmtCtrl_Err(ret), cp, yktype, ykval);
        log_str_time(LOG_OPERATE, text, 0, 0);
        rt_printf("%s\r\n", text);
    }
    return ret;
}

// Settles the closes handed to the synchro-check. A watch ends quietly once the request flag is
// down and the switch is closed, stays while the flag is up and time remains, and otherwise ends
// as a failure with event and log.
void rmt_tq_check(void)
{
    const uint32_t now = ticks();
    for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
        TqWatch& w = g_tq[sw];
        if (!w.pending) continue;
        TRELAY_T& t = g_tRelay[sw];
        const bool waiting = t.uRmtSW.bTQHz != 0;
        const bool closed = run_stu_get(t.run_stu.sw) == 2;
        if (!waiting && closed) {
            w.pending = 0;
            continue;
        }
        // The limit is 1600 * 60 = 96000 ticks, one minute. It applies while the flag is up; a
        // dropped flag without a closed switch fails at once.
        if (waiting && now - w.t0 < RMT_TQ_LAPSE_TICKS) continue;
        t.uRmtSW.bTQHz = 0;
        w.pending = 0;
        soe_record_opt(EV_YH_EXFAIL, ev_arg(sw + 1, w.wID, w.no));
        char text[128];
        std::snprintf(text, sizeof text, "遥控失败--%s:同期合闸未成功(开关%02d开出%02d)", get_yk_owner(w.wID), sw + 1, w.no);
        log_str_time(LOG_OPERATE, text, 0, 0);
    }
}

// ---- test hooks of the maintenance tool and the panel ---------------------------------
namespace {
int32_t req32(const uint8_t* b) { return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24); }
// A measured or counter test value from its request (5 owner, 7 index, 8-11
// the value, Q16), armed for the measurement pass.
int set_test_value(RMTYCTEST& t, const uint8_t* req)
{
    if (!req) return 0;
    t.owner = req[5];
    t.indexno = req[7];
    t.val = req32(req + 8);
    t.bRmt = 1;
    return 0;
}

// An input counts as configured when its index is non-zero and, within the
// digital inputs, it has a configuration row; indexes beyond them count as configured.
bool yx_is_config(int owner, int no)
{
    if (no == 0) return false;
    if (owner == 0) return no > PUB_DI_NUM || g_sw_pub.di_cfg_index[no - 1] != 0xFFFF;
    if (owner > SW_REC_NUM) return false;
    return no > SW_DI_NUM || g_sw[owner - 1].di_cfg_index[no - 1] != 0xFFFF;
}
}  // namespace

int send_rmt_yc(const uint8_t* req) { return set_test_value(g_rmt_set_yc, req); }

int send_rmt_dd(const uint8_t* req) { return set_test_value(g_rmt_set_dd, req); }

// Injects a test event for a digital input: kind 3 looks in the double-point table, kind 4 in the
// merged table, other kinds in the single table. A point that is found but has no configured input
// records nothing.
int send_rmt_yx(const uint8_t* req)
{
    if (!req || g_table_head == nullptr) return 0;
    const uint8_t kind = req[2];
    const uint16_t cp = get_le16(req + 3);
    const int owner = req[5], no = req[7];
    const uint8_t v = uint8_t(get_le16(req + 8) != 0);
    if (kind == 3) {
        for (uint32_t i = 0; i < g_table_head->di_db_num; ++i) {
            const di_db_table& d = g_di_db_table[i];
            if (d.cp != cp) continue;
            // Both halves of a double point must be configured. The high byte of no is the switch
            // and the low byte the input: 0x0203 is input 3 of switch 2.
            if (yx_is_config(d.no[0] >> 8, d.no[0] & 0xFF) && yx_is_config(d.no[1] >> 8, d.no[1] & 0xFF))
                soe_record_tst(cp, v);
            return 0;
        }
    } else if (kind == 4) {
        for (uint32_t i = 0; i < g_table_head->dimerge_num; ++i) {
            const di_merge_table& m = g_di_merge_table[i];
            if (m.cp != cp) continue;
            if (yx_is_config(m.no[0] >> 8, m.no[0] & 0xFF)) soe_record_tst(cp, m.is_inv_all ? uint8_t(!v) : v);
            return 0;
        }
    } else {
        for (uint32_t i = 0; i < g_table_head->di_num; ++i) {
            const di_table& d = g_di_table[i];
            if (d.cp != cp) continue;
            // The inversion of the point is applied to the requested value, so an inverted point
            // asked for 1 is recorded as 0.
            if (yx_is_config(owner, no)) soe_record_tst(cp, d.is_inverse ? uint8_t(!v) : v);
            return 0;
        }
    }
    // Reached when no table row carries the address; the event is then recorded with value 0
    // whatever was requested.
    soe_record_tst(cp, 0);
    return 0;
}

// Runs a local command as selection and execution in one go; a failed selection ends it. A row
// with a link channel is forwarded over the link instead, and a failure there becomes -22.
int send_rmt_yk(const uint8_t* req)
{
    if (!req || g_table_head == nullptr || g_do_table == nullptr) return -4;
    const uint16_t cp = get_le16(req + 3);
    const uint32_t val = uint32_t(req32(req + 8));
    // RemoteCtrl takes an 8-bit index, so the search stops at 256; row 256 would otherwise arrive
    // as row 0.
    for (uint32_t i = 0; i < g_table_head->do_num && i < 256; ++i) {
        if (g_do_table[i].cp != cp) continue;
        if (g_do_table[i].link_ch != 0) return lnk_master_yk(int(i), 46, 6, val ? 1 : 0) == 0 ? 0 : -22;
        const uint8_t v = val ? 1 : 2;
        const int r = RemoteCtrl(RMT_SELECT, uint8_t(i), v, RMT_MASTER_LOCAL);
        return r != 0 ? r : RemoteCtrl(RMT_EXECUTE, uint8_t(i), v, RMT_MASTER_LOCAL);
    }
    return -4;
}
