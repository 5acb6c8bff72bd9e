// Security extension against the chip stand-in on a socketpair: the receiver,
// the error frames, the gateway and master authentications, the message check
// (signature, time, random number, replay, lengths, encryption flag), the
// wrapping of outgoing messages, the certificate collections and the link-state
// supervision on the manual clock. The test plays the master with its own key
// pair and the SM4 key the chip was given.
#include "sec_iec_priv.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "console_capture.h"
#include "esam.h"
#include "esamsim_core.h"
#include "iec101.h"
#include "iec_comm.h"
#include "iec_msginfo.h"
#include "iec_msginfo_priv.h"
#include "net_104.h"
#include "net_104_priv.h"
#include "run_set.h"
#include "plat_clock.h"
#include "plat_esam.h"
#include "run_para.h"
#include "test_root.h"
#include "thread_guard.h"

namespace {

using esamsim::Bytes;
// Nanoseconds in a second, the unit in which the manual clock is set and advanced.
constexpr int64_t S = 1000000000;
constexpr int CHN = 11;
// SetUp writes the same 16 bytes into the chip's store, so the test can encrypt requests and
// decrypt replies itself.
const uint8_t SM4_KEY[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// The six extra bytes are the start byte, the two length bytes, the second start byte, the
// checksum and the end byte. L counts b4, b5 and the body, so a whole frame is L + 6 bytes long.
Bytes frame(uint8_t b4, uint8_t b5, const Bytes& body)   // body from offset 6
{
    Bytes d = {b4, b5};
    d.insert(d.end(), body.begin(), body.end());
    Bytes f(d.size() + 6);
    _sec_pack(f.data(), d.data(), int(d.size()));
    return f;
}

// A management request puts its type at offset 6, a two-byte data length (high byte first) at 7
// and the data from 9. That is why the tests read the reply type at rep[6] and its data from
// rep[9].
Bytes mgmt(uint8_t origin, uint8_t at, const Bytes& data)
{
    Bytes b = {at, uint8_t(data.size() >> 8), uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return frame(0x00, origin, b);
}

// Application data of a message type: type, M, message, E, extension.
Bytes msg_body(uint8_t t, const Bytes& msg, const Bytes& ext)
{
    // M is one byte, so a message can have at most 255 bytes; E takes two bytes, high byte first.
    Bytes b = {t, uint8_t(msg.size())};
    b.insert(b.end(), msg.begin(), msg.end());
    b.push_back(uint8_t(ext.size() >> 8));
    b.push_back(uint8_t(ext.size()));
    b.insert(b.end(), ext.begin(), ext.end());
    return b;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The error frame: byte 4 of the request, its origin bits, type 0x1F, the code.
Bytes err_frame(uint16_t code, uint8_t origin = 0)
{
    // L is 7: two header bytes, the type, two length bytes and the code. The sum runs over those
    // bytes modulo 256; for 0x9107 from origin 0 it is 0x1F + 0x02 + 0x91 + 0x07 = 0xB9.
    return {0xEB, 0x00, 0x07, 0xEB, 0x00, origin, 0x1F, 0x00, 0x02, uint8_t(code >> 8), uint8_t(code),
            uint8_t(origin + 0x1F + 0x02 + (code >> 8) + (code & 0xFF)), 0xD7};
}

// IEC 104 general interrogation (I frame).
const Bytes GI = {0x68, 0x0E, 0x00, 0x00, 0x00, 0x00, 100, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14};
// The type is at offset 6, the cause at 8 and the qualifier at 15. Bit 7 of the qualifier tells a
// select (0x81) from an execute (0x01) of the same command.
Bytes command(uint8_t ti, uint8_t cot, uint8_t qual)
{
    return {0x68, 0x0E, 0x02, 0x00, 0x02, 0x00, ti, 0x01, cot, 0x00, 0x01, 0x00, 0x01, 0x60, 0x00, qual};
}

class SecIec : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock stands still unless a test advances it, so time limits can be checked to the
        // exact second.
        plat_clock_manual_enable(int64_t(1766100000) * S, 1000 * S);
        const std::string store = root.dir() + "/esam";
        const std::string mk = root.dir() + "/master";
        ASSERT_TRUE(::mkdir(mk.c_str(), 0700) == 0);
        // The device key generator is used a second time, in a directory of its own, to give the
        // master its key pair.
        ASSERT_TRUE(esamsim::make_device_key(mk));
        chip = std::make_unique<esamsim::Chip>(store);
        ASSERT_TRUE(chip->open());
        std::string pub;
        ASSERT_TRUE(test_read_file(mk + "/device.pub.pem", &pub));
        // The master's public key becomes peer 1 of the chip. Signatures made by the tests
        // therefore end with key index 1, and an index such as 9 has no key behind it.
        ASSERT_TRUE(test_write_file(store + "/peer_1.pub.pem", pub));
        ASSERT_TRUE(test_write_file(store + "/sm4_master.key", std::string(reinterpret_cast<const char*>(SM4_KEY), 16)));
        master = esamsim::load_pem_key(mk + "/device.key", true);
        device_pub = esamsim::load_pem_key(store + "/device.pub.pem", false);
        ASSERT_TRUE(master && device_pub);
        line = std::make_unique<esamsim::Line>(chip.get());
        // SOCK_SEQPACKET keeps message boundaries, so each read at either end gets one whole
        // message.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        plat_esam_use_fd(fds[0]);
        server = std::thread([this] { line->serve(fds[1], &stop); });
        tRunPara.dSM2Time = 60;
        // g_sec_lnk outlives the fixture; without this reset a test would start in the state the
        // last one left.
        for (int i = 0; i < SEC_CHN_NUM; ++i) sec_lnk_reset(i);
        rx.chn = CHN;
        rx.buf = rxbuf;
        // Drops what the set-up printed, so the first take() in a test returns that test's own
        // output.
        console.take();
    }
    void TearDown() override
    {
        // The serving thread must have ended before its descriptor is closed, and the chip
        // interface must let go of fds[0] before that one is closed too.
        stop.store(true);
        if (server.joinable()) server.join();   // none when the set-up stopped before it
        plat_esam_use_fd(-1);
        ::close(fds[0]);
        ::close(fds[1]);
        // Either key can still be null when the set-up stopped early; EVP_PKEY_free accepts null.
        EVP_PKEY_free(master);
        EVP_PKEY_free(device_pub);
        plat_clock_manual_disable();
    }

    // Feeds a frame byte by byte; the last result and the reply (if any).
    int feed(const Bytes& f, Bytes* reply = nullptr, iec_rbuf_t* r = nullptr, int b101 = 0)
    {
        // Tests on other channels pass their own receiver, because the receive state and the
        // buffer belong to one channel.
        if (!r) r = &rx;
        int res = 0;
        // Each byte overwrites the result of the one before, so the caller sees what the last byte
        // of f led to: 2 for a reply in out, 1 for a delivered message, 0 or less for neither.
        for (uint8_t c : f) res = sec_recv(r, c, out, b101);
        if (reply) {
            reply->clear();
            // out begins with the reply length in two bytes, high byte first, and the reply
            // follows. The reply is copied because the next feed writes to the same array.
            if (res == 2) reply->assign(out + 2, out + 2 + (out[0] << 8 | out[1]));
        }
        return res;
    }
    Bytes sign(const Bytes& m)
    {
        // An SM2 signature is 64 bytes here, r and s of 32 bytes each; the extension lengths in
        // the tests count on that.
        uint8_t s[64];
        EXPECT_TRUE(esamsim::sm2_sign(master, m.data(), m.size(), s));
        return Bytes(s, s + 64);
    }
    Bytes now6(int64_t shift_s = 0)
    {
        // Adding 28800 s shifts the clock by 8 hours, so gmtime_r yields UTC+8 whatever zone the
        // host is set to: 23:20:00 UTC becomes 07:20:00. A shift_s of -61 gives a stamp 61 s old.
        const time_t t = time_t(plat_clock_realtime_ns() / S + 28800 + shift_s);
        tm c{};
        gmtime_r(&t, &c);
        // Six binary bytes from year to second. tm_year counts from 1900, so 125 is sent as 25;
        // tm_mon counts from 0 and needs the 1 added.
        return {uint8_t(c.tm_year - 100), uint8_t(c.tm_mon + 1), uint8_t(c.tm_mday), uint8_t(c.tm_hour),
                uint8_t(c.tm_min), uint8_t(c.tm_sec)};
    }
    // The initialisation vector comes from the master's random number of the last authentication.
    // A frame encrypted before a new authentication or a reset no longer fits afterwards, so build
    // frames after the state they are meant for.
    Bytes iv() const { return Bytes(g_sec_lnk[CHN].zz_random, g_sec_lnk[CHN].zz_random + 16); }
    // A master frame carrying body (from offset 6), encrypted with the channel's R1.
    Bytes enc_frame(const Bytes& body)
    {
        Bytes c;
        EXPECT_TRUE(esamsim::sm4_cbc(SM4_KEY, iv().data(), body.data(), body.size(), true, &c));
        // 0x09 is the message bit 0x01 that plain frames carry too, plus 0x08 for encryption. The
        // origin bits stay 0, the master.
        return frame(0x00, 0x09, c);
    }
    Bytes dec_reply(const Bytes& f)   // plain text from offset 6 of a device frame
    {
        Bytes p;
        // The cipher text is the frame without its 6 leading bytes, the checksum and the end byte,
        // hence size - 8. f must hold exactly one frame.
        EXPECT_TRUE(esamsim::sm4_cbc(SM4_KEY, iv().data(), f.data() + 6, f.size() - 8, false, &p));
        return p;
    }
    // Gateway then master authentication up to state 4.
    void authenticate(int chn = CHN)
    {
        Bytes rep;
        const Bytes rg = {1, 2, 3, 4, 5, 6, 7, 8};
        // The receiver and buffer are local, so a channel other than CHN can be authenticated
        // without disturbing rx.
        iec_rbuf_t r{};
        uint8_t b[SEC_FRAME_MAX];
        r.chn = uint8_t(chn);
        r.buf = b;
        // An ASSERT in a helper leaves the helper only. If this fails, the calling test carries on
        // with an unauthenticated channel and reports follow-up failures.
        ASSERT_EQ(feed(mgmt(0x80, 0x20, rg), &rep, &r), 2);
        ASSERT_EQ(rep[6], 0x21);
        // The first 8 data bytes of the reply are the device's random number; its signature and a
        // key index follow.
        const Bytes r2(rep.begin() + 9, rep.begin() + 17);
        // Each side signs the other's random number first: the device signed Rg || R2, so the
        // gateway answers over R2 || Rg. The trailing 1 names the key to verify with.
        ASSERT_EQ(feed(mgmt(0x80, 0x22, cat(sign(cat(r2, rg)), {1})), &rep, &r), 2);
        ASSERT_EQ(rep[9], 0x90);
        ASSERT_EQ(rep[10], 0x00);
        const Bytes r1 = {9, 8, 7, 6, 5, 4, 3, 2};
        ASSERT_EQ(feed(mgmt(0x00, 0x50, r1), &rep, &r), 2);
        ASSERT_EQ(rep[6], 0x51);
        // The master exchange brings a random number of its own; the answer has to be signed over
        // this one and not over that of the gateway exchange.
        const Bytes r2b(rep.begin() + 9, rep.begin() + 17);
        ASSERT_EQ(feed(mgmt(0x00, 0x52, cat(sign(cat(r2b, r1)), {1})), &rep, &r), 2);
        ASSERT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x53, 0x00, 0x02, 0x90, 0x00}));
        ASSERT_EQ(g_sec_lnk[chn].status, SEC_ST_BUSINESS);
    }
    // The select confirmation the device sends: its type-2 random number.
    Bytes select_random()
    {
        uint8_t f[SEC_FRAME_MAX];
        // Cause 7 with the select bit makes this a select confirmation, which the device wraps as
        // type 2.
        const Bytes conf = command(45, 7, 0x81);
        const int n = sec_encrpt_iec(CHN, 45, 7, 1, conf.data(), int(conf.size()), f, sizeof f);
        EXPECT_GT(n, 0);
        const Bytes p = dec_reply(Bytes(f, f + n));
        EXPECT_EQ(p[0], 2);
        // The random number closes the plain text. Each call makes the device issue a new number,
        // which a following execute must carry.
        return Bytes(p.end() - 8, p.end());
    }
    Bytes signed_cmd(uint8_t t, const Bytes& msg, const Bytes& ext_unsigned)
    {
        // The signature covers the message and the unsigned part of the extension, but not the
        // type and length bytes. It then joins the extension with the key index: a type 5
        // extension has 6 + 64 + 1 = 71 bytes, a type 7 one has 6 + 8 + 64 + 1 = 79.
        const Bytes s = sign(cat(msg, ext_unsigned));
        return enc_frame(msg_body(t, msg, cat(cat(ext_unsigned, s), {1})));
    }

    // Members are destroyed in reverse order, so the directory outlives the chip that keeps its
    // store there, and the chip outlives the line that points to it.
    TestRoot root;
    ConsoleCapture console;
    std::unique_ptr<esamsim::Chip> chip;
    std::unique_ptr<esamsim::Line> line;
    EVP_PKEY* master = nullptr;
    EVP_PKEY* device_pub = nullptr;
    int fds[2] = {-1, -1};
    // Set by the test thread and read by the serving thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread server;
    iec_rbuf_t rx{};
    // Receives the frame and, after a result of 1, holds the plain message from its first byte.
    uint8_t rxbuf[SEC_FRAME_MAX];
    // Two bytes longer than a frame, for the length in front of the reply.
    uint8_t out[SEC_FRAME_MAX + 2];
};

