// watchdog.cpp — software watchdog items, supervision thread and restarts.
#include "watchdog_priv.h"
#include "plat_clock.h"
#include "plat_cmd.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "rt_time.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int op_add_item(const char* name, int* id, uint32_t period);
int op_remove_item(int id);
int op_feed(int id);
int op_set_period(int id, uint32_t seconds);
uint32_t op_get_period(int id);
int op_start();
int op_stop();
int op_is_start();
int op_record(const char* name);
void op_set_debug(int set);

constexpr int64_t LOCAL_TIME_OFFSET_S = 28800;   // local time of the board: UTC + 8 h

std::atomic<int (*)()> g_take_file{nullptr};
std::atomic<int (*)(uint16_t)> g_send_hb{nullptr};
std::atomic<WDT_EXIT_HOOK> g_exit_hook{nullptr};
std::atomic<uint32_t> g_pass_us{WDT_PASS_US};

// Supervision-thread state. Writer: the supervision pass only.
std::atomic<int> read_flag{0};        // 1 once the co-processor's file offer was handled
std::atomic<uint16_t> hb_count{0};    // heartbeat_A of the packet

// Wakes the sleep between passes when supervision stops.
std::mutex g_sleep_mutex;
// Never destroyed: a process that ends through exit() without watchdog_exit runs
// the static destructors while "watchdog_thread" still waits on this.
std::condition_variable& g_sleep_cv = *new std::condition_variable;
bool g_thread_alive = false;   // guarded by g_sleep_mutex

// Takes the item mutex within 5 s: tries every millisecond, so the wait does not
// depend on the wall clock being set meanwhile.
bool lock_items(std::unique_lock<std::mutex>& lock)
{
    for (int i = 0; i < WDT_MUTEX_TIMEOUT_S * 1000; ++i) {
        if (lock.try_lock()) return true;
        plat_sleep_us(1000);
    }
    return false;
}

bool valid_id(int id) { return id >= 0 && id < WDT_ITEM_MAX; }

