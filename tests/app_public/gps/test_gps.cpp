// GPS receiver: set-up commands, baud scan against a simulated receiver, NMEA
// framing with checksum verification, RMC and GSV values.
#include "gps.h"
#include "plat_clock.h"
#include "ustimer.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// NMEA checksum computed here, independently of the module.
std::string nmea(const std::string& body)
{
    uint8_t x = 0;
    for (char c : body) x ^= uint8_t(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return "$" + body + tail;
}

// The simulated channel and receiver: the receiver talks at `rate` only; a
// "$PCAS01,n" heard at its rate moves it to rate n.
struct Sim {
    int port_baud = 0, port_parity = -1, resets = 0;
    int rate = 38400;
    int configured = 9600;
    int mode = 0;
    std::vector<std::string> sent;   // commands as text, in order
    std::vector<int> sent_baud;      // port rate each was sent at
    std::map<int, int64_t> values;
} g_sim;

const int kRates[6] = {4800, 9600, 19200, 38400, 57600, 115200};

const gps_port_ops kOps = {
    [](int, int baud, int parity) { g_sim.port_baud = baud, g_sim.port_parity = parity; return 0; },
    [](int) { ++g_sim.resets; },
    [](int, const uint8_t* block, int len) {
        EXPECT_EQ(len, GPS_SEND_BLOCK);
        std::string text(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), len));
        for (int i = int(text.size()); i < len; ++i) EXPECT_EQ(block[i], 0);
        g_sim.sent.push_back(text);
        g_sim.sent_baud.push_back(g_sim.port_baud);
        if (g_sim.port_baud == g_sim.rate && text.rfind("$PCAS01,", 0) == 0) g_sim.rate = kRates[text[8] - '0'];
    },
    [](int) { return g_sim.configured; },
    [](int) { return 0; },
    []() { return g_sim.mode; },
    [](int idx, int64_t q16) { g_sim.values[idx] = q16; },
};

void feed(gps_comm* p, const std::string& bytes)
{
    for (char c : bytes) GPS_Recv(p, uint8_t(c));
}

class Gps : public testing::Test {
protected:
    void SetUp() override
    {
        g_sim = Sim{};
        gps_set_port_ops(&kOps);
        plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
        ustimer_test_set_ticks(100000);   // 50 s after start: the quiet time of a fresh state is over
        ustimer_tick();
        std::memset(static_cast<void*>(&g_gps_rmc), 0, sizeof g_gps_rmc);
        GPSCommInit(&comm, 2);
        g_gps_bad_checksum.store(0);
    }
    void TearDown() override
    {
        gps_set_port_ops(nullptr);
        plat_clock_manual_disable();
    }
    void elapse(int64_t us)
    {
        plat_clock_manual_advance(us * 1000);
        ustimer_tick();
    }
    // One sentence through framer and handler (the receiving thread's and the main loop's part).
    int handle(const std::string& s)
    {
        feed(&comm, s);
        if (!comm.bData.load()) return -100;
        int r = GpsRecvDataFrameHandler(&comm);
        comm.cRecvCnt.store(0);
        comm.bData.store(0);
        return r;
    }
    gps_comm comm;
};

const std::string kRmc = nmea("GNRMC,083559.00,A,3015.4500,N,12010.3000,E,0.52,45.10,160324,,,A");

}  // namespace

TEST_F(Gps, CommandTableCarriesTheReceiversChecksums)
{
    const char* bodies[GPS_CMD_NUM] = {"PCAS01,0", "PCAS01,1", "PCAS01,2", "PCAS01,3", "PCAS01,4", "PCAS01,5",
                                       "PCAS03,0,0,0,4,1,0,0,0", "PCAS04,3", "PCAS02,1000", "PCAS10,3",
                                       "PCAS04,2", "PCAS04,1"};
    for (int i = 0; i < GPS_CMD_NUM; ++i) EXPECT_EQ(GpsNmeaCmdData[i], nmea(bodies[i])) << i;
    EXPECT_STREQ(GpsNmeaCmdData[GPS_SET_BUADRATE1_CMD], "$PCAS01,1*1D\r\n");
    EXPECT_STREQ(GpsNmeaCmdData[GPS_SEL_UPLOAD_RMC_CMD], "$PCAS03,0,0,0,4,1,0,0,0*07\r\n");
}

