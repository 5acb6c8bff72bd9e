// Points, values, counters and events of cascaded devices become the
// terminal's own; commands and parameter requests of the masters are relayed
// down and the devices' answers held for the outstations. Element layouts are
// written from IEC 60870-5-101/104 by hand.
#include "lnk_fixture.h"

#include <atomic>
#include <thread>

#include "iec101.h"
#include "iec104.h"
#include "iec_event.h"
#include "iec_event_priv.h"
#include "lnk_priv.h"
#include "modbus.h"
#include "pro_reset.h"
#include "thread_guard.h"

using namespace lnkt;

namespace {

// The tests share global state: the rows of the point table loaded by the fixture, the switch and
// station records, and the command and parameter slots. They call the relay functions directly
// with element bytes written by hand, then read those records or the frames sent. Rows are named
// by number in the calls, so changing the fixture's table moves the expected slots and addresses
// here too.
class Relay : public LnkBase {};

// Returns the stored state as it stands: 1 is off, 2 is on, and 0x80 is added when the device
// marked the point invalid. The tests write 0 beforehand to tell a stored state from none.
int di(int owner, int no) { return sw_di_get(owner, no); }

TEST_F(Relay, PointsBecomeInputsByType)
{
    // Here vsq carries the element count in its low seven bits and the sequence flag in 0x80, and
    // al is the number of address bytes in each object. A sequence gives one address and then bare
    // elements.
    struct Case {
        const char* name;
        int ch;
        uint8_t ti, vsq;
        int al;
        Bytes objs;
        int no;       // input of switch 1 checked
        int expect;
    };
    // In the sequence case 0x82 means two elements from address 5, so the states 0 and 1 belong to
    // addresses 5 and 6 and input 2 ends on. In the separate case address 6 comes first, so input
    // 1 is only right if the second element is found at its own offset.
    const Case cases[] = {
        {"TI 1 on", ID_S0D1, 1, 1, 2, {0x05, 0x00, 0x01}, 1, 2},
        {"TI 1 off", ID_S0D1, 1, 1, 2, {0x05, 0x00, 0x00}, 1, 1},
        {"TI 1 invalid on", ID_S0D1, 1, 1, 2, {0x05, 0x00, 0x81}, 1, 0x82},
        {"TI 3 taken as it stands", ID_S0D1, 3, 1, 2, {0x05, 0x00, 0x02}, 1, 2},
        {"TI 1 on IEC 104, three-byte address", ID_N0, 1, 1, 3, {0x05, 0x00, 0x00, 0x01}, 3, 2},
        {"sequence: second element is the next address", ID_S0D1, 1, 0x82, 2, {0x05, 0x00, 0x00, 0x01}, 2, 2},
        {"separate elements", ID_S0D1, 1, 2, 2, {0x06, 0x00, 0x01, 0x05, 0x00, 0x01}, 1, 2},
    };
    for (const auto& c : cases) {
        // No case expects 0, so a frame that is ignored cannot pass on a state left by the case
        // before.
        sw_di_set(1, c.no, 0);
        lnk_slave_yx(c.ch, c.ti, c.vsq, 3, c.al, c.objs.data(), int(c.objs.size()));
        EXPECT_EQ(di(1, c.no), c.expect) << c.name;
    }
}

TEST_F(Relay, ElementCountsNeverReadPastTheAsdu)
{
    // VSQ 127 with one element in the frame: one element taken, nothing read beyond.
    const std::vector<uint8_t> one{0x05, 0x00, 0x01};
    // The block is exactly as long as the element, so reading a fourth byte leaves the allocation,
    // where a memory checker can catch it. A larger buffer would hide the overrun.
    uint8_t* heap = new uint8_t[one.size()];
    std::memcpy(heap, one.data(), one.size());
    sw_di_set(1, 1, 0);
    lnk_slave_yx(ID_S0D1, 1, 127, 3, 2, heap, int(one.size()));
    // 0xFF claims 127 elements as well, but with the sequence flag, so the walk advances by the
    // element size alone and needs its own length check.
    lnk_slave_yx(ID_S0D1, 1, 0xFF, 3, 2, heap, int(one.size()));
    lnk_slave_yc(ID_S0D1, 13, 127, 2, heap, int(one.size()));
    lnk_slave_dd(ID_S0D1, 207, 127, 3, 2, heap, int(one.size()));
    lnk_slave_soe(nullptr, ID_S0D1, 30, 127, 2, heap, int(one.size()));
    // Two bytes hold the object address but no command byte, so this call must stop before reading
    // the value.
    lnk_slave_yk(ID_S0D1, 46, 7, 2, heap, 2);
    lnk_slave_par(ID_S0D1, 48, 7, 2, heap, 127, int(one.size()));
    // The complete first element still counts: state 1 at address 5 leaves input 1 at 2, although
    // the claimed count was far too large.
    EXPECT_EQ(di(1, 1), 2);
    delete[] heap;
}

// Values are stored as the received number times 65536: 1.5 becomes 98304 (0x18000), -0.25 becomes
// -0x4000, and the scaled value FE FF, which is -2, becomes -0x20000. The cast to a signed 16-bit
// number must come before the shift, or negative values turn into large positive ones.
TEST_F(Relay, MeasuredValuesAsSixteenDotSixteen)
{
    auto f32 = [](float f) {
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        return Bytes{b[0], b[1], b[2], b[3]};
    };
    struct Case {
        const char* name;
        uint8_t ti;
        int al;
        Bytes objs;
        // Points at the record the row should write, because the table decides between a switch's
        // values and the station's. Address 0x4001 of serial device 1 lands in ac_in[0] of the
        // first switch, while the same address on IEC 104 link 0 lands in ac_in[2].
        int64_t* where;
        int64_t expect;
    };
    Bytes f15{0x01, 0x40};
    for (uint8_t b : f32(1.5f)) f15.push_back(b);
    f15.push_back(0x00);
    Bytes fneg{0x02, 0x40};
    for (uint8_t b : f32(-0.25f)) fneg.push_back(b);
    fneg.push_back(0x00);
    Bytes f104{0x01, 0x40, 0x00};
    for (uint8_t b : f32(230.0f)) f104.push_back(b);
    f104.push_back(0x00);
    const Case cases[] = {
        {"TI 13 1.5 on switch 1", 13, 2, f15, &g_sw[0].ac_in[0], 0x18000},
        {"TI 13 -0.25 on the station", 13, 2, fneg, &g_sw_pub.ac_in[1], -0x4000},
        {"TI 11 -2", 11, 2, {0x01, 0x40, 0xFE, 0xFF, 0x00}, &g_sw[0].ac_in[0], -0x20000},
        {"TI 9 100", 9, 2, {0x02, 0x40, 0x64, 0x00, 0x00}, &g_sw_pub.ac_in[1], 100 << 16},
        {"TI 21 no quality byte", 21, 2, {0x01, 0x40, 0x07, 0x00}, &g_sw[0].ac_in[0], 7 << 16},
        {"TI 13 on IEC 104", 13, 3, f104, &g_sw[0].ac_in[2], int64_t(230) << 16},
    };
    for (const auto& c : cases) {
        *c.where = 0;
        // The only case with three-byte addresses is the IEC 104 one, so the address length also
        // picks the device whose rows are searched.
        const int ch = c.al == 3 ? ID_N0 : ID_S0D1;
        lnk_slave_yc(ch, c.ti, 1, c.al, c.objs.data(), int(c.objs.size()));
        EXPECT_EQ(*c.where, c.expect) << c.name;
    }
    // Quality byte beside the value of a switch row.
    const Bytes q{0x01, 0x40, 0x05, 0x00, 0x80};
    // The quality goes to link_qds at the same index as the value, here 0, and is not mixed into
    // the 16.16 number.
    lnk_slave_yc(ID_S0D1, 11, 1, 2, q.data(), int(q.size()));
    EXPECT_EQ(g_sw[0].link_qds[0], 0x80);
}

TEST_F(Relay, ValueRowsOutsideTheTablesWriteNothing)
{
    // The marks sit in the last station value, the last value of the first switch and the first
    // value of the next switch, where a row index just past a table would write. The received
    // values 5 and 6 differ from all three marks, so a stray write shows.
    g_sw_pub.ac_in[PUB_AC_NUM - 1] = 11;
    g_sw[0].ac_in[SW_AC_NUM - 1] = 12;
    g_sw[1].ac_in[0] = 13;
    // Two separate elements of five bytes each: address 0x4003 with value 5 and address 0x4004
    // with value 6, both with quality 0.
    const Bytes a{0x03, 0x40, 0x05, 0x00, 0x00, 0x04, 0x40, 0x06, 0x00, 0x00};
    lnk_slave_yc(ID_S0D1, 11, 2, 2, a.data(), int(a.size()));
    EXPECT_EQ(g_sw_pub.ac_in[PUB_AC_NUM - 1], 11);
    EXPECT_EQ(g_sw[0].ac_in[SW_AC_NUM - 1], 12);
    EXPECT_EQ(g_sw[1].ac_in[0], 13);
}

TEST_F(Relay, CountersOnlyOfSwitchRowsInModeTwo)
{
    TSET* s = pRunSet.load();
    // Builds one counter element of seven bytes: the address low byte first, the float in memory
    // order and a zero byte behind it. Type 207 needs its time tag appended to this.
    auto ctr = [](float f, uint16_t a) {
        Bytes b{uint8_t(a), uint8_t(a >> 8)};
        uint8_t v[4];
        std::memcpy(v, &f, 4);
        b.insert(b.end(), v, v + 4);
        b.push_back(0);
        return b;
    };
    struct Case {
        const char* name;
        int mode;
        uint16_t addr;
        bool stored;
    };
    const Case cases[] = {
        {"switch row, mode 2", 2, 0x6401, true},
        {"switch row, mode 0", 0, 0x6401, false},
        {"station row, mode 2", 2, 0x6402, false},
        {"row beyond 32 counters", 2, 0x6403, false},
    };
    for (const auto& c : cases) {
        s->dd_calc_mode = uint8_t(c.mode);
        // Reset to -1 before each case, so the 12.5 stored by the first case cannot make a later,
        // refused case look stored.
        g_sw[1].dd[0].fv = -1.0f;
        g_sw_pub.ac_in[0] = 0;
        const Bytes b = ctr(12.5f, c.addr);
        lnk_slave_dd(ID_S0D1, 206, 1, 20, 2, b.data(), int(b.size()));
        // Compares whether the value arrived with whether it should have, so the same line checks
        // acceptance and refusal.
        EXPECT_EQ(g_sw[1].dd[0].fv == 12.5f, c.stored) << c.name;
    }
    // Type 207 with a spontaneous cause: time as it stands, marked changed.
    s->dd_calc_mode = 2;
    Bytes t = ctr(3.0f, 0x6401);
    // The first two bytes are milliseconds within the minute, low byte first: 0x3039 is 12345, or
    // 12.345 s. Minute 17, hour 14, day 4, month 1 and year 24 follow.
    const Bytes tm{0x39, 0x30, 17, 14, 4, 1, 24};
    t.insert(t.end(), tm.begin(), tm.end());
    // Cleared first, so the flag read at the end can only come from this call, which has cause 3
    // where the cases above used 20.
    g_sw[1].dd[0].bchanged = 0;
    lnk_slave_dd(ID_S0D1, 207, 1, 3, 2, t.data(), int(t.size()));
    EXPECT_EQ(g_sw[1].dd[0].fv, 3.0f);
    EXPECT_EQ(g_sw[1].dd[0].ct.ms, 12345);
    EXPECT_EQ(g_sw[1].dd[0].ct.hour, 14);
    EXPECT_EQ(g_sw[1].dd[0].ct.year, 24);
    EXPECT_EQ(g_sw[1].dd[0].bchanged, 1);
}

// Inversion belongs to the event and not to the stored input. State 1 at device address 6 leaves
// input 2 at 2, is recorded as event value 1 and is extracted as 0. If the input were inverted
// too, or the extraction inverted again, the values would no longer match the table.
TEST_F(Relay, TimeTaggedPointsInvertOnceInTheEventAndAgreeWithTheInterrogation)
{
    // 2024-01-04 14:17:05.123
    struct Case {
        const char* name;
        uint16_t ioa;
        uint8_t state;
        int no;
        uint16_t cp;
        int input;      // the input: the received value
        int event;      // the recorded event value
        int reported;   // what the extraction sends as a single point
    };
    const Case cases[] = {
        {"plain on", 0x0005, 1, 1, 0x0001, 2, 2, 1},
        {"plain off", 0x0005, 0, 1, 0x0001, 1, 1, 0},
        {"inverted on", 0x0006, 1, 2, 0x0002, 2, 1, 0},
        {"inverted off", 0x0006, 0, 2, 0x0002, 1, 2, 1},
    };
    // With double points off, the extraction gives 0 or 1. The expected reported values depend on
    // this setting.
    tRunPara.bDPI = tRunPara.bSDPI = 0;
    for (const auto& c : cases) {
        soe_ring_clear();
        // Two address bytes, the state, then seven time bytes. 0x1403 is 5123 ms, which is why the
        // check below expects 5123 and not 123.
        const Bytes o{uint8_t(c.ioa), 0x00, c.state, 0x03, 0x14, 17, 14, 4, 1, 24};
        lnk_slave_soe(nullptr, ID_S0D1, 30, 1, 2, o.data(), int(o.size()));
        EXPECT_EQ(di(1, c.no), c.input) << c.name;
        EVENT_SAVE e{};
        // The head names the slot to be written next, so the newest event is one behind it. Adding
        // the queue size before subtracting keeps the result valid when the head is 0: it then
        // gives the last slot.
        const uint16_t last = uint16_t((uint16_t(g_soe_queue.head) + SOE_QUEUE_NUM - 1) % SOE_QUEUE_NUM);
        ASSERT_EQ(soe_slot_read(last, &e), 0) << c.name;
        EXPECT_EQ(e.es_ev.ev_type & SOE_TYPE_MASK, SOE_TYPE_LNK) << c.name;
        EXPECT_EQ(e.es_ev.ev_code, c.cp) << c.name;
        EXPECT_EQ(e.es_ev.ev_value, c.event) << c.name;
        rtc_time_t t{};
        timespec_to_rtc(e.es_ev.ts, &t, 0);
        EXPECT_EQ(t.ms, 5123) << c.name;
        EXPECT_EQ(t.min, 17) << c.name;
        EXPECT_EQ(t.hour, 14) << c.name;
        EXPECT_EQ(t.day, 4) << c.name;
        uint8_t keep[32] = {};
        const IEC_EV_POINT p = iec_event_point(&e.es_ev, keep);
        EXPECT_EQ(p.value, c.reported) << c.name;
    }
}

TEST_F(Relay, FaultEventsReachTheSerialOutstationsWithOwnAddresses)
{
    // Point element at device address 5, one short-float value at 0x4001.
    Bytes ev{1, 0, 0x05, 0x00, 0x01, 0x3B, 0x14, 17, 14, 4, 1, 24, 1, 13, 0x01, 0x40, 0x00, 0x00, 0xC0, 0x3F};
    // Channel 2 has to be an IEC 101 outstation with its buffer attached before the fault report
    // is handed in, since the report is looked for in that channel's ring.
    g_iec_chnl[2].wProtocol.store(IEC_PROTO_101);
    g_tRsComm[2].ptBuf = &g_tRsIEC[2];
    IEC101* o = g_tRsIEC[2].as<IEC101>();
    std::memset(&o->tfault, 0, sizeof o->tfault);
    lnk_slave_fault(ID_S0D1, int(ev.size()), ev.data(), 0);
    ASSERT_EQ(o->tfault.head, 1);
    // Byte 0 of a ring entry is the report's length and the report starts at byte 1. The report
    // has 14 bytes before its first value, so that value's address is at s + 15.
    const uint8_t* s = o->tfault.buf[0];
    EXPECT_EQ(s[0], ev.size());
    EXPECT_EQ(hex(s + 1, 4), "01 00 01 00");          // point now at the terminal's own 0x0001
    EXPECT_EQ(hex(s + 15, 2), "01 40");               // value row 0x4001 -> own 0x4001
    // The IEC 104 form (three-byte value addresses) is converted down.
    Bytes ev104{1, 0, 0x05, 0x00, 0x01, 0x3B, 0x14, 17, 14, 4, 1, 24, 1, 13, 0x01, 0x40, 0x00, 0x00, 0x00, 0xC0, 0x3F};
    lnk_slave_fault(ID_S0D1, int(ev104.size()), ev104.data(), 1);
    ASSERT_EQ(o->tfault.head, 2);
    // The input is 21 bytes; dropping the high address byte of its single value leaves 20.
    EXPECT_EQ(o->tfault.buf[1][0], 20);
}

TEST_F(Relay, FaultEventsReachEveryNetworkOutstationInTheIec104Form)
{
    for (IEC104_DEF& o : g_t104) std::memset(&o.tfault, 0, sizeof o.tfault);
    const Bytes point{1, 0, 0x05, 0x00, 0x01, 0x3B, 0x14, 17, 14, 4, 1, 24};
    // Builds a report of 14 + n * (asz + 4) bytes: the 12-byte point part, the value count, type
    // 13, and n equal elements. With asz 3 a zero high byte completes each address.
    auto event = [&](int n, int asz) {
        Bytes e = point;
        e.push_back(uint8_t(n));
        e.push_back(13);
        for (int k = 0; k < n; ++k) {
            e.push_back(0x01);
            e.push_back(0x40);
            if (asz == 3) e.push_back(0x00);
            for (uint8_t b : {0x00, 0x00, 0xC0, 0x3F}) e.push_back(b);
        }
        return e;
    };
    struct Case {
        const char* name;
        int n, asz;
        bool stored;
        std::string point;    // count, byte, the terminal's own point address
        std::string values;   // the first value element as stored
    };
    const Case cases[] = {
        {"serial form widened to three-byte addresses", 1, 2, true, "01 00 01 00", "01 40 00 00 00 C0 3F"},
        {"IEC 104 form kept (link 0's rows)", 1, 3, true, "01 00 03 00", "03 40 00 00 00 C0 3F"},
        {"13 values: 105 bytes in the IEC 104 form", 13, 2, true, "01 00 01 00", "01 40 00 00 00 C0 3F"},
        // 14 + 14 x 6 = 98 bytes fit the serial form, 14 + 14 x 7 = 112 not the IEC 104 one.
        {"14 values: too long for the IEC 104 form", 14, 2, false, "", ""},
    };
    for (const auto& c : cases) {
        const Bytes e = event(c.n, c.asz);
        // The ring runs on from case to case, so its position is remembered here and each result
        // is judged relative to it.
        const uint8_t before = g_t104[0].tfault.head;
        // Drops earlier console output, so the length message found below must come from this
        // case.
        console.take();
        // Link 0 has other rows than serial device 1: the same device addresses 5 and 0x4001
        // become 0x0003 and 0x4003 there, and 0x0001 and 0x4001 for the serial device.
        lnk_slave_fault(c.asz == 3 ? ID_N0 : ID_S0D1, int(e.size()), e.data(), c.asz == 3);
        for (const IEC104_DEF& o : g_t104) {
            // The head wraps at eight. A report that is too long must leave it unmoved on each
            // outstation, not just cut the report short.
            EXPECT_EQ(o.tfault.head, c.stored ? uint8_t((before + 1) & 7) : before) << c.name;
            if (!c.stored) continue;
            const uint8_t* s = o.tfault.buf[before & 7];
            EXPECT_EQ(s[0], 14 + 7 * c.n) << c.name;
            EXPECT_EQ(hex(s + 1, 4), c.point) << c.name;
            EXPECT_EQ(hex(s + 15, 7), c.values) << c.name;
        }
        if (c.stored) EXPECT_NE(console.take().find("fault lenth="), std::string::npos) << c.name;
    }
    // Eight more reports: the ring keeps the newest seven, the oldest is dropped.
    for (IEC104_DEF& o : g_t104) std::memset(&o.tfault, 0, sizeof o.tfault);
    const Bytes one = event(1, 2);
    // The eighth report brings the head back to 0. With the tail still at 0 the full ring would
    // look empty, so the tail moves to 1 and seven reports remain.
    for (int k = 0; k < 8; ++k) lnk_slave_fault(ID_S0D1, int(one.size()), one.data(), 0);
    EXPECT_EQ(g_t104[4].tfault.head, 0);
    EXPECT_EQ(g_t104[4].tfault.tail, 1);
    for (IEC104_DEF& o : g_t104) std::memset(&o.tfault, 0, sizeof o.tfault);
}

// Identifiers 1 to 8 are IEC 104 links, counted from 1. From 64 on, the identifier is (channel +
// 2) * 32 + device, so 0x81 is 4 * 32 + 1: serial channel 2, device 1. The channel's protocol then
// decides which record holds the command word, and a channel that serves no cascade gives null.
TEST_F(Relay, CommandWordsOfLinkIdentifiers)
{
    serial(0, IEC_PROTO_LNK101);
    serial(2, IEC_PROTO_LNK101_PH);
    g_iec_chnl[3].wProtocol.store(IEC_PROTO_MODBUS);
    g_tRsComm[3].ptBuf = &g_tRsIEC[3];
    g_iec_chnl[4].wProtocol.store(IEC_PROTO_101);
    struct Case {
        const char* name;
        int id;
        uint32_t* expect;
    };
    const Case cases[] = {
        {"0: not linked", 0, nullptr},
        {"1: IEC 104 link 0", 1, &g_link_104[0].yk_send_flag},
        {"8: IEC 104 link 7", 8, &g_link_104[7].yk_send_flag},
        {"9: no such link", 9, nullptr},
        {"63: no such link", 63, nullptr},
        {"0x41: serial channel 0, protocol 3", 0x41, &g_tRsIEC[0].as<IECLINK>()->yk_send_flag},
        {"0x81: serial channel 2, protocol 4", 0x81, &g_tRsIEC[2].as<IECLINK>()->yk_send_flag},
        {"0x61: serial channel 1, no cascade", 0x61, nullptr},
        {"0xA1: serial channel 3, the Modbus master", 0xA1, &g_tRsIEC[3].as<MODBUS>()->yk_send_flag},
        {"0xC1: serial channel 4, an outstation", 0xC1, nullptr},
        {"0xE1: serial channel 5, nothing", 0xE1, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(lnk_get_ch_head(c.id), c.expect) << c.name;
    // Parameter requests also take identifiers below 64 by their low five bits.
    EXPECT_EQ(lnk_get_ch_par_head(0x21), &g_link_104[0].par_send_flag);
}

TEST_F(Relay, CommandRelayQueuesOnTheServingLinkOrRefuses)
{
    // The arguments are the table row, type, cause and command value. Row 2 belongs to IEC 104
    // link 0 and uses slot 6, and the slot number is also the bit set in the link's send word.
    ASSERT_EQ(lnk_master_yk(2, 46, 6, 0x82), 0);
    EXPECT_EQ(g_link_104[0].yk_send_flag, 1u << 6);
    const LINKYK& s = g_lnk_yk[6];
    EXPECT_EQ(s.cp_m, 0x6003);
    EXPECT_EQ(s.cp_s, 0x6003);
    EXPECT_EQ(s.chnl, ID_N0);
    EXPECT_EQ(s.flag[0], 1);
    EXPECT_EQ(s.data[0].ti, 46);
    EXPECT_EQ(s.data[0].v, 0x82);
    EXPECT_NE(console.take().find("级联遥控下行:(cp=6003,link_ch=01,link_cp=6003,ti=2e,cot=06,v=82)"), std::string::npos);

    struct Case {
        const char* name;
        int row;
    };
    const Case refused[] = {
        {"owner 32 names no slot", 3},
        {"channel 1 is not a cascade channel", 4},
        {"no such row", 99},
    };
    // A refusal is reported as -1, so the caller can tell it from a queued command.
    for (const auto& c : refused) EXPECT_EQ(lnk_master_yk(c.row, 46, 6, 0x82), -1) << c.name;
    EXPECT_NE(console.take().find("级联遥控:未找到从设备通道(cp=6005,link_ch=61,link_cp=6005)"), std::string::npos);
}

TEST_F(Relay, ABusySlotIsNeverOverwrittenByAnotherPoint)
{
    serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(lnk_master_yk(0, 46, 6, 0x82), 0);    // slot 5 for 0x6001 on serial device 1
    // Rows 0 and 1 share slot 5. The refusal must leave the first command's address and value
    // intact, or the device would be sent a command for the wrong point.
    EXPECT_EQ(lnk_master_yk(1, 46, 6, 0x81), -1);   // slot 5 again, another point
    EXPECT_EQ(g_lnk_yk[5].cp_m, 0x6001);
    EXPECT_EQ(g_lnk_yk[5].data[0].v, 0x82);
    EXPECT_EQ(g_link_104[0].yk_send_flag, 0u);
    // The same point may follow its select with its execute.
    EXPECT_EQ(lnk_master_yk(0, 46, 6, 0x02), 0);
    EXPECT_EQ(g_lnk_yk[5].data[0].v, 0x02);
    // Released (answered), or after the security time, the slot serves another point.
    lnk_yk_release(5);
    EXPECT_EQ(lnk_master_yk(1, 46, 6, 0x81), 0);
    EXPECT_EQ(lnk_master_yk(0, 46, 6, 0x81), -1);
    // One millisecond past 10 s. Row 1's command was never released, so only its age lets row 0
    // take the slot.
    advance_ms(10001);
    EXPECT_EQ(lnk_master_yk(0, 46, 6, 0x81), 0);
}

TEST_F(Relay, DeviceAnswersFillConfirmationAndTermination)
{
    ASSERT_EQ(lnk_master_yk(2, 46, 6, 0x02), 0);
    // Termination without a confirmation before it: both are made.
    const Bytes o{0x03, 0x60, 0x00, 0x02};
    // The slot's entry 0 is the command going down, entry 1 the confirmation (cause 7) and entry 2
    // the termination (cause 10). A termination arriving first fills entry 1 as well, so the
    // master still gets both steps.
    lnk_slave_yk(ID_N0, 46, 10, 3, o.data(), int(o.size()));
    // A reference to the slot, so the checks after the memset below read the new state and not a
    // copy.
    const LINKYK& s = g_lnk_yk[6];
    EXPECT_EQ(s.flag[1], 1);
    EXPECT_EQ(s.data[1].cot, 7);
    EXPECT_EQ(s.data[1].ti, 46);
    EXPECT_EQ(s.flag[2], 1);
    EXPECT_EQ(s.data[2].cot, 10);
    EXPECT_EQ(s.data[2].v, 0x02);
    // A confirmation alone fills entry 1 only.
    std::memset(g_lnk_yk, 0, sizeof g_lnk_yk);
    ASSERT_EQ(lnk_master_yk(2, 46, 6, 0x82), 0);
    const Bytes sel{0x03, 0x60, 0x00, 0x82};
    lnk_slave_yk(ID_N0, 46, 7, 3, sel.data(), int(sel.size()));
    EXPECT_EQ(s.flag[1], 1);
    EXPECT_EQ(s.data[1].v, 0x82);
    EXPECT_EQ(s.flag[2], 0);
    console.take();
    // Unknown address, and an address other than the slot's device address.
    const Bytes unknown{0x99, 0x60, 0x00, 0x02};
    lnk_slave_yk(ID_N0, 46, 7, 3, unknown.data(), int(unknown.size()));
    EXPECT_NE(console.take().find("lnk_slave_yk:查找级联表失败 ch=1,cp=6099."), std::string::npos);
}

TEST_F(Relay, CommandsGoDownAsSelectThenExecute)
{
    // IEC 104: a maintenance-tool command (255) is sent as select and execute at once.
    plug(0);
    // Type 255 is replaced by type 46 on the way down. Value 1 is sent as 81, with the select bit
    // 0x80, and then as 01 to execute. The send number sits one bit up in the frame, so the two
    // frames carry 00 and 02.
    ASSERT_EQ(lnk_master_yk(2, 255, 6, 1), 0);
    IECLINK* pt = &g_link_104[0];
    ASSERT_EQ(lnk_send_yk(pt, 0), 1);
    const auto f = take_104();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], "68 0E 00 00 00 00 2E 01 06 00 01 00 03 60 00 81");
    EXPECT_EQ(f[1], "68 0E 02 00 00 00 2E 01 06 00 01 00 03 60 00 01");
    // Both the link's bit and the slot's flag are cleared once the frames are out, otherwise the
    // next pass would send the command again.
    EXPECT_EQ(pt->yk_send_flag, 0u);
    EXPECT_EQ(g_lnk_yk[6].flag[0], 0);
    // A master's own type goes down as it came.
    ASSERT_EQ(lnk_master_yk(2, 45, 6, 0x81), 0);
    ASSERT_EQ(lnk_send_yk(pt, 0), 1);
    const auto g = take_104();
    ASSERT_EQ(g.size(), 1u);
    // Only one frame goes out: a master sends its own select and execute, so type 45 and value 81
    // pass through unchanged.
    EXPECT_EQ(g[0], "68 0E 04 00 00 00 2D 01 06 00 01 00 03 60 00 81");

    // Serial: select on one pass, execute on a later one; only slots of the slave served.
    IECLINK* sp = serial(0, IEC_PROTO_LNK101);
    sp->slave_addr = 1;
    ASSERT_EQ(lnk_master_yk(0, 255, 6, 2), 0);
    ASSERT_EQ(lnk_master_yk(5, 46, 6, 1), 0);   // device 2
    // The frame count bit shows in the control byte: 73 when it is set, 53 when it is clear.
    // Setting it by hand makes the expected frames and their checksums fixed.
    sp->tlnk.bMFCB = 1;
    ASSERT_EQ(lnk_send_yk(sp, 1), 1);
    EXPECT_EQ(take_serial(0), "68 09 09 68 73 01 2E 01 06 01 01 60 82 8D 16");
    // 254 records that the select has gone and the execute is still owed. The send bit must stay
    // set until then, or the later pass would not come back to this slot.
    EXPECT_EQ(g_lnk_yk[5].data[0].ti, 254);
    EXPECT_TRUE(sp->yk_send_flag & (1u << 5));
    sp->tlnk.bMFCB = 0;
    ASSERT_EQ(lnk_send_yk(sp, 1), 1);
    EXPECT_EQ(take_serial(0), "68 09 09 68 53 01 2E 01 06 01 01 60 02 ED 16");
    // Bit 5 is gone after the execute. Bit 8 is the command for device 2, which must survive while
    // device 1 is served.
    EXPECT_EQ(sp->yk_send_flag, 1u << 8);
    EXPECT_EQ(lnk_send_yk(sp, 1), 0);   // device 2's relay waits for its turn
}

TEST_F(Relay, ParameterRelayDownAndAnswersUp)
{
    plug(0);
    // A read of two parameters (type 102, two-byte-address elements of 6 bytes).
    const Bytes req{0x03, 0x60, 0, 0, 0, 0, 0x04, 0x60, 0, 0, 0, 0};
    ASSERT_EQ(lnk_master_par(2, 102, 6, uint8_t(req.size()), req.data(), 2), 0);
    EXPECT_EQ(g_link_104[0].par_send_flag, 1u << 6);
    // The type in entry 0 is overwritten with 255, so the master's own type 102 is kept in ti_m.
    EXPECT_EQ(g_link_par[6].data[0].ti, 255);
    EXPECT_EQ(g_link_par[6].data[0].ti_m, 102);
    ASSERT_EQ(lnk_send_par(&g_link_104[0], 0), 1);
    const auto f = take_104();
    ASSERT_EQ(f.size(), 1u);
    // Each address grows from two bytes to three, so the two elements take 14 bytes instead of 12.
    // With 4 control bytes and 10 bytes of ASDU header that makes 24, the 18 in the length byte.
    EXPECT_EQ(f[0], "68 18 00 00 00 00 66 02 06 00 01 00 03 60 00 00 00 00 00 04 60 00 00 00 00 00");
    EXPECT_EQ(g_link_104[0].par_send_flag, 0u);
    EXPECT_EQ(g_link_par[6].data[0].ti, 255);   // kept so that the answer finds its slot

    struct Case {
        const char* name;
        uint8_t ti, cot;
        int al;
        Bytes objs;
        int entry;
        // The type handed up to the master, which can differ from the one the device answered
        // with.
        uint8_t ti_up;
        std::string data;
    };
    const Case cases[] = {
        {"91 confirmation becomes 48", 91, 7, 2, {0x03, 0x60, 0x00, 0x00, 0xC0, 0x3F, 0x80}, 1, 48,
         "03 60 00 00 C0 3F 80"},
        {"93 termination becomes 55", 93, 10, 2, {0x03, 0x60, 0x00, 0x00, 0xC0, 0x3F, 0x00}, 2, 55,
         "03 60 00 00 C0 3F 00"},
        {"102 with three-byte addresses reduced", 102, 7, 3, {0x03, 0x60, 0x00, 0x01, 0x02, 0x03, 0x04}, 1, 102,
         "03 60 01 02 03 04"},
        {"90 becomes 102", 90, 7, 2, {0x03, 0x60, 0x01, 0x02, 0x03, 0x04}, 1, 102, "03 60 01 02 03 04"},
        {"92 becomes 108", 92, 7, 2, {0x03, 0x60, 0x01, 0x02, 0x03, 0x04}, 1, 108, "03 60 01 02 03 04"},
    };
    for (const auto& c : cases) {
        LINKPAR& s = g_link_par[6];
        // Only the two answer entries are cleared. Entry 0 stays, because it ties the slot to the
        // request the answers belong to.
        s.flag[1] = s.flag[2] = 0;
        lnk_slave_par(ID_N0, c.ti, c.cot, c.al, c.objs.data(), 1, int(c.objs.size()));
        EXPECT_EQ(s.flag[c.entry], 1) << c.name;
        EXPECT_EQ(s.data[c.entry].ti, c.ti_up) << c.name;
        EXPECT_EQ(s.data[c.entry].cot, c.cot) << c.name;
        EXPECT_EQ(hex(s.data[c.entry].buf, s.data[c.entry].len), c.data) << c.name;
    }
    console.take();
    const Bytes other{0x77, 0x60, 0x00, 0x01, 0x02, 0x03, 0x04};
    lnk_slave_par(ID_N0, 102, 7, 3, other.data(), 1, int(other.size()));
    EXPECT_NE(console.take().find("lnk_slave_par:查找级联表失败 ch=01,cp=6077."), std::string::npos);
    // No serving link: refused.
    EXPECT_EQ(lnk_master_par(4, 102, 6, uint8_t(req.size()), req.data(), 2), -1);
}

TEST_F(Relay, ASerialParameterRequestUnansweredFor10sIsDropped)
{
    IECLINK* sp = serial(0, IEC_PROTO_LNK101);
    sp->slave_addr = 1;
    const Bytes req{0x01, 0x60, 0, 0, 0, 0};
    ASSERT_EQ(lnk_master_par(0, 102, 6, uint8_t(req.size()), req.data(), 1), 0);
    // The time-out applies to a request that has been sent, so running the timer before the send
    // must not drop it.
    lnk_101_par_timer(sp);
    EXPECT_EQ(g_link_par[5].flag[0], 1);   // not sent yet: kept
    ASSERT_EQ(lnk_send_par(sp, 1), 1);
    // 35 characters are the first 12 bytes of the dump, up to the parameter address.
    EXPECT_EQ(take_serial(0).substr(0, 35), "68 0C 0C 68 53 01 66 01 06 01 01 60");
    EXPECT_EQ(g_link_par[5].flag[0], 1);
    advance_ms(9000);
    lnk_101_par_timer(sp);
    EXPECT_EQ(g_link_par[5].flag[0], 1);
    console.take();
    // Together with the 9000 ms above this makes 10100 ms, just past the limit.
    advance_ms(1100);
    lnk_101_par_timer(sp);
    EXPECT_EQ(g_link_par[5].flag[0], 0);
    EXPECT_NE(console.take().find("--------遥参超时!!!"), std::string::npos);
}

TEST_F(Relay, StationWideRequestsReachEveryLinkAndSlave)
{
    IECLINK* a = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(a->slave_num, 2);
    lnk_call_all();
    // This only leaves a request. The flags appear in the link records when the request is taken,
    // which the two checks around lnk_rst_take tell apart.
    lnk_rst_set();
    EXPECT_EQ(g_link_104[0].tlnk.brst, 0) << "a signal reset waits for the engines' pass";
    lnk_rst_take();
    for (int n = 0; n < LNK104_NUM; ++n) {
        EXPECT_EQ(g_link_104[n].tlnk.bCallAll, 1) << n;
        EXPECT_EQ(g_link_104[n].tlnk.brst, 1) << n;
    }
    EXPECT_EQ(a->tlnk.bCallAll, 1);
    // A serial channel serves several slaves with one live record, so the flags must also reach
    // each slave's saved record. Otherwise only the slave being served would see them.
    for (int k = 0; k < a->slave_num; ++k) {
        EXPECT_EQ(a->tsla[k].tlnksave.bCallAll, 1) << k;
        EXPECT_EQ(a->tsla[k].tlnksave.brst, 1) << k;
    }
    // A signal reset that includes the cascaded devices flags them at the next
    // engine pass (an IEC 104 link without a connection only takes the request);
    // one without does not.
    for (auto& l : g_link_104) l.tlnk.brst = 0;
    // The second argument decides whether the cascaded devices are included. The pass after it
    // would have taken a request, so brst still 0 shows that none was made.
    SignalReset_now(0, 0);
    lnk_104_app(0);
    EXPECT_EQ(g_link_104[0].tlnk.brst, 0);
    SignalReset_now(0, 1);
    lnk_104_app(0);
    EXPECT_EQ(g_link_104[0].tlnk.brst, 1);
    EXPECT_EQ(a->tlnk.brst, 1);
    // Clearing the flags and running one more pass shows that the request itself was consumed; a
    // request left standing would set brst again and reset the devices on each pass.
    for (auto& l : g_link_104) l.tlnk.brst = 0;
    lnk_104_app(0);
    EXPECT_EQ(g_link_104[0].tlnk.brst, 0) << "taken once";
}

// The 5 ms task's signal resets request the cascade's reset while the main loop
// polls the cascaded devices (sending the reset, switching between slaves): the
// link records are only ever written by the main loop.
TEST_F(Relay, SignalResetsFromThe5msTaskBesideThePolling)
{
    IECLINK* a = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(a->slave_num, 2);
    // Written by the main thread and read by the task, so it has to be atomic.
    std::atomic<bool> stop{false};
    std::thread task([&] {
        while (!stop.load()) lnk_rst_set();
    });
    // A std::thread destroyed while still joinable ends the program. The guard is handed the
    // thread and the way to stop it, for an exit before the join below.
    JoinGuard join_task(task, [&] { stop.store(true); });
    // 400 passes of 5 ms cover 2 s of test time. The loop checks no values: it makes sending and
    // slave switching overlap with the requests, so that a thread checker can see any shared
    // write.
    for (int i = 0; i < 400; ++i) {
        lnk_101_app(a);
        take_serial(0);
        lnk_101_change_slave(a);
        advance_ms(5);
    }
    stop.store(true);
    task.join();
    console.take();
    // Writing the record here is only allowed because the task has been joined. Clearing it makes
    // the last check depend on a new request followed by one engine pass.
    a->tlnk.brst = 0;
    lnk_rst_set();
    lnk_101_app(a);
    EXPECT_EQ(a->tlnk.brst, 1) << "a request reaches the link at the engine's pass";
}

}  // namespace
