// The telecontrol test pages (status, measurement and counter lists and the
// test values they inject for the masters), the GOOSE output test and the
// pulse-counter clearing, on a small hand-made point table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adc.h"
#include "fa_goose.h"
#include "hmi_mmi.h"
#include "hmi_page_priv.h"
#include "hmi_test.h"
#include "lcd_comm.h"
#include "rmt_ctrl.h"
#include "run_para.h"
#include "run_stu.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "tbl.h"
#include "test_root.h"
#include "watchdog.h"

namespace {

// The values are fixed-point numbers with 16 fraction bits: 1.0 is 65536, and 12.5 is 819200.
constexpr int64_t Q16 = 65536;

// Builds a row for the measurement or the counter table. All other fields stay zero. The index
// counts from 1, so index 21 reads ac_in[20].
ac_table ac_row(uint16_t cp, uint8_t owner, uint8_t index, int64_t rate, int64_t normal)
{
    ac_table r{};
    r.cp = cp;
    r.owner = owner;
    r.indexno = index;
    r.rate = rate;
    r.normal = normal;
    return r;
}

std::string trimmed(const char* s)
{
    std::string t(s);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Points the global table pointers at small tables held in the fixture and gives the points behind
// them known values. The tables die with the test object, so TearDown must put the saved pointers
// back before anything else reads them.
class RmtTest : public ::testing::Test {
protected:
    table_file_head_data head{};
    // Row 0 is a plain single point. The others find their kind through their first number: 0x0010
    // is also in the double-point table and 0x0020 in the merge table, while 0x0030 is in neither
    // and so counts as spare.
    di_table di[4] = {{0x0001, 1, 0, 3, 0, 0}, {0x0010, 31, 0, 0, 0, 0}, {0x0020, 31, 0, 0, 0, 0},
                      {0x0030, 31, 0, 0, 0, 0}};
    di_db_table db[1] = {{0x0010, {0x0101, 0x0102}, {0, 0}}};
    di_merge_table mg[1]{};
    ac_table ac[8]{};
    dd_table dd[3]{};
    const table_file_head_data* saved_head = nullptr;
    const di_table* saved_di = nullptr;
    const di_db_table* saved_db = nullptr;
    const di_merge_table* saved_mg = nullptr;
    const ac_table* saved_ac = nullptr;
    const dd_table* saved_dd = nullptr;
    const sz_table* saved_sz = nullptr;

    void SetUp() override
    {
        mg[0].cp = 0x0020;
        // The high byte is the switch and the low byte its input: 0x0104 is input 4 of switch 1,
        // whose name the status row must show.
        mg[0].no[0] = 0x0104;
        ac[0] = ac_row(0x4001, 0, 1, Q16, 100 * Q16);          // station value
        ac[1] = ac_row(0x4002, 1, 21, Q16, 220 * Q16);         // switch value 21: the wide row
        ac[2] = ac_row(0x4003, 1, 22, Q16, 5 * Q16);
        ac[3] = ac_row(0x4004, 1, 5, Q16, 600 * Q16);          // switch value outside 21..32
        ac[4] = ac_row(0x4005, 1, 0, Q16, 0);                  // spare
        ac[5] = ac_row(0x4006, 32, 1, Q16, 0);                 // owner beyond the switch records
        ac[6] = ac_row(0x4007, 1, 23, 2 * Q16, 0);             // scale 2
        ac[7] = ac_row(0x4008, 1, 24, Q16, 0);
        dd[0] = ac_row(0x6401, 1, 1, Q16, 1000 * Q16);
        dd[1] = ac_row(0x6402, 1, 0, Q16, 300 * Q16);          // spare counter
        dd[2] = ac_row(0x6403, 2, 40, Q16, 7 * Q16);           // index beyond 32
        head.di_num = 4;
        head.di_db_num = 1;
        head.dimerge_num = 1;
        head.ac_num = 8;
        head.dd_num = 3;
        head.sz_num = 0;
        saved_head = g_table_head;
        saved_di = g_di_table;
        saved_db = g_di_db_table;
        saved_mg = g_di_merge_table;
        saved_ac = g_ac_table;
        saved_dd = g_dd_table;
        saved_sz = g_sz_table;
        g_table_head = &head;
        g_di_table = di;
        g_di_db_table = db;
        g_di_merge_table = mg;
        g_ac_table = ac;
        g_dd_table = dd;
        // Owner 0 reads the station record and owner 1 the first switch, g_sw[0]. The values are
        // chosen for the text tests: one too large and one too small for the wide row, and
        // fractions that have to be kept.
        g_sw_pub.ac_in[0] = 3 * Q16;
        g_sw[0].ac_in[20] = 1234567 * Q16;
        g_sw[0].ac_in[21] = int64_t(12.5 * Q16);
        g_sw[0].ac_in[4] = int64_t(-7.25 * Q16);
        g_sw[0].ac_in[22] = 3 * Q16;
        g_sw[0].ac_in[23] = -1000000 * Q16;
        g_run_stu.bHmiRmtTest = 0;
        g_rmt_set_yc = {};
        g_rmt_set_dd = {};
    }
    void TearDown() override
    {
        g_table_head = saved_head;
        g_di_table = saved_di;
        g_di_db_table = saved_db;
        g_di_merge_table = saved_mg;
        g_ac_table = saved_ac;
        g_dd_table = saved_dd;
        g_sz_table = saved_sz;
        g_sw_pub.ac_in[0] = 0;
        // The records are global, so the positions used are set back to zero, as is the test flag
        // that would replace real values by injected ones.
        for (int i : {4, 19, 20, 21, 22, 23}) g_sw[0].ac_in[i] = 0;
        g_run_stu.bHmiRmtTest = 0;
        g_rmt_set_yc = {};
        g_rmt_set_dd = {};
        g_RmtIndex = 0;
    }
};

TEST_F(RmtTest, MeasurementValuesAreScaledAndBoundedByOwnerAndIndex)
{
    struct Case {
        int row;
        double value;
    } cases[] = {{0, 3.0}, {1, 1234567.0}, {2, 12.5}, {3, -7.25}, {4, 0.0}, {5, 0.0}, {6, 6.0}, {8, 0.0}, {-1, 0.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(GetYdYcValue(c.row), c.value) << c.row;
}

TEST_F(RmtTest, MeasurementRowsByTheirWidth)
{
    char name[TBL_NAME_MAX];
    struct Case {
        int row;
        // Indexes 21 to 32 use the wide layout, with 12 bytes of name and a short value; the
        // others cut the name to 8 bytes and leave more room for the value. A value that does not
        // fit its limits is shown as "over".
        int name_width;
        std::string tail;
    } cases[] = {
        {0, 8, " :3.0000"},          // station: 8-byte name, 10-byte value
        {1, 12, " : over"},          // index 21 at 1234567
        {2, 12, " :12.500"},         // index 22: 6-byte value
        {3, 8, " :-7.2500"},         // index 5: the narrow row
        {7, 12, " : over"},          // below -99999
    };
    for (const Case& c : cases) {
        char out[24];
        mmd_rmt_yc_text(c.row, out);
        ASSERT_EQ(tbl_getname(TBL_TYPE_YC, c.row, name), 0);
        char fitted[24];
        // The expected name is cut by the same helper as the row, so the test follows the name
        // table and checks only the width and the value.
        mmd_fit_text(fitted, name, c.name_width, true);
        EXPECT_EQ(trimmed(out), trimmed((std::string(fitted) + c.tail).c_str())) << c.row;
        EXPECT_LE(std::strlen(out), 20u);
    }
    char out[24];
    mmd_rmt_yc_text(4, out);
    EXPECT_EQ(trimmed(out), "备用遥测 :0.0000");   // "备用遥测5" cut to 8 bytes
    mmd_rmt_yc_text(8, out);
    EXPECT_STREQ(out, "");
}

TEST_F(RmtTest, StatusRowsNameSingleDoubleMergedAndSparePoints)
{
    char name[TBL_NAME_MAX], fitted[24], out[24];
    const int v0 = tbl_get_yx(0, 1);
    tbl_getdiname(1, 3, name);
    mmd_fit_text(fitted, name, 14, true);
    mmd_rmt_yx_text(0, out);
    // The expected state text is derived from the value read just before, so the test holds
    // whatever state the input has: 1 is open, 2 is closed, and anything else is invalid.
    EXPECT_EQ(std::string(out), std::string(fitted) + (v0 == 1 ? "   分" : v0 == 2 ? "   合" : " 非法"));
    // Double point: the name of its first input and " (双点) ".
    tbl_getdiname(1, 1, name);
    std::string dbl = std::string(name) + " (双点) ";
    mmd_fit_text(fitted, dbl.c_str(), 14, true);
    mmd_rmt_yx_text(1, out);
    // Only the 14-byte name column is compared, as the state after it depends on the inputs.
    EXPECT_EQ(std::string(out).substr(0, 14), fitted);
    tbl_getdiname(1, 4, name);
    std::string mrg = std::string(name) + " (合并点) ";
    mmd_fit_text(fitted, mrg.c_str(), 14, true);
    mmd_rmt_yx_text(2, out);
    EXPECT_EQ(std::string(out).substr(0, 14), fitted);
    mmd_rmt_yx_text(3, out);
    EXPECT_EQ(std::string(out).substr(0, 9), "备用遥信4");
    // 14 bytes of name and 5 of state text make 19, even for a spare point.
    EXPECT_EQ(std::strlen(out), 19u);
    mmd_rmt_yx_text(4, out);
    EXPECT_STREQ(out, "");
}

TEST_F(RmtTest, CounterRowsShowHalfTheRatedValue)
{
    char out[24], name[TBL_NAME_MAX];
    mmd_rmt_dd_text(0, out);
    ASSERT_EQ(tbl_getddname(1, 1, name), 0);
    const std::string s(out);
    // The rated value of row 0 is 1000, so its half is shown as 500.00.
    EXPECT_EQ(s.substr(s.size() - 8), " :500.00") << s;
    EXPECT_EQ(s.compare(0, 4, name, 4), 0) << s;
    EXPECT_LE(s.size(), 20u);
    // The value closes the 20-byte row; the name gives way to it.
    struct Case {
        int row;
        std::string name, tail;
    } cases[] = {{1, "备用电度2", " :150.00"}, {2, "备用电度3", " :3.50"}};
    for (const Case& c : cases) {
        mmd_rmt_dd_text(c.row, out);
        const std::string t(out);
        EXPECT_EQ(t.size(), 20u) << c.row;
        EXPECT_EQ(t.substr(0, c.name.size()), c.name) << c.row;
        EXPECT_EQ(t.substr(t.size() - c.tail.size()), c.tail) << c.row;
    }
}

TEST_F(RmtTest, EnterPreparesTheHalfRatedValueAndSendsInjectHalfTheRatedValue)
{
    // Enter on a list row does two things: it keeps the row in g_RmtIndex for the send function
    // and prepares the text of half the rated value, here 220 / 2 = 110.
    EXPECT_EQ(mmd_GetRmtIndex(1, 0), 0);
    EXPECT_EQ(g_RmtIndex, 1);
    EXPECT_STREQ(m_YdYcHalfOfRateValue, ":110.00");
    EXPECT_EQ(mmd_SendRmtYC(0, 0), 0);
    EXPECT_EQ(g_run_stu.bHmiRmtTest, 1);
    EXPECT_EQ(g_rmt_set_yc.owner, 1);
    EXPECT_EQ(g_rmt_set_yc.indexno, 21);
    EXPECT_EQ(g_rmt_set_yc.val, 110 * Q16);
    // The test value is what the masters now read for that point.
    EXPECT_DOUBLE_EQ(GetYdYcValue(1), 110.0);
    // Ends the injection, so the counter part below starts without a running test.
    g_run_stu.bHmiRmtTest = 0;

    uint8_t r[12];
    // The value sits in bytes 8 to 11, lowest byte first, and is put together again below: 500 *
    // 65536 = 32768000. Row 3 of a table of three is refused with -1.
    ASSERT_EQ(mmd_rmt_ycdd_record(dd, 3, 0, r), 0);
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(r[7], 1);
    const uint32_t v = uint32_t(r[8]) | uint32_t(r[9]) << 8 | uint32_t(r[10]) << 16 | uint32_t(r[11]) << 24;
    EXPECT_EQ(v, uint32_t(500 * Q16));
    EXPECT_EQ(mmd_rmt_ycdd_record(dd, 3, 3, r), -1);
    EXPECT_EQ(mmd_GetRmtIndex(0, 0), 0);
    EXPECT_EQ(mmd_SendRmtDD(0, 0), 0);
    EXPECT_EQ(g_run_stu.bHmiRmtTest, 1);
    EXPECT_EQ(g_rmt_set_dd.owner, 1);
    EXPECT_EQ(g_rmt_set_dd.indexno, 1);
    EXPECT_EQ(g_rmt_set_dd.val, 500 * Q16);
    // A row beyond the measurement table keeps the prepared text and sends nothing.
    g_rmt_set_yc = {};
    EXPECT_EQ(mmd_GetRmtIndex(20, 0), 0);
    // The text is still that of row 0 from the call before, 100 / 2 = 50.00. bRmt was cleared
    // above, so finding it at 0 after the send shows that no record was made.
    EXPECT_STREQ(m_YdYcHalfOfRateValue, ":50.00");
    EXPECT_EQ(mmd_SendRmtYC(0, 0), 0);
    EXPECT_EQ(g_rmt_set_yc.bRmt, 0);
}

// The pages through the engine: 123.2 opens the measurement list, Enter its
// send page with half the rated value, Enter sends and goes back.
class RmtKeys : public RmtTest {
protected:
    // The tables must be in place before the screen is set up, as the list pages take their row
    // counts from them. The empty key ring and the fixed times keep earlier tests out.
    void SetUp() override
    {
        RmtTest::SetUp();
        mmi_use_table(nullptr, 0);
        g_tScreen = {};
        mmi_ScreenInit();
        g_tScreen.lcd_type = 160;
        std::memset(&g_tLcdComm.tKey, 0, sizeof g_tLcdComm.tKey);
        dTCounter.store(1000);
        tRunPara.dMainTime = tRunPara.dLightTime = 0;
        mmi_auto_soe = CheckAutoSOE;
    }
    void key(uint8_t k)
    {
        LCD_KEY_DEF& q = g_tLcdComm.tKey;
        q.keybuf[q.head] = k;
        q.head = static_cast<uint8_t>((q.head + 1) % 8);
        mmi_Menu_Task();
    }
    uint8_t menu() const { return g_tScreen.cActiveMenuNo; }
};

TEST_F(RmtKeys, MeasurementListSendAndBack)
{
    mmi_FormsInit(123, 2);
    key(1);
    ASSERT_EQ(menu(), 126);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 8);
    char row1[24];
    mmd_rmt_yc_text(1, row1);
    // The engine draws the list from the same text function, so the row on the screen must equal a
    // direct call.
    EXPECT_STREQ(g_tDataMenu1.tDataFields[1].FmtStr, row1);
    key(4);   // down to row 1
    key(1);
    ASSERT_EQ(menu(), 127);
    EXPECT_STREQ(m_YdYcHalfOfRateValue, ":110.00");
    key(1);
    // One Enter both sends and returns to the list, so the record checked below was made by that
    // key.
    EXPECT_EQ(menu(), 126);
    EXPECT_EQ(g_rmt_set_yc.indexno, 21);
    EXPECT_EQ(g_run_stu.bHmiRmtTest, 1);
    // The status list opens on its own rows too.
    key(2);
    ASSERT_EQ(menu(), 123);
    mmi_FormsInit(123, 1);
    key(1);
    ASSERT_EQ(menu(), 124);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 4);
}

TEST(GooseTest, OutputTestBitsForRowsZeroToFourOnly)
{
    tFAg.ug.wfFlag = 0;
    EXPECT_EQ(mmd_GetGooseKc(0, 0), 0);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 4);
    EXPECT_STREQ(g_tDataMenu1.tDataFields[1].FmtStr, "故障隔离成功");
    for (int row = 0; row < 5; ++row) {
        ASSERT_EQ(mmd_GetRmtIndex(row, 0), 0);
        EXPECT_EQ(mmd_GooseKcTest(1, 0), 0);
        // Row n drives bit 10 + n: row 0 gives 0x0400 and row 4 gives 0x4000. A first argument of
        // 1 sets the bit and 0 clears it.
        EXPECT_EQ(tFAg.ug.wfFlag, uint16_t(1u << (10 + row))) << row;
        EXPECT_EQ(mmd_GooseKcTest(0, 0), 0);
        EXPECT_EQ(tFAg.ug.wfFlag, 0) << row;
    }
    tFAg.ug.wfFlag = 0x0021;   // the node's own bits stay
    ASSERT_EQ(mmd_GetRmtIndex(1, 0), 0);
    mmd_GooseKcTest(1, 0);
    // Row 1 adds bit 11, 0x0800, to 0x0021. A plain assignment instead of a bit set would lose the
    // two lower bits.
    EXPECT_EQ(tFAg.ug.wfFlag, 0x0821);
    EXPECT_EQ(tFAg.ug.bTstglok, 1);
    ASSERT_EQ(mmd_GetRmtIndex(5, 0), 0);   // row 5 does nothing
    mmd_GooseKcTest(1, 0);
    mmd_GooseKcTest(0, 0);
    EXPECT_EQ(tFAg.ug.wfFlag, 0x0821);
    // There is no fixture here, so the shared flags and the row index are reset by hand.
    tFAg.ug.wfFlag = 0;
    g_RmtIndex = 0;
}

TEST(PulseCounters, ClearZeroesBothCountersOfEverySwitch)
{
    for (int s = 0; s < SW_NUM_MAX; ++s) {
        g_sw[s].ac_in[18] = 5;
        // The start values are nonzero and differ from switch to switch, so each zero below must
        // come from the clearing. Position 18 is a marker next to the two counters.
        g_sw[s].ac_in[19] = 100 + s;
        g_sw[s].ac_in[20] = 200 + s;
    }
    EXPECT_EQ(mmd_ClearIMP(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "脉冲计数值清零");
    for (int s = 0; s < SW_NUM_MAX; ++s) {
        EXPECT_EQ(g_sw[s].ac_in[19], 0) << s;
        EXPECT_EQ(g_sw[s].ac_in[20], 0) << s;
        EXPECT_EQ(g_sw[s].ac_in[18], 5) << s;   // its neighbour is untouched
        g_sw[s].ac_in[18] = 0;
    }
}

namespace restart {
int exits = 0, status = -1;
// Stands in for the end of the process: it only counts the call and keeps the status, so the test
// can go on after a restart request.
void on_exit(int st)
{
    ++exits;
    status = st;
}
}  // namespace restart

TEST(Restarts, SoftResetAndTheServiceSwitch)
{
    TestRoot root;
    WDT_EXIT_HOOK old = watchdog_set_exit_hook(restart::on_exit);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mmd_SoftReset(0, 0), 0);
    // The printed code tells the causes apart: 3 for the soft reset, 2 for the restart that
    // follows a stopped service.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reboot code: 3 .\n");
    EXPECT_EQ(restart::exits, 1);
    // Puts the switch in its first-use state. The same call then acts differently the second time,
    // so the two calls below have to stay in this order.
    g_b61850_stop = 0;
    EXPECT_EQ(mmd_Stop61850(0, 0), 5);   // first use: the service stops, no restart
    EXPECT_STREQ(m_WarningStr, "停止61850库ret=0");
    EXPECT_EQ(restart::exits, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mmd_Stop61850(0, 0), 5);   // next use: the device restarts
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reboot code: 2 .\n");
    EXPECT_STREQ(m_WarningStr, "装置重启/");
    EXPECT_EQ(restart::exits, 2);
    EXPECT_EQ(restart::status, WDT_RESTART_EXIT_STATUS);
    EXPECT_EQ(_Run61850(), 0);
    // The hook is global; the former one goes back so that later tests do not count their restarts
    // here.
    watchdog_set_exit_hook(old);
}

}  // namespace
