// rt_console.h — the console command shell and the statistics commands.
//
// The shell thread "rt_console_thread" takes characters from the console receive
// FIFO, edits a command line, splits it into arguments and runs a command of the
// table `gCmd`. Nothing in the system puts bytes into that FIFO (it has no public
// producer), so the thread finds it empty on its first read and ends; the shell
// commands are reachable only through it and through rt_console_input. The
// statistics commands dt_cmd_rt / dt_cmd_rt_reset are called directly by the debug
// port and the main-loop start.
//
// The statistics reset clears the timer records, the "other" records and then the
// application's own counters (digital I/O, serial channels, events). Those modules
// sit above the runtime layer, so the application registers one function that
// resets them, in that order (rt_console_set_app_stat_reset); until it does, the
// reset clears the runtime's records only.
//
// Memory commands: "mem" reads (and with -w writes) raw memory. It runs only for
// input marked as local (the shell thread's own FIFO); input marked as coming from
// the network is refused, so a peer can neither read nor patch memory. Reads and
// writes go through the kernel's checked copy, so a bad address is reported
// rather than crashing the process.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

constexpr int RT_CONSOLE_FIFO_SIZE = 16384;
constexpr int RT_CMD_LINE_SIZE = 256;
constexpr int RT_CMD_ARG_MAX = 32;
constexpr int RT_CMD_NUM = 7;
constexpr int RT_CMD_MEM_MAX_WORDS = 1024;      // longest dump or fill of one mem command
constexpr const char* RT_CONSOLE_PROMPT = "DTU_SHELL:\\>";
constexpr const char* RT_CONSOLE_VERSION = "V01.01.01 2012/02/15";

struct TCmd {
    const char* szCmd;
    int (*fnCmd)();
    const char* szCmdHelp;
};
extern const TCmd gCmd[RT_CMD_NUM];

// The current command's arguments (pointers into the line), read by the handlers.
// Touched only by the thread that runs the line editor.
extern char gCmdLine[RT_CMD_LINE_SIZE];
extern int gCmdLineCount;
extern char gCmdLineBack[RT_CMD_LINE_SIZE];
extern char* gCmdArg[RT_CMD_ARG_MAX];
extern int gCmdArgCount;

extern int g_console_dev_write;                 // never set: console text goes to rt_printf
extern std::atomic<int> g_thread_created_flag;  // writers: rt_console_init, the shell thread
extern std::atomic<int> g_thread_exit_flag;     // writer: rt_console_exit

int rt_console_init();
int rt_console_exit();
int rt_console_read(uint8_t* buffer, int len);
int rt_console_write(int is_net, const uint8_t* buffer, int len);
int rt_console_write_len();

// Feeds characters to the line editor; from_net marks input from a network peer.
void rt_console_input(const uint8_t* buf, int len, int from_net);

int dt_CmdHelp();
int dt_CmdCls();
int dt_CmdMem();
int dt_cmd_rt();
int dt_cmd_rt_reset();
int dt_cmd_adc();
int dt_cmd_freq();
int dt_cmd_comm();
void s_stat_reset1(int all);

// The application's statistics reset, run by dt_cmd_rt_reset after the runtime's
// records; nullptr removes it.
using FN_RT_APP_STAT_RESET = void (*)();
void rt_console_set_app_stat_reset(FN_RT_APP_STAT_RESET fn);

uint32_t str2int(const char* str);
