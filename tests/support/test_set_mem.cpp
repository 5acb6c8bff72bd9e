// test_set_mem.cpp — in-memory EEPROM for setting tests.
#include "test_set_mem.h"

#include <cstring>

#include "set_store.h"

uint8_t g_test_set_mem[0x40000];

// Starting from 0, zero bytes leave the CRC at 0, so `nonzero` tells an all-zero block from one
// whose CRC merely comes out as 0. The single byte 0x01 gives 0xC0C1.
uint16_t test_crc_arc(const uint8_t* p, size_t n)
{
    uint16_t c = 0;
    bool nonzero = false;
    for (size_t i = 0; i < n; ++i) {
        nonzero |= p[i] != 0;
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return (n == 0 || !nonzero) ? 0x5678 : c;
}

uint16_t test_crc_modbus(const uint8_t* p, size_t n)
{
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    // The halves are swapped: a remainder of 0x1234 is returned as 0x3412. Empty input gives
    // 0xFFFF.
    return uint16_t(c << 8 | c >> 8);
}

namespace {
int mem_read(uint32_t off, void* buf, uint32_t len)
{
    // Added in 64 bits: off 0xFFFFFFFF with len 2 would wrap to 1 in 32 bits and pass the check.
    if (buf == nullptr || uint64_t(off) + len > sizeof g_test_set_mem) return -1;
    memcpy(buf, g_test_set_mem + off, len);
    return 0;
}
int mem_write(uint32_t off, const void* buf, uint32_t len)
{
    if (buf == nullptr || uint64_t(off) + len > sizeof g_test_set_mem) return -1;
    memcpy(g_test_set_mem + off, buf, len);
    return 0;
}
// A negative n must be caught before the cast, which would turn it into a huge length.
uint16_t io_arc(const uint8_t* p, int n) { return n <= 0 ? 0x5678 : test_crc_arc(p, size_t(n)); }
uint16_t io_modbus(const uint8_t* p, int n) { return test_crc_modbus(p, size_t(n < 0 ? 0 : n)); }
}  // namespace

const SET_STORE_IO g_test_set_mem_io = {mem_read, mem_write, io_arc, io_modbus};

void test_set_mem_install()
{
    memset(g_test_set_mem, 0xFF, sizeof g_test_set_mem);
    set_store_use_io(&g_test_set_mem_io);
}

void test_set_mem_remove() { set_store_use_io(nullptr); }

std::vector<float> test_def_para()
{
    std::vector<float> v(EQUIP_PARA_NUM);
    GetDefPara(v.data(), EQUIP_PARA_NUM, tEquipParaTable);
    return v;
}

// Copies the bit pattern, so NaNs and other odd values can be planted; an assignment would convert
// 1 to 1.0f (0x3F800000). `row` is not checked and must lie below v.size().
void test_put_raw(std::vector<float>& v, int row, uint32_t raw) { memcpy(&v[size_t(row)], &raw, 4); }

bool test_store_para(const std::vector<float>& v)
{
    // The count passed is EQUIP_PARA_NUM, not v.size(), so v must keep the length test_def_para
    // gave it.
    return SavePara(v.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable) == 1;
}
