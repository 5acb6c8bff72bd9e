// GPS receiver on its serial channel: set-up commands, the baud scan against a
// simulated receiver on the far side of a pseudo-terminal, NMEA framing with
// checksum verification, RMC and GSV values.
#include "gps_priv.h"
#include "iec_comm.h"
#include "sw_obj.h"
#include "plat_clock.h"
#include "run_para.h"
#include "uart.h"
#include "ustimer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_root.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr int kChnl = 2;     // serial channel 2: port 13
constexpr int kPort = 13;
constexpr int64_t kUnset = -7;   // a station value no sentence writes

// NMEA checksum computed here, independently of the module.
std::string nmea(const std::string& body)
{
    uint8_t x = 0;
    for (char c : body) x ^= uint8_t(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return "$" + body + tail;
}

// Real time for the waits on the pty (the module's clocks are manual here).
struct Deadline {
    timespec end{};
    explicit Deadline(int ms)
    {
        clock_gettime(CLOCK_MONOTONIC, &end);
        end.tv_sec += ms / 1000;
        end.tv_nsec += long(ms % 1000) * 1000000;
        if (end.tv_nsec >= 1000000000) end.tv_sec += 1, end.tv_nsec -= 1000000000;
    }
    bool passed() const
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec);
    }
};

int speed_baud(speed_t s)
{
    switch (s) {
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return -1;
    }
}

// A pseudo-terminal whose slave is linked at "/dev/ttyAS<port>" under the root;
// the far side (master) is where the receiver sits.
struct PtyPort {
    int master = -1;
    bool linked = false;
    PtyPort(const TestRoot& root, int port)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        mkdir(root.path("/dev").c_str(), 0755);
        linked = symlink(ptsname(master), root.path("/dev/ttyAS" + std::to_string(port)).c_str()) == 0;
    }
    ~PtyPort()
    {
        if (master >= 0) close(master);
    }
    termios line() const
    {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
    int baud() const
    {
        const termios t = line();
        return speed_baud(cfgetospeed(&t));
    }
    // The 50-byte command blocks written to the port: waits (at most 2 s) for
    // `want` of them, then a short while for any further one.
    std::vector<std::string> blocks(size_t want)
    {
        std::string raw;
        const Deadline until(2000);
        for (;;) {
            const bool have = raw.size() >= want * GPS_SEND_BLOCK;
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, have ? 30 : 10) == 1) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) { raw.append(buf, size_t(n)); continue; }
            }
            if (have || until.passed()) break;
        }
        std::vector<std::string> out;
        EXPECT_EQ(raw.size() % GPS_SEND_BLOCK, 0u);
        for (size_t i = 0; i + GPS_SEND_BLOCK <= raw.size(); i += GPS_SEND_BLOCK) {
            const std::string b = raw.substr(i, GPS_SEND_BLOCK);
            const std::string text = b.substr(0, strnlen(b.data(), b.size()));
            EXPECT_EQ(b, text + std::string(GPS_SEND_BLOCK - text.size(), '\0')) << "text, then zero bytes";
            out.push_back(text);
        }
        return out;
    }
};

void feed(gps_comm* p, const std::string& bytes)
{
    for (char c : bytes) GPS_Recv(p, uint8_t(c));
}

class Gps : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.linked);
        tRunPara.tUartPara[kChnl].wBaud = 9600;
        tRunPara.tUartPara[kChnl].wParity = UART_PARITY_NONE;
        tRunPara.tUartPara[kChnl].wProtocol = GPS_PROTOCOL;
        tRunPara.GPS_Mode = 0;
        for (int i = 0; i < PUB_AC_NUM; ++i) g_sw_pub.ac_in[i] = kUnset;
        plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
        ustimer_test_set_ticks(100000);   // 50 s after start: the quiet time of a fresh state is over
        ustimer_tick();
        std::memset(static_cast<void*>(&g_gps_rmc), 0, sizeof g_gps_rmc);
        GPSCommInit(&comm, kChnl);
        g_gps_bad_checksum.store(0);
    }
    void TearDown() override
    {
        uart_close(kPort);
        g_tRsComm[kChnl].bSend.store(0);
        plat_clock_manual_disable();
        tRunPara = RUN_PARA{};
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
    TestRoot root;
    PtyPort pty{root, kPort};
    gps_comm comm;
};

const std::string kRmc = nmea("GNRMC,083559.00,A,3015.4500,N,12010.3000,E,0.52,45.10,160324,,,A");
const std::string kGsv = nmea("GPGSV,3,2,10,05,40,083,46,07,17,308,,13,07,344,39,14,22,228,45");

