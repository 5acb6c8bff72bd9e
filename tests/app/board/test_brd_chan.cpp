// Board channel configuration: wiring tables per control-board type and the tables
// built from a loaded equipment configuration.
#include "../../../tools/api/cfg_writer.h"
#include "brd_chan_priv.h"
#include "dido_st.h"
#include "equ.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <gtest/gtest.h>

namespace {

// The same identity goes into the configuration that demo_terminal builds and into the expected
// values SetUp installs, so the two agree when equ_init loads the file. Changing it in one place
// only would break that match.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};

// Runs the start-up in its two stages: load() writes both binary files under the temporary root
// and calls equ_init, then later() calls equ_init_later, whose results the tests inspect. The
// order matters because the second stage works on the configuration the first one loaded. The
// tables and g_brd_type_kz are globals that outlive a test, hence the clean-up in TearDown.
struct BrdChan : ::testing::Test {
    TestRoot root;
    std::string out;
    void SetUp() override { tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc}); }
    void TearDown() override { equ_exit(); tbl_clear_rsc_contrast(); g_brd_type_kz = 0; }
    // Loads `t` with the control board of slot 1 set to `kz_type`.
    void load(cfgw::Terminal t, uint8_t kz_type)
    {
        std::vector<cfgw::BoardRes> boards = cfgw::demo_boards();
        // The added resource row and slot 1's entry below carry the same type number, so the board
        // named by the terminal has a matching row in the resource file.
        boards.push_back({kz_type, 32, 10, 16, "KZ"});
        t.brd_type[1] = kz_type;
        // A failed ASSERT returns from load() only, and the calling test carries on with whatever
        // was loaded up to then.
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(boards)));
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(t)));
        testing::internal::CaptureStdout();
        int r = equ_init();
        out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 0) << out;
    }
    // Hands the result back instead of asserting it, since a refused board type is an expected
    // outcome. It overwrites the text load() left in `out`.
    int later()
    {
        testing::internal::CaptureStdout();
        int r = equ_init_later();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST(BrdChanTables, RowsOfSeveralBoardTypes)
{
    // `ac` gives the converter input for each AC index, counted from 0. `di` gives the raw input
    // for each logical bit, counted from 1, so that 0 can mean not wired.
    struct Case { int code; std::vector<int> ac; std::vector<int> dout; std::vector<int> di; };
    std::vector<int> in_order(32);
    for (int i = 0; i < 32; ++i) in_order[i] = i + 1;
    const Case cases[] = {
        {0, {1, 3, 5, 7, 9, 11, 13, 4, 10, 14, 2, 8, 12, 0, 6, 15}, {-1, -1, -1, -2, -1, -1, -2, -1, -1, -1}, in_order},
        {2, {12, 14, 1, 3, 0, 2, 4, 6, 8, 10, 5, 7, 9, 11, 13, 15}, {9, 0, 2, 4, 6, 1, 3, 5, 7, -1}, in_order},
        {3, {1, 3, 5, 7, 9, 11, 13, 4, 10, 14, 2, 8, 12, 0, 6, 15}, {-1, -1, -1, -2, -1, -1, -2, -1, -1, -1},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {7, {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10}, std::vector<int>(10, 0),
         {1, 2, 3, 5, 7, 9, 11, 13, 15, 19, 21, 23, 24, 18, 17, 4, 6, 8, 10, 12, 14, 16, 20, 22, 0, 0, 0, 0, 0, 0, 0, 0}},
        {9, {1, 3, 5, 7, 9, 11, 13, 15, 8, 10, 12, 14, 6, 4, 2, 0}, std::vector<int>(10, 0),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 23, 21, 22, 25, 26, 27, 28, 29, 30, 31, 32}},
        {11, {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10}, std::vector<int>(10, 0),
         {1, 3, 5, 7, 9, 11, 13, 15, 19, 21, 25, 27, 29, 2, 4, 6, 8, 10, 12, 14, 16, 20, 22, 26, 28, 30, 17, 18, 23, 24, 0, 0}},
        {25, std::vector<int>(16, 0), std::vector<int>(10, 0), std::vector<int>(32, 0)},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(g_ac_index[c.code][i], c.ac[i]) << "code " << c.code << " ac " << i;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(g_do_index[c.code][i], c.dout[i]) << "code " << c.code << " do " << i;
        for (int i = 0; i < 32; ++i) EXPECT_EQ(g_change_di_index[c.code][i], c.di[i]) << "code " << c.code << " di " << i;
    }
}

// Every board type's reordering, checked bit by bit against its table row: the
// rows wiring input n to bit n - 1 take a shorter way, with the same result.
TEST(BrdChanTables, ChangeDiChFollowsItsTableRowOnEveryBoardType)
{
    const uint32_t inputs[] = {0, 0xFFFFFFFF, 0xDEADBEEF, 0x00000001, 0x80000000, 0x00FF00FF, 0x12345678};
    int identity = 0, other = 0;
    for (int code = 0; code < BRD_TYPE_ROWS; ++code) {
        // A row counts as identity only if all 32 entries match. One deviating entry, even at the
        // end, puts it in the other group.
        bool same = true;
        for (int i = 0; i < 32; ++i) same = same && g_change_di_index[code][i] == i + 1;
        ++(same ? identity : other);
        g_brd_type_kz = code;
        for (uint32_t raw : inputs) {
            uint32_t want = 0;
            for (int i = 0; i < 32; ++i) {
                const int n = g_change_di_index[code][i];
                // The range check must come before the shift, because an entry of 0 would shift by
                // -1. Example: on code 11 the entry at i = 26 is 17, so raw 0x00010000 has bit 16
                // set and gives logical bit 26.
                if (n >= 1 && n <= 32 && (raw >> (n - 1) & 1u)) want |= 1u << i;
            }
            EXPECT_EQ(change_di_ch(raw), want) << "code " << code << " raw " << std::hex << raw;
        }
    }
    g_brd_type_kz = 0;
    // Both kinds of row must occur in the table, otherwise the loop above would have compared only
    // one of the two ways through change_di_ch.
    EXPECT_GT(identity, 0);
    EXPECT_GT(other, 0);
}

TEST(BrdChanTables, ChangeDiChReordersRawBits)
{
    struct Case { int code; uint32_t raw; uint32_t logical; };
    const Case cases[] = {
        {10, 0x00000001, 1u << 9},          // raw input 1 feeds logical bit 9
        {10, 0x00000002, 1u << 0},
        {10, 0x00010000, 1u << 16},         // raw 17 stays in place from bit 16 on
        {0, 0xDEADBEEF, 0xDEADBEEF},
        {3, 0xFFFFFFFF, 0x0007FFFF},        // only 19 inputs wired
        {11, 0x80000000, 0},                // raw 32 feeds nothing
        {11, 0x00010000, 1u << 26},         // raw 17 -> bit 26
        {25, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        g_brd_type_kz = c.code;
        EXPECT_EQ(change_di_ch(c.raw), c.logical) << "code " << c.code << " raw " << std::hex << c.raw;
    }
    // These tests have no fixture to restore the board type, so it is put back by hand for the
    // tests that follow.
    g_brd_type_kz = 0;
}

TEST_F(BrdChan, InvalidControlBoardTypeIsRefused)
{
    // The code is the type minus 13, so 12 gives -1 and 39 gives 26, the nearest values on either
    // side of the codes 0 to 25.
    for (int type : {12, 39}) {
        load(cfgw::demo_terminal(kRsc), static_cast<uint8_t>(type));
        g_ac_slot_begin = 0;
        // A nonzero value is planted so that the 0 expected below proves the refusal resets the
        // code, not that it was never set.
        g_brd_type_kz = 5;
        EXPECT_EQ(later(), -1) << type;
        EXPECT_NE(out.find("控制板类型错误(g_brd_type_kz=" + std::to_string(type - 13) + ").\r\n"), std::string::npos)
            << out;
        EXPECT_EQ(g_brd_type_kz, 0);
        EXPECT_EQ(g_ac_slot_begin, 0);
        // Each round loads a configuration of its own, so the previous one is released first.
        // TearDown does the same after the last round.
        equ_exit();
    }
}

TEST_F(BrdChan, DemoTerminalOnBoardType14)
{
    load(cfgw::demo_terminal(kRsc), 14);   // code 1
    ASSERT_EQ(later(), 0) << out;
    EXPECT_EQ(g_brd_type_kz, 1);
    EXPECT_EQ(g_ac_slot_begin, 1);
    // AC indexes 0..14 have a type, 15 is a spare row.
    uint8_t want_cfg[16] = {};
    // The expected flags are set through the wiring table, because g_equ_adc_config is indexed by
    // converter input and not by AC index.
    for (int idx = 0; idx < 15; ++idx) want_cfg[g_ac_index[1][idx]] = 1;
    for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(g_equ_adc_config[ch], want_cfg[ch]) << ch;
    EXPECT_EQ(g_equ_adc_config[10], 0) << "index 15 -> ADC 10 is the spare";
    ASSERT_EQ(g_equ_adc_inv_num, 1);
    // The list of reversed inputs also holds converter inputs, which is what the sampling pass
    // needs to negate the right ring.
    EXPECT_EQ(g_equ_adc_inv[0], g_ac_index[1][11]) << "switch 2's I0 on index 11";
    // ADC 1 is index 0 (station Ua, type 1 -> g_ui 0); ADC 7 is index 3 (Uab1, type 4 -> 3).
    EXPECT_EQ(g_ui_freq[0], 0);
    EXPECT_EQ(g_ui_freq[1], 3);
    // Outputs: pulse 100 ms on logical 0..5, hold on logical 8.
    EXPECT_EQ(g_do_st[8].us_keep, 100000u) << "logical 0 -> relay 8";
    // g_do_st is indexed by relay channel, while equ_get_do_channel below takes the logical
    // output. Logical 1 therefore shows up in entry 0.
    EXPECT_EQ(g_do_st[0].us_keep, 100000u) << "logical 1 -> relay 0";
    EXPECT_EQ(g_do_st[7].us_keep, 0u) << "logical 8 holds";
    EXPECT_EQ(g_do_st[5].us_keep, 100000u) << "logical 4 -> relay 5";
    EXPECT_EQ(g_do_st[4].us_keep, 0u) << "relay 4 is logical 7, not configured";
    EXPECT_EQ(equ_get_do_channel(4), 5);
    // Output 9 has no relay on this board and 10 lies past the end of the row. Both give -1.
    EXPECT_EQ(equ_get_do_channel(9), -1);
    EXPECT_EQ(equ_get_do_channel(10), -1);
    // Inputs: 20 ms -> 128, 10000 ms -> 63994, 50 ms (the battery input, 7).
    EXPECT_EQ(g_di_st[1][0].tm_filter, 128u);
    EXPECT_EQ(g_di_st[1][0].owner, 1);
    EXPECT_EQ(g_di_st[1][1].type, 2);
    EXPECT_EQ(g_di_st[1][6].tm_filter, 63994u);
    EXPECT_EQ(g_di_st[1][7].tm_filter, 320u);
    EXPECT_EQ(g_di_st[1][8].tm_filter, 0u);
    // The running parameter replaces every configured filter time.
    equ_config_di_yd(20);
    // Input 6 drops from 63994 to 128 and input 7 from 320 to 128, so the parameter overrides
    // longer and shorter settings alike.
    EXPECT_EQ(g_di_st[1][6].tm_filter, 128u);
    EXPECT_EQ(g_di_st[1][7].tm_filter, 128u);
    EXPECT_EQ(g_di_st[1][8].tm_filter, 0u) << "unconfigured input untouched";
    EXPECT_EQ(equ_config_do_yd(), 0);

    EXPECT_EQ(equ_get_ac_channel(1, 0), 1);
    EXPECT_EQ(equ_get_ac_channel(0, 0), -1);
    EXPECT_EQ(equ_get_ac_channel(2, 0), -1);
    // A slot without the AC inputs gives -1, an index beyond 15 gives -2.
    EXPECT_EQ(equ_get_ac_channel(1, 16), -2);
    EXPECT_EQ(equ_ac_channel_is_ok(15), 1);
    EXPECT_EQ(equ_ac_channel_is_ok(16), 0);
    EXPECT_EQ(equ_ac_channel_is_ok(-1), 0);
    EXPECT_EQ(equ_ac_index_to_slot(0), 1);
    EXPECT_EQ(equ_ac_index_to_slot(1), 0);
    EXPECT_EQ(equ_get_ac_slot(2, 4), 1);
    EXPECT_EQ(equ_get_ac_slot(5, 1), -1);
}

TEST_F(BrdChan, BoardType15MapsIndex4ToAdc0AndNoFrequencyChannel)
{
    cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    t.ac = {{1, 4, 2, 1, 0, 5, "I1a"}};   // only a switch current
    // Type 15 is code 2, whose AC row has 0 at index 4. Converter input 0 is a valid result here,
    // so only negative values mean failure.
    load(t, 15);
    ASSERT_EQ(later(), 0);
    EXPECT_EQ(equ_get_ac_channel(1, 4), 0);
    EXPECT_EQ(g_equ_adc_config[0], 1);
    // With no voltage row configured, both frequency entries must hold the explicit none value, as
    // 0 would name converter input 0.
    EXPECT_EQ(g_ui_freq[0], UI_FREQ_NONE);
    EXPECT_EQ(g_ui_freq[1], UI_FREQ_NONE);
}

TEST_F(BrdChan, FilterTimesOfTheFirmware)
{
    struct Case { uint32_t ms; uint32_t counts; };
    // At 6400 samples a second, 20 ms is exactly 128 counts and 1 ms is 6.4, cut to 6. Long times
    // fall slightly short of that rate: 10000 ms gives 63994 and not 64000, 60000 ms gives 383962
    // and not 384000. A plain multiplication by 6.4 would fail these rows.
    const Case cases[] = {{0, 0}, {1, 6}, {20, 128}, {9999, 63993}, {10000, 63994}, {60000, 383962}};
    cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    t.di.clear();
    for (size_t i = 0; i < std::size(cases); ++i) t.di.push_back({0, static_cast<uint8_t>(i), 1, 0, cases[i].ms, 0, "x"});
    // This row and the next lie outside the accepted slots and indexes. They must neither make
    // equ_init_later fail nor disturb the filter times checked below.
    t.di.push_back({3, 0, 1, 0, 20, 0, "slot 3 ignored"});
    t.di.push_back({0, 32, 1, 0, 20, 0, "index 32 ignored"});
    load(t, 14);
    ASSERT_EQ(later(), 0);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g_di_st[0][i].tm_filter, cases[i].counts) << cases[i].ms;
}

TEST_F(BrdChan, BoardStatusMessage)
{
    cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    t.brd_type[2] = 40;   // a CAN I/O board in slot 2 (the demo has its panel there)
    load(t, 14);
    uint8_t f[16] = {};
    // Byte 2 selects the slot, byte 3 must be 8, and byte 8 must equal the type configured for
    // that slot. The CRC and the version follow with the low byte first.
    f[2] = 2; f[3] = 8; f[8] = 40;
    f[9] = 0xA5;                 // status 5, errcode 0xA
    f[10] = 0x34; f[11] = 0x12;  // crc
    f[12] = 0x78; f[13] = 0x56; f[14] = 0x34; f[15] = 0x12;
    EXPECT_EQ(equ_board_info_update(1, f), 0);
    EXPECT_EQ(g_board_info[2].status, 5);
    EXPECT_EQ(g_board_info[2].errcode, 0xA);
    EXPECT_EQ(g_board_info[2].crc, 0x1234);
    EXPECT_EQ(g_board_info[2].version, 0x12345678u);
    // The bus number comes from the first argument, not from the frame.
    EXPECT_EQ(g_board_info[2].can_bus, 1);
    EXPECT_EQ(g_board_info[2].is_check, 1);
    struct Case { int byte; uint8_t v; int ret; };
    for (const Case& c : {Case{2, 3, -1}, Case{3, 7, -2}, Case{8, 41, -3}}) {
        uint8_t g[16];
        // Every case starts from a fresh copy of the good frame, so the return code belongs to the
        // one byte changed.
        std::memcpy(g, f, 16);
        g[c.byte] = c.v;
        EXPECT_EQ(equ_board_info_update(0, g), c.ret) << c.byte;
    }
    // A null frame shares the code -1 with a wrong byte 2, so the caller cannot tell the two
    // apart.
    EXPECT_EQ(equ_board_info_update(0, nullptr), -1);
}

}  // namespace
