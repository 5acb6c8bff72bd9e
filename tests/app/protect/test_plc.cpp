// Programmable logic and double points: logical points and their addresses,
// mirror records for second addresses, merged points in reverse Polish form,
// evaluation with events on change, the settle time of double points, and every
// refusal of the build.
#include "plc_priv.h"

#include "../../../tools/api/cfg_writer.h"
#include "app_main.h"
#include "console_capture.h"
#include "dido_st.h"
#include "equ.h"
#include "plat_clock.h"
#include "rt_err.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"
#include "ustimer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// SetUp, the terminal and the point tables all carry this one identity, so the three agree in
// every build and a refusal comes from the rows under test.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x5151};
// Codes hold the owner in the high byte and the point, counted from 1, in the low byte: 0x0102 is
// point 2 of switch 1.
constexpr uint16_t A = 0x0101, B = 0x0102, C = 0x0103;

struct Ev { int kind, code, value; int64_t sec, nsec; };
// Drains the queue until soe_get returns a negative value, so a second call gives only what was
// recorded since the first. Tests use this to tell one step's events from the next.
std::vector<Ev> events()
{
    std::vector<Ev> v;
    EVENT_STRUCT e;
    while (soe_get(15, &e) >= 0) v.push_back({e.ev_type & SOE_TYPE_MASK, e.ev_code, e.ev_value, e.ts.tv_sec, e.ts.tv_nsec});
    return v;
}

// Each test gets its own root directory, a clock that moves only by hand and zeroed switch data.
// The globals outlive a test, so SetUp and TearDown both put them back.
struct Plc : ::testing::Test {
    TestRoot root;
    std::string out;
    cfgw::Terminal term;
    void SetUp() override
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
        term.rsc = kRsc;
        term.brd_type = {11, 14, 40};
        // Inputs 1..4 of switch 1 with filter times 20, 30, 200, 220 ms.
        const uint32_t ft[4] = {20, 30, 200, 220};
        // The slot index counts from 0 and the point from 1, so index 0 is point 1. The filter
        // times differ so that inputs 1 and 2 settle differently from inputs 3 and 4.
        for (uint8_t i = 0; i < 4; ++i) term.di.push_back({1, i, uint8_t(i + 1), 1, ft[i], 0, "in"});
        plat_clock_manual_enable(1700000000LL * 1000000000, 1000000000);
        ustimer_test_set_ticks(100000);
        ustimer_tick();
        soe_ring_clear();
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        rt_err_clr(PLC_ERR_ID, 0);
    }
    void TearDown() override
    {
        tbl_exit();
        equ_exit();
        tbl_clear_rsc_contrast();
        plat_clock_manual_disable();
        rt_err_clr(PLC_ERR_ID, 0);
        // Drops this test's records, which would otherwise still count as present in the next
        // test.
        g_plc_num = 0;
    }
    // Writes both configuration files, loads them, and returns plc_init's code with the printed
    // text in `out`. Both loads must succeed even for a bad table: the refusals under test come
    // from plc_init alone.
    int build(const cfgw::PointTable& t)
    {
        EXPECT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(term)));
        EXPECT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), cfgw::point_table_bin(t)));
        testing::internal::CaptureStdout();
        EXPECT_EQ(equ_init(), 0);
        EXPECT_EQ(tbl_init(), 0);
        ConsoleCapture cap;
        const int r = plc_init();
        out = testing::internal::GetCapturedStdout() + cap.take();
        return r;
    }
    void elapse_us(int64_t us)
    {
        // The clock takes nanoseconds, hence the factor 1000; the tick after it brings the
        // microsecond timer up to the new time.
        plat_clock_manual_advance(us * 1000);
        ustimer_tick();
    }
    // A digital point is stored as 2 for on and 1 for off. Owner 0 would index before the array,
    // so this takes switch codes only.
    static void set(uint16_t code, int on) { g_sw[(code >> 8) - 1].di[(code & 0xFF) - 1] = on ? 2 : 1; }
    static cfgw::PointTable logic_table()
    {
        cfgw::PointTable t;
        t.rsc = kRsc;
        t.di = {{0x10, 1, 0, 1, 0, 0}, {0x11, 1, 0, 2, 0, 0}, {0x12, 1, 0, 3, 0, 0},
                {0x20, 1, 0, 1, 0, 0},   // a's second address
                {0x21, 1, 0, 1, 1, 0},   // a's third address, inverted
                {0x30, 0, 0, 0, 0, 0}, {0x31, 0, 0, 0, 0, 0}};
        // The second field inverts the whole result and the last list inverts single members. Row
        // 0x30 is therefore A or not B or C, and row 0x31 its opposite.
        t.merge = {{0x30, 0, {A, B, C}, {0, 1, 0}}, {0x31, 1, {A, B, C}, {0, 1, 0}}};
        return t;
    }
    // Copies the expression with its closing 0, so a comparison also proves where it ends;
    // PLC_EXP_NUM bounds the loop if there is no 0.
    static std::vector<uint16_t> expr(int j)
    {
        std::vector<uint16_t> v;
        for (int k = 0; k < PLC_EXP_NUM; ++k) {
            v.push_back(g_plc[j].exp[k]);
            if (!g_plc[j].exp[k]) break;
        }
        return v;
    }
};

