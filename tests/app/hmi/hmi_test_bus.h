// hmi_test_bus.h — a byte channel for the panel-bus tests: bytes queued for the
// layer to read, everything it writes collected; the software microsecond clock
// stepped by hand (its thread is not running in these tests).
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "hmi_bus.h"
#include "ustimer.h"

namespace hmitest {

inline std::deque<uint8_t> g_line_in;       // bytes the layer will read
inline std::vector<uint8_t> g_line_out;     // bytes the layer wrote
inline int g_write_limit = 1 << 30;         // bytes accepted per write call

inline int fake_write(channel_obj*, const uint8_t* buf, int count)
{
    const int n = count < g_write_limit ? count : g_write_limit;
    g_line_out.insert(g_line_out.end(), buf, buf + n);
    return n;
}
inline int fake_read(channel_obj*, uint8_t* buf, int count)
{
    if (g_line_in.empty() || count <= 0) return 0;
    buf[0] = g_line_in.front();
    g_line_in.pop_front();
    return 1;
}

// Binds the layer to port `port` (half duplex on 4, 5, 8) with the fake line.
inline void bind(int port)
{
    g_line_in.clear();
    g_line_out.clear();
    g_write_limit = 1 << 30;
    g_h_boj.fd = port;
    user_conf_init();
    g_h_boj.write = fake_write;
    g_h_boj.read = fake_read;
    for (auto& r : ptBuf) r.head = r.tail = 0;
    for (auto& c : s_cnt) c = 0;
}

inline void advance_us(uint32_t us) { ustimer_test_set_ticks(uscounter.load() + us / USTIMER_TICK_US); }

// Runs the 5 ms byte step n times, 5 ms apart.
inline void steps(int n)
{
    for (int i = 0; i < n; ++i) {
        protocol_proc_task(0);
        advance_us(5000);
    }
}

inline std::vector<uint8_t> frame(std::vector<uint8_t> payload, int src, int dst)
{
    std::vector<uint8_t> f(BUS_FRAME_MAX);
    const int n = protocol_packet(payload.data(), static_cast<int>(payload.size()), src, dst, f.data());
    f.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return f;
}

inline void feed(const std::vector<uint8_t>& bytes) { g_line_in.insert(g_line_in.end(), bytes.begin(), bytes.end()); }

// Splits the written bytes into frames (68 n n 68 ... sum addr).
inline std::vector<std::vector<uint8_t>> out_frames()
{
    std::vector<std::vector<uint8_t>> r;
    size_t i = 0;
    while (i + 6 <= g_line_out.size()) {
        const size_t len = static_cast<size_t>(g_line_out[i + 1]) + 6;
        if (i + len > g_line_out.size()) break;
        r.emplace_back(g_line_out.begin() + static_cast<long>(i), g_line_out.begin() + static_cast<long>(i + len));
        i += len;
    }
    return r;
}

}  // namespace hmitest
