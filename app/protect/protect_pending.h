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
void zuze_pro(int sw, uint32_t dStep);
// Earth-fault line selection: its state in the protection records and its time
// relays; nothing to set up until that function exists.
void zuze_init(void);
void zuze_relayinit(void);
void app_yb_refresh(void);
int  bat_init(void);
int  bat_exit(void);
void bat_proc(void);

// The periodic-polling steps that read the protection state (automatic signal
// reset and remote-control time-outs) run inside the protection modules once
// those hold the state; until then they do nothing.
void app_polling_signal_reset(void);

// Battery activation: restarts the schedule from tRunPara.dTBatBegin. Until the
// battery module exists it only keeps the start it was given.
extern uint32_t g_bat_begin_pending;   // main loop
void bat_begin_time(void);

// Signal reset of the protection (posted; the 5 ms task runs it at its next
// pass): clears the reclose and fault latches of switch `sw` (0 all, else
// 1-based) and their LEDs / resets the signals of switch `sw` (flag 1 the
// cascaded devices too).
void ResetHzLed(int sw);
void SignalReset(int sw, int flag);


// Protection state the panel LEDs read, neutral until its module exists: no
// abnormal voltage transformer (tPT).
int  pt_yc_abnormal(void);
#include "run_stu.h"
#include "fa.h"
#include "fa_goose.h"
