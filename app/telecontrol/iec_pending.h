// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

void sec_app(void);            // security-extension session time-outs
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
void IEC104_Supervise(IEC104_DEF* p);           // file and parameter time-outs
void IEC104_Reset_File(IEC104_DEF* p);          // link reset: file-service state released
// Parameters, setting groups, settings, files and program update of the ASDU in
// arrRecvBuf: 1 when served, 0 when no such service exists (the request is then
// answered as an unknown type).
int  IEC104_Para_App(IEC104_DEF* p, uint16_t asdu_len);
// The cascaded devices are interrogated with the master's general
// interrogation (nothing to interrogate until the cascade master exists).
void lnk_call_all(void);

// Security extension. Neutral while it is off; with it on nothing passes:
// the receiver completes no frame and the wrapper drops every frame.
struct iec_rbuf_t {
    uint8_t chn;
    uint8_t* buf;
};
int sec_recv(iec_rbuf_t* pt, uint8_t c, uint8_t* out, int b101);   // 0 frame incomplete
int iec_GetMsgInfo(const uint8_t* msg, int len, uint8_t* ti, uint8_t* cot, uint8_t* se, int b101);
int sec_encrpt_iec(uint8_t ti, uint8_t cot, uint8_t se, const uint8_t* in, int in_len, uint8_t** out);   // 0 dropped

// Telecontrol status word: a bit per channel whose master link is up.
extern std::atomic<uint32_t> g_comm_link_status;   // main loop

// Trace switch of the debug monitor (off until it exists): IEC 104 frames. The
// raw-byte switch and the channel mask are the channel manager's (iec_comm.h).
extern std::atomic<int> g_print_104;
