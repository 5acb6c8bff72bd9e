// The LED logic: public and switch rules, latches, pulses, packing into the
// panel words, the rules period, the main-page texts and the LED file.
#include "led_priv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_capture.h"
#include "equ.h"
#include "protect_rec.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "rt_le.h"
#include "run_set.h"
#include "run_stu.h"
#include "sw_obj.h"
#include "test_root.h"
#include "ustimer.h"
#include "whole_write.h"

namespace {

// Casting away const lets a test edit the active settings in place; the rules see the change on
// their next run, with no new set to activate.
TSET* active_set()
{
    const TSET* s = runset_acquire();
    runset_release(s);
    return const_cast<TSET*>(s);
}

// The LED code works on globals, so SetUp brings ticks, run states, switch count and settings to
// one baseline. It can be called again within a test to start the next case from there.
struct Led : ::testing::Test {
    TestRoot root;
    void SetUp() override
    {
        ustimer_test_set_ticks(1000);
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        g_run_stu.bhall = 1;
        for (auto& r : g_tRelay) std::memset(&r.run_stu, 0, sizeof r.run_stu);
        // Two switches, because the position error and gas pressure cases raise their flags on
        // switch 1 and expect a public LED to answer.
        g_sw_num = 2;
        led_init();
        TSET* s = active_set();
        // These settings live in the shared active set and would carry over from the test before.
        // With all but this one off, a test turns on just the functions it needs.
        s->bTT_BH_YB = 1;
        s->bTT_SOFT_BH_YB = s->bTT_SOFT_FA_YB = s->bTT_SOFT_GOOSE_YB = 0;
        s->bTT_JL_YB = s->bTT_TQ_YB = s->bTT_CHZ_YB = s->bTT_EDIT_YB = 0;
        for (auto& sw : s->tSwSet) sw.tGocSet.bTT_gooseFA = 0;
    }
    void TearDown() override { g_sw_num = 0; }
    RUN_STU_SW& sw0() { return g_tRelay[0].run_stu; }
};

TEST_F(Led, SwitchPositionLeds)
{
    struct Case { uint8_t sw; uint8_t led0, led1; };
    // States are 0 dark, 1 flashing, 2 slow, 3 lit. The cases run without a reset between them, so
    // going from position 2 to 1 also shows LED 0 falling from 3 to 0. Position 7 stands for a
    // value outside the known ones and leaves both dark.
    const Case cases[] = {{2, 3, 0}, {1, 0, 3}, {3, 2, 2}, {0, 0, 0}, {7, 0, 0}};
    for (const auto& c : cases) {
        sw0().sw = c.sw;
        _led_update_status();
        EXPECT_EQ(led_get(1, 0), c.led0) << int(c.sw);
        EXPECT_EQ(led_get(1, 1), c.led1) << int(c.sw);
    }
}

TEST_F(Led, LatchesStayUntilReset)
{
    struct Case { const char* name; uint8_t RUN_STU_SW::*field; int led; };
    const Case cases[] = {{"overcurrent", &RUN_STU_SW::gl, 4}, {"earth fault", &RUN_STU_SW::jd, 5}};
    for (const auto& c : cases) {
        sw0().*c.field = 1;
        _led_update_status();
        EXPECT_EQ(led_get(1, c.led), 3) << c.name;
        sw0().*c.field = 0;
        _led_update_status();
        EXPECT_EQ(led_get(1, c.led), 3) << c.name << ": kept after the fault is gone";
        // Value 2 is not held off by the latch: the LED goes from the kept 3 to flashing 1.
        sw0().*c.field = 2;
        _led_update_status();
        EXPECT_EQ(led_get(1, c.led), 1) << c.name;
        // The reset writes state 0 directly. The field must drop to 0 before the next rules run,
        // or the rule would set the LED again and the reset could not be seen.
        led_set_sw(0, c.led, 0);
        sw0().*c.field = 0;
        _led_update_status();
        EXPECT_EQ(led_get(1, c.led), 0) << c.name << ": cleared by the reset";
    }
    sw0().chzdz = 1;
    _led_update_status();
    sw0().chzdz = 0;
    _led_update_status();
    EXPECT_EQ(led_get(1, 6), 3);
    // One field drives two LEDs: 11 follows it and goes dark with it, while 27 latches.
    sw0().dz = 2;
    _led_update_status();
    EXPECT_EQ(led_get(1, 11), 1);
    EXPECT_EQ(led_get(1, 27), 3);
    sw0().dz = 0;
    _led_update_status();
    EXPECT_EQ(led_get(1, 11), 0);
    EXPECT_EQ(led_get(1, 27), 3) << "the trip LED stays";
}

TEST_F(Led, PublicRules)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing and touch only
        // globals.
        void (*set)();
        int led;
        uint8_t state;
    };
    // LED 0 shows the precedence: 3 with supply, 2 once it is lost, and 1 when the battery is low
    // as well.
    const Case cases[] = {
        {"supply present", [] {}, 0, 3},
        {"supply lost", [] { g_run_stu.dcjlsd = 1; }, 0, 2},
        {"supply lost, battery low", [] { g_run_stu.dcjlsd = 1; g_run_stu.dcqy = 1; }, 0, 1},
        {"no error: run LED slow", [] {}, 1, 2},
        {"battery low lights the battery LED", [] { g_run_stu.dcqy = 1; }, 4, 3},
        {"battery low lights LED 24", [] { g_run_stu.dcqy = 1; }, 24, 3},
        {"action 2 flashes", [] { g_run_stu.pubdz = 2; }, 7, 1},
        {"action 1 is dark", [] { g_run_stu.pubdz = 1; }, 7, 0},
        {"remote", [] { g_run_stu.yf = 1; }, 8, 3},
        {"local", [] { g_run_stu.jd = 1; }, 9, 3},
        {"battery activation", [] { g_run_stu.dchh = 1; }, 25, 3},
        {"position error", [] { g_tRelay[1].run_stu.exerr = 1; }, 5, 3},
        {"gas pressure alarm", [] { g_tRelay[1].run_stu.qyd = 1; }, 6, 3},
        {"no alarm", [] {}, 6, 0},
    };
    for (const auto& c : cases) {
        // Starts each case from the baseline; otherwise a flag such as the battery-low one would
        // stay set and colour the cases after it.
        SetUp();
        c.set();
        _led_update_status();
        EXPECT_EQ(led_get(0, c.led), c.state) << c.name;
    }
    SetUp();
    rt_err_set(3, 0);
    _led_update_status();
    EXPECT_EQ(led_get(0, 1), 3);
    EXPECT_EQ(led_get(0, 5), 3);
    // Clearing the error takes LED 1 from 3 back to 2, so the rule follows the error and does not
    // latch it.
    rt_err_clr(3, 0);
    _led_update_status();
    EXPECT_EQ(led_get(0, 1), 2);
}

