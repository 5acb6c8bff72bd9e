// quorlet.cpp — process start-up, worker threads and shutdown.
#include "quorlet_priv.h"

#include "app_main.h"
#include "bsp_ccu.h"
#include "pit.h"
#include "can_app.h"
#include "can_drv.h"
#include "dido.h"
#include "dspi.h"
#include "gpio.h"
#include "i2c.h"
#include "rtc.h"
#include "bsp_ustimer.h"
#include "e2prom.h"
#include "net_maintain.h"
#include "lcd_comm.h"
#include "led.h"
#include "lnk.h"
#include "net_104.h"
#include "pit_5ms.h"
#include "plat_cmd.h"
#include "plat_gpio.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "printf_e907.h"
#include "hs_app.h"
#include "rcd.h"
#include "rt_console.h"
#include "rt_env.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "rt_socket.h"
#include "rt_stat.h"
#include "sw_obj.h"
#include "adc.h"
#include "vurn_shm_app.h"
#include "ustimer.h"
#include "watchdog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Starts the terminal, keeps its worker threads running and takes it down again in a fixed order.
// quorlet_main passes its checks, runs the init tables, creates the threads through a replaceable
// creation function and then stays in a loop that turns a pending SIGINT into quorlet_exit. The
// workers share SystemInit_finish_flag, which two of them wait for, g_exit_flag, which ends the
// counted loops, and g_threads_left, which quorlet_exit watches until it reaches zero. The
// soft-interrupt thread is not counted: it stops its own modules in kernel_callback once the exit
// flag is up.
pthread_t QX_DTU_PTHREAD_TAB[QX_DTU_PTHREAD_NUM];
pthread_t sync_tid;


