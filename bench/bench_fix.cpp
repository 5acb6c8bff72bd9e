// Fixed-point hot paths: a fourier-style Q16 multiply-accumulate over one cycle of
// 32 samples, and the per-call cost of the magnitude estimate and the P/Q angle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "rt_fix.h"

namespace {

// Times the fixed-point routines on input prepared before each loop or cheaply varied inside it.
// The cosine and sine tables are filled once at program start and only read afterwards. The
// magnitude and angle benchmarks each walk an identical list of seeded random pairs, so their
// costs can be compared.
struct Tables {
    long c[32], s[32];   // Q16 cos and sin of 2 pi m / 32
    Tables() {
        for (int m = 0; m < 32; ++m) {
            // A full turn is 92160 units, so each step is 2880 (11.25 degrees) and m = 8 lands on
            // 23040, a quarter turn.
            c[m] = mCos(m * 92160L / 32);
            s[m] = mSin(m * 92160L / 32);
        }
    }
};
const Tables kTab;

void BM_FourierQ16_32Points(benchmark::State& st) {
    long x[32];
    // One cycle of amplitude 20000 leading by 0.5 rad; the first sample is 17552.
    for (int m = 0; m < 32; ++m) x[m] = std::lround(20000.0 * std::cos(2 * M_PI * m / 32 + 0.5));
    for (auto _ : st) {
        long re = 0, im = 0;
        for (int m = 0; m < 32; ++m) {
            re += _MulFac_S(x[m], kTab.c[m]);
            // Subtracted because the correlation is with cos - j sin; the leading input then gives
            // a positive im.
            im -= _MulFac_S(x[m], kTab.s[m]);
        }
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
        benchmark::ClobberMemory();
    }
    // Items are samples, 32 per iteration, not whole cycles.
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 32);
}

std::vector<std::pair<long, long>> vectors() {
    std::vector<std::pair<long, long>> v(1024);
    std::mt19937 rng(5);
    std::uniform_int_distribution<long> d(-65535, 65535);
    for (auto& p : v) p = {d(rng), d(rng)};
    return v;
}

void BM_AmXY(benchmark::State& st) {
    const auto v = vectors();
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(_AmXY(v[i].first, v[i].second));
        // The mask wraps 1023 to 0 and works because the list holds 1024 pairs, a power of two;
        // change both together.
        i = (i + 1) & 1023;
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_AngPQ(benchmark::State& st) {
    const auto v = vectors();
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(_AngPQ(v[i].first, v[i].second));
        i = (i + 1) & 1023;
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_CosPQ(benchmark::State& st) {
    const auto v = vectors();
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(_CosPQ(v[i].first, v[i].second));
        i = (i + 1) & 1023;
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_Sqrt32Fix(benchmark::State& st) {
    uint32_t x = 123456789;
    for (auto _ : st) {
        benchmark::DoNotOptimize(sqrt_32fix(x));
        // Gives every call a new input; unsigned overflow simply wraps modulo 2^32.
        x = x * 1664525u + 1013904223u;
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_Fft32(benchmark::State& st) {
    complex a[32];
    for (auto _ : st) {
        // Refilled on every pass, inside the measured time, with the ramp 0 to 7 repeated four
        // times.
        for (int m = 0; m < 32; ++m) a[m] = {static_cast<float>(m & 7), 0.0f};
        fft(32, a);
        benchmark::DoNotOptimize(a);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

}  // namespace

BENCHMARK(BM_FourierQ16_32Points);
BENCHMARK(BM_AmXY);
BENCHMARK(BM_AngPQ);
BENCHMARK(BM_CosPQ);
BENCHMARK(BM_Sqrt32Fix);
BENCHMARK(BM_Fft32);
