// Directory and file access of the file services: plain, numbered, filtered and
// recursive listings, file lengths, sections and loads, the time text of
// recording names, the directories made at start, and the confinement of what a
// master's request may list or load.
#include "hf_dir_priv.h"
#include "hs_file.h"

#include "bat.h"
#include "fa.h"
#include "maintain.h"
#include "set_file.h"

#include "console_capture.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Plants files, links, pipes and directories in a private tree, calls the file services on them
// and compares names, numbers, sizes and bytes with what was planted. The services get paths in
// the terminal's fixed form ("/app/..."), while direct system calls need the host path that h()
// returns for the same name. SetUp makes the directories which the tests then fill through put(),
// mkdir() and link(). Listings and loads hand back heap blocks which the tests release with
// free(), after copying or checking what they need. Many checks pair a listing with a read,
// because both have to agree on what may leave a directory.
class HfDir : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, and this member with it, so the tree
    // has to start without the directories that SetUp makes: its mkdir calls demand 0 and would
    // fail on a directory that already exists.
    TestRoot root;
    void SetUp() override
    {
        // Has to come before the two mkdir calls: mkdir makes one level only, so /app and
        // /app/data must exist by then. The :: prefix is needed because the fixture's own mkdir()
        // hides the system call inside the class.
        ASSERT_EQ(hf_init(), 0);
        ASSERT_EQ(::mkdir(h("/app/COMTRADE").c_str(), 0755), 0);   // the recorder makes these two
        ASSERT_EQ(::mkdir(h("/app/data/data").c_str(), 0755), 0);
    }
    // Returns a temporary string, so h(x).c_str() is valid only until the end of the full
    // expression. Use it directly as a call argument, or keep the string if the pointer has to
    // live longer.
    std::string h(const std::string& fixed) const { return root.path(fixed); }
    // ASSERT_* needs a function returning void, and on failure it leaves only this helper: the
    // calling test is marked failed but goes on with its next statement.
    void put(const std::string& fixed, const std::string& bytes) { ASSERT_TRUE(test_write_file(h(fixed), bytes)); }
    void mkdir(const std::string& fixed) { ASSERT_EQ(::mkdir(h(fixed).c_str(), 0755), 0) << fixed; }
    // Makes a symbolic link in spite of its name; tests that want a hard link call ::link
    // themselves. The target is stored as given and followed by the kernel, so a target inside the
    // tree must already be passed through h(), while a bare "/etc/passwd" means the host's own
    // file.
    void link(const std::string& target_host, const std::string& fixed)
    {
        ASSERT_EQ(::symlink(target_host.c_str(), h(fixed).c_str()), 0) << fixed;
    }
};

