// Private file transfer (type 137): the write and read round trips over the
// maintenance line's IEC 101 frames, the content checks by kind, the refusals
// (key material, size, state, a second link) and the unknown type elsewhere.
#include "app_main.h"
#include "iec_transfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "iec101.h"
#include "iec_comm.h"
#include "plat_clock.h"
#include "rt_crc.h"
#include "run_para.h"
#include "run_set.h"
#include "maintain.h"
#include "secret_fixture.h"
#include "test_root.h"
#include "upd_allow_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int CH = 9;

uint8_t sum(const Bytes& b, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
    return s;
}
void put32(Bytes& b, uint32_t v)
{
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
Bytes name64(const std::string& n)
{
    Bytes b(64, 0);
    std::memcpy(b.data(), n.data(), std::min<size_t>(n.size(), 63));
    return b;
}
// A file of kind `kind`'s form: CrcStr over all but the last two bytes, stored
// low byte first (or high first).
Bytes with_crc(Bytes body, bool high_first)
{
    const uint16_t c = CrcStr(body.data(), int(body.size()));
    if (high_first) body.push_back(uint8_t(c >> 8)), body.push_back(uint8_t(c));
    else body.push_back(uint8_t(c)), body.push_back(uint8_t(c >> 8));
    return body;
}

class TransFile : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    IEC101* p = g_tRsIEC[CH].as<IEC101>();
    uint8_t fcb = 0;

    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1797580800) * 1000000000, int64_t(100) * 1000000000);
        tRunPara.byAddr = 1;
        tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = 0;
        TSET* s = pRunSet.load();
        s->dT101Resend = 20;
        s->dT101Check = 600;
        s->bTT_101FCB = 1;
        s->bTT_SM2 = s->bTT_ESAM = 0;
        init(IEC_PROTO_MAINTAIN);
        g_file_save = 0;
        com_trans_file(Bytes{137, 8}.data(), 2, answer_buf, -1);   // no transfer open
        mkdir(root.path("/app").c_str(), 0755);
        // The line's maintenance login comes first: file transfers need it.
        ASSERT_TRUE(secret_fixture::write_factory());
        MainTain_Init();
        Bytes a = ask(secret_fixture::login_request());
        ASSERT_EQ(a.size(), 18u);
        ASSERT_EQ(a[1], 0xB4);
    }
    void TearDown() override
    {
        g_tRsComm[CH].ptBuf = nullptr;
        g_iec_chnl[CH].wProtocol.store(IEC_PROTO_NONE);
        plat_clock_manual_disable();
    }
    void init(uint16_t proto)
    {
        tRunPara.tUartPara[CH].wProtocol = proto;
        g_iec_chnl[CH].wProtocol.store(proto);
        g_tRsComm[CH].ptBuf = &g_tRsIEC[CH];
        g_tRsComm[CH].bextsend.store(0);
        IEC101_Init(p, CH);
    }
    // A private request as the user data of a primary frame; the answer's bytes
    // after the link address (empty: a fixed frame or nothing came).
    Bytes ask(const Bytes& req, Bytes* raw = nullptr)
    {
        fcb ^= 0x20;
        Bytes u{uint8_t(0x53 | fcb), 0x01};
        u.insert(u.end(), req.begin(), req.end());
        Bytes f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
        f.insert(f.end(), u.begin(), u.end());
        f.push_back(sum(u, 0, u.size()));
        f.push_back(0x16);
        for (uint8_t b : f) IEC101_Recv_Int(p, b);
        Bytes out;
        for (int i = 0; i < 6 && out.empty(); ++i) {
            plat_clock_manual_advance(100 * 1000000);
            IEC101_Applay(p);
            IEC101_AutoTimer(p);
            SERIAL_COMM& c = g_tRsComm[CH];
            if (c.bextsend.load()) {
                out.assign(c.extsendbuf, c.extsendbuf + c.extsendlen);
                c.bextsend.store(0);
            }
        }
        if (raw) *raw = out;
        if (out.size() < 8 || out[0] != 0x68) return {};
        EXPECT_EQ(out[out.size() - 2], sum(out, 4, out.size() - 2)) << "answer sum";
        EXPECT_EQ(out[4], 0x08);
        return Bytes(out.begin() + 6, out.end() - 2);
    }
    std::string read_host(const std::string& fixed)
    {
        std::ifstream f(root.path(fixed), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void write_host(const std::string& fixed, const Bytes& b)
    {
        std::ofstream f(root.path(fixed), std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // A whole write through the frames: the answer code of the write end
    // (0x87 success), or the failing step's answer.
    Bytes write_file(const std::string& name, uint16_t kind, const Bytes& content)
    {
        Bytes a = ask({137, 1});
        if (a.size() < 2 || a[1] != 0x81) return a;
        Bytes r{137, 3};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        put16(r, kind);
        put32(r, uint32_t(content.size()));
        put16(r, CrcStr(content.data(), int(content.size())));
        a = ask(r);
        if (a.size() < 2 || a[1] != 0x83) return a;
        for (size_t off = 0; off < content.size(); off += 200) {
            Bytes d{137, 5};
            put32(d, uint32_t(off));
            d.insert(d.end(), content.begin() + long(off), content.begin() + long(std::min(content.size(), off + 200)));
            a = ask(d);
            if (a.size() < 2 || a[1] != 0x85) return a;
        }
        return ask({137, 7, 0});
    }
    uint8_t answer_buf[256];
};

TEST_F(TransFile, WriteAndReadBackOverTheMaintenanceLine)
{
    Bytes text;
    for (int i = 0; i < 450; ++i) text.push_back(uint8_t('a' + i % 26));
    const Bytes content = with_crc(text, false);
    Bytes a = write_file("changelog.txt", 7, content);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], 0x87);
    EXPECT_EQ(g_file_save, 1);
    EXPECT_EQ(read_host("/app/changelog.txt"), std::string(content.begin(), content.end()));
    // Read it back.
    a = ask({137, 2});
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[1], 0x82);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 2), 19), "PVD QZ-R512 1.00.01");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 2 + 19), 19), app_build_time());
    Bytes r{137, 4};
    Bytes n = name64("changelog.txt");
    r.insert(r.end(), n.begin(), n.end());
    a = ask(r);
    ASSERT_EQ(a.size(), 74u);
    EXPECT_EQ(a[1], 0x84);
    const uint32_t len = uint32_t(a[68]) << 24 | uint32_t(a[69]) << 16 | uint32_t(a[70]) << 8 | a[71];
    EXPECT_EQ(len, content.size());
    Bytes back;
    for (uint32_t off = 0; off < len; off += 200) {
        Bytes q{137, 6};
        put32(q, off);
        a = ask(q);
        ASSERT_GE(a.size(), 6u);
        EXPECT_EQ(a[1], 0x86);
        back.insert(back.end(), a.begin() + 6, a.end());
    }
    EXPECT_EQ(back, content);
    Bytes q{137, 6};
    put32(q, len);
    a = ask(q);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[1], 0x46);
    EXPECT_EQ(a[6], 4) << "offset at the end";
}

