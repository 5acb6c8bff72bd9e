// The IEC 104 side of the parameter, area, file and update services on a
// manual clock: the standard file transfer of a recording (segments of 200,
// section checksums, the next section after AFQ 3, a repeat after AFQ 4,
// mismatching calls), the parameter types' refusals and paths, the engine's
// supervision (idle sections and reads, the preset time-out, the update
// restart) and what a new connection ends. Frames are taken from the
// instance's send queues as they are queued.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adc.h"
#include "console_capture.h"
#include "e2prom.h"
#include "hmi_menu_cfg.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_priv.h"
#include "iec_svc.h"
#include "iec_svc_priv.h"
#include "plat_clock.h"
#include "rt_crc.h"
#include "run_para.h"
#include "run_set.h"
#include "set_store.h"
#include "test_bytes.h"
#include "test_elf.h"
#include "test_root.h"
#include "upd_allow_fixture.h"
#include "watchdog.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t S = 1000000000;

int g_exit_status = -1;
std::vector<Bytes> g_out;   // APDUs the serial instance sent
int never_busy(uint8_t) { return 0; }
void capture(uint8_t, const uint8_t* apdu, uint16_t len) { g_out.push_back(Bytes(apdu + 6, apdu + len)); }
void on_exit_hook(int status) { g_exit_status = status; }

class Para104 : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    std::unique_ptr<IEC104_DEF> p{new IEC104_DEF()};
    std::string cfg, dat;
    IEC104_SERIAL_TX saved_tx{};

    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1700000000) * S, 100 * S);
        ASSERT_EQ(e2prom_init(), 0);
        saved_tx = g_iec104_serial_tx;
        g_iec104_serial_tx = {never_busy, capture};
        g_out.clear();
        tRunPara.w104K = 0;
        IEC104_Init_RS(p.get(), 3);
        p->state = IEC104_ST_STARTED;
        tRunPara.byAddr = 1;
        tRunPara.w104AckTime = 10;
        tRunPara.dSM2Time = 30;
        tRunPara.dYKTime = 1600 * 10;
        std::memset(tParaID, 0, sizeof tParaID);
        ParaIDNum = 0;
        SET_PARAID& r = tParaID[ParaIDNum++];
        r = {};
        r.parId = 0x5001;
        r.group_type = 0;
        r.setno = 17;
        MakeRunSet(0);
        TSET* s = pRunSet.load();
        s->bTT_EDIT_YB = 1;
        s->wEquTypeKRVA = 1;
        s->wEquTypeManager = 0;
        s->dYC_num = 50;
        for (int i = 0; i < 400; ++i) cfg.push_back(char(i * 3 + 1));
        for (int i = 0; i < 10; ++i) dat.push_back(char(i + 100));
        ASSERT_EQ(::mkdir(root.path("/app/COMTRADE").c_str(), 0755), 0);
        ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY01_0007_20261219_101500_000.cfg"), cfg));
        ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY01_0007_20261219_101500_000.dat"), dat));
        watchdog_set_exit_hook(on_exit_hook);
        g_exit_status = -1;
    }
    void TearDown() override
    {
        watchdog_set_exit_hook(nullptr);
        g_iec104_serial_tx = saved_tx;
        IEC104_Reset_File(p.get());
        e2prom_exit();
        plat_clock_manual_disable();
    }
    // The master's ASDU handed to the engine's dispatch.
    void ask(uint8_t ti, uint8_t vsq, uint8_t cot, const Bytes& after_ca)
    {
        Bytes a = {ti, vsq, cot, 0, 1, 0};
        a.insert(a.end(), after_ca.begin(), after_ca.end());
        p->arrRecvBuf[0] = 0x68;
        p->arrRecvBuf[1] = uint8_t(a.size() + 4);
        std::memset(p->arrRecvBuf + 2, 0, 4);
        std::memcpy(p->arrRecvBuf + 6, a.data(), a.size());
        IEC104_Asdu_App(p.get(), uint16_t(a.size()));
    }
    // ASDUs sent since the last call.
    std::vector<Bytes> sent()
    {
        std::vector<Bytes> out;
        out.swap(g_out);
        return out;
    }
    static Bytes file(uint16_t nof, uint8_t nos, uint8_t q) { return {0x0A, 0x68, 0, uint8_t(nof), uint8_t(nof >> 8), nos, q}; }
    void step(int n = 1)
    {
        for (int i = 0; i < n; ++i) IEC104_Supervise(p.get());
    }
    std::string log;
    const std::string& said() { return log += console.take(); }
    static int sum(const std::string& s)
    {
        int v = 0;
        for (char c : s) v += uint8_t(c);
        return v & 0xFF;
    }
};

