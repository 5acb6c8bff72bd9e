// sysfs GPIO lines: export bytes, direction and value file bytes, channel bits,
// the failure codes of gpio_init, the run/error LED phase, write on change only.
#include "gpio_priv.h"
#include "plat_gpio.h"
#include "rt_err.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the GPIO code on ordinary files beneath a test root and reads them back to see which bytes
// were written. The fixture first prepares the sysfs tree, which gpio_init needs, and gpio_exit
// runs before the root is destroyed. Descriptors, status words and last written values are shared
// globals, so the tests compare them with the files. The order of this list matters, because the
// export and unexport files must name the lines in the same sequence.
const int kLines[] = {96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 39, 164, 359, 197};

std::string file(const TestRoot& r, const std::string& fixed)
{
    std::string s;
    test_read_file(r.path(fixed), &s);
    return s;
}
// The length of the result tells whether a line was written: the prepared file holds the single
// byte "0", while a write leaves the digit followed by a zero byte.
std::string value_of(const TestRoot& r, int line)
{
    return file(r, "/sys/class/gpio/gpio" + std::to_string(line) + "/value");
}

class Gpio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(plat_gpio_prepare(), 0);
        ASSERT_EQ(gpio_init(), 0);
    }
    void TearDown() override { gpio_exit(); }
    TestRoot root;
};

TEST_F(Gpio, InitExportsEveryLineAsFourByteFieldsAndSetsDirectionOut)
{
    std::string want;
    for (int line : kLines) {
        std::string f = std::to_string(line);
        // Each number fills four bytes padded with zeros, so 96 becomes '9', '6', 0, 0 and the 14
        // lines make 56 bytes.
        f.resize(4, '\0');
        want += f;
    }
    EXPECT_EQ(file(root, "/sys/class/gpio/export"), want);
    for (int line : kLines) {
        // The explicit length keeps the trailing zero byte, which a string built from the bare
        // literal would lose.
        EXPECT_EQ(file(root, "/sys/class/gpio/gpio" + std::to_string(line) + "/direction"), std::string("out\0", 4))
            << line;
    }
    EXPECT_EQ(value_of(root, 39), std::string("0\0", 2));
    EXPECT_EQ(value_of(root, 197), std::string("0\0", 2));
    EXPECT_EQ(gpio_run_led_val, 0);
}

TEST_F(Gpio, RelayChannelWritesItsLineAndItsStatusBit)
{
    struct Case { int ch; int line; bool word1; };
    // Channels 6 and 7 report in kc_kout1_stu and the others in kc_kout0_stu. The bit is the
    // channel number in either word, so channel 6 sets 0x40 rather than starting again at bit 0.
    const Case cases[] = {{0, 96, false}, {3, 99, false}, {5, 101, false}, {6, 102, true},
                          {7, 103, true}, {8, 104, false}, {9, 105, false}};
    for (const auto& c : cases) {
        gpio_kout_do(1, c.ch);
        EXPECT_EQ(value_of(root, c.line), std::string("1\0", 2)) << c.ch;
        const uint16_t bit = static_cast<uint16_t>(1u << c.ch);
        EXPECT_EQ((c.word1 ? kc_kout1_stu : kc_kout0_stu) & bit, bit) << c.ch;
        EXPECT_EQ((c.word1 ? kc_kout0_stu : kc_kout1_stu) & bit, 0) << c.ch;
        gpio_kout_do(0, c.ch);
        EXPECT_EQ(value_of(root, c.line), std::string("0\0", 2)) << c.ch;
        EXPECT_EQ((kc_kout0_stu | kc_kout1_stu) & bit, 0) << c.ch;
    }
}

TEST_F(Gpio, ChannelsOutsideTheTenAreIgnored)
{
    // Valid channels are 0 to 9, so -1 and 10 lie just outside. Neither a status bit nor a line
    // may change for them.
    for (int ch : {-1, -100, 10, 16, 1000}) gpio_kout_do(1, ch);
    EXPECT_EQ(kc_kout0_stu, 0);
    EXPECT_EQ(kc_kout1_stu, 0);
    for (int line = 96; line <= 105; ++line) EXPECT_EQ(value_of(root, line), "0") << line;   // never written
}

