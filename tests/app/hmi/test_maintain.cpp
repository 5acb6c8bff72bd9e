// Maintenance protocol: frames over the network and bus receivers, the reply
// framing and routing, the password file, the login per transport and what it
// guards, the short-frame and board-slot refusals, and the commands whose
// results must not be reported as success when they failed.
#include "maintain_priv.h"

#include "../../../tools/api/cfg_writer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adc.h"
#include "app_main.h"
#include "bat.h"
#include "brd_chan.h"
#include "console_capture.h"
#include "down_prog.h"
#include "e2prom.h"
#include "equ.h"
#include "factor.h"
#include "hmi_bus.h"
#include "hmi_secret.h"
#include "iec_transfile.h"
#include "install_swap.h"
#include "install_watch.h"
#include "net_maintain_priv.h"
#include "planted_link.h"
#include "rt_crc.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "maintain_fixture.h"
#include "secret_fixture.h"
#include "set_file.h"
#include "set_store.h"
#include "soe.h"
#include "soe_def.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_elf.h"
#include "test_root.h"
#include "upd_allow.h"
#include "upd_allow_fixture.h"
#include "ustimer.h"
#include "watchdog.h"

namespace {

using maintain_fixture::Bytes;
using maintain_fixture::exit_hook;
using maintain_fixture::frame;
using maintain_fixture::g_exit_status;
using maintain_fixture::sum;
using secret_fixture::FACTORY_MT_PWD;
using secret_fixture::inverted;
using secret_fixture::login_request;

void advance_us(uint64_t us) { ustimer_test_set_ticks(uint32_t(uscounter.load() + us / USTIMER_TICK_US)); }

class Maintain : public maintain_fixture::Fixture {
protected:
    equ_config cfg{};
    const equ_config* saved_cfg = nullptr;

    void before_init() override
    {
        ustimer_test_set_ticks(1000);
        g_maintain_client.store(-1);
    }
    void SetUp() override
    {
        Fixture::SetUp();
        if (HasFatalFailure()) return;
        bMaintain = 0;
        saved_cfg = g_equ_config;
        g_equ_config = &cfg;
        console.take();
    }
    void TearDown() override
    {
        g_equ_config = saved_cfg;
        Fixture::TearDown();
    }

    // The reply frame left for the network after one main-loop pass (no client
    // is connected, so it stays pending in the send buffer).
    Bytes net(const Bytes& f)
    {
        g_mtbuf.bSend = 0;
        for (uint8_t b : f) Maintain_Recv(b);
        Maintain_Applay();
        if (!g_mtbuf.bSend) return {};
        return Bytes(g_mtbuf.sendbuf + 1, g_mtbuf.sendbuf + 1 + g_mtbuf.sendbuf[0]);
    }
    // The same over the panel bus: the frame as the bus layer hands it over,
    // and the reply taken off ring 2.
    Bytes bus(const Bytes& req)
    {
        Bytes f = frame(req, 0xA0);   // bus address byte: unit 4 to unit 0
        Maintain_Board_Recv(int(f.size()), f.data());
        Maintain_Applay();
        UART_INST_BUF_DEF& r = ptBuf[2];
        if (r.head == r.tail) return {};
        const UART_INST_DEF& e = r.tInst[r.tail];
        Bytes out(e.para, e.para + e.len);
        r.tail = uint8_t((r.tail + 1) % BUS_RING_ENTRIES);
        return out;
    }
    // The reply's request part (R0..), checked for its framing.
    Bytes ask(const Bytes& req)
    {
        Bytes f = net(frame(req));
        if (f.size() < 8) return {};
        EXPECT_EQ(f[0], 0x68);
        EXPECT_EQ(f[1], f.size() - 6);
        EXPECT_EQ(f[4], 0x08);
        EXPECT_EQ(f[f.size() - 2], sum(f, 4, f.size() - 2));
        EXPECT_EQ(f.back(), 0x16);
        return Bytes(f.begin() + 6, f.end() - 2);
    }
    Bytes login() { return ask(login_request()); }
    std::string pwd_file() { std::string s; test_read_file(root.path(MT_PWD_FILE), &s); return s; }
};

// Command 3 (install) of the file `name` staged in /tmp, announced as of `kind`.
Bytes install_request(const std::string& name, uint16_t kind)
{
    Bytes r3{0x8A, 3, 0};
    r3.insert(r3.end(), name.begin(), name.end());
    r3.resize(23, 0);
    r3.insert(r3.end(), {uint8_t(kind), uint8_t(kind >> 8), 0, 0});
    return r3;
}

uint16_t last_event_code()
{
    const uint16_t i = uint16_t((uint16_t(g_soe_queue.head) + SOE_QUEUE_NUM - 1) % SOE_QUEUE_NUM);
    EVENT_SAVE e{};
    soe_slot_read(i, &e);
    return e.es_ev.ev_code;
}

TEST_F(Maintain, BannerOverTheNetworkAndTheBusEndsWithTheTransportsByte)
{
    const Bytes req = Bytes{0x68, 0x04, 0x04, 0x68, 0x53, 0x01, 0x8A, 0x01, 0xDF, 0x16};
    ASSERT_EQ(frame({0x8A, 0x01}), req);
    const Bytes f = net(req);
    ASSERT_EQ(f.size(), 0x34u + 6);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0x68, 0x34, 0x34, 0x68, 0x08, 0x01, 0x8A, 0x81}));
    const std::string text(f.begin() + 8, f.end() - 3);
    EXPECT_EQ(text.substr(0, 19), "PVD QZ-R512 1.00.01");
    const std::string when = text.substr(19, 19);
    EXPECT_EQ(when, app_build_time());
    EXPECT_EQ(when[4], '-');
    EXPECT_EQ(when[10], ' ');
    EXPECT_EQ(when[13], ':');
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC:%04XH", unsigned(m_CodeCrc));
    EXPECT_EQ(text.substr(38), crc);
    EXPECT_EQ(f[f.size() - 3], 0);
    EXPECT_EQ(f[f.size() - 2], sum(f, 4, f.size() - 2));
    EXPECT_EQ(f.back(), 0x16);
    EXPECT_EQ(g_maintain.state, MS_REQUEST);
    EXPECT_EQ(bMaintain, 1);

    const Bytes b = bus({0x8A, 0x01});
    ASSERT_EQ(b.size(), f.size());
    EXPECT_EQ(Bytes(b.begin(), b.end() - 1), Bytes(f.begin(), f.end() - 1));
    EXPECT_EQ(b.back(), 0x84);
}

TEST_F(Maintain, UnknownCommandsAnswer0x18AndEndTheSession)
{
    ask({0x8A, 1});
    const Bytes f = net(frame({0x8A, 57}));
    EXPECT_EQ(f, (Bytes{0x68, 0x05, 0x05, 0x68, 0x08, 0x01, 0x8A, 0x79, 0x18, 0x24, 0x16}));
    EXPECT_NE(console.take().find("Maintain_Manage:不支持的命令(57)\r\n"), std::string::npos);
    EXPECT_EQ(g_maintain.state, MS_IDLE);
    for (int code : {0, 54, 200, 255}) {
        EXPECT_EQ(ask({0x8A, uint8_t(code)}), (Bytes{0x8A, uint8_t(code | 0x40), 0x18})) << code;
    }
}

TEST_F(Maintain, ClearingEventsNeedsTheLoginAndRecordsTheClearing)
{
    tRunPara.sysData.wSwTzCount = 7;
    // Without a login nothing is cleared.
    const Bytes f = net(Bytes{0x68, 0x06, 0x06, 0x68, 0x53, 0x01, 0x8A, 0x12, 0x00, 0x01, 0xF1, 0x16});
    EXPECT_EQ(f, (Bytes{0x68, 0x05, 0x05, 0x68, 0x08, 0x01, 0x8A, 0x52, 0x08, 0xED, 0x16}));
    EXPECT_EQ(tRunPara.sysData.wSwTzCount, 7);
    // 1, 52, 18.
    EXPECT_EQ(ask({0x8A, 1})[1], 0x81);
    const Bytes l = login();
    ASSERT_EQ(l.size(), 18u);
    EXPECT_EQ(l[1], 0xB4);
    EXPECT_EQ(Bytes(l.begin() + 2, l.end()), inverted(FACTORY_MT_PWD));
    EXPECT_NE(console.take().find("tester登录!\r\n"), std::string::npos);
    EXPECT_EQ(ask({0x8A, 18, 0, 1}), (Bytes{0x8A, 0x92, 0, 1}));
    EXPECT_EQ(tRunPara.sysData.wSwTzCount, 0);
    EXPECT_EQ(last_event_code(), EV_CLEAR_SOE);
}

TEST_F(Maintain, FiveWrongPasswordsBlockTheLoginForSixtySeconds)
{
    char wrong[17];
    std::memcpy(wrong, FACTORY_MT_PWD, 17);
    wrong[0] = 'x';
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(login_request(wrong)), (Bytes{0x8A, 0x74, 0x17})) << i;
    EXPECT_NE(console.take().find("维护工具密码连续错误5次"), std::string::npos);
    // The right password is refused too while the block lasts.
    EXPECT_EQ(login(), (Bytes{0x8A, 0x74, 0x17}));
    EXPECT_EQ(ask({0x8A, 18, 0, 1})[2], 0x08);
    advance_us(60000000);
    EXPECT_EQ(login()[1], 0xB4);
    // The count restarts after a success: four wrong ones do not block.
    for (int i = 0; i < 4; ++i) ask(login_request(wrong));
    EXPECT_EQ(login()[1], 0xB4);
}