TEST_F(Para104, RecordingTransferredSectionBySection)
{
    ask(122, 1, 5, {0x0A, 0x68, 0, 0, 0, 0, 0});
    std::vector<Bytes> f = sent();
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0][0], 126);
    const uint16_t nof = uint16_t(f[0][9] | f[0][10] << 8);
    EXPECT_EQ(f[0][1], 1);
    ask(122, 1, 13, file(nof, 0, 1));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][0], 120);
    EXPECT_EQ(f[0][11] | f[0][12] << 8 | f[0][13] << 16, 410);
    EXPECT_EQ(f[0][14], 0);
    // A section call before the section is prepared: cause 77, no data.
    ask(122, 1, 13, file(nof, 1, 6));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ((std::vector<int>{f[0][0], f[0][2], f[0][12]}), (std::vector<int>{125, 77, 0}));
    ask(122, 1, 13, file(nof, 0, 2));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ((std::vector<int>{f[0][0], f[0][11], f[0][12] | f[0][13] << 8, f[0][15]}),
              (std::vector<int>{121, 1, 400, 0}));
    ask(122, 1, 13, file(nof, 1, 6));
    step(5);
    f = sent();
    // 400 bytes: two segments of 200, then the section's last frame with its sum.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ((std::vector<int>{f[0][0], f[0][12], f[1][0], f[1][12]}), (std::vector<int>{125, 200, 125, 200}));
    EXPECT_EQ(std::string(f[0].begin() + 13, f[0].end()) + std::string(f[1].begin() + 13, f[1].end()), cfg);
    EXPECT_EQ((std::vector<int>{f[2][0], f[2][12], f[2][13]}), (std::vector<int>{123, 3, sum(cfg)}));
    // AFQ 4: the same section again; AFQ 3: the next one (the .dat).
    ask(124, 1, 13, file(nof, 1, 4));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ((std::vector<int>{f[0][0], f[0][11]}), (std::vector<int>{121, 1}));
    ask(122, 1, 13, file(nof, 1, 6));
    step(5);
    f = sent();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2][13], sum(cfg)) << "the repeated section's sum starts afresh";
    ask(124, 1, 13, file(nof, 1, 3));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ((std::vector<int>{f[0][0], f[0][11], f[0][12]}), (std::vector<int>{121, 2, 10}));
    ask(122, 1, 13, file(nof, 2, 6));
    step(3);
    f = sent();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(std::string(f[0].begin() + 13, f[0].end()), dat);
    EXPECT_EQ(f[1][13], sum(dat));
    ask(124, 1, 13, file(nof, 2, 3));
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ((std::vector<int>{f[0][0], f[0][12], f[0][13]}), (std::vector<int>{123, 1, (sum(cfg) + sum(dat)) & 0xFF}));
    // Other qualifiers and causes.
    ask(122, 1, 13, file(nof, 0, 9));
    f = sent();
    EXPECT_EQ(f.at(0)[12], 9 | 0x30);
    ask(122, 1, 6, file(nof, 0, 1));
    EXPECT_EQ(sent().at(0)[2], 109);
}

TEST_F(Para104, PreparedSectionsEndWhenIdle)
{
    ask(122, 1, 5, {0x0A, 0x68, 0, 0, 0, 0, 0});
    const uint16_t nof = uint16_t(sent().at(0)[9]);
    ask(122, 1, 13, file(nof, 0, 1));
    ask(122, 1, 13, file(nof, 0, 2));
    sent();
    ASSERT_EQ(p->tfile.bFiletransing, 1);
    plat_clock_manual_advance(49 * S);
    step();
    EXPECT_EQ(p->tfile.bFiletransing, 1);
    plat_clock_manual_advance(2 * S);
    step();
    EXPECT_EQ(p->tfile.bFiletransing, 0) << "5 x t1";
    EXPECT_EQ(p->tfile.pdat, nullptr);
}

