// Hardware microsecond clock on the 3 MHz 56-bit down-counter, driven by a manual
// monotonic clock through the register-window stand-in.
#include "bsp_ccu_priv.h"
#include "bsp_ustimer_priv.h"
#include "plat_clock.h"
#include "plat_regs.h"
#include "test_root.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t US = 1000;   // ns

class HwClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_clock_manual_enable(1700000000LL * 1000000000LL, 1000 * 1000000000LL);
        ASSERT_EQ(ccu_init(), 0);
        ASSERT_EQ(bsp_ustimer_init(), 0);
    }
    void TearDown() override
    {
        plat_regs_set_read_hook(nullptr, nullptr);
        bsp_ustimer_exit();
        ccu_exit();
        plat_regs_fail_open(false);
        plat_regs_fail_map(false);
        plat_clock_manual_disable();
    }
    // Direct register access, as a test bench on the bus would have it.
    static volatile uint32_t* timer_reg(uint32_t off)
    {
        return reinterpret_cast<volatile uint32_t*>(g_ustimer_virt_addr.load() + off);
    }
    TestRoot root;
};

TEST_F(HwClock, CountsMicrosecondsFromTheStart)
{
    EXPECT_EQ(bsp_ustimer_get_origin(), 0u);
    EXPECT_NE(ccu_reg_read(CCU_REG_HSTIMER_GATE) & 0x80000003u, 0u);
    struct Step { int64_t advance_ns; uint64_t want_us; };
    const Step steps[] = {{1 * US, 1}, {999 * US, 1000}, {333, 1000}, {667, 1001}, {3600LL * 1000000 * US, 3600001001ULL}};
    for (const auto& s : steps) {
        plat_clock_manual_advance(s.advance_ns);
        EXPECT_EQ(bsp_ustimer_get_origin(), s.want_us) << s.advance_ns;
    }
    uint64_t o = bsp_ustimer_get_origin();
    plat_clock_manual_advance(250 * US);
    EXPECT_EQ(bsp_ustimer_get_duration(o), 250u);
}

TEST_F(HwClock, DoesNotRunWithoutItsClockGate)
{
    ccu_reg_write(CCU_REG_HSTIMER_GATE, 0);
    uint64_t o = bsp_ustimer_get_origin();
    plat_clock_manual_advance(5000 * US);
    EXPECT_EQ(bsp_ustimer_get_origin(), o);
}

// Moves the manual clock once, just before the chosen register is read.
struct CarryHook {
    uint64_t phys;
    int64_t advance_ns;
    int fired = 0;
};
void carry_hook(uint64_t phys, void* ctx)
{
    auto* h = static_cast<CarryHook*>(ctx);
    if (phys == h->phys && h->fired++ == 0) plat_clock_manual_advance(h->advance_ns);
}

TEST_F(HwClock, ACarryBetweenTheHalvesDoesNotJumpByTwoToThe32Counts)
{
    // Bring the inverted count to 2^32 - 4; two microseconds later the low word carries.
    const uint64_t before_us = ((1ULL << 32) - 4) / 3;
    plat_clock_manual_advance(static_cast<int64_t>(before_us) * US);
    ASSERT_EQ(bsp_ustimer_get_origin(), before_us);
    ASSERT_EQ(plat_reg_read32(timer_reg(USTIMER_REG_CUR_HI)), 0xFFFFFFu);
    struct Case { const char* name; uint32_t reg; };
    const Case cases[] = {
        {"carry before the low read", PLAT_USTIMER_CUR_LO},
        {"carry before the second high read", PLAT_USTIMER_CUR_HI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CarryHook h{PLAT_PHYS_USTIMER + c.reg, 2 * US};
        plat_regs_set_read_hook(carry_hook, &h);
        uint64_t t = bsp_ustimer_get_origin();
        plat_regs_set_read_hook(nullptr, nullptr);
        EXPECT_EQ(h.fired > 0, true);
        // Either side of the carry is a true reading; 2^32 counts (1431655765 us) off is not.
        EXPECT_GE(t, before_us);
        EXPECT_LE(t, before_us + 2);
        plat_clock_manual_advance(-2 * US);   // back to just before the carry for the next case
    }
}

TEST_F(HwClock, DurationAcrossTheTurnOfThe56BitCounter)
{
    // Load the counter 30 counts (10 us) above 0 with the full reload behind it.
    plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_LO), 30);
    plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_HI), 0);
    plat_reg_write32(timer_reg(USTIMER_REG_CTRL), 3);
    plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_LO), 0xFFFFFFFFu);
    plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_HI), 0x00FFFFFFu);
    uint64_t o = bsp_ustimer_get_origin();
    EXPECT_EQ(o, ((1ULL << 56) - 1 - 30) / 3);
    for (int64_t d : {5, 10, 11, 20, 1000000}) {
        plat_clock_manual_advance(d * US);
        uint64_t got = bsp_ustimer_get_duration(o);
        // True to 1 us: the turn is 2^56 / 3 us, not a whole number.
        EXPECT_LE(got > static_cast<uint64_t>(d) ? got - d : d - got, 1u) << d;
        plat_clock_manual_advance(-d * US);
    }
}