// The password change, the login and the user-password change compare
// passwords: they count in one failure count per transport, so the change
// cannot go on guessing while the login is blocked, and every wrong password
// leaves an operation-log line naming the transport.
TEST_F(Maintain, PasswordCommandsShareOneFailureCountPerTransportAndLogEachFailure)
{
    g_ip_net_maintain.store(0x7F000001);
    const std::string before = pwd_file();
    auto req51 = [](const char* old16, const char* new16) {
        Bytes r{0x8A, 51};
        for (const auto* t : {old16, new16}) {
            const Bytes p = inverted(t);
            r.insert(r.end(), p.begin(), p.end());
        }
        return r;
    };
    const char* wrong = "kq907315#       ";
    const char* blanks = "                ";
    const char* fresh = "abc123          ";
    // Two wrong logins and three wrong changes: the fifth blocks the transport.
    EXPECT_EQ(ask(login_request(wrong)), (Bytes{0x8A, 0x74, 0x17}));
    EXPECT_EQ(ask(req51(wrong, fresh)), (Bytes{0x8A, 0x73, 0x0B}));
    EXPECT_EQ(ask(login_request(wrong)), (Bytes{0x8A, 0x74, 0x17}));
    EXPECT_EQ(ask(req51(wrong, fresh)), (Bytes{0x8A, 0x73, 0x0B}));
    EXPECT_EQ(ask(req51(wrong, fresh)), (Bytes{0x8A, 0x73, 0x0B}));
    // Blocked: nothing is compared, the right password is refused by both.
    EXPECT_EQ(ask(req51(FACTORY_MT_PWD, fresh)), (Bytes{0x8A, 0x73, 0x17}));
    EXPECT_EQ(ask(req51(FACTORY_MT_PWD, blanks)), (Bytes{0x8A, 0x73, 0x17}));
    EXPECT_EQ(login(), (Bytes{0x8A, 0x74, 0x17}));
    EXPECT_EQ(pwd_file(), before);
    // The panel bus keeps a count of its own.
    EXPECT_EQ(bus(login_request()).at(7), 0xB4);
    advance_us(60000000);
    // A refused new password says nothing about the old one.
    EXPECT_EQ(ask(req51(FACTORY_MT_PWD, blanks)), (Bytes{0x8A, 0x73, 0x0C}));
    EXPECT_EQ(ask(req51(wrong, blanks)), (Bytes{0x8A, 0x73, 0x0C}));
    EXPECT_EQ(login()[1], 0xB4);
    // The user-password change counts on the same transport (it needs the login).
    ASSERT_EQ(SavePassword("5827"), 1);
    ReadPassword();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ask({0x8A, 19, 0x01, 0x00, 0xD2, 0x04})[2], 0x0B) << i;
    EXPECT_EQ(ask({0x8A, 19, 0x01, 0x00, 0xD2, 0x04})[2], 0x17);
    EXPECT_EQ(ask(req51(FACTORY_MT_PWD, fresh))[2], 0x17);
    bus(login_request(wrong));

    std::string log;
    test_read_file(root.path("/app/data/log_operate.txt"), &log);
    auto count = [&](const std::string& t) {
        size_t n = 0;
        for (size_t at = log.find(t); at != std::string::npos; at = log.find(t, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("维护工具密码错误(命令52,6008端口 IP=127.0.0.1)"), 2u);
    EXPECT_EQ(count("维护工具密码错误(命令51,6008端口 IP=127.0.0.1)"), 3u);
    EXPECT_EQ(count("维护工具密码错误(命令19,6008端口 IP=127.0.0.1)"), 5u);
    EXPECT_EQ(count("维护工具密码错误(命令52,面板总线)"), 1u);
    EXPECT_EQ(count("登录锁定60秒(6008端口 IP=127.0.0.1)"), 2u);
    EXPECT_EQ(log.find(FACTORY_MT_PWD), std::string::npos);
    g_ip_net_maintain.store(0);
}

TEST_F(Maintain, ChangingTheMaintenancePassword)
{
    const std::string before = pwd_file();
    ASSERT_EQ(before.size(), 34u);
    auto req51 = [](const char* old16, const char* new16) {
        Bytes r{0x8A, 51};
        for (const auto* t : {old16, new16}) {
            const Bytes p = inverted(t);
            r.insert(r.end(), p.begin(), p.end());
        }
        return r;
    };
    struct Case {
        const char* name;
        const char* old16;
        const char* new16;
        uint8_t err;
    } cases[] = {
        {"wrong old", "kq907315#       ", "abc123          ", 0x0B},
        {"all blanks", FACTORY_MT_PWD, "                ", 0x0C},
        {"all digits", FACTORY_MT_PWD, "1234567890123456", 0x0C},
        {"letters only", FACTORY_MT_PWD, "abcdefghijklmnop", 0x0C},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(req51(c.old16, c.new16)), (Bytes{0x8A, 0x73, c.err})) << c.name;
        EXPECT_EQ(pwd_file(), before) << c.name;
    }
    const Bytes ok = ask(req51(FACTORY_MT_PWD, "new 1           "));
    ASSERT_EQ(ok.size(), 34u);
    EXPECT_EQ(ok[1], 0xB3);
    const std::string now = pwd_file();
    ASSERT_EQ(now.size(), 34u);
    const Bytes inv = inverted("new 1           ");
    EXPECT_EQ(Bytes(now.begin() + 16, now.begin() + 32), inv);
    EXPECT_EQ(uint16_t(uint8_t(now[32]) | uint8_t(now[33]) << 8), CrcStr(now.data(), 32));
    // The new password logs in, the old one no longer.
    EXPECT_EQ(login()[1], 0x74);
    EXPECT_EQ(ask(login_request("new 1           "))[1], 0xB4);
    // And it is what a restart loads.
    MainTain_Init();
    EXPECT_EQ(ask(login_request("new 1           "))[1], 0xB4);
}

// A power cut in the middle of a rewrite in place would leave a torn file, which
// the next start replaces with the factory default: the new file is written
// beside the old one and renamed over it, so the old file is never touched.
TEST_F(Maintain, TheMaintenancePasswordFileIsReplacedNotRewrittenInPlace)
{
    const std::string path = root.path(MT_PWD_FILE), other = root.path("/app/data/mt_pwd.old");
    const std::string before = pwd_file();
    ASSERT_EQ(before.size(), 34u);
    ::unlink(other.c_str());
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    Bytes req{0x8A, 51};
    for (const auto* t : {FACTORY_MT_PWD, "new 2           "}) {
        const Bytes p = inverted(t);
        req.insert(req.end(), p.begin(), p.end());
    }
    ASSERT_EQ(ask(req)[1], 0xB3);
    std::string old;
    ASSERT_TRUE(test_read_file(other, &old));
    EXPECT_EQ(old, before) << "the file was rewritten in place";
    const std::string now = pwd_file();
    ASSERT_EQ(now.size(), 34u);
    EXPECT_EQ(Bytes(now.begin() + 16, now.begin() + 32), inverted("new 2           "));
    EXPECT_FALSE(test_file_exists(path + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::unlink(other.c_str());
}

// A link planted at the password file, or at the temporary name earlier builds
// wrote beside it, is replaced by the new file (0600) and never written through.
TEST_F(Maintain, ThePasswordFileReplacesWhatStandsAtItsNames)
{
    const std::string path = root.path(MT_PWD_FILE);
    const char* current = FACTORY_MT_PWD;
    const char* next = "new 3           ";
    expect_write_replaces_planted(root, {path, {path + ".tmp"}, 0600,
        [&](const std::string& what) {
            Bytes req{0x8A, 51};
            for (const char* t : {current, next}) {
                const Bytes p = inverted(t);
                req.insert(req.end(), p.begin(), p.end());
            }
            EXPECT_EQ(ask(req)[1], 0xB3) << what;
            std::swap(current, next);
        },
        [&](const std::string& b, const std::string& what) {
            ASSERT_EQ(b.size(), 34u) << what;
            EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 32), inverted(current)) << what;
            EXPECT_EQ(uint16_t(uint8_t(b[32]) | uint8_t(b[33]) << 8), CrcStr(b.data(), 32)) << what;
        }});
}

TEST_F(Maintain, ThePasswordFileIsRewrittenWithTheDefaultWhenMissingOrDamaged)
{
    struct Case {
        const char* name;
        int code;
        void (*spoil)(const std::string& path);
    } cases[] = {
        {"missing", -1, [](const std::string& p) { std::remove(p.c_str()); }},
        {"empty", -11, [](const std::string& p) { test_write_file(p, ""); }},
        {"bad CRC", -4,
         [](const std::string& p) {
             std::string s;
             test_read_file(p, &s);
             s[20] = char(s[20] ^ 1);
             test_write_file(p, s);
         }},
        {"bad signature", -5,
         [](const std::string& p) {
             std::string s;
             test_read_file(p, &s);
             s[0] = 0x24;
             const uint16_t c = CrcStr(s.data(), 32);
             s[32] = char(c), s[33] = char(c >> 8);
             test_write_file(p, s);
         }},
        {"short", -7,
         [](const std::string& p) {
             std::string s(30, '\0');
             const uint32_t sig = SIG_MT_PWD;
             std::memcpy(&s[0], &sig, 4);
             const uint16_t c = CrcStr(s.data(), 28);
             s[28] = char(c), s[29] = char(c >> 8);
             test_write_file(p, s);
         }},
    };
    for (const auto& c : cases) {
        c.spoil(root.path(MT_PWD_FILE));
        console.take();
        MainTain_Init();
        char line[64];
        std::snprintf(line, sizeof line, "维护工具密码文件错误: %d\r\n", c.code);
        const std::string said = console.take();
        EXPECT_NE(said.find(line), std::string::npos) << c.name << ": " << said;
        const std::string f = pwd_file();
        ASSERT_EQ(f.size(), 34u) << c.name;
        EXPECT_EQ(uint32_t(uint8_t(f[0]) | uint8_t(f[1]) << 8 | uint8_t(f[2]) << 16 | uint32_t(uint8_t(f[3])) << 24),
                  SIG_MT_PWD);
        EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 32), inverted(FACTORY_MT_PWD)) << c.name;
        EXPECT_EQ(uint16_t(uint8_t(f[32]) | uint8_t(f[33]) << 8), CrcStr(f.data(), 32)) << c.name;
        EXPECT_EQ(login()[1], 0xB4) << c.name;
        EXPECT_EQ(console.take().find("kq907315"), std::string::npos) << "the password is never printed";
    }
}

TEST_F(Maintain, WithoutTheSecretsFileNoLoginPasses)
{
    std::remove(root.path(MT_PWD_FILE).c_str());
    for (const char* what : {"missing", "bad CRC"}) {
        if (std::string(what) == "missing") std::remove(root.path(HMI_SECRET_FILE).c_str());
        else {
            secret_fixture::write_factory();
            std::string s;
            test_read_file(root.path(HMI_SECRET_FILE), &s);
            s[40] = char(s[40] ^ 0x55);
            test_write_file(root.path(HMI_SECRET_FILE), s);
            std::remove(root.path(MT_PWD_FILE).c_str());
        }
        hmi_secret_reset();
        console.take();
        MainTain_Init();
        const std::string text = console.take();
        EXPECT_NE(text.find("安全参数文件错误: "), std::string::npos) << what;
        EXPECT_NE(text.find("维护工具密码文件错误: -1"), std::string::npos) << what;
        EXPECT_EQ(login(), (Bytes{0x8A, 0x74, 0x17})) << what;
        // An all-zero password does not pass either.
        char zero[17] = {};
        EXPECT_EQ(ask(login_request(zero))[1], 0x74) << what;
    }
}

TEST_F(Maintain, WhatTheLoginAndTheSessionGuard)
{
    // Session commands need the session and the login; login commands the login only.
    const int session_cmds[] = {6, 8, 10, 11, 22, 27, 28, 29, 31, 33, 34};
    const int login_cmds[] = {12, 15, 17, 18, 19, 35, 45, 49, 53, 56};
    auto req = [](int code) {
        Bytes r{0x8A, uint8_t(code)};
        r.resize(40, 0);   // long enough for every command
        return r;
    };
    for (int c : session_cmds) EXPECT_EQ(ask(req(c)), (Bytes{0x8A, uint8_t(c | 0x40), 0x08})) << c;
    for (int c : login_cmds) EXPECT_EQ(ask(req(c)), (Bytes{0x8A, uint8_t(c | 0x40), 0x08})) << c;
    // Writes of the calibration and DC factors.
    Bytes w40{0x8A, 40, 2, 0};
    w40.resize(4 + 128, 0);
    EXPECT_EQ(ask(w40), (Bytes{0x8A, 40 | 0x40, 0x08}));
    Bytes w42{0x8A, 42, 3};
    EXPECT_EQ(ask(w42), (Bytes{0x8A, 42 | 0x40, 0x08}));
    // Command 3 puts the error at R25.
    Bytes r3 = ask(req(3));
    ASSERT_EQ(r3.size(), 26u);
    EXPECT_EQ(r3[1], 0x43);
    EXPECT_EQ(r3[25], 0x08);
    // Reads stay open.
    EXPECT_EQ(ask({0x8A, 14})[1], 0x8E);
    EXPECT_EQ(ask({0x8A, 16}), (Bytes{0x8A, 0x90}));
    // The session alone is not enough.
    ask({0x8A, 1});
    EXPECT_EQ(ask({0x8A, 34}), (Bytes{0x8A, 34 | 0x40, 0x08}));
    // Logged in, a session command runs.
    login();
    EXPECT_EQ(ask({0x8A, 34}), (Bytes{0x8A, 34 | 0x80}));
    EXPECT_EQ(ask({0x8A, 8, 5}), (Bytes{0x8A, 8 | 0x80, 5}));
    // The login lapses 100 s after the last command.
    advance_us(100000000 + 1000);
    EXPECT_EQ(ask({0x8A, 18, 1, 0})[2], 0x08);
    login();
    EXPECT_EQ(ask({0x8A, 2}), (Bytes{0x8A, 0x82}));
    EXPECT_EQ(ask({0x8A, 18, 1, 0})[2], 0x08) << "command 2 ends the login";
}

TEST_F(Maintain, EachTransportHasItsOwnLogin)
{
    EXPECT_EQ(bus(login_request()).at(7), 0xB4);
    EXPECT_EQ(ask({0x8A, 18, 1, 0})[2], 0x08) << "the bus login does not open the network";
    const Bytes b = bus({0x8A, 18, 1, 0});
    ASSERT_GE(b.size(), 10u);
    EXPECT_EQ(b[7], 0x92);
    // A serial channel's request runs with the channel's own login.
    uint8_t r[256] = {};
    g_mt_rs232 = 1;
    g_mt_transport = MT_TR_SERIAL0 + 9;
    const Bytes q{0x8A, 18, 1, 0};
    EXPECT_EQ(Maintain_Manage(q.data(), int(q.size()), r), 3);
    EXPECT_EQ(r[2], 0x08);
    // Its login logs and echoes, and starts no debug port (the bus login did).
    EXPECT_EQ(net_debug_running(), 1);
    net_debug_exit();
    const Bytes lq = login_request();
    std::memset(r, 0, sizeof r);
    EXPECT_EQ(Maintain_Manage(lq.data(), int(lq.size()), r), 18);
    EXPECT_EQ(r[1], 0xB4);
    EXPECT_EQ(net_debug_running(), 0);
    std::memset(r, 0, sizeof r);
    EXPECT_EQ(Maintain_Manage(q.data(), int(q.size()), r), 4);
    EXPECT_EQ(r[1], 0x92);
    g_mt_rs232 = 0;
    g_mt_transport = MT_TR_NET;
}

