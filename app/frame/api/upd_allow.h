// upd_allow.h — the installer's permission for remote program updates: one
// value stored with the equipment parameters (its own slot and trailer behind
// their block in the EEPROM file, with the shadow copy of every settings item).
// Absent or damaged it reads as refused, the factory state.
//
// It is no row of the equipment-parameter table, so no parameter service of IEC
// 101 or IEC 104 and no setting data file reaches it; it is written only by the
// maintenance tool after its login (command 56, item 4) and, when a root is
// commissioned off the board, by setwriter (U=1); an uploaded EEPROM file
// never brings its own (upd_remote_keep_in). Main loop.
#pragma once
#include <cstddef>
#include <cstdint>

#include "e2prom_map.h"

// 1 when remote program updates are allowed, else 0.
int upd_remote_allowed(void);
// Stores the permission (1 allow, 0 refuse) and writes an operation-log line
// naming `who`. 0 stored, -1 not stored (the old value stays).
int upd_remote_allow_set(int allow, const char* who);
// Readies `image`, the bytes of an EEPROM file about to replace the
// terminal's (`size` of them): the permission's record and its shadow copy
// become the bytes the terminal's own EEPROM holds there (erased where it
// cannot be read: refused), so the installed file reads the permission as the
// terminal does now and no upload changes it. 0 done; -1 `image` is no EEPROM
// file (null, or not E2P_SIZE bytes), left as it was.
int upd_remote_keep_in(uint8_t* image, size_t size);
