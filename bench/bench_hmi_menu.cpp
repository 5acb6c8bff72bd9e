// Panel menus: one menu-engine step on the measurement page (43 live rows, the
// page's renew every third pass) and the formatter on one field of each kind
// the pages print.
#include <benchmark/benchmark.h>

#include <cstring>

#include "hmi_fmt.h"
#include "hmi_mmi.h"
#include "hmi_page.h"
#include "lcd_comm.h"
#include "sw_mea.h"

namespace {

void drop_queued_text()
{
    g_tLcdComm.tContinue.head = g_tLcdComm.tContinue.tail = 0;
}

void BM_MenuTaskOnMeasurementPage(benchmark::State& st)
{
    mmi_use_table(nullptr, 0);
    mmi_ScreenInit();
    tMenuMea = {};
    mmd_GetFtuMea(0, 0);
    mmi_FormsInit(21, 1);
    for (int i = 0; i < 43; ++i) lMeaVal[i] = (i + 1) * 65536 + 1234;
    for (auto _ : st) {
        mmi_Menu_Task();
        drop_queued_text();
    }
    st.counters["rows"] = g_tDataMenu1.sTotalNum;
}
BENCHMARK(BM_MenuTaskOnMeasurementPage);

void BM_FmtPrintfField(benchmark::State& st)
{
    static const char* const fmts[] = {"%*2hu", "%+-6.2f", "%p", "%-20.20s", "20%y", "%*4XH"};
    const char* const fmt = fmts[st.range(0)];
    uint16_t h = 7;
    float f = 3.14159f;
    uint32_t ip = 0xC0A80164, day = 757641600u, word = 0x1A2B;
    const char* text = "UA1 =57.735V  30";
    const void* v[] = {&h, &f, &ip, text, &day, &word};
    for (auto _ : st) {
        fmt_Printf(2, 32, 0, fmt, v[st.range(0)]);
        drop_queued_text();
    }
    st.SetLabel(fmt);
}
BENCHMARK(BM_FmtPrintfField)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
