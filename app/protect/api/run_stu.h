// run_stu.h — the run-status records: the station's public status (`g_run_stu`),
// turned from the configured digital inputs every protection pass, and the
// per-switch status `RUN_STU_SW` that each switch's protection record carries.
// Writer: the 5 ms protection task (run-status check and keypad); the main loop
// writes the action flags (`pubdz`, `dz`, `gl`, ...). Readers on other threads
// (telecontrol, panel, maintenance) take single bytes without a lock; requests
// that other threads post here (`mb_yuk`, `mb_hz`, `mb_fz`, `button_on`, `rmtjs`)
// are set and taken through std::atomic_ref so that none is lost or torn.
#pragma once
#include <atomic>
#include <cstdint>

// Public run status, fields in their stored order.
struct run_stu {
    uint8_t yf;            // remote mode
    uint8_t jd;            // local mode
    uint8_t fg;            // signal-reset input
    uint8_t js;            // FA unlock input
    uint8_t fg_js;         // combined signal reset + FA unlock input
    uint8_t kz_out_tt;     // outputs enabled; 1 after initialisation
    uint8_t rmtjs;         // remote unlock (panel, remote control)
    uint8_t button_on;
    uint32_t dcjlsd;       // AC supply lost
    uint32_t dcjlsd_t;     // AC supply lost, delayed (read by the digital-input layer)
    uint8_t dcdygz;        // battery supply fault
    uint8_t dcqy;          // battery under-voltage
    uint8_t dchh;          // battery activation running
    uint8_t pubdz;         // first non-zero switch action code, 0 none
    uint8_t rmt_A, rmt_B, rmt_C, rmt_D;   // remote-key input equal to 1, 2, 4, 8
    uint8_t pt1yy, pt2yy, pt1cyy, pt2cyy; // public voltage-presence flags of the PTs
    uint8_t bToolRmtTest;  // telecontrol test mode of the maintenance tool
    uint8_t bHmiRmtTest;   // telecontrol test mode of the panel
    uint8_t bhall;         // function master strap; 1 when its input is not configured
    uint8_t bjx;           // maintenance strap
    uint8_t mb_yuk, mb_hz, mb_fz;   // panel remote-control request, close and open keys
    uint8_t yxError;       // status-point error flag of the panel
    uint32_t cd;           // reclose charged (internal status point 0)
    uint8_t led[24];       // LED states kept by the LED logic
};

// Per-switch run status: 51 single-byte flags, in their stored order.
struct RUN_STU_SW {
    uint8_t sw;            // position: 1 open, 2 closed, 0 and 3 invalid
    uint8_t hw, tw;        // closed / open position inputs
    uint8_t hw_change, tw_change;   // edge trackers of the operation supervision
    uint8_t hzw, tzw;      // close / trip coil inputs
    uint8_t wcn;           // spring not charged
    uint8_t qyd;           // gas pressure low
    uint8_t pt1uf, pt2uf;  // supply-side / load-side transient voltage inputs
    uint8_t sw_sh, sw_sf;  // local close and open key requests
    uint8_t bhztt;         // FA and protection in service (not "停用FA及保护")
    uint8_t bhtt;          // conventional protection strap
    uint8_t fatt;          // feeder-automation strap
    uint8_t fa_g_tt;       // distributed-FA strap
    uint8_t fa_ls;         // tie / sectionalizer mode
    uint8_t chzyb;         // reclosing strap
    uint8_t fa_start_hz;
    uint8_t safe_auto;     // safety automatic-control strap
    uint8_t freq_vol;      // islanding function in service
    uint8_t kgyf;          // switch in remote
    uint8_t gl;            // phase fault indication
    uint8_t jd;            // earth fault indication
    uint8_t chzdz;         // reclose operated
    uint8_t chzcd;         // reclose charged
    uint8_t fa_ll_cd;
    uint8_t goose_glcd, goose_qccd, goose_ll_cd;
    uint8_t gy;            // voltage or frequency islanding operated
    uint8_t gj_led;        // alarm LED
    uint8_t dz;            // action code: 0 none, 1 blocked, 2 operated, 3 alarm
    uint8_t bs;            // synchro / loss-of-voltage close block
    uint8_t fgbs;
    uint8_t bsch;          // reclose block input
    uint8_t bTQ;           // synchro-check in service
    uint8_t XT, YT;
    uint8_t lock;
    uint8_t exerr;         // position supervision error
    uint8_t pt1yy, pt2yy;  // voltage presence of the first / second PT
    uint8_t kzdx;          // control circuit broken input
    uint8_t chzbs;
    uint8_t tytq;
    uint8_t bsfal;
    uint8_t bh_yx, fa_yx, fa_g_yx;
};
static_assert(sizeof(RUN_STU_SW) == 51, "per-switch run status is 51 bytes");

extern run_stu g_run_stu;

// One field of the run-status records read or written from a thread other than
// its writer's (relaxed, single byte or word: never torn, no data race).
template <class T> T run_stu_get(const T& f) { return std::atomic_ref<T>(const_cast<T&>(f)).load(std::memory_order_relaxed); }
template <class T, class V> void run_stu_set(T& f, V v) { std::atomic_ref<T>(f).store(T(v), std::memory_order_relaxed); }

// Remote-control keypad of the panel: `key` the current key bits 1, 2, 4, 8
// (written by the panel link), `cmd` the resulting command (1 close, 2 open,
// 3 signal reset; read and cleared by the protection cycle), `stu` the keypad
// state, `step` the press state per key, `key_en` completed presses,
// `tTULK3STime` the arming window. Everything but `key` belongs to the 5 ms task.
#include <atomic>
#include "time_relay.h"
struct rmt_oprate {
    std::atomic<uint8_t> key;
    uint8_t cmd;
    uint8_t stu;
    uint8_t step[4];
    uint8_t key_en[4];
    TIMERELAY tTULK3STime;
};
extern rmt_oprate g_rmt_op;

// Internal status points offered to the point-table configuration.
constexpr int INSTU_NUM = 3;

// Clears the status, reads the inputs, sets the defaults of the inputs that are not
// configured, writes the status-point file and reads again: 0, or -1 when the
// equipment configuration has no slots.
int run_status_init(void);
int rmt_key_init(void);
// Main loop: each switch's protection operation summarised into its action flags,
// and the station's first non-zero code. 0.
int app_action_result(void);
