// Tests of the running settings: conversions into TSET, fallbacks to defaults,
// the check copy and the copy switch under a concurrent reader.
#include "run_set_priv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "hmi_set.h"
#include "hs_app.h"
#include "hs_file.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "rcd.h"
#include "rt_err.h"
#include "set_store.h"
#include "sw_obj.h"
#include "test_root.h"
#include "vurn_shm_app.h"
#include "thread_guard.h"

namespace {

// Backing memory for the settings store, reached through the callbacks below. It is global, so
// blocks saved by one test would still be there in the next; SetUp refills it before each test.
uint8_t g_mem[0x40000];
int mem_read(uint32_t off, void* buf, uint32_t len)
{
    // The sum is formed in 64 bits because a 32-bit off + len could wrap to a small number and
    // pass the bounds check. A range ending exactly at the last byte is accepted; anything longer
    // copies nothing and returns -1.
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
// Bitwise CRC over the reflected polynomial 0xA001, low bit first, with no final XOR. The start
// value is a parameter because the two variants below differ in nothing else.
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
// The initialisers are positional, so the read and write callbacks must stay ahead of the two
// checksums. The table has static lifetime because set_store_use_io is handed its address and the
// store works through it for the whole test.
const SET_STORE_IO kIo = {mem_read, mem_write, arc, modbus};

// Every current channel's factor (Q8) in the phasor code's factor table.
void set_kI_q8(uint32_t k)
{
    // Starts at 16, so the sixteen station channels below keep their factors. In Q8 a value of 256
    // means 1.0 and 512 means 2.0. A new factor reaches the running copy only through the next
    // MakeRunSet.
    for (int ch = 16; ch < UI_CHN_NUM; ++ch) g_ui[ch].m2_factor_k = k;
}
// Reduces the flag to 0 or 1, so that tests can compare it with 1 and add several flags together.
int err(int id) { return rt_err_test(uint32_t(id)) ? 1 : 0; }

// Common fixture. A test edits rows in cst, pub and line, writes them with store_all, builds with
// MakeRunSet and reads the result through run(). Skipping store_all leaves the edits in the
// arrays, where the build does not see them.
class RunSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With every byte at 0xFF no block passes as valid settings, which is the state the
        // empty-store test relies on when it expects all three errors.
        memset(g_mem, 0xFF, sizeof g_mem);
        set_store_use_io(&kIo);
        // The error flags outlive a single test, so they are cleared here and again in TearDown;
        // otherwise a fallback provoked by one test would show up as an error in the next.
        for (int id : {25, 26, 27}) rt_err_clr(uint32_t(id), 0);
        set_kI_q8(256);
        // The co-processor region as a file of the device's size; its write
        // window starts behind the 8-byte half header.
        mkdir((root.dir() + "/dev").c_str(), 0755);
        // The file has to exist before shm_init opens the region. Its zero bytes matter too: a
        // non-zero sequence word read back later can only come from a packet written during the
        // test.
        ASSERT_TRUE(test_write_file(root.path(SHMEM_DEV_PATH), std::string(SHMEM_MIN_LEN, '\0')));
        ASSERT_EQ(shm_init(), 0);
        // Fills the three arrays with table defaults in memory only. Rows a test does not touch
        // therefore go into the store with their default values once store_all runs.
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
            // Word i lies behind the region header and the packet's offset in the write window,
            // two bytes per word. Index 2 of the result is thus the enable flag and index 3 the
            // CRC.
            const uint32_t o = SHMEM_HEAD_LEN + SHM_W_FREQ_TR + 2 * i;
            // Low byte first. Each char goes through uint8_t because a signed char of 0x80 or more
            // would otherwise extend its sign and set all the upper bits of the word.
            w.push_back(uint16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8));
        }
        return w;
    }
    // Root directory for the files of a test: path() places the co-processor region and the /tmp
    // exports under it.
    TestRoot root;
    void store_all()
    {
        ASSERT_EQ(SavePara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable), 1);
        ASSERT_EQ(SavePara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable), 1);
        // The line settings exist once per section, and the build reads the section named by
        // pub[1]. With pub[1] = 2 the block goes two steps behind SET_E2P_SW_SET. A test that
        // changes the section must therefore do so before calling store_all.
        const uint32_t sec = uint32_t(pub[1]);
        ASSERT_EQ(SavePara(line, SET_E2P_SW_SET + sec * SET_E2P_SW_SET_STEP, SW_SET_NUM, tSwSetTable), 1);
    }
    // Loads the pointer on every call, since each build switches to the other copy. A reference
    // kept across builds first shows the old settings and, after a second build, a buffer that has
    // been refilled.
    const TSET& run() { return *pRunSet.load(); }
    // Settings in their own units (amperes, volts, seconds, switches as 0 or 1), indexed by the
    // row number of the matching table.
    float cst[CST_SET_NUM], pub[PUB_SET_NUM], line[SW_SET_NUM];
};

// Times become ticks at 1600 per second, so 0.15 s gives 240. Current and voltage thresholds are
// scaled by the channel factor and squared, while frequency, angle and DC voltage stay linear in
// Q16.
TEST_F(RunSet, ConversionsOfRepresentativeSettings)
{
    set_kI_q8(512);               // kI = kI0 = 2.0
    line[17] = 5.0f;              // overcurrent I: 5 A -> (2*5)^2 = 100
    line[18] = 0.15f;             // 0.15 s -> 240 ticks
    line[2] = 1;                  // trips
    line[21] = 1.5f;              // zero sequence I: (2*1.5)^2 = 9
    line[22] = 2.0f;              // 3200 ticks
    line[27] = 0;                 // post-acceleration 0 -> takes overcurrent I
    // The delay of each close-onto-fault stage is the sum of row 114 and its own row. With all
    // four at zero the sum is 0 and the build raises it to the floor of 16 ticks, or 10 ms.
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
    // Any switch would do here: set_kI_q8 gave all of them the same factors, and one block of line
    // settings feeds every switch.
    const TSETSW& w = s.tSwSet[3];
    EXPECT_EQ(w.toc[0].dI, 100u);
    // Drop-out value at 96 percent of the pick-up value, taken on the squared number: 100 * 96 /
    // 100 = 96. An over-threshold stage resets below its pick-up value, which keeps it from
    // chattering at the limit.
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
    // 24000 ticks are 15 s. The confirmation and charge times agree here while the second reclose
    // is off; the next test shows the charge time that applies when it is on.
    EXPECT_EQ(w.dT_chz_ok, 24000u);
    EXPECT_EQ(w.dT_chz_cd, 24000u);
    EXPECT_EQ(w.d_chz_times, 1u);
    EXPECT_EQ(w.dU_jl_ghz, 51u * 65536u);
    // The return value is 0x51E = 1310 counts lower, about 0.02 Hz in Q16. Frequency uses this
    // fixed distance in place of a percentage.
    EXPECT_EQ(w.dU_jl_ghz_fh, 51u * 65536u - 0x51E);
    EXPECT_EQ(w.d_bh_xbcoe, uint32_t(38.4 * 38.4 + 0.5));
    EXPECT_EQ(w.dU_chz_wy, 1600u);               // (100 V * 0.4)^2
    // 9999 s at 1600 ticks per second.
    EXPECT_EQ(w.dRVS_MAX_T, 15998400u);
    EXPECT_EQ(s.tVolSet[0].dUVol, 12100u);
    EXPECT_EQ(s.tVolSet[0].dUVol_fh, 11616u);
    EXPECT_EQ(s.tVolSet[0].dTVol, 960000u);
    // An under-voltage block returns above its threshold, hence 104 percent: 90 V squared is 8100,
    // and 8100 * 104 / 100 = 8424. The 90 V come from the table default, as this test leaves the
    // row alone.
    EXPECT_EQ(s.tVolSet[3].dUVol_fh, uint32_t(8100ull * 104 / 100));
    EXPECT_EQ(s.tVolSet[12].dUVol, 20u * 65536u);
    EXPECT_EQ(s.dT_ZZFG, 8000u);
    EXPECT_EQ(s.pt_rate, 10.0f);
    // Half of the 100 V PT1 setting, squared: 50 * 50.
    EXPECT_EQ(s.dVOL50V_SQR, 2500u);
    EXPECT_EQ(s.bTT_BH_YB, 1);
    const std::vector<uint16_t> tr = freq_tr_packet();
    EXPECT_EQ(tr[2], 0x55) << "tracking on";
    EXPECT_EQ(tr[0], tr[1]) << "sequence and copy word agree";
    EXPECT_NE(tr[0], 0) << "a packet was written";
    EXPECT_EQ(bRunSetModify.load(), 1);
    EXPECT_EQ(CheckRunSet(), 1);
}

