// Private test roots: a root made while another is in force lies inside it, so
// a death test's child, which ends without running destructors, leaves nothing
// the parent's own root does not take with it.
#include "test_root.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string env_root()
{
    const char* r = std::getenv("PLENWICK_ROOT");
    return r ? r : "";
}

TEST(TestRoot, ARootMadeInsideAnotherLiesBelowItAndGivesItBack)
{
    TestRoot outer;
    std::string inner_dir;
    {
        TestRoot inner;
        inner_dir = inner.dir();
        EXPECT_EQ(inner_dir.rfind(outer.dir() + "/plenwick-test-", 0), 0u) << inner_dir;
        EXPECT_EQ(env_root(), inner_dir);
        EXPECT_TRUE(test_file_exists(inner.path("/app/data")));
    }
    EXPECT_FALSE(test_file_exists(inner_dir));
    EXPECT_EQ(env_root(), outer.dir());
}

// The child of either death-test style builds its own root and ends with
// _Exit, as a process entry does: the root must lie below the parent's.
TEST(TestRootDeathTest, AChildsRootLiesBelowTheRootItInherits)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the death test's child output is not captured under ThreadSanitizer";
#endif
    for (const char* style : {"fast", "threadsafe"}) {
        SCOPED_TRACE(style);
        GTEST_FLAG_SET(death_test_style, style);
        TestRoot root;
        const std::string want = "child root " + root.dir() + "/plenwick-test-";
        EXPECT_EXIT(
            {
                TestRoot child;
                test_write_file(child.path("/app/data/e2prom.bin"), "x");
                std::fprintf(stderr, "child root %s\n", child.dir().c_str());
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), want);
    }
}

}  // namespace
