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
void FA_Init(void);
int  FA_exit(void);
void FA_status_write(void);
void fa_g_init(void);
void fa_g_app_time(int arg);

// Feeder automation's breaking-current block of switch `sw` (0-based): not
// blocked until the feeder automation exists (0).
int  fa_bs_fz(int sw);
// Power-on direction of switch `sw` the feeder automation's interlocks give the
// earth-fault selection: 0 until they exist.
int  get_power_on_dir(int sw);

// Protection and automation state the panel LEDs read, neutral until its modules
// exist; they read "no fault": distributed-automation peer
// errors (tFAg.commerr) 0, the tie switch of switch sw (0-based) not charged (bCD).
int  fa_g_commerr(void);
int  fa_g_tie_charged(int sw);
#include "pro_reset.h"
#include "run_stu.h"
