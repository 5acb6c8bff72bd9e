// console_discard.cpp — linked into every benchmark program: the program's own
// console text (rt_printf and whatever else writes to standard output) goes to
// /dev/null while the benchmarks run, and Google Benchmark's tables, written
// through std::cout, go to the standard output the program was started with.
// A benchmark that drives the digital inputs makes the product print a line
// per debounced change (millions per run); the product keeps that print, the
// harness does not keep its text.
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

struct ConsoleDiscard {
    __gnu_cxx::stdio_filebuf<char>* tables = nullptr;
    std::streambuf* before = nullptr;
    ConsoleDiscard()
    {
        if (std::getenv("PLENWICK_BENCH_CONSOLE") != nullptr) return;   // set: keep the console text
        std::fflush(stdout);
        const int keep = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (keep < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            if (keep >= 0) ::close(keep);
            if (null >= 0) ::close(null);
            return;
        }
        ::close(null);
        tables = new __gnu_cxx::stdio_filebuf<char>(keep, std::ios::out);
        before = std::cout.rdbuf(tables);
    }
    ~ConsoleDiscard()
    {
        if (tables == nullptr) return;
        std::cout.flush();
        std::cout.rdbuf(before);
        delete tables;
    }
};

ConsoleDiscard g_console_discard;

}  // namespace
