// Answers of subordinate IEC 101 devices to the cascade master on serial
// channel 0 (balanced or not by byte 0 bit 0): the FT1.2 receiver, the link
// states, the ASDUs forwarded into the own points, commands and parameters
// relayed, between passes of the master's application.
#include "cascade_harness.h"

using namespace cascade_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    fuzz_setup();
    reset();
    if (size == 0) return 0;
    const int ch = 0;
    const uint16_t proto = (data[0] & 1) ? IEC_PROTO_LNK101_PH : IEC_PROTO_LNK101;
    tRunPara.tUartPara[ch].wProtocol = proto;
    g_iec_chnl[ch].wProtocol.store(proto);
    g_tRsComm[ch].ptBuf = &g_tRsIEC[ch];
    g_tRsComm[ch].bSend.store(0);
    IECLINK* pt = g_tRsIEC[ch].as<IECLINK>();
    lnk_101_init(pt, ch, proto == IEC_PROTO_LNK101_PH);
    // A pass before every byte run: each answer meets a request the master sent.
    size_t i = 1;
    while (i < size) {
        step(125);
        lnk_101_app(pt);
        g_tRsComm[ch].bSend.store(0);
        const size_t n = size - i < 64 ? size - i : 64;
        for (size_t k = 0; k < n; ++k) lnk_101_recv(pt, data[i + k]);
        i += n;
    }
    step(125);
    lnk_101_app(pt);
    g_tRsComm[ch].bSend.store(0);
    g_tRsComm[ch].ptBuf = nullptr;
    g_iec_chnl[ch].wProtocol.store(IEC_PROTO_NONE);
    fuzz_drain_console();
    return 0;
}