TEST_F(Maintain, ARequestReadsOnlyTheBytesItsFrameCarries)
{
    login();
    ask({0x8A, 1});
    struct Case {
        const char* name;
        Bytes req;
    } cases[] = {
        {"52 without a whole password", {0x8A, 52, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"51 without the new password", {0x8A, 51, 1, 2, 3}},
        {"19 without the new value", {0x8A, 19, 0x13, 0x17}},
        {"15 without the whole time", {0x8A, 15, 1, 2, 3}},
        {"6 without the point", {0x8A, 6, 1}},
        {"33 with fewer pairs than it names", {0x8A, 33, 3, 1, 1}},
        {"55 without the count", {0x8A, 55, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        const Bytes a = ask(c.req);
        ASSERT_EQ(a.size(), 3u) << c.name;
        EXPECT_EQ(a[1], uint8_t(c.req[1] | 0x40)) << c.name;
        EXPECT_EQ(a[2], 0xFF) << c.name;
    }
    // A short 52 after a whole one does not compare the earlier password.
    EXPECT_EQ(ask({0x8A, 52, 0x94})[2], 0xFF);
}

TEST_F(Maintain, TheReceiverRefusesLengthsBelowThreeAndGoesOn)
{
    for (int L : {0, 1, 2, 251}) {
        const Bytes junk{0x68, uint8_t(L), uint8_t(L), 0x68, 0x53, 0x01};
        EXPECT_TRUE(net(junk).empty()) << L;
        // The receiver starts over: the next frame is whole.
        EXPECT_EQ(ask({0x8A, 16}), (Bytes{0x8A, 0x90})) << L;
    }
    // Wrong sum, wrong end byte, wrong repetition: dropped without an answer.
    Bytes bad = frame({0x8A, 16});
    bad[bad.size() - 2] ^= 1;
    EXPECT_TRUE(net(bad).empty());
    bad = frame({0x8A, 16});
    bad.back() = 0x17;
    EXPECT_TRUE(net(bad).empty());
    EXPECT_TRUE(net({0x68, 4, 5, 0x68}).empty());
    // A fixed frame causes no reply of its own.
    EXPECT_TRUE(net({0x10, 0x53, 0x01, 0x54, 0x16}).empty());
}

TEST_F(Maintain, OnlyTheThreeBoardSlotsAreListed)
{
    login();
    ask({0x8A, 1});
    cfg.equ_slot_num = 7;
    g_board_info[2].type = 6;
    g_board_info[2].crc = 0x1234;
    const Bytes b5 = ask({0x8A, 5});
    ASSERT_EQ(b5.size(), 2u + 21 * 3);
    EXPECT_EQ(b5[2 + 42], 6);
    EXPECT_EQ(b5[2 + 42 + 3], 0x34);
    EXPECT_EQ(b5[2 + 42 + 4], 0x12);
    cfg.equ_slot_num = 2;
    EXPECT_EQ(ask({0x8A, 5}).size(), 2u + 21 * 2);
    cfg.equ_slot_num = 0;
    EXPECT_EQ(ask({0x8A, 5}).size(), 2u);
    EXPECT_EQ(ask({0x8A, 50}), (Bytes{0x8A, 50 | 0x40, 0xFF}));
    for (int slot : {3, 15, 16}) {
        EXPECT_EQ(ask({0x8A, 9, uint8_t(slot)}), (Bytes{0x8A, 9 | 0x40, 0x0D})) << slot;
        EXPECT_EQ(ask({0x8A, 25, uint8_t(slot)}), (Bytes{0x8A, 25 | 0x40, 0x0D})) << slot;
        EXPECT_EQ(ask({0x8A, 26, uint8_t(slot)}), (Bytes{0x8A, 26 | 0x40, 0x0D})) << slot;
        const Bytes a40 = ask({0x8A, 40, 1, uint8_t(slot)});
        EXPECT_EQ(a40, (Bytes{0x8A, 40 | 0x40, 1, uint8_t(slot), 0x0D})) << slot;
    }
    // An AC board in slot 2 is read.
    EXPECT_EQ(ask({0x8A, 9, 2}).size(), 35u);
    const Bytes a25 = ask({0x8A, 25, 2});
    EXPECT_EQ(a25.size(), 3u + 8 * (g_board_info[2].ac_num + 1u));
    EXPECT_EQ(a25[1], 25 | 0x80);
    const Bytes a26 = ask({0x8A, 26, 2});
    EXPECT_TRUE(a26.size() == 131u || a26 == (Bytes{0x8A, 26 | 0x40, 0xFF})) << a26.size();
    const Bytes a40 = ask({0x8A, 40, 1, 2});
    EXPECT_TRUE(a40.size() == 132u || a40 == (Bytes{0x8A, 40 | 0x40, 1, 2, 0xFF})) << a40.size();
    for (int g = 1; g <= 6; ++g) EXPECT_EQ(ask({0x8A, 7, uint8_t(g)}).size(), 11u) << g;
    Bytes r33{0x8A, 33, 10};
    r33.resize(3 + 20, 1);
    EXPECT_EQ(ask(r33), (Bytes{0x8A, 33 | 0x40, 0xFF}));
    g_board_info[2] = board_info{};
}

TEST_F(Maintain, NoFailureIsReportedAsSuccess)
{
    login();
    ask({0x8A, 1});
    // Command 3 with a kind that is not the row's installs nothing.
    const char* name = "changelog.txt";
    const int row = file_check(name, 2);
    ASSERT_GE(row, 0);
    const uint16_t other = uint16_t(g_file_item[row].file_type + 1);
    const Bytes r3 = install_request(name, other);
    test_write_file(root.path(std::string("/tmp/") + name), "staged");
    const Bytes a3 = ask(r3);
    ASSERT_EQ(a3.size(), 26u);
    EXPECT_EQ(a3[1], 0x43);
    EXPECT_EQ(a3[25], 0x06);
    // Command 56: an id that the boot environment does not give back is a failure;
    // 23 characters are refused with 0x19.
    Bytes r56{0x8A, 56, 1};
    for (int i = 0; i < 24; ++i) r56.push_back(uint8_t('A' + i % 26));
    r56.push_back(0);
    EXPECT_EQ(ask(r56), (Bytes{0x8A, 56 | 0x40, 1, 0xFF}));
    Bytes r56s{0x8A, 56, 1};
    for (int i = 0; i < 23; ++i) r56s.push_back('A');
    r56s.push_back(0);
    EXPECT_EQ(ask(r56s), (Bytes{0x8A, 56 | 0x40, 1, 0x19}));
    Bytes mac{0x8A, 56, 2};
    for (const char* m = "zz:11:22:33:44:55"; *m; ++m) mac.push_back(uint8_t(*m));
    mac.push_back(0);
    EXPECT_EQ(ask(mac), (Bytes{0x8A, 56 | 0x40, 2, 0x19}));
    // Command 29 runs the factory reset and answers only once it is done.
    EXPECT_EQ(ask({0x8A, 29}), (Bytes{0x8A, 29 | 0x80}));
    // Command 31 with a point that is neither 1 nor 2.
    EXPECT_EQ(ask({0x8A, 31, 3}), (Bytes{0x8A, 31 | 0x40, 0xFF}));
}

TEST_F(Maintain, UserPasswordChangeStoresTheNewValue)
{
    ASSERT_EQ(SavePassword("5827"), 1);
    ReadPassword();
    login();
    auto r19 = [](uint16_t o, uint16_t n) {
        return Bytes{0x8A, 19, uint8_t(o), uint8_t(o >> 8), uint8_t(n), uint8_t(n >> 8)};
    };
    struct Case {
        const char* name;
        uint16_t oldv, newv;
        uint8_t err;   // 0: accepted
    } cases[] = {
        {"old 0", 0, 1234, 0x0B},
        {"wrong old", 5828, 1234, 0x0B},
        {"refused new value", 5827, 586, 0x0C},
        {"above 9999", 5827, 10000, 0x0C},
        {"the level-1 password", 5827, 1234, 0},
        {"the master code", 9043, 42, 0},
    };
    for (const auto& c : cases) {
        const Bytes a = ask(r19(c.oldv, c.newv));
        if (c.err) {
            EXPECT_EQ(a, (Bytes{0x8A, 19 | 0x40, c.err})) << c.name;
            continue;
        }
        EXPECT_EQ(a.size(), 6u) << c.name;
        EXPECT_EQ(a[1], 19 | 0x80) << c.name;
        char text[8];
        std::snprintf(text, sizeof text, "%04u", unsigned(c.newv));
        EXPECT_STREQ(tRunPara.wPasswordstr, text) << c.name;
        EXPECT_EQ(tRunPara.wPassword, c.newv) << c.name;
        // Stored: a reload gives it back.
        std::memset(tRunPara.wPasswordstr, 0, sizeof tRunPara.wPasswordstr);
        ReadPassword();
        EXPECT_STREQ(tRunPara.wPasswordstr, text) << c.name;
    }
    // After the change the old value no longer opens.
    EXPECT_EQ(ask(r19(5827, 1111))[2], 0x0B);
}

TEST_F(Maintain, RestartIsRepliedFirstAndFollowsOneSecondLater)
{
    watchdog_set_exit_hook(exit_hook);
    g_exit_status = -1;
    login();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ask({0x8A, 35, 1}), (Bytes{0x8A, 35 | 0x80}));
    EXPECT_NE(console.take().find("装置复位\r\n"), std::string::npos);
    EXPECT_EQ(g_exit_status, -1) << "the reply went out before any restart";
    advance_us(500000);
    Maintain_Applay();
    EXPECT_EQ(g_exit_status, -1);
    advance_us(500000);
    Maintain_Applay();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_exit_status, WDT_RESTART_EXIT_STATUS);
    EXPECT_NE(out.find("reboot code: 2 ."), std::string::npos) << out;
    // A sub-board reset restarts nothing.
    g_exit_status = -1;
    EXPECT_EQ(ask({0x8A, 35, 2}), (Bytes{0x8A, 35 | 0x80}));
    advance_us(2000000);
    Maintain_Applay();
    EXPECT_EQ(g_exit_status, -1);
}

TEST_F(Maintain, EachReplyGoesBackOverItsOwnTransport)
{
    const Bytes n1 = net(frame({0x8A, 16}));
    const Bytes b1 = bus({0x8A, 16});
    const Bytes n2 = net(frame({0x8A, 20}));
    ASSERT_EQ(n1.size(), 10u);
    EXPECT_EQ(n1.back(), 0x16);
    ASSERT_EQ(b1.size(), 10u);
    EXPECT_EQ(b1.back(), 0x84);
    EXPECT_EQ(Bytes(b1.begin(), b1.end() - 1), Bytes(n1.begin(), n1.end() - 1));
    EXPECT_EQ(n2, (Bytes{0x68, 0x04, 0x04, 0x68, 0x08, 0x01, 0x8A, 20, 0xA7, 0x16}));
    // A network frame and a bus frame waiting in the same pass do not share bytes.
    const Bytes f = frame({0x8A, 16});
    for (uint8_t c : f) Maintain_Recv(c);
    const Bytes bf = frame({0x8A, 20}, 0xA0);
    Maintain_Board_Recv(int(bf.size()), const_cast<uint8_t*>(bf.data()));
    g_mtbuf.bSend = 0;
    Maintain_Applay();
    EXPECT_EQ(g_mtbuf.sendbuf[8], 0x90);
    EXPECT_EQ(g_mtbuf_bus.sendbuf[8], 20);
    EXPECT_EQ(g_mtbuf_bus.sendbuf[g_mtbuf_bus.sendbuf[0]], 0x84);
}

TEST_F(Maintain, AWaitingNetworkFrameIsNotOverwritten)
{
    const Bytes f1 = frame({0x8A, 16});
    for (uint8_t c : f1) Maintain_Recv(c);
    EXPECT_EQ(Maintain_Recv_busy(), 1);
    // Bytes arriving meanwhile are not stored into the waiting frame.
    const Bytes f2 = frame({0x8A, 20});
    for (uint8_t c : f2) Maintain_Recv(c);
    g_mtbuf.bSend = 0;
    Maintain_Applay();
    EXPECT_EQ(g_mtbuf.sendbuf[8], 0x90);
    EXPECT_EQ(Maintain_Recv_busy(), 0);
}

TEST_F(Maintain, FileListNamesThePresentReadableFiles)
{
    test_write_file(root.path("/app/data/equ_cfg.bin"), "x");
    ASSERT_EQ(filelist_createfile(), 0);
    std::string s;
    ASSERT_TRUE(test_read_file(root.path(MT_FILE_LIST), &s));
    ASSERT_GE(s.size(), 18u);
    EXPECT_EQ((s.size() - 2) % 16, 0u);
    EXPECT_EQ(uint32_t(uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint32_t(uint8_t(s[3])) << 24),
              SIG_FILE_LIST);
    const size_t L = s.size() - 2;
    EXPECT_EQ(uint16_t(uint8_t(s[L]) | uint8_t(s[L + 1]) << 8), CrcStr(s.data(), int(L)));
    EXPECT_NE(s.find("/app/data/equ_cfg.bin\r\n"), std::string::npos);
}

// The start ignores the list's result: a list that cannot be written is told
// once, naming the file.
TEST_F(Maintain, AFileListThatCannotBeWrittenIsToldOnce)
{
    expect_failure_told_once(root, MT_FILE_LIST, [] { EXPECT_EQ(filelist_createfile(), -2); },
                             [&] { return console.take(); });
}

// The list replaces whatever stands at its name: a link planted there is not
// written through.
TEST_F(Maintain, TheFileListIsNotWrittenThroughALinkAtItsName)
{
    const std::string outside = root.path("/outside.bin"), list = root.path(MT_FILE_LIST);
    for (int (*plant)(const char*, const char*) : {::symlink, ::link}) {
        ASSERT_TRUE(test_write_file(outside, "not the terminal's"));
        ::unlink(list.c_str());
        ASSERT_EQ(plant(outside.c_str(), list.c_str()), 0);
        ASSERT_EQ(filelist_createfile(), 0);
        std::string kept, s;
        ASSERT_TRUE(test_read_file(outside, &kept));
        EXPECT_EQ(kept, "not the terminal's");
        struct stat st {};
        ASSERT_EQ(::lstat(list.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_TRUE(test_read_file(list, &s));
        EXPECT_EQ(uint32_t(uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint32_t(uint8_t(s[3])) << 24),
                  SIG_FILE_LIST);
    }
}

}  // namespace

namespace {

TEST_F(Maintain, ReadRepliesHaveTheirLengths)
{
    struct Case {
        const char* name;
        Bytes req;
        size_t len;
        uint8_t r1;
    } cases[] = {
        {"13 station page 0: full", {0x8A, 13, 0x00}, 246, 13 | 0x80},
        {"13 station page 1: the rest", {0x8A, 13, 0x20}, 3 + 9 * 12, 13 | 0x80},
        {"13 page beyond the last value", {0x8A, 13, 0x40}, 3, 13 | 0x80},
        {"13 owner 4", {0x8A, 13, 0x04}, 3, 13 | 0x80},
        {"13 switch 1 page 1", {0x8A, 13, 0x21}, 3 + 9 * 18, 13 | 0x80},
        {"14 local time", {0x8A, 14}, 10, 14 | 0x80},
        {"16", {0x8A, 16}, 2, 16 | 0x80},
        {"20 without a status bit", {0x8A, 20}, 2, 20},
        {"21 another item", {0x8A, 21, 9}, 3, 21 | 0x80},
        {"30", {0x8A, 30}, 15, 30 | 0x80},
        {"32", {0x8A, 32}, 10, 32 | 0x80},
        {"36", {0x8A, 36}, 147, 36 | 0x80},
        {"37", {0x8A, 37}, 203, 37 | 0x80},
        {"38", {0x8A, 38}, 28, 38 | 0x80},
        {"41 type 5", {0x8A, 41, 5}, 4 + 8 * 9, 41},
        {"41 type 1", {0x8A, 41, 1}, 4 + 8 * 17, 41},
        {"41 unknown type", {0x8A, 41, 4}, 5, 41 | 0x40},
        {"46", {0x8A, 46}, 3, 46 | 0x40},
        {"47", {0x8A, 47}, 15, 47 | 0x80},
        {"48 no recordings", {0x8A, 48, 0}, 4, 48 | 0x80},
        {"48 next page after the last", {0x8A, 48, 1}, 4, 48 | 0x80},
        {"7 group above 6", {0x8A, 7, 7}, 3, 7 | 0x40},
        {"7 station", {0x8A, 7, 0}, 11, 7 | 0x80},
        {"23", {0x8A, 23, 0}, 19, 23 | 0x80},
        {"24 unknown name", {0x8A, 24, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 23, 24 | 0x40},
        {"39 another page", {0x8A, 39, 5}, 4, 39 | 0x40},
        {"43 no manual recording", {0x8A, 43}, 3, 43 | 0x40},
        {"55 first point beyond the table", {0x8A, 55, 1, 0x7F, 0xFF, 0, 5}, 3, 55 | 0x40},
        {"55 another kind", {0x8A, 55, 4, 0, 0, 0, 1}, 3, 55 | 0x40},
        {"42 another operation", {0x8A, 42, 9}, 3, 42 | 0x40},
        {"40 another operation", {0x8A, 40, 3, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes a = ask(c.req);
        EXPECT_EQ(a.size(), c.len) << c.name;
        if (a.size() >= 2) {
            EXPECT_EQ(a[1], c.r1) << c.name;
        }
    }
    const Bytes t41 = ask({0x8A, 41, 2});
    ASSERT_EQ(t41.size(), 4u + 8 * 17);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t41[3 + 8 * 14]), 4), "-12V");
    EXPECT_EQ(t41[3 + 8 * 14 + 4] | t41[3 + 8 * 14 + 5] << 8, 65524);
    // Item 4: the co-processor firmware's version record.
    g_e907_version.ver = 123;
    g_e907_version.v_crc = 0xBEEF;
    std::snprintf(g_e907_version.time, sizeof g_e907_version.time, "%s", "2024-05-06 07:08:09");
    const Bytes r21 = ask({0x8A, 21, 4});
    EXPECT_EQ(std::string(r21.begin() + 3, r21.end()), "DizUd  VERSION:V1.23 2024-05-06 07:08:09 CRC=BEEF");
    g_e907_version = SHM_VER_T{};
    const Bytes r24 = ask({0x8A, 24, 'x'});
    EXPECT_EQ(r24, (Bytes{0x8A, 24 | 0x40, 0xFF})) << "a name cut short is no name";
    // Input rows that the configuration does not hold count as unconfigured.
    const Bytes r7 = ask({0x8A, 7, 0});
    ASSERT_EQ(r7.size(), 11u);
    EXPECT_EQ(Bytes(r7.begin() + 3, r7.end()), Bytes(8, 0));
    const Bytes r36 = ask({0x8A, 36});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r36[3]), 8), "\xd7\xb0\xd6\xc3\xd7\xca\xd4\xb4");   // 装置资源
}

}  // namespace

