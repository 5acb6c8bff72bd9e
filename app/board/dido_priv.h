// dido_priv.h — what the folder's own files share of dido, beside its contract
// api/dido.h.
#pragma once
#include "api/dido.h"

struct do_time {
    uint8_t slot;
    uint32_t diff_out_count, diff_min, diff_max;
};

constexpr int DIDO_BACK_MAX = 4;               // samples back in the old state a change survives

constexpr uint32_t DIDO_GAP_NS = 312500;       // a longer step counts as one period

constexpr uint32_t DIDO_PULSE_EARLY_US = 2500; // pulses end this much before their hold time

constexpr int DIDO_TEST_REC = 14;              // bytes per loop-test result record

extern std::atomic<uint16_t> g_do_status;      // bit k while relay channel k is on
extern std::atomic<uint32_t> g_do_start_time;  // software us clock of the last switching

extern do_time g_do_time[DI_SLOTS];
extern uint32_t error_count;

// Duration of each debouncer pass ("di_poll", us; 6400 a second). Its own record:
// every row of g_stat_other already has an owner (the main-loop time in row 0),
// which 6400 entries a second would swamp. Writer: the sampling thread.
extern rt_stat g_stat_di_poll;

// Console debug switch: non-zero prints the per-sample input trace line. Writer:
// the console; reader: the sampling thread.
extern std::atomic<int> g_dido_trace;

void dido_init_di();
// The debouncer for one raw sample of the co-processor's sample ring (called by
// the sampling pass before the sample is counted): its first input word and its
// time stamp.
void dido_di_poll(const SHM_SAMPLE_T* sample);

int dido_do_kz(int on, int i);                     // 0; -2 / -3 select relay kept on

int dido_auto_test_for_v3(const uint8_t* buf, int num);

// The newest input word through the board's bit mapping, and its feedback bit 23.
uint32_t gpio_get_di();
uint32_t gpio_di_fj();
