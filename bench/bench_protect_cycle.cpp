// The 5 ms protection cycle with three switches in fault (phase A far above
// overcurrent stage I, the groups started, the stages evaluated and tripped every
// pass) and the sudden-change start run after every decimated sample for six
// switches; the cycle of six healthy switches with the voltage-time feeder
// automation, and with the distributed one (its step and the peer-signal image);
// each as p50 / p99 / max and as the share of 5 ms the p99 takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adc.h"
#include "bench_support.h"
#include "equ.h"
#include "fa.h"
#include "fa_goose.h"
#include "plat_clock.h"
#include "protect.h"
#include "protect_rec.h"
#include "relay_init.h"
#include "run_set.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "watchdog.h"

namespace {

void no_exit(int) {}

// Converter input k carries a 50 Hz current: 3000 counts on the phase-A inputs of
// switches 1..3 (inputs 0, 4, 8), 200 elsewhere.
bool rings(int faulted_switches)
{
    if (!bench_private_root() || adc_init() != 0) return false;
    for (int ch = 0; ch < 16; ++ch) {
        const double amp = (ch % 4 == 0 && ch / 4 < faulted_switches) ? 3000 : 200;
        for (int n = 0; n < ADC_DOTS_RING; ++n)
            g_adc_dots[ch][n] = int16_t(std::lround(amp * std::cos(2 * M_PI * n / 32 - (ch % 4) * 2.0944)));
    }
    g_adc_dots_count.store(4096);
    bench_channels_unconfigured(0x10000);
    // Switch s: phases A, B, C and I0 on inputs 4s .. 4s + 3.
    for (int sw = 0; sw < 4; ++sw)
        for (int k = 0; k < 4; ++k) g_ui[ui_sw_chn(sw, k)].chn_index = 4 * sw + k;
    g_harmonic_num = 13;
    return true;
}

// Stage I on for every switch (pickup 1000 counts squared, 0.1 s), all straps in,
// the check copy the inverse of the running copy.
enum Fa { FA_NONE, FA_VOLTAGE_TIME, FA_DISTRIBUTED };

void settings(int switches, Fa fa = FA_NONE)
{
    TSET& s = tRunSet[0];
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.bTT_BH_YB = s.bTT_SOFT_BH_YB = s.bTT_KZ_YB = 1;
    s.bTT_SOFT_FA_YB = fa == FA_VOLTAGE_TIME;
    s.bTT_SOFT_GOOSE_YB = fa == FA_DISTRIBUTED;
    s.dT_sendext = 480;
    s.dT_ZZFG = 8000;
    s.dT_TZSB = 3200;
    s.fFZLBXS = 0.125f;
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        s.dTBLValue[sw] = 468;
        OC_SET& o = s.tSwSet[sw].toc[0];
        o.dI = 1000u * 1000u;
        o.dI_fh = o.dI / 100 * 96;
        o.dT = 160;
        o.bTz = 1;
        TSETSW& w = s.tSwSet[sw];
        w.bTT_FA = fa == FA_VOLTAGE_TIME;
        w.bTT_fa_poweron = w.bTT_fa_Lostfz = w.bTT_fa_gzTz = w.bTT_fa_gzbshz = 1;
        w.dT_X = 3200, w.dT_Y = 4800, w.dT_Z = 800, w.dT_fa_YY = 160;
        w.dU_fa_YY = 1000000, w.dU_fa_YY_fh = 960000, w.dU_fa_WY = 250000, w.dU_fa_WY_fh = 260000;
        w.tGocSet.bTT_gooseFA = 1;
        w.tGocSet.dIgl = w.tGocSet.dIlx = 2000u * 2000u;
        w.tGocSet.dIgl_fh = w.tGocSet.dIlx_fh = w.tGocSet.dIgl / 100 * 96;
        w.toc[7].dI = w.toc[8].dI = w.toc[9].dI = w.toc[12].dI = 2000u * 2000u;
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&s);
    for (int k = 0; k < TSET_SIZE; ++k) tBakSet[0][k] = uint8_t(~a[k]);
    pRunSet.store(&s);
    g_sw_num = switches;
    protect_init();
    run_status_init();
    ProtectRelayInit();
    watchdog_set_exit_hook(no_exit);
    if (fa != FA_NONE) {
        fa_g_init();
        for (auto& R : g_tRelay) R.tSDHZ.S_Status = R.tSDHZ.L_Status = 1;
    }
}

