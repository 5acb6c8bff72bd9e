// rt_crc.cpp — CRC-16 tables and the stored-file frame.
#include "rt_crc_priv.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_fix_priv.h"
#include "rt_le.h"

namespace {

// CRC of one byte with initial value 0, reflected polynomial 0xA001.
constexpr std::array<uint16_t, 256> make_lookup() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        // Eight steps take in one byte, low bit first. For i = 1 the first step gives 0xA001, the
        // second 0xF001 and the eighth 0xC0C1, the value asserted below.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kLookup = make_lookup();

// The Modbus pair: the running "high" byte is the CRC byte sent first (the CRC's low
// byte), so its table holds the low bytes of the byte table and the "low" table the
// high bytes.
constexpr std::array<uint8_t, 256> make_modbus(bool hi) {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(hi ? (kLookup[i] & 0xFF) : (kLookup[i] >> 8));
    return t;
}
constexpr std::array<uint8_t, 256> kModbusHi = make_modbus(true);
constexpr std::array<uint8_t, 256> kModbusLo = make_modbus(false);

static_assert(kLookup[1] == 0xC0C1, "CRC-16 byte table");

}  // namespace

// These spell out all 256 elements so that the plain arrays get constant initializers and are
// filled before any dynamic initializer elsewhere can ask for a CRC.
#define RT_TABLE_ROW(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define RT_TABLE_64(t, i) RT_TABLE_ROW(t, i), RT_TABLE_ROW(t, i + 8), RT_TABLE_ROW(t, i + 16), \
    RT_TABLE_ROW(t, i + 24), RT_TABLE_ROW(t, i + 32), RT_TABLE_ROW(t, i + 40),                  \
    RT_TABLE_ROW(t, i + 48), RT_TABLE_ROW(t, i + 56)
#define RT_TABLE_256(t) RT_TABLE_64(t, 0), RT_TABLE_64(t, 64), RT_TABLE_64(t, 128), RT_TABLE_64(t, 192)

const uint16_t Lookup[256] = {RT_TABLE_256(kLookup)};
const uint8_t MoDusCRCtableHi[256] = {RT_TABLE_256(kModbusHi)};
const uint8_t MoDusCRCtableLo[256] = {RT_TABLE_256(kModbusLo)};

// The CRC starts from 0, so leading zero bytes do not change it: {1} and {0, 1} both give 0xC0C1.
// A buffer of zeros alone would give 0; the OR in any detects that case, which returns CRC_EMPTY
// just as null or zero length does.
uint16_t CrcStr_n(const void* p, size_t len) {
    if (p == nullptr || len == 0) return CRC_EMPTY;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint16_t crc = 0;
    uint8_t any = 0;
    for (size_t i = 0; i < len; ++i) {
        any |= b[i];
        crc = static_cast<uint16_t>((crc >> 8) ^ Lookup[(crc ^ b[i]) & 0xFF]);
    }
    return any ? crc : CRC_EMPTY;
}

uint16_t CrcStr(const void* p, int len) {
    // A negative length must stop here, since the cast to size_t would make it huge.
    if (len <= 0) return CRC_EMPTY;
    return CrcStr_n(p, static_cast<size_t>(len));
}

// Starts from 0xFFFF and returns the CRC's low byte in the upper half. For the single byte 0x01,
// idx is 0xFE, hi becomes 0x7E and lo 0x80, so the result is 0x7E80 while the CRC as a number is
// 0x807E. Null data or n <= 0 gives 0xFFFF.
uint16_t Modbus_CRC16(const uint8_t* data, int n) {
    uint8_t hi = 0xFF, lo = 0xFF;
    if (data == nullptr) n = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t idx = hi ^ data[i];
        hi = lo ^ MoDusCRCtableHi[idx];
        lo = MoDusCRCtableLo[idx];
    }
    return static_cast<uint16_t>((hi << 8) | lo);
}

const cfg_sig_entry cfg_sig_table[CFG_SIG_COUNT] = {
    {SIG_DCFACTOR, VER_DCFACTOR, "/app/data/dcfactor.bin"},
    {SIG_FILE_LIST, VER_FILE_LIST, "/tmp/file_list.bin"},
    {SIG_ACFACTOR, VER_ACFACTOR, "/app/data/acfactor.bin"},
    {SIG_IECTABLE, 0, "/app/data/iectable.bin"},
    {SIG_INSTU, VER_INSTU, "/tmp/instu.bin"},
    {SIG_BATHH_RCD, VER_BATHH_RCD, "/app/data/bathh_rcd.bin"},
    {SIG_MT_PWD, VER_MT_PWD, "/app/data/mt_pwd.bin"},
    {SIG_RSC, VER_RSC, "/tmp/rsc.bin"},
    {SIG_VOL_STATUS, VER_VOL_STATUS, "/app/data/vol_status.bin"},
    {SIG_FILE_LED, VER_FILE_LED, "/app/data/file_led.bin"},
    {SIG_EQU_CFG, 0, "/app/data/equ_cfg.bin"},
    {SIG_BRD_RES, 0, "/app/data/brd_res.bin"},
    {SIG_SET_DATA, VER_SET_DATA, "/tmp/set_data.bin"},
    {SIG_SET_DESC, VER_SET_DESC, "/tmp/set_desc.bin"},
};

