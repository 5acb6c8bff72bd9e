// Building the running settings (main loop, after each setting change) and
// checking the running copy against its check copy (every protection start).
#include <benchmark/benchmark.h>

#include <cstring>

#include "run_set.h"
#include "set_store.h"

namespace {
// Backing store for the settings, held in RAM so that the timings include no device access.
uint8_t g_mem[0x40000];
int mem_read(uint32_t off, void* buf, uint32_t len)
{
    memcpy(buf, g_mem + off, len);
    return off + len <= sizeof g_mem ? 0 : -1;
}
int mem_write(uint32_t off, const void* buf, uint32_t len)
{
    memcpy(g_mem + off, buf, len);
    return 0;
}
// Bitwise CRC, low bit first: a register of 2 shifts to 1, and 1 becomes 0xA001. The caller's
// start value c is returned unchanged when n is 0, so arc gives 0 and modbus 0xFFFF.
uint16_t crc16(const uint8_t* p, int n, uint16_t c)
{
    for (int i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return c;
}
uint16_t arc(const uint8_t* p, int n) { return crc16(p, n, 0); }
uint16_t modbus(const uint8_t* p, int n) { return crc16(p, n, 0xFFFF); }
// Filled by position; arc and modbus share a signature, so swapping them would still compile.
const SET_STORE_IO kIo = {mem_read, mem_write, arc, modbus};

void setup()
{
    memset(g_mem, 0xFF, sizeof g_mem);
    // Comes before the SavePara calls so that the defaults land in g_mem.
    set_store_use_io(&kIo);
    float c[CST_SET_NUM], p[PUB_SET_NUM], l[SW_SET_NUM];
    GetDefPara(c, CST_SET_NUM, tCstSetTable);
    GetDefPara(p, PUB_SET_NUM, tPubSetTable);
    GetDefPara(l, SW_SET_NUM, tSwSetTable);
    SavePara(c, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable);
    SavePara(p, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable);
    SavePara(l, SET_E2P_SW_SET, SW_SET_NUM, tSwSetTable);
}

void BM_MakeRunSet(benchmark::State& state)
{
    setup();
    for (auto _ : state) benchmark::DoNotOptimize(MakeRunSet(0));
}
BENCHMARK(BM_MakeRunSet);

void BM_CheckRunSet(benchmark::State& state)
{
    setup();
    // Built once outside the timed loop, so only the check is measured.
    MakeRunSet(1);
    for (auto _ : state) benchmark::DoNotOptimize(CheckRunSet());
}
BENCHMARK(BM_CheckRunSet);
}  // namespace
