// rcd_pending.h — the recorder steps that the application frame calls, in their
// neutral form until the fault recorder exists.
#pragma once
#include <cstdint>

int  hf_init(void);
int  hf_exit(void);
int  rcd_init(void);
int  rcd_exit(void);
void _rcd_get_waveno(void);
// Requests one fault recording of switch sw, kind type, waves cycles after the
// request; 0 (queued). Until the recorder exists nothing is recorded: the call
// is only counted and its arguments kept, for tests (g_rcd_start_seen).
int  rcd_start(int sw, int type, int waves);
struct rcd_start_seen {
    uint32_t count;           // calls since the last reset
    int sw, type, waves;      // arguments of the last call
};
extern rcd_start_seen g_rcd_start_seen;   // writer: the caller's thread (5 ms protection)
