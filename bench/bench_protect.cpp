// Protection building blocks: one time-relay step, one inverse-time integrator
// pass, the threshold reload of six switches after a settings rebuild (with its
// share of the 5 ms cycle), and the trip times of the three inverse-time curves
// at 2, 5, 10 and 20 Ip beside the IEC 60255-151 formula
// t = TMS * K / ((I/Is)^a - 1), TMS 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstring>

#include "adc.h"
#include "equ.h"
#include "protect_rec.h"
#include "pro_fsx.h"
#include "relay_init.h"
#include "run_set.h"
#include "sw_obj.h"
#include "time_relay.h"

namespace {

constexpr uint32_t IP = 1000;
constexpr double kK[3] = {0.14, 13.5, 80.0};
constexpr double kAlpha[3] = {0.02, 1.0, 2.0};

// A running copy with six switches, inverse time on, all straps in.
void setup(uint16_t type)
{
    TSET& s = tRunSet[0];
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.bTT_BH_YB = 1;
    s.bTT_SOFT_BH_YB = 1;
    s.dT_sendext = 480;
    s.dT_XCY = 80;
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        TSETSW& w = s.tSwSet[sw];
        for (int j = 0; j < RUNSET_OC_NUM; ++j) w.toc[j].dT = 160 + uint32_t(j);
        w.dT_Y = 8000;
        w.dT_X = 11200;
        w.bTT_FSX = 1;
        w.wFsxType = type;
        w.dIglfsx = IP;
        w.dIglfsx098 = IP * 96 / 100;
        w.dIglfsx105 = IP * 105 / 100;
        w.dTglfsx = uint32_t(std::lround(kK[type % 3] * 1600));
        w.dRVS_MIN_T = 40;
        w.dRVS_MAX_T = 15998400;
    }
    pRunSet.store(&s);
    g_sw_num = 6;
    protect_init();
    run_status_init();
}

void start()
{
    dTCounter.store(100000);
    g_tRelay[0].zqd = 1;
    g_tRelay[0].t_rcd_qd = dTCounter.load() - 8;
    g_tRelay[0].FsxcsGL = FSXCS{};
    g_tRelay[0].uGLFSX.wfFlag = 0;
}

void BM_RunTR(benchmark::State& state)
{
    TIMERELAY r;
    InitTR(&r, 1600, 16);
    SetTR_TRTT(&r, 32);
    int k = 0;
    for (auto _ : state) {
        RunTR(&r, (++k & 7) != 0, 8);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RunTR);

void BM_FSXCalc(benchmark::State& state)
{
    setup(uint16_t(state.range(0)));
    start();
    FSXCS& F = g_tRelay[0].FsxcsGL;
    F.bEnable = 1;
    F.wFsxType = uint16_t(state.range(0));
    F.dTMin = 40;
    F.dTMax = 15998400;
    for (auto _ : state) {
        FSXCalc(0, &F, 5 * IP + 137, 1, 8);
        if (F.bTrip) {   // integrate again from zero
            F.bTrip = 0;
            F.dIjf = 0;
            F.dDelayTime = 0;
        }
        benchmark::DoNotOptimize(F);
    }
}
BENCHMARK(BM_FSXCalc)->Arg(0)->Arg(1)->Arg(2);

void BM_ProtectRelayInit1_6sw(benchmark::State& state)
{
    setup(0);
    ProtectRelayInit();
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (auto _ : state) ProtectRelayInit1();
    clock_gettime(CLOCK_MONOTONIC, &b);
    const double per_call = (double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9) /
                            double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["share_of_5ms_pct"] = per_call / 5e-3 * 100;
}
BENCHMARK(BM_ProtectRelayInit1_6sw);

// Trip time of curve range(0) at range(1) times Ip, simulated pass by pass
// (8 ticks per 5 ms pass), against the IEC formula.
void BM_Curve(benchmark::State& state)
{
    const uint16_t type = uint16_t(state.range(0));
    const double ratio = double(state.range(1));
    setup(type);
    uint32_t ticks = 0;
    for (auto _ : state) {
        start();
        ticks = 0;
        for (int n = 0; n < 2000000 && !ticks; ++n) {
            g_sw[0].fz_max = uint32_t(ratio * IP);
            fsxGL(0, 8);
            dTCounter.fetch_add(8);
            if (g_tRelay[0].uGLFSX.bFXDZ) ticks = g_tRelay[0].FsxcsGL.dDelayTime;
        }
    }
    const double t = ticks / 1600.0;
    const double iec = kK[type] / (std::pow(ratio, kAlpha[type]) - 1);
    const double err = (t - iec) / iec * 100;
    state.counters["t_s"] = t;
    state.counters["iec_s"] = iec;
    state.counters["err_pct"] = err;
    state.counters["err_passes"] = (t - iec) * 1600 / 8;
    // Within 1 % or one 5 ms pass of the reference.
    state.counters["ok"] = (std::fabs(err) <= 1.0 || std::fabs(t - iec) <= 8 / 1600.0) ? 1 : 0;
    const char* names[3] = {"standard", "very", "extremely"};
    state.SetLabel(names[type]);
}
BENCHMARK(BM_Curve)
    ->ArgsProduct({{0, 1, 2}, {2, 5, 10, 20}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