TEST_F(HfDir, StartMakesTheHistoryAndLineLossDirectories)
{
    for (const char* d : {"/app/HISTORY/SOE", "/app/HISTORY/CO", "/app/HISTORY/EXV", "/app/HISTORY/FIXPT",
                          "/app/HISTORY/FRZ", "/app/HISTORY/FLOWREV", "/app/HISTORY/ULOG", "/app/HIS_DB_INFO"}) {
        // Zeroed again for each directory: if stat fails, the mode stays 0 and the S_ISDIR check
        // fails too, instead of passing on the result of the directory before.
        struct stat st{};
        EXPECT_EQ(::stat(h(d).c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    }
    // SetUp has already made these directories, so this second call meets every one of them in
    // place and must still report success.
    EXPECT_EQ(hf_init(), 0) << "again: nothing to do";
    EXPECT_EQ(ll_init(), 0);
    for (const char* d : {"/app/LINELOSS/FIXD", "/app/LINELOSS/RAND", "/app/LINELOSS/FRZD", "/app/LINELOSS/SHARPD",
                          "/app/LINELOSS/MONTHD", "/app/LINELOSS/EVENTD"}) {
        struct stat st{};
        EXPECT_EQ(::stat(h(d).c_str(), &st), 0) << d;
    }
    EXPECT_EQ(hf_exit(), 0);
}

// Six files are planted and four come back. The expected order is by byte value: 'B' (66), 'a'
// (97), 'b' (98), then 0xB9 (185). A comparison of signed chars would put the last name first, and
// one that ignores case would mix the first three differently.
TEST_F(HfDir, PlainListingIsSortedBytewiseWithoutDotNames)
{
    put("/app/HISTORY/EXV/b.msg", "12345");
    put("/app/HISTORY/EXV/B.msg", "1");
    put("/app/HISTORY/EXV/a b;c.msg", "12");
    put("/app/HISTORY/EXV/.hidden", "x");
    put("/app/HISTORY/EXV/\xB9\xFD.msg", "abc");   // a GBK name sorts after ASCII
    // 64 characters need 65 bytes with the terminator. The count of 4 below shows that such a name
    // is left out whole rather than cut short, since a cut name could not be used to read the
    // file.
    put("/app/HISTORY/EXV/" + std::string(64, 'n'), "too long for an entry");
    struct stat st{};
    // The change time is set by the system and cannot be chosen by the test, so it is read back
    // here for the comparison below. Local time there is this value plus 28800 seconds, 8 hours,
    // with the nanoseconds dropped to 0.
    ASSERT_EQ(::stat(h("/app/HISTORY/EXV/b.msg").c_str(), &st), 0);
    int cnt = -1;
    dir_file_ext_struct* v = hf_get_dir_file_ext(HF_DIR_EXV, &cnt, "/tmp/unused");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(cnt, 4);
    EXPECT_STREQ(v[0].file_name, "B.msg");
    EXPECT_STREQ(v[1].file_name, "a b;c.msg");
    EXPECT_STREQ(v[2].file_name, "b.msg");
    EXPECT_STREQ(v[3].file_name, "\xB9\xFD.msg");
    EXPECT_EQ(v[2].file_size, 5u);
    EXPECT_EQ(v[2].file_time.tv_sec, st.st_ctim.tv_sec + 28800) << "change time, local";
    EXPECT_EQ(v[2].file_time.tv_nsec, 0);
    std::free(v);
    EXPECT_FALSE(test_file_exists(h("/tmp/unused"))) << "no listing file is left";
}

TEST_F(HfDir, AnEmptyDirectoryOrAnEntryThatCannotBeExaminedGivesNothing)
{
    ConsoleCapture con;
    // Starts at -1 so that the 0 expected after the first call can only have been written by that
    // call. The same device is used for counts and section numbers in the tests below.
    int cnt = -1;
    EXPECT_EQ(hf_get_dir_file_ext(HF_DIR_FRZ, &cnt, nullptr), nullptr);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(hf_get_dir_file(HF_DIR_FRZ, &cnt), nullptr);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(hf_get_dir_file_ext("/app/nowhere/", &cnt, nullptr), nullptr);
    put("/app/HISTORY/FRZ/frz20240101.msg", "x");
    // The target does not exist, so the directory has an entry whose stat fails. One such entry
    // voids the whole listing: the sound file of 1 January is not returned either, and the count
    // is 0.
    link(h("/app/HISTORY/FRZ/gone"), "/app/HISTORY/FRZ/frz20240102.msg");
    // Drops the text captured so far, so that the exact comparison below sees the message of the
    // next call alone.
    con.take();
    EXPECT_EQ(hf_get_dir_file_ext(HF_DIR_FRZ, &cnt, nullptr), nullptr);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(con.take(), "hf_get_dir_file_ext:sys_newstat(/app/HISTORY/FRZ/frz20240102.msg) error\n");
}

// A number is the kind's first number plus the position in name order, so it depends on which
// files are present and not on the date in the name. A file added with an earlier name moves the
// numbers of those after it.
TEST_F(HfDir, NumberedListingsOfTheDatedHistoryFiles)
{
    // 32 daily files: numbers 22.. in name order (oldest first), the 32nd beyond 52.
    for (int d = 1; d <= 32; ++d) {
        char n[64];
        // The 32nd file gets day 00, which sorts before day 01. So "fixpt20240100.msg" takes
        // number 22, day 01 takes 23, day 30 takes 52, and day 31 would need 53 and is dropped.
        std::snprintf(n, sizeof n, "/app/HISTORY/FIXPT/fixpt202401%02d.msg", d <= 31 ? d : 0);
        put(n, std::string(static_cast<size_t>(d), 'x'));
    }
    int cnt = 0;
    dir_file_struct* v = hf_get_dir_file(HF_DIR_FIXPT, &cnt);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(cnt, 31) << "52 is the last number";
    EXPECT_EQ(v[0].file_name, 22);
    EXPECT_STREQ(v[0].name, "fixpt20240100.msg");
    EXPECT_EQ(v[1].file_name, 23);
    EXPECT_STREQ(v[1].name, "fixpt20240101.msg");
    EXPECT_EQ(v[30].file_name, 52);
    std::free(v);
    put("/app/HISTORY/EXV/exv20240101.msg", "abc");
    v = hf_get_dir_file(HF_DIR_EXV, &cnt);
    ASSERT_EQ(cnt, 1);
    // The first numbers of the kinds lie apart so that a number alone tells the kind: 112 + 31 =
    // 143, which leaves this kind the same 31 numbers as 22 to 52 above.
    EXPECT_EQ(v[0].file_name, 112);
    std::free(v);
    put("/app/HISTORY/FRZ/frz20240101.msg", "abc");
    v = hf_get_dir_file(HF_DIR_FRZ, &cnt);
    ASSERT_EQ(cnt, 1);
    EXPECT_EQ(v[0].file_name, 143);
    std::free(v);
    // A directory without a number range gives null and a count of 0, the same answer as an empty
    // one, so a caller cannot tell the two apart by the result.
    EXPECT_EQ(hf_get_dir_file("/app/data/", &cnt), nullptr) << "not a numbered directory";
    EXPECT_EQ(cnt, 0);
}

// SOE, CO, FLOWREV and ULOG are one file each: the history's current file of the
// form in use, listed as one numbered entry when it exists.
TEST_F(HfDir, TheCurrentFileKindsListTheHistorysCurrentFile)
{
    put("/app/HISTORY/SOE/soe.msg", "x");
    put("/app/HISTORY/ULOG/ulog.msg", "x");
    // Chooses the .msg names as the current ones. This has to come before the listings, because
    // for these kinds the listing asks for the current name instead of scanning the directory for
    // dated files.
    hs_select_file_names(1);
    struct Case { const char* dir; const char* name; };
    for (const Case& c : {Case{HF_DIR_SOE, "soe.msg"}, Case{HF_DIR_ULOG, "ulog.msg"}}) {
        int cnt = -1;
        dir_file_struct* e = hf_get_dir_file(c.dir, &cnt);
        ASSERT_NE(e, nullptr) << c.dir;
        EXPECT_EQ(cnt, 1) << c.dir;
        EXPECT_STREQ(e->name, c.name) << c.dir;
        std::free(e);
    }
    for (const char* d : {HF_DIR_CO, HF_DIR_FLOWREV}) {
        uint32_t len = 1;
        EXPECT_EQ(hf_get_file_part(d, 20, 1, &len), nullptr) << d << ": the current file does not exist";
    }
    // In the XML form the current names are the .xml files, absent here.
    hs_select_file_names(0);
    // soe.msg and ulog.msg are still on disk, yet nothing is returned: the form chosen decides
    // which file is looked for, and there is no falling back to the other form.
    for (const char* d : {HF_DIR_SOE, HF_DIR_ULOG}) {
        uint32_t len = 1;
        EXPECT_EQ(hf_get_file_part(d, 20, 1, &len), nullptr) << d;
    }
}

TEST_F(HfDir, LengthsSectionsAndContentsOfNumberedFiles)
{
    // 3 header lines and 10 records, all ended by CR LF: 12 pairs... the last
    // record without its CR LF: 3 + 9 = 12 pairs, 10 sections.
    std::string fix = "h1\r\nh2\r\nh3\r\n";
    // Record 9 goes without its CR LF, so the text ends in an unfinished line. The length is 12
    // bytes of headers, 20 of records and 18 of line ends, 50 in all.
    for (int i = 0; i < 10; ++i) fix += "r" + std::to_string(i) + (i < 9 ? "\r\n" : "");
    put("/app/HISTORY/FIXPT/fixpt20240101.msg", fix);
    put("/app/HISTORY/FRZ/frz20240101.msg", "a\r\n");
    put("/app/HISTORY/EXV/exv20240101.msg", "e\r\ne\r\ne\r\ne\r\n");
    struct Case { const char* dir; int number; uint32_t len; int parts; };
    // The expected section counts agree with lines less three: 13 lines give 10, counting the
    // unended last one, 4 lines give 1, and a single line gives 0 rather than a negative number.
    // Numbers 21 and 23 lie just below and just above the only file, 22, and report length 0 and
    // no sections.
    const Case cases[] = {
        {HF_DIR_FIXPT, 22, static_cast<uint32_t>(fix.size()), 10},
        {HF_DIR_FIXPT, 23, 0, 0},
        {HF_DIR_FIXPT, 21, 0, 0},
        {HF_DIR_FRZ, 143, 3, 0},
        {HF_DIR_EXV, 112, 12, 1},
        {"/app/other/", 22, 0, 0},
    };
    for (const Case& c : cases) {
        int parts = -1;
        EXPECT_EQ(hf_get_file_inf(c.dir, c.number, &parts), c.len) << c.dir << c.number;
        EXPECT_EQ(parts, c.parts) << c.dir << c.number;
    }
    uint32_t len = 0;
    // Section 1 brings all 50 bytes although the file counts 10 sections, so for this kind the
    // section count must not be used to work out how many bytes one call returns.
    uint8_t* b = hf_get_file_part(HF_DIR_FIXPT, 22, 1, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), fix);
    std::free(b);
}

// Unlike the dated files, a recording keeps its number whatever else is in the directory, because
// the number is read from the name: serials 7 and 12 stay 7 and 12, with nothing between them.
TEST_F(HfDir, RecordingsAreNumberedByTheSerialOfTheirName)
{
    put("/app/COMTRADE/BAY01_0007_20240315_142501_250.cfg", "cfg7");
    put("/app/COMTRADE/BAY01_0007_20240315_142501_250.dat", "dat-seven");
    put("/app/COMTRADE/BAY01_0012_20240316_080000_005.cfg", "cfg12");
    put("/app/COMTRADE/notes.txt", "not a recording");
    int cnt = 0;
    dir_file_struct* v = hf_get_dir_file(HF_DIR_COMTRADE, &cnt);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(cnt, 2) << "one entry per recording";
    EXPECT_EQ(v[0].file_name, 7);
    EXPECT_STREQ(v[0].name, "BAY01_0007_20240315_142501_250.cfg");
    // The entry carries the .cfg name but the size of the pair: 4 bytes of "cfg7" and 9 of
    // "dat-seven". The length asked for by number further down must give the same 13.
    EXPECT_EQ(v[0].file_size, 4u + 9u);
    // The time comes from the name and not from the file, which was written only a moment ago:
    // "142501_250" becomes 14:25:01 and 250 ms, or 250000000 ns.
    EXPECT_EQ(v[0].file_time.tv_sec, static_cast<time_t>(_mktime(2024, 3, 15, 14, 25, 1)));
    EXPECT_EQ(v[0].file_time.tv_nsec, 250000000);
    EXPECT_EQ(v[1].file_name, 12);
    std::free(v);
    int parts = 0;
    EXPECT_EQ(hf_get_file_inf(HF_DIR_COMTRADE, 7, &parts), 13u);
    // For a recording the sections are its files: 1 is the .cfg and 2 the .dat. Hence section 2 of
    // recording 12, which has no .dat, and section 3 of recording 7 both give null.
    EXPECT_EQ(parts, 2);
    EXPECT_EQ(hf_get_file_inf(HF_DIR_COMTRADE, 8, &parts), 0u);
    uint32_t len = 0;
    uint8_t* b = hf_get_file_part(HF_DIR_COMTRADE, 7, 1, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), "cfg7");
    std::free(b);
    b = hf_get_file_part(HF_DIR_COMTRADE, 7, 2, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), "dat-seven");
    std::free(b);
    EXPECT_EQ(hf_get_file_part(HF_DIR_COMTRADE, 12, 2, &len), nullptr) << "no .dat";
    EXPECT_EQ(hf_get_file_part(HF_DIR_COMTRADE, 7, 3, &len), nullptr);
}

