// Clock costs and drift: the software tick clock against the monotonic clock over
// a fixed interval, and the cost of one hardware-counter read (stand-in window).
#include "bsp_ccu.h"
#include "bsp_ustimer.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "ustimer.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Root {
    Root()
    {
        char tmpl[] = "/tmp/plenwick-bench-XXXXXX";
        if (const char* d = ::mkdtemp(tmpl)) ::setenv("PLENWICK_ROOT", d, 1);
    }
};
Root g_root;

// Drift of the tick clock over 1 s of monotonic time, in microseconds (positive:
// the tick clock is behind).
void BM_TickClockDrift(benchmark::State& state)
{
    ustimer_init();
    double drift_us = 0;
    for (auto _ : state) {
        uint32_t t0 = ustimer_get_origin();
        int64_t m0 = plat_clock_monotonic_ns();
        plat_sleep_us(1000000);
        uint32_t soft = ustimer_get_duration(t0);
        int64_t mono_us = (plat_clock_monotonic_ns() - m0) / 1000;
        drift_us = static_cast<double>(mono_us) - soft;
    }
    ustimer_exit();
    state.counters["drift_us_per_s"] = drift_us;
}
BENCHMARK(BM_TickClockDrift)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BspUstimerRead(benchmark::State& state)
{
    ccu_init();
    bsp_ustimer_init();
    for (auto _ : state) benchmark::DoNotOptimize(bsp_ustimer_get_origin());
    bsp_ustimer_exit();
    ccu_exit();
}
BENCHMARK(BM_BspUstimerRead);

void BM_UstimerRead(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(ustimer_get_origin());
}
BENCHMARK(BM_UstimerRead);

}  // namespace
