// Tests of the stored settings: round trips of every block, the trailer and range
// rules, the fallback copies after a cut save, passwords and the counter records.
#include "set_store_priv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "rt_log.h"
#include "run_para.h"
#include "sw_obj.h"
#include "test_root.h"
#include "test_set_mem.h"

namespace {

// The helpers below go straight to this store, so they still see the real bytes while a test has
// put another SET_STORE_IO in use with set_store_use_io.
const SET_STORE_IO& kMemIo = g_test_set_mem_io;

std::vector<uint8_t> e2p(uint32_t off, uint32_t len)
{
    // The vector starts zeroed and EXPECT does not stop the helper, so a failed read is reported
    // but the caller still gets len bytes. ASSERT cannot be used here because it needs a void
    // function.
    std::vector<uint8_t> v(len);
    EXPECT_EQ(kMemIo.read(off, v.data(), len), 0);
    return v;
}
// A failed ASSERT leaves only this helper; the calling test carries on.
void e2p_put(uint32_t off, std::vector<uint8_t> v) { ASSERT_EQ(kMemIo.write(off, v.data(), uint32_t(v.size())), 0); }
void e2p_poke(uint32_t off, uint8_t b) { e2p_put(off, {b}); }
// Addition binds tighter than the shift, and the shift tighter than the OR, so bytes 0x00, 0x31
// give 0x3100. Both at and at + 1 must be inside v.
uint16_t le16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | v[at + 1] << 8); }

// One stored settings block: where its primary copy starts and the table that describes its rows.
// A row takes four bytes, so the values fill rows * 4 bytes and a 10-byte trailer follows.
struct Block {
    const char* name;
    uint32_t offset;
    int rows;
    const TSETTABLE* table;
};
const Block kBlocks[] = {
    {"equipment", SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable},
    {"internal", SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable},
    {"public", SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable},
    {"line 0", SET_E2P_SW_SET, SW_SET_NUM, tSwSetTable},
    {"line 1", SET_E2P_SW_SET + 1 * 0x1F40, SW_SET_NUM, tSwSetTable},
    {"line 2", SET_E2P_SW_SET + 2 * 0x1F40, SW_SET_NUM, tSwSetTable},
    {"line 3", SET_E2P_SW_SET + 3 * 0x1F40, SW_SET_NUM, tSwSetTable},
    {"line 4", 0x10C00 + 4 * 8000, SW_SET_NUM, tSwSetTable},
};

// A value block other than the defaults: every value row at its maximum (raw rows
// get a marker word).
std::vector<float> changed_block(const Block& b)
{
    std::vector<float> v(size_t(b.rows));
    // Defaults go in first because the loop leaves heading rows alone, and those must still hold
    // what the table gives them.
    GetDefPara(v.data(), b.rows, b.table);
    for (int i = 0; i < b.rows; ++i) {
        if (set_kind_is_raw(b.table[i].wType)) {
            // The marker carries the row number, row 5 giving 0x0A000005, so a raw value that
            // lands in the wrong row shows up. It is copied as bits; an assignment would convert
            // it to a float number.
            const uint32_t raw = 0x0A000000u + uint32_t(i);
            memcpy(&v[size_t(i)], &raw, 4);
        } else if (b.table[i].wType != SET_KIND_HEAD) {
            // The limits are inclusive, so a value equal to fMax still passes the range check in
            // SavePara.
            v[size_t(i)] = b.table[i].fMax;
        }
    }
    return v;
}

bool same_bytes(const std::vector<float>& a, const std::vector<float>& b)
{
    // Bytes are compared rather than floats because a raw row may hold a NaN bit pattern, which
    // would be unequal even to itself.
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

// Gives each test its own store, log and root. root_ is a member, so it exists before SetUp runs
// and is destroyed after TearDown, which means log_exit still finds the log directory in place.
class SetStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_set_mem_install();
        // This is a global that saves add bits to; without the reset a test would see the marks
        // left by an earlier one.
        g_creat_set_file = 0;
        ASSERT_GE(log_init(), -LOG_FILE_NUM);
    }
    void TearDown() override
    {
        test_set_mem_remove();
        log_exit();
    }
    // The whole operation log (log 1) as it stands in its file.
    std::string oplog()
    {
        std::string b;
        test_read_file(root_.path(g_log_file[SET_OPLOG_INDEX].name), &b);
        return b;
    }
    TestRoot root_;
};

