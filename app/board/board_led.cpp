// board_led.cpp — board LED outputs every 5 ms (see header).
#include "board_led_priv.h"

#include "brd_chan_priv.h"
#include "dido_priv.h"
#include "main_state.h"
#include "equ.h"
#include "gpio.h"
#include "led_stu.h"

// Drives relay channels from g_led_stu once per call of led_polling_5ms. Each configured row is
// mapped to an output channel and set off, on or to a blink phase by led_set, which records in
// g_led_do_mask what it switched on. The two counters in g_kc_led pace the blinking and advance
// even while bMaintain_test holds the outputs.
kc_led_st g_kc_led = {0, 0, 0, 0};
uint16_t g_led_do_mask = 0;

namespace {

void led_set(int ch, int on)
{
    const uint16_t bit = static_cast<uint16_t>(1u << ch);
    if (on) {
        dido_do_kz(1, ch);
        g_led_do_mask = static_cast<uint16_t>(g_led_do_mask | bit);
    } else if (g_led_do_mask & bit) {
        // The bit is cleared only after a successful switch-off, so a failed one stays marked and
        // is tried again.
        if (dido_do_kz(0, ch) == 0) g_led_do_mask = static_cast<uint16_t>(g_led_do_mask & ~bit);
    }
}

}  // namespace

int led_polling_5ms()
{
    const led_config& cfg = g_led_slot[1];
    const int rows = cfg.num < 72 ? cfg.num : 72;
    for (int i = 0; i < rows && !bMaintain_test; ++i) {
        const led_sn& sn = cfg.sn[i];
        if (sn.no == -1) continue;
        if (sn.sw < 0 || sn.sw >= LED_STU_OWNERS || sn.no < 0 || sn.no >= LED_STU_NUM) continue;
        const int ch = equ_get_do_channel(i);
        if (ch < 0 || ch >= DO_CHANNELS) continue;
        switch (g_led_stu[sn.sw][sn.no].load(std::memory_order_relaxed)) {
        case 0: led_set(ch, 0); break;
        // Outputs change only on the step that also flips the flag below, hence the negation.
        case 1: if (g_kc_led.quick_t == LED_QUICK_STEPS) led_set(ch, !g_kc_led.quick_flag); break;
        case 2: if (g_kc_led.slow_t == LED_SLOW_STEPS) led_set(ch, !g_kc_led.slow_flag); break;
        case 3: led_set(ch, 1); break;
        default: break;
        }
    }
    if (g_kc_led.slow_t == LED_SLOW_STEPS) {
        g_kc_led.slow_t = 0;
        g_kc_led.slow_flag = !g_kc_led.slow_flag;
        _led_run_err();
    }
    if (g_kc_led.quick_t == LED_QUICK_STEPS) {
        g_kc_led.quick_flag = !g_kc_led.quick_flag;
        // Restarting at 1 counts this step, giving 100 steps or 500 ms per phase.
        g_kc_led.quick_t = 1;
    } else {
        ++g_kc_led.quick_t;
    }
    ++g_kc_led.slow_t;
    return 0;
}
