// iec_event_priv.h — what the folder's own files share of iec_event, beside its
// contract api/iec_event.h.
#pragma once
#include "api/iec_event.h"

constexpr int IEC_EV_YC_MAX = 7;          // bytes of a measured-value entry
constexpr int IEC_KEEP_OWNERS = 32;       // owners 0..31 (31: forwarded double points)
constexpr int IEC_POS_IN1 = 15, IEC_POS_IN2 = 17;   // switch-position inputs of a position double point

// Last switch-position state derived per owner: [0] IEC 101, [1] IEC 104.
extern uint8_t bh_fa_keep[2][IEC_KEEP_OWNERS];

// The point entry of one event.
struct IEC_EV_POINT {
    uint16_t cp;        // 0: the event has no telecontrol point
    uint8_t value;      // SIQ / DIQ byte
    uint8_t dbl;        // 1 double point
};
// Converts one event for an extraction (keep: that extraction's row of bh_fa_keep).
IEC_EV_POINT iec_event_point(const EVENT_STRUCT* ev, uint8_t* keep);
// CP56Time2a of a local time stamp into out[7].
void iec_cp56time(const struct timespec* ts, uint8_t* out);

// IEC 101: buffers hold 16 entries of their kind; ev / extarg (if given) 16
// events. Returns single time-tagged entries in bits 0-7, double ones in bits
// 8-15, copied fault events in bits 16-23.
int asdu_get_event(int ch, uint16_t head, uint8_t* pcos, uint8_t* psoe, uint8_t* pcos1, uint8_t* psoe1,
                   uint16_t* psoe_sno, uint16_t* psoe_dno, int baddr3, int* bf, EVENT_STRUCT* ev,
                   uint16_t* extarg, int* yxtype, int* pcosnum, int* pcosnum1);
// Measured-value entries of fault-value record arg_index into dat (13 x the
// matching rows at most); their number.
uint8_t asdu_get_event_yc(uint8_t* dat, int baddr3, uint16_t arg_index);
int is_resume_soe(int ch);
int get_is_invert(uint16_t addr);

// The engines hold a general interrogation's answer while this is true: the
// sampling thread has not yet set the input images from its first sample (until
// then every input reads off, and the first sample records no event that would
// correct an answer given before it), and less than IEC_GI_HOLD_NS has passed
// since sampling was set up; past that, it is answered with the images as they
// stand. Main loop.
constexpr int64_t IEC_GI_HOLD_NS = 2000000000;
bool iec_gi_wait_inputs(void);
