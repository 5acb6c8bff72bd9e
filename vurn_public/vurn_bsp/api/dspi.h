// dspi.h — the SPI bus driver and the security chip's three line primitives.
// Only bus 8 (the security chip's) can be opened, one bus at a time; no data
// moves on the bus. The chip's three primitives reach the chip process off the
// board (plat_esam.h: no chip process, every read gives 0); on the board they
// select nothing and read 0. Callers: the security chip driver, one command at
// a time.
#pragma once
#include <cstdint>

int dspi_init();                                   // 0
void dspi_esam_cs(int level);
void dspi_esam_send(uint8_t byte);
uint8_t dspi_esam_recv();                          // 0
