// The maintenance protocol as the tool's frames reach it over the network port
// (byte by byte, then one main-loop pass) or over the panel bus (whole frames):
// the framing, the login and every command behind it. Byte 0 bit 0 logs in
// first with the installation's password (secrets written with its values);
// bit 1 sends the rest over the panel bus instead of the network.
//
// A login starts the debug monitor's port thread and an input that closes the
// ports stops it, which waits for the thread's accept (up to 0.5 s). The monitor
// has a harness of its own: here its port is one the harness holds, so the thread
// finds it taken and ends at once, and no input waits for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_main.h"
#include "e2prom.h"
#include "equ.h"
#include "fuzz_support.h"
#include "hmi_bus.h"
#include "maintain.h"
#include "maintain_harness.h"
#include "net_maintain.h"
#include "rt_log.h"
#include "ustimer.h"

namespace {

constexpr char kPassword[] = "fuzz-maintain-16";   // 16 characters

// Listens on a loopback port of the system's choice and names it as the debug
// monitor's port; the socket stays open for the whole run.
void hold_debug_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &al) != 0)
        std::abort();
    setenv("PLENWICK_DEBUG_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
}

void start()
{
    maintain_fuzz::start(kPassword);
    hold_debug_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (start(), true);
    (void)done;
    fuzz_setup();
    g_maintain_client.store(-1);
    MainTain_Init();
    bMaintain = 0;
    for (auto& r : ptBuf) r.head = r.tail = 0;
    if (size == 0) return 0;
    const bool bus = data[0] & 2;
    if (data[0] & 1) {
        const std::vector<uint8_t> f =
            maintain_fuzz::frame(maintain_fuzz::login_request(kPassword), bus ? 0xA0 : 0x16);
        if (bus) {
            std::vector<uint8_t> c = f;
            Maintain_Board_Recv(int(c.size()), c.data());
            Maintain_Applay();
        } else {
            maintain_fuzz::net(f.data(), f.size());
        }
    }
    if (bus) {
        // Whole frames as the bus layer hands them over, cut by their own length byte.
        size_t i = 1;
        while (i < size) {
            size_t n = (data[i] == 0x68 && i + 1 < size) ? size_t(data[i + 1]) + 6 : 1;
            if (n > size - i) n = size - i;
            std::vector<uint8_t> c(data + i, data + i + n);
            Maintain_Board_Recv(int(c.size()), c.data());
            Maintain_Applay();
            for (auto& r : ptBuf) r.head = r.tail = 0;
            i += n;
        }
    } else {
        maintain_fuzz::net(data + 1, size - 1);
    }
    maintain_login_drop(MT_TR_NET);
    fuzz_drain_console();
    return 0;
}
