// The quality a master station reads for the points of cascaded devices: an
// IEC 101 slave on serial channel 0, the device of IEC 104 cascade link 0 and
// a Modbus slave on serial channel 1, each driven through its polling engine
// (frames written out from IEC 60870-5-101/104 and Modbus RTU by hand), and
// the terminal's own IEC 104 server answering a master's interrogation.
#include "lnk_fixture.h"

#include <map>

#include "../../../tools/api/cfg_writer.h"

#include "iec104.h"
#include "iec104_peer.h"
#include "iec104_priv.h"
#include "lnk_priv.h"
#include "modbus.h"
#include "modbus_priv.h"
#include "run_stu.h"
#include "tbl_rsc.h"

using namespace lnkt;

namespace {

constexpr uint8_t ID_MB1S3 = (1 + 2) * 32 + 3;   // Modbus channel 1, slave 3
constexpr int MB_CH = 1;

Bytes f32(float v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return {b[0], b[1], b[2], b[3]};
}

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};

// One input and one value of each device, a value of the IEC 104 device kept
// in the station record, and an input and a value of the terminal's own.
cfgw::PointTable quality_table()
{
    cfgw::PointTable t = cfgw::demo_point_table(kRsc);
    t.di = {
        {0x0001, 1, ID_S0D1, 1, 0, 0x0005},   // IEC 101 slave, IOA 5
        {0x0002, 1, ID_N0, 2, 0, 0x0005},     // IEC 104 link 0, IOA 5
        {0x0003, 1, ID_MB1S3, 3, 0, 0x0000},  // Modbus slave 3, input 0
        {0x0004, 1, 0, 4, 0, 0},              // own input
    };
    t.ac = {
        {0x4001, 1, 1, ID_S0D1, 0x4001, 0x10000, 0x10000, 0},
        {0x4002, 1, 2, ID_N0, 0x4001, 0x10000, 0x10000, 0},
        {0x4003, 1, 3, ID_MB1S3, 0x0100, 0x10000, 0x10000, 0},
        {0x4004, 0, 1, ID_N0, 0x4002, 0x10000, 0x10000, 0},   // station record: no stored quality
        {0x4005, 1, 5, 0, 0, 0x10000, 0x10000, 0},            // own value
    };
    t.merge.clear();
    t.db.clear();
    t.dout.clear();
    t.dd.clear();
    return t;
}

// What a master read for one address: the value byte of a point or the value of
// a measured value, and the quality byte.
struct Read {
    double value = -1;
    uint8_t q = 0xFF;
};

class Quality : public LnkBase {
protected:
    IECLINK* s101 = nullptr;
    MODBUS* mb = nullptr;
    int peer = -1;       // the master's end of the terminal's IEC 104 server
    int mns = 0;         // the master's send number
    uint16_t dev_ns = 0; // the IEC 104 device's send number
    int saved_qds = 0;

