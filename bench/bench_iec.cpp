// Serial channels and points with addresses: the IEC 104 event extraction over
// a full ring (ns per event, 400 tele-signal rows, addresses found by a linear
// search of the rows), the 5 ms logic scan with 64 records of 60 codes (its
// share of the 5 ms period: the counter share_of_5ms, a fraction), and one main-loop pass of the
// channel manager over 11 channels (status board, meter, GPS and idle rows).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "../tools/api/cfg_writer.h"
#include "plat_path.h"
#include "gps.h"
#include "iec_comm.h"
#include "iec_event.h"
#include "plc.h"
#include "run_para.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"

namespace {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};
constexpr int kRows = 400;

void load_table()
{
    static bool done = false;
    if (done) return;
    done = true;
    static BenchRoot r;   // goes with the program
    const std::string& root = r.dir;
    cfgw::PointTable t;
    t.rsc = kRsc;
    for (int i = 0; i < kRows; ++i) t.di.push_back({uint16_t(1 + i), uint8_t(1 + i % 6), 0, uint8_t(1 + i % 200), uint8_t(i & 1), 0});
    cfgw::write_file(root + "/app/data/iectable.bin", cfgw::point_table_bin(t));
    tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
    if (tbl_init() != 0) std::abort();
}

void BM_asdu_get_event_104(benchmark::State& st)
{
    load_table();
    uint8_t cos[IEC_EV_BATCH * IEC_EV_COS_MAX], psoe[IEC_EV_BATCH * IEC_EV_SOE_MAX];
    int64_t events = 0;
    for (auto _ : st) {
        st.PauseTiming();
        soe_ring_clear();
        for (int i = 0; i < SOE_MAX_UNREAD; ++i) soe_record_tst(uint16_t(kRows - i % 50), uint8_t(i & 1));
        st.ResumeTiming();
        const uint16_t head = uint16_t(g_soe_queue.head);
        uint16_t no = 0;
        int bf = 0, yx = 0;
        EVENT_STRUCT ev;
        uint16_t ext;
        int n;
        while ((n = asdu_get_event_104(3, head, cos, psoe, &no, 0, &bf, &ev, &ext, &yx)) > 0) events += n;
    }
    st.counters["ns/event"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_asdu_get_event_104)->Unit(benchmark::kMillisecond);

void BM_plc_scan_64x60(benchmark::State& st)
{
    g_plc_num = PLC_USED;
    for (int j = 0; j < PLC_USED; ++j) {
        plc& r = g_plc[j];
        std::memset(r.exp, 0, sizeof r.exp);
        int k = 0;
        r.exp[k++] = uint16_t(PLC_OP_DI | 1 << 8 | 1);
        while (k < 59) {   // then operand, operator pairs (OR and XOR): 60 codes with the final NOT
            r.exp[k] = uint16_t(PLC_OP_DI | (1 + k % 6) << 8 | (1 + k % 200));
            r.exp[k + 1] = uint16_t(PLC_OR + k % 2);
            k += 2;
        }
        r.exp[k++] = PLC_NOT;
        r.cp = 0;   // no events: the scan's own cost
    }
    for (auto _ : st) benchmark::DoNotOptimize(plc_scan(1));
    st.counters["share_of_5ms"] = benchmark::Counter(double(st.iterations()) * 0.005,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    g_plc_num = 0;
}
BENCHMARK(BM_plc_scan_64x60)->Unit(benchmark::kMicrosecond);

void BM_IECCommTask_11(benchmark::State& st)
{
    const uint16_t protos[IEC_UART_NUM] = {IEC_PROTO_STATUS_BOARD, IEC_PROTO_METER, IEC_PROTO_GPS, IEC_PROTO_101,
                                            IEC_PROTO_101_PH, IEC_PROTO_NONE, IEC_PROTO_GPS, IEC_PROTO_OTHER,
                                            IEC_PROTO_MODBUS, IEC_PROTO_NONE, IEC_PROTO_OTHER};
    // The rows' instances without ports or threads: the main-loop side only.
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) {
        g_iec_chnl[ch].wProtocol.store(protos[ch]);
        g_tRsComm[ch].ptBuf = &g_tRsIEC[ch];
        if (protos[ch] == IEC_PROTO_STATUS_BOARD) FaultComm_Init(new (g_tRsIEC[ch].raw) FAULT_COMM, ch);
        if (protos[ch] == IEC_PROTO_GPS) GPSCommInit(new (g_tRsIEC[ch].raw) gps_comm, ch);
    }
    for (auto _ : st) {
        IECCommTask();
        for (auto& c : g_tRsComm) c.bSend.store(0);   // as if the threads had sent
    }
}
BENCHMARK(BM_IECCommTask_11)->Unit(benchmark::kMicrosecond);

}  // namespace
