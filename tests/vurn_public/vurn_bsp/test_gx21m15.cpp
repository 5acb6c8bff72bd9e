// Board temperature from the hwmon file under the root.
#include "gx21m15_priv.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

// Writes sample texts to the temperature file and checks the degrees computed from them. The
// helper put makes the directories level by level, since mkdir creates no parents, and ignores
// failures for levels already present.
void put(const TestRoot& r, const std::string& text)
{
    const std::string p = r.path(GX21M15_TEMP_FILE);
    std::string cmd_dir = p.substr(0, p.rfind('/'));
    for (size_t i = 1; i <= cmd_dir.size(); ++i)
        if (i == cmd_dir.size() || cmd_dir[i] == '/') ::mkdir(cmd_dir.substr(0, i).c_str(), 0755);
    ASSERT_TRUE(test_write_file(p, text));
}

TEST(Gx21m15, ReadsMillidegrees)
{
    TestRoot root;
    EXPECT_FLOAT_EQ(gx21m15_get_temp(), 0.0f);   // no file
    struct Case { const char* text; float want; };
    // Text without a number gives 0. Cut to 8 bytes, 123456789 becomes 12345678 and so 12345.678
    // degrees.
    const Case cases[] = {
        {"42375", 42.375f}, {"42375\n", 42.375f}, {"-5250\n", -5.25f}, {"0\n", 0.0f},
        {"", 0.0f}, {"abc", 0.0f},
        {"123456789", 12345.678f},   // only 8 bytes are read
    };
    for (const auto& c : cases) {
        put(root, c.text);
        EXPECT_FLOAT_EQ(gx21m15_get_temp(), c.want) << c.text;
    }
}

}  // namespace