// The stages build on one another: flags raised early stay set, so later stages also show which
// mode wins over which.
TEST_F(Led, ModesAndMainPageTexts)
{
    TSET* s = active_set();
    RUN_STU_SW& r = sw0();
    g_sw_num = 1;
    // Nothing in service: protection stopped.
    _led_update_status();
    EXPECT_EQ(led_get(1, 24), 3);
    EXPECT_STREQ(m_StopFun_chr, "停用所有功能");
    EXPECT_EQ(led_get(1, 25), 3);
    EXPECT_EQ(led_get(1, 26), 3);
    // Conventional protection.
    r.bhztt = r.bhtt = 1;
    s->bTT_SOFT_BH_YB = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 24), 0);
    EXPECT_EQ(led_get(1, 18), 3);
    EXPECT_EQ(led_get(1, 19), 0);
    EXPECT_STREQ(m_Ledbh, "投入");
    EXPECT_STREQ(m_Ledfa, "退出");
    EXPECT_STREQ(m_StopFun_chr, "退出停用功能");
    // Local automation as tie switch, charged.
    r.fatt = 1;
    r.fa_ls = 1;
    r.fa_ll_cd = 1;
    s->bTT_SOFT_FA_YB = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 19), 3);
    EXPECT_EQ(led_get(1, 15), 3);
    EXPECT_EQ(led_get(1, 16), 0);
    EXPECT_STREQ(m_Fa_sl, "联络");
    EXPECT_STREQ(m_Fa_chr, "已充电");
    // Distributed automation overrides both.
    r.fa_g_tt = 1;
    s->bTT_SOFT_GOOSE_YB = 1;
    // Distributed mode is given its run flag, its soft setting and this per-switch setting. The
    // flags of the two earlier modes are still up, so LEDs 18 and 19 going dark proves the
    // override. The charge flag set for local automation is still 1 too, yet LED 15 goes out: it
    // does not count as a charge here.
    s->tSwSet[0].tGocSet.bTT_gooseFA = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 20), 3);
    EXPECT_EQ(led_get(1, 18), 0);
    EXPECT_EQ(led_get(1, 19), 0);
    EXPECT_EQ(led_get(1, 15), 0) << "tie switch not charged";
    EXPECT_EQ(led_get(1, 16), 3);
    EXPECT_STREQ(m_Ledgoose, "投入");
    EXPECT_STREQ(m_Goose_chr, "未充电");
    EXPECT_STREQ(m_Fa_sl, "----");
    // Islanding and synchro-check functions.
    r.safe_auto = r.freq_vol = r.bTQ = 1;
    s->bTT_JL_YB = s->bTT_TQ_YB = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 22), 3);
    EXPECT_EQ(led_get(1, 23), 3);
    EXPECT_EQ(led_get(1, 26), 0);
    EXPECT_STREQ(m_Tqhz_chr, "投入");
    // LEDs 23 and 26 are opposites: this flag turns the first off and the second on, with the
    // other flags unchanged.
    r.tytq = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 23), 0);
    EXPECT_EQ(led_get(1, 26), 3);
    // Reclose charge text.
    s->bTT_CHZ_YB = 1;
    r.chzyb = 1;
    r.chzcd = 1;
    _led_update_status();
    EXPECT_STREQ(m_Bh_chr, "已充电");
    EXPECT_EQ(led_get(1, 28), 3);
    EXPECT_EQ(led_get(1, 7), 3);
    // The charge flag is still 1, so this flag takes precedence over it. The two trailing blanks
    // are part of the expected text.
    r.bsch = 1;
    _led_update_status();
    EXPECT_STREQ(m_Bh_chr, "----  ");
}

