// sysfs GPIO stand-in: the class directory, and a line's files after export,
// made once and never overwritten.
#include "plat_gpio.h"
#include "test_root.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatGpio, PrepareAndExportMakeTheKernelsFiles)
{
    TestRoot root;
    ASSERT_EQ(plat_gpio_prepare(), 0);
    std::string s = "x";
    ASSERT_TRUE(test_read_file(root.path("/sys/class/gpio/export"), &s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(test_read_file(root.path("/sys/class/gpio/unexport"), &s));
    EXPECT_EQ(s, "");

    ASSERT_EQ(plat_gpio_exported(359), 0);
    ASSERT_TRUE(test_read_file(root.path("/sys/class/gpio/gpio359/value"), &s));
    EXPECT_EQ(s, "0");
    ASSERT_TRUE(test_read_file(root.path("/sys/class/gpio/gpio359/direction"), &s));
    EXPECT_EQ(s, "in");

    ASSERT_TRUE(test_write_file(root.path("/sys/class/gpio/gpio359/value"), "1"));
    ASSERT_TRUE(test_write_file(root.path("/sys/class/gpio/export"), "96"));
    ASSERT_EQ(plat_gpio_exported(359), 0);   // a second export keeps the line's state
    ASSERT_EQ(plat_gpio_prepare(), 0);
    ASSERT_TRUE(test_read_file(root.path("/sys/class/gpio/gpio359/value"), &s));
    EXPECT_EQ(s, "1");
    ASSERT_TRUE(test_read_file(root.path("/sys/class/gpio/export"), &s));
    EXPECT_EQ(s, "96");
    EXPECT_EQ(plat_gpio_exported(-1), -1);
}

}  // namespace
