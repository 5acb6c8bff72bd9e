// The system's formatter next to the C library's snprintf on typical texts:
// integers, one measured value, and an event log line.
#include "rt_format.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Times two formatters on identical work. Each pair of benchmarks uses the same format, arguments
// and buffer size, so the difference in time comes from the formatter alone. A counter or value
// changes on each iteration, so the text is not constant, and the returned length is kept alive
// for the compiler.
void BM_rpl_integers(benchmark::State& st)
{
    char buf[128];
    int i = 0;
    for (auto _ : st) {
        // The first pass prints "0 60000 00BEEF00 -1234567", covering plain, width, zero-padded
        // hex and negative long conversions.
        benchmark::DoNotOptimize(rpl_snprintf(buf, sizeof buf, "%d %5u %08X %ld", i, 60000u + i, 0xBEEF00u + i, -1234567L - i));
        ++i;
    }
}
void BM_libc_integers(benchmark::State& st)
{
    char buf[128];
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%d %5u %08X %ld", i, 60000u + i, 0xBEEF00u + i, -1234567L - i));
        ++i;
    }
}

void BM_rpl_float(benchmark::State& st)
{
    char buf[64];
    double v = 220.137;
    for (auto _ : st) {
        benchmark::DoNotOptimize(rpl_snprintf(buf, sizeof buf, "%.3f", v));
        // The step equals the last printed decimal: 220.137 is followed by 220.138.
        v += 0.001;
    }
}
void BM_libc_float(benchmark::State& st)
{
    char buf[64];
    double v = 220.137;
    for (auto _ : st) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.3f", v));
        v += 0.001;
    }
}

void BM_rpl_log_line(benchmark::State& st)
{
    char buf[256];
    int n = 0;
    for (auto _ : st) {
        // The remainders and the mask keep the milliseconds to three digits, the switch to 0..5
        // and the code to four hex digits, while the current grows with n.
        benchmark::DoNotOptimize(rpl_snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%s] sw%d Ia=%.2fA U=%.1fV code=0x%04x\r\n",
                                              2024, 6, 30, 23, 59, 59, n % 1000, "过流I段", n % 6, 512.25 + n, 10.5e3, n & 0xFFFF));
        ++n;
    }
}
void BM_libc_log_line(benchmark::State& st)
{
    char buf[256];
    int n = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%s] sw%d Ia=%.2fA U=%.1fV code=0x%04x\r\n",
                                               2024, 6, 30, 23, 59, 59, n % 1000, "过流I段", n % 6, 512.25 + n, 10.5e3, n & 0xFFFF));
        ++n;
    }
}

}  // namespace

// Registered in pairs, so each library result is listed right after its counterpart.
BENCHMARK(BM_rpl_integers);
BENCHMARK(BM_libc_integers);
BENCHMARK(BM_rpl_float);
BENCHMARK(BM_libc_float);
BENCHMARK(BM_rpl_log_line);
BENCHMARK(BM_libc_log_line);
