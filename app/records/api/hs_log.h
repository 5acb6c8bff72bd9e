// hs_log.h — the user log: operationally significant occurrences (restarts,
// channel connections, communication anomalies, component faults, supply changes,
// parameter changes, program updates) as numbered categories with a value and a
// time. Any thread queues an entry; the one-second history tick moves one entry
// per second into the persistent list logList and, when the queue has drained,
// rebuilds the ULOG file. The producer's text lives only in the queue; the file
// shows the category's fixed name.
//
// Threads: producers on the 5 ms protection task, the main loop, the 50 ms thread
// and the debug and maintenance port threads; the consumer is the history tick.
// One short lock (g_log_lock, never held over file work) serialises them all.
#pragma once
#include <cstdint>

#include "rt_time.h"

constexpr int LOG_POLL_NUM = 16;          // slots; head == tail is empty, so 15 wait at most
constexpr int LOG_DES_LEN = 128;          // producer text, NUL included
constexpr int LOG_CHNL_NUM = 16;          // 0..10 serial channels, 11..15 network channels

struct log_struct {
    uint8_t id;                   // category 1..11
    uint8_t val;                  // 1 occurrence or start, 0 end or return
    rtc_time_t time;              // local time
    char des_str[LOG_DES_LEN];
};

struct log_poll {
    uint8_t head;                 // next slot to fill (modulo 16)
    uint8_t tail;                 // oldest queued entry
    log_struct log[LOG_POLL_NUM];
};
extern log_poll log_st;           // under g_log_lock

struct LOG_FLAG {
    uint8_t com_err[LOG_CHNL_NUM];    // an anomaly episode of the channel is open (under g_log_lock)
    uint8_t mdygd;                    // main supply state last logged (run-status check)
    uint8_t sdygd;                    // standby supply state last logged
    uint8_t dchh;
    uint8_t dcyc;
};
extern LOG_FLAG log_flag;

// Queues one entry: with rtc_flag non-zero the current local time, else *p_tm
// (an entry without a time is dropped). buf: the text, at most 127 bytes kept.
void load_hs_log_rcd(uint8_t id, int rtc_flag, rtc_time_t* p_tm, const char* buf, uint8_t val);
// Moves the oldest entry into logList: 1 queue empty; 0 entries remain; after the
// move that drained the queue, the result of rebuilding the ULOG file.
int log_file_app(void);
// Empties the queue (history re-initialisation).
void hs_log_queue_clear(void);
// Entries waiting.
int hs_log_queue_num(void);

// The engines' side of a channel's communication-anomaly episode, beside the
// one-second scan that opens episodes from the error-frame counters; both go
// through g_log_lock. Channels outside 0..15 have no episode.
// Opens the episode of channel chnl (no log line: the engine writes its own).
void log_com_err_open(int chnl);
// Closes it; true when it was open (the engine then logs the return).
bool log_com_err_close(int chnl);
