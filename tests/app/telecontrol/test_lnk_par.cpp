// The parameter relay through a manager terminal: a master station's request
// at a parameter address of a cascaded device goes down the device's IEC 104
// link with three-byte addresses, the device's answers come back up to that
// master as the terminal's own types, refusals relay nothing and answer
// nothing, and an unanswered relay is given up after the security time.
// Element layouts are written from IEC 60870-5-104 by hand.
#include "lnk_fixture.h"

#include <memory>

#include "e2prom.h"
#include "hmi_menu_cfg.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_priv.h"
#include "lnk_par.h"
#include "lnk_priv.h"
#include "run_stu.h"

using namespace lnkt;

namespace {

std::vector<Bytes> g_up;   // ASDUs the master's outstation sent
int never_busy(uint8_t) { return 0; }
// The first six octets of the APDU (start, length, four control octets) are cut off, so each entry
// begins at the type identification and compares directly with a hand-written ASDU.
void capture(uint8_t, const uint8_t* apdu, uint16_t len) { g_up.push_back(Bytes(apdu + 6, apdu + len)); }

// Device numbers of the parameter addresses with 50 parameters per bay:
// 0x5001..0x5032 device 1, 0x5033..0x5064 device 2, 0x5065.. device 3, ...
class ParRelay : public LnkBase {
protected:
    static constexpr int NET = 0;
    IECLINK* pt = &g_link_104[NET];
    std::unique_ptr<IEC104_DEF> m{new IEC104_DEF()};
    IEC104_SERIAL_TX saved_tx{};
    // Send sequence number of the simulated device. dev_i() advances it once per frame, so the
    // numbers stay consecutive through started() and the test body; a skipped or repeated number
    // would break the IEC 104 sequence.
    uint16_t ns = 0;