TEST_F(Plc, SecondAddressesAndMergedPointsBecomeRecords)
{
    ASSERT_EQ(build(logic_table()), 0) << out;
    EXPECT_EQ(g_lp[plc_yx2index(1, 1)].cp, 0x10) << "the first row wins";
    EXPECT_EQ(g_lp[plc_yx2index(1, 2)].cp, 0x11);
    EXPECT_EQ(g_lp[plc_yx2index(0, 1)].cp, 0) << "no row";
    ASSERT_EQ(g_plc_num, 4);
    // Mirror records come first, 0x20 and 0x21 as records 0 and 1; merged points follow from this
    // index on.
    EXPECT_EQ(g_plc_merge_index, 2);
    EXPECT_EQ(g_plc[0].cp, 0x20);
    EXPECT_EQ(expr(0), (std::vector<uint16_t>{0x2101, 0}));
    EXPECT_EQ(expr(1), (std::vector<uint16_t>{0x2101, 0xE001, 0}));
    // An operand is 0x2000 plus the point code, 0xE001 is not and 0xE003 is or. With A=0, B=1, C=0
    // the stack goes 0, then 0 1, then 0 0 after the not, then 0, then 0 0, and ends as 0.
    EXPECT_EQ(expr(2), (std::vector<uint16_t>{0x2101, 0x2102, 0xE001, 0xE003, 0x2103, 0xE003, 0}));
    EXPECT_EQ(expr(3), (std::vector<uint16_t>{0x2101, 0x2102, 0xE001, 0xE003, 0x2103, 0xE003, 0xE001, 0}));
    EXPECT_TRUE(events().empty()) << "the build's first scan records nothing";

    struct Case { int a, b, c; int merged, merged_inv; };
    const Case cases[] = {{0, 1, 0, 0, 1}, {0, 0, 0, 1, 0}, {1, 1, 0, 1, 0}, {0, 1, 1, 1, 0}};
    for (const auto& k : cases) {
        set(A, k.a), set(B, k.b), set(C, k.c);
        ASSERT_EQ(plc_scan(1), 0);
        EXPECT_EQ(g_plc[0].result, k.a);
        EXPECT_EQ(g_plc[1].result, !k.a);
        EXPECT_EQ(plc_merge_result(0), k.merged) << k.a << k.b << k.c;
        EXPECT_EQ(plc_merge_result(1), k.merged_inv) << k.a << k.b << k.c;
    }
    // The argument counts from the first merged record, so 2 means record 4, one past the last.
    EXPECT_EQ(plc_merge_result(2), 0) << "beyond the records";
    // Each change of a result with an address gave one logic event.
    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    for (const auto& e : ev) EXPECT_EQ(e.kind, SOE_TYPE_PLC);
    EXPECT_EQ(soe_lp2cp(SOE_TYPE_PLC, 2, 0), 0x30);

    // Building again yields the same records.
    ASSERT_EQ(plc_init(), 0);
    // Still 4 and not 8: a rebuild replaces the records instead of adding to them.
    EXPECT_EQ(g_plc_num, 4);
    EXPECT_TRUE(events().empty());
}

TEST_F(Plc, OperandsOutsideTheirRangeReadZero)
{
    ASSERT_EQ(build(logic_table()), 0) << out;
    // Digital operands count from 1, so di[222] is point 223. Analog operands index ac_in
    // directly: code 3 reads ac_in[3].
    g_sw[0].di[222] = 2;
    g_sw_pub.di[98] = 2;
    g_sw_pub.ac_in[3] = 0x50000;
    g_sw[1].ac_in[44] = -5;
    struct Case { uint16_t code; int32_t want; };
    const Case cases[] = {
        {0x2000 | 1 << 8 | 223, 1}, {0x2000 | 0 << 8 | 99, 1},   // the last point of each owner
        {0x2000 | 0 << 8 | 100, 0}, {0x2000 | 7 << 8 | 1, 0}, {0x2000 | 1 << 8 | 0, 0},
        {0x6000 | 0 << 8 | 3, 0x50000}, {0x6000 | 2 << 8 | 44, -5}, {0x6000 | 7 << 8 | 1, 0},
        {0x6000 | 0 << 8 | 39, 0}, {0xA000 | 3, 1}, {0xA000 | 4, 0}, {0x4000 | 0x101, 0},
    };
    // 0xA000 plus n reads the result of record n. There are four records, so 3 reads this value
    // and 4 reads zero.
    g_plc[3].result = 1;
    for (const auto& c : cases) EXPECT_EQ(plc_get_input(c.code), c.want) << std::hex << c.code;
}

