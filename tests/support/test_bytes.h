// test_bytes.h — bytes written as the tests compare them: "68 04 83 00 00 00".
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Formats bytes as two-digit uppercase hex separated by single spaces; the last space is dropped,
// and no bytes give an empty string.
inline std::string hex(const uint8_t* b, size_t n)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, "%02X ", b[i]);
        s += t;
    }
    if (!s.empty()) s.pop_back();
    return s;
}
inline std::string hex(const std::vector<uint8_t>& b) { return hex(b.data(), b.size()); }