    void SetUp() override
    {
        // The third column selects the device and the second its relay slot: a request for device
        // 1 uses g_link_par[3] and bit 3 of lnk_par_send_flag. Device 3 is left out on purpose,
        // and the refusal and lookup tests depend on that gap.
        tbl.dov = {
            {0x6001, 3, ID_N0, 0x6001, {0, 0}},    // device 1 on IEC 104 link 0, slot 3
            {0x6002, 4, ID_S0D2, 0x6002, {0, 0}},  // device 2 on serial channel 0 (not set up)
            {0x6004, 40, ID_N3, 0x6004, {0, 0}},   // device 4: owner 40, no slot
            {0x6005, 5, ID_N0, 0x6005, {0, 0}},    // device 1 again: only its first row counts
        };
        LnkBase::SetUp();
        ASSERT_EQ(e2prom_init(), 0);
        MakeRunSet(0);
        TSET* s = pRunSet.load();
        s->wEquTypeManager = 1;
        s->wEquTypeKRVA = 0;
        s->dYC_num = 50;
        saved_tx = g_iec104_serial_tx;
        // The transmit hooks are global, so the old pair is kept in saved_tx and TearDown() puts
        // it back. From here on, what the outstation sends ends up in g_up.
        g_iec104_serial_tx = {never_busy, capture};
        g_up.clear();
        tRunPara.w104K = 0;
        IEC104_Init_RS(m.get(), 3);
        // The state is set directly, with no STARTDT exchange on the master's side; only the link
        // to the device goes through a real start-up, in started().
        m->state = IEC104_ST_STARTED;
        tRunPara.ip104Link[NET] = 0x7F00000A;
        plug(NET);
        started();
        // Start-up messages are thrown away so that the console searches in the tests see only
        // what the test itself caused.
        console.take();
    }
    void TearDown() override
    {
        g_iec104_serial_tx = saved_tx;
        e2prom_exit();
        LnkBase::TearDown();
    }
    // One step of the device link: the clock moves first, then the link application runs once, and
    // the frames it sent are returned. Frames given to feed_104() beforehand are handled in this
    // run.
    std::vector<std::string> pass(int ms = 100)
    {
        advance_ms(ms);
        // 1.6 ticks per millisecond in integer arithmetic: the default 100 ms gives 160 ticks.
        ticks(uint32_t(ms * 16 / 10));
        lnk_104_app(NET);
        return take_104();
    }
    // Only feeds the frame in; the tests call pass() afterwards to let the link process it. The
    // receive number is left at 0.
    void dev_i(const Bytes& asdu) { feed_104(NET, i_frame(ns++, 0, asdu)); }
    // The link through its start-up sequence to the polling.
    void started()
    {
        // Each pass() lets the link send its next request before the matching reply is fed:
        // STARTDT confirmation (0x0B), then the confirmations (cause 7) of general interrogation,
        // counter interrogation and clock synchronisation. A reply fed too early would answer a
        // request not yet made. The last take_104() drops leftover frames, so that down() begins
        // with the test's own.
        pass();
        feed_104(NET, {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
        pass();
        dev_i({100, 1, 7, 0, 1, 0, 0, 0, 0, 20});
        pass();
        dev_i({101, 1, 7, 0, 1, 0, 0, 0, 0, 5});
        pass();
        dev_i({103, 1, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 24});
        pass();
        take_104();
    }
    // The master's ASDU (common address 1) handed to the outstation's dispatch.
    void ask(uint8_t ti, uint8_t vsq, uint8_t cot, const Bytes& objs)
    {
        Bytes a = {ti, vsq, cot, 0, 1, 0};
        a.insert(a.end(), objs.begin(), objs.end());
        m->arrRecvBuf[0] = 0x68;
        // The APDU length counts the four control octets but not the start and length octets: a
        // read of two parameters has 6 + 14 = 20 ASDU octets, so 24 goes here.
        m->arrRecvBuf[1] = uint8_t(a.size() + 4);
        std::memset(m->arrRecvBuf + 2, 0, 4);
        std::memcpy(m->arrRecvBuf + 6, a.data(), a.size());
        // The dispatch is called directly, past the sequence number handling, which is why zeroed
        // control octets are enough. The length passed is that of the ASDU alone.
        IEC104_Asdu_App(m.get(), uint16_t(a.size()));
    }
    // ASDUs the master got since the last call, hex.
    std::vector<std::string> up()
    {
        // More than a read: this call moves a device's answer on to the master, and the timeout
        // test relies on it to give up an overdue relay. Calling up() therefore changes the relay
        // state even when the result is discarded.
        IEC104_link_par(m.get());
        std::vector<std::string> out;
        for (const Bytes& b : g_up) out.push_back(hex(b));
        g_up.clear();
        return out;
    }
    // The ASDU part of the I frames the device got, hex.
    std::vector<std::string> down()
    {
        std::vector<std::string> out;
        for (const std::string& f : pass()) {
            if (f.size() > 18 && (std::stoi(f.substr(6, 2), nullptr, 16) & 1) == 0) out.push_back(f.substr(18));
        }
        return out;
    }
};

// Takes each type through the full exchange: request down, confirmation up, termination up, slot
// free. All cases use device 1 and thus slot 3, so a case that left the slot busy would make the
// next one fail.
TEST_F(ParRelay, RequestGoesDownAndAnswersComeUpAsTheMastersTypes)
{
    struct Case {
        const char* name;
        uint8_t ti, vsq, cot;
        Bytes req;                 // master's elements, three-byte addresses
        std::string to_device;     // ASDU the device gets
        Bytes answer;              // device's ASDU (confirmation)
        std::string to_master;     // ASDU the master gets
    };
    // Types 90 to 93 carry two-byte addresses, so the relay inserts a zero third octet on the way
    // up: 01 50 + 00 00 C0 3F becomes 01 50 00 + 00 00 C0 3F (1.5 as a float). The type changes
    // with it: 90 to 102, 91 to 48, 92 to 108, 93 to 55. The last case shows that the answer's
    // type decides, not the request's: a master asking with 91 still gets 48.
    const Case cases[] = {
        {"read of two: 102 down, 90 answered, 102 up", 102, 2, 6,
         {0x01, 0x50, 0x00, 0, 0, 0, 0, 0x02, 0x50, 0x00, 0, 0, 0, 0},
         "66 02 06 00 01 00 01 50 00 00 00 00 00 02 50 00 00 00 00 00",
         {90, 2, 7, 0, 1, 0, 0x01, 0x50, 0x00, 0x00, 0xC0, 0x3F, 0x02, 0x50, 0x00, 0x00, 0x20, 0x41},
         "66 02 07 00 01 00 01 50 00 00 00 C0 3F 02 50 00 00 00 20 41"},
        {"preset: 48 down, 91 answered, 48 up", 48, 1, 6, {0x01, 0x50, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0x80},
         "30 01 06 00 01 00 01 50 00 00 00 C0 3F 80", {91, 1, 7, 0, 1, 0, 0x01, 0x50, 0x00, 0x00, 0xC0, 0x3F, 0x80},
         "30 01 07 00 01 00 01 50 00 00 00 C0 3F 80"},
        {"float preset: 55 down, 93 answered, 55 up", 55, 1, 6, {0x10, 0x50, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00},
         "37 01 06 00 01 00 10 50 00 00 00 80 3F 00", {93, 1, 7, 0, 1, 0, 0x10, 0x50, 0x00, 0x00, 0x80, 0x3F, 0x00},
         "37 01 07 00 01 00 10 50 00 00 00 80 3F 00"},
        {"108 down, 92 answered, 108 up", 108, 1, 6, {0x32, 0x50, 0x00, 1, 2, 3, 4},
         "6C 01 06 00 01 00 32 50 00 01 02 03 04",
         {92, 1, 7, 0, 1, 0, 0x32, 0x50, 5, 6, 7, 8}, "6C 01 07 00 01 00 32 50 00 05 06 07 08"},
        {"104 form answered as it stands", 102, 1, 6, {0x01, 0x50, 0x00, 0, 0, 0, 0},
         "66 01 06 00 01 00 01 50 00 00 00 00 00",
         {102, 1, 7, 0, 1, 0, 0x01, 0x50, 0x00, 9, 9, 9, 9}, "66 01 07 00 01 00 01 50 00 09 09 09 09"},
        {"2-byte-address type from the master goes down as it stands", 91, 1, 6,
         {0x01, 0x50, 0x00, 0x00, 0xC0, 0x3F, 0x80}, "5B 01 06 00 01 00 01 50 00 00 C0 3F 80",
         {91, 1, 7, 0, 1, 0, 0x01, 0x50, 0x00, 0x00, 0xC0, 0x3F, 0x80}, "30 01 07 00 01 00 01 50 00 00 00 C0 3F 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ask(c.ti, c.vsq, c.cot, c.req);
        EXPECT_TRUE(up().empty()) << "nothing answered before the device answers";
        EXPECT_EQ(m->lnk_par_send_flag, 1u << 3);
        EXPECT_NE(console.take().find("级联遥参下行:(cp=5"), std::string::npos);
        const auto d = down();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0], c.to_device);
        dev_i(c.answer);
        // The answer needs two steps: pass() has the link take it from the device, and up() then
        // hands it to the master.
        pass();
        auto u = up();
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(u[0], c.to_master);
        EXPECT_EQ(m->lnk_par_send_flag, 1u << 3) << "the termination may follow";
        // The termination closes the relay and frees the slot.
        Bytes end = c.answer;
        // Octet 2 is the cause of transmission; 10 is activation termination. The rest of the
        // confirmation is reused unchanged.
        end[2] = 10;
        dev_i(end);
        pass();
        u = up();
        ASSERT_EQ(u.size(), 1u);
        std::string t = c.to_master;
        // Character 6 is octet 2 in the hex text, so only the expected cause changes, from 07 to
        // 0A.
        t.replace(6, 2, "0A");
        EXPECT_EQ(u[0], t);
        EXPECT_EQ(m->lnk_par_send_flag, 0u);
        EXPECT_EQ(g_link_par[3].busy, 0);
        EXPECT_NE(console.take().find("参数结束帧"), std::string::npos);
        EXPECT_TRUE(up().empty());
    }
}

// A refusal must leave no trace: nothing to the master, no send flag, nothing to the device and no
// slot taken in the whole table, not just slot 3.
TEST_F(ParRelay, RequestsThatAreNotRelayedGetNoAnswer)
{
    struct Case {
        const char* name;
        uint8_t ti, vsq;
        Bytes req;
    };
    // With 50 parameters per bay, 0x5065 lies 100 past 0x5001 and so falls to device 3, and 0x5097
    // lies 150 past it and falls to device 4. VSQ 3 would need 3 * 7 = 21 octets of elements where
    // the frame has 14.
    const Case cases[] = {
        {"own address range below the devices", 102, 1, {0x00, 0x50, 0x00, 0, 0, 0, 0}},
        {"device 3 has no command row", 102, 1, {0x65, 0x50, 0x00, 0, 0, 0, 0}},
        {"device 2's serial channel is no cascade link", 102, 1, {0x33, 0x50, 0x00, 0, 0, 0, 0}},
        {"device 4's row has no slot (owner 40)", 102, 1, {0x97, 0x50, 0x00, 0, 0, 0, 0}},
        {"more elements than parameters per bay", 102, 51, {0x01, 0x50, 0x00, 0, 0, 0, 0}},
        {"VSQ 0", 102, 0, {0x01, 0x50, 0x00, 0, 0, 0, 0}},
        {"VSQ 3 with two elements in the frame", 102, 3, {0x01, 0x50, 0x00, 0, 0, 0, 0, 0x02, 0x50, 0x00, 0, 0, 0, 0}},
        {"address cut short", 102, 1, {0x01}},
    };
    for (const auto& c : cases) {
        ask(c.ti, c.vsq, 6, c.req);
        EXPECT_TRUE(up().empty()) << c.name;
        EXPECT_EQ(m->lnk_par_send_flag, 0u) << c.name;
        EXPECT_TRUE(down().empty()) << c.name;
        for (const LINKPAR& s : g_link_par) EXPECT_EQ(s.busy, 0) << c.name;
    }
    // The local path is not taken instead: a manager terminal answers nothing itself.
    EXPECT_TRUE(g_up.empty());
}

TEST_F(ParRelay, AWaitingRelayIsNeverOverwrittenAndGivenUpAfterTheSecurityTime)
{
    // Ten seconds. The three pass() calls before the long wait use 300 ms, so the relay is 9.3 s
    // old at the first check and still waiting, and 10.4 s old at the second, when it is given up.
    tRunPara.dSM2Time = 10;
    ask(102, 1, 6, {0x01, 0x50, 0x00, 0, 0, 0, 0});
    ASSERT_EQ(down().size(), 1u);
    // Another parameter of the same device while the first waits: refused.
    console.take();
    // 0x5005 belongs to device 1 like 0x5001, so it needs the same slot 3, which is still busy.
    ask(102, 1, 6, {0x05, 0x50, 0x00, 0, 0, 0, 0});
    EXPECT_NE(console.take().find("级联:未找到从设备通道(cp=5005"), std::string::npos);
    EXPECT_EQ(g_link_par[3].cp_s, 0x5001);
    EXPECT_TRUE(down().empty());
    // An answer for another address finds no relay.
    dev_i({90, 1, 7, 0, 1, 0, 0x05, 0x50, 1, 2, 3, 4});
    pass();
    // The answer is matched by parameter address as well as by link, so one for 0x5005 cannot
    // complete the relay waiting for 0x5001.
    EXPECT_NE(console.take().find("lnk_slave_par:查找级联表失败 ch=01,cp=5005."), std::string::npos);
    EXPECT_TRUE(up().empty());
    // Silence for the security time: given up, nothing sent up, the slot free.
    advance_ms(9000);
    EXPECT_TRUE(up().empty());
    EXPECT_EQ(m->lnk_par_send_flag, 1u << 3);
    advance_ms(1100);
    EXPECT_TRUE(up().empty());
    EXPECT_EQ(m->lnk_par_send_flag, 0u);
    EXPECT_EQ(g_link_par[3].busy, 0);
    EXPECT_NE(console.take().find("参数遥控超时复位:cp_m=5001,cp_s=5001,ti=102,v=6."), std::string::npos);
    // A late answer goes nowhere; a new request is relayed.
    dev_i({90, 1, 7, 0, 1, 0, 0x01, 0x50, 1, 2, 3, 4});
    pass();
    EXPECT_TRUE(up().empty());
    // The address refused earlier is now accepted, which proves the slot can be used again after
    // the timeout.
    ask(102, 1, 6, {0x05, 0x50, 0x00, 0, 0, 0, 0});
    const auto d = down();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], "66 01 06 00 01 00 05 50 00 00 00 00 00");
}

