// The one way a whole file is put in place: its temporaries' one hidden form,
// and a placement that never replaces where the file system lacks the
// no-replace rename.
#include "plat_fresh_priv.h"

#include "test_root.h"
#include "whole_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fails the way a system call does, with -1 and the reason in errno. EINVAL is the answer that
// sends the placement on to the hard link.
int no_such_rename(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}
int no_hard_links(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

struct Seams {
    Seams(int (*rename)(const char*, const char*), int (*link)(const char*, const char*))
    {
        plat_fresh_noreplace_call = rename;
        plat_fresh_link_call = link;
    }
    ~Seams()
    {
        plat_fresh_noreplace_call = nullptr;
        plat_fresh_link_call = nullptr;
    }
};

// The marker keeps a file that cannot be read apart from an empty one, and lets the case table
// expect absence as plain text.
std::string slurp(const std::string& p)
{
    std::string s;
    return test_read_file(p, &s) ? s : "<none>";
}

TEST(PlatFresh, TemporariesHaveOneHiddenFormBesideTheirFile)
{
    TestRoot root;
    const std::string dest = root.path("/app/data/e2prom.bin");
    std::string name;
    const int fd = plat_fresh_create(dest, PLAT_FRESH_NEW, 0640, 0, &name);
    ASSERT_GE(fd, 0);
    const std::string base = name.substr(name.rfind('/') + 1);
    // Searching backwards from position 0 can match only there, so this is a starts-with test.
    EXPECT_EQ(base.rfind(".e2prom.bin.new.", 0), 0u) << base;
    // The prefix has 16 characters and the varying tail 6, so the name is 22 long.
    EXPECT_EQ(base.size(), std::string(".e2prom.bin.new.").size() + 6) << base;
    EXPECT_EQ(name.substr(0, name.rfind('/')), root.path("/app/data"));
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "exactly the bits asked for, whatever the umask";
    ASSERT_EQ(::write(fd, "v", 1), 1);
    EXPECT_EQ(plat_fresh_commit(fd, name, dest, false, true), 0);
    EXPECT_EQ(slurp(dest), "v");
    EXPECT_EQ(test_dir_names(root.path("/app/data")), std::set<std::string>{"e2prom.bin"});

    ASSERT_TRUE(test_write_file(root.path("/app/data/a"), "a"));
    // The link is made in the destination's directory, which must already exist: the same call
    // succeeds once the mkdir below has run.
    ASSERT_EQ(plat_fresh_link(root.path("/app/data/a"), root.path("/app/COMTRADE/r.cfg"), PLAT_FRESH_MOVE, &name),
              -1) << "no such directory";
    ASSERT_EQ(::mkdir(root.path("/app/COMTRADE").c_str(), 0755), 0);
    ASSERT_EQ(plat_fresh_link(root.path("/app/data/a"), root.path("/app/COMTRADE/r.cfg"), PLAT_FRESH_MOVE, &name), 0);
    EXPECT_EQ(name.rfind(root.path("/app/COMTRADE/.r.cfg.mvtmp."), 0), 0u) << name;
    EXPECT_EQ(slurp(name), "a");
}

// Without the no-replace rename (EINVAL) a hard link stands for it, and where
// the file system has no hard links either nothing is placed: a rename that
// replaces is never the fallback.
TEST(PlatFresh, APlacementThatMustNotReplaceNeverDoes)
{
    struct Case {
        const char* what;
        int (*rename)(const char*, const char*);
        int (*link)(const char*, const char*);
        bool taken;        // a file stands at the name first
        // Kept positive here and negated at the comparison, so EEXIST is expected as -EEXIST and 0
        // stays 0.
        int result;        // 0 or the errno
        const char* at;    // what stands at the name after
    } cases[] = {
        {"the system's calls, a free name", nullptr, nullptr, false, 0, "new"},
        {"the system's calls, a taken name", nullptr, nullptr, true, EEXIST, "old"},
        {"no such rename, a free name", no_such_rename, nullptr, false, 0, "new"},
        {"no such rename, a taken name", no_such_rename, nullptr, true, EEXIST, "old"},
        {"neither, a free name", no_such_rename, no_hard_links, false, EPERM, "<none>"},
        {"neither, a taken name", no_such_rename, no_hard_links, true, EPERM, "old"},
    };
    for (const Case& c : cases) {
        TestRoot root;
        const std::string dir = root.path("/app"), dest = dir + "/rec.cfg";
        if (c.taken) {
            ASSERT_TRUE(test_write_file(dest, "old"));
        }
        Seams seams(c.rename, c.link);
        std::string fresh;
        const int fd = plat_fresh_create(dest, PLAT_FRESH_NEW, 0644, 0, &fresh);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        EXPECT_EQ(plat_fresh_commit(fd, fresh, dest, true, false), -c.result) << c.what;
        EXPECT_EQ(slurp(dest), c.at) << c.what;
        struct stat st{};
        if (::stat(dest.c_str(), &st) == 0) {
            // A hard link gives the file a second name; a count of 2 would mean the fresh one was
            // left behind.
            EXPECT_EQ(st.st_nlink, 1u) << c.what << ": one name";
        }
        // A new root's /app already holds "data". Comparing the whole listing also catches a
        // temporary left by a failed placement.
        std::set<std::string> want = {"data"};
        if (std::string(c.at) != "<none>") want.insert("rec.cfg");
        EXPECT_EQ(test_dir_names(dir), want) << c.what << ": the fresh name is gone";
    }
}

}  // namespace
