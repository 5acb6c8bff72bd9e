// fuzz_support.cpp — the private root and console sink of a fuzzing run.
#include "fuzz_support.h"
#include "plat_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <pthread.h>
#include <ftw.h>
#include <string>
#include <thread>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include "adc.h"
#include "e2prom.h"
#include "hmi_secret.h"
#include "plat_clock.h"
#include "plat_cmd.h"
#include "plat_thread.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "secret_fixture.h"
#include "ustimer.h"
#include "vurn_shm_app.h"
#include "watchdog.h"

namespace {

std::string g_root;

int remove_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

void remove_root()
{
    if (!g_root.empty()) ::nftw(g_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int discard(const char*, int len) { return len; }

void no_wait(int) {}

// A restart the input asks for (recorded by the command layer) ends nothing here:
// the next input starts from the state the harness sets up again.
void no_exit(int) {}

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
    plat_set_root(g_root.c_str());
    std::atexit(remove_root);
    // Every host command is recorded, none runs: a process per clock command or
    // file flush would cost more than the input itself.
    for (const char* prog : {"sync", "true", "false", "echo", "cat"}) plat_cmd_deny(prog);
    // No co-processor takes packets here: a write into the shared region is retried
    // without the real pause between tries (the clock command writes the time packet).
    shm_set_retry_wait(no_wait);
    watchdog_set_exit_hook(no_exit);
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

namespace {
constexpr uint32_t kE2pSize = 0x40000, kE2pBlock = 256;
std::vector<uint8_t> g_e2p_snap, g_e2p_now;
}  // namespace

void fuzz_e2prom_snapshot()
{
    g_e2p_snap.assign(kE2pSize, 0xFF);
    g_e2p_now.assign(kE2pSize, 0xFF);
    if (e2prom_read(0, g_e2p_snap.data(), kE2pSize) != 0) std::abort();
}

void fuzz_e2prom_restore()
{
    if (g_e2p_snap.empty() || e2prom_read(0, g_e2p_now.data(), kE2pSize) != 0) std::abort();
    for (uint32_t at = 0; at < kE2pSize; at += kE2pBlock)
        if (std::memcmp(g_e2p_now.data() + at, g_e2p_snap.data() + at, kE2pBlock) != 0)
            e2prom_write(at, g_e2p_snap.data() + at, kE2pBlock);
}

namespace {
pthread_t g_fuzz_thread;
// A sleep of the fuzzing thread returns at once and moves both ticks on by the
// time it asked for (at least one tick each): a wait that sleeps until the main
// tick has moved (Delayms) ends after one sleep, not after the clock thread's
// next millisecond.
int skip_own_sleep(long us)
{
    if (!pthread_equal(pthread_self(), g_fuzz_thread)) return 0;
    const long us_ticks = us / long(USTIMER_TICK_US), main_ticks = us * 1600 / 1000000;
    uscounter.fetch_add(uint32_t(us_ticks > 0 ? us_ticks : 1));
    dTCounter.fetch_add(uint32_t(main_ticks > 0 ? main_ticks : 1));
    return 1;
}
}  // namespace

void fuzz_clocks_run()
{
    static std::atomic<bool> run{false};
    static std::thread t;
    if (run.exchange(true)) return;
    g_fuzz_thread = pthread_self();
    plat_sleep_set_hook(skip_own_sleep);
    t = std::thread([] {
        while (run.load()) {
            // 0.1 s of ticks every 0.1 ms: a busy wait on the microsecond tick
            // (a port self-test's 200 ms) waits a tenth of a millisecond at most.
            uscounter.fetch_add(100000 / USTIMER_TICK_US);
            dTCounter.fetch_add(160);
            ::usleep(100);
        }
    });
    std::atexit([] {
        run.store(false);
        if (t.joinable()) t.join();
    });
}

void fuzz_tools_start(const char* mt_password, const char* pda_id)
{
    if (e2prom_init() != 0) std::abort();
    log_init();
    ustimer_test_set_ticks(1000);
    HMI_SECRET_BODY b = secret_fixture::factory_body();
    std::memcpy(b.mt_default, mt_password, 16);
    if (pda_id) std::memcpy(b.pda_id, pda_id, 20);
    else std::memset(b.pda_id, 0, sizeof b.pda_id);
    hmi_secret_reset();
    if (hmi_secret_write(b) != 0) std::abort();
}
