// CRC-16, the Modbus CRC, the stored-file frame and the small setting helpers.
#include "rt_crc_priv.h"
#include "rt_le_priv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Copies the characters without the terminating NUL, which would otherwise change the CRC.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bit-at-a-time reflected CRC-16, the textbook form (no tables).
uint16_t crc16_bitwise(const std::vector<uint8_t>& d, uint16_t init) {
    // The start value is the caller's choice: 0 for comparison with CrcStr and 0xFFFF for Modbus.
    // There is no special case here, so empty data returns the start value, and zero bytes from 0
    // give 0 where CrcStr gives 0x5678.
    uint16_t crc = init;
    for (uint8_t b : d) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The generator is taken by reference so that each call continues the sequence. The tests seed it
// with a constant, so a failure shows the same data on each run.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

// ---- CrcStr ------------------------------------------------------------------------

TEST(CrcStr, ByteTableIsTheCrcOfEachSingleByte) {
    // A table-driven CRC takes one byte per step and needs entry i to be the CRC of the byte i
    // from a start value of 0. Checking all 256 entries against the bitwise form covers the table
    // completely.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Lookup[i], crc16_bitwise({static_cast<uint8_t>(i)}, 0)) << i;
    EXPECT_EQ(Lookup[0], 0x0000);
    EXPECT_EQ(Lookup[1], 0xC0C1);
    EXPECT_EQ(Lookup[255], 0x4040);
}

// The value 0x5678 depends on the data and not on the result: it is for a length of 0 or less, a
// null pointer, or counted bytes that are all zero. The last row shows the difference, since data
// followed by its own CRC, low byte first, gives a true 0 that must stay 0.
TEST(CrcStr, CheckValuesAndTheEmptyRule) {
    // The length is separate from the data so that it can be negative or shorter. In {0, 0, 0, 5}
    // with length 3 the 5 lies outside, which makes the counted part all zero.
    struct Case { const char* name; std::vector<uint8_t> data; int len; uint16_t crc; };
    const Case cases[] = {
        {"check value 123456789", bytes("123456789"), 9, 0xBB3D},
        {"abc", bytes("abc"), 3, 0x9738},
        {"single 0x01", {0x01}, 1, 0xC0C1},
        {"00 00 01 is an ordinary CRC", {0, 0, 1}, 3, crc16_bitwise({0, 0, 1}, 0)},
        {"len 0", bytes("abc"), 0, 0x5678},
        {"len -1", bytes("abc"), -1, 0x5678},
        {"len INT_MIN", bytes("abc"), INT_MIN, 0x5678},
        {"one zero byte", {0}, 1, 0x5678},
        {"100 zero bytes", std::vector<uint8_t>(100, 0), 100, 0x5678},
        {"zeros then a prefix only counted", {0, 0, 0, 5}, 3, 0x5678},
        {"data plus its own CRC is 0, not the empty value", {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x3D, 0xBB}, 11, 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(CrcStr(c.data.data(), c.len), c.crc) << c.name;
    EXPECT_EQ(CrcStr(nullptr, 5), 0x5678);
    EXPECT_EQ(CrcStr_n(nullptr, 0), 0x5678);
}

TEST(CrcStr, RandomDataMatchesBitwiseReference) {
    std::mt19937 rng(1);
    for (size_t n : {1u, 2u, 7u, 16u, 255u, 256u, 1000u, 4097u}) {
        for (int rep = 0; rep < 20; ++rep) {
            auto d = random_bytes(rng, n);
            const uint16_t ref = crc16_bitwise(d, 0);
            // With one random byte an all-zero buffer is quite possible, 1 chance in 256 per
            // round, so the expected value has to follow the all-zero rule as well.
            const bool all_zero = std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; });
            ASSERT_EQ(CrcStr(d.data(), static_cast<int>(n)), all_zero ? 0x5678 : ref) << n;
            ASSERT_EQ(CrcStr_n(d.data(), n), CrcStr(d.data(), static_cast<int>(n))) << n;
        }
    }
}

// ---- Modbus_CRC16 ------------------------------------------------------------------

TEST(ModbusCrc, CheckValuesWithTheFirstSentByteHigh) {
    struct Case { const char* name; std::vector<uint8_t> data; uint16_t crc; };
    const Case cases[] = {
        // CRC-16/MODBUS of "123456789" is 0x4B37; the first-sent byte 0x37 goes high.
        {"check value", bytes("123456789"), 0x374B},
        {"read request 01 03 00 00 00 01", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x840A},
        {"read request 11 03 00 6B 00 03", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x7687},
        {"empty", {}, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Modbus_CRC16(c.data.data(), static_cast<int>(c.data.size())), c.crc) << c.name;
    // Zero bytes get no special value here (unlike CrcStr).
    const std::vector<uint8_t> zeros = {0, 0};
    // From a start value of 0xFFFF zero bytes do change the register, so their CRC is an ordinary
    // one. The reference has its halves exchanged before comparing.
    const uint16_t s = crc16_bitwise(zeros, 0xFFFF);
    EXPECT_EQ(Modbus_CRC16(zeros.data(), 2), static_cast<uint16_t>((s << 8) | (s >> 8)));
    // Null data and a negative length behave like empty data: the untouched start value, whose two
    // halves are equal, so the exchange does not show.
    EXPECT_EQ(Modbus_CRC16(nullptr, 4), 0xFFFF);
    const uint8_t one = 1;
    EXPECT_EQ(Modbus_CRC16(&one, -3), 0xFFFF);
}

TEST(ModbusCrc, FrameWithItsCrcHighHalfFirstChecksToZero) {
    std::mt19937 rng(2);
    for (size_t n : {1u, 6u, 8u, 64u, 255u}) {
        auto d = random_bytes(rng, n);
        const uint16_t crc = Modbus_CRC16(d.data(), static_cast<int>(n));
        const uint16_t ref = crc16_bitwise(d, 0xFFFF);
        EXPECT_EQ(crc, static_cast<uint16_t>((ref << 8) | (ref >> 8))) << n;
        // The high half is the low byte of the plain CRC, and the reflected register needs that
        // byte first to cancel out. The CRC over data and trailer then ends at 0, so a receiver
        // can check a frame without cutting the trailer off.
        d.push_back(static_cast<uint8_t>(crc >> 8));
        d.push_back(static_cast<uint8_t>(crc));
        EXPECT_EQ(Modbus_CRC16(d.data(), static_cast<int>(d.size())), 0) << n;
    }
}

// The two tables hold the halves of the CrcStr table entries, with the low byte in Hi and the high
// byte in Lo. Entry 1 of that table is 0xC0C1, which gives 0xC1 in Hi and 0xC0 in Lo.
TEST(ModbusCrc, TablePairStartsLikeThePublishedOne) {
    const uint8_t hi[] = {0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41};
    const uint8_t lo[] = {0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(MoDusCRCtableHi[i], hi[i]) << i;
        EXPECT_EQ(MoDusCRCtableLo[i], lo[i]) << i;
    }
    EXPECT_EQ(MoDusCRCtableHi[255], 0x40);
    EXPECT_EQ(MoDusCRCtableLo[255], 0x40);
}

// ---- head and signatures -----------------------------------------------------------

TEST(CfgHead, LayoutAndSignatureList) {
    // Four 32-bit fields without padding make 16 bytes. Stored files start with this layout, so a
    // changed offset would make existing files unreadable.
    EXPECT_EQ(sizeof(cfg_file_head), 16u);
    EXPECT_EQ(offsetof(cfg_file_head, signature), 0u);
    EXPECT_EQ(offsetof(cfg_file_head, version), 4u);
    EXPECT_EQ(offsetof(cfg_file_head, reserved0), 8u);
    EXPECT_EQ(offsetof(cfg_file_head, reserved1), 12u);

    struct Case { uint32_t sig, ver; const char* file; };
    const Case cases[] = {
        {0x11785416, 0x01010101, "/app/data/dcfactor.bin"},
        {0x11785417, 0x01010101, "/tmp/file_list.bin"},
        {0x11785418, 0x01010103, "/app/data/acfactor.bin"},
        {0x11785420, 0, "/app/data/iectable.bin"},
        {0x11785421, 0x01010101, "/tmp/instu.bin"},
        {0x11785422, 0x01010101, "/app/data/bathh_rcd.bin"},
        {0x11785423, 0x01010101, "/app/data/mt_pwd.bin"},
        {0x11785429, 0x01010105, "/tmp/rsc.bin"},
        {0x11785430, 0x01010101, "/app/data/vol_status.bin"},
        {0x11785431, 0x01010101, "/app/data/file_led.bin"},
        {0x11785437, 0, "/app/data/equ_cfg.bin"},
        {0x11785438, 0, "/app/data/brd_res.bin"},
        {0x11785455, 0x01010102, "/tmp/set_data.bin"},
        {0x11785464, 0x01010102, "/tmp/set_desc.bin"},
    };
    // The counts must agree, so a signature added to the product's list fails here until it has a
    // row. The loop alone would not notice an extra entry.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(CFG_SIG_COUNT));
    for (const auto& c : cases) {
        const cfg_sig_entry* e = cfg_sig_find(c.sig);
        ASSERT_NE(e, nullptr) << std::hex << c.sig;
        EXPECT_EQ(e->version, c.ver) << c.file;
        EXPECT_STREQ(e->file, c.file);
    }
    EXPECT_EQ(cfg_sig_find(0x11785400), nullptr);
    // The named constants are the same numbers.
    const uint32_t named[] = {SIG_DCFACTOR, SIG_FILE_LIST, SIG_ACFACTOR, SIG_IECTABLE, SIG_INSTU,
                              SIG_BATHH_RCD, SIG_MT_PWD, SIG_RSC, SIG_VOL_STATUS, SIG_FILE_LED,
                              SIG_EQU_CFG, SIG_BRD_RES, SIG_SET_DATA, SIG_SET_DESC};
    // Compared by position, so the named constants must stand in the same order as the rows above.
    for (size_t i = 0; i < std::size(named); ++i) EXPECT_EQ(named[i], cases[i].sig) << i;
    EXPECT_EQ(VER_ACFACTOR, 0x01010103u);
    EXPECT_EQ(VER_RSC, 0x01010105u);
    EXPECT_EQ(VER_SET_DATA, 0x01010102u);
    EXPECT_EQ(VER_SET_DESC, 0x01010102u);
}

// ---- framed files -----------------------------------------------------------------

namespace {
// The buffer has exactly the needed size, so the builder must fill it to the last byte. EXPECT is
// used because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> make_frame(uint32_t sig, uint32_t ver, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out(body.size() + CFG_FRAME_OVERHEAD);
    const size_t n = cfg_frame_build(out.data(), out.size(), sig, ver, body.data(), body.size());
    EXPECT_EQ(n, out.size());
    return out;
}
}  // namespace

TEST(CfgFrame, BuiltFrameHasLittleEndianHeadBodyAndTrailer) {
    const std::vector<uint8_t> body = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    const auto f = make_frame(SIG_ACFACTOR, VER_ACFACTOR, body);
    // Written out byte by byte so the stored order is fixed whatever the host: signature
    // 0x11785418 becomes 18 54 78 11, and version 0x01010103 becomes 03 01 01 01.
    const std::vector<uint8_t> head = {0x18, 0x54, 0x78, 0x11, 0x03, 0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 16), head);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16, f.end() - 2), body);
    // The CRC covers the head and the body but not its own two bytes, and it is stored low byte
    // first.
    const uint16_t crc = crc16_bitwise(std::vector<uint8_t>(f.begin(), f.end() - 2), 0);
    EXPECT_EQ(f[f.size() - 2], crc & 0xFF);
    EXPECT_EQ(f[f.size() - 1], crc >> 8);
    EXPECT_EQ(cfg_frame_check(f.data(), f.size(), SIG_ACFACTOR, 0), CFG_OK);
    // The minimum length is inclusive: a frame exactly as long as the minimum is accepted.
    EXPECT_EQ(cfg_frame_check(f.data(), f.size(), SIG_ACFACTOR, f.size()), CFG_OK);

    const cfg_file_head h = cfg_head_get(f.data());
    EXPECT_EQ(h.signature, SIG_ACFACTOR);
    EXPECT_EQ(h.version, VER_ACFACTOR);
    EXPECT_EQ(h.reserved0, 0u);
    EXPECT_EQ(h.reserved1, 0u);

    // An empty body is valid. The frame is then just the 16-byte head and the 2-byte trailer, the
    // shortest that passes.
    const auto empty_body = make_frame(SIG_RSC, VER_RSC, {});
    EXPECT_EQ(empty_body.size(), 18u);
    EXPECT_EQ(cfg_frame_check(empty_body.data(), empty_body.size(), SIG_RSC, 0), CFG_OK);
}

