// protect_pending.h — the protection, switch and automation steps that the
// application frame calls, in their neutral form until their modules exist:
// inits succeed, periodic steps do nothing, flags read "not ready". Each
// function moves to its own module (and out of this file) when that is built.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

extern int g_sw_init;          // 1 once the switch objects are built; stays 0 here

int  sw_init(void);
int  sw_exit(void);
void sw_cal_app(void);         // 50 ms phasors and measurements
void sw_ext_init(void);
void protect_init(void);
void protect_polling(void);    // 5 ms protection cycle
void protect_tbl_qd(void);     // sudden-change start check, per decimated sample (sampling thread)
// Run status: writes the defaults of unconfigured inputs into g_run_stu
// (run_stu.h) and the per-switch stand-in below, which the switch protection
// record's `run_stu` member replaces.
void run_status_init(void);
struct RUN_STU_SW;
extern RUN_STU_SW g_run_stu_sw_pending[];   // [SW_NUM_MAX]
void rmt_key_init(void);
void ProtectRelayInit(void);
void FA_Init(void);
int  FA_exit(void);
void FA_status_write(void);
void fa_g_init(void);
void fa_g_app_time(int arg);
int  plc_init(void);
int  plc_exit(void);
void plc_scan(int is_rec);
void app_action_result(void);
void app_yb_refresh(void);
int  bat_init(void);
int  bat_exit(void);
void bat_proc(void);

// The periodic-polling steps that read the protection state (automatic signal
// reset and remote-control time-outs) run inside the protection modules once
// those hold the state; until then they do nothing.
void app_polling_signal_reset(void);
// Clears the remote execute flags of switch `sw` (0-based) for output `no`
// (1, 3, 5 close; 2, 4, 6 trip); nothing to clear until the protection state exists.
void sw_rmt_execute_clear(int sw, int no);

// Channel factor of channel ch (Q8: 256 = factor 1.0) as the running-settings
// build reads it: g_ui[ch].m2_factor_k, where 0 (not yet calibrated) and
// channels outside 0..63 read 1.0.
uint32_t ui_get_m2_factor_k(int ch);
// Factor with which a voltage setting of station channel id (0..15) is converted
// into channel units (256 = 1.0); 256 above 15.
float sw_v_m2_factor_k(int id);

// Battery activation: restarts the schedule from tRunPara.dTBatBegin. Until the
// battery module exists it only keeps the start it was given.
extern uint32_t g_bat_begin_pending;   // main loop
void bat_begin_time(void);

// Analogue channel records (64): the fields the event store reads when it takes
// the fault values of an event. The phasor module's full record replaces this
// one; until then every channel reads magnitude 0.
constexpr int UI_CHN_NUM = 64;
struct ui {
    uint32_t m2[16];          // squared magnitudes: [0] fundamental, [1] second harmonic
    int64_t m2_factor_k;      // input-range scale, 8 fraction bits (256 = 1.0); 0 until built
};
extern ui g_ui[UI_CHN_NUM];

// Logical status points (1437) and logic records (65, 64 used) of the
// programmable logic: empty here, so no event has an address through them.
constexpr int LP_NUM = 1437;
constexpr int PLC_NUM = 65;
struct lp {
    uint16_t cp;              // information object address of the point, 0 none
    int16_t db_index;         // double point the point belongs to, -1 none
};
struct plc {
    uint32_t flag;            // owner << 16 | 1 when its events carry the switch's fault values
    int32_t result;
    uint8_t do_owner;         // 0 station, else switch number
    uint8_t do_index;         // output number + 1, 0 none
    uint16_t cp;              // information object address of the logic point
    uint16_t exp[64];         // expression, ended by 0
};
extern lp g_lp[LP_NUM];
extern plc g_plc[PLC_NUM];
extern int g_plc_num;          // records in use: 0 here
// Logical point of point `type` (1-based) of owner `sw` (0 station, 1..6 switch):
// station point n is n - 1, point n of switch s is 99 + 223 (s - 1) + n - 1;
// -1 when `type` is 0 or `sw` above 6.
int  plc_yx2index(int sw, int type);
// Hands a digital-input event to the double points built from inputs; none here.
void plc_db_soe(EVENT_STRUCT* ev);

// Station logical output `no` (0..31), type 0 off, 1 on, 2/3 select relay off/on;
// no outputs are mapped here: 0.
int  sw_do_pub(int no, int type);
// Name of a remote-control master by its id; "--" until the channels are named.
const char* get_yk_owner(int id);
// Name of command source `index` (0..12: "--", the six serial ports, "1#网络" ..
// "5#网络" for network channels 11..15 as 7 + network index, "本地维护"); "--"
// outside the table.
const char* get_comm_name(int index);

// Protection and automation state the panel LEDs read, neutral until its modules
// exist. fa_fun_true follows its rule over the switch's run status above
// ((bhtt and bTT_SOFT_BH_YB) or (fa_g_tt and bTT_SOFT_GOOSE_YB) or (fatt and
// bTT_SOFT_FA_YB)); the others read "no fault": distributed-automation peer
// errors (tFAg.commerr) 0, no abnormal voltage transformer (tPT), the tie switch
// of switch sw (0-based) not charged (bCD). sw_do drives no output here: -3.
int  fa_fun_true(int sw);
int  fa_g_commerr(void);
int  pt_yc_abnormal(void);
int  fa_g_tie_charged(int sw);
int  sw_do(int sw, int output, int type);
// Remote-control key bits from the panel (written by the panel link, taken by
// the run-status logic).
#include <atomic>
struct rmt_oprate {
    std::atomic<uint8_t> key;
};
extern rmt_oprate g_rmt_op;
