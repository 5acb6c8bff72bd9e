// rcd_pending.h — the recorder and history steps that the application frame
// calls, in their neutral form until the records subsystem exists.
#pragma once
#include <cstdint>

struct rtc_time_t;
struct EVENT_STRUCT;

void hisory_file_app(void);    // history tick of the 50 ms thread
// Queues one user-log entry (category 1..11); dropped here.
void load_hs_log_rcd(uint8_t id, int rtc_flag, rtc_time_t* p_tm, const char* buf, uint8_t val);

// History settings written by the running-settings build: set when the history
// setting (histrory_file_set) or its form (b_hisfile_format) changed; cleared by
// init_hs_file. Main loop.
extern int histrory_file_set;
extern int b_hisfile_format;
// Re-initialises the history store (b_new_dir: empty the history directory first);
// here it only clears the two flags.
void init_hs_file(int b_new_dir);
// Chooses the seven history file names: the ".msg" names with bMsg, else ".xml";
// here it only keeps the choice (1 msg, 0 xml, -1 none yet).
extern int g_his_file_msg_pending;
void hs_select_file_names(int bMsg);
// Appends a stored event to the event history list when history files are on;
// no history here.
void refresh_soe_file(EVENT_STRUCT* ev);
// Name (without directory) of the current file of history kind `kind` (0 SOE,
// 1 CO, 5 FLOWREV, 6 ULOG, the order of the history's file-name table), as the
// history module keeps it; null while there is none. No history files yet: null.
const char* hf_his_current_name(int kind);
