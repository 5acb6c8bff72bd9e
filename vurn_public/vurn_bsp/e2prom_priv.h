// e2prom_priv.h — what the folder's own files share of e2prom, beside its contract
// api/e2prom.h.
#pragma once
#include "api/e2prom.h"

constexpr const char* E2PROM_FILE = "/app/data/e2prom.bin";

extern int gf_e2prom;   // open descriptor, -1 while closed

// Writes 0xFF over [offset, offset + length) in pieces of at most 256 KiB.
// 0; -1 closed; -2 no memory; -3 a piece written short.
int32_t e2prom_erase(uint32_t offset, uint32_t length);

// Destructive pattern check of the whole file for the console; always 0.
int32_t e2prom_test();
