// Hardware microsecond clock on the 3 MHz 56-bit down-counter, driven by a manual
// monotonic clock through the register-window stand-in.
#include "bsp_ccu_priv.h"
#include "bsp_ustimer_priv.h"
#include "plat_clock.h"
#include "plat_regs.h"
#include "test_root.h"
#include "thread_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

void no_hook(uint64_t, void*) {}

// The counter registers after every kind of write that changes how the counter
// runs: the clock gate, the reload registers (written while it runs they only
// change what a later turn loads), load and start, stop. Each read is made
// twice, without a read hook and with one that does nothing: both give the
// same value.
TEST_F(HwClock, TheCounterRegistersFollowEveryWriteOfGateReloadAndControl)
{
    const uint64_t top = (1ULL << 56) - 1;
    // Counts in ns nanoseconds at 3 MHz, and the value after a turn from v with reload r.
    auto counts = [](uint64_t ns) { return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 3 / 1000); };
    auto turned = [](uint64_t v, uint64_t e, uint64_t r) { return r - (e - v - 1) % (r + 1); };
    const uint64_t years200_ns = 200ULL * 365 * 24 * 3600 * 1000000000ULL;   // past 2^64 / 3 ns
    ASSERT_GT(years200_ns, UINT64_MAX / 3);
    struct Step {
        const char* what;
        void (*act)();
        int64_t advance_ns;
        uint64_t want;   // the 56-bit value read back
    };
    const Step steps[] = {
        {"running from the top", [] {}, 1 * US, top - 3},
        {"gate off", [] { ccu_reg_write(CCU_REG_HSTIMER_GATE, 0); }, 10 * US, top - 3},
        {"gate on again", [] { ccu_reg_write(CCU_REG_HSTIMER_GATE, 0x80000003u); }, 2 * US, top - 9},
        {"reload 5 written, not loaded",
         [] {
             plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_LO), 5);
             plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_HI), 0);
         },
         0, top - 9},
        {"loaded and started", [] { plat_reg_write32(timer_reg(USTIMER_REG_CTRL), 3); }, 0, 5},
        {"six counts: through 0 to the reload", [] {}, 2 * US, 5},
        {"reload 100 written while it runs",
         [] { plat_reg_write32(timer_reg(USTIMER_REG_RELOAD_LO), 100); }, 1 * US, 97},
        {"stopped", [] { plat_reg_write32(timer_reg(USTIMER_REG_CTRL), 0); }, 5 * US, 97},
        {"started without a load", [] { plat_reg_write32(timer_reg(USTIMER_REG_CTRL), 1); }, 4 * US, 85},
        {"two hundred years on", [] {}, static_cast<int64_t>(years200_ns), 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        plat_clock_manual_advance(s.advance_ns);
        uint64_t want = s.want;
        if (s.advance_ns == static_cast<int64_t>(years200_ns)) want = turned(85, counts(years200_ns), 100);
        for (bool hook : {false, true}) {
            plat_regs_set_read_hook(hook ? no_hook : nullptr, nullptr);
            EXPECT_EQ(plat_reg_read32(timer_reg(USTIMER_REG_CUR_LO)), static_cast<uint32_t>(want)) << hook;
            EXPECT_EQ(plat_reg_read32(timer_reg(USTIMER_REG_CUR_HI)), static_cast<uint32_t>(want >> 32)) << hook;
        }
        plat_regs_set_read_hook(nullptr, nullptr);
    }
}

// The sampling thread reads the counter while another thread gates it and moves
// the clock: every reading is whole (never behind an earlier one).
TEST_F(HwClock, ReadsWhileAnotherThreadGatesTheCounterNeverGoBack)
{
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::thread reader([&] {
        uint64_t last = 0;
        while (!done.load()) {
            const uint64_t t = bsp_ustimer_get_origin();
            if (t < last) backwards.fetch_add(1);
            last = t;
        }
    });
    JoinGuard join_reader(reader, [&] { done.store(true); });
    for (int k = 0; k < 2000; ++k) {
        ccu_reg_write(CCU_REG_HSTIMER_GATE, k % 2 ? 0x80000003u : 0);
        plat_clock_manual_advance(7 * US);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(backwards.load(), 0);
    ccu_reg_write(CCU_REG_HSTIMER_GATE, 0x80000003u);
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
