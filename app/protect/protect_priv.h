// protect_priv.h — what the folder's own files share of protect, beside its contract
// api/protect.h.
#pragma once
#include "api/protect.h"

constexpr uint16_t GZ_START = 0xAA07;   // start requested

constexpr uint16_t GZ_RESET = 0xAA0A;   // group reset due
constexpr uint16_t GZ_IDLE = 0xAA01;    // idle after a group

constexpr uint32_t PRT_FZ_BACKDATE = 40;    // an amplitude start is back-dated by its 25 ms
constexpr uint32_t PRT_SKIP_FROM = 24;      // window after a sudden-change start left alone
constexpr uint32_t PRT_SKIP_TO = 35;
constexpr uint32_t PRT_TBL_PRESET = 24;     // ticks credited to the stage delay by a sudden-change start
constexpr uint32_t PRT_TBL_PRESET25 = 16;   // ... and to the 25 ms confirmation
constexpr uint32_t PRT_TBL_SPENT = 16;      // ticks of a sudden-change start no stage counts (at least)

constexpr int PRT_STAT_PHASOR = 1;          // g_stat_other row: phasor refresh, us
constexpr int PRT_STAT_CYCLE = 2;           // g_stat_other row: whole cycle, us

// The running settings of the pass in progress, held by the thread that runs the
// pass (the sampling thread), nullptr between passes and on every other thread:
// every element and output command of one pass reads the same copy.
extern thread_local const TSET* g_prt_set;

// Half-cycle symmetry of the largest connected phase current / of the
// zero-sequence current: 1 when every sample of the newest cycle is nearly the
// negative of the one half a cycle later.
int protect_amp_qd_js(int sw);
int protect_amp_lx_js(int sw);

// Enable chains of switch `sw` under settings `s`: conventional protection,
// automation, and the distributed takeover (the conventional stages stay quiet).
int prt_chain_bh(int sw, const TSET* s);
int prt_chain_fa(int sw, const TSET* s);
int prt_chain_goose(int sw, const TSET* s);

// Publishes the pending fault currents of switch `sw` (values 35..38 of the
// station record); a panel reset (button_on) sets them to 0.
void yc_refresh_en(int sw);
// Close and open supervision of switch g_protect.sw.
void sw_op_fail(uint32_t dStep);
// Trip decision and trip output of switch g_protect.sw.
void _protect_sw_tz(uint32_t d);
int _protect_sg_all(void);
int protect_stat_reset(void);
int protect_printf_process(void);