TEST_F(Gpio, PwmVariantKeepsChannels0And1InItsSecondWord)
{
    gpio_pwm_do(1, 1);
    gpio_pwm_do(1, 2);
    EXPECT_EQ(kc_pwm1_stu, 1u << 1);
    EXPECT_EQ(kc_pwm0_stu, 1u << 2);
    EXPECT_EQ(value_of(root, 97), std::string("1\0", 2));
}

TEST_F(Gpio, SecurityChipSupplyIsActiveLow)
{
    // A request for 1 drives the line to 0, so the level in the file is the inverse of the
    // argument.
    esam_power_ctrl(1);
    EXPECT_EQ(value_of(root, 359), std::string("0\0", 2));
    esam_power_ctrl(0);
    EXPECT_EQ(value_of(root, 359), std::string("1\0", 2));
}

TEST_F(Gpio, ALineIsWrittenOnlyWhenItsValueChanges)
{
    gpio_kout_do(1, 2);
    const std::string p = root.path("/sys/class/gpio/gpio98/value");
    ASSERT_TRUE(test_write_file(p, "x"));   // a rewrite would replace this mark
    gpio_kout_do(1, 2);
    EXPECT_EQ(value_of(root, 98), "x");
    // A changed value does reach the file, and its two bytes replace the mark from the start.
    gpio_kout_do(0, 2);
    EXPECT_EQ(value_of(root, 98), std::string("0\0", 2));
    EXPECT_EQ(gpio_line_last(98), 0);
}

// A write the line refused is not remembered as done: the next request for the
// same value writes again (a steady LED or a held relay recovers at the next step).
TEST_F(Gpio, AFailedWriteIsRetriedByTheNextRequest)
{
    struct Case { const char* name; int ch; int line; int value; };
    const Case cases[] = {
        {"relay on", 2, 98, 1},
        {"relay off after on", 3, 99, 0},
    };
    for (const auto& c : cases) {
        // The off case is switched on first, so that the off request is a real change and attempts
        // a write.
        if (c.value == 0) gpio_kout_do(1, c.ch);
        const std::string p = root.path("/sys/class/gpio/gpio" + std::to_string(c.line) + "/value");
        const int good = gpio_val_fd[c.ch];
        const int ro = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);   // pwrite on it fails (EBADF)
        ASSERT_GE(ro, 0) << c.name;
        const std::string before = value_of(root, c.line);
        // The channel's descriptor is swapped for a read-only one to make a single write fail. The
        // good one goes back before the retry, so gpio_exit later closes the right descriptor.
        gpio_val_fd[c.ch] = ro;
        gpio_kout_do(c.value, c.ch);
        gpio_val_fd[c.ch] = good;
        ::close(ro);
        EXPECT_EQ(value_of(root, c.line), before) << c.name;
        gpio_kout_do(c.value, c.ch);
        EXPECT_EQ(value_of(root, c.line), std::string(c.value ? "1" : "0") + std::string("\0", 1)) << c.name;
        // Only after the successful retry must the remembered value match the request.
        EXPECT_EQ(gpio_line_last(c.line), c.value) << c.name;
    }
}

TEST_F(Gpio, RunLedTogglesAndErrorLedIsZeroWithoutErrors)
{
    _led_run_err();
    EXPECT_EQ(value_of(root, 39), std::string("1\0", 2));
    EXPECT_EQ(gpio_run_led_val, 1);
    // After the first step the error line need only be unlit; a written 0 is expected from the
    // second step on.
    EXPECT_NE(gpio_line_last(164), 1);
    _led_run_err();
    EXPECT_EQ(value_of(root, 39), std::string("0\0", 2));
    EXPECT_EQ(value_of(root, 164), std::string("0\0", 2));
    EXPECT_EQ(gpio_run_led_val, 0);
    for (int i = 0; i < 6; ++i) _led_run_err();
    EXPECT_EQ(gpio_line_last(164), 0);
}

