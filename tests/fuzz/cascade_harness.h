// cascade_harness.h — the cascade master's side of its subordinate devices: a
// small point table whose rows come from device 1 and 2 of serial channel 0 and
// from IEC 104 links 0 and 3 (inputs, plain and inverted, values, counters,
// commands), so what a device answers reaches the forwarding behind the link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adc.h"
#include "fuzz_support.h"
#include "iec_comm.h"
#include "lnk.h"
#include "plat_clock.h"
#include "running_table.h"
#include "run_para.h"
#include "run_set.h"
#include "soe.h"
#include "tbl.h"
#include "tbl_link.h"

namespace cascade_fuzz {

constexpr uint8_t ID_S0D1 = (0 + 2) << 5 | 1;
constexpr uint8_t ID_S0D2 = (0 + 2) << 5 | 2;
constexpr uint8_t ID_N0 = 1;
constexpr uint8_t ID_N3 = 4;

inline constexpr auto acrow = RunningTable::acrow;

// Inputs, values, commands, counters.
inline RunningTable table{
    {},
    {
        {0x0001, 1, ID_S0D1, 1, 0, 0x0005}, {0x0002, 1, ID_S0D1, 2, 1, 0x0006}, {0x0003, 1, ID_N0, 3, 0, 0x0005},
        {0x0004, 1, ID_N3, 4, 1, 0x0007},   {0x0005, 1, ID_S0D2, 5, 0, 0x0009}, {0x0006, 0, 0, 1, 0, 0},
    },
    {
        acrow(0x4001, 1, 1, ID_S0D1, 0x4001), acrow(0x4002, 0, 2, ID_S0D1, 0x4002), acrow(0x4003, 1, 3, ID_N3, 0x4001),
        acrow(0x4004, 0, 40, ID_S0D1, 0x4003), acrow(0x4005, 1, 46, ID_N0, 0x4004),
    },
    {
        {0x6001, 5, ID_S0D1, 0x6001, {0, 0}}, {0x6002, 5, ID_N0, 0x6001, {0, 0}}, {0x6003, 6, ID_N3, 0x6003, {0, 0}},
        {0x6006, 8, ID_S0D2, 0x6006, {0, 0}}, {0x6007, 9, ID_N3, 0x6007, {0, 0}},
    },
    {
        acrow(0x6401, 2, 1, ID_S0D1, 0x6401), acrow(0x6402, 0, 2, ID_N3, 0x6402), acrow(0x6403, 2, 33, ID_S0D1, 0x6403),
    },
};

inline void setup_once()
{
    static bool done = [] {
        fuzz_setup();
        dTCounter.store(1000000);
        tRunPara.byAddr = 1;
        tRunPara.dSM2Time = 10;
        tRunPara.b_lb_master = 0;
        tRunPara.w104AckTime = 15;
        tRunPara.w104TestTime = 20;
        tRunPara.w104W = 16;
        table.install();
        tbl_link_init();
        return true;
    }();
    (void)done;
}

// Fresh state of the forwarding for every input.
inline void reset()
{
    soe_ring_clear();
    std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
    std::memset(g_link_par, 0, sizeof g_link_par);
    lnk101_dev_state_reset();
}

inline void step(int ms)
{
    plat_clock_manual_advance(int64_t(ms) * 1000000);
    dTCounter.fetch_add(uint32_t(ms * 16 / 10));
}

}  // namespace cascade_fuzz
