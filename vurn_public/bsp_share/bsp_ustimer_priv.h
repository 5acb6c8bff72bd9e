// bsp_ustimer_priv.h — what the folder's own files share of bsp_ustimer, beside its contract
// api/bsp_ustimer.h.
#pragma once
#include "api/bsp_ustimer.h"
#include <atomic>

constexpr uint32_t USTIMER_PHYS_BASE = 0x03008000;
constexpr uint32_t USTIMER_REG_CTRL = 0x60;        // bit 0 start, bit 1 load the reload value
constexpr uint32_t USTIMER_REG_RELOAD_LO = 0x64;
constexpr uint32_t USTIMER_REG_CUR_LO = 0x68;
constexpr uint32_t USTIMER_REG_RELOAD_HI = 0x6C;   // high 24 bits
constexpr uint32_t USTIMER_REG_CUR_HI = 0x70;      // high 24 bits
constexpr uint64_t USTIMER_COUNTS_PER_US = 3;
constexpr uint64_t BSP_USTIMER_DELAY_MAX_US = 600000;
// Microseconds in one turn of the 56-bit counter, rounded up: a duration that
// spans the turn is corrected by this (true to 1 us).
constexpr uint64_t BSP_USTIMER_WRAP_US = ((1ULL << 56) + 2) / 3;

extern int g_ustimer_fd;
extern uint32_t g_ustimer_mapped_size;
extern void* g_ustimer_map_base;
extern std::atomic<uint8_t*> g_ustimer_virt_addr;  // nullptr while unmapped; writers: init and exit

// Spin waits: 0 at once while not mapped, -1 above 600 000 us, else 0 once
// `us` have passed since `origin` (or since the call).
int bsp_ustimer_delay_origin(uint64_t origin, uint64_t us);
int bsp_ustimer_delay(uint64_t us);
