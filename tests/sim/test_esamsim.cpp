// The security chip stand-in: its store, its commands and what it never gives out.
#include "esamsim_core.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <sys/stat.h>

#include "test_root.h"

namespace {

using esamsim::Bytes;

// Consumes two digits per byte and stops at the terminator, so an odd last digit is dropped:
// "0102f" gives 01 02.
Bytes hexb(const char* h)
{
    Bytes b;
    for (; h[0] && h[1]; h += 2) {
        unsigned v;
        std::sscanf(h, "%2x", &v);
        b.push_back(uint8_t(v));
    }
    return b;
}

// Builds the six-byte header: class, instruction, P1, P2, then the data length high byte first.
// 300 bytes of input go out as 01 2C, 245 as 00 F5.
esamsim::Answer run(esamsim::Chip& c, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& in = {})
{
    const uint8_t h[6] = {cla, ins, p1, p2, uint8_t(in.size() >> 8), uint8_t(in.size())};
    return c.run(h, in.data(), int(in.size()));
}

// The size check makes an answer shorter than the needle a plain no; otherwise the needle must
// appear as one unbroken run.
bool contains(const Bytes& hay, const uint8_t* needle, size_t n)
{
    return hay.size() >= n && std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

class EsamSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = root.dir() + "/esam";
        chip = std::make_unique<esamsim::Chip>(store);
        ASSERT_TRUE(chip->open());
    }
    // Declared before chip, so it is destroyed after it: members go in reverse order, and the chip
    // never outlives its directory.
    TestRoot root;
    std::string store;
    std::unique_ptr<esamsim::Chip> chip;
};

TEST_F(EsamSim, DeviceKeyMadeAtFirstStartPrivateToTheStore)
{
    struct stat st{};
    ASSERT_EQ(::stat((store + "/device.key").c_str(), &st), 0);
    // The mask strips the file type bits that stat puts into st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(test_file_exists(store + "/device.pub.pem"));
    // A second start keeps the key.
    std::string k1, k2;
    ASSERT_TRUE(test_read_file(store + "/device.key", &k1));
    // Opened on the same store while the fixture's chip still exists; the key file is compared
    // byte for byte, so a regenerated key would show.
    esamsim::Chip again(store);
    ASSERT_TRUE(again.open());
    ASSERT_TRUE(test_read_file(store + "/device.key", &k2));
    EXPECT_EQ(k1, k2);
}

TEST_F(EsamSim, AuthenticationAnswerIsSignedAndTheResponseServesOnce)
{
    const Bytes r1 = {1, 2, 3, 4, 5, 6, 7, 8};
    esamsim::Answer a = run(*chip, 0x80, 0x16, 0x00, 0x80, r1);
    ASSERT_EQ(a.sw, 0x9000);
    ASSERT_EQ(a.data.size(), 72u);
    EVP_PKEY* pub = esamsim::load_pem_key(store + "/device.pub.pem", false);
    // The answer is 8 bytes from the chip followed by a 64-byte signature, 72 in all. The
    // signature covers r1 first, then the chip's 8 bytes.
    Bytes m = r1;
    m.insert(m.end(), a.data.begin(), a.data.begin() + 8);
    EXPECT_TRUE(esamsim::sm2_verify(pub, m.data(), m.size(), a.data.data() + 8));
    EVP_PKEY_free(pub);
    // The peer's key 1: a key pair of the test.
    const std::string pk = root.dir() + "/peer";
    ::mkdir(pk.c_str(), 0700);
    ASSERT_TRUE(esamsim::make_device_key(pk));
    std::string pem;
    ASSERT_TRUE(test_read_file(pk + "/device.pub.pem", &pem));
    // Written after the chip was opened, yet the later success needs it, so the key is looked up
    // when the command runs. P2 picks the number: 01 finds this file, 02 has none here.
    ASSERT_TRUE(test_write_file(store + "/peer_1.pub.pem", pem));
    EVP_PKEY* peer = esamsim::load_pem_key(pk + "/device.key", true);
    // The peer signs the two halves in the opposite order to the chip: the chip's 8 bytes first,
    // then r1.
    Bytes resp(a.data.begin(), a.data.begin() + 8);
    resp.insert(resp.end(), r1.begin(), r1.end());
    uint8_t sig[64];
    ASSERT_TRUE(esamsim::sm2_sign(peer, resp.data(), resp.size(), sig));
    EVP_PKEY_free(peer);
    EXPECT_EQ(run(*chip, 0x80, 0x18, 0x00, 0x02, Bytes(sig, sig + 64)).sw, esamsim::SW_VERIFY) << "another key";
    // The failed attempt used the request up.
    EXPECT_EQ(run(*chip, 0x80, 0x18, 0x00, 0x01, Bytes(sig, sig + 64)).sw, esamsim::SW_NOT_FOUND);
    // A new request is needed because the refused one is spent. Its answer carries its own 8
    // bytes, so the response is rebuilt and signed again even though r1 is the same.
    a = run(*chip, 0x80, 0x16, 0x00, 0x80, r1);
    resp.assign(a.data.begin(), a.data.begin() + 8);
    resp.insert(resp.end(), r1.begin(), r1.end());
    peer = esamsim::load_pem_key(pk + "/device.key", true);
    ASSERT_TRUE(esamsim::sm2_sign(peer, resp.data(), resp.size(), sig));
    EVP_PKEY_free(peer);
    EXPECT_EQ(run(*chip, 0x80, 0x18, 0x00, 0x01, Bytes(sig, sig + 64)).sw, 0x9000);
    EXPECT_EQ(run(*chip, 0x80, 0x18, 0x00, 0x01, Bytes(sig, sig + 64)).sw, esamsim::SW_NOT_FOUND) << "once";
}

