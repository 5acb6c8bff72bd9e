// rt_crc_priv.h — what the folder's own files share of rt_crc, beside its contract
// api/rt_crc.h.
#pragma once
#include "api/rt_crc.h"

// ---- CRC-16 ------------------------------------------------------------------------

constexpr uint16_t CRC_EMPTY = 0x5678;

extern const uint8_t MoDusCRCtableHi[256];
extern const uint8_t MoDusCRCtableLo[256];

// ---- stored-file head and signatures ---------------------------------------------

constexpr uint32_t SIG_INSTU      = 0x11785421;  // "/tmp/instu.bin"
constexpr uint32_t VER_INSTU      = 0x01010101;
constexpr uint32_t SIG_BATHH_RCD  = 0x11785422;  // "/app/data/bathh_rcd.bin"
constexpr uint32_t VER_BATHH_RCD  = 0x01010101;

constexpr uint32_t SIG_VOL_STATUS = 0x11785430;  // "/app/data/vol_status.bin"
constexpr uint32_t VER_VOL_STATUS = 0x01010101;

constexpr uint32_t VER_FILE_LED   = 0x01010101;

// The same list as a table (version 0: read, never written by this system).
struct cfg_sig_entry {
    uint32_t signature;
    uint32_t version;
    const char* file;
};
constexpr int CFG_SIG_COUNT = 14;
extern const cfg_sig_entry cfg_sig_table[CFG_SIG_COUNT];
const cfg_sig_entry* cfg_sig_find(uint32_t signature);   // null when unknown

// ---- framed files in memory --------------------------------------------------------

// Result codes, the loaders' own (a loader returns them as they stand).
constexpr int CFG_OK           = 0;
constexpr int CFG_ERR_CRC      = -4;    // trailer differs from CrcStr over the bytes before it
constexpr int CFG_ERR_SIG      = -5;    // head's signature is not the expected one
constexpr int CFG_ERR_MISMATCH = -6;    // left to the loader: identity differs, shorter than its rows
constexpr int CFG_ERR_EMPTY    = -11;   // empty, or shorter than the format's minimum

// Reads the head fields of a buffer of at least CFG_HEAD_LEN bytes (little-endian).
cfg_file_head cfg_head_get(const uint8_t* buf);

// ---- settings and texts -------------------------------------------------------------

// 64-bit variant: writes "%d.%-1.1d" (fraction in thousandths, at least one digit),
// "-" in front when negative, only when |templong| is at least 30000.0 in Q16
// (0x75300000); smaller magnitudes leave tempstr unchanged.
constexpr size_t FUC_LLVALUE_STR_LEN = 24;
void FUC_Get_LongLongValue_String(long long templong, char* tempstr,
                                  size_t tempsize = FUC_LLVALUE_STR_LEN);