// Checks the upper limit of the squared thresholds. With factor 700 and 100 A the product is
// 70000, whose square of 4.9e9 does not fit into 32 bits, so the result is held at 0xFFFF0000
// instead of wrapping to a low and over-sensitive threshold.
TEST_F(RunSet, SaturatedAndSecondReclose)
{
    line[17] = 100.0f;
    line[13] = 1;
    cst[7] = 180.0f;
    set_kI_q8(256 * 700);         // 700 * 100 >= 65536
    store_all();
    MakeRunSet(0);
    EXPECT_EQ(run().tSwSet[0].toc[0].dI, 0xFFFF0000u);
    // With the second reclose on, the charge time comes from cst[7]: 180 s * 1600 = 288000 ticks.
    EXPECT_EQ(run().tSwSet[0].dT_chz_cd, 288000u);
    EXPECT_EQ(run().tSwSet[0].d_chz_times, 2u);
    // The limit itself already saturates: 65536 squared is 2^32, one more than a uint32_t can
    // hold. The line after it shows the ordinary path, (3 * 2)^2 = 36.
    EXPECT_EQ(GetSetSQR(65536.0f, 1.0f), 0xFFFF0000u);
    EXPECT_EQ(GetSetSQR(3.0f, 2.0f), 36u);
}

// The three blocks are validated separately, so one bad block costs only its own values. Section 2
// and the 1 s delay both differ from what a complete fallback would give, which makes them proof
// that the other two blocks were still read.
TEST_F(RunSet, InvalidInternalBlockFallsBackAloneAndRaisesError26)
{
    pub[1] = 2;                   // running section 2
    line[18] = 1.0f;
    store_all();
    float bad[CST_SET_NUM];
    memcpy(bad, cst, sizeof bad);
    // One NaN row is enough to have the whole internal block rejected.
    bad[4] = std::nanf("");
    // Written with SaveEppData, which gets bytes and a length but no settings table, so the block
    // is stored complete and it is the row value that the build has to refuse.
    ASSERT_EQ(SaveEppData(SET_E2P_CST_SET, bad, sizeof bad), 1);
    MakeRunSet(0);
    EXPECT_EQ(err(26), 1);
    EXPECT_EQ(err(27), 0);
    EXPECT_EQ(err(25), 0);
    EXPECT_EQ(run().dT_ZZFG, 8000u) << "internal default 5 s";
    EXPECT_EQ(run().section, 2);
    EXPECT_EQ(m_runsection, 2);
    // 1.0 s gives 1600 ticks. The default of this row is 99 s, so a fallback of the line block
    // would show as 158400.
    EXPECT_EQ(run().tSwSet[0].toc[0].dT, 1600u) << "line settings still from storage";
}

// Nothing is stored beforehand, so the build finds only the 0xFF fill. It still has to publish a
// usable copy, made up of defaults, and raise one error for each block.
TEST_F(RunSet, EmptyStoreRunsOnDefaultsWithAllThreeErrors)
{
    MakeRunSet(1);
    EXPECT_EQ(err(25), 1);
    EXPECT_EQ(err(26), 1);
    EXPECT_EQ(err(27), 1);
    EXPECT_EQ(run().tSwSet[0].toc[0].dT, 99u * 1600u) << "line default 99 s";
}

// MakeRunSet fills the copy that is not running and then switches the pointer, so the addresses go
// first, second, first. CheckRunSet must pass after each switch, which shows that the check copy
// belonging to the new running copy was renewed as well.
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
    // XOR with the same mask a second time restores the byte, so the later checks start from an
    // intact copy.
    reinterpret_cast<uint8_t*>(p)[1234] ^= 0x10;
    EXPECT_EQ(CheckRunSet(), 0);
    reinterpret_cast<uint8_t*>(p)[1234] ^= 0x10;
    EXPECT_EQ(CheckRunSet(), 1);
    // The comparison yields 0 or 1 and picks the check copy that belongs to p. Flipping a bit in
    // the last byte proves that the check runs up to the end of the structure.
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
    // One build before the thread starts, so that the reader finds a consistent pair of running
    // copy and check copy on its first pass.
    MakeRunSet(1);
    std::atomic<bool> stop{false};
    // The reader only counts, and the test judges the totals after the join. Waiting for 50 reads
    // keeps the test from passing emptily when all builds finish before the reader has been
    // scheduled.
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Everything between acquire and release relies on the copy staying unchanged. Each
            // acquire needs its release with the same pointer, and p must not be used afterwards.
            const TSET* p = runset_acquire();
            const int i = p == &tRunSet[1];
            const uint8_t* a = reinterpret_cast<const uint8_t*>(p);
            // The check copy holds the complement of each byte, so a matching pair XORs to 0xFF,
            // for example 0x3C with 0xC3. Sampling every 97th byte keeps a pass short, so that
            // many passes overlap with builds.
            for (int k = 0; k < TSET_SIZE; k += 97)
                if (uint8_t(a[k] ^ tBakSet[i][k]) != 0xFF) bad.fetch_add(1);
            // Reads one field twice with a yield in between, giving the building thread a chance
            // to run while the copy is held. A rewrite in that gap would show as a changed delay.
            const uint32_t t0 = p->tSwSet[0].toc[0].dT;
            std::this_thread::yield();
            if (p->tSwSet[0].toc[0].dT != t0) bad.fetch_add(1);
            runset_release(p);
            reads.fetch_add(1);
        }
    });
    // Declared after the thread, so it is destroyed first. If an ASSERT in the loop leaves the
    // test early, the guard stops and joins the reader; destroying a std::thread that is still
    // joinable would terminate the process.
    JoinGuard join_reader(reader, [&] { stop.store(true); });
    for (int n = 0; n < 200; ++n) {
        // The delay runs from 0 to 49 s and starts over, so it differs both from the previous
        // build and from the one before that, which used the same buffer. Rewriting a held copy
        // would therefore alter the field the reader watches.
        line[18] = float(n % 50);
        ASSERT_EQ(SavePara(line, SET_E2P_SW_SET, SW_SET_NUM, tSwSetTable), 1);
        MakeRunSet(0);
    }
    while (reads.load() < 50) std::this_thread::yield();
    stop.store(true);
    // The join comes before the totals are judged, so no pass is still adding to them.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(CheckRunSet(), 1);
}

