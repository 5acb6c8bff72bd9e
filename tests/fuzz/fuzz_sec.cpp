// Security-extension frames as a master's bytes reach the receiver (EB L EB ...
// checksum D7, or the plain protocol frames it lets through): the framing, the
// management requests, the message checks, the error frames and the link-state
// supervision, with the chip's answers taken from the input as well.
//
// Input: byte 0 (bit 0 IEC 101, else IEC 104; bits 4-7 the channel), byte 1 the
// length N of the chip's answer bytes that follow; the rest is the master's
// bytes. The chip stand-in answers each byte read with the next of its N bytes;
// once they are used up it refuses every command (status 6A 81).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "plat_clock.h"
#include "plat_esam.h"
#include "run_para.h"
#include "esam.h"
#include "sec_iec.h"

namespace {

std::vector<uint8_t> g_answers;
size_t g_next = 0, g_refuse = 0;
constexpr uint8_t kRefuse[] = {ESAM_START, 0x6A, 0x81, 0x00, 0x00, 0x00};

// The chip's side of the line, in the fuzzing thread itself (no socket, no
// thread between the two): a read is answered with one byte.
uint8_t chip(uint8_t op, uint8_t arg)
{
    if (op == PLAT_ESAM_OP_CS && arg == 1) g_refuse = 0;
    if (op != PLAT_ESAM_OP_RECV) return 0;
    if (g_next < g_answers.size()) return g_answers[g_next++];
    return kRefuse[g_refuse++ % sizeof kRefuse];
}

void once()
{
    fuzz_setup();
    plat_esam_use_chip(chip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    tRunPara.dSM2Time = 60;
    if (size < 2) return 0;
    const int b101 = data[0] & 1;
    const int chn = (data[0] >> 4) % SEC_CHN_NUM;
    size_t n = data[1];
    if (n > size - 2) n = size - 2;
    g_answers.assign(data + 2, data + 2 + n);
    g_next = g_refuse = 0;
    sec_lnk_reset(chn);
    // Exactly the sizes the channels hand over (receive buffer, reply buffer).
    static uint8_t buf[SEC_FRAME_MAX];
    static uint8_t out[1024];
    iec_rbuf_t rx{};
    rx.chn = uint8_t(chn);
    rx.buf = buf;
    for (size_t i = 2 + n; i < size; ++i) sec_recv(&rx, data[i], out, b101);
    plat_clock_manual_advance(int64_t(61) * 1000000000);
    sec_app();
    sec_lnk_reset(chn);
    fuzz_drain_console();
    return 0;
}
