// The temporaries of the stored-file writes and moves: which names are the
// terminal's own, and what the start does with those a cut left (removes the
// fresh files and second names, puts a move's whole file at its name), touching
// nothing of another user and no file of a like name.
#include "rt_file_priv.h"
#include "plat_fresh.h"

#include "console_capture.h"
#include "test_root.h"
#include "whole_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kStranger = 4321;   // another user of a shared directory

std::string slurp(const std::string& p)
{
    std::string s;
    test_read_file(p, &s);
    return s;
}

nlink_t links_of(const std::string& p)
{
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
}

// What a directory's owner writes there, as the application tells it: the
// recording "rec.cfg" in "/app/COMTRADE/", the settings "set.bin" in "/tmp/".
std::string g_asked;   // the directories asked about, as given
int written_here(const char* dir, const char* file)
{
    g_asked += std::string(dir) + "|";
    const std::string d = dir, f = file;
    return (d.rfind("/app/COMTRADE", 0) == 0 && f == "rec.cfg") || (d.rfind("/tmp", 0) == 0 && f == "set.bin");
}

int rename_unsupported(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

// Without a word on which files the terminal writes in a directory, only the
// hidden forms it makes are its temporaries; a visible name of a like form is a
// user's file.
TEST(RtFileTemp, OnlyTheHiddenFormsAreTemporariesOfAFileNotKnownAsWritten)
{
    struct Case {
        const char* name;
        bool temp;
    } cases[] = {
        {".rec.cfg.new.AbC123", true},      {".rec.cfg.mvtmp.zZ09aQ", true},
        {".rsc.bin.new.1234.7", true},      {".x.new.12.0", true},
        {"notes.new.backup", false},        {"readme.mvtmp.readme", false},
        {"pcolcfg.ini.new.backup", false},  {"readme.new.latest", false},
        {"my.new.backup", false},           {"rec.cfg.mvtmp.AbCdEf", false},
        {"rec.cfg.new.AbCdEf", false},      {".notes.tmp", false},
        {"rec.cfg", false},                 {".hs.tmp", false},
        {".rec.cfg.mvtmp.AbCdE", false},    {".rec.cfg.mvtmp.AbCdEfg", false},
        {".rec.cfg.mvtmp.Ab-dEf", false},   {".mvtmp.AbCdEf", false},
        {"..mvtmp.AbCdEf", false},          {".new.AbCdEf", false},
        {"rsc.bin.new.1234.7", false},      {".x.new.12.", false},
        {".x.new..3", false},               {"instu.bin.tmp", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(rt_file_is_temp(c.name), c.temp) << c.name;
    EXPECT_FALSE(rt_file_is_temp(nullptr));
}

// The start removes the fresh files and the second names a cut left, regular
// files and links (never what a link names, never a directory), and leaves
// every other name.
TEST(RtFileTemp, TheStartRemovesTheFreshFilesAndSecondNamesACutLeft)
{
    TestRoot root;
    ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
    const std::string dir = root.path("/app/COMTRADE") + "/";
    ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
    ASSERT_TRUE(test_write_file(root.path("/tmp/src.cfg"), "a move's source"));
    const char* const fresh[] = {".a.cfg.new.AbC123", ".a.cfg.new.4242.7"};
    for (const char* f : fresh) ASSERT_TRUE(test_write_file(dir + f, "part")) << f;
    // A move cut after it linked its source beside the destination.
    ASSERT_EQ(::link(root.path("/tmp/src.cfg").c_str(), (dir + ".src.cfg.mvtmp.Lk2nAm").c_str()), 0);
    ASSERT_EQ(::symlink(root.path("/outside").c_str(), (dir + ".l.cfg.mvtmp.AAAAAA").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + ".d.cfg.new.BBBBBB").c_str(), 0755), 0);
    const std::set<std::string> kept = {"notes.new.backup", "readme.mvtmp.readme", ".notes.tmp", "rec.cfg",
                                        ".x.new.12."};
    for (const std::string& k : kept) ASSERT_TRUE(test_write_file(dir + k, "kept")) << k;
    EXPECT_EQ(rt_file_drop_temps("/app/COMTRADE"), 4);
    std::set<std::string> want = kept;
    want.insert(".d.cfg.new.BBBBBB");
    EXPECT_EQ(test_dir_names(root.path("/app/COMTRADE")), want);
    EXPECT_EQ(slurp(root.path("/outside")), "outside");
    EXPECT_EQ(slurp(root.path("/tmp/src.cfg")), "a move's source");
    EXPECT_EQ(links_of(root.path("/tmp/src.cfg")), 1u);
    EXPECT_EQ(rt_file_drop_temps("/app/none"), -1);
    EXPECT_EQ(rt_file_drop_temps(nullptr), -1);
}

// A move cut after it renamed its source to its hidden name (the file's only
// name) left the whole file there: it takes its name when the name is free and
// is left, told once, when the name is taken.
TEST(RtFileTemp, AMovesWholeFileTakesItsNameWhenTheNameIsFree)
{
    TestRoot root;
    ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
    const std::string dir = root.path("/app/COMTRADE") + "/";
    ASSERT_TRUE(test_write_file(dir + ".free.cfg.mvtmp.Mv1aBc", "the moved file"));
    ASSERT_TRUE(test_write_file(dir + ".taken.cfg.mvtmp.Mv2aBc", "a moved file"));
    ASSERT_TRUE(test_write_file(dir + "taken.cfg", "what stands at the name"));
    ConsoleCapture con;
    EXPECT_EQ(rt_file_drop_temps("/app/COMTRADE"), 0) << "a whole file is never removed";
    EXPECT_EQ(slurp(dir + "free.cfg"), "the moved file");
    EXPECT_EQ(slurp(dir + "taken.cfg"), "what stands at the name");
    EXPECT_EQ(slurp(dir + ".taken.cfg.mvtmp.Mv2aBc"), "a moved file");
    EXPECT_EQ(test_dir_names(root.path("/app/COMTRADE")),
              (std::set<std::string>{"free.cfg", "taken.cfg", ".taken.cfg.mvtmp.Mv2aBc"}));
    const std::string text = con.take();
    EXPECT_EQ(text.find("/app/COMTRADE/.free.cfg.mvtmp.Mv1aBc"), std::string::npos) << text;
    const size_t at = text.find("/app/COMTRADE/.taken.cfg.mvtmp.Mv2aBc");
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("/app/COMTRADE/.taken.cfg.mvtmp.Mv2aBc", at + 1), std::string::npos) << text;
}

// The board's /tmp is shared: a name of the terminal's forms that another user
// owns is none of the terminal's, and is left.
TEST(RtFileTemp, AnotherUsersEntryIsNeverTouched)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TestRoot root;
    const std::string tmp = root.path("/tmp") + "/";
    const char* const theirs[] = {".a.bin.new.AbC123", ".a.bin.new.77.1", ".b.bin.mvtmp.Mv1aBc"};
    for (const char* n : theirs) {
        ASSERT_TRUE(test_write_file(tmp + n, "theirs")) << n;
        ASSERT_EQ(::lchown((tmp + n).c_str(), kStranger, kStranger), 0) << n;
    }
    ASSERT_TRUE(test_write_file(tmp + ".c.bin.new.AbC123", "ours"));
    EXPECT_EQ(rt_file_drop_temps("/tmp"), 1);
    for (const char* n : theirs) EXPECT_EQ(slurp(tmp + n), "theirs") << n;
    EXPECT_FALSE(test_file_exists(tmp + "b.bin")) << "another user's move is not put in place";
    EXPECT_FALSE(test_file_exists(tmp + ".c.bin.new.AbC123"));
}

