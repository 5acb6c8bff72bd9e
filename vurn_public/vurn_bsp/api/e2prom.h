// e2prom.h — the emulated EEPROM: "/app/data/e2prom.bin", a plain file of exactly
// 256 KiB (erased state 0xFF) kept open for the life of the process. Byte-addressed
// reads, writes and erasure; what lies where is the owners' business (e2prom_map.h).
// Callers: start-up and the main loop only, so the one descriptor needs no lock.
#pragma once
#include <cstdint>

#include "e2prom_map.h"

constexpr const char* E2PROM_FILE = "/app/data/e2prom.bin";

extern int gf_e2prom;   // open descriptor, -1 while closed

// Opens or creates the file. 0 when it is 262144 bytes (a new empty file is erased
// to 0xFF first); -1 open failed; -2 size unreadable; -3 any other size; -4 erasure
// of a new file failed. On failure the file is closed again.
int32_t e2prom_init();
int32_t e2prom_exit();

// Whole access inside the file or nothing: -1 closed, null buffer or
// offset + length above 0x40000; 0 for length 0; -2 short transfer.
int32_t e2prom_read(uint32_t offset, void* buffer, uint32_t length);
int32_t e2prom_write(uint32_t offset, const void* buffer, uint32_t length);

// Writes 0xFF over [offset, offset + length) in pieces of at most 256 KiB.
// 0; -1 closed; -2 no memory; -3 a piece written short.
int32_t e2prom_erase(uint32_t offset, uint32_t length);

// Factory reset: opens or creates the file when closed (-1 on failure) and clears
// error 12; erases the whole 256 KiB and cuts a longer file back to that size; 0.
int32_t e2prom_reinit();

// Destructive pattern check of the whole file for the console; always 0.
int32_t e2prom_test();
