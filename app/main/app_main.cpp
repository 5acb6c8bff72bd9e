// app_main.cpp — application init/exit tables, SystemInit and the 100 ms main loop.
#include "app_main_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_stat.h"

#include "adc.h"
#include "bsp_ustimer.h"
#include "dcfactor.h"
#include "equ.h"
#include "factor.h"
#include "brd_chan.h"
#include "pit.h"
#include "run_para.h"
#include "rt_format.h"
#include "set_file.h"
#include "soe.h"
#include "soe_save.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "hmi_menu_cfg.h"
#include "maintain.h"
#include "pda.h"
#include "iec104.h"
#include "lcd_comm.h"
#include "led.h"
#include "iec_comm.h"
#include "iec_fixed.h"
#include "net_104.h"
#include "net_inet.h"
#include "pit_5ms_priv.h"
#include "plat_cmd.h"
#include "plat_thread.h"
#include "printf_e907.h"
#include "plc.h"
#include "fa.h"
#include "fa_goose.h"
#include "bat.h"
#include "protect_rec.h"
#include "relay_init.h"
#include "hs_file.h"
#include "hs_log.h"
#include "hf_dir.h"
#include "rcd.h"
#include "rcd.h"
#include "rt_console.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "rt_run.h"
#include "rt_stat.h"
#include "set_store.h"
#include "run_set.h"
#include "sw_obj.h"
#include "sys_time.h"
#include "ustimer.h"
#include "watchdog.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace {
std::atomic<bool> g_loop_running{false};   // writer: main-loop thread
uint64_t g_second_mark = 0;                 // microseconds; main-loop thread only

constexpr const char* APP_PROGRAM_FILE = "/app/plenwick";
constexpr uint32_t APP_LOOP_US = 100000;

const char* const STAT_NAMES[8] = {"主循环", "5ms_2", "5ms_3", "测量计算1",
                                   "测量计算2", "SOE保存", "临时测试", "主循环间隔"};

// Every directory the terminal's whole-file writes, copies, moves and creating
// opens land in (each keeps its temporary beside its file until it renames it
// into place, and a power cut leaves it there), and the directories a master
// lists: the configuration, settings and received files ("/tmp/", "/app/",
// "/app/data/", the IEC 61850 files), the secrets, the watchdog's record, the
// recordings (made in "/tmp/", moved into "/app/COMTRADE/" or, in field mode,
// "/app/data/data/"), the history files and lists.
const char* const APP_TEMP_DIRS[] = {
    "/tmp/",           "/app/",            "/app/data/",          "/app/IEC61850/cfg/",
    "/app/data/secret/", "/app/data/wdt_record/", "/app/COMTRADE/", "/app/data/data/",
    "/app/HISTORY/",   "/app/HISTORY/SOE/", "/app/HISTORY/CO/",   "/app/HISTORY/EXV/",
    "/app/HISTORY/FIXPT/", "/app/HISTORY/FRZ/", "/app/HISTORY/FLOWREV/", "/app/HISTORY/ULOG/",
    "/app/HIS_DB_INFO/",
};
}  // namespace

int app_drop_temporaries(void)
{
    int dropped = 0, placed = 0;
    for (const char* d : APP_TEMP_DIRS) {
        int in_place = 0;
        const int n = rt_file_drop_temps(d, hf_written_name, &in_place);
        if (n > 0) dropped += n;
        placed += in_place;
    }
    dropped += hs_drop_temporaries();   // the history rebuilds' temporaries of earlier builds
    if (placed > 0) rt_printf("启动: 断电中断的移动归位文件%d个\r\n", placed);
    if (dropped > 0) rt_printf("启动: 删除断电遗留的临时文件%d个\r\n", dropped);
    return dropped;
}

std::atomic<bool> SystemInit_finish_flag{false};

