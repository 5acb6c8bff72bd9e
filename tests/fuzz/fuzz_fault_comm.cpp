// The status board's serial line as its bytes reach the receiver of the status
// board channel (68 L L 68, user bytes, 8-bit sum, 16), byte by byte; every frame
// it completes is taken by the main loop, which also sends the LED frame once a
// second and counts the frames left unanswered.
//
// The board sits in slot 1 of a three-slot configuration. Input: byte 0 bit 0 set
// repairs each frame that starts with 68 (second L, second 68, the sum and the
// end byte put right) so it reaches the main loop; the rest is the line's bytes,
// cut into frames of L + 6 bytes at each 68 (else one byte at a time). After each
// piece the clock moves on 0.6 s and the main loop runs once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "equ.h"
#include "fuzz_support.h"
#include "iec_comm.h"
#include "ustimer.h"

namespace {

constexpr int CH = 2;
equ_config g_cfg{};

void pass(FAULT_COMM* p)
{
    uscounter.fetch_add(600000 / USTIMER_TICK_US);
    FaultComm_Applay(p);
    SERIAL_COMM& c = g_tRsComm[CH];
    c.bSend.store(0);
    c.nSendCnt = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    ++data;
    --size;
    g_cfg = equ_config{};
    g_cfg.equ_slot_num = 3;
    g_equ_config = &g_cfg;
    std::memset(static_cast<void*>(g_board_info), 0, sizeof g_board_info);
    g_board_info[1].type = FAULT_BOARD_TYPE, g_board_info[1].is_ok = 1;
    FAULT_COMM* p = g_tRsIEC[CH].as<FAULT_COMM>();
    FaultComm_Init(p, CH);
    uint8_t f[FAULT_L_MAX + 6];
    for (size_t i = 0; i < size;) {
        size_t n = 1;
        if (data[i] == 0x68 && i + 1 < size) n = size_t(data[i + 1]) + 6;
        if (n > size - i) n = size - i;
        if (n > sizeof f) n = sizeof f;
        std::memcpy(f, data + i, n);
        if ((opt & 1) && f[0] == 0x68 && n >= 6) {
            f[2] = f[1], f[3] = 0x68;
            uint8_t sum = 0;
            for (size_t k = 4; k + 2 < n; ++k) sum = uint8_t(sum + f[k]);
            f[n - 2] = sum, f[n - 1] = 0x16;
        }
        for (size_t k = 0; k < n; ++k) FaultComm_Recv(p, f[k]);
        pass(p);
        i += n;
    }
    fuzz_drain_console();
    return 0;
}
