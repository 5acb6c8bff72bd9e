// Serial ports: line settings as seen from the far side of a pseudo-terminal
// linked at the device path, descriptor reuse, reads, writes and the wait.
#include "uart_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_root.h"

namespace {

// A pseudo-terminal whose slave is linked at "/dev/ttyAS<port>" under the root.
struct PtyPort {
    // Stays -1 when no pseudo-terminal could be opened, which the destructor checks before
    // closing.
    int master = -1;
    std::string slave;
    // Any failure leaves slave empty rather than throwing, so a test has to assert that slave is
    // not empty before it opens the port.
    PtyPort(const TestRoot& root, int port)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
        // The result is ignored because the directory may already exist, as when several ports are
        // set up under one root.
        mkdir(root.path("/dev").c_str(), 0755);
        const std::string link = root.path("/dev/ttyAS" + std::to_string(port));
        if (symlink(slave.c_str(), link.c_str()) != 0) slave.clear();
    }
    // Only the master is closed; the link under the root stays. A test that sets up the same port
    // again must unlink it first, or symlink fails and slave ends up empty.
    ~PtyPort()
    {
        if (master >= 0) close(master);
    }
    // The line settings of the slave, read through the master.
    termios line() const
    {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

// What `stty -F` reports for the device, an independent reading of the line.
std::string stty_of(const std::string& dev)
{
    // Error output is dropped, so a missing stty yields an empty string, which the caller takes as
    // a reason to skip.
    std::string cmd = "stty -a -F " + dev + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

class UartTest : public ::testing::Test {
protected:
    // The driver keeps its descriptors by port number, outside the fixture. Closing every port
    // here stops one test's open line from being reused by the next, and it runs before root is
    // destroyed.
    void TearDown() override
    {
        for (int p = 0; p < UART_PORT_NUM; ++p) uart_close(p);
    }
    TestRoot root;
};

TEST_F(UartTest, LineSettingsOnTheFarSide)
{
    struct Case { const char* name; int baud; int setting; speed_t speed; tcflag_t parity; bool inpck; };
    // The last columns are the expected speed, the parity bits and whether input parity is
    // checked. Two rows pin the fallbacks: 14400 has no line rate of its own and becomes 115200,
    // and parity code 7 is treated as none.
    const Case cases[] = {
        {"9600 odd", 9600, 2, B9600, PARENB | PARODD, true},
        {"19200 even", 19200, 1, B19200, PARENB, true},
        {"57600 none", 57600, 0, B57600, 0, false},
        {"230400 none", 230400, 0, B230400, 0, false},
        {"1200 even", 1200, 1, B1200, PARENB, true},
        {"14400 is not a line rate", 14400, 0, B115200, 0, false},
        {"115200", 115200, 0, B115200, 0, false},
        {"unknown parity code is none", 38400, 7, B38400, 0, false},
    };
    for (const auto& c : cases) {
        // A fresh pseudo-terminal for each row, so no setting from the row before can make a check
        // pass.
        PtyPort pty(root, 3);
        ASSERT_FALSE(pty.slave.empty()) << c.name;
        ASSERT_EQ(uart_open(3, c.baud, c.setting), 0) << c.name;
        const termios t = pty.line();
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.name;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.name;
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)) << c.name;
        // A pseudo-terminal drops the parity bits of the control flags; the input
        // parity check shows from the far side, the control bits in the
        // configuration the driver applies.
        termios applied{};
        uart_line_config(c.baud, c.setting, &applied);
        EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), c.parity) << c.name;
        // With parity and speed bits masked out, exactly these three flags may remain, so an extra
        // stop bit or hardware flow control would fail here.
        EXPECT_EQ(applied.c_cflag & ~(PARENB | PARODD | CBAUD), tcflag_t(CLOCAL | CREAD | CS8)) << c.name;
        EXPECT_EQ(cfgetospeed(&applied), c.speed) << c.name;
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u) << c.name;
        EXPECT_TRUE(t.c_cflag & CLOCAL) << c.name;
        EXPECT_TRUE(t.c_cflag & CREAD) << c.name;
        EXPECT_EQ(bool(t.c_iflag & INPCK), c.inpck) << c.name;
        EXPECT_EQ(t.c_iflag & ~tcflag_t(INPCK), 0u) << c.name;   // no CR/NL mapping, no flow control
        EXPECT_EQ(t.c_oflag, 0u) << c.name;                      // raw output
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << c.name;
        // VMIN and VTIME both 0 make a read return at once with whatever is there, possibly
        // nothing; the empty read in the byte test relies on this.
        EXPECT_EQ(t.c_cc[VMIN], 0) << c.name;
        EXPECT_EQ(t.c_cc[VTIME], 0) << c.name;
        uart_close(3);
        // Clears the name for the next row, which links a new slave at the same path.
        unlink(root.path("/dev/ttyAS3").c_str());
    }
}

