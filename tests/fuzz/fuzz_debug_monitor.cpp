// Lines of the debug monitor (port 6000) as its port thread hands the received
// bytes over: the line assembly, the command letter and its channel digit, the
// login guard of the commands that change something, and every command behind
// it, run by the main loop's step.
//
// The maintenance tool is logged in once over the network port (its login
// starts the monitor's port thread, which stays up). Byte 0 bit 0 set: the
// monitor's client comes from the logged-in tool's address, so guarded commands
// run; clear: from another address, so they are refused. The rest is the bytes
// as they arrive, in pieces of at most 32 between main-loop steps.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adc.h"
#include "app_main.h"
#include "e2prom.h"
#include "equ.h"
#include "fuzz_support.h"
#include "hmi_secret.h"
#include "maintain.h"
#include "net_maintain.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "ustimer.h"

namespace {

constexpr char kPassword[] = "fuzz-debug-mon16";   // 16 characters
constexpr uint32_t kToolIp = 0x7F000001, kOtherIp = 0x7F000002;
equ_config g_cfg{};

std::vector<uint8_t> frame(const std::vector<uint8_t>& req)
{
    std::vector<uint8_t> u{0x53, 0x01};
    u.insert(u.end(), req.begin(), req.end());
    std::vector<uint8_t> f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
    f.insert(f.end(), u.begin(), u.end());
    uint8_t s = 0;
    for (uint8_t b : u) s = uint8_t(s + b);
    f.push_back(s);
    f.push_back(0x16);
    return f;
}

void login()
{
    MainTain_Init();
    std::vector<uint8_t> req{0x8A, 52};
    for (int i = 0; i < 16; ++i) req.push_back(uint8_t(~uint8_t(kPassword[i])));
    for (const char* n = "fuzzer"; *n; ++n) req.push_back(uint8_t(*n));
    req.push_back(0);
    for (uint8_t b : frame(req)) {
        Maintain_Recv(b);
        if (Maintain_Recv_busy()) Maintain_Applay();
    }
    Maintain_Applay();
    g_mtbuf.bSend = 0;
}

void once()
{
    fuzz_setup();
    setenv("PLENWICK_DEBUG_PORT", "0", 1);
    setenv("PLENWICK_MT_PORT", "0", 1);
    if (e2prom_init() != 0) std::abort();
    log_init();
    ustimer_test_set_ticks(1000);
    HMI_SECRET_BODY b{};
    std::memcpy(b.master_code[HS_MASTER_MAINT], "9043", 4);
    std::memcpy(b.master_code[HS_MASTER_GROUP], "7586", 4);
    b.refused_user = 586;
    std::memcpy(b.mt_default, kPassword, 16);
    hmi_secret_reset();
    if (hmi_secret_write(b) != 0) std::abort();
    g_equ_config = &g_cfg;
    // Replies of both ports go to a descriptor that takes and drops them.
    const int sink = ::open("/dev/null", O_WRONLY);
    if (sink < 0) std::abort();
    g_maintain_client.store(sink);
    g_debug_client.store(sink);
    g_ip_net_maintain.store(kToolIp);
    // The restart command waits 1 s of the main tick before it asks for the
    // restart: ticks that move on their own, as the board's timers do.
    fuzz_clocks_run();
    std::atexit([] { net_debug_exit(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    if (size == 0) return 0;
    if (!maintain_net_login_from(kToolIp)) login();
    g_ip_net_debug.store((data[0] & 1) ? kToolIp : kOtherIp);
    _net_debug_recv_reset();
    g_tDebug.bData.store(0);
    for (size_t i = 1; i < size;) {
        const size_t n = size - i < 32 ? size - i : 32;
        _net_debug_recv_chunk(data + i, int(n));
        i += n;
        net_debug_app();
    }
    net_debug_app();
    _net_debug_print_reset();
    g_print_to_net = 1;   // the console stays with the harness's sink
    fuzz_drain_console();
    return 0;
}
