// rt_console_priv.h — what the folder's own files share of rt_console, beside its contract
// api/rt_console.h.
#pragma once
#include "api/rt_console.h"
#include <atomic>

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

int rt_console_read(uint8_t* buffer, int len);
int rt_console_write(int is_net, const uint8_t* buffer, int len);
int rt_console_write_len();

int dt_CmdHelp();
int dt_CmdCls();
int dt_CmdMem();

int dt_cmd_adc();
int dt_cmd_freq();
int dt_cmd_comm();
void s_stat_reset1(int all);

uint32_t str2int(const char* str);
