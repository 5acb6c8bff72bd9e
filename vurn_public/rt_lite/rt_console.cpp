// rt_console.cpp — console command shell and statistics commands (see rt_console.h).
#include "rt_console_priv.h"

#include "pit_stat.h"
#include "plat_thread.h"
#include "rt_fifo.h"
#include "rt_hooks.h"
#include "rt_printf.h"
#include "rt_stat_priv.h"
#include "rt_time.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Turns console bytes into command lines and runs them, printing results through rt_printf. Bytes
// arrive from rt_console_input or from the shell thread reading the receive FIFO; both feed
// console_char, which keeps the line and escape state between calls. A line end saves the line for
// recall, splits it in place and calls the matching gCmd handler in the same thread, so handlers
// take their arguments from gCmdArg and gCmdArgCount. The statistics commands print or reset
// timing records, and the memory command goes through kernel-checked copies.
constexpr char ESC = 27;
constexpr const char* CLEAR_TO_END = "\x1b[K";
constexpr const char* CLEAR_SCREEN = "\x1b[2J";
constexpr const char* MEM_USAGE = "mem [-r addr |-w addr value] [-t4 number|-t2 number|-t1 number] -h\r\n";

// The "can" command: the CAN driver's report (rt_hooks.h).
int dt_cmd_can() { return g_rt_hooks.can_stat != nullptr ? g_rt_hooks.can_stat() : 0; }

uint8_t g_console_buf_rx[RT_CONSOLE_FIFO_SIZE];
uint8_t g_console_buf_tx[RT_CONSOLE_FIFO_SIZE];
// The receive FIFO has no producer anywhere in the system (see the header).
rt_fifo g_console_fifo_rx;
// Filled by rt_console_write only while g_console_dev_write is non-zero; otherwise that output
// goes straight to rt_printf.
rt_fifo g_console_fifo_tx;

// Kept across calls, so a sequence split over two rt_console_input buffers is still recognised.
bool g_esc_active = false;       // inside an ESC sequence
char g_esc_buf[16];
int g_esc_count = 0;
bool g_input_from_net = false;   // the line being run came from a network peer

// Local time of the last statistics reset (0 until the first); written by the reset
// command, read by the report, which may run on other threads.
std::mutex g_ts_rt_reset_mutex;
struct timespec g_ts_rt_reset = {0, 0};

// Copies both fields under the mutex, so seconds and nanoseconds belong to the same reset.
struct timespec rt_reset_time()
{
    std::lock_guard<std::mutex> lk(g_ts_rt_reset_mutex);
    return g_ts_rt_reset;
}

// The application's statistics reset (registered from above this layer); null
// until the application registers it. Writer: rt_console_set_app_stat_reset.
std::atomic<FN_RT_APP_STAT_RESET> g_app_stat_reset{nullptr};

// The record holds milliseconds within the minute, so rtc.ms / 1000 gives the seconds: 59999
// prints as 59. The fraction comes from ts itself, at full nanosecond resolution. Before the first
// reset the time is 0, which timespec_to_rtc rejects as earlier than 2000 and answers with a
// zeroed record, so the line reads 2000-00-00 00:00:00:000000000.
void print_time_line(const char* head, struct timespec ts)
{
    rtc_time_t rtc{};
    timespec_to_rtc(ts, &rtc, 0);
    rt_printf("%s%04d-%02d-%02d %02d:%02d:%02d:%09d!\r\n", head, rtc.year + 2000, rtc.month, rtc.day, rtc.hour,
              rtc.min, rtc.ms / 1000, static_cast<int>(ts.tv_nsec));
}

void print_time_lines()
{
    print_time_line("RESET  TIME: ", rt_reset_time());
    print_time_line("UPDATE TIME: ", rt_local_now());
}

// Column header of the statistics report. It has no line end: the timer block that
// follows it opens with CR LF.
void print_stat_header()
{
    rt_printf("name\t\t\tmin\tmax\tavg\tsum\t\tcnt");
}

