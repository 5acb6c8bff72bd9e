// protect_pending.h — the protection, switch and automation steps that the
// application frame calls. Every one of them has its own module now; this header
// only forwards to those modules for the callers that include it.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

#include "pro_reset.h"
#include "run_stu.h"
#include "fa.h"
#include "fa_goose.h"