// A build also publishes selected line settings as measured values of the switch, in Q16, so 2.5 A
// appears as 163840. The -1 fill makes a slot that was not written, or one written outside the
// range, recognisable.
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
        // Row 7 is the one exception to a plain copy: its setting of 0 appears as 2. The other
        // rows go through double, which holds the float setting and its product with 65536
        // exactly.
        const double v = rows[k] == 7 ? 2.0 : double(line[rows[k]]);
        EXPECT_EQ(g_sw[1].ac_in[21 + k], int64_t(v * 65536.0)) << "row " << rows[k];
    }
    // Repeats one value with written-out numbers, independent of the row list that the loop uses
    // for both sides.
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
    // One build per row. The first three numbers are stored into cst[65], cst[66] and cst[76]; the
    // remaining ones are the expected effects, with -1 for those that are not judged.
    struct Step {
        const char* name;
        float history, form, keys;
        int reinit;         // 1: hf_init + init_hs_file ran
        int names_msg;      // file names chosen: 1 the msg names, 0 the xml names
        int lcd_type;
    };
    // The order of the rows matters, because each build is compared with the settings left running
    // by the row before. Row three changes only the form (0 to 1) and row four of the list keeps
    // it, so the first must re-initialise and the second must not. An inserted row changes what
    // its successor tests.
    const Step steps[] = {
        {"start", 0, 0, 0, -1, -1, 0},                  // first row only settles the running copy
        {"unchanged, msg form", 0, 0, 1, 0, 1, 160},
        {"form changes to xml", 0, 1, 1, 1, 0, 160},
        {"unchanged, xml form", 0, 1, 0, 0, 0, 0},
        {"history switched on", 1, 1, 0, 1, 0, 0},
        {"history on, unchanged", 1, 1, 0, 0, 0, 0},
    };
    cst[16] = 0;   // frequency tracking off
    for (const Step& st : steps) {
        cst[65] = st.history;
        cst[66] = st.form;
        cst[76] = st.keys;
        store_all();
        // From here to the two empty files, every observed result is set to something the checks
        // can tell apart from a fresh one. Without this, file names, panel type or exports left by
        // the previous row could satisfy the checks although the current build did nothing.
        histrory_file_set = 0;
        b_hisfile_format = 0;
        p_his_file[HS_KIND_SOE] = nullptr;
        hs_file_init_flag = 0;
        // -1 is not among the expected panel types 0 and 160, so it shows whether the build
        // assigned the value at all.
        g_tScreen.lcd_type = -1;
        test_write_file(root.path("/tmp/setdata_file.csv"), "");
        test_write_file(root.path("/tmp/typeDefine.csv"), "");
        ASSERT_EQ(MakeRunSet(0), 1) << st.name;
        // The first build may or may not re-initialise, depending on what earlier tests left
        // running, so only its success is checked.
        if (st.reinit < 0) continue;
        ASSERT_NE(p_his_file[HS_KIND_SOE], nullptr) << st.name;
        EXPECT_STREQ(p_his_file[HS_KIND_SOE], st.names_msg ? "soe.msg" : "soe.xml") << st.name;
        EXPECT_EQ(hs_file_init_flag.load(), st.reinit) << st.name;
        EXPECT_EQ(histrory_file_set, 0) << st.name << ": cleared by the re-initialisation or never set";
        EXPECT_EQ(g_tScreen.lcd_type, st.lcd_type) << st.name;
        std::string sheet, lists;
        ASSERT_TRUE(test_read_file(root.path("/tmp/setdata_file.csv"), &sheet));
        ASSERT_TRUE(test_read_file(root.path("/tmp/typeDefine.csv"), &lists));
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // file was emptied before the build, so finding the heading proves that it was written
        // again.
        EXPECT_EQ(sheet.rfind("附录 定值表\r\n", 0), 0u) << st.name;
        EXPECT_EQ(lists.rfind("List序号,0,1,", 0), 0u) << st.name;
        EXPECT_EQ(freq_tr_packet()[2], 0) << "tracking off";
    }
}

}  // namespace

