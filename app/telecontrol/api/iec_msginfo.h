// iec_msginfo.h — classification of a whole IEC 101 frame or IEC 104 APDU: its
// type identification, cause of transmission and select flag, as the security
// extension and the IEC 101 send step need them to choose a frame's
// application type. Pure function of the frame and the IEC 101 address sizes.
#pragma once
#include <cstdint>

// Types whose first information byte carries the select flag in bit 7
// (commands with a qualifier octet, and the parameter preset/solidify type 203).
extern const uint8_t g_ti_select[4];

// Frames shorter than 8 bytes (fixed IEC 101 frames, IEC 104 U and S frames)
// classify as type, cause and select flag 0. The cause is the whole first cause
// octet. Returns 0 (also for a null frame).
int iec_GetMsgInfo(const uint8_t* buf, int len, uint8_t* ti, uint8_t* cot, uint8_t* se, int b101);
