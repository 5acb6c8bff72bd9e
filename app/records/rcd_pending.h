// rcd_pending.h — the recorder and history steps that the application frame
// calls, in their neutral form until the records subsystem exists.
#pragma once
#include <cstdint>

struct rtc_time_t;
struct EVENT_STRUCT;

void hisory_file_app(void);    // history tick of the 50 ms thread
int  hf_init(void);
int  hf_exit(void);
int  rcd_init(void);
int  rcd_exit(void);
void _rcd_get_waveno(void);
// Queues one user-log entry (category 1..11); dropped here.
void load_hs_log_rcd(uint8_t id, int rtc_flag, rtc_time_t* p_tm, const char* buf, uint8_t val);
// Appends a stored event to the event history list when history files are on;
// no history here.
void refresh_soe_file(EVENT_STRUCT* ev);
