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
// The import of the file at `path` (a fixed path, mapped under the root).
int set_save_data_path(const char* path);
// The import of a data file's `len` bytes at `data`, as a route took them once
// (the results of set_save_data_path; -11 for no bytes).
int set_save_data(const uint8_t* data, size_t len);

uint16_t GetCstValForwardAddr(uint8_t type, int index);
