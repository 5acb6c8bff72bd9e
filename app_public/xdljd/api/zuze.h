// zuze.h — earth-fault line selection for networks whose neutral is not solidly
// earthed. Per switch, inside the 5 ms protection cycle (sampling thread), it
// watches the zero-sequence voltage of bus side 1 (U01) and side 2 (U02). When
// one rises it raises the zero-voltage alarm (rows 32 / 33), asks for a fault
// recording and searches the newest 512 raw samples (four cycles) for the first
// sudden change of the switch's zero-sequence current; a confirmed change is
// compared in polarity with the zero-sequence voltage transient (optionally
// with phase selection), optionally checked against the zero-sequence power
// angle, and ends as in-zone alarm / trip (rows 35 / 36, row 1) after their
// timers or as an out-of-zone fault (row 37). It drives no output itself.
//
// Its state is tJD of each switch's protection record; its settings are
// zuze_set() (the running copy's settings); five options come from "/app/data/pcolcfg.ini".
// The sudden-change quantity of an input at raw ring position n is
// q(n) = x(n) + x(n - 256) - 2 x(n - 128), taken on the raw samples as stored
// (no CT inversion applied).
#pragma once
#include <cstdint>

constexpr int JD_STEP_QD = 0;        // search for a sudden change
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

// Reads the options ("error! 无法打开 pcolcfg.ini" when the file cannot be
// opened; all off unless the scan reaches "TT_U0jd"); prints the version line.
void zuze_init(void);
int _getjdxxdz_inf(void);
// Sets the seven time relays of all six switches from the running settings.
void zuze_relayinit(void);
// One protection pass of switch sw (0-based) with dStep elapsed ticks.
void zuze_pro(int sw, uint32_t dStep);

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
