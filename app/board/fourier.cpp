// fourier.cpp — 32-point single-harmonic transform and the frequency reading (see the header).
#include "fourier_priv.h"

#include "brd_chan_priv.h"
#include "rt_printf.h"
#include "vurn_shm_app.h"

namespace {

std::atomic<FREQ_AMP_SOURCE> g_amp_source{nullptr};
std::atomic<int> g_freq_stat_named{0};

int16_t round_q16(int64_t sum)
{
    // Shift out the 16 fraction bits (Q12 coefficient x 32 points); round half up.
    // A window clipped at full scale (a square wave) has a fundamental of up to
    // 4/pi x 32767: held at the 16-bit limit with its sign, never wrapped into a
    // smaller phasor of the opposite direction.
    int64_t v = (sum >> 16) + ((sum >> 15) & 1);
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    return static_cast<int16_t>(v);
}

}  // namespace

// round(4096 * cos(2*pi*h*k/32)) and round(-4096 * sin(2*pi*h*k/32)), k = 0 .. 31.
const int16_t g_fourier_coefficient[FOURIER_BLOCKS][2 * FOURIER_N] = {
    {   // harmonic 1: cosines, then negated sines
        4096, 4017, 3784, 3406, 2896, 2276, 1567, 799, 0, -799, -1567, -2276, -2896, -3406, -3784, -4017,
        -4096, -4017, -3784, -3406, -2896, -2276, -1567, -799, 0, 799, 1567, 2276, 2896, 3406, 3784, 4017,
        0, -799, -1567, -2276, -2896, -3406, -3784, -4017, -4096, -4017, -3784, -3406, -2896, -2276, -1567, -799,
        0, 799, 1567, 2276, 2896, 3406, 3784, 4017, 4096, 4017, 3784, 3406, 2896, 2276, 1567, 799,
    },
    {   // harmonic 2: cosines, then negated sines
        4096, 3784, 2896, 1567, 0, -1567, -2896, -3784, -4096, -3784, -2896, -1567, 0, 1567, 2896, 3784,
        4096, 3784, 2896, 1567, 0, -1567, -2896, -3784, -4096, -3784, -2896, -1567, 0, 1567, 2896, 3784,
        0, -1567, -2896, -3784, -4096, -3784, -2896, -1567, 0, 1567, 2896, 3784, 4096, 3784, 2896, 1567,
        0, -1567, -2896, -3784, -4096, -3784, -2896, -1567, 0, 1567, 2896, 3784, 4096, 3784, 2896, 1567,
    },
    {   // harmonic 5: cosines, then negated sines
        4096, 2276, -1567, -4017, -2896, 799, 3784, 3406, 0, -3406, -3784, -799, 2896, 4017, 1567, -2276,
        -4096, -2276, 1567, 4017, 2896, -799, -3784, -3406, 0, 3406, 3784, 799, -2896, -4017, -1567, 2276,
        0, -3406, -3784, -799, 2896, 4017, 1567, -2276, -4096, -2276, 1567, 4017, 2896, -799, -3784, -3406,
        0, 3406, 3784, 799, -2896, -4017, -1567, 2276, 4096, 2276, -1567, -4017, -2896, 799, 3784, 3406,
    },
};

const int16_t g_fourier_dots[FOURIER_N] = {
    449,  245,  -206, -485, -329, 141,  522,  490,  86,  -321, -363, 2,    450,  581,  271,  -211,
    -449, -245, 206,  485,  329,  -141, -522, -490, -86, 321,  363,  -2,   -450, -581, -271, 211,
};

std::atomic<float> g_freqency[2] = {0.0f, 0.0f};
rt_stat g_stat_freq[2];

void fourier32_c(const int16_t* dots, int16_t* ri, const int16_t* coefficient)
{
    int64_t re = 0, im = 0;
    for (int k = 0; k < FOURIER_N; ++k) {
        re += static_cast<int64_t>(dots[k]) * coefficient[k];
        im += static_cast<int64_t>(dots[k]) * coefficient[FOURIER_N + k];
    }
    ri[0] = round_q16(re);
    ri[1] = round_q16(im);
}

void freq_set_amplitude_source(FREQ_AMP_SOURCE fn) { g_amp_source.store(fn); }

void freq_stat_reset()
{
    g_stat_freq[0].name.store("freq0");
    g_stat_freq[1].name.store("freq1");
    rt_stat_reset(&g_stat_freq[0]);
    rt_stat_reset(&g_stat_freq[1]);
}

float freq_get(int index)
{
    if (g_freq_stat_named.exchange(1) == 0) freq_stat_reset();
    if (index < 0 || index >= 2) return 0.0f;
    int ui = g_ui_freq[index];
    if (ui < 0 || ui >= UI_FREQ_NONE) return 0.0f;
    FREQ_AMP_SOURCE amp = g_amp_source.load();
    if (amp == nullptr || amp(ui) <= FREQ_AMP_MIN_Q16) return 0.0f;
    SHM_F_T f{};
    if (shm_packet_read_retry(SHM_R_FREQ, sizeof f, &f, sizeof f) <= 0) return 0.0f;
    float hz = static_cast<float>(f.freq[index]) / 1000.0f;
    rt_stat_update(&g_stat_freq[index], static_cast<uint64_t>(f.freq[index]) << 16);
    if (hz >= FREQ_MIN_HZ && hz <= FREQ_MAX_HZ) {
        g_freqency[index].store(hz);
        return hz;
    }
    return g_freqency[index].load();
}

int freq_init() { return 0; }
int freq_exit() { return 0; }

int freq_stat_printf()
{
    rt_printf("\r\n[频率测量统计]\r\n");
    for (int i = 0; i < 2; ++i) {
        rt_printf("g_ui_freq[%d]=%d.\r\n", i, g_ui_freq[i]);
        rt_printf("g_freqency[%d]=%f.\r\n", i, static_cast<double>(g_freqency[i].load()));
        rt_stat_printf_q16(&g_stat_freq[i]);
    }
    return 0;
}
