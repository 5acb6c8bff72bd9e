// plat_regs.h — the chip's physical register windows ("/dev/mem").
//
// On the board a driver opens "/dev/mem", maps a page of physical registers and
// reads or writes 32-bit registers at base + offset. This seam keeps exactly that
// shape: plat_mem_open / plat_mem_map / plat_mem_unmap / plat_mem_close, and
// plat_reg_read32 / plat_reg_write32 on the register's address in the mapping.
// On the board they are open(2), mmap(2) and volatile loads and stores.
//
// Off the board (PLENWICK_ROOT set) no device is opened. plat_mem_map returns a
// window object of the requested size for the physical pages this system uses:
//   - the clock controller page at 0x02002000: plain registers that keep what is
//     written (the counter's clock gate at + 0x808 among them);
//   - the counter block page at 0x03008000: the 56-bit down-counter at 3 MHz.
//     + 0x60 control (bit 0 start, bit 1 load the reload value), + 0x64 / + 0x6C
//     reload low 32 / high 24 bits, + 0x68 / + 0x70 current value low 32 / high
//     24 bits. The current value is computed at each read from plat_clock's
//     monotonic time (so a test's manual clock drives it) and only runs while
//     the clock controller's gate bit 31 (+ 0x808) is set and the counter was
//     started. On reaching 0 it continues from the reload register's value.
// Other physical pages map to plain registers. Register reads and writes of a
// window are serialised by one mutex, so the stand-in is thread-safe; reading
// the two halves of the counter is still two separate reads, as on the chip.
//
// Test hooks: make open or map fail, and run a function before every register
// read of a window (to move a manual clock between the halves of a counter read).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t PLAT_PHYS_USTIMER = 0x03008000;  // 56-bit counter block
constexpr uint32_t PLAT_USTIMER_CUR_LO = 0x68;
constexpr uint32_t PLAT_USTIMER_CUR_HI = 0x70;

// A descriptor for the physical memory device, or -1 (errno set).
int plat_mem_open();
int plat_mem_close(int fd);

// Maps `size` bytes at physical `page` (a multiple of the page size), shared,
// read-write. Returns the base, or nullptr on failure.
void* plat_mem_map(int fd, size_t size, uint64_t page);
int plat_mem_unmap(void* base, size_t size);   // 0, or -1

// A 32-bit register at `reg` (an address inside a mapping).
uint32_t plat_reg_read32(const volatile uint32_t* reg);
void plat_reg_write32(volatile uint32_t* reg, uint32_t value);

// The page size of the system.
size_t plat_page_size();

// Test hooks (off the board only).
void plat_regs_fail_open(bool fail);
void plat_regs_fail_map(bool fail);
// fn(physical address, ctx) runs before every stand-in register read; nullptr removes it.
void plat_regs_set_read_hook(void (*fn)(uint64_t phys, void* ctx), void* ctx);
