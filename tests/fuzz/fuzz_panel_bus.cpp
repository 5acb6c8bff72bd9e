// The panel bus as bytes arrive on its serial port: the frame receiver of the
// bus layer, the dispatch by source (panel, handheld, maintenance), and the
// panel link's frame handler behind it. With bit 0 of the first byte clear the
// rest is the line's bytes as they came; set, it is records of source,
// destination, length and payload, each packed into a well-formed frame so the
// handlers behind the frame check are reached.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "fuzz_support.h"
#include "hmi_bus.h"
#include "lcd_comm.h"
#include "ustimer.h"

namespace {

std::deque<uint8_t> g_in;

int line_write(channel_obj*, const uint8_t*, int count) { return count; }
int line_read(channel_obj*, uint8_t* buf, int count)
{
    if (g_in.empty() || count <= 0) return 0;
    buf[0] = g_in.front();
    g_in.pop_front();
    return 1;
}

void step()
{
    protocol_proc_task(0);
    ustimer_test_set_ticks(uscounter.load() + 5000 / USTIMER_TICK_US);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    static bool once = [] {
        lcdcomm_init();
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const bool packed = data[0] & 1;
    ++data;
    --size;
    g_in.clear();
    g_h_boj.fd = 0;
    user_conf_init();
    g_h_boj.write = line_write;
    g_h_boj.read = line_read;
    for (auto& r : ptBuf) r.head = r.tail = 0;
    for (auto& c : s_cnt) c = 0;

    if (!packed) {
        g_in.assign(data, data + size);
    } else {
        std::vector<uint8_t> f(BUS_FRAME_MAX);
        for (size_t i = 0; i + 3 <= size;) {
            const int src = data[i] & 0x0F, dst = data[i + 1] & 0x0F;
            size_t n = data[i + 2];
            i += 3;
            if (n > size - i) n = size - i;
            const int len = protocol_packet(data + i, int(n), src, dst, f.data());
            if (len > 0) g_in.insert(g_in.end(), f.begin(), f.begin() + len);
            i += n;
        }
    }
    int guard = 0;
    while (!g_in.empty() && guard++ < 4096) {
        step();
        if (guard % 16 == 0) {
            Uart_Comm_Recv();
            HMI_Comm_App();
        }
    }
    for (int i = 0; i < 4; ++i) {
        step();
        Uart_Comm_Recv();
        HMI_Comm_App();
    }
    fuzz_drain_console();
    return 0;
}
