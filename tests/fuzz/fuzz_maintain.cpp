// The maintenance protocol as the tool's frames reach it over the network port
// (byte by byte, then one main-loop pass) or over the panel bus (whole frames):
// the framing, the login and every command behind it. Byte 0 bit 0 logs in
// first with the installation's password (secrets written with its values);
// bit 1 sends the rest over the panel bus instead of the network.
//
// A login starts the debug monitor's port thread; it stays up across inputs (a
// second start does nothing) and only an input that closes the ports stops it, so
// an input costs no thread start and stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_main.h"
#include "e2prom.h"
#include "equ.h"
#include "fuzz_support.h"
#include "hmi_bus.h"
#include "hmi_secret.h"
#include "maintain.h"
#include "net_maintain.h"
#include "rt_log.h"
#include "ustimer.h"

namespace {

constexpr char kPassword[] = "fuzz-maintain-16";   // 16 characters
equ_config g_cfg{};

std::vector<uint8_t> frame(const std::vector<uint8_t>& req, uint8_t end)
{
    std::vector<uint8_t> u{0x53, 0x01};
    u.insert(u.end(), req.begin(), req.end());
    std::vector<uint8_t> f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
    f.insert(f.end(), u.begin(), u.end());
    uint8_t s = 0;
    for (uint8_t b : u) s = uint8_t(s + b);
    f.push_back(s);
    f.push_back(end);
    return f;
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
    // The serial ports' self-test spins on the microsecond tick: ticks that move on
    // their own, as the board's timer moves them.
    fuzz_clocks_run();
    std::atexit([] { net_debug_exit(); });
}

void net(const uint8_t* f, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        Maintain_Recv(f[i]);
        if (Maintain_Recv_busy()) Maintain_Applay();
    }
    Maintain_Applay();
    g_mtbuf.bSend = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    g_maintain_client.store(-1);
    MainTain_Init();
    bMaintain = 0;
    for (auto& r : ptBuf) r.head = r.tail = 0;
    if (size == 0) return 0;
    const bool bus = data[0] & 2;
    if (data[0] & 1) {
        std::vector<uint8_t> login{0x8A, 52};
        for (int i = 0; i < 16; ++i) login.push_back(uint8_t(~uint8_t(kPassword[i])));
        for (const char* n = "fuzzer"; *n; ++n) login.push_back(uint8_t(*n));
        login.push_back(0);
        const std::vector<uint8_t> f = frame(login, bus ? 0xA0 : 0x16);
        if (bus) {
            std::vector<uint8_t> c = f;
            Maintain_Board_Recv(int(c.size()), c.data());
            Maintain_Applay();
        } else {
            net(f.data(), f.size());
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
        net(data + 1, size - 1);
    }
    maintain_login_drop(MT_TR_NET);
    fuzz_drain_console();
    return 0;
}
