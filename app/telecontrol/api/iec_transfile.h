// iec_transfile.h — the private file transfer of the configuration and
// maintenance tools (type 137 on the maintenance line, and the maintenance
// protocol), and the transferable-file table it serves.
//
// One transfer at a time for the whole device (g_file101). Written files are
// received into memory, staged in /tmp, checked by their kind and only then
// moved to their directory. A file read for the tool goes through the file
// services' one step for a peer (hf_load_served): a link is followed only into
// its row's directory (a recording's also into the field mode's directory), and
// only a regular file of one link owned by the terminal is read. Main loop only.
#pragma once
#include <cstddef>
#include <cstdint>

// The transferable-file table: which files the tools may read and write, and
// where each lives. Rows 58..65 name the last fault recordings (wave_name).
constexpr int FILE_LIST_NUM = 66;
struct file_item {
    const char* file_name;   // "" none
    const char* file_dir;    // ends in "/"
    uint32_t file_attr;      // bit 0 may be read, bit 1 may be written
    uint16_t file_type;      // kind: decides the content check
};
extern file_item g_file_item[FILE_LIST_NUM];
// Directory + name of row `index`: 0, or -1 for a row outside the table, an
// empty row or a path longer than `size` - 1.
int file_item_path(int index, char* path, size_t size);
int set_save_data_file(int index);   // the file of row `index` of g_file_item; -1 no such file

enum fState : int {
    FS_IDLE = 0, FS_VERIFY_DOWN = 1, FS_VERIFY_UP = 2, FS_INFO_DOWN = 3, FS_INFO_UP = 4,
    FS_DATA_DOWN = 5, FS_DATA_UP = 6, FS_RESULT_DOWN = 7, FS_RESULT_UP = 8,
};

extern uint8_t g_file_save;

// One request (type 137, command, data) of len bytes from link `link` (any
// number naming the carrier, e.g. the serial channel); the answer is written to
// `answer` (at least 256 bytes). Returns the answer length.
uint8_t com_trans_file(const uint8_t* buf, int len, uint8_t* answer, int link = 0);
int file_check_info(int index);

// Program images (kind 5: the program and its kernel modules) are installed
// only where an installer allowed remote update (upd_allow.h), or over the IEC
// program update while the security extension checks its signature
// (`chip_checked` 1). Every path that installs a file asks here first, with
// the row and its own name for the log; a refused program image writes an
// operation-log line. 1 allowed (any other kind always), 0 refused.
int file_install_allowed(int index, const char* via, int chip_checked = 0);
int file_check(const char* name, uint32_t attr);
uint32_t file_change_time(int index);
