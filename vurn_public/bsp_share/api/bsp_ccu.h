// bsp_ccu.h — the chip's clock controller window. First entry of the board init
// table: the 3 MHz counter's clock gate lives here (bsp_ustimer.h enables it).
// Written by init and exit only (start-up and shutdown, single thread); read by
// bsp_ustimer_init.
#pragma once
#include <cstdint>

// Maps the controller: -1 when "/dev/mem" cannot be opened, else 0 (also when
// the mapping fails: "NULL pointer!" is printed and the window stays unusable).
int ccu_init();
// Closes and unmaps: 0, or -1 when unmapping fails ("munmap failed!").
int ccu_exit();