TEST_F(Gps, BaudScanFindsAReceiverAt38400AndSetsItUp)
{
    // The main loop runs every 100 ms; the receiver sends one RMC a second, which
    // the port reads only at the receiver's rate.
    int ms = 0;
    int scan_steps = 0;
    for (; ms < 60000 && comm.GpsModuleRunStep != GPS_MODULE_NORMAL_RUN_STEP; ms += 100) {
        int before = g_sim.port_baud;
        GPS_Comm_App(&comm);
        if (g_sim.port_baud != before) ++scan_steps;
        if (ms % 1000 == 500) {
            if (g_sim.port_baud == g_sim.rate) feed(&comm, kRmc);
            else feed(&comm, "$G\xF1N\x13R*7E\r\n");   // what a wrong rate makes of it: fails its checksum
        }
        elapse(100000);
    }
    ASSERT_EQ(comm.GpsModuleRunStep, GPS_MODULE_NORMAL_RUN_STEP);
    std::vector<std::string> want = {"$PCAS01,1*1D\r\n", "$PCAS03,0,0,0,4,1,0,0,0*07\r\n", "$PCAS02,1000*2E\r\n",
                                     "$PCAS04,3*1A\r\n"};
    EXPECT_EQ(g_sim.sent, want);
    // The baud command goes at the found rate; the rest at the configured one.
    EXPECT_EQ(g_sim.sent_baud, (std::vector<int>{38400, 9600, 9600, 9600}));
    EXPECT_EQ(g_sim.rate, 9600);
    EXPECT_EQ(g_sim.port_baud, 9600);
    EXPECT_LE(scan_steps, 7);   // 9600, 19200, 38400, then the configured rate
    EXPECT_GT(g_gps_bad_checksum.load(), 0u);
}

TEST_F(Gps, SystemSelectionFollowsTheMode)
{
    struct Case { int mode; const char* printed; const char* cmd; };
    const Case cases[] = {{1, "选择北斗系统.\r\n", "$PCAS04,2*1B\r\n"},
                          {2, "选择GPS系统.\r\n", "$PCAS04,1*18\r\n"},
                          {0, "选择北斗/GPS系统.\r\n", "$PCAS04,3*1A\r\n"}};
    for (const auto& c : cases) {
        g_sim.mode = c.mode;
        g_sim.sent.clear();
        comm.GpsModuleRunStep = GPS_MODULE_SYS_STEP;
        g_gps_rmc.gp_gsv[5].valid = 1;
        elapse(2000000);
        CaptureStdout();
        GpsModuleFunInit(&comm);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        ASSERT_EQ(g_sim.sent.size(), 1u);
        EXPECT_EQ(g_sim.sent[0], c.cmd);
        EXPECT_EQ(g_gps_rmc.gp_gsv[5].valid, 0);
        // 3 s of quiet follow: sentences are ignored until then.
        EXPECT_EQ(handle(kRmc), 0);
        elapse(3000000);
        EXPECT_EQ(handle(kRmc), 1);
    }
}

TEST_F(Gps, RmcGivesPositionTimeAndStationValues)
{
    comm.GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
    ASSERT_EQ(handle(kRmc), 1);
    const GpsNmeaRmcData& r = g_gps_rmc;
    EXPECT_STREQ(r.SingleType, "GN");
    EXPECT_EQ(r.DataValidFlag, 'Y');
    EXPECT_EQ(gps_data_valid_get(), 1);
    EXPECT_FLOAT_EQ(r.Latitude, 3015.45f);
    EXPECT_FLOAT_EQ(r.Longtitude, 12010.3f);
    EXPECT_EQ(r.LatitudeDir, 'N');
    EXPECT_EQ(r.LongtitudeDir, 'E');
    EXPECT_FLOAT_EQ(r.Spd, 0.52f);
    EXPECT_FLOAT_EQ(r.cog, 45.1f);
    EXPECT_EQ(r.Latitude_dd, 30);
    EXPECT_EQ(r.Latitude_mm, 15);
    EXPECT_NEAR(r.Latitude_ss, 27.0, 0.01);
    EXPECT_EQ(r.Longtitude_dd, 120);
    EXPECT_EQ(r.Longtitude_mm, 10);
    EXPECT_NEAR(r.Longtitude_ss, 18.0, 0.05);   // a float holds ddmm.mmmm to about 0.0002'
    // 2024-03-16 08:35:59 UTC, plus 8 hours.
    EXPECT_EQ(r.ts.tv_sec, 1710578159 + 28800);
    EXPECT_EQ(r.wait_sync, 1);
    EXPECT_NEAR(g_sim.values[GPS_STATION_LAT] / 65536.0, 30 + 15.45 / 60, 1e-4);
    EXPECT_NEAR(g_sim.values[GPS_STATION_LON] / 65536.0, 120 + 10.3 / 60, 1e-4);
    // Status "V": no fix, the values stay.
    g_sim.values.clear();
    EXPECT_EQ(handle(nmea("GNRMC,083600.00,V,3100.0000,N,12100.0000,E,0,0,160324,,,N")), 0);
    EXPECT_TRUE(g_sim.values.empty());
    EXPECT_FLOAT_EQ(g_gps_rmc.Latitude, 3015.45f);
}

