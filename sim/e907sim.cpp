// e907sim — plays the E907 co-processor against the shared region under the root:
// 6400 samples per second of wall time from a scenario file (sim/README.md), the
// packets the firmware writes, and the breakers that follow the relay outputs.
//
//   e907sim [-s scenario] [-t seconds] [-v]
//
// Runs until SIGINT or SIGTERM, or for the given seconds. -v prints the samples at
// which timed statements ran and breakers saw their lines or completed a move, and
// the packets the application writes (heartbeat, time, frequency tracking, range)
// as they change.
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "api/e907sim_core.h"
#include "plat_thread.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    std::string scenario_path;
    double run_s = -1;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-s" && i + 1 < argc) scenario_path = argv[++i];
        else if (a == "-t" && i + 1 < argc) run_s = std::atof(argv[++i]);
        else if (a == "-v") verbose = true;
        else {
            std::fprintf(stderr, "usage: e907sim [-s scenario] [-t seconds] [-v]\n");
            return 2;
        }
    }
    std::string text;
    if (!scenario_path.empty()) {
        std::ifstream f(scenario_path);
        if (!f) {
            std::fprintf(stderr, "e907sim: cannot read %s\n", scenario_path.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    e907::Sim sim;
    std::string err;
    if (!sim.open_region(&err) || !sim.load(text, &err)) {
        std::fprintf(stderr, "e907sim: %s\n", err.c_str());
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const int64_t t0 = plat_clock_monotonic_ns();
    // The co-processor keeps the terminal's local time (the system clock plus 8 h):
    // its sample stamps are the event times of the terminal.
    sim.start(plat_clock_realtime_ns() + 28800LL * 1000000000LL);
    std::printf("e907sim: running on %s\n", plat_path_str(SHMEM_DEV_PATH).c_str());
    std::fflush(stdout);
    int hb = 0, ts = 0, tr = 0, rfv = 0;
    while (!g_stop) {
        int64_t elapsed = plat_clock_monotonic_ns() - t0;
        if (run_s >= 0 && elapsed >= static_cast<int64_t>(run_s * 1e9)) break;
        int64_t due = elapsed / e907::SAMPLE_NS + 1;
        int64_t n = due - sim.samples();
        // After a stall, catch up at most one ring's worth: older entries would be
        // overwritten before anyone could read them anyway.
        if (n > static_cast<int64_t>(SHM_SAMPLE_NUM) - 1) n = SHM_SAMPLE_NUM - 1;
        if (n > 0) sim.step(static_cast<int>(n));
        if (verbose) {
            if (sim.hb_count != hb) std::printf("heartbeat %u\n", sim.hb.heartbeat_A);
            if (sim.ts_count != ts) std::printf("time %lld.%09lld\n", (long long)sim.ts.ts.tv_sec, (long long)sim.ts.ts.tv_nsec);
            if (sim.freq_tr_count != tr) std::printf("frequency tracking 0x%x\n", sim.freq_tr.enable_flag);
            if (sim.rfv_count != rfv) std::printf("range word 0x%08x\n", sim.rfv.rc);
            for (const auto& n : sim.take_notes()) std::printf("%s\n", n.c_str());
            hb = sim.hb_count, ts = sim.ts_count, tr = sim.freq_tr_count, rfv = sim.rfv_count;
            std::fflush(stdout);
        }
        plat_sleep_us(1000);
    }
    std::printf("e907sim: %lld samples\n", static_cast<long long>(sim.samples()));
    return 0;
}