void default_exit(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

// Restart: "reboot -f" through the command layer; off the board the command was
// only recorded, so the process ends as the board would.
int restart()
{
    const char* argv[] = {"reboot", "-f", nullptr};
    int rc = plat_cmd_run(argv);
    if (!plat_on_board()) {
        WDT_EXIT_HOOK fn = g_exit_hook.load();
        (fn ? fn : default_exit)(WDT_RESTART_EXIT_STATUS);
    }
    return rc;
}

std::string record_file()
{
    return plat_path_str(WDT_RECORD_DIR) + "/wdt_record_" + ap_watchdog.appName;
}

void* watchdog_thread(void*)
{
    while (op_is_start()) {
        {
            std::unique_lock<std::mutex> lock(g_sleep_mutex);
            g_sleep_cv.wait_for(lock, std::chrono::microseconds(g_pass_us.load()),
                                [] { return ap_watchdog.runing_flag.load() == 0; });
        }
        if (!op_is_start()) break;
        watchdog_supervise_once();
    }
    std::lock_guard<std::mutex> lock(g_sleep_mutex);
    g_thread_alive = false;
    g_sleep_cv.notify_all();
    return nullptr;
}

int op_add_item(const char* name, int* id, uint32_t period)
{
    if (name == nullptr) return -1;
    std::unique_lock<std::mutex> lock(ap_watchdog.mutex, std::defer_lock);
    if (!lock_items(lock)) return -1;
    for (int i = 0; i < WDT_ITEM_MAX; ++i) {
        wdt_item_t& it = ap_watchdog.items[i];
        if (it.used.load(std::memory_order_acquire)) continue;
        std::snprintf(it.name, sizeof it.name, "%s", name);   // cut to the field
        it.feed.store(1, std::memory_order_relaxed);
        it.runing.store(0, std::memory_order_relaxed);
        it.period.store(period, std::memory_order_relaxed);
        it.used.store(1, std::memory_order_release);
        if (id) *id = i;
        rt_printf("WDT add_item i=%d,name= %s \r\n", i, it.name);
        return 0;
    }
    return -1;
}

int op_remove_item(int id)
{
    if (!valid_id(id)) return -1;
    std::unique_lock<std::mutex> lock(ap_watchdog.mutex, std::defer_lock);
    if (!lock_items(lock)) return -1;
    wdt_item_t& it = ap_watchdog.items[id];
    it.used.store(0, std::memory_order_release);
    it.feed.store(1, std::memory_order_relaxed);
    it.runing.store(0, std::memory_order_relaxed);
    return 0;
}

int op_feed(int id)
{
    if (!valid_id(id)) return -1;
    ap_watchdog.items[id].feed.store(1, std::memory_order_relaxed);
    return 0;
}

int op_set_period(int id, uint32_t seconds)
{
    if (!valid_id(id)) return -1;
    ap_watchdog.items[id].period.store(seconds, std::memory_order_relaxed);
    return 0;
}

uint32_t op_get_period(int id)
{
    if (!valid_id(id)) return 0xFFFFFFFFu;
    return ap_watchdog.items[id].period.load(std::memory_order_relaxed);
}

int op_start()
{
    std::lock_guard<std::mutex> lock(g_sleep_mutex);
    if (ap_watchdog.runing_flag.load()) return 0;
    ap_watchdog._debug.store(0);
    ap_watchdog.runing_flag.store(1);
    pthread_t tid;
    PLAT_THREAD_ATTR attr{"watchdog_thread", SCHED_OTHER, 0, -1, true};
    int rc = plat_thread_create(&tid, &attr, watchdog_thread, nullptr);
    if (rc != 0) {
        rt_printf("can not create thread any more: %d\r\n", rc);
        ap_watchdog.runing_flag.store(0);
        return -1;
    }
    g_thread_alive = true;
    return 0;
}

int op_stop()
{
    std::lock_guard<std::mutex> lock(g_sleep_mutex);
    ap_watchdog.runing_flag.store(0);
    g_sleep_cv.notify_all();
    return 0;
}

int op_is_start() { return ap_watchdog.runing_flag.load(); }

int op_record(const char* name)
{
    if (name == nullptr) return -1;
    std::string file = record_file();
    FILE* f = rt_file_fopen(file.c_str(), "a");
    if (f == nullptr) {
        rt_printf("fopen: %s\r\n", std::strerror(errno));
        rt_printf("fopen is error!!!\r\n");
        return -1;
    }
    // Local time of the board: the wall clock + 8 h, as a calendar record.
    struct timespec ts {};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += LOCAL_TIME_OFFSET_S;
    rtc_time_t rtc {};
    char when[32];
    if (timespec_to_rtc(ts, &rtc, 0) == 0) {
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", rtc.year + RTC_YEAR_BASE, rtc.month, rtc.day,
                      rtc.hour, rtc.min, rtc.ms / 1000);
    } else {   // a clock before 2000: the C library's calendar still names the day
        time_t local = ts.tv_sec;
        struct tm tm {};
        gmtime_r(&local, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    }
    char line[WDT_RECORD_LINE_MAX];
    std::snprintf(line, sizeof line, "%s %s fuck you up; \r\n", when, name);
    std::fputs(line, f);
    std::fclose(f);
    return 0;
}

void op_set_debug(int set) { ap_watchdog._debug.store(set); }

// Copies item i's name under the item mutex, so an add racing with the copy
// cannot tear it. False when the item was removed meanwhile.
bool copy_name(int i, char (&name)[WDT_NAME_SIZE])
{
    wdt_item_t& it = ap_watchdog.items[i];
    std::unique_lock<std::mutex> lock(ap_watchdog.mutex, std::defer_lock);
    if (!lock_items(lock)) {
        std::snprintf(name, sizeof name, "item%d", i);
        return true;
    }
    std::memcpy(name, it.name, sizeof name);
    return it.used.load(std::memory_order_relaxed) != 0;
}

}  // namespace

ap_watchdog_t ap_watchdog{op_add_item, op_remove_item, op_feed,   op_set_period, op_get_period,
                          op_start,    op_stop,        op_is_start, op_record,   op_set_debug,
                          {},          {},             {},          {},          {}};

