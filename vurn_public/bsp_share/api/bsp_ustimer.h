// bsp_ustimer.h — the hardware microsecond clock: the chip's 56-bit down-counter
// at 3 MHz, read through its register window. Gives 64-bit microseconds for the
// timing statistics of the sampling thread, the measurement cycle and the event
// store. Mapped by bsp_ustimer_init (second entry of the board init table, after
// ccu_init) and read by any thread without a lock.
#pragma once
#include <atomic>
#include <cstdint>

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

// Maps the counter, opens its clock gate and starts it from 2^56 - 1: -1 when
// "/dev/mem" cannot be opened, else 0 (a failed mapping prints "NULL pointer!").
int bsp_ustimer_init();
int bsp_ustimer_exit();

// Microseconds since the counter started; 0 while it is not mapped. The two
// halves are read high, low, high until both highs agree, so a carry out of the
// low word between the reads cannot make the time jump by 2^32 counts.
uint64_t bsp_ustimer_get_origin();
// Microseconds since `origin`, across the counter's turn; 0 while not mapped.
uint64_t bsp_ustimer_get_duration(uint64_t origin);
// Spin waits: 0 at once while not mapped, -1 above 600 000 us, else 0 once
// `us` have passed since `origin` (or since the call).
int bsp_ustimer_delay_origin(uint64_t origin, uint64_t us);
int bsp_ustimer_delay(uint64_t us);
