// sw_ui_priv.h — what the folder's own files share of sw_ui, beside its contract
// api/sw_ui.h.
#pragma once
#include "api/sw_ui.h"

constexpr int64_t UI_ANGLE_NONE = 0xFFFFFFF;   // published angle when there is none

// Whether the published angles (Q16 degrees) of three phases break the positive
// sequence: each difference, folded into (-180°, 180°], lies more than 15° from
// its nominal 120° / 240°. A pair with an angle without reference takes no part.
inline bool ui_sequence_bad(int64_t pa, int64_t pb, int64_t pc)
{
    constexpr int64_t deg15 = 0xF0000, deg120 = 0x780000, deg180 = 0xB40000, deg240 = 0xF00000,
                      deg360 = 0x1680000;
    const auto bad = [](int64_t a, int64_t b, int64_t off) {
        if (a == UI_ANGLE_NONE || b == UI_ANGLE_NONE) return false;
        int64_t d = (a - b + off) % deg360;
        if (d > deg180) d -= deg360;
        if (d <= -deg180) d += deg360;
        return (d < 0 ? -d : d) > deg15;
    };
    return bad(pa, pb, -deg120) || bad(pb, pc, deg240) || bad(pa, pc, deg120);
}

// Derivation bits (`ui_flags` of g_sw_pub and of each g_sw[sw]).
constexpr uint32_t UI_F_LINE1 = 0x1;     // UAB1, UBC1, UCA1 from the phases
constexpr uint32_t UI_F_LINE2 = 0x2;
constexpr uint32_t UI_F_I0 = 0x4;        // I0 = BIA + BIB + BIC
constexpr uint32_t UI_F_BIB = 0x8;       // BIB from BIA and BIC
constexpr uint32_t UI_F_UCA1 = 0x20;     // UCA1 = -(UAB1 + UBC1)
constexpr uint32_t UI_F_UCA2 = 0x40;

constexpr uint32_t UI_F_CIB = 0x200;     // CIB from CIA, CIC and I0 (measurement path)

// Positive- and negative-sequence squared magnitudes of three `ri` phasors.
struct ui120 {
    uint32_t vect1;
    uint32_t vect2;
};

extern std::atomic<int> g_prot_index;    // ring position of the last protection window

// Channel part of the average over n step-B passes (the switch part is sw_obj's).
void _sw_cal_average_ui(int n);
// Invalidates every angle when there is no reference or it reads below 0.1.
void _sw_cal_angle_invalid();

void _sw_fft(int ch0, int ch1, complex* p0, complex* p1);
void _sw_cal_h_sub(int r, int a, int b);
void _sw_cal_h_sub2(int r, int o, int a, int b);
void _sw_cal_h_add(int r, int a, int b, int c);
float _sw_cal_unbalance(int k);
float _sw_base_angle(int i);
float _sw_cal_angle0(float re, float im);
int64_t _sw_cal_angle_correct(int64_t angle, int* mark);
int _sw_check_tb_dots(int s);
void _sw_cal_Xfl120(int i, ui120* out);
float _sw_ui_e_k(int i);

// 1 when the channel has an input or is derived.
inline bool ui_in_use(int ch) { return ui_ld(g_ui[ch].chn_index) != UI_NO_INPUT || ui_ld(g_ui[ch].ui_base_make) != -1; }
// Harmonic count in force: g_harmonic_num bounded to 1 .. 15.
int ui_harmonic_num();

// Fundamental magnitude in Q16 of the channel's units (the frequency reading's
// amplitude check): sqrt_32fix(m2[0]) x 256 / m2_factor_k (a factor of 0 reads 1.0).
uint32_t ui_mag_q16(int ch);

// The measurement path's copy of the newest cycle of each converter input.
extern int16_t g_sw_dots[16][32];
