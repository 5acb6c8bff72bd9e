// The cascade IEC 101 primary station on a stepped tick counter: options from
// "/app/data/pcolcfg.ini", the slaves of a channel, the frames it sends (FT1.2
// written out by hand from IEC 60870-5-101), its repeats, the balanced mode and
// the receiver.
#include "lnk_fixture.h"
#include "lnk_priv.h"

#include <sys/stat.h>

using namespace lnkt;

namespace {

class Lnk101 : public LnkBase {
protected:
    void cfg(const std::string& text) { ASSERT_TRUE(test_write_file(root.path("/app/data/pcolcfg.ini"), text)); }
    void rx(IECLINK* pt, const Bytes& f)
    {
        for (uint8_t b : f) lnk_101_recv(pt, b);
    }
    // One slave, device 1 of channel 0, without counters.
    void one_slave()
    {
        tbl.di.resize(2);
        tbl.ac.clear();
        tbl.dd.clear();
        tbl.dov.clear();
        tbl.install();
    }
    // The slave's answer, taken in by one pass (which sends nothing: requests
    // keep their interval after a received frame).
    void answer(IECLINK* pt, const Bytes& f)
    {
        rx(pt, f);
        EXPECT_EQ(pass(pt, 0), "");
    }
    // One main-loop pass after `t` ticks; the frame sent, "" none.
    std::string pass(IECLINK* pt, uint32_t t = 200)
    {
        ticks(t);
        lnk_101_app(pt);
        return take_serial(pt->chnl);
    }
};

TEST_F(Lnk101, OptionsBySectionAndKey)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t callall, retry, sendint;
        int addr2, app2, cot2, lb;
    };
    const Case cases[] = {
        {"no section: defaults", "callalltime=30\n", 24000, 8000, 160, 0, 0, 0, 0},
        {"common header followed by a blank", "[IEC101_LNK_ALL] x\ncallalltime=30\nsendinteraltime=250\n", 48000, 8000,
         400, 0, 0, 0, 0},
        {"header ending its line matches too", "[IEC101_LNK_ALL]\r\nlinkaddr=2\r\nappaddr=2\r\ncotaddr=2\r\n", 24000,
         8000, 160, 1, 1, 1, 0},
        {"the channel's own header", "[COM0_IEC101_LNK]\tc\nretrytime=3\nlb_master_en=1\n", 24000, 4800, 160, 0, 0,
         0, 1},
        {"another channel's header does not apply", "[COM1_IEC101_LNK] \nretrytime=3\n", 24000, 8000, 160, 0, 0, 0, 0},
        {"a later section overrides key by key", "[IEC101_LNK_ALL] \nlinkaddr=2\ncallalltime=20\n[COM0_IEC101_LNK] \nlinkaddr=1\n",
         32000, 8000, 160, 0, 0, 0, 0},
        {"blanks around the equals sign cut the line", "[IEC101_LNK_ALL] \nretrytime = 5\n", 24000, 0, 160, 0, 0, 0, 0},
        {"bytes after the last line feed are not read", "[IEC101_LNK_ALL] \ncallalltime=30", 24000, 8000, 160, 0, 0, 0,
         0},
        {"hexadecimal", "[IEC101_LNK_ALL] \ncallalltime=0x1E\n", 48000, 8000, 160, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        cfg(c.text);
        IECLINK* pt = serial(0, IEC_PROTO_LNK101);
        EXPECT_EQ(pt->callalltime, c.callall) << c.name;
        EXPECT_EQ(pt->retrytime, c.retry) << c.name;
        EXPECT_EQ(pt->sendinteraltime, c.sendint) << c.name;
        EXPECT_EQ(pt->b101Addr2Byte, c.addr2) << c.name;
        EXPECT_EQ(pt->b101App2Byte, c.app2) << c.name;
        EXPECT_EQ(pt->b101Cot2Byte, c.cot2) << c.name;
        EXPECT_EQ(pt->b_lb_master, c.lb) << c.name;
    }
    std::remove(root.path("/app/data/pcolcfg.ini").c_str());
    console.take();
    serial(0, IEC_PROTO_LNK101);
    const std::string out = console.take();
    EXPECT_NE(out.find("IEC101_LNK:0 级联参数初始化"), std::string::npos);
    EXPECT_NE(out.find("error! 无法打开 pcolcfg.ini"), std::string::npos);
}

