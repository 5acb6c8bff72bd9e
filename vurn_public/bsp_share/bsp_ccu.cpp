// bsp_ccu.cpp — clock controller window and the shared block-mapping steps.
#include "bsp_ccu_priv.h"
#include "plat_regs.h"
#include "rt_printf.h"

// Maps physical register blocks through /dev/mem and gives 32-bit access to the clock controller's
// window. bsp_map_block and bsp_unmap_block work on state the caller owns; ccu_init and ccu_exit
// apply them to the four globals here. ccu_init publishes the register pointer after the mapping
// is done, and the accessors load it once per call.
int g_ccu_fd = -1;
uint32_t g_ccu_mapped_size = 0;
void* g_ccu_map_base = nullptr;
std::atomic<uint8_t*> g_ccu_virt_addr{nullptr};

int bsp_map_block(uint32_t phys, int* fd, uint32_t* mapped_size, void** base, uint8_t** virt)
{
    const size_t page = plat_page_size();
    // With 4096-byte pages, phys 0x02002000 gives offset 0 and one page; an offset of 0xFF0 plus
    // 32 is 0x1010, past 0x1000, so two pages are mapped.
    const size_t offset = phys % page;
    // A register block that runs over the page end needs the next page as well.
    *mapped_size = static_cast<uint32_t>(offset + 32 > page ? 2 * page : page);
    *fd = plat_mem_open();
    if (*fd < 0) {
        rt_printf("open(/dev/mem) failed.\r\n");
        return -1;
    }
    *base = plat_mem_map(*fd, *mapped_size, phys - offset);
    *virt = *base ? static_cast<uint8_t*>(*base) + offset : nullptr;
    return 0;
}

int bsp_unmap_block(int* fd, uint32_t* mapped_size, void** base, std::atomic<uint8_t*>* virt)
{
    // Cleared before the unmap, so later loads find nullptr instead of an address that is going
    // away.
    virt->store(nullptr);
    if (*fd >= 0) {
        plat_mem_close(*fd);
        *fd = -1;
    }
    // Reached with no base after a failed mapping or a repeated exit; neither is an error.
    if (*base == nullptr) return 0;
    int rc = plat_mem_unmap(*base, *mapped_size);
    *base = nullptr;
    *mapped_size = 0;
    if (rc != 0) {
        rt_printf("munmap failed!\r\n");
        return -1;
    }
    return 0;
}

int ccu_init()
{
    uint8_t* virt = nullptr;
    if (bsp_map_block(CCU_PHYS_BASE, &g_ccu_fd, &g_ccu_mapped_size, &g_ccu_map_base, &virt) != 0) return -1;
    g_ccu_virt_addr.store(virt);
    rt_printf(virt ? "CCU map Successfull!\r\n" : "NULL pointer!\r\n");
    return 0;
}

int ccu_exit()
{
    return bsp_unmap_block(&g_ccu_fd, &g_ccu_mapped_size, &g_ccu_map_base, &g_ccu_virt_addr);
}

uint32_t ccu_reg_read(uint32_t offset)
{
    uint8_t* v = g_ccu_virt_addr.load(std::memory_order_acquire);
    return v ? plat_reg_read32(reinterpret_cast<volatile uint32_t*>(v + offset)) : 0;
}

void ccu_reg_write(uint32_t offset, uint32_t value)
{
    uint8_t* v = g_ccu_virt_addr.load(std::memory_order_acquire);
    if (v) plat_reg_write32(reinterpret_cast<volatile uint32_t*>(v + offset), value);
}