TEST_F(ParRelay, AFaultReportOfACascadedDeviceIsSentFirstAndAlone)
{
    std::memset(&m->tfault, 0, sizeof m->tfault);
    m->bSendChange = 1;
    tRunPara.bEvPara = 1;
    // A serial device's report: point 5, one short float at value address 0x4001.
    const Bytes ev{1, 0, 0x05, 0x00, 0x01, 0x3B, 0x14, 17, 14, 4, 1, 24, 1, 13, 0x01, 0x40, 0x00, 0x00, 0xC0, 0x3F};
    lnk_slave_fault(ID_S0D1, int(ev.size()), ev.data(), 0);
    // lnk_slave_fault() files the report in the g_t104 entries, and m is not one of them, so the
    // ring is copied over by hand. The second copy brings both reports.
    m->tfault = g_t104[0].tfault;
    lnk_slave_fault(ID_S0D1, int(ev.size()), ev.data(), 0);
    m->tfault = g_t104[0].tfault;
    g_up.clear();
    EXPECT_EQ(IEC104_SendEvent(m.get(), 1), 0);
    ASSERT_EQ(g_up.size(), 1u);
    // The point number 05 00 goes up as 01 00 and the value address 01 40 gains a third octet;
    // time and float are passed on unchanged (17, 14, 24 read 11, 0E, 18 in hex).
    EXPECT_EQ(hex(g_up[0]), "2A 00 03 00 01 00 01 00 01 00 01 3B 14 11 0E 04 01 18 01 0D 01 40 00 00 00 C0 3F");
    g_up.clear();
    IEC104_SendEvent(m.get(), 1);
    EXPECT_EQ(g_up.size(), 1u) << "the second report, alone";
    g_up.clear();
    IEC104_SendEvent(m.get(), 1);
    EXPECT_TRUE(g_up.empty()) << "the ring is empty";
    // Without fault values the report waits; in maintenance the ring is emptied unsent.
    lnk_slave_fault(ID_S0D1, int(ev.size()), ev.data(), 0);
    m->tfault = g_t104[0].tfault;
    tRunPara.bEvPara = 0;
    IEC104_SendEvent(m.get(), 1);
    EXPECT_TRUE(g_up.empty());
    run_stu_set(g_run_stu.bjx, 1);
    IEC104_SendEvent(m.get(), 1);
    run_stu_set(g_run_stu.bjx, 0);
    tRunPara.bEvPara = 1;
    // Reports are enabled and maintenance is off again, so a report still queued would go out now.
    // Silence here shows that the call in maintenance removed it and did not merely hold it back.
    IEC104_SendEvent(m.get(), 1);
    EXPECT_TRUE(g_up.empty());
    EXPECT_EQ(m->tfault.head, m->tfault.tail);
    // The g_t104 rings are global and would carry these reports into later tests.
    for (IEC104_DEF& o : g_t104) std::memset(&o.tfault, 0, sizeof o.tfault);
}