TEST_F(HwClock, DelaysRefuseMoreThanTheirLimit)
{
    EXPECT_EQ(bsp_ustimer_delay(BSP_USTIMER_DELAY_MAX_US + 1), -1);
    EXPECT_EQ(bsp_ustimer_delay_origin(0, BSP_USTIMER_DELAY_MAX_US + 1), -1);
    EXPECT_EQ(bsp_ustimer_delay_origin(0, 0), 0);   // already passed
}

TEST(HwClockUnmapped, ReadsZeroAndDelaysReturnAtOnce)
{
    TestRoot root;
    struct Case { const char* name; bool fail_open; int want_init; };
    const Case cases[] = {{"no /dev/mem", true, -1}, {"mapping refused", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat_regs_fail_open(c.fail_open);
        plat_regs_fail_map(!c.fail_open);
        EXPECT_EQ(ccu_init(), c.want_init);
        EXPECT_EQ(bsp_ustimer_init(), c.want_init);
        EXPECT_EQ(g_ustimer_virt_addr.load(), nullptr);
        EXPECT_EQ(ccu_reg_read(CCU_REG_HSTIMER_GATE), 0u);
        EXPECT_EQ(bsp_ustimer_get_origin(), 0u);
        EXPECT_EQ(bsp_ustimer_get_duration(0), 0u);
        EXPECT_EQ(bsp_ustimer_delay(BSP_USTIMER_DELAY_MAX_US + 1), 0);
        EXPECT_EQ(bsp_ustimer_delay(100), 0);
        EXPECT_EQ(bsp_ustimer_exit(), 0);
        EXPECT_EQ(ccu_exit(), 0);
        EXPECT_EQ(g_ustimer_fd, -1);
    }
    plat_regs_fail_open(false);
    plat_regs_fail_map(false);
}

TEST(HwClockMapping, RegisterBlocksMapAsTheBoardDoes)
{
    TestRoot root;
    ASSERT_EQ(ccu_init(), 0);
    ASSERT_EQ(bsp_ustimer_init(), 0);
    const uint32_t page = static_cast<uint32_t>(plat_page_size());
    EXPECT_EQ(g_ccu_mapped_size, page);
    EXPECT_EQ(g_ccu_virt_addr.load() - static_cast<uint8_t*>(g_ccu_map_base), CCU_PHYS_BASE % page);
    EXPECT_EQ(g_ustimer_virt_addr.load() - static_cast<uint8_t*>(g_ustimer_map_base), USTIMER_PHYS_BASE % page);
    EXPECT_GE(g_ccu_fd, 0);
    EXPECT_EQ(bsp_ustimer_exit(), 0);
    EXPECT_EQ(ccu_exit(), 0);
    EXPECT_EQ(g_ccu_map_base, nullptr);
    EXPECT_EQ(g_ccu_fd, -1);
}

}  // namespace
