// The measurement getters: zero-drift suppression, table bounds, quality bytes,
// the telemetry test override, energy values, the panel buffers and the change
// filter of the telecontrol values.
#include <gtest/gtest.h>

#include <cstring>

#include "run_set.h"
#include "run_stu.h"
#include "soe_def.h"
#include "sw_mea_priv.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "tbl.h"

namespace {

// Checks the measurement getters against records filled by hand. SetUp zeroes the station and
// switch records, the run status, settings block 0 and both override records, and points pRunSet
// at that block; TearDown repeats this so that no value or test mode carries over. Each test then
// writes raw values into the records and compares what the getters return. In a getter call owner
// 0 is the station and owner n reads g_sw[n - 1].
class Getters : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        std::memset(&tRunSet[0], 0, sizeof tRunSet[0]);
        pRunSet.store(&tRunSet[0]);
        g_rmt_set_yc = {};
        g_rmt_set_dd = {};
    }
    void TearDown() override { SetUp(); }
};

// One unit in Q16 fixed point. The long() casts truncate, so 0.004 * 65536 = 262.144 is stored as
// 262.
constexpr long Q = 65536;

TEST_F(Getters, SmallValuesReadZeroOnlyUnderTheReturnToZeroSetting)
{
    const long a4 = long(0.004 * Q);   // 262, below the 327 of unit A
    g_sw[0].ac_in[0] = a4;
    g_sw[0].ac_in[1] = -a4;
    g_sw[0].ac_in[2] = long(0.006 * Q);
    g_sw_pub.ac_in[0] = long(0.4 * Q);   // below 0.5 V
    g_sw_pub.ac_in[18] = 1;              // Hz has no threshold
    struct Case { int owner, index; int ret_zero; long want; };
    // The magnitude is what counts: -262 also reads 0, while 0.006 A (393) passes. With the
    // setting off the raw value comes back.
    const Case cases[] = {
        {1, 0, 1, 0}, {1, 0, 0, a4}, {1, 1, 1, 0}, {1, 2, 1, long(0.006 * Q)},
        {0, 0, 1, 0}, {0, 0, 0, long(0.4 * Q)}, {0, 18, 1, 1},
    };
    for (const Case& c : cases) {
        tRunSet[0].bTT_RET_ZERO = c.ret_zero;
        EXPECT_EQ(GetRmtMeaVal(c.owner, c.index, nullptr), c.want) << c.owner << "/" << c.index << "/" << c.ret_zero;
    }
}

