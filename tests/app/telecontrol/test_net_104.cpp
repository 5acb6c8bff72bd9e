// IEC 104 server threads on loopback (ephemeral ports) and the network set-up:
// a full receive queue pauses reading without losing a byte, the
// re-initialisation handshake closes and reopens, a shutdown during the
// handshake ends at once, and Net_Init's commands in their order.
#include "net_104_priv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "iec104.h"
#include "iec104_priv.h"
#include "plat_clock.h"
#include "rt_err.h"
#include "run_para.h"
#include "run_set.h"
#include "test_root.h"
#include "thread_guard.h"

namespace {

int64_t now_ms() { return plat_clock_monotonic_ns() / 1000000; }

void defaults()
{
    tRunPara.w104Port = 0;   // any free port
    tRunPara.w104K = 24;
    tRunPara.w104W = 16;
    tRunPara.w104AckTime = 30;
    tRunPara.w104TestTime = 30;
    tRunPara.b104Client = 0;
    tRunPara.sock_104_flag = 0;
    for (uint32_t& m : tRunPara.ip104Master) m = 0;
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        NET_PARA& n = tRunPara.tNetPara[i];
        n = NET_PARA{};
        n.ethid = uint8_t(i % 4);
    }
    TSET* s = pRunSet.load();
    s->bTT_104ChkAck = 1;
    s->bTT_ESAM = 0;
    s->bTT_SM2 = 0;
    s->bTT_SoeResumeComm = 0;
    s->bTT_SoeResumePower = 0;
}

bool wait_until(const std::function<bool()>& f, int ms)
{
    const int64_t end = now_ms() + ms;
    while (now_ms() < end) {
        if (f()) return true;
        ::usleep(2000);
    }
    return f();
}

