// IEC 101 receiver: one 255-byte variable frame (L 249) through the byte queue
// and the main loop's frame reception, and the answer of a class poll.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "iec101.h"
#include "iec_comm.h"
#include "run_para.h"
#include "run_set.h"

namespace {

// Feeds hand-built IEC 101 frames octet by octet into channel 0's receiver and times the main-loop
// side that takes them up. One case repeats a maximum-length variable frame, the other a
// fixed-length poll and its answer. Both go through setup(), whose address and field widths must
// match the octets in the frames.
std::vector<uint8_t> long_frame()
{
    std::vector<uint8_t> f{0x68, 249, 249, 0x68, 0x53, 0x01, 0x00, 104, 1, 6, 0, 1, 0};
    while (f.size() < 4 + 249) f.push_back(uint8_t(f.size()));
    uint8_t s = 0;
    // The checksum is the modulo-256 sum of the 249 user octets, from the control octet on; the
    // four header octets stay out.
    for (size_t i = 4; i < f.size(); ++i) s = uint8_t(s + f[i]);
    f.push_back(s);
    f.push_back(0x16);
    return f;
}

IEC101* setup()
{
    tRunPara.byAddr = 1;
    tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = 1;
    tRunPara.tUartPara[0].wProtocol = IEC_PROTO_101;
    g_iec_chnl[0].wProtocol.store(IEC_PROTO_101);
    g_tRsComm[0].ptBuf = &g_tRsIEC[0];
    IEC101* p = g_tRsIEC[0].as<IEC101>();
    IEC101_Init(p, 0);
    return p;
}

void BM_iec101_recv_255(benchmark::State& st)
{
    IEC101* p = setup();
    const auto f = long_frame();
    for (auto _ : st) {
        for (uint8_t b : f) IEC101_Recv_Int(p, b);
        IEC101_Recv_App(p);
        benchmark::DoNotOptimize(p->bData);
        p->bData = 0;
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_iec101_recv_255);

void BM_iec101_class_poll(benchmark::State& st)
{
    IEC101* p = setup();
    const uint8_t reset[] = {0x10, 0x40, 0x01, 0x00, 0x41, 0x16};
    for (uint8_t b : reset) IEC101_Recv_Int(p, b);
    IEC101_Applay(p);
    p->btx_buf_s = 0;
    uint8_t fcb = 0;
    for (auto _ : st) {
        // The frame count bit must alternate, or a poll counts as a repeat of the last one.
        // Control goes 0x7B, 0x5B, 0x7B, with checksums 0x7C, 0x5C, 0x7C.
        fcb ^= 0x20;
        const uint8_t c = uint8_t(0x5B | fcb);
        const uint8_t poll[] = {0x10, c, 0x01, 0x00, uint8_t(c + 1), 0x16};
        for (uint8_t b : poll) IEC101_Recv_Int(p, b);
        IEC101_Applay(p);
        benchmark::DoNotOptimize(p->tx_buf_s[0]);
        p->btx_buf_s = 0;
    }
}
BENCHMARK(BM_iec101_class_poll);

}  // namespace
