// bsp_ustimer.h — the hardware microsecond clock: the chip's 56-bit down-counter
// at 3 MHz, read through its register window. Gives 64-bit microseconds for the
// timing statistics of the sampling thread, the measurement cycle and the event
// store. Mapped by bsp_ustimer_init (second entry of the board init table, after
// ccu_init) and read by any thread without a lock.
#pragma once
#include <cstdint>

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