const cfg_sig_entry* cfg_sig_find(uint32_t signature) {
    for (const auto& e : cfg_sig_table)
        if (e.signature == signature) return &e;
    return nullptr;
}

// The CRC is compared before the signature, so a damaged file reports CFG_ERR_CRC even if its
// signature is wrong too. A buffer of zeros also fails there, because its CRC is CRC_EMPTY and its
// trailer 0. The version is not compared; that is left to the caller.
int cfg_frame_check(const uint8_t* buf, size_t len, uint32_t signature, size_t min_len) {
    if (buf == nullptr || len == 0 || len < min_len || len < CFG_FRAME_OVERHEAD) return CFG_ERR_EMPTY;
    const size_t covered = len - CFG_CRC_LEN;
    if (get_le16(buf + covered) != CrcStr_n(buf, covered)) return CFG_ERR_CRC;
    if (get_le32(buf) != signature) return CFG_ERR_SIG;
    return CFG_OK;
}

cfg_file_head cfg_head_get(const uint8_t* buf) {
    cfg_file_head h;
    h.signature = get_le32(buf);
    h.version = get_le32(buf + 4);
    h.reserved0 = get_le32(buf + 8);
    h.reserved1 = get_le32(buf + 12);
    return h;
}

void cfg_head_put(uint8_t* buf, uint32_t signature, uint32_t version) {
    put_le32(buf, signature);
    put_le32(buf + 4, version);
    put_le32(buf + 8, 0);
    put_le32(buf + 12, 0);
}

size_t cfg_frame_build(uint8_t* out, size_t cap, uint32_t signature, uint32_t version,
                       const void* body, size_t body_len) {
    if (out == nullptr || (body == nullptr && body_len != 0)) return 0;
    // Tested in this order so that cap - body_len cannot wrap below zero.
    if (body_len > cap || cap - body_len < CFG_FRAME_OVERHEAD) return 0;
    const size_t total = body_len + CFG_FRAME_OVERHEAD;
    // The body first (memmove: it may already sit at its place inside out), then the head.
    if (body_len != 0) std::memmove(out + CFG_BODY_OFFSET, body, body_len);
    // The head waits until the body has moved, as it could overwrite a body overlapping the start
    // of out. The CRC comes last because it covers both.
    cfg_head_put(out, signature, version);
    put_le16(out + total - CFG_CRC_LEN, CrcStr_n(out, total - CFG_CRC_LEN));
    return total;
}

// Renews only the trailer, for a frame whose bytes were changed in place.
int cfg_frame_seal(uint8_t* buf, size_t len) {
    if (buf == nullptr || len < CFG_FRAME_OVERHEAD) return CFG_ERR_EMPTY;
    put_le16(buf + len - CFG_CRC_LEN, CrcStr_n(buf, len - CFG_CRC_LEN));
    return CFG_OK;
}

int CheckFloatSet(const float* pf, float fMax, float fMin) {
    if (pf == nullptr || isnan_f(pf) != 0) return 1;
    const double v = *pf;
    constexpr double margin = 5e-05;
    // Computed in double, since 10000 + 5e-05 in float rounds back to 10000. With fMax = 10,
    // 10.00004 passes and 10.0001 is refused.
    if (v > static_cast<double>(fMax) + margin || v + margin < static_cast<double>(fMin)) return 1;
    return 0;
}

void FUC_Get_LongValue_String(long templong, char* tempstr, size_t tempsize) {
    if (tempstr == nullptr || tempsize == 0) return;
    // Negated as unsigned, which is defined even for the most negative long.
    const unsigned long m = templong < 0 ? 0UL - static_cast<unsigned long>(templong)
                                         : static_cast<unsigned long>(templong);
    const unsigned long whole = m >> 16;
    if (whole > 60000) {
        std::snprintf(tempstr, tempsize, "-----");
        return;
    }
    // The fraction is cut, not rounded: 0xFFFF gives 999, so it never carries into whole. 98304
    // (1.5 in Q16) prints as 1.500 and -32768 as -0.500; there whole is 0, so the sign has to come
    // from templong.
    const int thousandths = static_cast<int>(((m & 0xFFFF) * 1000) >> 16);
    std::snprintf(tempstr, tempsize, templong < 0 ? "-%d.%-3.3d" : "%d.%-3.3d",
                  static_cast<int>(whole), thousandths);
}

void FUC_Get_LongLongValue_String(long long templong, char* tempstr, size_t tempsize) {
    if (tempstr == nullptr || tempsize == 0) return;
    const unsigned long long m = templong < 0 ? 0ULL - static_cast<unsigned long long>(templong)
                                              : static_cast<unsigned long long>(templong);
    // The magnitude is tested, so -30000.0 is written too. A caller that reads tempstr after a
    // smaller value must have filled it beforehand.
    if (m < 0x75300000ULL) return;   // below 30000.0: text left as it was
    const int thousandths = static_cast<int>(((m & 0xFFFF) * 1000) >> 16);
    std::snprintf(tempstr, tempsize, templong < 0 ? "-%llu.%-1.1d" : "%llu.%-1.1d", m >> 16, thousandths);
}
