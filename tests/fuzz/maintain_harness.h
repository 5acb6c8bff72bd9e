// maintain_harness.h — the maintenance tool's side for the harnesses that reach
// the maintenance protocol: its frames, the login request with a password, the
// bytes handed over as the network port receives them, and the start that lets
// both tool ports bind to any free port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "equ.h"
#include "fuzz_support.h"
#include "maintain.h"
#include "net_maintain.h"

namespace maintain_fuzz {

// A maintenance frame around the request: 68 L L 68, control 0x53, address 1,
// the request, the byte sum and the end byte (0x16 on the network, 0xA0 on the
// panel bus).
inline std::vector<uint8_t> frame(const std::vector<uint8_t>& req, uint8_t end = 0x16)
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

// The login request of the user "fuzzer" with a 16-character password, sent
// inverted as the tool sends it.
inline std::vector<uint8_t> login_request(const char* password)
{
    std::vector<uint8_t> req{0x8A, 52};
    for (int i = 0; i < 16; ++i) req.push_back(uint8_t(~uint8_t(password[i])));
    for (const char* n = "fuzzer"; *n; ++n) req.push_back(uint8_t(*n));
    req.push_back(0);
    return req;
}

// Bytes as the network port hands them over, each complete frame answered at
// once, then one main-loop pass; the reply is dropped.
inline void net(const uint8_t* f, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        Maintain_Recv(f[i]);
        if (Maintain_Recv_busy()) Maintain_Applay();
    }
    Maintain_Applay();
    g_mtbuf.bSend = 0;
}

// Once before the first input: the private root, the debug and maintenance
// ports on any free port, the stored secrets with the tool's password, an empty
// equipment configuration, and ticks that move on their own as the board's
// timers move them (the serial ports' self-test spins on the microsecond tick,
// the restart command waits 1 s of the main tick). The debug monitor's port
// thread is stopped at exit.
inline void start(const char* password)
{
    static equ_config cfg{};
    fuzz_setup();
    setenv("PLENWICK_DEBUG_PORT", "0", 1);
    setenv("PLENWICK_MT_PORT", "0", 1);
    fuzz_tools_start(password);
    g_equ_config = &cfg;
    fuzz_clocks_run();
    std::atexit([] { net_debug_exit(); });
}

}  // namespace maintain_fuzz
