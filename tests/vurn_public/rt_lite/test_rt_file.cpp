// File wrappers and helpers: paths under the root, the position rule, the
// deferred sync, and copy/move/delete/mkdir/link done on exactly the named file.
#include "rt_file_priv.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <cstddef>
#include <future>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Names a shell would split, quote or run.
const char* const kOddNames[] = {
    "with blank",     "semi;colon",       "it's",         "dq\"uote",
    "x; touch pwned", "$(touch pwned)",   "`touch pwned`", "-rf",
    "star*",          "a'; rm -rf '.'",    "tab\tname",     "new\nline",
};

// A directory that cannot be opened gives the same empty set as an empty one, so a test that
// expects emptiness learns nothing about existence. Dot-names are kept, apart from "." and "..",
// which is what lets the listings below catch a hidden temporary left behind. The set sorts the
// names, so the order in which readdir gives them does not matter.
std::set<std::string> list_dir(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        ::closedir(d);
    }
    return names;
}

// The result of test_read_file is dropped, so a failed read is not reported here. Where a test
// must know that a file exists, and not merely what it holds, it asks test_file_exists or lstat as
// well.
std::string slurp(const std::string& p)
{
    std::string s;
    test_read_file(p, &s);
    return s;
}

// Uses stat, so a link at `p` gives the bits of its target. The mask 07777 drops the file type and
// keeps the permission, set-id and sticky bits. A failed stat leaves the zeroed struct, so the
// answer is then 0, which differs from the modes the tests compare with.
mode_t mode_of(const std::string& p)
{
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Decoys beside the file under test: the pieces a shell would make of its name.
const std::set<std::string> kDecoys = {"with", "blank", "semi", "colon", "it", "s", "x", "touch",
                                       "pwned", "a", "rm", "star", "new", "line", "dq"};

// Each decoy holds "decoy " plus its own name, so a test can tell an overwritten decoy from an
// untouched one. A failing ASSERT leaves this helper alone; the calling test runs on, and its
// listing then differs from kDecoys.
void make_decoys(const std::string& dir)
{
    for (const auto& d : kDecoys) ASSERT_TRUE(test_write_file(dir + "/" + d, "decoy " + d));
}

// Programs started under the test root are recorded in /tmp/commands.log, as
// UserModeHelperRunsAnArgumentVector shows. A missing log therefore means that the file helper did
// its work without starting a recorded command. Call it while `root` still exists, and not in a
// test that puts its own file at that name.
void expect_no_commands(const TestRoot& root, const char* what)
{
    EXPECT_FALSE(test_file_exists(root.path("/tmp/commands.log"))) << what;
}

}  // namespace

// Follows one descriptor through the wrappers: five bytes are written, the seek goes to offset 1,
// and a read that asks for 8 gets the remaining 4, "ello". The final slurp reads through
// root.path, which proves that the fixed path was mapped below the root. A null path must give a
// negative descriptor, just as a missing directory does.
TEST(RtFile, OpenMapsFixedPathsBelowTheRoot)
{
    TestRoot root;
    int fd = rt_file_open("/tmp/data.bin", O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rt_file_write(fd, "hello", 5, nullptr), 5);
    EXPECT_EQ(rt_file_getfile_size(fd), 5);
    EXPECT_EQ(rt_file_llseek(fd, 1, SEEK_SET), 1);
    // Zero-filled and longer than the 4 bytes expected, so EXPECT_STREQ finds a terminator that
    // the read itself does not supply.
    char b[8] = {};
    EXPECT_EQ(rt_file_read(fd, b, 8, nullptr), 4);
    EXPECT_STREQ(b, "ello");
    EXPECT_EQ(rt_file_close(fd, 123), 0);
    EXPECT_EQ(slurp(root.path("/tmp/data.bin")), "hello");
    EXPECT_LT(rt_file_open("/tmp/none/such", O_RDONLY, 0), 0);
    EXPECT_LT(rt_file_open(nullptr, O_RDONLY, 0), 0);
}

// Pins two different failures: a negative descriptor gives -1, while a number that fstat rejects
// gives -2. The last check relies on nothing being opened after the close, since a new open could
// be given the same number again.
TEST(RtFile, GetFileSize)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/f"), std::string(1234, 'x')));
    int fd = rt_file_open("/tmp/f", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rt_file_getfile_size(fd), 1234);
    rt_file_close(fd, 0);
    EXPECT_EQ(rt_file_getfile_size(-1), -1);
    EXPECT_EQ(rt_file_getfile_size(-100), -1);
    EXPECT_EQ(rt_file_getfile_size(fd), -2);   // closed: fstat fails
}

// The rule for a caller-supplied position: it moves by the count asked for, not by the count
// moved, whether the call is complete, short or failed. A caller therefore cannot work out the
// bytes transferred from the position and has to use the return value.
TEST(RtFile, PositionAdvancesByTheRequestedCount)
{
    TestRoot root;
    std::string content(120, '.');
    // Neighbouring offsets hold different letters, so a read from the wrong place shows in the
    // bytes. The file gets the first 104 of the 120 characters; offset 100 is 'A' + 22, so the
    // short read there must return "WXYZ" and leave the position at 110.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 26);
    ASSERT_TRUE(test_write_file(root.path("/tmp/p"), content.substr(0, 104)));
    int fd = rt_file_open("/tmp/p", O_RDWR, 0);
    ASSERT_GE(fd, 0);

    struct Case {
        const char* name;
        long start;
        size_t count;
        int result;      // bytes moved
        long end;        // position afterwards
    };
    // Reads of a 104-byte file.
    const Case reads[] = {
        {"whole", 0, 10, 10, 10},
        {"short at the end", 100, 10, 4, 110},
        {"past the end", 200, 10, 0, 210},
        {"zero count", 50, 0, 0, 50},
    };
    // The counts in the table stay at or below 10, within the 16-byte buffer. A new case with a
    // larger count needs a larger buffer.
    for (const auto& c : reads) {
        long pos = c.start;
        char buf[16] = {};
        EXPECT_EQ(rt_file_read(fd, buf, c.count, &pos), c.result) << c.name;
        EXPECT_EQ(pos, c.end) << c.name;
        // The comparison is skipped when nothing was read, and not just to save work: the case
        // that starts at 200 lies beyond the 120 characters of `content`, where substr would throw
        // std::out_of_range.
        if (c.result > 0) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(c.result)),
                      content.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.result)))
                << c.name;
        }
    }

    // A write that the file-size limit cuts to 4 bytes.
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write that starts at or past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the
    // process. Ignored, such a write just fails with EFBIG, so an extra attempt after the short
    // write would not take the test binary down.
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards. Limit and signal handler are both put back before the results are
    // checked, because they hold for the whole process and would reach later tests.
    struct rlimit lim = saved;
    lim.rlim_cur = 104;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    // From 100 up to the limit of 104 just 4 of the 10 bytes fit. The result is 4, yet the
    // position goes to 100 + 10 = 110, the same rule as for the short read.
    long pos = 100;
    const int w = rt_file_write(fd, "0123456789", 10, &pos);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(pos, 110);
    rt_file_close(fd, 0);
    EXPECT_EQ(slurp(root.path("/tmp/p")), content.substr(0, 100) + "0123");

    // A write into a full pipe moves nothing; the position still advances.
    int p[2];
    // O_NONBLOCK makes a write to a full pipe fail at once instead of waiting for a reader that
    // never comes. The loop below writes until that happens, and the 3-byte write then has no room
    // at all.
    ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
    std::string fill(1 << 20, 'f');
    while (::write(p[1], fill.data(), fill.size()) > 0) {
    }
    // The failed write returns a negative value, but the position still goes from 7 to 7 + 3 = 10.
    pos = 7;
    EXPECT_LT(rt_file_write(p[1], "abc", 3, &pos), 0);
    EXPECT_EQ(pos, 10);
    ::close(p[0]);
    ::close(p[1]);
}