TEST_F(SecIec, ReceiverDropsBadFrames)
{
    struct Case {
        const char* name;
        Bytes f;
        const char* text;
    };
    Bytes badsum = mgmt(0x80, 0x20, {1, 2, 3, 4, 5, 6, 7, 8});
    // The checksum is the last byte but one. Flipping one bit of it leaves the rest of the frame
    // valid, so the checksum alone decides.
    badsum[badsum.size() - 2] ^= 1;
    Bytes badend = mgmt(0x80, 0x20, {1, 2, 3, 4, 5, 6, 7, 8});
    badend.back() = 0x16;
    // The third to last case needs both lengths in view: L = 0x0400 = 1024 makes a frame of 1030
    // bytes against a buffer of 1024, and it is refused as soon as the length is known.
    const Case cases[] = {
        {"L 2", {0xEB, 0x00, 0x02, 0xEB, 0x00, 0x00, 0x00, 0xD7}, "sec_msg_deal:ret=-2."},
        {"wrong checksum", badsum, "sec_recv:checksum error!"},
        {"no end byte", badend, ""},
        {"L beyond the buffer", {0xEB, 0x04, 0x00}, "接收缓冲太小(chn=11,len=1030,size=1024)!"},
        {"second start byte missing", {0xEB, 0x00, 0x03, 0x00}, ""},
    };
    for (const auto& c : cases) {
        Bytes rep;
        EXPECT_LE(feed(c.f, &rep), 0) << c.name;
        EXPECT_TRUE(rep.empty()) << c.name;
        // State 0 is the wait for a start byte. The cases share one receiver, so a receiver stuck
        // halfway through a frame would spoil the next case.
        EXPECT_EQ(rx.sts, 0) << c.name;
        EXPECT_NE(console.take().find(c.text), std::string::npos) << c.name;
        EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_IDLE) << c.name;
    }
    // Garbage before a frame is skipped: the frame after it is handled.
    Bytes rep;
    EXPECT_EQ(feed(cat({0x00, 0x55}, mgmt(0x80, 0x20, {1, 2, 3, 4, 5, 6, 7, 8})), &rep), 2);
}

