// soe.h — the event ring g_soe_queue: every subsystem records its events here,
// the 16 telecontrol channels send and acknowledge them, the event store
// (soe_save.h) saves, logs and files them once.
//
// Writers: the 1 ms sampling thread (digital inputs; in its 5 ms task the
// protection, the logic and the test generator) and the 100 ms main loop.
// Consumers (store, send and acknowledge positions): the main loop only.
//
// Lock-free: a writer reserves a slot with one atomic increment of a 64-bit
// sequence (so two writers never get the same slot), pushes every consumer
// position that the new record would over-run (compare-and-swap, so positions
// only move forward and a full ring never looks empty), fills the slot and
// publishes it with a commit mark. A consumer reads a slot only when its mark
// carries the sequence it expects, copies it word by word and re-checks the
// mark, so it never reads a reserved-but-unfilled or torn record. Each position
// is an sbi_t: it reads as the 11-bit slot index the telecontrol code compares,
// and keeps the full sequence inside.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "soe_def.h"

constexpr int SOE_QUEUE_NUM = 2048;               // slots
constexpr uint16_t SOE_QUEUE_MASK = SOE_QUEUE_NUM - 1;
constexpr int SOE_MAX_UNREAD = SOE_QUEUE_NUM - 1; // a consumer holds at most 2047 records
constexpr int SOE_CHNL_NUM = 16;                  // 0-10 serial channels, 11-15 IEC 104 servers
constexpr int SOE_EXT_NUM = 13;                   // extended arguments per record
constexpr int SOE_ALLARG_NUM = 8;

// Event kinds: the low four bits of ev_type.
enum {
    SOE_TYPE_EV = 1,     // protection, alarm and state events (soe_record_ev)
    SOE_TYPE_YX = 2,     // digital-input change
    SOE_TYPE_DPI = 3,    // double point
    SOE_TYPE_PLC = 4,    // logic point
    SOE_TYPE_LNK = 5,    // point of a cascaded device
    SOE_TYPE_TST = 6,    // test event, telecontrol only
    SOE_TYPE_OPT = 7,    // operation
    SOE_TYPE_NUM = 8,
};
constexpr uint8_t SOE_TYPE_MASK = 0x0F;
constexpr uint8_t SOE_TYPE_EXT = 0x80;    // extended arguments in tExtArg

constexpr uint8_t SOE_ES_FLAG_SAVED = 0xC5;   // es_flag of a handled slot and of every stored record

// The event body (64 bytes, little-endian; stored and handed to the channels as is).
struct EVENT_STRUCT {
    uint8_t ev_type;              // kind in bits 0-3, 0x10 important, 0x80 extended arguments
    uint8_t ev_value;
    uint16_t ev_code;
    int32_t ev_arg[3];
    int32_t allarg[SOE_ALLARG_NUM];  // measured values, Q16, with option bit 4
    struct timespec ts;           // local time: s64 seconds, s64 nanoseconds
};
static_assert(sizeof(struct timespec) == 16, "time stamp is two 64-bit words");
static_assert(sizeof(EVENT_STRUCT) == 64, "event body is 64 bytes");
static_assert(offsetof(EVENT_STRUCT, ev_code) == 2 && offsetof(EVENT_STRUCT, ev_arg) == 4 &&
              offsetof(EVENT_STRUCT, allarg) == 16 && offsetof(EVENT_STRUCT, ts) == 48,
              "event body layout");

// One ring slot and one stored record (72 bytes).
struct alignas(8) EVENT_SAVE {
    uint8_t es_flag;      // 0 until the store handled the slot; 0xC5 in every valid stored record
    uint8_t es_ack;       // 0xFF not yet acknowledged (only with bTT_SoeResumePower), else 0
    uint16_t es_id;       // stored: sequence id; ring slot: byte offset of the stored copy
    uint32_t reserved;    // stored: 0; ring slot: low 32 bits of the slot's sequence
    EVENT_STRUCT es_ev;
};
static_assert(sizeof(EVENT_SAVE) == 72, "stored event record is 72 bytes");
static_assert(offsetof(EVENT_SAVE, es_id) == 2 && offsetof(EVENT_SAVE, es_ev) == 8,
              "stored event record layout");

// Extended arguments of the slot with the same index: the switch's currents
// (type 0..3) and the bus voltages (type 0x80 + station channel): fundamental
// r.m.s. magnitudes in volts or amperes with 16 fraction bits (see soe_ext_arg).
struct EVENT_EXT_ARG {
    uint16_t sw;                  // 0-based switch whose currents were taken
    uint8_t type[SOE_EXT_NUM];
    int32_t arg[SOE_EXT_NUM];
};
static_assert(sizeof(EVENT_EXT_ARG) == 68 && offsetof(EVENT_EXT_ARG, arg) == 16,
              "extended-argument record layout");