namespace {

// Every setting row that feeds the running copy set to its own value, every
// channel factor distinct, and each field compared with its hand-computed value,
// so that a wrong row, factor, rounding or drop-out ratio shows as one named field.
class RunSetFields : public RunSet {
protected:
    // The base SetUp has to run first: it installs the store and loads defaults and unit factors,
    // which the lines below then override. The build at the end comes after all factors and rows,
    // so the tests of this class only read.
    void SetUp() override
    {
        RunSet::SetUp();
        // Voltage factors (Q8): Uab1 1.25, Ubc1 0.75, Uca1 1.75, U01 1.5, Uab2 0.5,
        // Ubc2 2.25, Uca2 2.5, U02 3.0; the rest 1.0.
        // Every station channel measured, so each converts with its own factor.
        for (int c = 0; c < 16; ++c) g_ui[c].m2_factor_k = 256, g_ui[c].chn_index = c;
        // Q8 value divided by 256: 320 is 1.25. Channels 3 to 6 carry the first voltage group and
        // 11 to 14 the second, the zero-sequence voltage being last in each.
        g_ui[3].m2_factor_k = 320;
        g_ui[4].m2_factor_k = 192;
        g_ui[5].m2_factor_k = 448;
        g_ui[6].m2_factor_k = 384;
        g_ui[11].m2_factor_k = 128;
        g_ui[12].m2_factor_k = 576;
        g_ui[13].m2_factor_k = 640;
        g_ui[14].m2_factor_k = 768;
        // Switch 0: kI 2.0, kI0 0.75; switch 1: kI0 1000; switch 5: kI 3.0, kI0 1.25.
        g_ui[16].m2_factor_k = 512;
        g_ui[19].m2_factor_k = 192;
        // Current channels start at 16 with eight per switch, kI at offset 0 and kI0 at offset 3.
        // Switch 1 thus has its kI0 in channel 27, and 256000 / 256 gives the factor 1000.
        g_ui[19 + 8].m2_factor_k = 256000;
        g_ui[16 + 40].m2_factor_k = 768;
        g_ui[19 + 40].m2_factor_k = 320;

        // A section other than 0 also checks that the build looks for the line block at the offset
        // store_all used, three steps on.
        pub[1] = 3;          // running section 3
        pub[2] = 600.7f;     // CT and PT ratios: integer parts
        pub[3] = 5;
        pub[4] = 100.9f;
        pub[5] = 1;
        pub[6] = 1200;
        pub[7] = 1;
        pub[8] = 100;        // PT1
        pub[9] = 220;        // PT2
        pub[17] = 57.7f;
        pub[11] = 1;         // over-voltage on, 110 V, 9999.9 s
        pub[12] = 110;
        // The nearest float is 9999.900390625, which times 1600 is 15999840.625 and rounds to
        // 15999841. That is why the expected tick counts end in 1 and not in 0.
        pub[13] = 9999.9f;
        pub[14] = 0;         // under-voltage off, 60 V, 2.5 s
        pub[15] = 60;
        pub[16] = 2.5f;
        pub[18] = 1;         // DC 1 alarm on, 20.5 V, 3 s
        pub[19] = 20.5f;
        pub[20] = 3;
        pub[21] = 0;         // DC 2 alarm off, 18.25 V, 4 s
        pub[22] = 18.25f;
        pub[23] = 4;
        // Three states in one setting: 2 sets the trip flag, 1 the alarm flag, 0 neither. The
        // first two inputs cover both active states and the loop switches off the other six.
        pub[25] = 2;         // non-electrical 1 trips, 2 alarms, the rest off
        pub[26] = 1;
        for (int n = 2; n < 8; ++n) pub[25 + n] = 0;
        pub[33] = 0.5f;
        pub[34] = 1.25f;

        cst[1] = 1.5f;
        cst[2] = 1.25f;      // sudden-change threshold, linear
        cst[3] = 1.5f;       // no-current threshold, squared
        cst[4] = 0.5f;
        cst[5] = 0.15f;
        cst[6] = 2.0f;
        cst[7] = 20.0f;      // second-reclose charge time
        cst[8] = 2.5f;       // reclose confirmation time
        cst[11] = 30.0f;
        cst[12] = 80.0f;
        cst[14] = 0.5f;

        // Pairs of row number and value. Rows left out, such as 16 or 35, keep their table
        // default. A changed value must be carried into the hand-computed numbers of the tests
        // below.
        const std::pair<int, float> rows[] = {
            {1, 2},      {2, 1},     {3, 0},      {4, 1},      {5, 0},      {6, 1},     {7, 1},
            {8, 0},      {9, 1},     {10, 1},     {11, 0},     {12, 0},     {13, 1},    {14, 0},
            {15, 1},     {17, 5},    {18, 0.25f}, {19, 3},     {20, 0.5f},  {21, 4},    {22, 1.5f},
            {23, 8},     {24, 2},    {25, 30},    {26, 1.1f},  {27, 7},     {28, 0.1f}, {29, 0},
            {30, 0.2f},  {31, 25},   {32, 1.5f},  {33, 2},     {34, 10},    {36, 1},    {37, 0},
            {38, 1},     {39, 0},    {40, 0.05f}, {41, 0.5f},  {42, 3},     {43, 5},    {44, 64},
            {45, 9},     {46, 2.5f}, {47, 10},    {48, 0.5f},  {49, 1.5f},  {51, 1},    {52, 5.25f},
            {53, 0.7f},  {54, 2},    {56, 1},     {57, 25},    {58, 20.5f}, {59, 0.25f}, {61, 1},
            {62, 80},    {63, 1.2f}, {64, 120},   {65, 0.8f},  {67, 1},     {68, 48.5f}, {69, 0.4f},
            {70, 51.5f}, {71, 0.3f}, {73, 1},     {74, 1},     {75, 2},     {76, 1},    {77, 0},
            {78, 1},     {79, 0},    {80, 1},     {81, 0},     {82, 1},     {83, 1},    {84, 0},
            {85, 1},     {86, 0},    {87, 2},     {88, 1},     {89, 1},     {90, 1},    {91, 0},
            {92, 1},     {93, 1},    {94, 0},     {95, 1},     {97, 80},    {98, 0.15f}, {99, 30},
            {100, 0.5f}, {101, 7},   {102, 5},    {103, 3},    {104, 2.5f}, {105, 0.35f}, {106, 6},
            {107, 12},   {108, 9},   {109, 0.1f}, {110, 0},    {111, 0.3f}, {112, 40},  {113, 0.9f},
            {114, 0.05f}, {115, 20}, {116, 12.5f}, {117, 2.5f}, {118, 3},    {119, 2},   {120, 4},
            {121, 0.5f}, {122, 3},   {123, 65535.9f}, {125, 1}, {126, 0},    {127, 1},   {129, 4},
            {130, 0.15f}, {131, 6},  {132, 0.3f}, {133, 8},    {134, 0.4f}, {135, 0.75f}, {136, 1.25f},
            {137, 0.6f}, {138, 2},   {139, 0},    {141, 1},    {142, 1},    {143, 0},   {144, 1},
            {145, 1},    {146, 1},   {147, 0},    {148, 1},    {149, 0},    {151, 1},   {152, 1.5f},
            {153, 60},   {154, 1},   {155, 3.2f}, {156, 9999.9f}, {157, 1}, {158, 0},   {159, 1},
            {160, 0},    {161, 1},   {162, 2},    {163, 0},    {164, 1},
        };
        for (const auto& r : rows) line[r.first] = r.second;
        store_all();
        ASSERT_EQ(MakeRunSet(0), 1);
        // Without this check a rejected block would quietly put defaults under all the comparisons
        // that follow. The flags are 0 or 1, so a sum of 0 means that none is set.
        EXPECT_EQ(err(25) + err(26) + err(27), 0) << "every block read back valid";
    }
    void TearDown() override
    {
        // The base TearDown resets only the channels from 16 up, so the sixteen station channels
        // changed here have to be put back by this class.
        for (int c = 0; c < 16; ++c) g_ui[c].m2_factor_k = 0, g_ui[c].chn_index = 17;
        RunSet::TearDown();
    }
    // Both sides are 64 bits wide, so counters, thresholds and int flags fit one list without
    // narrowing.
    struct Field {
        const char* name;
        uint64_t got, want;
    };
    static void check(const std::vector<Field>& fields)
    {
        // EXPECT rather than ASSERT, so one run reports every wrong field by name.
        for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
    }
};

// Drop-out values derive from the already rounded pick-up value and are cut off, not rounded.
// Stage 11 shows it: 1.5 squared is 2.25, stored as 2, and 2 * 96 / 100 = 1.92 becomes 1. Applied
// to the unrounded 2.25, the ratio would have given 2.
TEST_F(RunSetFields, ProtectionStagesOfASwitch)
{
    const TSETSW& w = run().tSwSet[0];   // kI 2.0, kI0 0.75
    struct Stage {
        int j;
        uint32_t dI, dI_fh, dT;
        int bTz, bGj, bDir;
    };
    const Stage stages[] = {
        {0, 100, 96, 400, 1, 0, 1},        // (2*5)^2; 0.25 s; trips, direction
        {1, 36, 34, 800, 0, 1, 0},         // (2*3)^2; 0.5 s; alarms
        {2, 0, 0, 0, 0, 0, 0},             // stage III is not built
        {3, 9, 8, 2400, 1, 0, 0},          // (0.75*4)^2; 1.5 s
        {4, 36, 34, 3200, 0, 1, 0},        // (0.75*8)^2; 2 s
        {5, 196, 188, 160, 1, 0, 0},       // post-acceleration (2*7)^2; 0.1 s
        {6, 9, 8, 320, 1, 0, 0},           // zero-sequence post-acceleration 0 -> stage I's 9
        {7, 144, 138, 240, 1, 0, 0},       // close onto fault: 0.05 s + 0.1 s
        {8, 324, 311, 80, 1, 0, 0},        // 0.05 s + 0 s
        {9, 81, 77, 560, 1, 0, 0},         // (0.75*12)^2; 0.05 s + 0.3 s
        {10, 25, 24, 4800, 0, 1, 0},       // phase alarm (2*2.5)^2
        {11, 2, 1, 6400, 0, 0, 0},         // earth alarm (0.75*2)^2 = 2.25
        {12, 1600, 1536, 0, 1, 0, 0},      // breaking-current block (2*20)^2, no delay
        {13, 9, 8, 96000, 0, 1, 0},        // current over-limit; 60 s
        {14, 6, 5, 15999841, 0, 1, 0},     // (0.75*3.2)^2 = 5.76; 9999.9 s
    };
    for (const Stage& st : stages) {
        const OC_SET& o = w.toc[st.j];
        EXPECT_EQ(o.dI, st.dI) << "stage " << st.j;
        EXPECT_EQ(o.dI_fh, st.dI_fh) << "stage " << st.j;
        EXPECT_EQ(o.dT, st.dT) << "stage " << st.j;
        EXPECT_EQ(o.bTz, st.bTz) << "stage " << st.j;
        EXPECT_EQ(o.bGj, st.bGj) << "stage " << st.j;
        EXPECT_EQ(o.bDir, st.bDir) << "stage " << st.j;
        // The OR is 0 only if all four voltage fields are 0, so one comparison covers them.
        EXPECT_EQ(o.dU | o.dU_fh | o.dU2 | o.dU2_fh, 0u) << "stage " << st.j;
    }
    // Switch 5 uses its own factors (kI 3.0, kI0 1.25) with the same settings.
    EXPECT_EQ(run().tSwSet[5].toc[0].dI, 225u);
    // (1.25 * 5 A * 0.8) would hide a mix-up, so the expected number is plain: 1.25 * 4 A = 5,
    // squared 25, against 9 for switch 0. The delay compared next is the same for both, since
    // times take no channel factor.
    EXPECT_EQ(run().tSwSet[5].toc[3].dI, 25u);
    EXPECT_EQ(run().tSwSet[5].toc[0].dT, 400u);
    EXPECT_EQ(run().dTBLValue[0], 3u) << "2 * 1.25 = 2.5 rounds away from zero";
    EXPECT_EQ(run().dTBLValue[5], 4u) << "3 * 1.25 = 3.75";
    EXPECT_EQ(run().dIWL_SQR[0], 9u);
    EXPECT_EQ(run().dIWL_SQR[5], 20u) << "(3 * 1.5)^2 = 20.25";
}

TEST_F(RunSetFields, DistributedAutomationRecloseAndVoltageFieldsOfASwitch)
{
    const TSETSW& w = run().tSwSet[0];   // kI 2.0, kI0 0.75, kUab1 1.25, kUab2 0.5, kU01 1.5
    const GOC_SET& g = w.tGocSet;
    check({
        {"dIgl", g.dIgl, 64}, {"dIgl_fh", g.dIgl_fh, 61}, {"dTgl", g.dTgl, 240},
        {"dIgl2", g.dIgl2, 144}, {"dIgl2_fh", g.dIgl2_fh, 138}, {"dTgl2", g.dTgl2, 480},
        {"dIlx", g.dIlx, 36}, {"dIlx_fh", g.dIlx_fh, 34}, {"dTlx", g.dTlx, 640},
        {"dTll", g.dTll, 960}, {"bTT_ll", uint64_t(g.bTT_ll), 1}, {"bTT_sdlost", uint64_t(g.bTT_sdlost), 0},
        {"dTsdlost", g.dTsdlost, 2000}, {"dTgzgl", g.dTgzgl, 1200},
        {"bsw_sd", uint64_t(g.bsw_sd), 0}, {"bsw_fz", uint64_t(g.bsw_fz), 1}, {"bsw_ll", uint64_t(g.bsw_ll), 0},
        {"bFA_slow", uint64_t(g.bFA_slow), 1}, {"bTT_gooseFA", uint64_t(g.bTT_gooseFA), 1},
        {"bTT_DIR", uint64_t(g.bTT_DIR), 0}, {"bTT_mxTfz", uint64_t(g.bTT_mxTfz), 0},
        {"bKg_mainloop", uint64_t(g.bKg_mainloop), 1},

        {"dT_ch_gl_tt", w.dT_ch_gl_tt, 1}, {"dT_ch_jd_tt", w.dT_ch_jd_tt, 1},
        {"dT_chz[0]", w.dT_chz[0], 2400}, {"dT_chz[1]", w.dT_chz[1], 16000}, {"dT_chz[2]", w.dT_chz[2], 0},
        {"dT_chz_bs", w.dT_chz_bs, 3200},
        {"dT_chz_ok", w.dT_chz_ok, 4000}, {"dT_chz_cd", w.dT_chz_cd, 32000}, {"d_chz_times", w.d_chz_times, 2},
        {"dA_chz_deltaAng", w.dA_chz_deltaAng, 0x1E0000},
        {"dU_chz_deltaU", w.dU_chz_deltaU, 25},     // 1.25 * 20 V
        {"dU_chz_wy", w.dU_chz_wy, 2500},           // (1.25 * 40 V)^2
        {"dU_chz_yy", w.dU_chz_yy, 3906},           // 62.5^2 = 3906.25
        {"d_bh_xbcoe", w.d_bh_xbcoe, 4096},         // (0.25 * 256)^2
        {"bTT_chz_wy", uint64_t(w.bTT_chz_wy), 1}, {"bTT_chz_tq", uint64_t(w.bTT_chz_tq), 0},
        {"bTT_CHZ", uint64_t(w.bTT_CHZ), 1}, {"bTT_3U0", uint64_t(w.bTT_3U0), 0},
        {"bTT_3U0Tz", uint64_t(w.bTT_3U0Tz), 1}, {"bTT_3U0Gj", uint64_t(w.bTT_3U0Gj), 0},

        {"dIglfsx", w.dIglfsx, 11},                 // 2 * 5.25 = 10.5, linear
        {"dTglfsx", w.dTglfsx, 1120}, {"dIglfsx098", w.dIglfsx098, 10}, {"dIglfsx105", w.dIglfsx105, 11},
        {"dRVS_MIN_T", w.dRVS_MIN_T, 40}, {"dRVS_MAX_T", w.dRVS_MAX_T, 15998400},
        {"bTT_FSX", uint64_t(w.bTT_FSX), 1}, {"wFsxType", w.wFsxType, 2},
        {"bTT_bh_pt_vv", uint64_t(w.bTT_bh_pt_vv), 1}, {"bTT_bh_ptdx", uint64_t(w.bTT_bh_ptdx), 1},
        {"bTT_bh_xbbs", uint64_t(w.bTT_bh_xbbs), 0}, {"bTT_TQ", uint64_t(w.bTT_TQ), 1},
        {"dT_tq", w.dT_tq, 1600},
        {"dU_tq_deltaU", w.dU_tq_deltaU, 31},       // 1.25 * 25 V = 31.25
        {"dA_tq_delatA", w.dA_tq_delatA, 1343488},  // 20.5 degrees, Q16
        {"dF_tq_deltaF", w.dF_tq_deltaF, 16384},    // 0.25 Hz

        {"bTT_jl_dy", uint64_t(w.bTT_jl_dy), 1},
        {"dT_jl_ggdy", w.dT_jl_ggdy, 320}, {"dT_jl_gddy", w.dT_jl_gddy, 8000},
        {"dT_jl_gdy", w.dT_jl_gdy, 1280}, {"dT_jl_ddy", w.dT_jl_ddy, 1920},
        {"dU_jl_ggdy", w.dU_jl_ggdy, 28477},        // (1.25 * 135 V)^2 = 28476.5625
        {"dU_jl_gddy", w.dU_jl_gddy, 3906},
        {"dU_jl_gdy", w.dU_jl_gdy, 22500},          // (1.25 * 120 V)^2
        {"dU_jl_ddy", w.dU_jl_ddy, 10000},          // (1.25 * 80 V)^2
        {"dU_jl_ggdy_fh", w.dU_jl_ggdy_fh, 27337}, {"dU_jl_gddy_fh", w.dU_jl_gddy_fh, 4062},
        {"dU_jl_gdy_fh", w.dU_jl_gdy_fh, 21600}, {"dU_jl_ddy_fh", w.dU_jl_ddy_fh, 10400},
        {"dBHOverU0", w.dBHOverU0, 2025}, {"dBHOverU0_fh", w.dBHOverU0_fh, 1944},
        {"dBHTOverU0", w.dBHTOverU0, 1760},
        {"bTT_jl_hz", uint64_t(w.bTT_jl_hz), 1},
        {"dT_jl_ghz", w.dT_jl_ghz, 480}, {"dT_jl_dhz", w.dT_jl_dhz, 640}, {"dT_jl_lowhz", w.dT_jl_lowhz, 320},
        {"dU_jl_ghz", w.dU_jl_ghz, 3375104}, {"dU_jl_dhz", w.dU_jl_dhz, 3178496},
        {"dU_jl_lowhz", w.dU_jl_lowhz, 3080192},
        {"dU_jl_ghz_fh", w.dU_jl_ghz_fh, 3373794}, {"dU_jl_dhz_fh", w.dU_jl_dhz_fh, 3179806},
        {"dU_jl_lowhz_fh", w.dU_jl_lowhz_fh, 3081502},

        {"bTT_fa_pt_vv", uint64_t(w.bTT_fa_pt_vv), 1}, {"bTT_FA", uint64_t(w.bTT_FA), 1},
        {"bTT_fa_LL", uint64_t(w.bTT_fa_LL), 1},
        {"bTT_fa_poweron", uint64_t(w.bTT_fa_poweron), 1}, {"bTT_fa_lineon", uint64_t(w.bTT_fa_lineon), 0},
        {"bTT_fa_poweroff", uint64_t(w.bTT_fa_poweroff), 1}, {"bTT_fa_lineoff", uint64_t(w.bTT_fa_lineoff), 0},
        {"bTT_fa_gzbshz", uint64_t(w.bTT_fa_gzbshz), 1}, {"bTT_fa_Lostfz", uint64_t(w.bTT_fa_Lostfz), 0},
        {"bTT_fa_Icheck", uint64_t(w.bTT_fa_Icheck), 1}, {"bTT_fa_bsTz", uint64_t(w.bTT_fa_bsTz), 0},
        {"bTT_fa_gzTz", uint64_t(w.bTT_fa_gzTz), 1},
        {"bTT_fa_sfbs", uint64_t(w.bTT_fa_sfbs), 1}, {"bTT_fa_shbs", uint64_t(w.bTT_fa_shbs), 0},
        {"bTT_fa_scyy_bs", uint64_t(w.bTT_fa_scyy_bs), 1},
        {"bTT_fa_gl2", uint64_t(w.bTT_fa_gl2), 1}, {"bTT_fa_lx2", uint64_t(w.bTT_fa_lx2), 0},
        {"bTT_fa_cybs", uint64_t(w.bTT_fa_cybs), 1}, {"bTT_fa_xbbs", uint64_t(w.bTT_fa_xbbs), 0},
        {"bTT_fa_ptdx", uint64_t(w.bTT_fa_ptdx), 1},
        {"bTT_fa_U0Tz", uint64_t(w.bTT_fa_U0Tz), 1}, {"bTT_fa_U0Gj", uint64_t(w.bTT_fa_U0Gj), 0},
        {"dU_fa_YY", w.dU_fa_YY, 10000}, {"dU_fa_YY_fh", w.dU_fa_YY_fh, 9600},
        {"dU_fa_YY2", w.dU_fa_YY2, 7744},           // (0.5 * 220 V * 0.8)^2
        {"dU_fa_YY2_fh", w.dU_fa_YY2_fh, 7434}, {"dT_fa_YY", w.dT_fa_YY, 240},
        {"dU_fa_WY", w.dU_fa_WY, 1406},             // (1.25 * 30 V)^2 = 1406.25
        {"dU_fa_WY_fh", w.dU_fa_WY_fh, 1462},
        {"dU_fa_WY2", w.dU_fa_WY2, 1089}, {"dU_fa_WY2_fh", w.dU_fa_WY2_fh, 1132}, {"dT_fa_WY", w.dT_fa_WY, 800},
        {"dT_X", w.dT_X, 11200}, {"dT_Y", w.dT_Y, 8000}, {"dT_XL", w.dT_XL, 4800}, {"dT_Z", w.dT_Z, 4000},
        {"dT_LL_CD", w.dT_LL_CD, 0}, {"dT_fa_ocing", w.dT_fa_ocing, 0}, {"dT_fa_lxing", w.dT_fa_lxing, 0},
        {"dT_fa_bsTz", w.dT_fa_bsTz, 560},
        {"d_fa_xbcoe", w.d_fa_xbcoe, 1024},         // (0.125 * 256)^2
        {"dU_OverU0", w.dU_OverU0, 3600}, {"dU_OverU0_fh", w.dU_OverU0_fh, 3456},
        {"dT_OverU0", w.dT_OverU0, 1440},
        {"dU_UF", w.dU_UF, 977},                    // (1.25 * 25 V)^2 = 976.5625
        {"dU_UF2", w.dU_UF2, 756},                  // (0.5 * 55 V)^2 = 756.25
        {"bTT_hzbs", uint64_t(w.bTT_hzbs), 1}, {"hzbstimes", w.hzbstimes, 3},
        {"dT_hzbs", w.dT_hzbs, 104857438},          // 65535.9 s: 104857437.5 exactly
        {"dT_wldz", w.dT_wldz, 1},
        {"bTT_goose_xbbs", uint64_t(w.bTT_goose_xbbs), 0}, {"d_goose_xbcoe", w.d_goose_xbcoe, 0},
        {"bTT_WCN", uint64_t(w.bTT_WCN), 1}, {"bTT_KZHL", uint64_t(w.bTT_KZHL), 0},
        {"bTT_Current_Inv", uint64_t(w.bTT_Current_Inv), 1}, {"bTT_DIR_Inv", uint64_t(w.bTT_DIR_Inv), 0},
        {"bTT_Power_v2", uint64_t(w.bTT_Power_v2), 0}, {"bTT_QYD_BS", uint64_t(w.bTT_QYD_BS), 1},
        {"bTT_PT1_ll_check", uint64_t(w.bTT_PT1_ll_check), 0},
        {"bTT_PT2_ll_check", uint64_t(w.bTT_PT2_ll_check), 1},
    });
    // Switches 2 and 4 both kept the unit factors from SetUp, which makes them comparable. memcmp
    // also covers padding bytes, so a build has to leave those equal too.
    EXPECT_EQ(memcmp(&run().tSwSet[2], &run().tSwSet[4], sizeof(TSETSW)), 0)
        << "switches with equal factors get equal blocks from the one line block";
}

// Covers what exists once per station. The fixed voltage levels scale with PT1 and the Uab1 factor
// before squaring, for example 90 V * 1.25 = 112.5, squared 12656.25, stored as 12656. The ratios
// keep only their integer part, so 57.7 becomes 57.
TEST_F(RunSetFields, StationRatiosStrapsVoltageBlocksAndInternalFields)
{
    const TSET& s = run();
    check({
        {"section", s.section, 3}, {"m_runsection", m_runsection, 3},
        {"ct_one", uint64_t(s.ct_one), 600}, {"ct_two", uint64_t(s.ct_two), 5},
        {"ct0_one", uint64_t(s.ct0_one), 100}, {"ct0_two", uint64_t(s.ct0_two), 1},
        {"ctm_one", uint64_t(s.ctm_one), 1200}, {"ctm_two", uint64_t(s.ctm_two), 1},
        {"pt1_two", uint64_t(s.pt1_two), 100}, {"pt2_two", uint64_t(s.pt2_two), 220},
        {"pt_3U0", uint64_t(s.pt_3U0), 57}, {"pt_rate", uint64_t(s.pt_rate), 10},
        {"bTT_CHZ_YB", uint64_t(s.bTT_CHZ_YB), 0}, {"bTT_BH_YB", uint64_t(s.bTT_BH_YB), 0},
        {"bTT_KZ_YB", uint64_t(s.bTT_KZ_YB), 1}, {"bTT_EDIT_YB", uint64_t(s.bTT_EDIT_YB), 1},
        {"bTT_TQ_YB", uint64_t(s.bTT_TQ_YB), 0}, {"bTT_JL_YB", uint64_t(s.bTT_JL_YB), 1},
        {"bTT_SOFT_GOOSE_YB", uint64_t(s.bTT_SOFT_GOOSE_YB), 1}, {"bTT_SOFT_FA_YB", uint64_t(s.bTT_SOFT_FA_YB), 0},
        {"bTT_SOFT_BH_YB", uint64_t(s.bTT_SOFT_BH_YB), 1}, {"bTT_SOFT_YK_YB", uint64_t(s.bTT_SOFT_YK_YB), 1},
        {"bTT_SOFT_JZS_YB", uint64_t(s.bTT_SOFT_JZS_YB), 0},
        {"dT_ZZFG", s.dT_ZZFG, 800}, {"dT_TZSB", s.dT_TZSB, 240}, {"dT_HZSB", s.dT_HZSB, 3200},
        {"dT_chzcd_2", s.dT_chzcd_2, 32000},
        {"dDP_DELTAF", s.dDP_DELTAF, 32768},
        {"dKU[0]", s.dKU[0], 256}, {"dKU[3]", s.dKU[3], 320}, {"dKU[6]", s.dKU[6], 384},
        {"dKU[11]", s.dKU[11], 128},
        {"dU02V_SQR", s.dU02V_SQR, 1},              // (0.8 * 1.5)^2 = 1.44
        {"dVOL10V_SQR", s.dVOL10V_SQR, 156},        // (100 V * 0.1 * 1.25)^2 = 156.25
        {"dVOL16V_SQR", s.dVOL16V_SQR, 400}, {"dVOL50V_SQR", s.dVOL50V_SQR, 3906},
        {"dVOL90V_SQR", s.dVOL90V_SQR, 12656}, {"dVOL70V_SQR", s.dVOL70V_SQR, 7656},
        {"dU_U0BS", s.dU_U0BS, 2025},               // (1.5 * 30 V)^2
        {"dU_DDYBS", s.dU_DDYBS, 10000},            // (1.25 * 80 V)^2
        {"bTT_FDLTz[0]", uint64_t(s.bTT_FDLTz[0]), 1}, {"bTT_FDLGj[0]", uint64_t(s.bTT_FDLGj[0]), 0},
        {"bTT_FDLTz[1]", uint64_t(s.bTT_FDLTz[1]), 0}, {"bTT_FDLGj[1]", uint64_t(s.bTT_FDLGj[1]), 1},
        {"bTT_FDLTz[2]", uint64_t(s.bTT_FDLTz[2]), 0}, {"bTT_FDLGj[2]", uint64_t(s.bTT_FDLGj[2]), 0},
        {"dTFDL[0]", s.dTFDL[0], 800}, {"dTFDL[1]", s.dTFDL[1], 2000}, {"dTFDL[7]", s.dTFDL[7], 1600},
    });
    // Compared separately because the list holds integers and would cut 1.5 down to 1.
    EXPECT_FLOAT_EQ(s.fFZLBXS, 1.5f);

    // The fourteen voltage blocks: over-voltage 110 V over 9999.9 s, under-voltage
    // 60 V over 2.5 s, with the factor of each block's own line voltage.
    struct Vol {
        int n;
        uint32_t dUVol, dUVol_fh, dTVol;
        int bTT;
    };
    // Blocks 0 to 2 and 6 to 8 are over-voltage, 3 to 5 and 9 to 11 under-voltage, each in the
    // order ab, bc, ca. Block 5 traced: 1.75 * 60 V = 105, squared 11025, and 11025 * 104 / 100 =
    // 11466. The DC blocks stay linear and return at 98 percent.
    const Vol vols[] = {
        {0, 18906, 18149, 15999841, 1},     // Uab1 1.25: 137.5^2 = 18906.25
        {1, 6806, 6533, 15999841, 1},       // Ubc1 0.75: 82.5^2
        {2, 37056, 35573, 15999841, 1},     // Uca1 1.75: 192.5^2
        {3, 5625, 5850, 4000, 0},           // under: 75^2, x 104 / 100
        {4, 2025, 2106, 4000, 0},
        {5, 11025, 11466, 4000, 0},
        {6, 3025, 2904, 15999841, 1},       // Uab2 0.5: 55^2
        {7, 61256, 58805, 15999841, 1},     // Ubc2 2.25: 247.5^2
        {8, 75625, 72600, 15999841, 1},     // Uca2 2.5: 275^2
        {9, 900, 936, 4000, 0},
        {10, 18225, 18954, 4000, 0},
        {11, 22500, 23400, 4000, 0},
        {12, 1343488, 1316618, 4800, 1},    // DC 1: 20.5 V in Q16, x 98 / 100
        {13, 1196032, 1172111, 6400, 0},    // DC 2: 18.25 V
    };
    for (const Vol& v : vols) {
        EXPECT_EQ(s.tVolSet[v.n].dUVol, v.dUVol) << "block " << v.n;
        EXPECT_EQ(s.tVolSet[v.n].dUVol_fh, v.dUVol_fh) << "block " << v.n;
        EXPECT_EQ(s.tVolSet[v.n].dTVol, v.dTVol) << "block " << v.n;
        EXPECT_EQ(s.tVolSet[v.n].bTT, v.bTT) << "block " << v.n;
    }
}

// The factor of 1000 keeps small current settings visible as integers: 0.05 A gives 50, whereas
// switch 0 with 0.75 would round it to 0. The channel fields hold plain channel numbers, 27 for
// the current of switch 1 and 14 for U02.
TEST_F(RunSetFields, EarthFaultSelectionFields)
{
    const ZUZE_SET& z = zuze_set()[1];   // kI0 1000; reference voltage U02 (factor 3.0)
    check({
        {"bTT_zuze_gj", uint64_t(z.bTT_zuze_gj), 1}, {"bTT_zuze_tz", uint64_t(z.bTT_zuze_tz), 0},
        {"bTT_zuze", uint64_t(z.bTT_zuze), 1}, {"bTT_zuze_cph", uint64_t(z.bTT_zuze_cph), 1},
        {"bTT_zuze_p0dir", uint64_t(z.bTT_zuze_p0dir), 0},
        {"i0_chan", uint64_t(z.i0_chan), 27}, {"jd_zero_N", z.jd_zero_N, 0}, {"jd_ov_val2", z.jd_ov_val2, 0},
        {"jd_zero", z.jd_zero, 50}, {"jd_qdval", z.jd_qdval, 500}, {"jd_qdval2", z.jd_qdval2, 250000},
        {"jd_qdPoints", z.jd_qdPoints, 3}, {"jd_surePoints", z.jd_surePoints, 5},
        {"jd_faultPoints", z.jd_faultPoints, 64}, {"jd_voltype", z.jd_voltype, 14},
        {"jd_volzero", z.jd_volzero, 8},            // 3 * 2.5 V = 7.5
        {"jd_U0gl", z.jd_U0gl, 900}, {"jd_U0gl_fh", z.jd_U0gl_fh, 864},
        {"jd_trip_time", z.jd_trip_time, 800}, {"jd_alarm_time", z.jd_alarm_time, 2400},
        {"jd_type of switch 1", z.jd_type, 0}, {"jd_type of switch 0", zuze_set()[0].jd_type, 2},
    });
}

}  // namespace