TEST_F(TransFile, ContentChecksRefuseWithCodeSevenAndLeaveTheLiveFile)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    const Bytes live = with_crc({0x20, 0x54, 0x78, 0x11, 1, 2, 3}, false);
    write_host("/app/data/iectable.bin", live);
    const Bytes bad_word = with_crc({0x21, 0x54, 0x78, 0x11, 9, 9, 9}, false);
    Bytes a = write_file("iectable.bin", 3, bad_word);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], 0x47);
    EXPECT_EQ(a[2], 7);
    EXPECT_EQ(g_file_save, 0);
    EXPECT_EQ(read_host("/app/data/iectable.bin"), std::string(live.begin(), live.end()));
    EXPECT_EQ(access(root.path("/tmp/iectable.bin").c_str(), F_OK), -1) << "the staged copy is deleted";
    // The program needs its sum high byte first.
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    a = write_file("plenwick", 5, with_crc({1, 2, 3, 4, 5, 6}, false));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2], 7);
    a = write_file("plenwick", 5, with_crc({1, 2, 3, 4, 5, 6}, true));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], 0x87);
}

// A program image is no writable file where an installer has not allowed
// remote update: refused at its information step (code 1) and logged; other
// files are not concerned.
TEST_F(TransFile, AProgramImageIsWrittenOnlyWhereRemoteUpdateIsAllowed)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
    const Bytes prog = with_crc({1, 2, 3, 4, 5, 6}, true);
    for (const char* name : {"plenwick", "r512.ko", "r514.ko"}) {
        console.take();
        const Bytes a = write_file(name, 5, prog);
        ASSERT_EQ(a.size(), 67u) << name;
        EXPECT_EQ(a[1], 0x43) << name;
        EXPECT_EQ(a[66], 1) << name;
        EXPECT_NE(console.take().find(std::string("/app/") + name + "程序升级被拒绝(文件传输):未允许远程升级"),
                  std::string::npos)
            << name;
        EXPECT_EQ(access(root.path(std::string("/app/") + name).c_str(), F_OK), -1) << name;
        EXPECT_EQ(access(root.path(std::string("/tmp/") + name).c_str(), F_OK), -1) << name;
    }
    const Bytes table = with_crc({0x20, 0x54, 0x78, 0x11, 1, 2, 3}, false);
    EXPECT_EQ(write_file("iectable.bin", 3, table)[1], 0x87);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(true));
    EXPECT_EQ(write_file("plenwick", 5, prog)[1], 0x87);
    EXPECT_EQ(read_host("/app/plenwick"), std::string(prog.begin(), prog.end()));
}

