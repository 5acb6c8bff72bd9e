// pit.cpp — periodic-tick callback slots (see pit.h; the records: pit_stat.h).
#include "pit_priv.h"

#include "watchdog_priv.h"

// Keeps two callback slots that pit_regester_callback fills by period. pit_5ms_isr runs the 5 ms
// callback and hands its result to watchdog_feed_protect; the other tick routines do nothing.
std::atomic<FN_PIT_CALLBACK> g_pit_callback_156us{nullptr};
std::atomic<FN_PIT_CALLBACK> g_pit_callback_5ms{nullptr};

int pit_init() { return pit_stat_reset(); }

int pit_exit() { return 0; }

int pit_regester_callback(int period_us, FN_PIT_CALLBACK fn)
{
    if (period_us == PIT_PERIOD_156US) {
        g_pit_callback_156us.store(fn);
        return 0;
    }
    if (period_us == PIT_PERIOD_5MS) {
        g_pit_callback_5ms.store(fn);
        return 0;
    }
    return -1;
}

int pit_5ms_isr()
{
    // Loaded once, so the null test and the call use the same pointer even if the slot is changed
    // in between.
    FN_PIT_CALLBACK fn = g_pit_callback_5ms.load();
    if (fn == nullptr) return 0;
    return watchdog_feed_protect(fn());
}

void pit_156us_isr() {}

void pit_500us_isr() {}

void pit_156us_period_set(int period_us) { (void)period_us; }