namespace {

TEST_F(Maintain, RecordingListPagesThreePathsAtATime)
{
    mkdir(root.path("/app").c_str(), 0755);
    mkdir(root.path("/app/COMTRADE").c_str(), 0755);
    test_write_file(root.path("/tmp/rec_wave.dat"), "w");
    for (const char* n : {"BAY1_1.cfg", "BAY1_1.dat", "BAY1_2.cfg"})
        test_write_file(root.path(std::string("/app/COMTRADE/") + n), "x");
    const Bytes p1 = ask({0x8A, 48, 0});
    ASSERT_EQ(p1.size(), 196u);
    EXPECT_EQ(p1[2], 4);
    EXPECT_EQ(p1[3], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p1[4])), "/tmp/rec_wave.dat");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p1[4 + 64])).rfind("/app/COMTRADE/BAY1_", 0), 0u);
    const Bytes p2 = ask({0x8A, 48, 1});
    ASSERT_EQ(p2.size(), 4u + 64);
    EXPECT_EQ(p2[2], 4);
    EXPECT_EQ(p2[3], 0);
    const Bytes p3 = ask({0x8A, 48, 1});
    EXPECT_EQ(p3, (Bytes{0x8A, 48 | 0x80, 4, 0}));
    // A first-page request starts over.
    EXPECT_EQ(ask({0x8A, 48, 0}).size(), 196u);
}

// A tool reads a recording the list names: the path is where the recorder keeps
// it, and the file service gives the whole file under that name.
TEST_F(Maintain, ARecordingTheListNamesIsReadInFullThroughTheFileService)
{
    mkdir(root.path("/app").c_str(), 0755);
    mkdir(root.path("/app/COMTRADE").c_str(), 0755);
    std::string body;
    for (int i = 0; i < 450; ++i) body.push_back(char('0' + i % 10));
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY01_0001_20250101_120000_000.dat"), body));
    const Bytes list = ask({0x8A, 48, 0});
    ASSERT_EQ(list.size(), 4u + 64);
    const std::string path(reinterpret_cast<const char*>(&list[4]));
    ASSERT_EQ(path, "/app/COMTRADE/BAY01_0001_20250101_120000_000.dat");
    std::string host;
    ASSERT_TRUE(test_read_file(root.path(path), &host)) << "the path names the recorder's file";

    login();
    Bytes a = ask({137, 2});
    ASSERT_GE(a.size(), 2u);
    ASSERT_EQ(a[1], 0x82);
    Bytes info{137, 4};
    const std::string name = path.substr(path.rfind('/') + 1);
    info.insert(info.end(), name.begin(), name.end());
    info.resize(2 + 64, 0);
    a = ask(info);
    ASSERT_EQ(a.size(), 74u);
    ASSERT_EQ(a[1], 0x84);
    const uint32_t len = uint32_t(a[68]) << 24 | uint32_t(a[69]) << 16 | uint32_t(a[70]) << 8 | a[71];
    ASSERT_EQ(len, body.size());
    std::string back;
    for (uint32_t off = 0; off < len; off += 200) {
        Bytes q{137, 6, uint8_t(off >> 24), uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off)};
        a = ask(q);
        ASSERT_GE(a.size(), 6u);
        ASSERT_EQ(a[1], 0x86);
        back.append(a.begin() + 6, a.end());
    }
    EXPECT_EQ(back, body);
}

TEST_F(Maintain, AnUploadedFileOfItsRowsKindIsInstalled)
{
    login();
    ask({0x8A, 1});
    mkdir(root.path("/app").c_str(), 0755);
    const char* name = "changelog.txt";
    const int row = file_check(name, 2);
    ASSERT_GE(row, 0);
    // The staged copy in the row's form: text and its CrcStr, low byte first.
    std::string body(300, 'q');
    const uint16_t c = CrcStr(body.data(), int(body.size()));
    body.push_back(char(c & 0xFF));
    body.push_back(char(c >> 8));
    ASSERT_TRUE(test_write_file(root.path(std::string("/tmp/") + name), body));
    const uint16_t kind = g_file_item[row].file_type;
    const Bytes r3 = install_request(name, kind);
    const Bytes a = ask(r3);
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x83);
    EXPECT_EQ(a[25], 0);
    std::string installed;
    ASSERT_TRUE(test_read_file(root.path(std::string(g_file_item[row].file_dir) + name), &installed));
    EXPECT_EQ(installed, body);
    EXPECT_FALSE(test_file_exists(root.path(std::string("/tmp/") + name)));
    EXPECT_NE(console.take().find("rt_file_mv:us="), std::string::npos);
    EXPECT_EQ(g_maintain.file_type, kind);
    // An unknown name: R25 0x01.
    Bytes bad{0x8A, 3, 0, 'n', 'o', 'n', 'e'};
    bad.resize(27, 0);
    const Bytes b = ask(bad);
    ASSERT_EQ(b.size(), 26u);
    EXPECT_EQ(b[25], 0x01);
}