TEST_F(Gpio, ErrorLedFollowsTheRunLedWhileAnErrorIsRaised)
{
    // The error state is shared by the whole program, so an error left raised elsewhere would
    // spoil the phases below.
    ASSERT_EQ(rt_err_count(), 0);
    rt_err_set(ERR_RTC, 0);
    std::vector<int> run, err;
    for (int i = 0; i < 4; ++i) {
        _led_run_err();
        run.push_back(gpio_line_last(39));
        err.push_back(gpio_line_last(164));
    }
    rt_err_clr(ERR_RTC, 0);
    EXPECT_EQ(run, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(err, (std::vector<int>{1, 0, 1, 0}));
    // The run LED goes to 1 in this step while the error LED stays at 0, which shows that the two
    // have separated again.
    _led_run_err();
    EXPECT_EQ(gpio_line_last(39), 1);
    EXPECT_EQ(gpio_line_last(164), 0);   // cleared: lit no more
}

TEST_F(Gpio, ExitUnexportsEveryLineAndClosesTheValueFiles)
{
    // TearDown calls gpio_exit a second time after this, without checking its result.
    ASSERT_EQ(gpio_exit(), 0);
    std::string want;
    for (int line : kLines) {
        std::string f = std::to_string(line);
        f.resize(4, '\0');
        want += f;
    }
    EXPECT_EQ(file(root, "/sys/class/gpio/unexport"), want);
    for (int fd : gpio_val_fd) EXPECT_EQ(fd, -1);
    for (int fd : gpio_val_fd_other) EXPECT_EQ(fd, -1);
    gpio_kout_do(1, 0);   // a closed line takes no write
    EXPECT_EQ(value_of(root, 96), "0");
}

TEST(GpioInit, FailureCodes)
{
    {
        TestRoot root;   // no sysfs at all
        EXPECT_EQ(gpio_init(), -1);
        EXPECT_EQ(gpio_exit(), -1);
    }
    {
        TestRoot root;
        ASSERT_EQ(plat_gpio_prepare(), 0);
        // A line whose value file cannot be opened: a directory stands where the file would be.
        ASSERT_EQ(::mkdir(root.path("/sys/class/gpio/gpio100").c_str(), 0755), 0);
        // A directory can't be opened for writing, so this line fails with -5. The descriptors
        // must all be -1 afterwards, including those of lines opened before the failure.
        ASSERT_EQ(::mkdir(root.path("/sys/class/gpio/gpio100/value").c_str(), 0755), 0);
        EXPECT_EQ(gpio_init(), -5);
        for (int fd : gpio_val_fd) EXPECT_EQ(fd, -1);
        for (int fd : gpio_val_fd_other) EXPECT_EQ(fd, -1);
    }
    {
        TestRoot root;
        ASSERT_EQ(plat_gpio_prepare(), 0);
        ASSERT_EQ(::mkdir(root.path("/sys/class/gpio/gpio197").c_str(), 0755), 0);
        ASSERT_TRUE(test_write_file(root.path("/sys/class/gpio/gpio197/value"), "0"));
        // Here the value file is usable and the direction entry is the directory, which gives -3.
        // Without the fixture, the test has to call gpio_exit itself.
        ASSERT_EQ(::mkdir(root.path("/sys/class/gpio/gpio197/direction").c_str(), 0755), 0);
        EXPECT_EQ(gpio_init(), -3);
        gpio_exit();
    }
}

TEST(GpioStraps, StubsAndMajority)
{
    EXPECT_EQ(gpio_get_version(), 0u);
    EXPECT_EQ(gpio_get_addr(), 0u);
    EXPECT_EQ(gpio_get_wirelessin(), 0u);
    EXPECT_EQ(gpio_get_kin(nullptr), 0u);
    // A non-null pointer is read and its word returned unchanged; a null pointer gives 0.
    volatile uint32_t w = 0xA5A5F00Fu;
    EXPECT_EQ(gpio_get_kin(&w), 0xA5A5F00Fu);
}

}  // namespace
