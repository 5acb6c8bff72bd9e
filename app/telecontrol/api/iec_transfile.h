// iec_transfile.h — the private file transfer of the configuration and
// maintenance tools (type 137 on the maintenance line, and the maintenance
// protocol), and the transferable-file table it serves.
//
// One transfer at a time for the whole device (g_file101). A written file is
// received into memory, checked there by its kind, and those same bytes are
// installed in its directory (file_install.h). A file read for a tool goes through file_tool_load,
// the one rule of every tool (this transfer and the handheld tool's). Main loop
// only.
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
// The content check of row `index` on a received file: the `size` bytes at
// `buf` that the route took once and installs if they pass. The trailing
// checksum (from byte 64 for the sub-board and panel programs, high byte first
// for them and for kind 5), and for the configuration files their signature.
// 0 good (kinds 15 and 20 are not checked); -4 bad checksum or too short; -5
// wrong signature; -1 no such row.
int file_check_info(int index, const uint8_t* buf, size_t size);

// Rows that carry code (the program and its kernel modules, the sub-board and
// panel programs, the modem's driver and program, the boot and file-system
// images, and the helper programs "m", "master_slave_equ_sync" and
// "factor_modify" in /app/) are installed only where an installer allowed
// remote update (upd_allow.h), or over the IEC program update while the
// security extension checks its signature (`chip_checked` 1). Every path that
// installs a file asks here first, with the row and its own name for the log;
// a refused row writes an operation-log line. 1 allowed (data, settings, keys
// and certificates always), 0 refused.
int file_install_allowed(int index, const char* via, int chip_checked = 0);
// Readies the checked bytes of row `index` (`data`, `size`) for their
// installation; every path that installs a row calls it last before the
// install. The EEPROM file keeps the terminal's own remote-update permission
// (upd_remote_keep_in) and its checksum is made anew, in `data`; only an image
// of the EEPROM's size is taken for it. Other rows need nothing. 0 ready; -1
// install nothing.
int file_staged_ready(int index, uint8_t* data, size_t size);
int file_check(const char* name, uint32_t attr);
uint32_t file_change_time(int index);

// The one rule by which a tool (this transfer over the maintenance port, the
// panel bus or a serial line, and the handheld tool) is given a file: `path`
// read through the file services' one step for a peer (hf_load_served) from
// directory `dir`: the file standing at the name itself (no link at the name;
// a recording's field-mode link excepted), a regular file of one link owned by
// the terminal; never a key or certificate of the table (rows 33..45) nor the
// maintenance password, by whatever name, link or directory link the file is
// reached. The whole file (caller frees) and *len; null when refused, longer
// than `max` bytes or unreadable.
uint8_t* file_tool_load(const char* path, const char* dir, uint32_t max, uint32_t* len);
