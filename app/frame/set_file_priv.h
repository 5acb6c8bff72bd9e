// set_file_priv.h — what the folder's own files share of set_file, beside its contract
// api/set_file.h: the declarations no other folder uses.
#pragma once
#include "api/set_file.h"

constexpr const char* SET_DESC_FILE = "/tmp/set_desc.bin";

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

// IPv4 "a.b.c.d" in network byte order; parts missing at the end are 0. A part
// above 255 makes the text invalid: 0 (set_parse_ip tells it apart).
uint32_t string_to_ip(const char* text);
int set_parse_ip(const char* text, uint32_t* out);   // 0, or -1 invalid

