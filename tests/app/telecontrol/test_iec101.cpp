// IEC 101 controlled station on a manual clock: the bytes a master sends go
// through the byte receiver, the main-loop passes run, and the frames the
// channel's thread would write are taken from the channel's extended send
// buffer. Frames are written out from IEC 60870-5-101 (FT1.2) by hand.
#include "iec101_priv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <ctime>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

#include "adc.h"
#include "console_capture.h"
#include "e2prom.h"
#include "equ.h"
#include "hmi_menu_cfg.h"
#include "hs_log.h"
#include "iec_comm.h"
#include "iec_comm_priv.h"
#include "iec_rcdname.h"
#include "iec_svc_priv.h"
#include "lnk.h"
#include "lnk_priv.h"
#include "plat_clock.h"
#include "running_table.h"
#include "protect_rec.h"
#include "rmt_ctrl.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "s_stat.h"
#include "sec_iec.h"
#include "soe.h"
#include "soe_save.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "tbl.h"
#include "test_bytes.h"
#include "test_root.h"
#include "thread_guard.h"

extern std::atomic<int> g_104link_client[LNK104_NUM];

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t MS = 1000000;
constexpr int64_t S = 1000 * MS;
constexpr int CH = 0;

uint8_t sum(const Bytes& b, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
    return s;
}

class Iec101 : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    RunningTable tbl;
    IEC101* p = g_tRsIEC[CH].as<IEC101>();
    int la = 1;   // link-address bytes of the frames the test builds

    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1797580800) * S, 100 * S);
        soe_ring_clear();
        s_stat_reset(1);
        std::memset(&log_flag, 0, sizeof log_flag);
        g_comm_link_status.store(0);
        tRunPara.byAddr = 1;
        tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = 0;
        tRunPara.YKtype = 2;
        tRunPara.bAutoSendYc = 0;
        tRunPara.bDPI = tRunPara.bSDPI = 0;
        tRunPara.bYcBDH = tRunPara.bYcFloat = 0;
        TSET* s = pRunSet.load();
        s->dT101Resend = 20;
        s->dT101Check = 600;
        s->bTT_101FCB = 1;
        s->bTT_101Cot03 = 0;
        s->bTT_SM2 = s->bTT_ESAM = 0;
        s->bTT_SoeResumeComm = 0;
        s->bDIContinue = 0;
        s->dGroupYcSize = s->dGroupYxSize = 0;
        tbl.install();
        init(IEC_PROTO_101);
    }
    void TearDown() override
    {
        g_tRsComm[CH].ptBuf = nullptr;
        g_iec_chnl[CH].wProtocol.store(IEC_PROTO_NONE);
        RunningTable::uninstall();
        plat_clock_manual_disable();
        soe_ring_clear();
    }
    void init(uint16_t proto)
    {
        tRunPara.tUartPara[CH].wProtocol = proto;
        g_iec_chnl[CH].wProtocol.store(proto);
        g_tRsComm[CH].ptBuf = &g_tRsIEC[CH];
        g_tRsComm[CH].bextsend.store(0);
        IEC101_Init(p, CH);
    }
    void addr2(bool two)
    {
        tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = two;
        la = two ? 2 : 1;
    }
    Bytes addr_bytes() const { return la == 2 ? Bytes{0x01, 0x00} : Bytes{0x01}; }
    Bytes fixed(uint8_t ctrl) const
    {
        Bytes f{0x10, ctrl};
        for (uint8_t b : addr_bytes()) f.push_back(b);
        f.push_back(sum(f, 1, f.size()));
        f.push_back(0x16);
        return f;
    }
    // A user-data frame: ctrl, link address, then the ASDU (type, VSQ, cause,
    // common address, objects) built from the configured sizes.
    Bytes var(uint8_t ctrl, uint8_t ti, uint8_t vsq, uint8_t cot, const Bytes& obj) const
    {
        Bytes u{ctrl};
        for (uint8_t b : addr_bytes()) u.push_back(b);
        u.push_back(ti);
        u.push_back(vsq);
        u.push_back(cot);
        if (tRunPara.b101Cot2Byte) u.push_back(0);
        u.push_back(0x01);
        if (tRunPara.b101App2Byte) u.push_back(0x00);
        u.insert(u.end(), obj.begin(), obj.end());
        Bytes f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
        f.insert(f.end(), u.begin(), u.end());
        f.push_back(sum(u, 0, u.size()));
        f.push_back(0x16);
        return f;
    }
    // A user-data frame with the next frame count bit.
    Bytes ud(uint8_t ti, uint8_t vsq, uint8_t cot, const Bytes& obj)
    {
        fcb ^= 0x20;
        return var(uint8_t(0x53 | fcb), ti, vsq, cot, obj);
    }
    // One main-loop pass (100 ms later); what it handed to the channel.
    std::vector<Bytes> pass(int64_t ns = 100 * MS)
    {
        plat_clock_manual_advance(ns);
        IEC101_Applay(p);
        IEC101_AutoTimer(p);
        std::vector<Bytes> out;
        SERIAL_COMM& c = g_tRsComm[CH];
        if (c.bextsend.load()) {
            out.emplace_back(c.extsendbuf, c.extsendbuf + c.extsendlen);
            c.bextsend.store(0);
        }
        return out;
    }
    // Sends a frame and runs passes until the channel is quiet again.
    std::vector<Bytes> send(const Bytes& f, int passes = 6)
    {
        for (uint8_t b : f) IEC101_Recv_Int(p, b);
        std::vector<Bytes> out;
        for (int i = 0; i < passes; ++i)
            for (auto& b : pass()) out.push_back(b);
        return out;
    }
    std::string one(const Bytes& f)
    {
        auto r = send(f);
        return r.size() == 1 ? hex(r[0]) : "(" + std::to_string(r.size()) + " frames)";
    }
    // Class 2 polls, FCB toggled each time, until "no data"; the user-data frames.
    uint8_t fcb = 0x20;
    Bytes poll()
    {
        fcb ^= 0x20;
        auto r = send(fixed(uint8_t(0x5B | fcb)));
        return r.empty() ? Bytes{} : r[0];
    }
    std::vector<Bytes> drain()
    {
        std::vector<Bytes> out;
        for (int i = 0; i < 300; ++i) {
            Bytes f = poll();
            if (f.empty() || f[0] != 0x68) break;
            out.push_back(f);
        }
        return out;
    }
    void connect()
    {
        send(fixed(0x40));
        fcb = 0x20;
        drain();   // end of initialisation
    }
    // One remote-control row (0x6001, switch 1) in remote mode with nothing
    // blocking it, its outputs counted instead of driven; the link is up.
    // Returns the output hook to put back; `yk` must outlive the test.
    decltype(g_rmt_sw_do) arm_remote_control(REMOTEYKSTATUS* yk);
    // Every frame must carry a correct sum and end byte.
    static void check_frame(const Bytes& f)
    {
        ASSERT_GE(f.size(), 5u);
        if (f[0] == 0x10) {
            EXPECT_EQ(f.back(), 0x16);
            EXPECT_EQ(f[f.size() - 2], sum(f, 1, f.size() - 2));
        } else {
            ASSERT_EQ(f[0], 0x68);
            ASSERT_EQ(f.size(), size_t(f[1]) + 6);
            EXPECT_EQ(f[1], f[2]);
            EXPECT_EQ(f.back(), 0x16);
            EXPECT_EQ(f[f.size() - 2], sum(f, 4, f.size() - 2));
        }
    }
    // ASDU fields of a user-data frame (single-byte sizes).
    static uint8_t ti(const Bytes& f) { return f[6]; }
    static uint8_t cot(const Bytes& f) { return f[8]; }
};

TEST_F(Iec101, StatusOfLinkInEveryStateWithAccessDemandWhenDataWaits)
{
    EXPECT_EQ(one({0x10, 0x49, 0x01, 0x4A, 0x16}), "10 0B 01 0C 16");
    EXPECT_TRUE(send({0x10, 0x5B, 0x01, 0x5C, 0x16}).empty()) << "no class poll before the link reset";
    EXPECT_EQ(one(fixed(0x40)), "10 20 01 21 16") << "confirm, end of initialisation waiting";
    EXPECT_EQ(one({0x10, 0x49, 0x01, 0x4A, 0x16}), "10 2B 01 2C 16");
    fcb = 0x20;
    drain();
    EXPECT_EQ(one({0x10, 0x49, 0x01, 0x4A, 0x16}), "10 0B 01 0C 16");
}

TEST_F(Iec101, TwoByteAddressesEndOfInitialisationCoiZeroThenTwo)
{
    addr2(true);
    init(IEC_PROTO_101);
    EXPECT_EQ(one({0x10, 0x49, 0x01, 0x00, 0x4A, 0x16}), "10 0B 01 00 0C 16");
    EXPECT_TRUE(send({0x10, 0x5B, 0x01, 0x00, 0x5C, 0x16}).empty());
    EXPECT_EQ(one({0x10, 0x40, 0x01, 0x00, 0x41, 0x16}), "10 20 01 00 21 16");
    EXPECT_EQ(one({0x10, 0x7A, 0x01, 0x00, 0x7B, 0x16}), "68 0C 0C 68 08 01 00 46 01 04 00 01 00 00 00 00 55 16");
    EXPECT_EQ(one({0x10, 0x40, 0x01, 0x00, 0x41, 0x16}), "10 20 01 00 21 16");
    auto r = send({0x10, 0x7A, 0x01, 0x00, 0x7B, 0x16});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][15], 2) << "COI 2 after the first initialisation";
}

