// Digital I/O hot paths: the debouncer once per raw sample (6400 per second on
// the real-time thread) with every input of the board configured and changing,
// and the 5 ms output pass (queued requests, pulse ends, board LEDs).
#include "board_led.h"
#include "brd_chan.h"
#include "dido.h"
#include "equ.h"
#include "gpio.h"
#include "led_stu.h"
#include "plat_gpio.h"
#include "ustimer.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>

namespace {

struct Root {
    Root()
    {
        bench_private_root();
        plat_gpio_prepare();
        gpio_init();
    }
};
Root g_root;

equ_config g_cfg;

void setup(int inputs)
{
    std::memset(&g_cfg, 0, sizeof g_cfg);
    g_cfg.equ_slot_num = 2;
    g_equ_config = &g_cfg;
    g_brd_type_kz = 1;
    g_board_info[1].di_num = static_cast<uint8_t>(inputs);
    g_board_info[1].do_num = 10;
    for (int i = 0; i < DI_PER_SLOT; ++i) g_di_st[1][i].tm_filter = 64;
    g_dido_record_yx = [](uint16_t, uint8_t, const timespec*) {};
    g_dido_sw_di_set = [](int, int, int) { return 0; };
}

// Each input alternates its level every 80 samples, staggered, so changes are
// pending most of the time (the costly branch) and one is accepted now and then.
void BM_DebouncePerSample(benchmark::State& state)
{
    const int inputs = static_cast<int>(state.range(0));
    setup(inputs);
    timespec ts{1700000000, 0};
    uint32_t n = 0;
    for (auto _ : state) {
        uint32_t on = 0;
        for (int i = 0; i < inputs; ++i)
            if (i < DI_PER_SLOT && (((n + 3u * i) / 80u) & 1u)) on |= 1u << i;
        ts.tv_nsec += DIDO_SAMPLE_NS;
        if (ts.tv_nsec >= 1000000000) { ts.tv_nsec -= 1000000000; ++ts.tv_sec; }
        dido_di_poll_raw(~on, &ts);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
// The board holds at most 32 inputs per slot; 64 asks for two words of which
// the debouncer serves the 32 of slot 1.
BENCHMARK(BM_DebouncePerSample)->Arg(8)->Arg(32)->Arg(64);

void BM_OutputPass5ms(benchmark::State& state)
{
    setup(8);
    g_led_slot[1].num = 10;
    for (int i = 0; i < 10; ++i) g_led_slot[1].sn[i] = {static_cast<int8_t>(i % 7), static_cast<int8_t>(i)};
    for (int i = 0; i < 10; ++i) g_led_stu[i % 7][i] = static_cast<uint8_t>(i % 4);
    for (auto& d : g_do_st) d.us_keep = 100000;
    uint32_t pass = 0;
    for (auto _ : state) {
        if (pass % 40 == 0) dido_do(1, 0x0006, 1);   // a close pulse every 200 ms
        dido_do_poll();
        led_polling_5ms();
        ++pass;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputPass5ms);

}  // namespace