TEST_F(SecIec, PlainInterrogationUnauthenticatedIsRefused)
{
    Bytes rep;
    EXPECT_EQ(feed(frame(0x00, 0x01, msg_body(0, GI, {})), &rep), 2);
    // The bytes are written out in full here, so this test also holds the err_frame helper to a
    // fixed result.
    EXPECT_EQ(rep, (Bytes{0xEB, 0x00, 0x07, 0xEB, 0x00, 0x00, 0x1F, 0x00, 0x02, 0x91, 0x07, 0xB9, 0xD7}));
}

TEST_F(SecIec, GatewayThenMasterAuthentication)
{
    Bytes rep;
    const Bytes rg = {1, 2, 3, 4, 5, 6, 7, 8};
    // 0x50 on IEC 104 needs the gateway first: dropped without a reply.
    EXPECT_LE(feed(mgmt(0x00, 0x50, rg), &rep), 0);
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_IDLE);
    ASSERT_EQ(feed(mgmt(0x80, 0x20, rg), &rep), 2);
    // Six bytes of framing, two header bytes, type and length (3) and 73 data bytes: 8 of random
    // number, 64 of signature and 1 key index, 84 in all.
    ASSERT_EQ(rep.size(), 6u + 2 + 3 + 73);
    EXPECT_EQ((Bytes(rep.begin() + 4, rep.begin() + 9)), (Bytes{0x00, 0x80, 0x21, 0x00, 73}));
    EXPECT_EQ(rep[9 + 72], 0x06);
    const Bytes r2(rep.begin() + 9, rep.begin() + 17);
    // The chip signed Rg || R2 with the device key.
    EXPECT_TRUE(esamsim::sm2_verify(device_pub, cat(rg, r2).data(), 16, rep.data() + 17));
    // The state now waits for the gateway's signed answer. The states checked in this test run in
    // the order idle, gateway asked, gateway passed, master asked, business.
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_AUTH_GETWAY);
    ASSERT_EQ(feed(mgmt(0x80, 0x22, cat(sign(cat(r2, rg)), {1})), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x23, 0x00, 0x02, 0x90, 0x00}));
    EXPECT_NE(console.take().find("通道11网关认证通过."), std::string::npos);
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_AUTH1);
    const Bytes r1 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ASSERT_EQ(feed(mgmt(0x00, 0x50, r1), &rep), 2);
    EXPECT_EQ(rep[6], 0x51);
    const Bytes r2b(rep.begin() + 9, rep.begin() + 17);
    // The device signs in the order R1 || R2, the request's number first, just as in the gateway
    // exchange.
    EXPECT_TRUE(esamsim::sm2_verify(device_pub, cat(r1, r2b).data(), 16, rep.data() + 17));
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_AUTH2);
    ASSERT_EQ(feed(mgmt(0x00, 0x52, cat(sign(cat(r2b, r1)), {1})), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x53, 0x00, 0x02, 0x90, 0x00}));
    EXPECT_NE(console.take().find("通道11主站认证通过."), std::string::npos);
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_BUSINESS);
    EXPECT_EQ(Bytes(g_sec_lnk[CHN].zz_random, g_sec_lnk[CHN].zz_random + 8), r1);
    // The 16 bytes are R1 followed by its bitwise complement, so byte 8 is ~0x11 = 0xEE. The cast
    // is needed because ~ works on int and would give -18.
    EXPECT_EQ(g_sec_lnk[CHN].zz_random[8], uint8_t(~0x11));
}

TEST_F(SecIec, FailedResponsesFallBack)
{
    Bytes rep;
    const Bytes rg = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(feed(mgmt(0x80, 0x20, rg), &rep), 2);
    // 64 bytes of 0x5A have the length of a signature but do not verify. The request is answered
    // with 0x9090 and not dropped.
    ASSERT_EQ(feed(mgmt(0x80, 0x22, cat(Bytes(64, 0x5A), {1})), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x23, 0x00, 0x02, 0x90, 0x90}));
    // A failed gateway answer leaves nothing standing, so the next attempt has to begin with 0x20
    // again, as authenticate() does.
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_IDLE);
    authenticate();
    // A second master request, then a wrong response: back to state 2.
    ASSERT_EQ(feed(mgmt(0x00, 0x50, rg), &rep), 2);
    ASSERT_EQ(feed(mgmt(0x00, 0x52, cat(Bytes(64, 0x5A), {1})), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x53, 0x00, 0x02, 0x90, 0x90}));
    // Here the gateway's part survives: the channel falls back to AUTH1 and not to idle, even
    // though it was in the business state before.
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_AUTH1);
    EXPECT_NE(console.take().find("通道11认证状态退出（认证失败）."), std::string::npos);
}

TEST_F(SecIec, SerialMasterNeedsNoGateway)
{
    iec_rbuf_t r{};
    uint8_t b[SEC_FRAME_MAX];
    r.chn = 0;
    r.buf = b;
    Bytes rep;
    // The last argument marks the channel as IEC 101. The same request is dropped on the IEC 104
    // channel while no gateway has been authenticated.
    EXPECT_EQ(feed(mgmt(0x00, 0x50, {1, 2, 3, 4, 5, 6, 7, 8}), &rep, &r, 1), 2);
    EXPECT_EQ(rep[6], 0x51);
    EXPECT_EQ(g_sec_lnk[0].status, SEC_ST_AUTH2);
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_IDLE);   // one channel's authentication serves no other
}

TEST_F(SecIec, OriginRules)
{
    // The top bits of byte 5 name the sender: 0x00 the master, 0x40 the tool, 0x80 the gateway.
    Bytes rep;
    // Tool request from origin 00: dropped.
    EXPECT_LE(feed(mgmt(0x00, 0x30, Bytes(20, 1)), &rep), 0);
    EXPECT_TRUE(rep.empty());
    // Gateway request from the master's origin: dropped.
    EXPECT_LE(feed(mgmt(0x00, 0x20, Bytes(8, 1)), &rep), 0);
    // Message type from the tool's origin: 0x9101.
    EXPECT_EQ(feed(frame(0x00, 0x41, msg_body(0, GI, {})), &rep), 2);
    // The channel is idle, yet the code is 0x9101 and not 0x9107: the origin is judged before the
    // state. The error frame returns the sender's origin bits.
    EXPECT_EQ(rep, err_frame(0x9101, 0x40));
    // Encrypted from the gateway: 0x9109.
    EXPECT_EQ(feed(frame(0x00, 0x89, Bytes(16, 0)), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9109, 0x80));
    // Authenticated by the tool: the master's 0x52 from the tool origin is dropped,
    // the master's messages get 0x9107.
    g_sec_lnk[CHN].status = SEC_ST_BUSINESS;
    // obj records who authenticated. The state is set by hand here to skip the tool's handshake; a
    // business state won by the tool must not open the channel to the master.
    g_sec_lnk[CHN].obj = SEC_ORG_TOOL;
    EXPECT_LE(feed(mgmt(0x40, 0x52, Bytes(65, 1)), &rep), 0);
    EXPECT_TRUE(rep.empty());
    EXPECT_EQ(feed(frame(0x00, 0x01, msg_body(0, GI, {})), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9107));
}

