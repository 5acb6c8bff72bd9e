// fourier.h — the 32-point fixed-point Fourier transform of one harmonic that the
// protection runs every 5 ms on the newest cycle of each channel, and the system
// frequency as the co-processor measures it.
//
// fourier32_c is a pure function (any thread). freq_get runs on the measurement,
// protection and main-loop threads; the last good values `g_freqency` are atomics
// written by whichever caller read a good packet.
#pragma once
#include <cstdint>

constexpr int FOURIER_N = 32;
constexpr int FOURIER_BLOCKS = 3;                 // harmonics 1, 2 and 5

// Block h: 32 cosines then 32 negated sines of 2*pi*h*k/32, Q12.
extern const int16_t g_fourier_coefficient[FOURIER_BLOCKS][2 * FOURIER_N];
constexpr int FOURIER_H1 = 0, FOURIER_H2 = 1, FOURIER_H5 = 2;   // block of harmonic 1, 2, 5
// Test window: a fundamental of amplitude 100 plus a fifth harmonic of amplitude 500.
extern const int16_t g_fourier_dots[FOURIER_N];

// ri[0] = real, ri[1] = imaginary, in sample units (a sinusoid of amplitude A
// gives magnitude A), phase against the window's first sample.
// A clipped window whose phasor does not fit 16 bits is held at the s16 limits.
void fourier32_c(const int16_t* dots, int16_t* ri, const int16_t* coefficient);

// Fundamental magnitude of analogue channel `ui` (0 .. 63) in Q16 of its units:
// sqrt_32fix(m2[0]) * 256 / m2_factor_k. The phasor module installs it; until
// then every channel reads 0 and freq_get answers 0.
typedef uint32_t (*FREQ_AMP_SOURCE)(int ui);
void freq_set_amplitude_source(FREQ_AMP_SOURCE fn);

// Frequency in Hz of tracked channel `index` (0, 1): 0 without a tracked channel,
// without signal or without a readable packet; the last good value when the
// received one lies outside 44 .. 56 Hz.
float freq_get(int index);