TEST(CfgFrame, BrokenBuffersGiveTheLoaderCodesSizeThenCrcThenSignature) {
    const std::vector<uint8_t> body(40, 0x5A);
    const auto good = make_frame(SIG_EQU_CFG, 0x01010101, body);   // 58 bytes
    // Works on a copy, so each case starts from the intact frame and has a single changed bit.
    auto flip = [&](size_t at) { auto v = good; v[at] ^= 0x10; return v; };
    // The CRC is computed again after the signature has changed, so the signature is the only
    // thing left to object to.
    auto resealed_sig = [&](uint32_t sig) { auto v = good; put_le32(v.data(), sig); cfg_frame_seal(v.data(), v.size()); return v; };
    // Left unsealed on purpose: both the CRC and the signature are wrong, and the returned code
    // tells which check comes first.
    auto bad_crc_and_sig = [&]() { auto v = good; put_le32(v.data(), SIG_RSC); return v; };

    // The checks run in a fixed order, size, then CRC, then signature, and the first failure
    // decides the code. Cut to 57 bytes, the frame is still long enough, but the last two bytes
    // counted are no longer its trailer, so the CRC fails. The zero frame fails there too, because
    // the CRC of all-zero data is 0x5678 and not the stored 0.
    struct Case { const char* name; std::vector<uint8_t> buf; size_t len; size_t min_len; int rc; };
    const Case cases[] = {
        {"good", good, good.size(), 0, CFG_OK},
        {"empty", good, 0, 0, CFG_ERR_EMPTY},
        {"shorter than head and trailer", good, 17, 0, CFG_ERR_EMPTY},
        {"a head only", good, 16, 0, CFG_ERR_EMPTY},
        {"below the format minimum", good, good.size(), good.size() + 1, CFG_ERR_EMPTY},
        {"truncated by one byte", good, good.size() - 1, 0, CFG_ERR_CRC},
        {"body bit flipped", flip(20), good.size(), 0, CFG_ERR_CRC},
        {"head bit flipped", flip(5), good.size(), 0, CFG_ERR_CRC},
        {"trailer low byte flipped", flip(good.size() - 2), good.size(), 0, CFG_ERR_CRC},
        {"trailer high byte flipped", flip(good.size() - 1), good.size(), 0, CFG_ERR_CRC},
        {"other signature, valid CRC", resealed_sig(SIG_RSC), good.size(), 0, CFG_ERR_SIG},
        {"byte-swapped signature, valid CRC", resealed_sig(0x37547811), good.size(), 0, CFG_ERR_SIG},
        {"CRC is checked before the signature", bad_crc_and_sig(), good.size(), 0, CFG_ERR_CRC},
        {"size is checked before the CRC", flip(20), good.size(), 100, CFG_ERR_EMPTY},
        {"all zero with zero trailer", std::vector<uint8_t>(58, 0), 58, 0, CFG_ERR_CRC},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cfg_frame_check(c.buf.data(), c.len, SIG_EQU_CFG, c.min_len), c.rc) << c.name;
    EXPECT_EQ(cfg_frame_check(nullptr, 58, SIG_EQU_CFG, 0), CFG_ERR_EMPTY);
}