TEST_F(EsamSim, Sm4CbcMatchesTheStandardVector)
{
    // GB/T 32907 example: key = plain text = 0123456789abcdeffedcba9876543210.
    ASSERT_TRUE(test_write_file(store + "/sm4_master.key", "0123456789abcdeffedcba9876543210\n"));
    Bytes in(16, 0);   // the IV (R1 || ~R1 on the wire; zero here)
    const Bytes plain = hexb("0123456789abcdeffedcba9876543210");
    // IV and text travel in one field, 16 + 16 = 32 bytes. With a zero IV the first CBC block
    // equals the bare block cipher, which is why the single-block vector applies to it.
    in.insert(in.end(), plain.begin(), plain.end());
    const esamsim::Answer e = run(*chip, 0x80, 0x26, 0x60, 0x01, in);
    ASSERT_EQ(e.sw, 0x9000);
    ASSERT_EQ(e.data.size(), 32u);   // PKCS#7 adds a whole block
    EXPECT_EQ(Bytes(e.data.begin(), e.data.begin() + 16), hexb("681edf34d206965e86b3e94f536e4246"));
    // Decryption takes the IV in front as well: 16 + 32 = 48 bytes in, and 16 come back once the
    // padding block is removed.
    Bytes din(16, 0);
    din.insert(din.end(), e.data.begin(), e.data.end());
    EXPECT_EQ(run(*chip, 0x80, 0x2C, 0x60, 0x01, din).data, plain);
    // A wrong padding fails the decryption.
    din.back() ^= 0x01;
    EXPECT_EQ(run(*chip, 0x80, 0x2C, 0x60, 0x01, din).sw, esamsim::SW_VERIFY);
}

