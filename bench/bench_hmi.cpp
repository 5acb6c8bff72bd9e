// Panel bus and panel link: the 5 ms byte step (one byte in, the waiting frame
// out), one link pass that builds a full text frame from changed text, and one LED
// rules pass with the packing of 32 panel LEDs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "equ.h"
#include "hmi_bus.h"
#include "hmi_set.h"
#include "lcd_comm.h"
#include "led.h"
#include "protect_rec.h"
#include "run_stu.h"
#include "sw_obj.h"
#include "ustimer.h"

namespace {

std::vector<uint8_t> g_stream;   // frames the fake line delivers, over and over
size_t g_pos = 0;

int line_read(channel_obj*, uint8_t* b, int)
{
    b[0] = g_stream[g_pos];
    g_pos = (g_pos + 1) % g_stream.size();
    return 1;
}
int line_write(channel_obj*, const uint8_t*, int n) { return n; }

void bind_fake()
{
    g_h_boj.fd = 6;
    user_conf_init();
    g_h_boj.read = line_read;
    g_h_boj.write = line_write;
    uint8_t f[BUS_FRAME_MAX];
    const uint8_t key[2] = {0x1A, 0x05};
    const int n = protocol_packet(key, 2, 1, 0, f);
    g_stream.assign(f, f + n);
}

void BM_protocol_proc_task(benchmark::State& st)
{
    bind_fake();
    uint8_t frame[BUS_FRAME_MAX], out[BUS_FRAME_MAX];
    const uint8_t poll[5] = {0, 0, 0, 0, 0};
    const int n = protocol_packet(poll, 5, 0, 1, frame);
    for (auto _ : st) {
        protocol_proc_task(0);
        // Keep both rings moving as the main loop would.
        protocol_get_oneframe(&g_h_boj, out);
        if (g_info.tx_head.load() == g_info.tx_tail.load()) protocol_put_oneframe(&g_h_boj, frame, n);
    }
}
BENCHMARK(BM_protocol_proc_task);

void BM_HMI_Comm_App_full_text_frame(benchmark::State& st)
{
    bind_fake();
    g_tScreen.lcd_type = 160;
    lcdcomm_init();
    g_tLcdComm.tInit.flag = 0;
    char line[21];
    uint8_t round = 0;
    for (auto _ : st) {
        // Nine changed 20-column lines: the records fill one frame past 200 bytes.
        for (int r = 0; r < 9; ++r) {
            std::memset(line, 'A' + (round + r) % 26, 20);
            Add_Continue_Data(0, r * 16, line, 20, 0);
        }
        ++round;
        g_tLcdComm.bRecv = 1;
        g_tLcdComm.tInstBuf.head = g_tLcdComm.tInstBuf.tail = 0;
        HMI_Comm_App();
        benchmark::DoNotOptimize(ptBuf[1].head);
        ptBuf[1].head = ptBuf[1].tail = 0;
        g_tLcdComm.tContinue.head = g_tLcdComm.tContinue.tail = 0;
    }
}
BENCHMARK(BM_HMI_Comm_App_full_text_frame);

void BM_led_rules_and_pack(benchmark::State& st)
{
    static led_config map;
    map.num = 32;
    for (int i = 0; i < 32; ++i) map.sn[i] = {static_cast<int8_t>(i % 7), static_cast<int8_t>(i % 29)};
    g_led_hmi = &map;
    g_sw_num = 6;
    for (int sw = 0; sw < 6; ++sw) g_tRelay[sw].run_stu.sw = static_cast<uint8_t>(1 + sw % 3);
    for (auto _ : st) {
        _led_update_status();
        led_pulse_step();
        led_to_hmi();
        led_pulse_clear();
        benchmark::DoNotOptimize(g_dw_led[0]);
    }
    g_led_hmi = nullptr;
}
BENCHMARK(BM_led_rules_and_pack);

}  // namespace