// The refused names each break one rule: the extension must be .cfg or .dat and must end the name,
// the serial has four digits, the date must exist (month 15 does not), and the address has at
// least two digits, so "BAY1" fails while "BAY01" and "BAY123" pass.
TEST_F(HfDir, RecordingNamesAreReadFieldByField)
{
    struct Case { const char* name; int ok, addr, serial, cfg; };
    const Case cases[] = {
        {"BAY01_0007_20240315_142501_250.cfg", 0, 1, 7, 1},
        {"BAY123_9999_20240315_142501_250.dat", 0, 123, 9999, 0},
        {"BAY01_0007_20240315_142501_250.txt", -1, 0, 0, 0},
        {"BAY01_007_20240315_142501_250.cfg", -1, 0, 0, 0},
        {"BAY01_0007_20241315_142501_250.cfg", -1, 0, 0, 0},
        {"BAY1_0007_20240315_142501_250.cfg", -1, 0, 0, 0},
        {"ALL_wave.cfg", -1, 0, 0, 0},
        {"BAY01_0007_20240315_142501_250.cfg.bak", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        hf_wave_name w{};
        ASSERT_EQ(hf_parse_wave_name(c.name, &w), c.ok) << c.name;
        // After a refusal there are no fields to compare, so the zeros in those rows are only
        // fillers and not expected values.
        if (c.ok != 0) continue;
        EXPECT_EQ(w.addr, c.addr) << c.name;
        EXPECT_EQ(w.serial, c.serial) << c.name;
        EXPECT_EQ(w.is_cfg, c.cfg) << c.name;
        EXPECT_STREQ(w.stamp, "20240315_142501_250");
    }
}

// The text is fixed in width: 8 digits, an underscore, 6 digits, an underscore and 3 digits, 19
// characters in all. What follows them is ignored, which lets a whole file name with ".cfg" be
// passed, but a 7-digit date or a '-' as separator is refused.
TEST_F(HfDir, TimeTextOfANameToLocalSecondsAndNanoseconds)
{
    ConsoleCapture con;
    struct Case { const char* text; int ok; int64_t sec; long ns; };
    const Case cases[] = {
        {"20240315_142501_250", 0, _mktime(2024, 3, 15, 14, 25, 1), 250000000},
        {"20000101_000000_000", 0, _mktime(2000, 1, 1, 0, 0, 0), 0},
        {"20240315_142501_250.cfg", 0, _mktime(2024, 3, 15, 14, 25, 1), 250000000},
        {"20240315-142501_250", -1, 0, 0},
        {"2024031_142501_250", -1, 0, 0},
        {"20241301_000000_000", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Marker values: after a refusal the seconds must still read 11, which shows that the
        // caller's time is left alone and not half filled.
        struct timespec ts{11, 22};
        EXPECT_EQ(hf_str_to_ts(c.text, &ts), c.ok) << c.text;
        if (c.ok == 0) {
            EXPECT_EQ(ts.tv_sec, c.sec) << c.text;
            EXPECT_EQ(ts.tv_nsec, c.ns) << c.text;
        } else {
            EXPECT_EQ(ts.tv_sec, 11) << "untouched: " << c.text;
        }
    }
    EXPECT_NE(con.take().find("20240315_142501_250\r\n"), std::string::npos) << "printed";
}

// The two bounds are calendar times in local time, so the file's change time has to be shifted by
// 8 hours before it is turned into a bound. Without the shift the range would lie 8 hours before
// the files.
TEST_F(HfDir, FilteredListingIncludesBothEndsOfTheRange)
{
    put("/app/COMTRADE/a.cfg", "a");
    put("/app/COMTRADE/b.cfg", "bb");
    struct stat st{};
    ASSERT_EQ(::stat(h("/app/COMTRADE/a.cfg").c_str(), &st), 0);
    rtc_time_t t{}, before{}, after{};
    struct timespec local{st.st_ctim.tv_sec + 28800, 0};
    ASSERT_EQ(timespec_to_rtc(local, &t, 0), 0);
    // Used as both start and end further down, each of these makes a range of one second a minute
    // away from the files, so one checks the lower bound and the other the upper bound.
    timespec_to_rtc({local.tv_sec - 60, 0}, &before, 0);
    timespec_to_rtc({local.tv_sec + 60, 0}, &after, 0);
    int cnt = 0;
    // With the same second as start and end, a file passes only if both comparisons admit
    // equality; a strict one at either end would empty the list.
    dir_file_struct* v = hf_get_dir_file_n(0, HF_DIR_COMTRADE, 1, &t, &t, &cnt);
    ASSERT_NE(v, nullptr) << "a range of one second that is the files' time";
    EXPECT_EQ(cnt, 2);
    EXPECT_STREQ(v[0].name, "a.cfg");
    EXPECT_EQ(v[1].file_size, 2u);
    std::free(v);
    EXPECT_EQ(hf_get_dir_file_n(0, HF_DIR_COMTRADE, 1, &after, &after, &cnt), nullptr);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(hf_get_dir_file_n(0, HF_DIR_COMTRADE, 1, &before, &before, &cnt), nullptr);
    // With the filter switch at 0 the two times are not needed and may be null.
    v = hf_get_dir_file_n(0, HF_DIR_COMTRADE, 0, nullptr, nullptr, &cnt);
    ASSERT_NE(v, nullptr) << "no filter";
    EXPECT_EQ(cnt, 2);
    std::free(v);
}

TEST_F(HfDir, AMastersListingIsConfinedToTheRecordingAndHistoryDirectories)
{
    ConsoleCapture con;
    put("/app/data/equ_cfg.bin", "configuration");
    // Every directory that the table allows needs at least one file in it: an empty directory also
    // gives null, and the check could not tell that from a refusal.
    put("/app/HISTORY/SOE/soe.msg", "s");
    put("/app/HISTORY/ULOG/ulog.msg", "u");
    put("/app/HISTORY/his.msg", "h");   // the directories below are no entries of its listing
    put("/app/COMTRADE/x.cfg", "x");
    mkdir("/app/COMTRADE/sub");
    link(h("/app/data"), "/app/COMTRADE/to_data");
    struct Case { const char* dir; int enabled; };
    // Directories are admitted one by one, by what they resolve to, not by how the path begins.
    // "/app/COMTRADE/sub/" is refused although its parent is allowed, and "/app/COMTRADE/../data/"
    // and the link to_data are refused because both end in /app/data. The closing slash may be
    // left out.
    const Case cases[] = {
        {"/app/COMTRADE/", 1},
        {"/app/COMTRADE", 1},
        {"/app/HISTORY/", 1},
        {"/app/HISTORY/SOE/", 1},
        {"/app/HISTORY/ULOG/", 1},
        {"/app/data/", 0},
        {"/app/data/data/", 0},
        {"/app/COMTRADE/../data/", 0},
        {"/app/HISTORY/SOE/../../data/", 0},
        {"/app/COMTRADE/to_data/", 0},
        {"/app/COMTRADE/sub/", 0},
        {"/app/COMTRADE/x.cfg", 0},
        {"/etc/", 0},
        {"/app/nowhere/", 0},
        {"", 0},
        {"/", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_dir_enable(c.dir), c.enabled) << c.dir;
        int cnt = -1;
        dir_file_struct* v = hf_get_dir_file_n(0, c.dir, 0, nullptr, nullptr, &cnt);
        if (c.enabled) {
            EXPECT_NE(v, nullptr) << c.dir;
        } else {
            EXPECT_EQ(v, nullptr) << c.dir;
            EXPECT_EQ(cnt, 0) << c.dir;
        }
        // Null for the refused rows, which free() accepts, so both branches can share this call.
        std::free(v);
    }
    int cnt = -1;
    EXPECT_EQ(hf_get_dir_file_n(0, nullptr, 0, nullptr, nullptr, &cnt), nullptr)
        << "no directory means /app/data/: configuration is never listed";
    EXPECT_NE(con.take().find("/app/data/"), std::string::npos);
}

TEST_F(HfDir, AMastersLoadIsConfinedToRegularFilesOfThoseDirectories)
{
    put("/app/data/equ_cfg.bin", "configuration");
    put("/app/data/data/BAY01_0001_20240315_142501_250.cfg", "recording");
    put("/app/HISTORY/CO/co.msg", "co");
    put("/app/COMTRADE/BAY01_0002_20240315_142501_250.cfg", "own");
    // The two links differ only in where they lead. This one reaches a file of the same name in
    // /app/data/data and is served; the next reaches the configuration in /app/data and is
    // refused, although both stand in the recordings' directory under a recording's name.
    link(h("/app/data/data/BAY01_0001_20240315_142501_250.cfg"), "/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg");
    link(h("/app/data/equ_cfg.bin"), "/app/COMTRADE/BAY01_0003_20240315_142501_250.cfg");
    link("/etc/passwd", "/app/COMTRADE/passwd");
    mkdir("/app/COMTRADE/sub");
    put("/app/COMTRADE/sub/deep.cfg", "deep");
    struct Case { const char* path; const char* content; };
    const Case cases[] = {
        {"/app/COMTRADE/BAY01_0002_20240315_142501_250.cfg", "own"},
        {"/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg", "recording"},
        {"/app/HISTORY/CO/co.msg", "co"},
        {"/app/data/data/BAY01_0001_20240315_142501_250.cfg", "recording"},
        {"/app/COMTRADE/BAY01_0003_20240315_142501_250.cfg", nullptr},
        {"/app/COMTRADE/passwd", nullptr},
        {"/app/COMTRADE/../data/equ_cfg.bin", nullptr},
        {"/app/data/equ_cfg.bin", nullptr},
        {"/app/COMTRADE/sub", nullptr},
        {"/app/COMTRADE/sub/deep.cfg", nullptr},
        {"/app/COMTRADE/missing.cfg", nullptr},
        {"/etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        // Both start at 9 so that the zeros expected below must have been written by the call. The
        // id is 0 for served and refused paths alike, so success has to be judged by the pointer.
        uint32_t id = 9, len = 9;
        uint8_t* b = hf_get_file_inf_n(c.path, &id, &len);
        EXPECT_EQ(id, 0u) << c.path;
        if (c.content) {
            ASSERT_NE(b, nullptr) << c.path;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), c.content) << c.path;
        } else {
            EXPECT_EQ(b, nullptr) << c.path;
            EXPECT_EQ(len, 0u) << c.path;
        }
        std::free(b);
    }
}

// A second name of a file elsewhere (a hard link to the secrets beside the
// recordings) is never served, by name or by number, nor is anything that is
// no regular file of one link; a recording itself still is, also in field mode
// behind its link.
TEST_F(HfDir, AHardLinkOrAnythingButAPlainFileIsNeverServed)
{
    mkdir("/app/data/secret");
    put("/app/data/secret/hmi_secret.bin", "secret");
    put("/app/COMTRADE/BAY01_0005_20240315_142501_250.cfg", "own");
    put("/app/data/data/BAY01_0006_20240315_142501_250.cfg", "field");
    link(h("/app/data/data/BAY01_0006_20240315_142501_250.cfg"), "/app/COMTRADE/BAY01_0006_20240315_142501_250.cfg");
    // A hard link is no link to follow: the path resolves to itself, inside the allowed directory,
    // and the file is a regular one. Only its link count, now 2, tells it from a recording.
    ASSERT_EQ(::link(h("/app/data/secret/hmi_secret.bin").c_str(),
                     h("/app/COMTRADE/BAY01_0007_20240315_142501_250.cfg").c_str()), 0);
    put("/app/data/data/BAY01_0008_20240315_142501_250.cfg", "twice");
    // The count belongs to the file and not to the name, so the second name makes both refused:
    // the one beside the recordings and the one in /app/data/data, where the file was first
    // written.
    ASSERT_EQ(::link(h("/app/data/data/BAY01_0008_20240315_142501_250.cfg").c_str(),
                     h("/app/COMTRADE/BAY01_0008_20240315_142501_250.cfg").c_str()), 0);
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. A service that opened it that way before checking its type would hang this test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(h("/app/COMTRADE/BAY01_0009_20240315_142501_250.cfg").c_str(), 0600), 0);
    struct Case { const char* path; int number; const char* content; };
    const Case cases[] = {
        {"/app/COMTRADE/BAY01_0005_20240315_142501_250.cfg", 5, "own"},
        {"/app/COMTRADE/BAY01_0006_20240315_142501_250.cfg", 6, "field"},
        {"/app/COMTRADE/BAY01_0007_20240315_142501_250.cfg", 7, nullptr},
        {"/app/COMTRADE/BAY01_0008_20240315_142501_250.cfg", 8, nullptr},
        {"/app/data/data/BAY01_0008_20240315_142501_250.cfg", -1, nullptr},
        {"/app/COMTRADE/BAY01_0009_20240315_142501_250.cfg", 9, nullptr},
    };
    for (const Case& c : cases) {
        uint32_t id = 9, len = 9;
        uint8_t* b = hf_get_file_inf_n(c.path, &id, &len);
        // The yes-or-no check and the load must agree for every path; callers may ask one and then
        // use the other.
        EXPECT_EQ(hf_file_enable(c.path), c.content ? 1 : 0) << c.path;
        if (c.content) {
            ASSERT_NE(b, nullptr) << c.path;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), c.content) << c.path;
        } else {
            EXPECT_EQ(b, nullptr) << c.path;
            EXPECT_EQ(len, 0u) << c.path;
        }
        std::free(b);
        // Numbers are looked up in the recordings' directory only, so the row for the path in
        // /app/data/data has none and is marked -1.
        if (c.number < 0) continue;
        b = hf_get_file_part(HF_DIR_COMTRADE, c.number, 1, &len);
        if (c.content) {
            ASSERT_NE(b, nullptr) << c.number;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), c.content) << c.number;
        } else {
            EXPECT_EQ(b, nullptr) << c.number;
        }
        std::free(b);
    }
}