TEST_F(ParRelay, DeviceOfAParameterAddress)
{
    struct Case {
        uint32_t addr, per_bay;
        int found;
        uint16_t cp;
        uint8_t owner;
    };
    // The device index is (address - 0x5001) / per_bay: 0x5032 gives 49 / 50 = 0, device 1, and
    // 0x5033 gives 50 / 50 = 1, device 2. With 0 per bay there is nothing to divide by and device
    // 1 is expected, even for 0x6000. Device 1 must report owner 3, from the first of its two
    // rows, not 5.
    const Case cases[] = {
        {0x5000, 50, 0, 0, 0},      {0x5001, 50, 1, 0x5001, 3}, {0x5032, 50, 1, 0x5032, 3},
        {0x5033, 50, 1, 0x5033, 4}, {0x5064, 50, 1, 0x5064, 4}, {0x5065, 50, 0, 0, 0},
        {0x5097, 50, 1, 0x5097, 40}, {0x6000, 0, 1, 0x6000, 3},  {0x5002, 1, 1, 0x5002, 4},
    };
    for (const auto& c : cases) {
        pRunSet.load()->dYC_num = c.per_bay;
        do_table r{};
        EXPECT_EQ(get_par_ch_info(c.addr, &r), c.found) << std::hex << c.addr;
        if (!c.found) continue;
        // Both fields must hold the requested parameter address, not the 0x600x value of the table
        // row.
        EXPECT_EQ(r.cp, c.cp) << std::hex << c.addr;
        EXPECT_EQ(r.link_cp, c.cp) << std::hex << c.addr;
        EXPECT_EQ(r.owner, c.owner) << std::hex << c.addr;
    }
}

