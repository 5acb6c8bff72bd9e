// idle_floor — the floor an idle terminal's CPU time is measured against: a
// process with the terminal's periodic threads doing nothing but their pacing.
// The 500 us tick and the 1 ms pass on absolute deadlines, plain sleepers of
// 10, 50 and 100 ms (one per terminal thread that sleeps at that period, given
// as N10 N50 N100; one of each when not given), and per configured serial
// channel one thread paced as the channel's transfer loop is described (sleep
// 5 ms, wait for input on its port at most 10 ms, sleep 5 ms when nothing
// came) on a pseudo-terminal of its own with nothing attached. Runs until
// killed or for SECONDS (0: until killed).
//
// Each thread carries a name (floor_tick, floor_pass, floor_10ms_I,
// floor_50ms_I, floor_100ms_I, floor_uart_N), so that a measurement can read
// the parts apart, give the tick and the pass the scheduling the terminal's own
// threads run with, and tell the first sleeper of each period from the others.
//
//   idle_floor CHANNELS [SECONDS [N10 N50 N100]]
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};

void name_self(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

void sleep_us(long us)
{
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

// A periodic thread on absolute deadlines (the tick and the 1 ms pass).
void periodic(long period_us)
{
    name_self(period_us == 500 ? "floor_tick" : "floor_pass");
    timespec next;
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_stop.load(std::memory_order_relaxed)) {
        next.tv_nsec += period_us * 1000;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
}

void sleeper(long us, int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "floor_%ldms_%d", us / 1000, i);
    name_self(name);
    while (!g_stop.load(std::memory_order_relaxed)) sleep_us(us);
}

// The serial transfer loop's pacing on a port with nothing attached.
void serial(int fd, int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "floor_uart_%d", n);
    name_self(name);
    while (!g_stop.load(std::memory_order_relaxed)) {
        sleep_us(5000);
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        timeval tv{0, 10000};
        const int r = ::select(fd + 1, &rd, nullptr, nullptr, &tv);
        if (r <= 0) sleep_us(5000);
        else {
            char buf[256];
            if (::read(fd, buf, sizeof buf) <= 0) sleep_us(5000);
        }
    }
}

// A pseudo-terminal pair: the master end kept open (nothing written), the
// slave end returned for the thread to wait on.
int pty_slave(int* master)
{
    *master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (*master < 0 || ::grantpt(*master) != 0 || ::unlockpt(*master) != 0) return -1;
    const char* name = ::ptsname(*master);
    return name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: idle_floor CHANNELS [SECONDS [N10 N50 N100]]\n");
        return 2;
    }
    const int channels = std::atoi(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    if (channels < 0 || channels > 11) {
        std::fprintf(stderr, "idle_floor: 0 to 11 channels\n");
        return 2;
    }
    const long periods[3] = {10000L, 50000L, 100000L};
    int sleepers[3] = {1, 1, 1};
    if (argc > 3) {
        if (argc != 6) {
            std::fprintf(stderr, "idle_floor: N10 N50 N100 go together\n");
            return 2;
        }
        for (int k = 0; k < 3; ++k) {
            sleepers[k] = std::atoi(argv[3 + k]);
            if (sleepers[k] < 0 || sleepers[k] > 64) {
                std::fprintf(stderr, "idle_floor: 0 to 64 sleepers of a period\n");
                return 2;
            }
        }
    }
    std::vector<std::thread> t;
    t.emplace_back(periodic, 500);
    t.emplace_back(periodic, 1000);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < sleepers[k]; ++i) t.emplace_back(sleeper, periods[k], i);
    std::vector<int> masters;
    for (int i = 0; i < channels; ++i) {
        int m = -1;
        const int s = pty_slave(&m);
        if (s < 0) {
            std::fprintf(stderr, "idle_floor: no pseudo-terminal\n");
            return 1;
        }
        masters.push_back(m);
        t.emplace_back(serial, s, i);
    }
    std::printf("idle_floor: %zu threads\n", t.size());
    std::fflush(stdout);
    if (seconds > 0) {
        sleep_us(long(seconds) * 1000000);
        g_stop.store(true);
        for (auto& th : t) th.join();
        return 0;
    }
    for (auto& th : t) th.join();   // until killed
    return 0;
}
