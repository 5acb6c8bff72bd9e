// GOOSE configuration and frame codec of the peer-signal layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fa_goose.h"
#include "fa_gse_priv.h"
#include "plat_clock.h"
#include "test_root.h"

namespace {

const char* kCfg =
    "interface = lo\n"
    "[publish]\nappid = 0x0001\nmac = 01-0C-CD-01-00-01\ngocbRef = PL01/LLN0$GO$gcbFA\n"
    "datSet = PL01/LLN0$dsFA\ngoID = PL01FA\nconfRev = 1\nvlan = 0\n"
    "[subscribe]\nappid = 0x0002 ; the M-side neighbour\ngocbRef = PL02/LLN0$GO$gcbFA\n"
    "datSet = PL02/LLN0$dsFA\nconfRev = 3\nentries = 4\nentry0 = GSE_KI_M01\nentry3 = GSE_KI_GLBS01\n";

TEST(GseCfg, ReadsTheNodeAndItsPublishers)
{
    gse_cfg c;
    std::string err;
    ASSERT_EQ(gse_cfg_parse(kCfg, &c, &err), 0) << err;
    EXPECT_EQ(c.ifname, "lo");
    ASSERT_TRUE(c.has_pub);
    EXPECT_EQ(c.pub.appid, 1);
    EXPECT_EQ(c.pub.mac[5], 1);
    EXPECT_EQ(c.pub.goID, "PL01FA");
    ASSERT_EQ(c.sub.size(), 1u);
    EXPECT_EQ(c.sub[0].confRev, 3u);
    EXPECT_EQ(c.sub[0].input, (std::vector<int>{0, -1, -1, 36}));
}

TEST(GseCfg, RefusesWhatNoPeerCouldSpeak)
{
    const std::string base = kCfg;
    struct Case {
        const char* name;
        std::string from, to;
    } cases[] = {
        {"APPID above 0x3FFF", "appid = 0x0001", "appid = 0x4000"},
        {"destination outside the GOOSE range", "01-0C-CD-01-00-01", "01-0C-CD-02-00-01"},
        {"unknown key of an entry", "GSE_KI_GLBS01", "GSE_KI_X"},
        {"entry beyond the data set", "entry3", "entry4"},
        {"no interface", "interface = lo", ""},
        {"unknown key", "vlan = 0", "colour = 0"},
        {"VLAN id above 4095", "vlan = 0", "vlan = 4096"},
    };
    for (const auto& c : cases) {
        std::string t = base;
        t.replace(t.find(c.from), c.from.size(), c.to);
        gse_cfg cfg;
        std::string err;
        EXPECT_EQ(gse_cfg_parse(t, &cfg, &err), -1) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
}

TEST(GseFrame, EncodesWhatItDecodesWithMinimalIntegersAndTheLengthOfTheStandard)
{
    gse_cfg c;
    std::string err;
    ASSERT_EQ(gse_cfg_parse(kCfg, &c, &err), 0);
    const uint8_t src[6] = {2, 0, 0, 0, 0, 9};
    const uint8_t t8[8] = {0x65, 0, 0, 1, 0x80, 0, 0, 0x0A};
    struct Case {
        int vlan;
        uint32_t st, sq, tal;
    } cases[] = {{0, 1, 0, 4}, {0, 128, 65535, 2000}, {5, 0x800000, 1, 2}};
    for (const auto& k : cases) {
        c.pub.vlan = k.vlan;
        const int v[4] = {1, 0, 0, 1};
        const std::vector<uint8_t> f = gse_encode(c.pub, src, k.tal, t8, k.st, k.sq, v, 4);
        const size_t at = k.vlan ? 16 : 12;
        if (k.vlan) {
            EXPECT_EQ(f[12], 0x81);
            EXPECT_EQ(f[14] >> 5, 4) << "priority 4";
        }
        EXPECT_EQ(f[at], 0x88);
        EXPECT_EQ(f[at + 1], 0xB8);
        EXPECT_EQ(size_t(f[at + 4] << 8 | f[at + 5]), f.size() - at - 2) << "Length = 8 + APDU";
        EXPECT_EQ(f[at + 6] | f[at + 7] | f[at + 8] | f[at + 9], 0) << "reserved";
        gse_frame d;
        ASSERT_EQ(gse_decode(f.data(), f.size(), &d), 0);
        EXPECT_EQ(d.vlan, k.vlan != 0);
        EXPECT_EQ(d.appid, 1);
        EXPECT_EQ(d.gocbRef, c.pub.gocbRef);
        EXPECT_EQ(d.datSet, c.pub.datSet);
        EXPECT_EQ(d.goID, "PL01FA");
        EXPECT_EQ(d.stNum, k.st);
        EXPECT_EQ(d.sqNum, k.sq);
        EXPECT_EQ(d.tal, k.tal);
        EXPECT_EQ(d.numDatSetEntries, 4u);
        EXPECT_FALSE(d.simulation);
        EXPECT_FALSE(d.ndsCom);
        EXPECT_EQ(d.data, (std::vector<int>{1, 0, 0, 1}));
    }
    // stNum 128 needs a leading zero octet; 1 takes one octet.
    const int v[1] = {0};
    c.pub.vlan = 0;
    const std::vector<uint8_t> a = gse_encode(c.pub, src, 4, t8, 1, 0, v, 1);
    const std::vector<uint8_t> b = gse_encode(c.pub, src, 4, t8, 128, 0, v, 1);
    EXPECT_EQ(b.size(), a.size() + 1);
}

TEST(GseFrame, DamagedFramesAreReportedNotRead)
{
    gse_cfg c;
    std::string err;
    ASSERT_EQ(gse_cfg_parse(kCfg, &c, &err), 0);
    const uint8_t src[6] = {};
    const uint8_t t8[8] = {};
    const int v[4] = {1, 1, 1, 1};
    const std::vector<uint8_t> f = gse_encode(c.pub, src, 4, t8, 1, 0, v, 4);
    gse_frame d;
    for (size_t cut = 14; cut < f.size(); cut += 3) EXPECT_NE(gse_decode(f.data(), cut, &d), 0) << cut;
    std::vector<uint8_t> other = f;
    other[13] = 0x00;   // ethertype 0x8800
    EXPECT_EQ(gse_decode(other.data(), other.size(), &d), -1);
    std::vector<uint8_t> len = f;
    len[17] = uint8_t(len[17] + 1);   // Length beyond the frame
    EXPECT_EQ(gse_decode(len.data(), len.size(), &d), -2);
    std::vector<uint8_t> deep = f;
    deep[23] = 0x84;   // a BER length of four octets
    EXPECT_EQ(gse_decode(deep.data(), deep.size(), &d), -2);
}

// The subscriber taken frame by frame while the layer's thread is not running:
// only a publisher of the configuration with its data set writes inputs, and
// only on a new state number; a frame of a simulation or another data set does not.
TEST(GseSubscriber, TakesFramesOfItsPublishersOnANewStateNumber)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path(FA_GSE_CFG), kCfg));
    ASSERT_EQ(fa_gse_load_cfg(), 0);
    for (auto& v : tFAg.inval) v.store(0);
    gse_cfg c;
    std::string err;
    ASSERT_EQ(gse_cfg_parse(kCfg, &c, &err), 0);
    gse_pub_cfg peer;   // the subscribed publisher, APPID 2
    peer.appid = 2;
    peer.gocbRef = "PL02/LLN0$GO$gcbFA";
    peer.datSet = "PL02/LLN0$dsFA";
    peer.confRev = 3;
    const uint8_t src[6] = {0, 1, 2, 3, 4, 5};
    const uint8_t t8[8] = {};
    auto send = [&](uint32_t st, const int (&v)[4], gse_pub_cfg p) {
        const std::vector<uint8_t> f = gse_encode(p, src, 2000, t8, st, 0, v, 4);
        fa_gse_receive(f.data(), int(f.size()));
    };
    send(1, {1, 0, 0, 1}, peer);
    EXPECT_EQ(tFAg.inval[0].load(), 1);    // entry 0: GSE_KI_M01
    EXPECT_EQ(tFAg.inval[36].load(), 1);   // entry 3: GSE_KI_GLBS01
    send(1, {0, 0, 0, 0}, peer);
    EXPECT_EQ(tFAg.inval[0].load(), 1) << "same state number: a repetition";
    gse_pub_cfg other = peer;
    other.datSet = "PL02/LLN0$other";
    send(2, {0, 0, 0, 0}, other);
    EXPECT_EQ(tFAg.inval[0].load(), 1) << "another data set";
    other = peer;
    other.appid = 9;
    send(3, {0, 0, 0, 0}, other);
    EXPECT_EQ(tFAg.inval[0].load(), 1) << "not a publisher of ours";
    send(4, {0, 0, 0, 0}, peer);
    EXPECT_EQ(tFAg.inval[0].load(), 0);
    EXPECT_EQ(tFAg.inval[36].load(), 0);
    // Damaged bytes are no frame at all.
    const uint8_t junk[3] = {1, 2, 3};
    fa_gse_receive(junk, 3);
    fa_gse_receive(nullptr, 10);
    // A reload forgets the streams: the same state number is new again.
    ASSERT_EQ(fa_gse_load_cfg(), 0);
    send(4, {1, 0, 0, 0}, peer);
    EXPECT_EQ(tFAg.inval[0].load(), 1);
    for (auto& v : tFAg.inval) v.store(0);
}

