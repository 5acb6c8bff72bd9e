// adc.h — sample acquisition: drains the co-processor's 2340-entry sample ring
// (6400 samples per second) once per millisecond into the raw ring, the DC ring
// and, every fourth sample, the decimated rings (1600 per second) that protection,
// measurement, earth-fault selection and recording read. Advances the tick counter
// `dTCounter`, raises `prt_flag` every 8 ticks (5 ms) and runs the sudden-change
// start check once sampling is synchronised (`g_adc_sync` = 1, 258th decimated sample).
//
// Writer of every ring, counter and flag here: `adc_isr` on the sampling thread
// "di_do_adc". Readers on other threads read without a lock: take the count first
// (acquire), then the slots before it; the writer stores a slot before it
// increments the count that exposes it (release).
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "vurn_shm_app.h"

constexpr int ADC_CH_NUM = 16;
constexpr int ADC_DOTS_RING = 256;          // decimated ring slots per row
constexpr int ADC_DOTS_ROW = 512;           // row length (slots 256.. are the measurement path's)
constexpr int ADC_REC_RING = 8192;          // raw ring rows
constexpr int ADC_DC_CH = 14;               // converter input of the DC reading
constexpr int ADC_DECIMATE = 4;             // raw samples per decimated sample
constexpr int ADC_PRT_TICKS = 8;            // ticks per 5 ms task
constexpr float ADC_DC_SCALE = 129.791f;    // raw counts per unit of the DC reading

extern int16_t (*g_adc_dots)[ADC_DOTS_ROW];           // [16][512], heap, 0x55 bytes at start
extern struct timespec ts_adc_dots[ADC_DOTS_RING];
extern std::atomic<unsigned long> g_adc_dots_count;   // decimated samples stored
extern int16_t (*g_adc_dots_rec)[ADC_CH_NUM];         // [8192][16], heap
extern std::atomic<unsigned long> g_adc_dots_data_count;  // raw samples processed
extern std::atomic<int> g_adc_sync;                   // -257 .. 1
extern std::atomic<uint32_t> dTCounter;               // ticks, 1600 per second
extern std::atomic<int> prt_flag;                     // 1: run the 5 ms task (the sampling thread clears it)
extern SHM_VER_T g_e907_version;                      // co-processor version record, filled once
// Until the first sample the input images read every input as off; the first
// sample sets them (and the logic built on them) from the real inputs without
// recording an event. 1 from then on: stored with release after the images, so a
// reader that loads it with acquire sees them. Writer: the sampling thread.
extern std::atomic<int> g_adc_di_ready;
// Monotonic clock (ns) when sampling was set up (adc_init, at start-up), the
// start from which a reader bounds its wait for the first sample; -1 before.
extern std::atomic<int64_t> g_adc_init_ns;
extern float g_freq;                                  // nominal frequency, Hz

// The sudden-change start check of the protection, run for every decimated sample
// once sampling is synchronised and the switch objects are built. Points at
// protect_tbl_qd; replaceable so a test can watch it. Set before the sampling
// thread starts. (The digital inputs are called directly: dido_init_di on the
// first sample ever processed, dido_di_poll on every raw sample.)
extern int (*g_adc_tbl_qd)();

int adc_init();      // 0, or -1 when a ring cannot be allocated
int adc_exit();      // frees the rings: 0
// One pass: -1 when the write index cannot be read, else 0.
int adc_isr(int mod);

const int16_t* adc_fourier_address(int channel, int index);
// Mean of the DC ring / 129.791; 0 for an index other than 0.
float dc_get(int index);
