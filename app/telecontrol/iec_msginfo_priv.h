// iec_msginfo_priv.h — what the folder's own files share of iec_msginfo, beside its
// contract api/iec_msginfo.h.
#pragma once
#include "api/iec_msginfo.h"

// Types whose first information byte carries the select flag in bit 7
// (single and double commands, the parameter preset/solidify type 203 and the
// program update 211, whose start sets bit 7 of its command qualifier).
extern const uint8_t g_ti_select[4];

// Frames shorter than 8 bytes (fixed IEC 101 frames, IEC 104 U and S frames)
// classify as type, cause and select flag 0. The cause is the whole first cause
// octet. Returns 0 (also for a null frame).
int iec_GetMsgInfo(const uint8_t* buf, int len, uint8_t* ti, uint8_t* cot, uint8_t* se, int b101);

// Shape of a received ASDU of a type whose information element has a fixed
// size: the element octets after the information object address (1 for
// commands, interrogations and reset of process, 2 for the test command and
// the delay acquisition, 7 for the clock), 0 for a type whose size this
// check does not know (private types and the parameter types, whose services
// check their own lengths).
int iec_elem_size(uint8_t ti, int b101);

// 1 when `obj_len` octets after the data unit identifier (type, VSQ, cause,
// common address) are exactly what the VSQ announces: with SQ = 0 n objects
// of address and element, with SQ = 1 one address and n elements; n is at
// least 1. `ioa_len` is 2 (IEC 101) or 3 (IEC 104).
int iec_asdu_shape_ok(uint8_t vsq, int obj_len, int ioa_len, int elem);