TEST_F(Iec101, RepeatedFcbResendsTheSameBytesChangedFcbAcknowledges)
{
    send(fixed(0x40));
    const Bytes a = send(fixed(0x7A))[0];
    EXPECT_EQ(ti(a), 70);
    EXPECT_EQ(hex(send(fixed(0x7A))[0]), hex(a)) << "repetition: the same answer";
    EXPECT_EQ(one(fixed(0x5B)), "10 09 01 0A 16") << "toggled FCB: the frame is acknowledged";
    pRunSet.load()->bTT_101FCB = 0;
    EXPECT_EQ(one(fixed(0x5B)), "10 09 01 0A 16") << "without the check an unchanged FCB is a new request";
}

TEST_F(Iec101, GeneralInterrogationConfirmEachPointTerminationThenNoData)
{
    for (uint16_t cp : {1, 2, 3}) tbl.di.push_back(di_table{cp, 0, 0, 0, 0, 0});
    tbl.install();
    connect();
    for (auto& l : g_link_104) l.tlnk.bCallAll = 0;
    EXPECT_EQ(one(ud(100, 1, 6, {0, 0, 20})), "10 20 01 21 16");
    // The cascaded devices are interrogated too.
    for (auto& l : g_link_104) EXPECT_EQ(l.tlnk.bCallAll, 1);
    auto f = drain();
    ASSERT_EQ(f.size(), 3u);
    for (auto& x : f) check_frame(x);
    EXPECT_EQ(ti(f[0]), 100);
    EXPECT_EQ(cot(f[0]), 7);
    EXPECT_EQ(ti(f[1]), 1);
    EXPECT_EQ(cot(f[1]), 20);
    EXPECT_EQ(f[1][7], 3) << "three points";
    EXPECT_EQ(cot(f[2]), 10);
    EXPECT_EQ(hex(poll()), "10 09 01 0A 16");
    EXPECT_EQ(p->bSendChange, 1);
    // A second interrogation: data frames in queue 2.
    send(ud(100, 1, 6, {0, 0, 20}));
    EXPECT_NE(p->tx_buf[2].tb_head, p->tx_buf[2].tb_tail_send);
}

// The points of a cascaded device (here the device of IEC 104 cascade link 0)
// are answered as invalid while its link is lost, when cascaded quality is
// reported; the terminal's own points never are.
TEST_F(Iec101, InterrogationMarksThePointsOfALostCascadedDeviceInvalid)
{
    tbl.di = {di_table{0x0001, 1, 1, 1, 0, 0x0005}, di_table{0x0002, 1, 0, 2, 0, 0}};
    auto row = [](uint16_t cp, uint8_t index, uint8_t link_ch) {
        ac_table r{};
        r.cp = cp;
        r.owner = 1;
        r.indexno = index;
        r.link_ch = link_ch;
        r.link_cp = link_ch ? 0x4001 : 0;
        r.rate = 1 << 16;
        return r;
    };
    tbl.ac = {row(0x4001, 1, 1), row(0x4002, 2, 0)};
    tbl.install();
    std::memset(static_cast<void*>(g_sw), 0, sizeof g_sw);
    g_sw[0].di[0] = g_sw[0].di[1] = 2;
    g_sw[0].ac_in[0] = int64_t(3) << 16;
    g_sw[0].ac_in[1] = int64_t(4) << 16;
    // The cascade link connects and its device ends an interrogation.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    g_104link_client[0].store(sv[0]);
    g_link104_init_ok[0].store(0);
    lnk_104_app(0);
    for (uint8_t b : Bytes{0x68, 14, 0, 0, 0, 0, 100, 1, 10, 0, 1, 0, 0, 0, 0, 20}) lnk_104_recv(0, b);
    lnk_104_app(0);
    struct Case {
        const char* name;
        int qds;
        bool lost;
        uint8_t iv;
    };
    const Case cases[] = {
        {"quality reported, device current", 1, false, 0x00},
        {"quality reported, link lost", 1, true, 0x80},
        {"quality not reported, link lost", 0, true, 0x00},
    };
    const int saved = pRunSet.load()->bTT_QDS;
    for (const auto& c : cases) {
        if (c.lost) {
            g_104link_client[0].store(-1);
            lnk_104_app(0);
        }
        pRunSet.load()->bTT_QDS = c.qds;
        init(IEC_PROTO_101);
        connect();
        send(ud(100, 1, 6, {0, 0, 20}));
        std::map<int, std::pair<int, int>> got;   // address: value, quality
        for (const Bytes& f : drain()) {
            if (cot(f) != 20) continue;
            const int el = ti(f) == 1 ? 1 : 3;
            for (size_t o = 10; o + 2 + el + 2 <= f.size(); o += 2 + el) {
                const int a = f[o] | f[o + 1] << 8;
                if (ti(f) == 1) got[a] = {f[o + 2] & 0x7F, f[o + 2] & 0x80};
                else got[a] = {int16_t(f[o + 2] | f[o + 3] << 8), f[o + 4]};
            }
        }
        EXPECT_EQ(got[0x0001], std::make_pair(1, int(c.iv))) << c.name;
        EXPECT_EQ(got[0x4001], std::make_pair(3, int(c.iv))) << c.name;
        EXPECT_EQ(got[0x0002], std::make_pair(1, 0)) << c.name;
        EXPECT_EQ(got[0x4002], std::make_pair(4, 0)) << c.name;
    }
    pRunSet.load()->bTT_QDS = saved;
    g_104link_client[0].store(-1);
    ::close(sv[0]);
    ::close(sv[1]);
}

// Sequential measured-value and counter frames number their elements from the
// frame's address: a gap in the table's addresses starts a new frame at the
// next row's own address.
TEST_F(Iec101, SequentialFramesStartAgainAtAGapInTheAddresses)
{
    auto row = [](uint16_t cp, uint8_t owner, uint8_t index) {
        ac_table r{};
        r.cp = cp;
        r.owner = owner;
        r.indexno = index;
        r.rate = 1 << 16;
        return r;
    };
    tbl.ac = {row(0x4001, 0, 1), row(0x4002, 0, 2), row(0x4005, 0, 3)};
    tbl.dd = {row(0x6401, 1, 1), row(0x6402, 1, 2), row(0x6404, 1, 3)};
    tbl.install();
    pRunSet.load()->bDIContinue = 1;
    connect();
    send(ud(100, 1, 6, {0, 0, 20}));
    auto f = drain();
    ASSERT_EQ(f.size(), 4u);
    for (auto& x : f) check_frame(x);
    EXPECT_EQ(ti(f[1]), 9);
    EXPECT_EQ(f[1][7], 0x82);
    EXPECT_EQ(f[1][10] | f[1][11] << 8, 0x4001);
    EXPECT_EQ(ti(f[2]), 9);
    EXPECT_EQ(f[2][7], 0x81);
    EXPECT_EQ(f[2][10] | f[2][11] << 8, 0x4005);
    EXPECT_EQ(cot(f[3]), 10);

    send(ud(101, 1, 6, {0, 0, 5}));
    f = drain();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(ti(f[1]), 206);
    EXPECT_EQ(f[1][7], 0x82);
    EXPECT_EQ(f[1][10] | f[1][11] << 8, 0x6401);
    EXPECT_EQ(f[2][7], 0x81);
    EXPECT_EQ(f[2][10] | f[2][11] << 8, 0x6404);
    EXPECT_EQ(cot(f[3]), 10);
}

TEST_F(Iec101, CausesAndTypesOutsideTheServicesAreRefused)
{
    connect();
    // Test bit on the cause: the mirror with 109.
    tbl.dov.push_back(do_table{0x6001, 1, 0, 0, {1, 2}});
    tbl.install();
    send(ud(45, 1, 0x86, {0x01, 0x60, 0x81}));
    auto f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(cot(f[0]), 0x6D);
    // An unknown type: NACK, no ASDU.
    EXPECT_EQ(one(ud(99, 1, 6, {0, 0, 0})), "10 01 01 02 16");
    // A command for an address in no row: 111 and the communication error.
    send(ud(45, 1, 6, {0x02, 0x60, 0x81}));
    f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(cot(f[0]), 0x6F);
    EXPECT_EQ(log_flag.com_err[CH], 1);
    // A double command of 0 or 3 is no state: negative confirmation, never executed.
    for (uint8_t dcs : {0x00, 0x03}) {
        send(ud(46, 1, 6, {0x01, 0x60, dcs}));
        f = drain();
        ASSERT_EQ(f.size(), 1u) << int(dcs);
        EXPECT_EQ(cot(f[0]), 0x47) << int(dcs);
    }
    // YKtype 1: single commands get NACK and no ASDU.
    tRunPara.YKtype = 1;
    EXPECT_EQ(one(ud(45, 1, 6, {0x01, 0x60, 0x81})), "10 01 01 02 16");
    EXPECT_TRUE(drain().empty());
}

