// test_canbus.cpp — the test bus: virtual CAN in a private namespace, or a socket pair.
#include "test_canbus.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <map>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives each TestCanBus two non-blocking descriptors that carry whole can_frame messages, and
// encodes and decodes long frames for the peer end. The constructor tries vcan0 in a private
// network namespace, set up once per process with ip commands, and falls back to a socket pair if
// that fails. peer_send_long splits a long frame into parts of up to 8 bytes whose identifiers
// come from test_can_id, and join reverses this on frames such as peer_drain returns.
extern char** environ;

namespace {

int run(const std::vector<const char*>& argv)
{
    std::vector<char*> a;
    for (auto* s : argv) a.push_back(const_cast<char*>(s));
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int open_vcan()
{
    int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
    if (fd < 0) return -1;
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    // The index is looked up in the thread's current network namespace, so this must run after
    // vcan_ready.
    addr.can_ifindex = static_cast<int>(if_nametoindex("vcan0"));
    if (addr.can_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Once per process: a network namespace of its own with vcan0 up, or false.
bool vcan_ready()
{
    static int state = -1;
    if (state < 0) {
        state = 0;
        // The namespace comes first, so the link is created there and not on the host; state is
        // already 0, so a failure is not retried.
        if (unshare(CLONE_NEWNET) == 0 && run({"ip", "link", "add", "dev", "vcan0", "type", "vcan"}) == 0 &&
            run({"ip", "link", "set", "vcan0", "up"}) == 0)
            state = 1;
    }
    return state == 1;
}

}  // namespace

uint32_t test_can_id(int type, int dst, int src, int seg, int seq)
{
    // Type 1, destination 2, source 3, segment 3 and sequence 5 give 0x123C5.
    return (uint32_t(type) << 16) | (uint32_t(dst) << 12) | (uint32_t(src) << 8) | (uint32_t(seg) << 6) |
           uint32_t(seq & 63);
}

TestCanBus::TestCanBus()
{
    if (vcan_ready()) {
        board_ = open_vcan();
        peer_ = open_vcan();
        if (board_ >= 0 && peer_ >= 0) kind_ = "vcan";
    }
    if (kind_.empty()) {
        if (board_ >= 0) close(board_);
        if (peer_ >= 0) close(peer_);
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, so one recv returns one frame as on a CAN
        // socket.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) == 0) {
            board_ = sv[0];
            peer_ = sv[1];
            kind_ = "socketpair";
        }
    }
    std::printf("[test bus: %s]\n", kind_.c_str());
}

TestCanBus::~TestCanBus()
{
    if (board_ >= 0) close(board_);
    if (peer_ >= 0) close(peer_);
}

bool TestCanBus::peer_send(uint32_t id, const std::vector<uint8_t>& data, bool extended)
{
    can_frame cf{};
    cf.can_id = extended ? (id | CAN_EFF_FLAG) : (id & CAN_SFF_MASK);
    cf.len = static_cast<uint8_t>(data.size());
    std::memcpy(cf.data, data.data(), data.size() < 8 ? data.size() : 8);
    return peer_send_raw(&cf, sizeof cf);
}

bool TestCanBus::peer_send_raw(const void* bytes, size_t n)
{
    return send(peer_, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

std::vector<TestCanFrame> TestCanBus::peer_drain()
{
    std::vector<TestCanFrame> out;
    can_frame cf;
    while (recv(peer_, &cf, sizeof cf, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof cf)) {
        TestCanFrame f{cf.can_id & CAN_EFF_MASK, {}};
        if (!(cf.can_id & CAN_EFF_FLAG)) f.id |= 0x80000000u;   // marks a standard frame
        f.data.assign(cf.data, cf.data + (cf.len <= 8 ? cf.len : 8));
        out.push_back(f);
    }
    return out;
}

bool TestCanBus::peer_send_long(const TestLongFrame& f, int seq)
{
    size_t n = f.data.size();
    size_t parts = n == 0 ? 1 : (n + 7) / 8;
    for (size_t k = 0; k < parts; ++k) {
        // Segment 0 is a single part, 3 the first, 2 a middle one and 1 the last: 20 bytes go out
        // as 8, 8 and 4 with segments 3, 2 and 1.
        int seg = parts == 1 ? 0 : k == 0 ? 3 : k == parts - 1 ? 1 : 2;
        size_t len = n - 8 * k < 8 ? n - 8 * k : 8;
        std::vector<uint8_t> d(f.data.begin() + 8 * k, f.data.begin() + 8 * k + len);
        if (!peer_send(test_can_id(f.type, f.dst, f.src, seg, seq), d)) return false;
    }
    return true;
}

std::vector<TestLongFrame> TestCanBus::join(const std::vector<TestCanFrame>& frames)
{
    std::vector<TestLongFrame> out;
    std::map<uint32_t, TestLongFrame> open;   // by type, destination, source, sequence
    for (const auto& f : frames) {
        int seg = (f.id >> 6) & 3;
        // The mask drops the segment bits 6 and 7, so all parts of one long frame share a key:
        // 0x123C5 gives 0x12305.
        uint32_t key = f.id & 0x00FFFF3F;
        TestLongFrame& cur = open[key];
        // A first or single part restarts the entry, which discards an unfinished frame with the
        // same key.
        if (seg == 0 || seg == 3) cur = TestLongFrame{int(f.id >> 16) & 0xFF, int(f.id >> 12) & 15, int(f.id >> 8) & 15, {}};
        cur.data.insert(cur.data.end(), f.data.begin(), f.data.end());
        // Frames come out in the order they complete; one whose last part never arrives is not
        // returned.
        if (seg == 0 || seg == 1) {
            out.push_back(cur);
            open.erase(key);
        }
    }
    return out;
}
