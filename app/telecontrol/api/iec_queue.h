// iec_queue.h — QTYPE, the record queue: a ring of fixed-size records over a
// buffer the owner supplies, with an overwrite mode in which an append to a full
// queue replaces the oldest record. Every IEC 101, IEC 104 and cascade link
// instance keeps the names of new fault recordings in one (64 records, overwrite).
//
// Threads: the recorder's file-writing thread appends, the cascade links append
// in the main loop, the main-loop engines peek and remove. Each queue carries
// its own lock, taken by every operation for the few word updates and the one
// record copy, so a reader never sees a half-written name nor a `front` moved
// under it. A consumer removes a record only through del_data_queue (or
// get_data_queque), never by changing `count` and `front` itself.
#pragma once
#include <cstdint>
#include <mutex>

constexpr int QUEUE_RCD_NUM = 64;         // records of every record-name queue
constexpr int QUEUE_RCD_NAME = 64;        // bytes of one recording name (no terminator at 64)

struct QTYPE {
    int32_t count;     // records held
    int32_t front;     // index of the oldest record
    int32_t rear;      // index where the next record is written
    int32_t maxsize;   // capacity in records
    int32_t s_size;    // record size in bytes
    uint8_t* data;     // maxsize x s_size bytes, owned by the caller
    std::mutex lock;   // this queue's operations
};

// A cascade link's record name: the file name, then the subordinate's address.
#pragma pack(push, 1)
struct newrcd_m_struct {
    char filename[QUEUE_RCD_NAME];
    uint16_t addr;
};
#pragma pack(pop)
static_assert(sizeof(newrcd_m_struct) == 66, "cascade record name is 66 bytes");