TEST_F(Led, StoredSpringLedsOnlyWithAValidPosition)
{
    sw0().sw = 2;
    sw0().wcn = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 13), 3);
    EXPECT_EQ(led_get(1, 14), 0);
    // Position 3 is not valid, so the cleared flag must not reach the LEDs yet. It does at
    // position 1 below, where 13 and 14 swap.
    sw0().sw = 3;
    sw0().wcn = 0;
    _led_update_status();
    EXPECT_EQ(led_get(1, 13), 3) << "left as it was";
    sw0().sw = 1;
    _led_update_status();
    EXPECT_EQ(led_get(1, 13), 0);
    EXPECT_EQ(led_get(1, 14), 3);
}

TEST_F(Led, PulsesLastOneStepAndLeaveRuleLeds)
{
    g_run_stu.dcqy = 1;
    g_run_stu.dchh = 1;
    _led_update_status();
    ASSERT_EQ(led_get(0, 24), 3);
    // A small request number n lights LED n + 10: 2 gives 12, while 19 would give 29, past the
    // last LED, 28. Request 22 names its LED directly, and port index 1 gives 22 + 1 = 23.
    led_comm_request(2);          // LED 12
    led_comm_request(19);         // beyond the row: lights nothing
    led_comm_request(22);         // a network thread's request for its first port
    led_net_pulse(1);             // "网口2"
    g_bCommLed.store(1);
    // No request stands behind this LED; it shows that the clearing below also covers 27, beyond
    // the rule LEDs 24 to 26.
    led_set_pub(27, 3);
    led_pulse_step();
    EXPECT_EQ(led_get(0, 12), 1);
    EXPECT_EQ(led_get(0, 23), 1);
    EXPECT_EQ(led_get(0, 22), 1) << "request 22 flashes 网口1";
    // The last condition limits the checks to LEDs 10, 11 and 13 to 21, where a stray pulse from
    // request 19 would show.
    for (int no = 10; no <= 28; ++no)
        if (no != 12 && no != 22 && no != 23 && no < 24) EXPECT_EQ(led_get(0, no), 0) << no;
    EXPECT_EQ(led_get(0, 2), 1);
    EXPECT_EQ(g_run_stu.led[2], 0) << "request taken";
    EXPECT_EQ(g_bCommLed.load(), 0);
    led_pulse_clear();
    for (int no : {2, 12, 22, 23, 27}) EXPECT_EQ(led_get(0, no), 0) << no;
    EXPECT_EQ(led_get(0, 24), 3) << "rule LEDs 24 to 26 are not pulses";
    EXPECT_EQ(led_get(0, 25), 3);
}

