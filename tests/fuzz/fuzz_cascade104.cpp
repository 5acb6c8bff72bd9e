// Answers of a subordinate IEC 104 device to the cascade master (link 3): the
// APDU receiver, the link's start-up sequence and time-outs, the ASDUs
// forwarded into the own points, commands and parameters relayed, and the
// record-file fetch with the names it is offered. Byte 0 bit 0 takes the link
// through its start-up answers first (STARTDT, interrogation, counters, clock).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cascade_harness.h"

using namespace cascade_fuzz;

extern std::atomic<int> g_104link_client[LNK104_NUM];
extern std::atomic<int> g_net_104link_close_flag[LNK104_NUM];

namespace {

constexpr int NET = 3;
int g_peer = -1;
uint16_t g_ns = 0;

void drain()
{
    static uint8_t buf[1 << 16];
    while (::recv(g_peer, buf, sizeof buf, MSG_DONTWAIT) == ssize_t(sizeof buf)) {
    }
}

void pass()
{
    step(100);
    lnk_104_app(NET);
    drain();
}

// Bytes as the socket thread hands them over: only while no frame waits for
// the main loop; a frame the link leaves waiting ends the input.
void feed(const uint8_t* f, size_t n)
{
    size_t i = 0;
    do {
        while (i < n && !lnk_104_frame_ready(NET)) lnk_104_recv(NET, f[i++]);
        pass();
        if (lnk_104_frame_ready(NET)) return;
    } while (i < n);
}

void dev_i(std::initializer_list<uint8_t> asdu)
{
    std::vector<uint8_t> f{0x68, uint8_t(asdu.size() + 4), uint8_t(g_ns << 1), uint8_t(g_ns >> 7), 0, 0};
    f.insert(f.end(), asdu.begin(), asdu.end());
    ++g_ns;
    feed(f.data(), f.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    fuzz_setup();
    reset();
    if (g_peer < 0) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
        g_104link_client[NET].store(sv[0]);
        g_peer = sv[1];
        ::fcntl(g_peer, F_SETFL, O_NONBLOCK);
    }
    drain();
    tRunPara.ip104Link[NET] = 0x7F00000A;
    g_net_104link_close_flag[NET].store(0);
    lnk_104_init(NET);
    g_link104_init_ok[NET].store(0);
    g_ns = 0;
    if (size == 0) return 0;
    if (data[0] & 1) {
        pass();
        static const uint8_t startdt_con[] = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
        feed(startdt_con, sizeof startdt_con);
        dev_i({100, 1, 7, 0, 1, 0, 0, 0, 0, 20});
        dev_i({101, 1, 7, 0, 1, 0, 0, 0, 0, 5});
        dev_i({103, 1, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 24});
    }
    feed(data + 1, size - 1);
    pass();
    fuzz_drain_console();
    return 0;
}