TEST_F(UartTest, SttyReadsTheSameLine)
{
    PtyPort pty(root, 3);
    ASSERT_FALSE(pty.slave.empty());
    ASSERT_EQ(uart_open(3, 9600, 2), 0);
    const std::string s = stty_of(pty.slave);
    if (s.empty()) GTEST_SKIP() << "stty not available";
    EXPECT_NE(s.find("speed 9600 baud"), std::string::npos) << s;
    // stty separates its words by blanks and line ends.
    std::string words = " ";
    // Turning line ends and semicolons into blanks, with one blank in front, lets each flag be
    // searched with a blank on both sides. Otherwise "cstopb" would also match inside "-cstopb".
    for (char ch : s) words += (ch == '\n' || ch == ';') ? ' ' : ch;
    for (const char* flag : {" cs8 ", " -cstopb ", " clocal ", " cread ", " -icanon ", " -echo ", " -isig ", " -opost ",
                             " inpck ", " -icrnl ", " -ixon ", " min = 0 ", " time = 0 "})
        EXPECT_NE(words.find(flag), std::string::npos) << flag << "\n" << s;
}

TEST_F(UartTest, ReopenKeepsTheDescriptorAndChangesOnlyTheLine)
{
    PtyPort pty(root, 9);
    ASSERT_FALSE(pty.slave.empty());
    ASSERT_EQ(uart_open(9, 9600, 0), 0);
    const int fd = uart_fd(9);
    ASSERT_GE(fd, 0);
    // Removing the device link shows that the second open does not open again.
    unlink(root.path("/dev/ttyAS9").c_str());
    // With the link gone, a driver that opened the path again would fail here. Success means it
    // only applied 4800 even to the descriptor it already held.
    ASSERT_EQ(uart_open(9, 4800, 1), 0);
    EXPECT_EQ(uart_fd(9), fd);
    const termios t = pty.line();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
    EXPECT_TRUE(t.c_iflag & INPCK);   // even parity now checked on input
}

TEST_F(UartTest, BytesBothWaysAndTheReadinessWait)
{
    PtyPort pty(root, 5);
    ASSERT_FALSE(pty.slave.empty());
    ASSERT_EQ(uart_open(5, 115200, 0), 0);

    uint8_t buf[64];
    EXPECT_EQ(uart_select(5), 0);                   // nothing waiting: time-out
    EXPECT_EQ(uart_read(5, buf, sizeof buf), 0);    // returns at once, empty

    // These values are the ones a cooked terminal would alter: CR and LF could be translated, and
    // a NUL would end a string-based copy.
    const uint8_t frame[] = {0x68, 0x0D, 0x0A, 0x00, 0xFF, 0x16};   // CR, LF, NUL pass untouched
    ASSERT_EQ(write(pty.master, frame, sizeof frame), ssize_t(sizeof frame));
    EXPECT_EQ(uart_select(5), 1);
    int got = 0;
    // The frame may arrive in pieces, so reads are gathered behind one another. The limit of 100
    // rounds ends the loop if bytes are lost, and the assert after it then reports the shortfall.
    for (int i = 0; i < 100 && got < int(sizeof frame); ++i) {
        uart_select(5);
        const int n = uart_read(5, buf + got, int(sizeof buf) - got);
        ASSERT_GE(n, 0);
        got += n;
    }
    ASSERT_EQ(got, int(sizeof frame));
    EXPECT_EQ(0, memcmp(buf, frame, sizeof frame));

    EXPECT_EQ(uart_write(5, frame, sizeof frame), int(sizeof frame));
    uart_putchar2(5, 0x7E);
    uart_puts(5, "ok");
    // A null string must send nothing; the nine bytes expected below are 6 from the frame, 1 from
    // the single character and 2 from "ok".
    uart_puts(5, nullptr);
    uint8_t far[16] = {};
    int n = 0;
    for (int i = 0; i < 100 && n < 9; ++i) {
        const int r = read(pty.master, far + n, sizeof far - size_t(n));
        if (r > 0) n += r;
    }
    ASSERT_EQ(n, 9);
    EXPECT_EQ(0, memcmp(far, frame, sizeof frame));
    EXPECT_EQ(far[6], 0x7E);
    EXPECT_EQ(far[7], 'o');
    EXPECT_EQ(far[8], 'k');

    uint8_t ch = 0;
    ASSERT_EQ(write(pty.master, "Z", 1), 1);
    // Waits for the byte to cross the pseudo-terminal, since the read itself does not wait.
    uart_select(5);
    EXPECT_EQ(uart_getchar2(5, &ch), 1);
    EXPECT_EQ(ch, 'Z');
    // The only waiting byte was taken above, so an empty line reads as 0.
    EXPECT_EQ(uart_getchar(5), 0);
}