TEST_F(TransFile, RefusalCodes)
{
    uint8_t ans[256];
    auto req3 = [](const std::string& name, uint32_t len) {
        Bytes r{137, 3};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        put16(r, 7);
        put32(r, len);
        put16(r, 0);
        return r;
    };
    auto req4 = [](const std::string& name) {
        Bytes r{137, 4};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        return r;
    };
    struct Case {
        const char* what;
        Bytes open;   // command 1 or 2 first (empty: none)
        Bytes req;
        int link;
        int at;
        uint8_t code;
    };
    mkdir(root.path("/app/data").c_str(), 0755);
    write_host("/app/data/sm2key0.bin", {1, 2, 3, 4});
    write_host("/app/data/log_err.txt", {1, 2, 3, 4});
    const Case cases[] = {
        {"longer than 4 MiB", {137, 1}, req3("changelog.txt", 4194305), 9, 66, 5},
        {"information without a check first", {}, req3("changelog.txt", 10), 9, 66, 8},
        {"a read-only file is not written", {137, 1}, req3("log_err.txt", 4), 9, 66, 1},
        {"key material is never read", {137, 2}, req4("sm2key0.bin"), 9, 66, 1},
        {"a write-only file is not read", {137, 2}, req4("uImage"), 9, 66, 1},
        {"another link continues no transfer", {137, 1}, req3("changelog.txt", 10), 3, 66, 8},
        {"an unknown command", {}, {137, 99}, 9, 2, 255},
    };
    for (const Case& c : cases) {
        if (!c.open.empty()) com_trans_file(c.open.data(), int(c.open.size()), ans, 9);
        const int n = com_trans_file(c.req.data(), int(c.req.size()), ans, c.link);
        ASSERT_EQ(n, c.at + 1) << c.what;
        EXPECT_EQ(ans[1], uint8_t(c.req[1] + 0x40)) << c.what;
        EXPECT_EQ(ans[c.at], c.code) << c.what;
        com_trans_file(Bytes{137, 8}.data(), 2, ans, 9);
    }
    // Exactly 4 MiB is accepted.
    com_trans_file(Bytes{137, 1}.data(), 2, ans, 9);
    const Bytes r = req3("changelog.txt", 4194304);
    EXPECT_EQ(com_trans_file(r.data(), int(r.size()), ans, 9), 66);
    EXPECT_EQ(ans[1], 0x83);
}

TEST_F(TransFile, OnlyTheMaintenanceLineAnswersThePrivateTypes)
{
    init(IEC_PROTO_101);
    Bytes raw;
    ask({137, 1}, &raw);
    EXPECT_GT(raw.size(), 8u) << "channel 9 is the maintenance line: answered";
    const int other = 0;
    tRunPara.tUartPara[other].wProtocol = IEC_PROTO_101;
    g_iec_chnl[other].wProtocol.store(IEC_PROTO_101);
    g_tRsComm[other].ptBuf = &g_tRsIEC[other];
    IEC101* q = g_tRsIEC[other].as<IEC101>();
    IEC101_Init(q, other);
    const Bytes f{0x68, 0x04, 0x04, 0x68, 0x73, 0x01, 137, 1, 0xFE, 0x16};
    for (uint8_t b : f) IEC101_Recv_Int(q, b);
    Bytes out;
    for (int i = 0; i < 6 && out.empty(); ++i) {
        plat_clock_manual_advance(100 * 1000000);
        IEC101_Applay(q);
        IEC101_AutoTimer(q);
        if (g_tRsComm[other].bextsend.load()) {
            out.assign(g_tRsComm[other].extsendbuf, g_tRsComm[other].extsendbuf + g_tRsComm[other].extsendlen);
            g_tRsComm[other].bextsend.store(0);
        }
    }
    EXPECT_EQ(out, (Bytes{0x10, 0x01, 0x01, 0x02, 0x16})) << "elsewhere an unknown type: NACK";
    g_tRsComm[other].ptBuf = nullptr;
    g_iec_chnl[other].wProtocol.store(IEC_PROTO_NONE);
}

}  // namespace

TEST(TransFileLogin, WithoutTheLinesLoginNoTransferStarts)
{
    TestRoot root;
    ConsoleCapture console;
    ASSERT_TRUE(secret_fixture::write_factory());
    MainTain_Init();
    uint8_t answer[256] = {};
    int n = 0;
    const Bytes req{137, 1};
    // Another transport's login does not open this line.
    EXPECT_EQ(maintain_file_request(MT_TR_SERIAL0 + CH, req.data(), 2, answer, &n), 0);
    EXPECT_EQ(Bytes(answer, answer + n), (Bytes{137, 0x41, 0x08}));
}