namespace {

// Internal settings that choose between values or feed globals of other services.
TEST_F(RunSet, InternalChoicesAndGlobals)
{
    // The inputs are named after the cst row they go into; the rest are the values expected after
    // the build.
    struct Case {
        const char* name;
        float c30, c34, c66, c72, c74, c18;
        int sm2, esam, krva, manager, msg, xml;
        uint32_t dwZL, pt2vol;
        float harmonic14;   // entry 15 = 1 + 14 * C18 / 14
    };
    // Each case moves the choices away from the case before, so a field that was not updated shows
    // up. Row 72 is converted to Q16: 110.5 * 65536 = 7241728. Row 74 selects 11, 12 or 13 for its
    // values 0, 1 and 2.
    const Case cases[] = {
        {"first choices", 0, 0, 0, 48, 0, 0.5f, 0, 0, 1, 0, 1, 0, 48u << 16, 11, 1.5f},
        {"software security", 1, 1, 1, 110.5f, 1, 0.25f, 1, 0, 0, 1, 0, 1, 7241728, 12, 1.25f},
        {"chip security", 2, 1, 1, 0.75f, 2, 1.0f, 0, 1, 0, 1, 0, 1, 49152, 13, 2.0f},
    };
    for (const Case& c : cases) {
        cst[30] = c.c30;
        cst[34] = c.c34;
        cst[66] = c.c66;
        cst[72] = c.c72;
        cst[74] = c.c74;
        cst[18] = c.c18;
        cst[17] = 9;
        cst[53] = 1;
        // Alternating values, 0 for row 54 and 1 for row 55, so that an enable flag read from a
        // neighbouring row is noticed.
        for (int n = 54; n <= 60; ++n) cst[n] = float(n % 2);
        store_all();
        MakeRunSet(0);
        // Bound anew in every pass, because the build just before has switched to the other copy.
        const TSET& s = run();
        EXPECT_EQ(s.bTT_SM2, c.sm2) << c.name;
        EXPECT_EQ(s.bTT_ESAM, c.esam) << c.name;
        EXPECT_EQ(s.wEquTypeKRVA, c.krva) << c.name;
        EXPECT_EQ(s.wEquTypeManager, c.manager) << c.name;
        EXPECT_EQ(s.bTT_MsgFile, c.msg) << c.name;
        EXPECT_EQ(s.bTT_XmlFile, c.xml) << c.name;
        EXPECT_EQ(s.wHSFileFormat, uint16_t(c.c66)) << c.name;
        EXPECT_EQ(s.dwZL, c.dwZL) << c.name;
        EXPECT_EQ(s.pt2vol, c.pt2vol) << c.name;
        EXPECT_EQ(g_harmonic_num, 9) << c.name;
        EXPECT_FLOAT_EQ(g_harmonic_factor[1], 1.0f) << c.name;
        EXPECT_FLOAT_EQ(g_harmonic_factor[15], c.harmonic14) << c.name;
        // The correction grows linearly with the entry number: with C18 = 0.5 entry 8 is 1 + 7 *
        // 0.5 / 14 = 1.25, halfway between 1.0 at entry 1 and 1.5 at entry 15.
        EXPECT_FLOAT_EQ(g_harmonic_factor[8], 1.0f + 7.0f * c.c18 / 14.0f) << c.name;
        EXPECT_EQ(g_wave_filetype, 1) << c.name;
        EXPECT_EQ(g_rcd_type_enable[0], 1);
        EXPECT_EQ(g_rcd_type_enable[1], 1);
        // Start kind n is fed by row 54 + n - 3, so kind 3 belongs to row 54 and kind 9 to row 60.
        // Kinds 0 and 1, checked above, are on in each case.
        for (int n = 3; n <= 9; ++n) EXPECT_EQ(g_rcd_type_enable[n], (54 + n - 3) % 2) << "start kind " << n;
    }
}

}  // namespace