// With the longest t1 the idle limits (5 x t1, 327675 s) lie far beyond what a
// 32-bit microsecond count can time: a prepared section, a read and a write left
// idle end after them, not before and not never.
TEST_F(Para104, IdleLimitsOfTheLongestT1)
{
    tRunPara.w104AckTime = 65535;
    ask(122, 1, 5, {0x0A, 0x68, 0, 0, 0, 0, 0});
    const uint16_t nof = uint16_t(sent().at(0)[9]);
    ask(122, 1, 13, file(nof, 0, 1));
    ask(122, 1, 13, file(nof, 0, 2));
    sent();
    ASSERT_EQ(p->tfile.bFiletransing, 1);
    const uint64_t now_us = uint64_t(plat_clock_monotonic_ns()) / 1000u;
    p->tf.pfilebuf = static_cast<uint8_t*>(std::malloc(220));
    p->tf.bdatTraned = 1;
    p->tf.us0_file_trans = now_us;
    p->tf.writebuf = static_cast<uint8_t*>(std::malloc(64));
    p->tf.bdatwriting = 1;
    p->tf.us0_file_write = now_us;
    for (int k = 0; k < 327; ++k) {   // 327000 s in passes of 1000 s
        plat_clock_manual_advance(1000 * S);
        step();
    }
    plat_clock_manual_advance(674 * S);
    step();
    EXPECT_EQ(p->tfile.bFiletransing, 1) << "327674 s";
    EXPECT_NE(p->tf.pfilebuf, nullptr) << "327674 s";
    EXPECT_EQ(p->tf.bdatwriting, 1) << "327674 s";
    plat_clock_manual_advance(2 * S);
    step();
    EXPECT_EQ(p->tfile.bFiletransing, 0) << "327676 s";
    EXPECT_EQ(p->tfile.pdat, nullptr);
    EXPECT_EQ(p->tf.pfilebuf, nullptr);
    EXPECT_EQ(p->tf.bdatTraned, 0);
    EXPECT_EQ(p->tf.bdatwriting, 0);
    EXPECT_EQ(p->tf.writebuf, nullptr);
}

