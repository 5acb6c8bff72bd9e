// The uploaded setting data ("/tmp/set_data.bin"): the whole-file checks (CRC,
// signature, identity of the description, layout), then the changed values of
// every block taken into the stored settings.
//
// The file starts as the one the terminal itself writes for its current values;
// the input is byte 0 (bit 0: reseal the CRC trailer after the changes; bit 1:
// cut the file to the length in bytes 1-2), then records of offset (2 bytes,
// little end, inside the file), length (1) and bytes laid over it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "e2prom.h"
#include "fuzz_support.h"
#include "rt_crc.h"
#include "set_file.h"

namespace {

std::vector<uint8_t> g_base, g_file;

void once()
{
    fuzz_setup();
    if (e2prom_init() != 0) std::abort();
    set_create_desc_file();
    if (set_create_data_file() != 0) std::abort();
    std::ifstream in(fuzz_path(SET_DATA_FILE), std::ios::binary);
    g_base.assign(std::istreambuf_iterator<char>(in), {});
    if (g_base.size() < 4) std::abort();
    fuzz_e2prom_snapshot();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    fuzz_e2prom_restore();   // every input meets the same stored settings
    std::vector<uint8_t>& f = g_file;   // one buffer for every input: no allocation of the file's size
    f.assign(g_base.begin(), g_base.end());
    size_t i = 0;
    const uint8_t opt = size ? data[i++] : 0;
    if ((opt & 2) && i + 2 <= size) {
        const size_t len = size_t(data[i] | data[i + 1] << 8) % (g_base.size() + 1);
        f.resize(len);
        i += 2;
    }
    while (i + 3 <= size && !f.empty()) {
        const size_t at = size_t(data[i] | data[i + 1] << 8) % f.size();
        size_t n = data[i + 2];
        i += 3;
        if (n > size - i) n = size - i;
        if (n > f.size() - at) n = f.size() - at;
        std::memcpy(f.data() + at, data + i, n);
        i += n;
    }
    if ((opt & 1) && f.size() >= 2) {
        const uint16_t crc = CrcStr_n(f.data(), f.size() - 2);
        f[f.size() - 2] = uint8_t(crc);
        f[f.size() - 1] = uint8_t(crc >> 8);
    }
    fuzz_put(SET_DATA_FILE, f.data(), f.size());
    set_save_data_path(SET_DATA_FILE);
    fuzz_drain_console();
    return 0;
}
