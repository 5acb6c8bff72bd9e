// bat.cpp — battery activation (see header).
#include "bat_priv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "main_state.h"
#include "plat_clock.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_do.h"
#include "sw_obj.h"
#include "sys_time.h"

bat g_bat;
BATT_MANA g_batt_mana;
uint32_t g_switch_do = 0;
int (*g_bat_sw_do_pub)(int, int) = sw_do_pub;

namespace {

constexpr int DO_BAT_START = 0;   // station output "电池活化"
constexpr int DO_BAT_STOP = 1;    // station output "活化退出"
constexpr int PUB_DC1 = 20;       // station value "直流电压1", Q16 volts
constexpr int64_t VOLTLESS_US = 5000000;

BATT_MANA& M = g_batt_mana;

uint32_t now_local()
{
    struct timespec ts {};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    return uint32_t(int64_t(ts.tv_sec) + SYS_LOCAL_OFFSET_S);
}
int64_t now_us() { return plat_clock_monotonic_ns() / 1000; }

rtc_time_t rtc_now()
{
    rtc_time_t t{};
    sys_time_get(&t);
    return t;
}

long slot_pos(int i) { return BAT_HEAD_LEN + long(i) * BAT_RCD_LEN; }

bool write_at(int fd, const void* p, size_t n, long pos)
{
    return rt_file_write(fd, p, n, &pos) == int(n);
}

// A fresh file image: the head, slot 0 free, slots 1..100 zero.
std::vector<uint8_t> new_image(const bathh_head& h)
{
    std::vector<uint8_t> img(BAT_FILE_LEN, 0);
    std::memcpy(img.data(), &h, sizeof h);
    std::memset(img.data() + BAT_HEAD_LEN, BAT_SLOT_FREE, BAT_RCD_LEN);
    return img;
}

bathh_head default_head()
{
    bathh_head h{};
    h.signature = BAT_RCD_SIGNATURE;
    h.version = BAT_RCD_VERSION;
    h.addr = BAT_HEAD_LEN;
    h.num = BAT_RCD_NUM;
    return h;
}

// Renews the record file, then opens it for the record updates. The image is
// written whole under a fresh name beside the file, synced and renamed over
// what stood there (a file the loader refused, a link): a cut leaves that entry
// or the whole new image, never a torn one, and a link is never written
// through. An image that cannot be written leaves no file to record into: the
// activations run as usual, without records, until a start renews it. 0, or -2
// (no record file).
int create_file()
{
    M.head = default_head();
    const std::vector<uint8_t> img = new_image(M.head);
    if (rt_file_write_new(BAT_RCD_FILE, img.data(), img.size(), 0644) != 0) return -2;
    M.fd = rt_file_open(BAT_RCD_FILE, O_RDWR, 0);
    return M.fd < 0 ? -2 : 0;
}

void fill_half(bathh_rcd& h)
{
    h = bathh_rcd{};
    h.timemark = rtc_now();
    h.stu[0] = uint8_t(M.hhstatus != 0);
    h.stu[1] = uint8_t(M.poweroff != 0);
    h.stu[2] = uint8_t(M.powerabn != 0);
    h.stu[3] = uint8_t(M.voltless != 0);
    h.stu[4] = uint8_t(M.switchstatus != 0);
    h.stu[5] = uint8_t(M.chargeok != 0);
    h.hh[0] = M.hattvol;
    h.hh[1] = 0.0f;
}

void write_start(int type)
{
    M.rcd = bathh_data{};
    M.rcd.hhtype = uint8_t(type);
    fill_half(M.rcd.hhrcd[0]);
    M.start_written = 1;
}

void write_end(int type)
{
    M.rcd.hhtype = uint8_t(type);
    fill_half(M.rcd.hhrcd[1]);
    M.rcd.bat_ah_cur = M.hhhour;
    if (type == BAT_HH_NORMAL) {
        M.head.bat_ah_old[1] = M.head.bat_ah_old[0];
        M.head.bat_ah_old[0] = M.hhhour;
    }
    M.start_written = 0;
    const int old = M.index;
    M.index = (M.index + 1) % BAT_RCD_NUM;
    if (M.fd < 0) return;
    uint8_t freed[BAT_RCD_LEN];
    std::memset(freed, BAT_SLOT_FREE, sizeof freed);
    if (write_at(M.fd, freed, sizeof freed, slot_pos(M.index)) && write_at(M.fd, &M.rcd, sizeof M.rcd, slot_pos(old)) &&
        write_at(M.fd, &M.head, sizeof M.head, 0))
        M.rcd = bathh_data{};
}

int pub_do(int index)
{
    return g_bat_sw_do_pub ? g_bat_sw_do_pub(index, 1) : -1;
}

// A start commanded by this terminal (schedule or follow-up): event 1239.
bool auto_start()
{
    if (pub_do(DO_BAT_START) != 0) return false;
    soe_record_opt(EV_BAT_AUTOACTIVE, 1);
    M.hhstart_from = 1;
    return true;
}

void schedule()
{
    const uint32_t I = tRunPara.dTBatInterval;
    if (I == 0) {
        g_bat.begin_flag = 0;
        return;
    }
    g_bat.ts = now_local();
    if (!g_bat.begin_flag) {
        if (int32_t(g_bat.ts - g_bat.ts_bg_set) < 0) return;
        const uint32_t k = (g_bat.ts - g_bat.ts_bg_set) / I;
        // The latest scheduled instant (one missed before start is not made up);
        // inside the first interval the first activation is due at once.
        g_bat.ts_bg = k == 0 ? g_bat.ts_bg_set - I : g_bat.ts_bg_set + k * I;
        g_bat.begin_flag = 1;
    }
    // Signed: a clock set back does not make an interval look elapsed.
    if (int64_t(g_bat.ts) - int64_t(g_bat.ts_bg) >= int64_t(I)) {
        auto_start();
        g_bat.ts_bg = g_bat.ts;
    }
}

void read_inputs()
{
    M.poweroff = run_stu_get(g_run_stu.dcjlsd) != 0;
    M.powerabn = run_stu_get(g_run_stu.dcdygz) != 0;
    M.switchstatus = g_switch_do != 0;
    M.hhstatus = run_stu_get(g_run_stu.dchh) != 0;
    M.voltless = run_stu_get(g_run_stu.dcqy) != 0;
    const double v = double(__atomic_load_n(&g_sw_pub.ac_in[PUB_DC1], __ATOMIC_RELAXED)) / 65536.0;
    // Whole volts, rounded half away from zero.
    M.hattvol = float(long(v < 0 ? v - 0.5 : v + 0.5));
    const TSET* s = runset_acquire();
    M.chargeoktime = s ? uint32_t(double(s->bat_chargeok_time) * 3600.0 + 0.5) : 1800;
    if (s) runset_release(s);
}

void running(const char* begin_text, const char* done_text, bool fault)
{
    if (fault) {
        M.stu = 4;
        return;
    }
    if (M.hhstatus) {
        if (!M.hhon) {
            M.hhon = 1;
            rt_printf("%s", begin_text);
            M.hqtime = now_local();
        } else {
            M.hhexitts = now_local();
            M.hhhour = float(double(M.hhexitts - M.hqtime) / 3600.0);
        }
    } else if (M.hhon) {
        int type = M.hhtype;
        if (M.hhquit_from == 1) {
            type = M.hhtype = BAT_HH_QUIT;
            M.hhquit_from = 0;
            M.head.bat_ah_old[0] = M.head.bat_ah_old[1] = 0.0f;
        }
        write_end(type);
        rt_printf("本次活化总消耗时间:%2.2fh\r\n", double(M.hhhour));
        M.hhon = 0;
        M.chargeok = 0;
        rt_printf("%s", done_text);
        M.stu = 0;
    }
}

void state_machine()
{
    const bool fault = M.poweroff || M.powerabn || M.switchstatus;
    switch (M.stu) {
    case 0: {
        if (fault) {
            M.stu = 4;
            break;
        }
        M.poweron = now_local();
        M.poweronhour = float(double(int64_t(M.poweron) - int64_t(M.powerontime)) / 3600.0);
        if (M.batvolold < M.hattvol * 0.98f) {
            M.chargeok = 0;
            M.chargeokdly = g_tick_secs;
            M.batvolold = M.hattvol;
        } else if (!M.chargeok) {
            M.batvolold = M.hattvol;
            if (g_tick_secs - M.chargeokdly >= M.chargeoktime) {
                M.chargeok = 1;
                rt_printf("电池充满\r\n");
            }
        }
        if (M.chargeok || M.poweronhour > 24.0f) M.poweron_flag = 1;
        if (M.poweron_flag && M.hhstatus) {
            if (M.hhstart_from != 1) {
                M.hhstart_from = 0;
                M.head.bat_ah_old[0] = M.head.bat_ah_old[1] = 0.0f;
            }
            M.hhtype = M.chargeok ? BAT_HH_NORMAL : BAT_HH_UNDER;
            write_start(M.hhtype);
            M.batvolold = 0.0f;
            M.stu = 1;
        }
        break;
    }
    case 1:
        if (M.voltless) {
            if (!M.voltless_timing) {
                M.voltless_timing = 1;
                M.voltlessdly = now_us();
            } else if (now_us() - M.voltlessdly > VOLTLESS_US) {
                rt_printf("电池欠压\r\n");
                M.chargeok = 0;
                M.voltlessdly = now_us();
            }
        }
        if (!M.chargeok) {
            rt_printf("欠量活化\r\n");
            M.stu = 3;
        } else {
            M.stu = 2;
        }
        break;
    case 2: running("正常活化开始\r\n", "正常活化完成\r\n", fault); break;
    case 3: running("欠量活化开始\r\n", "欠量活化完成\r\n", fault); break;
    case 4:
        // One stop command (retried until the output takes it) and one aborted
        // record (when its start was recorded) per activation.
        if (M.hhstatus) {
            if (!M.quit_done && pub_do(DO_BAT_STOP) == 0) {
                M.quit_done = 1;
                M.hhquit_from = 1;
            }
            if (M.start_written) write_end(BAT_HH_ABORT);
            M.hhon = 0;
            M.chargeok = 0;
            M.hqtime = 0;
        }
        if (!fault) {
            M.stu = 0;
            M.quit_done = 0;
            // The abort's own stop is not a stop by hand of a later activation.
            M.hhquit_from = 0;
        }
        break;
    default: M.stu = 0; break;
    }
}

void judge()
{
    const float a0 = M.head.bat_ah_old[0], a1 = M.head.bat_ah_old[1], al = tRunPara.bat_alarm;
    M.bat_ok = (a0 > 0 && a0 < al && a1 > 0 && a1 < al) ? 0 : 1;
}

// A short latest duration after a good one: one more activation, once for this
// pair of durations and only between activations; with the schedule on, at the
// schedule's time of day (its hour and minute).
void follow_up()
{
    const float a0 = M.head.bat_ah_old[0], a1 = M.head.bat_ah_old[1], al = tRunPara.bat_alarm;
    if (!(a0 > 0 && a0 < al && a1 >= al) || M.stu != 0) return;
    if (M.follow_done && M.follow_pair[0] == a0 && M.follow_pair[1] == a1) return;
    if (tRunPara.dTBatInterval != 0) {
        struct timespec ts {};
        ts.tv_sec = time_t(g_bat.ts_bg_set);
        rtc_time_t at{};
        timespec_to_rtchms(ts, &at, 0);
        const rtc_time_t now = rtc_now();
        if (now.hour != at.hour || now.min != at.min) return;
    }
    if (!auto_start()) return;
    M.follow_done = 1;
    M.follow_pair[0] = a0;
    M.follow_pair[1] = a1;
}

const char* kind_text(int t)
{
    switch (t) {
    case 1: return "正常活化,";
    case 2: return "欠量活化,";
    case 3: return "中断活化,";
    default: return "退出活化,";
    }
}

void csv_half(std::string& s, const bathh_rcd& h)
{
    char b[96];
    const rtc_time_t& t = h.timemark;
    std::snprintf(b, sizeof b, "%04d-%02d-%02d_%02d:%02d:%02d-%03d,", t.year + RTC_YEAR_BASE, t.month, t.day, t.hour,
                  t.min, t.ms / 1000, t.ms % 1000);
    s += b;
    for (int k = 0; k < 4; ++k) s += h.stu[k] ? "合," : "分,";
    s += h.stu[4] ? "有," : "无,";
    s += h.stu[5] ? "已充满," : "未充满,";
    std::snprintf(b, sizeof b, "%4.3f,%4.3f,", double(h.hh[0]), double(h.hh[1]));
    s += b;
}

}  // namespace

