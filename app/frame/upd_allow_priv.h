// upd_allow_priv.h — what the folder's own files share of upd_allow, beside its contract
// api/upd_allow.h: the declarations no other folder uses.
#pragma once
#include "api/upd_allow.h"

constexpr uint32_t UPD_REMOTE_ALLOW = 1;   // stored value that allows; any other refuses