// Every answer of the standard file transfer, byte for byte, along one session
// over a recording of two short sections: an unknown directory, a cause with no
// service, a file that is not there, a section that is refused or called before
// it is ready, both sections sent and acknowledged, a repeat, the confirmations
// and the qualifiers that have no service.
TEST_F(Para104, FileTransferAnswersKeepTheirBytes)
{
    // The fixture's recording gives way to one whose sections fit a frame each.
    ASSERT_EQ(std::remove(root.path("/app/COMTRADE/BAY01_0007_20261219_101500_000.cfg").c_str()), 0);
    ASSERT_EQ(std::remove(root.path("/app/COMTRADE/BAY01_0007_20261219_101500_000.dat").c_str()), 0);
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY01_0003_20240315_142501_250.cfg"), "cfg-section-12"));
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY01_0003_20240315_142501_250.dat"), "dat05"));
    struct Step {
        uint8_t ti, cot;
        uint32_t dir;
        uint16_t file;
        uint8_t sec, q;
        int steps;          // supervision passes after the request
        const char* want;   // the answers, " | " between frames
    };
    const Step steps[] = {
        {122, 5, 0x12345, 0, 0, 0, 0, "7E 00 05 00 01 00 45 23 01"},
        {124, 13, 0x12345, 3, 1, 3, 0, "7B 01 0D 00 01 00 00 00 00 00 00 01 01 00"},
        {122, 5, 0x0CEA, 0, 0, 0, 0, "7E 00 05 00 01 00 EA 0C 00"},
        {122, 5, 0x680A, 0, 0, 0, 0, "7E 01 05 00 01 00 0A 68 00 03 00 13 00 00 00 E8 03 19 0E 0F 03 18"},
        {122, 6, 0x680A, 3, 0, 1, 0, "7A 01 6D 00 01 00 0A 68 00 03 00 00 01"},
        {122, 13, 0x680A, 99, 0, 1, 0, "78 01 0D 00 01 00 0A 68 00 63 00 00 00 00 80"},
        {122, 13, 0x12345, 3, 0, 1, 0, "78 01 0D 00 01 00 45 23 01 03 00 00 00 00 80"},
        {122, 13, 0x680A, 3, 0, 1, 0, "78 01 0D 00 01 00 0A 68 00 03 00 13 00 00 00"},
        {122, 13, 0x680A, 3, 3, 2, 0, "79 01 0D 00 01 00 0A 68 00 03 00 03 00 00 00 80"},
        {122, 13, 0x680A, 3, 1, 6, 0, "7D 01 4D 00 01 00 0A 68 00 03 00 01 00"},
        {122, 13, 0x680A, 3, 0, 2, 0, "79 01 0D 00 01 00 0A 68 00 03 00 01 0E 00 00 00"},
        {122, 13, 0x680A, 3, 1, 6, 3,
         "7D 01 0D 00 01 00 0A 68 00 03 00 01 0E 63 66 67 2D 73 65 63 74 69 6F 6E 2D 31 32"
         " | 7B 01 0D 00 01 00 0A 68 00 03 00 01 03 E2"},
        {122, 13, 0x680A, 3, 1, 6, 1,
         "7D 01 0D 00 01 00 0A 68 00 03 00 01 00 | 7B 01 0D 00 01 00 0A 68 00 03 00 01 03 00"},
        {124, 13, 0x680A, 3, 1, 4, 0, "79 01 0D 00 01 00 0A 68 00 03 00 01 0E 00 00 00"},
        {122, 13, 0x680A, 3, 1, 6, 3,
         "7D 01 0D 00 01 00 0A 68 00 03 00 01 0E 63 66 67 2D 73 65 63 74 69 6F 6E 2D 31 32"
         " | 7B 01 0D 00 01 00 0A 68 00 03 00 01 03 E2"},
        {124, 13, 0x680A, 3, 1, 3, 0, "79 01 0D 00 01 00 0A 68 00 03 00 02 05 00 00 00"},
        {122, 13, 0x680A, 3, 2, 6, 3,
         "7D 01 0D 00 01 00 0A 68 00 03 00 02 05 64 61 74 30 35"
         " | 7B 01 0D 00 01 00 0A 68 00 03 00 02 03 9E"},
        {124, 13, 0x680A, 3, 2, 3, 0, "7B 01 0D 00 01 00 0A 68 00 03 00 02 01 80"},
        {124, 13, 0x680A, 3, 2, 1, 0, "7C 01 0D 00 01 00 0A 68 00 03 00 02 01"},
        {124, 6, 0x680A, 3, 2, 2, 0,
         "7C 01 6D 00 01 00 0A 68 00 03 00 02 02"
         " | 7C 01 06 00 01 00 0A 68 00 03 00 02 02"},
        {122, 13, 0x680A, 3, 0, 9, 0, "7A 01 0D 00 01 00 0A 68 00 03 00 00 39"},
        {122, 13, 0x680A, 3, 0, 0x10, 0, "7A 01 0D 00 01 00 0A 68 00 03 00 00 30"},
        {124, 13, 0x680A, 3, 0, 7, 0, ""},
    };
    for (const Step& s : steps) {
        const uint8_t d0 = uint8_t(s.dir), d1 = uint8_t(s.dir >> 8), d2 = uint8_t(s.dir >> 16);
        ask(s.ti, 1, s.cot, {d0, d1, d2, uint8_t(s.file), uint8_t(s.file >> 8), s.sec, s.q});
        step(s.steps);
        std::string got;
        for (const Bytes& f : sent()) got += (got.empty() ? "" : " | ") + hex(f);
        EXPECT_EQ(got, s.want) << int(s.ti) << " cot " << int(s.cot) << " q " << int(s.q);
    }
}

