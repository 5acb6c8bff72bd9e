// The panel's glyph file ("/app/data/hzk.bin") with its CRC trailer, loaded and
// converted to the panel's column format.
//
// Input: byte 0 bit 0 set: the last two bytes of the rest are replaced by the
// right CRC, so the glyphs behind the check are reached; otherwise as it came.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "lcd_comm.h"
#include "rt_crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size == 0) {
        fuzz_remove(HZK_FILE);
        return 0;
    }
    std::vector<uint8_t> f(data + 1, data + size);
    if ((data[0] & 1) && f.size() >= 3) {
        const uint16_t crc = CrcStr(f.data(), int(f.size() - 2));
        f[f.size() - 2] = uint8_t(crc);
        f[f.size() - 1] = uint8_t(crc >> 8);
    }
    fuzz_put(HZK_FILE, f.data(), f.size());
    if (hzk_read_file() == 0) _hmi_changehzk(data[0] & 2 ? 3 : 1);
    hzk_exit();
    fuzz_drain_console();
    return 0;
}
