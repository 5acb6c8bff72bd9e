// plat_esam.cpp — the security chip's line primitives over a local socket (see header).
#include "plat_esam_priv.h"

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "plat_clock.h"
#include "plat_path_priv.h"

namespace {
std::mutex s_lock;
int s_fd = -1;          // connected socket, -1 none
bool s_test_fd = false; // s_fd was given by a test (never closed here)
// Reads sent on s_fd whose one-byte reply has not come yet. A reply that comes
// after its read has given up belongs to that read: it is dropped when it
// arrives, so it is never taken as the answer of a later read (or command).
int s_owed = 0;

// A read that the chip does not answer within this time gives 0.
constexpr int RECV_WAIT_MS = 500;

int64_t mono_ms() { return plat_clock_monotonic_ns() / 1000000; }

uint64_t fnv1a(const char* s)
{
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s) {
        h ^= uint8_t(*s);
        h *= 1099511628211ull;
    }
    return h;
}

void drop_locked()
{
    if (s_fd >= 0 && !s_test_fd) ::close(s_fd);
    if (!s_test_fd) s_fd = -1;
    s_owed = 0;
}

std::atomic<PLAT_ESAM_CHIP> s_chip{nullptr};

bool connect_locked()
{
    if (s_fd >= 0) return true;
    if (s_test_fd) return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    const socklen_t len = plat_esam_addr("", &a);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        ::close(fd);
        return false;
    }
    s_fd = fd;
    s_owed = 0;
    return true;
}

bool send_locked(const uint8_t* p, size_t n)
{
    if (s_fd < 0) return false;
    if (::send(s_fd, p, n, MSG_NOSIGNAL) != ssize_t(n)) {
        drop_locked();
        return false;
    }
    return true;
}
}   // namespace

socklen_t plat_esam_addr(const char* root, sockaddr_un* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const std::string r = (root && root[0]) ? std::string(root) : std::string(plat_root());
    const std::string path = r + "/dev/esam";
    if (path.size() < sizeof addr->sun_path) {
        std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
        return socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    char name[64];
    const int n = std::snprintf(name, sizeof name, "plenwick-esam-%016llx",
                                static_cast<unsigned long long>(fnv1a(r.c_str())));
    addr->sun_path[0] = '\0';
    std::memcpy(addr->sun_path + 1, name, size_t(n));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
}

void plat_esam_cs(int level)
{
    std::lock_guard<std::mutex> g(s_lock);
    if (const PLAT_ESAM_CHIP chip = s_chip.load()) {
        chip(PLAT_ESAM_OP_CS, uint8_t(level ? 1 : 0));
        return;
    }
    // A select (re)connects, so a chip process started after the terminal is found.
    // A command that starts while a read of an earlier one is still unanswered
    // starts on a new connection: the chip begins it afresh, whatever became of
    // the reply it owes (never sent, or still to come).
    if (level == 0 && s_owed > 0 && !s_test_fd) drop_locked();
    if (level == 0 && !connect_locked()) return;
    const uint8_t pkt[2] = {PLAT_ESAM_OP_CS, uint8_t(level ? 1 : 0)};
    send_locked(pkt, sizeof pkt);
}

void plat_esam_send(uint8_t byte)
{
    std::lock_guard<std::mutex> g(s_lock);
    if (const PLAT_ESAM_CHIP chip = s_chip.load()) {
        chip(PLAT_ESAM_OP_SEND, byte);
        return;
    }
    const uint8_t pkt[2] = {PLAT_ESAM_OP_SEND, byte};
    send_locked(pkt, sizeof pkt);
}

uint8_t plat_esam_recv()
{
    std::lock_guard<std::mutex> g(s_lock);
    if (const PLAT_ESAM_CHIP chip = s_chip.load()) return chip(PLAT_ESAM_OP_RECV, 0);
    const uint8_t op = PLAT_ESAM_OP_RECV;
    if (!send_locked(&op, 1)) return 0;
    ++s_owed;
    const int64_t deadline = mono_ms() + RECV_WAIT_MS;
    for (;;) {
        const int64_t left = deadline - mono_ms();
        pollfd pfd{s_fd, POLLIN, 0};
        const int pr = ::poll(&pfd, 1, left > 0 ? int(left) : 0);
        if (pr == 0) return 0;   // not answered in time; its reply is dropped when it comes
        if (pr < 0) {
            if (errno == EINTR) continue;
            drop_locked();
            return 0;
        }
        uint8_t b = 0;
        const ssize_t n = ::recv(s_fd, &b, 1, MSG_DONTWAIT);
        if (n == 1) {
            if (--s_owed == 0) return b;
            continue;   // the late reply of a read that gave up
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        drop_locked();   // the chip left (0) or the socket failed
        return 0;
    }
}

void plat_esam_use_chip(PLAT_ESAM_CHIP chip) { s_chip.store(chip); }

void plat_esam_use_fd(int fd)
{
    std::lock_guard<std::mutex> g(s_lock);
    drop_locked();
    s_test_fd = fd >= 0;
    s_fd = fd;
    s_owed = 0;
}