// The visible forms earlier builds left are temporaries only beside a file the
// terminal writes in that directory; the hidden forms are its own wherever they
// stand.
TEST(RtFileTemp, AVisibleFormIsATemporaryOnlyBesideAFileTheTerminalWritesThere)
{
    struct Case {
        const char* dir;
        const char* name;
        bool temp;
    } cases[] = {
        {"/app/COMTRADE/", "rec.cfg.new.AbCdEf", true},    {"/app/COMTRADE/", "rec.cfg.mvtmp.AbCdEf", true},
        {"/app/COMTRADE", "rec.cfg.mvtmp.zZ09aQ", true},   {"/tmp/", "set.bin.new.q1W2e3", true},
        {"/app/COMTRADE/", "notes.new.backup", false},     {"/app/COMTRADE/", "readme.mvtmp.readme", false},
        {"/tmp/", "rec.cfg.new.AbCdEf", false},            {"/app/COMTRADE/", "set.bin.new.q1W2e3", false},
        {"/app/COMTRADE/", "rec.cfg.new.4242.7", false},   {"/app/COMTRADE/", "rec.cfg.new.AbCdE", false},
        {"/tmp/", ".other.bin.new.AbCdEf", true},          {"/tmp/", ".other.bin.mvtmp.AbCdEf", true},
        {"/tmp/", ".notes.tmp", false},                    {"/tmp/", "set.bin", false},
    };
    for (const Case& c : cases) {
        g_asked.clear();
        EXPECT_EQ(rt_file_is_temp(c.name, c.dir, written_here), c.temp) << c.dir << c.name;
        if (c.name[0] != '.' && c.temp) {
            EXPECT_EQ(g_asked, std::string(c.dir) + "|") << "asked of its directory";
        }
    }
    EXPECT_FALSE(rt_file_is_temp("rec.cfg.new.AbCdEf", "/app/COMTRADE/", nullptr)) << "no word: a user's";
}