TEST_F(SecIec, MessageCheck)
{
    authenticate();
    Bytes rep;
    // Encrypted interrogation: delivered plain at the start of the buffer.
    ASSERT_EQ(feed(enc_frame(msg_body(0, GI, {})), &rep), 1) << [&] {
        // This lambda runs only when the assertion fails; it then shows the refused reply in hex.
        // Each byte needs two digits, a space and the terminator, hence t[4].
        std::string h;
        char t[4];
        for (uint8_t c : rep) {
            std::snprintf(t, sizeof t, "%02X ", c);
            h += t;
        }
        return h;
    }();
    EXPECT_EQ(Bytes(rxbuf, rxbuf + GI.size()), GI);
    // A plain one where the table asks for encryption.
    EXPECT_EQ(feed(frame(0x00, 0x01, msg_body(0, GI, {})), &rep), 2);
    // 0x9106 answers an encryption flag that does not fit the message, in either direction: plain
    // where encryption is due, and encrypted where the link frame below must be plain.
    EXPECT_EQ(rep, err_frame(0x9106));
    // A link frame goes plain with type 0.
    const Bytes startdt = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(feed(frame(0x00, 0x01, msg_body(0, startdt, {})), &rep), 1);
    EXPECT_EQ(feed(enc_frame(msg_body(0, startdt, {})), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9106));

    // The two differ in bit 7 of the qualifier alone, and that bit decides which message type the
    // table asks for.
    const Bytes sel = command(45, 6, 0x81), exe = command(45, 6, 0x01);
    struct Case {
        const char* name;
        Bytes f;
        int result;
        uint16_t code;
    };
    // The frames are all built before the first is fed, while the clock stands still, so the
    // shifts are exact against a dSM2Time of 60: -61 s is refused and +60 s is the last second
    // accepted. In the length cases the claimed size exceeds what follows: M says 200 with 3
    // message bytes present, E says 64 with none.
    const Case cases[] = {
        {"select type 5", signed_cmd(5, sel, now6()), 1, 0},
        {"select time dSM2Time + 1 s in the past", signed_cmd(5, sel, now6(-61)), 2, 0x9105},
        {"select time dSM2Time in the future", signed_cmd(5, sel, now6(60)), 1, 0},
        {"bad signature", enc_frame(msg_body(5, sel, cat(cat(now6(), Bytes(64, 7)), {1}))), 2, 0x9102},
        {"unknown key index", enc_frame(msg_body(5, sel, cat(cat(now6(), sign(cat(sel, now6()))), {9}))), 2, 0x9102},
        {"execute as type 5 (table says 7)", signed_cmd(5, exe, now6()), 2, 0x9101},
        {"type 7 without a random number given", signed_cmd(7, exe, cat(now6(), Bytes(8, 0))), 2, 0x9104},
        {"type 9", enc_frame(msg_body(9, GI, {})), 2, 0x9101},
        {"extension length not of the type", enc_frame(msg_body(2, GI, Bytes(7, 0))), 2, 0x9101},
        {"message length past L", enc_frame({0, 200, 1, 2, 3, 0, 0}), 2, 0x9101},
        {"extension length past L", enc_frame({0, 1, 0x68, 0x00, 0x40}), 2, 0x9101},
        {"data after the extension", enc_frame(cat(msg_body(0, GI, {}), {0})), 2, 0x9101},
    };
    for (const auto& c : cases) {
        // The cases run on one authenticated channel, so a refusal must not end the
        // authentication; otherwise later cases would get 0x9107.
        EXPECT_EQ(feed(c.f, &rep), c.result) << c.name;
        if (c.code) EXPECT_EQ(rep, err_frame(c.code)) << c.name;
    }
}

TEST_F(SecIec, RandomServesOneFrameAndReplaysAreRefused)
{
    authenticate();
    Bytes rep;
    const Bytes exe = command(45, 6, 0x01);
    const Bytes r = select_random();
    // Kept as built, because the resend below must match it in each byte, signature included.
    const Bytes first = signed_cmd(7, exe, cat(now6(), r));
    ASSERT_EQ(feed(first, &rep), 1);
    // A new time and signature with the same random number: 0x9104.
    plat_clock_manual_advance(2 * S);
    // Moving the clock gives the frame a new stamp and signature, so the refusal can only come
    // from the used random number and not from the replay check.
    EXPECT_EQ(feed(signed_cmd(7, exe, cat(now6(), r)), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9104));
    // The first execute resent byte for byte: 0x9105, even with a fresh random number pending.
    select_random();
    // The frame is just 2 s old and well inside the 60 s window, so 0x9105 here means that it was
    // recognised and not that it is too old.
    EXPECT_EQ(feed(first, &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9105));
    // A wrong random number uses the pending one up.
    const Bytes r2 = select_random();
    EXPECT_EQ(feed(signed_cmd(7, exe, cat(now6(), Bytes(8, 0xEE))), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9104));
    // r2 was the right number, but the failed attempt before this one used it up. A sender gets
    // one try for each select confirmation.
    EXPECT_EQ(feed(signed_cmd(7, exe, cat(now6(), r2)), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9104));
}

TEST_F(SecIec, ReplayWindowHoldsAllSignedFramesOfABusyMaster)
{
    authenticate();
    Bytes rep;
    const Bytes sel = command(45, 6, 0x81);
    const Bytes first = signed_cmd(5, sel, now6());
    ASSERT_EQ(feed(first, &rep), 1);
    // The clock stands still, so the selects carry the same time. Each has its own signature,
    // since SM2 signing draws a fresh random value, and so none counts as a repeat.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(feed(signed_cmd(5, sel, now6()), &rep), 1) << i;
    // The first frame must still be remembered after 100 later ones: within the time window the
    // record may not push out old entries.
    EXPECT_EQ(feed(first, &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9105));
}

TEST_F(SecIec, WrappingOutgoingMessages)
{
    uint8_t f[SEC_FRAME_MAX];
    // No master random number yet: nothing to encrypt with.
    EXPECT_EQ(sec_encrpt_iec(CHN, 100, 7, 0, GI.data(), int(GI.size()), f, sizeof f), -1);
    // A fixed IEC 101 frame goes plain as type 0.
    const Bytes fixed = {0x10, 0x0B, 0x01, 0x0C, 0x16};
    uint8_t ti, cot, se;
    // A fixed frame carries no type or cause, so all three come back 0 and the wrapping treats it
    // as a link frame. Channel 0 is not authenticated, which does not matter for plain type 0.
    iec_GetMsgInfo(fixed.data(), int(fixed.size()), &ti, &cot, &se, 1);
    int n = sec_encrpt_iec(0, ti, cot, se, fixed.data(), int(fixed.size()), f, sizeof f);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(f, f + n), frame(0x00, 0x01, msg_body(0, fixed, {})));
    authenticate();
    // No table row: type 0, encrypted.
    n = sec_encrpt_iec(CHN, 100, 7, 0, GI.data(), int(GI.size()), f, sizeof f);
    ASSERT_GT(n, 0);
    EXPECT_EQ(f[5], 0x09);
    EXPECT_EQ(dec_reply(Bytes(f, f + n)), msg_body(0, GI, {}));
    // Select confirmation: type 2 with a fresh random number kept for the execute.
    const Bytes conf = command(45, 7, 0x81);
    iec_GetMsgInfo(conf.data(), int(conf.size()), &ti, &cot, &se, 0);
    EXPECT_EQ(se, 1);
    n = sec_encrpt_iec(CHN, ti, cot, se, conf.data(), int(conf.size()), f, sizeof f);
    ASSERT_GT(n, 0);
    const Bytes p = dec_reply(Bytes(f, f + n));
    // Compares the 2 + 16 + 2 bytes before the random number: type 2, M, the message, and an
    // extension length of 8.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 2 + long(conf.size()) + 2), cat(cat({2, uint8_t(conf.size())}, conf), {0, 8}));
    // The number sent must be the one the channel keeps, since the execute is later checked
    // against the kept copy.
    EXPECT_EQ(Bytes(p.end() - 8, p.end()), Bytes(g_sec_lnk[CHN].zd_random, g_sec_lnk[CHN].zd_random + 8));
    // A signed type cannot go up.
    EXPECT_EQ(sec_encrpt_iec(CHN, 45, 6, 1, conf.data(), int(conf.size()), f, sizeof f), -2);
    EXPECT_NE(console.take().find("上行规约数据没有签名"), std::string::npos);
    // Too long a message.
    EXPECT_EQ(sec_encrpt_iec(CHN, 100, 7, 0, f, 256, out, sizeof out), -1);
}

