// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

int  net_104link_init(void);
int  net_104link_exit(void);
// Cascade IEC 104 client links 0..7: connected (1) or not, a frame waiting (1),
// and the link's main-loop step. No link runs yet: never connected, nothing to do.
int  net_104link_is_connect(int link);
int  lnk_104_frame_ready(int link);
void lnk_104_app(int link);


// The transferable-file table (iec_transfile.h).
#include "iec_transfile.h"
#include <cstdint>

// Maintenance request (type 138) of the maintenance protocol: the answer's
// length in `answer` (256 bytes). Until the maintenance protocol exists there
// is no answer (0).
int Maintain_Manage(const uint8_t* req, int len, uint8_t* answer);

// Cascade relay of a command to a subordinate device: 0 relayed. No device
// answers until the cascade master exists: refused (-1).
int lnk_master_yk(int row, uint8_t ti, uint8_t cot, uint8_t value);

// ---- IEC 104 link layer: its neighbours, neutral until they exist ----------
#include <atomic>
struct IEC104_DEF;

// Services of an IEC 104 instance that come with the parameter, file and
// cascade services. Neutral: nothing is answered or sent.
void IEC104_lnk_yk(IEC104_DEF* p);              // answers of relayed commands
void IEC104_link_par(IEC104_DEF* p);            // answers of relayed parameters
// Cascade relay of a parameter request to a subordinate device: 0 accepted.
// No device answers until the cascade master exists: refused (-1), so
// lnk_par_send_flag is never set.
int lnk_master_par(int device, uint8_t ti, uint8_t cot, int len, const uint8_t* data, int n);
// Security-chip check of a staged program: 0 verified, -1 pending (no chip
// check exists yet, so with chip security on no update installs).
int sec_update_verify(const uint8_t* data, uint32_t len);
// The digest report frame of the program-update check into `out` (1024
// bytes): its length, 0 none (nothing until the chip check exists).
int sec_md5_echo(IEC104_DEF* p, uint8_t* out);
// The cascaded devices are interrogated with the master's general
// interrogation (nothing to interrogate until the cascade master exists).
void lnk_call_all(void);

// The security extension and the frame classification it uses.
#include "iec_msginfo.h"
#include "sec_iec.h"

// Telecontrol status word: a bit per channel whose master link is up.
extern std::atomic<uint32_t> g_comm_link_status;   // main loop

// Trace switch of the debug monitor (off until it exists): IEC 104 frames. The
// raw-byte switch and the channel mask are the channel manager's (iec_comm.h).
extern std::atomic<int> g_print_104;
// Trace switch of the debug monitor (off until it exists): every successful
// security chip command is dumped too.
extern std::atomic<int> g_print_sys;
