// The start-up's tables of rows as it fills them: every row of the frame's
// notification table is set (a null row would silently drop a notification) and
// reaches its owner; the records' rows are the telecontrol's services; the
// channel manager's plugged-in engine row for protocol 10 is the GPS receiver,
// and a channel of protocol 10 runs it.
#include "frame_hooks.h"

#include "bat.h"
#include "gps.h"
#include "hs_app.h"
#include "hs_log.h"
#include "iec_comm.h"
#include "iec_fixed.h"
#include "iec_rcdname.h"
#include "plat_clock.h"
#include "records_hooks.h"
#include "run_para.h"
#include "s_stat.h"
#include "soe.h"
#include "test_pty.h"
#include "test_root.h"
#include "uart.h"
#include "ustimer.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(AppHooks, TheStartUpFillsEveryRowWithItsOwnersStep)
{
    EXPECT_NE(g_frame_hooks.runset_switched, nullptr);
    EXPECT_NE(g_frame_hooks.runpara_built, nullptr);
    EXPECT_EQ(g_frame_hooks.bat_begin_changed, &bat_begin_time);
    EXPECT_EQ(g_frame_hooks.soe_saved, &refresh_soe_file);
    EXPECT_EQ(g_frame_hooks.user_log, &load_hs_log_rcd);
}

TEST(AppHooks, TheStartUpFillsTheRecordsRowsWithTheTelecontrolsServices)
{
    EXPECT_EQ(g_records_hooks.rcd_name_added, &iec_commadd_rcd);
    EXPECT_EQ(g_records_hooks.chnl_errframes, &s_stat_rx_errframe_rc);
    EXPECT_EQ(g_records_hooks.fixed_arg, &set_get_fixed_arg);
}

// NMEA checksum computed here, independently of the receiver.
std::string nmea(const std::string& body)
{
    uint8_t x = 0;
    for (char c : body) x ^= uint8_t(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return "$" + body + tail;
}

TEST(AppHooks, AChannelOfProtocol10RunsTheGpsReceiverFromTheStartUpsRow)
{
    const IEC_ENGINE_T& row = g_iec_engine_hooks.gps;
    ASSERT_NE(row.init, nullptr);
    ASSERT_NE(row.recv, nullptr);
    ASSERT_NE(row.app, nullptr);
    EXPECT_EQ(row.idle_state, 1);

    constexpr int kChnl = 2;   // serial channel 2: port 13, event 1197
    TestRoot root;
    TestPty pty(root, UART_CHANNEL[kChnl]);
    ASSERT_TRUE(pty.ok());
    plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
    ustimer_test_set_ticks(100000);
    ustimer_tick();
    soe_ring_clear();
    const uint16_t code = uint16_t(EV_COMM_FIRST + kChnl);
    soe_ev_set(code, 0);
    tRunPara = RUN_PARA{};
    for (auto& u : tRunPara.tUartPara) u = {9600, 0, IEC_PROTO_OTHER, 1, 0};
    tRunPara.tUartPara[kChnl] = {9600, 0, IEC_PROTO_GPS, 1, 0};
    uart_set_console_port(-1);
    IEC_CommInit();

    gps_comm* gps = g_tRsIEC[kChnl].as<gps_comm>();
    EXPECT_EQ(gps->type, GPS_COMM_TYPE) << "the row's init built the receiver in the channel's storage";
    EXPECT_EQ(gps->chnl, kChnl);
    IECCommTask();
    EXPECT_EQ(soe_check(code), 1) << "no sentence yet: the channel is in fault";

    ASSERT_TRUE(pty.write(nmea("GNRMC,083559.00,A,3015.4500,N,12010.3000,E,0.52,45.10,160324,,,A")));
    bool framed = false;   // the channel's thread hands the bytes to the row's receiver
    for (int ms = 0; ms < 2000 && !framed; ++ms) {
        framed = gps->bData.load() == 1;
        if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(framed);
    IECCommTask();
    EXPECT_EQ(gps->bData.load(), 0) << "the row's main-loop step took the sentence";
    EXPECT_EQ(gps_comm_alive(gps), 1);
    EXPECT_EQ(soe_check(code), 0) << "a valid sentence: the channel is healthy";

    IEC_CommExit();
    for (int i = 0; i < IEC_UART_NUM; ++i) uart_close(UART_CHANNEL[i]);
    tRunPara = RUN_PARA{};
    plat_clock_manual_disable();
}

}  // namespace