TEST_F(Iec101, ReceiverRejectsShortLengthBadSumAndNeverReadsPastL)
{
    connect();
    // L 0 and L 1 (below control + link address), L 251, a bad sum: counted
    // errors, no answer; the next good frame is still understood.
    Bytes bad = fixed(0x49);
    bad[bad.size() - 2] ^= 0xFF;
    for (const Bytes& f : {Bytes{0x68, 0, 0, 0x68, 0x16}, Bytes{0x68, 1, 1, 0x68, 0x49, 0x49, 0x16},
                           Bytes{0x68, 251, 251, 0x68}, bad}) {
        const uint32_t err0 = s_stat_rx_errframe_rc(CH);
        EXPECT_TRUE(send(f, 2).empty()) << hex(f);
        EXPECT_GE(s_stat_rx_errframe_rc(CH) - err0, 1u) << hex(f);
        g_tRsComm[CH].b_recv_reset.store(1);   // the line's silence ends the broken frame
        pass();
        EXPECT_EQ(one({0x10, 0x49, 0x01, 0x4A, 0x16}), "10 0B 01 0C 16") << hex(f);
    }
    // A long frame then a user-data frame with L 3 (control, address, type
    // only): NACK, the previous frame's objects are not replayed.
    send(ud(103, 1, 5, {0, 0}));
    drain();
    Bytes shortf{0x68, 0x03, 0x03, 0x68, uint8_t(0x53 | (fcb ^= 0x20)), 0x01, 45};
    shortf.push_back(sum(shortf, 4, 7));
    shortf.push_back(0x16);
    EXPECT_EQ(one(shortf), "10 01 01 02 16");
    EXPECT_TRUE(drain().empty());
}

TEST_F(Iec101, QueueRefusesTheFrameThatWouldOverwriteAndTheOversizeMirror)
{
    uint8_t d[3] = {0, 0, 0};
    int ok = 0;
    for (int i = 0; i < 256; ++i) ok += IEC101_Asdu_Add(p, d, 3, 1, 3, 70, 0) == 0;
    EXPECT_EQ(ok, 255) << "the 256th frame is refused";
    uint8_t big[256] = {};
    EXPECT_EQ(IEC101_Asdu_Add(p, big, 250 - 1 - 1 - 4 + 1, 1, 3, 70, IEC101_ATTR_Q2), -1) << "L + 6 > 255";
    EXPECT_EQ(IEC101_Asdu_Add(p, big, 250 - 1 - 1 - 4 - 1, 1, 3, 70, IEC101_ATTR_Q2), 0);
    // A request of L 250 whose mirror (L + 6 = 256) cannot be queued: NACK.
    init(IEC_PROTO_101);
    connect();
    Bytes obj(250 - 1 - 1 - 4, 0);
    const Bytes req = ud(210, 1, 6, obj);
    ASSERT_EQ(req[1], 250);
    EXPECT_EQ(one(req), "10 01 01 02 16");
}

TEST_F(Iec101, PointDirectoryGroupsBothAddressSizes)
{
    for (uint16_t cp : {1, 2, 3, 10, 11}) tbl.di.push_back(di_table{cp, 0, 0, 0, 0, 0});
    for (uint16_t cp : {0x4001, 0x4002, 0x4003}) {
        ac_table r{};
        r.cp = cp;
        tbl.ac.push_back(r);
    }
    tbl.install();
    for (bool two : {false, true}) {
        addr2(two);
        init(IEC_PROTO_101);
        connect();
        auto r = send(ud(250, 1, 6, {0, 0}));
        ASSERT_EQ(r.size(), 1u) << two;
        const Bytes& f = r[0];
        check_frame(f);
        EXPECT_EQ(hex(Bytes(f.begin() + 4, f.end() - 2)),
                  "08 01 FA 08 0E 01 03 01 03 01 00 01 02 0A 00 02 03 01 40")
            << "station address one byte with either size";
    }
}

TEST_F(Iec101, ClockCarriesElapsedTimeAndWholeMinutesOfTheDelay)
{
    connect();
    // Transmission delay 60000 ms (type 106, cause 3).
    send(ud(106, 1, 3, {0, 0, 0x60, 0xEA}));
    EXPECT_EQ(p->ms_delay, 60000);
    // 2026-12-19 08:00:30.000.
    send(ud(103, 1, 6, {0, 0, 0x30, 0x75, 0, 8, 19, 12, 26}));
    auto f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(cot(f[0]), 7);
    EXPECT_NE(console.take().find(":01:30"), std::string::npos) << "minute carried by the delay";
    // Month 13: 71, the time unchanged.
    send(ud(103, 1, 6, {0, 0, 0, 0, 0, 8, 19, 13, 26}));
    f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(cot(f[0]), 0x47);
}

TEST_F(Iec101, BroadcastActsOnlyForClockInterrogationResetAndIsNeverAnswered)
{
    connect();
    Bytes gi = ud(100, 1, 6, {0, 0, 20});
    gi[5] = 0xFF;
    gi[gi.size() - 2] = sum(gi, 4, gi.size() - 2);
    EXPECT_TRUE(send(gi).empty());
    EXPECT_EQ(p->bSendChange, 1) << "the interrogation ran";
    drain();
    tbl.dov.push_back(do_table{0x6001, 1, 0, 0, {1, 2}});
    tbl.install();
    Bytes yk = ud(45, 1, 6, {0x01, 0x60, 0x81});
    yk[5] = 0xFF;
    yk[yk.size() - 2] = sum(yk, 4, yk.size() - 2);
    EXPECT_TRUE(send(yk).empty());
    EXPECT_TRUE(drain().empty()) << "a broadcast command is dropped";
}

TEST_F(Iec101, ResetOfProcessConfirmsRefusesThenResetsTheLinkAfterThreeSeconds)
{
    connect();
    send(ud(105, 1, 6, {0, 0, 1}));
    EXPECT_EQ(p->bResetProcess, 1);
    EXPECT_TRUE(send(ud(104, 1, 6, {0, 0, 0xAA, 0x55})).empty()) << "user data not answered";
    for (int i = 0; i < 30; ++i) pass();
    EXPECT_EQ(p->st101, 0);
}

TEST_F(Iec101, ChannelTimeoutResetsTheLink)
{
    connect();
    const int64_t passes = 600 * 10;
    for (int64_t i = 0; i < passes; ++i) pass();
    EXPECT_EQ(p->st101, 3) << "600 s: still up";
    for (int i = 0; i < 20; ++i) pass();
    EXPECT_EQ(p->st101, 0);
    EXPECT_EQ(log_flag.com_err[CH], 1);
    EXPECT_NE(console.take().find("IEC101(0):"), std::string::npos);
}

TEST_F(Iec101, BalancedStartUpAndThreeUnconfirmedRepetitionsResetTheLink)
{
    init(IEC_PROTO_101_PH);
    auto r = send(fixed(0xC0));
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(hex(r[0]), "10 00 01 01 16");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(hex(r[1]), "10 49 01 4A 16") << "our request of status";
    r = send(fixed(0x8B));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(hex(r[0]), "10 40 01 41 16");
    r = send(fixed(0x80));
    EXPECT_EQ(p->st101, 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][4], 0x73) << "end of initialisation as primary, FCB set";
    EXPECT_EQ(r[0][6], 70);
    // No confirm: two repetitions 20 s apart, then the link reset.
    pRunSet.load()->dT101Resend = 2;
    int sends = 0;
    for (int i = 0; i < 80; ++i) sends += int(pass().size());
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(p->st101, 0);
    EXPECT_EQ(log_flag.com_err[CH], 1);
}

TEST_F(Iec101, RecordNameIsReadWithoutRemovingIt)
{
    connect();
    send(ud(177, 1, 6, {0, 0}));
    auto f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(hex(Bytes(f[0].begin() + 12, f[0].end() - 2)), "00") << "empty queue: byte 0";
    uint8_t rec[64] = {};
    std::memcpy(rec, "BAY01_0001.cfg", 14);
    ASSERT_EQ(iec_rcd_qt_add(CH, rec), 0);
    for (int k = 0; k < 2; ++k) {
        send(ud(177, 1, 6, {0, 0}));
        f = drain();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0][12], 1);
        EXPECT_EQ(f[0][13], 14);
        EXPECT_EQ(std::string(f[0].begin() + 14, f[0].begin() + 28), "BAY01_0001.cfg");
    }
}

