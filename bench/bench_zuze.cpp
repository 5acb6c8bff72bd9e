// Earth-fault line selection of six switches in one 5 ms pass, the bus
// zero-sequence voltage up (the search runs every pass), no sudden change found
// (steady currents), the zero-sequence quantity summed from the three phases (no
// I0 input): the whole 512-position window scanned per switch. p50 / p99 / max of
// the six passes and the share of 5 ms the p99 takes.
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
#include "protect_rec.h"
#include "run_set.h"
#include "run_stu.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "zuze.h"

namespace {

constexpr int kU0In = 15;

bool setup()
{
    if (!bench_private_root() || adc_init() != 0) return false;
    // Steady 50 Hz on every input (128 raw samples a cycle): no sudden change.
    for (int n = 0; n < ADC_REC_RING; ++n)
        for (int ch = 0; ch < ADC_CH_NUM; ++ch)
            g_adc_dots_rec[n][ch] = int16_t(std::lround(2000 * std::cos(2 * M_PI * n / 128 - ch * 2.0944)));
    g_adc_dots_data_count.store(100000);
    bench_channels_unconfigured(0);
    g_ui[UI_U01].chn_index = kU0In;
    g_ui[UI_U01].m2[0] = 1000000;
    for (int sw = 0; sw < 6; ++sw)
        for (int k = 0; k < 3; ++k) g_ui[ui_sw_chn(sw, k)].chn_index = (3 * sw + k) % 15;

    TSET& s = tRunSet[0];
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.bTT_BH_YB = s.bTT_SOFT_BH_YB = 1;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&s);
    for (int k = 0; k < TSET_SIZE; ++k) tBakSet[0][k] = uint8_t(~a[k]);
    pRunSet.store(&s);
    g_sw_num = 6;
    protect_init();
    g_run_stu.bhall = 1;
    for (int sw = 0; sw < 6; ++sw) {
        ZUZE_SET& z = zuze_set()[sw];
        z = ZUZE_SET{};
        z.bTT_zuze = z.bTT_zuze_gj = z.bTT_zuze_tz = 1;
        z.i0_chan = ui_sw_chn(sw, UI_I0);
        z.jd_qdval = 50;
        z.jd_qdPoints = 2;
        z.jd_surePoints = 4;
        z.jd_faultPoints = 16;
        z.jd_voltype = 6;
        z.jd_U0gl = 1000;
        z.jd_trip_time = 800;
        z.jd_alarm_time = 320;
        g_tRelay[sw].run_stu.bhztt = g_tRelay[sw].run_stu.bhtt = 1;
    }
    zuze_relayinit();
    return true;
}

void BM_zuze_pro_six_switches_voltage_up_no_start(benchmark::State& st)
{
    if (!setup()) return st.SkipWithError("set-up");
    // Past the voltage timer: the search runs from here on.
    for (int k = 0; k < 10; ++k)
        for (int sw = 0; sw < 6; ++sw) zuze_pro(sw, 8);
    if (!g_tRelay[0].tJD.tJDXXU01Time.boolTrip) return st.SkipWithError("voltage timer did not trip");
    std::vector<double> ns;
    for (auto _ : st) {
        g_adc_dots_data_count.fetch_add(32);
        const int64_t t0 = plat_clock_monotonic_ns();
        for (int sw = 0; sw < 6; ++sw) zuze_pro(sw, 8);
        ns.push_back(double(plat_clock_monotonic_ns() - t0));
    }
    int searching = 0;
    for (int sw = 0; sw < 6; ++sw) searching += g_tRelay[sw].tJD.jd_step == JD_STEP_QD;
    st.counters["switches_searching"] = searching;
    bench_report(st, ns, 5e6);
    adc_exit();
}
BENCHMARK(BM_zuze_pro_six_switches_voltage_up_no_start);

}  // namespace
