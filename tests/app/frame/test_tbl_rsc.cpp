// Resource description "/tmp/rsc.bin": fixed size, head, nine sections at their
// offsets, GBK names cut to their fields, the CRC trailer, and the identity that
// the configuration loaders check, kept even when the file cannot be written.
#include "planted_link.h"
#include "rt_crc.h"
#include "rt_le.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test builds the resource image in memory through image() and reads it back by byte offset,
// or lets tbl_create_rsc() write it under the fixture's TestRoot and compares the file with that
// image. The layout is contiguous: 32 head bytes, nine pairs of offset and count, two zero words,
// then the sections from 0x70 to 17600 and a two-byte CRC. Records are 32 bytes wide except in the
// unit table, where they are 8. tbl_create_rsc() also fills the globals rsc_contrast and
// g_crc_rsc, so TearDown clears the contrast record after each test.
struct Rsc : ::testing::Test {
    TestRoot root;
    void TearDown() override { tbl_clear_rsc_contrast(); }
    std::vector<uint8_t> image()
    {
        // The buffer starts as 0xA5 rather than zero, so a reserved byte that reads 0 was really
        // written by the builder.
        std::vector<uint8_t> b(RSC_LENGTH, 0xA5);
        tbl_build_rsc(b.data());
        return b;
    }
    static std::string name_at(const std::vector<uint8_t>& b, size_t off, size_t len)
    {
        // strnlen stops at the field's end, so a name that fills its field without a NUL cannot
        // run on into the next record.
        return std::string(reinterpret_cast<const char*>(b.data() + off), strnlen(reinterpret_cast<const char*>(b.data() + off), len));
    }
};

TEST_F(Rsc, HeadAndSections)
{
    const auto b = image();
    EXPECT_EQ(get_le32(&b[0]), 0x11785429u);
    EXPECT_EQ(get_le32(&b[4]), 0x01010105u);
    for (size_t o = 8; o < 32; ++o) EXPECT_EQ(b[o], 0) << o;
    // Each pair is offset and record count, and each section ends where the next begins: 0x70 + 99
    // * 32 = 0xCD0. The seventh holds 8-byte records: 0x38F0 + 26 * 8 = 0x39C0.
    const uint32_t sections[9][2] = {{0x70, 99},  {0xCD0, 32},  {0x10D0, 39}, {0x15B0, 223}, {0x3190, 14},
                                     {0x3350, 45}, {0x38F0, 26}, {0x39C0, 56}, {0x40C0, 32}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(get_le32(&b[32 + 8 * i]), sections[i][0]) << i;
        EXPECT_EQ(get_le32(&b[36 + 8 * i]), sections[i][1]) << i;
    }
    // The nine pairs end at 32 + 9 * 8 = 104; two zero words fill the gap up to the first section
    // at 112 (0x70).
    EXPECT_EQ(get_le32(&b[104]), 0u);
    EXPECT_EQ(get_le32(&b[108]), 0u);
    // The CRC covers everything before itself, head included, and is stored low byte first.
    EXPECT_EQ(get_le16(&b[17600]), CrcStr(b.data(), 17600));
}

TEST_F(Rsc, NamedRecords)
{
    const auto b = image();
    struct Rec { const char* what; size_t off; uint8_t b0, b1; const char* name; };
    // Offsets are section start plus 32 times the zero-based row, while the second byte counts
    // from 1. Event points share a section with the inputs and continue their numbering (row 30 is
    // number 31), but switch LEDs follow the 27 station LEDs and start again at 1 (row 27 is
    // number 1).
    const Rec recs[] = {
        {"station input 1", 0x70, 1, 1, "远方"},
        {"station input 30", 0x70 + 32 * 29, 1, 30, "信号复归+FA解锁"},
        {"station event point 31", 0x70 + 32 * 30, 0, 31, "Uab1过电压告警"},
        {"station output 12", 0xCD0 + 32 * 11, 1, 12, "解除闭锁"},
        {"switch input 32", 0x15B0 + 32 * 31, 1, 32, "安全自动控制压板"},
        {"switch event point 33", 0x15B0 + 32 * 32, 0, 33, "保护动作总"},
        {"switch output 14", 0x3190 + 32 * 13, 1, 14, "开出14"},
        {"station LED 27", 0x39C0 + 32 * 26, 0, 27, "级联异常灯"},
        {"switch LED 1", 0x39C0 + 32 * 27, 1, 1, "综合合位灯"},
        {"switch LED 29", 0x39C0 + 32 * 55, 1, 29, "重合闸充电灯"},
    };
    for (const Rec& r : recs) {
        EXPECT_EQ(b[r.off], r.b0) << r.what;
        EXPECT_EQ(b[r.off + 1], r.b1) << r.what;
        EXPECT_EQ(name_at(b, r.off + 2, 20), r.name) << r.what;
        // The name field takes bytes 2 to 21, which leaves the last ten bytes of these records
        // zero.
        for (size_t o = r.off + 22; o < r.off + 32; ++o) EXPECT_EQ(b[o], 0) << r.what << " reserved " << o;
    }
    struct Ac { const char* what; size_t off; uint8_t is_real, indexno; const char* name; uint8_t unit, unit_angle; uint16_t normal; };
    // These records use four of the bytes that are reserved in the plain ones: 22 and 23 hold unit
    // numbers, 24 and 25 a 16-bit value, low byte first.
    const Ac acs[] = {
        {"UA1", 0x10D0, 1, 1, "UA1", 1, 18, 100},
        {"US2", 0x10D0 + 32 * 15, 1, 16, "US2", 2, 18, 220},
        {"V_UNB1", 0x10D0 + 32 * 16, 0, 17, "V_UNB1", 17, 0, 1},
        {"zero-sequence fault current", 0x10D0 + 32 * 38, 0, 39, "零序电流", 4, 18, 5},
        {"BIA", 0x3350, 1, 1, "BIA", 4, 18, 5},
        {"CIC", 0x3350 + 32 * 7, 1, 8, "CIC", 4, 18, 5},
        {"P", 0x3350 + 32 * 8, 0, 9, "P", 6, 0, 866},
        {"longest switch value name", 0x3350 + 32 * 31, 0, 32, "无压分闸闭锁时间", 0, 0, 0},
        {"counter 1", 0x40C0, 1, 1, "当前正向有功", 14, 0, 1},
        {"counter 32", 0x40C0 + 32 * 31, 1, 32, "潮变冻结三象限无功", 16, 0, 1},
    };
    for (const Ac& a : acs) {
        EXPECT_EQ(b[a.off], a.is_real) << a.what;
        EXPECT_EQ(b[a.off + 1], a.indexno) << a.what;
        // The expected name is cut by bytes, not characters, because the 20-byte field keeps its
        // last byte for the NUL.
        EXPECT_EQ(name_at(b, a.off + 2, 20), std::string(a.name).substr(0, 19)) << a.what;
        EXPECT_EQ(b[a.off + 21], 0) << a.what;
        EXPECT_EQ(b[a.off + 22], a.unit) << a.what;
        EXPECT_EQ(b[a.off + 23], a.unit_angle) << a.what;
        EXPECT_EQ(get_le16(&b[a.off + 24]), a.normal) << a.what;
    }
    struct Unit { int row; const char* name; };
    // A row here is the number that the records carry as their unit: counter 32 has unit 16, whose
    // text is at 0x38F0 + 8 * 16 and reads "kVarh".
    const Unit units[] = {{0, " "}, {1, "V"}, {4, "A"}, {9, "个"}, {16, "kVarh"}, {18, "°"}, {21, "℃"}, {25, "h"}};
    for (const Unit& u : units) EXPECT_EQ(name_at(b, 0x38F0 + 8 * u.row, 8), u.name) << u.row;
}

