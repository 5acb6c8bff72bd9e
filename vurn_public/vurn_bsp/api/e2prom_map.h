// e2prom_map.h — where each owner keeps its items in the 256 KiB EEPROM file.
//
// The EEPROM module itself knows nothing of these ranges; this header is the
// contract between the owners (settings storage, event persistence, history,
// panel). Every owner takes its offsets from here so that no two items share
// bytes. Offsets and lengths are in bytes from the start of the file.
#pragma once
#include <cstdint>

constexpr uint32_t E2P_SIZE = 0x40000;                 // 262144 bytes, the whole file

// Shadow copies: every settings item in [E2P_SHADOWED, E2P_SHADOWED_END) is
// written first to the same place E2P_SHADOW_DELTA lower (0x00000..0x0FFFF),
// then to its own offset, so a cut save leaves the old or the new record valid.
constexpr uint32_t E2P_SHADOWED = 0x10000;
constexpr uint32_t E2P_SHADOWED_END = 0x20000;
constexpr uint32_t E2P_SHADOW_DELTA = 0x10000;

// Trailer behind a block of 32-bit setting values: type word, two version
// words, CRC of the values, CRC of the setting description (10 bytes).
constexpr uint32_t E2P_SET_TRAILER_LEN = 10;

constexpr uint32_t E2P_PRJ_NAME = 0x10000;             // project name, text
constexpr uint32_t E2P_PRJ_NAME_LEN = 64;

constexpr uint32_t E2P_PASSWORD_LEN = 8;
constexpr uint32_t E2P_PASSWORD1 = 0x10040;            // password 1, then its CRC-16/MODBUS
constexpr uint32_t E2P_PASSWORD1_CRC = 0x10048;
constexpr uint32_t E2P_PASSWORD2 = 0x1004C;            // password 2, then its CRC-16/MODBUS
constexpr uint32_t E2P_PASSWORD2_CRC = 0x10054;

constexpr uint32_t E2P_VQ_RECORD = 0x10060;            // voltage-quality record
constexpr uint32_t E2P_VQ_RECORD_LEN = 20;
constexpr uint32_t E2P_HIS_TBL_CRC = 0x10074;          // history's point-table check word (2 bytes)
constexpr uint32_t E2P_HIS_TBL_CRC_LEN = 2;

constexpr uint32_t E2P_EQU_PARA = 0x10080;             // equipment parameters + trailer
constexpr uint32_t E2P_EQU_PARA_NUM = 127;
constexpr uint32_t E2P_REMOTE_UPDATE = 0x10300;        // remote program update allowed: one 32-bit slot + trailer
constexpr uint32_t E2P_INNER_SET = 0x10400;            // internal settings + trailer
constexpr uint32_t E2P_INNER_SET_NUM = 78;
constexpr uint32_t E2P_GROUP_SEL = 0x10720;            // panel's setting-group selection + trailer
constexpr uint32_t E2P_GROUP_SEL_LEN = 31;
constexpr uint32_t E2P_PUB_SET = 0x10800;              // public settings + trailer
constexpr uint32_t E2P_PUB_SET_NUM = 41;
constexpr uint32_t E2P_LINE_SET = 0x10C00;             // line settings of section s at + s * stride
constexpr uint32_t E2P_LINE_SET_STRIDE = 8000;
constexpr uint32_t E2P_LINE_SET_SECTIONS = 5;
constexpr uint32_t E2P_LINE_SET_NUM = 165;

constexpr uint32_t E2P_SYSTEM_DATA = 0x1FC00;          // SYSTEM_DATA counters record
constexpr uint32_t E2P_SYSTEM_DATA_LEN = 256;

// Stored event areas: whole 72-byte records up to the next area (or the end).
constexpr uint32_t E2P_EVENT_REC_LEN = 72;
constexpr uint32_t E2P_EVENT_AREA = 0x20000;           // stored events
constexpr uint32_t E2P_OPER_AREA = 0x30000;            // stored operation events
constexpr uint32_t E2P_IMPORTANT_AREA = 0x38000;       // stored important events
constexpr uint32_t E2P_EVENT_AREA_RECS = 910;
constexpr uint32_t E2P_OPER_AREA_RECS = 455;
constexpr uint32_t E2P_IMPORTANT_AREA_RECS = 455;

// Address of line-settings section s (0 .. 4).
constexpr uint32_t e2p_line_set_addr(uint32_t s) { return E2P_LINE_SET + E2P_LINE_SET_STRIDE * s; }
// Bytes of a block of n setting values with its trailer.
constexpr uint32_t e2p_set_block_len(uint32_t n) { return n * 4 + E2P_SET_TRAILER_LEN; }

static_assert(E2P_PRJ_NAME + E2P_PRJ_NAME_LEN <= E2P_PASSWORD1);
static_assert(E2P_PASSWORD1 + E2P_PASSWORD_LEN == E2P_PASSWORD1_CRC);
static_assert(E2P_PASSWORD1_CRC + 2 <= E2P_PASSWORD2);
static_assert(E2P_PASSWORD2 + E2P_PASSWORD_LEN == E2P_PASSWORD2_CRC);
static_assert(E2P_PASSWORD2_CRC + 2 <= E2P_VQ_RECORD);
static_assert(E2P_VQ_RECORD + E2P_VQ_RECORD_LEN <= E2P_HIS_TBL_CRC);
static_assert(E2P_HIS_TBL_CRC + E2P_HIS_TBL_CRC_LEN <= E2P_EQU_PARA);
static_assert(E2P_EQU_PARA + e2p_set_block_len(E2P_EQU_PARA_NUM) <= E2P_INNER_SET);
static_assert(E2P_INNER_SET + e2p_set_block_len(E2P_INNER_SET_NUM) <= E2P_GROUP_SEL);
static_assert(E2P_GROUP_SEL + E2P_GROUP_SEL_LEN + E2P_SET_TRAILER_LEN <= E2P_PUB_SET);
static_assert(E2P_PUB_SET + e2p_set_block_len(E2P_PUB_SET_NUM) <= E2P_LINE_SET);
static_assert(e2p_set_block_len(E2P_LINE_SET_NUM) <= E2P_LINE_SET_STRIDE);
static_assert(e2p_line_set_addr(E2P_LINE_SET_SECTIONS - 1) + e2p_set_block_len(E2P_LINE_SET_NUM) <= E2P_SYSTEM_DATA);
static_assert(E2P_SYSTEM_DATA + E2P_SYSTEM_DATA_LEN <= E2P_EVENT_AREA);
static_assert(E2P_EVENT_AREA_RECS == (E2P_OPER_AREA - E2P_EVENT_AREA) / E2P_EVENT_REC_LEN);
static_assert(E2P_OPER_AREA_RECS == (E2P_IMPORTANT_AREA - E2P_OPER_AREA) / E2P_EVENT_REC_LEN);
static_assert(E2P_IMPORTANT_AREA_RECS == (E2P_SIZE - E2P_IMPORTANT_AREA) / E2P_EVENT_REC_LEN);
