// The sampling pass driven by the stepped co-processor: counts, rings, sync,
// 5 ms flag, ring wrap, damaged index packets, hand-over to the digital inputs
// and the sudden-change check, windows.
#include "adc_priv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../../sim/api/e907sim_core.h"
#include "brd_chan_priv.h"
#include "dido_priv.h"
#include "equ.h"
#include "rt_crc.h"
#include "rt_stat.h"
#include "protect.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "test_root.h"

namespace {

int g_qd_calls = 0;
unsigned long g_first_qd_count = 0;
int hook_qd()
{
    if (g_qd_calls++ == 0) g_first_qd_count = g_adc_dots_count.load();
    return 0;
}

struct Sampling : ::testing::Test {
    TestRoot root;
    e907::Sim sim;
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.open_region(&err)) << err;
        ASSERT_EQ(shm_init(), 0);
        g_equ_adc_inv_num = 0;
        ASSERT_EQ(adc_init(), 0);
        dTCounter.store(0);
        g_qd_calls = 0;
        g_first_qd_count = 0;
        g_adc_tbl_qd = hook_qd;
        g_sw_init = 1;
        rt_stat_reset(&g_stat_di_poll);
    }
    void TearDown() override
    {
        g_adc_tbl_qd = protect_tbl_qd;
        g_sw_init = 0;
        g_equ_adc_inv_num = 0;
        adc_exit();
    }
    void start(const std::string& scenario)
    {
        std::string err;
        ASSERT_TRUE(sim.load(scenario, &err)) << err;
        sim.start(1700000000LL * 1000000000LL);
        ASSERT_EQ(adc_isr(0), 0);   // fixes the read index
    }
    // `n` raw samples in passes of `per_pass`; counts the 5 ms flags the pass raised.
    int run(int n, int per_pass)
    {
        int flags = 0;
        for (int done = 0; done < n; done += per_pass) {
            sim.step(std::min(per_pass, n - done));
            EXPECT_EQ(adc_isr(0), 0);
            if (prt_flag.exchange(0)) ++flags;
        }
        return flags;
    }
};

TEST_F(Sampling, OneSecondGives1600DecimatedSamplesAndTicks)
{
    start("chan 0 amp 1000\n");
    const uint32_t t0 = dTCounter.load();
    uint64_t other0[RT_STAT_OTHER_NUM];
    for (int i = 0; i < RT_STAT_OTHER_NUM; ++i) other0[i] = g_stat_other[i].cnt.load();
    int flags = run(6400, 4);   // one decimated sample per pass, so every flag is seen
    EXPECT_EQ(g_adc_dots_data_count.load(), 6400u);
    EXPECT_EQ(g_adc_dots_count.load(), 1600u);
    EXPECT_EQ(dTCounter.load() - t0, 1600u);
    EXPECT_EQ(flags, 200) << "prt_flag every 8 ticks";
    EXPECT_EQ(g_stat_di_poll.cnt.load(), 6400u) << "one debouncer pass per raw sample";
    for (int i = 0; i < RT_STAT_OTHER_NUM; ++i)
        EXPECT_EQ(g_stat_other[i].cnt.load(), other0[i]) << "row " << i << " belongs to the main loop's activities";
}

TEST_F(Sampling, PrtFlagCountsOnTheTickCounter)
{
    dTCounter.store(5);   // the tick counter, not the ring count, decides
    start("");
    sim.step(8);   // two decimated samples: ticks 6 and 7
    adc_isr(0);
    EXPECT_EQ(prt_flag.load(), 0);
    sim.step(4);   // tick 8
    adc_isr(0);
    EXPECT_EQ(prt_flag.load(), 1);
}