// At start, with the word on what the terminal writes there: an earlier build's
// visible fresh file goes, its move's whole file takes its name, a user's file
// of a like name stays.
TEST(RtFileTemp, TheStartTakesTheVisibleFormsOnlyBesideTheTerminalsFiles)
{
    TestRoot root;
    ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
    const std::string dir = root.path("/app/COMTRADE") + "/";
    ASSERT_TRUE(test_write_file(dir + "rec.cfg.mvtmp.AbCdEf", "the moved recording"));
    ASSERT_TRUE(test_write_file(dir + "rec.dat.new.AbCdEf", "part"));
    ASSERT_TRUE(test_write_file(dir + "notes.new.backup", "notes"));
    ASSERT_TRUE(test_write_file(dir + "readme.mvtmp.readme", "readme"));
    int placed = -1;
    auto written = [](const char* d, const char* f) -> int {
        return std::string(d) == "/app/COMTRADE/" && (std::string(f) == "rec.cfg" || std::string(f) == "rec.dat");
    };
    EXPECT_EQ(rt_file_drop_temps("/app/COMTRADE/", written, &placed), 1);
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(slurp(dir + "rec.cfg"), "the moved recording");
    EXPECT_EQ(test_dir_names(root.path("/app/COMTRADE")),
              (std::set<std::string>{"rec.cfg", "notes.new.backup", "readme.mvtmp.readme"}));
}

// Where the file system has no rename that refuses to replace (EINVAL), the
// whole file takes its name by a second name and the temporary's name then
// goes; a name taken is still never replaced.
TEST(RtFileTemp, WithoutANoReplaceRenameTheFileTakesItsNameByASecondName)
{
    TestRoot root;
    ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
    const std::string dir = root.path("/app/COMTRADE") + "/";
    ASSERT_TRUE(test_write_file(dir + ".free.cfg.mvtmp.Mv1aBc", "the moved file"));
    ASSERT_TRUE(test_write_file(dir + ".taken.cfg.mvtmp.Mv2aBc", "a moved file"));
    ASSERT_TRUE(test_write_file(dir + "taken.cfg", "what stands at the name"));
    plat_fresh_noreplace_call = rename_unsupported;
    ConsoleCapture con;
    int placed = -1;
    EXPECT_EQ(rt_file_drop_temps("/app/COMTRADE", nullptr, &placed), 0);
    plat_fresh_noreplace_call = nullptr;
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(slurp(dir + "free.cfg"), "the moved file");
    EXPECT_EQ(links_of(dir + "free.cfg"), 1u);
    EXPECT_EQ(slurp(dir + "taken.cfg"), "what stands at the name");
    EXPECT_EQ(test_dir_names(root.path("/app/COMTRADE")),
              (std::set<std::string>{"free.cfg", "taken.cfg", ".taken.cfg.mvtmp.Mv2aBc"}));
    EXPECT_NE(con.take().find("/app/COMTRADE/.taken.cfg.mvtmp.Mv2aBc"), std::string::npos);
}

}  // namespace
