// Tests of the running settings: conversions into TSET, fallbacks to defaults,
// the check copy and the copy switch under a concurrent reader.
#include "run_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "set_store.h"

namespace {

uint8_t g_mem[0x40000];
int mem_read(uint32_t off, void* buf, uint32_t len)
{
    if (uint64_t(off) + len > sizeof g_mem) return -1;
    memcpy(buf, g_mem + off, len);
    return 0;
}
int mem_write(uint32_t off, const void* buf, uint32_t len)
{
    if (uint64_t(off) + len > sizeof g_mem) return -1;
    memcpy(g_mem + off, buf, len);
    return 0;
}
uint16_t crc16(const uint8_t* p, int n, uint16_t init)
{
    uint16_t c = init;
    for (int i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return c;
}
uint16_t arc(const uint8_t* p, int n) { return crc16(p, n, 0); }
uint16_t modbus(const uint8_t* p, int n) { return crc16(p, n, 0xFFFF); }
const SET_STORE_IO kIo = {mem_read, mem_write, arc, modbus};

int g_err[64];
uint16_t g_freq_flag = 0xFFFF;
uint32_t g_kI_q8 = 256;

class RunSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(g_mem, 0xFF, sizeof g_mem);
        set_store_use_io(&kIo);
        memset(g_err, 0, sizeof g_err);
        g_kI_q8 = 256;
        g_runset_hooks = {};
        g_runset_hooks.m2_factor_k = [](int) { return g_kI_q8; };
        g_runset_hooks.error = [](int id, int raised) { g_err[id] = raised; };
        g_runset_hooks.write_freq_tr = [](uint16_t flag) { g_freq_flag = flag; return 1; };
        GetDefPara(cst, CST_SET_NUM, tCstSetTable);
        GetDefPara(pub, PUB_SET_NUM, tPubSetTable);
        GetDefPara(line, SW_SET_NUM, tSwSetTable);
    }
    void TearDown() override
    {
        set_store_use_io(nullptr);
        g_runset_hooks = {};
    }
    void store_all()
    {
        ASSERT_EQ(SavePara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable), 1);
        ASSERT_EQ(SavePara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable), 1);
        const uint32_t sec = uint32_t(pub[1]);
        ASSERT_EQ(SavePara(line, SET_E2P_SW_SET + sec * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable), 1);
    }
    const TSET& run() { return *pRunSet.load(); }
    float cst[CST_SET_NUM], pub[PUB_SET_NUM], line[SW_SET_NUM];
};

TEST_F(RunSet, ConversionsOfRepresentativeSettings)
{
    g_kI_q8 = 512;                // kI = kI0 = 2.0
    line[17] = 5.0f;              // overcurrent I: 5 A -> (2*5)^2 = 100
    line[18] = 0.15f;             // 0.15 s -> 240 ticks
    line[2] = 1;                  // trips
    line[21] = 1.5f;              // zero sequence I: (2*1.5)^2 = 9
    line[22] = 2.0f;              // 3200 ticks
    line[27] = 0;                 // post-acceleration 0 -> takes overcurrent I
    line[109] = line[110] = line[111] = line[114] = 0;   // close onto fault at least 16 ticks
    line[32] = 3.0f;              // first reclose 4800 ticks
    line[13] = 0;                 // second reclose off
    line[70] = 51.0f;             // 51 Hz in Q16
    line[31] = 15.0f;             // inrush 15 %: (0.15*256)^2 rounded
    pub[8] = 100.0f;              // PT1 100 V
    pub[12] = 110.0f;             // over-voltage 110 V, kU = 1
    pub[13] = 600.0f;
    pub[19] = 20.0f;              // DC alarm 20 V in Q16
    cst[4] = 5.0f;                // group reset 8000 ticks
    cst[16] = 1;                  // frequency tracking on
    store_all();
    ASSERT_EQ(MakeRunSet(1), 1);
    const TSET& s = run();
    const TSETSW& w = s.tSwSet[3];
    EXPECT_EQ(w.toc[0].dI, 100u);
    EXPECT_EQ(w.toc[0].dI_fh, 96u);
    EXPECT_EQ(w.toc[0].dT, 240u);
    EXPECT_EQ(w.toc[0].bTz, 1);
    EXPECT_EQ(w.toc[0].bGj, 0);
    EXPECT_EQ(w.toc[3].dI, 9u);
    EXPECT_EQ(w.toc[3].dT, 3200u);
    EXPECT_EQ(w.toc[5].dI, 100u);
    EXPECT_EQ(w.toc[7].dT, 16u);
    EXPECT_EQ(w.toc[8].dT, 16u);
    EXPECT_EQ(w.toc[9].dT, 16u);
    EXPECT_EQ(w.dT_chz[0], 4800u);
    EXPECT_EQ(w.dT_chz_ok, 24000u);
    EXPECT_EQ(w.dT_chz_cd, 24000u);
    EXPECT_EQ(w.d_chz_times, 1u);
    EXPECT_EQ(w.dU_jl_ghz, 51u * 65536u);
    EXPECT_EQ(w.dU_jl_ghz_fh, 51u * 65536u - 0x51E);
    EXPECT_EQ(w.d_bh_xbcoe, uint32_t(38.4 * 38.4 + 0.5));
    EXPECT_EQ(w.dU_chz_wy, 1600u);               // (100 V * 0.4)^2
    EXPECT_EQ(w.dRVS_MAX_T, 15998400u);
    EXPECT_EQ(s.tVolSet[0].dUVol, 12100u);
    EXPECT_EQ(s.tVolSet[0].dUVol_fh, 11616u);
    EXPECT_EQ(s.tVolSet[0].dTVol, 960000u);
    EXPECT_EQ(s.tVolSet[3].dUVol_fh, uint32_t(8100ull * 104 / 100));
    EXPECT_EQ(s.tVolSet[12].dUVol, 20u * 65536u);
    EXPECT_EQ(s.dT_ZZFG, 8000u);
    EXPECT_EQ(s.pt_rate, 10.0f);
    EXPECT_EQ(s.dVOL50V_SQR, 2500u);
    EXPECT_EQ(s.bTT_BH_YB, 1);
    EXPECT_EQ(g_freq_flag, 0x55);
    EXPECT_EQ(bRunSetModify.load(), 1);
    EXPECT_EQ(CheckRunSet(), 1);
}

