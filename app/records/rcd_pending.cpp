// rcd_pending.cpp — neutral recorder and history steps (see header).
#include "rcd_pending.h"

void hisory_file_app(void) {}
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
void load_hs_log_rcd(uint8_t, int, rtc_time_t*, const char*, uint8_t) {}

int histrory_file_set = 0;
int b_hisfile_format = 0;
void init_hs_file(int)
{
    histrory_file_set = 0;
    b_hisfile_format = 0;
}
int g_his_file_msg_pending = -1;
void hs_select_file_names(int bMsg) { g_his_file_msg_pending = bMsg ? 1 : 0; }
void refresh_soe_file(EVENT_STRUCT*) {}