// A stream lives for its last frame's timeAllowedToLive: the time-out step
// leaves it alone within that time and makes its inputs invalid after it; the
// next frame of the publisher, a repetition of the same state included, makes
// them valid again.
TEST(GseSubscriber, AStreamIsLostWhenItsTimeAllowedToLiveRunsOut)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path(FA_GSE_CFG), kCfg));
    ASSERT_EQ(fa_gse_load_cfg(), 0);
    for (auto& v : tFAg.inval) v.store(0);
    plat_clock_manual_enable(int64_t(1700000000) * 1000000000, 1000000000);
    gse_pub_cfg peer;
    peer.appid = 2;
    peer.gocbRef = "PL02/LLN0$GO$gcbFA";
    peer.datSet = "PL02/LLN0$dsFA";
    peer.confRev = 3;
    const uint8_t src[6] = {0, 1, 2, 3, 4, 5};
    const uint8_t t8[8] = {};
    const int v[4] = {1, 0, 0, 1};
    const std::vector<uint8_t> f = gse_encode(peer, src, 100, t8, 1, 0, v, 4);   // 100 ms to live
    fa_gse_receive(f.data(), int(f.size()));
    ASSERT_EQ(tFAg.inval[0].load(), 1);
    plat_clock_manual_advance(100000000);
    fa_gse_expire();
    EXPECT_EQ(tFAg.inval[0].load(), 1) << "not yet past its time";
    EXPECT_EQ(tFAg.inval[36].load(), 1);
    plat_clock_manual_advance(1000000);
    fa_gse_expire();
    EXPECT_EQ(tFAg.inval[0].load(), -1) << "lost: invalid";
    EXPECT_EQ(tFAg.inval[36].load(), -1);
    EXPECT_EQ(tFAg.inval[12].load(), 0) << "an input of no entry stays as it was";
    // The publisher back with its unchanged state (a repetition: the same state
    // number): its values are valid again.
    fa_gse_receive(f.data(), int(f.size()));
    EXPECT_EQ(tFAg.inval[0].load(), 1) << "the stream back";
    EXPECT_EQ(tFAg.inval[36].load(), 1);
    plat_clock_manual_disable();
    for (auto& x : tFAg.inval) x.store(0);
}

TEST(GseSubscriber, ConfigurationFileMissingOrBad)
{
    TestRoot root;
    EXPECT_EQ(fa_gse_load_cfg(), 1);
    ASSERT_TRUE(test_write_file(root.path(FA_GSE_CFG), "interface = lo\ncolour = 1\n"));
    EXPECT_EQ(fa_gse_load_cfg(), -1);
}

}  // namespace
