// Fault recorder: the cost of a request in the 5 ms task (no allocation, no file
// work: a few stores under the mutex and a signal) and the writer's time for one
// 9-cycle switch recording (15 cycles with the 6 before, 1920 rows of 7 analog
// and 5 digital channels) in BINARY and in ASCII, moved and announced.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

#include "../tests/app/records/rcd_fixture.h"
#include "bench_support.h"

namespace {

int no_queue(int, const uint8_t*) { return 0; }

struct Root : BenchRoot {
    Root()
    {
        std::string err;
        ok = bench.open(dir + "/app/data", &err);
        g_iec_rcd_sink = no_queue;
        bench.feed(401);
    }
    ~Root()
    {
        bench.close();
    }
    rcdt::Bench bench;
    bool ok = false;
};
Root& root()
{
    static Root r;
    return r;
}

void reset_ring()
{
    for (rcd& r : g_rcd) r.state.store(RCD_ST_FREE);
    rcd_head.store(0);
    rcd_tail.store(0);
}

void BM_rcd_start(benchmark::State& state)
{
    if (!root().ok) {
        state.SkipWithError("no terminal");
        return;
    }
    reset_ring();
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rcd_start(0, 3, 9));
        if (++n == RCD_SLOT_NUM - 1) {
            state.PauseTiming();
            reset_ring();
            n = 0;
            state.ResumeTiming();
        }
    }
    reset_ring();
}
BENCHMARK(BM_rcd_start);

void write_one(benchmark::State& state, int filetype)
{
    if (!root().ok) {
        state.SkipWithError("no terminal");
        return;
    }
    g_wave_filetype = filetype;
    reset_ring();
    for (auto _ : state) {
        state.PauseTiming();
        rcd_start(0, 3, 9);
        for (int i = 0; i < 40 && g_rcd[rcd_tail.load()].state.load() != RCD_ST_COLLECTED; ++i) {
            root().bench.feed(32);
            _rcd_thread_pass();
        }
        state.ResumeTiming();
        _rcd_writefile_pass();
    }
    g_wave_filetype = 1;
}
void BM_write_binary_9_cycles(benchmark::State& state) { write_one(state, 1); }
void BM_write_ascii_9_cycles(benchmark::State& state) { write_one(state, 0); }
BENCHMARK(BM_write_binary_9_cycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_ascii_9_cycles)->Unit(benchmark::kMillisecond);

}  // namespace
