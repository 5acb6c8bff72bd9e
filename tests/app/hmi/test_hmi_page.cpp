// The panel's pages on the real menu table: the measurement rows in both
// value modes, the input and board pages, the byte-count texts and status
// units of the image, the kernel-log page, the error and modem pages, the
// engine's idle return, event pop-up and redraw request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_main.h"
#include "adc.h"
#include "dido.h"
#include "equ.h"
#include "fa_goose.h"
#include "hmi_fmt.h"
#include "hmi_mmi_priv.h"
#include "hmi_page_live_priv.h"
#include "hmi_page_priv.h"
#include "hmi_evt.h"
#include "hmi_set.h"
#include "hmi_test.h"
#include "iec101.h"
#include "lcd_comm_priv.h"
#include "protect_rec.h"
#include "rt_err.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "s_stat.h"
#include "plat_clock.h"
#include "set_file.h"
#include "soe_save.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "test_root.h"

namespace {

// One text taken from the output ring: where it goes, the top two bits of its attribute, and the
// characters.
struct Queued {
    int x, y, attrib;
    std::string text;
};
// Takes the waiting entries out by moving tail up to head in the 128-place ring. Tests use it for
// the result or, ignoring the result, to throw away what earlier steps drew, so that the next call
// returns just the new output.
std::vector<Queued> drain()
{
    std::vector<Queued> out;
    CONTINUE_DATA_BUF_DEF& q = g_tLcdComm.tContinue;
    while (q.tail != q.head) {
        const CONTINUE_DATA_DEF& r = q.tBuf[q.tail];
        // The attribute byte is shared: the low six bits are the text length, the top two are kept
        // as attrib. 0x4A would be ten characters with the bits 0x40. The length is passed on, so
        // dat needs no ending zero.
        out.push_back({r.x, r.y, r.attrib & 0xC0, std::string(reinterpret_cast<const char*>(r.dat), r.attrib & 0x3F)});
        q.tail = static_cast<uint8_t>((q.tail + 1) % 128);
    }
    return out;
}

std::string row_text(int e)
{
    DATA_FIELD_DEF f{};
    mmd_GetFtuMeaValue(e, &f);
    return f.FmtStr;
}
// A unit without a name counts as empty; building a std::string from null is not allowed.
std::string unit_of(int u) { return g_unit[u].name ? g_unit[u].name : ""; }
std::string pad20(std::string s)
{
    if (s.size() < 20) s.append(20 - s.size(), ' ');
    return s;
}

// GBK pairs never split: every top-bit byte starts a pair that is whole.
bool pairs_whole(const std::string& s)
{
    size_t j = 0;
    while (j < s.size()) j += static_cast<uint8_t>(s[j]) >= 0x80 ? 2 : 1;
    return j == s.size();
}

// Gives each test its own settings and input configuration. The pages read them through global
// pointers, so SetUp aims pRunSet at the member set, tests that need inputs aim g_equ_config and
// g_equ_config_di at cfg and di, and TearDown puts the old pointers back before these members are
// gone.
class Pages : public ::testing::Test {
protected:
    TSET set{};
    TSET* saved_set = nullptr;
    const equ_config* saved_cfg = nullptr;
    const struct equ_config_di* saved_di = nullptr;
    equ_config cfg{};
    struct equ_config_di di[4]{};
    void SetUp() override
    {
        mmi_use_table(nullptr, 0);
        saved_set = pRunSet.load();
        pRunSet.store(&set);
        saved_cfg = g_equ_config;
        saved_di = g_equ_config_di;
        tMenuMea = {};
        std::memset(lMeaVal, 0, sizeof lMeaVal);
        std::memset(lMeaCal, 0, sizeof lMeaCal);
        // 0xFFFFFFF is the mark for no angle and prints as dashes; zero would be a real angle.
        for (long& a : lMeaAng) a = 0xFFFFFFF;
    }
    void TearDown() override
    {
        pRunSet.store(saved_set);
        g_equ_config = saved_cfg;
        g_equ_config_di = saved_di;
        // Inputs, board sizes, the switch state and the output ring are global, so leftovers would
        // show up in the next test.
        for (auto& d : g_di) d.value[0].store(0), d.value[1].store(0);
        for (auto& b : g_board_info) b.di_num = 0;
        g_tRelay[0].run_stu = {};
        g_run_stu.bhall = 0;
        g_tLcdComm.tContinue.head = g_tLcdComm.tContinue.tail = 0;
    }
};

// ---- measurements ----

TEST_F(Pages, DefaultOrderListsTwentySwitchAndTwentyThreePublicEntries)
{
    EXPECT_EQ(mmd_GetFtuMea(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 43);
    EXPECT_EQ(g_tDataMenu1.sScreenNum, static_cast<int16_t>(mmi_GetScreenNum(21, 1)));
    // Page count rounded up: with 9 lines a page it would be (43 + 8) / 9 = 5.
    EXPECT_EQ(m_ScreenNum, (43 + g_tDataMenu1.sScreenNum - 1) / g_tDataMenu1.sScreenNum);
    // Entry 19 is the last switch entry (a count), 20 the first public one, 42 the 23rd.
    EXPECT_NE(row_text(19).find(g_sw_ac_desc[19].name), std::string::npos);
    EXPECT_NE(row_text(20).find("UA1"), std::string::npos);
    EXPECT_NE(row_text(42).find(g_pub_ac_desc[22].name), std::string::npos);
    // A configured order maps the rows.
    tMenuMea.num = 2;
    // Indexes run over the joined list of 20 switch and 23 public entries, so 21 is the second
    // public one, UB1.
    tMenuMea.index[0] = 21;
    tMenuMea.index[1] = 0;
    mmd_GetFtuMea(0, 0);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 2);
    EXPECT_NE(row_text(0).find("UB1"), std::string::npos);
    EXPECT_NE(row_text(1).find("BIA"), std::string::npos);
}

TEST_F(Pages, SecondaryRowsShowValueMarkUnitAndAngle)
{
    // Zero selects the secondary values, shown unscaled. Values are fixed point with 16 fraction
    // bits: 98304 / 65536 = 1.5.
    set.bTT_ShowOne = 0;
    lMeaVal[0] = 98304;          // 1.5 A, no angle
    lMeaVal[1] = 60001L << 16;   // beyond the range: dashes
    // A nonzero lMeaCal puts the star in the row's first column.
    lMeaCal[1] = 1;
    lMeaVal[2] = 65536;
    lMeaAng[2] = -(30L << 16) - 32768;   // -30.5 degrees: rounded away from zero
    lMeaVal[8] = 5 << 16;        // P, no angle column
    lMeaVal[19] = 7;             // pulse count: the raw value
    struct C { int e; std::string want; };
    const C cases[] = {
        {0, pad20(" BIA =1.500 " + unit_of(4) + " ---  ")},
        {1, pad20("*BIB =----- " + unit_of(4) + " ---  ")},
        {2, pad20(" BIC =1.000 " + unit_of(4) + " -31\xA1\xE3")},
        {8, pad20(" P=5.000 " + unit_of(6))},
        {19, pad20(std::string(" ") + g_sw_ac_desc[19].name + "=7 " + unit_of(9))},
    };
    for (const C& c : cases) EXPECT_EQ(row_text(c.e), c.want.substr(0, 20)) << c.e;
    char a[12];
    mmd_angle_to_str(0xFFFFFFF, a);
    EXPECT_STREQ(a, " ---  ");
    mmd_angle_to_str(45L << 16 | 0x8000, a);   // 45.5 -> 46
    EXPECT_STREQ(a, "  46\xA1\xE3");
}

TEST_F(Pages, PrimaryRowsAreScaledByTheTransformerRatios)
{
    // One selects primary values: current times ct_one / ct_two = 120, zero-sequence current times
    // 100 / 1, voltage times pt_rate over the divisor of its own group.
    set.bTT_ShowOne = 1;
    set.ct_one = 600;
    set.ct_two = 5;
    set.ct0_one = 100;
    set.ct0_two = 1;
    set.pt_rate = 10;
    set.pt1_two = 100;
    set.pt2_two = 200;
    set.pt_3U0 = 50;
    lMeaVal[0] = 98304;          // BIA 1.5 A * 120
    lMeaVal[3] = 65536;          // I0 1 A * 100 (zero-sequence ratio)
    // Power uses both ratios: 120 * 10 / 100 = 12, so 10 gives 120 and 1 gives 12.
    lMeaVal[8] = 10 << 16;       // P 10 * 120 * 0.1
    lMeaVal[12] = 1 << 16;       // Q 1 * 12
    lMeaVal[19] = 9;             // counts stay raw
    lMeaVal[20] = 100 << 16;     // UA1 100 V * 10 / 100
    // Public entries start at index 20. UA2 has its own divisor, 100 * 10 / 200 = 5, and U01 uses
    // pt_3U0, 100 * 10 / 50 = 20.
    lMeaVal[20 + 8] = 100 << 16; // UA2 by pt2_two
    lMeaVal[20 + 6] = 100 << 16; // U01 by pt_3U0
    lMeaVal[20 + 22] = 25 << 16; // temperature: not scaled
    struct C { int e; std::string want; };
    const C cases[] = {
        {0, " BIA =180.00 A ---  "},
        {3, " I0  =100.00 A ---  "},
        {8, pad20(" P=120.000 KW")},
        {12, pad20(" Q=12.000  KVar")},
        {19, pad20(std::string(" ") + g_sw_ac_desc[19].name + "=9 " + unit_of(9))},
        {20, pad20(" UA1 =10.000KV ---  ")},
        {28, pad20(" UA2 =5.000 KV ---  ")},
        {26, pad20(" U01 =20.000KV ---  ")},
        {42, pad20(std::string(" ") + g_pub_ac_desc[22].name + "=25.000" + unit_of(21))},
    };
    for (const C& c : cases) EXPECT_EQ(row_text(c.e), c.want.substr(0, 20)) << c.e;
    // A zero divisor leaves the value as it is.
    set.pt1_two = 0;
    EXPECT_EQ(row_text(20), pad20(" UA1 =100.00KV ---  ").substr(0, 20));
    set.ct_two = 0;
    EXPECT_EQ(row_text(0), " BIA =1.500  A ---  ");
}

// ---- inputs ----

TEST_F(Pages, InputRowsShowStrapsAsTheyAct)
{
    // The configuration holds three inputs; each di entry begins with slot, input number, code and
    // switch, where switch 0 means public.
    cfg.di_num = 3;
    g_equ_config = &cfg;
    // Slot 0: input 0 the reclose strap of switch 1 (code 16), input 1 "停用FA及保护" (14), input 2 public.
    di[0] = {0, 0, 16, 1, 0, 0, {}, {}};
    std::snprintf(reinterpret_cast<char*>(di[0].name), 20, "%s", "YX重合闸投入");
    di[1] = {0, 1, 14, 1, 0, 0, {}, {}};
    std::snprintf(reinterpret_cast<char*>(di[1].name), 20, "%s", "停用FA");
    di[2] = {0, 2, 1, 0, 0, 0, {}, {}};
    std::snprintf(reinterpret_cast<char*>(di[2].name), 20, "%s", "门开关");
    g_equ_config_di = di;
    // The index tables belong to global switch objects that the fixture does not restore, so they
    // are copied here and put back at the end.
    std::vector<uint16_t> keep_sw(g_sw[0].di_cfg_index, g_sw[0].di_cfg_index + SW_DI_NUM);
    std::vector<uint16_t> keep_pub(g_sw_pub.di_cfg_index, g_sw_pub.di_cfg_index + PUB_DI_NUM);
    // 0xFFFF marks a place without an input. With both tables empty the page must not open: it
    // returns 5 and leaves a message.
    std::fill(g_sw[0].di_cfg_index, g_sw[0].di_cfg_index + SW_DI_NUM, 0xFFFF);
    std::fill(g_sw_pub.di_cfg_index, g_sw_pub.di_cfg_index + PUB_DI_NUM, 0xFFFF);
    EXPECT_EQ(mmd_GetFtuYX(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "无遥信配置");
    // A code sits one place below its number: code 16 at index 15, code 14 at 13. The value stored
    // is the index into di.
    g_sw[0].di_cfg_index[15] = 0;
    g_sw[0].di_cfg_index[13] = 1;
    g_sw_pub.di_cfg_index[0] = 2;
    ASSERT_EQ(mmd_GetFtuYX(0, 0), 2);
    EXPECT_EQ(m_list.num, 3);
    EXPECT_EQ(m_list.ftuswnum, 2);
    g_di[0].value[0].store(0x7);   // all three on
    // The reclose row is to read 1 with its input on, the setting bTT_CHZ_YB at 1 and chzyb set;
    // bsch then forces it to 0 although the input has not changed.
    set.bTT_CHZ_YB = 1;
    g_tRelay[0].run_stu.chzyb = 1;
    auto text = [](int r) {
        DATA_FIELD_DEF f{};
        mmd_GetFtuYxValue(r, &f);
        return std::string(f.FmtStr);
    };
    // Slot order: switch slot 13 (code 14) before slot 15 (code 16), then the public input.
    const std::string n14 = equ_di_name(0, 1), n16 = equ_di_name(0, 0);
    // The name takes 16 columns, then a space, then the value, which is why the later checks look
    // at column 17 alone.
    EXPECT_EQ(text(1), pad20(n16 + std::string(16 - n16.size(), ' ') + " 1"));
    g_tRelay[0].run_stu.bsch = 1;   // reclosing blocked: the strap reads 0
    EXPECT_EQ(text(1), pad20(n16 + std::string(16 - n16.size(), ' ') + " 0"));
    // Without the function master strap "停用FA及保护" reads 1 whatever its input.
    g_di[0].value[0].store(0x5);
    EXPECT_EQ(text(0).substr(17, 1), "1");
    EXPECT_EQ(text(2).substr(17, 1), "1");   // the public input shows its raw state
    g_di[0].value[0].store(0x1);
    EXPECT_EQ(text(2).substr(17, 1), "0");
    std::copy(keep_sw.begin(), keep_sw.end(), g_sw[0].di_cfg_index);
    std::copy(keep_pub.begin(), keep_pub.end(), g_sw_pub.di_cfg_index);
}

TEST_F(Pages, BoardPageShowsTenMarksARowAndChangesBoards)
{
    for (auto& b : g_board_info) b.di_num = 0;
    EXPECT_EQ(mmd_GetBoardYX(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "无遥信板卡配置");
    g_board_info[0].di_num = 12;
    ASSERT_EQ(mmd_GetBoardYX(0, 0), 2);
    EXPECT_EQ(g_sw_index, 0);
    g_di[0].value[0].store(0x801);   // inputs 1 and 12 on
    DATA_FIELD_DEF f{};
    mmd_GetBoardYXValue(0, &f);
    // Ten marks of two bytes fill the 20 columns. Inputs 11 and 12 go to the second row, which is
    // padded with 16 spaces; a row past the last input is blank.
    EXPECT_EQ(std::string(f.FmtStr), "●○○○○○○○○○");
    mmd_GetBoardYXValue(1, &f);
    EXPECT_EQ(std::string(f.FmtStr), "○●                ");
    mmd_GetBoardYXValue(2, &f);
    EXPECT_EQ(std::string(f.FmtStr), std::string(20, ' '));
    // One board: the change keys are ignored.
    EXPECT_EQ(mmd_ChangeYxBoard(6), 0);
    EXPECT_EQ(g_sw_index, 0);
    // Two boards: Right, + and Down next, Left, - and Up previous, with wrap; Esc leaves.
    g_board_info[2].di_num = 8;
    mmd_GetBoardYX(0, 0);
    EXPECT_EQ(mmd_ChangeYxBoard(6), 0);
    // Board 1 has no inputs, so the step goes from 0 to 2; with two boards the next step wraps to
    // 0.
    EXPECT_EQ(g_sw_index, 2);
    mmd_ChangeYxBoard(7);
    EXPECT_EQ(g_sw_index, 0);
    mmd_ChangeYxBoard(3);
    EXPECT_EQ(g_sw_index, 2);
    // 0 means the page has used the key, 1 hands it to the engine, which handles Esc.
    EXPECT_EQ(mmd_ChangeYxBoard(2), 1);
}

// ---- the image ----

TEST_F(Pages, ByteCountTexts)
{
    struct C { uint32_t bytes; const char* want; };
    // Small counts are shown as six digits; larger ones are divided by 1024 or 1024 * 1024: 10100
    // / 1024 = 9.8633 and 2000000 / 1048576 = 1.9073. The number of decimals varies so that each
    // text here is seven characters long.
    const C cases[] = {
        {500, "000500B"},      {9999, "009999B"},     {10100, "9.8633K"},   {12000, "11.719K"},
        {150000, "146.48K"},   {2000000, "1.9073M"},  {20000000, "19.073M"}, {200000000, "190.73M"},
        {4000000000u, "3814.7M"},
    };
    for (const C& c : cases) {
        char out[24];
        mmd_bytes_text(c.bytes, out);
        EXPECT_STREQ(out, c.want) << c.bytes;
    }
}

TEST_F(Pages, StatusUnitsRedrawOnlyOnChangeAndValueUnitsEveryPass)
{
    std::vector<uint8_t> file(64, 0);
    // A bitmap starts with its width and, two bytes on, its height. Three of them are placed at
    // 16, 32 and 48, the offsets the units refer to.
    for (int at : {16, 32, 48}) file[at] = 8, file[at + 2] = 1;   // three 8 x 1 bitmaps
    MAIN_IMAGE_DEF saved = tImage;
    tImage = {};
    tImage.pBuf = file.data();
    tImage.size = static_cast<uint32_t>(file.size());
    tImage.sYxNum = 2;
    // The third number packs the source of a unit into two bytes, the low one being the input
    // here. A high byte of 255 stands for values kept inside the program, such as the charge
    // indicator and, in the value unit below, a counter.
    tImage.tYxUnits[0] = {8, 40, static_cast<uint16_t>(32 << 8 | 3), 0, 0, 16, 32, 48};   // slot 0, input 3
    tImage.tYxUnits[1] = {16, 40, static_cast<uint16_t>(255 << 8 | 1), 0, 0, 16, 32, 0};  // charge indicator
    tImage.sYcNum = 1;
    tImage.tYcUnits[0] = {80, 100, static_cast<uint16_t>(255 << 8 | 0x10), {}};
    // Bitmaps waiting in the 64-place ring; adding 64 keeps the difference positive after head has
    // wrapped, as head 2 and tail 62 give 4.
    auto dots = [] { return (tDot.head + 64 - tDot.tail) % 64; };
    tDot.head = tDot.tail = 0;
    // Argument 1 is the set-up pass, which draws the units whatever their state; 0 is a normal
    // pass.
    mmd_freshmainunit(1);
    EXPECT_EQ(dots(), 2);   // both drawn at set-up
    tDot.head = tDot.tail = 0;
    drain();
    mmd_freshmainunit(0);
    EXPECT_EQ(dots(), 0);   // nothing changed
    const auto q = drain();
    ASSERT_EQ(q.size(), 1u);   // the value unit is printed every pass, second highlight, column x/8
    EXPECT_EQ(q[0].x, 10);
    EXPECT_EQ(q[0].y, 100);
    char want[24];
    mmd_bytes_text(s_stat_get(1, 0), want);
    EXPECT_EQ(q[0].text, want);
    g_di[0].value[0].store(1u << 3);   // the input closes: one redraw
    mmd_freshmainunit(0);
    EXPECT_EQ(dots(), 1);
    EXPECT_EQ(tImage.tYxUnits[0].yx_value, 2);
    // The dot ring's tail is not moved in between, so the count is a running one: still 1 means
    // that the second pass, with the input unchanged, added nothing.
    mmd_freshmainunit(0);
    EXPECT_EQ(dots(), 1);
    g_run_stu.cd = 1;   // the reclose charge lights the indicator
    mmd_freshmainunit(0);
    EXPECT_EQ(tImage.tYxUnits[1].yx_value, 2);
    g_run_stu.cd = 0;
    // pBuf points into the local vector, so the old image is put back before file is destroyed.
    tImage = saved;
    tDot.head = tDot.tail = 0;
}

TEST_F(Pages, ImageKeysLockAndUnlock)
{
    g_tLcdComm.bLock = 0;
    // Key 1 turns the lock on and off by turns, with the icon following it. Key 2 takes the lock
    // off and is used up by the page, as the 0 shows.
    mmd_mainimageKey(1);
    EXPECT_EQ(g_tLcdComm.bLock, 1);
    EXPECT_EQ(m_LockIcon[0], '\x01');
    mmd_mainimageKey(1);
    EXPECT_EQ(g_tLcdComm.bLock, 0);
    EXPECT_EQ(m_LockIcon[0], ' ');
    mmd_mainimageKey(1);
    EXPECT_EQ(mmd_mainimageKey(2), 0);
    EXPECT_EQ(g_tLcdComm.bLock, 0);
    EXPECT_STREQ(m_LockIcon, " ");
}

// ---- kernel log ----

class Kmsg : public Pages {
protected:
    TestRoot root;   // the kernel log of a private root
    void write(const std::string& s) { ASSERT_TRUE(test_write_file(root.path(KMSG_FILE), s)); }
};

TEST_F(Kmsg, FailuresGiveTheirMessageAndHoldNothing)
{
    // Three stages, each with 5 and its own message: no file, an empty file, text without the
    // marker. A failure must also give the buffer back, since no page opens that could free it
    // later.
    EXPECT_EQ(mmd_GetGooseInf(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "无法打开kmsg文件");
    write("");
    EXPECT_EQ(mmd_GetGooseInf(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "kmsg文件长度=0");
    write("boot\nnet up\n");
    EXPECT_EQ(mmd_GetGooseInf(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "未找到 goose信息");
    EXPECT_FALSE(mmd_goose_buffer_held());
}

TEST_F(Kmsg, RowsAfterTheMarkerNeverSplitAPairAndEveryWayOutFrees)
{
    // The page starts after goose_init..., so boot is dropped and the first row is the rest of the
    // marker's line, ok.
    write("boot\n[1.0] goose_init...ok\n\tappid 0x1001\n"
          "一二三四五六七八九十\nabcdefghijklmnopqrstuvwxyz\nlast\n");
    ASSERT_EQ(mmd_GetGooseInf(0, 0), 2);
    EXPECT_TRUE(mmd_goose_buffer_held());
    // A row holds at most 19 bytes, and a longer line goes on in the next row: 26 letters become
    // 19 and 7.
    std::vector<std::string> rows;
    for (int r = 0; r < 9; ++r) rows.push_back(g_tDataMenu1.tDataFields[r].FmtStr);
    EXPECT_EQ(rows[0], "ok");
    EXPECT_EQ(rows[1], "appid 0x1001");           // the tab is skipped
    EXPECT_EQ(rows[2], "一二三四五六七八九");     // 18 bytes: the tenth pair would pass 19
    EXPECT_EQ(rows[3], "十");
    EXPECT_EQ(rows[4], "abcdefghijklmnopqrs");    // 19 bytes
    EXPECT_EQ(rows[5], "tuvwxyz");
    EXPECT_EQ(rows[6], "last");
    for (const auto& r : rows) EXPECT_TRUE(pairs_whole(r)) << r;
    // Esc frees and leads back (jump target 1).
    EXPECT_EQ(mmd_gooseKey(2), 3);
    EXPECT_FALSE(mmd_goose_buffer_held());
    // Leaving another way (the idle return to the main menu) frees too.
    ASSERT_EQ(mmd_GetGooseInf(0, 0), 2);
    // Opening form 12 itself must keep the buffer; the change to another form releases it.
    mmi_FormsInit(12, 1);
    EXPECT_TRUE(mmd_goose_buffer_held());
    mmi_FormsInit(0, 1);
    EXPECT_FALSE(mmd_goose_buffer_held());
}

// ---- errors and the modem report ----

TEST_F(Pages, ErrorPageListsTheRaisedErrors)
{
    // Error flags are global, so other tests may have left some raised. They are cleared first,
    // and the two set here are cleared at the end.
    for (uint32_t id = 0; id < RT_ERR_NUM; ++id) rt_err_clr(id, 0);
    EXPECT_EQ(mmd_GetConfigInf(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "无故障信息!");
    rt_err_set(ERR_RTC, 0);
    rt_err_set(ERR_EQU_CFG, 0);
    ASSERT_EQ(mmd_GetConfigInf(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 2);
    // Panel type 160 has room for a number: three characters of prefix and 17 of text. The other
    // type shows 16 columns of text without one.
    g_tScreen.lcd_type = 160;
    DATA_FIELD_DEF f{};
    mmd_GetConfigInfValue(0, &f);
    char n[24];
    mmd_fit_text(n, g_err_txt[ERR_RTC].txt, 17, true);
    EXPECT_EQ(std::string(f.FmtStr), std::string("01.") + n);
    EXPECT_TRUE(pairs_whole(f.FmtStr));
    // Two errors are listed, so row 2 is past the end and gives the fallback text with its own
    // index.
    mmd_GetConfigInfValue(2, &f);
    EXPECT_STREQ(f.FmtStr, "无错误信息,代码:2");
    g_tScreen.lcd_type = 0;
    mmd_GetConfigInfValue(1, &f);
    mmd_fit_text(n, g_err_txt[ERR_EQU_CFG].txt, 16, true);
    EXPECT_STREQ(f.FmtStr, n);
    rt_err_clr(ERR_RTC, 0);
    rt_err_clr(ERR_EQU_CFG, 0);
}

TEST_F(Pages, ModemReportLines)
{
    ASSERT_EQ(mmd_GetGprsInf(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 3);
    tGprsInf = {};
    EXPECT_EQ(mmd_AuotGprsInf(), 0);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 3);
    uint8_t* d = tGprsInf.data;
    // Numbers of more than one byte come high byte first: 0x01, 0x02 is 258 ms, then 0, 1, 0, 0 is
    // 65536 and 0, 0, 0x10, 0 is 4096. The address has one byte for each part.
    d[0] = 1; d[1] = 0; d[2] = 1; d[9] = 7; d[10] = 2;
    d[19] = 10; d[20] = 1; d[21] = 2; d[22] = 3;
    d[23] = 0x01; d[24] = 0x02;
    d[31] = 0; d[32] = 1; d[33] = 0; d[34] = 0;
    d[35] = 0; d[36] = 0; d[37] = 0x10; d[38] = 0;
    tGprsInf.bInf = 1;
    mmd_AuotGprsInf();
    // Reading the report clears bInf, so a report is used once: the direct call below gets 0 until
    // the flag is set again, then 9 lines.
    EXPECT_EQ(tGprsInf.bInf, 0);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 9);
    const char* const want[9] = {"模块状态 :正常", "SIM卡状态:异常", "PPP拨号  :正常", "信号强度 : 7",
                                 "IP:10.1.2.3", "频段:1800MHz(其他)", "ICMP延时:258 ms", "上传字节数:65536",
                                 "下载字节数:4096"};
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(strGprsInf[i], want[i]) << i;
    EXPECT_EQ(gprs_get_info(), 0);   // no new report
    tGprsInf.bInf = 1;
    EXPECT_EQ(gprs_get_info(), 9);
}

// ---- the engine on the real table ----

int g_pop = 0;
int pop_once(void) { return g_pop ? (g_pop = 0, 1) : 0; }

// Runs the engine on the real table with the test's own settings. The tick count is set to 1000
// before mmi_ScreenInit, because the idle times in the tests are reckoned from there. saved_para
// is copied when the object is built, before a test body can change tRunPara.
class Engine : public Pages {
protected:
    RUN_PARA saved_para = tRunPara;
    void SetUp() override
    {
        Pages::SetUp();
        std::memset(&g_tLcdComm.tKey, 0, sizeof g_tLcdComm.tKey);
        g_tScreen = {};
        dTCounter.store(1000);
        mmi_ScreenInit();
    }
    void TearDown() override
    {
        tRunPara = saved_para;
        mmi_auto_soe = CheckAutoSOE;
        Pages::TearDown();
    }
    void key(uint8_t k)
    {
        LCD_KEY_DEF& q = g_tLcdComm.tKey;
        q.keybuf[q.head] = k;
        q.head = static_cast<uint8_t>((q.head + 1) % 8);
    }
};

TEST_F(Engine, IdleReturnsToTheMainMenuAndSwitchesTheLightOff)
{
    tRunPara.dMainTime = 1600;
    tRunPara.dLightTime = 800;
    mmi_FormsInit(30, 1);
    g_tLcdComm.bLock = 1;
    // Each limit must be passed, not just reached: 800 ticks do nothing, 801 switch the light off,
    // and 1601 lead back to the main menu.
    dTCounter.store(1000 + 800);
    mmi_Menu_Task();
    EXPECT_EQ(g_tLcdComm.tLight.flag, 0);   // not yet more than the light time
    dTCounter.store(1000 + 801);
    mmi_Menu_Task();
    EXPECT_EQ(g_tLcdComm.tLight.flag, 1);
    EXPECT_EQ(g_tLcdComm.tLight.light, 0);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 30);
    dTCounter.store(1000 + 1601);
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 1);
    EXPECT_EQ(g_tLcdComm.bLock, 0);
    EXPECT_STREQ(m_LockIcon, " ");
    // On the main menu nothing happens.
    mmi_FormsInit(0, 3);
    dTCounter.store(1000 + 4000);
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 3);
    // Zero times switch both off.
    tRunPara.dMainTime = tRunPara.dLightTime = 0;
    mmi_FormsInit(30, 1);
    g_tLcdComm.tLight.flag = 0;
    dTCounter.store(1000 + 100000);
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 30);
    EXPECT_EQ(g_tLcdComm.tLight.flag, 0);
}

TEST_F(Engine, NewEventPopsUpAndTheKeyIsLost)
{
    mmi_auto_soe = pop_once;
    mmi_FormsInit(0, 1);
    g_tLcdComm.tLight = {};
    g_pop = 1;
    // The flag picks the page for the new event: 1 opens menu 83, 0 opens menu 81.
    g_bVipSoe_show = 1;
    key(4);   // Down would move to 0.2
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 83);
    EXPECT_EQ(g_tLcdComm.tLight.light, 1);
    EXPECT_EQ(g_tLcdComm.tKey.head, g_tLcdComm.tKey.tail);   // taken and dropped
    // A second pass shows that the key was dropped and not merely delayed.
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 83);
    mmi_FormsInit(0, 1);
    g_bVipSoe_show = 0;
    g_pop = 1;
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 81);
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 1);
    g_bVipSoe_show = 1;
}

