// rcd_pending.cpp — neutral recorder and history steps (see header).
#include "rcd_pending.h"

void hisory_file_app(void) {}
int  hf_init(void) { return 0; }
int  hf_exit(void) { return 0; }
int  rcd_init(void) { return 0; }
int  rcd_exit(void) { return 0; }
void _rcd_get_waveno(void) {}
void load_hs_log_rcd(uint8_t, int, rtc_time_t*, const char*, uint8_t) {}
void refresh_soe_file(EVENT_STRUCT*) {}