// The one step that reads a file for any peer, with the directories its caller
// names: a file standing directly in one of them (also behind a directory's
// link) is served whole, within its length limit, and so is a field-mode
// recording behind its link of the same name beside the recordings; a link at
// the file's own name (out of the directories, or to a file beside it), a hard
// link, a directory, a pipe, a dangling link or an escape through ".." is
// refused, and then nothing is read.
TEST_F(HfDir, TheStepForAPeerServesOnlyPlainFilesResolvedIntoTheNamedDirectories)
{
    mkdir("/app/data/secret");
    put("/app/data/secret/hmi_secret.bin", "secret");
    put("/app/data/equ_cfg.bin", "configuration");
    put("/app/data/empty.bin", "");
    put("/tmp/set_desc.bin", "description");
    put("/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg", "own");
    put("/app/data/data/BAY01_0002_20240315_142501_250.cfg", "field");
    link(h("/app/data/data/BAY01_0002_20240315_142501_250.cfg"), "/app/COMTRADE/BAY01_0002_20240315_142501_250.cfg");
    link("/etc/passwd", "/app/COMTRADE/BAY01_0003_20240315_142501_250.cfg");
    link(h("/app/data/secret/hmi_secret.bin"), "/app/COMTRADE/BAY01_0004_20240315_142501_250.cfg");
    ASSERT_EQ(::link(h("/app/data/secret/hmi_secret.bin").c_str(),
                     h("/app/COMTRADE/BAY01_0005_20240315_142501_250.cfg").c_str()), 0);
    link(h("/app/data"), "/app/COMTRADE/BAY01_0006_20240315_142501_250.cfg");
    link(h("/app/COMTRADE/gone.cfg"), "/app/COMTRADE/BAY01_0007_20240315_142501_250.cfg");
    ASSERT_EQ(::mkfifo(h("/app/COMTRADE/BAY01_0008_20240315_142501_250.cfg").c_str(), 0600), 0);
    link("/etc/passwd", "/app/data/iectable.bin");
    link(h("/app/data/secret/hmi_secret.bin"), "/tmp/rsc.bin");
    link(h("/tmp/set_desc.bin"), "/app/data/set_desc.bin");
    link(h("/app/data/equ_cfg.bin"), "/app/data/fixset.csv");
    // Leads to a real field-mode recording, but from number 0009 to number 0002. The exception for
    // links holds only when the link and its target have the same file name.
    link(h("/app/data/data/BAY01_0002_20240315_142501_250.cfg"), "/app/COMTRADE/BAY01_0009_20240315_142501_250.cfg");
    mkdir("/app/IEC61850");
    // Here a directory on the way is the link, not the file's own name. The path
    // "/app/IEC61850/cfg/equ_cfg.bin" then reaches a plain file in a directory that was named,
    // which is allowed.
    link(h("/app/data"), "/app/IEC61850/cfg");
    const char* const comtrade[] = {"/app/COMTRADE/"};
    const char* const cfg[] = {"/app/IEC61850/cfg/"};
    const char* const data[] = {"/app/data/"};
    const char* const tmp[] = {"/tmp/"};
    const char* const both[] = {"/tmp/", "/app/data/"};
    struct Case {
        const char* what;
        const char* path;
        // The array is passed as a bare pointer, so its length has to travel beside it in ndirs. A
        // count of 0 names no directory and refuses everything, whatever the pointer holds.
        const char* const* dirs;
        int ndirs;
        uint32_t max;
        const char* content;   // null: refused
    };
    // A limit of 0 means none. "configuration" has 13 bytes, so a limit of 13 still serves it and
    // 12 refuses it whole rather than cutting it. The empty file expects "" and not null: it is
    // served, as a block with length 0.
    const Case cases[] = {
        {"a recording", "/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg", comtrade, 1, 0, "own"},
        {"a field-mode recording behind its link", "/app/COMTRADE/BAY01_0002_20240315_142501_250.cfg", comtrade, 1,
         0, "field"},
        {"a file of the row's directory", "/app/data/equ_cfg.bin", data, 1, 0, "configuration"},
        {"an empty file", "/app/data/empty.bin", data, 1, 0, ""},
        {"within its length limit", "/app/data/equ_cfg.bin", data, 1, 13, "configuration"},
        {"through a directory's link", "/app/IEC61850/cfg/equ_cfg.bin", cfg, 1, 0, "configuration"},
        {"a link at the name, also into another named directory", "/app/data/set_desc.bin", both, 2, 0, nullptr},
        {"a link at the name to a file beside it", "/app/data/fixset.csv", data, 1, 0, nullptr},
        {"a field-mode link to another recording's name", "/app/COMTRADE/BAY01_0009_20240315_142501_250.cfg",
         comtrade, 1, 0, nullptr},
        {"longer than the limit", "/app/data/equ_cfg.bin", data, 1, 12, nullptr},
        {"a link to a host file", "/app/COMTRADE/BAY01_0003_20240315_142501_250.cfg", comtrade, 1, 0, nullptr},
        {"a link to the secrets", "/app/COMTRADE/BAY01_0004_20240315_142501_250.cfg", comtrade, 1, 0, nullptr},
        {"a hard link to the secrets", "/app/COMTRADE/BAY01_0005_20240315_142501_250.cfg", comtrade, 1, 0, nullptr},
        {"a link to a directory", "/app/COMTRADE/BAY01_0006_20240315_142501_250.cfg", comtrade, 1, 0, nullptr},
        {"a dangling link", "/app/COMTRADE/BAY01_0007_20240315_142501_250.cfg", comtrade, 1, 0, nullptr},
        {"a pipe", "/app/COMTRADE/BAY01_0008_20240315_142501_250.cfg", comtrade, 1, 0, nullptr},
        {"a host file by a table row's link", "/app/data/iectable.bin", data, 1, 0, nullptr},
        {"the secrets by a table row's link", "/tmp/rsc.bin", tmp, 1, 0, nullptr},
        {"a link into a directory not named", "/app/data/set_desc.bin", data, 1, 0, nullptr},
        {"the field mode's directory goes with the recordings only", "/app/COMTRADE/BAY01_0002_20240315_142501_250.cfg",
         data, 1, 0, nullptr},
        {"outside the named directory", "/app/data/equ_cfg.bin", comtrade, 1, 0, nullptr},
        {"an escape through ..", "/app/COMTRADE/../data/equ_cfg.bin", comtrade, 1, 0, nullptr},
        {"no directory named", "/app/data/equ_cfg.bin", data, 0, 0, nullptr},
        {"a missing file", "/app/data/missing.bin", data, 1, 0, nullptr},
    };
    // Among the refused rows only the one that is too long has a limit other than 0, so the check
    // expects 1 for it and 0 for the other refusals: with null content and limit 12 it is
    // servable, yet the load below still returns nothing.
    for (const Case& c : cases) {
        // The listings' check knows no length limit: a file only too long is listed.
        EXPECT_EQ(hf_file_served(c.path, c.dirs, c.ndirs), c.content || c.max ? 1 : 0) << c.what;
        uint32_t len = 9;
        uint8_t* b = hf_load_served(c.path, c.dirs, c.ndirs, c.max, &len);
        if (c.content) {
            ASSERT_NE(b, nullptr) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), c.content) << c.what;
            // One zero byte follows the content and is not counted in the length, so the block
            // holds at least len + 1 bytes and text can be read as a C string. For the empty file
            // this is the only byte.
            EXPECT_EQ(b[len], 0) << c.what;
        } else {
            EXPECT_EQ(b, nullptr) << c.what;
            EXPECT_EQ(len, 0u) << c.what;
        }
        std::free(b);
    }
}

