// flash.h — the AT45DB321 SPI flash (4 MiB in 512-byte pages). The flash sits on
// SPI bus 1, which the SPI driver does not open, and flash_init is in no init
// table, so the flash counts as absent and every access fails with -1 before
// any command. Single caller thread assumed (console tests).
#pragma once
#include <cstdint>

constexpr uint32_t FLASH_SIZE = 0x400000;
constexpr uint32_t FLASH_PAGE_SIZE = 512;
constexpr uint32_t FLASH_PAGES = FLASH_SIZE / FLASH_PAGE_SIZE;   // 8192
constexpr int FLASH_SPI_BUS = 1;
constexpr uint8_t FLASH_ID0 = 0x20;       // manufacturer byte after command 0x9F
constexpr uint8_t FLASH_ID1 = 0xBA;       // device byte

// Reads the identity through bus 1, prints "FLASH:ID0=%02x,ID1=%02x.\r\n" and
// records whether it matched: 0 present, -1 absent.
int flash_init();
int flash_exit();                          // 0
// -1 absent, null buffer or offset + length beyond the flash; 0 for length 0;
// -1 when the bus cannot be opened.
int flash_read(uint32_t offset, void* buffer, uint32_t length);
int flash_write(uint32_t offset, const void* buffer, uint32_t length);
int flash_erase(uint32_t offset, uint32_t length);
int at45db321_sector_protection();         // -1: the bus cannot be opened