int bat_load_file(void)
{
    M.fd = rt_file_open(BAT_RCD_FILE, O_RDWR, 0);
    if (M.fd < 0) return -1;
    auto fail = [](int r) {
        rt_file_close(M.fd, 0);
        M.fd = -1;
        return r;
    };
    const int size = rt_file_getfile_size(M.fd);
    if (size <= 0) return fail(-11);
    bathh_head h{};
    long pos = 0;
    if (rt_file_read(M.fd, &h, sizeof h, &pos) != int(sizeof h)) return fail(-3);
    if (h.signature != BAT_RCD_SIGNATURE) return fail(-4);
    // Only the layout this terminal writes is taken: 101 slots from offset 64.
    if (h.num != BAT_RCD_NUM || h.addr != BAT_HEAD_LEN) return fail(-5);
    if (size < BAT_FILE_LEN) return fail(-5);
    std::vector<uint8_t> slots(size_t(BAT_RCD_NUM) * BAT_RCD_LEN);
    pos = BAT_HEAD_LEN;
    if (rt_file_read(M.fd, slots.data(), slots.size(), &pos) != int(slots.size())) return fail(-3);
    M.head = h;
    M.index = 0;
    for (int i = 0; i < BAT_RCD_NUM; ++i)
        if (slots[size_t(i) * BAT_RCD_LEN + offsetof(bathh_data, hhtype)] == BAT_SLOT_FREE) {
            M.index = i;
            break;
        }
    return 0;
}

