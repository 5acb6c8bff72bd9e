// History tick, worst case: the extremes rewrite of 334 points, a fixed-interval
// append of 334 points and a user-log rebuild of 1024 records in one tick.
// Prints p50 / p99 / max of the tick over the runs.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2prom.h"
#include "hs_app.h"
#include "hs_dated.h"
#include "hs_file.h"
#include "hs_list.h"
#include "hs_log.h"
#include "plat_clock.h"
#include "run_set.h"
#include "sw_obj.h"
#include "tbl.h"

namespace {

// Times one history tick over and over on a table of HS_AC_MAX generated points. The fixture sets
// the clock, run set, point table and history files, then adds 1024 log records before any timing.
// The global table pointers refer to its own members, so it must outlive every tick; the benchmark
// keeps it static. Each tick shifts the inputs, runs the extremes, fixed-interval and log steps in
// turn, and stores the elapsed time for the percentiles.
struct Fixture : BenchRoot {
    table_file_head_data head{};
    std::vector<ac_table> ac;
    Fixture() : BenchRoot("plenwick-bench-hs-")
    {
        e2prom_init();
        plat_clock_manual_enable((int64_t(_mktime(2025, 12, 31, 10, 7, 0)) - 28800) * 1000000000LL, 1);
        tRunSet[0].bTT_HistoryFile = 1;
        tRunSet[0].bTT_MsgFile = 1;
        pRunSet.store(&tRunSet[0]);
        for (int i = 0; i < HS_AC_MAX; ++i) {
            // Owners cycle through 1 to 6 and index numbers through 1 to 40: i = 40 gives cp
            // 0x4029, owner 5, indexno 1.
            ac_table r{};
            r.cp = static_cast<uint16_t>(0x4001 + i);
            r.owner = static_cast<uint8_t>(1 + i % 6);
            r.indexno = static_cast<uint8_t>(1 + i % 40);
            r.normal = 0x10000;
            ac.push_back(r);
        }
        head.ac_num = HS_AC_MAX;
        g_table_head = &head;
        g_ac_table = ac.data();
        init_hs_file(1);
        for (int i = 0; i < 1024; ++i) load_hs_log_rcd(1, 1, nullptr, "x", 1), log_file_app();
    }
    ~Fixture()
    {
        e2prom_exit();
    }
};

void BM_WorstTick(benchmark::State& state)
{
    static Fixture fx;
    std::vector<double> us;
    int64_t t = (int64_t(_mktime(2025, 12, 31, 10, 15, 0)) - 28800) * 1000000000LL;
    for (auto _ : state) {
        for (int i = 0; i < SW_NUM_MAX; ++i) g_sw[i].ac_in[0] += 65536;   // every extreme moves
        exv_rcd.occur_flag = 1;
        plat_clock_manual_set_realtime(t);
        const int64_t a = plat_clock_monotonic_ns();
        struct timespec s0 {}, s1 {};
        // The platform clock is in manual mode since the fixture, so the duration is read straight
        // from the system's monotonic clock.
        clock_gettime(CLOCK_MONOTONIC, &s0);
        get_exv_rcd_data(hs_now(), 0);
        load_exv_file_rcd(exv_file_info.end_index);
        get_fixpt_rcd_data(hs_now());
        // Wraps the section number before the append, so it starts below HS_SECT_MAX however many
        // ticks have run.
        if (fixpt_file_info.part_id >= HS_SECT_MAX) fixpt_file_info.part_id = 0;
        load_fixpt_file_rcd();
        load_hs_log_rcd(2, 1, nullptr, "y", 1);
        log_file_app();
        clock_gettime(CLOCK_MONOTONIC, &s1);
        (void)a;
        us.push_back((s1.tv_sec - s0.tv_sec) * 1e6 + (s1.tv_nsec - s0.tv_nsec) / 1e3);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        // With 200 sorted samples this is index 198, next to the maximum at 199.
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters["max_us"] = us.back();
    }
}
BENCHMARK(BM_WorstTick)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