    void SetUp() override
    {
        LnkBase::SetUp();
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(quality_table())));
        ASSERT_EQ(tbl_init(), 0);
        std::memset(static_cast<void*>(g_sw), 0, sizeof g_sw);
        std::memset(static_cast<void*>(&g_sw_pub), 0, sizeof g_sw_pub);
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        g_sw[0].di[3] = 2;                        // own input on
        g_sw[0].ac_in[4] = int64_t(7) << 16;      // own value 7
        TSET* s = pRunSet.load();
        saved_qds = s->bTT_QDS;
        s->bTT_104ChkAck = s->bTT_SM2 = s->bTT_ESAM = s->bTT_SoeResumeComm = s->bTT_RmtTest = 0;
        s->bDIContinue = 0;
        s->dGroupYxSize = s->dGroupYcSize = 0;
        tRunPara.w104K = 0;
        tRunPara.b104Client = 0;
        tRunPara.fYcTime = 1000.0f;
        tRunPara.bDPI = tRunPara.bSDPI = 0;
        tRunPara.bYcBDH = 0;
        tRunPara.bYcFloat = 1;
        tRunPara.dYKTime = 30 * 1600;
        // The terminal's own server with a master in data transfer.
        IEC104_Init();
        iec104_peer::connect(&g_t104[0], &peer);
        if (HasFatalFailure()) return;
        iec104_peer::deliver(&g_t104[0], iec104_peer::U(IEC104_STARTDT_ACT));
        ASSERT_EQ(g_t104[0].state, IEC104_ST_STARTED);
        iec104_peer::read_apdus(peer);
    }
    void TearDown() override
    {
        pRunSet.load()->bTT_QDS = saved_qds;
        iec104_peer::disconnect(peer);
        tbl_exit();
        tbl_clear_rsc_contrast();
        LnkBase::TearDown();
    }

    // ---- the IEC 101 slave: device 1 of serial channel 0 (unbalanced) ----
    void rx101(const Bytes& f)
    {
        for (uint8_t b : f) lnk_101_recv(s101, b);
        ticks(1);
        lnk_101_app(s101);   // takes the frame; the next request keeps its interval
        take_serial(0);
    }
    std::string pass101(uint32_t t = 200)
    {
        ticks(t);
        lnk_101_app(s101);
        return take_serial(0);
    }
    Bytes ud101(const Bytes& asdu) { Bytes u{0x08, 0x01}; u.insert(u.end(), asdu.begin(), asdu.end()); return var_frame(u); }
    // The slave answers `n` requests: the status of link to a status request,
    // a single-character acknowledgement to everything else.
    void serve101(int n)
    {
        for (int k = 0; k < n; ++k) {
            const std::string s = pass101();
            if (s.empty()) continue;
            if (s.rfind("10 49", 0) == 0) rx101({0x10, 0x0B, 0x01, 0x0C, 0x16});
            else rx101({0xE5});
        }
    }
    void interrogated101(bool on, float v)
    {
        rx101(ud101({100, 1, 7, 1, 0, 0, 20}));
        rx101(ud101({1, 1, 20, 1, 0x05, 0x00, uint8_t(on ? 1 : 0)}));
        Bytes m{13, 1, 20, 1, 0x01, 0x40};
        for (uint8_t b : f32(v)) m.push_back(b);
        m.push_back(0x00);
        rx101(ud101(m));
        rx101(ud101({100, 1, 10, 1, 0, 0, 20}));
    }
    // The slave falls silent: the request is repeated twice, then the link is down.
    void silent101()
    {
        pass101();
        for (int k = 0; k < 3; ++k) pass101(8001);
        ASSERT_EQ(s101->tlnk.bLinkOK, 0);
    }

    // ---- the IEC 104 device of cascade link 0 ----
    void feed104(const Bytes& asdu)
    {
        feed_104(0, i_frame(dev_ns++, 0, asdu));
        lnk_104_app(0);
    }
    // A new connection: the device confirms STARTDT and every request (the
    // interrogation without its termination).
    void connect104()
    {
        unplug();
        plug(0);
        g_link104_init_ok[0].store(0);
        dev_ns = 0;
        for (int k = 0; k < 6; ++k) {
            lnk_104_app(0);
            for (const std::string& f : take_104()) {
                if (f == "68 04 07 00 00 00") {
                    feed_104(0, {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
                    lnk_104_app(0);
                } else if (f.size() > 18 && (std::stoi(f.substr(6, 2), nullptr, 16) & 1) == 0) {
                    const uint8_t ti = uint8_t(std::stoi(f.substr(18, 2), nullptr, 16));
                    feed104({ti, 1, 7, 0, 1, 0, 0, 0, 0, uint8_t(ti == 100 ? 20 : 5)});
                }
            }
        }
        ASSERT_TRUE(net_104link_is_connect(0));
    }
    void interrogated104(bool on, float v)
    {
        feed104({1, 1, 20, 0, 1, 0, 0x05, 0x00, 0x00, uint8_t(on ? 1 : 0)});
        Bytes m{13, 2, 20, 0, 1, 0, 0x01, 0x40, 0x00};
        for (uint8_t b : f32(v)) m.push_back(b);
        m.push_back(0x00);
        m.insert(m.end(), {0x02, 0x40, 0x00});
        for (uint8_t b : f32(v)) m.push_back(b);
        m.push_back(0x00);
        feed104(m);
        feed104({100, 1, 10, 0, 1, 0, 0, 0, 0, 20});
    }
    void lost104()
    {
        unplug();
        lnk_104_app(0);
    }

    // ---- the Modbus slave 3 of serial channel 1 ----
    // The next request due (after the answer time-out), "" none.
    std::string poll_mb()
    {
        ticks(1601);
        modbus_Applay(mb);
        modbus_AutoTimer(mb);
        return take_serial(MB_CH);
    }
    void answer_mb(const Bytes& body)
    {
        ticks(10);
        for (uint8_t b : with_crc(body)) modbus_Recv(mb, b);
        modbus_Applay(mb);
        modbus_AutoTimer(mb);
    }
    // The slave answers the next `n` polls: input 0 and register 0x100.
    void answered_mb(int n, bool on, int v)
    {
        for (int k = 0; k < n; ++k) {
            const std::string req = poll_mb();
            if (req.rfind("03 02", 0) == 0) answer_mb({3, 2, 1, uint8_t(on ? 1 : 0)});
            else if (req.rfind("03 03", 0) == 0) answer_mb({3, 3, 2, uint8_t(v >> 8), uint8_t(v)});
            else ADD_FAILURE() << "request " << req;
        }
    }
    void silent_mb()
    {
        for (int k = 0; k < 4; ++k) poll_mb();
    }

    // Every cascade engine set up afresh: the devices' links start down.
    void start_engines()
    {
        s101 = serial(0, IEC_PROTO_LNK101);
        tRunPara.tUartPara[MB_CH].wProtocol = IEC_PROTO_MODBUS;
        g_iec_chnl[MB_CH].wProtocol.store(IEC_PROTO_MODBUS);
        g_tRsComm[MB_CH].ptBuf = &g_tRsIEC[MB_CH];
        g_tRsComm[MB_CH].bSend.store(0);
        mb = g_tRsIEC[MB_CH].as<MODBUS>();
        modbus_Init(mb, MB_CH);
        ASSERT_EQ(mb->cmdnum, 2);
        unplug();
        lnk_104_app(0);
    }

    // A master's general interrogation of the terminal: what it read per address.
    std::map<int, Read> interrogation()
    {
        Bytes f = {0x68, 0, uint8_t(mns << 1), uint8_t(mns >> 7), 0, 0, 100, 1, 6, 0, 1, 0, 0, 0, 0, 20};
        f[1] = uint8_t(f.size() - 2);
        ++mns;
        iec104_peer::deliver(&g_t104[0], f);
        std::map<int, Read> out;
        for (const Bytes& a : iec104_peer::read_apdus(peer)) {
            if ((a[2] & 1) || a.size() < 12 || a[8] != 20) continue;
            const uint8_t ti = a[6];
            const int n = a[7] & 0x7F;
            const int el = ti == 13 ? 5 : (ti == 9 || ti == 11) ? 3 : 1;
            for (int k = 0, o = 12; k < n && o + 3 + el <= int(a.size()); ++k, o += 3 + el) {
                const int ioa = a[o] | a[o + 1] << 8;
                Read r;
                if (ti == 13) {
                    float v;
                    std::memcpy(&v, &a[o + 3], 4);
                    r = {v, a[o + 7]};
                } else if (ti == 9 || ti == 11) {
                    r = {double(int16_t(a[o + 3] | a[o + 4] << 8)), a[o + 5]};
                } else {
                    r = {double(a[o + 3] & 0x7F), uint8_t(a[o + 3] & 0x80)};
                }
                out[ioa] = r;
            }
        }
        return out;
    }
};

// While cascaded quality is reported, the points of a device whose link is
// down, or that has not been interrogated since its link came up, are read as
// invalid in their last states; the device's interrogation makes them valid
// again with its values. While it is not, nothing changes. The stored states
// and values never carry the mark, and no event is recorded for it.
TEST_F(Quality, InterrogationMarksThePointsOfADeviceNotCurrentAsInvalid)
{
    enum Phase { NEVER, CURRENT, LOST, BACK_UP, REFRESHED };
    struct Case {
        const char* name;
        int qds;       // cascaded quality reported (bTT_QDS)
        Phase phase;
        uint8_t iv;    // quality of every cascaded point
        int sp, dp;    // single and double point read
        double value;  // measured value read
    };
    const Case cases[] = {
        {"quality reported, link up, never interrogated", 1, NEVER, 0x80, 0, 0, 0.0},
        {"quality reported, interrogated", 1, CURRENT, 0x00, 1, 2, 3.0},
        {"quality reported, link lost", 1, LOST, 0x80, 1, 2, 3.0},
        {"quality reported, link back, not yet interrogated", 1, BACK_UP, 0x80, 1, 2, 3.0},
        {"quality reported, interrogated again", 1, REFRESHED, 0x00, 0, 1, 5.0},
        {"quality not reported, link up, never interrogated", 0, NEVER, 0x00, 0, 0, 0.0},
        {"quality not reported, interrogated", 0, CURRENT, 0x00, 1, 2, 3.0},
        {"quality not reported, link lost", 0, LOST, 0x00, 1, 2, 3.0},
        {"quality not reported, link back, not yet interrogated", 0, BACK_UP, 0x00, 1, 2, 3.0},
        {"quality not reported, interrogated again", 0, REFRESHED, 0x00, 0, 1, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(static_cast<void*>(g_sw[0].di), 0, 3);
        for (int k = 0; k < 3; ++k) g_sw[0].ac_in[k] = 0;
        g_sw_pub.ac_in[0] = 0;
        pRunSet.load()->bTT_QDS = c.qds;
        start_engines();
        if (HasFatalFailure()) return;
        // Link up on every device; the interrogation is asked for but not answered.
        serve101(6);
        connect104();
        if (HasFatalFailure()) return;
        ASSERT_EQ(s101->tlnk.bLinkOK, 1);
        if (c.phase >= CURRENT) {
            interrogated101(true, 3.0f);
            interrogated104(true, 3.0f);
            answered_mb(2, true, 3);
        }
        if (c.phase >= LOST) {
            const uint16_t events = uint16_t(g_soe_queue.head);
            silent101();
            lost104();
            silent_mb();
            if (HasFatalFailure()) return;
            EXPECT_EQ(uint16_t(g_soe_queue.head), events) << "no event for a lost link";
            // The stored states and values stay as the devices sent them.
            for (int no = 1; no <= 3; ++no) EXPECT_EQ(sw_di_get(1, no), 2) << no;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(g_sw[0].ac_in[k], int64_t(3) << 16) << k;
                EXPECT_EQ(g_sw[0].link_qds[k], 0) << k;
            }
        }
        if (c.phase >= BACK_UP) {
            serve101(6);
            connect104();
            if (HasFatalFailure()) return;
            answered_mb(1, true, 3);   // one of the slave's two polls
        }
        if (c.phase >= REFRESHED) {
            interrogated101(false, 5.0f);
            interrogated104(false, 5.0f);
            answered_mb(2, false, 5);
        }
        // Single points and short floats, then double points and scaled values.
        tRunPara.bDPI = 0;
        tRunPara.bYcBDH = 0;
        auto a = interrogation();
        tRunPara.bDPI = 1;
        tRunPara.bYcBDH = 1;
        auto b = interrogation();
        tRunPara.bDPI = 0;
        tRunPara.bYcBDH = 0;
        for (int cp : {0x0001, 0x0002, 0x0003}) {
            SCOPED_TRACE(cp);
            ASSERT_TRUE(a.count(cp) && b.count(cp));
            EXPECT_EQ(a[cp].value, c.sp);
            EXPECT_EQ(a[cp].q, c.iv);
            EXPECT_EQ(b[cp].value, c.dp);
            EXPECT_EQ(b[cp].q, c.iv);
        }
        for (int cp : {0x4001, 0x4002, 0x4003, 0x4004}) {
            SCOPED_TRACE(cp);
            ASSERT_TRUE(a.count(cp) && b.count(cp));
            EXPECT_EQ(a[cp].value, c.value);
            EXPECT_EQ(b[cp].value, c.value);
            EXPECT_EQ(a[cp].q, c.iv);
            EXPECT_EQ(b[cp].q, c.iv);
        }
        // The terminal's own points are never marked.
        EXPECT_EQ(a[0x0004].value, 1);
        EXPECT_EQ(a[0x0004].q, 0);
        EXPECT_EQ(a[0x4005].value, 7.0);
        EXPECT_EQ(a[0x4005].q, 0);
    }
}

}  // namespace
