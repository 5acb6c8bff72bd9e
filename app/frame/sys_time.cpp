// sys_time.cpp — system time.
#include "sys_time_priv.h"

#include "rtc.h"
#include "plat_clock.h"
#include "plat_cmd.h"
#include "plat_path.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "vurn_shm_app.h"
#include "ustimer.h"

#include <cstdio>
#include <cstring>

int g_rtc_ok = 0;
int g_keep_alive_gps = 0;   // 1 would mean the receiver keeps the time: never here

namespace {
uint32_t g_clk_us0 = 0;                          // origin of the 600 s interval of clk_app
constexpr uint32_t CLK_APP_PERIOD_US = 600u * 1000000u;

// The time packet of the co-processor link carries local time.
int time_packet_write(const struct timespec& ts)
{
    SHM_TS_T p{};
    p.ts.tv_sec = ts.tv_sec;
    p.ts.tv_nsec = ts.tv_nsec;
    return shm_packet_write_retry(SHM_W_TS, &p, sizeof p) > 0 ? 0 : -1;
}

int time_packet_read(struct timespec* ts)
{
    SHM_TS_T p{};
    if (shm_packet_read_retry(SHM_R_TS, sizeof p, &p, sizeof p) <= 0) return -1;
    ts->tv_sec = static_cast<time_t>(p.ts.tv_sec);
    ts->tv_nsec = static_cast<long>(p.ts.tv_nsec);
    return 0;
}

bool plausible(const rtc_time_t& t)
{
    return t.hour <= 23 && t.min <= 59 && t.day >= 1 && t.day <= 31 && t.month >= 1 && t.month <= 12;
}

// "date -s", "hwclock -w", "sync": 0 when all three succeeded. Off the board
// the command layer only records the first two, so the platform's wall clock
// takes the time itself (`ts`: local time, the wall clock plus 8 h), to the
// millisecond.
int set_kernel_clocks(const rtc_time_t& t, const struct timespec& ts, char* date_arg, size_t size)
{
    if (!plat_on_board()) {
        struct timespec wall = ts;
        wall.tv_sec -= SYS_LOCAL_OFFSET_S;
        plat_clock_set_realtime(&wall);
    }
    std::snprintf(date_arg, size, "%04d-%02d-%02d %02d:%02d:%02d", t.year + 2000, t.month, t.day, t.hour, t.min,
                  t.ms / 1000);
    const char* date[] = {"date", "-s", date_arg, nullptr};
    const char* hw[] = {"hwclock", "-w", nullptr};
    const char* sync[] = {"sync", nullptr};
    int rc = plat_cmd_run(date);
    rc |= plat_cmd_run(hw);
    rc |= plat_cmd_run(sync);
    return rc;
}
}  // namespace

void sys_time_get(rtc_time_t* p)
{
    if (p == nullptr) return;
    struct timespec ts {};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += SYS_LOCAL_OFFSET_S;
    timespec_to_rtc(ts, p, 1);
}

int sys_time_set(rtc_time_t* pct)
{
    struct timespec ts {};
    if (pct == nullptr || rtc_to_timespec(pct, &ts) != 0) return -1;
    // The co-processor's clock goes first, so it follows even when the Linux clock cannot be set.
    int rc = time_packet_write(ts);
    mb_notice_time_update();
    char date_arg[40];
    if (set_kernel_clocks(*pct, ts, date_arg, sizeof date_arg) != 0) rc = -1;
    rt_printf("设置系统时间: date -s '%s'\n", date_arg);
    return rc == 0 ? 0 : -1;
}

int sys_time_set_rmt(rtc_time_t* pct)
{
    return sys_time_set(pct);
}

int sys_time_set_kernal(rtc_time_t* pct)
{
    struct timespec ts {};
    if (pct == nullptr || rtc_to_timespec(pct, &ts) != 0) return -1;
    char date_arg[40];
    int rc = set_kernel_clocks(*pct, ts, date_arg, sizeof date_arg);
    std::printf("设置系统时间: date -s '%s'\n", date_arg);
    return rc == 0 ? 0 : -1;
}

void sys_time_check(void)
{
    if (g_rtc_ok >= 0) return;
    struct timespec ts {};
    if (time_packet_read(&ts) != 0) return;
    g_rtc_ok = 0;
    rtc_time_t t {};
    timespec_to_rtc(ts, &t, 0);
    if (!plausible(t)) {
        rt_printf("app read rtc data error.");
        return;
    }
    sys_time_set_kernal(&t);
    rt_printf("app read rtc succeed.");
}

// The local time that clk_app writes to the hardware clock: the system clock
// + GPS_LOCAL_OFFSET_S, to the microsecond; -1 without `ts`.
int gps_get_time(struct timespec* ts)
{
    if (!ts) return -1;
    plat_clock_gettime(CLOCK_REALTIME, ts);
    ts->tv_sec += GPS_LOCAL_OFFSET_S;
    ts->tv_nsec = ts->tv_nsec / 1000 * 1000;   // microsecond resolution
    return 0;
}

void clk_app(void)
{
    if (!ustimer_delay_origin2(&g_clk_us0, CLK_APP_PERIOD_US)) return;
    rtc_time_t t {};
    struct timespec ts {};
    gps_get_time(&ts);              // local time
    if (timespec_to_rtc(ts, &t, 1) != 0) {
        rt_printf("clk_app:timespec_to_rtc err.\r\n");
        return;
    }
    if (rtc_time_write(&t) != 0) {
        rt_printf("clk_app:rtc_time_write err.\r\n");
        return;
    }
    rt_err_clr(ERR_RTC, 0);
}

rtc_time_t* sys_time_change(rtc_time_t* p)
{
    if (p == nullptr) return p;
    if (++p->min <= 59) return p;
    p->min = 0;
    if (++p->hour <= 23) return p;
    p->hour = 0;
    int last = 31;
    if (p->month == 4 || p->month == 6 || p->month == 9 || p->month == 11) last = 30;
    else if (p->month == 2) last = (p->year % 4 == 0) ? 29 : 28;
    if (++p->day <= last) return p;
    p->day = 1;
    if (++p->month <= 12) return p;
    p->month = 1;
    p->year += 1;
    return p;
}

void sys_time_init_zero(rtc_time_t* p)
{
    if (p == nullptr) return;
    p->year = 8;
    p->month = 8;
    p->day = 8;
    p->hour = 8;
    p->min = 8;
    p->ms = 8000;
}

void sys_time_init(void)
{
    if (g_keep_alive_gps) return;
    for (int i = 0; i < 101; ++i) {
        struct timespec ts {};
        if (time_packet_read(&ts) == 0) {
            rtc_time_t t {};
            timespec_to_rtc(ts, &t, 0);
            if (plausible(t)) {
                sys_time_set_kernal(&t);
                return;
            }
            break;
        }
        struct timespec d {0, 100000000};
        nanosleep(&d, nullptr);
    }
    rt_err_set(ERR_RTC, 0);
    g_rtc_ok = -1;
}