// Calls the converters directly, without a link. They return the number of octets written, or -1
// when the type is not handled or the elements do not fit the input or the output.
TEST(ParLayout, ConversionsBetweenTheAddressSizes)
{
    using Fn = int (*)(uint8_t*, int, const uint8_t*, int, int, uint8_t);
    struct Case {
        const char* name;
        Fn f;
        uint8_t ti;
        int num;
        Bytes in;
        int cap;
        int result;
        std::string out;
    };
    // The digit is the octets per element: e6 and e7 hold two elements of address and four-byte
    // value, with two- and three-byte addresses; w7 and w8 hold one element with a qualifier octet
    // added.
    const Bytes e6{0x01, 0x50, 1, 2, 3, 4, 0x02, 0x50, 5, 6, 7, 8};
    const Bytes e7{0x01, 0x50, 0, 1, 2, 3, 4, 0x02, 0x50, 0, 5, 6, 7, 8};
    const Bytes w7{0x01, 0x50, 1, 2, 3, 4, 0x80};
    const Bytes w8{0x01, 0x50, 0, 1, 2, 3, 4, 0x80};
    // The limits are missed by little: two elements of type 102 shrink to 12 octets and are
    // refused at a capacity of 11, and two of type 108 grow to 14 and are refused at 13.
    const Case cases[] = {
        {"dz 102: 7 -> 6", get_par_link_data_dz, 102, 2, e7, 64, 12, "01 50 01 02 03 04 02 50 05 06 07 08"},
        {"dz 48: 8 -> 7", get_par_link_data_dz, 48, 1, w8, 64, 7, "01 50 01 02 03 04 80"},
        {"dz 90: as it stands", get_par_link_data_dz, 90, 2, e6, 64, 12, "01 50 01 02 03 04 02 50 05 06 07 08"},
        {"dz 93: as it stands", get_par_link_data_dz, 93, 1, w7, 64, 7, "01 50 01 02 03 04 80"},
        {"dz other type", get_par_link_data_dz, 45, 1, e7, 64, -1, ""},
        {"dz past the input", get_par_link_data_dz, 102, 3, e7, 64, -1, ""},
        {"dz past the output", get_par_link_data_dz, 102, 2, e7, 11, -1, ""},
        {"101->104 108: 6 -> 7", get_par_link_101_to_104, 108, 2, e6, 64, 14,
         "01 50 00 01 02 03 04 02 50 00 05 06 07 08"},
        {"101->104 55: 7 -> 8", get_par_link_101_to_104, 55, 1, w7, 64, 8, "01 50 00 01 02 03 04 80"},
        {"101->104 past the output", get_par_link_101_to_104, 108, 2, e6, 13, -1, ""},
        {"data 55: 7 a element", get_par_link_data, 55, 1, w7, 64, 7, "01 50 01 02 03 04 80"},
        {"data 102: 6 a element", get_par_link_data, 102, 2, e6, 64, 12, "01 50 01 02 03 04 02 50 05 06 07 08"},
        {"data past the input", get_par_link_data, 102, 3, e6, 64, -1, ""},
        {"104->104 55: 8 a element", get_par_link_104_to_104, 55, 1, w8, 64, 8, "01 50 00 01 02 03 04 80"},
        {"104->104 102: 7 a element", get_par_link_104_to_104, 102, 2, e7, 64, 14,
         "01 50 00 01 02 03 04 02 50 00 05 06 07 08"},
    };
    for (const auto& c : cases) {
        uint8_t out[64];
        // 0xEE differs from 0x01, the first octet of every expected output, so an unchanged out[0]
        // shows that the refusal came before the first write.
        std::memset(out, 0xEE, sizeof out);
        const int r = c.f(out, c.cap, c.in.data(), int(c.in.size()), c.num, c.ti);
        EXPECT_EQ(r, c.result) << c.name;
        if (r > 0) EXPECT_EQ(hex(out, size_t(r)), c.out) << c.name;
        if (r < 0) EXPECT_EQ(out[0], 0xEE) << c.name << ": nothing written";
    }
}