// Command 3 takes the staged file that another process (the ftp service) put
// in /tmp only when it is a file of its own: a symbolic link or a second name
// of another file is refused with R25 0x06, and neither it nor the file it
// names is installed; the installed file and the file outside stay as they
// were. A plain file placed there is installed (the test above).
TEST_F(Maintain, Command3RefusesALinkPlacedInTmp)
{
    login();
    ask({0x8A, 1});
    mkdir(root.path("/app").c_str(), 0755);
    std::string body(300, 'q');
    const uint16_t c = CrcStr(body.data(), int(body.size()));
    body.push_back(char(c & 0xFF));
    body.push_back(char(c >> 8));
    const std::string outside = root.path("/outside.txt");
    struct Case {
        const char* what;
        const char* name;
        int (*plant)(const char*, const char*);
    } cases[] = {
        {"a symbolic link", "changelog.txt", ::symlink},
        {"a hard link", "changelog.txt", ::link},
        {"a symbolic link at a row kept in /tmp", "rsc.bin", ::symlink},
        {"a hard link at a row kept in /tmp", "rsc.bin", ::link},
    };
    for (const Case& k : cases) {
        const int row = file_check(k.name, 2);
        ASSERT_GE(row, 0) << k.what;
        const std::string installed = root.path(std::string(g_file_item[row].file_dir) + k.name);
        const std::string staged = root.path(std::string("/tmp/") + k.name);
        ASSERT_TRUE(test_write_file(outside, body));
        ::unlink(installed.c_str());
        ::unlink(staged.c_str());
        if (installed != staged) {
            ASSERT_TRUE(test_write_file(installed, "installed before"));
        }
        ASSERT_EQ(k.plant(outside.c_str(), staged.c_str()), 0) << k.what;
        const uint16_t kind = g_file_item[row].file_type;
        const Bytes r3 = install_request(k.name, kind);
        const Bytes a = ask(r3);
        ASSERT_EQ(a.size(), 26u) << k.what;
        EXPECT_EQ(a[1], 0x43) << k.what;
        EXPECT_EQ(a[25], 0x06) << k.what;
        std::string now;
        ASSERT_TRUE(test_read_file(outside, &now));
        EXPECT_EQ(now, body) << k.what;
        struct stat st {};
        if (installed != staged) {
            ASSERT_EQ(::lstat(installed.c_str(), &st), 0) << k.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << k.what << ": a link was installed";
            ASSERT_TRUE(test_read_file(installed, &now));
            EXPECT_EQ(now, "installed before") << k.what;
        }
        EXPECT_EQ(::lstat(staged.c_str(), &st), 0) << k.what << ": what was refused stays where it stood";
        ::unlink(staged.c_str());
    }
}

// A program image is installed by command 3 only after the installer allowed
// remote update (command 56, item 4, which needs the login like every item of
// 56); until then the tool hears "refused" (R25 0x17) and the operation log
// has the refusal.
TEST_F(Maintain, AProgramImageIsInstalledOnlyAfterRemoteUpdateWasAllowed)
{
    mkdir(root.path("/app").c_str(), 0755);
    ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), "old program"));
    // A program of this machine, its sum high byte first.
    const std::string body = test_elf_with_crc(test_elf_program("new program"), true);
    ASSERT_TRUE(test_write_file(root.path("/tmp/plenwick"), body));
    const Bytes r3 = install_request("plenwick", 5);
    auto setup = [](const char* text) {
        Bytes q{0x8A, 56, MT_SETUP_REMOTE_UPDATE};
        q.insert(q.end(), text, text + std::strlen(text));
        q.push_back(0);
        return q;
    };
    EXPECT_EQ(ask(setup("1")), (Bytes{0x8A, 56 | 0x40, 0x08})) << "the permission needs the login";
    login();
    ask({0x8A, 1});
    Bytes a = ask(r3);
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x43);
    EXPECT_EQ(a[25], 0x17);
    std::string now;
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
    EXPECT_EQ(now, "old program");
    EXPECT_EQ(ask(setup("2")), (Bytes{0x8A, 56 | 0x40, MT_SETUP_REMOTE_UPDATE, 0x19}));
    EXPECT_EQ(ask(setup("1")), (Bytes{0x8A, 56 | 0x80, MT_SETUP_REMOTE_UPDATE}));
    EXPECT_EQ(upd_remote_allowed(), 1);
    a = ask(r3);
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x83);
    EXPECT_EQ(a[25], 0);
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
    EXPECT_EQ(now, body);
    EXPECT_EQ(ask(setup("0")), (Bytes{0x8A, 56 | 0x80, MT_SETUP_REMOTE_UPDATE}));
    EXPECT_EQ(upd_remote_allowed(), 0);
    std::string log;
    test_read_file(root.path("/app/data/log_operate.txt"), &log);
    EXPECT_NE(log.find("/app/plenwick程序升级被拒绝(维护工具):未允许远程升级"), std::string::npos);
    EXPECT_NE(log.find("维护工具允许远程程序升级"), std::string::npos);
    EXPECT_NE(log.find("维护工具禁止远程程序升级"), std::string::npos);
}

// A file that passes its row's content check (see file_check_info): kinds 6
// and 24 have a 64-byte head before the checked bytes, 5, 6 and 24 their sum
// high byte first, the others low byte first.
std::string valid_for(uint16_t kind, std::string body)
{
    if (kind == 6 || kind == 24) body.insert(0, std::string(64, 'h'));
    const int from = kind == 6 || kind == 24 ? 64 : 0;
    const uint16_t c = CrcStr(body.data() + from, int(body.size()) - from);
    const bool high = kind == 5 || kind == 6 || kind == 24;
    body.push_back(char(high ? c >> 8 : c & 0xFF));
    body.push_back(char(high ? c & 0xFF : c >> 8));
    return body;
}

// Every row that carries code is refused by command 3 (R25 0x17, logged, the
// installed file untouched, the panel's download not started) until remote
// update is allowed; keys and data install either way.
TEST_F(Maintain, EveryRowThatCarriesCodeIsInstalledOnlyAfterRemoteUpdateWasAllowed)
{
    mkdir(root.path("/app").c_str(), 0755);
    login();
    ask({0x8A, 1});
    const char* const code_rows[] = {
        "plenwick", "r512.ko", "r514.ko", "DIZ-DIDO.elf.bin", "R512_HMI.bin", "gprs_driver.ko", "gprs_app",
        "u-boot.bin", "uImage", "app.jffs2", "rootfs.jffs2", "image_flash.bin",
        "m", "master_slave_equ_sync", "factor_modify",
    };
    for (const char* name : code_rows) {
        // Command 3 carries 20 bytes of a name: a longer one names no row.
        if (std::strlen(name) > 20) continue;
        const int row = file_check(name, 2);
        ASSERT_GE(row, 0) << name;
        const uint16_t kind = g_file_item[row].file_type;
        const std::string where = std::string(g_file_item[row].file_dir) + name;
        const std::string staged = std::string("/tmp/") + name;
        const std::string body = valid_for(kind, std::string("new ") + name);
        if (where != staged) {
            ASSERT_TRUE(test_write_file(root.path(where), "old"));
        }
        ASSERT_TRUE(test_write_file(root.path(staged), body));
        ASSERT_EQ(upd_remote_allow_set(0, ""), 0);
        Bytes a = ask(install_request(name, kind));
        ASSERT_EQ(a.size(), 26u) << name;
        EXPECT_EQ(a[1], 0x43) << name;
        EXPECT_EQ(a[25], 0x17) << name;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path(where), &now)) << name;
        EXPECT_EQ(now, where != staged ? "old" : body) << name;
        EXPECT_EQ(is_down_program(), 0) << name;
        std::string log;
        test_read_file(root.path("/app/data/log_operate.txt"), &log);
        EXPECT_NE(log.find(where + "程序升级被拒绝(维护工具):未允许远程升级"), std::string::npos) << name;
        // Kinds 5, 16 and 17 must be executables of this machine: their
        // installation has its own tests.
        if (kind == 5 || kind == 16 || kind == 17) continue;
        ASSERT_EQ(upd_remote_allow_set(1, ""), 0);
        a = ask(install_request(name, kind));
        ASSERT_EQ(a.size(), kind == 24 ? 34u : 26u) << name;
        EXPECT_EQ(a[1], 0x83) << name;
        EXPECT_EQ(a[25], kind == 24 ? 1 : 0) << name;
        ASSERT_TRUE(test_read_file(root.path(where), &now)) << name;
        EXPECT_EQ(now, body) << name;
        EXPECT_EQ(is_down_program(), kind == 24 ? 1 : 0) << name;
        down_program_exit();
    }
    for (const int allow : {0, 1}) {
        ASSERT_EQ(upd_remote_allow_set(allow, ""), 0);
        for (const char* name : {"sm2key1.bin", "userid.bin", "changelog.txt"}) {
            const int row = file_check(name, 2);
            ASSERT_GE(row, 0) << name;
            const std::string body = valid_for(7, std::string("data ") + name);
            ASSERT_TRUE(test_write_file(root.path(std::string("/tmp/") + name), body));
            const Bytes a = ask(install_request(name, 7));
            ASSERT_EQ(a.size(), 26u) << name << " allowed " << allow;
            EXPECT_EQ(a[1], 0x83) << name << " allowed " << allow;
            EXPECT_EQ(a[25], 0) << name << " allowed " << allow;
            std::string now;
            ASSERT_TRUE(test_read_file(root.path(std::string(g_file_item[row].file_dir) + name), &now));
            EXPECT_EQ(now, body) << name << " allowed " << allow;
        }
    }
}

// An EEPROM file left in /tmp and installed by command 3 keeps the
// permission the terminal holds.
TEST_F(Maintain, AnInstalledEepromFileKeepsTheTerminalsUpdatePermission)
{
    login();
    ask({0x8A, 1});
    ASSERT_EQ(upd_remote_allow_set(1, ""), 0);
    std::string image;
    ASSERT_TRUE(test_read_file(root.path("/app/data/e2prom.bin"), &image));
    ASSERT_EQ(image.size(), E2P_SIZE);
    ASSERT_EQ(upd_remote_allow_set(0, ""), 0);
    image.resize(E2P_SIZE - 2);
    image[0x1FE00] = 'u';
    ASSERT_TRUE(test_write_file(root.path("/tmp/e2prom.bin"), valid_for(7, image)));
    const Bytes a = ask(install_request("e2prom.bin", 7));
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x83);
    EXPECT_EQ(a[25], 0);
    std::string now;
    ASSERT_TRUE(test_read_file(root.path("/app/data/e2prom.bin"), &now));
    ASSERT_EQ(now.size(), E2P_SIZE);
    EXPECT_EQ(now[0x1FE00], 'u');
    e2prom_exit();
    ASSERT_EQ(e2prom_init(), 0);
    EXPECT_EQ(upd_remote_allowed(), 0);
    // Too short for the EEPROM: refused as a failed check, the file stays.
    ASSERT_TRUE(test_write_file(root.path("/tmp/e2prom.bin"), valid_for(7, "short")));
    const Bytes b = ask(install_request("e2prom.bin", 7));
    ASSERT_EQ(b.size(), 26u);
    EXPECT_EQ(b[1], 0x43);
    EXPECT_EQ(b[25], 0x06);
    std::string after;
    ASSERT_TRUE(test_read_file(root.path("/app/data/e2prom.bin"), &after));
    EXPECT_TRUE(after == now) << "the installed EEPROM file stays";
    EXPECT_FALSE(test_file_exists(root.path("/tmp/e2prom.bin")));
}

