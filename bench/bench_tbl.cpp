// Point-table address lookups at 2000 and 4000 rows. Lookups are linear over the
// rows: a single miss or last-row hit costs one pass; a telecontrol refresh that
// looks up every row of its table pays rows x rows / 2 compares. The cascade
// link lookups are linear over the forwarded rows likewise.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "../tools/api/cfg_writer.h"
#include "plat_path.h"
#include "tbl.h"
#include "tbl_link.h"
#include "tbl_rsc.h"

namespace {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};

// Writes and loads a table of `rows` tele-signal rows (every one forwarded from
// IEC 104 link 1) and as many remote-control and measured-value rows.
void load_table(int rows)
{
    static BenchRoot r;   // goes with the program
    const std::string& root = r.dir;
    cfgw::PointTable t = cfgw::demo_point_table(kRsc);
    t.di.clear();
    t.db.clear();
    t.dout.clear();
    t.ac.clear();
    for (int i = 0; i < rows; ++i) {
        const uint16_t cp = static_cast<uint16_t>(1 + i);
        t.di.push_back({cp, 1, 1, 1, 0, cp});
        t.dout.push_back({static_cast<uint16_t>(0x6001 + i), 1, 1, static_cast<uint16_t>(0x6001 + i), {5, 6}});
        t.ac.push_back({static_cast<uint16_t>(0x4001 + i), 1, 1, 1, static_cast<uint16_t>(0x4001 + i), 0x10000, 0, 0});
    }
    cfgw::write_file(root + "/app/data/iectable.bin", cfgw::point_table_bin(t));
    tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
    if (tbl_init() != 0) std::abort();
}

void BM_cp2index_last(benchmark::State& st)
{
    load_table(static_cast<int>(st.range(0)));
    const int cp = static_cast<int>(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(tbl_cp2index(cp));
    tbl_exit();
}
BENCHMARK(BM_cp2index_last)->Arg(2000)->Arg(4000);

void BM_cp2index_miss(benchmark::State& st)
{
    load_table(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(tbl_cp2index(0xFFFF));
    tbl_exit();
}
BENCHMARK(BM_cp2index_miss)->Arg(2000)->Arg(4000);

// One refresh that finds every row of the table by its address.
void BM_cp2index_every_row(benchmark::State& st)
{
    const int rows = static_cast<int>(st.range(0));
    load_table(rows);
    for (auto _ : st)
        for (int cp = 1; cp <= rows; ++cp) benchmark::DoNotOptimize(tbl_cp2index(cp));
    st.SetItemsProcessed(st.iterations() * rows);
    tbl_exit();
}
BENCHMARK(BM_cp2index_every_row)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_link_di_last(benchmark::State& st)
{
    load_table(static_cast<int>(st.range(0)));
    const uint16_t cp = static_cast<uint16_t>(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(tbl_link_di(1, cp));
    tbl_exit();
}
BENCHMARK(BM_link_di_last)->Arg(2000)->Arg(4000);

void BM_link_ac_last(benchmark::State& st)
{
    load_table(static_cast<int>(st.range(0)));
    const uint16_t cp = static_cast<uint16_t>(0x4000 + st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(tbl_link_ac(1, cp));
    tbl_exit();
}
BENCHMARK(BM_link_ac_last)->Arg(2000)->Arg(4000);

// A cascade master that receives a whole interrogation of `rows` points.
void BM_link_di_every_point(benchmark::State& st)
{
    const int rows = static_cast<int>(st.range(0));
    load_table(rows);
    for (auto _ : st)
        for (int cp = 1; cp <= rows; ++cp) benchmark::DoNotOptimize(tbl_link_di(1, static_cast<uint16_t>(cp)));
    st.SetItemsProcessed(st.iterations() * rows);
    tbl_exit();
}
BENCHMARK(BM_link_di_every_point)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The maintenance tool's tele-signal read: 800 values from the start.
void BM_yd_yx_800(benchmark::State& st)
{
    load_table(static_cast<int>(st.range(0)));
    uint8_t buf[256];
    for (auto _ : st) {
        std::memset(buf, 0, sizeof buf);
        benchmark::DoNotOptimize(tbl_yd_yx(0, 800, buf, sizeof buf));
    }
    tbl_exit();
}
BENCHMARK(BM_yd_yx_800)->Arg(2000)->Arg(4000);

}  // namespace
