// Maintenance and debug ports on loopback: one client at a time, replies on
// the client's connection, the session end of a non-permanent port, an
// impatient tool beside bus frames; the debug monitor's lines, channel
// selection, menu and the commands a 6008 login guards.
#include "net_maintain_priv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adc.h"
#include "app_main.h"
#include "console_capture.h"
#include "e2prom.h"
#include "hmi_bus.h"
#include "iec101.h"
#include "iec_comm.h"
#include "lnk.h"
#include "maintain_priv.h"
#include "net_inet_priv.h"
#include "plat_thread.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "run_para.h"
#include "maintain_fixture.h"
#include "secret_fixture.h"
#include "soe.h"
#include "test_root.h"
#include "ustimer.h"
#include "watchdog.h"
#include "thread_guard.h"

namespace {

using maintain_fixture::Bytes;
using maintain_fixture::exit_hook;
using maintain_fixture::frame;
using maintain_fixture::g_exit_status;
using maintain_fixture::sum;

// Command 24 with a name of our own: the reply echoes it (an unknown name).
Bytes named(const std::string& n)
{
    Bytes r{0x8A, 24};
    r.insert(r.end(), n.begin(), n.end());
    r.resize(22, 0);
    return r;
}

int connect_to(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Reads one whole reply frame (68 L L 68 ... CS 16) within `ms`; empty on time-out or close.
Bytes read_frame(int s, int ms = 3000)
{
    Bytes f;
    while (true) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        uint8_t c;
        if (::recv(s, &c, 1, 0) != 1) return {};
        f.push_back(c);
        if (f.size() >= 4 && f.size() == size_t(f[1]) + 6) return f;
    }
}

bool wait_for(const std::function<bool()>& cond, int ms = 3000)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (cond()) return true;
        plat_sleep_us(10000);
    }
    return cond();
}

class NetMaintain : public maintain_fixture::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        g_net_maintain_listen_port.store(0);
        g_net_debug_listen_port.store(0);
    }
    void TearDown() override
    {
        net_maintain_exit();
        Fixture::TearDown();
        g_mt_zombie_flag.store(0);
    }
    int listen_port()
    {
        EXPECT_TRUE(wait_for([] { return g_net_maintain_listen_port.load() != 0; }));
        return g_net_maintain_listen_port.load();
    }
};

