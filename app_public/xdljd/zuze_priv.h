// zuze_priv.h — what the folder's own files share of zuze, beside its contract
// api/zuze.h.
#pragma once
#include "api/zuze.h"

constexpr int JD_STEP_CHECK = 1;     // confirm it
constexpr int JD_STEP_COLLECT = 2;   // collect the fault window
constexpr int JD_STEP_CTFAULT = 3;   // count in the fault window
constexpr int JD_STEP_SSFAULT = 4;   // decide
constexpr int JD_STEP_RST = 5;       // finished or blocked until the voltage falls
constexpr int JD_STEP_NET_RST = 6;   // not used

constexpr int ZUZE_WINDOW = 512;     // raw samples searched per pass

// Event rows (code = switch * 191 + row).
constexpr int ZUZE_ROW_FAULT = 1;    // "故障总"
constexpr int ZUZE_ROW_U01 = 32;     // "小电流接地零压1告警"
constexpr int ZUZE_ROW_U02 = 33;     // "小电流接地零压2告警"
constexpr int ZUZE_ROW_QD = 34;      // "小电流接地启动"
constexpr int ZUZE_ROW_GJ = 35;      // "小电流接地区内告警"
constexpr int ZUZE_ROW_TZ = 36;      // "小电流接地区内跳闸"
constexpr int ZUZE_ROW_JWGZ = 37;    // "小电流接地区外故障"

// Options of the free-form options file (0 off). Written by zuze_init before the
// protection runs, read by the 5 ms cycle.
struct zuze_options {
    int TT_U0yx;   // block when the zero-sequence voltage samples are over range
    int TT_Ulyy;   // block when the started side has no line voltage
    int TT_Ipwl;   // block when the switch carries no load current
    int TT_Ipph;   // block when the phase-current angles are not a healthy rotation
    int TT_U0jd;   // voltage mode: decide from the voltage and the setting alone
};
extern zuze_options g_zuze_opt;

int _getjdxxdz_inf(void);

// Helpers of the pass (raw ring positions are taken modulo the ring).
// q of g_ui channel `index` at position cur (0 for a channel without input).
long zuze_get_qdval(uint32_t cur, int index);
// The zero-sequence quantity of switch sw at position cur.
long zuze_get_qI0(int sw, uint32_t cur);
void zuze_qd(int sw);
int zuze_checkjd(int sw);                 // 0 decided, -1 undecided
int zuze_VI0_dir(int sw, int pha);        // 1 same polarity, -1 opposite, 0 undecidable
int zuze_Iabc_check_dir(int sw);          // 0 A, 1 B, 2 C, -1 undecided
int zuze_I0Range(int sw);                 // points of the polarity run
uint32_t zuze_get_dotsoff(int sw, int pha);
int zuze_U0_ov(int sw);
void zuze_fault(int sw, uint32_t dStep);
int zuze_angle_range(int sw);             // 2 inside the window, 3 outside
void zuze_qd_rst(int sw);
// Faulted phase by the signs and sizes of the three phase sums (the table of
// the phase selection).
int zuze_phase_of(long a, long b, long c);

// Offered, not called by the system.
void zuze_u0_rst(int sw);        // resets the two voltage timers
void zuze_rst(int sw);           // the state as after zuze_qd_rst
void zuze_fg(int sw);            // signal reset of the selection's marks
void zuze_yxev_rst(int sw);      // clears rows 35 and 36
int zuze_soe_check(int sw);      // 1 when row 35 or 36 is set
