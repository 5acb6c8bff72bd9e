// GOOSE frames on the station bus as the peer-signal layer's subscriber takes
// them: the Ethernet and GOOSE headers, the BER-coded PDU, the match against the
// configured publishers, the data set checks and the inputs written on a new
// state number.
//
// The layer is configured once (two publishers: APPID 2 with four entries,
// APPID 3 with eight); every input starts with every stream forgotten. Byte 0
// bit 0 clear: the rest is records of a length (2 bytes, little end) and a whole
// frame; set: each record is the APDU alone, put behind a right Ethernet and
// GOOSE header of APPID 2 (bit 1 clear) or 3 (bit 1 set).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fa_goose.h"
#include "fa_gse.h"
#include "fuzz_support.h"
#include "goose_harness.h"
#include "plat_clock.h"

namespace {

void once()
{
    fuzz_setup();
    if (!fuzz_put(FA_GSE_CFG, reinterpret_cast<const uint8_t*>(kGooseCfg), sizeof kGooseCfg - 1)) std::abort();
    if (fa_gse_load_cfg() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    if (fa_gse_load_cfg() != 0) std::abort();
    for (auto& v : tFAg.inval) v.store(0);
    if (size == 0) return 0;
    const uint8_t opt = data[0];
    std::vector<uint8_t> f;
    for (size_t i = 1; i + 2 <= size;) {
        size_t n = size_t(data[i] | data[i + 1] << 8);
        i += 2;
        if (n > size - i) n = size - i;
        f.clear();
        if (opt & 1) {
            const uint16_t appid = (opt & 2) ? 3 : 2;
            const size_t len = 8 + n;
            f = {0x01, 0x0C, 0xCD, 0x01, 0x00, uint8_t(appid), 0x02, 0x00, 0x00, 0x00, 0x00, uint8_t(appid),
                 0x88, 0xB8, uint8_t(appid >> 8), uint8_t(appid), uint8_t(len >> 8), uint8_t(len), 0, 0, 0, 0};
        }
        f.insert(f.end(), data + i, data + i + n);
        i += n;
        fa_gse_receive(f.data(), int(f.size()));
        plat_clock_manual_advance(1000000);
    }
    fuzz_drain_console();
    return 0;
}
