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

// 0; -1 for a null queue or buffer, or a size below 1.
int32_t queue_init(QTYPE* queque, int32_t maxsize, void* data, int32_t s_size);
int32_t get_queue_count(QTYPE* queue);
// Appends s_size bytes of `data`. op_type 0: -1 when full, nothing changes;
// op_type 1 (overwrite): a full queue loses its oldest record. 0 after an append.
int32_t add_data_queque(QTYPE* queue, const void* data, int32_t op_type);
// Copies the oldest record out and removes it; -1 when empty (data untouched).
int32_t get_data_queque(QTYPE* queue, void* data);
// Copies the oldest record out and keeps it; -1 when empty (data untouched).
int32_t check_data_queque(QTYPE* queue, void* data);
// Removes the oldest record if there is one: 0, -1 when empty.
int32_t del_data_queue(QTYPE* queue);
// Removes the oldest record only when its first n bytes (up to a NUL, as
// strncmp compares) equal `data`, in one step under the queue's lock: 0
// removed, 1 another record is the oldest, -1 empty.
int32_t del_data_queue_if(QTYPE* queue, const void* data, int32_t n);
// Prints the queue: type 0 record names, type 1 parameter changes. 0.
int32_t print_queque(QTYPE* queue, int32_t type);
