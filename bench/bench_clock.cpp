// Clock costs and drift: the software tick clock against the monotonic clock over
// a fixed interval, and the cost of one hardware-counter read (stand-in window).
#include "bsp_ccu.h"
#include "bsp_ustimer.h"
#include "plat_clock.h"
#include "plat_thread.h"
#include "ustimer.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Root {
    Root()
    {
        bench_private_root();
    }
};
Root g_root;

// Spins until the tick clock moves on, so a reading starts at a tick edge rather
// than anywhere inside a 500 us step; the software time at that edge.
uint32_t next_tick_edge()
{
    const uint32_t t = ustimer_get_origin();
    uint32_t now;
    while ((now = ustimer_get_origin()) == t) {
    }
    return now;
}

// Drift of the tick clock over 1 s of monotonic time, in microseconds (positive:
// the tick clock is behind). Both ends are taken at tick edges, so the 500 us
// resolution of the tick clock does not show up as drift.
void BM_TickClockDrift(benchmark::State& state)
{
    ustimer_init();
    double drift_us = 0;
    for (auto _ : state) {
        uint32_t t0 = next_tick_edge();
        int64_t m0 = plat_clock_monotonic_ns();
        plat_sleep_us(1000000);
        uint32_t soft = next_tick_edge() - t0;
        int64_t mono_us = (plat_clock_monotonic_ns() - m0) / 1000;
        drift_us += static_cast<double>(mono_us) - soft;
    }
    ustimer_exit();
    // Mean over the iterations: each end's edge is seen after the tick thread's
    // wake-up latency, which differs from edge to edge.
    state.counters["drift_us_per_s"] = benchmark::Counter(drift_us, benchmark::Counter::kAvgIterations);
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
