// Interface helpers: commands recorded exactly, queries on loopback and on a
// missing interface, the socket-to-interface lookup, MAC text and link decision.
#include "rt_socket_priv.h"
#include "console_capture.h"
#include "test_root.h"
#include "thread_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <cerrno>
#include <ctime>
#include <thread>

namespace {

class NetIf : public ::testing::Test {
protected:
    void SetUp() override { rt_if_standin_reset(); }
    void TearDown() override { rt_if_standin_reset(); }
    std::vector<std::string> commands() const { return test_read_lines(root.path("/tmp/commands.log")); }
    // The test framework builds a new fixture for each test, and with it a new root. The tests
    // rely on that, as they compare the log from its very beginning.
    TestRoot root;
};

TEST_F(NetIf, ChangesAreRecordedAsTheirCommands)
{
    const uint8_t ip[4] = {192, 168, 1, 100}, mask[4] = {255, 255, 255, 0}, zero[4] = {0, 0, 0, 0};
    const uint8_t gw[4] = {192, 168, 1, 1}, mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(rt_if_up(1), 0);
    EXPECT_EQ(rt_if_down(0), 0);
    rt_if_down2(1, 2);
    // One call gives three commands in a fixed order: hardware address, IP address, netmask.
    EXPECT_EQ(net_if_set(1, mac, ip, mask), 0);
    // A null mask leaves out the netmask command. An alias number is appended as eth0:1, and no
    // hardware address command is issued for it although a MAC is passed.
    EXPECT_EQ(net_if_set2(0, 1, mac, ip, nullptr), 0);
    EXPECT_EQ(net_if_set2(0, 10, mac, ip, mask), 0);   // 10 does nothing
    // The old default route is deleted before the new one is added, hence two log lines.
    EXPECT_EQ(net_gateway_set(gw), 0);
    EXPECT_EQ(net_route_set(ip, mask, gw), 0);
    // An all-zero mask selects a host route instead of a network route. An all-zero destination or
    // gateway, as in the next two calls, succeeds without running anything.
    EXPECT_EQ(net_route_set(ip, zero, gw), 0);
    EXPECT_EQ(net_route_set(zero, mask, gw), 0);       // nothing
    EXPECT_EQ(net_route_set(ip, mask, zero), 0);       // nothing
    EXPECT_EQ(rt_route_add(2, 0x0A000000u, 0xC0A80101u), 0);
    EXPECT_EQ(rt_route_del(2, 0x0A000000u, 0xC0A80101u), 0);
    EXPECT_EQ(set_gw_param_fun("10.0.0.0", "192.168.1.1"), 0);
    const std::vector<std::string> want = {
        "/sbin/ifconfig eth1 up",
        "/sbin/ifconfig eth0 down",
        "/sbin/ifconfig eth1:2 down",
        "ifconfig eth1 hw ether 00:1A:2B:3C:4D:5E",
        "ifconfig eth1 192.168.1.100",
        "ifconfig eth1 netmask 255.255.255.0",
        "ifconfig eth0:1 192.168.1.100",
        "/sbin/route del default",
        "/sbin/route add default gw 192.168.1.1",
        "/sbin/route add -net 192.168.1.100 netmask 255.255.255.0 gw 192.168.1.1",
        "/sbin/route add -host 192.168.1.100 gw 192.168.1.1",
        "/sbin/route add -net 10.0.0.0 netmask 0.0.0.0 gw 192.168.1.1 dev eth2",
        "/sbin/route del -net 10.0.0.0 netmask 0.0.0.0 gw 192.168.1.1 dev eth2",
        "route add 10.0.0.0 gw 192.168.1.1",
    };
    // Comparing the full list checks the order as well, and shows that the calls marked as doing
    // nothing logged nothing.
    EXPECT_EQ(commands(), want);
}

TEST_F(NetIf, RefusedArgumentsRunNothing)
{
    const uint8_t ip[4] = {1, 2, 3, 4};
    struct Case { const char* name; int got; int want; };
    // The calls run while this table is being built, so the log check after the loop covers all of
    // them. Alias 11 is refused, whereas 10 is accepted and ignored.
    const Case cases[] = {
        {"net_if_set eth10", net_if_set(10, nullptr, ip, nullptr), -1},
        {"net_if_set negative", net_if_set(-1, nullptr, ip, nullptr), -1},
        {"net_if_set2 alias 11", net_if_set2(0, 11, nullptr, ip, nullptr), -1},
        {"gateway null", net_gateway_set(nullptr), -1},
        {"route null", net_route_set(ip, nullptr, ip), -1},
        {"rt_if_ip_set eth10", rt_if_ip_set(10, ip), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_TRUE(commands().empty());
}

TEST_F(NetIf, QueriesOffTheBoardReportLoopbackAddresses)
{
    for (int n = 0; n < RT_IF_NUM; ++n) {
        uint32_t ip = 0, mask = 0;
        // Starts out non-zero, so the zeros expected below must have been written by the query.
        uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
        EXPECT_EQ(rt_if_ip_get(n, &ip), 0);
        EXPECT_EQ(ip, 0x7F000001u + static_cast<uint32_t>(n)) << n;
        EXPECT_EQ(rt_if_mask_get(n, &mask), 0);   // the host's loopback interface
        EXPECT_EQ(mask, 0xFF000000u);
        EXPECT_EQ(net_if_get(n, mac, &ip, &mask), 0);
        EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(6, 0));
    }
    // A test may name the address itself, or ask the host interface for it.
    uint32_t ip = 0;
    rt_if_standin_set(3, "lo", 0x7F000063u);
    EXPECT_EQ(rt_if_ip_get(3, &ip), 0);
    EXPECT_EQ(ip, 0x7F000063u);
    // An address of 0 means that none is given, so the query goes to the named host interface and
    // returns 127.0.0.1.
    rt_if_standin_set(3, "lo", 0);
    EXPECT_EQ(rt_if_ip_get(3, &ip), 0);
    EXPECT_EQ(ip, 0x7F000001u);
    uint32_t dummy = 0;
    EXPECT_EQ(rt_if_ip_get(5, &dummy), -1);
    EXPECT_EQ(rt_if_ip_get(-1, &dummy), -1);
    EXPECT_EQ(rt_if_ip_get(0, nullptr), -1);
    EXPECT_EQ(rt_if_mac_get(0, nullptr), -1);
}

TEST_F(NetIf, MissingInterfaceGivesFailureResults)
{
    rt_if_standin_set(2, "plwnosuch0", 0);
    uint32_t ip = 0, mask = 0;
    uint8_t mac[6];
    EXPECT_EQ(rt_if_ip_get(2, &ip), -1);
    EXPECT_EQ(rt_if_mask_get(2, &mask), -1);
    EXPECT_EQ(rt_if_mac_get(2, mac), -1);
    EXPECT_EQ(rt_if_ip_get2(2, 1, &ip), -1);
    // The code tells which query failed first: -1 for the MAC, -2 for the address, -3 for the
    // mask. A null pointer skips its query, which is how the next two calls get to the later
    // codes.
    EXPECT_EQ(net_if_get(2, mac, &ip, &mask), -1);
    EXPECT_EQ(net_if_get(2, nullptr, &ip, &mask), -2);
    EXPECT_EQ(net_if_get(2, nullptr, nullptr, &mask), -3);
    EXPECT_EQ(rt_get_net_linkstatus(-1), -1);
    EXPECT_EQ(rt_get_net_linkstatus(RT_IF_NUM), -1);
}

// Off the board the stand-in has no PHY to ask: its link is up, and the
// connection threads that ask twice a second print nothing about it.
TEST_F(NetIf, OffTheBoardTheLinkIsUpWithoutAskingThePhy)
{
    ConsoleCapture console;
    rt_if_standin_set(2, "plwnosuch0", 0);
    // Interface 2 is included on purpose: its host interface does not exist, yet the link still
    // counts as up.
    for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(rt_get_net_linkstatus(i), 0) << i;
    const std::string out = console.take();
    EXPECT_EQ(out.find("SIOCGMII"), std::string::npos) << out;
}

TEST(NetLink, DecisionOnThePhyStatusBits)
{
    struct Case { uint16_t bmsr; int want; };
    // The link is good (0) only when bit 0x0004 is set and both 0x0002 and 0x0010 are clear. So
    // 0x0014 gives 1 although 0x0004 is set.
    const Case cases[] = {
        {0x0004, 0}, {0x786D & ~0x0012, 0},   // link only (other bits do not matter)
        {0x0000, 1}, {0x0006, 1}, {0x0014, 1}, {0x0016, 1}, {0x0002, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(rt_net_link_from_bmsr(c.bmsr), c.want) << std::hex << c.bmsr;
}

// Opens a listener on a port picked by the kernel, so tests do not collide over a fixed number.
// The address is passed in host byte order, and the port is handed back in host order too.
int listen_on(uint32_t addr, uint16_t* port)
{
    int s = rt_socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    if (rt_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || rt_listen(s, 1) != 0) return -1;
    socklen_t len = sizeof a;
    // The port in a was 0 for the bind; the number really assigned is known only after asking the
    // socket.
    rt_getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

TEST_F(NetIf, AcceptedConnectionIsTracedToItsInterface)
{
    struct Case { uint32_t addr; int want; };
    const Case cases[] = {{0x7F000002u, 1}, {0x7F000001u, 0}, {0x7F000004u, 3}, {0x7F000005u, -1}, {0x7F000063u, -1}};
    for (const auto& c : cases) {
        uint16_t port = 0;
        int ls = listen_on(c.addr, &port);
        ASSERT_GE(ls, 0);
        int cs = rt_socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(c.addr);
        a.sin_port = htons(port);
        ASSERT_EQ(rt_connect(cs, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Connecting first and accepting afterwards works in one thread, because the kernel
        // completes the connection in the listen queue.
        int as = rt_accept(ls, nullptr, nullptr);
        ASSERT_GT(as, 0);
        EXPECT_EQ(rt_get_netcard_id_from_socket(as), c.want) << std::hex << c.addr;
        // A closed peer gives an error result, not SIGPIPE.
        rt_socket_close(cs);
        char b = 'x';
        // The first send after the peer has closed can still succeed, since the reset comes back
        // only in answer to it. A few sends give it time before the one that must fail.
        for (int i = 0; i < 3; ++i) rt_send(as, &b, 1, 0);
        EXPECT_LT(rt_send(as, &b, 1, 0), 0);
        rt_socket_close(as);
        rt_socket_close(ls);
    }
    EXPECT_EQ(rt_get_netcard_id_from_socket(-1), -1);
    EXPECT_EQ(rt_socket_close(0), 0);   // descriptor 0 is never closed
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

// A listening loopback socket whose accept waits at most `ms`.
int timed_listener(int ms, uint16_t* port)
{
    int ls = listen_on(0x7F000001u, port);
    // Splits the milliseconds into seconds and microseconds: 300 becomes 0 s and 300000 us, 2000
    // becomes 2 s and 0 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(ls, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return ls;
}

int connect_to(uint16_t port)
{
    int cs = rt_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001u);
    a.sin_port = htons(port);
    // On failure the socket is closed before -1 is returned, so a caller has nothing to release.
    return rt_connect(cs, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? cs : (rt_socket_close(cs), -1);
}

long now_ms()
{
    // The monotonic clock is not moved by changes to the wall clock, so differences are true
    // waiting times.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long ms_since(long t0) { return now_ms() - t0; }

// Does nothing, but has to be installed: the default action of SIGUSR1 would end the process, and
// an ignored signal would not interrupt the wait.
void on_usr1(int) {}

TEST(RtAccept, ReturnsAfterItsReceiveTimeOutWhenNoConnectionCame)
{
    uint16_t port = 0;
    int ls = timed_listener(300, &port);
    ASSERT_GE(ls, 0);
    for (int i = 0; i < 3; ++i) {   // every call waits its time-out again
        const auto t0 = now_ms();
        errno = 0;
        EXPECT_EQ(rt_accept(ls, nullptr, nullptr), -1);
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
        const long ms = ms_since(t0);
        // Leaves 10 ms for timer rounding below the 300 ms. The upper limit is wide so that a
        // loaded machine does not fail the test.
        EXPECT_GE(ms, 290);
        EXPECT_LT(ms, 3000);
    }
    rt_socket_close(ls);
}

TEST(RtAccept, AConnectionArrivingMidWaitIsAcceptedAtOnce)
{
    uint16_t port = 0;
    int ls = timed_listener(2000, &port);
    ASSERT_GE(ls, 0);
    int cs = -1;
    const auto t0 = now_ms();
    std::thread peer([&] {
        ::usleep(100000);
        cs = connect_to(port);
    });
    JoinGuard join_peer(peer);
    sockaddr_in a{};
    socklen_t al = sizeof a;
    const int as = rt_accept(ls, reinterpret_cast<sockaddr*>(&a), &al);
    const long ms = ms_since(t0);
    // The peer thread writes cs, so it may be read only after this join.
    peer.join();
    ASSERT_GE(as, 0);
    ASSERT_GE(cs, 0);
    // The clock started before the thread was created, so its 100 ms pause is part of the measured
    // time, less a small tolerance.
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1500);   // long before the 2 s time-out
    sockaddr_in local{};
    socklen_t ll = sizeof local;
    getsockname(cs, reinterpret_cast<sockaddr*>(&local), &ll);
    EXPECT_EQ(al, socklen_t(sizeof a));
    EXPECT_EQ(a.sin_port, local.sin_port);   // the peer's address is filled in
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
    // The accepted connection inherits the time-out: a read with nothing sent waits it.
    timeval tv{};
    socklen_t tl = sizeof tv;
    getsockopt(as, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl);
    EXPECT_EQ(tv.tv_sec, 2);
    // A connection already waiting is taken without any wait.
    int cs2 = connect_to(port);
    ASSERT_GE(cs2, 0);
    const auto t1 = now_ms();
    const int as2 = rt_accept(ls, nullptr, nullptr);
    EXPECT_GE(as2, 0);
    EXPECT_LT(ms_since(t1), 1500);
    for (int fd : {as, cs, as2, cs2, ls}) rt_socket_close(fd);
}

TEST(RtAccept, ASignalEndsTheWaitWithEintr)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = on_usr1;
    sa.sa_flags = SA_RESTART;   // a timed socket wait is never restarted
    sigaction(SIGUSR1, &sa, &old);
    uint16_t port = 0;
    int ls = timed_listener(3000, &port);
    ASSERT_GE(ls, 0);
    // Taken here, in the thread that is going to wait, so the signal is aimed at it. A signal sent
    // to the whole process could be delivered to the helper thread instead.
    const pthread_t self = pthread_self();
    std::thread kicker([self] {
        ::usleep(100000);
        pthread_kill(self, SIGUSR1);
    });
    JoinGuard join_kicker(kicker);
    const auto t0 = now_ms();
    errno = 0;
    const int r = rt_accept(ls, nullptr, nullptr);
    // Saved at once, because the calls that follow may change errno.
    const int err = errno;
    const long ms = ms_since(t0);
    kicker.join();
    // The old handler returns only after the helper has finished. A signal arriving later would
    // meet the old action, which by default ends the process.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_LT(ms, 2500);
    rt_socket_close(ls);
}

TEST(RtAccept, ErrorsAreAcceptsOwn)
{
    // A non-blocking listener with nothing waiting: at once, EAGAIN.
    uint16_t port = 0;
    int ls = timed_listener(2000, &port);
    ASSERT_GE(ls, 0);
    ::fcntl(ls, F_SETFL, ::fcntl(ls, F_GETFL) | O_NONBLOCK);
    auto t0 = now_ms();
    errno = 0;
    EXPECT_EQ(rt_accept(ls, nullptr, nullptr), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    // The listener also has a 2 s time-out, so returning well before it shows that non-blocking
    // mode takes precedence.
    EXPECT_LT(ms_since(t0), 1500);
    rt_socket_close(ls);
    // A socket with a time-out that does not listen: EINVAL, without waiting.
    int s = rt_socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    t0 = now_ms();
    errno = 0;
    EXPECT_EQ(rt_accept(s, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(ms_since(t0), 1500);
    rt_socket_close(s);
    // Not a socket, and no descriptor at all.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    errno = 0;
    EXPECT_EQ(rt_accept(p[0], nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    ::close(p[0]);
    ::close(p[1]);
    errno = 0;
    EXPECT_EQ(rt_accept(-1, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(MacText, ParsesSixPairsSeparatedByDashes)
{
    struct Case { const char* text; int want; std::vector<uint8_t> bytes; };
    // Each code has one cause: -1 for a null pointer or a length other than 17, -2 for a wrong
    // separator, -3 for a bad first digit of a pair (gB), -4 for a bad second digit (3z).
    const Case cases[] = {
        {"00-1a-2B-3c-4D-5e", 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"FF-ff-00-01-a9-9A", 0, {0xFF, 0xFF, 0x00, 0x01, 0xA9, 0x9A}},
        {"00:1a:2B:3c:4D:5e", -2, {}},
        {"00-1a-2B-3c-4D-5", -1, {}},
        {"00-1a-2B-3c-4D-5e0", -1, {}},
        {"", -1, {}},
        {"00-1a-gB-3c-4D-5e", -3, {}},
        {"00-1a-2B-3z-4D-5e", -4, {}},
    };
    for (const auto& c : cases) {
        uint8_t mac[6] = {};
        EXPECT_EQ(rt_if_sz2mac(c.text, mac), c.want) << c.text;
        // The bytes are compared only after success; what a failed parse leaves in the array is
        // not fixed here.
        if (c.want == 0) {
            EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), c.bytes) << c.text;
        }
    }
    uint8_t mac[6];
    EXPECT_EQ(rt_if_sz2mac(nullptr, mac), -1);
    EXPECT_EQ(c2n('f'), 15);
    EXPECT_EQ(c2n('G'), -1);
}

}  // namespace
