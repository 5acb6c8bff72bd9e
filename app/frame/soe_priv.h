// soe_priv.h — what the folder's own files share of soe, beside its contract
// api/soe.h: the declarations no other folder uses.
#pragma once
#include "api/soe.h"

constexpr int SOE_EV_WORDS = 40;                  // g_ev_words: one bit per code

constexpr int64_t SOE_LOCAL_OFFSET_S = 28800;     // local time = system clock + 8 h

constexpr uint8_t SOE_TYPE_VIP = 0x10;    // important event

constexpr uint8_t SOE_ES_ACK_WAIT = 0xFF;     // es_ack: no master has acknowledged it yet
// es_ack of a ring slot that a channel acknowledged before the store reached
// it: the store then writes the record as acknowledged.
constexpr uint8_t SOE_ES_ACK_EARLY = 0x01;

extern std::atomic<uint32_t> g_ev_words[SOE_EV_WORDS];   // writers: the recorders of both threads

// Reservation (over-run rule): returns the slot, cleared; *extarg gets its index.
// The slot is published by the recorders; a caller outside them that reserves
// must publish with soe_put.
EVENT_SAVE* soe_get_buffer(uint16_t* extarg);
EVENT_SAVE* soe_get_buffer_yx();
// Fills and publishes a reserved slot with a whole record (main loop and recorders).
void soe_put(EVENT_SAVE* slot, const EVENT_SAVE& rec, const EVENT_EXT_ARG* ext);

int soe_record_imp(uint16_t code, uint8_t val);
void soe_ext_arg(uint16_t index, uint32_t sw);
void soe_record_allArg(int32_t* arg, int sw);
int soe_ev_is_on(const EVENT_STRUCT* ev);

// Point lookups behind soe_lp2cp and the log lines: the logical point of input
// code (slot << 8 | index) from its debounce record, -1 none; the address of a
// double-point row of the point table and of a logic record, 0 beyond the table.
int soe_yx_lp(uint16_t code);
int soe_info_printf();       // store counters, then soe_ring_info_printf
int soe_ring_info_printf();

// Internal steps of the store (soe_save.cpp), main loop only.
// Copies the record at the store position when it is published: 1 and the
// slot's sequence in *seq; 0 when nothing is (yet) there.
int soe_ring_peek_eep(EVENT_SAVE* out, uint64_t* seq, uint64_t limit);
// Moves the store position from seq to seq + 1: 1, or 0 when a writer pushed
// it meanwhile (the copy is then stale and the caller peeks again).
int soe_ring_advance_eep(uint64_t seq);
// Marks the slot of sequence seq as stored (es_flag, es_ack, es_id) unless it
// has been rewritten since: 1 marked, 0 rewritten. *early is set when a
// channel acknowledged it before the store reached it.
int soe_ring_mark_saved(uint64_t seq, uint8_t es_ack, uint16_t es_id, int* early);
