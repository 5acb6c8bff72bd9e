// e2prom.h — the emulated EEPROM: "/app/data/e2prom.bin", a plain file of exactly
// 256 KiB (erased state 0xFF) kept open for the life of the process. Byte-addressed
// reads, writes and erasure; what lies where is the owners' business (e2prom_map.h).
// Callers: start-up and the main loop only, so the one descriptor needs no lock.
#pragma once
#include <cstdint>

#include "e2prom_map.h"

// Opens or creates the file. 0 when it is 262144 bytes (a new empty file is erased
// to 0xFF first); -1 open failed; -2 size unreadable; -3 any other size; -4 erasure
// of a new file failed. On failure the file is closed again.
int32_t e2prom_init();
int32_t e2prom_exit();

// Whole access inside the file or nothing: -1 closed, null buffer or
// offset + length above 0x40000; 0 for length 0; -2 short transfer.
int32_t e2prom_read(uint32_t offset, void* buffer, uint32_t length);
int32_t e2prom_write(uint32_t offset, const void* buffer, uint32_t length);

// Factory reset: opens or creates the file when closed (-1 on failure) and clears
// error 12; erases the whole 256 KiB and cuts a longer file back to that size; 0.
int32_t e2prom_reinit();