// The files a caller never lets out are refused by the file that would be read,
// whatever name reaches it: by their own name, and through a directory's link
// that makes them stand where a field-mode recording would; the other files are
// served as before.
TEST_F(HfDir, TheFilesNeverServedAreKnownByWhatWouldBeRead)
{
    put("/app/data/sm2key0.bin", "key");
    put("/app/data/mt_pwd.bin", "password");
    put("/app/data/equ_cfg.bin", "configuration");
    put("/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg", "own");
    // The field mode's directory made a link to the data directory: a link of a
    // recording's form reaches the key.
    ASSERT_EQ(::rmdir(h("/app/data/data").c_str()), 0);
    link(h("/app/data"), "/app/data/data");
    // Link and target share the name and the target's path lies under /app/data/data, just as for
    // a field-mode recording. Since that directory is itself a link, the file reached is
    // /app/data/sm2key0.bin, so a comparison of the path asked for with the list would miss it.
    link(h("/app/data/data/sm2key0.bin"), "/app/COMTRADE/sm2key0.bin");
    link(h("/app/data/data/equ_cfg.bin"), "/app/COMTRADE/equ_cfg.bin");
    // The last entry does not exist on disk. An entry that cannot be found must neither make the
    // call fail nor stop the other entries from being applied.
    const char* const never[] = {"/app/data/sm2key0.bin", "/app/data/mt_pwd.bin", "/app/data/missing.bin"};
    const char* const comtrade[] = {"/app/COMTRADE/"};
    const char* const data[] = {"/app/data/"};
    struct Case {
        const char* what;
        const char* path;
        const char* const* dirs;
        const char* content;   // null: refused
    };
    const Case cases[] = {
        {"a key by its own name", "/app/data/sm2key0.bin", data, nullptr},
        {"the password by its own name", "/app/data/mt_pwd.bin", data, nullptr},
        {"a key behind a field-mode link", "/app/COMTRADE/sm2key0.bin", comtrade, nullptr},
        {"another file behind a field-mode link", "/app/COMTRADE/equ_cfg.bin", comtrade, "configuration"},
        {"a file of the directory", "/app/data/equ_cfg.bin", data, "configuration"},
        {"a recording", "/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg", comtrade, "own"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hf_file_served(c.path, c.dirs, 1, never, 3), c.content ? 1 : 0) << c.what;
        uint32_t len = 9;
        uint8_t* b = hf_load_served(c.path, c.dirs, 1, 0, &len, never, 3);
        if (c.content) {
            ASSERT_NE(b, nullptr) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), c.content) << c.what;
        } else {
            EXPECT_EQ(b, nullptr) << c.what;
            EXPECT_EQ(len, 0u) << c.what;
        }
        std::free(b);
    }
    // Without such files named, the key is served as any file of its directory.
    uint32_t len = 0;
    // The refusal comes from the list alone and is not built into the load, so each caller that
    // must keep these files back has to pass the list and its count.
    uint8_t* b = hf_load_served("/app/data/sm2key0.bin", data, 1, 0, &len);
    ASSERT_NE(b, nullptr);
    std::free(b);
}

