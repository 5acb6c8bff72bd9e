// rt_err_priv.h — what the folder's own files share of rt_err, beside its contract
// api/rt_err.h.
#pragma once
#include "api/rt_err.h"
#include <ctime>
#include <atomic>

constexpr uint32_t RT_ERR_FLAG_BIT = 0x01;              // per-bit id: argument is a bit 0..31
constexpr uint32_t RT_ERR_FLAG_SW = 0x02;               // software class (clear: hardware)
constexpr uint32_t RT_ERR_QUEUE_SIZE = 256;             // 255 usable entries
constexpr uint16_t RT_ERR_OCCURS = 1;
constexpr uint16_t RT_ERR_DISAPPEARS = 0;

struct err_msg {
    uint16_t err_code;
    uint16_t err_flags;     // RT_ERR_OCCURS or RT_ERR_DISAPPEARS
    int err_arg;
    struct timespec ts;     // local time of the change
};

extern std::atomic<uint32_t> g_err_cnt_hw;   // active hardware-class ids
extern std::atomic<uint32_t> g_err_cnt_sw;   // active software-class ids

// Takes the oldest queued change: 1 and *out filled, 0 when the queue is empty.
int rt_err_queue_get(err_msg* out);

int rt_err_printf();
