// tbl_rsc_priv.h — what the folder's own files share of tbl_rsc, beside its contract
// api/tbl_rsc.h: the declarations no other folder uses.
#pragma once
#include "api/tbl_rsc.h"

constexpr uint32_t RSC_VERSION = 0x01010105;
constexpr uint32_t RSC_SIGNATURE = 0x11785429;

// Whether a configuration file carries the identity of the generated
// description. An unset identity (the description could not be generated)
// matches nothing. On a mismatch the four comparison lines are printed, each
// beginning with `who` ("equ", "iec"). 1 match, 0 mismatch.
int tbl_rsc_matches(const char* who, uint32_t version, uint32_t signature, uint32_t length, uint16_t crc);
