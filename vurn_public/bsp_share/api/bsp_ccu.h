// bsp_ccu.h — the chip's clock controller window. First entry of the board init
// table: the 3 MHz counter's clock gate lives here (bsp_ustimer.h enables it).
// Written by init and exit only (start-up and shutdown, single thread); read by
// bsp_ustimer_init.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint32_t CCU_PHYS_BASE = 0x02002000;     // clock controller
constexpr uint32_t CCU_REG_HSTIMER_GATE = 0x808;   // counter clock gate

extern int g_ccu_fd;                               // "/dev/mem" descriptor, -1 when closed
extern uint32_t g_ccu_mapped_size;                 // bytes mapped (one or two pages)
extern void* g_ccu_map_base;                       // start of the mapping, nullptr when unmapped
extern std::atomic<uint8_t*> g_ccu_virt_addr;      // the controller's base inside the mapping

// Maps the controller: -1 when "/dev/mem" cannot be opened, else 0 (also when
// the mapping fails: "NULL pointer!" is printed and the window stays unusable).
int ccu_init();
// Closes and unmaps: 0, or -1 when unmapping fails ("munmap failed!").
int ccu_exit();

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