// One 5 ms protection cycle per iteration, each 8 decimated samples and 8 main
// ticks (from `t` on) after the last; the time each cycle took, in ns.
std::vector<double> timed_cycles(benchmark::State& st, uint32_t& t)
{
    std::vector<double> ns;
    for (auto _ : st) {
        t += 8;
        dTCounter.store(t);
        g_adc_dots_count.fetch_add(8);
        const int64_t t0 = plat_clock_monotonic_ns();
        benchmark::DoNotOptimize(protect_polling());
        ns.push_back(double(plat_clock_monotonic_ns() - t0));
    }
    return ns;
}

void BM_protect_polling_three_switches_in_fault(benchmark::State& st)
{
    if (!rings(3)) return st.SkipWithError("rings");
    settings(3);
    uint32_t t = 100000;
    dTCounter.store(t);
    protect_polling();   // latches the tick
    // Into the fault: the groups start by amplitude and trip.
    for (int k = 0; k < 100; ++k) {
        t += 8;
        dTCounter.store(t);
        g_adc_dots_count.fetch_add(8);
        protect_polling();
    }
    int tripped = 0;
    for (int sw = 0; sw < 3; ++sw) tripped += g_tRelay[sw].uBHDZ.bTZOut;
    if (tripped != 3) return st.SkipWithError("the three switches did not trip");
    std::vector<double> ns = timed_cycles(st, t);
    st.counters["groups_running"] = double(g_tRelay[0].gz_process == GZ_RUN) + double(g_tRelay[1].gz_process == GZ_RUN) +
                                    double(g_tRelay[2].gz_process == GZ_RUN);
    bench_report(st, ns, 5e6);
    adc_exit();
}
BENCHMARK(BM_protect_polling_three_switches_in_fault);

void fa_cycle(benchmark::State& st, Fa fa)
{
    if (!rings(0)) return st.SkipWithError("rings");
    settings(6, fa);
    int in_force = 0;
    for (int sw = 0; sw < 6; ++sw) in_force += fa == FA_VOLTAGE_TIME ? fa_vt_in_force(sw) : fa_goose_in_force(sw);
    if (in_force != 6) return st.SkipWithError("the feeder automation is not in force on six switches");
    uint32_t t = 100000;
    dTCounter.store(t);
    protect_polling();
    std::vector<double> ns = timed_cycles(st, t);
    bench_report(st, ns, 5e6);
    adc_exit();
}
void BM_protect_polling_voltage_time_fa_six_switches(benchmark::State& st) { fa_cycle(st, FA_VOLTAGE_TIME); }
BENCHMARK(BM_protect_polling_voltage_time_fa_six_switches);
void BM_protect_polling_distributed_fa_six_switches(benchmark::State& st) { fa_cycle(st, FA_DISTRIBUTED); }
BENCHMARK(BM_protect_polling_distributed_fa_six_switches);

void BM_protect_tbl_qd_six_switches_per_sample(benchmark::State& st)
{
    if (!rings(0)) return st.SkipWithError("rings");
    settings(6);
    std::vector<double> ns;
    for (auto _ : st) {
        g_adc_dots_count.fetch_add(1);
        const int64_t t0 = plat_clock_monotonic_ns();
        benchmark::DoNotOptimize(protect_tbl_qd());
        ns.push_back(double(plat_clock_monotonic_ns() - t0));
    }
    int started = 0;
    for (int sw = 0; sw < 6; ++sw) started += g_tRelay[sw].zqd;
    st.counters["started"] = started;
    bench_report(st, ns, 5e6);
    adc_exit();
}
BENCHMARK(BM_protect_tbl_qd_six_switches_per_sample);

}  // namespace
