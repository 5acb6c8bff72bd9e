// Digital meter frame (values, zero suppression, CRC against an independent
// CRC-16/MODBUS, sent once a second on its channel) and the AT commands on a
// pseudo-terminal modem.
#include "sxyb_priv.h"

#include "iec_comm.h"
#include "iec_comm_priv.h"
#include "plat_clock.h"
#include "rt_crc.h"
#include "run_para.h"
#include "run_set.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "test_pty.h"
#include "test_root.h"
#include "uart.h"
#include "ustimer.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// CRC-16/MODBUS bit by bit (reflected 0xA001, initial 0xFFFF), the standard's value.
uint16_t crc_modbus(const uint8_t* p, size_t n)
{
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return c;
}

int32_t le32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

struct Meter : ::testing::Test {
    void SetUp() override
    {
        for (auto& u : g_ui) u.e = 0, u.e_ps = 1.0f;
        pRunSet.store(&tRunSet[0]);
        tRunSet[0].bTT_RET_ZERO = 0;
        saved_zero = g_unit[g_pub_ac_desc[3].unit].zero;
    }
    void TearDown() override { g_unit[g_pub_ac_desc[3].unit].zero = saved_zero; }
    // The channel's published r.m.s. value (Q16) and its rating factor.
    static void magnitude(int ch, double v, float ps = 1.0f) { g_ui[ch].e = uint64_t(v * 65536.0), g_ui[ch].e_ps = ps; }
    int32_t saved_zero = 0;
};

TEST_F(Meter, FrameCarriesVoltagesCurrentsAndItsCrc)
{
    const uint8_t check[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(Modbus_CRC16(check, 6), 0x840A);
    EXPECT_EQ(crc_modbus(check, 6), 0x0A84);

    magnitude(3, 100);            // UAB1 100 V
    magnitude(4, 50.5, 2.0f);     // UBC1 50.5 x rating 2
    magnitude(5, 1.41421);        // UCA1 1.414 V: rounds to 1
    magnitude(16 + 0, 5);         // switch 1 BIA 5 A -> 5000
    magnitude(16 + 2, 1.41421);   // switch 1 BIC -> 1414
    magnitude(16 + 8 * 5 + 1, 3); // switch 6 BIB 3 A
    magnitude(16 + 8 * 4 + 0, 0.0025);   // switch 5 BIA 2.5 mA: 2.49939 -> 2 (truncated to Q16 first)
    uint8_t f[SXYB_FRAME_LEN];
    sxyb_build(f);
    EXPECT_EQ(f[0], 0x01);
    EXPECT_EQ(f[1], 0xFE);
    struct Case { int off; int32_t v; };
    const Case cases[] = {{2, 100}, {6, 101}, {10, 1}, {14, 5000}, {18, 0}, {22, 1414}, {14 + 60 + 4, 3000}, {82, 0}, {14 + 48, 2}};
    for (const auto& c : cases) EXPECT_EQ(le32(f + c.off), c.v) << c.off;
    const uint16_t crc = crc_modbus(f, 86);
    EXPECT_EQ(f[86], crc & 0xFF) << "the first-sent CRC byte";
    EXPECT_EQ(f[87], crc >> 8);

    // Below the zero threshold with zero suppression: four zero bytes.
    g_unit[g_pub_ac_desc[3].unit].zero = 200 << 16;
    sxyb_build(f);
    EXPECT_EQ(le32(f + 2), 100) << "suppression off";
    tRunSet[0].bTT_RET_ZERO = 1;
    sxyb_build(f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f + 2), 4), std::string(4, '\0'));
}

TEST_F(Meter, TheChannelSendsTheFrameOnceASecond)
{
    TestRoot root;
    TestPty pty(root, 4);   // channel 1
    ASSERT_TRUE(pty.ok());
    plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
    ustimer_test_set_ticks(100000);
    ustimer_tick();
    tRunPara = RUN_PARA{};
    for (auto& u : tRunPara.tUartPara) u = {9600, 0, IEC_PROTO_OTHER, 1, 0};
    tRunPara.tUartPara[1].wProtocol = IEC_PROTO_METER;
    IEC_CommInit();
    magnitude(3, 100);
    IECCommTask();
    std::string got = pty.read(SXYB_FRAME_LEN);
    ASSERT_EQ(got.size(), size_t(SXYB_FRAME_LEN));
    EXPECT_EQ(std::memcmp(got.data(), sxyb_buf, SXYB_FRAME_LEN), 0);
    EXPECT_EQ(le32(reinterpret_cast<const uint8_t*>(got.data()) + 2), 100);
    IECCommTask();
    EXPECT_EQ(pty.read_for(50), "") << "not again within the second";
    plat_clock_manual_advance(1000500LL * 1000);
    ustimer_tick();
    IECCommTask();
    EXPECT_EQ(pty.read(SXYB_FRAME_LEN).size(), size_t(SXYB_FRAME_LEN));
    EXPECT_EQ(soe_check(EV_COMM_FIRST + 1), 0) << "a meter channel is healthy";
    IEC_CommExit();
    uart_close(4);
    tRunPara = RUN_PARA{};
    plat_clock_manual_disable();
}

// A modem on the far side: reads the command, then answers (or stays silent).
struct Modem {
    TestPty& pty;
    std::string answer, heard;
    std::thread th;
    Modem(TestPty& p, std::string a) : pty(p), answer(std::move(a))
    {
        th = std::thread([this] {
            heard = pty.read(3, 1000, 20);
            if (!answer.empty()) pty.write(answer);
        });
    }
    ~Modem() { th.join(); }
};

TEST(AtCmd, AnswersOkPromptAndSilence)
{
    TestRoot root;
    TestPty pty(root, "/dev/ttyUSB2");
    ASSERT_TRUE(pty.ok());
    struct Case { const char* name; std::string answer; int ret; };
    const Case cases[] = {
        {"OK", "\r\nOK\r\n", 0},
        {"prompt", "\r\n> ", 0},
        {"silence", "", -1},
        {"other text only", "\r\nERROR\r\n", -1},
    };
    for (const auto& c : cases) {
        int r;
        {
            Modem m(pty, c.answer);
            r = at_cmd_send("/dev/ttyUSB2", "AT\r", 3);
        }
        EXPECT_EQ(r, c.ret) << c.name;
    }
    EXPECT_EQ(at_cmd_send("/dev/ttyUSB9", "AT\r", 3), -1) << "no such device";

    // The copy of the answer is bounded by the result's capacity and always ended.
    char res[5];
    std::memset(res, 'x', sizeof res);
    {
        Modem m(pty, "\r\nOK\r\n");
        EXPECT_EQ(at_cmd_send_and_ret("/dev/ttyUSB2", "AT\r", 3, res, sizeof res), 0);
    }
    EXPECT_EQ(std::string(res, sizeof res), std::string("\r\nOK\0", 5));
    char big[64];
    {
        Modem m(pty, "\r\n+CSQ: 20,0\r\nOK\r\n");
        EXPECT_EQ(at_cmd_send_and_ret("/dev/ttyUSB2", "AT+CSQ\r", 7, big, sizeof big), 0);
    }
    EXPECT_STREQ(big, "\r\n+CSQ: 20,0\r\nOK\r\n");
}

}  // namespace