TEST_F(Lnk101, SlavesInOrderOfFirstAppearance)
{
    Table t;
    t.di = {{1, 1, (2 + 2) << 5 | 5, 1, 0, 1}, {2, 1, (2 + 2) << 5 | 0, 2, 0, 2}, {3, 1, (3 + 2) << 5 | 9, 3, 0, 3}};
    t.ac = {Table::acrow(0x4001, 1, 1, (2 + 2) << 5 | 3, 1), Table::acrow(0x4002, 1, 2, (2 + 2) << 5 | 5, 2)};
    t.dd = {Table::acrow(0x6401, 1, 1, (2 + 2) << 5 | 7, 1)};
    t.dov = {{0x6001, 1, (2 + 2) << 5 | 3, 0x6001, {0, 0}}};
    tbl = t;
    tbl.install();
    IECLINK* pt = serial(2, IEC_PROTO_LNK101);
    ASSERT_EQ(pt->slave_num, 3);
    EXPECT_EQ(pt->tsla[0].addr, 5);
    EXPECT_EQ(pt->tsla[1].addr, 3);
    EXPECT_EQ(pt->tsla[2].addr, 7);
    EXPECT_EQ(pt->tsla[2].bDdValid, 1);
    EXPECT_EQ(pt->tsla[0].bDdValid, 0);
    EXPECT_EQ(pt->slave_addr, 5);
}