// Command 3 installs a file that carries code (here the program, placed in
// /tmp as a file transfer of its own would) only as a program of this machine:
// an ELF file of its class, byte order and machine, whole. Anything else with a
// right checksum fails with R25 0x06, the staged copy deleted, the installed
// program as it was and the refusal logged with its reason.
TEST_F(Maintain, CommandThreeInstallsAProgramOnlyWhenItRunsOnThisMachine)
{
    mkdir(root.path("/app").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    login();
    ask({0x8A, 1});
    const std::string old = "old program";
    ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), old));
    const Bytes r3 = install_request("plenwick", 5);
    const std::string good = test_elf_program(std::string(400, 'n'));
    std::string garbage;
    uint32_t x = 7;
    for (int i = 0; i < 317; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    struct Case {
        const char* what;
        std::string body;
        const char* why;   // in the refusal's log line
    };
    const Case cases[] = {
        {"garbage", garbage, "不是ELF文件"},
        {"a text file", "#!/bin/sh\nexec /app/plenwick_1 \"$@\"\n", "不是ELF文件"},
        {"another machine", test_elf_other_machine(good), "机器"},
        {"cut", good.substr(0, good.size() / 2), "不完整"},
        {"a kernel module", test_elf_module("m"), "不是可执行程序"},
    };
    for (const Case& c : cases) {
        console.take();
        ASSERT_TRUE(test_write_file(root.path("/tmp/plenwick"), test_elf_with_crc(c.body, true)));
        const Bytes a = ask(r3);
        ASSERT_EQ(a.size(), 26u) << c.what;
        EXPECT_EQ(a[1], 0x43) << c.what;
        EXPECT_EQ(a[25], 0x06) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_TRUE(now == old) << c.what;
        EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick"))) << c.what;
        const std::string out = console.take();
        EXPECT_NE(out.find("/app/plenwick程序升级被拒绝(维护工具):"), std::string::npos) << c.what << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << c.what << out;
    }
    std::string log;
    test_read_file(root.path("/app/data/log_operate.txt"), &log);
    EXPECT_NE(log.find("/app/plenwick程序升级被拒绝(维护工具):"), std::string::npos);
    // The program of this machine is installed.
    const std::string file = test_elf_with_crc(good, true);
    ASSERT_TRUE(test_write_file(root.path("/tmp/plenwick"), file));
    const Bytes a = ask(r3);
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x83);
    EXPECT_EQ(a[25], 0);
    std::string now;
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
    EXPECT_EQ(now, file);
    struct stat st {};
    ASSERT_EQ(::stat(root.path("/app/plenwick").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the installed program may be run";
}

// Command 3 reads the staged file once: a file renamed onto the staged name
// after that (once it was taken, or once it was checked) is never checked or
// installed in its place. What was taken is installed when it passes, nothing
// when it does not.
TEST_F(Maintain, WhatCommandThreeInstallsIsWhatItChecked)
{
    mkdir(root.path("/app").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    login();
    ask({0x8A, 1});
    const Bytes r3 = install_request("plenwick", 5);
    std::string garbage;
    uint32_t x = 31;
    for (int i = 0; i < 300; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    const std::string good = test_elf_with_crc(test_elf_program("the staged program"), true);
    const std::string bad = test_elf_with_crc(garbage, true);
    const std::string other = test_elf_with_crc(test_elf_program("another program"), true);
    const std::string other_bad = test_elf_with_crc(garbage + "x", true);
    for (const InstallSwapCase& c : install_swap_cases()) {
        ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), "old program"));
        ASSERT_TRUE(test_write_file(root.path("/tmp/plenwick"), c.upload_good ? good : bad));
        Bytes a;
        {
            InstallSwap swap(root, c.step, c.swap_good ? other : other_bad);
            a = ask(r3);
            EXPECT_EQ(InstallSwap::done(), install_swap_reached(c)) << c.what;
        }
        ASSERT_EQ(a.size(), 26u) << c.what;
        EXPECT_EQ(a[1], c.upload_good ? 0x83 : 0x43) << c.what;
        EXPECT_EQ(a[25], c.upload_good ? 0 : 0x06) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_TRUE(now == (c.upload_good ? good : "old program")) << c.what;
        ::unlink(root.path("/tmp/plenwick").c_str());
    }
}

// A power cut at any step of command 3's install leaves a program that
// starts: the program's name holds the old or the new program at every
// moment, runnable; the new one is replaced in at once, created 0755, with no
// backup kept and nothing left beside it.
TEST_F(Maintain, TheProgramsNameHoldsARunnableProgramAtEveryStep)
{
    mkdir(root.path("/app").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    login();
    ask({0x8A, 1});
    const std::string old = test_elf_program("the running program");
    const std::string now = test_elf_with_crc(test_elf_program("the new program"), true);
    ASSERT_TRUE(test_write_file(root.path("/app/plenwick"), old));
    ASSERT_EQ(::chmod(root.path("/app/plenwick").c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(root.path("/tmp/plenwick"), now));
    const std::vector<std::string> before = InstallWatch::names_in(root.path("/app"));
    Bytes a;
    std::vector<int> steps;
    std::string faults;
    {
        InstallWatch watch(root, "/app/plenwick", old, now);
        a = ask(install_request("plenwick", 5));
        steps = InstallWatch::steps();
        faults = InstallWatch::faults();
    }
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x83);
    EXPECT_EQ(a[25], 0);
    EXPECT_EQ(faults, "");
    EXPECT_EQ(steps, (std::vector<int>{INSTALL_TAKEN, INSTALL_CHECKED, INSTALL_PLACED}));
    std::string bytes;
    int mode = 0;
    EXPECT_EQ(InstallWatch::look(root.path("/app/plenwick"), &bytes, &mode), nullptr);
    EXPECT_TRUE(bytes == now);
    EXPECT_EQ(mode, 0755);
    EXPECT_EQ(InstallWatch::names_in(root.path("/app")), before) << "no backup, nothing beside it";
}

// A setting file that command 3 imports is the one it took: a file renamed
// onto /tmp/set_data.bin after the take (or after the check) is neither
// imported nor left there as the installed copy.
TEST_F(Maintain, CommandThreeImportsTheSettingFileItTook)
{
    login();
    ask({0x8A, 1});
    ASSERT_EQ(set_create_desc_file(), 0);
    ASSERT_EQ(set_create_data_file(), 0);
    std::string made;
    ASSERT_TRUE(test_read_file(root.path("/tmp/set_data.bin"), &made));
    // The same file with another project name (bytes 16..), resealed.
    auto named = [&](const char* project) {
        std::string f = made;
        std::memset(&f[16], 0, 32);
        std::memcpy(&f[16], project, std::strlen(project));
        const uint16_t c = CrcStr(f.data(), int(f.size() - 2));
        f[f.size() - 2] = char(c & 0xFF);
        f[f.size() - 1] = char(c >> 8);
        return f;
    };
    const std::string other = named("other project");
    const Bytes r3 = install_request("set_data.bin", 2);
    for (int step : {INSTALL_TAKEN, INSTALL_CHECKED}) {
        const std::string project = "taken project " + std::to_string(step), taken = named(project.c_str());
        ASSERT_TRUE(test_write_file(root.path("/tmp/set_data.bin"), taken));
        Bytes a;
        {
            InstallSwap swap(root, step, other);
            a = ask(r3);
            EXPECT_TRUE(InstallSwap::done()) << step;
        }
        ASSERT_EQ(a.size(), 26u) << step;
        EXPECT_NE(a[25], 0x06) << step << ": the taken file passes its checks";
        char prj[64] = {};
        ASSERT_EQ(read_prjname(prj), 1);
        EXPECT_EQ(std::string(prj), project) << step;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/tmp/set_data.bin"), &now));
        EXPECT_TRUE(now == taken) << step << ": the copy in /tmp is the checked one";
    }
}

}  // namespace

namespace {

uint32_t le32(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); }

TEST_F(Maintain, MeasurementPageKindsValuesAndZeroSuppression)
{
    TSET* s = pRunSet.load();
    const int saved_zero_flag = s->bTT_RET_ZERO;
    const int saved_chn[3] = {g_ui[0].chn_index, g_ui[1].chn_index, g_ui[2].chn_index};
    const int saved_base[3] = {g_ui[0].ui_base_make, g_ui[1].ui_base_make, g_ui[2].ui_base_make};
    const int64_t saved_pub[3] = {g_sw_pub.ac_in[0], g_sw_pub.ac_in[1], g_sw_pub.ac_in[27]};
    const uint8_t u0 = g_pub_ac_desc[0].unit, u1 = g_pub_ac_desc[1].unit;
    const int32_t z0 = g_unit[u0].zero, z1 = g_unit[u1].zero;
    g_ui[0].chn_index = 3;
    g_ui[0].ui_base_make = -1;
    g_ui[1].chn_index = UI_NO_INPUT;
    g_ui[1].ui_base_make = 0;
    g_ui[2].chn_index = UI_NO_INPUT;
    g_ui[2].ui_base_make = -1;
    g_sw_pub.ac_in[0] = 0x8000;      // 0.5, below a 1.0 zero threshold
    g_sw_pub.ac_in[1] = 3 << 16;
    g_sw_pub.ac_in[27] = -7;
    s->bTT_RET_ZERO = 1;
    g_unit[u0].zero = 1 << 16;
    g_unit[u1].zero = 1 << 16;

    const Bytes p = ask({0x8A, 13, 0x00});
    ASSERT_EQ(p.size(), 246u);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 1) << "sampled channel";
    EXPECT_EQ(le32(p, 4), 0u) << "suppressed";
    EXPECT_EQ(le32(p, 8), 0x0FFFFFFFu);
    EXPECT_EQ(p[12], 2) << "derived channel";
    EXPECT_EQ(le32(p, 13), uint32_t(3 << 16));
    EXPECT_EQ(p[21], 4) << "unused channel";
    EXPECT_EQ(p[3 + 9 * 20], 2) << "a value without a channel";
    EXPECT_EQ(le32(p, 3 + 9 * 20 + 5), 0x0FFFFFFFu);
    const Bytes p1 = ask({0x8A, 13, 0x20});
    EXPECT_EQ(le32(p1, 4), uint32_t(-7)) << "page 1 starts at value 27";
    s->bTT_RET_ZERO = 0;
    EXPECT_EQ(le32(ask({0x8A, 13, 0x00}), 4), 0x8000u) << "without the setting nothing is suppressed";

    s->bTT_RET_ZERO = saved_zero_flag;
    g_unit[u0].zero = z0;
    g_unit[u1].zero = z1;
    for (int i = 0; i < 3; ++i) g_ui[i].chn_index = saved_chn[i], g_ui[i].ui_base_make = saved_base[i];
    g_sw_pub.ac_in[0] = saved_pub[0];
    g_sw_pub.ac_in[1] = saved_pub[1];
    g_sw_pub.ac_in[27] = saved_pub[2];
}

}  // namespace

