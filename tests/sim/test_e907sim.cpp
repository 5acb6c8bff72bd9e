// The co-processor program running free against the shared region of a private
// root, and the application's sampling pass called every millisecond beside it:
// the sample counters advance at 1600 decimated samples per second of wall time.
// A functional check with loose bounds, not a timing measurement.
#include "adc.h"
#include "plat_clock.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "test_root.h"
#include "vurn_shm_app.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The programs sit at the build root beside the test programs; PLENWICK_BUILD
// names that folder when set.
std::string e907sim_path()
{
    if (const char* b = std::getenv("PLENWICK_BUILD"); b && *b) return std::string(b) + "/e907sim";
    char self[PATH_MAX] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "e907sim";
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/')) + "/e907sim";
}

// The program with this test's environment (its PLENWICK_ROOT), stopped and
// reaped when the object goes.
struct SimProcess {
    pid_t pid = -1;
    int status = -1;
    explicit SimProcess(const std::string& prog)
    {
        pid = ::fork();
        if (pid == 0) {
            // -t bounds its life should this test die before stopping it.
            const char* argv[] = {prog.c_str(), "-t", "20", nullptr};
            ::execv(prog.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
    }
    bool running() { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0; }
    int stop()
    {
        if (pid <= 0) return status;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~SimProcess() { stop(); }
};

TEST(E907simFree, SamplingCountersAdvanceAt1600PerSecond)
{
    TestRoot root;
    const std::string prog = e907sim_path();
    ASSERT_EQ(::access(prog.c_str(), X_OK), 0) << prog;
    SimProcess sim(prog);
    ASSERT_GT(sim.pid, 0);

    // The program creates the region file at its full size before it writes.
    const std::string region = plat_path_str(SHMEM_DEV_PATH);
    struct stat st {};
    for (int i = 0; i < 500 && !(::stat(region.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(SHMEM_MIN_LEN)); ++i)
        plat_sleep_us(10000);
    ASSERT_GE(st.st_size, static_cast<off_t>(SHMEM_MIN_LEN)) << "no region from " << prog;
    ASSERT_TRUE(sim.running());

    testing::internal::CaptureStdout();
    ASSERT_EQ(shm_init(), 0);
    ASSERT_EQ(adc_init(), 0);
    // The index packet is written after each batch, so a pass succeeds within a few ms.
    int first = -1;
    for (int i = 0; i < 500 && first != 0; ++i) {
        first = adc_isr(0);
        plat_sleep_us(1000);
    }
    ASSERT_EQ(first, 0);

    const unsigned long c0 = g_adc_dots_count.load(), d0 = g_adc_dots_data_count.load();
    const uint32_t t0 = dTCounter.load();
    const int64_t w0 = plat_clock_monotonic_ns();
    int failed = 0;
    while (plat_clock_monotonic_ns() - w0 < 1500000000LL) {
        if (adc_isr(0) != 0) ++failed;
        plat_sleep_us(1000);
    }
    const double secs = static_cast<double>(plat_clock_monotonic_ns() - w0) / 1e9;
    const unsigned long dc = g_adc_dots_count.load() - c0, dd = g_adc_dots_data_count.load() - d0;
    const uint32_t dt = dTCounter.load() - t0;
    testing::internal::GetCapturedStdout();
    adc_exit();

    EXPECT_TRUE(sim.running()) << "the co-processor program kept running";
    EXPECT_EQ(WEXITSTATUS(sim.stop()), 0);
    const double rate = static_cast<double>(dc) / secs;
    EXPECT_GE(rate, 1200.0) << dc << " decimated samples in " << secs << " s";
    EXPECT_LE(rate, 2000.0) << dc << " decimated samples in " << secs << " s";
    EXPECT_EQ(dt, dc) << "one tick per decimated sample";
    const long extra = static_cast<long>(dd) - 4 * static_cast<long>(dc);
    EXPECT_LE(std::labs(extra), 3L) << "every fourth raw sample is kept";
    EXPECT_LT(failed, 10) << "index packet unreadable in most passes";
}

}  // namespace