int bat_init(void)
{
    if (M.fd >= 0) rt_file_close(M.fd, 0);
    M = BATT_MANA{};
    M.powerontime = now_local();
    M.len = BAT_RCD_LEN;
    M.rcd_num = BAT_RCD_NUM;
    M.bat_ok = 1;
    const int r = bat_load_file();
    if (r == 0) return 0;
    rt_printf("iret = %d\r\n", r);
    const int ret = create_file();
    if (ret == -2) {
        rt_printf("%s open error!\r\n", BAT_RCD_FILE);
        return -2;
    }
    M.index = 0;
    rt_file_del(BAT_CSV_FILE);   // the export of the records just discarded
    rt_printf("初始化电池活化记录文件, ret = %d\r\n", ret);
    return 0;
}

int bat_exit(void)
{
    if (M.fd >= 0) rt_file_close(M.fd, 0);
    M.fd = -1;
    return 0;
}

int bat_proc(void)
{
    schedule();
    read_inputs();
    state_machine();
    judge();
    follow_up();
    return 0;
}

int bat_begin_time(void)
{
    g_bat = bat{};
    g_bat.ts_bg_set = tRunPara.dTBatBegin;
    return 0;
}

int bat_active(void)
{
    if (pub_do(DO_BAT_START) != 0) {
        rt_printf("电池活化启动失败\r\n");
        return -1;
    }
    soe_record_opt(EV_BAT_HANDACTIVE, 1);
    M.hhstart_from = 1;
    return 0;
}

