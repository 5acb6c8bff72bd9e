// Emulated EEPROM: creation, size check, bounds of every access, factory reset.
#include "rt_err.h"
#include "plat_path.h"
#include "e2prom_priv.h"
#include "rt_file.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Exercises the file-backed EEPROM and compares what its calls return with the raw bytes of the
// file beneath the test's own root. A test prepares the file if it needs one, calls e2prom_init,
// and then reads, writes or erases. The shared descriptor gf_e2prom must be -1 after a failed
// start. TearDown runs before the root member is destroyed, so the EEPROM is shut while its
// directory still belongs to this test.
struct E2prom : ::testing::Test {
    TestRoot root;
    std::string file() const { return root.path("/app/data/e2prom.bin"); }
    std::string contents() const
    {
        std::string s;
        test_read_file(file(), &s);
        return s;
    }
    void TearDown() override { e2prom_exit(); }
};

TEST_F(E2prom, MissingFileIsCreatedErasedAndAccepted)
{
    ASSERT_EQ(e2prom_init(), 0);
    EXPECT_GE(gf_e2prom, 0);
    EXPECT_EQ(contents(), std::string(E2P_SIZE, '\xFF'));
}

TEST_F(E2prom, ExistingFileOfTheRightSizeKeepsItsBytes)
{
    // The 0x5A filling differs from erased 0xFF, so a start that recreated the file would show.
    // The single 0x01 also reveals a read from a shifted offset.
    std::string img(E2P_SIZE, '\x5A');
    img[E2P_EVENT_AREA] = 0x01;
    ASSERT_TRUE(test_write_file(file(), img));
    ASSERT_EQ(e2prom_init(), 0);
    uint8_t b[2] = {};
    ASSERT_EQ(e2prom_read(E2P_EVENT_AREA, b, 2), 0);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x5A);
    EXPECT_EQ(contents(), img);
}

TEST_F(E2prom, WrongSizeIsRefusedAndEveryAccessFails)
{
    // One byte short, one byte over and a single byte are all refused with -3. The descriptor
    // stays at -1, which is why the accesses below fail although the file exists.
    for (size_t size : {size_t{E2P_SIZE - 1}, size_t{E2P_SIZE + 1}, size_t{1}}) {
        std::string img(size, '\x11');
        ASSERT_TRUE(test_write_file(file(), img));
        EXPECT_EQ(e2prom_init(), -3) << size;
        EXPECT_EQ(gf_e2prom, -1) << size;
        uint8_t b[4] = {};
        EXPECT_EQ(e2prom_read(0, b, 4), -1) << size;
        EXPECT_EQ(e2prom_write(0, b, 4), -1) << size;
        EXPECT_EQ(e2prom_erase(0, 4), -1) << size;
        EXPECT_EQ(contents(), img) << "a refused file is not repaired at start, size " << size;
    }
}

TEST_F(E2prom, UnopenableFileGivesMinusOne)
{
    // With the parent directory absent the file can't be created either, which gives -1 rather
    // than the -3 of a wrong size.
    plat_set_root((root.dir() + "/no/such/dir").c_str());
    EXPECT_EQ(e2prom_init(), -1);
    EXPECT_EQ(gf_e2prom, -1);
    plat_set_root(root.dir().c_str());
}