TEST_F(Led, PackingIntoThePanelWords)
{
    static led_config map;
    std::memset(&map, 0, sizeof map);
    // Index -1 marks an unused entry. Left at zero, each entry would name row 0, LED 0, whose
    // state 2 would then fill the words.
    for (auto& e : map.sn) e = {0, -1};
    map.num = 40;   // at most 32 entries are used
    // Row 0 holds the public LEDs and row s + 1 those of switch s, so {1, 4} is LED 4 of switch 0.
    map.sn[0] = {1, 4};
    map.sn[15] = {0, 0};
    map.sn[16] = {2, 1};
    map.sn[31] = {0, 5};
    map.sn[32] = {0, 0};
    map.sn[3] = {9, 0};   // a row that does not exist is skipped
    g_led_hmi = &map;
    led_set_sw(0, 4, 3);
    led_set_pub(0, 2);
    led_set_sw(1, 1, 1);
    led_set_pub(5, 3);
    led_to_hmi();
    // Entry i takes two bits of word i / 16, at bit 2 * (i % 16). Entry 0 puts 3 in the lowest
    // bits and entry 15 puts 2 at bit 30; entries 16 and 31 do the same in the second word.
    EXPECT_EQ(g_dw_led[0], 3u | (2u << 30));
    EXPECT_EQ(g_dw_led[1], 1u | (3u << 30));
    // Without a map both words must become 0 and not keep the last picture.
    g_led_hmi = nullptr;
    led_to_hmi();
    EXPECT_EQ(g_dw_led[0], 0u);
    EXPECT_EQ(g_dw_led[1], 0u);
    led_set_sw(6, 0, 3);   // switch 6 does not exist
    led_set_pub(29, 3);
    EXPECT_EQ(led_get(0, 28), 0);
}

TEST_F(Led, RulesEverySecondOrQuarterSecondDuringATest)
{
    // Counts rule runs: LED 0 is darkened before each poll, and only a run of the rules lights it
    // again, since the supply is present. Each pass advances 100 ticks of 500 us, which is 50 ms,
    // so 3 s takes 60 polls.
    auto runs_in = [](uint32_t us_total) {
        int n = 0;
        for (uint32_t t = 0; t < us_total; t += 50000) {
            led_set_pub(0, 0);
            led_polling_app();
            if (led_get(0, 0) == 3) ++n;
            ustimer_test_set_ticks(uscounter.load() + 100);
        }
        return n;
    };
    led_polling_app();
    EXPECT_EQ(runs_in(3000000), 3);
    g_led_kz_test_st.store(1);
    EXPECT_EQ(runs_in(1000000), 4);
    g_led_kz_test_st.store(0);
    g_led_aux_test_st.store(1);
    EXPECT_EQ(runs_in(1000000), 4);
    g_led_aux_test_st.store(0);
}