int wdt_id_mainloop = -1;

void watchdog_supervise_once()
{
    if (!read_flag.load()) {
        if (auto fn = g_take_file.load()) read_flag.store(fn() == 1);
    }
    uint16_t hb = static_cast<uint16_t>(hb_count.load() + 1);
    hb_count.store(hb);
    if (auto fn = g_send_hb.load()) fn(hb);

    for (int i = 0; i < WDT_ITEM_MAX; ++i) {
        wdt_item_t& it = ap_watchdog.items[i];
        if (!it.used.load(std::memory_order_acquire)) continue;
        uint32_t run = it.runing.load(std::memory_order_relaxed) + 1;
        it.runing.store(run, std::memory_order_relaxed);
        if (run <= it.period.load(std::memory_order_relaxed)) continue;
        char name[WDT_NAME_SIZE] = {};
        if (it.feed.load(std::memory_order_relaxed) == 1) {
            if (ap_watchdog._debug.load() && copy_name(i, name)) rt_printf("WDT-------%s is Runing.\r\n", name);
        } else if (copy_name(i, name)) {   // an item removed meanwhile is not reported
            ap_watchdog.record(name);
            rt_printf("WDT-------%s is timeout!!!\r\n", name);
            restart();
        }
        it.feed.store(0, std::memory_order_relaxed);
        it.runing.store(0, std::memory_order_relaxed);
    }
}

int CreateNewFolder(const char* path)
{
    if (path == nullptr) return -1;
    std::string p = plat_path_str(path);
    if (DIR* d = ::opendir(p.c_str())) {
        ::closedir(d);
        return 0;
    }
    ::mkdir(p.c_str(), 0775);
    return 0;
}

int watchdog_init()
{
    CreateNewFolder(WDT_RECORD_DIR);
    {
        std::lock_guard<std::mutex> lock(ap_watchdog.mutex);
        for (auto& it : ap_watchdog.items) {
            it.used.store(0);
            it.name[0] = '\0';
            it.feed.store(1);
            it.runing.store(0);
            it.period.store(0);
        }
    }
    ap_watchdog._debug.store(0);
    std::snprintf(ap_watchdog.appName, sizeof ap_watchdog.appName, "%s", "plenwick");
    read_flag.store(0);
    hb_count.store(0);
    ap_watchdog.start();
    return 0;
}

int watchdog_exit()
{
    ap_watchdog.stop();
    // The thread is detached; wait for it to leave its pass (it is woken at once
    // from its sleep, so this waits at most one pass).
    std::unique_lock<std::mutex> lock(g_sleep_mutex);
    g_sleep_cv.wait_for(lock, std::chrono::seconds(WDT_MUTEX_TIMEOUT_S + 2), [] { return !g_thread_alive; });
    return 0;
}

int watchdog_add_item(const char* name, int* id, uint32_t period) { return ap_watchdog.add_item(name, id, period); }
int watchdog_feed(int id) { return ap_watchdog.feed(id); }
int watchdog_remove_item(int id) { return ap_watchdog.remove_item(id); }
void watchdog_feed_mainloop() { ap_watchdog.feed(wdt_id_mainloop); }
void watchdog_feed_mainloop_50s() { ap_watchdog.feed(wdt_id_mainloop); }
int watchdog_feed_protect(int p) { return p; }

int watchdog_reset_cpu(int i)
{
    std::printf("reboot code: %d .\n", i);
    std::fflush(stdout);
    return restart();
}

void watchdog_set_link_hooks(const WDT_LINK_HOOKS* hooks)
{
    g_take_file.store(hooks ? hooks->take_offered_file : nullptr);
    g_send_hb.store(hooks ? hooks->send_heartbeat : nullptr);
}

WDT_EXIT_HOOK watchdog_set_exit_hook(WDT_EXIT_HOOK fn) { return g_exit_hook.exchange(fn); }

void watchdog_set_pass_interval_us(uint32_t us) { g_pass_us.store(us ? us : WDT_PASS_US); }