app_init_t g_app_init_func[APP_INIT_NUM] = {
    {Get_Code_CRC, "Get_Code_CRC", 1},
    {tbl_create_rsc, "tbl_create_rsc", 31},
    {equ_init, "equ_init", 21},
    {equ_init_later, "equ_init_later", 21},
    {pit_init, "pit_init", 20},
    {factor_init, "factor_init", 15},
    {dcfactor_init, "dcfactor_init", 16},
    {sw_init, "sw_init", 17},
    {hf_init, "hf_init", 19},
    {rcd_init, "rcd_init", 18},
    {set_create_desc_file, "set_create_desc_file", 28},
    {tbl_init, "tbl_init", 32},
    {plc_init, "plc_init", 33},
    {bat_init, "bat_init", 39},
};

static int (*const g_app_exit_func[])(void) = {
    bat_exit, plc_exit, tbl_exit, rcd_exit, hf_exit, sw_exit, factor_exit,
    dcfactor_exit, pit_exit, adc_exit, equ_exit, FA_exit, led_exit, mainimage_exit,
};

int app_init(void)
{
    for (int i = 0; i < APP_INIT_NUM; ++i) {
        int ret = g_app_init_func[i].func();
        if (ret != 0) {
            rt_err_set(static_cast<int>(g_app_init_func[i].err_code), 0);
            rt_printf("%s err(i=%d,ret=%d)\r\n", g_app_init_func[i].init_name, i, ret);
        }
    }
    return 0;
}

int app_exit(void)
{
    int n = static_cast<int>(sizeof g_app_exit_func / sizeof g_app_exit_func[0]);
    for (int i = 0; i < n; ++i) {
        int ret = g_app_exit_func[i]();
        if (ret != 0) rt_printf("app_exit err(i=%d,ret=%d)\r\n", i, ret);
    }
    return 0;
}