// A master's directory listing names what a read of the same master would
// serve, nothing else: the recordings of the directory and a field-mode
// recording behind its link (with its file's size), not a directory, a pipe, a
// hard link, a link out of the directory or to a directory, nor a dangling link.
TEST_F(HfDir, AMastersListingNamesOnlyWhatAReadWouldServe)
{
    mkdir("/app/data/secret");
    put("/app/data/secret/hmi_secret.bin", "secret");
    put("/app/data/equ_cfg.bin", "configuration");
    put("/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg", "own");
    put("/app/COMTRADE/BAY01_0001_20240315_142501_250.dat", "own data");
    put("/app/data/data/BAY01_0002_20240315_142501_250.cfg", "field-mode");
    link(h("/app/data/data/BAY01_0002_20240315_142501_250.cfg"), "/app/COMTRADE/BAY01_0002_20240315_142501_250.cfg");
    mkdir("/app/COMTRADE/sub");
    ASSERT_EQ(::mkfifo(h("/app/COMTRADE/fifo.cfg").c_str(), 0600), 0);
    ASSERT_EQ(::link(h("/app/data/secret/hmi_secret.bin").c_str(), h("/app/COMTRADE/hard.cfg").c_str()), 0);
    link("/etc/passwd", "/app/COMTRADE/passwd.cfg");
    // Refused on two grounds: the target stands outside the field mode's directory, and its name
    // differs from the link's.
    link(h("/app/data/equ_cfg.bin"), "/app/COMTRADE/equ_cfg.cfg");
    link(h("/app/data"), "/app/COMTRADE/to_data");
    link(h("/app/COMTRADE/gone.cfg"), "/app/COMTRADE/dangling.cfg");
    int cnt = -1;
    dir_file_struct* v = hf_get_dir_file_n(0, HF_DIR_COMTRADE, 0, nullptr, nullptr, &cnt);
    ASSERT_NE(v, nullptr);
    std::vector<std::pair<std::string, uint32_t>> got;
    // The names are copied into strings because they live inside the block that is freed next.
    for (int i = 0; i < cnt; ++i) got.emplace_back(v[i].name, v[i].file_size);
    std::free(v);
    // The sizes are those of the contents: "own" 3, "own data" 8, "field-mode" 10. For the linked
    // recording 10 is the size of the file behind the link; the link's own size would be the
    // length of its target path.
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"BAY01_0001_20240315_142501_250.cfg", 3},
        {"BAY01_0001_20240315_142501_250.dat", 8},
        {"BAY01_0002_20240315_142501_250.cfg", 10},
    };
    EXPECT_EQ(got, want);
    // A directory holding nothing a read would serve lists nothing.
    ASSERT_EQ(::mkfifo(h("/app/HISTORY/CO/fifo").c_str(), 0600), 0);
    cnt = -1;
    EXPECT_EQ(hf_get_dir_file_n(0, HF_DIR_CO, 0, nullptr, nullptr, &cnt), nullptr);
    EXPECT_EQ(cnt, 0);
}

