// rcd_pending.cpp — neutral recorder and history steps (see header).
#include "rcd_pending.h"

void hisory_file_app(void) {}
void load_hs_log_rcd(uint8_t, int, rtc_time_t*, const char*, uint8_t) {}

int histrory_file_set = 0;
int b_hisfile_format = 0;
// The argument is ignored, and a choice held in g_his_file_msg_pending survives this call.
void init_hs_file(int)
{
    histrory_file_set = 0;
    b_hisfile_format = 0;
}
int g_his_file_msg_pending = -1;
// Any nonzero bMsg, even -1, is stored as 1, so -1 still means no choice yet.
void hs_select_file_names(int bMsg) { g_his_file_msg_pending = bMsg ? 1 : 0; }
void refresh_soe_file(EVENT_STRUCT*) {}
const char* hf_his_current_name(int) { return nullptr; }
