// rt_log_priv.h — what the folder's own files share of rt_log, beside its contract
// api/rt_log.h.
#pragma once
#include "api/rt_log.h"

constexpr int LOG_TEXT_MAX = 1024;        // longest text of one record
constexpr int LOG_RECORD_FRAME = 6;       // CR LF + NUL NUL + CR LF
constexpr int LOG_BATCH_SIZE = 1024;      // batch buffer, framing included
constexpr int LOG_SCAN_MAX = 102400;      // largest log, the start-up scan buffer
constexpr int LOG_OVERRUN_MARGIN = 127;
