// Cascade relay inside the terminal: a master's select queued for a cascaded
// device, built into the link's frame, the device's confirmation taken in and
// handed to the outstation's answer (IEC 104 link and serial IEC 101 link), and
// one forwarded point frame of 64 elements. The whole-process round trips
// (select to confirmation) are printed by tests/e2e/test_cascade.py.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "iec_comm.h"
#include "lnk.h"
#include "run_para.h"
#include "tbl.h"
#include "tbl_link.h"

namespace {

table_file_head_data g_head{};
std::vector<di_table> g_di;
std::vector<do_table> g_do;

void setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    for (uint16_t k = 0; k < 64; ++k) g_di.push_back({uint16_t(0x100 + k), 10, 0x41, uint8_t(1 + k), 0, uint16_t(1 + k)});
    g_do.push_back({0x6010, 5, 0x04, 0x6001, {0, 0}});
    g_do.push_back({0x6011, 6, 0x41, 0x6002, {0, 0}});
    g_head.di_num = uint32_t(g_di.size());
    g_head.do_num = uint32_t(g_do.size());
    g_table_head = &g_head;
    g_di_table = g_di.data();
    g_do_table = g_do.data();
    tbl_link_init();
    tRunPara.dSM2Time = 30;
    g_iec_chnl[0].wProtocol.store(IEC_PROTO_LNK101);
    g_tRsComm[0].ptBuf = &g_tRsIEC[0];
    lnk_101_init(g_tRsIEC[0].as<IECLINK>(), 0, 0);
    lnk_104_init(3);
}

void BM_relay_104_select_to_confirmation(benchmark::State& st)
{
    setup();
    IECLINK* pt = &g_link_104[3];
    const uint8_t con[] = {0x01, 0x60, 0x00, 0x82};
    for (auto _ : st) {
        lnk_master_yk(0, 46, 6, 0x82);
        lnk_send_yk(pt, 0);   // no connection: built, not written
        lnk_slave_yk(4, 46, 7, 3, con, sizeof con);
        benchmark::DoNotOptimize(g_lnk_yk[5].flag[1]);
        lnk_yk_release(5);
    }
}
BENCHMARK(BM_relay_104_select_to_confirmation);

void BM_relay_serial_select_to_confirmation(benchmark::State& st)
{
    setup();
    IECLINK* pt = g_tRsIEC[0].as<IECLINK>();
    pt->slave_addr = 1;
    const uint8_t con[] = {0x02, 0x60, 0x82};
    for (auto _ : st) {
        lnk_master_yk(1, 46, 6, 0x82);
        g_tRsComm[0].bSend.store(0);
        lnk_send_yk(pt, 1);
        lnk_slave_yk(0x41, 46, 7, 2, con, sizeof con);
        benchmark::DoNotOptimize(g_lnk_yk[6].flag[1]);
        lnk_yk_release(6);
    }
}
BENCHMARK(BM_relay_serial_select_to_confirmation);

void BM_forward_64_points(benchmark::State& st)
{
    setup();
    std::vector<uint8_t> objs{0x01, 0x00};
    for (int k = 0; k < 64; ++k) objs.push_back(uint8_t(k & 1));
    for (auto _ : st) lnk_slave_yx(0x41, 1, 0x80 | 64, 3, 2, objs.data(), int(objs.size()));
}
BENCHMARK(BM_forward_64_points);

}  // namespace