// What a whole-file write, a copy or a move keeps beside its file while it
// runs, and leaves for good when a cut stops it (the hidden ".<file>.new.XXXXXX",
// ".<file>.mvtmp.XXXXXX" and ".<file>.new.<pid>.<n>", and the visible
// "<file>.mvtmp.XXXXXX" and "<file>.new.XXXXXX" of earlier builds), is no file
// of its directory on any route: no listing names it, no numbered listing
// counts it (the real files keep their numbers), and a read by its name, or by
// any dot-name, is refused as the read of a missing file is.
TEST_F(HfDir, TheTemporariesOfWritesAndMovesAreNeitherListedNorServed)
{
    const std::string rec = "BAY01_0001_20240315_142501_250";
    put("/app/COMTRADE/" + rec + ".cfg", "cfg");
    put("/app/COMTRADE/" + rec + ".dat", "data");
    // The visible forms are a name the terminal writes, then ".mvtmp." or ".new." and six
    // characters. The hidden ones start with a dot, and for them the rest of the name does not
    // matter, as ".notes" shows.
    const std::string comtrade_temps[] = {
        rec + ".cfg.mvtmp.AbCdEf",                              // a move of an earlier build
        rec + ".dat.new.Zz09aQ",                                // a whole-file write of an earlier build
        ".BAY01_0002_20240315_142501_250.cfg.mvtmp.AbCdEf",     // a move into place
        ".BAY01_0002_20240315_142501_250.dat.new.q1W2e3",       // a copy into place
        "." + rec + ".dat.new.4242.7",                          // a creating open's fresh file
        ".notes",                                               // a dot-name
    };
    for (const std::string& t : comtrade_temps) put("/app/COMTRADE/" + t, "temporary of " + t);
    // Two dated files of each numbered kind, a temporary of the first between them.
    struct Kind { const char* dir; const char* prefix; int base; };
    const Kind kinds[] = {{HF_DIR_FIXPT, "fixpt", HF_FILE_FIXPT_BASE},
                          {HF_DIR_EXV, "exv", HF_FILE_EXV_BASE},
                          {HF_DIR_FRZ, "frz", HF_FILE_FRZ_BASE}};
    for (const Kind& k : kinds) {
        const std::string d = k.dir, first = std::string(k.prefix) + "20240101.msg";
        put(d + first, "first\r\n");
        // In byte order the two visible temporaries fall after "20240101.msg" and before
        // "20240102.msg". If they were counted, the second dated file would move from base + 1 to
        // base + 3, for example from 23 to 25 for FIXPT, and a number would fetch the wrong file.
        put(d + first + ".mvtmp.AbCdEf", "a move's temporary, listed between the two");
        put(d + first + ".new.AbCdEf", "a write's temporary");
        put(d + "." + first + ".new.AbCdEf", "hidden");
        put(d + std::string(k.prefix) + "20240102.msg", "second file\r\n");
    }

    // Listings: the names of the directory, the plain and the recursive listing,
    // a master's listing, the recordings' numbered listing.
    std::vector<std::string> names;
    ASSERT_EQ(hf_dir_names(HF_DIR_COMTRADE, &names), 0);
    const std::vector<std::string> real = {rec + ".cfg", rec + ".dat"};
    EXPECT_EQ(names, real) << "hf_dir_names";
    // Takes over the block and frees it once the names are copied. A null block with a count of 0
    // gives an empty vector, so a failed listing shows as a difference and not as a crash.
    auto plain = [](dir_file_ext_struct* v, int cnt) {
        std::vector<std::string> out;
        for (int i = 0; i < cnt; ++i) out.emplace_back(v[i].file_name);
        std::free(v);
        return out;
    };
    int cnt = 0;
    // The listing is called in a statement of its own so that the count is set before it is passed
    // on. Within a single call the order in which arguments are evaluated is not fixed, and the
    // old count could be used.
    dir_file_ext_struct* p = hf_get_dir_file_ext(HF_DIR_COMTRADE, &cnt, nullptr);
    EXPECT_EQ(plain(p, cnt), real) << "plain listing";
    p = hf_get_dir_file_ext_all(HF_DIR_COMTRADE, &cnt, nullptr);
    EXPECT_EQ(plain(p, cnt), real) << "recursive listing";
    auto numbered = [](dir_file_struct* v, int cnt) {
        std::vector<std::pair<int, std::string>> out;
        for (int i = 0; i < cnt; ++i) out.emplace_back(v[i].file_name, v[i].name);
        std::free(v);
        return out;
    };
    dir_file_struct* n = hf_get_dir_file_n(0, HF_DIR_COMTRADE, 0, nullptr, nullptr, &cnt);
    std::vector<std::string> listed;
    for (const auto& e : numbered(n, cnt)) listed.push_back(e.second);
    EXPECT_EQ(listed, real) << "a master's listing";
    n = hf_get_dir_file(HF_DIR_COMTRADE, &cnt);
    EXPECT_EQ(numbered(n, cnt), (std::vector<std::pair<int, std::string>>{{1, rec + ".cfg"}}))
        << "one recording";
    int parts = 0;
    // 3 bytes of "cfg" and 4 of "data". The temporaries of the same recording, whose names begin
    // with the same serial, must not add to it.
    EXPECT_EQ(hf_get_file_inf(HF_DIR_COMTRADE, 1, &parts), 7u) << "its two files only";
    for (const Kind& k : kinds) {
        const std::string first = std::string(k.prefix) + "20240101.msg", second = std::string(k.prefix) + "20240102.msg";
        n = hf_get_dir_file(k.dir, &cnt);
        EXPECT_EQ(numbered(n, cnt), (std::vector<std::pair<int, std::string>>{{k.base, first}, {k.base + 1, second}}))
            << k.dir;
        // "second file" and its CR LF make 13 bytes, while the first file has 7, so the length
        // alone shows which file the number reached.
        EXPECT_EQ(hf_get_file_inf(k.dir, k.base + 1, &parts), 13u) << k.dir << ": the second file's own number";
        EXPECT_EQ(hf_get_file_inf(k.dir, k.base + 2, &parts), 0u) << k.dir << ": no third file";
        uint32_t len = 0;
        uint8_t* b = hf_get_file_part(k.dir, k.base + 1, 1, &len);
        ASSERT_NE(b, nullptr) << k.dir;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), "second file\r\n") << k.dir;
        std::free(b);
        n = hf_get_dir_file_n(0, k.dir, 0, nullptr, nullptr, &cnt);
        listed.clear();
        for (const auto& e : numbered(n, cnt)) listed.push_back(e.second);
        EXPECT_EQ(listed, (std::vector<std::string>{first, second})) << k.dir << ": a master's listing";
    }

    // Reads by name: a master's, and the one step every tool's read takes.
    ConsoleCapture con;
    const char* const comtrade[] = {HF_DIR_COMTRADE};
    // Runs one path through both ways of reading and both checks, and demands null, length 0 and
    // the very message that a missing file gives, so that the answer does not reveal that a
    // temporary is there.
    auto refused_as_missing = [&](const std::string& fixed) {
        con.take();
        uint32_t id = 9, len = 9;
        uint8_t* b = hf_get_file_inf_n(fixed.c_str(), &id, &len);
        EXPECT_EQ(b, nullptr) << fixed;
        EXPECT_EQ(len, 0u) << fixed;
        std::free(b);
        EXPECT_EQ(con.take(), "hf_get_file_inf_n: 文件不允许访问(" + fixed + ")\r\n") << fixed;
        EXPECT_EQ(hf_file_enable(fixed.c_str()), 0) << fixed;
        EXPECT_EQ(hf_file_served(fixed.c_str(), comtrade, 1), 0) << fixed;
        len = 9;
        b = hf_load_served(fixed.c_str(), comtrade, 1, 0, &len);
        EXPECT_EQ(b, nullptr) << fixed;
        EXPECT_EQ(len, 0u) << fixed;
        std::free(b);
    };
    // Sets the standard: the same checks on a file that was never written, so the temporaries that
    // follow are held to the behaviour of a truly missing name.
    refused_as_missing("/app/COMTRADE/BAY01_0009_20240315_142501_250.cfg");   // the missing file itself
    for (const std::string& t : comtrade_temps) refused_as_missing("/app/COMTRADE/" + t);
    // The directory has to exist for "sub/.." to resolve. Otherwise the path would be refused for
    // its missing part, and the check would say nothing about the temporary's name.
    mkdir("/app/COMTRADE/sub");
    refused_as_missing("/app/COMTRADE/sub/../" + comtrade_temps[0]);
    // Through a directory's link the name is still the temporary's.
    link(h("/app/COMTRADE"), "/app/HISTORY/ULOG/rec");
    const char* const ulog[] = {"/app/HISTORY/ULOG/rec/"};
    EXPECT_EQ(hf_file_served(("/app/HISTORY/ULOG/rec/" + comtrade_temps[2]).c_str(), ulog, 1), 0);
    // The counterpart of the check before it: a real recording through the same linked directory
    // is served, so the temporary was refused for its name and not for the path.
    EXPECT_EQ(hf_file_served(("/app/HISTORY/ULOG/rec/" + rec + ".cfg").c_str(), ulog, 1), 1);
    // A tool's file whose write was cut: its temporary is never its file.
    put("/tmp/.set_data.bin.new.AbCdEf", "half a write");
    put("/tmp/set_data.bin.new.AbCdEf", "half a write");
    const char* const tmp[] = {"/tmp/"};
    for (const char* t : {"/tmp/.set_data.bin.new.AbCdEf", "/tmp/set_data.bin.new.AbCdEf"}) {
        uint32_t len = 9;
        EXPECT_EQ(hf_load_served(t, tmp, 1, 0, &len), nullptr) << t;
        EXPECT_EQ(hf_file_served(t, tmp, 1), 0) << t;
    }
    // The real files are still served.
    uint32_t id = 0, len = 0;
    uint8_t* b = hf_get_file_inf_n(("/app/COMTRADE/" + rec + ".dat").c_str(), &id, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), "data");
    std::free(b);
}