// The deferred sync is a countdown in g_sync_cnt_ms: a write sets it to RT_SYNC_DELAY_MS,
// rt_sync_tick takes the elapsed milliseconds off, and the tick that reaches the end returns 1
// once. Another write in between starts the count afresh, so a steady run of writes puts the sync
// off.
TEST(RtFile, EveryWriteRearmsTheDeferredSync)
{
    TestRoot root;
    // The counter is global and writes of earlier tests may have armed it, so it is cleared before
    // the idle state is checked.
    g_sync_cnt_ms = 0;
    EXPECT_EQ(rt_sync_tick(10), 0);   // nothing pending

    int fd = rt_file_open("/tmp/s", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    rt_file_write(fd, "x", 1, nullptr);
    EXPECT_EQ(g_sync_cnt_ms.load(), RT_SYNC_DELAY_MS);

    // 10 ms passes: "sync" is due on the 50th, once.
    std::vector<int> fired;
    for (int pass = 1; pass <= 80; ++pass) {
        // The write comes before the tick of the same pass, so pass 20 already counts as the first
        // 10 ms of the new delay. Fifty ticks from pass 20 end at pass 69, and the passes from 70
        // to 80 must stay silent because the counter has run out.
        if (pass == 20) rt_file_write(fd, "y", 1, nullptr);   // re-arms mid-way
        if (rt_sync_tick(10)) fired.push_back(pass);
    }
    EXPECT_EQ(fired, std::vector<int>{69});
    EXPECT_EQ(g_sync_cnt_ms.load(), 0);

    // A failed write arms it too; a long pause fires once.
    rt_file_write(-1, "z", 1, nullptr);
    EXPECT_EQ(rt_sync_tick(2000), 1);
    EXPECT_EQ(rt_sync_tick(10), 0);
    rt_file_close(fd, 0);

    // start_sync arms the countdown without any write. The steps mark its edge: 0 ms does not
    // advance it, 499 ms leaves 1 ms to go, and the last 1 ms completes the 500.
    start_sync();
    EXPECT_EQ(rt_sync_tick(0), 0);
    EXPECT_EQ(rt_sync_tick(499), 0);
    EXPECT_EQ(rt_sync_tick(1), 1);
}

// The directory holds the victim and the decoys, and after the deletion exactly the decoys must be
// left. A name that was split, globbed or run would remove a decoy or leave something new, either
// here or one level up in /tmp, which is listed too.
TEST(RtFile, DeleteTouchesExactlyTheNamedFile)
{
    for (const char* name : kOddNames) {
        TestRoot root;
        const std::string dir = root.path("/tmp/d");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        make_decoys(dir);
        // An odd name must not be one of the decoy names. Writing the victim would then overwrite
        // that decoy, deleting it would shorten the listing, and the test would fail for a reason
        // of its own.
        ASSERT_TRUE(test_write_file(dir + "/" + name, "victim"));
        EXPECT_EQ(rt_file_del(("/tmp/d/" + std::string(name)).c_str()), 0) << name;
        EXPECT_EQ(list_dir(dir), kDecoys) << name;
        EXPECT_EQ(list_dir(root.dir() + "/tmp"), std::set<std::string>{"d"}) << name;
        expect_no_commands(root, name);
    }
}

// The state wanted decides the result: a name that is already absent counts as deleted, while a
// directory and a null path give a nonzero result and change nothing. A link to a directory is
// itself an entry that can be unlinked, so it goes and the directory stays.
TEST(RtFile, DeleteResults)
{
    TestRoot root;
    EXPECT_EQ(rt_file_del("/tmp/never-was"), 0);            // like rm -f
    ASSERT_EQ(::mkdir(root.path("/tmp/dir").c_str(), 0755), 0);
    EXPECT_NE(rt_file_del("/tmp/dir"), 0);                  // not a directory remover
    EXPECT_TRUE(test_file_exists(root.path("/tmp/dir")));
    ASSERT_EQ(::symlink(root.path("/tmp/dir").c_str(), root.path("/tmp/lnk").c_str()), 0);
    EXPECT_EQ(rt_file_del("/tmp/lnk"), 0);                  // the link goes, its target stays
    EXPECT_TRUE(test_file_exists(root.path("/tmp/dir")));
    EXPECT_NE(rt_file_del(nullptr), 0);
    expect_no_commands(root, "delete");
}

// Copies the odd name to "<name> copy" and then moves that copy to "<name> moved". The source, the
// moved file and the untouched decoys must remain, and the intermediate name must be gone. Both
// arguments of both helpers thus carry a blank and the special characters.
TEST(RtFile, CopyAndMoveOddNames)
{
    for (const char* name : kOddNames) {
        TestRoot root;
        const std::string dir = root.path("/tmp/d");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        make_decoys(dir);
        const std::string src = "/tmp/d/" + std::string(name);
        const std::string cp = src + " copy";
        const std::string mv = src + " moved";
        ASSERT_TRUE(test_write_file(root.path(src), std::string("body of ") + name));

        EXPECT_EQ(rt_file_cp(src.c_str(), cp.c_str()), 0) << name;
        EXPECT_EQ(slurp(root.path(cp)), std::string("body of ") + name);
        EXPECT_EQ(rt_file_mv(cp.c_str(), mv.c_str()), 0) << name;

        std::set<std::string> want = kDecoys;
        want.insert(name);
        want.insert(std::string(name) + " moved");
        EXPECT_EQ(list_dir(dir), want) << name;
        EXPECT_EQ(slurp(root.path(mv)), std::string("body of ") + name);
        // The listing alone would miss a decoy whose content was replaced, so the bytes are
        // compared too.
        for (const auto& d : kDecoys) EXPECT_EQ(slurp(dir + "/" + d), "decoy " + d) << name;
        EXPECT_EQ(list_dir(root.dir() + "/tmp"), std::set<std::string>{"d"}) << name;
        expect_no_commands(root, name);
    }
}

// Covers what decides a copy's outcome: the kind of destination, the kind of source, and whether
// both paths name the same file. The refused cases must leave neither a changed source nor a new
// destination.
TEST(RtFile, CopyResults)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/src"), std::string(200000, 'q') + "end"));
    ASSERT_EQ(::chmod(root.path("/tmp/src").c_str(), 0640), 0);
    ASSERT_EQ(::mkdir(root.path("/tmp/dir").c_str(), 0755), 0);
    // Longer than the source on purpose. The source has 200003 bytes, so a copy written over this
    // file without cutting it would leave 299997 old bytes at the end. Its mode 0600 also differs
    // from the source's 0640, which shows whose bits survive.
    ASSERT_TRUE(test_write_file(root.path("/tmp/old"), std::string(500000, 'o')));
    ASSERT_EQ(::chmod(root.path("/tmp/old").c_str(), 0600), 0);

    EXPECT_EQ(rt_file_cp("/tmp/src", "/tmp/new"), 0);
    EXPECT_EQ(slurp(root.path("/tmp/new")), slurp(root.path("/tmp/src")));
    EXPECT_EQ(mode_of(root.path("/tmp/new")), 0640u);

    EXPECT_EQ(rt_file_cp("/tmp/src", "/tmp/old"), 0);         // replaced whole, mode kept
    EXPECT_EQ(slurp(root.path("/tmp/old")), slurp(root.path("/tmp/src")));
    EXPECT_EQ(mode_of(root.path("/tmp/old")), 0600u);

    EXPECT_EQ(rt_file_cp("/tmp/src", "/tmp/dir"), 0);         // into the directory
    EXPECT_EQ(slurp(root.path("/tmp/dir/src")), slurp(root.path("/tmp/src")));

    const std::string before = slurp(root.path("/tmp/src"));
    EXPECT_NE(rt_file_cp("/tmp/src", "/tmp/src"), 0);         // onto itself: refused, intact
    // The same file under another spelling. Comparing the two path strings would let this one
    // through, and opening the destination for a rewrite could then empty the source before it was
    // read.
    EXPECT_NE(rt_file_cp("/tmp/src", "/tmp/../tmp/src"), 0);
    EXPECT_EQ(slurp(root.path("/tmp/src")), before);

    // A missing source must be noticed before anything is made at the destination, hence the check
    // that /tmp/x does not exist.
    EXPECT_NE(rt_file_cp("/tmp/missing", "/tmp/x"), 0);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/x")));
    EXPECT_NE(rt_file_cp("/tmp/dir", "/tmp/x"), 0);           // no recursive copy
    EXPECT_NE(rt_file_cp("/tmp/src", "/tmp/no/such/dir/x"), 0);
    EXPECT_NE(rt_file_cp(nullptr, "/tmp/x"), 0);
    EXPECT_EQ(rt_file_cp("/tmp/missing", "/tmp/x"), RT_FILE_SHELL_FAIL);
    expect_no_commands(root, "copy");
}

// A move onto a file replaces it, and a move onto a directory keeps the source's last name
// component, so /tmp/b becomes /tmp/dir/b. When the move fails because the destination's parent is
// missing, the source must still be there.
TEST(RtFile, MoveResults)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/a"), "AAA"));
    ASSERT_TRUE(test_write_file(root.path("/tmp/b"), "BBB"));
    ASSERT_EQ(::mkdir(root.path("/tmp/dir").c_str(), 0755), 0);

    EXPECT_EQ(rt_file_mv("/tmp/a", "/tmp/b"), 0);             // replaces
    EXPECT_FALSE(test_file_exists(root.path("/tmp/a")));
    EXPECT_EQ(slurp(root.path("/tmp/b")), "AAA");
    EXPECT_EQ(rt_file_mv("/tmp/b", "/tmp/dir"), 0);           // into the directory
    EXPECT_EQ(slurp(root.path("/tmp/dir/b")), "AAA");
    EXPECT_NE(rt_file_mv("/tmp/missing", "/tmp/c"), 0);
    EXPECT_NE(rt_file_mv("/tmp/dir/b", "/tmp/no/such/c"), 0);
    EXPECT_TRUE(test_file_exists(root.path("/tmp/dir/b")));
    EXPECT_NE(rt_file_mv(nullptr, "/tmp/c"), 0);
    expect_no_commands(root, "move");
}

