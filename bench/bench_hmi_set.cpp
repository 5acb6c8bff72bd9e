// Panel settings: what the user waits on. One save of the line settings
// (SavePara of the chosen area's block and the rebuild of the running settings),
// and the build of the line-settings group list and page (165 rows read and
// laid out). p50 and max of the iterations are printed as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_support.h"
#include "e2prom.h"
#include "plat_path.h"
#include "hmi_menu_cfg.h"
#include "hmi_mmi.h"
#include "hmi_set.h"
#include "protect_rec.h"
#include "run_set.h"
#include "set_store.h"

namespace {

// The program's private root with an EEPROM file holding the factory blocks.
void setup_store()
{
    static bool done = false;
    if (done) return;
    done = true;
    if (!bench_private_root()) std::abort();
    const std::string root = std::getenv("PLENWICK_ROOT");
    mkdir((root + "/app").c_str(), 0700);
    mkdir((root + "/app/data").c_str(), 0700);
    mkdir((root + "/tmp").c_str(), 0700);
    e2prom_init();
    init_default_equip_set();
    std::fill(std::begin(bSwSetMenuShow), std::end(bSwSetMenuShow), uint8_t(1));
    g_tRelay[0].run_stu.bhtt = 1;
    mmi_use_table(nullptr, 0);
    mmi_ScreenInit();
}

double now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

void percentiles(benchmark::State& st, std::vector<double>& us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["max_us"] = us.back();
}

void BM_LineSettingsSaveAndRebuild(benchmark::State& st)
{
    setup_store();
    mmd_InitBhSetGroup(0, 0);
    float buf[SW_SET_NUM];
    for (int r = 0; r < SW_SET_NUM; ++r) buf[r] = m_SetBuf[r].f;
    GetDefPara(buf, SW_SET_NUM, tSwSetTable);
    std::vector<double> us;
    for (auto _ : st) {
        const double t0 = now_us();
        SavePara(buf, SET_E2P_SW_SET + 3 * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable);
        MakeRunSet(0);
        us.push_back(now_us() - t0);
    }
    percentiles(st, us);
}
BENCHMARK(BM_LineSettingsSaveAndRebuild);

void BM_LineSettingsGroupPageBuild(benchmark::State& st)
{
    setup_store();
    std::vector<double> us;
    for (auto _ : st) {
        const double t0 = now_us();
        mmd_InitBhSetGroup(0, 0);
        mmd_InitBhSet(0, 0);
        us.push_back(now_us() - t0);
    }
    st.counters["rows"] = SW_SET_NUM;
    st.counters["shown"] = g_set_layout.num;
    percentiles(st, us);
}
BENCHMARK(BM_LineSettingsGroupPageBuild);

}  // namespace

BENCHMARK_MAIN();
