// pro_reset.cpp — signal reset of the protection indications. Callers on other
// threads (panel, telecontrol, main loop) post their request; the 5 ms task runs
// it at the start of its next pass, so no reset rewrites a flag word the pass is
// updating in place. Callers inside the 5 ms task reset at once.
#include "pro_reset.h"

#include <atomic>

#include "equ.h"
#include "led.h"
#include "protect.h"
#include "protect_pending.h"
#include "protect_rec.h"
#include "rt_printf.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_do.h"
#include "sw_obj.h"
#include "time_relay.h"

namespace {

// Posted requests: bit 0 all switches, bit k switch k (1-based).
std::atomic<uint32_t> s_post_led{0}, s_post_sig{0};
constexpr uint16_t kEvReset = 1254;

int sw_count() { return g_sw_num < PROTECT_SW_NUM ? (g_sw_num < 0 ? 0 : g_sw_num) : PROTECT_SW_NUM; }
uint16_t code(int sw, int row) { return uint16_t(sw * SW_EV_NUM + row); }

void clear_chz(TRELAY_T& R)
{
    rly_word_store(R.tCHZ.sta.wfFlag, 0u);
    R.tCHZ.wAR_ActTimes = 0;
}

}  // namespace

int ResetHzLed_now(int rstsw)
{
    rt_printf("复归动作灯\r\n");
    const int n = sw_count();
    for (int sw = 0; sw < n; ++sw) {
        TRELAY_T& R = g_tRelay[sw];
        RUN_STU_SW& r = R.run_stu;
        std::atomic_ref<uint8_t>(r.gl).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint8_t>(r.jd).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint8_t>(r.dz).store(0, std::memory_order_relaxed);
        R.tCHZ.sta.bCHZLed = 0;
        R.tOVER_U0TZ.bU0GjLed = 0;
        if (rstsw > 0 && sw != rstsw - 1) continue;
        for (int j = 0; j <= 12; ++j) {
            UOCFLAG f;
            f.wfFlag = rly_word_load(R.tOC[j].sta.wfFlag);
            f.bGj = f.bTz = f.bDzLed = f.bGjLed = 0;
            rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
        }
        led_set_sw(sw, 4, 0);
        led_set_sw(sw, 5, 0);
        led_set_sw(sw, 6, 0);
        if (!R.tCHZ.sta.bQDFG) {
            clear_chz(R);
            ResetTR(&R.tCHZ.tTCHJD_HJS);
        }
        led_set_sw(sw, 27, 0);
    }
    return g_sw_num;
}

void SignalReset_now(int rstsw, int blnk)
{
    (void)blnk;   // cascaded devices are not reset from here yet
    const int n = sw_count();
    if (rstsw <= 0 && run_status_dz_all() != 0) soe_record_opt(kEvReset, 1);
    if (n == 0) {
        std::atomic_ref<uint8_t>(g_run_stu.pubdz).store(0, std::memory_order_relaxed);
        return;
    }
    for (int sw = 0; sw < n; ++sw) {
        if (rstsw > 0 && sw != rstsw - 1) continue;
        TRELAY_T& R = g_tRelay[sw];
        RUN_STU_SW& r = R.run_stu;
        bool all = true, oc = true, earth = true;
        for (int j = 0; j <= 12; ++j) {
            UOCFLAG f;
            f.wfFlag = rly_word_load(R.tOC[j].sta.wfFlag);
            if (f.bGj || f.bTz) {
                all = false;
                if (j <= 2 || j == 5 || j == 7 || j == 8 || j == 10 || j == 12) oc = false;
                if (j == 3 || j == 4 || j == 5 || j == 9 || j == 11) earth = false;
            } else {
                f.bDzLed = 0;
                rly_word_store(R.tOC[j].sta.wfFlag, f.wfFlag);
            }
        }
        if (R.tU0TZ.uZOV.bTz || R.tOVER_U0TZ.uZOV.bTz || R.tU0TZ.bU0Led) all = earth = false;
        else R.tOVER_U0TZ.bU0Led = 0;
        if (R.tLostVot.uLostVot.bTz) all = false;
        else R.tLostVot.bLostVotLed = 0;
        UGLFSX fsx;
        fsx.wfFlag = rly_word_load(R.uGLFSX.wfFlag);
        if (fsx.bFXDZ) {
            all = false;
        } else {
            fsx.bDzLed = 0;
            rly_word_store(R.uGLFSX.wfFlag, fsx.wfFlag);
        }
        for (TJL_T* j : {&R.tDYJL, &R.tPLJL}) {
            if (j->sta.bTz) all = false;
            else j->bLed = 0;
        }
        if (R.tJD.sta.bTz || R.tJD.sta.bGj) {
            if (oc) led_set_sw(sw, 4, 0);
        } else {
            rly_word_store(R.tJD.sta.bTZLed, 0);   // the main loop's action summary reads it
            rly_word_store(R.tJD.sta.bGJLed, 0);
            if (oc) led_set_sw(sw, 4, 0);
            if (earth) led_set_sw(sw, 5, 0);
            if (all && !R.tSDHZ.bL_BSLed && !R.tSDHZ.bS_BSLed && !R.tCHZ.sta.bHz) {
                sw_do(sw, SW_DO_PRT_OPERATED, 0);
                led_set_sw(sw, 11, 0);
                led_set_sw(sw, 27, 0);
                std::atomic_ref<uint8_t>(r.dz).store(0, std::memory_order_relaxed);
                if (rstsw > 0) soe_record_opt(kEvReset, 1);
                if (soe_check(code(sw, 50))) {
                    std::atomic_ref<uint8_t>(r.chzbs).store(0, std::memory_order_relaxed);
                    soe_record_ev(code(sw, 50), 0, 0, 0, 0);
                    led_set_sw(sw, 12, 0);
                    ResetTR(&R.tCHZ.tTCHJBSTime);
                    ResetTR(&R.tCHZ.tTCHJD_HJS);
                    clear_chz(R);
                    led_set_sw(sw, 6, 0);
                }
            }
        }
        r.fgbs = 0;
    }
    if (rstsw <= 0) std::atomic_ref<uint8_t>(g_run_stu.pubdz).store(0, std::memory_order_relaxed);
}

static uint32_t target_bit(int rstsw) { return rstsw > 0 && rstsw <= PROTECT_SW_NUM ? 1u << rstsw : 1u; }

void ResetHzLed(int rstsw) { s_post_led.fetch_or(target_bit(rstsw), std::memory_order_acq_rel); }
void SignalReset(int rstsw, int blnk)
{
    (void)blnk;
    s_post_sig.fetch_or(target_bit(rstsw), std::memory_order_acq_rel);
}

void protect_reset_run(void)
{
    const uint32_t led = s_post_led.exchange(0, std::memory_order_acq_rel);
    const uint32_t sig = s_post_sig.exchange(0, std::memory_order_acq_rel);
    if (led & 1u) ResetHzLed_now(0);
    for (int k = 1; k <= PROTECT_SW_NUM; ++k)
        if (!(led & 1u) && (led >> k & 1u)) ResetHzLed_now(k);
    if (sig & 1u) SignalReset_now(0, 0);
    for (int k = 1; k <= PROTECT_SW_NUM; ++k)
        if (!(sig & 1u) && (sig >> k & 1u)) SignalReset_now(k, 0);
}