TEST_F(Rsc, NamesAreCutTo19Bytes)
{
    const auto b = image();
    // "潮变冻结三象限无功" is 18 GBK bytes and fits; a 20-byte field always ends in NUL.
    for (uint32_t off = 0x70; off < 0x38F0; off += 32) EXPECT_EQ(b[off + 21], 0) << off;
    // The walk is split in two because the unit table between 0x38F0 and 0x39C0 has 8-byte
    // entries, in which an offset of 21 would fall into another entry.
    for (uint32_t off = 0x39C0; off < 17600; off += 32) EXPECT_EQ(b[off + 21], 0) << off;
}

TEST_F(Rsc, CreateWritesTheFileAndSetsTheIdentity)
{
    ASSERT_EQ(tbl_create_rsc(), 0);
    std::string file;
    ASSERT_TRUE(test_read_file(root.path("/tmp/rsc.bin"), &file));
    // This is a second, separate build, so the comparison also shows that building twice gives the
    // same bytes.
    const auto b = image();
    ASSERT_EQ(file.size(), 17602u);
    EXPECT_EQ(std::memcmp(file.data(), b.data(), b.size()), 0);
    EXPECT_EQ(rsc_contrast.version, 0x01010105u);
    EXPECT_EQ(rsc_contrast.signature, 0x11785429u);
    EXPECT_EQ(rsc_contrast.length, 17602u);
    EXPECT_EQ(rsc_contrast.crc, get_le16(&b[17600]));
    EXPECT_EQ(g_crc_rsc, rsc_contrast.crc);
}

TEST_F(Rsc, UnwritableFileKeepsTheIdentity)
{
    // /tmp cannot take the file (a plain file stands where the directory should be).
    const std::string tmp = root.path("/tmp");
    // rmdir succeeds only on an empty directory, so nothing may have been written under /tmp
    // before this point.
    ASSERT_EQ(::rmdir(tmp.c_str()), 0);
    ASSERT_TRUE(test_write_file(tmp, "x"));
    EXPECT_EQ(tbl_create_rsc(), -10);
    const auto b = image();
    // The record was cleared after the previous test, so these values can only come from the call
    // that just failed to write.
    EXPECT_EQ(rsc_contrast.length, 17602u);
    EXPECT_EQ(rsc_contrast.crc, get_le16(&b[17600]));
    ::unlink(tmp.c_str());
    ::mkdir(tmp.c_str(), 0755);
}

// A link planted at the resource file, or at the temporary name earlier builds
// wrote beside it, is replaced by the new file and never written through.
TEST_F(Rsc, CreateReplacesWhatStandsAtItsNames)
{
    const std::string path = root.path("/tmp/rsc.bin");
    const auto b = image();
    // The first callback performs the write and the second checks the result; both carry the label
    // of the planted case into their messages.
    expect_write_replaces_planted(root, {path, {path + ".tmp"}, 0644,
        [](const std::string& what) { EXPECT_EQ(tbl_create_rsc(), 0) << what; },
        [&](const std::string& file, const std::string& what) {
            ASSERT_EQ(file.size(), 17602u) << what;
            EXPECT_EQ(std::memcmp(file.data(), b.data(), b.size()), 0) << what;
        }});
}

}  // namespace