void print_prompt()
{
    rt_printf("%s", RT_CONSOLE_PROMPT);
}

// Cuts gCmdLine in place: separators become NUL and gCmdArg points into the line, nothing is
// copied. "mem -r 0x1000" gives three arguments. Words beyond RT_CMD_ARG_MAX are ignored, and a
// blank line runs nothing.
void split_and_run()
{
    gCmdArgCount = 0;
    char* p = gCmdLine;
    while (*p != 0 && gCmdArgCount < RT_CMD_ARG_MAX) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') *p++ = 0;
        if (*p == 0) break;
        gCmdArg[gCmdArgCount++] = p;
        while (*p != 0 && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        if (*p != 0) *p++ = 0;   // the argument ends here, even when it is the last kept
    }
    // Clears pointers left by a longer earlier line, so unused slots are null.
    for (int i = gCmdArgCount; i < RT_CMD_ARG_MAX; ++i) gCmdArg[i] = nullptr;
    if (gCmdArgCount == 0) return;
    for (const TCmd& c : gCmd) {
        // Command names match exactly and case-sensitively; the first match wins.
        if (std::strcmp(gCmdArg[0], c.szCmd) == 0) {
            c.fnCmd();
            return;
        }
    }
    rt_printf("不能识别的命令: \"%s\"!\r\n", gCmdArg[0]);
}

// Takes one byte through three states: inside an escape sequence, a control byte, or plain text.
// Nothing is echoed here for plain text.
void console_char(uint8_t c)
{
    if (g_esc_active) {
        g_esc_buf[g_esc_count++] = static_cast<char>(c);
        // The count starts at 1 with ESC stored, so two more bytes complete the sequence. Arrow up
        // is ESC [ A and arrow down ESC [ B; both recall the same single saved line, and other
        // three-byte sequences are swallowed.
        if (g_esc_count < 3) return;
        g_esc_active = false;
        if (g_esc_buf[1] == '[' && (g_esc_buf[2] == 'A' || g_esc_buf[2] == 'B')) {
            // Moves the cursor left over the text typed so far, before it is erased and replaced
            // by the recalled line.
            rt_printf("%s%dD", "\x1b[", gCmdLineCount);
            rt_printf("%s", CLEAR_TO_END);
            std::memcpy(gCmdLine, gCmdLineBack, sizeof gCmdLine);
            gCmdLine[RT_CMD_LINE_SIZE - 1] = 0;
            gCmdLineCount = static_cast<int>(std::strlen(gCmdLine));
            rt_printf("%s", gCmdLine);
        }
        return;
    }
    if (c == ESC) {
        g_esc_active = true;
        g_esc_buf[0] = ESC;
        g_esc_count = 1;
        return;
    }
    if (c == 8 && gCmdLineCount > 0) {
        gCmdLine[--gCmdLineCount] = 0;
        rt_printf("%s", CLEAR_TO_END);
        return;
    }
    if (c == '\n' || c == '\r') {
        gCmdLine[gCmdLineCount] = 0;
        // The copy must precede split_and_run, which writes NULs into gCmdLine; saved afterwards,
        // a recalled line would end at its first word.
        std::memcpy(gCmdLineBack, gCmdLine, sizeof gCmdLineBack);
        split_and_run();
        print_prompt();
        // The line is emptied; the argument texts stay readable until the next line.
        gCmdLineCount = 0;
        return;
    }
    // Characters beyond RT_CMD_LINE_SIZE - 1 are dropped, which keeps room for the NUL stored at
    // the line end.
    if (gCmdLineCount < RT_CMD_LINE_SIZE - 1) gCmdLine[gCmdLineCount++] = static_cast<char>(c);
}

void* rt_console_thread(void*)
{
    while (g_thread_exit_flag.load() == 0) {
        uint8_t c;
        if (rt_fifo_get(&g_console_fifo_rx, &c, 1) != 1) break;   // nothing to read: the shell ends
        g_input_from_net = false;
        console_char(c);
    }
    // Last action of the thread: rt_console_exit polls this flag to learn that it has ended.
    g_thread_created_flag.store(0);
    return nullptr;
}