namespace {

struct BatOut {
    int index, type;
    bool operator==(const BatOut&) const = default;
};
std::vector<BatOut> g_bat_outs;
int g_bat_do_result = 0;
int record_bat_do(int index, int type)
{
    g_bat_outs.push_back({index, type});
    return index == 0 ? g_bat_do_result : 0;
}

TEST_F(Maintain, BatteryActivationIsStartedAndEndedByCommand17)
{
    auto* saved = g_bat_sw_do_pub;
    g_bat_sw_do_pub = record_bat_do;
    login();
    struct Case {
        const char* name;
        uint8_t q2, q3;
        int start_result;
        Bytes reply;
        std::vector<BatOut> outs;
        bool start_event;
    } cases[] = {
        {"start", 1, 0, 0, {0x8A, 0x91, 1, 0}, {{0, 1}}, true},
        {"end", 0, 1, 0, {0x8A, 0x91, 0, 1}, {{1, 1}}, false},
        {"start then end", 1, 1, 0, {0x8A, 0x91, 1, 1}, {{0, 1}, {1, 1}}, true},
        {"neither", 0, 0, 0, {0x8A, 0x91, 0, 0}, {}, false},
        {"only 1 counts", 2, 3, 0, {0x8A, 0x91, 2, 3}, {}, false},
        {"start output fails", 1, 0, -2, {0x8A, 0x51, 0xFF}, {{0, 1}}, false},
    };
    for (const auto& c : cases) {
        g_bat_outs.clear();
        g_bat_do_result = c.start_result;
        g_batt_mana.hhstart_from = g_batt_mana.hhquit_from = 0;
        const uint16_t before = last_event_code();
        EXPECT_EQ(ask({0x8A, 17, c.q2, c.q3}), c.reply) << c.name;
        EXPECT_EQ(g_bat_outs, c.outs) << c.name;
        EXPECT_EQ(g_batt_mana.hhstart_from, c.start_event ? 1 : 0) << c.name;
        EXPECT_EQ(g_batt_mana.hhquit_from, c.q3 == 1 ? 1 : 0) << c.name;
        if (c.start_event) {
            EXPECT_EQ(last_event_code(), EV_BAT_HANDACTIVE) << c.name;
        } else {
            EXPECT_EQ(last_event_code(), before) << c.name;
        }
    }
    g_bat_sw_do_pub = saved;
}

// The frames on ring 2 of the panel bus, oldest first.
std::vector<Bytes> ring2()
{
    std::vector<Bytes> out;
    UART_INST_BUF_DEF& r = ptBuf[2];
    while (r.head != r.tail) {
        const UART_INST_DEF& e = r.tInst[r.tail];
        out.emplace_back(e.para, e.para + e.len);
        r.tail = uint8_t((r.tail + 1) % BUS_RING_ENTRIES);
    }
    return out;
}

TEST_F(Maintain, ANetworkFrameIsPassedOnToTheBusWithAddressByte0x90)
{
    // Nothing received yet: nothing to pass on.
    EXPECT_EQ(Maintain_uart_send(), 0);
    EXPECT_TRUE(ring2().empty());
    // The frame last executed.
    const Bytes f = frame({0x8A, 16, 0x33});
    net(f);
    Bytes want(f.begin(), f.end() - 1);
    want.push_back(0x90);
    EXPECT_EQ(Maintain_uart_send(), int(want.size()));
    EXPECT_EQ(ring2(), std::vector<Bytes>{want});
    // A waiting frame is taken off the receiver and passed on instead of executed.
    const Bytes g = frame({0x8A, 20, 1, 2, 3});
    for (uint8_t c : g) Maintain_Recv(c);
    ASSERT_EQ(Maintain_Recv_busy(), 1);
    Bytes want2(g.begin(), g.end() - 1);
    want2.push_back(0x90);
    EXPECT_EQ(Maintain_uart_send(), int(want2.size()));
    EXPECT_EQ(Maintain_Recv_busy(), 0);
    EXPECT_EQ(ring2(), std::vector<Bytes>{want2});
    g_mtbuf.bSend = 0;
    Maintain_Applay();
    EXPECT_EQ(g_mtbuf.bSend, 0) << "the frame passed on is not executed as well";
    // A fixed frame: its four bytes up to the checksum.
    const Bytes fx{0x10, 0x49, 0x01, 0x4A, 0x16};
    net(fx);
    EXPECT_EQ(Maintain_uart_send(), 5);
    EXPECT_EQ(ring2(), (std::vector<Bytes>{{0x10, 0x49, 0x01, 0x4A, 0x90}}));
}

TEST_F(Maintain, AReplyWithoutAClientIsOfferedAgainEveryTenSecondsThenDropped)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto received = [&] {
        Bytes s;
        uint8_t buf[600];
        pollfd p{sv[1], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
            if (n <= 0) break;
            s.insert(s.end(), buf, buf + n);
        }
        return s;
    };
    dTCounter.store(100000);
    const Bytes reply = net(frame({0x8A, 16}));
    ASSERT_EQ(reply.size(), 10u);
    ASSERT_EQ(g_mtbuf.bSend, 1) << "no client: the reply waits";
    const uint8_t retries = g_mtbuf.byRetryTimes;

    // Within 10 s it is not offered; a client that came meanwhile gets it after 10 s.
    g_maintain_client.store(sv[0]);
    dTCounter.store(100000 + 16000);
    Maintain_Applay();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(g_mtbuf.bSend, 1);
    dTCounter.store(100000 + 16001);
    Maintain_Applay();
    EXPECT_EQ(received(), reply);
    EXPECT_EQ(g_mtbuf.bSend, 0);
    EXPECT_EQ(g_mtbuf.byRetryTimes, retries) << "the idle count runs only while nothing waits";
    // Idle: the count of 10-s periods grows, nothing is sent.
    dTCounter.store(100000 + 2 * 16001);
    Maintain_Applay();
    EXPECT_EQ(g_mtbuf.byRetryTimes, uint8_t(retries + 1));
    EXPECT_TRUE(received().empty());

    // Without a client: three offers, then the reply is dropped.
    g_maintain_client.store(-1);
    dTCounter.store(300000);
    net(frame({0x8A, 16}));
    ASSERT_EQ(g_mtbuf.bSend, 1);
    console.take();
    for (int i = 1; i <= MT_RESEND_MAX; ++i) {
        dTCounter.store(300000 + uint32_t(i) * 16001);
        Maintain_Applay();
        EXPECT_EQ(g_mtbuf.bSend, 1) << i;
    }
    dTCounter.store(300000 + uint32_t(MT_RESEND_MAX + 1) * 16001);
    Maintain_Applay();
    EXPECT_EQ(g_mtbuf.bSend, 0);
    EXPECT_NE(console.take().find("维护工具应答无人接收,已丢弃\r\n"), std::string::npos);
    // A later client is not sent the stale reply.
    g_maintain_client.store(sv[0]);
    dTCounter.store(300000 + uint32_t(MT_RESEND_MAX + 2) * 16001);
    Maintain_Applay();
    EXPECT_TRUE(received().empty());
    g_maintain_client.store(-1);
    ::close(sv[0]);
    ::close(sv[1]);
}

}  // namespace

namespace {

int16_t le16s(const Bytes& b, size_t at) { return int16_t(uint16_t(b[at] | b[at + 1] << 8)); }
int64_t q16(double v) { return int64_t(std::llround(v * 65536.0)); }

// An AC board of type 13 in slot 1 (the slot that carries the converter inputs),
// with the analogue channel records, the sample ring and the calibration saved
// and put back.
class MaintainAc : public Maintain {
protected:
    struct ui_fields {
        int chn_index, ui_base_make;
        uint64_t e;
        int64_t p;
    };
    std::vector<ui_fields> saved_ui;
    board_info saved_board[EQU_SLOT_MAX];
    ac_slot_factor saved_factor{};
    int saved_kz = 0, saved_begin = 0, saved_sw_num = 0;
    int64_t saved_pub[PUB_AC_NUM];
    int64_t saved_sw[2][SW_AC_NUM];
    int16_t (*saved_dots)[ADC_DOTS_ROW] = nullptr;
    std::vector<int16_t> dots = std::vector<int16_t>(size_t(ADC_CH_NUM) * ADC_DOTS_ROW, 0);
    // Converter input of the board's channels 0..15 (board type 13).
    static constexpr int kAdcOf[16] = {1, 3, 5, 7, 9, 11, 13, 4, 10, 14, 2, 8, 12, 0, 6, 15};

    void SetUp() override
    {
        Maintain::SetUp();
        for (const auto& u : g_ui) saved_ui.push_back({u.chn_index, u.ui_base_make, u.e, u.p});
        std::memcpy(saved_board, g_board_info, sizeof saved_board);
        saved_factor = g_ac_factor;
        saved_kz = g_brd_type_kz;
        saved_begin = g_ac_slot_begin;
        saved_sw_num = g_sw_num;
        std::memcpy(saved_pub, g_sw_pub.ac_in, sizeof saved_pub);
        for (int s = 0; s < 2; ++s) std::memcpy(saved_sw[s], g_sw[s].ac_in, sizeof saved_sw[s]);
        saved_dots = g_adc_dots;
        g_adc_dots = reinterpret_cast<int16_t(*)[ADC_DOTS_ROW]>(dots.data());
        for (auto& u : g_ui) {
            u.chn_index = UI_NO_INPUT;
            u.ui_base_make = -1;
            u.e = 0;
            u.p = 0;
        }
        g_board_info[1] = board_info{};
        g_board_info[1].type = 13;
        g_board_info[1].ac_num = 3;
        g_brd_type_kz = 0;
        g_ac_slot_begin = 1;
    }
    void TearDown() override
    {
        for (int k = 0; k < UI_CHN_NUM; ++k) {
            g_ui[k].chn_index = saved_ui[size_t(k)].chn_index;
            g_ui[k].ui_base_make = saved_ui[size_t(k)].ui_base_make;
            g_ui[k].e = saved_ui[size_t(k)].e;
            g_ui[k].p = saved_ui[size_t(k)].p;
        }
        std::memcpy(g_board_info, saved_board, sizeof saved_board);
        g_ac_factor = saved_factor;
        g_brd_type_kz = saved_kz;
        g_ac_slot_begin = saved_begin;
        g_sw_num = saved_sw_num;
        std::memcpy(g_sw_pub.ac_in, saved_pub, sizeof saved_pub);
        for (int s = 0; s < 2; ++s) std::memcpy(g_sw[s].ac_in, saved_sw[s], sizeof saved_sw[s]);
        g_adc_dots = saved_dots;
        Maintain::TearDown();
    }
};

TEST_F(MaintainAc, Command9GivesTheSampleOfEachChannelAtTheCurrentRingPosition)
{
    // 1203 raw samples: decimated position 300 mod 256 = 44.
    g_adc_dots_data_count.store(4 * 300 + 3);
    for (int adc = 0; adc < ADC_CH_NUM; ++adc) {
        g_adc_dots[adc][43] = 1111;
        g_adc_dots[adc][44] = int16_t(1000 * adc - 7000);
        g_adc_dots[adc][45] = 2222;
        g_adc_dots[adc][300] = 3333;
    }
    const Bytes a = ask({0x8A, 9, 1});
    ASSERT_EQ(a.size(), 35u);
    EXPECT_EQ(a[1], 9 | 0x80);
    EXPECT_EQ(a[2], 1);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(le16s(a, 3 + 2 * c), 1000 * kAdcOf[c] - 7000) << "channel " << c;
    // The ring wraps: 256 decimated samples later the same slot is read.
    g_adc_dots_data_count.store(4 * (300 + 256));
    EXPECT_EQ(le16s(ask({0x8A, 9, 1}), 3), 1000 * kAdcOf[0] - 7000);
    // An AC board in a slot without converter inputs gives zeros.
    g_board_info[0].type = 6;
    const Bytes z = ask({0x8A, 9, 0});
    ASSERT_EQ(z.size(), 35u);
    EXPECT_EQ(Bytes(z.begin() + 3, z.end()), Bytes(32, 0));
    // A slot whose board is not an AC board.
    g_board_info[1].type = 18;
    EXPECT_EQ(ask({0x8A, 9, 1}), (Bytes{0x8A, 9 | 0x40, 0x0D}));
}

TEST_F(MaintainAc, Command25GivesValueAndAngleOfEachChannelAndTheFrequency)
{
    // Board channels 0, 1, 2 are converter inputs 1, 3, 5; only 1 and 3 have records.
    g_ui[20].chn_index = 1;
    g_ui[20].e = uint64_t(q16(57.735)) | (uint64_t(0x7) << 32);   // only the low 32 bits go out
    g_ui[20].p = q16(-120.5);
    g_ui[33].chn_index = 3;
    g_ui[33].e = uint64_t(q16(5.001));
    g_ui[33].p = q16(30.25);
    g_ui[40].chn_index = 3;   // a later record of the same input is not the one
    g_ui[40].e = uint64_t(q16(9.0));
    g_sw_pub.ac_in[18] = q16(49.98);
    const Bytes a = ask({0x8A, 25, 1});
    ASSERT_EQ(a.size(), 3u + 8 * 4);
    EXPECT_EQ(a[1], 25 | 0x80);
    EXPECT_EQ(a[2], 1);
    EXPECT_EQ(le32(a, 3), uint32_t(q16(57.735)));
    EXPECT_EQ(int32_t(le32(a, 7)), int32_t(q16(-120.5)));
    EXPECT_EQ(le32(a, 11), uint32_t(q16(5.001)));
    EXPECT_EQ(int32_t(le32(a, 15)), int32_t(q16(30.25)));
    EXPECT_EQ(Bytes(a.begin() + 19, a.begin() + 27), Bytes(8, 0)) << "input 5 has no record";
    EXPECT_EQ(le32(a, 27), uint32_t(q16(49.98)));
    EXPECT_EQ(le32(a, 31), 0u);
    // The number of channels follows the board.
    g_board_info[1].ac_num = 1;
    const Bytes one = ask({0x8A, 25, 1});
    ASSERT_EQ(one.size(), 3u + 8 * 2);
    EXPECT_EQ(le32(one, 11), uint32_t(q16(49.98)));
}

TEST_F(MaintainAc, Commands26And40ReadAndWriteTheCalibrationAsQ16)
{
    // Factors and their Q16 form, rounded half away from zero.
    struct Q {
        float f;
        int32_t q;
    } const qs[] = {
        {1.0f, 65536}, {0.5f, 32768}, {-1.5f / 65536, -2}, {2.5f / 65536, 3},
        {1.25f, 81920}, {-0.75f, -49152}, {0.0f, 0}, {-2.5f / 65536, -3},
    };
    for (int i = 0; i < 16; ++i) {
        g_ac_factor.factor_e_c[i] = qs[i % 8].f;
        g_ac_factor.factor_p_c[i] = qs[(i + 3) % 8].f;
        g_ac_factor.factor_p_e_c[i] = 7.0f;
    }
    const Bytes a26 = ask({0x8A, 26, 1});
    ASSERT_EQ(a26.size(), 131u);
    EXPECT_EQ(a26[1], 26 | 0x80);
    EXPECT_EQ(a26[2], 1);
    const Bytes a40 = ask({0x8A, 40, 1, 1});
    ASSERT_EQ(a40.size(), 132u);
    EXPECT_EQ(Bytes(a40.begin(), a40.begin() + 4), (Bytes{0x8A, 40 | 0x80, 1, 1}));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(int32_t(le32(a26, 3 + 8 * i)), qs[i % 8].q) << i;
        EXPECT_EQ(int32_t(le32(a26, 7 + 8 * i)), qs[(i + 3) % 8].q) << i;
        EXPECT_EQ(int32_t(le32(a40, 4 + 8 * i)), qs[i % 8].q) << i;
        EXPECT_EQ(int32_t(le32(a40, 8 + 8 * i)), qs[(i + 3) % 8].q) << i;
    }
    // The write carries single-precision numbers holding factor x 65536.
    login();
    Bytes w{0x8A, 40, 2, 1};
    auto put_float = [&](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int k = 0; k < 4; ++k) w.push_back(uint8_t(u >> (8 * k)));
    };
    for (int i = 0; i < 16; ++i) {
        put_float(65536.0f * (1.0f + float(i) / 64));
        put_float(-256.0f * float(i));
    }
    EXPECT_EQ(ask(w), (Bytes{0x8A, 40 | 0x80, 2, 1}));
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(g_ac_factor.factor_e_c[i], 1.0f + float(i) / 64) << i;
        EXPECT_FLOAT_EQ(g_ac_factor.factor_p_c[i], -float(i) / 256) << i;
        EXPECT_FLOAT_EQ(g_ac_factor.factor_p_e_c[i], 7.0f) << "the protection factors stay";
    }
    struct stat st{};
    ASSERT_EQ(::stat(root.path(ACFACTOR_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(ACFACTOR_FILE_LEN));
    const Bytes back = ask({0x8A, 26, 1});
    ASSERT_EQ(back.size(), 131u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(int32_t(le32(back, 3 + 8 * i)), 65536 + 1024 * i) << i;
        EXPECT_EQ(int32_t(le32(back, 7 + 8 * i)), -256 * i) << i;
    }
    // The calibration cannot be read: both report the failure and nothing is written.
    g_ac_slot_begin = 2;
    const ac_slot_factor before = g_ac_factor;
    EXPECT_EQ(ask({0x8A, 26, 1}), (Bytes{0x8A, 26 | 0x40, 0xFF}));
    EXPECT_EQ(ask({0x8A, 40, 1, 1}), (Bytes{0x8A, 40 | 0x40, 1, 1, 0xFF}));
    EXPECT_EQ(ask(w), (Bytes{0x8A, 40 | 0x40, 2, 1, 0xFF}));
    EXPECT_EQ(std::memcmp(&before, &g_ac_factor, sizeof before), 0);
}

}  // namespace