TEST_F(SecIec, ClassificationOfFrames)
{
    struct Case {
        const char* name;
        Bytes f;
        int b101;
        uint8_t ti, cot, se;
    };
    // On IEC 104 the select bit is read at offset 15, for type 203 at 14; on IEC 101, with its
    // shorter address fields, at 12. Type 100 has no select, so its 0x94 yields 0 in spite of the
    // set bit, and so does type 47 with 0x81.
    const Case cases[] = {
        {"U frame", {0x68, 0x04, 0x07, 0, 0, 0}, 0, 0, 0, 0},
        {"104 select", command(45, 6, 0x81), 0, 45, 6, 1},
        {"104 execute", command(46, 6, 0x02), 0, 46, 6, 0},
        {"104 interrogation (no select type)", {0x68, 0x0E, 0, 0, 0, 0, 100, 1, 6, 0, 1, 0, 0, 0, 0, 0x94}, 0, 100, 6, 0},
        {"104 type 203 uses octet 14", {0x68, 0x0E, 0, 0, 0, 0, 203, 1, 6, 0, 1, 0, 0, 0, 0x80, 0x00}, 0, 203, 6, 1},
        {"101 select", {0x68, 0x0C, 0x0C, 0x68, 0x73, 0x01, 45, 1, 6, 1, 0x01, 0x60, 0x81, 0, 0x16}, 1, 45, 6, 1},
        {"101 fixed frame", {0x10, 0x49, 0x01, 0x4A, 0x16}, 1, 0, 0, 0},
        {"104 update start", {0x68, 0x0E, 0, 0, 0, 0, 211, 1, 6, 0, 1, 0, 0, 0, 0, 0x80}, 0, 211, 6, 1},
        {"104 update finish", {0x68, 0x0E, 0, 0, 0, 0, 211, 1, 6, 0, 1, 0, 0, 0, 0, 0x00}, 0, 211, 6, 0},
        {"101 update start", {0x68, 0x0C, 0x0C, 0x68, 0x73, 0x01, 211, 1, 6, 1, 0, 0, 0x80, 0, 0x16}, 1, 211, 6, 1},
        {"104 regulating step: no select type", {0x68, 0x0E, 0, 0, 0, 0, 47, 1, 6, 0, 1, 0, 1, 0x60, 0, 0x81}, 0, 47, 6, 0},
    };
    for (const auto& c : cases) {
        // Starting from 9 shows whether the function writes its outputs for frames without a type
        // as well; an untouched 9 would fail.
        uint8_t ti = 9, cot = 9, se = 9;
        iec_GetMsgInfo(c.f.data(), int(c.f.size()), &ti, &cot, &se, c.b101);
        EXPECT_EQ(ti, c.ti) << c.name;
        EXPECT_EQ(cot, c.cot) << c.name;
        EXPECT_EQ(se, c.se) << c.name;
    }
}

TEST_F(SecIec, StatesNeededByMaintenanceAndCertificates)
{
    Bytes rep;
    authenticate();
    // Only the state is set back; the keys and random numbers of the full authentication remain,
    // so the state is what causes the refusal.
    g_sec_lnk[CHN].status = SEC_ST_AUTH1;
    // The maintenance-trigger U frame gets no exception outside state 4.
    const Bytes trig = {0x68, 0x04, 0x03, 0xC3, 0x69, 0x1E};
    EXPECT_EQ(feed(frame(0x00, 0x01, msg_body(0, Bytes(trig.begin(), trig.end()), {})), &rep), 2);
    EXPECT_EQ(rep, err_frame(0x9107));
    g_sec_lnk[CHN].status = SEC_ST_IDLE;
    // 0x3E (any index) and 0x40 outside state 4: 0x90 0x93.
    for (uint8_t idx : {0, 3, 6}) {
        // The data are the certificate index, the number of pieces, the number of this piece and
        // the content. The state is checked before the index, so the answer is the same for all
        // three values.
        EXPECT_EQ(feed(mgmt(0x40, 0x3E, {idx, 1, 1, 0xAA, 0xBB}), &rep), 2) << int(idx);
        EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x3F, 0x00, 0x02, 0x90, 0x93})) << int(idx);
    }
    EXPECT_EQ(feed(mgmt(0x40, 0x40, {}), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x41, 0x00, 0x02, 0x90, 0x93}));
}

TEST_F(SecIec, CertificatePiecesPastTheCollectionAreRefused)
{
    Bytes rep;
    // The tool's business state is set by hand, because its real handshake needs a certificate
    // that verifies.
    g_sec_lnk[CHN].status = SEC_ST_BUSINESS;
    g_sec_lnk[CHN].obj = SEC_ORG_TOOL;
    const Bytes piece(300, 0x42);
    for (uint8_t k = 1; k <= 3; ++k) {
        // Pieces 1 to 3 bring the collection to 900 of 1024 bytes. Each is confirmed with 0x45 and
        // not with 0x3F, which reports the outcome of the whole certificate.
        ASSERT_EQ(feed(mgmt(0x40, 0x3E, cat({2, 5, k}, piece)), &rep), 2) << int(k);
        EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x45, 0x00, 0x02, 0x90, 0x00}));
    }
    // 1200 bytes would pass the 1024-byte collection: out of order.
    ASSERT_EQ(feed(mgmt(0x40, 0x3E, cat({2, 5, 4}, piece)), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x45, 0x00, 0x02, 0x90, 0x96}));
    // A skipped piece number is out of order too.
    ASSERT_EQ(feed(mgmt(0x40, 0x3E, cat({2, 3, 1}, Bytes(10, 1))), &rep), 2);
    // Piece 1 of a new set was accepted after the refusal above, so a piece numbered 1 starts a
    // fresh collection. Piece 3 then fails because 2 is missing.
    ASSERT_EQ(feed(mgmt(0x40, 0x3E, cat({2, 3, 3}, Bytes(10, 1))), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x45, 0x00, 0x02, 0x90, 0x96}));
    // Whole certificate in one piece: stored by the chip.
    ASSERT_EQ(feed(mgmt(0x40, 0x3E, cat({2, 1, 1}, Bytes(10, 1))), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x3F, 0x00, 0x02, 0x90, 0x00}));
    EXPECT_TRUE(test_file_exists(root.dir() + "/esam/cert_2.der"));
}

TEST_F(SecIec, DeviceCertificateReadFitsTheReply)
{
    authenticate();
    // Pieces hold up to 240 bytes. 100 bytes need one frame; 1008 bytes need five, the last with
    // 48.
    for (int len : {100, 1008}) {
        ASSERT_TRUE(test_write_file(root.dir() + "/esam/device.cer", std::string(size_t(len), 'C')));
        Bytes rep;
        ASSERT_EQ(feed(mgmt(0x00, 0x74, {}), &rep), 2) << len;
        // One frame after the other, none past the reply buffer.
        ASSERT_LE(rep.size(), size_t(SEC_FRAME_MAX)) << len;
        size_t off = 0;
        int frames = 0, bytes = 0;
        while (off < rep.size()) {
            // The shift binds tighter than the or, so this joins the high and low length bytes.
            const int L = rep[off + 1] << 8 | rep[off + 2];
            ASSERT_LE(off + size_t(L) + 6, rep.size());
            EXPECT_EQ(rep[off + 6], 0x75);
            EXPECT_EQ(rep[off + 9], 6);
            EXPECT_EQ(rep[off + 11], frames + 1);
            // L counts the two header bytes, type and length (5) and then index, piece count and
            // piece number (3); the rest is certificate.
            bytes += L - 5 - 3;
            off += size_t(L) + 6;
            ++frames;
        }
        if (len == 100) {
            EXPECT_EQ(frames, 1);
            EXPECT_EQ(bytes, 100);
        } else {
            // A full piece makes a frame of 240 + 3 + 3 + 2 + 6 = 254 bytes. Four take 1016 of the
            // 1024 bytes, so the fifth, 62 bytes long, is left out.
            EXPECT_EQ(frames, 4);   // the fifth piece would not fit: left out
            EXPECT_NE(console.take().find("证书太长:ext_len="), std::string::npos);
        }
    }
}

TEST_F(SecIec, SupervisionReturnsSilentChannelsToIdle)
{
    tRunPara.dSM2Time = 3600;
    authenticate();
    console.take();
    // The limit is twice dSM2Time after the channel's last traffic, here 7200 s, and 7199 s is
    // still inside it. In microseconds that limit is 7,200,000,000, well above the 4,294,967,295
    // of 32 bits.
    plat_clock_manual_advance(7199 * S);
    sec_app();
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_BUSINESS);
    plat_clock_manual_advance(2 * S);   // 7201 s: 2 x 3600 s in microseconds passes 32 bits
    // The sec_app call one step earlier did not count as traffic; otherwise these 2 s would start
    // a new period and the channel would stay up.
    sec_app();
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_IDLE);
    EXPECT_EQ(g_sec_lnk[CHN].obj, 0);
    EXPECT_NE(console.take().find("通道11认证状态退出."), std::string::npos);
}