// Exercises a real crossing of file systems, in both directions, with content, mode and leftovers
// checked. The tests that use `across` cover the same path by simulation and also run where no
// second file system is at hand.
TEST(RtFile, MoveAcrossFileSystemsCopiesAndRemoves)
{
    TestRoot root;
    struct stat a{}, b{};
    // Different st_dev values are what make link and rename fail with EXDEV. If /dev/shm is absent
    // or on the same device as the root, the move would not cross anything, so the test is skipped
    // rather than passed.
    if (::stat(root.dir().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system beside the root";

    // Relative paths are used as given: reach /dev/shm from the working directory.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::string up;
    // Counts the path components of the working directory by counting slashes that have something
    // after them. "/a/b" gives "../../", and "/" alone gives nothing because no character follows
    // it.
    for (const char* c = cwd; *c; ++c)
        if (*c == '/' && c[1]) up += "../";
    // A writable array and not a pointer to a literal, because mkdtemp replaces the trailing
    // XXXXXX in place.
    char shm_dir[] = "/dev/shm/plenwick-mv-XXXXXX";
    ASSERT_NE(::mkdtemp(shm_dir), nullptr);
    // The + 1 drops the leading slash, since an absolute path would be mapped below the test root.
    // With the working directory /a/b the result starts "../../dev/shm/".
    const std::string rel = up + std::string(shm_dir + 1) + "/it's; moved";

    ASSERT_TRUE(test_write_file(root.path("/tmp/src file"), std::string(300000, 'm')));
    ASSERT_EQ(::chmod(root.path("/tmp/src file").c_str(), 0604), 0);
    ASSERT_TRUE(test_write_file(std::string(shm_dir) + "/it's; moved", "old"));

    EXPECT_EQ(rt_file_mv("/tmp/src file", rel.c_str()), 0);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/src file")));
    EXPECT_EQ(slurp(std::string(shm_dir) + "/it's; moved"), std::string(300000, 'm'));
    EXPECT_EQ(mode_of(std::string(shm_dir) + "/it's; moved"), 0604u);
    EXPECT_EQ(list_dir(shm_dir), std::set<std::string>{"it's; moved"});   // no temporary left

    // And back into the root.
    EXPECT_EQ(rt_file_mv(rel.c_str(), "/tmp/back"), 0);
    EXPECT_EQ(slurp(root.path("/tmp/back")), std::string(300000, 'm'));
    EXPECT_TRUE(list_dir(shm_dir).empty());
    ::rmdir(shm_dir);
    expect_no_commands(root, "move across");
}

// What can stand at a source name besides a file of its own; each is refused
// by the move, which then leaves the source, what it names and the destination
// as they were.
struct NotOwn {
    const char* name;
    // Plants the entry at `src`, a host path already mapped through root.path. The file "/outside"
    // has to exist first: the hard link could not be made without it, and the symbolic link would
    // point to nothing, which is a different case.
    void (*make)(const TestRoot& root, const std::string& src);
};
// A symbolic link, or a second name, at `at` of the root's file "/outside".
static void link_to_outside(const TestRoot& root, const std::string& at)
{
    ASSERT_EQ(::symlink(root.path("/outside").c_str(), at.c_str()), 0);
}
// A hard link has no original and no copy: both names refer to one inode whose link count is now
// 2. That count is what tells such an entry from a plain file with a single name.
static void second_name_of_outside(const TestRoot& root, const std::string& at)
{
    ASSERT_EQ(::link(root.path("/outside").c_str(), at.c_str()), 0);
}
// Shared by the tests of rt_file_mv, rt_file_load_own and rt_file_open_own, so an entry added here
// is demanded of all three.
const NotOwn kNotOwn[] = {
    {"a symbolic link to a file", link_to_outside},
    {"a second name of a file", second_name_of_outside},
    {"a FIFO", [](const TestRoot&, const std::string& src) { ASSERT_EQ(::mkfifo(src.c_str(), 0644), 0); }},
    {"a directory", [](const TestRoot&, const std::string& src) { ASSERT_EQ(::mkdir(src.c_str(), 0755), 0); }},
};

// Expects "/outside" with the bytes "outside", /app/dst with "installed", and the planted entry at
// /tmp/src. The names are examined with lstat, because stat would follow a link and report the
// target as if it were the entry.
void expect_refused_move(const TestRoot& root, const NotOwn& c)
{
    struct stat before{}, after{};
    ASSERT_EQ(::lstat(root.path("/tmp/src").c_str(), &before), 0) << c.name;
    EXPECT_NE(rt_file_mv("/tmp/src", "/app/dst"), 0) << c.name;
    EXPECT_EQ(slurp(root.path("/outside")), "outside") << c.name;
    ASSERT_EQ(::lstat(root.path("/app/dst").c_str(), &after), 0) << c.name;
    // Fatal, so the function stops before it reads the destination. Had a FIFO been moved into
    // place, opening it for reading could wait for a writer that never comes.
    ASSERT_TRUE(S_ISREG(after.st_mode)) << c.name << ": something else was moved into place";
    EXPECT_EQ(after.st_nlink, 1u) << c.name;
    EXPECT_EQ(slurp(root.path("/app/dst")), "installed") << c.name;
    ASSERT_EQ(::lstat(root.path("/tmp/src").c_str(), &after), 0) << c.name << ": the source stays";
    // The same inode shows that the entry was left where it stood, or put back by name, and was
    // not replaced by a look-alike.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    // "data" is in the listing because a fresh TestRoot already has /app/data. Any further name
    // would be a temporary of the refused move.
    EXPECT_EQ(list_dir(root.path("/app")), (std::set<std::string>{"dst", "data"})) << c.name << ": nothing left";
}

// Each source that is not a file of its own, planted at /tmp/src, is refused.
void expect_every_not_own_refused()
{
    // Each entry gets a new root, as the refused source stays where it was planted. The function
    // runs twice in the document: once with the ordinary link and once under a seam that forces
    // the copy path, so both routes must refuse the same entries.
    for (const NotOwn& c : kNotOwn) {
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
        ASSERT_TRUE(test_write_file(root.path("/app/dst"), "installed"));
        c.make(root, root.path("/tmp/src"));
        expect_refused_move(root, c);
        expect_no_commands(root, c.name);
    }
}

TEST(RtFile, MoveTakesOnlyAFileOfItsOwn) { expect_every_not_own_refused(); }

// The whole-file load of a file of its own refuses the same entries, and reads
// a plain file whole with the loader's results.
TEST(RtFile, LoadOfAFileOfItsOwn)
{
    for (const NotOwn& c : kNotOwn) {
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
        c.make(root, root.path("/tmp/src"));
        uint8_t* buf = nullptr;
        size_t n = 0;
        // A refusal gives -1, the same as a missing file, and must leave the caller's pointer
        // untouched at null, so there is nothing to release.
        EXPECT_EQ(rt_file_load_own("/tmp/src", &buf, &n), -1) << c.name;
        EXPECT_EQ(buf, nullptr) << c.name;
    }
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "mine"));
    uint8_t* buf = nullptr;
    size_t n = 0;
    // On success the caller owns the buffer and releases it with std::free. The text is built from
    // pointer and length, so the test does not depend on a terminating zero. An empty file is told
    // apart from a missing one: -11 against -1.
    ASSERT_EQ(rt_file_load_own("/tmp/src", &buf, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "mine");
    std::free(buf);
    ASSERT_TRUE(test_write_file(root.path("/tmp/empty"), ""));
    EXPECT_EQ(rt_file_load_own("/tmp/empty", &buf, &n), -11);
    EXPECT_EQ(rt_file_load_own("/tmp/none", &buf, &n), -1);
}

// The link that gives a move's source its second name, replaced (made to fail
// as between two file systems, so the copy path runs on the root's one file
// system, or to meddle first); restored on leaving.
struct RenameSeam {
    // A null hook stands for the ordinary link, so RenameSeam(nullptr) runs the normal path. The
    // destructor sets null and not the earlier hook, so two seams must not overlap in time: the
    // end of the inner one would switch off the outer one as well.
    explicit RenameSeam(int (*f)(const char*, const char*)) { rt_file_mv_link = f; }
    ~RenameSeam() { rt_file_mv_link = nullptr; }
};
// Fails without touching either name, the way link(2) does between two file systems. The code
// under test has errno to go by, so it is set directly before the return.
int across(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

TEST(RtFile, MoveAcrossFileSystemsCopiesTheExaminedFile)
{
    // Declared outside the inner block so that it also covers expect_every_not_own_refused at the
    // end, which then checks the refusals on the copy path.
    RenameSeam seam(across);
    {
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/tmp/src"), std::string(300000, 'm')));
        ASSERT_EQ(::chmod(root.path("/tmp/src").c_str(), 0604), 0);
        ASSERT_TRUE(test_write_file(root.path("/app/dst"), "old"));
        EXPECT_EQ(rt_file_mv("/tmp/src", "/app/dst"), 0);
        EXPECT_FALSE(test_file_exists(root.path("/tmp/src")));
        EXPECT_EQ(slurp(root.path("/app/dst")), std::string(300000, 'm'));
        EXPECT_EQ(mode_of(root.path("/app/dst")), 0604u);
        EXPECT_EQ(list_dir(root.path("/app")), (std::set<std::string>{"dst", "data"})) << "no temporary left";
        ASSERT_TRUE(test_write_file(root.path("/tmp/it's; x"), "into"));
        EXPECT_EQ(rt_file_mv("/tmp/it's; x", "/app/data"), 0);   // into the directory
        EXPECT_EQ(slurp(root.path("/app/data/it's; x")), "into");
        ASSERT_TRUE(test_write_file(root.path("/tmp/stays"), "S"));
        // The parent directory is missing, so the copy has nowhere to go. The source may be
        // removed only after its copy is in place, and here it must keep its bytes.
        EXPECT_NE(rt_file_mv("/tmp/stays", "/app/no/such/c"), 0);
        EXPECT_EQ(slurp(root.path("/tmp/stays")), "S");
        expect_no_commands(root, "copy across");
    }
    expect_every_not_own_refused();
}

// An entry put at the source's name between its examination and its rename,
// or a second name given to it meanwhile, is not moved into place: it goes
// back to the source's name. Across file systems the file examined is what is
// copied, and a source name that no longer names it is left alone.
std::string g_outside, g_second;
// The unlink result is ignored because a missing name is fine; the symlink result decides. The
// hooks are plain function pointers and cannot capture anything, so they take their paths from
// g_outside and g_second, which a test must set before it starts the move.
bool put_link_at(const char* name)
{
    ::unlink(name);
    return ::symlink(g_outside.c_str(), name) == 0;
}
// Swaps the source just before it gets its second name. On Linux link(2) does not follow a
// symbolic link, so `to` becomes another name of the link itself. The hook reports success, and
// the move can notice the swap only by examining what it has just linked.
int swap_for_link(const char* from, const char* to)
{
    return put_link_at(from) ? ::link(from, to) : -1;
}
// The examined file has one name; g_second makes it two, and `to` makes it three. After an
// undisturbed link the count would be two, so the extra name can be seen although the inode is the
// right one.
int give_second_name(const char* from, const char* to)
{
    if (::link(from, g_second.c_str()) != 0) return -1;
    return ::link(from, to);
}
// Swaps the name and then reports a crossing of file systems, which sends the move to its copy
// path. The name no longer leads to the examined file by then, so the right bytes can come only
// from a file opened earlier.
int swap_across(const char* from, const char*)
{
    put_link_at(from);
    errno = EXDEV;
    return -1;
}

// A file system without hard links (the link fails with EPERM): the move goes
// by renames through the move name, with the same checks and the same result.
int no_hard_links(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

// A move asks for the deferred sync as a whole-file write does: its names
// reach the disk without waiting for some later write.
// A copy never sets the process's umask (umask(2) is process-wide: a file
// another thread created while a copy had set it to 0 got 0666): a copy made
// where the umask call ends the process (a seccomp filter) completes, and a
// new copy still gets the source's bits less the umask.
TEST(RtFile, ACopyNeverSetsTheProcesssUmask)
{
    TestRoot root;
    // The child inherits this mask through fork. With the source at 0666 the new copy must come
    // out as 0666 & ~027 = 0640, a value the source's bits alone would not give. The parent
    // restores its mask before the assertions on the child's status, so a failure there does not
    // pass the mask on.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "copied"));
    ASSERT_EQ(::chmod(root.path("/tmp/src").c_str(), 0666), 0);
    // A seccomp filter cannot be taken off again, so it is installed in a child process. The child
    // leaves through _exit, which skips the test framework's and the C library's exit handling
    // inherited from the parent.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Loads the system call number and compares it with umask. On a match the jump offset 0
        // falls through to the kill; otherwise offset 1 skips that statement and reaches the
        // allow. The order of the last two returns therefore matters.
        struct sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_umask, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        // PR_SET_NO_NEW_PRIVS has to come first: without it the kernel refuses a filter from a
        // process that lacks the privilege. Status 3 keeps a failed setup apart from status 4, a
        // failed copy.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            ::_exit(3);
        ::_exit(rt_file_cp("/tmp/src", "/tmp/copy") == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::umask(mask);
    // The signal is checked before the exit status, because WEXITSTATUS means something only for a
    // child that ended by itself. Death by a signal is how the filter reports a umask call.
    ASSERT_FALSE(WIFSIGNALED(status)) << "the copy called umask (signal " << WTERMSIG(status) << ")";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no filter; 4: the copy failed";
    EXPECT_EQ(mode_of(root.path("/tmp/copy")), 0640u) << "the source's bits less the umask";
}

TEST(RtFile, AMoveArmsTheDeferredSync)
{
    TestRoot root;
    // Runs the move along its three routes: the ordinary link, the copy after EXDEV, and the
    // renames after EPERM. The casts give the list a single element type, which nullptr beside
    // function names would not.
    for (int (*link)(const char*, const char*) : {static_cast<int (*)(const char*, const char*)>(nullptr), across,
                                                   no_hard_links}) {
        RenameSeam seam(link);
        ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "moved"));
        // Cleared after the source is written, so a positive counter afterwards can come only from
        // the move.
        g_sync_cnt_ms.store(0);
        EXPECT_EQ(rt_file_mv("/tmp/src", "/app/dst"), 0);
        EXPECT_GT(g_sync_cnt_ms.load(), 0);
    }
    g_sync_cnt_ms.store(0);
}

// The rename route must match the link route in its outcome: content, mode 0604, no leftovers, a
// link refused. If the destination directory is missing, the source must still be at its own name
// at the end.
TEST(RtFile, MoveWithoutHardLinksRenamesThroughTheMoveName)
{
    RenameSeam seam(no_hard_links);
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "moved"));
    ASSERT_EQ(::chmod(root.path("/tmp/src").c_str(), 0604), 0);
    ASSERT_TRUE(test_write_file(root.path("/app/dst"), "old"));
    EXPECT_EQ(rt_file_mv("/tmp/src", "/app/dst"), 0);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/src")));
    EXPECT_EQ(slurp(root.path("/app/dst")), "moved");
    EXPECT_EQ(mode_of(root.path("/app/dst")), 0604u);
    EXPECT_EQ(list_dir(root.path("/app")), (std::set<std::string>{"dst", "data"})) << "no temporary left";
    ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
    ASSERT_EQ(::symlink(root.path("/outside").c_str(), root.path("/tmp/link").c_str()), 0);
    EXPECT_NE(rt_file_mv("/tmp/link", "/app/dst"), 0) << "a link is never moved";
    EXPECT_EQ(slurp(root.path("/app/dst")), "moved");
    ASSERT_TRUE(test_write_file(root.path("/tmp/stays"), "S"));
    EXPECT_NE(rt_file_mv("/tmp/stays", "/app/no/such/c"), 0);
    EXPECT_EQ(slurp(root.path("/tmp/stays")), "S");
}

