// IEC 104 application services: a general interrogation of the demonstration
// point table, from the request to its termination on the socket (network
// instance, started, k 0), and one spontaneous event from the ring to its
// time-tagged frame on the socket.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../tools/api/cfg_writer.h"
#include "plat_path.h"
#include "iec104.h"
#include "iec104_app.h"
#include "net_104.h"
#include "run_para.h"
#include "run_set.h"
#include "soe.h"
#include "tbl.h"
#include "tbl_rsc.h"

namespace {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};

struct Setup {
    BenchRoot root;   // removed with everything in it when the setup goes
    int sv[2] = {-1, -1};
    IEC104_DEF* p = &g_t104[0];
    bool ok = false;
    Setup()
    {
        const std::string data = root.dir + "/app";
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        if (!cfgw::write_file(data + "/data/iectable.bin", cfgw::point_table_bin(cfgw::demo_point_table(kRsc))))
            return;
        if (tbl_init() != 0) return;
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        int big = 1 << 20;
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        IEC104_Init();
        g_104_client[0].store(sv[0]);
        tRunPara.w104K = 0;
        tRunPara.byAddr = 1;
        TSET* s = pRunSet.load();
        s->bTT_ESAM = 0;
        s->bTT_SM2 = 0;
        p->state = IEC104_ST_STARTED;
        p->bSendChange = 1;
        ok = true;
    }
    ~Setup()
    {
        g_104_client[0].store(-1);
        if (sv[0] >= 0) ::close(sv[0]);
        if (sv[1] >= 0) ::close(sv[1]);
        tbl_exit();
    }
    // Reads the socket until a frame of type `ti` and cause `cot` has arrived.
    bool until(uint8_t ti, uint8_t cot)
    {
        static uint8_t buf[1 << 16];
        size_t have = 0;
        for (int spin = 0; spin < 1000000; ++spin) {
            const ssize_t n = ::read(sv[1], buf + have, sizeof buf - have);
            if (n > 0) have += size_t(n);
            for (size_t i = 0; i + 1 < have;) {
                const size_t len = size_t(buf[i + 1]) + 2;
                if (i + len > have) break;
                if (len > 8 && buf[i + 6] == ti && buf[i + 8] == cot) return true;
                i += len;
            }
            if (have > sizeof buf / 2) have = 0;
        }
        return false;
    }
};

void BM_iec104_general_interrogation(benchmark::State& st)
{
    Setup s;
    if (!s.ok) return st.SkipWithError("set-up");
    const uint8_t req[] = {0x68, 0x0E, 0, 0, 0, 0, 100, 1, 6, 0, 1, 0, 0, 0, 0, 20};
    for (auto _ : st) {
        std::memcpy(s.p->arrRecvBuf, req, sizeof req);
        IEC104_Asdu_App(s.p, sizeof req - 6);
        if (!s.until(100, 10)) return st.SkipWithError("no termination");
    }
}
BENCHMARK(BM_iec104_general_interrogation)->Unit(benchmark::kMicrosecond);

void BM_iec104_event_to_frame(benchmark::State& st)
{
    Setup s;
    if (!s.ok) return st.SkipWithError("set-up");
    soe_ring_clear();
    uint8_t v = 0;
    for (auto _ : st) {
        st.PauseTiming();
        soe_record_tst(1, v ^= 1);   // a test event of point 1
        g_soe_queue.tail_eep = g_soe_queue.head;   // stored
        st.ResumeTiming();
        IEC104_SendEvent(s.p, 1);
        if (!s.until(30, 3)) return st.SkipWithError("no time-tagged frame");
    }
}
BENCHMARK(BM_iec104_event_to_frame)->Unit(benchmark::kMicrosecond);

}  // namespace