TEST_F(Lnk101, LinkStartInterrogationAndRepeatsWhenSilent)
{
    one_slave();
    IECLINK* pt = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(pt->slave_num, 1);
    EXPECT_EQ(pass(pt), "10 49 01 4A 16");
    console.take();
    answer(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
    EXPECT_NE(console.take().find("101级联成功(通道=0,连接计数=1)!"), std::string::npos);
    EXPECT_EQ(pass(pt), "10 40 01 41 16");
    answer(pt, {0xE5});
    // The first frame with FCV after the reset carries FCB 1.
    EXPECT_EQ(pass(pt), "68 09 09 68 73 01 64 01 06 01 00 00 14 F4 16");
    answer(pt, {0xE5});
    const std::string clock = pass(pt);   // clock synchronisation, FCB 0
    ASSERT_GE(clock.size(), 35u);
    EXPECT_EQ(clock.substr(0, 35), "68 0F 0F 68 53 01 67 01 06 01 00 00");
    answer(pt, {0xE5});
    EXPECT_EQ(pass(pt, 200), "10 7B 01 7C 16");   // class 2 with FCB 1

    // Silence: the request is repeated twice at the answer time-out, then the link is down.
    EXPECT_EQ(pass(pt, 200), "");
    EXPECT_EQ(pass(pt, 7700), "");
    EXPECT_EQ(pass(pt, 200), "10 7B 01 7C 16");
    EXPECT_EQ(pass(pt, 8001), "10 7B 01 7C 16");
    console.take();
    EXPECT_EQ(pass(pt, 8001), "");
    EXPECT_NE(console.take().find("重发失败，复位链路(通道=0,连接计数=1)!"), std::string::npos);
    EXPECT_EQ(pt->tlnk.bLinkOK, 0);
    // Then a status request every answer time-out, without repeats.
    EXPECT_EQ(pass(pt, 200), "10 49 01 4A 16");
    EXPECT_EQ(pass(pt, 4000), "");
    EXPECT_EQ(pass(pt, 4001), "");
    EXPECT_EQ(pass(pt, 200), "10 49 01 4A 16");
}

TEST_F(Lnk101, StoredRetryTimeZeroCountsAsFiveSeconds)
{
    cfg("[IEC101_LNK_ALL] \nretrytime = 5\n");
    one_slave();
    IECLINK* pt = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(pt->retrytime, 0u);
    EXPECT_EQ(pass(pt), "10 49 01 4A 16");
    EXPECT_EQ(pass(pt, 200), "");
    EXPECT_EQ(pass(pt, 7000), "");
    EXPECT_EQ(pass(pt, 1000), "10 49 01 4A 16");
}

TEST_F(Lnk101, BalancedModeAnswersTheSlaveAndDoesNotPoll)
{
    one_slave();
    IECLINK* pt = serial(0, IEC_PROTO_LNK101_PH);
    EXPECT_EQ(pass(pt), "10 49 01 4A 16");
    answer(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
    EXPECT_EQ(pass(pt), "10 40 01 41 16");
    answer(pt, {0x10, 0x00, 0x01, 0x01, 0x16});
    // No interrogation right after the reset, no class polls.
    EXPECT_EQ(pass(pt), "");
    EXPECT_EQ(pass(pt, 2000), "");
    // The slave asks for the link status: answered with 0x0B.
    answer(pt, {0x10, 0xC9, 0x01, 0xCA, 0x16});
    EXPECT_EQ(pass(pt), "10 0B 01 0C 16");
    // Every variable frame of the slave is acknowledged with 0x00.
    rx(pt, {0x68, 0x09, 0x09, 0x68, 0xF3, 0x01, 0x01, 0x01, 0x03, 0x01, 0x05, 0x00, 0x01, 0x01, 0x16});
    EXPECT_EQ(pt->bData.load(), 0);   // bad checksum: dropped
    const uint8_t cs = uint8_t(0xF3 + 0x01 + 0x01 + 0x01 + 0x03 + 0x01 + 0x05 + 0x00 + 0x01);
    answer(pt, {0x68, 0x09, 0x09, 0x68, 0xF3, 0x01, 0x01, 0x01, 0x03, 0x01, 0x05, 0x00, 0x01, cs, 0x16});
    EXPECT_EQ(pass(pt), "10 00 01 01 16");
    EXPECT_EQ(sw_di_get(1, 1), 2);
}

// A balanced slave runs its own primary link: it asks for the link status,
// resets the link and tests it, with the direction bit it was given (DIR 1 or
// DIR 0). Each of its requests gets its answer, whatever the bit.
TEST_F(Lnk101, BalancedModeAnswersTheSlavesRequestsWhateverTheirDirection)
{
    struct Case {
        const char* name;
        uint8_t ctl;
        const char* answer;
    };
    const Case cases[] = {
        {"link status, DIR 1", 0xC9, "10 0B 01 0C 16"},
        {"link status, DIR 0", 0x49, "10 0B 01 0C 16"},
        {"reset of link, DIR 1", 0xC0, "10 00 01 01 16"},
        {"reset of link, DIR 0", 0x40, "10 00 01 01 16"},
        {"test function, DIR 1, FCB 0", 0xD2, "10 00 01 01 16"},
        {"test function, DIR 1, FCB 1", 0xF2, "10 00 01 01 16"},
        {"test function, DIR 0, FCB 0", 0x52, "10 00 01 01 16"},
        {"test function, DIR 0, FCB 1", 0x72, "10 00 01 01 16"},
    };
    one_slave();
    IECLINK* pt = serial(0, IEC_PROTO_LNK101_PH);
    EXPECT_EQ(pass(pt), "10 49 01 4A 16");
    answer(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
    EXPECT_EQ(pass(pt), "10 40 01 41 16");
    answer(pt, {0x10, 0x00, 0x01, 0x01, 0x16});
    for (const auto& c : cases) {
        answer(pt, {0x10, c.ctl, 0x01, uint8_t(c.ctl + 1), 0x16});
        EXPECT_EQ(pass(pt), c.answer) << c.name;
        EXPECT_EQ(pass(pt, 2000), "") << c.name;   // one answer a request
    }
    EXPECT_EQ(pt->tlnk.bLinkOK, 1);
    EXPECT_EQ(pt->LinkCount, 1u);
}

// Only the polled device's frames are taken: an answer, a request or user data
// from another link address is ignored, in both modes.
TEST_F(Lnk101, FramesFromAnotherLinkAddressAreIgnored)
{
    auto user = [](uint8_t ctl, uint8_t link, uint8_t ca) {
        return var_frame({ctl, link, 0x01, 0x01, 0x03, ca, 0x05, 0x00, 0x01});
    };
    for (const uint16_t proto : {IEC_PROTO_LNK101, IEC_PROTO_LNK101_PH}) {
        const std::string mode = proto == IEC_PROTO_LNK101 ? "unbalanced" : "balanced";
        sw_di_set(1, 1, 0);
        IECLINK* pt = serial(0, proto);
        ASSERT_EQ(pt->slave_num, 2);
        EXPECT_EQ(pass(pt), "10 49 02 4B 16") << mode;
        console.take();
        // Device 1 answers the request made to device 2, sends user data and
        // requests of its own.
        answer(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
        answer(pt, user(0xF3, 0x01, 0x01));
        answer(pt, {0x10, 0xC9, 0x01, 0xCA, 0x16});
        answer(pt, {0x10, 0x49, 0x01, 0x4A, 0x16});
        answer(pt, {0x10, 0xD2, 0x01, 0xD3, 0x16});
        EXPECT_EQ(pt->tlnk.bLinkOK, 0) << mode;
        EXPECT_EQ(console.take().find("101级联成功"), std::string::npos) << mode;
        EXPECT_EQ(sw_di_get(1, 1), 0) << mode;
        EXPECT_EQ(pt->tlnk.bEchoLnk, 0) << mode;
        EXPECT_EQ(pt->tlnk.bEchoApp, 0) << mode;
        EXPECT_EQ(pt->slave_addr, 2) << mode;
        // Device 2's own answer brings its link up.
        answer(pt, {0x10, 0x0B, 0x02, 0x0D, 0x16});
        EXPECT_EQ(pt->tlnk.bLinkOK, 1) << mode;
        drop_serial_channels();
    }
}

TEST_F(Lnk101, ReceiverDropsBadFramesAndNeverOverwritesAHeldOne)
{
    IECLINK* pt = serial(0, IEC_PROTO_LNK101);
    struct Case {
        const char* name;
        Bytes f;
        bool complete;
    };
    auto var = [](uint8_t ca, Bytes asdu_after_ca) {
        Bytes u{0x73, ca, 0x01, 0x01, 0x03, ca};
        u.insert(u.end(), asdu_after_ca.begin(), asdu_after_ca.end());
        return var_frame(u);
    };
    const Case cases[] = {
        {"fixed frame", {0x10, 0x0B, 0x01, 0x0C, 0x16}, true},
        {"fixed frame, bad checksum", {0x10, 0x0B, 0x01, 0x0D, 0x16}, false},
        {"fixed frame, bad end", {0x10, 0x0B, 0x01, 0x0C, 0x17}, false},
        {"single character", {0xE5}, true},
        {"L 251", {0x68, 0xFB, 0xFB, 0x68}, false},
        {"L below the head", {0x68, 0x05, 0x05, 0x68, 0x73, 0x01, 0x01, 0x01, 0x03, 0x79, 0x16}, false},
        {"repeated length differs", {0x68, 0x09, 0x08, 0x68}, false},
        {"variable frame", var(1, {0x05, 0x00, 0x01}), true},
    };
    for (const auto& c : cases) {
        pt->bData.store(0);
        pt->nTypeCounter = 0;
        pt->nRecvCounter = 0;
        rx(pt, c.f);
        EXPECT_EQ(pt->bData.load(), c.complete ? 1 : 0) << c.name;
    }
    // A frame completing while the previous one is held is dropped.
    pt->bData.store(0);
    rx(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
    rx(pt, {0xE5});
    EXPECT_EQ(pt->recvbuf[0], 0x10);
    EXPECT_EQ(pt->rx_dropped, 1u);
    // A common address above 31 names no device: the frame is not interpreted.
    pt->bData.store(0);
    sw_di_set(1, 1, 0);
    pt->slave_addr = 1;
    rx(pt, var(33, {0x05, 0x00, 0x01}));
    ASSERT_EQ(pt->bData.load(), 1);
    lnk_101_app(pt);
    EXPECT_EQ(sw_di_get(1, 1), 0);
    rx(pt, var(1, {0x05, 0x00, 0x01}));
    lnk_101_app(pt);
    EXPECT_EQ(sw_di_get(1, 1), 2);
}

TEST_F(Lnk101, SlavesAreServedInTurnAndAnAccessDemandKeepsTheTurn)
{
    IECLINK* pt = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(pt->slave_num, 2);
    EXPECT_EQ(pass(pt), "10 49 02 4B 16");   // one request a slave, in turn
    answer(pt, {0x10, 0x0B, 0x02, 0x0D, 0x16});
    EXPECT_EQ(pass(pt), "10 49 01 4A 16");
    answer(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
    EXPECT_EQ(pass(pt), "10 40 02 42 16");
    // Device 2 acknowledges with ACD: its class 1 request comes next, in its turn.
    answer(pt, {0x10, 0x20, 0x02, 0x22, 0x16});
    EXPECT_EQ(pass(pt), "10 7A 02 7C 16");
    answer(pt, {0xE5});
    EXPECT_EQ(pass(pt), "10 40 01 41 16");
}

// Each slave's points are current from the end of its interrogation until its
// link is lost; a confirmation alone does not refresh them.
TEST_F(Lnk101, EachSlaveIsCurrentFromTheEndOfItsInterrogationToTheLossOfItsLink)
{
    IECLINK* pt = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(pt->slave_num, 2);
    bool silent[3] = {false, false, false};
    bool terminate = false;
    // One pass; the addressed slave answers unless silent: the status of link,
    // else a single character, and an interrogation with its confirmation and,
    // when `terminate`, its termination.
    auto step = [&]() {
        const std::string s = pass(pt, 8001);
        if (s.empty()) return;
        const int a = std::stoi(s.substr(s.rfind("10", 0) == 0 ? 6 : 15, 2), nullptr, 16);
        if (a < 1 || a > 2 || silent[a]) return;
        if (s.rfind("10 49", 0) == 0) {
            answer(pt, {0x10, 0x0B, uint8_t(a), uint8_t(0x0B + a), 0x16});
            return;
        }
        answer(pt, {0xE5});
        if (s.rfind("68", 0) == 0 && s.substr(18, 2) == "64") {
            const uint8_t aa = uint8_t(a);
            answer(pt, var_frame({0x08, aa, 100, 1, 7, aa, 0, 0, 20}));
            if (terminate) answer(pt, var_frame({0x08, aa, 100, 1, 10, aa, 0, 0, 20}));
        }
    };
    for (int k = 0; k < 12; ++k) step();
    EXPECT_EQ(tbl_link_current(ID_S0D1), 0) << "interrogations confirmed, not ended";
    EXPECT_EQ(tbl_link_current(ID_S0D2), 0);
    terminate = true;
    lnk_call_all();
    for (int k = 0; k < 12; ++k) step();
    EXPECT_EQ(tbl_link_current(ID_S0D1), 1);
    EXPECT_EQ(tbl_link_current(ID_S0D2), 1);
    // Device 2 falls silent: two repeats, then its link is down.
    silent[2] = true;
    for (int k = 0; k < 12 && tbl_link_current(ID_S0D2); ++k) step();
    EXPECT_EQ(tbl_link_current(ID_S0D2), 0);
    EXPECT_EQ(tbl_link_current(ID_S0D1), 1);
    // A re-initialised channel starts with neither device current.
    serial(0, IEC_PROTO_LNK101);
    EXPECT_EQ(tbl_link_current(ID_S0D1), 0);
}

TEST_F(Lnk101, RecordingsOfASerialSlaveAreFetchedIntoTheComtradeDirectory)
{
    one_slave();
    ASSERT_EQ(::mkdir(root.path("/app/COMTRADE").c_str(), 0755), 0);
    tRunPara.b_lb_master = 1;
    IECLINK* pt = serial(0, IEC_PROTO_LNK101);
    pt->tlnk.bSetTime = 0;
    EXPECT_EQ(pass(pt), "10 49 01 4A 16");
    answer(pt, {0x10, 0x0B, 0x01, 0x0C, 0x16});
    EXPECT_EQ(pass(pt), "10 40 01 41 16");
    answer(pt, {0xE5});
    pass(pt);   // interrogation
    answer(pt, {0xE5});
    pass(pt);   // clock
    answer(pt, {0xE5});
    // Every 3 s a record-name request: type 177 with two data bytes.
    advance_ms(3100);
    pass(pt, 200);
    answer(pt, {0xE5});
    std::string f;
    for (int k = 0; k < 3 && f.find(" B1 ") == std::string::npos; ++k) f = pass(pt, 200);
    ASSERT_GE(f.size(), 35u);
    EXPECT_EQ(f.substr(0, 12), "68 08 08 68 ");
    EXPECT_EQ(f.substr(15, 20), "01 B1 01 06 01 00 00");
    auto user = [](const Bytes& asdu) {
        Bytes u{0x08, 0x01};
        u.insert(u.end(), asdu.begin(), asdu.end());
        return var_frame(u);
    };
    const std::string name = "BAY01_0003_20240315_142501_250.dat";
    Bytes names{177, 1, 5, 1, 0, 0, 1, uint8_t(name.size())};
    names.insert(names.end(), name.begin(), name.end());
    answer(pt, user(names));
    // The fetch starts: the read request names the file (two-byte address 0).
    f = pass(pt, 200);
    const Bytes rq{210, 1, 5, 1, 0, 0, 2, 3, uint8_t(name.size())};
    EXPECT_NE(f.find(hex(rq) + " " + hex(Bytes(name.begin(), name.end()))), std::string::npos) << f;
    Bytes c4{210, 1, 5, 1, 0, 0, 2, 4, 0, uint8_t(name.size())};
    c4.insert(c4.end(), name.begin(), name.end());
    for (uint8_t b : Bytes{7, 0, 0, 0, 6, 0, 0, 0}) c4.push_back(b);   // id 7, length 6
    // While the read runs the slave is polled for class 2 at once, without the interval.
    auto class2 = [](const std::string& fr) { return fr.size() == 14 && (fr == "10 7B 01 7C 16" || fr == "10 5B 01 5C 16"); };
    rx(pt, user(c4));
    EXPECT_TRUE(class2(pass(pt, 0)));
    rx(pt, user({210, 1, 5, 1, 0, 0, 2, 5, 7, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 'b', 'c', 0x26}));
    EXPECT_TRUE(class2(pass(pt, 0)));
    rx(pt, user({210, 1, 5, 1, 0, 0, 2, 5, 7, 0, 0, 0, 3, 0, 0, 0, 0, 'd', 'e', 'f', 0x2F}));
    pass(pt, 0);
    std::string got;
    ASSERT_TRUE(test_read_file(root.path("/app/COMTRADE/" + name), &got));
    EXPECT_EQ(got, "abcdef");
    EXPECT_FALSE(test_file_exists(root.path("/app/data/rmtfile_0")));
    EXPECT_EQ(pt->tft.bTransing, 0);
}

}  // namespace
