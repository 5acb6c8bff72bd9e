// hs_log.cpp — the user-log queue and its drain into logList (see header).
#include "hs_log_priv.h"

#include "hs_file_priv.h"
#include "hs_list_priv.h"
#include "records_hooks.h"
#include "rt_format.h"
#include "rt_le.h"
#include "sys_time.h"

#include <cstring>
#include <mutex>

// Queues log entries in a small ring in memory and drains them, one a call, into the logList
// record store. Callers add entries with load_hs_log_rcd, and log_file_app takes them out and
// rebuilds the log file when the queue runs empty. The communication-error functions keep one flag
// per channel, so a lasting fault is logged once when the scan finds it. The queue and these flags
// share one lock, which is not recursive.
log_poll log_st;
LOG_FLAG log_flag;

const char* const log_str_list[LOG_CAT_NUM] = {
    "Terminal restart record",
    "Channel connection establishment and disconnection record",
    "Communication process anomaly record",
    "Abnormal self-check record of plugins and components in the device",
    "Internal software process abnormal record",
    "Main power on/off and abnormal voltage record",
    "Auxiliary power on/off, activation and abnormal voltage record",
    "Abnormal recording of control loop disconnection",
    "Switch position abnormal record",
    "Terminal parameter modification record",
    "Software version upgrade record",
};

namespace {
// Guards log_st and log_flag.com_err. Held only to copy one entry in or out:
// never over a file or list operation.
std::mutex g_log_lock;
}  // namespace

// A non-zero rtc_flag stamps the entry with the current time, otherwise *p_tm is used; with
// neither the entry is dropped. Text longer than des_str is cut and stays terminated.
void load_hs_log_rcd(uint8_t id, int rtc_flag, rtc_time_t* p_tm, const char* buf, uint8_t val)
{
    rtc_time_t t{};
    if (rtc_flag) sys_time_get(&t);
    else if (p_tm != nullptr) t = *p_tm;
    else return;
    std::lock_guard<std::mutex> g(g_log_lock);
    log_struct& e = log_st.log[log_st.head % LOG_POLL_NUM];
    e.id = id;
    e.val = val;
    e.time = t;
    std::memset(e.des_str, 0, sizeof e.des_str);
    if (buf != nullptr) std::strncpy(e.des_str, buf, sizeof e.des_str - 1);
    log_st.head = static_cast<uint8_t>((log_st.head + 1) % LOG_POLL_NUM);
    // Head meeting tail would read as empty, so a full ring gives up its oldest entry and holds at
    // most LOG_POLL_NUM - 1.
    if (log_st.head == log_st.tail) log_st.tail = static_cast<uint8_t>((log_st.tail + 1) % LOG_POLL_NUM);
}

// Returns 1 when the queue was empty, 0 when entries remain, else the result of rebuilding the
// file, which is done once per burst.
int log_file_app(void)
{
    uint8_t rec[HS_LOG_REC];
    bool drained = false;
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        if (log_st.head == log_st.tail) return 1;
        const log_struct& e = log_st.log[log_st.tail % LOG_POLL_NUM];
        // The stored record is id, value, then milliseconds (low byte first), minute, hour, day,
        // month and year; the text is not part of it.
        rec[0] = e.id;
        rec[1] = e.val;
        put_le16(rec + 2, e.time.ms);
        rec[4] = e.time.min;
        rec[5] = e.time.hour;
        rec[6] = e.time.day;
        rec[7] = e.time.month;
        put_le16(rec + 8, e.time.year);
        log_st.tail = static_cast<uint8_t>((log_st.tail + 1) % LOG_POLL_NUM);
        drained = log_st.head == log_st.tail;
    }
    writeListData(&logList, rec);
    if (!drained) return 0;
    return create_log_rcd_file();
}

void log_rcd_com_err_set(void)
{
    const auto errframes = g_records_hooks.chnl_errframes;
    if (!errframes) return;
    for (int ch = 0; ch < LOG_CHNL_NUM; ++ch) {
        if (errframes(ch) == 0) continue;
        {
            // The lock ends with this block because load_hs_log_rcd below takes it again.
            std::lock_guard<std::mutex> g(g_log_lock);
            if (log_flag.com_err[ch]) continue;
            log_flag.com_err[ch] = 1;
        }
        char text[64];
        // Channels 0 to 10 are serial ports 1 to 11, and channel 11 becomes network port 1.
        if (ch < LOG_SERIAL_NUM) rt::snprintf(text, sizeof text, "Serial port %d abnormal communication occurs", ch + 1);
        else rt::snprintf(text, sizeof text, "Network port %d abnormal communication occurs", ch - 10);
        load_hs_log_rcd(3, 1, nullptr, text, 1);
    }
}

void log_rcd_com_err_rst(int chnl)
{
    if (chnl < 0 || chnl >= LOG_CHNL_NUM) return;
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        log_flag.com_err[chnl] = 0;
    }
    char text[64];
    if (chnl < LOG_SERIAL_NUM) rt::snprintf(text, sizeof text, "Serial port %d abnormal communication disappear", chnl + 1);
    else rt::snprintf(text, sizeof text, "Network port %d abnormal communication disappear", chnl - 10);
    load_hs_log_rcd(3, 1, nullptr, text, 0);
}

// Sets the flag without a log entry, which keeps the scan quiet for this channel.
void log_com_err_open(int chnl)
{
    if (chnl < 0 || chnl >= LOG_CHNL_NUM) return;
    std::lock_guard<std::mutex> g(g_log_lock);
    log_flag.com_err[chnl] = 1;
}

// Clears the flag without a log entry and tells whether it was set.
bool log_com_err_close(int chnl)
{
    if (chnl < 0 || chnl >= LOG_CHNL_NUM) return false;
    std::lock_guard<std::mutex> g(g_log_lock);
    const bool was = log_flag.com_err[chnl] != 0;
    log_flag.com_err[chnl] = 0;
    return was;
}

void hs_log_queue_clear(void)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    log_st.head = log_st.tail = 0;
}

int hs_log_queue_num(void)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    // The added length keeps the difference positive: in a ring of 10, head 2 and tail 8 give 4.
    return (log_st.head + LOG_POLL_NUM - log_st.tail) % LOG_POLL_NUM;
}