TEST_F(Plc, AnExpressionThatLeavesNotOneEntryRaisesError33)
{
    ASSERT_EQ(build(logic_table()), 0) << out;
    ConsoleCapture cap;
    // One operand followed by 0xE002 does not reduce to a single result. The scan flags the error
    // but still returns 0, unlike the unknown operator below, which returns -1.
    const uint16_t bad[] = {0x2101, 0xE002, 0};
    std::memcpy(g_plc[0].exp, bad, sizeof bad);
    EXPECT_EQ(plc_scan(1), 0);
    EXPECT_EQ(rt_err_test(PLC_ERR_ID), 1);
    const std::string text = cap.take();
    EXPECT_NE(text.find("plc_scan:i=0,rp=1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("可编程逻辑错误"), std::string::npos) << text;
    g_plc[0].exp[1] = 0xE005;   // unknown operator: the pass ends
    EXPECT_EQ(plc_scan(1), -1);
}

TEST_F(Plc, DoublePointsSettleOverTheirInputsFilterTimes)
{
    cfgw::PointTable t;
    t.rsc = kRsc;
    t.di = {{0x50, 0, 0, 0, 0, 0}, {0x51, 0, 0, 0, 0, 0}};
    t.db = {{0x50, {0x0101, 0x0102}, {0, 0}}, {0x51, {0x0103, 0x0104}, {0, 0}}};
    ASSERT_EQ(build(t), 0) << out;
    // In microseconds: filter times of 20 and 30 ms give 15 ms, 200 and 220 ms give 40 ms, so the
    // settle time is not in proportion to them.
    EXPECT_EQ(g_di_db[0].timeout, 15000u);
    EXPECT_EQ(g_di_db[1].timeout, 40000u);
    EXPECT_EQ(g_lp[plc_yx2index(1, 1)].db_index, 0);
    EXPECT_EQ(g_lp[plc_yx2index(1, 4)].db_index, 1);
    // Event codes count inputs from 0, so 0x0101 here is the second input, which the table row
    // writes as 0x0102.
    EXPECT_EQ(g_di_db[0].ev_code[1], 0x0101);
    for (int i = 0; i < 4; ++i) g_di_st[1][i].owner = 1, g_di_st[1][i].type = uint8_t(i + 1);

    plc_db_init_value(1, 1, 1);   // start: second input on, state 1
    EXPECT_EQ(plc_db_value(0), 1);
    // `ms` sets only the event's own time stamp, counted from 1000 s; the settle time runs on the
    // manual clock. The first input weighs 2 and the second 1 in the double point's value.
    auto input = [](int index, int v, int64_t ms) {
        EVENT_STRUCT e{};
        e.ev_type = SOE_TYPE_YX;
        e.ev_code = uint16_t(1 << 8 | index);
        e.ev_value = uint8_t(v);
        e.ts = {1000 + ms / 1000, (ms % 1000) * 1000000};
        plc_db_soe(&e);
    };
    // Both inputs swap at 1.000 s: one event 1 -> 2 with the first change's time.
    input(0, 1, 0);
    elapse_us(3000);
    input(1, 0, 3);
    // 17 ms after the first change but only 14 ms after the second, so the 15 ms are not over yet.
    elapse_us(14000);
    plc_scan(1);
    EXPECT_TRUE(events().empty()) << "the second change restarted the settle time";
    elapse_us(1000);
    plc_scan(1);
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, SOE_TYPE_DPI);
    EXPECT_EQ(ev[0].value, 2);
    EXPECT_EQ(ev[0].sec, 1000);
    EXPECT_EQ(ev[0].nsec, 0);
    EXPECT_EQ(plc_db_value(0), 2);

    // One input, then the other 100 ms later: 3 at 1.000, then 1 at 1.100.
    input(1, 1, 1000 * 0);
    // Longer than the 15 ms settle time, so both inputs on is reported as state 3 before the other
    // input changes.
    elapse_us(20000);
    plc_scan(1);
    elapse_us(80000);
    input(0, 0, 100);
    elapse_us(20000);
    plc_scan(1);
    ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].value, 3);
    EXPECT_EQ(ev[0].nsec, 0);
    EXPECT_EQ(ev[1].value, 1);
    EXPECT_EQ(ev[1].nsec, 100000000);
    EXPECT_EQ(soe_lp2cp(SOE_TYPE_DPI, 0, 0), 0x50);
}

