// iec_pending.h — the telecontrol steps that the application frame calls, in
// their neutral form until the telecontrol engines exist: set-up succeeds,
// main-loop steps do nothing, no thread runs so the exits have nothing to stop.
#pragma once

void IEC104_Ether_App(void);   // IEC 104 engine of the five network instances
void sec_app(void);            // security-extension session time-outs
int  Net_Init(void);          // applies network blocks whose bInit is set
int  net_104_init(void);
int  net_104link_init(void);
int  net_104_exit(void);
int  net_104link_exit(void);
// Cascade IEC 104 client links 0..7: connected (1) or not, a frame waiting (1),
// and the link's main-loop step. No link runs yet: never connected, nothing to do.
int  net_104link_is_connect(int link);
int  lnk_104_frame_ready(int link);
void lnk_104_app(int link);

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

// Appends one record name (64 bytes, not necessarily terminated) to the
// record-name queue of channel `ch` in overwrite mode: 0..10 the IEC 101
// instance of that serial channel, 11..15 the five IEC 104 server instances.
// Until the engine instances and their queues exist the name is dropped: 0
// (-1 for a channel outside 0..15). Writer thread of the recorder.
int iec_rcd_qt_add(int ch, const uint8_t* rec);