TEST_F(Para104, ParameterTypesRefusalsAndPaths)
{
    // Each preset and its solidify in a window of their own.
    auto window = [] { dTCounter.fetch_add(1600 * 11); };
    auto ti48 = [&](uint16_t a, float v, uint8_t qos, uint8_t cot = 6) {
        Bytes b = {uint8_t(a), uint8_t(a >> 8), 0, 0, 0, 0, 0, qos};
        std::memcpy(b.data() + 3, &v, 4);
        ask(48, 1, cot, b);
        std::vector<Bytes> f = sent();
        return f.empty() ? -1 : int(f.back()[2]);
    };
    window();
    EXPECT_EQ(ti48(0x5001, 10.0f, 0x80), 7);
    EXPECT_EQ(ti48(0x5001, 10.0f, 0x00), 7);
    window();
    EXPECT_EQ(ti48(0x4001, 10.0f, 0x80), 71) << "below the parameter addresses";
    EXPECT_EQ(ti48(0x4001, 10.0f, 0x00), 71);
    window();
    EXPECT_EQ(ti48(0x5001, 500.0f, 0x80), 71) << "out of range";
    EXPECT_EQ(ti48(0x5001, 500.0f, 0x00), 71) << "its preset frame was refused";
    EXPECT_NE(said().find("104预置报文出错"), std::string::npos);
    window();
    EXPECT_EQ(ti48(0x5001, 11.0f, 0x80), 7);
    pRunSet.load()->bTT_EDIT_YB = 0;
    EXPECT_EQ(ti48(0x5001, 11.0f, 0x00), 71) << "strap off";
    pRunSet.load()->bTT_EDIT_YB = 1;
    window();
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x80), 7);
    EXPECT_EQ(ti48(0x5001, 13.0f, 0x00), 71) << "differs from its preset frame";
    window();
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x80), 7);
    window();
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x00), 71) << "the window has passed";
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x80), 7);
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x80, 8), 9);
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x00), 71) << "cancelled";
    uint8_t v[4];
    ASSERT_EQ(readRunParId(1, 0x5001, v), 1);
    float now;
    std::memcpy(&now, v, 4);
    EXPECT_FLOAT_EQ(now, 10.0f) << "only the first solidify wrote";
    // Relayed parameters without a cascaded device, and no parameter path: no answer.
    pRunSet.load()->wEquTypeManager = 1;
    EXPECT_EQ(ti48(0x5001, 12.0f, 0x80), -1);
    EXPECT_EQ(p->lnk_par_send_flag, 0u);
    pRunSet.load()->wEquTypeManager = 0;
    pRunSet.load()->wEquTypeKRVA = 0;
    ask(102, 1, 6, {0x01, 0x50, 0, 0, 0, 0, 0});
    EXPECT_TRUE(sent().empty());
    pRunSet.load()->wEquTypeKRVA = 1;
    // Area switch with the strap off, a bad section of a read, an unknown file op.
    pRunSet.load()->bTT_EDIT_YB = 0;
    ask(200, 1, 6, {0, 0, 0, 1, 0});
    EXPECT_EQ(sent().at(0)[2], 71);
    ask(202, 1, 6, {5, 0, 0x01, 0x50, 0});
    EXPECT_EQ(sent().at(0)[2], 47);
    ask(210, 1, 6, {0, 0, 0, 2, 4});
    EXPECT_EQ(sent().at(0)[2], 47);
    ask(203, 0, 8, {0, 0, 0x40});
    EXPECT_EQ(sent().at(0)[2], 9);
}

TEST_F(Para104, AnAreaSwitchThatIsNotStoredIsRefused)
{
    ask(201, 1, 6, {0, 0, 0});
    const std::vector<Bytes> f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].size(), 15u);
    const int running = f[0][9];
    e2prom_exit();   // nothing can be stored
    ask(200, 1, 6, {0, 0, 0, uint8_t(running == 1 ? 2 : 1), 0});
    EXPECT_EQ(sent().at(0)[2], 71);
    EXPECT_EQ(m_runsection, running);
    ASSERT_EQ(e2prom_init(), 0);
    // The area number is kept in the public block: a switch needs it readable.
    float pub[PUB_SET_NUM];
    GetDefPara(pub, PUB_SET_NUM, tPubSetTable);
    pub[1] = float(running);
    ASSERT_TRUE(SavePara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable));
    ask(200, 1, 6, {0, 0, 0, uint8_t(running == 1 ? 2 : 1), 0});
    EXPECT_EQ(sent().at(0)[2], 7);
    ask(200, 1, 6, {0, 0, 0, uint8_t(running), 0});
    EXPECT_EQ(sent().at(0)[2], 7);
}