namespace {

// Set to 3 before the threads are created and lowered once by each counted thread on every way
// out, the early returns included. A new counted thread has to raise the start value and lower it
// on each return, or quorlet_exit waits for ever or goes on too early.
std::atomic<int> g_threads_left{0};              // flag-polling threads still in their loops
std::atomic<bool> g_startup_ended{false};        // writer: soft-interrupt thread, first pass
bool g_soft_isr_stopped = false;                 // soft-interrupt thread only

// These slots index QX_DTU_PTHREAD_TAB and must stay below QX_DTU_PTHREAD_NUM, which is 8.
constexpr int TAB_SOFT_ISR = 3;
constexpr int TAB_APP_MAIN = 4;
constexpr int TAB_DI_DO_ADC = 5;
constexpr int TAB_CAL = 7;

// Run from top to bottom by rt_init, which stops at the first failure, so an entry may rely on the
// ones above it having succeeded.
const init_t g_rt_init_func[] = {
    {rt_printf_init, 19},
    {env_init, 35},
    {rt_console_init, 19},
    {rt_socket_init, 19},
    {rt_err_init, 19},
};

const INIT_FUNC g_rt_exit_func[] = {rt_err_exit, rt_console_exit, rt_printf_exit, env_exit};

const init_t g_bsp_init_func[] = {
    {ccu_init, 19},   {bsp_ustimer_init, 19}, {ustimer_init, 19}, {shm_init, 19},
    {mb_init, 19},    {watchdog_init, 19},    {gpio_init, 19},    {i2c_init, 19},
    {rtc_init, 19},   {dspi_init, 19},        {log_init, 34},     {e2prom_init, 12},
    {can_init, 19},   {can_app_init, 19},
};

// Run from top to bottom by bsp_exit. The clock controller, first in the init table, is released
// last here.
const INIT_FUNC g_bsp_exit_func[] = {
    e2prom_exit, can_app_exit, can_exit, gpio_exit, watchdog_exit, shm_exit,
    mb_exit, ustimer_exit, bsp_ustimer_exit, log_exit, ccu_exit,
};

long kernel_tid()
{
    // Calls the kernel directly for the thread number that tools such as top show; pthread_self
    // gives a library handle instead.
    return static_cast<long>(::syscall(SYS_gettid));
}

void print_created(const char* name, bool blank_after_comma)
{
    if (blank_after_comma)
        rt_printf("Thread created successfully: %s, PID: %d LWP: %ld\r\n", name, ::getpid(), kernel_tid());
    else
        rt_printf("Thread created successfully: %s,PID: %d LWP: %ld\r\n", name, ::getpid(), kernel_tid());
}

// Asks for a real-time policy for the calling thread; a refusal is reported
// once per thread and the thread goes on with the default policy.
void set_self_policy(const char* name, int policy, int prio)
{
    sched_param sp{};
    sp.sched_priority = prio;
    int rc = pthread_setschedparam(pthread_self(), policy, &sp);
    if (rc != 0)
        rt_printf("thread %s: real-time policy refused (%s), default policy used\r\n", name, std::strerror(rc));
}

void pin_self_to_cpu(const char* name, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    int rc = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    if (rc != 0) rt_printf("thread %s: CPU %d refused (%s), any CPU used\r\n", name, cpu, std::strerror(rc));
}

// Polls every 10 ms until the main loop reports start-up finished. The exit flag ends the wait
// too: otherwise a shutdown during start-up would leave the caller here and g_threads_left above
// zero.
void wait_for_system_init()
{
    while (!SystemInit_finish_flag.load(std::memory_order_acquire) && !g_exit_flag.load()) plat_sleep_us(10000);
}

void* mainloop_soft_isr(void*)
{
    set_self_policy("mainloop_soft_isr_thread", SCHED_RR, 6);
    plat_thread_set_name("mainloop_soft_isr_thread");
    print_created("mainloop_soft_isr_thread", false);
    // This loop has no exit test, so the thread is left out of g_threads_left; after the exit flag
    // its passes find nothing more to do than the first such pass did.
    for (;;) {
        plat_sleep_us(100000);
        kernel_callback();
    }
    return nullptr;
}

void* app_main_thread(void*)
{
    app_main(nullptr);
    return nullptr;
}

void* di_do_adc(void*)
{
    // Needs a fourth CPU (number 3). On a smaller machine the refusal is printed and the thread
    // runs on any CPU.
    pin_self_to_cpu("di_do_adc", 3);
    wait_for_system_init();
    int wdt_id = -1;
    if (watchdog_add_item("di_do_adc", &wdt_id, 120) != 0) {
        std::puts("can not add di_do_adc task to wdt\r");
        // The count must drop on this early return as well, since quorlet_exit cannot tell a
        // thread that gave up from one still looping.
        g_threads_left.fetch_sub(1);
        return nullptr;
    }
    dido_init();
    g_stat_periodus_5ms.name.store("pit_5ms_priod(1us)");
    rt_stat_reset(&g_stat_periodus_5ms);
    set_self_policy("di_do_adc", SCHED_FIFO, 99);
    plat_thread_set_name("di_do_adc");
    print_created("di_do_adc", true);

    bool first = true;
    uint64_t prev = 0;
    for (;;) {
        plat_sleep_us(1000);
        if (g_exit_flag.load()) break;
        uint64_t now = bsp_ustimer_get_origin();
        // The statistic takes the time between two wake-ups of this loop. The first wake-up has no
        // predecessor, and with prev still 0 it would enter the whole timer reading as one period.
        if (!first) rt_stat_update(&g_stat_periodus_5ms, now - prev);
        watchdog_feed(wdt_id);
        adc_isr(0);
        // exchange takes the request and clears it in one step, so a request raised while
        // pit_5ms_main runs is kept for the next pass.
        if (prt_flag.exchange(0) != 0) pit_5ms_main(0);
        prev = now;
        first = false;
    }
    watchdog_remove_item(wdt_id);
    g_threads_left.fetch_sub(1);
    return nullptr;
}

void* cal_thread(void*)
{
    set_self_policy("cal_thread", SCHED_RR, 8);
    wait_for_system_init();
    int wdt_id = -1;
    if (watchdog_add_item("cal_thread", &wdt_id, 120) != 0) {
        std::puts("can not add cal_thread task to wdt\r");
        g_threads_left.fetch_sub(1);
        return nullptr;
    }
    // Taken before the loop so that the first pass also waits about 50 ms, with almost no time
    // used up yet.
    uint32_t start = ustimer_get_origin();
    plat_thread_set_name("cal_thread");
    print_created("cal_thread", true);
    for (;;) {
        watchdog_feed(wdt_id);
        // The pass starts every 50 ms; a pass that took longer is followed at once.
        long b = 50 - static_cast<long>((ustimer_get_duration(start) + 500) / 1000);
        // Work of 12300 us rounds to 12 ms and leaves a sleep of 38 ms; work of 61000 us gives -11
        // and no sleep. The cast to long above is what lets the difference go below zero.
        if (b > 0) plat_sleep_us(b * 1000);
        // Read after the sleep, so the next duration covers the work alone and the sleep fills it
        // up to 50 ms.
        start = ustimer_get_origin();
        if (g_exit_flag.load()) break;
        sw_cal_app();
        hisory_file_app();
    }
    watchdog_remove_item(wdt_id);
    g_threads_left.fetch_sub(1);
    return nullptr;
}

void* sync_func(void*)
{
    int wdt_id = -1;
    if (watchdog_add_item("sync_func", &wdt_id, 60) != 0) {
        std::puts("can not add sync_func task to wdt\r");
        g_threads_left.fetch_sub(1);
        return nullptr;
    }
    g_sync_cnt_ms.store(0);
    plat_thread_set_name("sync_func");
    print_created("sync_func", true);
    for (;;) {
        plat_sleep_us(10000);
        watchdog_feed(wdt_id);
        if (g_exit_flag.load()) break;
        // The argument is the sleep of this loop in milliseconds; the two have to be changed
        // together.
        if (rt_sync_tick(10)) {
            // The argument list ends with a null pointer, which marks its length for plat_cmd_run.
            const char* sync[] = {"sync", nullptr};
            plat_cmd_run(sync);
        }
    }
    watchdog_remove_item(wdt_id);
    g_threads_left.fetch_sub(1);
    return nullptr;
}

// The signal only raises a request; the main thread runs the shutdown from its
// 100 ms sleep, where joining threads and printing are safe. The handler may run
// on any thread, so the request is a lock-free atomic (async-signal-safe).
std::atomic<int> g_sigint_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);
void on_sigint(int)
{
    g_sigint_pending.store(1, std::memory_order_release);
}

