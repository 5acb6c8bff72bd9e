// cfg_shim.h — the stored-file frame as the loaders of this folder see it: the
// common 16-byte head and CrcStr from the runtime layer.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>

#if __has_include("rt_crc.h")
#include "rt_crc.h"
#else
#pragma pack(push, 1)
struct cfg_file_head {
    uint32_t signature;
    uint32_t version;
    uint32_t reserved0;
    uint32_t reserved1;
};
#pragma pack(pop)
static_assert(sizeof(cfg_file_head) == 16);
uint16_t CrcStr(const uint8_t* p, int len);
#define CFG_SHIM_OWN_CRC 1
#endif

// Little-endian field access in byte images.
inline uint16_t cfg_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t cfg_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void cfg_put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline void cfg_put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline float cfg_lef(const uint8_t* p)
{
    uint32_t u = cfg_le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline void cfg_putf(uint8_t* p, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    cfg_put32(p, u);
}

// Replaces the file at the fixed path `fixed` with `len` bytes: written to
// "<path>.tmp" and renamed into place, so a crash leaves the old or the new file.
// 0; -1 the temporary file cannot be created; -2 short write or rename failed.
int cfg_write_file_atomic(const char* fixed, const void* data, size_t len);
