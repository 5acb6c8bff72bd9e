// IEC 104 link layer: the receiver per APDU of 253 octets (the longest), and
// queueing plus sending 255 I frames on a connected, started network instance
// (k 0, so the window never holds them; the frames go out on a socket pair).
// The start-up to listening time and the STARTDT round trip of the whole
// terminal are measured by tools/measure_startup.py (make bench).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "iec104.h"
#include "net_104.h"
#include "run_para.h"
#include "run_set.h"

namespace {

void BM_iec104_recv_apdu_253(benchmark::State& st)
{
    IEC104_Init();
    IEC104_DEF* p = &g_t104[0];
    uint8_t f[255] = {0x68, 253, 0, 0, 0, 0, 105, 1, 6, 0, 1, 0};
    int done = 0;
    for (auto _ : st) {
        for (uint8_t c : f) done += IEC104_Recv_Normal(p, c);
        p->bRecvOk.store(0, std::memory_order_relaxed);
    }
    if (done != int(st.iterations())) st.SkipWithError("a frame was not completed");
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(sizeof f));
}
BENCHMARK(BM_iec104_recv_apdu_253);

void BM_iec104_queue_and_send_255(benchmark::State& st)
{
    IEC104_Init();
    IEC104_DEF* p = &g_t104[0];
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return st.SkipWithError("socketpair");
    int big = 1 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    g_104_client[0].store(sv[0]);
    tRunPara.w104K = 0;
    pRunSet.load()->bTT_ESAM = 0;
    p->state = IEC104_ST_STARTED;
    std::memset(p->arrSendBuf, 0, sizeof p->arrSendBuf);
    p->arrSendBuf[6] = 30;
    static uint8_t sink[1 << 16];
    for (auto _ : st) {
        for (int i = 0; i < 255; ++i) IEC104_Send_sts(p, 0, 200);
        st.PauseTiming();
        while (::read(sv[1], sink, sizeof sink) > 0) {
        }
        st.ResumeTiming();
    }
    g_104_client[0].store(-1);
    ::close(sv[0]);
    ::close(sv[1]);
    st.SetItemsProcessed(int64_t(st.iterations()) * 255);
}
BENCHMARK(BM_iec104_queue_and_send_255);

}  // namespace