TEST_F(SecIec, ResetEndsTheAuthentication)
{
    authenticate();
    sec_lnk_reset(CHN);
    Bytes rep;
    // The frame is built after the reset, with whatever random number the channel holds then. It
    // is answered with an error frame instead of being delivered, and it must not bring the state
    // back.
    EXPECT_EQ(feed(enc_frame(msg_body(0, GI, {})), &rep), 2);
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_IDLE);
}

TEST_F(SecIec, UpdateCheckResultForTheSignedDigestOnly)
{
    authenticate();
    const std::string prog = "program image";
    ASSERT_TRUE(test_write_file(root.path("/tmp/plenwick"), prog));
    // MD5("program image") computed independently by md5sum-compatible means below.
    uint8_t md5[16];
    {
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        unsigned int n = 0;
        EVP_DigestInit_ex(c, EVP_md5(), nullptr);
        EVP_DigestUpdate(c, prog.data(), prog.size());
        EVP_DigestFinal_ex(c, md5, &n);
        EVP_MD_CTX_free(c);
    }
    uint8_t f[SEC_FRAME_MAX];
    // The check is armed for one channel first; until a valid type 8 frame arrives the result is
    // -1, meaning no answer yet.
    sec_md5_start(CHN);
    EXPECT_EQ(sec_md5_result(CHN, md5), -1);
    const Bytes r = select_random();
    (void)f;
    // The signed part is laid out as for an execute, time and then random number, so a number must
    // have been issued just before.
    const Bytes ext = cat(now6(), r);
    const Bytes s = sign(cat(Bytes(md5, md5 + 16), ext));
    // Type 8 carries no M and no message: the extension length, 6 + 8 + 64 + 1 = 79, follows the
    // type directly. The digest is covered by the signature but is not sent.
    const Bytes body = cat(cat({8, 0x00, 79}, ext), cat(s, {1}));
    Bytes rep;
    // A result of 0 means taken in without a reply and without a message to deliver; the outcome
    // is fetched through sec_md5_result.
    EXPECT_EQ(feed(enc_frame(body), &rep), 0);
    EXPECT_TRUE(rep.empty());
    EXPECT_EQ(sec_md5_result(CHN, md5), 0);
    uint8_t other[16];
    std::memcpy(other, md5, 16);
    // One changed bit stands for a different program: a check exists for the channel, but for
    // another digest, so the code is 0x9102 and not -1.
    other[0] ^= 1;
    EXPECT_EQ(sec_md5_result(CHN, other), 0x9102);
    EXPECT_EQ(sec_md5_result(12, md5), -1);   // another connection's check does not count
    // The update service asks with the staged bytes themselves.
    const auto* pb = reinterpret_cast<const uint8_t*>(prog.data());
    EXPECT_EQ(sec_update_verify(CHN, pb, uint32_t(prog.size())), 0);
    // Leaving out the last byte changes the digest computed from the data, so a truncated image is
    // refused.
    EXPECT_EQ(sec_update_verify(CHN, pb, uint32_t(prog.size() - 1)), 0x9102);
    EXPECT_EQ(sec_update_verify(12, pb, uint32_t(prog.size())), -1);
    uint8_t e[16];
    ASSERT_EQ(sec_md5_echo(CHN, e), 13);
    // The echo uses the layout of the error frame with code 0, so its sum is 0x1F + 0x02 = 0x21.
    EXPECT_EQ(Bytes(e, e + 13), (Bytes{0xEB, 0, 7, 0xEB, 0, 0, 0x1F, 0, 2, 0, 0, 0x21, 0xD7}));
}

// A program-update start (qualifier bit 7) is a select: a master signs it
// (type 1) and the device confirms it with a random number (type 2).
TEST_F(SecIec, UpdateStartIsSignedAndConfirmedWithARandomNumber)
{
    authenticate();
    const Bytes start = {0x68, 0x0E, 0x02, 0x00, 0x02, 0x00, 211, 0x01, 6, 0x00, 0x01, 0x00, 0, 0, 0, 0x80};
    Bytes rep;
    // Type 1 has no time and no random number; its extension is just the signature and key index,
    // 65 bytes.
    EXPECT_EQ(feed(signed_cmd(1, start, {}), &rep), 1) << "accepted, not refused with 0x9101";
    EXPECT_EQ(Bytes(rxbuf, rxbuf + start.size()), start);
    Bytes conf = start;
    // The device's answer differs from the request in the cause alone: 7 confirms what came with
    // 6.
    conf[8] = 7;
    uint8_t ti, cot, se;
    iec_GetMsgInfo(conf.data(), int(conf.size()), &ti, &cot, &se, 0);
    uint8_t f[SEC_FRAME_MAX];
    const int n = sec_encrpt_iec(CHN, ti, cot, se, conf.data(), int(conf.size()), f, sizeof f);
    ASSERT_GT(n, 0);
    const Bytes p = dec_reply(Bytes(f, f + n));
    EXPECT_EQ(p[0], 2) << "the confirmation carries a random number";
    EXPECT_EQ(Bytes(p.end() - 8, p.end()), Bytes(g_sec_lnk[CHN].zd_random, g_sec_lnk[CHN].zd_random + 8));
}

TEST_F(SecIec, TwoChannelsConcurrently)
{
    authenticate(11);
    authenticate(12);
    // Both socket threads handle frames while the main loop wraps and supervises.
    auto worker = [this](int chn, int* ok) {
        // Each worker owns its receiver, frame buffer and reply buffer. What the threads share is
        // the link table and the one line to the chip, and that is what this test puts under load.
        iec_rbuf_t r{};
        uint8_t b[SEC_FRAME_MAX], o[SEC_FRAME_MAX + 2];
        r.chn = uint8_t(chn);
        r.buf = b;
        Bytes body = msg_body(0, GI, {});
        Bytes c;
        // iv() is tied to CHN, so the worker reads the random number of its own channel.
        esamsim::sm4_cbc(SM4_KEY, g_sec_lnk[chn].zz_random, body.data(), body.size(), true, &c);
        const Bytes f = frame(0x00, 0x09, c);
        // The same bytes can be sent 20 times because type 0 is unsigned and not subject to the
        // replay check.
        for (int i = 0; i < 20; ++i) {
            int res = 0;
            for (uint8_t x : f) res = sec_recv(&r, x, o, 0);
            if (res == 1 && std::memcmp(b, GI.data(), GI.size()) == 0) ++*ok;
        }
    };
    int ok11 = 0, ok12 = 0;
    std::thread t1(worker, 11, &ok11), t2(worker, 12, &ok12);
    // Destroying a joinable std::thread ends the program, so the threads are tied to guards before
    // anything else runs.
    JoinGuard join_t1(t1), join_t2(t2);
    uint8_t f[SEC_FRAME_MAX];
    int wrapped = 0;
    for (int i = 0; i < 20; ++i) {
        // Alternates between channels 11 and 12, so each is wrapping outgoing messages while its
        // worker decrypts incoming ones.
        if (sec_encrpt_iec(11 + i % 2, 100, 7, 0, GI.data(), int(GI.size()), f, sizeof f) > 0) ++wrapped;
        sec_app();
    }
    // The counters are plain ints written by the workers; they may be read only after both joins.
    t1.join();
    t2.join();
    EXPECT_EQ(ok11, 20);
    EXPECT_EQ(ok12, 20);
    EXPECT_EQ(wrapped, 20);
}