TEST(ParTable, FirstLocalRowOfASettingNumber)
{
    std::memset(tParaID, 0, sizeof tParaID);
    ParaIDNum = 0;
    auto row = [](uint32_t id, uint8_t g, uint16_t no, uint8_t link) {
        SET_PARAID& r = tParaID[ParaIDNum++];
        r.parId = id;
        r.group_type = g;
        r.setno = no;
        r.link_ch = link;
    };
    row(0x5001, 0, 17, 0x21);   // a cascaded device's parameter
    row(0x5002, 0, 17, 0);
    row(0x5003, 1, 17, 0);
    row(0x5004, 0, 18, 0);
    row(0x5005, 0, 17, 0);
    struct Case {
        int group, setno, expect;
    };
    // Rows count from 0. Group 0 with number 17 is in rows 0, 1 and 4: row 0 is skipped for its
    // nonzero link_ch, and row 1 wins over the later duplicate.
    const Case cases[] = {{0, 17, 1}, {1, 17, 2}, {0, 18, 3}, {2, 17, -1}, {0, 19, -1}};
    for (const auto& c : cases) EXPECT_EQ(get_index_setno(c.group, c.setno), c.expect) << c.group << "/" << c.setno;
    // The rows stay in the table and only the count drops, so a search that ignored ParaIDNum
    // would still return 1.
    ParaIDNum = 0;
    EXPECT_EQ(get_index_setno(0, 17), -1) << "rows past the count are not in use";
    ParaIDNum = 0;
}

}  // namespace
