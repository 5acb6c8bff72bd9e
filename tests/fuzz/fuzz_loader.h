// fuzz_loader.h — placing an input as a stored file before its loader runs.
//
// The first byte of the input chooses the form the rest takes:
//   bit 0 set: the rest is the body of a stored-file frame of the loader's kind
//              (its head with the expected signature, the body, the CRC trailer),
//              so the checks behind the frame are reached;
//   bit 1 set (bit 0 clear): the rest is written as it is, with its last two
//              bytes replaced by the right CRC trailer;
//   otherwise: the rest is written exactly as it came.
// Text files (signature 0) are always written as they came.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "rt_crc.h"

inline void fuzz_place_file(const char* fixed, uint32_t signature, const uint8_t* data, size_t size)
{
    if (size == 0) {
        fuzz_remove(fixed);
        return;
    }
    const uint8_t opt = data[0];
    ++data;
    --size;
    if (signature != 0 && (opt & 1)) {
        std::vector<uint8_t> f(size + CFG_FRAME_OVERHEAD);
        const size_t n = cfg_frame_build(f.data(), f.size(), signature, opt & 2 ? 0x01010101u : 0u, data, size);
        fuzz_put(fixed, f.data(), n);
    } else if (signature != 0 && (opt & 2) && size >= CFG_FRAME_OVERHEAD) {
        std::vector<uint8_t> f(data, data + size);
        cfg_frame_seal(f.data(), f.size());
        fuzz_put(fixed, f.data(), f.size());
    } else {
        fuzz_put(fixed, data, size);
    }
}

// One loader harness: places the file, runs `load` (and whatever reads the
// loaded tables afterwards).
#define FUZZ_LOADER(fixed, signature, ...)                                            \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)           \
    {                                                                                 \
        fuzz_setup();                                                                 \
        fuzz_place_file(fixed, signature, data, size);                                \
        __VA_ARGS__;                                                                  \
        fuzz_drain_console();                                                         \
        return 0;                                                                     \
    }