// Copies len bytes between this process's addresses through the kernel, which
// checks them: false instead of a fault for an address that is not mapped.
bool checked_copy(void* dst, const void* src, size_t len)
{
    struct iovec local{dst, len};
    struct iovec remote{const_cast<void*>(src), len};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

// Write counterpart of checked_copy: an unmapped or write-protected target gives false, and so
// does a partial transfer.
bool checked_store(void* dst, const void* src, size_t len)
{
    struct iovec local{const_cast<void*>(src), len};
    struct iovec remote{dst, len};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

}  // namespace

char gCmdLine[RT_CMD_LINE_SIZE];
int gCmdLineCount = 0;
char gCmdLineBack[RT_CMD_LINE_SIZE];
char* gCmdArg[RT_CMD_ARG_MAX];
int gCmdArgCount = 0;
int g_console_dev_write = 0;
std::atomic<int> g_thread_created_flag{0};
std::atomic<int> g_thread_exit_flag{0};

// RT_CMD_NUM has to match the number of rows, since the help listing and the command lookup walk
// the whole array and a short table would leave zero-filled entries.
const TCmd gCmd[RT_CMD_NUM] = {
    {"help", dt_CmdHelp, "帮助,列出所有命令"},
    {"?", dt_CmdHelp, "帮助,列出所有命令"},
    {"cls", dt_CmdCls, "清屏"},
    {"mem", dt_CmdMem, "显示和修改存储器内容"},
    {"rt", dt_cmd_rt, "显示实时时间统计"},
    {"reset", dt_cmd_rt_reset, "实时统计数据复位"},
    {"can", dt_cmd_can, "CAN总线统计"},
};

void rt_console_input(const uint8_t* buf, int len, int from_net)
{
    if (buf == nullptr) return;
    for (int i = 0; i < len; ++i) {
        // Set before each byte because a line end runs the command inside console_char, and
        // dt_CmdMem reads the flag there.
        g_input_from_net = from_net != 0;
        console_char(buf[i]);
    }
    g_input_from_net = false;
}

int rt_console_init()
{
    rt_fifo_init(&g_console_fifo_rx, g_console_buf_rx, RT_CONSOLE_FIFO_SIZE);
    rt_fifo_init(&g_console_fifo_tx, g_console_buf_tx, RT_CONSOLE_FIFO_SIZE);
    g_thread_exit_flag.store(0);
    // Raised before the thread is created: the thread may end at once and clear it, and a later
    // store here would mark a finished thread as running.
    g_thread_created_flag.store(1);
    pthread_t tid;
    PLAT_THREAD_ATTR a{"rt_console_thread", SCHED_OTHER, 0, -1, true};
    int rc = plat_thread_create(&tid, &a, rt_console_thread, nullptr);
    if (rc != 0) {
        g_thread_created_flag.store(0);
        rt_printf("thread create error!\n");
        return rc;
    }
    return 0;
}

int rt_console_exit()
{
    if (g_thread_created_flag.load() == 0) return 0;
    g_thread_exit_flag.store(1);
    // Waits at most 10 × 50 ms = 500 ms; the result is 0 even if the thread has not ended by then.
    for (int i = 0; i < 10 && g_thread_created_flag.load() != 0; ++i) plat_sleep_us(50000);
    return 0;
}

int rt_console_read(uint8_t* buffer, int len)
{
    if (buffer == nullptr) return -1;
    // Tested before the cast, which would turn a negative length into a huge unsigned one.
    if (len <= 0) return 0;
    return static_cast<int>(rt_fifo_get(&g_console_fifo_rx, buffer, static_cast<uint32_t>(len)));
}

int rt_console_write(int is_net, const uint8_t* buffer, int len)
{
    (void)is_net;
    if (buffer == nullptr) return -1;
    if (g_console_dev_write != 0) {
        if (len > 0) rt_fifo_put(&g_console_fifo_tx, buffer, static_cast<uint32_t>(len));
    } else {
        // Printed through "%c", so a percent sign in the data is not taken as a format.
        for (int i = 0; i < len; ++i) rt_printf("%c", buffer[i]);
    }
    return 0;
}

int rt_console_write_len()
{
    // Free space, not the amount queued: after 100 bytes in and 30 out it is the size less 70.
    return static_cast<int>(g_console_fifo_tx.size - (g_console_fifo_tx.in.load() - g_console_fifo_tx.out.load()));
}

// "0x1F" gives 1 × 16 + 15 = 31, and parsing stops at the first non-hex character, so "0x12g4"
// gives 18. Longer hex numbers keep their low 32 bits. Everything else is decimal, a leading zero
// included; "-1" becomes 0xFFFFFFFF and text without digits 0.
uint32_t str2int(const char* str)
{
    if (str == nullptr) return 0;
    if ((str[0] == '0') && (str[1] == 'x' || str[1] == 'X') && std::strlen(str) >= 3) {
        uint32_t v = 0;
        for (const char* p = str + 2; *p; ++p) {
            int d;
            if (*p >= '0' && *p <= '9') d = *p - '0';
            else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
            else break;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return v;
    }
    return static_cast<uint32_t>(std::strtol(str, nullptr, 10));
}

int dt_CmdHelp()
{
    rt_printf("\r\n");
    rt_printf("%s", RT_CONSOLE_VERSION);
    rt_printf("\r\n\r\n");
    for (const TCmd& c : gCmd) rt_printf("%s:\t%s\r\n", c.szCmd, c.szCmdHelp);
    rt_printf("\r\n");
    rt_printf("如果需要命令的详细帮助,请输入\"命令 -h\"\r\n");
    return 0;
}

int dt_CmdCls()
{
    rt_printf("%s", CLEAR_SCREEN);
    return 0;
}

// Parses everything before touching memory, so a malformed command changes nothing. For "mem -w
// 0x1000 5 -t2 8" the value 5 is stored as eight 2-byte units from 0x1000, and the result is then
// dumped.
int dt_CmdMem()
{
    if (g_input_from_net) {
        // Raw memory is never read or patched on behalf of a network peer.
        rt_printf("%s", MEM_USAGE);
        return -1;
    }
    if (gCmdArgCount < 2 || std::strcmp(gCmdArg[1], "-h") == 0) {
        rt_printf("%s", MEM_USAGE);
        return 0;
    }
    const bool write = std::strcmp(gCmdArg[1], "-w") == 0;
    if (!write && std::strcmp(gCmdArg[1], "-r") != 0) {
        if (gCmdArg[1][0] == '-') rt_printf("不能识别的参数:%s\r\n", gCmdArg[1]);
        else rt_printf("%s", MEM_USAGE);
        return -1;
    }
    // Also the index of the first optional argument: a read has the address at 2, a write the
    // address at 2 and the value at 3.
    int need = write ? 4 : 3;
    if (gCmdArgCount < need) {
        rt_printf("缺少参数\r\n");
        return -1;
    }
    // Rounded down to a multiple of 4 for every unit size: 0x1003 becomes 0x1000.
    uintptr_t addr = str2int(gCmdArg[2]) & ~static_cast<uintptr_t>(3);
    uint32_t value = write ? str2int(gCmdArg[3]) : 0;
    int size = 4;
    uint32_t count = 1;
    int i = need;
    if (i < gCmdArgCount) {
        if (std::strcmp(gCmdArg[i], "-t4") == 0) size = 4;
        else if (std::strcmp(gCmdArg[i], "-t2") == 0) size = 2;
        else if (std::strcmp(gCmdArg[i], "-t1") == 0) size = 1;
        else {
            rt_printf("不能识别的参数:%s\r\n", gCmdArg[i]);
            return -1;
        }
        if (i + 1 >= gCmdArgCount) {
            rt_printf("缺少参数\r\n");
            return -1;
        }
        count = str2int(gCmdArg[i + 1]);
        i += 2;
    }
    if (i < gCmdArgCount) {
        rt_printf("%s", MEM_USAGE);
        return -1;
    }
    if (count > RT_CMD_MEM_MAX_WORDS) count = RT_CMD_MEM_MAX_WORDS;
    auto* base = reinterpret_cast<uint8_t*>(addr);
    if (write) {
        for (uint32_t k = 0; k < count; ++k) {
            uint8_t bytes[4];
            std::memcpy(bytes, &value, 4);   // the low `size` bytes of the value, host order
            // A failure stops the fill, but units already stored stay changed.
            if (!checked_store(base + k * size, bytes, static_cast<size_t>(size))) {
                rt_printf("0x%08x: bad address\r\n", static_cast<unsigned>(addr + k * size));
                return -1;
            }
        }
    }
    // A row covers 16 bytes; the longest, with -t1, takes 12 + 16 × 3 = 60 characters, so 128 is
    // enough.
    char line[128];
    int k = 0;
    bool words = false;   // the line holds at least one word
    for (uint32_t w = 0; w < count; ++w) {
        uintptr_t at = addr + w * size;
        if ((w * size) % 16 == 0) {
            if (words) rt_printf("%s\r\n", line);
            k = std::snprintf(line, sizeof line, "0x%08x: ", static_cast<unsigned>(at));
            words = false;
        }
        // Zeroed because a 1- or 2-byte copy fills only part of it.
        uint32_t v = 0;
        if (!checked_copy(&v, reinterpret_cast<void*>(at), static_cast<size_t>(size))) {
            // Prints the words gathered so far, so the readable part of the row is not lost.
            if (words) rt_printf("%s\r\n", line);
            rt_printf("0x%08x: bad address\r\n", static_cast<unsigned>(at));
            return -1;
        }
        k += std::snprintf(line + k, sizeof line - k, size == 4 ? "%08x " : size == 2 ? "%04x " : "%02x ", v);
        words = true;
    }
    if (words) rt_printf("%s\r\n", line);
    return 0;
}

int dt_cmd_rt()
{
    print_time_lines();
    print_stat_header();
    pit_stat_printf();
    rt_stat_other_printf();
    return 0;
}

int dt_cmd_rt_reset()
{
    pit_stat_reset();
    rt_stat_other_reset();
    // Digital I/O, serial channels and events, in that order, live above this layer.
    FN_RT_APP_STAT_RESET app = g_app_stat_reset.load();
    // Called through the local copy, so the pointer tested is the one used even if another
    // registration happens meanwhile.
    if (app != nullptr) app();
    // The report's RESET TIME line shows when this last ran.
    {
        std::lock_guard<std::mutex> lk(g_ts_rt_reset_mutex);
        g_ts_rt_reset = rt_local_now();
    }
    rt_printf("实时统计数据已复位!\r\n");
    return 0;
}

int dt_cmd_adc()
{
    print_time_lines();
    return 0;
}

int dt_cmd_freq()
{
    print_time_lines();
    print_stat_header();
    return 0;
}

int dt_cmd_comm()
{
    if (gCmdArgCount == 2) {
        uint32_t port = str2int(gCmdArg[1]);
        // The number is unsigned, so "-1" arrives as 4294967295 and is refused too.
        if (port > 9) {
            rt_printf("报文监视打开失败:port=%lu.\r\n", static_cast<unsigned long>(port));
            return -1;
        }
        rt_printf("报文监视打开成功:port=%lu.\r\n", static_cast<unsigned long>(port));
        return 0;
    }
    rt_printf("报文监视打开成功...\r\n");
    return 0;
}

// Replaces any earlier registration; null removes it, and the reset command then skips that step.
void rt_console_set_app_stat_reset(FN_RT_APP_STAT_RESET fn)
{
    g_app_stat_reset.store(fn);
}

void s_stat_reset1(int all)
{
    (void)all;
}