QUORLET_THREAD_CREATE g_thread_create = plat_thread_create;

}  // namespace

// Runs every 100 ms on the soft-interrupt thread. g_soft_isr_stopped makes the exit calls happen
// in one pass only, and needs no atomic because no other thread is meant to touch it.
int kernel_callback(void)
{
    g_startup_ended.store(true);
    if (g_exit_flag.load() && !g_soft_isr_stopped) {
        g_soft_isr_stopped = true;
        hzk_exit();
        led_exit();
        net_debug_exit();
        net_debug_s_exit();
        printf_e907_exit();
    }
    return 0;
}

// Gives up at the first failure and returns that entry's code. Messages go through plain printf
// with a flush because rt_printf itself is set up by the first entry and may be what failed.
int rt_init(void)
{
    for (size_t i = 0; i < sizeof g_rt_init_func / sizeof g_rt_init_func[0]; ++i) {
        int ret = g_rt_init_func[i].func();
        if (ret != 0) {
            rt_err_set(g_rt_init_func[i].err_code, 0);
            std::printf("rt_init err(i=%d,ret=%d)\r\n", static_cast<int>(i), ret);
            std::fflush(stdout);
            return ret;
        }
    }
    return 0;
}

// Goes on after a failing entry so that the rest is still released. Plain printf is used because
// the table shuts rt_printf down before its last entry.
int rt_exit(void)
{
    for (size_t i = 0; i < sizeof g_rt_exit_func / sizeof g_rt_exit_func[0]; ++i) {
        int ret = g_rt_exit_func[i]();
        if (ret != 0) {
            std::printf("rt_exit err(i=%d,ret=%d)\r\n", static_cast<int>(i), ret);
            std::fflush(stdout);
        }
    }
    return 0;
}

// Unlike rt_init, a failing device is recorded and printed but does not stop the table, so the
// terminal comes up with the devices that do work. The result is 0 in either case.
int bsp_init(void)
{
    for (size_t i = 0; i < sizeof g_bsp_init_func / sizeof g_bsp_init_func[0]; ++i) {
        int ret = g_bsp_init_func[i].func();
        if (ret != 0) {
            rt_err_set(g_bsp_init_func[i].err_code, 0);
            rt_printf("bsp_init err(i=%d,ret=%d)\r\n", static_cast<int>(i), ret);
        }
    }
    return 0;
}

int bsp_exit(void)
{
    for (size_t i = 0; i < sizeof g_bsp_exit_func / sizeof g_bsp_exit_func[0]; ++i) {
        int ret = g_bsp_exit_func[i]();
        if (ret != 0) rt_printf("bsp_exit err(i=%d,ret=%d)\r\n", static_cast<int>(i), ret);
    }
    return 0;
}

void quorlet_exit(int)
{
    if (g_exit_flag.load()) return;             // a second SIGINT does nothing
    net_maintain_exit();
    net_debug_exit();   // both port threads read the boot environment, released below
    net_104_exit();
    net_104link_exit();
    // Raised after the network exits and before the wait below: the loops counted in
    // g_threads_left end on nothing else.
    g_exit_flag.store(1, std::memory_order_release);
    // The 1 ms, 50 ms and sync threads leave their loops within one period;
    // the main loop ends on the flag too, before the exit tables release its data.
    while (g_threads_left.load() > 0 || app_main_running()) plat_sleep_us(1000);
    app_exit();
    rt_exit();
    bsp_exit();
    rt_printf("quorlet_exit\n");
}

