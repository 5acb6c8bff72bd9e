// soe_save_priv.h — what the folder's own files share of soe_save, beside its contract
// api/soe_save.h: the declarations no other folder uses.
#pragma once
#include "api/soe_save.h"

constexpr int SOE_STAT_SAVE = 5;                  // g_stat_other record of the pass time
constexpr uint16_t SOE_INDEX_EMPTY = 0xFFFF;

extern EVENT_SAVE g_soe_sbuf[SOE_SAVE_MAX];       // consecutive event-area records of one write

void soe_log(EVENT_STRUCT* er);

// The log line of an event (time, then the text by kind) into out (512 bytes).
int soe_log_line(const EVENT_STRUCT* er, char* out, int size);
