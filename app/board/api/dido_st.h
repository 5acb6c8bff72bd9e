// dido_st.h — per-input debounce records and per-relay output records of the
// digital I/O. The board channel configuration fills `tm_filter`, `owner`, `type`
// and `us_keep` at start-up; the debouncer (sampling thread) and the output task
// (5 ms task) own the other fields.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

struct di_struct {
    uint32_t tm_filter;      // debounce length in raw-sample periods (156.25 us)
    uint8_t owner;           // 0 station, 1 .. 6 switch
    uint8_t type;            // logical input number of its owner
    int b_first_change;
    uint32_t tm_keep;
    uint32_t tm_back;
    int b_on;
    uint32_t tm_di_time;
    uint32_t dt;
    struct timespec ts_di;
    struct timespec ts_tmp;
    uint32_t acc_nsec;
};

struct do_struct {
    // Hold time in us (0 stays on until switched off). Writers: the start-up and
    // the parameter builder in the main loop; reader: the 5 ms output task.
    std::atomic<uint32_t> us_keep;
    uint32_t us_on;          // microsecond clock at the last switch-on (5 ms task only)
};

constexpr int DI_SLOTS = 3;
constexpr int DI_PER_SLOT = 32;
constexpr int DO_CHANNELS = 10;

extern di_struct g_di_st[DI_SLOTS][DI_PER_SLOT];
extern do_struct g_do_st[DO_CHANNELS];