TEST_F(SetStore, EveryBlockRoundTripsAndKeepsItsStoredLayout)
{
    // A recognisable value, expected back as the last trailer word of every block.
    g_crc_set_desc = 0xBEEF;
    for (const auto& b : kBlocks) {
        const std::vector<float> v = changed_block(b);
        ASSERT_EQ(SavePara(v.data(), b.offset, b.rows, b.table), 1) << b.name;
        std::vector<float> got(v.size());
        ASSERT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), 1) << b.name;
        EXPECT_TRUE(same_bytes(got, v)) << b.name;
        // The primary copy: values little-endian, then the trailer.
        const uint32_t n = uint32_t(b.rows * 4);
        // The trailer is five 16-bit words after the n value bytes: type at n, high version at n +
        // 2, low version at n + 4, CRC of the values at n + 6, description CRC at n + 8.
        const auto raw = e2p(b.offset, n + 10);
        // Comparing stored bytes with floats in memory relies on the host being little-endian as
        // well.
        EXPECT_EQ(memcmp(raw.data(), v.data(), n), 0) << b.name;
        EXPECT_EQ(le16(raw, n + 0), 0x3100) << b.name;
        EXPECT_EQ(le16(raw, n + 2), 0x0100) << b.name;
        EXPECT_EQ(le16(raw, n + 4), 0x0100) << b.name;
        EXPECT_EQ(le16(raw, n + 6), test_crc_arc(raw.data(), n)) << b.name;
        EXPECT_EQ(le16(raw, n + 8), 0xBEEF) << b.name;
    }
    // Sections do not overlap: each still reads its own values.
    for (const auto& b : kBlocks) {
        std::vector<float> got(size_t(b.rows));
        ASSERT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), 1) << b.name;
        EXPECT_TRUE(same_bytes(got, changed_block(b))) << b.name;
    }
    // SetUp does not reset this global, so the test puts it back itself.
    g_crc_set_desc = 0;
}

TEST_F(SetStore, ErasedStoreHoldsNoValidBlock)
{
    for (const auto& b : kBlocks) {
        std::vector<float> got(size_t(b.rows));
        EXPECT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), 0) << b.name;
    }
    // A full set is the public rows followed by the rows of one line section, SET_ALL_NUM slots
    // together.
    std::vector<float> set(SET_ALL_NUM);
    EXPECT_EQ(ReadSet(0, set.data()), 0);
}

// Damage to both copies makes the block invalid; the versions and the description
// CRC are not compared.
TEST_F(SetStore, TrailerRules)
{
    const Block& b = kBlocks[2];
    const uint32_t n = uint32_t(b.rows * 4);
    // Here at counts bytes from the start of the block, value replaces the byte there, and valid
    // is the result both read functions must give.
    struct Case { const char* name; uint32_t at; uint8_t value; int valid; };
    // The words are little-endian, so a poke at n + 1 turns type 0x3100 into 0x3200, n + 3 turns
    // the high version 0x0100 into 0x0200, and n + 4 turns the low version 0x0100 into 0x0107.
    // Byte 8 is the lowest byte of row 2.
    const Case cases[] = {
        {"type word", n + 1, 0x32, 0},
        {"CRC", n + 6, 0x00, 0},
        {"a value byte", 8, 0x7F, 0},
        {"high version", n + 3, 0x02, 1},
        {"low version", n + 4, 0x07, 1},
        {"description CRC", n + 9, 0x55, 1},
    };
    for (const auto& c : cases) {
        const std::vector<float> v = changed_block(b);
        // Saving again rewrites both copies, so the damage of the previous case does not carry
        // over.
        ASSERT_EQ(SavePara(v.data(), b.offset, b.rows, b.table), 1);
        e2p_poke(b.offset + c.at, c.value);
        // The shadow copy lies SET_E2P_SHADOW_DELTA below the primary. Left intact, it would be
        // read instead and hide the damage.
        e2p_poke(b.offset - SET_E2P_SHADOW_DELTA + c.at, c.value);
        std::vector<float> got(v.size());
        EXPECT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), c.valid) << c.name;
        // ReadEppData takes its length in bytes where ReadPara takes rows; it must judge the
        // trailer in the same way.
        EXPECT_EQ(ReadEppData(b.offset, got.data(), int(n)), c.valid) << c.name;
    }
}

TEST_F(SetStore, DamagedPrimaryCopyReadsFromTheShadow)
{
    for (const auto& b : kBlocks) {
        const std::vector<float> v = changed_block(b);
        ASSERT_EQ(SavePara(v.data(), b.offset, b.rows, b.table), 1);
        // Byte 4 is the low byte of row 1. A round maximum such as 100.0 (0x42C80000) already has
        // 0x00 there, which is why the CRC is hit as well.
        e2p_poke(b.offset + 4, 0x00);                          // primary value byte
        e2p_poke(b.offset + uint32_t(b.rows * 4) + 7, 0x00);   // and its CRC
        std::vector<float> got(v.size());
        ASSERT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), 1) << b.name;
        EXPECT_TRUE(same_bytes(got, v)) << b.name;
    }
}

