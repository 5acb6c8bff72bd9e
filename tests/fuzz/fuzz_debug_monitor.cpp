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
#include "maintain.h"
#include "maintain_harness.h"
#include "net_maintain.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "ustimer.h"

namespace {

constexpr char kPassword[] = "fuzz-debug-mon16";   // 16 characters
constexpr uint32_t kToolIp = 0x7F000001, kOtherIp = 0x7F000002;

void login()
{
    MainTain_Init();
    const std::vector<uint8_t> f = maintain_fuzz::frame(maintain_fuzz::login_request(kPassword));
    maintain_fuzz::net(f.data(), f.size());
}

void once()
{
    maintain_fuzz::start(kPassword);
    // Replies of both ports go to a descriptor that takes and drops them.
    const int sink = ::open("/dev/null", O_WRONLY);
    if (sink < 0) std::abort();
    g_maintain_client.store(sink);
    g_debug_client.store(sink);
    g_ip_net_maintain.store(kToolIp);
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