TEST_F(NetMaintain, OneClientAtATimeAndTheSessionEndClosesThePorts)
{
    net_maintain_init();
    const int port = listen_port();
    const int a = connect_to(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(wait_for([] { return g_maintain_client.load() >= 0; }));
    EXPECT_NE(console.take().find("maintain client connect(ip=127.0.0.1)!\r\n"), std::string::npos);
    // The listening socket is gone while the client is served.
    const int b = connect_to(port);
    EXPECT_LT(b, 0) << "a second client is refused";
    if (b >= 0) ::close(b);

    // A request is answered on the connection.
    const Bytes req = frame({0x8A, 16});
    ASSERT_EQ(::send(a, req.data(), req.size(), 0), ssize_t(req.size()));
    Bytes f;
    for (int i = 0; i < 200 && f.empty(); ++i) {
        Maintain_Applay();
        f = read_frame(a, 10);
    }
    EXPECT_EQ(f, (Bytes{0x68, 0x04, 0x04, 0x68, 0x08, 0x01, 0x8A, 0x90, 0x23, 0x16}));

    // Logged in over the connection, the debug port starts.
    const Bytes lg = frame(secret_fixture::login_request());
    ::send(a, lg.data(), lg.size(), 0);
    f.clear();
    for (int i = 0; i < 200 && f.empty(); ++i) {
        Maintain_Applay();
        f = read_frame(a, 10);
    }
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(f[7], 0xB4);
    EXPECT_TRUE(wait_for([] { return net_debug_running() == 1 && g_net_debug_listen_port.load() != 0; }));
    EXPECT_EQ(maintain_login_ok(MT_TR_NET), 1);

    // Mode 0 (no "mt_port_on"): the client leaves, the port closes; the next
    // main-loop pass stops the debug port too.
    ::close(a);
    ASSERT_TRUE(wait_for([] { return g_mt_zombie_flag.load() == 1; }));
    EXPECT_EQ(maintain_login_ok(MT_TR_NET), 0) << "the login ended with its client";
    EXPECT_EQ(net_debug_running(), 1);
    Maintain_Applay();
    EXPECT_EQ(net_debug_running(), 0);
    EXPECT_EQ(net_maintain_running(), 0);
    EXPECT_EQ(g_mt_zombie_flag.load(), 0);
    EXPECT_LT(connect_to(port), 0) << "6008 is closed again";
}

TEST_F(NetMaintain, AnImpatientToolAndBusFramesEachGetTheirOwnReplies)
{
    net_maintain_init();
    const int a = connect_to(listen_port());
    ASSERT_GE(a, 0);
    ASSERT_TRUE(wait_for([] { return g_maintain_client.load() >= 0; }));
    constexpr int N = 40;
    // The whole batch at once, without waiting for a reply.
    Bytes all;
    for (int i = 0; i < N; ++i) {
        const Bytes f = frame(named("net-" + std::to_string(i)));
        all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_EQ(::send(a, all.data(), all.size(), 0), ssize_t(all.size()));
    // The main loop meanwhile also serves bus requests.
    std::atomic<bool> stop{false};
    std::vector<std::string> bus_replies;
    std::thread loop([&] {
        int k = 0;
        while (!stop.load()) {
            if (k < N) {
                Bytes bf = frame(named("bus-" + std::to_string(k)), 0xA0);
                Maintain_Board_Recv(int(bf.size()), bf.data());
            }
            Maintain_Applay();
            UART_INST_BUF_DEF& r = ptBuf[2];
            while (r.head != r.tail) {
                const UART_INST_DEF& e = r.tInst[r.tail];
                bus_replies.emplace_back(reinterpret_cast<const char*>(e.para) + 8, 20);
                EXPECT_EQ(e.para[e.len - 1], 0x84);
                r.tail = uint8_t((r.tail + 1) % BUS_RING_ENTRIES);
            }
            ++k;
            plat_sleep_us(1000);
        }
    });
    JoinGuard join_loop(loop, [&] { stop.store(true); });
    std::vector<Bytes> replies;
    for (int i = 0; i < N; ++i) {
        Bytes f = read_frame(a);
        if (f.empty()) break;
        replies.push_back(f);
    }
    stop.store(true);
    loop.join();
    ASSERT_EQ(replies.size(), size_t(N));
    for (int i = 0; i < N; ++i) {
        const Bytes& f = replies[size_t(i)];
        ASSERT_EQ(f.size(), 31u) << i;
        EXPECT_EQ(f.back(), 0x16);
        EXPECT_EQ(f[f.size() - 2], sum(f, 4, f.size() - 2));
        const std::string name(reinterpret_cast<const char*>(f.data()) + 8, strnlen(reinterpret_cast<const char*>(f.data()) + 8, 20));
        EXPECT_EQ(name, "net-" + std::to_string(i));
    }
    ASSERT_EQ(bus_replies.size(), size_t(N));
    for (int i = 0; i < N; ++i) EXPECT_EQ(std::string(bus_replies[size_t(i)].c_str()), "bus-" + std::to_string(i));
    ::close(a);
}

// ---- debug monitor -------------------------------------------------------------

class DebugMonitor : public NetMaintain {
protected:
    int sv[2] = {-1, -1};
    void SetUp() override
    {
        NetMaintain::SetUp();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        g_debug_client.store(sv[0]);
        g_ip_net_debug.store(0x7F000001);
        _net_debug_recv_reset();
        g_tDebug.bData.store(0);
        _net_debug_print_reset();
        console.take();
    }
    void TearDown() override
    {
        g_debug_client.store(-1);
        g_maintain_client.store(-1);
        g_ip_net_debug.store(0);
        g_ip_net_maintain.store(0);
        ::close(sv[0]);
        ::close(sv[1]);
        _net_debug_print_reset();
        NetMaintain::TearDown();
    }
    std::string line(const std::string& l)
    {
        _net_debug_recv_chunk(reinterpret_cast<const uint8_t*>(l.data()), int(l.size()));
        net_debug_app();
        return console.take();
    }
    std::string client_bytes()
    {
        std::string s;
        char buf[1024];
        pollfd p{sv[1], POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
            if (n <= 0) break;
            s.append(buf, size_t(n));
        }
        return s;
    }
    // A 6008 login from the debug client's address.
    void login_6008()
    {
        g_maintain_client.store(sv[0]);
        g_ip_net_maintain.store(0x7F000001);
        const Bytes f = frame(secret_fixture::login_request());
        for (uint8_t c : f) Maintain_Recv(c);
        Maintain_Applay();
        client_bytes();
        console.take();
        ASSERT_EQ(maintain_net_login_from(0x7F000001), 1);
    }
};

TEST_F(DebugMonitor, ChannelSelection)
{
    login_6008();
    struct Case {
        const char* line;
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"1 3\r", "\r\n打开101报文监视[chn=3]:\r\n", 8},
        {"1\r", "\r\n打开101报文监视[chn=-1]:\r\n", 0xFFFFFFFFu},
        {"1 :\r", "\r\n打开101报文监视[chn=10]:\r\n", 1u << 10},
        {"2 ?\r", "\r\n打开104报文监视[chn=15]:\r\n", 1u << 15},
        {"2 @\r", "\r\n打开104报文监视[chn=-1]:\r\n", 0xFFFFFFFFu},
        {"f 1\r", "\r\n打开级联报文监视[chn=1]:\r\n", 2},
    };
    for (const auto& c : cases) {
        g_print_port.store(0xFFFFFFFFu);
        EXPECT_EQ(line(c.line), c.text) << c.line;
        EXPECT_EQ(g_print_port.load(), c.mask) << c.line;
        EXPECT_EQ(g_print_to_net.load(), 1) << c.line;
    }
    EXPECT_EQ(g_print_101.load(), 1);
    EXPECT_EQ(g_print_104.load(), 1);
    EXPECT_EQ(g_print_lnk.load(), 1);
}

TEST_F(DebugMonitor, AnUnknownLineSwitchesEveryTraceOffAndSendsTheMenu)
{
    EXPECT_EQ(std::strlen(g_debug_menu) + 1, size_t(DEBUG_MENU_LEN));
    EXPECT_EQ(std::string(g_debug_menu, 30).substr(0, 11), "\r\n*********");
    EXPECT_EQ(std::string(g_debug_menu + DEBUG_MENU_LEN - 6), " \r\n>:");
    login_6008();
    for (const char* l : {"\r", "R\r", "S\r", "z\r"}) {
        line("1 3\r");
        line("7\r");
        EXPECT_EQ(line(l), "") << "the menu goes to the client directly";
        const std::string got = client_bytes();
        EXPECT_EQ(got, std::string(g_debug_menu, DEBUG_MENU_LEN)) << int(l[0]);
        EXPECT_EQ(g_print_101.load(), 0);
        EXPECT_EQ(g_print_hmi.load(), 0);
        EXPECT_EQ(g_print_to_net.load(), 0);
        EXPECT_EQ(g_print_port.load(), 0xFFFFFFFFu);
    }
}

TEST_F(DebugMonitor, TelnetBytesAndBytesAfterTheLineEndAreDropped)
{
    login_6008();
    EXPECT_EQ(line(std::string("\xFF\xF1" "1\xFF 3\r9\r", 9)), "\r\n打开101报文监视[chn=3]:\r\n");
    EXPECT_EQ(g_tDebug.cRecvCnt, 0);
    EXPECT_EQ(g_tDebug.bNet, 1);
}

TEST_F(DebugMonitor, GuardedCommandsNeedA6008LoginFromTheClientsAddress)
{
    watchdog_set_exit_hook(exit_hook);
    g_exit_status = -1;
    const std::string refused = g_debug_refused;
    for (const char* l : {"D\r", "C\r", "k\r", "M\r", "N\r", "Q\r", "0 1\r", "4\r", "B\r", "H\r"}) {
        g_soe_test.store(0);
        g_print_comm_raw.store(0);
        g_print_sys.store(0);
        EXPECT_EQ(line(l), "") << l;
        EXPECT_EQ(client_bytes(), refused) << l;
        EXPECT_EQ(g_soe_test.load(), 0) << l;
        EXPECT_EQ(g_print_comm_raw.load(), 0) << l;
        EXPECT_EQ(g_print_sys.load(), 0) << l;
    }
    EXPECT_EQ(g_exit_status, -1) << "no restart";
    // A login from another address does not open them.
    login_6008();
    g_ip_net_debug.store(0x7F000002);
    EXPECT_EQ(line("C\r"), "");
    EXPECT_EQ(client_bytes(), refused);
    g_ip_net_debug.store(0x7F000001);
    EXPECT_EQ(line("C\r"), "");
    EXPECT_EQ(g_soe_test.load(), 1);
    g_soe_test.store(0);
    EXPECT_EQ(line("4\r"), "\r\n打开系统监视:\r\n");
    // The restart: message, about a second, code 4.
    std::atomic<bool> stop{false};
    std::thread ticks([&] {
        while (!stop.load()) {
            dTCounter.fetch_add(16);
            plat_sleep_us(1000);
        }
    });
    JoinGuard join_ticks(ticks, [&] { stop.store(true); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(line("D\r"), "\r\n系统重新启动\r\n");
    const std::string out = testing::internal::GetCapturedStdout();
    stop.store(true);
    ticks.join();
    EXPECT_NE(out.find("reboot code: 4 ."), std::string::npos) << out;
    EXPECT_EQ(g_exit_status, WDT_RESTART_EXIT_STATUS);
}

TEST_F(DebugMonitor, CascadeFileTestsStartOnEveryCascadeLinkAfterALogin)
{
    auto clear = [] {
        for (auto& l : g_link_104) l.tft.bDir = l.tft.bUpdateStart = 0;
    };
    clear();
    const std::string refused = g_debug_refused;
    EXPECT_EQ(line("H\r"), "");
    EXPECT_EQ(line("i\r"), "");
    EXPECT_EQ(client_bytes(), refused + refused);
    for (const auto& l : g_link_104) {
        EXPECT_EQ(l.tft.bDir, 0);
        EXPECT_EQ(l.tft.bUpdateStart, 0);
    }
    EXPECT_EQ(g_print_lnk.load(), 0);
    login_6008();
    // The file call: every link asks its slave for the directory.
    EXPECT_EQ(line("h\r"), "");
    EXPECT_EQ(g_print_to_net.load(), 1);
    EXPECT_EQ(g_print_lnk.load(), 1);
    for (const auto& l : g_link_104) {
        EXPECT_EQ(l.tft.bDir, 1);
        EXPECT_EQ(l.tft.bUpdateStart, 0);
    }
    clear();
    line("6\r");
    EXPECT_EQ(g_print_lnk.load(), 0);
    // The program update: every link starts the update handshake.
    EXPECT_EQ(line("I\r"), "");
    EXPECT_EQ(g_print_lnk.load(), 1);
    for (const auto& l : g_link_104) {
        EXPECT_EQ(l.tft.bUpdateStart, 1);
        EXPECT_EQ(l.tft.bDir, 0);
    }
    clear();
}

// Before a 6008 login from its address the client gets the menu and nothing
// else: no trace, no dump, no statistics, no console output, not even the
// commands that only switch something on.
TEST_F(DebugMonitor, WithoutALoginTheClientGetsOnlyTheMenu)
{
    const std::string refused = g_debug_refused;
    const char* lines[] = {"0\r", "1 3\r", "2\r", "2 1\r", "3\r", "4\r", "5\r", "6\r", "7\r", "8\r",
                           "A\r", "e\r", "F\r", "G\r", "j\r", "P\r", "r\r", "s\r"};
    for (const char* l : lines) {
        EXPECT_EQ(line(l), "") << l;
        EXPECT_EQ(client_bytes(), refused) << l;
        EXPECT_EQ(g_print_to_net.load(), 0) << l << ": console output stays off the network";
        EXPECT_EQ(g_print_comm_raw.load() | g_print_101.load() | g_print_104.load() | g_print_lnk.load() |
                      g_print_dd.load() | g_print_goose.load() | g_print_time.load() | g_print_hmi.load(),
                  0)
            << l;
    }
    EXPECT_EQ(line("\r"), "");
    EXPECT_EQ(client_bytes(), std::string(g_debug_menu, DEBUG_MENU_LEN));
    // With the login the traces run, and they end with it.
    login_6008();
    EXPECT_EQ(line("2\r"), "\r\n打开104报文监视[chn=-1]:\r\n");
    EXPECT_EQ(g_print_104.load(), 1);
    net_debug_app();
    EXPECT_EQ(g_print_to_net.load(), 1) << "the login is live";
    maintain_login_drop(MT_TR_NET);
    net_debug_app();
    EXPECT_EQ(g_print_to_net.load(), 0);
    EXPECT_EQ(g_print_104.load(), 0);
}

TEST_F(DebugMonitor, CommandsThatOnlySwitchOrPrint)
{
    login_6008();
    EXPECT_EQ(line("A\r"), "\r\n不支持SM2加密\r\n");
    // The time stamps leave the console where it is (here: on the network).
    EXPECT_EQ(line("5\r"), "\r\n报文时标开启:\r\n");
    EXPECT_EQ(g_print_time.load(), 1);
    EXPECT_EQ(line("g\r"), "\r\n打开goose报文监视:\r\n");
    EXPECT_EQ(g_print_goose.load(), 1);
    EXPECT_EQ(line("6\r"), "\r\n所有报文监视关闭:\r\n");
    EXPECT_EQ(g_print_goose.load(), 0);
    EXPECT_EQ(g_print_time.load(), 0);
}

}  // namespace

namespace {

TEST_F(NetMaintain, InetServicesAreNeverStartedAndStoppedOnlyWhenThisProgramStartedThem)
{
    auto commands = [&] { return test_read_lines(root.path("/tmp/commands.log")); };
    port_openflag = 0;
    // A login (over the bus here) starts the debug port only.
    const Bytes f = frame(secret_fixture::login_request(), 0xA0);
    Maintain_Board_Recv(int(f.size()), const_cast<uint8_t*>(f.data()));
    Maintain_Applay();
    EXPECT_EQ(net_debug_running(), 1);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(port_openflag, 0);
    // Command 53 stops the debug port; services it did not start are left alone.
    uint8_t r[256] = {};
    const Bytes q{0x8A, 53};
    g_mt_transport = MT_TR_BUS;
    EXPECT_EQ(Maintain_Manage(q.data(), 2, r), 2);
    g_mt_transport = MT_TR_NET;
    EXPECT_EQ(r[1], 53 | 0x80);
    EXPECT_NE(console.take().find("网络维护端口关闭.\r\n"), std::string::npos);
    EXPECT_EQ(net_debug_running(), 0);
    EXPECT_TRUE(commands().empty());
    // Started by this program, they are stopped in order.
    open_inet_port();
    close_inet_port();
    EXPECT_EQ(commands(), (std::vector<std::string>{"/etc/init.d/inetd start", "/usr/bin/killall telnetd",
                                                    "/usr/bin/killall vsftpd", "/etc/init.d/inetd stop"}));
    close_inet_port();
    EXPECT_EQ(commands().size(), 4u);
}

}  // namespace

namespace {

TEST_F(NetMaintain, ReconfiguringTheClientsNetworkHandsTheSocketOver)
{
    net_maintain_init();
    const int a = connect_to(listen_port());
    ASSERT_GE(a, 0);
    ASSERT_TRUE(wait_for([] { return g_maintain_client.load() >= 0; }));
    // Set 1 on eth1 (127.0.0.2 here): not the client's address, the client stays.
    tRunPara.tNetPara[1].bInit = 1;
    tRunPara.tNetPara[1].old_ethid = 1;
    tRunPara.tNetPara[1].old_index = 0;
    net_maintain_set_sock_closing(1);
    EXPECT_EQ(g_net_miantain_sock_flag.load(), NET_SOCK_IDLE);
    EXPECT_GE(g_maintain_client.load(), 0);
    // Set 0 on eth0 (127.0.0.1): the client's; the thread closes and waits.
    tRunPara.tNetPara[0].bInit = 1;
    tRunPara.tNetPara[0].old_ethid = 0;
    tRunPara.tNetPara[0].old_index = 0;
    net_maintain_set_sock_closing(0);
    EXPECT_EQ(g_net_miantain_sock_flag.load(), NET_SOCK_CLOSED);
    EXPECT_LT(g_maintain_client.load(), 0);
    EXPECT_TRUE(read_frame(a, 1000).empty()) << "the connection was closed";
    net_maintain_set_sock_initflag(0);
    // Mode 0: after the hand-over the port is not opened again.
    ASSERT_TRUE(wait_for([] { return g_mt_zombie_flag.load() == 1; }));
    EXPECT_EQ(g_net_miantain_sock_flag.load(), NET_SOCK_IDLE);
    Maintain_Applay();
    EXPECT_EQ(net_maintain_running(), 0);
    ::close(a);
    tRunPara.tNetPara[0].bInit = tRunPara.tNetPara[1].bInit = 0;
}

TEST_F(NetMaintain, WithoutAClientTheHandOverDoesNothing)
{
    tRunPara.tNetPara[0].bInit = 1;
    g_maintain_client.store(-1);
    g_debug_client.store(-1);
    net_maintain_set_sock_closing(0);
    net_debug_set_sock_closing(0);
    EXPECT_EQ(g_net_miantain_sock_flag.load(), NET_SOCK_IDLE);
    EXPECT_EQ(g_net_debug_sock_flag.load(), NET_SOCK_IDLE);
    tRunPara.tNetPara[0].bInit = 0;
}

// A debug monitor thread that cannot open its port ends at once; the main loop's
// supervision joins it, so no finished thread is left behind until the next
// login or the shutdown (ThreadSanitizer reports one left at the process' end as
// a thread leak, and a restart's exit status with it).
TEST_F(NetMaintain, ADebugThreadThatCouldNotOpenItsPortIsJoined)
{
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t al = sizeof a;
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &al), 0);
    setenv("PLENWICK_DEBUG_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(net_debug_init(), 0);
        ASSERT_TRUE(wait_for([] { return net_debug_running() == 0; }));
        EXPECT_EQ(net_debug_started(), 1) << "ended, not joined yet";
        net_maintain_zombie();
        EXPECT_EQ(net_debug_started(), 0) << "joined";
        EXPECT_EQ(net_debug_running(), 0);
    }
    EXPECT_NE(console.take().find("_net_debug_thread_recv:"), std::string::npos);
    ::close(blocker);
    setenv("PLENWICK_DEBUG_PORT", "0", 1);
}

// Off the board a port variable holds a decimal port number (0: one the system
// chooses) or nothing; anything else stops the process before it starts, the
// variable named, and no server listens on a port it did not ask for.
TEST_F(NetMaintain, APortVariableIsAPortNumberOrNothingStarts)
{
    struct Case {
        const char* value;
        int port;   // -1: refused
    };
    const Case cases[] = {
        {"0", 0},      {"6010", 6010}, {"065535", 65535}, {"", NET_MAINTAIN_PORT}, {"abc", -1},
        {"70000", -1}, {"65536", -1},  {"-1", -1},        {"80x", -1},             {" 80", -1},
        {"+80", -1},   {"99999999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("PLENWICK_MT_PORT", c.value, 1);
        testing::internal::CaptureStderr();
        const int rc = net_port_check();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.port < 0 ? -1 : 0);
        EXPECT_EQ(net_port_number(NET_MAINTAIN_PORT), c.port);
        if (c.port < 0) {
            EXPECT_NE(err.find(std::string("plenwick: PLENWICK_MT_PORT='") + c.value + "' is not a port number"),
                      std::string::npos) << err;
            EXPECT_NE(console.take().find("PLENWICK_MT_PORT is not a port number: port 6008 not opened"),
                      std::string::npos);
        } else {
            EXPECT_EQ(err, "");
        }
    }
    setenv("PLENWICK_MT_PORT", "0", 1);
    // The debug port's variable alike; its thread opens nothing and ends.
    setenv("PLENWICK_DEBUG_PORT", "6000x", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(net_port_check(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PLENWICK_DEBUG_PORT='6000x'"), std::string::npos) << err;
    EXPECT_EQ(err.find("PLENWICK_MT_PORT"), std::string::npos) << err;
    console.take();
    g_net_debug_listen_port.store(0);
    ASSERT_EQ(net_debug_init(), 0);
    ASSERT_TRUE(wait_for([] { return net_debug_running() == 0; }));
    net_maintain_zombie();
    EXPECT_EQ(g_net_debug_listen_port.load(), 0) << "nothing listened";
    EXPECT_NE(console.take().find("PLENWICK_DEBUG_PORT is not a port number: port 6000 not opened"),
              std::string::npos);
    setenv("PLENWICK_DEBUG_PORT", "0", 1);
}

}  // namespace