TEST(CfgFrame, BuilderRefusesWhatDoesNotFitAndSealsInPlace) {
    const std::vector<uint8_t> body(10, 7);
    // Ten body bytes need 10 + 18 = 28 bytes, one more than this buffer has. The 0xEE fill shows
    // that a refused build leaves the buffer untouched.
    std::vector<uint8_t> out(27, 0xEE);
    EXPECT_EQ(cfg_frame_build(out.data(), out.size(), SIG_INSTU, VER_INSTU, body.data(), body.size()), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));   // nothing written
    EXPECT_EQ(cfg_frame_build(nullptr, 100, SIG_INSTU, VER_INSTU, body.data(), body.size()), 0u);
    // A null body is refused when a length comes with it. The empty body on the next line is
    // refused for another reason: 5 bytes cannot hold head and trailer.
    EXPECT_EQ(cfg_frame_build(out.data(), out.size(), SIG_INSTU, VER_INSTU, nullptr, 3), 0u);
    EXPECT_EQ(cfg_frame_build(out.data(), 5, SIG_INSTU, VER_INSTU, nullptr, 0), 0u);
    // SIZE_MAX + 18 wraps to 17, which would seem to fit into 27 bytes, so the size check must not
    // rely on the plain sum.
    EXPECT_EQ(cfg_frame_build(out.data(), out.size(), SIG_INSTU, VER_INSTU, body.data(), SIZE_MAX), 0u);

    // The body may already stand at its place in the output buffer.
    std::vector<uint8_t> inplace(28, 0);
    for (size_t i = 0; i < 10; ++i) inplace[CFG_BODY_OFFSET + i] = static_cast<uint8_t>(i + 1);
    // Source and destination are the same bytes here, so the builder must neither clear the buffer
    // first nor damage the body while it writes around it.
    ASSERT_EQ(cfg_frame_build(inplace.data(), inplace.size(), SIG_INSTU, VER_INSTU,
                              inplace.data() + CFG_BODY_OFFSET, 10), 28u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(inplace[CFG_BODY_OFFSET + i], i + 1);
    EXPECT_EQ(cfg_frame_check(inplace.data(), 28, SIG_INSTU, 28), CFG_OK);

    // Edit the body, reseal, check again.
    inplace[CFG_BODY_OFFSET + 3] = 0x99;
    // An edit makes the trailer stale, so the check fails until the frame is sealed again. Sealing
    // needs the full frame length, because the CRC goes into the last two of the bytes counted.
    EXPECT_EQ(cfg_frame_check(inplace.data(), 28, SIG_INSTU, 0), CFG_ERR_CRC);
    EXPECT_EQ(cfg_frame_seal(inplace.data(), 28), CFG_OK);
    EXPECT_EQ(cfg_frame_check(inplace.data(), 28, SIG_INSTU, 0), CFG_OK);
    EXPECT_EQ(cfg_frame_seal(inplace.data(), 17), CFG_ERR_EMPTY);
    EXPECT_EQ(cfg_frame_seal(nullptr, 28), CFG_ERR_EMPTY);
}