TEST_F(SecIec, ToolCertificatePiecesKeepOrderAndIdentifier)
{
    Bytes rep;
    const Bytes id = {'T', 'O', 'O', 'L', '0', '0', '0', '1'}, other = {'T', 'O', 'O', 'L', '0', '0', '0', '2'};
    // Index 7, the number of pieces and the number of this piece, then 100 content bytes and the
    // 8-byte tool identifier at the end.
    auto piece = [](uint8_t count, uint8_t k, const Bytes& tool) { return cat(cat({7, count, k}, Bytes(100, 0x30)), tool); };
    struct Step {
        Bytes data;
        uint8_t at;
        uint16_t word;
        uint8_t state;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // An accepted piece holds the channel in AUTH2 while the next is awaited; a refusal throws it
    // back to idle. The last case has its pieces in order, but the content is no certificate, so
    // it fails only once all of them are in.
    const Case cases[] = {
        {"identifier changes", {{piece(3, 1, id), 0x45, 0x9000, SEC_ST_AUTH2}, {piece(3, 2, other), 0x45, 0x9096, SEC_ST_IDLE}}},
        {"piece skipped", {{piece(3, 1, id), 0x45, 0x9000, SEC_ST_AUTH2}, {piece(3, 3, id), 0x45, 0x9096, SEC_ST_IDLE}}},
        {"beyond the count", {{piece(1, 2, id), 0x45, 0x9096, SEC_ST_IDLE}}},
        {"index not 7", {{cat(cat({6, 2, 1}, Bytes(100, 0x30)), id), 0x45, 0x9096, SEC_ST_IDLE}}},
        {"last piece fails verification", {{piece(2, 1, id), 0x45, 0x9000, SEC_ST_AUTH2}, {piece(2, 2, id), 0x45, 0x9096, SEC_ST_IDLE}}},
    };
    for (const auto& c : cases) {
        // Also drops the pieces of the previous case, so each case starts from an empty
        // collection.
        sec_lnk_reset(CHN);
        for (const auto& st : c.steps) {
            ASSERT_EQ(feed(mgmt(0x40, 0x30, st.data), &rep), 2) << c.name;
            EXPECT_EQ(rep[6], st.at) << c.name;
            EXPECT_EQ(rep[9] << 8 | rep[10], st.word) << c.name;
            EXPECT_EQ(g_sec_lnk[CHN].status, st.state) << c.name;
        }
    }
    // The tool's response outside state 3 is dropped.
    sec_lnk_reset(CHN);
    EXPECT_LE(feed(mgmt(0x40, 0x32, Bytes(64, 1)), &rep), 0);
    EXPECT_TRUE(rep.empty());
}

TEST_F(SecIec, ManagementRequestsInBusinessState)
{
    // The serial is stored as hex text and returned as 8 binary bytes.
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/serial", "1122334455667788"));
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/version", "3"));
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/device.cer", std::string(300, 'D')));
    authenticate();
    struct Case {
        const char* name;
        uint8_t origin, at;
        Bytes data;
        uint8_t reply_at;   // 0: dropped without a reply
        Bytes reply_data;   // checked when not empty (its first bytes)
        int reply_len;      // data length of the reply
    };
    // 246 bytes are the length the request calls for, so this case gets as far as the chip,
    // whereas the 10-byte one has a wrong length. Both end in 0x9091.
    const Bytes key_update = cat({1}, Bytes(245, 2));
    // The certificate of 300 bytes comes as 240 + 60, so the first reply frame has 3 + 240 = 243
    // data bytes. The master's first of two pieces gets no reply, unlike a piece from the tool.
    const Case cases[] = {
        {"master version", 0x00, 0x60, {}, 0x61, {3}, 9},
        {"master serial", 0x00, 0x54, {}, 0x55, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 8},
        {"key update refused by the chip", 0x00, 0x62, key_update, 0x63, {0x90, 0x91}, 2},
        {"key update with a wrong length", 0x00, 0x62, Bytes(10, 1), 0x63, {0x90, 0x91}, 2},
        {"key restore with a first byte not 0", 0x00, 0x64, key_update, 0x65, {0x90, 0x91}, 2},
        {"certificate read, all pieces", 0x00, 0x74, {}, 0x75, {6, 2, 1}, 243},
        {"master certificate outside its pieces", 0x00, 0x70, {7, 1, 1, 0}, 0x71, {0x90, 0x97}, 2},
        {"master certificate first of two pieces", 0x00, 0x70, {2, 2, 1, 0xAA}, 0, {}, 0},
        {"certificate read result", 0x00, 0x76, {0x90, 0x00}, 0, {}, 0},
        {"not implemented", 0x00, 0x7E, {}, 0, {}, 0},
        {"tool type from the master", 0x00, 0x34, {}, 0, {}, 0},
    };
    for (const auto& c : cases) {
        Bytes rep;
        const int r = feed(mgmt(c.origin, c.at, c.data), &rep);
        if (c.reply_at == 0) {
            EXPECT_LE(r, 0) << c.name;
            EXPECT_TRUE(rep.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(r, 2) << c.name;
        EXPECT_EQ(rep[6], c.reply_at) << c.name;
        EXPECT_EQ(rep[7] << 8 | rep[8], c.reply_len) << c.name;
        // Compares as many bytes as the case lists, so a version reply can be checked by its first
        // byte while reply_len covers the rest.
        EXPECT_EQ(Bytes(rep.begin() + 9, rep.begin() + 9 + long(c.reply_data.size())), c.reply_data) << c.name;
    }
    EXPECT_NE(console.take().find("未实现的应用类型:at=0x7e。"), std::string::npos);
    // Neither the refused nor the dropped requests may cost the channel its authentication.
    EXPECT_EQ(g_sec_lnk[CHN].status, SEC_ST_BUSINESS);
}

TEST_F(SecIec, ToolRequestsInBusinessState)
{
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/device.cer", std::string(300, 'D')));
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/version", "3"));
    g_sec_lnk[CHN].status = SEC_ST_BUSINESS;
    g_sec_lnk[CHN].obj = SEC_ORG_TOOL;
    Bytes rep;
    ASSERT_EQ(feed(mgmt(0x40, 0x34, {}), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 10)), (Bytes{0x35, 0x00, 0x09, 0x03}));
    ASSERT_EQ(feed(mgmt(0x40, 0x36, {}), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 9)), (Bytes{0x37, 0x00, 24}));
    // The device certificate in pieces of 240: the first, the next, the next again
    // (none beyond the last), a repeat on a result other than 90 00.
    ASSERT_EQ(feed(mgmt(0x40, 0x42, {}), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 12)), (Bytes{0x43, 0x00, 243, 6, 2, 1}));
    ASSERT_EQ(feed(mgmt(0x40, 0x45, {0x90, 0x00}), &rep), 2);
    // The second piece holds the remaining 60 of 300 bytes, so 3 + 60 = 63.
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 12)), (Bytes{0x43, 0x00, 63, 6, 2, 2}));
    ASSERT_EQ(feed(mgmt(0x40, 0x45, {0x90, 0x01}), &rep), 2);
    // A result other than 90 00 asks for the same piece again, so the number stays 2.
    EXPECT_EQ(rep[11], 2);
    EXPECT_LE(feed(mgmt(0x40, 0x45, {0x90, 0x00}), &rep), 0);
    // Data signed for the tool in two pieces: 0x45 90 00, then the signature.
    ASSERT_EQ(feed(mgmt(0x40, 0x3C, {2, 1, 'a', 'b'}), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x45, 0x00, 0x02, 0x90, 0x00}));
    ASSERT_EQ(feed(mgmt(0x40, 0x3C, {2, 2, 'c'}), &rep), 2);
    ASSERT_EQ(rep[6], 0x3D);
    // The signature covers the joined content "abc" without the count and number bytes in front of
    // each piece.
    EXPECT_TRUE(esamsim::sm2_verify(device_pub, reinterpret_cast<const uint8_t*>("abc"), 3, rep.data() + 9));
    // Tool key restore refused by this chip.
    ASSERT_EQ(feed(mgmt(0x40, 0x46, Bytes(185, 1)), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x47, 0x00, 0x02, 0x90, 0x92}));
    // Certificate read result: printed, no reply.
    EXPECT_LE(feed(mgmt(0x40, 0x44, {0x90, 0x00}), &rep), 0);
    EXPECT_NE(console.take().find("终端证书提取结果:at=0x44,err=0x9000."), std::string::npos);
}

