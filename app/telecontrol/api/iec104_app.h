// iec104_app.h — the application layer of the IEC 104 controlled station for
// monitoring and control: the check and dispatch of every I-format ASDU the
// link layer accepts, general and group interrogation, counter interrogation,
// clock read and set, reset process, single and double commands, signal
// reset, the record-name query, and the spontaneous traffic (end of
// initialisation, change-of-state and time-tagged events, fault frames, cyclic
// measured values) with the channel-fault event of the instance.
//
// Main loop only (the engine step IEC104_App of each instance). Frames are
// built in arrSendBuf (ASDU from offset 6) and queued with IEC104_Send_sts.
#pragma once
#include <cstdint>

struct IEC104_DEF;

int  IEC104_Asdu_App(IEC104_DEF* p, uint16_t asdu_len);
int  IEC104_SendEvent(IEC104_DEF* p, int bCos);
