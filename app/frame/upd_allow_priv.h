// upd_allow_priv.h — what the folder's own files share of upd_allow, beside its contract
// api/upd_allow.h: the declarations no other folder uses.
#pragma once
#include "api/upd_allow.h"

constexpr uint32_t UPD_REMOTE_ALLOW = 1;   // stored value that allows; any other refuses
// The stored record: the 32-bit value and its trailer, and where its shadow copy lies.
constexpr uint32_t UPD_RECORD_LEN = 4 + E2P_SET_TRAILER_LEN;
constexpr uint32_t UPD_RECORD_SHADOW = E2P_REMOTE_UPDATE - E2P_SHADOW_DELTA;
static_assert(E2P_REMOTE_UPDATE >= E2P_SHADOWED && E2P_REMOTE_UPDATE + UPD_RECORD_LEN <= E2P_SHADOWED_END,
              "the permission's record has a shadow copy");
