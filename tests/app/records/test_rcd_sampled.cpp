// The recorder behind the real sampling pass: the stepped co-processor plays a
// load current and then a fault on switch 1's phase A, a request arrives at the
// fault, and the recording's phase-A column shows the load before the trigger
// and the fault current after it, at the channel's scale.
#include "rcd_fixture.h"

#include "../../../sim/api/e907sim_core.h"
#include "test_root.h"
#include "vurn_shm_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

uint16_t le16(const std::string& b, size_t o) { return static_cast<uint16_t>(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8); }

TEST(RecorderSampled, PhaseAColumnReproducesThePlayedCurrent)
{
    TestRoot root;
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.open_region(&err)) << err;
    ASSERT_EQ(shm_init(), 0);
    rcdt::Bench bench;
    ASSERT_TRUE(bench.open(root.path("/app/data"), &err)) << err;
    g_iec_rcd_sink = [](int, const uint8_t*) { return 0; };
    const int col = equ_get_ac_channel(1, 4);   // switch 1's BIA, range 5
    ASSERT_GE(col, 0);
    const float k = factor_e_k(5);
    char scn[256];
    std::snprintf(scn, sizeof scn, "scale %d %f\nchan %d amp 2 phys\nat 0.5 chan %d amp 15 phys\n", col,
                  static_cast<double>(k), col, col);
    ASSERT_TRUE(sim.load(scn, &err)) << err;
    sim.start(1700000000LL * 1000000000LL);
    adc_isr(0);
    // Sample until the fault (dot 800), request as the protection would, go on.
    bool asked = false;
    for (int i = 0; i < 6400; ++i) {
        sim.step(8);
        adc_isr(0);
        if (!asked && g_adc_dots_count.load() >= 801) {
            ASSERT_EQ(rcd_start(0, 3, 9), 0);
            asked = true;
        }
        _rcd_thread_pass();
        _rcd_writefile_pass();
        if (asked && rcd_tail.load() == rcd_head.load()) break;
    }
    ASSERT_TRUE(asked);
    std::vector<std::string> names;
    hf_dir_names(HF_DIR_COMTRADE, &names);
    ASSERT_EQ(names.size(), 2u);
    std::string out;
    EXPECT_EQ(rcdt::reader(root.path("/app/COMTRADE/" + names[0]), &out), 0) << out;
    std::string dat;
    ASSERT_TRUE(test_read_file(root.path("/app/COMTRADE/" + names[1]), &dat));
    const size_t row = 8 + 2 * 7 + 2;
    ASSERT_EQ(dat.size(), 1920u * row);
    const float a = 1.0f / k * 1.4142f;   // the .cfg's a of that channel
    int pre = 0, post = 0, first_fault_row = 0;
    for (uint32_t n = 1; n <= 1920; ++n) {
        const int v = std::abs(static_cast<int16_t>(le16(dat, (n - 1) * row + 8 + 2 * 3)));
        if (n <= 700) pre = std::max(pre, v);
        if (n >= 1000) post = std::max(post, v);
        if (!first_fault_row && v > 4 * k) first_fault_row = static_cast<int>(n);
    }
    EXPECT_NEAR(a * pre, 1.4142 * 2, a) << "load current before the trigger";
    EXPECT_NEAR(a * post, 1.4142 * 15, a) << "fault current after it";
    EXPECT_NEAR(first_fault_row, 192 * 4 + 1, 2 * 128) << "the step within two cycles of the trigger row";
    bench.close();
}

}  // namespace
