// set_file.h — the setting files for the offline tools: "/tmp/set_desc.bin"
// (every setting described: kinds, names, limits, defaults, lists and units) and
// "/tmp/set_data.bin" (the current values), both framed by cfg_file_head and a
// CrcStr trailer, little-endian; and the import of a data file a tool uploaded.
//
// An upload is checked whole (size, CRC, signature, description identity,
// layout, and the range of every value it would store) before anything is
// stored; a file that fails any check changes nothing.
//
// Runs in the main loop (start-up, tool protocols, the main-loop regeneration).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* SET_DATA_FILE = "/tmp/set_data.bin";

struct SETDESC_CONTRAST {
    uint32_t version;
    uint32_t signature;
    uint32_t length;   // whole file, CRC included
    uint16_t crc;
};
extern SETDESC_CONTRAST setdesc_contrast;   // main loop
extern uint16_t g_crc_set_data;             // main loop

int set_create_desc_file(void);
int set_create_data_file(void);
void create_set_file(void);
int set_save_data_file(int index);   // the file of row `index` of g_file_item; -1 no such file
// The import of the file at `path` (a fixed path, mapped under the root).
int set_save_data_path(const char* path);

uint16_t GetCstValForwardAddr(uint8_t type, int index);

// The terminal fixed information (kept by the telecontrol side, rebuilt by the
// parameter builder) as text. Any thread.
// One item: `index` 0..13 into `buf` (cleared first, `len` at least 32): the
// software checksum as "%04x", the MAC addresses as "%02x-%02x-...", any other
// item its text (at most len - 1 bytes). 0; -1 index outside 0..13; -2 no buffer
// or len below 32; -3 the item is not in the table (not built yet).
int set_get_fixed_arg(int index, char* buf, int len);
// Page `page` (0: items 0..5, 1: 6..11, 2: 12..13) as lines "%s[%04x]:%s"
// (name, address, text) joined by CR LF and terminated. Returns the text length
// + 1, or `len` when the text had to be cut at len - 1 bytes; another page gives
// an empty text and 1; -2 no buffer or len below 1.
int set_get_fixed_args_sz(int page, char* buf, int len);
