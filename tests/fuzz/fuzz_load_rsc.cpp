// The resource description "/tmp/rsc.bin" as the debug port's dump reads it back
// (the file can be replaced through the file transfer): its length check, then
// every section's records printed with their names (fixed-width texts that need
// not end in a zero byte).
//
// Input: byte 0 bit 0 clear: the rest is the file as it came; set: the file is
// the generated description (so the records behind a right length are reached)
// with records of offset (2 bytes, little end, inside the file), length (1) and
// bytes laid over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tbl.h"
#include "tbl_rsc.h"

namespace {

std::vector<uint8_t> g_base, g_file;

void once()
{
    fuzz_setup();
    g_base.assign(RSC_LENGTH, 0);
    tbl_build_rsc(g_base.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    if (size < 1) {
        fuzz_remove(TBL_RSC_FILE);
    } else if (data[0] & 1) {
        g_file = g_base;
        for (size_t i = 1; i + 3 <= size;) {
            const size_t at = size_t(data[i] | data[i + 1] << 8) % g_file.size();
            size_t n = data[i + 2];
            i += 3;
            if (n > size - i) n = size - i;
            if (n > g_file.size() - at) n = g_file.size() - at;
            std::memcpy(g_file.data() + at, data + i, n);
            i += n;
        }
        fuzz_put(TBL_RSC_FILE, g_file.data(), g_file.size());
    } else {
        fuzz_put(TBL_RSC_FILE, data + 1, size - 1);
    }
    tbl_printf_rsc();
    fuzz_drain_console();
    return 0;
}
