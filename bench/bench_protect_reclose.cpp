// The 5 ms protection cycle for six switches with every voltage step in force:
// the fourteen voltage alarms, the PT break and phase-sequence supervision, the
// non-electrical inputs, the zero-sequence overvoltage, a synchro-check close
// asked of every switch but the first (waiting on the open switches 5 and 6,
// dropped on the closed ones), islanding by voltage and frequency,
// and a reclose of switch 1 counting its shot delay. p50 / p99 / max in µs and
// the share of the 5 ms period the p99 takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adc.h"
#include "bench_support.h"
#include "equ.h"
#include "plat_clock.h"
#include "protect.h"
#include "protect_rec.h"
#include "relay_init.h"
#include "run_set.h"
#include "run_stu.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "time_relay.h"
#include "watchdog.h"

namespace {

void no_exit(int) {}

// A healthy load current on the three phases of switches 1..4 (inputs 4s + k);
// switches 5 and 6 carry none, so they count as open.
bool rings()
{
    if (!bench_private_root() || adc_init() != 0) return false;
    for (int ch = 0; ch < 16; ++ch)
        for (int n = 0; n < ADC_DOTS_RING; ++n)
            g_adc_dots[ch][n] = int16_t(std::lround(300 * std::cos(2 * M_PI * n / 32 - (ch % 4) * 2.0944)));
    g_adc_dots_count.store(4096);
    bench_channels_unconfigured(0x10000);
    for (int sw = 0; sw < 4; ++sw)
        for (int k = 0; k < 4; ++k) g_ui[ui_sw_chn(sw, k)].chn_index = 4 * sw + k;
    g_harmonic_num = 13;
    // The bus: both groups live and in sequence, out of step with the line side
    // by 60 degrees, so the synchro requests wait.
    for (int k = 0; k < 16; ++k) {
        g_ui[k].m2[0] = 50000;
        g_ui[k].fz = 220;
        g_ui[k].p = int64_t((k % 3) * -120) * 65536;
        g_sw_pub.ac_cfg_index[k] = uint16_t(k);
    }
    g_ui[UI_UAB1 + 8].p = 60 * 65536;
    g_ui[UI_U01].m2[0] = g_ui[UI_U01 + 8].m2[0] = 100;   // no zero-sequence voltage
    for (int k = 0; k < 4; ++k) g_sw_pub.m2_max[k] = g_sw_pub.m2_min[k] = 50000;
    g_sw_pub.ac_in[20] = g_sw_pub.ac_in[21] = 220 << 16;
    return true;
}

void settings()
{
    TSET& s = tRunSet[0];
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.bTT_BH_YB = s.bTT_SOFT_BH_YB = s.bTT_KZ_YB = s.bTT_CHZ_YB = s.bTT_TQ_YB = s.bTT_JL_YB = 1;
    s.bTT_CheckPhase = 1;
    s.dT_ZZFG = 8000;
    s.dT_TZSB = 3200;
    s.fFZLBXS = 0.125f;
    s.pt2vol = UI_UAB1 + 8;
    s.dVOL16V_SQR = 1000, s.dVOL50V_SQR = 10000, s.dVOL70V_SQR = 20000, s.dVOL90V_SQR = 30000;
    for (int v = 0; v < RUNSET_VOL_NUM; ++v) {
        const bool over = (v <= 2) || (v >= 6 && v <= 8);
        s.tVolSet[v] = over ? VOL_SET{90000, 86400, 1600, 1} : VOL_SET{10000, 10400, 1600, 1};
    }
    for (int k = 0; k < 8; ++k) s.bTT_FDLTz[k] = 1, s.dTFDL[k] = 160;
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        s.dTBLValue[sw] = 468;
        s.dIWL_SQR[sw] = 100;
        TSETSW& w = s.tSwSet[sw];
        OC_SET& o = w.toc[0];
        o.dI = 1000u * 1000u;
        o.dI_fh = o.dI / 100 * 96;
        o.dT = 160;
        o.bTz = 1;
        w.bTT_bh_ptdx = w.bTT_PT1_ll_check = w.bTT_PT2_ll_check = 1;
        w.bTT_3U0Tz = w.bTT_3U0Gj = 1, w.dBHOverU0 = 40000, w.dBHOverU0_fh = 38400, w.dBHTOverU0 = 160;
        w.bTT_TQ = 1, w.dU_chz_yy = 20000, w.dU_chz_wy = 5000, w.dA_tq_delatA = 30 * 65536;
        w.bTT_jl_dy = w.bTT_jl_hz = 1;
        w.dU_jl_ggdy = 90000, w.dU_jl_ggdy_fh = 86400, w.dU_jl_gdy = 80000, w.dU_jl_gdy_fh = 76800;
        w.dU_jl_gddy = 5000, w.dU_jl_gddy_fh = 5200, w.dU_jl_ddy = 10000, w.dU_jl_ddy_fh = 10400;
        w.dT_jl_ggdy = w.dT_jl_gdy = w.dT_jl_gddy = w.dT_jl_ddy = 160;
        w.dU_jl_ghz = 52 << 16, w.dU_jl_ghz_fh = 52 << 16, w.dU_jl_dhz = 1, w.dU_jl_lowhz = 1;
        w.bTT_CHZ = 1, w.d_chz_times = 1, w.dT_chz[0] = 1600u * 3600u, w.dT_chz_cd = 24000, w.dT_chz_ok = 24000;
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&s);
    for (int k = 0; k < TSET_SIZE; ++k) tBakSet[0][k] = uint8_t(~a[k]);
    pRunSet.store(&s);
    g_sw_num = 6;
    protect_init();
    run_status_init();
    ProtectRelayInit();
    watchdog_set_exit_hook(no_exit);
}

void BM_protect_polling_six_switches_voltage_steps_reclose_running(benchmark::State& st)
{
    if (!rings()) return st.SkipWithError("rings");
    settings();
    // Switch 1's reclose: charged and started, counting its (one hour) shot delay.
    TCH_T& C = g_tRelay[0].tCHZ;
    C.sta.bCDWC = C.sta.bCHQD = C.sta.bQDFG = 1;
    InitTR_Time_Flag(&C.tTCHCD15s0s);
    uint32_t t = 100000;
    dTCounter.store(t);
    protect_polling();
    auto pass = [&] {
        t += 8;
        dTCounter.store(t);
        g_adc_dots_count.fetch_add(8);
        for (int sw = 1; sw < 6; ++sw) g_tRelay[sw].uRmtSW.bTQHz = 1;
    };
    for (int k = 0; k < 100; ++k) {
        pass();
        protect_polling();
    }
    if (!C.sta.bCHQD || !C.tTCHJD_ARDelay.boolStart) return st.SkipWithError("the reclose is not running");
    if (!g_tRelay[4].tTQHz.tTQQDTime.boolTrip) return st.SkipWithError("no synchro request pending");
    std::vector<double> us;
    for (auto _ : st) {
        pass();
        const int64_t t0 = plat_clock_monotonic_ns();
        benchmark::DoNotOptimize(protect_polling());
        us.push_back(double(plat_clock_monotonic_ns() - t0) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        st.counters["p50_us"] = us[us.size() / 2];
        st.counters["p99_us"] = us[us.size() * 99 / 100];
        st.counters["max_us"] = us.back();
        st.counters["p99_share_of_5ms_pct"] = 100.0 * us[us.size() * 99 / 100] / 5000.0;
    }
    st.counters["reclose_running"] = C.sta.bCHQD;
    adc_exit();
}
BENCHMARK(BM_protect_polling_six_switches_voltage_steps_reclose_running);

}  // namespace
