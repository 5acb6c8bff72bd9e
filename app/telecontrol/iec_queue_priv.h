// iec_queue_priv.h — what the folder's own files share of iec_queue, beside its
// contract api/iec_queue.h.
#pragma once
#include "api/iec_queue.h"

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
