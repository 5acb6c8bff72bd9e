// sw_ui.h — the analogue channels: one record `ui` per channel in `g_ui` (64), the
// 16 station voltage channels UA1 .. US2 (0 .. 15) and eight current channels per
// switch (16 + 8 sw + k: BIA, BIB, BIC, I0, I0s, CIA, CIB, CIC), and the two paths
// that fill them from the decimated sample ring:
// - the protection path `sw_cal_protect`, run by the 5 ms protection (sampling
//   thread): integer 32-point transform of the newest cycle, fundamental phasor
//   `ri`, squared magnitudes `m2`, amplitudes `fz`, derived channels, zero-sequence
//   power and the magnitude extremes;
// - the measurement path, run by the 50 ms measurement thread in two steps (A:
//   copy, FFT, phase correction; B: derived harmonics, r.m.s., angle, unbalance)
//   and averaged every fifth step B into the published `e` and `p`.
//
// The channel records are built by `sw_init` (sw_obj.h) from the equipment
// configuration and rebuilt by the automatic adjustment (main loop). Fields that
// another thread reads are stored and loaded as relaxed atomics through
// ui_ld / ui_st (the 5 ms path reads the factors the main loop rebuilds; the
// main loop, the panel and telecontrol read `e`, `p`, `m2`, `fz`).
#pragma once
#include <atomic>
#include <cstdint>

#include "rt_fix.h"
#include "rt_stat.h"

constexpr int UI_CHN_NUM = 64;
constexpr int UI_PUB_NUM = 16;          // station channels 0 .. 15
constexpr int UI_NO_INPUT = 17;         // chn_index of an unconfigured or derived channel
constexpr int UI_H_NUM = 16;            // harmonic slots 0 .. 15 (0 unused)

// Station channels.
enum {
    UI_UA1 = 0, UI_UB1, UI_UC1, UI_UAB1, UI_UBC1, UI_UCA1, UI_U01, UI_US1,
    UI_UA2, UI_UB2, UI_UC2, UI_UAB2, UI_UBC2, UI_UCA2, UI_U02, UI_US2,
};
// Current channels of a switch: 16 + 8 sw + k.
enum { UI_BIA = 0, UI_BIB, UI_BIC, UI_I0, UI_I0S, UI_CIA, UI_CIB, UI_CIC };
constexpr int ui_sw_chn(int sw, int k) { return UI_PUB_NUM + 8 * sw + k; }

// Derivation bits (`ui_flags` of g_sw_pub and of each g_sw[sw]).
constexpr uint32_t UI_F_U01 = 0x80;      // U01 = UA1 + UB1 + UC1
constexpr uint32_t UI_F_U02 = 0x100;

struct ri_s32 {
    int32_t r;
    int32_t i;
};

struct ui {
    int chn_index;            // converter input 0..15 of a measured channel; 17 none (unconfigured, derived)
    int ui_base_make;         // -1 unconfigured; a derived channel's source channel
    ri_s32 ri;                // 5 ms fundamental phasor, calibrated and phase-corrected (sample counts)
    uint32_t m2[16];          // [0] |ri|^2, [1] second harmonic (switch channels)
    int64_t m2_factor_k;      // range gain x 256 (8 fraction bits); |ri| / (k / 256) is the r.m.s. value
    int m2_factor_c;          // protection calibration factor, Q16
    rt_stat m2_stat;
    uint32_t fz;              // _AmXY(ri)
    complex h[UI_H_NUM];      // 50 ms harmonic phasors 1 .. g_harmonic_num (sample counts)
    uint64_t e;               // published r.m.s. value, Q16 (secondary V or A)
    float e_acc;
    float e_factor0;          // calibration factor / range gain
    float e_factor;           // e_factor0 x temperature factor
    float e_ps;               // rated value of the input range
    rt_stat e_stat;
    int64_t p;                // published angle, Q16 degrees against g_ui_angle0; UI_ANGLE_NONE none
    int64_t p_acc;
    float p_factor;           // phase correction, degrees
    int p_mark;               // 0 window start, 1 angles near 0, -1 near 180 (stored folded)
    rt_stat p_stat;
    float pq_factor[2];
    char name[16];
};

// Zero-sequence powers of a switch (floats, secondary W / Var).
struct ui_p0 {
    float p, q;               // with I0
    float ps, qs;             // with I0s
    float Pea, Per, Peas, Pers;   // kept by the earth-fault line selection
};

extern ui g_ui[UI_CHN_NUM];
extern std::atomic<int> g_ui_angle0;     // reference channel of the angles, -1 none
extern ui_p0 g_ui_p0[6];                 // writer: the 5 ms protection

// Relaxed atomic access to a field that another thread reads or writes.
template <class T> inline T ui_ld(const T& f) { return std::atomic_ref<T>(const_cast<T&>(f)).load(std::memory_order_relaxed); }
template <class T> inline void ui_st(T& f, T v) { std::atomic_ref<T>(f).store(v, std::memory_order_relaxed); }

// Protection path, each 5 ms cycle before any element runs.
void sw_cal_protect();

// Measurement steps of the 50 ms task.
void _sw_get_dots();          // step A: copy of the newest cycle (keeps the previous one when refused)
void _sw_cal_fft();
void _sw_cal_ri_correct();
void _sw_cal_make();          // step B
void _sw_cal_effect();
void _sw_cal_angle();

// Channel factor as the running-settings build reads it (256 = 1.0); channels
// outside 0..63 and factors not yet built (0) read 256.
uint32_t ui_get_m2_factor_k(int ch);
// Factor with which a voltage setting of station channel id is converted into
// channel units (256 = 1.0); 256 above 15.
float sw_v_m2_factor_k(int id);
// What the point table reads of a channel: converter input (17 none), source of a
// derived channel (-1 none), published angle (Q16 degrees, 0x0FFFFFFF none).
int ui_get_chn_index(int ch);
int ui_get_base_make(int ch);
uint32_t ui_get_angle(int ch);

// Test hook: runs after each copy round of _sw_get_dots (a test moves the writer there).
extern void (*g_sw_dots_copy_hook)();
