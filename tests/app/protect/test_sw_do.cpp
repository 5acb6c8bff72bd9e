// Logical output commands on the demo terminal's configuration: the output rows of
// the switches become bit masks of the control board (type 14, ten outputs, the
// select relay at bit 10); supervision flags, the gas-pressure block and every
// refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../tools/api/cfg_writer.h"
#include "brd_chan.h"
#include "dido.h"
#include "equ.h"
#include "factor.h"
#include "protect_rec.h"
#include "run_set.h"
#include "sw_do_priv.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "tbl_rsc.h"
#include "equ_start.h"
#include "test_root.h"

namespace {

// One identity goes both to the contrast record and into the generated configuration, so the two
// agree when the configuration is loaded.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};

// Each test gets a freshly loaded demo configuration, zeroed settings and relay state, and no
// pending requests. A test issues a command, then reads the board's request bits through take().
class SwDo : public ::testing::Test {
protected:
    void SetUp() override
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        equ_begin(root_, cfgw::demo_terminal(kRsc));
        // An ASSERT inside equ_begin ends only that helper, so SetUp has to check for the failure
        // and stop before using a configuration that did not load.
        if (HasFatalFailure()) return;
        factor_get_default(&g_ac_factor);
        std::memset(&tRunSet[0], 0, sizeof tRunSet[0]);
        // The active settings pointer is aimed at bank 0, so a test changes a setting by writing
        // tRunSet[0] directly.
        pRunSet.store(&tRunSet[0]);
        g_sw_init = 0;
        ASSERT_EQ(sw_init(), 0);
        std::memset(static_cast<void*>(g_tRelay), 0, sizeof g_tRelay);
        // Drops requests left pending so far, so the first check sees only its own command.
        take();
    }
    void TearDown() override
    {
        take();
        g_sw_init = 0;
        equ_exit();
        tbl_clear_rsc_contrast();
        g_brd_type_kz = 0;
    }
    // The pending on / off request bits of the control board, taken.
    std::pair<uint16_t, uint16_t> take()
    {
        // exchange(0) reads and clears a mask in one step, which keeps one case's bits out of the
        // next. Only slot 1 is looked at.
        g_do_flag.store(0);
        return {g_do[1].on.exchange(0), g_do[1].off.exchange(0)};
    }
    TestRoot root_;
};

TEST_F(SwDo, BoardRequests)
{
    ASSERT_EQ(equ_get_do_num(1), 10);
    struct Case {
        const char* name;
        int slot, index, type, result;
        uint16_t on, off;
    };
    // Types 1 and 0 operate and release the output itself, 3 and 2 its select relay. Output 1 with
    // type 1 gives 1 << 1 = 2, with type 3 it gives 1 << 10 = 1024. Output 8 has no select relay,
    // which is accepted with 0 but requests nothing.
    const Case cases[] = {
        {"operate output 1", 1, 1, 1, 0, 1u << 1, 0},
        {"release output 3", 1, 3, 0, 0, 0, 1u << 3},
        {"operate the select relay of output 1", 1, 1, 3, 0, 1u << 10, 0},
        {"release the select relay of output 1", 1, 1, 2, 0, 0, 1u << 10},
        {"select relay of an output without one", 1, 8, 3, 0, 0, 0},
        {"output 10 is the select relay's bit, not an output", 1, 10, 1, -3, 0, 0},
        {"output 20 is beyond the request word's board", 1, 20, 1, -3, 0, 0},
        {"negative output", 1, -1, 1, -3, 0, 0},
        {"type 4", 1, 1, 4, -3, 0, 0},
        {"the CPU board has no outputs", 0, 0, 1, -1, 0, 0},
        {"no such board", 7, 0, 1, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_sw_do(c.slot, c.index, c.type), c.result);
        const auto [on, off] = take();
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(off, c.off);
    }
}

