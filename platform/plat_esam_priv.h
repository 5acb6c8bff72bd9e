// plat_esam_priv.h — what the folder's own files share of plat_esam, beside its contract
// api/plat_esam.h.
#pragma once
#include "api/plat_esam.h"

// The send op code of the chip's line exchange (CS and RECV are in the contract).
constexpr uint8_t PLAT_ESAM_OP_SEND = 0x02;
