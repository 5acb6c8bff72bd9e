// dido.h — digital inputs and relay outputs of the I/O board (slot 1).
//
// Inputs: the sampling thread calls the debouncer for every raw sample (6400
// per second); an accepted change updates the image `g_di`, records an input
// event stamped with the co-processor time of the change's first sample, tells
// the switch object and enters the input's 16-deep history. Sole writer of the
// images and histories: the sampling thread; readers take them without a lock.
//
// Outputs: the main loop and the 5 ms task queue bit masks with dido_do; the
// 5 ms task executes them in dido_do_poll and drops pulses at their hold time
// minus 2.5 ms. Relay channel 4 is the common select relay, pulled with every
// output on channels 0, 1, 5 and 6 and released only when no other channel is on
// and switch 0's protection has not started. Relay switching (dido_do_kz) runs in
// the 5 ms task and the maintenance tests' callers.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "dido_st.h"
#include "rt_stat.h"

constexpr int DIDO_HIS_NUM = 16;               // history entries per input
constexpr uint32_t DIDO_SAMPLE_NS = 156250;    // one raw-sample period
constexpr int DIDO_SELECT_CH = 4;              // the common select relay
constexpr int DIDO_BUF_SIZE = 128;             // loop-test result buffer

struct SHM_SAMPLE_T;

struct di {
    std::atomic<uint32_t> value[2];            // logical states; writer: sampling thread
    uint32_t inv[2];                           // inversion masks, set by dido_init
    std::atomic<uint8_t> ts_i[32];             // next history slot of each input
    std::atomic<uint32_t> ts_t[32][DIDO_HIS_NUM];   // raw sample count at the change's start
    std::atomic<uint8_t> ts_v[32][DIDO_HIS_NUM];    // value taken then
};
extern di g_di[DI_SLOTS];

struct _do {
    std::atomic<uint16_t> on;     // pending switch-on bits; writers: main loop, 5 ms task
    std::atomic<uint16_t> off;    // pending switch-off bits
};
extern _do g_do[DI_SLOTS];
extern std::atomic<int> g_do_flag;             // 1 while requests are pending

extern rt_stat g_stat_di_delay;
extern rt_stat g_stat_do_delay;
extern uint8_t dido_buf[DIDO_BUF_SIZE];

// The services the debouncer reports to (the event ring, the switch objects);
// replaceable so a test can watch them. Set before the sampling thread starts.
extern void (*g_dido_record_yx)(uint16_t code, uint8_t value, const struct timespec* ts);
extern int (*g_dido_sw_di_set)(int sw, int no, int v);
// The busy wait of the maintenance tests (microseconds); a test replaces it to
// run the 5 ms task and the loop-back while "waiting".
extern int (*g_dido_wait_us)(uint32_t us);

int dido_init();                  // -1 no boards configured; else 0
// One raw sample: `yx0` the sample's first input word (active low), `ts` its
// co-processor time; the change start is stamped with g_adc_dots_data_count.
void dido_di_poll_raw(uint32_t yx0, const struct timespec* ts);
int dido_di_is_on(int slot, int index);
// Supply-loss hold of the inputs (kept by the run status): the running setting
// `dSDYX_T` non-zero and the delayed supply-loss flag set; the debouncer then
// leaves the input images as they are.
int dido_di_hold();
int dido_di_is_on_ts(int slot, int index, uint32_t ts);

int dido_do(int slot, uint16_t v, int is_on);     // -2 the slot has no outputs; else 0
int dido_do_have_select(int slot, int index);
void dido_qd_set_keeptime(uint32_t us);
void dido_do_poll();
int dido_single_test(int slot, int point);         // 0; -1 point outside 0 .. 15
int dido_auto_test(const uint8_t* buf, int num);   // 0; -1 plan beyond the result buffer
void dido_stat_reset();
