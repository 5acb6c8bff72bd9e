// Region mapping, packet frame, retry rule and the watchdog thread's co-processor steps.
#include "vurn_shm_app_priv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../sim/api/e907sim_core.h"
#include "test_root.h"

namespace {

// Bitwise CRC-16/ARC, independent of the product's table.
uint16_t ref_crc(const uint8_t* p, size_t n)
{
    // The register starts at 0 and bytes enter at its low end, so each of the eight rounds shifts
    // right and folds in 0xA001 when a 1 drops out. The single byte 0x01 ends as 0xC0C1.
    uint16_t c = 0;
    bool all_zero = true;
    for (size_t i = 0; i < n; ++i) {
        all_zero = all_zero && p[i] == 0;
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    // The plain arithmetic would give 0 for an empty or all-zero range. Returning 0x5678 instead
    // means a cleared record, whose stored CRC word is 0, does not pass as valid.
    return (n == 0 || all_zero) ? 0x5678 : c;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Order matters here: root is constructed before sim and destroyed after it, and SetUp opens the
// region before shm_init, which fails when there is no device to map. A failed ASSERT in SetUp
// keeps the test body from running on unmapped windows.
struct Linked : ::testing::Test {
    TestRoot root;
    e907::Sim sim;
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.open_region(&err)) << err;
        ASSERT_EQ(shm_init(), 0);
    }
    // The wait hook is set through a free function and outlives the fixture, so it is taken out
    // here even when a test has failed. Otherwise a later retry could run repair_on_wait with a
    // g_sim that no longer exists.
    void TearDown() override { shm_set_retry_wait(nullptr); }
    // The base is loaded on each call and not kept, because a test may run shm_init a second time.
    uint8_t* W() { return SHM_BASE_W.load(); }
    uint8_t* R() { return SHM_BASE_R.load(); }
};

// This test does without the fixture because it has to begin with no device file. The same root
// then passes through three states: absent, 4096 bytes long, and full length.
TEST(ShmRegion, MissingShortAndGoodRegion)
{
    TestRoot root;
    EXPECT_LT(shm_init(), 0) << "no device";
    EXPECT_EQ(SHM_BASE_R.load(), nullptr);
    uint8_t buf[10];
    EXPECT_EQ(shm_read(0x10C0, 10, buf, sizeof buf), -1) << "unmapped window";
    EXPECT_EQ(shm_comm_packet_write(0, buf, sizeof buf), -1);

    ::mkdir(root.path("/dev").c_str(), 0755);
    ASSERT_TRUE(test_write_file(root.path(SHMEM_DEV_PATH), std::string(4096, '\0')));
    EXPECT_EQ(shm_init(), -1) << "a region shorter than the layout is refused";

    // A full region filled with 0xAA: the packet areas are cleared, the sample ring is not.
    ASSERT_TRUE(test_write_file(root.path(SHMEM_DEV_PATH), std::string(SHMEM_MIN_LEN, '\xAA')));
    ASSERT_EQ(shm_init(), 0);
    EXPECT_EQ(g_shmem_fd.shmem_len, static_cast<int>(SHMEM_MIN_LEN));
    EXPECT_EQ(g_shmem_fd.linux_read_data_len, static_cast<int>(SHMEM_MIN_LEN / 2 - 8));
    // Counted from linux_write, the read window begins at half + 8 and is half - 8 long, so it
    // ends exactly at SHMEM_MIN_LEN.
    EXPECT_EQ(SHM_BASE_R.load(), reinterpret_cast<uint8_t*>(g_shmem_fd.linux_write) + SHMEM_MIN_LEN / 2 + 8);
    // Both edges of the cleared area are checked in both windows: its first and last bytes are 0
    // and the byte after it is still 0xAA, so a clear that is one byte short or long fails.
    for (uint8_t* w : {SHM_BASE_W.load(), SHM_BASE_R.load()}) {
        EXPECT_EQ(w[0], 0);
        EXPECT_EQ(w[SHM_PACKET_AREA - 1], 0);
        EXPECT_EQ(w[SHM_PACKET_AREA], 0xAA);
    }
}

// A record opens with the 16-bit words A and B and closes with a 16-bit CRC, which leaves len - 6
// payload bytes starting at offset 4. Whatever the caller has in the first four and last two bytes
// is replaced.
TEST_F(Linked, WriteFramesEveryRecordWithItsCrcInTheLastTwoBytes)
{
    struct Case { const char* name; uint32_t addr; uint32_t len; };
    const Case cases[] = {
        {"SHM_FREQ_TR_T", SHM_W_FREQ_TR, sizeof(SHM_FREQ_TR_T)}, {"SHM_RFV_T", SHM_W_RFV, sizeof(SHM_RFV_T)},
        {"SHM_TS_T", SHM_W_TS, sizeof(SHM_TS_T)},                {"HB_T", SHM_W_HB, sizeof(HB_T)},
        {"SHM_E907_PRO_W_F_T", 0x2000, sizeof(SHM_E907_PRO_W_F_T)}, {"SHM_VER_T", 0x3000, sizeof(SHM_VER_T)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.len);
        // The pattern runs 5, 18, 31 and so on, so neighbouring bytes differ and a payload copied
        // to a shifted offset is noticed.
        for (uint32_t i = 0; i < c.len; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
        ASSERT_EQ(shm_comm_packet_write(c.addr, data.data(), c.len), static_cast<int>(c.len)) << c.name;
        const uint8_t* p = W() + c.addr;
        EXPECT_EQ(le16(p), 1) << c.name << ": A counts from the cleared 0";
        EXPECT_EQ(le16(p + 2), 1) << c.name;
        EXPECT_EQ(std::memcmp(p + 4, data.data() + 4, c.len - 6), 0) << c.name;
        EXPECT_EQ(le16(p + c.len - 2), ref_crc(data.data() + 4, c.len - 6)) << c.name;
    }
    // A 32-byte time record keeps its declared crc field as payload; the CRC sits at 30.
    SHM_TS_T t{};
    t.ts.tv_sec = 1700000000;
    t.crc = 0xBEEF;
    ASSERT_EQ(shm_comm_packet_write(SHM_W_TS, &t, sizeof t), 32);
    EXPECT_EQ(le16(W() + SHM_W_TS + 24), 0xBEEF);
    // The CRC covers offsets 4 to 29, which is 26 bytes and includes the 0xBEEF at 24. The words A
    // and B stay outside it.
    EXPECT_EQ(le16(W() + SHM_W_TS + 30), ref_crc(W() + SHM_W_TS + 4, 26));
    // All-zero payload: the CRC is 0x5678.
    HB_T z{};
    ASSERT_EQ(shm_comm_packet_write(0x3800, &z, sizeof z), 10);
    EXPECT_EQ(le16(W() + 0x3800 + 8), 0x5678);
}

TEST_F(Linked, SequenceWordWrapsAndCopyWordFollows)
{
    uint8_t* p = W() + SHM_W_HB;
    // The next count is taken from the A word in the window itself, so it can be preset by hand. B
    // is left at 0, so its match after the first write shows that it is copied from A and not
    // counted on its own.
    p[0] = 0xFE, p[1] = 0xFF;   // A = 0xFFFE
    HB_T hb{};
    const uint16_t want[] = {0xFFFF, 0x0000, 0x0001};
    for (uint16_t a : want) {
        ASSERT_EQ(shm_comm_packet_write(SHM_W_HB, &hb, sizeof hb), 10);
        EXPECT_EQ(le16(p), a);
        EXPECT_EQ(le16(p + 2), a);
    }
}

TEST_F(Linked, ReadChecksCopyWordAndCrc)
{
    SHM_WP_T out{};
    // A and B are both 0 here and therefore agree, which leaves the CRC as the check that rejects
    // a cleared window.
    EXPECT_EQ(shm_comm_packet_read(SHM_R_WP, sizeof out, &out, sizeof out), -3) << "zeroed window: 0 != 0x5678";

    sim.write_sample_at(17);
    sim.step(0);
    ASSERT_EQ(shm_comm_packet_read(SHM_R_WP, sizeof out, &out, sizeof out), 10);
    // EXPECT_EQ takes its arguments by reference; adding 0 hands it a temporary value instead of a
    // reference into the record.
    EXPECT_EQ(out.wp + 0, 17);

    struct Case { const char* name; e907::Fault f; int want; };
    const Case cases[] = {{"torn", e907::FAULT_TORN, -2}, {"bad crc", e907::FAULT_BADCRC, -3}};
    for (const auto& c : cases) {
        // The count of 1 spoils only the packet written by the next step. The step after it writes
        // a good one, so each case also shows that reading recovers.
        sim.inject(e907::PK_INDEX, c.f, 1);
        sim.step(0);
        EXPECT_EQ(shm_comm_packet_read(SHM_R_WP, sizeof out, &out, sizeof out), c.want) << c.name;
        sim.step(0);
        EXPECT_EQ(shm_comm_packet_read(SHM_R_WP, sizeof out, &out, sizeof out), 10) << c.name << " then good";
    }
}

TEST_F(Linked, WindowBounds)
{
    uint8_t buf[64] = {};
    // The size field is the room in the caller's buffer and goes to shm_read only, which is why
    // the last two rows are refused for reading and accepted for writing. In the huge length row
    // 0x10 + 0xFFFFFFF8 wraps to 8 in 32 bits, so a bound check on the plain sum would let it
    // through.
    struct Case { const char* name; uint32_t addr, len, size; int want_read, want_write; };
    const Case cases[] = {
        {"inside", 0x3FFFC0, 64, 64, 64, 64},
        {"last byte", 0x3FFFFF, 1, 64, 1, 1},
        {"past the end", 0x3FFFF0, 32, 64, -1, -1},
        {"offset beyond", 0x400000, 1, 64, -1, -1},
        {"huge length wraps", 0x10, 0xFFFFFFF8u, 64, -1, -1},
        {"zero length", 0, 0, 64, -1, -1},
        {"buffer smaller than len", 0, 32, 16, -1, 32},
        {"zero buffer size", 0, 8, 0, -1, 8},
    };
    std::vector<uint8_t> big(64);
    for (const auto& c : cases) {
        EXPECT_EQ(shm_read(c.addr, c.len, buf, c.size), c.want_read) << c.name;
        // Both branches make the same call and differ in the message. The huge length is far
        // larger than big, so that row depends on shm_write refusing before it copies.
        if (c.len <= big.size()) EXPECT_EQ(shm_write(c.addr, big.data(), c.len), c.want_write) << c.name;
        else EXPECT_EQ(shm_write(c.addr, big.data(), c.len), c.want_write) << c.name << " (never copied)";
    }
    EXPECT_EQ(shm_read(0, 8, nullptr, 8), -1);
    EXPECT_EQ(shm_write(0, nullptr, 8), -1);
    EXPECT_EQ(shm_comm_packet_write(0, buf, 5), -1) << "shorter than A, B and CRC";
}

// The retry rule: a packet caught mid-write is read again after the wait.
int g_waits = 0;
// Not owned. The hook has no context argument and reaches the simulator through this pointer;
// while it is nullptr a wait repairs nothing.
e907::Sim* g_sim = nullptr;
// Runs in place of the wait between two tries. The attempt number counts from 1, so the step taken
// at 2 happens in the second wait and the third try is the first to see a good packet.
void repair_on_wait(int attempt)
{
    ++g_waits;
    if (attempt == 2 && g_sim) g_sim->step(0);   // the co-processor finishes its write
}

// The single injected fault is used up by the step before the read, so the step inside the hook
// writes a good packet. In the second half g_sim is nullptr, the bad packet stays in place for all
// four tries, and no wait follows the last one.
TEST_F(Linked, RetryRuleReadsAgainAndGivesUpAfterFourTries)
{
    g_sim = &sim;
    g_waits = 0;
    shm_set_retry_wait(repair_on_wait);
    sim.write_sample_at(5);
    sim.inject(e907::PK_INDEX, e907::FAULT_TORN, 1);
    sim.step(0);
    SHM_WP_T out{};
    EXPECT_EQ(shm_packet_read_retry(SHM_R_WP, sizeof out, &out, sizeof out), 10);
    EXPECT_EQ(out.wp + 0, 5);
    EXPECT_EQ(g_waits, 2) << "third try succeeds";

    g_sim = nullptr;
    g_waits = 0;
    sim.inject(e907::PK_INDEX, e907::FAULT_BADCRC, 1);
    sim.step(0);
    EXPECT_EQ(shm_packet_read_retry(SHM_R_WP, sizeof out, &out, sizeof out), -3) << "the last result";
    EXPECT_EQ(g_waits, 3) << "four tries, three waits";
}

TEST_F(Linked, HeartbeatAndFrequencyTrackingReachTheCoprocessor)
{
    ASSERT_EQ(shm_send_heartbeat(0x1234), 10);
    SHM_FREQ_TR_T tr{};
    tr.enable_flag = SHM_FREQ_TR_ON;
    ASSERT_EQ(write_freq_tr(&tr), 8);
    EXPECT_EQ(write_freq_tr(nullptr), -1);
    // Both records are written before this step, since the simulator's copies are looked at only
    // after it has run.
    sim.step(0);
    const HB_T hb = sim.hb;
    const SHM_FREQ_TR_T got = sim.freq_tr;
    EXPECT_EQ(hb.heartbeat_A + 0, 0x1234);
    EXPECT_EQ(hb.heartbeat_B + 0, 0x1234);
    EXPECT_EQ(got.enable_flag + 0, SHM_FREQ_TR_ON);
}

TEST_F(Linked, OfferedFileIsTakenOnceFromAtLeast101Bytes)
{
    const std::string saved = root.path(SHM_FILE_SAVE_PATH);
    EXPECT_EQ(shm_take_offered_file(), 0) << "nothing offered";
    sim.offer_file(100);
    EXPECT_EQ(shm_take_offered_file(), 0) << "100 bytes are not taken";
    EXPECT_FALSE(test_file_exists(saved));
    sim.offer_file(101);
    EXPECT_EQ(shm_take_offered_file(), 1);
    std::string got;
    ASSERT_TRUE(test_read_file(saved, &got));
    ASSERT_EQ(got.size(), 101u);
    // The saved file is the raw window content: its size equals the offered length, with no head
    // or trailer added.
    EXPECT_EQ(std::memcmp(got.data(), R() + SHM_R_FILE, 101), 0);
}

// A file the co-processor offered before the terminal started (its start
// clears the packet area, the offered bytes with it) is saved with the
// co-processor's bytes once the offer is next refreshed, never as zeros.
TEST_F(Linked, AFileOfferedBeforeTheStartIsSavedWithItsBytes)
{
    sim.offer_file(300);
    ASSERT_EQ(shm_init(), 0);   // the terminal's start after the offer
    sim.step(e907::REFRESH_EVERY);
    ASSERT_EQ(shm_take_offered_file(), 1);
    std::string got;
    ASSERT_TRUE(test_read_file(root.path(SHM_FILE_SAVE_PATH), &got));
    ASSERT_EQ(got.size(), 300u);
    std::string want(300, '\0');
    // The bytes run 1, 8, 15 and so on, wrapping at i = 37, where 260 becomes 4. A file saved from
    // the cleared area would be all zeros and could not match.
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(static_cast<uint8_t>(i * 7 + 1));
    EXPECT_EQ(got, want);
}

// The offer counts as taken even when the file cannot be created: it is not asked
// for again (here a directory stands where the file would go).
TEST_F(Linked, OfferedFileThatCannotBeCreatedIsNotAskedForAgain)
{
    ::mkdir(root.path("/tmp").c_str(), 0755);
    // Opening a directory for writing fails even for root, which a missing permission bit would
    // not ensure.
    ASSERT_EQ(::mkdir(root.path(SHM_FILE_SAVE_PATH).c_str(), 0755), 0);
    sim.offer_file(200);
    EXPECT_EQ(shm_take_offered_file(), 1);
}

TEST_F(Linked, OfferedFileLongerThanItsWindowIsRefused)
{
    // One byte past the limit, the largest positive 32-bit signed value, and a length that turns
    // into -1 when taken as signed.
    const uint32_t lens[] = {SHM_FILE_MAX + 1, 0x7FFFFFFF, 0xFFFFFFFF};
    for (uint32_t len : lens) {
        sim.offer_file(len);
        EXPECT_EQ(shm_take_offered_file(), 0) << len;
        EXPECT_FALSE(test_file_exists(root.path(SHM_FILE_SAVE_PATH))) << len;
    }
    sim.offer_file(SHM_FILE_MAX);
    EXPECT_EQ(shm_take_offered_file(), 1) << "a file that ends at the window's end fits";
}

}  // namespace