int quorlet_board_check(void)
{
    if (!plat_on_board()) return 0;
    struct stat st{};
    // A regular file at this path does not count, only a character device. Under a root the
    // function has already returned, so a simulated region is not tested here.
    if (::stat(SHMEM_DEV_PATH, &st) == 0 && S_ISCHR(st.st_mode)) return 0;
    std::fprintf(stderr, "plenwick: PLENWICK_ROOT is not set and %s is no device: this machine is no board, "
                         "nothing is started\n", SHMEM_DEV_PATH);
    return -1;
}

int quorlet_main(void)
{
    // Before anything else: the first step already changes the network.
    if (quorlet_board_check() != 0) return 2;
    if (net_port_check() != 0) return 2;
    // What a power cut left beside the stored files, dealt with while no thread
    // runs that could be writing one: the board's and the runtime's init tables
    // start the timer, watchdog, print and console threads (a console command
    // may start a write at once), and everything after them may list a directory.
    app_drop_temporaries();
    // Must be false before any worker starts, since di_do_adc and cal_thread take true as leave to
    // use the application's data.
    SystemInit_finish_flag.store(false);
    plat_gpio_prepare();            // off the board: the kernel's sysfs GPIO files (nothing on the board)
    {
        const char* words[] = {"/sbin/ifconfig", "eth1", "192.168.2.100", nullptr};
        call_usermodehelper(words[0], const_cast<char**>(words), nullptr, 0);
    }
    bsp_init();
    rt_init();
    app_init();
    adc_init();

    struct Spec {
        void* (*fn)(void*);
        int tab;
        const char* fail;
    };
    const Spec specs[] = {
        {mainloop_soft_isr, TAB_SOFT_ISR, "mainloop_soft_isr thread create failed!\r\n"},
        {app_main_thread, TAB_APP_MAIN, "app_main thread create failed!\r\n"},
        {di_do_adc, TAB_DI_DO_ADC, "di_do_adc thread create failed!\r\n"},
        {cal_thread, TAB_CAL, "cal_thread thread create failed!\r\n"},
    };
    // Stored before the first creation: a thread may fail at the watchdog and lower the count at
    // once, and a later store would wipe that out.
    g_threads_left.store(3);                    // di_do_adc, cal_thread, sync_func
    for (const auto& s : specs) {
        // No name, policy or CPU is asked for here (-1 means any CPU); the threads choose those
        // themselves once they run.
        PLAT_THREAD_ATTR a{nullptr, SCHED_OTHER, 0, -1, false};
        int rc = g_thread_create(&QX_DTU_PTHREAD_TAB[s.tab], &a, s.fn, nullptr);
        if (rc != 0) {
            rt_printf("%s", s.fail);
            rt_printf("ret = %d, err = %s\r\n", rc, std::strerror(rc));
            // Clears the whole table, although threads created before the failing one keep
            // running. The flush follows because the caller ends the process without the normal
            // exit steps.
            std::memset(QX_DTU_PTHREAD_TAB, 0, sizeof QX_DTU_PTHREAD_TAB);
            rt_printf_flush();
            return rc;
        }
    }
    PLAT_THREAD_ATTR a{nullptr, SCHED_OTHER, 0, -1, false};
    int rc = g_thread_create(&sync_tid, &a, sync_func, nullptr);
    if (rc != 0) {
        rt_printf("ret = %d, err = %s\r\n", rc, std::strerror(rc));
        std::memset(&sync_tid, 0, sizeof sync_tid);
        rt_printf_flush();
        return rc;
    }
    plat_thread_set_name("QX_DTU_CALL");
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    // Installed after the threads exist, so a SIGINT during start-up still has its default effect
    // and ends the process.
    sigaction(SIGINT, &sa, nullptr);
    rt_printf("thread create success!\r\n");
    for (;;) {
        // plat_sleep_us finishes its time after an interruption, so a SIGINT is acted on at the
        // end of the current 100 ms sleep, not at once.
        plat_sleep_us(100000);
        if (g_sigint_pending.exchange(0, std::memory_order_acquire)) {
            quorlet_exit(SIGINT);
        }
    }
}

// Takes effect for threads created afterwards, so it has to be called before quorlet_main; a null
// fn restores plat_thread_create.
void quorlet_set_thread_create(QUORLET_THREAD_CREATE fn)
{
    g_thread_create = fn ? fn : plat_thread_create;
}
