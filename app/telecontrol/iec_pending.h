// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

// The cascade master (client links, relays, station-wide requests): lnk.h.
#include "lnk.h"

// The transferable-file table (iec_transfile.h).
#include "iec_transfile.h"
#include <cstdint>


// ---- IEC 104 link layer: its neighbours, neutral until they exist ----------
#include <atomic>
struct IEC104_DEF;

// Services of an IEC 104 instance that come with the parameter, file and
// cascade services. Neutral: nothing is answered or sent.
void IEC104_link_par(IEC104_DEF* p);            // answers of relayed parameters

// The security extension and the frame classification it uses.
#include "iec_msginfo.h"
#include "sec_iec.h"

// Telecontrol status word: a bit per channel whose master link is up.
extern std::atomic<uint32_t> g_comm_link_status;   // main loop

// Trace switch of the debug monitor (off until it exists): IEC 104 frames. The
// raw-byte switch and the channel mask are the channel manager's (iec_comm.h).
extern std::atomic<int> g_print_104;
// Trace switch of the debug monitor (net_maintain.h, which defines it): every
// successful security chip command is dumped too.
extern std::atomic<int> g_print_sys;
