// plat_clock.cpp — real and manual clocks behind one seam.
#include "plat_clock_priv.h"
#include "plat_fresh.h"
#include "plat_path.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manual_real{0};
std::atomic<int64_t> g_manual_mono{0};
std::atomic<int64_t> g_real_offset{0};   // off-board clock setting, ns added to CLOCK_REALTIME

constexpr int64_t NS = 1000000000;

int64_t host_ns(clockid_t which)
{
    struct timespec ts {};
    ::clock_gettime(which, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NS + ts.tv_nsec;
}

void to_timespec(int64_t ns, struct timespec* ts)
{
    int64_t s = ns / NS;
    int64_t r = ns % NS;
    if (r < 0) { r += NS; --s; }
    ts->tv_sec = static_cast<time_t>(s);
    ts->tv_nsec = static_cast<long>(r);
}
}  // namespace

// Off the board a run may start its wall clock elsewhere in time: PLENWICK_CLOCK_START
// holds the wall clock, in seconds since the epoch, at the host's wall-clock instant
// PLENWICK_CLOCK_ANCHOR (seconds since the epoch; the first read when unset). Every
// process of one run given the same pair (the terminal and its simulated
// co-processor) then reads the same clock. Read once; ignored on the board.
int64_t start_offset()
{
    static const int64_t off = [] {
        if (plat_on_board()) return int64_t{0};
        const char* start = std::getenv("PLENWICK_CLOCK_START");
        if (start == nullptr || *start == 0) return int64_t{0};
        char* end = nullptr;
        const double s = std::strtod(start, &end);
        if (end == start || *end != 0) return int64_t{0};
        double anchor = static_cast<double>(host_ns(CLOCK_REALTIME)) / 1e9;
        if (const char* a = std::getenv("PLENWICK_CLOCK_ANCHOR"); a != nullptr && *a != 0) {
            char* ae = nullptr;
            const double v = std::strtod(a, &ae);
            if (ae != a && *ae == 0) anchor = v;
        }
        return static_cast<int64_t>((s - anchor) * 1e9);
    }();
    return off;
}

// Off the board a set wall clock outlives the process, as the board's clock
// outlives a restart of the program: the setting is kept below the root with
// the clock start and anchor it was made under, and a later process of the same
// run (a restarted terminal, its simulator) starts from it. A run with another
// start or anchor ignores it.
namespace {
constexpr const char* CLOCK_SET_PATH = "/tmp/plat_clock_set.txt";

std::string env_or_empty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void load_set_clock()
{
    if (plat_on_board()) return;
    const std::string path = plat_path_str(CLOCK_SET_PATH);
    // Only a regular file is the setting: what else stands at the name (a FIFO
    // is not waited for) is no setting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) return;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    FILE* f = ::fdopen(fd, "r");
    if (f == nullptr) {
        ::close(fd);
        return;
    }
    char line[3][128] = {};
    for (auto& l : line)
        if (std::fgets(l, sizeof l, f) == nullptr) l[0] = 0;
    std::fclose(f);
    for (auto& l : line) l[std::strcspn(l, "\r\n")] = 0;
    char* end = nullptr;
    const long long total = std::strtoll(line[0], &end, 10);
    if (end == line[0] || *end != 0) return;
    if (env_or_empty("PLENWICK_CLOCK_START") != line[1] || env_or_empty("PLENWICK_CLOCK_ANCHOR") != line[2]) return;
    g_real_offset.store(total - start_offset(), std::memory_order_relaxed);
}

// Written whole under a hidden fresh name beside the file
// (".plat_clock_set.txt.new.XXXXXX", plat_fresh: the one form of a temporary,
// which no listing shows), synced and renamed into place: a reader
// sees the old setting or the new one, and a link standing at the name is
// replaced, never written through. The setting is lost silently when it cannot
// be written (the running clock keeps it).
void save_set_clock(int64_t total)
{
    const std::string path = plat_path_str(CLOCK_SET_PATH);
    if (path.empty()) return;
    char text[400];
    const int n = std::snprintf(text, sizeof text, "%lld\n%s\n%s\n", static_cast<long long>(total),
                                env_or_empty("PLENWICK_CLOCK_START").c_str(),
                                env_or_empty("PLENWICK_CLOCK_ANCHOR").c_str());
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return;
    std::string tmp;
    const int fd = plat_fresh_create(path, PLAT_FRESH_NEW, 0644, 0, &tmp);
    if (fd < 0) return;
    bool ok = true;
    for (int done = 0; ok && done < n;) {
        const ssize_t w = ::write(fd, text + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<int>(w);
    }
    if (!ok) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return;
    }
    plat_fresh_commit(fd, tmp, path, false, false);
}

std::once_flag g_set_clock_loaded;
}  // namespace

int64_t plat_clock_realtime_ns()
{
    if (g_manual.load(std::memory_order_acquire)) return g_manual_real.load(std::memory_order_relaxed);
    std::call_once(g_set_clock_loaded, load_set_clock);
    return host_ns(CLOCK_REALTIME) + start_offset() + g_real_offset.load(std::memory_order_relaxed);
}

int64_t plat_clock_monotonic_ns()
{
    if (g_manual.load(std::memory_order_acquire)) return g_manual_mono.load(std::memory_order_relaxed);
    return host_ns(CLOCK_MONOTONIC);
}

int plat_clock_gettime(clockid_t which, struct timespec* ts)
{
    if (ts == nullptr) { errno = EFAULT; return -1; }
    if (which == CLOCK_REALTIME) to_timespec(plat_clock_realtime_ns(), ts);
    else if (which == CLOCK_MONOTONIC) to_timespec(plat_clock_monotonic_ns(), ts);
    else { errno = EINVAL; return -1; }
    return 0;
}

int plat_clock_set_realtime(const struct timespec* ts)
{
    if (ts == nullptr || ts->tv_nsec < 0 || ts->tv_nsec >= NS) { errno = EINVAL; return -1; }
    int64_t want = static_cast<int64_t>(ts->tv_sec) * NS + ts->tv_nsec;
    if (g_manual.load(std::memory_order_acquire)) {
        g_manual_real.store(want, std::memory_order_relaxed);
        return 0;
    }
    if (plat_on_board()) return ::clock_settime(CLOCK_REALTIME, ts);
    std::call_once(g_set_clock_loaded, load_set_clock);
    const int64_t total = want - host_ns(CLOCK_REALTIME);
    g_real_offset.store(total - start_offset(), std::memory_order_relaxed);
    save_set_clock(total);
    return 0;
}

void plat_clock_manual_enable(int64_t realtime_ns, int64_t monotonic_ns)
{
    g_manual_real.store(realtime_ns, std::memory_order_relaxed);
    g_manual_mono.store(monotonic_ns, std::memory_order_relaxed);
    g_manual.store(true, std::memory_order_release);
}

void plat_clock_manual_advance(int64_t ns)
{
    g_manual_real.fetch_add(ns, std::memory_order_relaxed);
    g_manual_mono.fetch_add(ns, std::memory_order_relaxed);
}

void plat_clock_manual_set_realtime(int64_t ns)
{
    g_manual_real.store(ns, std::memory_order_relaxed);
}

void plat_clock_manual_disable()
{
    g_manual.store(false, std::memory_order_release);
    g_real_offset.store(0, std::memory_order_relaxed);
}

bool plat_clock_is_manual()
{
    return g_manual.load(std::memory_order_acquire);
}