TEST_F(Gps, GsvFillsTheSatelliteTables)
{
    comm.GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
    handle(kRmc);   // talker GN: the GPS count is the station's
    ASSERT_EQ(handle(nmea("GPGSV,3,2,10,05,40,083,46,07,17,308,,13,07,344,39,14,22,228,45")), 1);
    EXPECT_EQ(g_gps_rmc.gp_sv_num, 10);
    EXPECT_EQ(g_gps_rmc.gp_msg_num, 3);
    EXPECT_EQ(g_gps_rmc.gp_msg_no, 2);
    EXPECT_EQ(g_sim.values[GPS_STATION_SV], 10 << 16);
    const GPS_GSV_ST& a = g_gps_rmc.gp_gsv[4];
    EXPECT_EQ(a.id, 5);
    EXPECT_EQ(a.ele, 40);
    EXPECT_EQ(a.az, 83);
    EXPECT_EQ(a.cn0, 46);
    EXPECT_EQ(a.valid, 1);
    EXPECT_EQ(g_gps_rmc.gp_gsv[5].id, 7);
    EXPECT_EQ(g_gps_rmc.gp_gsv[5].cn0, -1);   // not tracked: empty field
    EXPECT_EQ(g_gps_rmc.gp_gsv[7].az, 228);
    EXPECT_EQ(g_gps_rmc.gp_gsv[8].valid, 0);
    // BeiDou table, last message with two satellites.
    ASSERT_EQ(handle(nmea("BDGSV,2,2,6,21,50,100,40,22,10,200,30")), 1);
    EXPECT_EQ(g_gps_rmc.bd_gsv[4].id, 21);
    EXPECT_EQ(g_gps_rmc.bd_gsv[5].cn0, 30);
    EXPECT_EQ(g_gps_rmc.bd_gsv[6].valid, 0);

    struct Case { const char* name; std::string s; int ret; };
    const Case bounded[] = {
        {"message number 0", nmea("GPGSV,3,0,10,09,40,083,46"), 1},
        {"message number 32", nmea("GPGSV,40,32,10,09,40,083,46"), 1},
        {"129 satellites", nmea("GPGSV,33,1,129,09,40,083,46"), 0},
    };
    for (const auto& c : bounded) {
        std::memset(static_cast<void*>(g_gps_rmc.gp_gsv), 0, sizeof g_gps_rmc.gp_gsv);
        EXPECT_EQ(handle(c.s), c.ret) << c.name;
        for (const auto& e : g_gps_rmc.gp_gsv) EXPECT_EQ(e.valid, 0) << c.name;
    }
}

TEST_F(Gps, FramingDropsBadSentences)
{
    comm.GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
    struct Case { const char* name; std::string bytes; bool complete; };
    std::string long_body = "GNRMC," + std::string(200, '1');
    const Case cases[] = {
        {"200 characters before '*'", nmea(long_body), false},
        {"five bytes after '*'", "$GNRMC,1*00AB\r\n", false},
        {"no '$'", "GNRMC,1*00\r\n", false},
    };
    for (const auto& c : cases) {
        GPSCommInit(&comm, 2);
        comm.GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
        feed(&comm, c.bytes);
        EXPECT_EQ(comm.bData.load(), c.complete) << c.name;
        // The next "$" starts a new sentence.
        feed(&comm, kRmc);
        EXPECT_EQ(comm.bData.load(), 1) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(comm.arrRecvBuf), comm.cRecvCnt.load()), kRmc) << c.name;
    }
    // While a sentence waits, bytes are dropped.
    feed(&comm, "$GPGSV,1,1,0*49\r\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(comm.arrRecvBuf), comm.cRecvCnt.load()), kRmc);
    comm.cRecvCnt.store(0);
    comm.bData.store(0);

    // A wrong checksum: dropped and counted, nothing of it used.
    std::string bad = kRmc;
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    g_sim.values.clear();
    CaptureStdout();
    EXPECT_EQ(handle(bad), 0);
    EXPECT_EQ(GetCapturedStdout().rfind("tmp=0x", 0), 0u);
    EXPECT_EQ(g_gps_bad_checksum.load(), 1u);
    EXPECT_TRUE(g_sim.values.empty());
    EXPECT_EQ(handle("$GNRMC,1*ZZ\r\n"), 0);
    EXPECT_EQ(g_gps_bad_checksum.load(), 2u);
    // An unwanted sentence in normal run sends the sentence selection again.
    EXPECT_EQ(handle(nmea("GNGGA,083559.00,3015.45,N")), 1);
    EXPECT_EQ(comm.GpsModuleRunStep, GPS_MODULE_NEMA_SEL_STEP);
}