TEST_F(Engine, RedrawRequestDrawsTheWholeFormAgain)
{
    mmi_FormsInit(5, 2);
    mmi_Menu_Task();
    drain();
    mmi_Menu_Task();
    // A steady form sends nothing new through the shadow... the labels are not redrawn at all.
    for (const auto& q : drain()) EXPECT_NE(q.text, "<装置信息>");
    // Setting bRefresh is the request; the engine clears it and draws title and rows while the
    // form and the focus stay as they were.
    g_tLcdComm.bRefresh = 1;
    mmi_Menu_Task();
    EXPECT_EQ(g_tLcdComm.bRefresh, 0);
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 5);
    EXPECT_EQ(g_tScreen.cActiveFieldNo, 2);
    bool title = false, rows = false;
    for (const auto& q : drain()) {
        if (q.text == "<装置信息>") title = true;
        if (q.text == "goose信息") rows = true;
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(rows);
}

TEST_F(Engine, ANewPageOfAListDrawsTheTitleAgain)
{
    ASSERT_EQ(mmd_GetFtuMea(0, 0), 2);
    mmi_FormsInit(21, 1);
    mmi_Menu_Task();
    const int page = g_tDataMenu1.sScreenNum;
    // page - 1 steps Down put the focus on the last entry of page 1, so the key after the drain
    // makes the first page change.
    for (int i = 0; i < page - 1; ++i) {
        key(4);
        mmi_Menu_Task();
    }
    drain();
    key(4);   // onto the first entry of page 2: the screen is cleared
    mmi_Menu_Task();
    EXPECT_EQ(g_tDataMenu1.sFocusIndex, page);
    EXPECT_EQ(m_CurrentScreen, 2);
    bool title = false, counter = false;
    for (const auto& q : drain()) {
        if (q.text == "<测量值") title = true;
        if (q.text == "02") counter = true;
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(counter);
}

TEST_F(Engine, MainMenuEscLeadsToTheClockWithoutAnImage)
{
    uint8_t* saved = tImage.pBuf;
    // A null pBuf means no image, so Esc takes Jmp0 to the clock, 180, and not Jmp1 to 179.
    tImage.pBuf = nullptr;
    mmi_FormsInit(0, 4);
    key(2);
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 180);
    key(2);
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    // Enter on 运行工况 opens the running state through its jump.
    mmi_FormsInit(0, 1);
    key(1);
    mmi_Menu_Task();
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 20);
    tImage.pBuf = saved;
}

}  // namespace