TEST_F(UartTest, ClosedPortsNullBuffersAndBadNumbers)
{
    PtyPort pty(root, 4);
    ASSERT_FALSE(pty.slave.empty());
    ASSERT_EQ(uart_open(4, 9600, 0), 0);
    uint8_t b = 0;
    struct Case { const char* name; int got; int want; };
    // The calls run while this table is being built, in row order and with port 4 open; the loop
    // below only compares the stored results. A port that is not open gives -2, while a null
    // buffer, a port number out of range or a device that cannot be opened gives -1.
    const Case cases[] = {
        {"read, never opened", uart_read(7, &b, 1), -2},
        {"write, never opened", uart_write(7, &b, 1), -2},
        {"select, never opened", uart_select(7), -2},
        {"read, null buffer on an open port", uart_read(4, nullptr, 1), -1},
        {"write, null buffer on an open port", uart_write(4, nullptr, 1), -1},
        {"open port 256", uart_open(256, 9600, 0), -1},
        {"read port 256", uart_read(256, &b, 1), -1},
        {"open a missing device", uart_open(200, 9600, 0), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(uart_fd(200), -1);   // a failed open leaves the port closed
    uart_close(4);
    EXPECT_EQ(uart_fd(4), -1);
    EXPECT_EQ(uart_read(4, &b, 1), -2);
    uart_close(300);               // ignored
}

TEST_F(UartTest, OpenFailureMessageNamesTheDevice)
{
    testing::internal::CaptureStdout();
    EXPECT_LT(uart_open(42, 9600, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The message carries the plain device path, without the test root in front of it.
    EXPECT_EQ(out, "inside open /dev/ttyAS42 failed!\n");
}

TEST_F(UartTest, LineThatIsNotATerminalIsRefusedAndClosed)
{
    // A regular file opens but has no line attributes.
    mkdir(root.path("/dev").c_str(), 0755);
    ASSERT_TRUE(test_write_file(root.path("/dev/ttyAS8"), "x"));
    // The open itself succeeds here and the line set-up fails, hence -2 instead of the -1 of a
    // missing device. The descriptor check that follows shows that the opened file was not kept.
    EXPECT_EQ(uart_open(8, 9600, 0), -2);
    EXPECT_EQ(uart_fd(8), -1);
}

TEST_F(UartTest, InitOpensTheChannelPortsExceptConsoleAndPort1)
{
    std::vector<std::unique_ptr<PtyPort>> ptys;
    // Every channel port gets a working device, including the two that must stay closed, so those
    // are closed by choice and not because their device is missing.
    for (int i = 0; i < UART_CHANNEL_NUM; ++i) ptys.push_back(std::make_unique<PtyPort>(root, UART_CHANNEL[i]));
    // Must come before uart_init, which leaves the console port alone.
    uart_set_console_port(13);
    uart_init();
    for (int i = 0; i < UART_CHANNEL_NUM; ++i) {
        const int port = UART_CHANNEL[i];
        const bool want_open = port != 13 && port != 1;
        EXPECT_EQ(uart_fd(port) >= 0, want_open) << "port " << port;
        if (want_open) {
            const termios t = ptys[size_t(i)]->line();
            EXPECT_EQ(cfgetospeed(&t), speed_t(B115200)) << port;
        }
    }
    testing::internal::CaptureStdout();
    uart_exit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uart_exit");
    for (int i = 0; i < UART_CHANNEL_NUM; ++i) EXPECT_EQ(uart_fd(UART_CHANNEL[i]), -1);
    // The console port is a driver setting that outlives this test, so it is put back to -1 for
    // the tests that follow.
    uart_set_console_port(-1);
}

}  // namespace