TEST_F(Para104, AnAreaSwitchOverAnUnreadablePublicBlockIsRefused)
{
    ask(201, 1, 6, {0, 0, 0});
    const int running = sent().at(0)[9];
    float pub[PUB_SET_NUM];
    GetDefPara(pub, PUB_SET_NUM, tPubSetTable);
    ASSERT_TRUE(SavePara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable));
    // Both copies of the public block damaged: the defaults must not replace it.
    const uint8_t junk[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    ASSERT_EQ(e2prom_write(SET_E2P_PUB_SET, junk, sizeof junk), 0);
    ASSERT_EQ(e2prom_write(SET_E2P_PUB_SET - SET_E2P_SHADOW_DELTA, junk, sizeof junk), 0);
    uint8_t before[PUB_SET_NUM * 4 + 10], after[PUB_SET_NUM * 4 + 10];
    ASSERT_EQ(e2prom_read(SET_E2P_PUB_SET, before, sizeof before), 0);
    ask(200, 1, 6, {0, 0, 0, uint8_t(running == 1 ? 2 : 1), 0});
    EXPECT_EQ(sent().at(0)[2], 71);
    EXPECT_EQ(m_runsection, running);
    ASSERT_EQ(e2prom_read(SET_E2P_PUB_SET, after, sizeof after), 0);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

TEST_F(Para104, PresetsAndTheUpdateRestartAreSupervised)
{
    ask(203, 1, 6, {0, 0, 0x80, 0x01, 0x50, 0, 38, 4, 0, 0, 0x20, 0x41});
    ASSERT_EQ(sent().at(0)[2], 7);
    ASSERT_EQ(p->tr.bpreset, 1);
    plat_clock_manual_advance(31 * S);
    step();
    EXPECT_EQ(p->tr.bpreset, 0);
    EXPECT_EQ(p->tr.di[0], 0);
    EXPECT_NE(said().find("104预置参数超时清除"), std::string::npos);

    p->tf.bUpdateReset = 1;
    p->tf.us0_updatereset = IEC104_Now();
    plat_clock_manual_advance(S);
    step();
    EXPECT_EQ(g_exit_status, -1);
    plat_clock_manual_advance(S + S / 10);
    step();
    EXPECT_EQ(g_exit_status, -1) << "the notice first";
    EXPECT_NE(said().find("104远程升级，装置复位"), std::string::npos);
    step();
    EXPECT_EQ(g_exit_status, WDT_RESTART_EXIT_STATUS);
}

TEST_F(Para104, AnInstalledUpdateRestartsAlsoAfterTheMasterLeft)
{
    p->tf.bUpdateReset = 1;
    p->tf.us0_updatereset = IEC104_Now();
    IEC104_Reset(p.get());
    ASSERT_EQ(p->state, IEC104_ST_RESET);
    EXPECT_EQ(p->tf.bUpdateReset, 1) << "a link reset keeps the pending restart";
    plat_clock_manual_advance(2 * S + S / 10);
    IEC104_App(p.get());
    EXPECT_EQ(g_exit_status, -1);
    IEC104_App(p.get());
    EXPECT_EQ(g_exit_status, WDT_RESTART_EXIT_STATUS);
}

// A program of this machine as the content checks take one: the head and the
// program-header table of the running test program (no section headers), then
// its checksum, high byte first.
// A small program of this machine with its trailer (high byte first).
std::string machine_program() { return test_elf_with_crc(test_elf_program(std::string(300, 'p')), true); }

// The program written with type 210 replaces a symbolic link or a second name
// of another file planted at its staged name "/tmp/plenwick" instead of
// writing through it, and the finish (type 211) installs it; a link put in the
// staged file's place after the write is not taken: the finish is refused and
// the installed program stays. The file the link names keeps its bytes.
TEST_F(Para104, TheStagedProgramNeverWritesThroughNorTakesALinkAtItsName)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    pRunSet.load()->bTT_ESAM = 0;
    const std::string prog = machine_program();
    ASSERT_GT(prog.size(), 64u);
    const std::string outside = root.path("/outside.bin"), staged = root.path("/tmp/plenwick");
    const std::string installed = root.path("/app/plenwick");
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto cat = [](Bytes a, const Bytes& b) { return a.insert(a.end(), b.begin(), b.end()), a; };
    auto stage = [&](const std::string& bytes) {
        ask(211, 1, 6, {0, 0, 0, 0x80});
        EXPECT_EQ(sent().at(0)[2], 7);
        Bytes act{0, 0, 0, 2, 7, 8, 'p', 'l', 'e', 'n', 'w', 'i', 'c', 'k'};
        ask(210, 1, 6, cat(cat(act, le32(1)), le32(uint32_t(bytes.size()))));
        EXPECT_EQ(sent().at(0)[11], 0) << "write accepted";
        for (size_t off = 0; off < bytes.size(); off += 200) {
            const std::string part = bytes.substr(off, 200);
            Bytes seg = cat(cat(Bytes{0, 0, 0, 2, 9}, le32(1)), le32(uint32_t(off)));
            seg.push_back(off + part.size() < bytes.size() ? 1 : 0);
            seg.insert(seg.end(), part.begin(), part.end());
            seg.push_back(uint8_t(sum(part)));
            ask(210, 1, 5, seg);
        }
        const std::vector<Bytes> r = sent();
        EXPECT_EQ(r.size(), 1u);
        EXPECT_EQ(r.empty() || r.back().size() < 20 ? -1 : r.back()[19], 0) << "written";
    };
    auto finish = [&] {
        ask(211, 1, 6, {0, 0, 0, 0x00});
        const std::vector<Bytes> r = sent();
        return r.empty() ? -1 : int(r.back()[2]);
    };
    struct Case {
        const char* name;
        int (*plant)(const char*, const char*);
        bool after_the_write;
    } cases[] = {
        {"a symbolic link before the write", ::symlink, false},
        {"a hard link before the write", ::link, false},
        {"a symbolic link after the write", ::symlink, true},
        {"a hard link after the write", ::link, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test_write_file(installed, "old program")) << c.name;
        ::unlink((installed + "_1").c_str());
        // After the write the file behind the link holds the very bytes written,
        // so only its being a link can tell it from the staged file.
        const std::string theirs = c.after_the_write ? prog : std::string("not the terminal's");
        ASSERT_TRUE(test_write_file(outside, theirs));
        ::unlink(staged.c_str());
        if (!c.after_the_write) {
            ASSERT_EQ(c.plant(outside.c_str(), staged.c_str()), 0) << c.name;
        }
        stage(prog);
        if (c.after_the_write) {
            ASSERT_EQ(::unlink(staged.c_str()), 0) << c.name;
            ASSERT_EQ(c.plant(outside.c_str(), staged.c_str()), 0) << c.name;
        }
        const int cot = finish();
        std::string kept, now;
        ASSERT_TRUE(test_read_file(outside, &kept));
        EXPECT_TRUE(kept == theirs) << c.name << ": written through the staged name";
        ASSERT_TRUE(test_read_file(installed, &now));
        struct stat st {};
        ASSERT_EQ(::lstat(installed.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_nlink, 1u) << c.name;
        if (c.after_the_write) {
            EXPECT_EQ(cot, 7 | 0x40) << c.name;
            EXPECT_EQ(now, "old program") << c.name;
        } else {
            EXPECT_EQ(cot, 7) << c.name;
            EXPECT_TRUE(now == prog) << c.name << ": " << now.size() << " bytes installed";
        }
        p->tf.bUpdateReset = 0;
    }
}

TEST_F(Para104, ANewConnectionEndsWhatTheLastOneHeld)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    ask(211, 1, 6, {0, 0, 0, 0x80});
    ASSERT_EQ(sent().at(0)[2], 7);
    ask(210, 1, 6, {0, 0, 0, 2, 7, 8, 'p', 'l', 'e', 'n', 'w', 'i', 'c', 'k', 1, 0, 0, 0, 10, 0, 0, 0});
    ASSERT_EQ(sent().at(0)[11], 0);
    ASSERT_EQ(p->tf.bdatwriting, 1);
    ask(203, 1, 6, {0, 0, 0x80, 0x01, 0x50, 0, 38, 4, 0, 0, 0x20, 0x41});
    sent();
    ask(122, 1, 5, {0x0A, 0x68, 0, 0, 0, 0, 0});
    const uint16_t nof = uint16_t(sent().at(0)[9]);
    ask(122, 1, 13, file(nof, 0, 1));
    ask(122, 1, 13, file(nof, 0, 2));
    sent();
    ASSERT_EQ(p->tfile.bFiletransing, 1);
    IEC104_Reset_File(p.get());
    EXPECT_EQ(p->tf.bdatwriting, 0);
    EXPECT_EQ(p->tf.writebuf, nullptr);
    EXPECT_EQ(p->tr.bpreset, 0);
    EXPECT_EQ(p->tfile.bFiletransing, 0);
    EXPECT_EQ(iec_update_owner(p.get(), 1), 0);
}

}  // namespace
