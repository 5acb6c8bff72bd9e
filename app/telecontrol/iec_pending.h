// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

void IECCommTask(void);        // serial channel engines, then the cascade links
void IEC104_Ether_App(void);   // IEC 104 engine of the five network instances
void sec_app(void);            // security-extension session time-outs
int  IEC_CommInit(void);      // applies serial channels whose bInit is set
int  Net_Init(void);          // applies network blocks whose bInit is set
int  net_104_init(void);
int  net_104link_init(void);
int  net_104_exit(void);
int  net_104link_exit(void);
void s_stat_reset(int all);   // clears the 16 serial channels' counters (none kept yet)

// Request to close the IEC 104 socket of network block `no` (0..4); until the
// server threads exist the request is only kept in the flag. Main loop.
constexpr int IEC_NET_BLOCKS = 5;
extern int g_net_104_sock_closing[IEC_NET_BLOCKS];
void net_104_set_sock_closing(int no);

// The transferable-file table: which files the tools may read and write, and
// where each lives. Until the file services exist its rows are empty (no file).
#include <cstddef>
#include <cstdint>
constexpr int FILE_LIST_NUM = 66;
struct file_item {
    const char* file_name;   // "" none
    const char* file_dir;    // ends in "/"
    uint32_t file_attr;      // bit 0 may be read, bit 1 may be written
    uint16_t file_type;
};
extern file_item g_file_item[FILE_LIST_NUM];
// Directory + name of row `index`: 0, or -1 for a row outside the table, an
// empty row or a path longer than `size` - 1.
int file_item_path(int index, char* path, size_t size);

// Channel-manager state the panel and LEDs read, neutral until it exists: no
// channel connected, no cascade link fault; no transfer thread to start.
#include <atomic>
extern std::atomic<int> g_bCommStatus;
int getIecLink101Status(void);
int uart_isr_thread_create(int ch);