// The receiver on the far side of the pty. It talks at `rate` only, judged by
// the line speed the terminal set (read from the master with tcgetattr): at any
// other speed what it sends arrives as noise. A "$PCAS01,n" command heard at its
// rate, with a good checksum, moves it to rate n.
class SimReceiver {
public:
    explicit SimReceiver(int master) : master_(master), th_([this] { run(); }) {}
    ~SimReceiver()
    {
        stop_.store(true);
        th_.join();
    }
    // Asks for one sentence; returns the bytes it wrote (waits at most 2 s).
    int say(const std::string& sentence)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            to_say_ = sentence;
        }
        const int req = req_.fetch_add(1) + 1;
        const Deadline until(2000);
        while (done_.load() < req && !until.passed())
            usleep(200);
        return written_.load();
    }
    // Waits (at most 2 s) until `n` command bytes have arrived.
    void wait_heard(size_t n)
    {
        const Deadline until(2000);
        while (heard_bytes_.load() < n && !until.passed())
            usleep(200);
    }
    std::vector<std::string> lines() { std::lock_guard<std::mutex> lk(m_); return lines_; }
    std::vector<int> line_baud() { std::lock_guard<std::mutex> lk(m_); return line_baud_; }
    int rate() const { return rate_.load(); }

private:
    int speed() const
    {
        termios t{};
        tcgetattr(master_, &t);
        return speed_baud(cfgetospeed(&t));
    }
    void heard(const std::string& line, int at)
    {
        std::lock_guard<std::mutex> lk(m_);
        lines_.push_back(line);
        line_baud_.push_back(at);
        if (at == rate_.load() && line.rfind("$PCAS01,", 0) == 0 && line.size() >= 10 && line == nmea(line.substr(1, 8))) {
            static const int rates[6] = {4800, 9600, 19200, 38400, 57600, 115200};
            const int code = line[8] - '0';
            if (code >= 0 && code <= 5) rate_.store(rates[code]);
        }
    }
    void run()
    {
        std::string cur;
        while (!stop_.load()) {
            pollfd pf{master_, POLLIN, 0};
            if (poll(&pf, 1, 1) == 1 && (pf.revents & POLLIN)) {
                char buf[256];
                const ssize_t n = read(master_, buf, sizeof buf);
                const int at = speed();
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\0' && cur.empty()) continue;   // the block's padding
                    cur += buf[i];
                    if (buf[i] == '\n') {
                        heard(cur, at);
                        cur.clear();
                    }
                }
                if (n > 0) heard_bytes_.fetch_add(size_t(n));
            }
            if (done_.load() < req_.load()) {
                std::string s;
                {
                    std::lock_guard<std::mutex> lk(m_);
                    s = to_say_;
                }
                if (speed() != rate_.load()) s = "$G\xF1N\x13R*7E\r\n";   // what a wrong rate makes of it
                written_.store(int(write(master_, s.data(), s.size())));
                done_.fetch_add(1);
            }
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rate_{38400};              // writer: receiver thread
    std::atomic<int> req_{0}, done_{0}, written_{0};   // req: test thread; done, written: receiver thread
    std::atomic<size_t> heard_bytes_{0};         // writer: receiver thread
    std::mutex m_;
    std::string to_say_;
    std::vector<std::string> lines_;
    std::vector<int> line_baud_;
    std::thread th_;
};

// Reads `n` bytes from the channel's port into the framer, as the channel's
// receive thread does (waits at most 2 s).
void recv_bytes(gps_comm* p, int n)
{
    int got = 0;
    const Deadline until(2000);
    while (got < n && !until.passed()) {
        if (uart_select(kPort) != 1) continue;
        const int r = gps_port_recv(p);
        if (r > 0) got += r;
    }
    EXPECT_EQ(got, n);
}

}  // namespace