// Which names the terminal itself writes in a directory (the visible forms of
// earlier builds are temporaries only beside those): the recordings' names in
// the recordings' two directories, a kind's history file names in its own
// directory, the stored files of fixed name in theirs; the directory known as
// resolved, whatever path names it. A received file's name ("pcolcfg.ini") is
// none of them.
TEST_F(HfDir, TheNamesTheTerminalWritesAreKnownByTheirDirectory)
{
    const std::string rec = "BAY01_0001_20240315_142501_250";
    auto split = [](const char* path) {
        const std::string p = path;
        return std::make_pair(p.substr(0, p.rfind('/') + 1), p.substr(p.rfind('/') + 1));
    };
    // Holds strings and not pointers because many rows are built from temporaries such as rec +
    // ".cfg", which are gone once the table is made.
    struct Case {
        std::string dir, name;
        int written;
    };
    // A name counts only in the directory where the terminal writes it: "co.msg" is unknown under
    // SOE and a recording's name is unknown in /tmp. Dated names need exactly eight digits, so
    // "fixpt2025123.msg" with seven is refused. The table is not const because the loop below adds
    // rows.
    std::vector<Case> cases = {
        {"/app/COMTRADE/", rec + ".cfg", 1},           {"/app/COMTRADE", rec + ".dat", 1},
        {"/app/data/data/", rec + ".dat", 1},          {"/app/COMTRADE/", "notes", 0},
        {"/app/COMTRADE/", rec + ".txt", 0},           {"/tmp/", rec + ".cfg", 0},
        {"/app/HISTORY/SOE/", "soe.msg", 1},           {"/app/HISTORY/SOE/", "soe.xml", 1},
        {"/app/HISTORY/SOE/", "co.msg", 0},            {"/app/HISTORY/SOE/", "keep", 0},
        {"/app/HISTORY/FIXPT/", "fixpt20251231.msg", 1}, {"/app/HISTORY/FIXPT/", "fixpt20251231.xml", 1},
        {"/app/HISTORY/FIXPT/", "fixptXXXXXXXX.msg", 0}, {"/app/HISTORY/FIXPT/", "fixpt2025123.msg", 0},
        {"/app/HISTORY/EXV/", "fixpt20251231.msg", 0}, {"/app/HISTORY/FRZ/", "frz20251231.msg", 1},
        {"/app/HISTORY/ULOG/", "ulog.xml", 1},         {"/app/HISTORY/FLOWREV/", "flowrev.msg", 1},
        {"/app/HISTORY/CO/", "co.xml", 1},             {"/app/HISTORY/EXV/", "exv20240101.msg", 1},
        {"/tmp/", "set_desc.bin", 1},                  {"/tmp/", "file_list.bin", 1},
        {"/app/data/", "file_led.bin", 1},             {"/app/data/", "set_data.bin", 0},
        {"/app/data/", "pcolcfg.ini", 0},              {"/app/", "readme", 0},
        {"/app/HISTORY/SOE/../SOE/", "soe.msg", 1},    {"/app/none/", "soe.msg", 0},
    };
    // These rows are taken from the path constants themselves, cut after the last slash, so they
    // follow along when a constant changes.
    for (const char* fixed : {SET_DATA_FILE, MT_PWD_FILE, BAT_RCD_FILE, FA_VOL_FILE}) {
        const auto [dir, name] = split(fixed);
        cases.push_back({dir, name, 1});
    }
    for (const Case& c : cases) EXPECT_EQ(hf_written_name(c.dir.c_str(), c.name.c_str()), c.written) << c.dir << c.name;
    // A link to a directory names the directory it resolves to.
    link(h("/app/COMTRADE"), "/app/HISTORY/ULOG/rec");
    EXPECT_EQ(hf_written_name("/app/HISTORY/ULOG/rec/", (rec + ".cfg").c_str()), 1);
    // Without a directory no name can be recognised: the answer is 0, even for a name that is
    // known elsewhere.
    EXPECT_EQ(hf_written_name(nullptr, "soe.msg"), 0);
}

// A user's file whose name only looks like a temporary (of no file the terminal
// writes there) is a file of its directory like any other: listed by every
// listing, counted, and served; a user's hidden file is a dot-name, never listed.
TEST_F(HfDir, AUsersFileOfALikeNameIsListedAndServedAsAnyFile)
{
    const std::string rec = "BAY01_0001_20240315_142501_250";
    put("/app/COMTRADE/" + rec + ".cfg", "cfg");
    put("/app/COMTRADE/" + rec + ".dat", "data");
    // "backup" has six characters, as does "readme" in the next name, so both fit the form of a
    // temporary exactly. What sets them apart is the part in front: "notes" and "readme" are not
    // names the terminal writes here, while the recording's name with ".cfg" is.
    put("/app/COMTRADE/notes.new.backup", "notes");
    put("/app/COMTRADE/readme.mvtmp.readme", "readme");
    put("/app/COMTRADE/" + rec + ".cfg.mvtmp.AbCdEf", "a move's, of an earlier build");
    put("/app/HISTORY/SOE/soe.msg", "soe");
    put("/app/HISTORY/SOE/keep.new.backup", "keep");
    put("/app/HISTORY/SOE/soe.msg.new.AbCdEf", "a write's, of an earlier build");
    put("/app/HISTORY/SOE/.notes.tmp", "hidden notes");
    std::vector<std::string> names;
    ASSERT_EQ(hf_dir_names(HF_DIR_COMTRADE, &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{rec + ".cfg", rec + ".dat", "notes.new.backup", "readme.mvtmp.readme"}));
    int cnt = 0;
    dir_file_struct* n = hf_get_dir_file_n(0, HF_DIR_SOE, 0, nullptr, nullptr, &cnt);
    std::vector<std::string> listed;
    for (int i = 0; i < cnt; ++i) listed.emplace_back(n[i].name);
    std::free(n);
    EXPECT_EQ(listed, (std::vector<std::string>{"keep.new.backup", "soe.msg"})) << "a master's listing";
    for (const char* f : {"/app/COMTRADE/notes.new.backup", "/app/COMTRADE/readme.mvtmp.readme",
                          "/app/HISTORY/SOE/keep.new.backup"}) {
        uint32_t id = 9, len = 0;
        uint8_t* b = hf_get_file_inf_n(f, &id, &len);
        EXPECT_NE(b, nullptr) << f;
        std::free(b);
    }
    // Both directories are named for all three checks, so none of the refusals can come from the
    // directory; they rest on the file names alone.
    const char* const dirs[] = {"/app/COMTRADE/", "/app/HISTORY/SOE/"};
    EXPECT_EQ(hf_file_served("/app/HISTORY/SOE/.notes.tmp", dirs, 2), 0);
    EXPECT_EQ(hf_file_served(("/app/COMTRADE/" + rec + ".cfg.mvtmp.AbCdEf").c_str(), dirs, 2), 0);
    EXPECT_EQ(hf_file_served("/app/HISTORY/SOE/soe.msg.new.AbCdEf", dirs, 2), 0);
}

TEST_F(HfDir, WholeFileContentIsTerminated)
{
    put("/app/data/pcolcfg.ini", "[A]\r\nx=1");
    uint32_t len = 0;
    char* t = hf_get_file_content("/app/data/pcolcfg.ini", &len);
    ASSERT_NE(t, nullptr);
    // 3 characters, CR LF and 3 more make 8. The terminator is not counted, but the string
    // comparison below depends on it, since the file itself holds no zero byte.
    EXPECT_EQ(len, 8u);
    EXPECT_STREQ(t, "[A]\r\nx=1");
    std::free(t);
    EXPECT_EQ(hf_get_file_content("/app/data/none.ini", &len), nullptr);
}

// Each level is sorted by name, and a subdirectory is walked at its own place in that order: "a"
// comes before "b.cfg", and inside it "deeper" before "z.dat". Directories get no entry of their
// own, and names are given relative to the directory asked for.
TEST_F(HfDir, RecursiveListingWalksTheTreeItselfInListingOrder)
{
    ConsoleCapture con;
    put("/app/COMTRADE/b.cfg", "b");
    mkdir("/app/COMTRADE/a");
    put("/app/COMTRADE/a/z.dat", "zz");
    mkdir("/app/COMTRADE/a/deeper");
    put("/app/COMTRADE/a/deeper/k.txt", "k");
    put("/app/COMTRADE/.dot", "x");
    int cnt = 0;
    dir_file_ext_struct* v = hf_get_dir_file_ext_all(HF_DIR_COMTRADE, &cnt, "/tmp/all");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(cnt, 3);
    EXPECT_STREQ(v[0].file_name, "a/deeper/k.txt");
    EXPECT_STREQ(v[1].file_name, "a/z.dat");
    EXPECT_EQ(v[1].file_size, 2u);
    EXPECT_STREQ(v[2].file_name, "b.cfg");
    std::free(v);
    const std::string text = con.take();
    EXPECT_NE(text.find("文件数为*p_file_cnt = 3\r\n"), std::string::npos) << text;
    EXPECT_FALSE(test_file_exists(h("/tmp/commands.log"))) << "no listing program was run";
    // At most 256 entries.
    for (int i = 0; i < 300; ++i) put("/app/HISTORY/FRZ/f" + std::to_string(1000 + i), "x");
    v = hf_get_dir_file_ext_all(HF_DIR_FRZ, &cnt, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(cnt, 256);
    EXPECT_STREQ(v[255].file_name, "f1255");
    std::free(v);
}

}  // namespace
