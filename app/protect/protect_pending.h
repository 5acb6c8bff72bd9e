// protect_pending.h — the protection, switch and automation steps that the
// application frame calls, in their neutral form until their modules exist:
// inits succeed, periodic steps do nothing, flags read "not ready". Each
// function moves to its own module (and out of this file) when that is built.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

// Protection and automation elements the cycle runs, neutral until their modules
// exist: no element picks up, none trips or closes.
void FA_Run(uint32_t dStep);
void Pro_hzbs(int sw, uint32_t dStep);
int  fa_bs_hz(int sw);          // 0: closing not blocked
void XBCalc_goc(int sw);
void fag_bh(int sw, uint32_t dStep);
void fag_oc_gl(int sw, uint32_t dStep);
void fag_oc_lx(int sw, uint32_t dStep);
void zuze_pro(int sw, uint32_t dStep);
// Earth-fault line selection: its state in the protection records and its time
// relays; nothing to set up until that function exists.
void zuze_init(void);
void zuze_relayinit(void);
void FA_Init(void);
int  FA_exit(void);
void FA_status_write(void);
void fa_g_init(void);
void fa_g_app_time(int arg);
int  bat_init(void);
int  bat_exit(void);
void bat_proc(void);


// Battery activation: restarts the schedule from tRunPara.dTBatBegin. Until the
// battery module exists it only keeps the start it was given.
extern uint32_t g_bat_begin_pending;   // main loop
void bat_begin_time(void);

// Feeder automation's breaking-current block of switch `sw` (0-based): not
// blocked until the feeder automation exists (0).
int  fa_bs_fz(int sw);

// Protection and automation state the panel LEDs read, neutral until its modules
// exist; they read "no fault": distributed-automation peer
// errors (tFAg.commerr) 0, the tie switch of switch sw (0-based) not charged (bCD).
int  fa_g_commerr(void);
int  fa_g_tie_charged(int sw);
#include "pro_reset.h"
#include "run_stu.h"
