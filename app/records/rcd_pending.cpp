// rcd_pending.cpp — neutral recorder steps (see header).
#include "rcd_pending.h"

int  hf_init(void) { return 0; }
int  hf_exit(void) { return 0; }
int  rcd_init(void) { return 0; }
int  rcd_exit(void) { return 0; }
void _rcd_get_waveno(void) {}
rcd_start_seen g_rcd_start_seen;
int rcd_start(int sw, int type, int waves)
{
    g_rcd_start_seen.count++;
    g_rcd_start_seen.sw = sw;
    g_rcd_start_seen.type = type;
    g_rcd_start_seen.waves = waves;
    return 0;
}