TEST_F(E2prom, AccessBounds)
{
    ASSERT_EQ(e2prom_init(), 0);
    // The longest transfer expected to succeed is 72 bytes, so 80 are enough. The row with length
    // 0xFFFFFFF8 has to be refused before this buffer is touched.
    std::vector<uint8_t> buf(80, 0xA5);
    struct Case { const char* name; uint32_t off; uint32_t len; int32_t rd; int32_t wr; };
    // Bounds have to hold without 32-bit overflow: 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0x10 +
    // 0xFFFFFFF8 wraps to 8, so a check on the wrapped sum would accept both. A length of 0 is
    // valid even at offset E2P_SIZE.
    const Case cases[] = {
        {"length 0 at the end", E2P_SIZE, 0, 0, 0},
        {"one byte at the end", E2P_SIZE, 1, -1, -1},
        {"last byte", E2P_SIZE - 1, 1, 0, 0},
        {"72 bytes reaching 8 past the end", 0x3FFF8, 72, -1, -1},
        {"last whole important record", E2P_IMPORTANT_AREA + 454 * 72, 72, 0, 0},
        {"offset wrapping 32 bits", 0xFFFFFFF0u, 0x20, -1, -1},
        {"length wrapping 32 bits", 0x10, 0xFFFFFFF8u, -1, -1},
        {"first byte", 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // The snapshot shows that a refused write stores nothing at all, not even the part that
        // would still fit.
        std::string before = contents();
        EXPECT_EQ(e2prom_write(c.off, buf.data(), c.len), c.wr) << c.name;
        if (c.wr != 0) {
            EXPECT_EQ(contents(), before) << c.name << ": refused write changed the file";
        }
        EXPECT_EQ(e2prom_read(c.off, buf.data(), c.len), c.rd) << c.name;
    }
    EXPECT_EQ(e2prom_read(0, nullptr, 1), -1);
    EXPECT_EQ(e2prom_write(0, nullptr, 1), -1);
    EXPECT_EQ(contents().size(), size_t{E2P_SIZE});
}

TEST_F(E2prom, WriteThenReadRoundTripsAndTouchesOnlyItsBytes)
{
    ASSERT_EQ(e2prom_init(), 0);
    const uint8_t pwd[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // Cleared first, so that a positive count afterwards shows that the write set it.
    g_sync_cnt_ms.store(0);
    ASSERT_EQ(e2prom_write(E2P_PASSWORD1, pwd, sizeof pwd), 0);
    EXPECT_GT(g_sync_cnt_ms.load(), 0) << "a write re-arms the deferred sync";
    // Two bytes more than were written are read, to show that the neighbours above stay erased;
    // the file image covers the byte below.
    uint8_t back[10] = {};
    ASSERT_EQ(e2prom_read(E2P_PASSWORD1, back, sizeof back), 0);
    EXPECT_EQ(0, memcmp(back, pwd, 8));
    EXPECT_EQ(back[8], 0xFF);
    EXPECT_EQ(back[9], 0xFF);
    std::string img = contents();
    EXPECT_EQ(static_cast<uint8_t>(img[E2P_PASSWORD1 - 1]), 0xFF);
    EXPECT_EQ(img.substr(E2P_PASSWORD1, 8), "12345678");
}

TEST_F(E2prom, EraseWritesFF)
{
    ASSERT_EQ(e2prom_init(), 0);
    std::vector<uint8_t> zero(300, 0);
    ASSERT_EQ(e2prom_write(E2P_SYSTEM_DATA, zero.data(), 300), 0);
    // The erased range is relative bytes 10 to 109, so 9 and 110 must keep their zeros. Neither
    // its start nor its length is rounded to a larger block.
    ASSERT_EQ(e2prom_erase(E2P_SYSTEM_DATA + 10, 100), 0);
    std::string img = contents();
    EXPECT_EQ(img[E2P_SYSTEM_DATA + 9], '\0');
    EXPECT_EQ(img.substr(E2P_SYSTEM_DATA + 10, 100), std::string(100, '\xFF'));
    EXPECT_EQ(img[E2P_SYSTEM_DATA + 110], '\0');
}

TEST_F(E2prom, ReinitRecreatesAWrongSizedFileAndClearsError12)
{
    ASSERT_TRUE(test_write_file(file(), std::string(E2P_SIZE + 100, '\x00')));
    ASSERT_EQ(e2prom_init(), -3);
    // The error is raised by hand so that its clearing by e2prom_reinit can be seen.
    rt_err_set(ERR_E2PROM_INIT, 0);
    EXPECT_EQ(e2prom_reinit(), 0);
    EXPECT_EQ(rt_err_test(ERR_E2PROM_INIT), 0);
    EXPECT_EQ(contents(), std::string(E2P_SIZE, '\xFF'));
    uint8_t b = 0;
    EXPECT_EQ(e2prom_read(E2P_SIZE - 1, &b, 1), 0);
    EXPECT_EQ(b, 0xFF);

    // Already open: everything erased again.
    uint8_t z[4] = {};
    // The zeros make the file differ from the erased state; otherwise a second reinit that did
    // nothing would pass as well.
    ASSERT_EQ(e2prom_write(100, z, 4), 0);
    EXPECT_EQ(e2prom_reinit(), 0);
    EXPECT_EQ(contents(), std::string(E2P_SIZE, '\xFF'));
}

TEST_F(E2prom, PatternTestLeavesTheCountingPattern)
{
    ASSERT_EQ(e2prom_init(), 0);
    testing::internal::CaptureStdout();
    // The return value is 0 even when the pattern test fails, as the closed case below shows, so
    // the captured text has to decide.
    EXPECT_EQ(e2prom_test(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("e2prom_test ok!\r\n\n"), std::string::npos);
    EXPECT_EQ(out.find("fail"), std::string::npos);
    // Pieces are 1044 bytes long: 251 of them cover 262044 bytes, which leaves 100 bytes, or 50
    // words, up to 262144.
    EXPECT_NE(out.find("compare ok(offset=262044,i=50)!"), std::string::npos) << "last piece is 100 bytes";
    std::string img = contents();
    // Word k of the piece at byte offset o holds (o + 0x5555 + k) mod 65536.
    const uint32_t o = 1044 * 3, k = 7;
    // Words are stored low byte first, and the casts stop a signed char from spreading its sign.
    // Here o is 3132, so the word at byte 3146 is 3132 + 21845 + 7 = 24984.
    uint16_t w = static_cast<uint8_t>(img[o + 2 * k]) | static_cast<uint8_t>(img[o + 2 * k + 1]) << 8;
    EXPECT_EQ(w, static_cast<uint16_t>(o + 0x5555 + k));
}

TEST(E2promClosed, FailsWithMinusOne)
{
    // This test has no fixture, so it closes the EEPROM itself and doesn't depend on which test
    // ran before.
    e2prom_exit();
    uint8_t b = 0;
    EXPECT_EQ(e2prom_read(0, &b, 1), -1);
    EXPECT_EQ(e2prom_write(0, &b, 1), -1);
    EXPECT_EQ(e2prom_erase(0, 1), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(e2prom_test(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("e2prom_write:(offset=0,ret=-1,"), std::string::npos);
    EXPECT_NE(out.find("e2prom_test fail!"), std::string::npos);
}

}  // namespace
