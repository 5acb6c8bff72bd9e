// bsp_ustimer.cpp — 56-bit 3 MHz down-counter driver.
#include "bsp_ustimer_priv.h"
#include "bsp_ccu_priv.h"
#include "plat_regs.h"
#include "rt_printf.h"

int g_ustimer_fd = -1;
uint32_t g_ustimer_mapped_size = 0;
void* g_ustimer_map_base = nullptr;
std::atomic<uint8_t*> g_ustimer_virt_addr{nullptr};

namespace {

volatile uint32_t* reg(uint8_t* v, uint32_t offset) { return reinterpret_cast<volatile uint32_t*>(v + offset); }

// How often the halves are re-read before the last pair is taken. Two reads are
// enough unless the reading thread is stalled for 1431 s between them.
constexpr int READ_TRIES = 4;

}  // namespace

int bsp_ustimer_init()
{
    uint8_t* v = nullptr;
    if (bsp_map_block(USTIMER_PHYS_BASE, &g_ustimer_fd, &g_ustimer_mapped_size, &g_ustimer_map_base, &v) != 0)
        return -1;
    if (v == nullptr) {
        rt_printf("NULL pointer!\r\n");
        return 0;   // the counter is never touched; reads give 0
    }
    rt_printf("BSP ustimer map Successfull!\r\n");
    // Clock gate: bits 0-2 and 24 cleared, then bits 0, 1 and 31 set.
    uint32_t gate = ccu_reg_read(CCU_REG_HSTIMER_GATE);
    ccu_reg_write(CCU_REG_HSTIMER_GATE, (gate & ~0x01000007u) | 0x80000003u);
    // Reload with all 56 bits set, then load and start.
    plat_reg_write32(reg(v, USTIMER_REG_RELOAD_LO), 0xFFFFFFFFu);
    plat_reg_write32(reg(v, USTIMER_REG_RELOAD_HI), 0x00FFFFFFu);
    (void)plat_reg_read32(reg(v, USTIMER_REG_CTRL));
    plat_reg_write32(reg(v, USTIMER_REG_CTRL), 3);
    g_ustimer_virt_addr.store(v, std::memory_order_release);
    return 0;
}

int bsp_ustimer_exit()
{
    return bsp_unmap_block(&g_ustimer_fd, &g_ustimer_mapped_size, &g_ustimer_map_base, &g_ustimer_virt_addr);
}

uint64_t bsp_ustimer_get_origin()
{
    uint8_t* v = g_ustimer_virt_addr.load(std::memory_order_acquire);
    if (v == nullptr) return 0;
    uint32_t hi = plat_reg_read32(reg(v, USTIMER_REG_CUR_HI));
    uint32_t lo = 0;
    for (int i = 0; i < READ_TRIES; ++i) {
        lo = plat_reg_read32(reg(v, USTIMER_REG_CUR_LO));
        uint32_t hi2 = plat_reg_read32(reg(v, USTIMER_REG_CUR_HI));
        if (hi2 == hi) break;
        hi = hi2;   // the low word carried between the reads: read it again under the new high
    }
    // The counter runs down from 2^56 - 1, so its inverse counts up from 0.
    uint64_t count = (static_cast<uint64_t>(~hi & 0xFFFFFFu) << 32) | static_cast<uint32_t>(~lo);
    return count / USTIMER_COUNTS_PER_US;
}

uint64_t bsp_ustimer_get_duration(uint64_t origin)
{
    if (g_ustimer_virt_addr.load(std::memory_order_acquire) == nullptr) return 0;
    uint64_t now = bsp_ustimer_get_origin();
    return now >= origin ? now - origin : now + BSP_USTIMER_WRAP_US - origin;
}

int bsp_ustimer_delay_origin(uint64_t origin, uint64_t us)
{
    if (g_ustimer_virt_addr.load(std::memory_order_acquire) == nullptr) return 0;
    if (us > BSP_USTIMER_DELAY_MAX_US) return -1;
    while (bsp_ustimer_get_duration(origin) < us) {
    }
    return 0;
}

int bsp_ustimer_delay(uint64_t us)
{
    if (g_ustimer_virt_addr.load(std::memory_order_acquire) == nullptr) return 0;
    if (us > BSP_USTIMER_DELAY_MAX_US) return -1;
    return bsp_ustimer_delay_origin(bsp_ustimer_get_origin(), us);
}
