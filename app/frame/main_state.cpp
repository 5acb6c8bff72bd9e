// main_state.cpp — the main loop's shared state (see header).
#include "main_state.h"

#include <atomic>

#include "adc.h"
#include "plat_thread.h"

uint32_t g_tick_secs = 0;
uint32_t g_restart_count = 0;
uint16_t m_CodeCrc = 0;
int bMaintain = 0;
int bMaintain_test = 0;

void Delayms(uint32_t dT, uint32_t count)
{
    while (static_cast<uint32_t>(dTCounter.load(std::memory_order_relaxed) - dT) < count) plat_sleep_us(100);
}
