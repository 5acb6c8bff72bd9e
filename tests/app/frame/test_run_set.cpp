// Tests of the running settings: conversions into TSET, fallbacks to defaults,
// the check copy and the copy switch under a concurrent reader.
#include "run_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "hmi_pending.h"
#include "protect_pending.h"
#include "rcd_pending.h"
#include "rt_err.h"
#include "set_store.h"
#include "sw_obj.h"
#include "test_root.h"
#include "vurn_shm_app.h"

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

// Every current channel's factor (Q8) in the phasor code's factor table.
void set_kI_q8(uint32_t k)
{
    for (int ch = 16; ch < UI_CHN_NUM; ++ch) g_ui[ch].m2_factor_k = k;
}
int err(int id) { return rt_err_test(uint32_t(id)) ? 1 : 0; }

class RunSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(g_mem, 0xFF, sizeof g_mem);
        set_store_use_io(&kIo);
        for (int id : {25, 26, 27}) rt_err_clr(uint32_t(id), 0);
        set_kI_q8(256);
        // The co-processor region as a file of the device's size; its write
        // window starts behind the 8-byte half header.
        mkdir((root.dir() + "/dev").c_str(), 0755);
        ASSERT_TRUE(test_write_file(root.path(SHMEM_DEV_PATH), std::string(SHMEM_MIN_LEN, '\0')));
        ASSERT_EQ(shm_init(), 0);
        GetDefPara(cst, CST_SET_NUM, tCstSetTable);
        GetDefPara(pub, PUB_SET_NUM, tPubSetTable);
        GetDefPara(line, SW_SET_NUM, tSwSetTable);
    }
    void TearDown() override
    {
        set_store_use_io(nullptr);
        set_kI_q8(256);
        for (int id : {25, 26, 27}) rt_err_clr(uint32_t(id), 0);
    }
    // The frequency-tracking packet as the co-processor finds it in the region file:
    // A, B, enable flag, CRC.
    std::vector<uint16_t> freq_tr_packet()
    {
        std::string b;
        test_read_file(root.path(SHMEM_DEV_PATH), &b);
        std::vector<uint16_t> w;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t o = SHMEM_HEAD_LEN + SHM_W_FREQ_TR + 2 * i;
            w.push_back(uint16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8));
        }
        return w;
    }
    TestRoot root;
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
    set_kI_q8(512);               // kI = kI0 = 2.0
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
    const std::vector<uint16_t> tr = freq_tr_packet();
    EXPECT_EQ(tr[2], 0x55) << "tracking on";
    EXPECT_EQ(tr[0], tr[1]) << "sequence and copy word agree";
    EXPECT_NE(tr[0], 0) << "a packet was written";
    EXPECT_EQ(bRunSetModify.load(), 1);
    EXPECT_EQ(CheckRunSet(), 1);
}

TEST_F(RunSet, SaturatedAndSecondReclose)
{
    line[17] = 100.0f;
    line[13] = 1;
    cst[7] = 180.0f;
    set_kI_q8(256 * 700);         // 700 * 100 >= 65536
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
    EXPECT_EQ(err(26), 1);
    EXPECT_EQ(err(27), 0);
    EXPECT_EQ(err(25), 0);
    EXPECT_EQ(run().dT_ZZFG, 8000u) << "internal default 5 s";
    EXPECT_EQ(run().section, 2);
    EXPECT_EQ(m_runsection, 2);
    EXPECT_EQ(run().tSwSet[0].toc[0].dT, 1600u) << "line settings still from storage";
}

TEST_F(RunSet, EmptyStoreRunsOnDefaultsWithAllThreeErrors)
{
    MakeRunSet(1);
    EXPECT_EQ(err(25), 1);
    EXPECT_EQ(err(26), 1);
    EXPECT_EQ(err(27), 1);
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
    for (auto& v : g_sw[1].ac_in) v = -1;
    line[7] = 0;      // alarm mode is shown as 2
    line[17] = 2.5f;
    line[18] = 0.25f;
    store_all();
    MakeRunSet(0);
    // Rows 17, 18, 19, 20, 21, 22, 7, 32, 34, 101, 102, 75 into values 21..32, Q16.
    static const int rows[12] = {17, 18, 19, 20, 21, 22, 7, 32, 34, 101, 102, 75};
    for (int k = 0; k < 12; ++k) {
        const double v = rows[k] == 7 ? 2.0 : double(line[rows[k]]);
        EXPECT_EQ(g_sw[1].ac_in[21 + k], int64_t(v * 65536.0)) << "row " << rows[k];
    }
    EXPECT_EQ(g_sw[1].ac_in[21], int64_t(2.5 * 65536));
    EXPECT_EQ(g_sw[1].ac_in[20], -1) << "values outside 21..32 untouched";
    EXPECT_EQ(g_sw[1].ac_in[33], -1);
}

}  // namespace

namespace {

// After the switch: frequency tracking to the co-processor, the history store
// re-initialised only when its setting or form changed (else only the file
// names chosen), the panel type, and both CSV exports rewritten.
TEST_F(RunSet, AfterTheSwitchHistoryPanelExportsAndFrequencyTracking)
{
    struct Step {
        const char* name;
        float history, form, keys;
        int reinit;         // 1: hf_init + init_hs_file ran (names left alone)
        int names_msg;      // file-name choice when not re-initialised
        int lcd_type;
    };
    const Step steps[] = {
        {"start", 0, 0, 0, -1, -1, 0},                  // first row only settles the running copy
        {"unchanged, msg form", 0, 0, 1, 0, 1, 160},
        {"form changes to xml", 0, 1, 1, 1, -1, 160},
        {"unchanged, xml form", 0, 1, 0, 0, 0, 0},
        {"history switched on", 1, 1, 0, 1, -1, 0},
        {"history on, unchanged", 1, 1, 0, 0, 0, 0},
    };
    cst[16] = 0;   // frequency tracking off
    for (const Step& st : steps) {
        cst[65] = st.history;
        cst[66] = st.form;
        cst[76] = st.keys;
        store_all();
        histrory_file_set = 0;
        b_hisfile_format = 0;
        g_his_file_msg_pending = -1;
        g_tScreen.lcd_type = -1;
        test_write_file(root.path("/tmp/setdata_file.csv"), "");
        test_write_file(root.path("/tmp/typeDefine.csv"), "");
        ASSERT_EQ(MakeRunSet(0), 1) << st.name;
        if (st.reinit < 0) continue;
        EXPECT_EQ(g_his_file_msg_pending, st.reinit ? -1 : st.names_msg) << st.name;
        EXPECT_EQ(histrory_file_set, 0) << st.name << ": cleared by the re-initialisation or never set";
        EXPECT_EQ(g_tScreen.lcd_type, st.lcd_type) << st.name;
        std::string sheet, lists;
        ASSERT_TRUE(test_read_file(root.path("/tmp/setdata_file.csv"), &sheet));
        ASSERT_TRUE(test_read_file(root.path("/tmp/typeDefine.csv"), &lists));
        EXPECT_EQ(sheet.rfind("附录 定值表\r\n", 0), 0u) << st.name;
        EXPECT_EQ(lists.rfind("List序号,0,1,", 0), 0u) << st.name;
        EXPECT_EQ(freq_tr_packet()[2], 0) << "tracking off";
    }
}

}  // namespace
