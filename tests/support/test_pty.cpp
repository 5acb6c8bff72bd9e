// test_pty.cpp — pseudo-terminal stand-in for a serial device (see header).
#include "test_pty.h"

#include "test_root.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Monotonic, so setting the machine's clock during a wait neither shortens nor lengthens it.
int64_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

TestPty::TestPty(const TestRoot& root, int port) : TestPty(root, "/dev/ttyAS" + std::to_string(port)) {}

TestPty::TestPty(const TestRoot& root, const std::string& fixed)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // An early return leaves linked_ false, which is what ok() reports; the destructor still
    // closes a master that was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    // Raw far side: what the terminal writes arrives byte for byte.
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    const std::string link = root.path(fixed);
    const std::string dir = link.substr(0, link.rfind('/'));
    // The result is ignored since the directory may exist already. Only the last level is made: if
    // its parent is missing, symlink fails and ok() is false.
    mkdir(dir.c_str(), 0755);
    linked_ = symlink(ptsname(master_), link.c_str()) == 0;
}

TestPty::~TestPty()
{
    if (master_ >= 0) close(master_);
}

std::string TestPty::read(size_t want, int ms, int quiet_ms)
{
    std::string out;
    const int64_t end = now_ms() + ms;
    for (;;) {
        const bool have = out.size() >= want;
        // Until `want` bytes are in, the deadline `end` limits the wait. After that each arrival
        // starts a new short wait, so a steady stream can run past `ms`.
        const int wait = have ? quiet_ms : int(end - now_ms());
        if (wait <= 0) break;
        pollfd pf{master_, POLLIN, 0};
        if (poll(&pf, 1, wait > 20 ? 20 : wait) == 1 && (pf.revents & POLLIN)) {
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, size_t(n));
                continue;
            }
        }
        if (have) break;
    }
    return out;
}

// No string reaches size_t(-1) bytes, so read() never counts itself satisfied and collects until
// the deadline.
std::string TestPty::read_for(int ms) { return read(size_t(-1), ms); }

bool TestPty::write(const std::string& bytes)
{
    return ::write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

std::string hex_bytes(const std::string& s)
{
    std::string out;
    char b[4];
    // Unsigned, because a negative char would be widened and 0xff printed as ffffffff, too long
    // for b.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

std::string bytes_of(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b) s.push_back(char(v));
    return s;
}