TEST(SetRange, MarginAndNonNumbers)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float v, max, min; int out; };
    // Both limits are inclusive and have a small margin: 0.00004 outside passes and 0.0001 outside
    // fails, at either end. NaN needs its own case because each ordered comparison with it is
    // false, so a plain "above max or below min" test would let it through.
    const Case cases[] = {
        {100.00004f, 100, 0, 0}, {100.0001f, 100, 0, 1}, {100.0f, 100, 0, 0}, {0.0f, 100, 0, 0},
        {-0.00004f, 100, 0, 0},  {-0.0001f, 100, 0, 1},  {9.99996f, 20, 10, 0}, {9.9999f, 20, 10, 1},
        {std::nanf(""), 100, 0, 1}, {inf, 100, 0, 1}, {-inf, 100, 0, 1}, {-10000.0f, 10000, -10000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(set_value_out_of_range(c.v, c.max, c.min), c.out) << c.v << " in [" << c.min << "," << c.max << "]";
}

TEST_F(SetStore, ReadRefusesAnOutOfRangeOrNanSlotButNotRawRows)
{
    const Block& b = kBlocks[1];
    struct Case { const char* name; int row; float value; int valid; };
    // Row 3 has a maximum of 5, so 5.00004 is inside the margin and 5.001 is not; the minimum of
    // row 4 lies above 0.1.
    const Case cases[] = {
        {"NaN", 3, std::nanf(""), 0},
        {"above max + margin", 3, 5.001f, 0},
        {"on max within margin", 3, 5.00004f, 1},
        {"below min", 4, 0.1f, 0},
    };
    for (const auto& c : cases) {
        std::vector<float> v(size_t(b.rows));
        GetDefPara(v.data(), b.rows, b.table);
        v[size_t(c.row)] = c.value;
        // SaveEppData writes a correct trailer around the bad value, so a refusal by ReadPara can
        // only come from its range check and not from the CRC.
        ASSERT_EQ(SaveEppData(b.offset, v.data(), b.rows * 4), 1);   // store without the range check
        std::vector<float> got(v.size());
        EXPECT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), c.valid) << c.name;
        // The buffer is filled even when the result is 0, so a caller must look at the result
        // before using the values. memcmp is needed for the NaN case.
        EXPECT_EQ(memcmp(&got[size_t(c.row)], &v[size_t(c.row)], 4), 0) << c.name << ": buffer holds what was read";
    }
    // Equipment defaults hold 255.255.255.0 (a NaN bit pattern as a float): address
    // rows are never range-tested.
    std::vector<float> eq(EQUIP_PARA_NUM);
    GetDefPara(eq.data(), EQUIP_PARA_NUM, tEquipParaTable);
    ASSERT_EQ(SavePara(eq.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable), 1);
    EXPECT_EQ(ReadPara(eq.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable), 1);
}

TEST_F(SetStore, SaveRefusesAnOutOfRangeValueAndWritesNothing)
{
    std::vector<float> v(PUB_SET_NUM);
    GetDefPara(v.data(), PUB_SET_NUM, tPubSetTable);
    v[12] = 441.0f;   // over-voltage setting, range 10..440
    // 174 bytes are 41 four-byte slots plus the 10-byte trailer.
    const auto before = e2p(SET_E2P_PUB_SET, 174);
    EXPECT_EQ(SavePara(v.data(), SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable), 0);
    EXPECT_EQ(e2p(SET_E2P_PUB_SET, 174), before);
    // The shadow must still be erased too: the range check has to come before the first write of
    // either copy.
    EXPECT_EQ(e2p(SET_E2P_PUB_SET - SET_E2P_SHADOW_DELTA, 174), std::vector<uint8_t>(174, 0xFF));
    EXPECT_EQ(g_creat_set_file, 0);
    // One operation-log record: time prefix "20yy-mm-dd hh:mm:ss.uuuuuu ", the line,
    // then the write mark NUL NUL.
    const std::string log = oplog();
    const std::string line = "过电压定值越限(441.000000)\r\n";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    // 29 is the 27-character time prefix plus the CR LF that ends the text before it. The check
    // also keeps the subtractions below from wrapping around.
    ASSERT_GE(at, 29u);
    EXPECT_EQ(log.substr(at - 29, 2), "\r\n");
    EXPECT_TRUE(std::regex_match(log.substr(at - 27, 27),
                                 std::regex("20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ")))
        << log.substr(at - 27, 27);
    // The explicit length is needed because a plain "\0\0" literal would convert to an empty
    // string.
    EXPECT_EQ(log.substr(at + line.size(), 2), std::string("\0\0", 2));
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "written once";
}

