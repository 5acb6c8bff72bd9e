// dspi.h — the SPI bus driver and the security chip's three line primitives.
// Only bus 8 (the security chip's) can be opened, one bus at a time; no data
// moves on the bus. The chip's three primitives reach the chip process off the
// board (plat_esam.h: no chip process, every read gives 0); on the board they
// select nothing and read 0. Callers: the security chip driver, one command at
// a time.
#pragma once
#include <cstdint>

constexpr int DSPI_ESAM_BUS = 8;

int dspi_init();                                   // 0
int dspi_open(int id);                             // 8; -1 a bus is open; -3 other id
int dspi_close(int h);                             // 0; -1 not the open bus; -2 open bus not 8
int dspi_read(int h, void* buffer, uint32_t length);         // 0 open bus and buffer; else -1
int dspi_write(int h, const void* buffer, uint32_t length);  // 0, nothing sent
int dspi_dummy_byte(int h, uint32_t length);       // 0 open bus; else -1
void dspi_esam_cs(int level);
void dspi_esam_send(uint8_t byte);
uint8_t dspi_esam_recv();                          // 0
