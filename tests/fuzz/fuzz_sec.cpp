// Security-extension frames as a master's bytes reach the receiver (EB L EB ...
// checksum D7, or the plain protocol frames it lets through): the framing, the
// management requests, the message checks, the error frames and the link-state
// supervision, with the chip's answers taken from the input as well.
//
// Input: byte 0 (bit 0 IEC 101, else IEC 104; bits 4-7 the channel), byte 1 the
// length N of the chip's answer bytes that follow; the rest is the master's
// bytes. The chip stand-in answers each byte read with the next of its N bytes;
// once they are used up it refuses every command (status 6A 81).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "plat_clock.h"
#include "plat_esam.h"
#include "run_para.h"
#include "esam.h"
#include "sec_iec.h"

namespace {

std::mutex g_chip_lock;
std::vector<uint8_t> g_answers;
size_t g_next = 0, g_refuse = 0;
constexpr uint8_t kRefuse[] = {ESAM_START, 0x6A, 0x81, 0x00, 0x00, 0x00};

// The chip's side of the line: one packet per primitive; a read is answered
// with one byte.
void chip(int fd)
{
    uint8_t p[8];
    for (;;) {
        const ssize_t n = ::recv(fd, p, sizeof p, 0);
        if (n <= 0) return;
        std::lock_guard<std::mutex> g(g_chip_lock);
        if (p[0] == PLAT_ESAM_OP_CS && n >= 2 && p[1] == 1) g_refuse = 0;
        if (p[0] != PLAT_ESAM_OP_RECV) continue;
        uint8_t b;
        if (g_next < g_answers.size()) {
            b = g_answers[g_next++];
        } else {
            b = kRefuse[g_refuse % sizeof kRefuse];
            ++g_refuse;
        }
        if (::send(fd, &b, 1, 0) != 1) return;
    }
}

void once()
{
    fuzz_setup();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::abort();
    plat_esam_use_fd(sv[0]);
    std::thread(chip, sv[1]).detach();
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
    {
        std::lock_guard<std::mutex> g(g_chip_lock);
        g_answers.assign(data + 2, data + 2 + n);
        g_next = g_refuse = 0;
    }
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
