// Path root: every fixed path maps below PLENWICK_ROOT, and only there.
#include "plat_path_priv.h"
#include "test_root.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(PlatPath, MapsFixedPathsBelowTheRoot)
{
    TestRoot root;
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"/app/data/e2prom.bin", root.dir() + "/app/data/e2prom.bin"},
        {"/dev/ttyAS6", root.dir() + "/dev/ttyAS6"},
        {"/", root.dir() + "/"},
        {"relative/name", "relative/name"},                       // not a fixed path
        {root.dir() + "/tmp/env.dat", root.dir() + "/tmp/env.dat"},  // mapped once only
    };
    for (const auto& c : cases) {
        char buf[512];
        EXPECT_EQ(plat_path(c.in.c_str(), buf, sizeof buf), static_cast<int>(c.out.size())) << c.in;
        EXPECT_EQ(std::string(buf), c.out) << c.in;
        EXPECT_EQ(plat_path_str(c.in.c_str()), c.out) << c.in;
    }
    EXPECT_FALSE(plat_on_board());
}

TEST(PlatPath, BoardPathsAreUnchangedWithoutRoot)
{
    const char* old = std::getenv("PLENWICK_ROOT");
    std::string saved = old ? old : "";
    plat_set_root(nullptr);
    char buf[64];
    EXPECT_TRUE(plat_on_board());
    EXPECT_EQ(plat_path("/app/data/e2prom.bin", buf, sizeof buf), 20);
    EXPECT_STREQ(buf, "/app/data/e2prom.bin");
    if (old) plat_set_root(saved.c_str());
}

// The root is read once and kept (paths are mapped every millisecond); naming
// another root goes through plat_set_root, or a reset after the environment
// changed, and a pointer handed out earlier stays readable.
TEST(PlatPath, TheRootIsKeptUntilItIsNamedAgain)
{
    TestRoot a;
    const char* first = plat_root();
    EXPECT_EQ(std::string(first), a.dir());
    ::setenv("PLENWICK_ROOT", "/elsewhere", 1);
    EXPECT_EQ(std::string(plat_root()), a.dir()) << "kept until a reset";
    plat_root_reset();
    EXPECT_STREQ(plat_root(), "/elsewhere");
    EXPECT_EQ(plat_path_str("/app/x"), "/elsewhere/app/x");
    EXPECT_EQ(std::string(first), a.dir()) << "the earlier pointer still reads";
    EXPECT_EQ(plat_set_root(a.dir().c_str()), 0);
    EXPECT_EQ(std::string(plat_root()), a.dir());
}

TEST(PlatPath, RefusesWhatDoesNotFit)
{
    TestRoot root;
    char small[8] = "xxxxxxx";
    EXPECT_EQ(plat_path("/app/data/e2prom.bin", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(plat_path(nullptr, small, sizeof small), -1);
    EXPECT_EQ(plat_path_str(nullptr), "");
}
