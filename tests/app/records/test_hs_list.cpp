// The record-list store: ring order, capacities, the stored image, refused
// images and failed writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "hs_list_priv.h"
#include "rt_le.h"
#include "console_capture.h"
#include "test_root.h"
#include "whole_write.h"

namespace {

// One list record of 11 bytes, the record size the fixture hands to hs_list_describe. Only the
// first four bytes carry the number, in little-endian order; rec() leaves the other seven zero and
// val() does not look at them.
struct Rec {
    uint8_t b[11];
};
Rec rec(int n)
{
    Rec r{};
    put_le32(r.b, static_cast<uint32_t>(n));
    return r;
}
int val(const Rec& r) { return static_cast<int>(get_le32(r.b)); }

// SetUp only describes the list, so a test calls initListData itself and can first change the
// descriptor or put something in the directory. The descriptor asks for 1024 records of 11 bytes.
class ListStore : public ::testing::Test {
protected:
    TestRoot root;
    fileInfo f{};
    void SetUp() override { hs_list_describe(&f, "soe.dat", 1024, 11); }
    // Reads the stored image of soe.dat and of no other list. The result of the read is dropped,
    // so callers judge the image by its size or contents.
    std::string image() const
    {
        std::string s;
        test_read_file(root.path("/app/HIS_DB_INFO/soe.dat_info"), &s);
        return s;
    }
};

// Pins the byte layout that the later tests patch by offset: name at 0, directory at 64, capacity
// at 128, record size at 132, listNum at 152, listWp at 160. Moving a field means changing those
// offsets too.
TEST_F(ListStore, FreshImageIs168BytesWithZeroCounters)
{
    ASSERT_EQ(initListData(&f), 1);
    const std::string img = image();
    ASSERT_EQ(img.size(), 168u);
    EXPECT_EQ(std::string(img.c_str()), "soe.dat");
    EXPECT_EQ(std::string(img.c_str() + 64), "/app/HIS_DB_INFO");
    const uint8_t* p = reinterpret_cast<const uint8_t*>(img.data());
    EXPECT_EQ(get_le32(p + 128), 1024u);
    EXPECT_EQ(get_le32(p + 132), 11u);
    EXPECT_EQ(get_le32(p + 152), 0u);
    EXPECT_EQ(get_le32(p + 160), 0u);
    EXPECT_EQ(p[164], 0);
}

// A fresh image is written whole under a fresh name and renamed over what stood
// at its name: a link there is replaced, never written through nor truncated.
TEST_F(ListStore, AFreshImageIsWrittenWholeWhateverStandsAtItsName)
{
    // The directory has to stand before the first initListData here, because the helper works on
    // the image's name ahead of the list.
    ASSERT_EQ(::mkdir(root.path(HS_DB_DIR).c_str(), 0755), 0);
    WholeWrite w;
    w.file = root.path("/app/HIS_DB_INFO/soe.dat_info");
    w.outside = root.path("/outside.bin");
    // Describes the list anew on each call, so counters or fields left by an earlier run cannot
    // leak into the next image.
    w.write = [&] {
        hs_list_describe(&f, "soe.dat", 1024, 11);
        EXPECT_EQ(initListData(&f), 1);
    };
    // The expected bytes are the descriptor itself, taken when the helper asks for them and not
    // here: the image is a plain copy of fileInfo.
    w.want = [&] { return std::string(reinterpret_cast<const char*>(&f), sizeof f); };
    w.mode = 0755;
    expect_whole_writes(w);
    EXPECT_EQ(f.listNum, 0u);
    EXPECT_EQ(std::string(image().c_str()), "soe.dat");

    // An image that cannot be written says so once, naming the file and why;
    // the list still runs from the descriptor in memory.
    ::unlink(w.file.c_str());
    // A file cannot be renamed over a directory, so this makes the last step of writing the image
    // fail.
    ASSERT_EQ(::mkdir(w.file.c_str(), 0755), 0);
    ConsoleCapture con;
    hs_list_describe(&f, "soe.dat", 1024, 11);
    EXPECT_EQ(initListData(&f), 1);
    hs_list_describe(&f, "soe.dat", 1024, 11);
    EXPECT_EQ(initListData(&f), 1);
    // Two calls give three lines: each call announces itself, but the reason for the failure
    // follows the first one only.
    EXPECT_EQ(con.take(), "initListData /app/HIS_DB_INFO/soe.dat_info\r\n"
                          "write /app/HIS_DB_INFO/soe.dat_info failed: Is a directory\r\n"
                          "initListData /app/HIS_DB_INFO/soe.dat_info\r\n");
    Rec r = rec(7), back{};
    writeListData(&f, r.b);
    ASSERT_EQ(readListData(&f, 1, back.b), 11);
    EXPECT_EQ(val(back), 7);
    ::rmdir(w.file.c_str());
}

TEST_F(ListStore, NotConfiguredListsDoNothing)
{
    // The last two rows set the capacity and then the record size to zero. For each row
    // initListData must return 0, and the later write and reads must cope with a list that never
    // started.
    const struct {
        const char* name;
        uint32_t max, size;
    } cases[] = {{"", 10, 11}, {"a.dat", 0, 11}, {"a.dat", 10, 0}};
    for (const auto& c : cases) {
        fileInfo g{};
        hs_list_describe(&g, c.name, c.max, c.size);
        EXPECT_EQ(initListData(&g), 0) << c.name;
        Rec r = rec(1);
        writeListData(&g, r.b);
        EXPECT_EQ(readListData(&g, 1, r.b), 0);
        EXPECT_EQ(readNewListData(&g, r.b), 0);
    }
}

// With 1024 slots, record 1025 wraps round to slot 0 and replaces record 1, leaving listWp at 1.
// Index 1 therefore starts at slot 1, which holds record 2, and index 1024 comes round to slot 0,
// which holds 1025. Indexes count from one, so 0 and 1025 both give 0.
TEST_F(ListStore, RingKeepsTheNewest1024AndReadsOldestFirst)
{
    ASSERT_EQ(initListData(&f), 1);
    for (int i = 1; i <= 1025; ++i) {
        Rec r = rec(i);
        writeListData(&f, r.b);
    }
    EXPECT_EQ(f.listNum, 1024u);
    EXPECT_EQ(f.listWp, 1u);
    Rec r{};
    ASSERT_EQ(readListData(&f, 1, r.b), 11);
    EXPECT_EQ(val(r), 2) << "index 1 is the oldest held";
    ASSERT_EQ(readListData(&f, 1024, r.b), 11);
    EXPECT_EQ(val(r), 1025);
    EXPECT_EQ(readListData(&f, 0, r.b), 0);
    EXPECT_EQ(readListData(&f, 1025, r.b), 0);
    // The image carries the counters across a restart.
    fileInfo again{};
    hs_list_describe(&again, "soe.dat", 1024, 11);
    ASSERT_EQ(initListData(&again), 1);
    EXPECT_EQ(again.listNum, 1024u);
    EXPECT_EQ(again.listWp, 1u);
}

// No index is passed: the list keeps its own place, and once the three records are handed out the
// next call returns 0.
TEST_F(ListStore, ReadNewGivesEachRecordOnceInOrder)
{
    ASSERT_EQ(initListData(&f), 1);
    for (int i = 1; i <= 3; ++i) {
        Rec r = rec(i);
        writeListData(&f, r.b);
    }
    for (int want = 1; want <= 3; ++want) {
        Rec r{};
        ASSERT_EQ(readNewListData(&f, r.b), 11);
        EXPECT_EQ(val(r), want);
    }
    Rec r{};
    EXPECT_EQ(readNewListData(&f, r.b), 0);
}

// The first list leaves an image with capacity 8, and the later request for 1024 gives way to it.
// Code that needs the capacity must read listMax after initListData.
TEST_F(ListStore, StoredCapacityWinsOverTheRequestedOne)
{
    fileInfo small{};
    hs_list_describe(&small, "soe.dat", 8, 11);
    ASSERT_EQ(initListData(&small), 1);
    ASSERT_EQ(initListData(&f), 1);
    EXPECT_EQ(f.listMax, 8u);
}

// Images that do not describe the list, or whose counters are impossible, start
// the list empty instead of sending reads past the ring.
TEST_F(ListStore, UnusableImagesStartTheListEmpty)
{
    // With byte set, one byte at off is replaced; otherwise four bytes are, in little-endian
    // order. The short image row is picked out by its name and uses neither off nor v.
    struct Case {
        const char* name;
        size_t off;
        uint32_t v;
        bool byte;
    };
    // The values sit just past the limit. After five writes listNum is 5, so a listNewNum of 6 is
    // impossible; with 1024 slots listWp may run from 0 to 1023, so 1024 is refused.
    const Case cases[] = {
        {"other name", 0, 'x', true},          {"other record size", 132, 12, false},
        {"listNum above listMax", 152, 1025, false}, {"listNewNum above listNum", 156, 6, false},
        {"listWp at listMax", 160, 1024, false}, {"short image", 0, 0, false},
    };
    for (const Case& c : cases) {
        fileInfo g{};
        hs_list_describe(&g, "soe.dat", 1024, 11);
        // The case before ended with a fresh empty image, so the five writes below bring listNum
        // to 5 again.
        ASSERT_EQ(initListData(&g), 1);
        for (int i = 1; i <= 5; ++i) {
            Rec r = rec(i);
            writeListData(&g, r.b);
        }
        std::string img = image();
        // 100 bytes end inside the directory field, before any of the counters.
        if (std::string(c.name) == "short image") img.resize(100);
        else if (c.byte) img[c.off] = static_cast<char>(c.v);
        else put_le32(reinterpret_cast<uint8_t*>(img.data()) + c.off, c.v);
        test_write_file(root.path("/app/HIS_DB_INFO/soe.dat_info"), img);
        fileInfo h{};
        hs_list_describe(&h, "soe.dat", 1024, 11);
        // A refused image is not an error to the caller: the result is still 1, with the list
        // empty.
        ASSERT_EQ(initListData(&h), 1) << c.name;
        EXPECT_EQ(h.listNum, 0u) << c.name;
        EXPECT_EQ(h.listWp, 0u) << c.name;
        EXPECT_EQ(std::string(h.fileName), "soe.dat") << c.name;
        EXPECT_EQ(image().size(), 168u) << c.name << ": a fresh image replaces it";
    }
}

TEST_F(ListStore, FailedWriteAdvancesNoCounter)
{
    // Must come before the mkdir below, since it creates the directory that holds the list's
    // files.
    ASSERT_EQ(initListData(&f), 1);
    // A directory where the data file should be: every open for writing fails.
    ASSERT_EQ(::mkdir(root.path("/app/HIS_DB_INFO/soe.dat").c_str(), 0755), 0);
    Rec r = rec(7);
    EXPECT_EQ(writeFifoListData(&f, r.b), 0);
    EXPECT_EQ(f.listNum, 0u);
    EXPECT_EQ(f.listNewNum, 0u);
    EXPECT_EQ(f.listWp, 0u);
}

// With listMax 4 the file has room for 8 records. After nine writes the older half, 1 to 4, has
// been dropped and 5 to 9 lie in slots 0 to 4, so listNum is 5, above listMax.
TEST_F(ListStore, DoubleLengthModeKeepsTheNewerHalf)
{
    fileInfo g{};
    hs_list_describe(&g, "dbl.dat", 4, 11);
    g.fileWRType = ALL_LIST_NUM_REPLACE_TYPE;
    ASSERT_EQ(initListData(&g), 1);
    for (int i = 1; i <= 9; ++i) {
        Rec r = rec(i);
        writeListData(&g, r.b);
    }
    EXPECT_EQ(g.listNum, 5u);
    std::string data;
    // Reads the raw file, not the list, to check in which slot each record physically lies.
    ASSERT_TRUE(test_read_file(root.path("/app/HIS_DB_INFO/dbl.dat"), &data));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(get_le32(reinterpret_cast<const uint8_t*>(data.data()) + 11 * k), uint32_t(5 + k)) << "slot " << k;
}

TEST_F(ListStore, MultiFileModeRefusesToDeleteTheCurrentFile)
{
    fileInfo g{};
    hs_list_describe(&g, "mf.dat", 4, 11);
    g.fileWRType = MULTIPLE_FILE_WR_TYPE;
    g.fileTatal = 3;
    ASSERT_EQ(initListData(&g), 1);
    // The image file must hold room for the entries.
    std::string img = image();
    test_read_file(root.path("/app/HIS_DB_INFO/mf.dat_info"), &img);
    // Three entries of 81 bytes follow the 168-byte head, 411 bytes in all.
    img.resize(168 + 3 * 81, '\0');
    test_write_file(root.path("/app/HIS_DB_INFO/mf.dat_info"), img);
    ASSERT_EQ(CreateNewMultipleFileDataList(&g, "a.dat"), 1);
    // The file created last becomes the current one, so b.dat is refused below while a.dat can go.
    ASSERT_EQ(CreateNewMultipleFileDataList(&g, "b.dat"), 1);
    Rec r = rec(1);
    writeListData(&g, r.b);
    EXPECT_EQ(DelMultipleListFile(&g, "b.dat"), -1) << "the current data file";
    EXPECT_EQ(DelMultipleListFile(&g, "a.dat"), 1);
    EXPECT_EQ(DelMultipleListFile(&g, "zz.dat"), -1);
    EXPECT_EQ(CreateNewMultipleFileDataList(&g, "../x"), -1) << "names stay inside the directory";
}

// A stored image names the directory of its data file: one that names another
// directory is not taken, so the list's reads and writes stay where it lives.
TEST_F(ListStore, AnImageCannotMoveTheDataFileToAnotherDirectory)
{
    ASSERT_EQ(initListData(&f), 1);
    for (int i = 1; i <= 3; ++i) {
        Rec r = rec(i);
        writeListData(&f, r.b);
    }
    ::mkdir(root.path("/app/data").c_str(), 0755);
    // The second path resolves to /app, hence the check for /app/soe.dat below. /app/data was
    // created beforehand so that a stray write there could succeed and be noticed.
    for (const char* dir : {"/app/data", "/app/HIS_DB_INFO/..", "/"}) {
        std::string img = image();
        // Clears the whole 64-byte field first; a shorter path would otherwise keep the tail of
        // the old one.
        std::memset(img.data() + 64, 0, 64);
        std::memcpy(img.data() + 64, dir, std::strlen(dir));
        test_write_file(root.path("/app/HIS_DB_INFO/soe.dat_info"), img);
        fileInfo h{};
        hs_list_describe(&h, "soe.dat", 1024, 11);
        ASSERT_EQ(initListData(&h), 1) << dir;
        EXPECT_STREQ(h.dirName, HS_DB_DIR) << dir;
        EXPECT_EQ(h.listNum, 0u) << dir;
        Rec r = rec(9);
        writeListData(&h, r.b);
        EXPECT_FALSE(test_file_exists(root.path("/app/data/soe.dat"))) << dir;
        EXPECT_FALSE(test_file_exists(root.path("/app/soe.dat"))) << dir;
        EXPECT_FALSE(test_file_exists(root.path("/soe.dat"))) << dir;
        EXPECT_EQ(image().size(), 168u) << dir;
    }
}

// In the multi-file mode the current entry of the image names the data file: a
// name with a path in it is not followed; the list's own name is used instead.
TEST_F(ListStore, MultiFileEntryWithAPathIsNotFollowed)
{
    fileInfo g{};
    hs_list_describe(&g, "mf.dat", 4, 11);
    g.fileWRType = MULTIPLE_FILE_WR_TYPE;
    g.fileTatal = 2;
    ASSERT_EQ(initListData(&g), 1);
    std::string img;
    test_read_file(root.path("/app/HIS_DB_INFO/mf.dat_info"), &img);
    img.resize(168 + 2 * 81, '\0');
    test_write_file(root.path("/app/HIS_DB_INFO/mf.dat_info"), img);
    ASSERT_EQ(CreateNewMultipleFileDataList(&g, "a.dat"), 1);
    for (const char* evil : {"../evil.dat", "..", "sub/evil.dat"}) {
        test_read_file(root.path("/app/HIS_DB_INFO/mf.dat_info"), &img);
        bool patched = false;
        for (size_t at = 168; at + 81 <= img.size(); at += 81) {
            // Comparing six characters takes in the closing zero, so a.dat must match exactly.
            // Later rounds find the entry by the path the round before put there: the second round
            // meets ../evil.dat, the third meets the bare dots.
            if (std::strncmp(img.data() + at, "a.dat", 6) != 0 && std::strncmp(img.data() + at, "..", 2) != 0 &&
                std::strncmp(img.data() + at, "sub/", 4) != 0)
                continue;
            std::memset(img.data() + at, 0, 64);
            std::memcpy(img.data() + at, evil, std::strlen(evil));
            // The last byte of an entry is the sum of its first 80 bytes, modulo 256. It is worked
            // out again so that a stale sum cannot be what gets the entry turned down.
            uint8_t sum = 0;
            for (int k = 0; k < 80; ++k) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(img[at + k]));
            img[at + 80] = static_cast<char>(sum);
            patched = true;
        }
        // If no entry was patched, the checks below would pass without testing anything.
        ASSERT_TRUE(patched) << evil;
        test_write_file(root.path("/app/HIS_DB_INFO/mf.dat_info"), img);
        Rec r = rec(5);
        // g is not initialised again, so the write itself has to meet the patched entry in the
        // image.
        writeListData(&g, r.b);
        EXPECT_FALSE(test_file_exists(root.path("/app/evil.dat"))) << evil;
        EXPECT_FALSE(test_file_exists(root.path("/app/HIS_DB_INFO/sub"))) << evil;
        EXPECT_TRUE(test_file_exists(root.path("/app/HIS_DB_INFO/mf.dat"))) << evil << ": the list's own name";
    }
}

}  // namespace