int Get_Code_CRC(void)
{
    int fd = rt_file_open(APP_PROGRAM_FILE, O_RDONLY, 0);
    if (fd < 0) {
        rt_printf("check_file:内核模块文件不能打开(%s)!\n", APP_PROGRAM_FILE);
        m_CodeCrc = 0;
        return -1;
    }
    int size = rt_file_getfile_size(fd);
    // The CRC covers all but the two trailer bytes: a file shorter than its
    // trailer has nothing to cover.
    if (size < 2) {
        rt_file_close(fd, 0);
        return -11;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (buf == nullptr) {
        rt_file_close(fd, 0);
        m_CodeCrc = 0;
        return -2;
    }
    int got = rt_file_read(fd, buf, static_cast<size_t>(size), nullptr);
    rt_file_close(fd, 0);
    m_CodeCrc = got == size ? CrcStr(buf, size - 2) : 0;
    std::free(buf);
    return 0;
}

void bkpt_isr(void)
{
    rt_printf("x\r\n");
}

void SystemInit(void)
{
    dTCounter.store(0);
    protect_init();
    m_runsection = 0;
    // The first settings build initialises the history, whose files carry the
    // terminal ID and the device model of the fixed information: build that first
    // (the running parameters build it again for the channels' protocols).
    iec_init_fixedset();
    MakeRunSet(1);
    MakeRunPara(1, 1);
    bRunSetModify = 0;
    if (set_create_data_file() != 0) rt_err_set(29, 0);
    sw_ext_init();
    soe_init();
    soe_record_opt(1215, 0);
    bMaintain = 0;
    bMaintain_test = 0;
    MainTain_Init();
    run_status_init();
    rmt_key_init();
    ProtectRelayInit();
    net_debug_s_init();
    if (get_mt_port_proc() == 1) {
        net_maintain_init();
        net_debug_init();
    }
    // The masters reach settings by parameter id from their first frame on.
    mmd_menu_cfg_init();
    net_104_init();
    net_104link_init();
    led_init();
    PDA_Comm_Init();
    filelist_createfile();
    FA_Init();
    lcdcomm_init();
    ReadUqua();
    fa_g_init();
}

void app_second_tick(uint64_t us0)
{
    if (us0 <= g_second_mark + 1000000) return;
    g_tick_secs += 1;
    g_second_mark += 1000000;      // at most one second per pass; lost ones are caught up
    if (g_restart_count != 0 && --g_restart_count == 0) {
        rt_printf("装置重启\r\n");
        watchdog_reset_cpu(2);
    }
}

void app_second_mark_set(uint64_t us)
{
    g_second_mark = us;
}

bool app_main_running(void)
{
    return g_loop_running.load(std::memory_order_acquire);
}

int app_main(void*)
{
    g_loop_running.store(true, std::memory_order_release);
    SystemInit();
    SystemInit_finish_flag.store(true, std::memory_order_release);
    printf_e907_init();
    _rcd_get_waveno();
    app_stat_init();                // the console's statistics reset covers the application's records
    dt_cmd_rt_reset();
    for (int i = 0; i < 8; ++i) {
        g_stat_other[i].name.store(STAT_NAMES[i]);
        rt_stat_reset(&g_stat_other[i]);
    }

    char line[200];
    rt::snprintf(line, sizeof line, "上电完成。校验CRC:程序0x%04x, 资源表0x%04x, 板卡资源0x%04x, 通道配置0x%04x, 点表0x%04x。",
                 m_CodeCrc, g_crc_rsc, g_crc_brd_res, g_crc_equ_cfg, g_crc_rectable);
    log_str_time(0, line, 0, 0);
    rt::snprintf(line, sizeof line,
                 "Device is powered on,crc:code=0x%04x,rsc=0x%04x,brd_res=0x%04x,equ_cfg=0x%04x,rectable=0x%04x",
                 m_CodeCrc, g_crc_rsc, g_crc_brd_res, g_crc_equ_cfg, g_crc_rectable);
    load_hs_log_rcd(1, 1, nullptr, line, 1);

    if (get_mt_port_proc() != 1) close_inet_port();
    rt_file_touch_dir("/tmp");      // "touch /tmp/*", without a shell to expand the pattern
    plat_thread_set_name("app_main_loop");
    rt_printf("Thread created successfully: %s, PID: %d LWP: %ld\r\n", "app_main_loop", ::getpid(),
              static_cast<long>(::syscall(SYS_gettid)));
    rt_printf("主循环启动...\r\n");
    if (watchdog_add_item("mainloop", &wdt_id_mainloop, 60) != 0) {
        rt_printf("can not add mainloop task to wdt\r");
        g_loop_running.store(false, std::memory_order_release);
        return -1;
    }
    g_second_mark = bsp_ustimer_get_origin();

    while (!quorlet_is_exit()) {
        uint64_t us0 = bsp_ustimer_get_origin();
        plat_sleep_us(APP_LOOP_US);
        if (quorlet_is_exit()) break;
        app_second_tick(us0);
        sys_time_check();
        rt_err_app();
        soe_save_store();
        IECCommTask();
        Maintain_Applay();
        net_debug_app();
        // The network instances send only what the store has saved: events
        // recorded since the pass's first save (while the serial channels and
        // the tools were served) are saved now, so they leave in this pass and
        // not one pass later.
        soe_save_store();
        IEC104_Ether_App();
        // The stored events' text-log lines, in order, after the send: the
        // logs' disk flush no longer holds the events back.
        soe_save_log();
        FA_status_write();
        sec_app();
        clk_app();
        AppPolling();
        create_set_file();
        watchdog_feed_mainloop();

        uint64_t d = bsp_ustimer_get_duration(us0);
        rt_stat_update(&g_stat_other[0], d);
        rt_stat_update(&g_stat_other[7], bsp_ustimer_get_duration(us0));
    }
    watchdog_remove_item(wdt_id_mainloop);
    g_loop_running.store(false, std::memory_order_release);
    return 0;
}
