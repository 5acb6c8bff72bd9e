// protect_pending.h — the protection, switch and automation steps that the
// application frame calls, in their neutral form until their modules exist:
// inits succeed, periodic steps do nothing, flags read "not ready". Each
// function moves to its own module (and out of this file) when that is built.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

// PT supervision state: PT1 / PT2 abnormal; never abnormal until it is supervised.
union UPTDX {
    uint16_t wfFlag;
    struct {
        uint16_t bPTYC : 1;
    };
};
struct TPT_T {
    UPTDX uPT1DX, uPT2DX;
};
extern TPT_T tPT;
// Protection and automation elements the cycle runs, neutral until their modules
// exist: no element picks up, none trips or closes.
void Pro_vol(uint32_t dStep);
void PT_Check(uint32_t dStep);
void FDL_Check(uint32_t dStep);
void Pro_3U0(int sw, uint32_t dStep);
void Pro_TQHz(int sw, uint32_t dStep);
void Pro_TQBS(int sw, uint32_t dStep);
void vol_DYJL(int sw, uint32_t dStep);
void vol_PLJL(int sw, uint32_t dStep);
void check_fault(void);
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
void app_yb_refresh(void);

// The periodic-polling steps that read the protection state (automatic signal
// reset and remote-control time-outs) run inside the protection modules once
// those hold the state; until then they do nothing.
void app_polling_signal_reset(void);

// Signal reset of the protection (posted; the 5 ms task runs it at its next
// pass): clears the reclose and fault latches of switch `sw` (0 all, else
// 1-based) and their LEDs / resets the signals of switch `sw` (flag 1 the
// cascaded devices too).
void ResetHzLed(int sw);
void SignalReset(int sw, int flag);

// Feeder automation's breaking-current block of switch `sw` (0-based): not
// blocked until the feeder automation exists (0).
int  fa_bs_fz(int sw);
// Power-on direction of switch `sw` the feeder automation's interlocks give the
// earth-fault selection: 0 until they exist.
int  get_power_on_dir(int sw);

// Protection and automation state the panel LEDs read, neutral until its modules
// exist; they read "no fault": distributed-automation peer
// errors (tFAg.commerr) 0, no abnormal voltage transformer (tPT), the tie switch
// of switch sw (0-based) not charged (bCD).
int  fa_g_commerr(void);
int  pt_yc_abnormal(void);
int  fa_g_tie_charged(int sw);
#include "run_stu.h"
