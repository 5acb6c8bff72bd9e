// lnk_fixture.h — a small point table with rows of cascaded devices, the
// forwarding maps built from it, and helpers for the cascade tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "adc.h"
#include "console_capture.h"
#include "iec_comm.h"
#include "lnk.h"
#include "plat_clock.h"
#include "running_table.h"
#include "run_para.h"
#include "run_set.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_link.h"
#include "test_bytes.h"
#include "test_root.h"

extern std::atomic<int> g_104link_client[LNK104_NUM];

namespace lnkt {

using Bytes = std::vector<uint8_t>;
constexpr int64_t MS = 1000000;
constexpr int64_t S = 1000 * MS;

using ::hex;

// Link identifiers: serial channel 0 device 1 and 2, IEC 104 link 0 and 3.
constexpr uint8_t ID_S0D1 = (0 + 2) << 5 | 1;   // 0x41
constexpr uint8_t ID_S0D2 = (0 + 2) << 5 | 2;   // 0x42
constexpr uint8_t ID_N0 = 1;
constexpr uint8_t ID_N3 = 4;

// The point table with the forwarding maps built from it.
struct Table : RunningTable {
    void install()
    {
        RunningTable::install();
        tbl_link_init();
    }
    // The forwarding maps and the point table released.
    static void uninstall()
    {
        tbl_link_exit();
        RunningTable::uninstall();
    }
};

// Every serial channel without an instance, a transfer or a protocol.
inline void drop_serial_channels()
{
    for (int c = 0; c < IEC_UART_NUM; ++c) {
        g_tRsComm[c].ptBuf = nullptr;
        g_tRsComm[c].bSend.store(0);
        g_iec_chnl[c].wProtocol.store(IEC_PROTO_NONE);
    }
}

// The demo rows: inputs of switch 1 (plain and inverted) from device 1 of
// serial channel 0 and from IEC 104 link 0; values; counters; command rows.
inline Table demo_table()
{
    Table t;
    t.di = {
        {0x0001, 1, ID_S0D1, 1, 0, 0x0005},   // row 0: switch 1 input 1 <- serial device 1 IOA 5
        {0x0002, 1, ID_S0D1, 2, 1, 0x0006},   // row 1: inverted
        {0x0003, 1, ID_N0, 3, 0, 0x0005},     // row 2: IEC 104 link 0 IOA 5
        {0x0004, 1, ID_N0, 4, 1, 0x0007},     // row 3: inverted, IEC 104
        {0x0005, 1, ID_S0D2, 5, 0, 0x0009},   // row 4: serial device 2
        {0x0006, 0, 0, 1, 0, 0},               // own point
    };
    t.ac = {
        Table::acrow(0x4001, 1, 1, ID_S0D1, 0x4001),
        Table::acrow(0x4002, 0, 2, ID_S0D1, 0x4002),
        Table::acrow(0x4003, 1, 3, ID_N0, 0x4001),
        Table::acrow(0x4004, 0, 40, ID_S0D1, 0x4003),   // beyond the station's 39 values
        Table::acrow(0x4005, 1, 46, ID_S0D1, 0x4004),   // beyond a switch's 45 values
    };
    t.dd = {
        Table::acrow(0x6401, 2, 1, ID_S0D1, 0x6401),
        Table::acrow(0x6402, 0, 2, ID_S0D1, 0x6402),
        Table::acrow(0x6403, 2, 33, ID_S0D1, 0x6403),   // beyond 32 counters
    };
    t.dov = {
        {0x6001, 5, ID_S0D1, 0x6001, {0, 0}},   // row 0: slot 5, serial device 1
        {0x6002, 5, ID_N0, 0x6001, {0, 0}},     // row 1: slot 5 again, IEC 104 link 0
        {0x6003, 6, ID_N0, 0x6003, {0, 0}},     // row 2: slot 6, IEC 104 link 0
        {0x6004, 32, ID_N0, 0x6004, {0, 0}},    // row 3: owner 32: no slot
        {0x6005, 7, 0x61, 0x6005, {0, 0}},      // row 4: serial channel 1 (not a cascade channel)
        {0x6006, 8, ID_S0D2, 0x6006, {0, 0}},   // row 5: slot 8, serial device 2
        {0x6007, 9, ID_N3, 0x6007, {0, 0}},     // row 6: slot 9, IEC 104 link 3
    };
    return t;
}

class LnkBase : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    Table tbl = demo_table();
    int pair[2] = {-1, -1};

    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1797580800) * S, 100 * S);
        dTCounter.store(1000000);
        soe_ring_clear();
        std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
        std::memset(g_link_par, 0, sizeof g_link_par);
        lnk101_dev_state_reset();
        tRunPara.byAddr = 1;
        tRunPara.dSM2Time = 10;
        tRunPara.b_lb_master = 0;
        tRunPara.w104AckTime = 15;
        tRunPara.w104TestTime = 20;
        tRunPara.w104W = 16;
        for (auto& ip : tRunPara.ip104Link) ip = 0;
        for (int c = 0; c < IEC_UART_NUM; ++c) g_iec_chnl[c].wProtocol.store(IEC_PROTO_NONE);
        tbl.install();
        for (int n = 0; n < LNK104_NUM; ++n) {
            lnk_104_init(n);
            g_link104_init_ok[n].store(1);
        }
        console.take();
    }
    void TearDown() override
    {
        drop_serial_channels();
        unplug();
        Table::uninstall();
        plat_clock_manual_disable();
        soe_ring_clear();
    }
    // Serial channel `ch` as a cascade master with protocol `proto` (3 or 4).
    IECLINK* serial(int ch, uint16_t proto)
    {
        tRunPara.tUartPara[ch].wProtocol = proto;
        g_iec_chnl[ch].wProtocol.store(proto);
        g_tRsComm[ch].ptBuf = &g_tRsIEC[ch];
        g_tRsComm[ch].bSend.store(0);
        IECLINK* pt = g_tRsIEC[ch].as<IECLINK>();
        lnk_101_init(pt, ch, proto == IEC_PROTO_LNK101_PH);
        return pt;
    }
    // The frame the serial channel would write next ("" none); taken.
    std::string take_serial(int ch)
    {
        SERIAL_COMM& c = g_tRsComm[ch];
        if (!c.bSend.load()) return "";
        const std::string s = hex(c.sendbuf + 1, c.sendbuf[0]);
        c.bSend.store(0);
        return s;
    }
    // IEC 104 link `net` "connected" to one end of a socket pair.
    void plug(int net)
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        g_104link_client[net].store(pair[0]);
    }
    void unplug()
    {
        for (auto& c : g_104link_client) c.store(-1);
        if (pair[0] >= 0) ::close(pair[0]);
        if (pair[1] >= 0) ::close(pair[1]);
        pair[0] = pair[1] = -1;
    }
    // APDUs the link sent so far, one hex string each.
    std::vector<std::string> take_104()
    {
        std::vector<std::string> out;
        uint8_t buf[8192];
        std::vector<uint8_t> all;
        for (;;) {
            const ssize_t r = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) break;
            all.insert(all.end(), buf, buf + r);
        }
        size_t i = 0;
        while (i + 2 <= all.size() && all[i] == 0x68) {
            const size_t n = size_t(all[i + 1]) + 2;
            if (i + n > all.size()) break;
            out.push_back(hex(all.data() + i, n));
            i += n;
        }
        return out;
    }
    // Feeds an APDU to link `net` as the socket thread would and runs one pass.
    void feed_104(int net, const Bytes& apdu)
    {
        for (uint8_t b : apdu) lnk_104_recv(net, b);
    }
    void ticks(uint32_t n) { dTCounter.fetch_add(n); }
    void advance_ms(int64_t ms) { plat_clock_manual_advance(ms * MS); }
};

// An IEC 101 variable frame around `user` (the control field and what follows):
// 68 L L 68, the bytes, their sum, 16.
inline Bytes var_frame(const Bytes& user)
{
    Bytes f{0x68, uint8_t(user.size()), uint8_t(user.size()), 0x68};
    uint8_t s = 0;
    for (uint8_t b : user) s = uint8_t(s + b);
    f.insert(f.end(), user.begin(), user.end());
    f.push_back(s);
    f.push_back(0x16);
    return f;
}

// An IEC 104 I frame from a device: N(S) ns, N(R) nr, then the ASDU.
inline Bytes i_frame(uint16_t ns, uint16_t nr, const Bytes& asdu)
{
    Bytes f{0x68, uint8_t(asdu.size() + 4), uint8_t(ns << 1), uint8_t(ns >> 7), uint8_t(nr << 1), uint8_t(nr >> 7)};
    f.insert(f.end(), asdu.begin(), asdu.end());
    return f;
}

// A Modbus RTU frame with its CRC-16/MODBUS (polynomial 0xA001 reflected, start
// 0xFFFF), computed bit by bit and sent low byte first.
inline Bytes with_crc(Bytes f)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : f) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

}  // namespace lnkt
