// iec_event.h — telecontrol event extraction: reads a channel's events from its
// send tail in the event ring and turns each into the information-object
// entries of the spontaneous ASDUs of IEC 101 and IEC 104: a change-of-state
// entry (address, value) and a time-tagged entry (address, value, CP56Time2a),
// as a single or a double point, with the point's inversion, the quality bit and
// the test mode applied; and the fault values an event carries into measured-
// value entries. The engines own the ASDU types, causes and sending.
//
// Main loop only (the engines' steps). Entry formats, multi-byte values low byte
// first: address (2 bytes, a third byte 0 with baddr3), value byte, then for a
// time-tagged entry ms within the minute (2), minute, hour, day | weekday << 5,
// month, year - 2000. A measured-value entry: address, then a 32-bit float.
#pragma once
#include <cstdint>

struct EVENT_STRUCT;

constexpr int IEC_EV_BATCH = 16;          // entries of one kind per call
constexpr int IEC_EV_COS_MAX = 4;         // bytes of a change entry (3-byte address)
constexpr int IEC_EV_SOE_MAX = 11;        // bytes of a time-tagged entry

// IEC 104: one kind per call; buffers hold 16 entries. Returns the entries written.
int asdu_get_event_104(int ch, uint16_t head, uint8_t* pcos, uint8_t* psoe, uint16_t* psoe_no, int baddr3, int* bf,
                       EVENT_STRUCT* ev, uint16_t* extarg, int* yxtype);
