// IEC 101 frames on a serial channel: the FT1.2 byte receiver, the link layer
// (unbalanced or balanced) and the ASDU dispatch behind it. The first byte
// chooses the options: bit 0 repairs each frame's checksum and end byte so the
// frame reaches the dispatch, bit 1 balanced mode, bit 2 two-byte addresses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "fuzz_support.h"
#include "iec101.h"
#include "iec_comm.h"
#include "plat_clock.h"
#include "run_para.h"
#include "run_set.h"

namespace {

constexpr int CH = 0;

void pass(IEC101* p)
{
    plat_clock_manual_advance(100000000);
    IEC101_Applay(p);
    IEC101_AutoTimer(p);
    SERIAL_COMM& c = g_tRsComm[CH];
    c.bextsend.store(0);
    c.bSend.store(0);
}

void send(IEC101* p, const uint8_t* f, size_t n)
{
    for (size_t i = 0; i < n; ++i) IEC101_Recv_Int(p, f[i]);
    for (int i = 0; i < 3; ++i) pass(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    ++data;
    --size;
    IEC101* p = g_tRsIEC[CH].as<IEC101>();
    IEC101_FreeFile(p);   // a section read left open by the previous input
    const bool two = opt & 4;
    tRunPara.byAddr = 1;
    tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = two;
    tRunPara.YKtype = 2;
    TSET* s = pRunSet.load();
    s->dT101Resend = 20;
    s->dT101Check = 600;
    s->bTT_101FCB = 1;
    const uint16_t proto = (opt & 2) ? IEC_PROTO_101_PH : IEC_PROTO_101;
    tRunPara.tUartPara[CH].wProtocol = proto;
    g_iec_chnl[CH].wProtocol.store(proto);
    g_tRsComm[CH].ptBuf = &g_tRsIEC[CH];
    g_tRsComm[CH].bextsend.store(0);
    IEC101_Init(p, CH);
    const uint8_t reset[] = {0x10, 0x40, 0x01, 0x41, 0x16};
    const uint8_t reset2[] = {0x10, 0x40, 0x01, 0x00, 0x41, 0x16};
    if (two) send(p, reset2, sizeof reset2);
    else send(p, reset, sizeof reset);

    uint8_t f[262];
    size_t i = 0;
    while (i < size) {
        size_t n = 1;
        if (data[i] == 0x10) n = two ? 6 : 5;
        else if (data[i] == 0x68 && i + 1 < size) n = size_t(data[i + 1]) + 6;
        if (n > size - i) n = size - i;
        std::memcpy(f, data + i, n);
        if (opt & 1) {
            if (f[0] == 0x10 && n >= 4) {
                uint8_t sum = 0;
                for (size_t k = 1; k + 2 < n; ++k) sum = uint8_t(sum + f[k]);
                f[n - 2] = sum, f[n - 1] = 0x16;
            } else if (f[0] == 0x68 && n >= 6) {
                f[2] = f[1], f[3] = 0x68;
                uint8_t sum = 0;
                for (size_t k = 4; k + 2 < n; ++k) sum = uint8_t(sum + f[k]);
                f[n - 2] = sum, f[n - 1] = 0x16;
            }
        }
        send(p, f, n);
        i += n;
    }
    fuzz_drain_console();
    return 0;
}
