// bsp_ccu_priv.h — what the folder's own files share of bsp_ccu, beside its contract
// api/bsp_ccu.h.
#pragma once
#include "api/bsp_ccu.h"
#include <atomic>

constexpr uint32_t CCU_PHYS_BASE = 0x02002000;     // clock controller
constexpr uint32_t CCU_REG_HSTIMER_GATE = 0x808;   // counter clock gate

extern int g_ccu_fd;                               // "/dev/mem" descriptor, -1 when closed
extern uint32_t g_ccu_mapped_size;                 // bytes mapped (one or two pages)
extern void* g_ccu_map_base;                       // start of the mapping, nullptr when unmapped
extern std::atomic<uint8_t*> g_ccu_virt_addr;      // the controller's base inside the mapping

// Register access inside the controller window; a read of an unmapped window
// gives 0 and a write does nothing.
uint32_t ccu_reg_read(uint32_t offset);
void ccu_reg_write(uint32_t offset, uint32_t value);

// Shared by the register-block drivers: maps physical `phys` as the board does
// (offset = phys mod page; one page, or two when offset + 32 passes the page end).
// Returns 0 with the mapping filled, -1 when "/dev/mem" cannot be opened; a
// failed mapping leaves *base nullptr and returns 0.
int bsp_map_block(uint32_t phys, int* fd, uint32_t* mapped_size, void** base, uint8_t** virt);
int bsp_unmap_block(int* fd, uint32_t* mapped_size, void** base, std::atomic<uint8_t*>* virt);
