// fuzz_support.cpp — the private root and console sink of a fuzzing run.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_clock.h"
#include "plat_cmd.h"
#include "rt_printf.h"
#include "vurn_shm_app.h"

namespace {

std::string g_root;

int remove_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

void remove_root()
{
    if (!g_root.empty()) ::nftw(g_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int discard(const char*, int len) { return len; }

void no_wait(int) {}

void make_dirs_for(const std::string& host)
{
    for (size_t i = g_root.size() + 1; (i = host.find('/', i)) != std::string::npos; ++i)
        ::mkdir(host.substr(0, i).c_str(), 0755);
}

}  // namespace

void fuzz_setup()
{
    if (!g_root.empty()) {
        // Host commands are recorded, not run: keep their record from growing over millions of inputs.
        ::unlink((g_root + "/tmp/commands.log").c_str());
        return;
    }
    // In memory where the machine offers it: loaders write and read a file per input.
    struct stat st {};
    const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/plenwick-fuzz-XXXXXX", shm ? "/dev/shm" : "/tmp");
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    g_root = tmpl;
    ::mkdir((g_root + "/tmp").c_str(), 0755);
    ::mkdir((g_root + "/app").c_str(), 0755);
    ::mkdir((g_root + "/app/data").c_str(), 0755);
    ::setenv("PLENWICK_ROOT", g_root.c_str(), 1);
    std::atexit(remove_root);
    // Every host command is recorded, none runs: a process per clock command or
    // file flush would cost more than the input itself.
    for (const char* prog : {"sync", "true", "false", "echo", "cat"}) plat_cmd_deny(prog);
    // No co-processor takes packets here: a write into the shared region is retried
    // without the real pause between tries (the clock command writes the time packet).
    shm_set_retry_wait(no_wait);
    rt_printf_set_net_send(discard);
    g_print_to_net = 1;
    plat_clock_manual_enable(int64_t(1700000000) * 1000000000, 1000000000);
}

std::string fuzz_path(const char* fixed)
{
    return g_root + (fixed[0] == '/' ? "" : "/") + fixed;
}

bool fuzz_put(const char* fixed, const uint8_t* data, size_t size)
{
    const std::string host = fuzz_path(fixed);
    make_dirs_for(host);
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

void fuzz_remove(const char* fixed) { ::unlink(fuzz_path(fixed).c_str()); }

void fuzz_drain_console() { rt_printf_flush(); }