namespace {

// The injected-test check against a test source: three station voltages on public
// channels 0..2 (or 1..3), two switches with three sampled currents each, and the
// switches' active and reactive power.
struct Injection {
    double u = 100.0;
    double u_first = 0;            // another value for the first voltage channel
    bool ch0_unsampled = false;    // the voltages sit on channels 1..3
    double f = 50.0;
    double i = 5.0;
    double i_sw1 = 0;              // another value for switch 1's first current
    bool sw0_no_current = false;
    double p_scale = 1.0;          // switch 0 active power against the rated power
    double q_part = 0.0;           // switch 0 reactive power as a part of the rated power
    int sw_num = 2;
};

void inject(const Injection& in)
{
    const int first = in.ch0_unsampled ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
        g_ui[first + k].chn_index = first + k;
        g_ui[first + k].e = uint64_t(q16(k == 0 && in.u_first != 0 ? in.u_first : in.u));
    }
    g_sw_pub.ac_in[18] = q16(in.f);
    g_sw_num = in.sw_num;
    double rated = 3.0 * in.u * in.i;
    if (in.ch0_unsampled) rated /= 1.732;
    for (int s = 0; s < 2; ++s) {
        for (int k = 0; k < 3; ++k) {
            ui& c = g_ui[16 + 8 * s + k];
            if (s == 0 && in.sw0_no_current) continue;
            c.chn_index = 4 + 3 * s + k;
            c.e = uint64_t(q16(s == 1 && k == 0 && in.i_sw1 != 0 ? in.i_sw1 : in.i));
        }
        g_sw[s].ac_in[8] = q16(rated * (s == 0 ? in.p_scale : 1.0));
        g_sw[s].ac_in[12] = q16(s == 0 ? rated * in.q_part : 0.0);
    }
}

TEST_F(MaintainAc, Command32ChecksTheInjectedQuantities)
{
    struct Case {
        const char* name;
        Injection in;
        uint8_t flags;
        uint32_t mask;
    } cases[] = {
        {"nominal 100 V 5 A", {}, 0, 0},
        {"nominal 57.735 V", {.u = 57.735}, 0, 0},
        {"nominal 3 A", {.i = 3.0}, 0, 0},
        {"voltage within 0.1 %", {.u_first = 100.09}, 0, 0},
        {"one voltage 0.2 % off", {.u_first = 100.2}, 1, 0},
        {"first voltage no base", {.u_first = 80.0}, 1, 0},
        {"frequency 0.02 Hz off", {.f = 50.02}, 2, 0},
        {"frequency 0.005 Hz off", {.f = 50.005}, 0, 0},
        {"switch 1 current 0.2 % off", {.i_sw1 = 5.01}, 0, 1u << 2},
        {"switch 0 without currents", {.sw0_no_current = true}, 0, 3},
        {"switch 0 active power 0.5 % low", {.p_scale = 0.995}, 0, 2},
        {"switch 0 active power 0.1 % low", {.p_scale = 0.999}, 0, 0},
        {"switch 0 reactive power 0.3 %", {.q_part = 0.003}, 0, 2},
        {"switch 0 reactive power -0.3 %", {.q_part = -0.003}, 0, 2},
        {"switch 0 reactive power 0.1 %", {.q_part = 0.001}, 0, 0},
        {"without channel 0 the rated power is per phase", {.ch0_unsampled = true}, 0, 0},
        {"one switch: switch 1 is not checked", {.i_sw1 = 4.0, .sw_num = 1}, 0, 0},
        {"voltage and current off", {.u_first = 90.0, .i_sw1 = 4.0}, 1, 1u << 2},
    };
    for (const auto& c : cases) {
        for (auto& u : g_ui) u.chn_index = UI_NO_INPUT, u.e = 0;
        inject(c.in);
        console.take();
        const Bytes a = ask({0x8A, 32});
        ASSERT_EQ(a.size(), 10u) << c.name;
        EXPECT_EQ(a[1], 32 | 0x80) << c.name;
        EXPECT_EQ(a[2], c.flags) << c.name;
        EXPECT_EQ(Bytes(a.begin() + 3, a.begin() + 6), Bytes(3, 0)) << c.name;
        EXPECT_EQ(le32(a, 6), c.mask) << c.name;
        if (!c.in.sw0_no_current) {
            char base[32];
            std::snprintf(base, sizeof base, "base_i=%f.\r\n", c.in.i);
            EXPECT_NE(console.take().find(base), std::string::npos) << c.name;
        }
    }
}

}  // namespace

namespace {

TEST_F(MaintainAc, Command55PacksPointTableValuesBehindItsHeader)
{
    const cfgw::RscIdentity rsc{0x01010105, 0x11785429, 17602, 0x1234};
    tbl_set_rsc_contrast({rsc.version, rsc.signature, rsc.length, rsc.crc});
    // A merged point with three members, a plain point, a double point, a plain point;
    // two measured values (switch 1 P, station value 17) and two counters.
    cfgw::PointTable t = cfgw::demo_point_table(rsc);
    t.di = {{10, 0, 0, 0, 0, 0}, {11, 1, 0, 2, 0, 0}, {12, 0, 0, 0, 0, 0}, {13, 2, 0, 1, 1, 0}};
    t.merge = {{10, 0, {0x0101, 0x0102, 0x0003}, {0, 1, 0}}};
    t.db = {{12, {0x0201, 0x0202}, {1, 0}}};
    t.ac = {{1, 1, 9, 0, 0, 0x10000, 0, 0}, {2, 0, 17, 0, 0, 0x10000, 0, 0}};
    t.dd = {{1, 1, 1, 0, 0, 0, 0, 0}, {2, 2, 32, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(t)));
    testing::internal::CaptureStdout();
    const int loaded = tbl_init();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded, 0) << out;
    const uint8_t di_saved[4] = {g_sw[0].di[0], g_sw[0].di[1], g_sw[1].di[0], g_sw[1].di[1]};
    const uint8_t pub_saved = g_sw_pub.di[2];
    const float dd_saved[2] = {g_sw[0].dd[0].fv, g_sw[1].dd[31].fv};
    g_sw[0].di[0] = 2;
    g_sw[0].di[1] = 1;
    g_sw_pub.di[2] = 2;
    g_sw[1].di[0] = 1;
    g_sw[1].di[1] = 2;
    g_sw[0].ac_in[8] = 0x123456789LL;   // wider than 32 bits: the low word goes out
    g_sw_pub.ac_in[16] = -0x18000;       // -1.5, a value without a channel
    g_sw[0].dd[0].fv = 12.5f;
    g_sw[1].dd[31].fv = -3.0f;

    // Status values 1 2 2 2 | 1 | 0 2 2 | 2, two bits each, four to a byte.
    struct Case {
        const char* name;
        Bytes req;
        Bytes reply;
    } cases[] = {
        {"all status values", {0x8A, 55, 1, 0, 0, 0, 100}, {0x8A, 0xB7, 1, 0, 0, 0, 9, 0xA9, 0xA1, 0x02}},
        {"from the plain point, two asked: the double point whole",
         {0x8A, 55, 1, 0, 4, 0, 2}, {0x8A, 0xB7, 1, 0, 4, 0, 4, 0xA1}},
        {"one asked", {0x8A, 55, 1, 0, 8, 0, 1}, {0x8A, 0xB7, 1, 0, 8, 0, 1, 0x02}},
        {"first position big-endian: 0x0100 is beyond", {0x8A, 55, 1, 1, 0, 0, 1}, {0x8A, 55 | 0x40, 0xFF}},
        {"inside the double point", {0x8A, 55, 1, 0, 6, 0, 10}, {0x8A, 55 | 0x40, 0xFF}},
        {"none asked", {0x8A, 55, 1, 0, 0, 0, 0}, {0x8A, 55 | 0x40, 0xFF}},
        {"measured values",
         {0x8A, 55, 2, 0, 0, 0, 30},
         {0x8A, 0xB7, 2, 0, 0, 0, 2,
          2, 0x89, 0x67, 0x45, 0x23, 0xFF, 0xFF, 0xFF, 0x0F,
          2, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"from the second measured value",
         {0x8A, 55, 2, 0, 1, 0, 5}, {0x8A, 0xB7, 2, 0, 1, 0, 1, 2, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"measured values beyond the table", {0x8A, 55, 2, 0, 2, 0, 1}, {0x8A, 55 | 0x40, 0xFF}},
        {"counters",
         {0x8A, 55, 3, 0, 0, 0, 2},
         {0x8A, 0xB7, 3, 0, 0, 0, 2,
          2, 0x00, 0x80, 0x0C, 0x00, 0xFF, 0xFF, 0xFF, 0x0F,
          2, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"counters beyond the table", {0x8A, 55, 3, 0, 2, 0, 1}, {0x8A, 55 | 0x40, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.req), c.reply) << c.name;

    g_sw[0].di[0] = di_saved[0];
    g_sw[0].di[1] = di_saved[1];
    g_sw[1].di[0] = di_saved[2];
    g_sw[1].di[1] = di_saved[3];
    g_sw_pub.di[2] = pub_saved;
    g_sw[0].dd[0].fv = dd_saved[0];
    g_sw[1].dd[31].fv = dd_saved[1];
    tbl_exit();
    tbl_clear_rsc_contrast();
}

}  // namespace