TEST_F(Sampling, SyncAndSuddenChangeCheckFromThe258thDecimatedSample)
{
    start("");
    EXPECT_EQ(g_adc_sync.load(), -257);
    run(257 * 4, 4);
    EXPECT_EQ(g_adc_sync.load(), 0);
    EXPECT_EQ(g_qd_calls, 0);
    run(4, 4);
    EXPECT_EQ(g_adc_sync.load(), 1);
    EXPECT_EQ(g_qd_calls, 1);
    EXPECT_EQ(g_first_qd_count, 258u);
    run(400, 7);
    EXPECT_EQ(g_adc_sync.load(), 1) << "stays 1";
    EXPECT_EQ(g_qd_calls, 101);
}

TEST_F(Sampling, NoSuddenChangeCheckBeforeTheSwitchObjectsExist)
{
    g_sw_init = 0;
    start("");
    run(300 * 4, 6);
    EXPECT_EQ(g_adc_sync.load(), 1);
    EXPECT_EQ(g_qd_calls, 0);
}

TEST_F(Sampling, RingsHoldTheWaveformWithReversedInputsNegated)
{
    g_equ_adc_inv[0] = 3;
    g_equ_adc_inv_num = 1;
    start("chan 0 amp 1000 phase 30\nchan 3 amp 2000 harm 5 100 0\nchan 14 dc 1297.91\n");
    run(1024, 7);
    // Expected values from the same formula the co-processor plays.
    auto expect = [](double amp, double ph, int n, double h5) {
        double th = 2 * M_PI * 50.0 * n / 6400.0;
        return static_cast<int16_t>(std::lround(amp * std::cos(th + ph * M_PI / 180) + h5 * std::cos(5 * th)));
    };
    for (int d = 0; d < 1024; ++d) {
        ASSERT_EQ(g_adc_dots_rec[d][0], expect(1000, 30, d, 0)) << d;
        ASSERT_EQ(g_adc_dots_rec[d][3], expect(2000, 0, d, 100)) << "raw ring unchanged " << d;
        if (d % 4 == 0) {
            int c = d / 4;
            ASSERT_EQ(g_adc_dots[0][c % 256], expect(1000, 30, d, 0)) << d;
            ASSERT_EQ(g_adc_dots[3][c % 256], -expect(2000, 0, d, 100)) << "decimated negated " << d;
        }
    }
    EXPECT_EQ(g_adc_dots[0][300], 0x5555) << "slots 256.. are never written";
    EXPECT_EQ(ts_adc_dots[1].tv_nsec, 4 * 156250) << "time of raw sample 4";
    EXPECT_NEAR(dc_get(0), 10.0, 0.01);
    EXPECT_EQ(dc_get(1), 0.0f) << "no second DC record";
    EXPECT_EQ(dc_get(-1), 0.0f);
}

TEST_F(Sampling, FirstPassSkipsOldEntriesAndWrapLosesNothing)
{
    sim.write_sample_at(2330);
    std::string err;
    ASSERT_TRUE(sim.load("chan 1 amp 3000 freq 49\n", &err));
    sim.start(0);
    sim.step(5);   // written before the first pass: skipped
    ASSERT_EQ(adc_isr(0), 0);
    EXPECT_EQ(g_adc_dots_data_count.load(), 0u);
    EXPECT_EQ(adc_rp.load(), 2335u);
    sim.step(10);   // 2335 .. 2339, 0 .. 4
    ASSERT_EQ(adc_isr(0), 0);
    EXPECT_EQ(adc_rp.load(), 5u);
    ASSERT_EQ(g_adc_dots_data_count.load(), 10u);
    for (int d = 0; d < 10; ++d) {
        int n = 5 + d;
        double th = 2 * M_PI * 49.0 * n / 6400.0;
        EXPECT_EQ(g_adc_dots_rec[d][1], static_cast<int16_t>(std::lround(3000 * std::cos(th)))) << d;
    }
    run(3 * 2340, 7);
    EXPECT_EQ(g_adc_dots_data_count.load(), 10u + 3 * 2340);
}

