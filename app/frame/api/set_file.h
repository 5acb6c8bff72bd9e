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

constexpr const char* SET_DESC_FILE = "/tmp/set_desc.bin";
constexpr const char* SET_DATA_FILE = "/tmp/set_data.bin";

// Description file layout.
constexpr uint32_t SETDESC_PUB_ADDR = 96;
constexpr uint32_t SETDESC_SW_ADDR = 2400;
constexpr uint32_t SETDESC_INT_ADDR = 11648;
constexpr uint32_t SETDESC_ARG_ADDR = 16016;
constexpr uint32_t SETDESC_LIST_ADDR = 23136;
constexpr uint32_t SETDESC_ITEM_LEN = 56;
constexpr uint32_t SETDESC_LIST_ITEM_LEN = 36;
constexpr uint32_t SETDESC_LIST_SUM_LEN = 8;
constexpr uint32_t SETDESC_UNIT_LEN = 32;
constexpr size_t SETDESC_NAME_MAX = 30;   // bytes of a name or text, NUL excluded

// Data file layout.
constexpr uint32_t SETDATA_PRJ = 16;
constexpr uint32_t SETDATA_IDENT = 128;
constexpr uint32_t SETDATA_PUB_ADDR = 144;
constexpr uint32_t SETDATA_PUB_NUM = 41;
constexpr uint32_t SETDATA_SW_ADDR = 308;
constexpr uint32_t SETDATA_SW_NUM = 990;     // six line blocks of 165
constexpr uint32_t SETDATA_SET_MAP = 4268;   // 129 bytes: public and line bits
constexpr uint32_t SETDATA_INT_ADDR = 4400;
constexpr uint32_t SETDATA_INT_NUM = 78;
constexpr uint32_t SETDATA_INT_MAP = 4712;   // 10 bytes
constexpr uint32_t SETDATA_ARG_ADDR = 4736;
constexpr uint32_t SETDATA_ARG_NUM = 127;
constexpr uint32_t SETDATA_ARG_MAP = 5244;   // 16 bytes
constexpr uint32_t SETDATA_LEN = 5266;

// Result bits of set_save_data_file.
constexpr int SETSAVE_SET_DEFAULTS = 0x01;   // stored settings invalid, defaults used
constexpr int SETSAVE_CST_DEFAULTS = 0x02;
constexpr int SETSAVE_ARG_DEFAULTS = 0x04;
constexpr int SETSAVE_SET_REFUSED = 0x10;    // settings not stored
constexpr int SETSAVE_CST_REFUSED = 0x20;
constexpr int SETSAVE_ARG_REFUSED = 0x40;

// Operation events of a successful import.
constexpr int SOE_SET_OK = 1243;    // "定值整定成功"
constexpr int SOE_CST_OK = 1249;    // "内部定值成功"
constexpr int SOE_ARG_OK = 1252;    // "参数整定成功"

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

// IPv4 "a.b.c.d" in network byte order; parts missing at the end are 0. A part
// above 255 makes the text invalid: 0 (set_parse_ip tells it apart).
uint32_t string_to_ip(const char* text);
int set_parse_ip(const char* text, uint32_t* out);   // 0, or -1 invalid
uint16_t GetCstValForwardAddr(uint8_t type, int index);
