// bench_support.h — what the benchmarks share: a private root for the program's
// files, the analogue channels put back to unconfigured, and a set of measured
// times reported as p50 / p99 / max and as the share of their period the p99
// takes.
#pragma once
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sw_ui.h"
#include "plat_path.h"

// Removes a private root with everything in it.
inline void bench_remove_tree(const char* dir)
{
    ::nftw(dir, [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 8,
           FTW_DEPTH | FTW_PHYS);
}

// Makes the private root once per program and names it in PLENWICK_ROOT; false
// when the host refuses. The root goes with everything in it when the program ends.
inline bool bench_private_root()
{
    static char dir[] = "/tmp/plenwick-bench-XXXXXX";
    static const bool rooted = ::mkdtemp(dir) != nullptr && plat_set_root(dir) == 0 &&
                               std::atexit([] { bench_remove_tree(dir); }) == 0;
    return rooted;
}

// A private root of one fixture, named in PLENWICK_ROOT, with app/, app/data/
// and tmp/ made; removed with everything in it when the fixture goes.
struct BenchRoot {
    std::string dir;
    explicit BenchRoot(const char* prefix = "plenwick-bench-")
    {
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        dir = ::mkdtemp(tmpl.data());
        plat_set_root(dir.c_str());
        ::mkdir((dir + "/app").c_str(), 0755);
        ::mkdir((dir + "/app/data").c_str(), 0755);
        ::mkdir((dir + "/tmp").c_str(), 0755);
    }
    ~BenchRoot() { bench_remove_tree(dir.c_str()); }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;
};

// Every channel record cleared and unconfigured (no converter input, no source
// channel), with the range gain of a protection current and the given
// calibration factor (Q16).
inline void bench_channels_unconfigured(int m2_factor_c)
{
    for (auto& u : g_ui) {
        std::memset(static_cast<void*>(&u), 0, sizeof u);
        u.chn_index = UI_NO_INPUT;
        u.ui_base_make = -1;
        u.m2_factor_k = 59933;
        u.m2_factor_c = m2_factor_c;
    }
}

// Counters p50_ns, p99_ns, max_ns and `share` (per cent of period_ns the p99
// takes) of the times in ns (sorted here).
inline void bench_report(benchmark::State& st, std::vector<double>& ns, double period_ns,
                         const char* share = "p99_share_of_5ms_pct")
{
    std::sort(ns.begin(), ns.end());
    if (ns.empty()) return;
    st.counters["p50_ns"] = ns[ns.size() / 2];
    st.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    st.counters["max_ns"] = ns.back();
    st.counters[share] = 100.0 * ns[ns.size() * 99 / 100] / period_ns;
}
