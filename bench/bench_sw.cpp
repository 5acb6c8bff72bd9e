// The phasor and measurement paths at full load: all 64 analogue channels with a
// converter input, six switches. sw_cal_protect runs in every 5 ms protection
// cycle; measurement steps A (copy, FFT, phase correction) and B (derived
// harmonics, r.m.s., angles, unbalance, powers) alternate every 50 ms. Each is
// reported as p50 / p99 / max and as the share of its period the p99 takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "adc.h"
#include "bench_support.h"
#include "equ.h"
#include "plat_clock.h"
#include "run_set.h"
#include "sw_obj.h"
#include "sw_ui.h"

namespace {

// Every channel measured, rings filled with a 50 Hz set and its harmonics.
bool full_load()
{
    if (!bench_private_root() || adc_init() != 0) return false;
    for (int ch = 0; ch < 16; ++ch)
        for (int n = 0; n < ADC_DOTS_RING; ++n)
            g_adc_dots[ch][n] = int16_t(std::lround(2000 * std::cos(2 * M_PI * n / 32 - ch * 2.0944) +
                                                    150 * std::cos(3 * 2 * M_PI * n / 32) + 80 * std::cos(5 * 2 * M_PI * n / 32)));
    g_adc_dots_count.store(4096);
    g_sw_num = 6;
    g_harmonic_num = 13;
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        ui& u = g_ui[ch];
        u.chn_index = ch % 16;
        u.ui_base_make = -1;
        u.m2_factor_k = ch < 16 ? 9221 : 59933;
        u.m2_factor_c = 0x10000 + ch;
        u.p_factor = 0.5f;
        u.e_factor0 = u.e_factor = 1.0f / 36.0f;
    }
    g_ui_angle0.store(0);
    return true;
}

void BM_sw_cal_protect_64(benchmark::State& st)
{
    if (!full_load()) return st.SkipWithError("rings");
    std::vector<double> ns;
    unsigned long c = 4096;
    for (auto _ : st) {
        c += 8;
        g_adc_dots_count.store(c);
        const int64_t t0 = plat_clock_monotonic_ns();
        sw_cal_protect();
        ns.push_back(double(plat_clock_monotonic_ns() - t0));
    }
    bench_report(st, ns, 5e6, "p99_share_pct");
    adc_exit();
}
BENCHMARK(BM_sw_cal_protect_64);

void BM_measurement_step_A(benchmark::State& st)
{
    if (!full_load()) return st.SkipWithError("rings");
    std::vector<double> ns;
    for (auto _ : st) {
        const int64_t t0 = plat_clock_monotonic_ns();
        _sw_get_dots();
        _sw_cal_fft();
        _sw_cal_ri_correct();
        ns.push_back(double(plat_clock_monotonic_ns() - t0));
    }
    bench_report(st, ns, 50e6, "p99_share_pct");
    adc_exit();
}
BENCHMARK(BM_measurement_step_A);

void BM_measurement_step_B(benchmark::State& st)
{
    if (!full_load()) return st.SkipWithError("rings");
    _sw_get_dots();
    _sw_cal_fft();
    _sw_cal_ri_correct();
    std::vector<double> ns;
    int n = 0;
    for (auto _ : st) {
        const int64_t t0 = plat_clock_monotonic_ns();
        _sw_cal_make();
        _sw_cal_effect();
        _sw_cal_angle();
        _sw_cal_pq();
        if (++n % 5 == 0) _sw_cal_average(5);   // one pass in five ends with the average
        ns.push_back(double(plat_clock_monotonic_ns() - t0));
    }
    bench_report(st, ns, 50e6, "p99_share_pct");
    adc_exit();
}
BENCHMARK(BM_measurement_step_B);

}  // namespace