// The hook runs between the examination and the step that puts the file in place, so it acts as
// another process would at that moment. On one file system the move has to fail and undo itself;
// on the copy route it succeeds, with the bytes examined.
TEST(RtFile, MoveRefusesWhatIsSwappedInAfterTheCheck)
{
    struct Case {
        const char* name;
        int (*meddle)(const char*, const char*);
    } cases[] = {{"a link put in its place", swap_for_link}, {"a second name given to it", give_second_name}};
    for (const Case& c : cases) {
        TestRoot root;
        g_outside = root.path("/outside");
        g_second = root.path("/tmp/second");
        ASSERT_TRUE(test_write_file(g_outside, "outside"));
        ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "examined"));
        ASSERT_TRUE(test_write_file(root.path("/app/dst"), "installed"));
        // Installed after the files and both globals are ready, and removed at the end of each
        // round. The next round, and the copy case after the loop, can then install their own
        // hook.
        RenameSeam seam(c.meddle);
        EXPECT_NE(rt_file_mv("/tmp/src", "/app/dst"), 0) << c.name;
        EXPECT_EQ(slurp(root.path("/app/dst")), "installed") << c.name;
        EXPECT_EQ(slurp(g_outside), "outside") << c.name;
        struct stat st{};
        // lstat, because in the first case a symbolic link stands at the source's name, and the
        // question is whether that entry is there, not whether its target is.
        EXPECT_EQ(::lstat(root.path("/tmp/src").c_str(), &st), 0) << c.name << ": back at the source's name";
        EXPECT_EQ(list_dir(root.path("/app")), (std::set<std::string>{"dst", "data"})) << c.name;
    }
    TestRoot root;
    g_outside = root.path("/outside");
    ASSERT_TRUE(test_write_file(g_outside, "outside"));
    ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "examined"));
    ASSERT_TRUE(test_write_file(root.path("/app/dst"), "installed"));
    RenameSeam seam(swap_across);
    // Succeeds although the name was taken away. An open descriptor keeps an unlinked file's data
    // readable, so "examined" can still be copied to the destination, while the link now at
    // /tmp/src is not followed.
    EXPECT_EQ(rt_file_mv("/tmp/src", "/app/dst"), 0);
    struct stat st{};
    ASSERT_EQ(::lstat(root.path("/app/dst").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(root.path("/app/dst")), "examined");
    EXPECT_EQ(slurp(g_outside), "outside");
    ASSERT_EQ(::lstat(root.path("/tmp/src").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link put at the source's name is left alone";
}

// A plain file must be usable through the returned descriptor, and each entry of kNotOwn must give
// a negative one. A missing name and a null path fail the same way, so the caller has a single
// test to make.
TEST(RtFile, OpenOwnTakesOnlyARegularFileWithOneName)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/own"), "own"));
    const int fd = rt_file_open_own("/tmp/own");
    ASSERT_GE(fd, 0);
    char b[4] = {};
    EXPECT_EQ(rt_file_read(fd, b, 3, nullptr), 3);
    EXPECT_STREQ(b, "own");
    rt_file_close(fd, 0);
    for (const NotOwn& c : kNotOwn) {
        ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
        // One root serves the whole loop, so the entry is removed at the end of each round. unlink
        // takes the links and the FIFO and fails on the directory, which rmdir then removes; that
        // keeps the name free for the next kind.
        c.make(root, root.path("/tmp/src"));
        EXPECT_LT(rt_file_open_own("/tmp/src"), 0) << c.name;
        ::unlink(root.path("/tmp/src").c_str());
        ::rmdir(root.path("/tmp/src").c_str());
    }
    EXPECT_LT(rt_file_open_own("/tmp/missing"), 0);
    EXPECT_LT(rt_file_open_own(nullptr), 0);
}

// Whatever stands at the name, the result must be a new regular file with one link, the exact
// bytes and the mode passed in. A second file reached from the old entry keeps its content, and
// the target of a dangling link is not created.
TEST(RtFile, WriteNewReplacesWhatStandsAtTheNameAndNeverWritesThroughIt)
{
    struct Case {
        const char* name;
        void (*make)(const TestRoot& root, const std::string& at);
    } cases[] = {
        {"nothing", [](const TestRoot&, const std::string&) {}},
        {"an older file", [](const TestRoot&, const std::string& at) { ASSERT_TRUE(test_write_file(at, "older")); }},
        {"a symbolic link to a file", link_to_outside},
        {"a symbolic link to nothing",
         [](const TestRoot& root, const std::string& at) {
             ASSERT_EQ(::symlink(root.path("/none").c_str(), at.c_str()), 0);
         }},
        {"a second name of a file", second_name_of_outside},
    };
    for (const Case& c : cases) {
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
        c.make(root, root.path("/tmp/it's; f"));
        start_sync();
        // Zeroed right before the call, so the positive value checked afterwards was set by
        // rt_file_write_new and not by the setup.
        g_sync_cnt_ms.store(0);
        EXPECT_EQ(rt_file_write_new("/tmp/it's; f", "new bytes", 9, 0640), 0) << c.name;
        EXPECT_GT(g_sync_cnt_ms.load(), 0) << c.name;
        EXPECT_EQ(slurp(root.path("/outside")), "outside") << c.name;
        struct stat st{};
        ASSERT_EQ(::lstat(root.path("/tmp/it's; f").c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_nlink, 1u) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
        EXPECT_EQ(slurp(root.path("/tmp/it's; f")), "new bytes") << c.name;
        EXPECT_EQ(list_dir(root.path("/tmp")), std::set<std::string>{"it's; f"}) << c.name << ": nothing beside";
        EXPECT_FALSE(test_file_exists(root.path("/none"))) << c.name;
        expect_no_commands(root, c.name);
    }
    TestRoot root;
    // A length of zero is a valid write and leaves an existing, empty file. The results then
    // separate two failures: -1 when the path gives no place for a file, and -2 when the new file
    // cannot replace what stands at the name.
    EXPECT_EQ(rt_file_write_new("/tmp/empty", "", 0, 0644), 0);
    EXPECT_EQ(slurp(root.path("/tmp/empty")), "");
    EXPECT_EQ(rt_file_write_new("/tmp/no/such/f", "x", 1, 0644), -1);
    ASSERT_EQ(::mkdir(root.path("/tmp/dir").c_str(), 0755), 0);
    EXPECT_EQ(rt_file_write_new("/tmp/dir", "x", 1, 0644), -2) << "a directory is not replaced";
    EXPECT_EQ(list_dir(root.path("/tmp")), (std::set<std::string>{"empty", "dir"})) << "nothing left beside";
    EXPECT_EQ(rt_file_write_new(nullptr, "x", 1, 0644), -1);
    // A name that names no file makes nothing, here or in the working directory.
    const std::set<std::string> cwd_before = list_dir(".");
    EXPECT_EQ(rt_file_write_new("", "x", 1, 0644), -1);
    EXPECT_EQ(rt_file_write_new("/tmp/", "x", 1, 0644), -1);
    EXPECT_EQ(list_dir("."), cwd_before);
    EXPECT_EQ(list_dir(root.path("/tmp")), (std::set<std::string>{"empty", "dir"}));
}

// Three results are told apart: 0 when something was made, 1 when the directory was already there,
// and RT_FILE_SHELL_FAIL otherwise. A caller that only needs the directory to exist accepts 0 and
// 1 alike.
TEST(RtFile, Mkdir)
{
    TestRoot root;
    struct Case {
        const char* name;
        const char* dir;
        int result;
    };
    ASSERT_TRUE(test_write_file(root.path("/tmp/plain"), "f"));
    // The cases share one root and depend on their order: "/tmp/one" is made by the second and
    // found by the third, and the nested path likewise before it is asked for again with a
    // trailing slash. Doubled slashes count as one, so "/tmp//x//y" makes /tmp/x/y.
    const Case cases[] = {
        {"exists", "/tmp", 1},
        {"new", "/tmp/one", 0},
        {"now exists", "/tmp/one", 1},
        {"nested", "/tmp/a/b/c d/e;f", 0},
        {"nested exists with slash", "/tmp/a/b/c d/e;f/", 1},
        {"double slashes", "/tmp//x//y", 0},
        {"quote", "/tmp/it's", 0},
        {"below a file", "/tmp/plain/sub", RT_FILE_SHELL_FAIL},
        {"a file", "/tmp/plain", RT_FILE_SHELL_FAIL},
        {"empty", "", RT_FILE_SHELL_FAIL},
    };
    for (const auto& c : cases) EXPECT_EQ(rt_file_mkdir(c.dir), c.result) << c.name;
    for (const char* d : {"/tmp/one", "/tmp/a/b/c d/e;f", "/tmp/x/y", "/tmp/it's"}) {
        struct stat st{};
        EXPECT_TRUE(::stat(root.path(d).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d;
    }
    // Shows top-level names only, so the whole nested path appears as "a". The cases that fail
    // must add nothing here.
    EXPECT_EQ(list_dir(root.path("/tmp")),
              (std::set<std::string>{"plain", "one", "a", "x", "it's"}));
    EXPECT_NE(rt_file_mkdir(nullptr), 0);
    expect_no_commands(root, "mkdir");
}

// An absolute target is mapped below the root, like other fixed paths, before it is stored in the
// link, while a relative target is stored as given. An existing link is not replaced, and a
// directory as the second argument receives a link named after the target.
TEST(RtFile, SymbolicLink)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/target; x"), "T"));
    ASSERT_EQ(::mkdir(root.path("/tmp/dir").c_str(), 0755), 0);
    EXPECT_EQ(rt_file_ln("/tmp/target; x", "/tmp/it's link"), 0);
    // readlink writes no terminator, so the buffer starts zeroed and one byte is held back from
    // the size passed in.
    char buf[4096] = {};
    ASSERT_GT(::readlink(root.path("/tmp/it's link").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), root.path("/tmp/target; x"));
    EXPECT_EQ(slurp(root.path("/tmp/it's link")), "T");
    EXPECT_NE(rt_file_ln("/tmp/target; x", "/tmp/it's link"), 0);   // exists
    EXPECT_EQ(rt_file_ln("/tmp/target; x", "/tmp/dir"), 0);          // into the directory
    EXPECT_EQ(slurp(root.path("/tmp/dir/target; x")), "T");
    EXPECT_EQ(rt_file_ln("relative", "/tmp/rel"), 0);                // relative target as given
    // The buffer still holds the longer target read earlier, so the text is cut at the returned
    // length. Read as a C string, "relative" would have the rest of the old path behind it.
    ssize_t n = ::readlink(root.path("/tmp/rel").c_str(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "relative");
    EXPECT_EQ(list_dir(root.path("/tmp")),
              (std::set<std::string>{"target; x", "it's link", "dir", "rel"}));
    expect_no_commands(root, "link");
}

// Arguments go to the program as separate words with no shell between, so the word with "; touch"
// in it reaches ifconfig whole and creates no file. The vector ends with a null pointer, and when
// the path argument is null the first element names the program.
TEST(RtFile, UserModeHelperRunsAnArgumentVector)
{
    TestRoot root;
    const char* ifc[] = {"/sbin/ifconfig", "eth1", "192.168.2.100", nullptr};
    EXPECT_EQ(call_usermodehelper("/sbin/ifconfig", ifc, nullptr, 0), 0);
    const std::string victim = root.path("/tmp/pwned");
    const std::string word = "eth0; touch " + victim;
    const char* odd[] = {"/sbin/ifconfig", word.c_str(), nullptr};
    EXPECT_EQ(call_usermodehelper(nullptr, odd, nullptr, 1), 0);
    EXPECT_EQ(test_read_lines(root.path("/tmp/commands.log")),
              (std::vector<std::string>{"/sbin/ifconfig eth1 192.168.2.100",
                                        "/sbin/ifconfig eth0; touch " + victim}));
    EXPECT_FALSE(test_file_exists(victim));

    const char* ok[] = {"true", nullptr};
    const char* fail[] = {"false", nullptr};
    EXPECT_EQ(call_usermodehelper(nullptr, ok, nullptr, 0), 0);
    // The result is a wait status and not an exit code, so it must be taken apart with the
    // WIFEXITED and WEXITSTATUS macros. For an exit code of 1, Linux gives the raw value 256. A
    // result of -1 means that there was no program to run.
    const int st = call_usermodehelper(nullptr, fail, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    const char* empty[] = {nullptr};
    EXPECT_EQ(call_usermodehelper(nullptr, empty, nullptr, 0), -1);
    EXPECT_EQ(call_usermodehelper(nullptr, nullptr, nullptr, 0), -1);
}

// The three printers share one contract: the file's text goes to standard output unchanged with
// result 0, while a missing file or a null path gives a nonzero result. A missing file must also
// print nothing.
TEST(RtFile, VersionFilesPrintTheirText)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/ver; x"), "rootfs V1.0.2\nbuilt 2024\n"));
    int (*const printers[])(const char*) = {rt_rootfs_version, rt_kernel_version,
                                             rt_printenv_version};
    for (auto pr : printers) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(pr("/tmp/ver; x"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "rootfs V1.0.2\nbuilt 2024\n");
        testing::internal::CaptureStdout();
        EXPECT_NE(pr("/tmp/missing"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_NE(pr(nullptr), 0);
    }
    EXPECT_EQ(rt_rootfs_version1("/a", "/b", "/c"), 0);
    expect_no_commands(root, "version");
}

TEST(RtFile, LoadReadsAWholeFileWithTheLoaderCodes)
{
    TestRoot root;
    // The length is given because the bytes contain zeros; built from the literal alone, the
    // string would stop after 4 bytes. The 12 covers the 11 characters written plus the literal's
    // own terminator, so the file also ends in a zero byte that must survive the load.
    const std::string bytes("\x11\x78\x54\x37\0\0 tail", 12);
    ASSERT_TRUE(test_write_file(root.path("/app/data/whole.bin"), bytes));
    ASSERT_TRUE(test_write_file(root.path("/app/data/empty.bin"), ""));

    uint8_t* buf = nullptr;
    size_t size = 0;
    // The loader allocates the buffer and hands it over, so the test frees it. The codes checked
    // below are -11 for an empty file and -1 for both a missing file and a null output pointer.
    ASSERT_EQ(rt_file_load("/app/data/whole.bin", O_RDONLY, &buf, &size), 0);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), bytes);
    std::free(buf);

    EXPECT_EQ(rt_file_load("/app/data/empty.bin", O_RDONLY, &buf, &size), -11);
    EXPECT_EQ(rt_file_load("/app/data/missing.bin", O_RDONLY, &buf, &size), -1);
    EXPECT_EQ(rt_file_load("/app/data/whole.bin", O_RDONLY, nullptr, &size), -1);
}

namespace {

// What can stand at a stored file's name in place of the file.
struct Stand {
    const char* name;
    // Returns a result instead of asserting inside, so the callers can wrap it in ASSERT_TRUE and
    // stop the test itself when the entry could not be made.
    bool (*make)(const std::string& at);
    bool (*is)(const struct stat& st);   // lstat of the name shows it still there
};

// The tests refer to these entries by position: 0 is the FIFO, 1 the directory, and 2 the link to
// a device. Insert new entries at the end, or the special treatment of the directory and the {0,
// 2} selection will hit the wrong ones.
const Stand kStands[] = {
    {"a FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0644) == 0; },
     [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
    {"a directory holding a file",
     [](const std::string& at) { return ::mkdir(at.c_str(), 0755) == 0 && test_write_file(at + "/kept", "kept"); },
     [](const struct stat& st) { return S_ISDIR(st.st_mode); }},
    // A character device as the open sees it: the link is followed.
    {"a link to a character device", [](const std::string& at) { return ::symlink("/dev/null", at.c_str()) == 0; },
     [](const struct stat& st) { return S_ISLNK(st.st_mode); }},
};

// Compares the kind of entry without following it. A link replaced by a regular file is noticed,
// whereas a new entry of the same kind would not be.
bool still_there(const Stand& s, const std::string& at)
{
    struct stat st{};
    return ::lstat(at.c_str(), &st) == 0 && s.is(st);
}

// Runs `call` on a thread of its own and gives its result. A call that has not
// returned within 5 s waits on the FIFO at `fifo`: the test fails, and the FIFO
// gets a partner at both ends for a moment, which lets a waiting open through;
// a read after it then finds the end, a write the broken pipe (SIGPIPE is
// blocked on the thread). The thread is joined on every way out.
template <class F>
auto within(const std::string& fifo, const std::string& what, F call) -> decltype(call())
{
    using R = decltype(call());
    std::promise<R> done;
    std::future<R> result = done.get_future();
    // The lambda holds references to this function's locals, so the thread must have ended before
    // they are destroyed. `join` is declared after them and therefore destroyed first, and it also
    // prevents the std::terminate that destroying a joinable thread would cause.
    std::thread t([&] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        done.set_value(call());
    });
    struct Join {
        std::thread& t;
        ~Join() { t.join(); }
    } join{t};
    // Five seconds is a limit for the failing case only; a call that returns at once costs no
    // waiting. After a timeout the loop goes on until the call comes back, because the thread can
    // be joined only then.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": waits on what stands at the name";
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            // Opening a FIFO for reading and writing at the same time succeeds at once on Linux
            // and serves as the partner for either end. If `fifo` is something else, such as a
            // directory, the open fails, which is why the close is guarded. Closing the partner
            // then ends a read or a write that still waits.
            const int partner = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            result.wait_for(std::chrono::milliseconds(200));
            if (partner >= 0) ::close(partner);
            result.wait_for(std::chrono::milliseconds(200));
        }
    }
    return result.get();
}

}  // namespace

// A stored file's name must behave as absent when something other than a regular file stands
// there, and the call must return promptly. This is asked of plain opens, of the loader, of a
// version printer and of a copy from that name.
TEST(RtFileStored, WhatIsNoRegularFileIsAMissingFileAndIsNeverWaitedFor)
{
    // None of these sets contains O_CREAT. The entry must thus survive each open, and one root can
    // serve the whole list; the creating flags have a test of their own.
    const int kFlags[] = {O_RDONLY, O_RDWR, O_WRONLY, O_WRONLY | O_TRUNC, O_RDONLY | O_CLOEXEC};
    for (const Stand& s : kStands) {
        TestRoot root;
        const std::string at = root.path("/app/data/stored.bin");
        ASSERT_TRUE(s.make(at)) << s.name;
        for (int flags : kFlags) {
            const std::string what = std::string(s.name) + ", flags " + std::to_string(flags);
            const int fd = within(at, what, [&] { return rt_file_open("/app/data/stored.bin", flags, 0); });
            EXPECT_EQ(fd, -1) << what;
            if (fd >= 0) rt_file_close(fd, 0);
            EXPECT_TRUE(still_there(s, at)) << what << ": an open that does not create leaves the entry";
        }
        uint8_t* buf = nullptr;
        size_t size = 0;
        EXPECT_EQ(within(at, s.name, [&] { return rt_file_load("/app/data/stored.bin", O_RDONLY, &buf, &size); }), -1)
            << s.name << ": the loader's missing-file answer";
        EXPECT_EQ(buf, nullptr) << s.name;
        EXPECT_EQ(within(at, s.name, [&] { return rt_file_load("/app/data/stored.bin", O_RDWR, &buf, &size); }), -1)
            << s.name;
        testing::internal::CaptureStdout();
        EXPECT_NE(within(at, s.name, [&] { return rt_rootfs_version("/app/data/stored.bin"); }), 0) << s.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << s.name;
        EXPECT_NE(within(at, s.name, [&] { return rt_file_cp("/app/data/stored.bin", "/tmp/copy"); }), 0) << s.name;
        EXPECT_FALSE(test_file_exists(root.path("/tmp/copy"))) << s.name;
        EXPECT_TRUE(still_there(s, at)) << s.name;
    }
}

// With O_CREAT the entry is replaced instead of being reported as missing. A directory is the
// exception, since it may hold other files.
TEST(RtFileStored, ACreatingOpenPutsAFreshFileInPlaceOfWhatStandsThere)
{
    // A fixed mask makes the expected mode independent of the environment: 0664 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    // A write into a FIFO left at the name (the fault looked for) must fail the
    // test, not end its binary.
    struct IgnorePipe {
        void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { std::signal(SIGPIPE, was); }
    } ignore_pipe;
    const int kFlags[] = {O_RDWR | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND,
                          O_RDWR | O_CREAT | O_CLOEXEC};
    for (const Stand& s : kStands) {
        for (int flags : kFlags) {
            TestRoot root;
            const std::string at = root.path("/app/data/stored.bin");
            const std::string what = std::string(s.name) + ", flags " + std::to_string(flags);
            ASSERT_TRUE(s.make(at)) << what;
            int err = 0;
            // errno belongs to a thread, and `within` runs the call on another one. It is copied
            // inside the lambda, since the test's own thread would not see the value.
            const int fd = within(at, what, [&] {
                const int r = rt_file_open("/app/data/stored.bin", flags, 0664);
                err = errno;
                return r;
            });
            // Picks the directory entry by its address in kStands, so this branch depends on its
            // position in that table.
            if (&s == &kStands[1]) {
                // A directory is not replaced: the open fails, the directory and what it holds stay.
                EXPECT_EQ(fd, -1) << what;
                EXPECT_EQ(err, EISDIR) << what;
                EXPECT_TRUE(still_there(s, at)) << what;
                EXPECT_EQ(slurp(at + "/kept"), "kept") << what;
                if (fd >= 0) rt_file_close(fd, 0);
                continue;
            }
            ASSERT_GE(fd, 0) << what;
            EXPECT_EQ(rt_file_write(fd, "fresh", 5, nullptr), 5) << what;
            struct stat by_fd{}, by_name{};
            ASSERT_EQ(::fstat(fd, &by_fd), 0);
            rt_file_close(fd, 0);
            ASSERT_EQ(::lstat(at.c_str(), &by_name), 0) << what;
            EXPECT_TRUE(S_ISREG(by_name.st_mode)) << what << ": the entry is replaced";
            // Equal inodes show that the descriptor and the name lead to one file. A writer
            // holding the old entry, or a fresh file that never reached the name, would give
            // different numbers.
            EXPECT_EQ(by_fd.st_ino, by_name.st_ino) << what << ": the bytes went to the file at the name";
            EXPECT_EQ(by_name.st_mode & 07777, 0644u) << what << ": the mode less the umask";
            // The type check above does not stop the test, so it is repeated here: reading a FIFO
            // that was left in place could wait without end.
            if (S_ISREG(by_name.st_mode)) {
                EXPECT_EQ(slurp(at), "fresh") << what;
            }
            EXPECT_EQ(list_dir(root.path("/app/data")), std::set<std::string>{"stored.bin"})
                << what << ": nothing left beside";
        }
    }
    // An exclusive creation still finds the name taken.
    {
        TestRoot root;
        const std::string at = root.path("/tmp/fifo");
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
        // O_EXCL asks for failure if the name exists, whatever stands there, so the replacement
        // must not apply. No helper thread is used here, so errno can be read directly.
        EXPECT_EQ(rt_file_open("/tmp/fifo", O_RDWR | O_CREAT | O_EXCL, 0644), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(still_there(kStands[0], at));
    }
    ::umask(mask);
}

// The checks made for other kinds of entry must not show on a plain file: same inode, same status
// flags, same content, even with O_CREAT. Reading through a link is allowed and leads to that same
// inode.
TEST(RtFileStored, ARegularFileOpensAsOpenWouldOpenIt)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/app/data/f.bin"), "stored"));
    ASSERT_EQ(::symlink(root.path("/app/data/f.bin").c_str(), root.path("/tmp/link").c_str()), 0);
    struct stat before{};
    ASSERT_EQ(::stat(root.path("/app/data/f.bin").c_str(), &before), 0);
    struct Case {
        const char* path;
        int flags;
    } cases[] = {
        {"/app/data/f.bin", O_RDONLY},          {"/app/data/f.bin", O_RDWR | O_CREAT},
        {"/app/data/f.bin", O_RDONLY | O_NONBLOCK}, {"/app/data/f.bin", O_WRONLY | O_APPEND},
        {"/tmp/link", O_RDONLY},                {"/tmp/link", O_RDONLY | O_NONBLOCK},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.path) + ", flags " + std::to_string(c.flags);
        const int fd = rt_file_open(c.path, c.flags, 0644);
        ASSERT_GE(fd, 0) << what;
        const int fl = ::fcntl(fd, F_GETFL);
        // A descriptor that stays non-blocking although the caller did not ask for it would behave
        // differently later, so the flag must match the request in both directions.
        EXPECT_EQ(fl & O_NONBLOCK, c.flags & O_NONBLOCK) << what << ": the caller's flags";
        EXPECT_EQ(fl & (O_APPEND | O_ACCMODE), c.flags & (O_APPEND | O_ACCMODE)) << what;
        struct stat st{};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino) << what << ": the file itself, never a fresh one";
        rt_file_close(fd, 0);
    }
    EXPECT_EQ(slurp(root.path("/app/data/f.bin")), "stored");
    EXPECT_EQ(list_dir(root.path("/app/data")), std::set<std::string>{"f.bin"});
    EXPECT_EQ(list_dir(root.path("/tmp")), std::set<std::string>{"link"});
}

TEST(RtFileStored, ACopyOntoAFifoOrDeviceReplacesIt)
{
    // The FIFO and the device link only. The directory is left out because a copy onto a directory
    // goes into it, which CopyResults checks.
    for (int k : {0, 2}) {
        const Stand& s = kStands[k];
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "source bytes"));
        ASSERT_TRUE(s.make(root.path("/tmp/dst"))) << s.name;
        EXPECT_EQ(within(root.path("/tmp/dst"), s.name, [&] { return rt_file_cp("/tmp/src", "/tmp/dst"); }), 0)
            << s.name;
        struct stat st{};
        ASSERT_EQ(::lstat(root.path("/tmp/dst").c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << s.name;
        EXPECT_EQ(slurp(root.path("/tmp/dst")), "source bytes") << s.name;
        EXPECT_EQ(list_dir(root.path("/tmp")), (std::set<std::string>{"src", "dst"})) << s.name;
    }
}

// The mode string decides as the open flags do: "r", "rb" and "r+" do not create, so they give
// null and leave the entry, while the "w" and "a" forms put a new regular file in its place.
TEST(RtFileStored, StreamsOpenAsTheFileOpensDo)
{
    struct IgnorePipe {
        void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { std::signal(SIGPIPE, was); }
    } ignore_pipe;
    for (const Stand& s : kStands) {
        for (const char* how : {"r", "rb", "r+"}) {
            TestRoot root;
            const std::string at = root.path("/app/data/menu.csv");
            const std::string what = std::string(s.name) + ", " + how;
            ASSERT_TRUE(s.make(at)) << what;
            FILE* f = within(at, what, [&] { return rt_file_fopen("/app/data/menu.csv", how); });
            EXPECT_EQ(f, nullptr) << what;
            if (f) std::fclose(f);
            EXPECT_TRUE(still_there(s, at)) << what;
        }
        if (&s == &kStands[1]) continue;   // a directory: as the open, never replaced
        for (const char* how : {"w", "wb", "a", "ab", "w+"}) {
            TestRoot root;
            const std::string at = root.path("/app/data/menu.csv");
            const std::string what = std::string(s.name) + ", " + how;
            ASSERT_TRUE(s.make(at)) << what;
            FILE* f = within(at, what, [&] { return rt_file_fopen("/app/data/menu.csv", how); });
            ASSERT_NE(f, nullptr) << what;
            std::fputs("row\r\n", f);
            std::fclose(f);
            struct stat st{};
            ASSERT_EQ(::lstat(at.c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode)) << what;
            EXPECT_EQ(slurp(at), "row\r\n") << what;
        }
    }
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/f"), "one\n"));
    FILE* f = rt_file_fopen("/tmp/f", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    f = rt_file_fopen("/tmp/f", "rb");
    ASSERT_NE(f, nullptr);
    char line[8] = {};
    // Appending makes 4 + 4 = 8 bytes, which fill the buffer exactly. No room is left for a
    // terminator, so the comparison passes the length 8.
    EXPECT_EQ(std::fread(line, 1, sizeof line, f), 8u);
    std::fclose(f);
    EXPECT_EQ(std::string(line, 8), "one\ntwo\n");
    // Unknown or trailing letters are refused as a whole rather than ignored. The slurp at the end
    // shows that none of these attempts altered the file.
    for (const char* bad : {"", "x", "rq", "rw"}) EXPECT_EQ(rt_file_fopen("/tmp/f", bad), nullptr) << bad;
    EXPECT_EQ(rt_file_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(rt_file_fopen("/tmp/f", nullptr), nullptr);
    EXPECT_EQ(slurp(root.path("/tmp/f")), "one\ntwo\n");
}

namespace {

// What a write must never go through: somebody else's file reached from the
// name, by a link there or as a second name of it, or a link to nothing (a
// creating open that followed it would make the file where the link points).
struct Through {
    const char* name;
    void (*make)(const TestRoot& root, const std::string& at);
};
// A second name of a file of another user (the board's /tmp is shared): the
// file is made another user's, which needs the tests to run as root; else the
// case is the terminal's own file, which AFileOfItsOwnWithASecondNameKeepsItsBytes covers.
void second_name_of_strangers(const TestRoot& root, const std::string& at)
{
    // Ownership belongs to the inode and not to the name, so after the chown both names lead to a
    // file of the other user.
    ASSERT_EQ(::link(root.path("/outside").c_str(), at.c_str()), 0);
    ASSERT_EQ(::chown(root.path("/outside").c_str(), 54321, 54321), 0) << "the tests run as root";
}
const Through kThrough[] = {
    {"a symbolic link to a file", link_to_outside},
    {"a second name of another user's file", second_name_of_strangers},
    {"a symbolic link to nothing",
     [](const TestRoot& root, const std::string& at) { ASSERT_EQ(::symlink(root.path("/none").c_str(), at.c_str()), 0); }},
};

}  // namespace

// The terminal's own file with a second name (an operator's backup made with
// ln, an install cut between its renames) is still its file: every open that
// writes gets a fresh copy of its bytes with its permission bits in its place,
// so nothing stored is lost and the other name keeps its bytes.
TEST(RtFileStored, AFileOfItsOwnWithASecondNameKeepsItsBytes)
{
    struct Case {
        int flags;        // an open's, or 0 for the stream `how`
        const char* how;
        // "outside" has 7 bytes. Writing "mine" at the start replaces the first 4 and leaves
        // "ide", hence "mineide"; appending gives "outsidemine"; truncating leaves "mine". The old
        // bytes must therefore reach the fresh copy before the write, unless the open cuts the
        // file.
        const char* after;   // the file's bytes after "mine" is written
    } cases[] = {
        {O_RDWR, nullptr, "mineide"},
        {O_WRONLY | O_APPEND, nullptr, "outsidemine"},
        {O_WRONLY | O_TRUNC, nullptr, "mine"},
        {O_RDWR | O_CREAT, nullptr, "mineide"},
        {O_WRONLY | O_CREAT | O_TRUNC, nullptr, "mine"},
        {O_WRONLY | O_CREAT | O_APPEND, nullptr, "outsidemine"},
        {0, "r+", "mineide"},
        {0, "a", "outsidemine"},
        {0, "w", "mine"},
    };
    for (const Case& c : cases) {
        TestRoot root;
        const std::string what = c.how ? std::string("stream ") + c.how : "flags " + std::to_string(c.flags);
        const std::string other = root.path("/elsewhere.bak"), at = root.path("/app/data/e2prom.bin");
        ASSERT_TRUE(test_write_file(other, "outside"));
        ASSERT_EQ(::chmod(other.c_str(), 0640), 0);
        // At least 0 and not exactly 0, because rt_file_mkdir returns 1 when the directory already
        // exists.
        ASSERT_GE(rt_file_mkdir("/app/data"), 0);
        ASSERT_EQ(::link(other.c_str(), at.c_str()), 0);
        struct stat was{};
        ASSERT_EQ(::stat(other.c_str(), &was), 0);
        if (c.how) {
            FILE* f = rt_file_fopen("/app/data/e2prom.bin", c.how);
            ASSERT_NE(f, nullptr) << what;
            std::fputs("mine", f);
            std::fclose(f);
        } else {
            // The 0666 passed here differs from the file's 0640 on purpose. The copy has to take
            // the bits of the file it replaces, not those meant for a newly created one.
            const int fd = rt_file_open("/app/data/e2prom.bin", c.flags, 0666);
            ASSERT_GE(fd, 0) << what;
            EXPECT_EQ(rt_file_write(fd, "mine", 4, nullptr), 4) << what;
            rt_file_close(fd, 0);
        }
        EXPECT_EQ(slurp(at), c.after) << what;
        EXPECT_EQ(slurp(other), "outside") << what << ": the other name keeps its bytes";
        struct stat now{}, kept{};
        ASSERT_EQ(::lstat(at.c_str(), &now), 0);
        ASSERT_EQ(::stat(other.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_ino, was.st_ino) << what;
        // The old inode had two names. One of them now leads to the fresh copy, so the count falls
        // to 1, and the copy itself, with a new inode, has a count of 1 too.
        EXPECT_EQ(kept.st_nlink, 1u) << what;
        EXPECT_NE(now.st_ino, was.st_ino) << what;
        EXPECT_EQ(now.st_nlink, 1u) << what;
        EXPECT_EQ(now.st_mode & 07777, 0640u) << what << ": the file's permission bits";
        EXPECT_EQ(list_dir(root.path("/app/data")), std::set<std::string>{"e2prom.bin"}) << what << ": nothing beside";
    }
    // A loader that opens its file read-write (the calibration files) reads it whole.
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/acfactor.bak"), "factors"));
    ASSERT_GE(rt_file_mkdir("/app/data"), 0);
    ASSERT_EQ(::link(root.path("/acfactor.bak").c_str(), root.path("/app/data/acfactor.bin").c_str()), 0);
    uint8_t* buf = nullptr;
    size_t n = 0;
    ASSERT_EQ(rt_file_load("/app/data/acfactor.bin", O_RDWR, &buf, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "factors");
    std::free(buf);
    EXPECT_EQ(slurp(root.path("/acfactor.bak")), "factors");
}

// For links and for another user's file, an open that does not create fails with ENXIO and leaves
// the entry, while a creating open puts a fresh file there. In both cases the file reached from
// the name keeps its bytes.
TEST(RtFileStored, AWriteNeverGoesThroughALinkOrASecondName)
{
    struct IgnorePipe {
        void (*was)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { std::signal(SIGPIPE, was); }
    } ignore_pipe;
    const mode_t mask = ::umask(022);
    struct Open {
        int flags;
        bool creates;
    } opens[] = {
        {O_RDWR, false},
        {O_WRONLY | O_APPEND, false},
        {O_WRONLY | O_TRUNC, false},
        {O_RDWR | O_CREAT, true},
        {O_WRONLY | O_CREAT | O_TRUNC, true},
        {O_WRONLY | O_CREAT | O_APPEND, true},
    };
    for (const Through& t : kThrough) {
        for (const Open& o : opens) {
            TestRoot root;
            const std::string what = std::string(t.name) + ", flags " + std::to_string(o.flags);
            ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
            // Used here simply as an ordinary file name; the test plants its own entry there, so
            // expect_no_commands cannot be used in it.
            const std::string at = root.path("/tmp/commands.log");
            t.make(root, at);
            struct stat was{};
            ASSERT_EQ(::lstat(at.c_str(), &was), 0);
            const int fd = rt_file_open("/tmp/commands.log", o.flags, 0644);
            // Saved at once, because the calls that follow may change errno before it is compared.
            const int err = errno;
            if (fd >= 0) {
                EXPECT_EQ(rt_file_write(fd, "mine", 4, nullptr), 4) << what;
                rt_file_close(fd, 0);
            }
            EXPECT_EQ(slurp(root.path("/outside")), "outside") << what << ": the other file is untouched";
            EXPECT_FALSE(test_file_exists(root.path("/none"))) << what << ": nothing made where a link points";
            struct stat now{};
            ASSERT_EQ(::lstat(at.c_str(), &now), 0) << what;
            if (!o.creates) {
                // As for a missing file: the open fails and the entry stays.
                EXPECT_EQ(fd, -1) << what;
                EXPECT_EQ(err, ENXIO) << what;
                EXPECT_EQ(now.st_ino, was.st_ino) << what;
                continue;
            }
            // As for a missing file of a creating open: a fresh file of its own.
            ASSERT_GE(fd, 0) << what;
            EXPECT_TRUE(S_ISREG(now.st_mode)) << what;
            EXPECT_EQ(now.st_nlink, 1u) << what;
            EXPECT_EQ(now.st_mode & 07777, 0644u) << what;
            // "mine" alone, even with O_APPEND. Bytes are carried over only from a file of the
            // program's own, as the test before this one expects; here the fresh file starts
            // empty.
            EXPECT_EQ(slurp(at), "mine") << what;
            EXPECT_EQ(list_dir(root.path("/tmp")), std::set<std::string>{"commands.log"}) << what << ": nothing beside";
        }
        // Streams open as the opens do, and a copy onto the name replaces it.
        for (const char* how : {"w", "a", "r+"}) {
            TestRoot root;
            const std::string what = std::string(t.name) + ", " + how;
            ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
            t.make(root, root.path("/tmp/log_err.txt"));
            if (FILE* f = rt_file_fopen("/tmp/log_err.txt", how)) {
                std::fputs("mine", f);
                std::fclose(f);
                // Only the modes that create may reach this branch. "r+" needs an existing file of
                // its own, so it must give null and land in the else branch.
                EXPECT_NE(how[0], 'r') << what << ": an update of no file of its own opens nothing";
                EXPECT_EQ(slurp(root.path("/tmp/log_err.txt")), "mine") << what;
            } else {
                EXPECT_EQ(how[0], 'r') << what;
            }
            EXPECT_EQ(slurp(root.path("/outside")), "outside") << what;
        }
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
        ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "copied"));
        t.make(root, root.path("/tmp/dst"));
        EXPECT_EQ(rt_file_cp("/tmp/src", "/tmp/dst"), 0) << t.name;
        EXPECT_EQ(slurp(root.path("/outside")), "outside") << t.name;
        EXPECT_EQ(slurp(root.path("/tmp/dst")), "copied") << t.name;
        EXPECT_EQ(list_dir(root.path("/tmp")), (std::set<std::string>{"src", "dst"})) << t.name;
    }
    // A read still follows a link at the name (the recordings' second names
    // in the listing directory are links to them).
    TestRoot root;
    // The ban concerns writing. A load with O_RDONLY follows the link and returns the target's
    // bytes.
    ASSERT_TRUE(test_write_file(root.path("/app/data/rec.cfg"), "recording"));
    ASSERT_EQ(::symlink(root.path("/app/data/rec.cfg").c_str(), root.path("/tmp/rec.cfg").c_str()), 0);
    uint8_t* buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(rt_file_load("/tmp/rec.cfg", O_RDONLY, &buf, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), "recording");
    std::free(buf);
    ::umask(mask);
}

// The mode depends on whether the destination exists: a new one gets 0664 & ~022 = 0644, while an
// existing one keeps its 0600 although its content is replaced. Giving it the source's bits would
// open a private file to other users.
TEST(RtFile, CopyKeepsTheDestinationsModeAndLeavesNoTemporary)
{
    const mode_t mask = ::umask(022);
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/src"), "new"));
    ASSERT_EQ(::chmod(root.path("/tmp/src").c_str(), 0664), 0);
    EXPECT_EQ(rt_file_cp("/tmp/src", "/tmp/fresh"), 0);
    EXPECT_EQ(mode_of(root.path("/tmp/fresh")), 0644u) << "the source's less the umask";
    ASSERT_TRUE(test_write_file(root.path("/tmp/kept"), "old"));
    ASSERT_EQ(::chmod(root.path("/tmp/kept").c_str(), 0600), 0);
    EXPECT_EQ(rt_file_cp("/tmp/src", "/tmp/kept"), 0);
    EXPECT_EQ(mode_of(root.path("/tmp/kept")), 0600u) << "an existing destination keeps its bits";
    EXPECT_EQ(slurp(root.path("/tmp/kept")), "new");
    EXPECT_EQ(list_dir(root.path("/tmp")), (std::set<std::string>{"src", "fresh", "kept"}));
    ::umask(mask);
}

TEST(RtFile, TemporariesAreHiddenAndKnown)
{
    // Every temporary this module makes is a dot-name that it knows again.
    TestRoot root;
    // A hook that looks at the temporary name while it is in use and then performs the real link,
    // so the move completes. It captures nothing, since only then does a lambda convert to the
    // function pointer that rt_file_mv_link holds.
    int (*slow)(const char*, const char*) = [](const char* from, const char* to) {
        const std::string name = to;
        const std::string base = name.substr(name.rfind('/') + 1);
        EXPECT_EQ(base[0], '.') << base;
        EXPECT_TRUE(rt_file_is_temp(base.c_str())) << base;
        return ::link(from, to);
    };
    rt_file_mv_link = slow;
    ASSERT_TRUE(test_write_file(root.path("/tmp/a.cfg"), "x"));
    EXPECT_EQ(rt_file_mv("/tmp/a.cfg", "/tmp/b.cfg"), 0);
    rt_file_mv_link = nullptr;

    struct Case {
        const char* name;
        bool temp;
    } cases[] = {
        {".rec.cfg.new.AbC123", true},     {".rec.cfg.mvtmp.zZ09aQ", true},
        {"rec.cfg.mvtmp.AbCdEf", true},    {"rec.cfg.new.AbCdEf", true},
        {".rsc.bin.new.1234.7", true},     {".x.new.12.0", true},
        {"rec.cfg", false},                {".hs.tmp", false},
        {"rec.cfg.mvtmp.AbCdE", false},    {"rec.cfg.mvtmp.AbCdEfg", false},
        {"rec.cfg.mvtmp.Ab-dEf", false},   {".mvtmp.AbCdEf", false},
        {"mvtmp.AbCdEf", false},           {".new.AbCdEf", false},
        {"rsc.bin.new.1234.7", false},     {".x.new.12.", false},
        {".x.new..3", false},              {"instu.bin.tmp", false},
        {"", false},
    };
    // The table marks the borders of the pattern. After "new." or "mvtmp." come exactly six
    // letters or digits, with some name in front. The form with two numbers needs the leading dot
    // and digits in both places, so ".x.new.12." and ".x.new..3" are kept.
    for (const Case& c : cases) EXPECT_EQ(rt_file_is_temp(c.name), c.temp) << c.name;
    EXPECT_FALSE(rt_file_is_temp(nullptr));

    // The start removes those a cut left, and nothing else.
    ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
    const std::string dir = root.path("/app/COMTRADE");
    ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
    std::set<std::string> kept;
    for (const Case& c : cases) {
        if (!*c.name) continue;
        ASSERT_TRUE(test_write_file(dir + "/" + c.name, "left")) << c.name;
        if (!c.temp) kept.insert(c.name);
    }
    ASSERT_EQ(::symlink(root.path("/outside").c_str(), (dir + "/.l.cfg.mvtmp.AAAAAA").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/.d.cfg.new.BBBBBB").c_str(), 0755), 0);
    kept.insert(".d.cfg.new.BBBBBB");
    // Six table entries are marked as temporaries and the planted link makes seven. The directory
    // with a matching name is neither counted nor removed, and removing the link must leave
    // "/outside" alone, so the cleanup works on the names themselves.
    EXPECT_EQ(rt_file_drop_temps("/app/COMTRADE"), 7);
    EXPECT_EQ(list_dir(dir), kept);
    EXPECT_EQ(slurp(root.path("/outside")), "outside");
    EXPECT_EQ(rt_file_drop_temps("/app/none"), -1);
    EXPECT_EQ(rt_file_drop_temps(nullptr), -1);
}

// The path decides, not the error: the second failure of once.bin stays silent although its errno
// differs, and another path is reported again. This keeps a write that fails over and over from
// flooding the output.
TEST(RtFile, AFailedWriteIsToldOncePerFile)
{
    testing::internal::CaptureStdout();
    rt_file_write_failed("/tmp/once.bin", ENOSPC);
    rt_file_write_failed("/tmp/once.bin", EISDIR);
    rt_file_write_failed("/tmp/other.bin", EISDIR);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "write /tmp/once.bin failed: " + std::string(std::strerror(ENOSPC)) + "\r\nwrite /tmp/other.bin failed: " +
                       std::string(std::strerror(EISDIR)) + "\r\n");
}

// An open that writes and finds a link at its name says so once per file,
// naming it: a start that then runs without a stored file shows why.
TEST(RtFile, ALinkAnOpenWillNotWriteThroughIsToldOncePerFile)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
    ASSERT_EQ(::symlink(root.path("/outside").c_str(), root.path("/tmp/told.bin").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_file_open("/tmp/told.bin", O_RDWR, 0), -1);
    EXPECT_EQ(rt_file_open("/tmp/told.bin", O_RDWR, 0), -1);
    // The creating open succeeds, because it puts a fresh file in place of the link. It meets the
    // same link as the two failed opens before it, yet the captured output must still hold just
    // one line.
    const int fd = rt_file_open("/tmp/told.bin", O_RDWR | O_CREAT, 0644);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(fd, 0);
    if (fd >= 0) rt_file_close(fd, 0);
    EXPECT_EQ(out, "/tmp/told.bin: a symbolic link stands at the name; not followed, the file counts as missing\r\n");
    EXPECT_EQ(slurp(root.path("/outside")), "outside");
}

TEST(RtFile, TouchDirTouchesItsEntriesAndNoFileALinkNames)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/outside"), "outside"));
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), "env"));
    ASSERT_TRUE(test_write_file(root.path("/tmp/.hidden"), "hidden"));
    ASSERT_EQ(::symlink(root.path("/outside").c_str(), root.path("/tmp/link").c_str()), 0);
    // Both times are set to 1000 seconds after the epoch, so any touch gives a much larger value
    // without the test having to wait. This comes after the files are written, since writing would
    // renew the times.
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    for (const char* p : {"/outside", "/tmp/env.dat", "/tmp/.hidden"})
        ASSERT_EQ(::utimensat(AT_FDCWD, root.path(p).c_str(), old, 0), 0) << p;
    // AT_SYMLINK_NOFOLLOW dates the link itself. Without the flag the call would reach "/outside",
    // and the link would keep its recent time and look touched from the start.
    ASSERT_EQ(::utimensat(AT_FDCWD, root.path("/tmp/link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(rt_file_touch_dir("/tmp"), 0);
    // Chooses stat or lstat, because the link and the file it names have separate times and the
    // test needs both. A failed call leaves the zeroed struct, so the result 0 satisfies neither
    // the greater-than nor the equal-to-1000 checks.
    auto mtime = [&](const char* p, bool follow) {
        struct stat st{};
        (follow ? ::stat : ::lstat)(root.path(p).c_str(), &st);
        return st.st_mtim.tv_sec;
    };
    EXPECT_GT(mtime("/tmp/env.dat", true), 1000);
    EXPECT_GT(mtime("/tmp/link", false), 1000) << "the link itself is touched";
    EXPECT_EQ(mtime("/outside", true), 1000) << "the file the link names is not";
    EXPECT_EQ(mtime("/tmp/.hidden", true), 1000) << "dot-names are left, as the shell's pattern leaves them";
    EXPECT_EQ(rt_file_touch_dir("/app/none"), -1);
}