TEST_F(EsamSim, RefusalsOfThisChip)
{
    struct Case {
        const char* name;
        uint8_t cla, ins, p1, p2;
        Bytes in;
        uint16_t sw;
    };
    // The rows rely on the bare store SetUp leaves, with no SM4 key, CA or device certificate;
    // adding one there would change the expected status words.
    const Case cases[] = {
        {"key update (no key layout)", 0x80, 0x1C, 0x00, 0x01, Bytes(245, 1), esamsim::SW_DATA},
        {"key restore", 0x80, 0x1C, 0x01, 0x01, Bytes(245, 0), esamsim::SW_DATA},
        {"tool key restore", 0x80, 0x1C, 0x02, 0x00, Bytes(185, 0), esamsim::SW_DATA},
        {"unknown command", 0x80, 0x99, 0x00, 0x00, {}, esamsim::SW_INS},
        {"no tool certificate verified", 0x80, 0x20, 0x00, 0x00, Bytes(64, 0), esamsim::SW_NOT_FOUND},
        {"tool certificate without a CA", 0x80, 0x1E, 0x00, 0x00, Bytes(300, 0x30), esamsim::SW_VERIFY},
        {"encrypt without its key", 0x80, 0x26, 0x62, 0x02, Bytes(40, 0), esamsim::SW_NOT_FOUND},
        {"no device certificate", 0x80, 0x30, 0x01, 0x00, {}, esamsim::SW_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(run(*chip, c.cla, c.ins, c.p1, c.p2, c.in).sw, c.sw) << c.name;
}

TEST_F(EsamSim, NoCommandGivesOutAPrivateOrSm4Key)
{
    ASSERT_TRUE(test_write_file(store + "/sm4_master.key", "00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(test_write_file(store + "/sm4_tool.key", "ffeeddccbbaa99887766554433221100"));
    EVP_PKEY* k = esamsim::load_pem_key(store + "/device.key", true);
    BIGNUM* d = nullptr;
    // With d null, OpenSSL allocates the number, so the test has to free it.
    ASSERT_EQ(EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    uint8_t priv[32];
    // Padded to 32 bytes with leading zeros, so the search pattern keeps its width even for a
    // small key value.
    BN_bn2binpad(d, priv, 32);
    BN_free(d);
    EVP_PKEY_free(k);
    const Bytes m = hexb("00112233445566778899aabbccddeeff"), t = hexb("ffeeddccbbaa99887766554433221100");
    // 2 classes x 256 instructions x 7 P1 values x 3 inputs make 10752 commands, all on one chip,
    // so state left by one carries into the next. P2 stays 0.
    for (uint8_t cla : {0x00, 0x80})
        for (int ins = 0; ins < 256; ++ins)
            for (uint8_t p1 : {0x00, 0x01, 0x02, 0x60, 0x62, 0x81, 0x99})
                for (const Bytes& in : {Bytes{}, Bytes{0x00, 0x08}, Bytes(48, 0)}) {
                    const esamsim::Answer a = run(*chip, cla, uint8_t(ins), p1, 0x00, in);
                    ASSERT_FALSE(contains(a.data, priv, 32)) << int(cla) << " " << ins;
                    ASSERT_FALSE(contains(a.data, m.data(), 16)) << int(cla) << " " << ins;
                    ASSERT_FALSE(contains(a.data, t.data(), 16)) << int(cla) << " " << ins;
                }
}

TEST_F(EsamSim, ProvisioningCopiesTheKnownFilesOnly)
{
    const std::string src = root.dir() + "/set";
    ::mkdir(src.c_str(), 0755);
    for (const char* n : {"sm4_master.key", "sm4_tool.key", "tool_ca.pem", "peer_1.pub.pem", "peer_12.pub.pem",
                          "serial", "version", "sm2key0.bin", "sm2key3.bin", "userid.bin", "sysm2_1.cer"})
        ASSERT_TRUE(test_write_file(src + "/" + n, std::string("x") + n));
    const std::string dst = root.dir() + "/store2";
    // Seven of the eleven files: two SM4 keys, the CA, two peer keys, serial and version. Their
    // contents are dummy text, so the choice goes by name, and peer_12 covers a two-digit number.
    EXPECT_EQ(esamsim::provision(src, dst), 7);
    for (const char* n : {"sm4_master.key", "sm4_tool.key", "tool_ca.pem", "peer_1.pub.pem", "peer_12.pub.pem",
                          "serial", "version"})
        EXPECT_TRUE(test_file_exists(dst + "/" + n)) << n;
    for (const char* n : {"sm2key0.bin", "sm2key3.bin", "userid.bin", "sysm2_1.cer"})
        EXPECT_FALSE(test_file_exists(dst + "/" + n)) << n;
    struct stat st{};
    ASSERT_EQ(::stat((dst + "/sm4_tool.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EsamSim, SerialAndVersionFromTheStore)
{
    ASSERT_TRUE(test_write_file(store + "/serial", "0102030405060708\n"));
    ASSERT_TRUE(test_write_file(store + "/version", "0x21\n"));
    // Both files are hex text written after the chip was opened; the line end is dropped, and the
    // version may carry a 0x prefix.
    EXPECT_EQ(run(*chip, 0x00, 0xB0, 0x99, 0x05, {0x00, 0x08}).data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(run(*chip, 0x80, 0x1A, 0x00, 0x00).data, (Bytes{0x21}));
}

}   // namespace