// The transfer thread streams requests while the main loop runs: every one is
// answered, none lost or torn (run under the race checker too).
TEST_F(Iec101, BytesStreamFromTheTransferThreadWhileTheMainLoopRuns)
{
    constexpr int N = 300;
    std::atomic<int> done{0};
    std::thread th([&] {
        const uint8_t f[] = {0x10, 0x49, 0x01, 0x4A, 0x16};
        for (int k = 0; k < N; ++k) {
            for (uint8_t b : f)
                while (IEC101_Recv_Int(p, b) != 1 && done.load() <= N) std::this_thread::yield();
            // One request at a time, as a master waits for its answer.
            while (done.load() <= k) std::this_thread::yield();
        }
    });
    JoinGuard join_th(th, [&] { done.store(N + 1); });
    int answers = 0;
    auto wall = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec;
    };
    const time_t deadline = wall() + 20;
    while (answers < N && wall() < deadline) {
        std::this_thread::yield();
        plat_clock_manual_advance(10 * MS);
        IEC101_Applay(p);
        IEC101_AutoTimer(p);
        SERIAL_COMM& c = g_tRsComm[CH];
        if (c.bextsend.load()) {
            EXPECT_EQ(hex(Bytes(c.extsendbuf, c.extsendbuf + c.extsendlen)), "10 0B 01 0C 16");
            c.bextsend.store(0);
            done.store(++answers);
        }
    }
    done.store(N + 1);
    th.join();
    EXPECT_EQ(answers, N) << p->recv_fifo.in.load() << " " << p->recv_fifo.out.load() << " " << s_stat_rx_errframe_rc(CH) << " " << p->us0_sendpiece << " " << g_tRsComm[CH].bextsend.load();
}

// After the interrogation an input change goes out as change of state and with
// its time tag; a repeated poll gets the same bytes and acknowledges nothing; the
// toggled bit acknowledges the events; a link reset before the toggle sends them again.
TEST_F(Iec101, EventsAreAcknowledgedOnlyByTheToggledFrameCountBit)
{
    tRunPara.bAutoCos = 1;
    connect();
    send(ud(100, 1, 6, {0, 0, 20}));
    drain();
    const uint16_t ack0 = uint16_t(g_soe_queue.tail_ack[CH]);
    soe_record_tst(0x0021, 1);
    soe_save();
    const Bytes cos = poll();
    ASSERT_GE(cos.size(), 12u);
    EXPECT_EQ(ti(cos), 1);
    EXPECT_EQ(cot(cos), 3);
    const Bytes soe = poll();
    ASSERT_GE(soe.size(), 12u);
    EXPECT_EQ(ti(soe), 30);
    EXPECT_EQ(cot(soe), 3);
    EXPECT_EQ(soe[10] | soe[11] << 8, 0x21);
    // The same FCB: the same bytes, the events stay unacknowledged.
    auto again = send(fixed(uint8_t(0x5B | fcb)));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(hex(again[0]), hex(soe));
    EXPECT_EQ(uint16_t(g_soe_queue.tail_ack[CH]), ack0);
    // A link reset before the toggle: with resending after a reconnection the
    // events go out again after the next interrogation.
    pRunSet.load()->bTT_SoeResumeComm = 1;
    send(fixed(0x40));
    fcb = 0x20;
    drain();
    send(ud(100, 1, 6, {0, 0, 20}));
    auto f = drain();
    bool resent = false;
    for (auto& x : f) resent |= ti(x) == 30;
    EXPECT_TRUE(resent);
    EXPECT_NE(uint16_t(g_soe_queue.tail_ack[CH]), ack0) << "acknowledged by the toggled polls";
}

