// adc_isr per 1 ms pass with 6 or 7 new ring entries (the board's load), and one
// fourier32_c call. The pass times are also reported as p50 / p99 / max.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sim/api/e907sim_core.h"
#include "plat_path.h"
#include "adc.h"
#include "fourier.h"
#include "plat_clock.h"

namespace {

void BM_adc_isr_pass(benchmark::State& st)
{
    BenchRoot root;   // removed with everything in it when the benchmark ends
    e907::Sim sim;
    std::string err;
    if (!sim.open_region(&err) || shm_init() != 0 || adc_init() != 0) return st.SkipWithError("region");
    sim.load("chan 0 amp 8000\nchan 1 amp 8000 phase -120\nchan 2 amp 8000 phase 120\n", &err);
    sim.start(0);
    adc_isr(0);
    std::vector<double> ns;
    int k = 0;
    for (auto _ : st) {
        st.PauseTiming();
        sim.step(++k % 3 == 0 ? 7 : 6);   // 6400 per second: 6, 6, 7, ...
        st.ResumeTiming();
        int64_t t0 = plat_clock_monotonic_ns();
        adc_isr(0);
        ns.push_back(static_cast<double>(plat_clock_monotonic_ns() - t0));
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        st.counters["p50_ns"] = ns[ns.size() / 2];
        st.counters["p99_ns"] = ns[ns.size() * 99 / 100];
        st.counters["max_ns"] = ns.back();
    }
    adc_exit();
}
BENCHMARK(BM_adc_isr_pass);

void BM_fourier32_c(benchmark::State& st)
{
    int16_t ri[2];
    for (auto _ : st) {
        fourier32_c(g_fourier_dots, ri, g_fourier_coefficient[FOURIER_H1]);
        benchmark::DoNotOptimize(ri);
    }
}
BENCHMARK(BM_fourier32_c);

}  // namespace