TEST_F(RunSet, SaturatedAndSecondReclose)
{
    line[17] = 100.0f;
    line[13] = 1;
    cst[7] = 180.0f;
    g_kI_q8 = 256 * 700;          // 700 * 100 >= 65536
    store_all();
    MakeRunSet(0);
    EXPECT_EQ(run().tSwSet[0].toc[0].dI, 0xFFFF0000u);
    EXPECT_EQ(run().tSwSet[0].dT_chz_cd, 288000u);
    EXPECT_EQ(run().tSwSet[0].d_chz_times, 2u);
    EXPECT_EQ(GetSetSQR(65536.0f, 1.0f), 0xFFFF0000u);
    EXPECT_EQ(GetSetSQR(3.0f, 2.0f), 36u);
}

TEST_F(RunSet, InvalidInternalBlockFallsBackAloneAndRaisesError26)
{
    pub[1] = 2;                   // running section 2
    line[18] = 1.0f;
    store_all();
    float bad[CST_SET_NUM];
    memcpy(bad, cst, sizeof bad);
    bad[4] = std::nanf("");
    ASSERT_EQ(SaveEppData(SET_E2P_CST_SET, bad, sizeof bad), 1);
    MakeRunSet(0);
    EXPECT_EQ(g_err[26], 1);
    EXPECT_EQ(g_err[27], 0);
    EXPECT_EQ(g_err[25], 0);
    EXPECT_EQ(run().dT_ZZFG, 8000u) << "internal default 5 s";
    EXPECT_EQ(run().section, 2);
    EXPECT_EQ(m_runsection, 2);
    EXPECT_EQ(run().tSwSet[0].toc[0].dT, 1600u) << "line settings still from storage";
}

TEST_F(RunSet, EmptyStoreRunsOnDefaultsWithAllThreeErrors)
{
    MakeRunSet(1);
    EXPECT_EQ(g_err[25], 1);
    EXPECT_EQ(g_err[26], 1);
    EXPECT_EQ(g_err[27], 1);
    EXPECT_EQ(run().tSwSet[0].toc[0].dT, 99u * 1600u) << "line default 99 s";
}

TEST_F(RunSet, TwoBuildsAlternateAndTheCheckCopyFollows)
{
    store_all();
    MakeRunSet(1);
    const TSET* first = pRunSet.load();
    MakeRunSet(0);
    EXPECT_NE(pRunSet.load(), first);
    EXPECT_EQ(CheckRunSet(), 1);
    MakeRunSet(0);
    EXPECT_EQ(pRunSet.load(), first);
    EXPECT_EQ(CheckRunSet(), 1);
    // One flipped bit in the running copy or in its check copy is found.
    TSET* p = pRunSet.load();
    reinterpret_cast<uint8_t*>(p)[1234] ^= 0x10;
    EXPECT_EQ(CheckRunSet(), 0);
    reinterpret_cast<uint8_t*>(p)[1234] ^= 0x10;
    EXPECT_EQ(CheckRunSet(), 1);
    tBakSet[p == &tRunSet[1]][TSET_SIZE - 1] ^= 0x01;
    EXPECT_EQ(CheckRunSet(), 0);
    tBakSet[p == &tRunSet[1]][TSET_SIZE - 1] ^= 0x01;
}

// A reader on another thread holds the running copy for a while and checks it
// against its own check copy while builds follow each other: it never sees a copy
// being rewritten.
TEST_F(RunSet, ConcurrentReaderNeverSeesACopyBeingRebuilt)
{
    store_all();
    MakeRunSet(1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const TSET* p = runset_acquire();
            const int i = p == &tRunSet[1];
            const uint8_t* a = reinterpret_cast<const uint8_t*>(p);
            for (int k = 0; k < TSET_SIZE; k += 97)
                if (uint8_t(a[k] ^ tBakSet[i][k]) != 0xFF) bad.fetch_add(1);
            const uint32_t t0 = p->tSwSet[0].toc[0].dT;
            std::this_thread::yield();
            if (p->tSwSet[0].toc[0].dT != t0) bad.fetch_add(1);
            runset_release(p);
            reads.fetch_add(1);
        }
    });
    for (int n = 0; n < 200; ++n) {
        line[18] = float(n % 50);
        ASSERT_EQ(SavePara(line, SET_E2P_SW_SET, SW_SET_NUM, tSwSetTable), 1);
        MakeRunSet(0);
    }
    while (reads.load() < 50) std::this_thread::yield();
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(CheckRunSet(), 1);
}

TEST_F(RunSet, MeasuredValuesOfTheSettings)
{
    static std::vector<std::pair<int, int64_t>> seen;
    seen.clear();
    g_runset_hooks.sw_ac_set = [](int sw, int k, int64_t v) {
        if (sw == 1) seen.push_back({k, v});
    };
    line[7] = 0;      // alarm mode is shown as 2
    line[17] = 2.5f;
    store_all();
    MakeRunSet(0);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0], (std::pair<int, int64_t>{21, int64_t(2.5 * 65536)}));
    EXPECT_EQ(seen[6], (std::pair<int, int64_t>{27, int64_t(2 * 65536)}));
}

}  // namespace