TEST_F(Getters, TablesAreBoundedAndTheOverrideNamesOwnerAndPoint)
{
    g_sw_pub.ac_in[38] = 5 * Q;
    g_sw[30].ac_in[44] = 7 * Q;
    g_sw[2].link_qds[5] = 0x80;
    g_sw[2].ac_in[5] = 3 * Q;
    uint8_t qds = 0;
    EXPECT_EQ(GetRmtMeaVal(3, 5, &qds), 3 * Q);
    EXPECT_EQ(qds, 0x80);
    struct Case { int owner, index; long want; };
    // Pairs on either side of each limit: index 38/39 for the station, 44/45 for a switch, owner
    // 31/32. Outside them the getter returns 0.
    const Case cases[] = {{0, 38, 5 * Q}, {0, 39, 0}, {31, 44, 7 * Q}, {31, 45, 0}, {32, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(GetRmtMeaVal(c.owner, c.index, nullptr), c.want) << c.owner << "/" << c.index;

    // The override counts points from 1, the getter's index from 0, so point 1 answers index 0.
    // Owner 32 has no record, so the 9 can only come from the override.
    g_rmt_set_yc = {32, 1, 9 * Q, 1};
    EXPECT_EQ(GetRmtMeaVal(32, 0, nullptr), 0) << "no test mode";
    g_run_stu.bToolRmtTest = 1;
    EXPECT_EQ(GetRmtMeaVal(32, 0, nullptr), 9 * Q);
    EXPECT_EQ(GetRmtMeaVal(32, 1, nullptr), 0) << "another point";
    g_run_stu.bToolRmtTest = 0;
    g_run_stu.bHmiRmtTest = 1;
    // Index 38 still holds 5 from above; reading 4 shows that the override wins over a stored
    // value.
    g_rmt_set_yc = {0, 39, 4 * Q, 1};
    EXPECT_EQ(GetRmtMeaVal(0, 38, nullptr), 4 * Q) << "panel test mode, station point 39";
}

TEST_F(Getters, EnergyValuesBelongToSwitchesOnly)
{
    g_sw[0].dd[3].fv = 12.5f;
    g_sw[0].dd[3].ct.year = 26;
    for (int k = 0; k < SW_DD_NUM; ++k) EXPECT_EQ(GetRmtDdVal(0, k), 0.0f) << k;
    EXPECT_EQ(GetRmtDdVal(1, 3), 12.5f);
    EXPECT_EQ(GetRmtDdVal(1, 32), 0.0f);
    EXPECT_EQ(GetRmtDdVal(32, 3), 0.0f);

    rtc_time_t ct{};
    // Preset to a value no record holds, because a return of 0 does not prove that the outputs
    // were written.
    float v = -1;
    EXPECT_EQ(GetRmtDdTmVal(0, 3, &ct, &v), -1);
    EXPECT_EQ(GetRmtDdTmVal(32, 3, &ct, &v), -2);
    EXPECT_EQ(GetRmtDdTmVal(1, 32, &ct, &v), 0);
    EXPECT_EQ(v, -1.0f) << "index 32 leaves the outputs";
    EXPECT_EQ(GetRmtDdTmVal(1, 3, &ct, &v), 0);
    EXPECT_EQ(v, 12.5f);
    EXPECT_EQ(ct.year, 26);

    // Point 4 is index 3; the Q16 value comes back as the float 2.5 in place of the stored 12.5.
    g_rmt_set_dd = {1, 4, long(2.5 * Q), 1};
    g_run_stu.bHmiRmtTest = 1;
    EXPECT_EQ(GetRmtDdVal(1, 3), 2.5f);
    EXPECT_EQ(GetRmtDdTmVal(1, 3, &ct, &v), 0);
    EXPECT_EQ(v, 2.5f);
}

TEST_F(Getters, PanelBuffersCarryAnglesAndCalculatedMarks)
{
    // SetUp does not clear g_ui, so the derived mark has to be taken back at the end of the test.
    g_ui[16 + 1].ui_base_make = 16;   // switch 1's BIB derived
    g_ui[16 + 1].p = -120 * Q;
    g_ui[16].ui_base_make = -1;
    g_ui[16].p = 0;
    g_sw[0].ac_in[0] = 5 * Q;
    g_sw[0].ac_in[1] = long(0.001 * Q);
    g_sw[0].ac_in[8] = 750 * Q;
    for (int ret_zero : {0, 1}) {
        tRunSet[0].bTT_RET_ZERO = ret_zero;
        long val[45], ang[45];
        int cal[45];
        FreshMeaSw(val, ang, cal, 1);
        EXPECT_EQ(val[0], 5 * Q);
        EXPECT_EQ(cal[1], 1);
        EXPECT_EQ(cal[0], 0);
        EXPECT_EQ(val[8], 750 * Q);
        EXPECT_EQ(ang[8], 0) << "powers have no angle";
        EXPECT_EQ(val[1], ret_zero ? 0 : long(0.001 * Q));
        // 0.001 A is 65 raw, below 327: once the value is suppressed its angle becomes the
        // no-angle mark instead of -120 degrees.
        EXPECT_EQ(ang[1], ret_zero ? 0xFFFFFFF : -120 * Q);
    }
    g_ui[16 + 1].ui_base_make = -1;
}

TEST_F(Getters, ChangeFilterRaisesOnMovesBeyondTheDeadBand)
{
    table_file_head_data head{};
    head.ac_num = 3;
    ac_table rows[3]{};
    // The dead value is a percentage of normal: 10 % of 5 A is 0.5 A. indexno counts from 1, so
    // row 1 watches ac_in[0].
    rows[0].owner = 1, rows[0].indexno = 1, rows[0].normal = 5 * Q, rows[0].dead_value = 10 * Q;   // 0.5 A band
    rows[1].owner = 1, rows[1].indexno = 9, rows[1].normal = 866 * Q, rows[1].dead_value = 10 * Q; // P: excluded
    rows[2].owner = 0, rows[2].indexno = 1, rows[2].normal = 100 * Q, rows[2].dead_value = 1 * Q;  // 1 V band
    // The tables are swapped for locals of this test, so the old pointers must return before it
    // ends.
    const table_file_head_data* h0 = g_table_head;
    const ac_table* a0 = g_ac_table;
    g_table_head = &head;
    g_ac_table = rows;
    tRunSet[0].f_yc_filter_factor = 1.0f;

    // The reference buffer starts at 0 and the limit is 0.025 A: 0.02 stays quiet, 0.03 raises the
    // flag.
    g_sw[0].ac_in[0] = long(0.02 * Q);   // within 0.05 x 0.5 A
    iec_mea_filter();
    EXPECT_EQ(byc_filter.load(), 0);
    g_sw[0].ac_in[0] = long(0.03 * Q);
    g_sw[0].ac_in[8] = 100 * Q;
    iec_mea_filter();
    EXPECT_EQ(byc_filter.load(), 1);
    EXPECT_EQ(g_sw[0].ac_in_buf[0], long(0.03 * Q));
    EXPECT_EQ(g_sw[0].ac_in_buf[8], 0) << "powers are not filtered";
    iec_mea_filter();
    EXPECT_EQ(byc_filter.load(), 0) << "taken as the new reference";
    g_sw_pub.ac_in[0] = long(1.5 * Q);
    iec_mea_filter();
    EXPECT_EQ(byc_filter.load(), 1);
    // Another step of 1.5 V, which raised the flag just before; only the test mode differs.
    g_sw_pub.ac_in[0] = long(3 * Q);
    g_run_stu.bToolRmtTest = 1;
    iec_mea_filter();
    EXPECT_EQ(byc_filter.load(), 0) << "no filter in test mode";

    g_table_head = h0;
    g_ac_table = a0;
}

}  // namespace