// The COMTRADE directory of 16 recordings is listed in two frames; recording 7
// (.cfg of 450 bytes, .dat of 200) is read section by section in segments of
// at most 200 bytes with the section and file checksums; a link reset ends a
// running section.
TEST_F(Iec101, DirectoryAndSectionTransferOfARecording)
{
    ASSERT_EQ(::mkdir(root.path("/app").c_str(), 0755) == 0 || errno == EEXIST, true);
    ::mkdir(root.path("/app/COMTRADE").c_str(), 0755);
    Bytes cfg(450), dat(200);
    for (size_t i = 0; i < cfg.size(); ++i) cfg[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < dat.size(); ++i) dat[i] = uint8_t(i * 3 + 5);
    for (int n = 1; n <= 16; ++n) {
        char base[96];
        std::snprintf(base, sizeof base, "/app/COMTRADE/BAY01_%04d_20240315_142501_250", n);
        std::ofstream(root.path(std::string(base) + ".cfg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(n == 7 ? cfg.data() : dat.data()), n == 7 ? 450 : 10);
        std::ofstream(root.path(std::string(base) + ".dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(dat.data()), n == 7 ? 200 : 10);
    }
    connect();
    auto obj = [](uint16_t dir, uint16_t file, uint8_t sec, uint8_t q) {
        return Bytes{uint8_t(dir), uint8_t(dir >> 8), uint8_t(file), uint8_t(file >> 8), sec, q};
    };
    send(ud(122, 1, 5, obj(0x680A, 0, 0, 0)));
    auto f = drain();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(ti(f[0]), 126);
    EXPECT_EQ(f[0][7], 0x8F);
    EXPECT_EQ(f[1][7], 1);
    EXPECT_EQ(f[1][10] | f[1][11] << 8, 0x680A) << "each frame starts with the directory id";
    // Select file 7: ready, 650 bytes.
    send(ud(122, 1, 13, obj(0x680A, 7, 0, 1)));
    f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(ti(f[0]), 120);
    EXPECT_EQ(f[0][14] | f[0][15] << 8 | f[0][16] << 16, 650);
    EXPECT_EQ(f[0][17], 0);
    auto read_section = [&](uint8_t sec, const Bytes& want, const std::vector<int>& want_lens) {
        send(ud(122, 1, 13, obj(0x680A, 7, sec, 2)));
        auto r = drain();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(ti(r[0]), 121);
        EXPECT_EQ(uint32_t(r[0][15] | r[0][16] << 8 | r[0][17] << 16), want.size());
        send(ud(122, 1, 13, obj(0x680A, 7, sec, 6)));
        r = drain();
        Bytes got;
        std::vector<int> lens;
        for (size_t k = 0; k + 1 < r.size(); ++k) {
            EXPECT_EQ(ti(r[k]), 125);
            lens.push_back(r[k][15]);
            got.insert(got.end(), r[k].begin() + 16, r[k].end() - 2);
        }
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(got, want);
        const Bytes& last = r.back();
        EXPECT_EQ(ti(last), 123);
        EXPECT_EQ(last[15], 3) << "LSQ 3";
        uint8_t s = 0;
        for (uint8_t b : want) s = uint8_t(s + b);
        EXPECT_EQ(last[16], s);
        EXPECT_EQ(lens, want_lens);
    };
    read_section(1, cfg, {200, 200, 50});
    // Acknowledge section 1: section 2 is offered.
    send(ud(124, 1, 13, obj(0x680A, 7, 1, 3)));
    f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(ti(f[0]), 121);
    EXPECT_EQ(f[0][14], 2);
    read_section(2, dat, {200});
    send(ud(124, 1, 13, obj(0x680A, 7, 2, 3)));
    f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(ti(f[0]), 123);
    EXPECT_EQ(f[0][15], 1) << "LSQ 1";
    uint8_t fs = 0;
    for (uint8_t b : cfg) fs = uint8_t(fs + b);
    for (uint8_t b : dat) fs = uint8_t(fs + b);
    EXPECT_EQ(f[0][16], fs);
    // A link reset mid-section ends it.
    send(ud(122, 1, 13, obj(0x680A, 7, 1, 2)));
    drain();
    EXPECT_EQ(p->tfile.bFiletransing, 1);
    send(fixed(0x40));
    EXPECT_EQ(p->tfile.bFiletransing, 0);
    EXPECT_EQ(p->tfile.pdat, nullptr);
}

// Every answer of the standard file transfer, byte for byte, along one session
// over a recording of two short sections: unknown directory and cause, a file
// that is not there, a section that is refused or called before it is ready,
// both sections sent and acknowledged, a repeat, the confirmations and the
// qualifiers that have no service.
TEST_F(Iec101, FileTransferAnswersKeepTheirBytes)
{
    ASSERT_EQ(::mkdir(root.path("/app").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(::mkdir(root.path("/app/COMTRADE").c_str(), 0755), 0);
    const std::string base = root.path("/app/COMTRADE/BAY01_0003_20240315_142501_250");
    std::ofstream(base + ".cfg", std::ios::binary) << "cfg-section-12";
    std::ofstream(base + ".dat", std::ios::binary) << "dat05";
    connect();
    struct Step {
        uint8_t ti, cot;
        uint16_t dir, file;
        uint8_t sec, q;
        const char* want;   // the answers, " | " between frames
    };
    const Step steps[] = {
        {122, 5, 0x1234, 0, 0, 0, "68 0C 0C 68 08 01 7A 01 6F 01 34 12 00 00 00 00 3A 16"},
        {124, 13, 0x1234, 3, 1, 3, "68 0C 0C 68 08 01 7C 01 6F 01 34 12 03 00 01 03 43 16"},
        {122, 5, 0x0CEA, 0, 0, 0, "68 06 06 68 08 01 7E 00 05 01 8D 16"},
        {122, 5, 0x680A, 0, 0, 0, "68 15 15 68 08 01 7E 01 05 01 0A 68 03 00 13 00 00 00 E8 03 19 0E 0F 03 18 52 16"},
        {122, 6, 0x680A, 3, 0, 1, "68 0C 0C 68 08 01 7A 01 6D 01 0A 68 03 00 00 01 68 16"},
        {122, 13, 0x680A, 99, 0, 1, "68 0E 0E 68 08 01 78 01 0D 01 0A 68 63 00 00 00 00 80 E5 16"},
        {122, 13, 0x680A, 3, 0, 1, "68 0E 0E 68 08 01 78 01 0D 01 0A 68 03 00 13 00 00 00 18 16"},
        {122, 13, 0x680A, 3, 3, 2, "68 0F 0F 68 08 01 79 01 0D 01 0A 68 03 00 03 00 00 00 80 89 16"},
        {122, 13, 0x680A, 3, 1, 6, "68 0C 0C 68 08 01 7D 01 4D 01 0A 68 03 00 01 00 4B 16"},
        {122, 13, 0x680A, 3, 1, 2, "68 0F 0F 68 08 01 79 01 0D 01 0A 68 03 00 01 0E 00 00 00 15 16"},
        {122, 13, 0x680A, 3, 1, 6,
         "68 1A 1A 68 08 01 7D 01 0D 01 0A 68 03 00 01 0E 63 66 67 2D 73 65 63 74 69 6F 6E 2D 31 32 FB 16"
         " | 68 0D 0D 68 08 01 7B 01 0D 01 0A 68 03 00 01 03 E2 EE 16"},
        {122, 13, 0x680A, 3, 1, 6,
         "68 0C 0C 68 08 01 7D 01 0D 01 0A 68 03 00 01 00 0B 16"
         " | 68 0D 0D 68 08 01 7B 01 0D 01 0A 68 03 00 01 03 E2 EE 16"},
        {124, 13, 0x680A, 3, 1, 4, "68 0F 0F 68 08 01 79 01 0D 01 0A 68 03 00 01 0E 00 00 00 15 16"},
        {122, 13, 0x680A, 3, 1, 6,
         "68 1A 1A 68 08 01 7D 01 0D 01 0A 68 03 00 01 0E 63 66 67 2D 73 65 63 74 69 6F 6E 2D 31 32 FB 16"
         " | 68 0D 0D 68 08 01 7B 01 0D 01 0A 68 03 00 01 03 E2 EE 16"},
        {124, 13, 0x680A, 3, 1, 3, "68 0F 0F 68 08 01 79 01 0D 01 0A 68 03 00 02 05 00 00 00 0D 16"},
        {122, 13, 0x680A, 3, 2, 6,
         "68 11 11 68 08 01 7D 01 0D 01 0A 68 03 00 02 05 64 61 74 30 35 AF 16"
         " | 68 0D 0D 68 08 01 7B 01 0D 01 0A 68 03 00 02 03 9E AB 16"},
        {124, 13, 0x680A, 3, 2, 3, "68 0D 0D 68 08 01 7B 01 0D 01 0A 68 03 00 02 01 80 8B 16"},
        {124, 13, 0x680A, 3, 2, 1, "68 0C 0C 68 08 01 7C 01 0D 01 0A 68 03 00 02 01 0C 16"},
        {124, 6, 0x680A, 3, 2, 2,
         "68 0C 0C 68 28 01 7C 01 6D 01 0A 68 03 00 02 02 8D 16"
         " | 68 0C 0C 68 08 01 7C 01 06 01 0A 68 03 00 02 02 06 16"},
        {122, 13, 0x680A, 3, 0, 9, "68 0C 0C 68 08 01 7A 01 0D 01 0A 68 03 00 00 39 40 16"},
        {122, 13, 0x680A, 3, 0, 0x10, "68 0C 0C 68 08 01 7A 01 0D 01 0A 68 03 00 00 40 47 16"},
        {124, 13, 0x680A, 3, 0, 7, ""},
    };
    for (const Step& s : steps) {
        send(ud(s.ti, 1, s.cot,
                {uint8_t(s.dir), uint8_t(s.dir >> 8), uint8_t(s.file), uint8_t(s.file >> 8), s.sec, s.q}));
        std::string got;
        for (const Bytes& f : drain()) got += (got.empty() ? "" : " | ") + hex(f);
        EXPECT_EQ(got, s.want) << int(s.ti) << " cot " << int(s.cot) << " q " << int(s.q);
    }
}

// The parameter, settings, file and update types answer through the shared
// services (the parameter types, still without a local service here, refuse);
// in the software security mode a command is discarded at reception.
TEST_F(Iec101, SharedServicesAnswerAndTheSoftwareSecurityModeDiscardsCommands)
{
    // A device serving its parameters, with no parameter of the settings table.
    pRunSet.load()->wEquTypeKRVA = 1;
    pRunSet.load()->wEquTypeManager = 0;
    pRunSet.load()->dYC_num = 0;
    connect();
    struct Case {
        uint8_t ti, cot;
        Bytes obj;
        uint8_t want;
    };
    const Case cases[] = {
        {48, 6, {0x01, 0x50, 0, 0, 0, 0, 0x80}, 0x47}, {48, 8, {0x01, 0x50, 0, 0, 0, 0, 0}, 9},
        {102, 6, {0x01, 0x50, 0, 0, 0, 0}, 0x47},      {203, 8, {0, 0, 0, 0}, 0x49},
        {202, 6, {0, 0, 0, 0}, 7},                     {211, 6, {0, 0, 0x80}, 7},
        {211, 8, {0, 0, 0x00}, 9},                     {202, 6, {5, 0, 0, 0}, 47},
        {210, 6, {0, 0, 2, 4}, 47},                    {203, 6, {0, 0, 0x80}, 0x47},
        {200, 6, {0, 0, 5, 0}, 0x47},                  {201, 6, {0, 0}, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one(ud(c.ti, 1, c.cot, c.obj)), "10 20 01 21 16") << int(c.ti);
        auto f = drain();
        ASSERT_EQ(f.size(), 1u) << int(c.ti);
        EXPECT_EQ(ti(f[0]), c.ti);
        EXPECT_EQ(cot(f[0]), c.want) << int(c.ti);
    }
    tbl.dov.push_back(do_table{0x6001, 1, 0, 0, {1, 2}});
    tbl.install();
    pRunSet.load()->bTT_SM2 = 1;
    EXPECT_TRUE(send(ud(45, 1, 6, {0x01, 0x60, 0x81})).empty()) << "no link answer";
    EXPECT_EQ(p->bRmtSM2, 1);
    EXPECT_EQ(hex(poll()), "10 09 01 0A 16") << "no ASDU";
    pRunSet.load()->bTT_SM2 = 0;
}

// With measured values sent on their own, a poll with nothing queued gets the
// changed values (cause 3) built outside the queues; its acknowledgement
// touches no queue.
TEST_F(Iec101, ChangedMeasuredValuesAnswerAPollOutsideTheQueues)
{
    ac_table r{};
    r.cp = 0x4001;
    r.indexno = 36;   // always sent
    r.normal = 100 << 16;
    r.dead_value = 1 << 16;
    r.rate = 1 << 16;
    tbl.ac.push_back(r);
    tbl.install();
    tRunPara.bAutoSendYc = 1;
    connect();
    send(ud(100, 1, 6, {0, 0, 20}));
    drain();
    const Bytes f = poll();
    check_frame(f);
    ASSERT_GE(f.size(), 12u);
    EXPECT_EQ(ti(f), 9);
    EXPECT_EQ(cot(f), 3);
    EXPECT_EQ(f[10] | f[11] << 8, 0x4001);
    console.take();
    poll();
    EXPECT_EQ(console.take().find("IEC101_AckOneBuf error"), std::string::npos);
}


// ---- remote parameters over the link ------------------------------------------
// Parameter 0x5001 (and 0x5002) of the running settings; a row at 0x4FFF, below
// the parameter addresses, that must never be reached from a frame.
class Iec101Para : public Iec101 {
protected:
    void SetUp() override
    {
        ASSERT_EQ(e2prom_init(), 0);
        std::memset(tParaID, 0, sizeof tParaID);
        ParaIDNum = 0;
        for (uint16_t id : {uint16_t(0x5001), uint16_t(0x5002), uint16_t(0x4FFF)}) {
            SET_PARAID& r = tParaID[ParaIDNum++];
            r = {};
            r.parId = id;
            r.group_type = 0;
            r.setno = 17;
        }
        tParaID[1].setno = 18;
        MakeRunSet(0);
        Iec101::SetUp();
        TSET* s = pRunSet.load();
        s->bTT_EDIT_YB = 1;
        s->wEquTypeKRVA = 1;
        s->wEquTypeManager = 0;
        s->dYC_num = 50;
        tRunPara.dYKTime = 1600 * 10;
        connect();
        window();
    }
    void TearDown() override
    {
        Iec101::TearDown();
        e2prom_exit();
    }
    static void window() { dTCounter.fetch_add(1600 * 11); }
    static Bytes obj(uint16_t a, float v, int qos = -1)
    {
        Bytes b = {uint8_t(a), uint8_t(a >> 8), 0, 0, 0, 0};
        std::memcpy(b.data() + 2, &v, 4);
        if (qos >= 0) b.push_back(uint8_t(qos));
        return b;
    }
    // The cause of the one answer to a parameter frame; -1 no answer.
    int ask(uint8_t type, uint8_t vsq, uint8_t cause, const Bytes& o)
    {
        send(ud(type, vsq, cause, o));
        auto f = drain();
        last = f.empty() ? Bytes{} : f.back();
        if (f.size() != 1) return f.empty() ? -1 : -2;
        check_frame(last);
        EXPECT_EQ(ti(last), type);
        EXPECT_EQ(last[7], vsq);
        return cot(last);
    }
    int par48(uint16_t a, float v, int qos, uint8_t cause = 6, uint8_t type = 48)
    {
        return ask(type, 1, cause, obj(a, v, qos));
    }
    static float stored(uint16_t id)
    {
        uint8_t v[4] = {};
        EXPECT_EQ(readRunParId(1, id, v), 1);
        float f;
        std::memcpy(&f, v, 4);
        return f;
    }
    Bytes last;
};

TEST_F(Iec101Para, PresetSolidifyReadCancelAndTheirRefusals)
{
    const float before = stored(0x5001);
    struct Step {
        int window;       // 1: a new window first
        uint8_t ti, cot;
        uint16_t a;
        float v;
        int qos;
        int want;
        const char* why;
    };
    const Step steps[] = {
        {0, 48, 6, 0x5001, 10.0f, 0x80, 7, "preset"},
        {0, 48, 6, 0x5001, 10.0f, 0x00, 7, "its solidify"},
        {1, 55, 6, 0x5001, 11.0f, 0x80, 7, "type 55 preset"},
        {0, 55, 6, 0x5001, 11.0f, 0x00, 7, "type 55 solidify"},
        {1, 48, 6, 0x4FFF, 1.0f, 0x80, 0x47, "below the parameter addresses, never folded"},
        {0, 48, 6, 0x4FFF, 1.0f, 0x00, 0x47, "its solidify"},
        {1, 48, 6, 0x5001, 500.0f, 0x80, 0x47, "out of range"},
        {0, 48, 6, 0x5001, 500.0f, 0x00, 0x47, "its preset frame failed"},
        {1, 48, 6, 0x5001, 12.0f, 0x80, 7, "preset"},
        {0, 48, 6, 0x5001, 13.0f, 0x00, 0x47, "differs from its preset frame"},
        {1, 48, 6, 0x5001, 12.0f, 0x80, 7, "preset"},
        {1, 48, 6, 0x5001, 12.0f, 0x00, 0x47, "the window has passed"},
        {1, 48, 6, 0x5001, 12.0f, 0x80, 7, "preset"},
        {0, 48, 8, 0x5001, 12.0f, 0x80, 9, "cancel"},
        {0, 48, 6, 0x5001, 12.0f, 0x00, 0x47, "cancelled"},
        // A cancel is not a frame of the log: the next pair still matches.
        {0, 48, 6, 0x5002, 3.0f, 0x80, 7, "preset after the cancel"},
        {0, 48, 6, 0x5002, 3.0f, 0x00, 7, "its solidify"},
        {0, 102, 6, 0x5001, 0.0f, -1, 7, "read"},
        {0, 108, 6, 0x5001, 0.0f, -1, 7, "read"},
        {0, 102, 6, 0x4FFF, 0.0f, -1, 0x47, "read below the parameter addresses"},
        {0, 48, 3, 0x5001, 0.0f, 0x80, 0x6D, "cause 3: unknown cause"},
    };
    for (const Step& st : steps) {
        if (st.window) window();
        EXPECT_EQ(par48(st.a, st.v, st.qos, st.cot, st.ti), st.want) << st.why << " (" << int(st.ti) << ")";
    }
    EXPECT_FLOAT_EQ(stored(0x5001), 11.0f) << "only the matching solidify frames wrote";
    EXPECT_FLOAT_EQ(stored(0x5002), 3.0f);
    EXPECT_NE(before, 11.0f);
    pRunSet.load()->bTT_EDIT_YB = 0;
    window();
    EXPECT_EQ(par48(0x5001, 14.0f, 0x80), 7);
    EXPECT_EQ(par48(0x5001, 14.0f, 0x00), 0x47) << "remote-setting strap off";
    pRunSet.load()->bTT_EDIT_YB = 1;
    EXPECT_FLOAT_EQ(stored(0x5001), 11.0f);
    const std::string said = console.take();
    EXPECT_NE(said.find("[第1帧]101预置报文出错,请检查..."), std::string::npos);
    EXPECT_NE(said.find("取消预置,禁止固化定值"), std::string::npos);
    EXPECT_NE(said.find("超时清除101报文缓存区"), std::string::npos);
    EXPECT_NE(said.find("101固化报文[第1帧]："), std::string::npos);
}

TEST_F(Iec101Para, ReadAnswersTheValuesInTheFrameAndManyObjectsWriteTogether)
{
    Bytes two = obj(0x5001, 7.5f, 0x80);
    Bytes b = obj(0x5002, 2.5f, 0x80);
    two.insert(two.end(), b.begin(), b.end());
    EXPECT_EQ(ask(48, 2, 6, two), 7);
    two[6] = two[13] = 0;
    EXPECT_EQ(ask(48, 2, 6, two), 7) << "qualifiers differ from the preset: not compared";
    EXPECT_FLOAT_EQ(stored(0x5001), 7.5f);
    EXPECT_FLOAT_EQ(stored(0x5002), 2.5f);
    Bytes rd = obj(0x5002, 0.0f);
    b = obj(0x5001, 0.0f);
    rd.insert(rd.end(), b.begin(), b.end());
    EXPECT_EQ(ask(102, 2, 6, rd), 7);
    ASSERT_EQ(last.size(), size_t(10 + 12 + 2));
    float v1, v2;
    std::memcpy(&v1, last.data() + 12, 4);
    std::memcpy(&v2, last.data() + 18, 4);
    EXPECT_FLOAT_EQ(v1, 2.5f);
    EXPECT_FLOAT_EQ(v2, 7.5f);
    // VSQ counting more objects than the frame holds, or none: NACK, no ASDU.
    EXPECT_EQ(one(ud(48, 2, 6, obj(0x5001, 1.0f, 0x80))), "10 01 01 02 16");
    EXPECT_EQ(one(ud(102, 3, 6, rd)), "10 01 01 02 16");
    EXPECT_EQ(one(ud(102, 0, 6, rd)), "10 01 01 02 16");
    EXPECT_TRUE(drain().empty());
    // A device that relays parameters answers nothing while no device takes them.
    pRunSet.load()->wEquTypeManager = 1;
    EXPECT_EQ(ask(48, 1, 6, obj(0x5001, 1.0f, 0x80)), -1);
    EXPECT_EQ(p->lnk_par_send_flag, 0u);
    pRunSet.load()->wEquTypeManager = 0;
}

// The instance's log holds YT_ROWS preset and solidify frames; a frame past
// them cannot be compared later, so it is refused rather than written past the log.
TEST_F(Iec101Para, FramesPastTheLogAreRefused)
{
    tRunPara.dYKTime = 0xFFFFFFF0u;   // one window for the whole test
    for (int i = 1; i <= YT_ROWS; ++i) {
        send(ud(48, 1, 6, obj(0x5001, float(i % 20), 0x80)));
        auto f = drain();
        ASSERT_EQ(f.size(), 1u) << i;
        ASSERT_EQ(cot(f[0]), 7) << "preset frame " << i;
    }
    EXPECT_EQ(par48(0x5001, 1.0f, 0x80), 0x47) << "the preset frame past the log";
    EXPECT_EQ(p->plog.CountPreset, YT_ROWS + 1);
    for (int i = 1; i <= YT_ROWS; ++i) {
        send(ud(48, 1, 6, obj(0x5001, float(i % 20), 0)));
        auto f = drain();
        ASSERT_EQ(f.size(), 1u) << i;
        ASSERT_EQ(cot(f[0]), 7) << "solidify frame " << i;
    }
    EXPECT_EQ(par48(0x5001, 1.0f, 0), 0x47) << "the solidify frame past the log";
    EXPECT_FLOAT_EQ(stored(0x5001), float(YT_ROWS % 20));
}

// Each channel keeps its own preset state: a cancel from another channel's
// master leaves this channel's preset standing.
TEST_F(Iec101Para, ACancelOnAnotherChannelLeavesThePresetStanding)
{
    constexpr int CH2 = 1;
    IEC101* q = g_tRsIEC[CH2].as<IEC101>();
    tRunPara.tUartPara[CH2].wProtocol = IEC_PROTO_101;
    g_iec_chnl[CH2].wProtocol.store(IEC_PROTO_101);
    g_tRsComm[CH2].ptBuf = &g_tRsIEC[CH2];
    IEC101_Init(q, CH2);
    auto to_q = [&](const Bytes& f) {
        for (uint8_t c : f) IEC101_Recv_Int(q, c);
        for (int i = 0; i < 6; ++i) {
            plat_clock_manual_advance(100 * MS);
            IEC101_Applay(q);
            IEC101_AutoTimer(q);
            g_tRsComm[CH2].bextsend.store(0);
        }
    };
    EXPECT_EQ(par48(0x5001, 6.0f, 0x80), 7);
    to_q(fixed(0x40));
    to_q(var(0x73, 48, 1, 8, obj(0x5001, 6.0f, 0x80)));
    EXPECT_EQ(q->plog.bSetParaDisable, 1) << "the other channel took its cancel";
    EXPECT_EQ(par48(0x5001, 6.0f, 0x00), 7);
    EXPECT_FLOAT_EQ(stored(0x5001), 6.0f);
    g_tRsComm[CH2].ptBuf = nullptr;
    g_iec_chnl[CH2].wProtocol.store(IEC_PROTO_NONE);
}

// ---- commands through the remote-control service ------------------------------
int g_do_calls = 0;
int fake_do(int, int, int)
{
    ++g_do_calls;
    return 0;
}

decltype(g_rmt_sw_do) Iec101::arm_remote_control(REMOTEYKSTATUS* yk)
{
    tbl.dov.push_back(do_table{0x6001, 1, 0, 0, {1, 2}});
    tbl.install();
    g_sw_num = 1;
    std::memset(&g_run_stu, 0, sizeof g_run_stu);
    g_run_stu.yf = 1;
    for (auto& rel : g_tRelay) {
        rel.run_stu.wcn = 0;
        rel.bBSTZ = 0;
        rel.uBHDZ.dfBHDZLogic = 0;
        rel.tCHZ.sta.wfFlag = 0;
        rel.uRmtSW.bYHExecute = rel.uRmtSW.bYTExecute = rel.uRmtSW.bTQHz = 0;
    }
    g_yk_info = yk;
    auto* saved = g_rmt_sw_do;
    g_rmt_sw_do = fake_do;
    g_do_calls = 0;
    dTCounter.store(100000);
    connect();
    return saved;
}

TEST_F(Iec101, SelectExecuteConfirmedThenTerminatedAndNoStateDoubleCommandsRefused)
{
    REMOTEYKSTATUS yk[1] = {};
    auto* saved = arm_remote_control(yk);
    auto causes = [&](uint8_t type, uint8_t cause, uint8_t v) {
        send(ud(type, 1, cause, {0x01, 0x60, v}));
        std::vector<int> c;
        for (const Bytes& f : drain()) {
            check_frame(f);
            EXPECT_EQ(ti(f), type);
            EXPECT_EQ(f[12], v) << "the command byte as received";
            c.push_back(cot(f));
        }
        return c;
    };
    using V = std::vector<int>;
    EXPECT_EQ(causes(45, 6, 0x81), V{7}) << "select";
    int calls = g_do_calls;
    EXPECT_EQ(causes(45, 6, 0x01), (V{7, 10})) << "execute, then its termination";
    EXPECT_GT(g_do_calls, calls) << "the output was driven";
    // Double commands on the same row once it is released: 1 and 2 are served,
    // 0 and 3 are refused before the service is asked.
    dTCounter.fetch_add(1600 * 120);
    EXPECT_EQ(causes(46, 6, 0x82), V{7}) << "select to close";
    EXPECT_EQ(causes(46, 8, 0x82), V{9}) << "cancel";
    calls = g_do_calls;
    for (uint8_t dcs : {0x80, 0x83, 0x00, 0x03}) EXPECT_EQ(causes(46, 6, dcs), V{0x47}) << int(dcs);
    EXPECT_EQ(g_do_calls, calls) << "no output for a double command without a state";
    EXPECT_EQ(causes(46, 6, 0x81), V{7}) << "select to open";
    EXPECT_EQ(causes(46, 6, 0x01), (V{7, 10})) << "execute";
    EXPECT_GT(g_do_calls, calls);
    // A broadcast command is never executed nor answered.
    const Bytes bc = var(0x73, 45, 1, 6, {0x01, 0x60, 0x81});
    Bytes f = bc;
    f[5] = 0xFF;
    f[f.size() - 2] = sum(f, 4, f.size() - 2);
    EXPECT_TRUE(send(f).empty());
    EXPECT_TRUE(drain().empty());
    g_rmt_sw_do = saved;
    g_yk_info = nullptr;
}

// A single or double command is executed only in its one shape: VSQ 1 and one
// object (address and command octet). Any other shape is refused with the
// negative confirmation (71, 73 for a deactivation) carrying the first object
// with VSQ 1. Other ASDUs whose length disagrees with their VSQ and element
// size are dropped with a console line and a NACK.
TEST_F(Iec101, CommandsOfTheWrongShapeAreRefusedOtherMisshapenAsdusDropped)
{
    REMOTEYKSTATUS yk[1] = {};
    auto* saved = arm_remote_control(yk);
    struct Case { const char* name; uint8_t ti, vsq, cot; Bytes obj; uint8_t answer; };
    const Case refused[] = {
        {"VSQ 10, one object (select)", 45, 0x0A, 6, {0x01, 0x60, 0x81}, 0x47},
        {"VSQ 0 (select)", 46, 0x00, 6, {0x01, 0x60, 0x82}, 0x47},
        {"SQ set, one element (select)", 46, 0x81, 6, {0x01, 0x60, 0x82}, 0x47},
        {"one octet too many (execute)", 45, 0x01, 6, {0x01, 0x60, 0x01, 0x00}, 0x47},
        {"two objects (select)", 45, 0x02, 6, {0x01, 0x60, 0x81, 0x02, 0x60, 0x81}, 0x47},
        {"VSQ 10, a cancel", 46, 0x0A, 8, {0x01, 0x60, 0x82}, 0x49},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(one(ud(c.ti, c.vsq, c.cot, c.obj)), "10 20 01 21 16") << c.name;
        auto f = drain();
        ASSERT_EQ(f.size(), 1u) << c.name;
        check_frame(f[0]);
        EXPECT_EQ(Bytes(f[0].begin() + 6, f[0].end() - 2), (Bytes{c.ti, 0x01, c.answer, 0x01, 0x01, 0x60, c.obj[2]}))
            << c.name;
    }
    EXPECT_EQ(g_do_calls, 0) << "no output was driven";
    send(ud(45, 1, 6, {0x01, 0x60, 0x01}));
    auto f = drain();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(cot(f[0]), 0x47) << "the selection was never taken";
    struct Drop { uint8_t ti, vsq, cot; Bytes obj; };
    const Drop dropped[] = {
        {100, 0x01, 6, {0, 0}},                          // interrogation without its QOI
        {100, 0x02, 6, {0, 0, 20}},                      // VSQ 2, one object
        {101, 0x01, 6, {0, 0, 5, 5}},                    // counter interrogation, an octet too many
        {103, 0x01, 6, {0, 0, 0, 0, 0, 8, 19, 12}},      // clock synchronisation short of its year
        {104, 0x01, 6, {0, 0, 0xAA}},                    // test command short of its pattern
        {105, 0x03, 6, {0, 0, 2}},                       // reset of process, VSQ 3
        {106, 0x01, 6, {0, 0, 0x60}},                    // delay acquisition short of its time
    };
    for (const Drop& d : dropped) {
        console.take();
        EXPECT_EQ(one(ud(d.ti, d.vsq, d.cot, d.obj)), "10 01 01 02 16") << int(d.ti);
        EXPECT_NE(console.take().find("ASDU长度与VSQ不符"), std::string::npos) << int(d.ti);
        EXPECT_TRUE(drain().empty()) << int(d.ti);
    }
    EXPECT_EQ(one(ud(100, 1, 6, {0, 0, 20})), "10 20 01 21 16") << "a well-formed interrogation is served";
    g_rmt_sw_do = saved;
    g_yk_info = nullptr;
}

// Under chip security the timer step hands the program-update check's result
// frame (application type 0x1F) to the channel as it stands, once.
TEST_F(Iec101, TheUpdateCheckResultFrameIsHandedOverByTheTimerStep)
{
    pRunSet.load()->bTT_ESAM = 1;
    sec_lnk_reset(CH);
    g_sec_lnk[CH].md5_checked = true;
    g_sec_lnk[CH].md5_ret = 0x9102;
    p->bEchosecmd5 = 1;
    std::vector<Bytes> out;
    for (int i = 0; i < 3; ++i)
        for (auto& b : pass()) out.push_back(b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(hex(out[0]), "EB 00 07 EB 00 00 1F 00 02 91 02 B4 D7");
    EXPECT_EQ(p->bEchosecmd5, 0);
    pRunSet.load()->bTT_ESAM = 0;
    sec_lnk_reset(CH);
}

// A re-initialised channel frees the section it was sending (the leak checker
// of the sanitised build sees a lost buffer) and starts with none.
TEST_F(Iec101, ReinitialisationFreesTheSectionOfThePreviousRun)
{
    p->tfile.pdat = static_cast<uint8_t*>(std::malloc(450));
    p->tfile.bFiletransing = p->tfile.bSegtransing = 1;
    p->tf.pfilebuf = static_cast<uint8_t*>(std::malloc(220));
    p->tf.bTransing = 1;
    // Through the channel manager, as a settings change re-initialises it.
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) tRunPara.tUartPara[ch].bInit = ch == CH;
    ASSERT_EQ(IEC_CommInit(), 0);
    IEC_CommExit();
    ASSERT_EQ(g_tRsComm[CH].ptBuf, &g_tRsIEC[CH]);
    EXPECT_EQ(p->tfile.pdat, nullptr);
    EXPECT_EQ(p->tf.pfilebuf, nullptr);
    EXPECT_EQ(p->tfile.bSegtransing, 0);
    // And by the engine's own initialisation.
    p->tfile.pdat = static_cast<uint8_t*>(std::malloc(450));
    p->tfile.bFiletransing = 1;
    IEC101_Init(p, CH);
    EXPECT_EQ(p->tfile.pdat, nullptr);
}

// Balanced, with the longest repetition time: the primary frame is repeated
// 3600 s after it went out, not before, and the third repetition resets the link.
TEST_F(Iec101, LongestRepetitionTimeRepeatsAfterAnHour)
{
    init(IEC_PROTO_101_PH);
    pRunSet.load()->dT101Resend = 3600;
    send(fixed(0xC0));
    send(fixed(0x8B));
    auto r = send(fixed(0x80));
    ASSERT_EQ(r.size(), 1u);
    const Bytes eoi = r[0];
    // A long pass, then three short ones that carry a frame out.
    auto after = [&](int64_t ns) {
        std::vector<Bytes> out = pass(ns);
        for (int i = 0; i < 3; ++i)
            for (auto& b : pass()) out.push_back(b);
        return out;
    };
    EXPECT_TRUE(after(3599 * S).empty()) << "not before the hour";
    r = after(1 * S);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(hex(r[0]), hex(eoi)) << "repeated as it went out";
    EXPECT_TRUE(after(3599 * S).empty());
    r = after(1 * S);
    ASSERT_EQ(r.size(), 1u) << "the second repetition";
    EXPECT_EQ(p->st101, 3);
    EXPECT_TRUE(after(3599 * S).empty());
    after(1 * S);
    EXPECT_EQ(p->st101, 0) << "the third unanswered time resets the link";
    EXPECT_EQ(log_flag.com_err[CH], 1);
}


// Balanced: the cyclic measured values wait while the measurement filter sees
// values move fast, and go out once it clears.
TEST_F(Iec101, BalancedMeasuredValuesWaitForTheMeasurementFilter)
{
    ac_table r{};
    r.cp = 0x4001;
    r.indexno = 36;   // always sent
    r.normal = 100 << 16;
    r.dead_value = 1 << 16;
    r.rate = 1 << 16;
    tbl.ac.push_back(r);
    tbl.install();
    init(IEC_PROTO_101_PH);
    tRunPara.fYcTime = 0.0f;
    plat_clock_manual_advance(S);
    byc_filter.store(1);
    EXPECT_EQ(IEC101_GetYc(p), 0);
    byc_filter.store(0);
    EXPECT_EQ(IEC101_GetYc(p), 1);
    const uint8_t* f = p->tx_buf_m + 1;
    EXPECT_EQ(f[0], 0x68);
    EXPECT_EQ(f[6], 9) << "type";
    EXPECT_EQ(f[8], 3) << "cause";
}


// With the longest repetition time a file read left idle is ended after three
// of them (10800 s, past what a 32-bit microsecond count can time), not before.
TEST_F(Iec101, IdleFileReadEndsAfterThreeLongestRepetitionTimes)
{
    connect();
    pRunSet.load()->dT101Resend = 3600;
    p->tf.pfilebuf = static_cast<uint8_t*>(std::malloc(220));
    p->tf.bTransing = 1;
    p->tf.us0_file_trans = uint64_t(plat_clock_monotonic_ns()) / 1000u;
    pass(5000 * S);
    pass(5799 * S);
    EXPECT_NE(p->tf.pfilebuf, nullptr) << "10799 s";
    pass(2 * S);
    EXPECT_EQ(p->tf.pfilebuf, nullptr) << "10801 s";
    EXPECT_EQ(p->tf.bTransing, 0);
    EXPECT_EQ(p->st101, 3) << "the link stays up";
}


// A managing device relays a parameter frame to the cascaded device whose
// remote-control row carries the bay of the address; nothing is answered now,
// the relay's answers come later. A bay with no device is not relayed.
TEST_F(Iec101Para, ManagerRelaysToTheCascadedDeviceOfTheBay)
{
    tbl.dov.push_back(do_table{0x6001, 3, 0x01, 0x6001, {1, 2}});   // device 1 on IEC 104 link 1
    tbl.install();
    pRunSet.load()->wEquTypeManager = 1;
    tRunPara.dSM2Time = 30;
    EXPECT_EQ(ask(48, 1, 6, obj(0x5033, 1.0f, 0x80)), -1) << "bay 2: no device";
    EXPECT_EQ(p->lnk_par_send_flag, 0u);
    EXPECT_EQ(ask(48, 1, 6, obj(0x5001, 1.0f, 0x80)), -1);
    EXPECT_EQ(p->lnk_par_send_flag, 1u << 3) << "slot of the row's owner";
    EXPECT_EQ(p->plog.CountPreset, 0) << "not served locally";
    // No answer within the security time: the relay is given up.
    pass(31 * S);
    EXPECT_EQ(p->lnk_par_send_flag, 0u);
    pRunSet.load()->wEquTypeManager = 0;
    lnk_par_release(3);
    g_link_104[0].par_send_flag = 0;
}

// The relay is made at the parameter address the master asked for, not at the
// device row's remote-control address: the device answers at that address, and
// its confirmation and termination go up to the master at it.
TEST_F(Iec101Para, RelayedParameterAnswersReturnAtTheAskedAddress)
{
    tbl.dov.push_back(do_table{0x6001, 3, 0x01, 0x6001, {1, 2}});   // device 1 on IEC 104 link 1
    tbl.install();
    pRunSet.load()->wEquTypeManager = 1;
    tRunPara.dSM2Time = 30;
    EXPECT_EQ(ask(102, 1, 6, obj(0x5005, 0.0f)), -1) << "relayed: no answer now";
    ASSERT_EQ(p->lnk_par_send_flag, 1u << 3);
    EXPECT_EQ(g_link_par[3].cp_m, 0x5005);
    EXPECT_EQ(g_link_par[3].cp_s, 0x5005) << "the device is asked at the parameter address";
    // The device answers (IEC 104 link, three-byte addresses): confirmation, then termination.
    const uint8_t ack[7] = {0x05, 0x50, 0x00, 0x00, 0x00, 0x20, 0x41};   // 10.0f
    lnk_slave_par(1, 102, 7, 3, ack, 1, int(sizeof ack));
    lnk_slave_par(1, 102, 10, 3, ack, 1, int(sizeof ack));
    auto f = drain();
    ASSERT_EQ(f.size(), 2u) << console.take();
    for (size_t i = 0; i < f.size(); ++i) {
        check_frame(f[i]);
        EXPECT_EQ(ti(f[i]), 102);
        EXPECT_EQ(cot(f[i]), i == 0 ? 7 : 10);
        EXPECT_EQ(hex(Bytes(f[i].begin() + 10, f[i].end() - 2)), "05 50 00 00 20 41");
    }
    EXPECT_EQ(p->lnk_par_send_flag, 0u);
    pRunSet.load()->wEquTypeManager = 0;
    lnk_par_release(3);
    g_link_104[0].par_send_flag = 0;
}


// The serial IEC 104 engine of a channel frees its section too when the
// channel is initialised again (or given another protocol).
TEST_F(Iec101, ReinitialisationFreesTheSectionOfASerialIec104Engine)
{
    for (int ch = 0; ch < IEC_UART_NUM; ++ch) tRunPara.tUartPara[ch].bInit = ch == CH;
    tRunPara.tUartPara[CH].wProtocol = IEC_PROTO_104;
    ASSERT_EQ(IEC_CommInit(), 0);
    IEC_CommExit();
    IEC104_DEF* q = g_tRsIEC[CH].as<IEC104_DEF>();
    ASSERT_EQ(g_tRsComm[CH].ptBuf, &g_tRsIEC[CH]);
    q->tfile.pdat = static_cast<uint8_t*>(std::malloc(450));
    q->tfile.bFiletransing = 1;
    tRunPara.tUartPara[CH].bInit = 1;
    tRunPara.tUartPara[CH].wProtocol = IEC_PROTO_101;
    ASSERT_EQ(IEC_CommInit(), 0);
    IEC_CommExit();
    EXPECT_EQ(g_iec_chnl[CH].wProtocol.load(), IEC_PROTO_101);
    EXPECT_EQ(p->tfile.pdat, nullptr);
}

}  // namespace
