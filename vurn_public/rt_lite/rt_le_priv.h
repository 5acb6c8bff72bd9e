// rt_le_priv.h — what the folder's own files share of rt_le, beside its contract
// api/rt_le.h.
#pragma once
#include "api/rt_le.h"

inline uint64_t get_le64(const uint8_t* p) {
    return static_cast<uint64_t>(get_le32(p)) | (static_cast<uint64_t>(get_le32(p + 4)) << 32);
}

inline double get_le_double(const uint8_t* p) {
    const uint64_t bits = get_le64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void put_le_double(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put_le64(p, bits);
}