int connect_to(uint32_t ip, uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    timeval tv{0, 20000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

class Net104 : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    void SetUp() override { defaults(); }
    void TearDown() override { net_104_exit(); }
    void start_servers()
    {
        ASSERT_EQ(net_104_init(), 0);
        ASSERT_TRUE(wait_until([] { return net_104_listen_port(0) != 0; }, 5000));
    }
};

TEST_F(Net104, FullReceiveQueuePausesReadingAndLosesNothing)
{
    start_servers();
    EXPECT_EQ(net_104_listen_ip(0), 0x7F000001u);
    IEC104_DEF* p = &g_t104[0];
    const int s = connect_to(0x7F000001, net_104_listen_port(0));
    ASSERT_GE(s, 0);
    ASSERT_TRUE(wait_until([&] { IEC104_App(p); return p->state == IEC104_ST_STOPPED; }, 3000));
    const uint8_t startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(s, startdt, sizeof startdt, 0), 6);
    ASSERT_TRUE(wait_until([&] { IEC104_App(p); return p->state == IEC104_ST_STARTED; }, 3000));
    // 120 frames of 255 bytes (30 KiB) at once: more than the 16 KiB queue holds.
    constexpr int N = 120;
    std::vector<uint8_t> burst;
    for (int k = 0; k < N; ++k) {
        std::vector<uint8_t> f(255, uint8_t(k));
        f[0] = 0x68;
        f[1] = 253;
        f[2] = uint8_t(k << 1);
        f[3] = uint8_t(k >> 7);
        f[4] = f[5] = 0;
        f[6] = 105;
        burst.insert(burst.end(), f.begin(), f.end());
    }
    std::thread writer([&] { ::send(s, burst.data(), burst.size(), 0); });
    JoinGuard join_writer(writer, [&] { ::shutdown(s, SHUT_RDWR); });   // a send the engine no longer reads ends
    uint8_t sink[4096];
    // The engine takes one frame per step; N(S) is checked, so one lost byte
    // would break the numbering and reset the link.
    const bool all = wait_until(
        [&] {
            IEC104_App(p);
            while (::recv(s, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            return p->RecvNum.ss == 2 * N || p->state != IEC104_ST_STARTED;
        },
        20000);
    writer.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(p->state, IEC104_ST_STARTED);
    EXPECT_EQ(p->RecvNum.ss, 2 * N);
    const std::string out = console.take();
    EXPECT_EQ(out.find("接收FIFO溢出"), std::string::npos);
    EXPECT_EQ(out.find("Reset:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Reset("), std::string::npos) << out;
    ::close(s);
}

// Every APDU of a burst leaves at once: the accepted connection sends without
// Nagle's algorithm, so a master that acknowledges only every w frames gets the
// rest of a window without waiting for its own delayed TCP acknowledgement.
TEST_F(Net104, TheAcceptedConnectionSendsEveryFrameAtOnce)
{
    start_servers();
    const int s = connect_to(0x7F000001, net_104_listen_port(0));
    ASSERT_GE(s, 0);
    ASSERT_TRUE(wait_until([] { return g_104_client[0].load() >= 0; }, 3000));
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(g_104_client[0].load(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
    ::close(s);
}

TEST_F(Net104, AMasterThatStopsReadingIsDroppedWithoutHoldingTheMainLoop)
{
    start_servers();
    IEC104_DEF* p = &g_t104[0];
    const int s = connect_to(0x7F000001, net_104_listen_port(0));
    ASSERT_GE(s, 0);
    int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const uint8_t startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(s, startdt, sizeof startdt, 0), 6);
    ASSERT_TRUE(wait_until([&] { IEC104_App(p); return p->state == IEC104_ST_STARTED; }, 3000));
    tRunPara.w104K = 0;   // no window: every frame goes out at once
    std::memset(p->arrSendBuf, 0, sizeof p->arrSendBuf);
    p->arrSendBuf[6] = 30;
    int64_t longest = 0;
    const int64_t end = now_ms() + 20000;
    while (net_104_is_connect(0) && now_ms() < end) {
        const int64_t t0 = now_ms();
        IEC104_Send_sts(p, 0, 200);
        longest = std::max(longest, now_ms() - t0);
    }
    EXPECT_FALSE(net_104_is_connect(0)) << "dropped once a frame could not go out whole";
    EXPECT_LT(longest, 1600) << "one send waits at most the send time-out";
    ::close(s);
}

// A master goes and the next one connects before the engine's next pass: what
// the engine still sends for the first master never reaches the second, which
// hears nothing until its own start of data transfer.
TEST_F(Net104, FramesForTheLastMasterNeverReachTheNextOne)
{
    start_servers();
    IEC104_DEF* p = &g_t104[0];
    const uint8_t startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    const int a = connect_to(0x7F000001, net_104_listen_port(0));
    ASSERT_GE(a, 0);
    ASSERT_EQ(::send(a, startdt, sizeof startdt, 0), 6);
    ASSERT_TRUE(wait_until([&] { IEC104_App(p); return p->state == IEC104_ST_STARTED; }, 3000));
    ::close(a);
    ASSERT_TRUE(wait_until([] { return !net_104_is_connect(0); }, 3000));
    const int b = connect_to(0x7F000001, net_104_listen_port(0));
    ASSERT_GE(b, 0);
    ASSERT_TRUE(wait_until([&] { return p->LinkCountNet.load() == 2 && net_104_is_connect(0); }, 3000));
    // The engine has not run since: it still serves the first master.
    ASSERT_EQ(p->state, IEC104_ST_STARTED);
    std::memset(p->arrSendBuf, 0, sizeof p->arrSendBuf);
    p->arrSendBuf[6] = 30;
    IEC104_Send_sts(p, 0, 12);
    const uint8_t testfr[] = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    net_104_send(0, testfr, sizeof testfr);
    uint8_t got[512];
    ::usleep(100000);
    EXPECT_LT(::recv(b, got, sizeof got, MSG_DONTWAIT), 1) << "a frame of the last master reached the next";
    // The engine takes the new master over; it answers that master's own start.
    IEC104_App(p);
    EXPECT_EQ(p->state, IEC104_ST_STOPPED);
    ASSERT_EQ(::send(b, startdt, sizeof startdt, 0), 6);
    ASSERT_TRUE(wait_until([&] { IEC104_App(p); return p->state == IEC104_ST_STARTED; }, 3000));
    ssize_t n = 0;
    ASSERT_TRUE(wait_until([&] { return (n = ::recv(b, got, sizeof got, 0)) >= 6; }, 3000));
    EXPECT_EQ(got[0], 0x68);
    EXPECT_EQ(got[2], 0x0B) << "STARTDT con first";
    ::close(b);
}

// With one master and a backlog of one, connections that never start data
// transfer must not hold the port: once another connection waits in the
// backlog, one not started within t1 of its accept is dropped and the waiting
// one taken. A started connection, or an idle one nobody waits behind, stays.
TEST_F(Net104, AConnectionNotStartedWithinT1GivesWayToAWaitingOne)
{
    tRunPara.w104AckTime = 1;   // t1, s
    start_servers();
    IEC104_DEF* p = &g_t104[0];
    const uint16_t port = net_104_listen_port(0);
    const uint8_t startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    auto gone = [](int s) {
        uint8_t b;
        const ssize_t r = ::recv(s, &b, 1, 0);
        return r == 0 || (r < 0 && errno == ECONNRESET);
    };
    // The engine runs; the master, once connected, acknowledges every I frame
    // (within t1) with an S frame.
    int master = -1;
    uint16_t vr = 0;
    std::vector<uint8_t> in, ctl;   // bytes not yet framed; first control octet of each frame
    auto engine_for = [&](int ms) {
        const int64_t end = now_ms() + ms;
        while (now_ms() < end) {
            IEC104_App(p);
            uint8_t buf[1024];
            ssize_t r;
            while (master >= 0 && (r = ::recv(master, buf, sizeof buf, MSG_DONTWAIT)) > 0) in.insert(in.end(), buf, buf + r);
            bool ack = false;
            while (in.size() >= 2 && in.size() >= size_t(in[1]) + 2) {
                ctl.push_back(in[2]);
                if ((in[2] & 1) == 0) vr = uint16_t(vr + 2), ack = true;
                in.erase(in.begin(), in.begin() + in[1] + 2);
            }
            if (ack) {
                const uint8_t sf[] = {0x68, 0x04, 0x01, 0x00, uint8_t(vr), uint8_t(vr >> 8)};
                ::send(master, sf, sizeof sf, 0);
            }
            ::usleep(20000);
        }
    };

    // Idle, nobody waiting: kept past t1.
    const int idle = connect_to(0x7F000001, port);
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(wait_until([&] { return p->LinkCountNet.load() == 1; }, 3000));
    engine_for(2000);
    EXPECT_FALSE(gone(idle));
    EXPECT_TRUE(net_104_is_connect(0));

    // Another connection waits: the idle one is dropped, the waiting one taken.
    const int next = connect_to(0x7F000001, port);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(wait_until([&] { return gone(idle); }, 3000)) << "the idle connection holds the port";
    ASSERT_TRUE(wait_until([&] { return p->LinkCountNet.load() == 2; }, 3000));
    ::close(idle);
    ASSERT_EQ(::send(next, startdt, sizeof startdt, 0), 6);
    ASSERT_TRUE(wait_until([&] { IEC104_App(p); return p->state == IEC104_ST_STARTED; }, 3000));
    master = next;
    engine_for(200);
    ASSERT_FALSE(ctl.empty());
    EXPECT_EQ(ctl[0], 0x0B) << "STARTDT con";

    // The started master is never dropped for a connection waiting behind it.
    const int waiting = connect_to(0x7F000001, port);
    ASSERT_GE(waiting, 0);
    engine_for(2500);
    EXPECT_FALSE(gone(master));
    EXPECT_EQ(p->LinkCountNet.load(), 2u);
    EXPECT_EQ(p->state, IEC104_ST_STARTED);
    ::close(waiting);
    ::close(master);
}

TEST_F(Net104, AnIdleListenerTakesAMasterWithinOneWaitAndEndsAtOnce)
{
    // The idle accept loop waits a receive time-out, then naps one step: a
    // master connecting at any moment of that cycle is taken within it, and
    // the loop comes back to its flags after every wait.
    start_servers();
    const uint16_t port = net_104_listen_port(0);
    for (int offset_ms : {0, 50, 130, 170}) {
        ::usleep(useconds_t(offset_ms) * 1000);
        const int64_t t0 = now_ms();
        const int s = connect_to(0x7F000001, port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(wait_until([] { return net_104_is_connect(0) != 0; }, 3000)) << offset_ms;
        EXPECT_LT(now_ms() - t0, 2 * (NET_104_RCV_TIMEOUT_US / 1000) + 300) << offset_ms;
        ::close(s);
        ASSERT_TRUE(wait_until([] { return net_104_is_connect(0) == 0; }, 3000)) << offset_ms;
    }
    ::usleep(250000);   // idle again, through more than one time-out
    const int64_t t0 = now_ms();
    net_104_exit();
    EXPECT_LT(now_ms() - t0, 1000);
    for (int i = 0; i < NET_104_NUM; ++i) EXPECT_FALSE(net_104_running(i)) << i;
}

TEST_F(Net104, HandshakeClosesAndReopensWhenTheSetUpReleases)
{
    start_servers();
    const uint16_t port0 = net_104_listen_port(0);
    const int s = connect_to(0x7F000001, port0);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(wait_until([] { return net_104_is_connect(0); }, 3000));
    net_104_set_sock_closing(0);
    EXPECT_EQ(g_net_reinit[0].load(), NET_REINIT_CLOSED);
    EXPECT_FALSE(net_104_is_connect(0));
    EXPECT_EQ(net_104_listen_port(0), 0) << "the listening socket is closed too";
    uint8_t b;
    EXPECT_EQ(::recv(s, &b, 1, 0), -1) << "the master's connection was reset";
    ::close(s);
    tRunPara.sock_104_flag = 1;   // a port change: the set-up releases every set
    Net_Init();
    ASSERT_TRUE(wait_until([] { return net_104_listen_port(0) != 0; }, 3000));
    EXPECT_EQ(g_net_reinit[0].load(), NET_REINIT_IDLE);
    EXPECT_NE(console.take().find("104 server[net=0] listen(ip=127.0.0.1"), std::string::npos);
}

TEST_F(Net104, ShutdownDuringTheHandshakeEndsAtOnce)
{
    start_servers();
    net_104_set_sock_closing(0);
    ASSERT_EQ(g_net_reinit[0].load(), NET_REINIT_CLOSED);
    const int64_t t0 = now_ms();
    net_104_exit();
    EXPECT_LT(now_ms() - t0, 1000);
    for (int i = 0; i < NET_104_NUM; ++i) EXPECT_FALSE(net_104_running(i)) << i;
}

TEST_F(Net104, ClosingRequestWithoutAServerThreadReturnsAtOnce)
{
    const int64_t t0 = now_ms();
    for (int i = 0; i < NET_104_NUM; ++i) net_104_set_sock_closing(i);
    EXPECT_LT(now_ms() - t0, 200);
    for (int i = 0; i < NET_104_NUM; ++i) EXPECT_EQ(g_net_reinit[i].load(), NET_REINIT_CLOSE) << i;
    EXPECT_EQ(console.take().find("104 client socket close fail"), std::string::npos);
}

TEST_F(Net104, OnlyConfiguredMastersMayConnect)
{
    tRunPara.ip104Master[2] = 0x7F000009;   // 127.0.0.9 only
    start_servers();
    const int s = connect_to(0x7F000001, net_104_listen_port(0));
    // The server closes a refused peer at once with a reset; on a loaded machine
    // the reset can reach the socket before connect() returns, which then fails.
    if (s >= 0) {
        uint8_t b;
        ASSERT_TRUE(wait_until([&] { return ::recv(s, &b, 1, 0) == 0 || errno == ECONNRESET; }, 3000));
        ::close(s);
    }
    std::string text;
    ASSERT_TRUE(wait_until([&] {
        text += console.take();
        return text.find("104 client[net=0] refused(ip=127.0.0.1)") != std::string::npos;
    }, 3000)) << text;
    EXPECT_EQ(g_t104[0].LinkCountNet.load(), 0u);
}

std::vector<std::string> commands(const TestRoot& root) { return test_read_lines(root.path("/tmp/commands.log")); }
int pos(const std::vector<std::string>& v, const std::string& line)
{
    auto it = std::find(v.begin(), v.end(), line);
    return it == v.end() ? -1 : int(it - v.begin());
}

TEST_F(Net104, NetInitAppliesTheSetsInOrder)
{
    const uint32_t gate = 0xC0A840FE;   // 192.168.64.254
    const uint32_t ips[5] = {0xC0A80164, 0xC0A80264, 0xC0A80364, 0xC0A80464, 0xC0A840F0};
    for (int i = 0; i < 5; ++i) {
        NET_PARA& n = tRunPara.tNetPara[i];
        n.ethid = uint8_t(i == 4 ? 1 : i);
        n.wIp = ips[i];
        n.wMask = 0xFFFFFF00;
        n.wGate = gate;
        n.bInit = 1;
    }
    tRunPara.tNetPara[0].wRouteNet = 0x0A000000;
    tRunPara.tNetPara[0].wRouteNetMask = 0xFF000000;
    tRunPara.tNetPara[0].wRouteGate = 0xC0A80101;
    tRunPara.tNetPara[2].wRouteNet = 0x0A0B0C0D;   // host route
    tRunPara.tNetPara[2].wRouteGate = 0xC0A80301;
    Net_Init();
    auto c = commands(root);
    const int mac0 = pos(c, "ifconfig eth0 hw ether 5A:51:C0:A8:01:64");
    const int alias = pos(c, "ifconfig eth1:2 192.168.64.240");
    const int down0 = pos(c, "/sbin/ifconfig eth0 down");
    const int up0 = pos(c, "/sbin/ifconfig eth0 up");
    const int route0 = pos(c, "/sbin/route add -net 10.0.0.0 netmask 255.0.0.0 gw 192.168.1.1");
    const int route2 = pos(c, "/sbin/route add -host 10.11.12.13 gw 192.168.3.1");
    const int delgw = pos(c, "/sbin/route del default");
    const int addgw = pos(c, "/sbin/route add default gw 192.168.64.254");
    for (int v : {mac0, alias, down0, up0, route0, route2, delgw, addgw}) EXPECT_GE(v, 0);
    EXPECT_LT(mac0, down0);
    EXPECT_LT(alias, down0);
    EXPECT_LT(down0, up0);
    EXPECT_LT(up0, route0) << "routes after the bounce, which would flush them";
    EXPECT_LT(route0, route2);
    EXPECT_LT(route2, delgw);
    EXPECT_LT(delgw, addgw);
    EXPECT_EQ(pos(c, "ifconfig eth1:2 hw ether 5A:51:C0:A8:40:F0"), -1) << "an alias gets no MAC";
    EXPECT_EQ(tRunPara.tNetPara[4].index, 2);
    EXPECT_EQ(tRunPara.tNetPara[4].old_index, 2);
    EXPECT_EQ(tRunPara.tNetPara[1].index, 0);
    for (const NET_PARA& n : tRunPara.tNetPara) EXPECT_EQ(n.bInit, 0);

    // A second set-up after an unrelated change applies nothing: no bounce, no routes.
    const size_t before = c.size();
    Net_Init();
    c = commands(root);
    for (size_t i = before; i < c.size(); ++i) {
        EXPECT_NE(c[i], "/sbin/ifconfig eth0 down") << i;
        EXPECT_EQ(c[i].find("route"), std::string::npos) << c[i];
    }
    // Moving set 4 to eth2 takes its old alias down first.
    tRunPara.tNetPara[4].ethid = 2;
    tRunPara.tNetPara[4].bInit = 1;
    Net_Init();
    c = commands(root);
    const int old_alias = pos(c, "/sbin/ifconfig eth1:2 down");
    const int new_alias = pos(c, "ifconfig eth2:2 192.168.64.240");
    EXPECT_GE(old_alias, 0);
    EXPECT_LT(old_alias, new_alias);
}

TEST_F(Net104, KZeroWithEventResumptionIsASettingsError)
{
    tRunPara.w104K = 0;
    pRunSet.load()->bTT_SoeResumeComm = 1;
    rt_err_clr(NET_104_ERR_K_ZERO, 0);
    Net_Init();
    EXPECT_EQ(rt_err_test(NET_104_ERR_K_ZERO), 1);
    EXPECT_NE(console.take().find("定值参数错误：SOE通讯续传、SOE上电续传时参数104 K值不能为0."), std::string::npos);
    rt_err_clr(NET_104_ERR_K_ZERO, 0);
}

}  // namespace
