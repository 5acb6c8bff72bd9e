// Frames of the handheld tool on the panel bus (unit 2): discovery, the setting
// groups and their item streams, stored events as text, measurements, the
// actions, the clock, the password check and what it guards, and the file
// transfer with its checks, each followed by main-loop passes of the link.
//
// Byte 0: bit 0 logs the tool in first (the password check with the
// installation's password); bit 1 addresses every request to all stations
// (0xFFFF) instead of this one; bit 2 hands the records over as they are (the
// link's own frame checks) instead of packing each into a well-formed bus frame.
// The rest is records of a length byte and the request (command, sub-command,
// arguments) or, with bit 2, the whole frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adc.h"
#include "e2prom.h"
#include "fuzz_support.h"
#include "hmi_bus.h"
#include "hmi_secret.h"
#include "pda.h"
#include "rt_log.h"
#include "run_para.h"
#include "ustimer.h"

namespace {

constexpr uint32_t kPassword = 5827;

void once()
{
    fuzz_setup();
    fuzz_tools_start("fuzz-handheld-16", "PLENWICK-PDA-ID-0001");
    tRunPara.byAddr = 1;
    tRunPara.wPassword = kPassword;
    dTCounter.store(100000);
    fuzz_e2prom_snapshot();
}

void drain_replies()
{
    for (auto& r : ptBuf) r.head = r.tail = 0;
}

// One main-loop pass, with the clocks moved on by 5 ms.
void pass()
{
    PDA_app();
    drain_replies();
    dTCounter.fetch_add(8);
    ustimer_test_set_ticks(uscounter.load() + 5000 / USTIMER_TICK_US);
}

void request(uint16_t addr, const uint8_t* body, size_t n)
{
    uint8_t p[BUS_PAYLOAD_MAX];
    if (n + 2 > sizeof p) n = sizeof p - 2;
    p[0] = uint8_t(addr >> 8);
    p[1] = uint8_t(addr);
    std::memcpy(p + 2, body, n);
    uint8_t f[BUS_FRAME_MAX];
    const int len = protocol_packet(p, int(n + 2), BUS_UNIT_PDA, BUS_UNIT_SELF, f);
    if (len > 0) PDA_Board_Recv(len, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    fuzz_e2prom_restore();
    PDA_Comm_Init();
    drain_replies();
    if (size == 0) return 0;
    const uint8_t opt = data[0];
    const uint16_t addr = (opt & 2) ? 0xFFFF : tRunPara.byAddr;
    if (opt & 1) {
        const uint8_t login[] = {104, 1, uint8_t(kPassword >> 24), uint8_t(kPassword >> 16), uint8_t(kPassword >> 8),
                                 uint8_t(kPassword)};
        request(tRunPara.byAddr, login, sizeof login);
        pass();
    }
    for (size_t i = 1; i < size;) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        if (opt & 4) {
            std::vector<uint8_t> f(data + i, data + i + n);
            PDA_Board_Recv(int(f.size()), f.data());
        } else {
            request(addr, data + i, n);
        }
        i += n;
        pass();
        pass();   // a streamed item or a delayed answer
    }
    // Whatever is still streaming or waiting (a discovery answer, a restart) runs out.
    for (int k = 0; k < 8; ++k) pass();
    pda_file_reset();
    fuzz_drain_console();
    return 0;
}