TEST_F(Gps, BaudScanFindsAReceiverAt38400OnItsSerialPort)
{
    tRunPara.tUartPara[kChnl].wParity = UART_PARITY_EVEN;
    SimReceiver rx(pty.master);
    // The main loop runs every 100 ms; the receiver is asked for one RMC a
    // second and one GSV half a second later. Each command a step sends is
    // waited for on the far side before the loop goes on, as 2 s of real time
    // would see it sent at the line rate of its step.
    size_t blocks = 0;
    int scan_steps = 0, last_baud = pty.baud();
    int ms = 0;
    for (; ms < 60000 && comm.GpsModuleRunStep != GPS_MODULE_NORMAL_RUN_STEP; ms += 100) {
        const int step = comm.GpsModuleRunStep;
        GPS_Comm_App(&comm);
        iec_chnl_send(kChnl);   // the channel's transfer thread writes the queued block
        if (step != comm.GpsModuleRunStep && step >= GPS_MODULE_BAUD_SET_STEP && step <= GPS_MODULE_SYS_STEP) {
            rx.wait_heard(++blocks * GPS_SEND_BLOCK);
        }
        if (uart_fd(kPort) >= 0 && pty.baud() != last_baud) ++scan_steps, last_baud = pty.baud();
        if (uart_fd(kPort) >= 0 && ms % 1000 == 500) recv_bytes(&comm, rx.say(kRmc));
        elapse(100000);
    }
    ASSERT_EQ(comm.GpsModuleRunStep, GPS_MODULE_NORMAL_RUN_STEP);
    EXPECT_EQ(scan_steps, 4);   // 9600, 19200, 38400 found, then the configured 9600
    EXPECT_GT(g_gps_bad_checksum.load(), 0u);   // the noise at the rates that did not match
    EXPECT_EQ(rx.rate(), 9600);
    EXPECT_EQ(pty.baud(), 9600);
    EXPECT_TRUE(pty.line().c_iflag & INPCK);   // the configured even parity is checked on input

    const std::vector<std::string> want = {nmea("PCAS01,1"), nmea("PCAS03,0,0,0,4,1,0,0,0"), nmea("PCAS02,1000"),
                                           nmea("PCAS04,3")};
    EXPECT_EQ(rx.lines(), want);
    // The baud command goes at the found rate; the rest at the configured one.
    EXPECT_EQ(rx.line_baud(), (std::vector<int>{38400, 9600, 9600, 9600}));

    // After the 3 s of quiet the fix and the satellites arrive as station values.
    for (int k = 0; k < 60; ++k, ms += 100) {
        GPS_Comm_App(&comm);
        iec_chnl_send(kChnl);   // the channel's transfer thread writes the queued block
        if (ms % 1000 == 500) recv_bytes(&comm, rx.say(kRmc));
        if (ms % 1000 == 800) recv_bytes(&comm, rx.say(kGsv));
        elapse(100000);
    }
    EXPECT_EQ(comm.GpsModuleRunStep, GPS_MODULE_NORMAL_RUN_STEP);
    EXPECT_EQ(gps_data_valid_get(), 1);
    EXPECT_NEAR(g_sw_pub.ac_in[GPS_STATION_LAT] / 65536.0, 30 + 15.45 / 60, 1e-4);
    EXPECT_NEAR(g_sw_pub.ac_in[GPS_STATION_LON] / 65536.0, 120 + 10.3 / 60, 1e-4);
    EXPECT_EQ(g_sw_pub.ac_in[GPS_STATION_SV], 10 << 16);
    EXPECT_EQ(g_gps_rmc.gp_gsv[4].id, 5);
    EXPECT_EQ(g_gps_rmc.ts.tv_sec, 1710578159 + 28800);
    EXPECT_EQ(rx.lines().size(), 4u);   // nothing further was sent
}

TEST_F(Gps, PortFollowsTheChannelTable)
{
    struct Case { int chnl; int port; };
    const Case cases[] = {{0, 6}, {2, 13}, {9, 1}, {10, 15}, {-1, -1}, {11, -1}};
    for (const auto& c : cases) EXPECT_EQ(gps_port_of(c.chnl), c.port) << c.chnl;
    // A command for a closed port is not reported as sent.
    EXPECT_EQ(uart_fd(kPort), -1);
    EXPECT_LT(GPS_Comm_Send(&comm, "$PCAS04,3*1A\r\n", 14), 0);
    EXPECT_EQ(gps_port_recv(&comm), -2);
    gps_comm out_of_table;
    GPSCommInit(&out_of_table, 11);
    EXPECT_EQ(GPS_Comm_Send(&out_of_table, "$PCAS04,3*1A\r\n", 14), -1);
    EXPECT_EQ(gps_port_recv(&out_of_table), -1);
}

