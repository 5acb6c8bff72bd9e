// A modem's answers to an AT command, as the AT helpers read them from the
// serial device: the pieces gathered until "OK" or ">" (the answer buffer
// emptied when full), and the copy into the caller's result of a given size.
//
// The device is a stored file: the command the helper writes lands over its
// first bytes and every read after it takes the rest, up to the end, which ends
// the answer as a silent line does (no wait). Input: byte 0 the result's size
// (0: the helper without a result), byte 1 picks the command; the rest is the
// modem's answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "sxyb.h"

namespace {

constexpr const char* kDev = "/dev/ttyUSB2";
const char* const kCmds[] = {"AT\r", "ATE0\r", "AT+CSQ\r", "AT+CMGF=1\r", "AT+CMGS=\"13800000000\"\r",
                             "AT+CGDCONT=1,\"IP\",\"CMNET\"\r", ""};
std::vector<uint8_t> g_dev;
char g_result[256];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 2) return 0;
    const int rsize = data[0];
    const char* cmd = kCmds[data[1] % (sizeof kCmds / sizeof kCmds[0])];
    const size_t clen = std::strlen(cmd);
    g_dev.assign(clen, 0);
    g_dev.insert(g_dev.end(), data + 2, data + size);
    if (!fuzz_put(kDev, g_dev.data(), g_dev.size())) std::abort();
    if (rsize == 0) {
        at_cmd_send(kDev, cmd, int(clen));
    } else {
        std::memset(g_result, 0x5A, sizeof g_result);
        at_cmd_send_and_ret(kDev, cmd, int(clen), g_result, rsize);
        // The result is ended inside its size, and nothing past it is touched.
        if (std::memchr(g_result, 0, size_t(rsize)) == nullptr) std::abort();
        for (size_t k = size_t(rsize); k < sizeof g_result; ++k)
            if (g_result[k] != 0x5A) std::abort();
    }
    fuzz_drain_console();
    return 0;
}
