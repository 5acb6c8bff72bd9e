// fourier_priv.h — what the folder's own files share of fourier, beside its contract
// api/fourier.h.
#pragma once
#include "api/fourier.h"
#include <atomic>
#include "rt_stat.h"

constexpr int FOURIER_Q = 4096;                   // coefficients in Q12
constexpr float FREQ_MIN_HZ = 44.0f;
constexpr float FREQ_MAX_HZ = 56.0f;
constexpr uint32_t FREQ_AMP_MIN_Q16 = 0x4FFFF;    // a channel below 5.0 has no frequency

extern std::atomic<float> g_freqency[2];          // last accepted frequency, Hz
extern rt_stat g_stat_freq[2];

int freq_init();
int freq_exit();
void freq_stat_reset();
int freq_stat_printf();
