// main_state.cpp — the main loop's shared state (see header).
#include "main_state.h"

#include <atomic>

#include "adc.h"
#include "plat_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t g_tick_secs = 0;
uint32_t g_restart_count = 0;
uint16_t m_CodeCrc = 0;
int bMaintain = 0;
int bMaintain_test = 0;

void Delayms(uint32_t dT, uint32_t count)
{
    while (static_cast<uint32_t>(dTCounter.load(std::memory_order_relaxed) - dT) < count) plat_sleep_us(100);
}

const char* app_build_time(void)
{
    // Built once (a thread-safe static), from the compiler's date and time.
    struct Text { char s[20]; };
    static const Text text = [] {
        static const char* const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const char* d = __DATE__;   // "Mmm dd yyyy", the day blank-padded
        int m = 1;
        for (int i = 0; i < 12; ++i)
            if (std::strncmp(d, mon[i], 3) == 0) m = i + 1;
        char t[32];
        std::snprintf(t, sizeof t, "%04d-%02d-%02d %.8s", std::atoi(d + 7) % 10000, m % 100, std::atoi(d + 4) % 100,
                      __TIME__);
        Text out{};
        std::memcpy(out.s, t, 19);
        return out;
    }();
    return text.s;
}
