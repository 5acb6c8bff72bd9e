// Start-up: the runtime table's stop rule, a thread that cannot be created, and
// the rhythm of the running process (main loop, 5 ms task) on the simulated board.
#include "adc.h"
#include "app_main.h"
#include "quorlet_priv.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "plat_path.h"
#include "rt_stat.h"
#include "test_root.h"
#include "vurn_shm_app.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
std::string build_dir()
{
    if (const char* b = std::getenv("PLENWICK_BUILD")) return b;
    char exe[PATH_MAX] = {};
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string p(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

int fail_create(pthread_t*, const PLAT_THREAD_ATTR*, void* (*)(void*), void*) { return EAGAIN; }

int g_creates = 0;
int fail_second_create(pthread_t* t, const PLAT_THREAD_ATTR* a, void* (*fn)(void*), void* arg)
{
    if (++g_creates == 2) return EAGAIN;
    return plat_thread_create(t, a, fn, arg);
}
}  // namespace

TEST(Quorlet, RuntimeTableStopsAtItsFirstFailingRow)
{
    TestRoot root;                       // no boot environment: env_init (row 1) fails
    rt_err_clr(35, 0);
    testing::internal::CaptureStdout();
    int rc = rt_init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(rt_err_test(35), 1);
    EXPECT_NE(out.find("rt_init err(i=1,ret=-1)\r\n"), std::string::npos) << out;
    rt_err_clr(35, 0);
    rt_printf_exit();
}

// Without PLENWICK_ROOT on a machine that has no co-processor device (this
// one), the process is no board's: it must start nothing, since its first step
// would change the host's network. With a root it starts as always.
TEST(Quorlet, WithoutARootAMachineWithoutTheBoardsDeviceStartsNothing)
{
    const char* had = std::getenv("PLENWICK_ROOT");
    const std::string kept = had ? had : "";
    struct stat st{};
    if (::stat(SHMEM_DEV_PATH, &st) == 0 && S_ISCHR(st.st_mode)) GTEST_SKIP() << "this machine is a board";
    ASSERT_EQ(plat_set_root(nullptr), 0);
    testing::internal::CaptureStderr();
    const int rc = quorlet_board_check();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(plat_set_root(had ? kept.c_str() : nullptr), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(err.find("PLENWICK_ROOT is not set and /dev/arv-shmem is no device"), std::string::npos) << err;
    TestRoot root;
    EXPECT_EQ(quorlet_board_check(), 0);
}

// What a power cut left beside the stored files is dealt with while no thread
// runs that could be writing one: before the board's init table (its first row
// maps the clock controller, "CCU map Successfull!"; later rows start the timer
// and watchdog threads) and the runtime's (the print and console threads; a
// console command may start a write at once). Until the print thread runs,
// every line is written out by its caller, in order.
TEST(QuorletDeathTest, TheStartDealsWithTheTemporariesBeforeAnyThreadRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestRoot parent;
    EXPECT_EXIT(
        {
            TestRoot root;
            test_write_file(root.path("/tmp/env.dat"), "ethact=eth0\n");
            test_write_file(root.path("/app/data/.moved.bin.new.AbC123"), "part");
            const std::string out = root.path("/console.txt");
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            quorlet_set_thread_create(fail_create);   // the start ends at its first worker thread
            quorlet_main();
            std::fflush(stdout);
            std::string text;
            test_read_file(out, &text);
            const size_t removed = text.find("启动: 删除断电遗留的临时文件1个\r\n");
            const size_t board = text.find("CCU map Successfull!");
            std::fprintf(stderr, "removal line at %zd, board's first line at %zd\n", static_cast<ssize_t>(removed),
                         static_cast<ssize_t>(board));
            std::_Exit(removed != std::string::npos && board != std::string::npos && removed < board ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QuorletDeathTest, AThreadThatCannotBeCreatedEndsTheProcessWithItsLines)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the death test's child output is not captured under ThreadSanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestRoot parent;                     // the child's root lies inside it and goes with it
    EXPECT_EXIT(
        {
            TestRoot root;
            ::dup2(2, 1);                // the lines go to standard output; the check reads stderr
            quorlet_set_thread_create(fail_second_create);
            int rc = quorlet_main();
            std::fflush(stdout);
            std::_Exit(rc);                  // as the process entry ends: threads are still running
        },
        testing::ExitedWithCode(EAGAIN),
        // The soft-interrupt thread, already running, may print its line between the two.
        "app_main thread create failed!\r\n.*ret = 11, err = Resource temporarily unavailable\r\n");
}

// The whole process on the simulated board: the main loop passes about 10 times
// a second and the 5 ms task about 200 times (loose bounds: this checks the
// rhythm, not the machine's timing). Runs in the death test's child process.
[[noreturn]] void run_and_measure(const std::string& sim)
{
    TestRoot root;
    test_write_file(root.path("/tmp/env.dat"), "ethact=eth0\n");
    pid_t sim_pid = 0;
    const char* argv[] = {sim.c_str(), nullptr};
    posix_spawn(&sim_pid, sim.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ);
    for (int i = 0; i < 100 && !test_file_exists(root.path("/dev/arv-shmem")); ++i) ::usleep(20000);
    ::usleep(100000);
    std::thread([] { quorlet_main(); }).detach();
    while (!SystemInit_finish_flag.load()) ::usleep(10000);
    ::sleep(1);
    const uint64_t loops0 = g_stat_other[0].cnt.load();
    const uint32_t ticks0 = dTCounter.load();
    ::sleep(3);
    const double loops = static_cast<double>(g_stat_other[0].cnt.load() - loops0) / 3.0;
    const double tasks = (dTCounter.load() - ticks0) / 8.0 / 3.0;   // one 5 ms task per 8 ticks
    ::kill(sim_pid, SIGTERM);
    ::waitpid(sim_pid, nullptr, 0);      // gone before the parent removes the root it works in
    std::fprintf(stderr, "main loop %.1f/s, 5 ms task %.1f/s\n", loops, tasks);
    // Loose: a loaded machine stretches passes; the loop can never beat its 100 ms sleep.
    std::_Exit(loops > 4 && loops <= 10.5 && tasks > 100 && tasks < 260 ? 0 : 1);
}

TEST(QuorletDeathTest, MainLoopAndFiveMsTaskRunAtTheirRates)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string sim = build_dir() + "/e907sim";
    if (::access(sim.c_str(), X_OK) != 0) GTEST_SKIP() << "no simulator at " << sim;
    TestRoot parent;                     // the child's root lies inside it and goes with it
    EXPECT_EXIT(run_and_measure(sim), testing::ExitedWithCode(0), "main loop");
}
