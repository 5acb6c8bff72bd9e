// Board LED outputs every 5 ms: steady, fast (100 steps) and slow (500 steps,
// the first one 501) blink phases, rows that
// are skipped, the maintenance test, and an LED that must not cut a pulse.
#include "board_led_priv.h"
#include "brd_chan.h"
#include "dido_priv.h"
#include "app_main.h"
#include "equ.h"
#include "gpio.h"
#include "led_stu.h"
#include "plat_gpio.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

class BoardLed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(plat_gpio_prepare(), 0);
        ASSERT_EQ(gpio_init(), 0);
        g_brd_type_kz = 1;   // LED row i -> relay channel of output index i: 0->8, 1->0, 2->1, 3->6, 4->5, 5->2, 9->none
        std::memset(&g_led_slot[1], 0, sizeof g_led_slot[1]);
        for (auto& sn : g_led_slot[1].sn) sn = {0, -1};
        for (auto& row : g_led_stu) for (auto& s : row) s = 0;
        g_kc_led = {0, 0, 0, 0};
        g_led_do_mask = 0;
        g_do_status = 0;
        std::memset(g_do_st, 0, sizeof g_do_st);
        bMaintain_test = 0;
    }
    void TearDown() override { gpio_exit(); }
    void row(int i, int sw, int no)
    {
        g_led_slot[1].sn[i] = {static_cast<int8_t>(sw), static_cast<int8_t>(no)};
        if (g_led_slot[1].num <= i) g_led_slot[1].num = static_cast<uint8_t>(i + 1);
    }
    int on(int ch) { return (g_do_status >> ch) & 1; }
    TestRoot root_;
};

TEST_F(BoardLed, BlinkPhasesAndSteadyStates)
{
    row(0, 1, 2);   // channel 8, steady on
    row(1, 0, 5);   // channel 0, fast blink
    row(5, 6, 28);  // channel 2, slow blink
    g_led_stu[1][2] = 3;
    g_led_stu[0][5] = 1;
    g_led_stu[6][28] = 2;
    std::vector<int> fast_toggles, slow_toggles, run_toggles;
    int fast = 0, slow = 0, run = gpio_run_led_val;
    for (int call = 1; call <= 1600; ++call) {
        led_polling_5ms();
        EXPECT_EQ(on(8), 1) << call;
        if (on(0) != fast) { fast = on(0); fast_toggles.push_back(call); }
        if (on(2) != slow) { slow = on(2); slow_toggles.push_back(call); }
        if (gpio_run_led_val != run) { run = gpio_run_led_val; run_toggles.push_back(call); }
    }
    EXPECT_EQ(std::vector<int>(fast_toggles.begin(), fast_toggles.begin() + 4), (std::vector<int>{101, 201, 301, 401}));
    EXPECT_EQ(slow_toggles, (std::vector<int>{501, 1001, 1501}));
    EXPECT_EQ(run_toggles, (std::vector<int>{501, 1001, 1501}));
    std::string s;
    ASSERT_TRUE(test_read_file(root_.path("/sys/class/gpio/gpio104/value"), &s));
    EXPECT_EQ(s, std::string("1\0", 2));
    EXPECT_EQ(gpio_line_last(164), 0);   // no error raised: the error LED never lights
}

TEST_F(BoardLed, SkippedRows)
{
    struct Case { const char* name; int sw, no; int index; };
    const Case cases[] = {
        {"no LED", 1, -1, 0}, {"owner beyond the table", 7, 0, 1}, {"negative owner", -1, 0, 2},
        {"LED number beyond the table", 1, 29, 3}, {"row without a relay", 1, 0, 9},
    };
    for (const auto& c : cases) {
        SetUp();
        row(c.index, c.sw, c.no);
        for (auto& r : g_led_stu) for (auto& s : r) s = 3;
        for (int k = 0; k < 3; ++k) led_polling_5ms();
        EXPECT_EQ(g_do_status.load(), 0) << c.name;
        TearDown();
    }
    row(0, 1, 0);
    g_led_stu[1][0] = 3;
    bMaintain_test = 1;
    led_polling_5ms();
    EXPECT_EQ(g_do_status.load(), 0) << "maintenance test";
    bMaintain_test = 0;
    led_polling_5ms();
    EXPECT_EQ(on(8), 1);
    g_led_stu[1][0] = 0;
    led_polling_5ms();
    EXPECT_EQ(on(8), 0);
}

TEST_F(BoardLed, DarkLedLeavesATripPulseOnASharedChannel)
{
    row(2, 1, 4);           // LED row 2 shares relay channel 1 with an output
    g_led_stu[1][4] = 0;
    dido_do_kz(1, 1);       // the output's pulse
    for (int k = 0; k < 10; ++k) led_polling_5ms();
    EXPECT_EQ(on(1), 1);
    g_led_stu[1][4] = 3;    // lit, then dark again: the LED releases what it drove
    led_polling_5ms();
    g_led_stu[1][4] = 0;
    led_polling_5ms();
    EXPECT_EQ(on(1), 0);
}

}  // namespace