TEST_F(Plc, BuildsThatCannotStandAreRefused)
{
    auto base = [] {
        cfgw::PointTable t;
        t.rsc = kRsc;
        return t;
    };
    // A null `text` means that only the return code is checked.
    struct Case { const char* name; cfgw::PointTable t; int ret; const char* text; };
    std::vector<Case> cases;
    {
        cfgw::PointTable t = base();
        t.db = {{0x50, {0x0105, 0x0101}, {0, 0}}};
        cases.push_back({"input without a configuration row", t, -5, "双点需要实际通道对应(i=0)\r\n"});
    }
    {
        cfgw::PointTable t = base();
        t.db = {{0x50, {0x0101, 0x0102}, {0, 0}}, {0x51, {0x0103, 0x0101}, {0, 0}}};
        cases.push_back({"input in two double points", t, -4, nullptr});
    }
    {
        cfgw::PointTable t = base();
        t.db = {{0x50, {0x0101, 0x0700 | 1}, {0, 0}}};
        cases.push_back({"owner 7", t, -3, nullptr});
    }
    {
        cfgw::PointTable t = base();
        t.db = {{0x50, {0x0101, 0x0064}, {0, 0}}};
        cases.push_back({"station point 100", t, -3, nullptr});
    }
    {
        cfgw::PointTable t = base();
        // These rows also share their inputs, which alone would give -4; the expected -2 shows
        // that the count is checked first.
        for (int i = 0; i < 65; ++i) t.db.push_back({uint16_t(0x50 + i), {0x0101, 0x0102}, {0, 0}});
        cases.push_back({"65 double points", t, -2, nullptr});
    }
    {
        cfgw::PointTable t = base();
        // The first row takes the point's own address and the other 65 need mirror records, so row
        // 65 is the first without room.
        for (int i = 0; i < 66; ++i) t.di.push_back({uint16_t(0x100 + i), 1, 0, 1, 0, 0});
        cases.push_back({"65 mirror records", t, -11, "g_plc_num单点越限(g_plc_num=64,i=65).\r\n"});
    }
    {
        cfgw::PointTable t = base();
        for (int i = 0; i < 65; ++i) t.merge.push_back({uint16_t(0x200 + i), 0, {A, B}, {0, 0}});
        cases.push_back({"65 merged records", t, -12, "g_plc_num合并点越限(g_plc_num=64,i=64).\r\n"});
    }
    {
        cfgw::PointTable t = base();
        t.merge = {{0x200, 1, {}, {}}};
        cases.push_back({"merged row without members", t, -14, "plc_iec_table: 合并点无成员(i=0).\r\n"});
    }
    {
        cfgw::PointTable t = base();
        // One past the last point of each owner, 223 and 99. Such a row is passed over, whereas a
        // double point naming station point 100 refuses the build.
        t.di = {{0x10, 1, 0, 224, 0, 0}, {0x11, 0, 0, 100, 0, 0}};
        cases.push_back({"points outside their owner's range get no address", t, 0, nullptr});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.t), c.ret) << c.name << "\n" << out;
        if (c.text) {
            EXPECT_NE(out.find(c.text), std::string::npos) << c.name << "\n" << out;
        }
        if (c.ret < -10) {
            EXPECT_EQ(g_plc_num, 0) << c.name << ": nothing half-built is scanned";
        }
        tbl_exit();
        equ_exit();
    }
    // Looks at what the last case left behind, so the out-of-range case has to stay at the end of
    // the list.
    for (int i = 0; i < LP_NUM; ++i) ASSERT_EQ(g_lp[i].cp, 0) << i;

    term.brd_type.clear();
    term.di.clear();
    EXPECT_EQ(build(base()), -1) << "no slot";
}

}  // namespace

namespace {
int ok_row() { return 0; }
}  // namespace

// In the application's init table a refused build raises error 33 with its line.
TEST_F(Plc, TheInitTableReportsARefusedBuild)
{
    cfgw::PointTable t;
    t.rsc = kRsc;
    t.merge = {{0x200, 0, {}, {}}};
    // Comes before the init table is touched, so an early return here leaves that table intact.
    ASSERT_EQ(build(t), -14);
    app_init_t saved[APP_INIT_NUM];
    std::memcpy(saved, g_app_init_func, sizeof saved);
    // Replacing the other rows' functions, not removing the rows, runs plc_init alone and keeps
    // its place in the table, the i=12 expected below.
    for (auto& r : g_app_init_func)
        if (r.func != plc_init) r.func = ok_row;
    ConsoleCapture cap;
    // Cleared so that the error found at the end can only come from app_init.
    rt_err_clr(PLC_ERR_ID, 0);
    app_init();
    std::memcpy(g_app_init_func, saved, sizeof saved);
    const std::string text = cap.take();
    EXPECT_NE(text.find("plc_init err(i=12,ret=-14)\r\n"), std::string::npos) << text;
    EXPECT_EQ(rt_err_test(PLC_ERR_ID), 1);
}
