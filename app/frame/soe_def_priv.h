// soe_def_priv.h — what the folder's own files share of soe_def, beside its contract
// api/soe_def.h: the declarations no other folder uses.
#pragma once
#include "api/soe_def.h"

constexpr int EV_PUB_END = 1215;        // first station code without a status point

// Options bits of SOE_DEF.soe_def.
constexpr uint8_t SOE_DEF_VIP = 0x40;         // important event

// Definition row of a code, -1 above 1258. *sw1 gets the 1-based switch
// number (0 for a station code) when not null.
int soe_def_row(int code, int* sw1);
