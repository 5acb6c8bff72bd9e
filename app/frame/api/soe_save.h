// soe_save.h — the event store: the consumer tail_eep of the event ring. Once
// per main-loop pass soe_save logs every new record to the circular logs,
// hands it to the history lists and stores it in the EEPROM file: kinds 1..5
// in the event area, kind 7 in the operation area, a second copy of every
// important event in the important area (capacities in e2prom_map.h). At
// start-up soe_init rebuilds g_soe_info from the file and, with
// bTT_SoeResumePower on, puts every unacknowledged stored event back into the
// ring. Everything here runs in the main loop; the panel reads g_soe_info there.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "e2prom_map.h"
#include "soe.h"

constexpr int SOE_SAVE_MAX = 64;                  // event-area records per pass and per write

struct SOE_INF {
    uint16_t wEvNumber, wEvIndex, wEvID, wEvAck;
    uint16_t wOpNumber, wOpIndex, wOpID;
    uint16_t wVipNumber, wVipIndex, wVipID;
    uint16_t wDpAutoShow;     // ring slot of the last event that asked for display
    int bDpNew;               // set for the panel's pop-up; the panel clears it
    uint16_t wDebugNumber, wDebugIndex, wDebugID;   // kept by the panel's debug-event page
};

extern SOE_INF g_soe_info;                        // main loop
// Which stored events ask for the pop-up (bDpNew, wDpAutoShow): the panel's menu
// configuration sets it at its init, the event store reads it once a pass.
extern int g_bVipSoe_show;    // 1 only key records pop up

// The store names inputs from the equipment configuration and forwarded points
// from the point table, masters through the remote-control service, files
// events into the history lists and follows the panel's pop-up choice.

void soe_init();
// soe_save is soe_save_store then soe_save_log. The store step files the new
// records (what the telecontrol channels send from) and keeps their log lines
// back; soe_save_log writes the kept lines, in store order, to the text logs
// and flushes the batched logs, whose fsync can take longer than a pass on a
// slow flash. The main loop stores before the channels and the network send,
// and writes the lines after the send in the same pass, so an event does not
// wait on the log's disk flush to leave. At most 128 lines are kept back; a
// larger burst writes its older lines within the store step.
void soe_save();
void soe_save_store();
void soe_save_log();
void soe_clear_ev();
void soe_clear_opt();
// Builds an event's text in a caller's buffer: each add() appends formatted text,
// and what does not fit is cut off, the buffer staying NUL-terminated. Used for
// the log line here and the handheld's event text.
struct SoeLine {
    char* p;
    int size;
    int n = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (n >= size - 1) return;
        va_list ap;
        va_start(ap, fmt);
        const int k = std::vsnprintf(p + n, size_t(size - n), fmt, ap);
        va_end(ap);
        if (k > 0) n = (n + k < size - 1) ? n + k : size - 1;
    }
};
