// test_set_mem.h — an in-memory EEPROM (256 KiB, erased to 0xFF) installed under
// the setting store, with bit-by-bit reference CRCs independent of the
// table-driven ones, and helpers to store a modified parameter block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern uint8_t g_test_set_mem[0x40000];

uint16_t test_crc_arc(const uint8_t* p, size_t n);      // CRC-16/ARC, 0x5678 for empty or all zero
uint16_t test_crc_modbus(const uint8_t* p, size_t n);   // first-sent byte in the high half

struct SET_STORE_IO;
// The memory's access and the reference CRCs, as the store takes them (for
// tests that build a failing variant of one function).
extern const SET_STORE_IO g_test_set_mem_io;

void test_set_mem_install();   // erase and install under the store
void test_set_mem_remove();

// The factory parameters, for editing before test_store_para.
std::vector<float> test_def_para();
void test_put_raw(std::vector<float>& v, int row, uint32_t raw);
bool test_store_para(const std::vector<float>& v);   // SavePara of the equipment block