TEST_F(SetStore, SaveMarksTheDataFileForRegeneration)
{
    std::vector<float> v(SET_ALL_NUM);
    GetDefPara(v.data(), PUB_SET_NUM, tPubSetTable);
    GetDefPara(v.data() + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
    ASSERT_EQ(SavePara(v.data(), SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable), 1);
    EXPECT_EQ(g_creat_set_file, CREAT_SET_FILE_PARA);
    // Cleared so that the next check shows the marks of SaveSet alone: it raises both bits,
    // whereas saving a parameter block raises only the PARA bit.
    g_creat_set_file = 0;
    ASSERT_EQ(SaveSet(2, v.data()), 1);
    EXPECT_EQ(g_creat_set_file, CREAT_SET_FILE_SET | CREAT_SET_FILE_PARA);
}

TEST_F(SetStore, SetsOfEachSectionRoundTrip)
{
    for (int s = 0; s < SET_SECTION_NUM; ++s) {
        std::vector<float> v(SET_ALL_NUM);
        GetDefPara(v.data(), PUB_SET_NUM, tPubSetTable);
        GetDefPara(v.data() + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
        // Slot 1 belongs to the public block, which all sections share, so each save overwrites it
        // and 4 from the last section remains. The slot set on the next line lies in the section's
        // own block and keeps 10 to 14.
        v[1] = float(s);
        v[PUB_SET_NUM + 17] = 10.0f + float(s);   // overcurrent I per section
        ASSERT_EQ(SaveSet(s, v.data()), 1) << s;
    }
    for (int s = 0; s < SET_SECTION_NUM; ++s) {
        std::vector<float> got(SET_ALL_NUM);
        ASSERT_EQ(ReadSet(s, got.data()), 1) << s;
        EXPECT_EQ(got[1], 4.0f) << "one public block, last saved";
        EXPECT_EQ(got[PUB_SET_NUM + 17], 10.0f + float(s)) << s;
    }
}

TEST_F(SetStore, SectionFiveIsRefused)
{
    std::vector<float> v(SET_ALL_NUM);
    GetDefPara(v.data(), PUB_SET_NUM, tPubSetTable);
    GetDefPara(v.data() + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
    // Valid sections are 0 to 4. The number must be checked before anything is stored, because
    // SaveSet also writes the public block; the checks below show it still erased and the
    // regeneration flag still clear.
    EXPECT_EQ(SaveSet(5, v.data()), 0);
    EXPECT_EQ(ReadSet(5, v.data()), 0);
    EXPECT_EQ(SaveSet(-1, v.data()), 0);
    EXPECT_EQ(e2p(SET_E2P_PUB_SET, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(g_creat_set_file, 0);
}

// A store that refuses every write to the line blocks, primary or shadow.
int refusing_write(uint32_t off, const void* buf, uint32_t len)
{
    // Primary and shadow addresses differ by exactly SET_E2P_SHADOW_DELTA, so the remainder is the
    // same for both and one range test covers the two copies.
    const uint32_t in_area = off % SET_E2P_SHADOW_DELTA;
    if (in_area >= SET_E2P_SW_SET % SET_E2P_SHADOW_DELTA && in_area < SET_E2P_SYSTEM_DATA % SET_E2P_SHADOW_DELTA) return -1;
    return kMemIo.write(off, buf, len);
}

TEST_F(SetStore, SaveSetSucceedsWhenOnlyThePublicBlockIsStored)
{
    const SET_STORE_IO io = {kMemIo.read, refusing_write, kMemIo.crc_str, kMemIo.crc_modbus};
    set_store_use_io(&io);
    std::vector<float> v(SET_ALL_NUM);
    GetDefPara(v.data(), PUB_SET_NUM, tPubSetTable);
    GetDefPara(v.data() + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
    // A result of 1 says the public block was stored, not that the section was. ReadSet needs both
    // blocks, so it gives 0 below while the public block alone reads back.
    EXPECT_EQ(SaveSet(0, v.data()), 1);
    EXPECT_EQ(g_creat_set_file & CREAT_SET_FILE_SET, CREAT_SET_FILE_SET);
    std::vector<float> got(SET_ALL_NUM);
    EXPECT_EQ(ReadSet(0, got.data()), 0);
    EXPECT_EQ(ReadPara(got.data(), SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable), 1);
}

TEST_F(SetStore, DefaultSetLayout)
{
    // One slot more than the layout needs, all preset to -7, so that a write past the end shows in
    // the last slot.
    std::vector<float> d(SET_DEF_ALL_NUM + 1, -7.0f);
    GetDefSet(d.data());
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_EQ(d[2], 600.0f);
    // The default set repeats the line section six times after the public rows, one more than the
    // five sections that can be stored.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(d[size_t(PUB_SET_NUM + k * SW_SET_NUM)], 0.0f) << "heading slot";
        EXPECT_EQ(d[size_t(PUB_SET_NUM + k * SW_SET_NUM + 18)], 99.0f) << k;
        EXPECT_EQ(d[size_t(PUB_SET_NUM + k * SW_SET_NUM + 164)], 1.0f) << k;
    }
    EXPECT_EQ(d[SET_DEF_ALL_NUM], -7.0f) << "1031 slots, no more";
}

// --- power cut during a save ---------------------------------------------------

// Writes go through until `budget` bytes have been written; the write that crosses
// it stores only its first bytes, and every later write fails (the power is gone).
long g_budget = 0;
int cutting_write(uint32_t off, const void* buf, uint32_t len)
{
    if (g_budget <= 0) return -1;
    const uint32_t n = uint32_t(std::min<long>(g_budget, long(len)));
    // The full length is taken off even when only part is stored. With a budget of 5 and a write
    // of 8, five bytes land, the budget drops to -3, the call fails, and so does each later write.
    // A budget of exactly 8 lets the write succeed and fails the next one.
    g_budget -= long(len);
    kMemIo.write(off, buf, n);
    return n == len ? 0 : -1;
}

TEST_F(SetStore, ACutSaveLeavesTheOldOrTheNewBlock)
{
    const SET_STORE_IO cut = {kMemIo.read, cutting_write, kMemIo.crc_str, kMemIo.crc_modbus};
    for (const auto& b : {kBlocks[2], kBlocks[3]}) {
        std::vector<float> old_v(size_t(b.rows));
        GetDefPara(old_v.data(), b.rows, b.table);
        const std::vector<float> new_v = changed_block(b);
        // Bytes of a whole save: values and trailer, written twice. Cuts run from 0, where nothing
        // is written, to the total, where the save completes.
        const long total = 2L * (b.rows * 4 + 10);
        int saw_old = 0, saw_new = 0;
        for (long at = 0; at <= total; ++at) {
            set_store_use_io(&kMemIo);
            // Each round starts from the old block in both copies, written with the uncut store.
            ASSERT_EQ(SavePara(old_v.data(), b.offset, b.rows, b.table), 1);
            set_store_use_io(&cut);
            g_budget = at;
            // The result is ignored because a cut save may well fail; what counts is what can be
            // read afterwards.
            SavePara(new_v.data(), b.offset, b.rows, b.table);
            set_store_use_io(&kMemIo);
            std::vector<float> got(old_v.size());
            // For this to hold at every cut, one copy must be complete before the other is
            // touched. Writing both in step would leave a moment with no valid copy.
            ASSERT_EQ(ReadPara(got.data(), b.offset, b.rows, b.table), 1) << b.name << " cut at byte " << at;
            const bool is_old = same_bytes(got, old_v), is_new = same_bytes(got, new_v);
            ASSERT_TRUE(is_old || is_new) << b.name << " cut at byte " << at;
            saw_old += is_old;
            saw_new += is_new;
        }
        // Guards against an empty proof: if one outcome did not occur, the cuts would not have
        // reached both sides of the switch from old to new.
        EXPECT_GT(saw_old, 0);
        EXPECT_GT(saw_new, 0);
    }
}

TEST_F(SetStore, ACutPasswordOrCounterSaveLeavesTheOldOrTheNewRecord)
{
    const SET_STORE_IO cut = {kMemIo.read, cutting_write, kMemIo.crc_str, kMemIo.crc_modbus};
    // A password record is 10 bytes and is stored twice, so 20 bytes cover each possible cut.
    for (long at = 0; at <= 20; ++at) {
        set_store_use_io(&kMemIo);
        ASSERT_EQ(SavePassword("1111"), 1);
        set_store_use_io(&cut);
        g_budget = at;
        SavePassword("2222");
        set_store_use_io(&kMemIo);
        ReadPassword();
        const std::string got = g_run_password.wPasswordstr;
        EXPECT_TRUE(got == "1111" || got == "2222") << "cut at " << at << ": " << (got == "5827" ? "factory" : "other");
    }
    // A counter record is 256 bytes stored twice, 512 in all. A step of 7 tries cuts at 0, 7, 14
    // and so on up to 511.
    for (long at = 0; at <= 512; at += 7) {
        SYSTEM_DATA rec = {};
        rec.wSwTzCount = 5;
        set_store_use_io(&kMemIo);
        ASSERT_EQ(WriteSysData(&rec), 1);
        rec.wSwTzCount = 6;
        set_store_use_io(&cut);
        g_budget = at;
        WriteSysData(&rec);
        set_store_use_io(&kMemIo);
        SYSTEM_DATA back;
        ReadSysData(&back);
        EXPECT_TRUE(back.wSwTzCount == 5 || back.wSwTzCount == 6) << "cut at " << at;
        // ReadSysData raises this flag when it finds no valid copy and returns zeros, so 0 shows
        // that a stored record was really used.
        EXPECT_EQ(back.bWriteFlag, 0) << "cut at " << at;
    }
}

// --- passwords -------------------------------------------------------------------

TEST_F(SetStore, Passwords)
{
    // The record holds up to eight characters but the running text only four, so saved and running
    // differ for longer input.
    struct Case { const char* name; const char* saved; bool damage; const char* running; };
    const Case cases[] = {
        {"four digits", "1234", false, "1234"},
        {"eight characters are cut to four", "12345678", false, "1234"},
        {"longer text stores its first eight", "9876543210", false, "9876"},
        {"short text", "42", false, "42"},
        {"damaged CRC reads the factory password", "1234", true, "5827"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SavePassword(c.saved), 1) << c.name;
        ASSERT_EQ(SavePassword2(c.saved), 1) << c.name;
        if (c.damage) {
            for (uint32_t off : {SET_E2P_PASSWORD1, SET_E2P_PASSWORD2}) {
                // Inverting the byte changes it whatever the CRC was, while a fixed value might
                // match by chance. Offset 8 is the low CRC byte, right after the eight text bytes.
                e2p_poke(off + 8, uint8_t(~e2p(off + 8, 1)[0]));
                e2p_poke(off - SET_E2P_SHADOW_DELTA + 8, uint8_t(~e2p(off - SET_E2P_SHADOW_DELTA + 8, 1)[0]));
            }
        }
        // The result is 0 for the damaged record as well, so it does not tell a caller that the
        // factory password was used.
        EXPECT_EQ(ReadPassword(), 0);
        EXPECT_STREQ(g_run_password.wPasswordstr, c.running) << c.name;
        EXPECT_STREQ(g_run_password.wPasswordstr2, c.running) << c.name;
    }
    // Stored layout: 8 bytes of text, then CRC-16/MODBUS little-endian.
    ASSERT_EQ(SavePassword("0042"), 1);
    const auto rec = e2p(SET_E2P_PASSWORD1, 10);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 8), std::string("0042\0\0\0\0", 8));
    EXPECT_EQ(le16(rec, 8), test_crc_modbus(rec.data(), 8));
    EXPECT_EQ(SavePassword(nullptr), 0);
}

// A password change on the panel saves the texts and reloads them with
// ReadPassword alone: the running parameters must show the new texts at once,
// not only after the next parameter build.
TEST_F(SetStore, ReloadedPasswordsReachTheRunningParameters)
{
    // Old texts are planted first, so the checks below pass only if ReadPassword itself overwrites
    // them.
    strcpy(tRunPara.wPasswordstr, "old1");
    strcpy(tRunPara.wPasswordstr2, "old2");
    ASSERT_EQ(SavePassword("24681357"), 1);
    ASSERT_EQ(SavePassword2("1357"), 1);
    EXPECT_EQ(ReadPassword(), 0);
    EXPECT_STREQ(tRunPara.wPasswordstr, "2468");
    EXPECT_STREQ(tRunPara.wPasswordstr2, "1357");
    // A damaged record reaches them as the factory password.
    e2p_poke(SET_E2P_PASSWORD2 + 8, uint8_t(~e2p(SET_E2P_PASSWORD2 + 8, 1)[0]));
    e2p_poke(SET_E2P_PASSWORD2 - SET_E2P_SHADOW_DELTA + 8,
             uint8_t(~e2p(SET_E2P_PASSWORD2 - SET_E2P_SHADOW_DELTA + 8, 1)[0]));
    ReadPassword();
    EXPECT_STREQ(tRunPara.wPasswordstr, "2468");
    EXPECT_STREQ(tRunPara.wPasswordstr2, "5827");
}

TEST_F(SetStore, ErasedStoreReadsTheFactoryPasswordFromItsSetting)
{
    ReadPassword();
    char expect[10];
    // The first factory password is the table default printed as a whole number, so the
    // expectation follows the table; the second is compared with a fixed text.
    snprintf(expect, sizeof expect, "%d", int(tCodeTable[0].fDef));
    EXPECT_STREQ(g_run_password.wPasswordstr, expect);
    EXPECT_STREQ(g_run_password.wPasswordstr2, "5827");
}

TEST_F(SetStore, PasswordsAreNeverPrintedOrLogged)
{
    testing::internal::CaptureStdout();
    SavePassword("7391");
    SavePassword2("7391");
    ReadPassword();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("7391"), std::string::npos);
    EXPECT_EQ(oplog().find("7391"), std::string::npos);
    std::string errlog;
    test_read_file(root_.path(g_log_file[0].name), &errlog);
    EXPECT_EQ(errlog.find("7391"), std::string::npos);
    // Shows that the password really was saved and loaded; otherwise its absence from the output
    // and both logs would prove nothing.
    EXPECT_STREQ(g_run_password.wPasswordstr, "7391");
}

// --- counters ----------------------------------------------------------------------

TEST_F(SetStore, SystemDataRoundTripAndLayout)
{
    SYSTEM_DATA rec = {};
    rec.wSwTzCount = 17;
    rec.wSwHzCount = 9;
    rec.dwDD[0] = 0x11223344;
    rec.fwDD[7] = 2.5f;
    rec.bWriteFlag = 1;
    ASSERT_EQ(WriteSysData(&rec), 1);
    // The write clears the flag and releases the lock in the caller's record only after storing,
    // which is why the stored bytes below still show both as 1.
    EXPECT_EQ(rec.bWriteFlag, 0);
    EXPECT_EQ(rec.bWriteLock, 0);
    const auto raw = e2p(SET_E2P_SYSTEM_DATA, 256);
    EXPECT_EQ(raw[0], 1) << "stored copy keeps the flags of the moment";
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(le16(raw, 2), 17);
    // dwDD begins at byte 6, so 0x11223344 puts its lowest byte, 0x44, there.
    EXPECT_EQ(raw[6], 0x44);
    // The CRC covers bytes 2 to 253, which is 252 bytes, and sits in the last two.
    EXPECT_EQ(le16(raw, 254), test_crc_modbus(raw.data() + 2, 252));
    SYSTEM_DATA back = {};
    ASSERT_EQ(ReadSysData(&back), 1);
    EXPECT_EQ(back.wSwTzCount, 17);
    EXPECT_EQ(back.wSwHzCount, 9);
    // The braces make a copy. The field is not aligned to four bytes, and the gtest macros take
    // their arguments by reference.
    EXPECT_EQ(uint32_t{back.dwDD[0]}, 0x11223344u);
    EXPECT_EQ(float{back.fwDD[7]}, 2.5f);
    // The two flag bytes are outside the CRC.
    e2p_poke(SET_E2P_SYSTEM_DATA, 0);
    ASSERT_EQ(ReadSysData(&back), 1);
    EXPECT_EQ(back.wSwTzCount, 17);
}

TEST_F(SetStore, DamagedSystemDataReadsAsZeroWithTheWriteFlag)
{
    SYSTEM_DATA rec = {};
    rec.wSwTzCount = 3;
    ASSERT_EQ(WriteSysData(&rec), 1);
    e2p_poke(SET_E2P_SYSTEM_DATA + 100, 0x5A);
    e2p_poke(SET_E2P_SYSTEM_DATA - SET_E2P_SHADOW_DELTA + 100, 0x5A);
    strcpy(m_TzCount, "x");
    SYSTEM_DATA back;
    // Filled with junk so that the zeros checked below must come from ReadSysData.
    memset(&back, 0xAB, sizeof back);
    // Damage still gives 1; the raised write flag is what marks the record as due for saving. The
    // two count texts are refreshed too, replacing the "x" set above.
    EXPECT_EQ(ReadSysData(&back), 1);
    EXPECT_EQ(back.bWriteFlag, 1);
    EXPECT_EQ(back.wSwTzCount, 0);
    EXPECT_EQ(uint32_t{back.dwDD[3]}, 0u);
    EXPECT_STREQ(m_TzCount, "0");
    EXPECT_STREQ(m_HzCount, "0");
}

// The stored copy carries the lock byte of its own write; a record read back must
// still be writable, or the counters would never be saved after a restart.
TEST_F(SetStore, SystemDataReadBackCanBeWrittenAgain)
{
    SYSTEM_DATA rec = {};
    rec.wSwTzCount = 1;
    ASSERT_EQ(WriteSysData(&rec), 1);
    SYSTEM_DATA back;
    ASSERT_EQ(ReadSysData(&back), 1);
    // Byte 1 of the stored record is 1, so ReadSysData has to clear the lock after copying it.
    EXPECT_EQ(back.bWriteLock, 0);
    back.wSwTzCount = 2;
    ASSERT_EQ(WriteSysData(&back), 1);
    SYSTEM_DATA again;
    ReadSysData(&again);
    EXPECT_EQ(again.wSwTzCount, 2);
}

TEST_F(SetStore, LockedSystemDataIsNotWritten)
{
    SYSTEM_DATA rec = {};
    rec.bWriteLock = 1;
    rec.wSwTzCount = 4;
    EXPECT_EQ(WriteSysData(&rec), 0);
    EXPECT_EQ(e2p(SET_E2P_SYSTEM_DATA, 256), std::vector<uint8_t>(256, 0xFF));
    // A refused write must leave the lock as found, because it was not taken by this call.
    EXPECT_EQ(rec.bWriteLock, 1);
}

TEST_F(SetStore, VoltageQualityRecord)
{
    uint32_t* run = g_sw_pub.vol_qua_run_time;
    uint32_t* ok = g_sw_pub.vol_qua_ok_time;
    run[0] = 100, run[1] = 200, ok[0] = 90, ok[1] = 180;
    g_sw_pub.bclearqua = 0;
    // Success is 0 here, unlike the block saves, which give 1.
    EXPECT_EQ(SaveUqua(0), 0);
    // The record is run[0], run[1], ok[0], ok[1] at bytes 0, 4, 8 and 12, then a CRC of those 16
    // bytes and a zero word.
    const auto raw = e2p(SET_E2P_U_QUA, 20);
    EXPECT_EQ(raw[0], 100);
    EXPECT_EQ(raw[8], 90);
    EXPECT_EQ(le16(raw, 16), test_crc_modbus(raw.data(), 16));
    EXPECT_EQ(le16(raw, 18), 0);
    // One counter from each array is wiped, so the values below can only come from the store.
    run[0] = ok[1] = 0;
    EXPECT_EQ(ReadUqua(), 1);
    EXPECT_EQ(run[0], 100u);
    EXPECT_EQ(ok[1], 180u);
    // A damaged record leaves the counters as they are.
    e2p_poke(SET_E2P_U_QUA + 3, 0x77);
    e2p_poke(SET_E2P_U_QUA - SET_E2P_SHADOW_DELTA + 3, 0x77);
    run[0] = 5;
    ReadUqua();
    EXPECT_EQ(run[0], 5u);
    // Clearing stores zeros and marks the station side.
    EXPECT_EQ(SaveUqua(1), 0);
    EXPECT_EQ(g_sw_pub.bclearqua, 1);
    EXPECT_EQ(ReadUqua(), 1);
    EXPECT_EQ(run[0], 0u);
    EXPECT_EQ(ok[1], 0u);
    g_sw_pub.bclearqua = 0;
}

TEST_F(SetStore, ProjectName)
{
    char name[64];
    ASSERT_EQ(write_prjname("配网终端 A"), 1);
    ASSERT_EQ(read_prjname(name), 1);
    EXPECT_STREQ(name, "配网终端 A");
    const std::string longer(80, 'x');
    ASSERT_EQ(write_prjname(longer.c_str()), 1);
    ASSERT_EQ(read_prjname(name), 1);
    // The name buffer has 64 bytes, so 63 characters and the closing NUL fit and the rest of a
    // longer name is cut.
    EXPECT_EQ(std::string(name), std::string(63, 'x'));
}

TEST_F(SetStore, DebugPortFactoryAddress)
{
    GetDefDebugNetPara();
    // The first octet is in the highest byte: 0xC0 is 192 and 0xA8 is 168.
    EXPECT_EQ(g_debugnet_ip, 0xC0A840F0u);
    EXPECT_EQ(g_debugnet_mask, 0xFFFFFF00u);
    EXPECT_EQ(g_debugnet_gate, 0xC0A840FEu);
}

TEST_F(SetStore, EquipmentParameterListing)
{
    testing::internal::CaptureStdout();
    // The store is still erased here, so the listing must stop with the error line and -1.
    EXPECT_EQ(print_EquipParaTable(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "读取装置参数发生错误!\r\n");
    std::vector<float> eq(EQUIP_PARA_NUM);
    GetDefPara(eq.data(), EQUIP_PARA_NUM, tEquipParaTable);
    // This moment is 22:13:20 UTC, so a conversion to a zone two or more hours ahead would show
    // the next day.
    const uint32_t date = 1700000000;   // 2023-11-14
    // The date row holds a raw 32-bit count of seconds, so its bits are copied in without
    // conversion to float.
    memcpy(&eq[104], &date, 4);
    ASSERT_EQ(SavePara(eq.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_EquipParaTable(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can only match at the start, so this checks that the listing begins
    // with the heading.
    EXPECT_EQ(out.rfind("装置参数:\r\n序号\t名称\t\t\t\t当前值\r\n", 0), 0u);
    char line[96];
    snprintf(line, sizeof line, "%d\t%-20s\t\t%s\r\n", 69, tEquipParaTable[69].szName, "192.168.1.100");
    EXPECT_NE(out.find(line), std::string::npos);
    // The blank after 9600 is part of the printed value.
    snprintf(line, sizeof line, "%d\t%-20s\t\t%s\r\n", 35, tEquipParaTable[35].szName, "9600 ");
    EXPECT_NE(out.find(line), std::string::npos);
    snprintf(line, sizeof line, "%d\t%-20s\t\t%s\r\n", 104, tEquipParaTable[104].szName, "2023-11-14");
    EXPECT_NE(out.find(line), std::string::npos);
    snprintf(line, sizeof line, "%d\t%-20s\t\t%d\r\n", 15, tEquipParaTable[15].szName, 2404);
    EXPECT_NE(out.find(line), std::string::npos);
}

}  // namespace