// ---- little-endian helpers ------------------------------------------------------------

TEST(LeFields, RoundTripsAndByteOrder) {
    uint8_t b[8] = {};
    put_le16(b, 0x1234);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(get_le16(b), 0x1234);
    put_le32(b, 0x89ABCDEF);
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ((std::vector<uint8_t>(b, b + 4)), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(get_le32(b), 0x89ABCDEFu);
    put_le64(b, 0x0102030405060708ULL);
    EXPECT_EQ((std::vector<uint8_t>(b, b + 8)), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(get_le64(b), 0x0102030405060708ULL);
    put_be16(b, 0x840A);
    EXPECT_EQ(b[0], 0x84);
    EXPECT_EQ(b[1], 0x0A);
    EXPECT_EQ(get_be16(b), 0x840A);

    struct FCase { float f; uint32_t bits; };
    const FCase fcases[] = {{1.0f, 0x3F800000}, {-2.5f, 0xC0200000}, {0.0f, 0}, {-0.0f, 0x80000000},
                            {std::numeric_limits<float>::infinity(), 0x7F800000}};
    for (const auto& c : fcases) {
        put_le_float(b, c.f);
        EXPECT_EQ(get_le32(b), c.bits) << c.f;
        const float back = get_le_float(b);
        // The bits are compared and not the values, because -0.0 == 0.0 is true and would hide a
        // lost sign.
        EXPECT_EQ(std::memcmp(&back, &c.f, 4), 0) << c.f;
    }
    put_le32(b, 0x7FC01234);   // a NaN keeps its payload bits
    // The value passes through a float variable on its way to the second half of the buffer, and
    // all 32 bits must survive. It is a quiet NaN, which a plain move does not change.
    const float nan = get_le_float(b);
    put_le_float(b + 4, nan);
    EXPECT_EQ(get_le32(b + 4), 0x7FC01234u);
    put_le_double(b, -1.25);
    EXPECT_EQ(get_le64(b), 0xBFF4000000000000ULL);
    EXPECT_EQ(get_le_double(b), -1.25);
}

// ---- float setting check -----------------------------------------------------------------

TEST(CheckFloatSet, RangeWithMarginAndNonNumbers) {
    // The upper limit comes before the lower one, and 0 means accepted. The rows place the margin
    // between 0.00004 and 0.0001 on both sides: 10.00004 passes and 10.0001 does not. A NaN
    // compares false with both limits, so it needs a test of its own.
    struct Case { float v, fmax, fmin; int out; };
    const Case cases[] = {
        {10.00004f, 10.0f, 0.0f, 0},
        {10.0001f, 10.0f, 0.0f, 1},
        {10.0f, 10.0f, 0.0f, 0},
        {0.0f, 10.0f, 0.0f, 0},
        {0.99996f, 10.0f, 1.0f, 0},
        {0.9999f, 10.0f, 1.0f, 1},
        {-5.0f, -1.0f, -10.0f, 0},
        {-10.0001f, -1.0f, -10.0f, 1},
        {std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 1},
        {-std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckFloatSet(&c.v, c.fmax, c.fmin), c.out) << c.v << " in [" << c.fmin << "," << c.fmax << "]";
    uint32_t low_nan_bits = 0x7F800001;
    float low_nan;
    // The bits are copied in because this NaN is a signalling one, with the quiet bit clear; it
    // must be rejected like the quiet one.
    std::memcpy(&low_nan, &low_nan_bits, 4);
    EXPECT_EQ(CheckFloatSet(&low_nan, 1e30f, -1e30f), 1);
    EXPECT_EQ(CheckFloatSet(nullptr, 10.0f, 0.0f), 1);
}

// ---- Q16 texts ---------------------------------------------------------------------------

TEST(Q16Text, LongValueString) {
    // The value counts in 1/65536, and the three decimals are cut, not rounded: 3276 / 65536 =
    // 0.04998 gives 0.049. The limit applies to the whole part, so 60000.999 is still printed and
    // 60001 gives dashes. The sign is kept even when all printed digits are 0. These values need a
    // 64-bit long.
    struct Case { long v; const char* text; };
    const Case cases[] = {
        {32768, "0.500"},
        {3276, "0.049"},
        {static_cast<long>(59999.9 * 65536), "59999.899"},
        {60001L * 65536, "-----"},
        {60000L * 65536 + 65535, "60000.999"},
        {-60000L * 65536 - 65535, "-60000.999"},
        {static_cast<long>(-1.5 * 65536), "-1.500"},
        {0, "0.000"},
        {-1, "-0.000"},
        {65536, "1.000"},
        {-65536 * 100 - 6554, "-100.100"},
        {LONG_MIN, "-----"},
        {LONG_MAX, "-----"},
    };
    for (const auto& c : cases) {
        char buf[FUC_VALUE_STR_LEN];
        // The fill makes a missing terminator show up as trailing X characters.
        std::memset(buf, 'X', sizeof buf);
        FUC_Get_LongValue_String(c.v, buf);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
    // Four bytes leave room for three characters and the terminator, so -60000.000 is cut to -60.
    char small[4] = {'X', 'X', 'X', 'X'};
    FUC_Get_LongValue_String(-60000L * 65536, small, sizeof small);
    EXPECT_STREQ(small, "-60");   // cut to the buffer, always terminated
    FUC_Get_LongValue_String(1, nullptr, 10);
}

TEST(Q16Text, LongLongValueStringOnlyFromThirtyThousand) {
    // The limit 0x75300000 is 30000 * 65536. Below it, on either side of zero, the buffer is left
    // as it was. The fraction is the number of thousandths without leading zeros, so 3276 gives 49
    // and prints as 30000.49. LLONG_MIN has no positive counterpart, yet must print its true
    // value, -2^47.
    struct Case { long long v; const char* text; };
    const Case cases[] = {
        {0x75300000LL, "30000.0"},
        {0x75300000LL + 32768, "30000.500"},
        {0x75300000LL + 3276, "30000.49"},      // at least one digit, not three
        {-(0x75300000LL + 32768), "-30000.500"},
        {100000LL * 65536 + 65535, "100000.999"},
        {1000000000000LL * 65536, "1000000000000.0"},
        {LLONG_MIN, "-140737488355328.0"},
        {0x75300000LL - 1, "unchanged"},
        {-(0x75300000LL - 1), "unchanged"},
        {0, "unchanged"},
    };
    for (const auto& c : cases) {
        // The preset text tells an untouched buffer from one that was written, even if only with
        // an empty string.
        char buf[FUC_LLVALUE_STR_LEN] = "unchanged";
        FUC_Get_LongLongValue_String(c.v, buf);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}
