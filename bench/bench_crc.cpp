// CrcStr throughput next to a bit-at-a-time and a plain byte-table CRC-16.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rt_crc.h"

namespace {

// Compares CRC routines on the same input. Pseudo-random bytes from a constant seed make every run
// at a given length see identical data. They are generated before the timed loop, and each result
// goes through DoNotOptimize so the compiler cannot drop the calculation. Throughput is reported
// as bytes per second, which makes the lengths registered at the end comparable.
std::vector<uint8_t> data_of(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(42);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Reflected CRC: starts at 0, takes the low bit first and xors 0xA001 in whenever a 1 is shifted
// out. The single byte 0x80 shifts down to 1 in seven steps, and the eighth yields 0xA001.
uint16_t crc_bitwise(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The same byte table without the empty/all-zero rule: the cost of that rule shows
// as the difference to CrcStr.
uint16_t crc_table(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    // One lookup replaces eight bit steps: the low register byte xor the data byte picks the
    // entry, and the high byte moves down.
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ Lookup[(crc ^ p[i]) & 0xFF]);
    return crc;
}

void BM_CrcStr(benchmark::State& st) {
    const auto d = data_of(static_cast<size_t>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(CrcStr(d.data(), static_cast<int>(d.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_CrcBitwise(benchmark::State& st) {
    const auto d = data_of(static_cast<size_t>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(crc_bitwise(d.data(), d.size()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_CrcByteTable(benchmark::State& st) {
    const auto d = data_of(static_cast<size_t>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(crc_table(d.data(), d.size()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_ModbusCrc16(benchmark::State& st) {
    const auto d = data_of(static_cast<size_t>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(Modbus_CRC16(d.data(), static_cast<int>(d.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_CfgFrameCheck(benchmark::State& st) {
    const auto body = data_of(static_cast<size_t>(st.range(0)));
    std::vector<uint8_t> f(body.size() + CFG_FRAME_OVERHEAD);
    cfg_frame_build(f.data(), f.size(), SIG_EQU_CFG, 0x01010101, body.data(), body.size());
    for (auto _ : st) benchmark::DoNotOptimize(cfg_frame_check(f.data(), f.size(), SIG_EQU_CFG, 0));
    // Counts the whole frame, overhead included, whereas the other benchmarks count only the range
    // argument.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(f.size()));
}

}  // namespace

// 56 bytes: a co-processor packet; 4 KiB: a stored file; 1 MiB: the program file.
BENCHMARK(BM_CrcStr)->Arg(56)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcByteTable)->Arg(56)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcBitwise)->Arg(56)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ModbusCrc16)->Arg(8)->Arg(256);
// The argument is the body length; the frame is longer by CFG_FRAME_OVERHEAD.
BENCHMARK(BM_CfgFrameCheck)->Arg(17602);