// A ring position: reads as the 11-bit slot index; the full sequence inside
// tells laps apart.
struct sbi_t {
    std::atomic<uint64_t> seq{0};
    operator uint16_t() const { return uint16_t(seq.load(std::memory_order_acquire) & SOE_QUEUE_MASK); }
    sbi_t& operator=(const sbi_t& o);
    // The position with this slot index at or before the head (the head itself
    // when the index is the head's).
    sbi_t& operator=(uint16_t index);
};

struct SOE_QUEUE {
    sbi_t head;                                 // next slot to write
    sbi_t tail_eep;                             // next slot for the event store
    sbi_t tail_send[SOE_CHNL_NUM];              // next slot to send, per channel
    sbi_t tail_ack[SOE_CHNL_NUM];               // first slot not yet acknowledged
    std::atomic<uint32_t> stat_eep_over;        // records the store lost to over-run
    std::atomic<uint32_t> stat_send_over[SOE_CHNL_NUM];
    std::atomic<uint32_t> stat_ack_over[SOE_CHNL_NUM];
    std::atomic<uint32_t> stat_cnt_type[SOE_TYPE_NUM];   // records written, by kind
    EVENT_SAVE soe[SOE_QUEUE_NUM];              // access through soe_slot_read / the recorders
    EVENT_EXT_ARG tExtArg[SOE_QUEUE_NUM];       // access through soe_ext_arg_read
    int bSoeRelink[SOE_CHNL_NUM];               // main loop: a resend after a link restart runs
    sbi_t relink_tail_bak[SOE_CHNL_NUM];        // main loop: tail_eep when that resend began
};

extern SOE_QUEUE g_soe_queue;
extern std::atomic<int> g_soe_test;                      // writer: debug port (set), soe_test (clear)

// The ring writes the status bytes of the switch and station objects (g_sw,
// g_sw_pub), reads the configured inputs (equipment configuration), the input
// debounce records (g_di_st), the double-point rows of the point table, and the
// channel records, logical points and logic records of the protection modules.

// Fundamental r.m.s. magnitude of analogue channel `chan` (0..63) at this moment,
// in the channel's units with 16 fraction bits: the Q16 root of the squared
// magnitude, times 256, over the channel's range factor (8 fraction bits; a
// factor not built yet reads 1.0). Held at the s32 maximum rather than wrapping.
// The value events carry (protection events, fault currents); any thread.
int32_t chan_mag(int chan);
int soe_ev_set(uint16_t code, uint8_t v);
void soe_record_ev(uint16_t code, uint8_t value, long v1, long v2, long v3);
void soe_record_yx(uint16_t code, uint8_t value, const struct timespec* ts);
void soe_record_dpi(uint16_t code, uint8_t value, const struct timespec* ts);
void soe_record_plc(uint16_t code, uint8_t value, uint32_t flag);
void soe_record_lnk(uint16_t code, uint8_t value, const struct timespec* ts, int32_t v1, int bmix,
                    uint32_t cp_s);
void soe_record_tst(uint16_t code, uint8_t value);
void soe_record_opt(uint16_t code, long v1);

int soe_get(uint8_t ch, EVENT_STRUCT* ev);
void soe_ack(uint8_t chnl, uint16_t ack);
int soe_check(uint32_t code);
uint16_t soe_lp2cp(uint8_t ev_type, uint16_t ev_code, int32_t is_mix);
// Point lookups behind soe_lp2cp and the log lines: the logical point of input
// code (slot << 8 | index) from its debounce record, -1 none; the address of a
// double-point row of the point table and of a logic record, 0 beyond the table.
uint16_t soe_db_cp(uint16_t row);
uint16_t soe_plc_cp(uint16_t row);
int soe_stat_reset();
void soe_test();

// Copies of a published slot: 0, or -1 when the slot is being rewritten
// (retry) or the index is out of range.
int soe_slot_read(uint16_t index, EVENT_SAVE* out);
int soe_ext_arg_read(uint16_t index, EVENT_EXT_ARG* out);
// Local time now (system clock + 28800 s).
struct timespec soe_local_time();
// Clears the ring without tearing a record being written: every position moves
// to the head, the statistics and the state bits are zeroed. Records reserved
// after the call stay readable. Main loop.
void soe_ring_clear();

// Hook of the store for soe_ack: release the stored copy of one slot.
extern void (*g_soe_ack_release)(uint16_t slot, const EVENT_SAVE* rec);
extern void (*g_soe_ack_flush)();