int bat_act_off(void)
{
    pub_do(DO_BAT_STOP);
    M.hhquit_from = 1;
    return 0;
}

void bat_set_sw_status(uint32_t value) { g_switch_do = value; }
uint32_t bat_get_sw_status(void) { return g_switch_do; }

int bat_create_csv(void)
{
    std::vector<uint8_t> slots(size_t(BAT_RCD_NUM) * BAT_RCD_LEN);
    long pos = BAT_HEAD_LEN;
    if (M.fd < 0 || rt_file_read(M.fd, slots.data(), slots.size(), &pos) != int(slots.size())) return -2;
    std::string s;
    char b[128];
    std::snprintf(b, sizeof b, "%s,电池活化记录文件,\r\n", "PL-KRVA");
    s += b;
    s += "上次有效容量,本次有效容量,电池是否正常\r\n";
    std::snprintf(b, sizeof b, "%4.3f,%4.3f,", double(M.head.bat_ah_old[1]), double(M.head.bat_ah_old[0]));
    s += b;
    s += M.bat_ok ? "正常,\r\n" : "异常,\r\n";
    s += "活化类型,活化起始时间,电池活化,电源失电,电源故障,电池欠压,开关控制,电池充满,起始电压,起始电流,"
         "活化结束时间,电池活化,电源失电,电源故障,电池欠压,开关控制,电池充满,结束电压,结束电流,告警阀值,活化时长\r\n";
    for (int k = 1; k <= BAT_RCD_NUM; ++k) {
        const int i = (M.index + k) % BAT_RCD_NUM;
        bathh_data d;
        std::memcpy(&d, slots.data() + size_t(i) * BAT_RCD_LEN, sizeof d);
        if (d.hhtype < 1 || d.hhtype > 4) continue;
        s += kind_text(d.hhtype);
        csv_half(s, d.hhrcd[0]);
        csv_half(s, d.hhrcd[1]);
        std::snprintf(b, sizeof b, "%4.3f,%4.3f,\r\n", double(tRunPara.bat_alarm), double(d.bat_ah_cur));
        s += b;
    }
    // Replaced whole: a reader of the export finds the previous one or this one.
    if (rt_file_write_new(BAT_CSV_FILE, s.data(), s.size(), 0644) != 0) {
        rt_file_write_failed(BAT_CSV_FILE, errno);
        return -3;
    }
    rt_printf("电池活化文件生成成功\r\n");
    return 0;
}