TEST_F(SwDo, LogicalOutputsAndRefusals)
{
    struct Case {
        const char* name;
        int sw, index, type, result;
        uint16_t on;
    };
    // Demo rows: switch 1 close on output 0, trip on 1; switch 2 close 2, trip 3.
    const Case cases[] = {
        {"switch 1 close", 0, 0, 1, 0, 1u << 0},
        {"switch 1 trip", 0, 1, 1, 0, 1u << 1},
        {"switch 2 trip", 1, 1, 1, 0, 1u << 3},
        {"switch 2 trip select relay", 1, 1, 3, 0, 1u << 10},
        {"an output without a row", 0, 9, 1, -3, 0},
        {"type above 3", 0, 1, 5, -3, 0},
        {"switch 7", 6, 0, 1, -1, 0},
        {"negative switch", -1, 0, 1, -1, 0},
        {"output 14", 0, 14, 1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sw_do(c.sw, c.index, c.type), c.result);
        EXPECT_EQ(take().first, c.on);
    }
    // Numbers 32 and -1 are out of range (-1), while 10 is a valid number without an output (-2).
    EXPECT_EQ(sw_do_pub(32, 1), -1);
    EXPECT_EQ(sw_do_pub(-1, 1), -1);
    EXPECT_EQ(sw_do_pub(10, 1), -2) << "the pre-control output is not configured";
    EXPECT_EQ(sw_do_yuk(1), -2);
    EXPECT_EQ(take().first, 0);
}

TEST_F(SwDo, SupervisionFlags)
{
    URMTSW& f = g_tRelay[0].uRmtSW;
    struct Case {
        const char* name;
        uint8_t pos;
        int index, type;
        int hz0, tz0, hz, tz;
    };
    // A close clears bTz_Doing in either breaker position. A trip clears bHz_Doing in either
    // position but raises bTz_Doing only with the breaker closed (pos 2). Starting values are
    // mostly the opposite of the expected ones, so a change is visible.
    const Case cases[] = {
        {"close with the breaker open", 1, 0, 1, 0, 1, 1, 0},
        {"close with the breaker closed", 2, 0, 1, 1, 1, 1, 0},
        {"protection close, open", 1, 2, 1, 0, 0, 1, 0},
        {"trip with the breaker closed", 2, 1, 1, 1, 0, 0, 1},
        {"trip with the breaker open", 1, 3, 1, 1, 0, 0, 0},
        {"remote trip release changes nothing", 2, 5, 0, 1, 1, 1, 1},
        {"select request changes nothing", 2, 1, 3, 1, 0, 1, 0},
        {"spring signal changes nothing", 1, 9, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Position and both flags are rewritten for each case, so no case depends on the one
        // before it.
        g_tRelay[0].run_stu.sw = c.pos;
        f.bHz_Doing = c.hz0;
        f.bTz_Doing = c.tz0;
        sw_do(0, c.index, c.type);
        EXPECT_EQ(int(f.bHz_Doing), c.hz);
        EXPECT_EQ(int(f.bTz_Doing), c.tz);
    }
    take();
    f.bHz_Doing = 0;
    g_tRelay[0].run_stu.sw = 1;
    EXPECT_EQ(sw_do(6, 0, 1), -1);
    EXPECT_EQ(int(f.bHz_Doing), 0) << "a bad switch writes no flag";
}

TEST_F(SwDo, GasPressureBlocksCloseAndTripOnly)
{
    // The block needs both this setting and the input at 2; the steps below remove one at a time.
    tRunSet[0].tSwSet[0].bTT_QYD_BS = 1;
    ASSERT_EQ(sw_di_set(1, 7, 2), 0);   // "气压低" on
    g_tRelay[0].run_stu.sw = 1;
    for (int index = 0; index <= 5; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(sw_do(0, index, 1), -2);
    }
    EXPECT_EQ(take().first, 0) << "nothing switched";
    // Index 5 in the loop was a trip, which clears bHz_Doing, so a close is sent again before the
    // flag is checked.
    EXPECT_EQ(sw_do(0, 4, 1), -2);
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bHz_Doing), 1) << "the supervision runs before the block";
    EXPECT_EQ(sw_do(0, 9, 1), -3) << "the spring signal is not blocked (it has no row here)";
    ASSERT_EQ(sw_di_set(1, 7, 1), 0);
    EXPECT_EQ(sw_do(0, 1, 1), 0);
    tRunSet[0].tSwSet[0].bTT_QYD_BS = 0;
    ASSERT_EQ(sw_di_set(1, 7, 2), 0);
    EXPECT_EQ(sw_do(0, 1, 1), 0) << "block off";
    // Both accepted trips ask for output 1, so the mask holds the single bit 1 << 1 = 2.
    EXPECT_EQ(take().first, 1u << 1);
}

}  // namespace