TEST_F(Gps, BaudCommandFollowsTheConfiguredRate)
{
    struct Case { int baud; int parity; const char* cmd; };
    const Case cases[] = {{4800, 0, "$PCAS01,0*1C\r\n"},  {9600, 1, "$PCAS01,1*1D\r\n"}, {19200, 2, "$PCAS01,2*1E\r\n"},
                          {38400, 0, "$PCAS01,3*1F\r\n"}, {57600, 0, "$PCAS01,4*18\r\n"}, {115200, 0, nullptr},
                          {1200, 0, nullptr}};
    ASSERT_EQ(uart_open(kPort, 38400, 0), 0);
    for (const auto& c : cases) {
        tRunPara.tUartPara[kChnl].wBaud = uint16_t(c.baud);
        tRunPara.tUartPara[kChnl].wParity = uint16_t(c.parity);
        comm.GpsModuleRunStep = GPS_MODULE_BAUD_SET_STEP;
        elapse(2000000);
        GpsModuleFunInit(&comm);
        iec_chnl_send(kChnl);
        const auto sent = pty.blocks(c.cmd ? 1 : 0);
        if (c.cmd) EXPECT_EQ(sent, std::vector<std::string>{c.cmd}) << c.baud;
        else EXPECT_TRUE(sent.empty()) << c.baud;
        EXPECT_EQ(comm.GpsModuleRunStep, GPS_MODULE_BAUD_FINISH_STEP);
        // The next step reopens the port at the configured rate and parity.
        elapse(2000000);
        GpsModuleFunInit(&comm);
        iec_chnl_send(kChnl);
        EXPECT_EQ(pty.blocks(1), std::vector<std::string>{"$PCAS03,0,0,0,4,1,0,0,0*07\r\n"}) << c.baud;
        termios applied{};
        uart_line_config(c.baud, c.parity, &applied);
        const termios line = pty.line();
        EXPECT_EQ(cfgetospeed(&line), cfgetospeed(&applied)) << c.baud;
        EXPECT_EQ(bool(line.c_iflag & INPCK), c.parity != 0) << c.baud;
        EXPECT_EQ(comm.GpsModuleRunStep, GPS_MODULE_UPDATE_FREQ_STEP);
        uart_open(kPort, 38400, 0);
    }
}

TEST_F(Gps, CommandTableCarriesTheReceiversChecksums)
{
    const char* bodies[GPS_CMD_NUM] = {"PCAS01,0", "PCAS01,1", "PCAS01,2", "PCAS01,3", "PCAS01,4", "PCAS01,5",
                                       "PCAS03,0,0,0,4,1,0,0,0", "PCAS04,3", "PCAS02,1000", "PCAS10,3",
                                       "PCAS04,2", "PCAS04,1"};
    for (int i = 0; i < GPS_CMD_NUM; ++i) EXPECT_EQ(GpsNmeaCmdData[i], nmea(bodies[i])) << i;
    EXPECT_STREQ(GpsNmeaCmdData[GPS_SET_BUADRATE1_CMD], "$PCAS01,1*1D\r\n");
    EXPECT_STREQ(GpsNmeaCmdData[GPS_SEL_UPLOAD_RMC_CMD], "$PCAS03,0,0,0,4,1,0,0,0*07\r\n");
}

