// upd_allow.h — the installer's permission for remote program updates: one
// value stored with the equipment parameters (its own slot and trailer behind
// their block in the EEPROM file, with the shadow copy of every settings item).
// Absent or damaged it reads as refused, the factory state.
//
// It is no row of the equipment-parameter table, so no parameter service of IEC
// 101 or IEC 104 and no setting data file reaches it; it is written only by the
// maintenance tool after its login (command 56, item 4) and, when a root is
// commissioned off the board, by setwriter (U=1). Main loop.
#pragma once
#include <cstdint>

#include "e2prom_map.h"

// 1 when remote program updates are allowed, else 0.
int upd_remote_allowed(void);
// Stores the permission (1 allow, 0 refuse) and writes an operation-log line
// naming `who`. 0 stored, -1 not stored (the old value stays).
int upd_remote_allow_set(int allow, const char* who);