TEST_F(SecIec, SerialReplyWaitsForTheSendBufferAndIsNotLost)
{
    constexpr int CH0 = 0;
    // This test takes over the global state of serial channel 0; the last lines put it back for
    // later tests.
    IEC101* p = g_tRsIEC[CH0].as<IEC101>();
    SERIAL_COMM& c = g_tRsComm[CH0];
    tRunPara.tUartPara[CH0].wProtocol = IEC_PROTO_101;
    g_iec_chnl[CH0].wProtocol.store(IEC_PROTO_101);
    c.ptBuf = &g_tRsIEC[CH0];
    c.bextsend.store(0);
    IEC101_Init(p, CH0);
    TSET* set = pRunSet.load();
    const int esam = set->bTT_ESAM;
    // Turns the security layer on for the serial link; the old value is saved because the run
    // settings are shared.
    set->bTT_ESAM = 1;
    // Two frames refused before authentication: each gets an error frame.
    const Bytes link = {0x10, 0x49, 0x01, 0x4A, 0x16};
    const Bytes a = frame(0x00, 0x01, msg_body(0, link, {}));
    Bytes b = frame(0x00, 0x41, msg_body(0, link, {}));   // from the tool's origin: 0x9101
    // Both frames go in before the application side runs, so two replies are waiting at once. They
    // carry different codes, which makes their order visible.
    for (uint8_t x : cat(a, b)) IEC101_Recv_Int(p, x);
    c.bextsend.store(1);   // the thread still sends an earlier frame
    c.extsendlen = 0;
    IEC101_Recv_App(p);
    // While bextsend is 1 the buffer belongs to the sending thread; a length still at 0 shows that
    // nothing was written into it.
    EXPECT_EQ(c.extsendlen, 0);
    c.bextsend.store(0);
    IEC101_Recv_App(p);   // the first reply goes; the second waits behind it
    ASSERT_EQ(c.bextsend.load(), 1);
    EXPECT_EQ(Bytes(c.extsendbuf, c.extsendbuf + c.extsendlen), err_frame(0x9107));
    // Does what the sending thread would do after sending: hands the buffer back. The next call
    // may then place the second reply.
    c.bextsend.store(0);
    IEC101_Recv_App(p);
    ASSERT_EQ(c.bextsend.load(), 1);
    EXPECT_EQ(Bytes(c.extsendbuf, c.extsendbuf + c.extsendlen), err_frame(0x9101, 0x40));
    set->bTT_ESAM = esam;
    c.bextsend.store(0);
    c.ptBuf = nullptr;
    g_iec_chnl[CH0].wProtocol.store(IEC_PROTO_NONE);
}

TEST_F(SecIec, MasterCertificateDecryptedVerifiedAndInstalled)
{
    authenticate();
    const Bytes cert(20, 0xC5);
    // Both types share the layout and differ in where the certificate goes: 0x70 installs a peer
    // certificate under its index, 0x72 the device's own.
    for (uint8_t at : {0x70, 0x72}) {
        // Plain: index, certificate, time, signature over all before it, key index.
        Bytes plain = cat(cat({2}, cert), now6());
        plain = cat(cat(plain, sign(plain)), {1});
        Bytes cipher;
        ASSERT_TRUE(esamsim::sm4_cbc(SM4_KEY, iv().data(), plain.data(), plain.size(), true, &cipher));
        // 1 + 20 + 6 + 64 + 1 = 92 plain bytes give 96 encrypted, sent as 48 and 48. The whole is
        // encrypted first and then cut, so the device has to join the pieces before it decrypts.
        const size_t half = cipher.size() / 2;
        Bytes rep;
        EXPECT_LE(feed(mgmt(0x00, at, cat({2, 2, 1}, Bytes(cipher.begin(), cipher.begin() + long(half)))), &rep), 0);
        EXPECT_TRUE(rep.empty()) << "pieces before the last get no reply";
        ASSERT_EQ(feed(mgmt(0x00, at, cat({2, 2, 2}, Bytes(cipher.begin() + long(half), cipher.end()))), &rep), 2);
        EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{uint8_t(at + 1), 0x00, 0x02, 0x90, 0x00}));
        std::string got;
        ASSERT_TRUE(test_read_file(root.dir() + (at == 0x70 ? "/esam/cert_2.der" : "/esam/device.cer"), &got));
        EXPECT_EQ(Bytes(got.begin(), got.end()), cert);
    }
    // A signature that does not verify: 0x90 0x97, nothing installed.
    Bytes plain = cat(cat({3}, cert), now6());
    // The decryption and the layout are still right here; only the signature is wrong, so 0x9097
    // comes from the verification.
    plain = cat(cat(plain, Bytes(64, 1)), {1});
    Bytes cipher;
    ASSERT_TRUE(esamsim::sm4_cbc(SM4_KEY, iv().data(), plain.data(), plain.size(), true, &cipher));
    Bytes rep;
    ASSERT_EQ(feed(mgmt(0x00, 0x70, cat({3, 1, 1}, cipher)), &rep), 2);
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x71, 0x00, 0x02, 0x90, 0x97}));
    EXPECT_FALSE(test_file_exists(root.dir() + "/esam/cert_3.der"));
}

TEST_F(SecIec, DeviceCertificateRestoredFromTheStoredTestCertificate)
{
    // The two files differ in letter and length, so the comparison at the end shows which one is
    // in place.
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/device_test.cer", std::string(500, 'T')));
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/device.cer", std::string(100, 'D')));
    g_sec_lnk[CHN].status = SEC_ST_BUSINESS;
    g_sec_lnk[CHN].obj = SEC_ORG_TOOL;
    Bytes rep;
    ASSERT_EQ(feed(mgmt(0x40, 0x40, {}), &rep), 2);
    // The same request gets 0x9093 outside the business state.
    EXPECT_EQ((Bytes(rep.begin() + 6, rep.begin() + 11)), (Bytes{0x41, 0x00, 0x02, 0x90, 0x00}));
    std::string got;
    ASSERT_TRUE(test_read_file(root.dir() + "/esam/device.cer", &got));
    EXPECT_EQ(got, std::string(500, 'T'));
}

TEST_F(SecIec, FailedWrapResetsTheLinkInsteadOfASendNumberGap)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // One end of a socket pair stands in for the connected client, so the test can read at the
    // other end what the send function wrote.
    g_104_client[0].store(sv[0]);
    g_net_104_close_flag[0].store(0);
    TSET* set = pRunSet.load();
    const int esam = set->bTT_ESAM;
    set->bTT_ESAM = 1;
    // A link frame goes out plain as type 0.
    const Bytes startdt_con = {0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
    // The 6-byte message grows by type, M and E (4), two header bytes and 6 bytes of framing to
    // 18.
    EXPECT_EQ(net_104_send(0, startdt_con.data(), int(startdt_con.size())), 18);
    uint8_t got[64];
    // MSG_DONTWAIT turns a missing frame into a failed check instead of a test that hangs.
    EXPECT_EQ(::recv(sv[1], got, sizeof got, MSG_DONTWAIT), 18);
    EXPECT_EQ(Bytes(got, got + 18), frame(0x00, 0x01, msg_body(0, startdt_con, {})));
    EXPECT_EQ(g_net_104_close_flag[0].load(), 0);
    // An I frame with no master random number to encrypt it: not sent, the link is reset.
    EXPECT_EQ(net_104_send(0, GI.data(), int(GI.size())), 0);
    EXPECT_EQ(::recv(sv[1], got, sizeof got, MSG_DONTWAIT), -1);
    EXPECT_EQ(g_net_104_close_flag[0].load(), 1);
    EXPECT_NE(console.take().find("net_104_send:加密失败(ret=-1),链路复位!"), std::string::npos);
    // The run settings and the client table are global; the descriptor is taken out of the table
    // before it is closed.
    set->bTT_ESAM = esam;
    g_net_104_close_flag[0].store(0);
    g_104_client[0].store(-1);
    ::close(sv[0]);
    ::close(sv[1]);
}

}   // namespace