TEST_F(Sampling, DamagedIndexPacketIsRetriedThenIgnored)
{
    start("");
    run(40, 4);
    const unsigned long d0 = g_adc_dots_data_count.load();
    const uint32_t rp0 = adc_rp.load();
    struct Case { const char* name; e907::Fault f; };
    const Case cases[] = {{"torn", e907::FAULT_TORN}, {"bad crc", e907::FAULT_BADCRC}};
    for (const auto& c : cases) {
        sim.inject(e907::PK_INDEX, c.f, 1);
        sim.step(6);
        EXPECT_EQ(adc_isr(0), -1) << c.name;
        EXPECT_EQ(g_adc_dots_data_count.load(), d0) << c.name << ": nothing drained";
        EXPECT_EQ(adc_rp.load(), rp0) << c.name;
        sim.step(0);   // the next good index
    }
    sim.step(2);
    ASSERT_EQ(adc_isr(0), 0);
    EXPECT_EQ(g_adc_dots_data_count.load(), d0 + 14) << "everything written meanwhile is drained";
}

TEST_F(Sampling, VersionIsReadAndPrintedOnce)
{
    std::string err;
    ASSERT_TRUE(sim.load("version 213 0xBEEF 2024-05-01 12:00\n", &err));
    sim.inject(e907::PK_VERSION, e907::FAULT_BADCRC, 1);
    sim.start(0);
    ::testing::internal::CaptureStdout();
    adc_isr(0);
    EXPECT_EQ(g_e907_version_ok.load(), 0) << "a damaged version packet is not stored";
    sim.step(640);   // the co-processor rewrites its version packet
    for (int i = 0; i < 5; ++i) {
        adc_isr(0);
        sim.step(640);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "\xC2\xE3\xBA\xCB\xB0\xE6\xB1\xBE\xBA\xC5: ver=v2.13,2024-05-01 12:00,crc=BEEF\r\n";
    size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "printed exactly once";
    const uint16_t ver = g_e907_version.ver, vcrc = g_e907_version.v_crc;
    EXPECT_EQ(ver, 213);
    EXPECT_EQ(vcrc, 0xBEEF);
}

TEST_F(Sampling, DigitalInputWordsReachTheInputsAndTheFirstSampleSetsTheImage)
{
    // No input is configured, so only the first-sample image writes g_di: a
    // later change of the words leaves it as the first sample set it.
    g_brd_type_kz = 0;   // raw bit n is logical bit n
    g_di[1].inv[0] = 0;
    g_di[1].value[0] = 0xDEAD0000u;
    start("di 0 on\ndi 5 on\nat 0.01 di 5 off\n");
    EXPECT_EQ(g_di[1].value[0].load(), 0xDEAD0000u) << "no sample yet";
    run(32, 4);
    EXPECT_EQ(g_yx_buf[0].load(), ~0x21u) << "active low";
    EXPECT_EQ(g_di[1].value[0].load(), 0x21u) << "image from the first sample";
    run(64, 4);
    EXPECT_EQ(g_yx_buf[0].load(), ~0x01u);
    EXPECT_EQ(g_di[1].value[0].load(), 0x21u) << "the image is taken once";
    EXPECT_EQ(g_stat_di_poll.cnt.load(), 96u);
}

TEST_F(Sampling, FourierWindowAddressing)
{
    for (int i = 0; i < 256; ++i) g_adc_dots[2][i] = static_cast<int16_t>(i);
    struct Case { int index; int first; };
    const Case cases[] = {{33, 0}, {32, 0}, {34, 2}, {255, 222}, {5, 228}, {0, 224}, {31, 254}};
    for (const auto& c : cases) {
        const int16_t* w = adc_fourier_address(2, c.index);
        ASSERT_NE(w, nullptr);
        for (int k = 0; k < 32; ++k) ASSERT_EQ(w[k], (c.first + k) % 256) << c.index << " k=" << k;
    }
    EXPECT_EQ(adc_fourier_address(2, 40), &g_adc_dots[2][8]) << "inside the ring: no copy";
    EXPECT_EQ(adc_fourier_address(2, 5), sam_buf[2]) << "wrapped: the copy";
    EXPECT_EQ(adc_fourier_address(16, 40), nullptr);
}

TEST_F(Sampling, RangePacketSentAtInit)
{
    sim.step(0);
    EXPECT_EQ(sim.rfv_count, 1) << "adc_init writes the range packet";
    const uint32_t rc = sim.rfv.rc;   // a copy: the record is packed
    EXPECT_EQ(rc, adc_range_word(g_ac_slot_begin));
}

// The range word against hand-built values: two bits per converter input, even
// inputs in the low half-word, odd ones in the high; the DC input 14 is always
// range 2; scales 19 and above and unconfigured channels set nothing. The packet
// carries it at byte 4 of W 0x0040 + 64 * (converter mod 256), its CRC in bytes 10-11.
TEST_F(Sampling, RangeWordFollowsTheScaleTable)
{
    // Board type code 0: AC index i -> converter input.
    //   i:  0  1  2  3  4   5   6   7  8   9   10 11 12  13 14 15
    //  ch:  1  3  5  7  9  11  13   4  10  14  2  8  12  0  6  15
    const uint8_t scales[16] = {0, 1, 3, 19, 8, 6, 18, 7, 14, 20, 13, 12, 2, 5, 255, 10};
    struct Case { const char* name; int ac_num; uint32_t word; };
    const Case cases[] = {
        // ch1:2@16 ch3:1@18 ch5:3@20 ch7:- ch9:1@24 ch11:3@26 ch13:2@28 ch4:3@4 ch10:1@10
        // ch14:2@14 (DC, scale 20) ch2:2@2 ch8:1@8 ch12:2@12 ch0:2@0 ch6:- ch15:1@30
        {"all sixteen", 16, 0x6D36A53Au},
        {"first four", 4, 0x00360000u},
        {"none", 0, 0u},
    };
    equ_config_ac rows[16] = {};
    for (int i = 0; i < 16; ++i) {
        rows[i].slot = 1;
        rows[i].index = static_cast<uint8_t>(i);
        rows[i].type = 1;
        rows[i].scale = scales[i];
    }
    equ_config cfg{};
    cfg.ac_num = 16;
    const equ_config* saved_cfg = g_equ_config;
    const equ_config_ac* saved_ac = g_equ_config_ac;
    const int saved_kz = g_brd_type_kz;
    const uint8_t saved_num = g_board_info[1].ac_num;
    g_equ_config = &cfg;
    g_equ_config_ac = rows;
    g_brd_type_kz = 0;
    for (const auto& c : cases) {
        g_board_info[1].ac_num = static_cast<uint8_t>(c.ac_num);
        EXPECT_EQ(adc_range_word(1), c.word) << c.name;
    }
    g_board_info[1].ac_num = 16;
    struct Pk { int no; uint32_t addr; };
    const Pk pks[] = {{0, 0x0040}, {1, 0x0080}, {257, 0x0080}};
    for (const auto& k : pks) {
        adc_get_range_config(k.no, 1);
        const uint8_t* p = SHM_BASE_W.load() + k.addr;
        const uint32_t rc = static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24);
        EXPECT_EQ(rc, 0x6D36A53Au) << k.no;
        EXPECT_EQ(p[0] | p[1] << 8, p[2] | p[3] << 8) << k.no << ": A = B";
        EXPECT_EQ(static_cast<uint16_t>(p[10] | p[11] << 8), CrcStr(p + 4, 6)) << k.no;
    }
    g_equ_config = saved_cfg;
    g_equ_config_ac = saved_ac;
    g_brd_type_kz = saved_kz;
    g_board_info[1].ac_num = saved_num;
}

}  // namespace
