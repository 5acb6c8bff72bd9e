// maintain_fixture.h — what the maintenance-protocol tests share: the tool's
// request frame (68 L L 68 53 01 <request> CS 16) and its checksum, the
// watchdog's exit hook recording the status, and a fixture with a private
// root, the e2prom and logs, the factory secrets and the protocol initialised
// on ports of the system's choosing.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console_capture.h"
#include "e2prom.h"
#include "hmi_bus.h"
#include "maintain.h"
#include "net_maintain.h"
#include "rt_log.h"
#include "secret_fixture.h"
#include "test_root.h"
#include "watchdog.h"

namespace maintain_fixture {

using Bytes = std::vector<uint8_t>;

inline uint8_t sum(const Bytes& b, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
    return s;
}

// A request frame as the tool sends it: 68 L L 68 53 01 <request> CS 16.
inline Bytes frame(const Bytes& req, uint8_t end = 0x16)
{
    Bytes u{0x53, 0x01};
    u.insert(u.end(), req.begin(), req.end());
    Bytes f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
    f.insert(f.end(), u.begin(), u.end());
    f.push_back(sum(u, 0, u.size()));
    f.push_back(end);
    return f;
}

// The status the watchdog would have ended the process with (-1: none).
inline int g_exit_status = -1;
inline void exit_hook(int status) { g_exit_status = status; }

class Fixture : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;

    // Runs before the secrets are written and the protocol is initialised.
    virtual void before_init() {}

    void SetUp() override
    {
        // A login starts the debug port: on a port of the system's choosing here.
        setenv("PLENWICK_DEBUG_PORT", "0", 1);
        setenv("PLENWICK_MT_PORT", "0", 1);
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        log_init();
        before_init();
        ASSERT_TRUE(secret_fixture::write_factory());
        MainTain_Init();
        for (auto& r : ptBuf) r.head = r.tail = 0;
    }
    void TearDown() override
    {
        net_debug_exit();
        watchdog_set_exit_hook(nullptr);
        log_exit();
    }
};

}  // namespace maintain_fixture
