// Answers of Modbus RTU slaves to the master of serial channel 0: the byte
// receiver, the answer checks, the decoding into the own points and events, and
// the echoes of relayed commands, between passes of the master's poll cycle.
//
// Byte 0 chooses the options (bits 0-1: one of four option files), relays a
// select (bit 2) or a direct close (bit 3) of DO row 0 before the first answer,
// and appends the right CRC to every answer (bit 4). The rest is records of a
// length byte and the answer's bytes; before each the master sends its next
// request, so every answer meets a request awaiting it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cascade_harness.h"
#include "modbus.h"

using namespace cascade_fuzz;

namespace {

const char* const kOptions[4] = {
    "",
    "[COM0_MODBUS]\nyxreadbit=1\nycbytes=4\nretrytime=0\n",
    "[MODBUS_ALL]\nykcmd=6\nycbytes=13\nyxbit_slave1=1\nddbytes=2\n",
    "[COM0_MODBUS]\ncmd_dinum=1\ncmd_datnum=1\nsendaddr_slave1=0x21\nycdi_slave2=0x200\nycnum_slave2=20\ndat_dir=1\n",
};
int g_options = -1;

uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

void pass(MODBUS* pt, uint32_t ticks)
{
    dTCounter.fetch_add(ticks);
    modbus_Applay(pt);
    modbus_AutoTimer(pt);
    g_tRsComm[0].bSend.store(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup_once();
    fuzz_setup();
    reset();
    if (size == 0) return 0;
    const uint8_t opt = data[0];
    // The options file is written only when the input asks for another one.
    if (int(opt & 3) != g_options) {
        g_options = opt & 3;
        const std::string t = kOptions[g_options];
        if (t.empty()) fuzz_remove("/app/data/pcolcfg.ini");
        else fuzz_put("/app/data/pcolcfg.ini", reinterpret_cast<const uint8_t*>(t.data()), t.size());
    }
    const int ch = 0;
    tRunPara.tUartPara[ch].wProtocol = IEC_PROTO_MODBUS;
    tRunPara.dYKTime = 30 * 1600;
    g_iec_chnl[ch].wProtocol.store(IEC_PROTO_MODBUS);
    g_tRsComm[ch].ptBuf = &g_tRsIEC[ch];
    g_tRsComm[ch].bSend.store(0);
    MODBUS* pt = g_tRsIEC[ch].as<MODBUS>();
    modbus_Init(pt, ch);
    if (opt & 4) lnk_master_yk(0, 46, 6, 0x82);
    if (opt & 8) lnk_master_yk(0, 45, 6, 0x01);
    uint8_t frame[MODBUS_RECV_BUF + 2];
    for (size_t i = 1; i < size;) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        if (n > MODBUS_RECV_BUF) n = MODBUS_RECV_BUF;
        std::memcpy(frame, data + i, n);
        i += n;
        if (opt & 16) {
            const uint16_t c = crc16(frame, n);
            frame[n++] = uint8_t(c);
            frame[n++] = uint8_t(c >> 8);
        }
        pass(pt, 1601);   // the next request goes out
        dTCounter.fetch_add(10);
        for (size_t k = 0; k < n; ++k) modbus_Recv(pt, frame[k]);
        pass(pt, 1);
    }
    pass(pt, 1601);
    g_tRsComm[ch].ptBuf = nullptr;
    g_iec_chnl[ch].wProtocol.store(IEC_PROTO_NONE);
    fuzz_drain_console();
    return 0;
}