TEST_F(Gps, SystemSelectionFollowsTheMode)
{
    struct Case { int mode; const char* printed; const char* cmd; };
    const Case cases[] = {{1, "选择北斗系统.\r\n", "$PCAS04,2*1B\r\n"},
                          {2, "选择GPS系统.\r\n", "$PCAS04,1*18\r\n"},
                          {0, "选择北斗/GPS系统.\r\n", "$PCAS04,3*1A\r\n"}};
    ASSERT_EQ(uart_open(kPort, 9600, 0), 0);
    for (const auto& c : cases) {
        tRunPara.GPS_Mode = uint16_t(c.mode);
        comm.GpsModuleRunStep = GPS_MODULE_SYS_STEP;
        g_gps_rmc.gp_gsv[5].valid = 1;
        elapse(2000000);
        CaptureStdout();
        GpsModuleFunInit(&comm);
        iec_chnl_send(kChnl);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(pty.blocks(1), std::vector<std::string>{c.cmd});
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
    EXPECT_NEAR(g_sw_pub.ac_in[GPS_STATION_LAT] / 65536.0, 30 + 15.45 / 60, 1e-4);
    EXPECT_NEAR(g_sw_pub.ac_in[GPS_STATION_LON] / 65536.0, 120 + 10.3 / 60, 1e-4);
    // Status "V": no fix, the values stay.
    for (int i = GPS_STATION_LON; i <= GPS_STATION_SV; ++i) g_sw_pub.ac_in[i] = kUnset;
    EXPECT_EQ(handle(nmea("GNRMC,083600.00,V,3100.0000,N,12100.0000,E,0,0,160324,,,N")), 0);
    for (int i = GPS_STATION_LON; i <= GPS_STATION_SV; ++i) EXPECT_EQ(g_sw_pub.ac_in[i], kUnset) << i;
    EXPECT_FLOAT_EQ(g_gps_rmc.Latitude, 3015.45f);
    // A corrupted position (far past 90 and 180 degrees) with a right checksum:
    // the time is used, the station position is not.
    for (int i = GPS_STATION_LON; i <= GPS_STATION_SV; ++i) g_sw_pub.ac_in[i] = kUnset;
    EXPECT_EQ(handle(nmea("GNRMC,083601.00,A,3958082400.0,N,99999999999,E,0,0,160324,,,A")), 1);
    EXPECT_EQ(g_sw_pub.ac_in[GPS_STATION_LAT], kUnset);
    EXPECT_EQ(g_sw_pub.ac_in[GPS_STATION_LON], kUnset);
    EXPECT_EQ(g_gps_rmc.ts.tv_sec, 1710578161 + 28800);
}

TEST_F(Gps, GsvFillsTheSatelliteTables)
{
    comm.GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
    handle(kRmc);   // talker GN: the GPS count is the station's
    ASSERT_EQ(handle(nmea("GPGSV,3,2,10,05,40,083,46,07,17,308,,13,07,344,39,14,22,228,45")), 1);
    EXPECT_EQ(g_gps_rmc.gp_sv_num, 10);
    EXPECT_EQ(g_gps_rmc.gp_msg_num, 3);
    EXPECT_EQ(g_gps_rmc.gp_msg_no, 2);
    EXPECT_EQ(g_sw_pub.ac_in[GPS_STATION_SV], 10 << 16);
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
        {"a zero byte inside, checksum right", nmea(std::string("GNRMC,1\0,2", 10)), false},
    };
    for (const auto& c : cases) {
        GPSCommInit(&comm, kChnl);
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
    for (int i = GPS_STATION_LON; i <= GPS_STATION_SV; ++i) g_sw_pub.ac_in[i] = kUnset;
    CaptureStdout();
    EXPECT_EQ(handle(bad), 0);
    EXPECT_EQ(GetCapturedStdout().rfind("tmp=0x", 0), 0u);
    EXPECT_EQ(g_gps_bad_checksum.load(), 1u);
    for (int i = GPS_STATION_LON; i <= GPS_STATION_SV; ++i) EXPECT_EQ(g_sw_pub.ac_in[i], kUnset) << i;
    EXPECT_EQ(handle("$GNRMC,1*ZZ\r\n"), 0);
    EXPECT_EQ(g_gps_bad_checksum.load(), 2u);
    // A sentence handed over with a zero byte before its '*' (checksum right):
    // refused, and the '*' search stays inside the sentence.
    {
        const std::string z = nmea(std::string("GNRMC,\0RMC", 10));
        std::memset(comm.arrRecvBuf, 'R', sizeof comm.arrRecvBuf);
        std::memcpy(comm.arrRecvBuf, z.data(), z.size());
        comm.cRecvCnt.store(int(z.size()));
        EXPECT_EQ(GpsRecvDataFrameHandler(&comm), 0);
        comm.cRecvCnt.store(0);
    }
    // An unwanted sentence in normal run sends the sentence selection again.
    EXPECT_EQ(handle(nmea("GNGGA,083559.00,3015.45,N")), 1);
    EXPECT_EQ(comm.GpsModuleRunStep, GPS_MODULE_NEMA_SEL_STEP);
}

TEST_F(Gps, TheChannelIsHealthyWhileValidSentencesArriveWithinThreeSeconds)
{
    comm.GpsModuleRunStep = GPS_MODULE_NORMAL_RUN_STEP;
    EXPECT_EQ(gps_comm_alive(&comm), 0) << "nothing heard yet";
    std::string bad = kRmc;
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';   // wrong checksum digit
    handle(bad);
    EXPECT_EQ(gps_comm_alive(&comm), 0) << "a sentence with a wrong checksum does not count";
    handle(kRmc);
    EXPECT_EQ(gps_comm_alive(&comm), 1);
    elapse(3000000);
    EXPECT_EQ(gps_comm_alive(&comm), 1);
    elapse(500);
    EXPECT_EQ(gps_comm_alive(&comm), 0);
}