TEST_F(Led, FileSavedAfterFiveSecondsAndReadBack)
{
    ConsoleCapture cap;
    sw0().gl = 1;
    sw0().dz = 2;
    _led_update_status();
    // The first call finds the change and only starts the wait; the call after 5000000 / 500 =
    // 10000 ticks writes the file.
    _led_status_save();
    EXPECT_FALSE(test_file_exists(root.path(LED_FILE))) << "not before 5 s";
    ustimer_test_set_ticks(uscounter.load() + 5000000 / 500);
    _led_status_save();
    std::string f;
    ASSERT_TRUE(test_read_file(root.path(LED_FILE), &f));
    // 16 bytes of head, 7 rows of 29 LED states (203 bytes), 5 bytes of fill up to 224, then the
    // two-byte CRC.
    ASSERT_EQ(f.size(), 226u);
    const auto* b = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(get_le32(b), 0x11785431u);
    EXPECT_EQ(get_le32(b + 4), 0x01010101u);
    EXPECT_EQ(get_le16(b + 224), CrcStr(b, 224));
    EXPECT_EQ(b[16 + 29 + 4], 3) << "switch 0, LED 4";
    EXPECT_NE(cap.take().find("led save len=203"), std::string::npos);

    // Read back into a cleared state: latches and their flags return.
    led_init();
    // With the fields at 0, their values can only come back from the stored LED states: 3 on LED 4
    // gives 1, and 1 on LED 11 gives 2.
    sw0().gl = 0;
    sw0().dz = 0;
    ASSERT_EQ(_led_readfile(), 0);
    EXPECT_EQ(led_get(1, 4), 3);
    EXPECT_EQ(sw0().gl, 1);
    EXPECT_EQ(sw0().dz, 2);
    EXPECT_EQ(led_get(1, 11), 1);
    EXPECT_EQ(g_led_save[1][4], 3);

    struct Case { const char* name; std::string bytes; int result; };
    std::string bad_crc = f;
    bad_crc[100] ^= 1;
    std::string bad_sig = f;
    bad_sig[0] = 0x32;
    // The CRC is made right again so that the read gets past that check and fails on the signature
    // alone.
    put_le16(reinterpret_cast<uint8_t*>(&bad_sig[224]), CrcStr(bad_sig.data(), 224));
    const Case cases[] = {
        {"CRC", bad_crc, -4},
        {"signature", bad_sig, -5},
        {"size", f + "x", -6},
        {"short", f.substr(0, 100), -6},
        {"empty", "", -11},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test_write_file(root.path(LED_FILE), c.bytes));
        EXPECT_EQ(_led_readfile(), c.result) << c.name;
    }
    std::remove(root.path(LED_FILE).c_str());
    EXPECT_EQ(_led_readfile(), -1);
}

// The LED file is written whole under a fresh name and renamed over what stood
// at its name: a link there or at the fixed name earlier builds wrote first
// ("file_led.bin.new") is replaced, never written through.
TEST_F(Led, TheFileIsWrittenWholeWhateverStandsAtItsNames)
{
    ConsoleCapture cap;
    uint8_t gl = 1;
    WholeWrite w;
    w.file = root.path(LED_FILE);
    w.old_temps = {root.path(std::string(LED_FILE) + ".new")};
    w.outside = root.path("/outside.bin");
    w.write = [&] {
        // A latched LED that differs from the saved table, then the 5 s wait.
        sw0().gl = gl = uint8_t(3 - gl);
        _led_update_status();
        _led_status_save();
        ustimer_test_set_ticks(uscounter.load() + 5000000 / 500);
        _led_status_save();
    };
    // Built after the write from the saved table itself; the bytes not filled in here, 8 to 15 and
    // 219 to 223, must be zero in the file.
    w.want = [] {
        std::string f(226, '\0');
        auto* b = reinterpret_cast<uint8_t*>(f.data());
        put_le32(b, 0x11785431u);
        put_le32(b + 4, 0x01010101u);
        std::memcpy(b + 16, g_led_save, sizeof g_led_save);
        put_le16(b + 224, CrcStr(b, 224));
        return f;
    };
    w.mode = 0644;
    expect_whole_writes(w);
    EXPECT_EQ(cap.take().find("create led save file fail"), std::string::npos);
}

TEST_F(Led, InfoPrintNamesEachEntry)
{
    ConsoleCapture cap;
    g_led_slot[0].num = 1;
    g_led_slot[0].sn[0] = {0, 0};
    led_set_pub(0, 3);
    led_info_printf();
    const std::string t = cap.take();
    EXPECT_NE(t.find("slot00:num=1."), std::string::npos);
    EXPECT_NE(t.find("00\t00\t00\t0\t3\t电源灯"), std::string::npos) << t;
    // The slot table is global and SetUp does not reset it, so the entry is taken out here.
    g_led_slot[0].num = 0;
}

}  // namespace
