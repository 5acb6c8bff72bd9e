// rt_le.h — byte-order field helpers for stored files and frames.
// Every stored record of the system is little-endian, field by field, whatever the
// host is; loaders and writers read and write through these helpers instead of
// casting a buffer to a host struct. The few big-endian fields (the program file's
// CRC trailer, the Modbus CRC in a frame) use the _be16 pair.
// Pure functions, no state: callable from any thread.
#pragma once
#include <cstdint>
#include <cstring>

inline uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, static_cast<uint32_t>(v));
    put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// IEEE-754 single and double precision, stored as their bit patterns little-endian.
inline float get_le_float(const uint8_t* p) {
    const uint32_t bits = get_le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline void put_le_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_le32(p, bits);
}

// High byte first.
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// High byte first.
inline uint16_t get_be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
