// Event ring and store: recording latency of the costliest event (options
// 0xF4: eight measured values and thirteen extended arguments, 13 square
// roots), one store pass of 64 records, and sustained record-and-store
// throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2prom.h"
#include "plat_clock.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "soe_save.h"

namespace {


struct Root : BenchRoot {
    Root()
    {
        e2prom_init();
        // Every channel carries a magnitude, so all 13 square roots are taken.
        for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
            g_ui[ch].m2[0] = uint32_t(ch + 1) * 12345679u;
            g_ui[ch].m2_factor_k = 300;
        }
        soe_init();
    }
    ~Root()
    {
        e2prom_exit();
    }
};
Root& root()
{
    static Root r;
    return r;
}

// Per-call latency of soe_record_ev for an 0xF4 event; p99.9 as a counter.
void BM_RecordCostliest(benchmark::State& state)
{
    root();
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const int64_t t0 = plat_clock_monotonic_ns();
        soe_record_ev(EV_GL1TZ, 1, 65536, 65536, 65536);
        const int64_t t1 = plat_clock_monotonic_ns();
        ns.push_back(double(t1 - t0));
        if (ns.size() == ns.capacity()) ns.clear();
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_ns"] = ns[ns.size() / 2];
        state.counters["p99.9_ns"] = ns[std::min(ns.size() - 1, ns.size() * 999 / 1000)];
    }
    soe_ring_clear();
}
BENCHMARK(BM_RecordCostliest);

// One store pass over 64 new event records (log lines, one area write).
void BM_Save64(benchmark::State& state)
{
    root();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < SOE_SAVE_MAX; ++i) soe_record_yx(uint16_t(0x0100 | (i & 31)), uint8_t(i & 1), nullptr);
        state.ResumeTiming();
        soe_save();
    }
    state.SetItemsProcessed(state.iterations() * SOE_SAVE_MAX);
}
BENCHMARK(BM_Save64)->Unit(benchmark::kMicrosecond);

// Sustained: record a main-loop pass worth of events and store them.
void BM_SustainedStore(benchmark::State& state)
{
    root();
    const int per_pass = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < per_pass; ++i) soe_record_lnk(uint16_t(i), 2, nullptr, i, 1, 0);
        soe_save();
    }
    state.SetItemsProcessed(state.iterations() * per_pass);
}
BENCHMARK(BM_SustainedStore)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