namespace {

// ---- texts cut to the line, the information pages ----

TEST(PageTexts, CutsAndPadsWithoutSplittingAPair)
{
    struct C { const char* in; int width; bool pad; const char* want; };
    // The width counts bytes, which are columns here. In the third case 1 + 2 = 3 fits into 4, one
    // more pair would make 5, so a space fills the last column. Without pad the text simply ends
    // earlier.
    const C cases[] = {
        {"abc", 5, true, "abc  "},
        {"abcdef", 4, false, "abcd"},
        {"a电流", 4, true, "a电 "},      // the second pair would end past column 4
        {"电流型    :  投入", 20, true, "电流型    :  投入   "},
        {"联络/分段 :  分段运行中", 20, false, "联络/分段 :  分段运"},
        {"\xB5", 4, true, "    "},        // a lone first byte at the end is dropped
        {"", 3, true, "   "},
    };
    for (const C& c : cases) {
        char out[32];
        mmd_fit_text(out, c.in, c.width, c.pad);
        EXPECT_STREQ(out, c.want) << c.in;
    }
}

// The boot entries the pages are to see: 0 to 3 feed the debug page, 5 the kernel version, and
// null is an absent entry.
const char* g_env[6] = {};
const char* env(int n) { return n >= 0 && n < 6 ? g_env[n] : nullptr; }

TEST(PageTexts, AbsentOrShortBootEntriesShowEmpty)
{
    mmi_use_table(nullptr, 0);
    const char* (*saved)(int) = mmd_bootenv;
    mmd_bootenv = env;
    auto line = [](int i) { return std::string(strGprsInf[i]); };
    // Nothing in the boot environment.
    ASSERT_EQ(mmd_GetFileInf(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 8);
    EXPECT_EQ(line(7), "8.KV:");
    ASSERT_EQ(mmd_GetDebugInf(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 9);
    EXPECT_EQ(line(2), "调试网口:1");
    EXPECT_EQ(line(3), "IP=");
    EXPECT_EQ(line(4), "MASK=");
    EXPECT_EQ(line(5), "GATE=");
    // A kernel entry of exactly 15 characters is still empty; a longer one shows from the 16th on, cut to 13.
    g_env[5] = "Linux version 3";
    mmd_GetFileInf(0, 0);
    EXPECT_EQ(line(7), "8.KV:");
    g_env[5] = "Linux version 3.10.108-rt123 (build)";
    mmd_GetFileInf(0, 0);
    // The 13 columns are for the whole line: five of label and eight of text, .10.108-, taken from
    // behind the 15 skipped characters.
    EXPECT_EQ(line(7), "8.KV:.10.108-");
    g_env[0] = "DM9000";
    g_env[1] = "192.168.1.100";
    g_env[2] = "255.255.255.0";
    g_env[3] = "192.168.1.1";
    mmd_GetDebugInf(0, 0);
    EXPECT_EQ(line(2), "调试网口:3");
    EXPECT_EQ(line(3), "IP=192.168.1.100");
    EXPECT_EQ(line(4), "MASK=255.255.255.0");
    EXPECT_EQ(line(5), "GATE=192.168.1.1");
    for (auto& e : g_env) e = nullptr;
    mmd_bootenv = saved;
    // The configuration page's numbered checksum lines.
    mmd_GetFileInf(0, 0);
    // rfind with position 0 tests whether the line begins with the label; the checksum after it
    // depends on the files, so it is not compared.
    EXPECT_EQ(line(0).rfind("1.装置资源文件:", 0), 0u);
    EXPECT_EQ(line(5).rfind("6.定值数据文件:", 0), 0u);
    EXPECT_EQ(line(6).rfind("7.HV:", 0), 0u);
}

}  // namespace

namespace {

TEST(PageTexts, VersionPageFallsBackToBuiltInValues)
{
    const board_info saved = g_board_info[0];
    g_board_info[0].crc = 0x1A2B;
    g_board_info[0].version = 12345;
    char buf[64];
    ASSERT_EQ(mmd_GetInf(0, 0), 0);
    // A stored fixed text goes before the built-in one. Whether one is present where the test runs
    // is not known beforehand, so set_get_fixed_arg decides what to expect: 0 means it delivered a
    // text, which is then cut to 20 columns.
    auto expect = [&](int item, const char* shown, const char* builtin) {
        if (set_get_fixed_arg(item, buf, sizeof buf) == 0) {
            char cut[24];
            mmd_fit_text(cut, buf, 20, false);
            EXPECT_STREQ(shown, cut) << item;
        } else {
            EXPECT_STREQ(shown, builtin) << item;
        }
    };
    expect(7, m_equipstr, "TLN562");
    expect(5, m_errInf, "1A2BH");
    expect(4, m_set_inf, "SV12.345");
    expect(13, m_WarningStr, app_build_time());
    g_board_info[0] = saved;
}

}  // namespace

namespace {

// ---- pages no menu opens ----

TEST_F(Pages, SwitchMeasurementPageStepsTheSwitchWithWrap)
{
    // Opening with index 0 shows switch 1. The numbers run from 1 to 6 and wrap at both ends.
    g_sw_index = 0;
    ASSERT_EQ(mmd_GetMeaSw(0, 0), 2);
    EXPECT_EQ(g_sw_index, 1);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, SW_AC_NUM);
    EXPECT_EQ(mmd_ChangeSwMea(8), 0);   // - from switch 1: switch 6
    EXPECT_EQ(g_sw_index, 6);
    EXPECT_EQ(mmd_ChangeSwMea(7), 0);   // + from 6: back to 1
    EXPECT_EQ(g_sw_index, 1);
    EXPECT_EQ(mmd_ChangeSwMea(4), 1);   // other keys go to the engine
    ASSERT_EQ(mmd_GetMeaPub(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, PUB_AC_NUM);
    // Public rows never use the primary values, whatever the setting.
    set.bTT_ShowOne = 1;
    set.pt_rate = 10;
    set.pt1_two = 100;
    // This page reads its values from index 0, unlike the joined page, where UA1 is entry 20.
    lMeaVal[0] = 100 << 16;
    DATA_FIELD_DEF f{};
    mmd_GetMeaPubValue(0, &f);
    EXPECT_EQ(std::string(f.FmtStr).substr(0, 12), " UA1 =100.00");
}

TEST_F(Pages, SwitchAndPublicInputPages)
{
    cfg.di_num = 2;
    g_equ_config = &cfg;
    di[0] = {0, 0, 1, 3, 0, 0, {}, {}};   // an input of switch 3
    di[1] = {0, 1, 2, 0, 0, 0, {}, {}};   // a public input
    g_equ_config_di = di;
    std::vector<uint16_t> keep(SW_DI_NUM * 6);
    for (int s = 0; s < 6; ++s) std::copy(g_sw[s].di_cfg_index, g_sw[s].di_cfg_index + SW_DI_NUM, keep.begin() + s * SW_DI_NUM);
    std::vector<uint16_t> keep_pub(g_sw_pub.di_cfg_index, g_sw_pub.di_cfg_index + PUB_DI_NUM);
    for (int s = 0; s < 6; ++s) std::fill(g_sw[s].di_cfg_index, g_sw[s].di_cfg_index + SW_DI_NUM, 0xFFFF);
    std::fill(g_sw_pub.di_cfg_index, g_sw_pub.di_cfg_index + PUB_DI_NUM, 0xFFFF);
    const int saved_num = g_sw_num;
    g_sw_num = 4;
    EXPECT_EQ(mmd_GetPubYX(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "无公用遥信配置");
    EXPECT_EQ(mmd_GetSwYX(0, 0), 5);
    EXPECT_STREQ(m_WarningStr, "线路无遥信配置");
    // Switch numbers are one above the index, so g_sw[2] is switch 3. Of switches 1 to 4 it is the
    // first with an input, and opening moves on from 1 to it.
    g_sw[2].di_cfg_index[0] = 0;
    g_sw_pub.di_cfg_index[0] = 1;
    g_sw_index = 1;
    ASSERT_EQ(mmd_GetSwYX(0, 0), 2);
    EXPECT_EQ(g_sw_index, 3);   // the first switch that has inputs
    EXPECT_EQ(m_list.num, 1);
    g_sw[0].di_cfg_index[4] = 0;
    EXPECT_EQ(mmd_ChangeYxSw(7), 0);   // + from 3 skips 4 (none) to 1
    EXPECT_EQ(g_sw_index, 1);
    EXPECT_EQ(mmd_ChangeYxSw(8), 0);   // - from 1 wraps past 4 to 3
    EXPECT_EQ(g_sw_index, 3);
    ASSERT_EQ(mmd_GetPubYX(0, 0), 2);
    EXPECT_EQ(m_list.num, 1);
    g_di[0].value[0].store(0x2);
    DATA_FIELD_DEF f{};
    mmd_GetPubYxValue(0, &f);
    EXPECT_EQ(std::string(f.FmtStr).substr(16, 2), " 1");
    g_sw_num = saved_num;
    for (int s = 0; s < 6; ++s) std::copy(keep.begin() + s * SW_DI_NUM, keep.begin() + (s + 1) * SW_DI_NUM, g_sw[s].di_cfg_index);
    std::copy(keep_pub.begin(), keep_pub.end(), g_sw_pub.di_cfg_index);
}

TEST_F(Pages, BoardRowsAndTheSelfPagingList)
{
    EXPECT_STREQ(GetBoardName(250), "未知");
    const board_info saved = g_board_info[1];
    g_board_info[1].crc = 0xBEEF;
    // The version is shown byte by byte: 0x01, 0x02, 0x03 become 1.02.03.
    g_board_info[1].version = 0x010203;
    DATA_FIELD_DEF f{};
    mmd_GetInfValue(1, &f);
    EXPECT_EQ(std::string(f.FmtStr), pad20("板卡1   BEEF 1.02.03"));
    g_board_info[1] = saved;
    // 23 entries, 10 a page: 12800 ticks without a key turn the page, a key restarts the time.
    DATA_MENU_DEF& l = g_tDataMenu1;
    l = {};
    l.sTotalNum = 23;
    l.sScreenNum = 10;
    dTCounter.store(100000);
    mmd_KeyMain(1);
    // The wait must be exceeded, so exactly 12800 leaves the first page. Each turn restarts the
    // wait, hence steps of 12801: the focus goes 0, 10, 20, and as 30 would pass the 23 entries it
    // becomes 0.
    dTCounter.store(100000 + 12800);
    mmd_RenewMain();
    EXPECT_EQ(l.sFocusIndex, 0);
    dTCounter.store(100000 + 12801);
    mmd_RenewMain();
    EXPECT_EQ(l.sFocusIndex, 10);
    dTCounter.store(100000 + 2 * 12801);
    mmd_RenewMain();
    EXPECT_EQ(l.sFocusIndex, 20);
    dTCounter.store(100000 + 3 * 12801);
    mmd_RenewMain();
    EXPECT_EQ(l.sFocusIndex, 0);   // from the last page back to the first
    mmd_KeyMain(4);
    dTCounter.store(100000 + 3 * 12801 + 100);
    mmd_RenewMain();
    EXPECT_EQ(l.sFocusIndex, 0);
}

}  // namespace

namespace {

TEST(PageTexts, ClockPageShowsTheSystemClockInLocalTime)
{
    // 2024-01-04 23:59:58.9 UTC: 2024-01-05 07:59:58 local (UTC+8), whole seconds.
    plat_clock_manual_enable(1704412798LL * 1000000000LL + 900000000LL, 0);
    // Local time is 8 hours ahead, which also moves the date to the 5th here. The 0.9 s is dropped
    // and not rounded up, and the year is kept as two digits.
    mmd_FreshTime();
    plat_clock_manual_disable();
    EXPECT_EQ(m_ShowTime.year, 24);
    EXPECT_EQ(m_ShowTime.month, 1);
    EXPECT_EQ(m_ShowTime.day, 5);
    EXPECT_EQ(m_ShowTime.hour, 7);
    EXPECT_EQ(m_ShowTime.minute, 59);
    EXPECT_EQ(m_ShowTime.second, 58);
}

}  // namespace

namespace {

TEST(PageTexts, GooseInputsAndAutomationLines)
{
    mmi_use_table(nullptr, 0);
    // The rows show the distributed automation's receive table and the values it received.
    const int saved[3] = {tFAg.inval[0].load(), tFAg.inval[1].load(), tFAg.inval[47].load()};
    // Three values of the live receive table are changed, so the old ones are put back below,
    // where i == 2 stands for place 47.
    tFAg.inval[0].store(1);
    tFAg.inval[1].store(-1);
    tFAg.inval[47].store(0);
    ASSERT_EQ(mmd_GetGoose(0, 0), 2);
    EXPECT_EQ(g_tDataMenu1.sTotalNum, 48);
    struct Case { int row; const char* line; };
    // The name is padded to 16 columns, then come a space and the value, left-aligned in three
    // columns: 13 + 3 + 1 + 3 = 20.
    const Case cases[] = {{0, "M侧节点故障01    1  "}, {1, "M侧节点故障02    -1 "}};
    for (const Case& c : cases) {
        DATA_FIELD_DEF f{};
        mmd_GetGooseValue(c.row, &f);
        EXPECT_STREQ(f.FmtStr, c.line) << c.row;
    }
    DATA_FIELD_DEF last{};
    mmd_GetGooseValue(47, &last);
    char name[24];
    mmd_fit_text(name, g_goose_recv_name[47], 16, true);   // cut at 16 columns, on a character boundary
    EXPECT_EQ(std::string(last.FmtStr), std::string(name) + " 0  ");
    for (int i = 0; i < 3; ++i) tFAg.inval[i == 2 ? 47 : i].store(saved[i]);
    DATA_FIELD_DEF f{};
    // Automation status and function modules: the seven labelled lines.
    for (auto open : {mmd_GetFaStatus, mmd_GetFunmodSet}) {
        // The same formatter is checked after opening either page. A label takes 13 columns and
        // leaves 7 for the state, which is not compared because it depends on the running state.
        ASSERT_EQ(open(0, 0), 2);
        EXPECT_EQ(g_tDataMenu1.sTotalNum, 7);
        const char* const labels[7] = {"电流型    :  ", "重合闸充电:  ", "电压电流型:  ", "联络/分段 :  ",
                                       "联络充电  :  ", "智能分布式:  ", "分布式充电:  "};
        for (int i = 0; i < 7; ++i) {
            mmd_GetFaStatusValue(i, &f);
            const std::string t = f.FmtStr;
            EXPECT_EQ(t.size(), 20u);
            EXPECT_EQ(t.rfind(labels[i], 0), 0u) << i;
            EXPECT_TRUE(pairs_whole(t)) << t;
        }
    }
}

}  // namespace
