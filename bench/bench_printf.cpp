// Console and log costs: the caller's latency of rt_printf while the drain thread
// runs and other threads print too (p50 and p99 in nanoseconds), and the cost of
// appending one record to a circular log (write and flush included).
#include "plat_clock.h"
#include "plat_thread.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Root {
    Root()
    {
        bench_private_root();
    }
};
Root g_root;

// Drained text is discarded, so the table on standard output stays readable.
int discard(const char*, int len) { return len; }

double percentile(std::vector<int64_t>& v, double p)
{
    if (v.empty()) return 0;
    size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return static_cast<double>(v[k]);
}

void BM_RtPrintfUnderDrainContention(benchmark::State& state)
{
    const int others = static_cast<int>(state.range(0));
    rt_printf_set_net_send(discard);
    g_print_to_net = 1;
    rt_printf_init();
    while (!rt_printf_draining()) plat_sleep_us(1000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> noise;
    for (int i = 0; i < others; ++i)
        noise.emplace_back([&stop, i] {
            while (!stop.load(std::memory_order_relaxed)) rt_printf("noise %d: protocol trace line of some length\r\n", i);
        });
    std::vector<int64_t> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        int64_t t0 = plat_clock_monotonic_ns();
        rt_printf("IEC104 rx len=%d seq=%u ack=%u\r\n", 16, 1234u, 5678u);
        int64_t t1 = plat_clock_monotonic_ns();
        if (ns.size() < ns.capacity()) ns.push_back(t1 - t0);
    }
    stop = true;
    for (auto& t : noise) t.join();
    rt_printf_exit();
    g_print_to_net = 0;
    rt_printf_set_net_send(nullptr);
    state.counters["p50_ns"] = percentile(ns, 0.50);
    state.counters["p99_ns"] = percentile(ns, 0.99);
}
BENCHMARK(BM_RtPrintfUnderDrainContention)->Arg(0)->Arg(3)->UseRealTime();

void BM_LogStrAppend(benchmark::State& state)
{
    std::string dir = std::string(std::getenv("PLENWICK_ROOT")) + "/app";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir((dir + "/data").c_str(), 0755);
    log_init();
    const std::string text(static_cast<size_t>(state.range(0)), 'r');
    for (auto _ : state) benchmark::DoNotOptimize(log_str(1, text.c_str()));
    log_exit();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LogStrAppend)->Arg(64)->Arg(1000);

}  // namespace
