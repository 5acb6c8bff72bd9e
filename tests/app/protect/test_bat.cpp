// Battery activation on the manual clock: the record file's loader and renewal,
// the full-charge watch, manual and scheduled starts, the record of each kind of
// activation with its duration, the battery judgement, the follow-up activation,
// the abort on a supply fault and the wrap of the record slots.
#include "bat_priv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app_main.h"
#include "console_capture.h"
#include "plat_clock.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_do.h"
#include "sw_obj.h"
#include "test_root.h"
#include "whole_write.h"

namespace {

constexpr int64_t kNowUtc = 1773108000;               // 2026-03-10 02:00:00 UTC = 10:00 local
constexpr uint32_t kToday = 1773100800;               // 2026-03-10 00:00 local, in local seconds
constexpr uint32_t kDay = 86400;

struct Out {
    int output, type;
    bool operator==(const Out& o) const { return output == o.output && type == o.type; }
};
std::vector<Out> g_outs;
int g_do_result = 0;
int fake_do(int output, int type)
{
    g_outs.push_back({output, type});
    return g_do_result;
}

std::string u8s(const std::string& s) { return s; }

uint32_t le32(const std::string& b, size_t o)
{
    uint32_t v;
    std::memcpy(&v, b.data() + o, 4);
    return v;
}
float lef(const std::string& b, size_t o)
{
    float v;
    std::memcpy(&v, b.data() + o, 4);
    return v;
}

class Battery : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_clock_manual_enable(kNowUtc * 1000000000LL, 1000000000LL);
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        std::memset(static_cast<void*>(&g_sw_pub), 0, sizeof g_sw_pub);
        std::memset(static_cast<void*>(&tRunPara), 0, sizeof tRunPara);
        tRunPara.bat_alarm = 6.0f;
        pRunSet.load()->bat_chargeok_time = 0.5f;
        g_bat = bat{};
        g_switch_do = 0;
        g_tick_secs = 1000;
        g_bat_sw_do_pub = fake_do;
        g_outs.clear();
        g_do_result = 0;
        volts(54);
    }
    void TearDown() override
    {
        bat_exit();
        g_bat_sw_do_pub = sw_do_pub;
        plat_clock_manual_disable();
    }

    std::string file() const
    {
        std::string b;
        test_read_file(root_.path(BAT_RCD_FILE), &b);
        return b;
    }
    std::string slot(int i) const { return file().substr(size_t(BAT_HEAD_LEN + BAT_RCD_LEN * i), BAT_RCD_LEN); }
    int kind(int i) const { return uint8_t(slot(i)[68]); }
    float hours(int i) const { return lef(slot(i), 64); }

    int init()
    {
        ConsoleCapture c;
        const int r = bat_init();
        text_ += c.take();
        return r;
    }
    static void volts(double v) { __atomic_store_n(&g_sw_pub.ac_in[20], int64_t(v * 65536), __ATOMIC_RELAXED); }
    // bat_proc every 500 ms for `seconds`, the clocks and the second count moving with it.
    void run(double seconds)
    {
        ConsoleCapture c;
        for (int64_t k = 0; k < int64_t(seconds * 2 + 0.5); ++k) {
            plat_clock_manual_advance(500000000LL);
            half_ += 1;
            g_tick_secs = 1000 + uint32_t(half_ / 2);
            bat_proc();
        }
        text_ += c.take();
    }
    static void activation(bool on) { run_stu_set(g_run_stu.dchh, on ? 1 : 0); }
    // Full charge (1800 s of steady voltage) from a fresh state.
    void charge() { run(1801); }
    // Codes and first arguments of the events recorded since `from`.
    static std::vector<std::pair<int, long>> events_since(uint64_t from)
    {
        std::vector<std::pair<int, long>> v;
        for (uint64_t s = from; s < g_soe_queue.head.seq.load(); ++s) {
            EVENT_SAVE e{};
            if (soe_slot_read(uint16_t(s & SOE_QUEUE_MASK), &e) == 0) v.push_back({e.es_ev.ev_code, e.es_ev.ev_arg[0]});
        }
        return v;
    }
    static uint64_t mark() { return g_soe_queue.head.seq.load(); }
    size_t count(const std::string& what) const
    {
        size_t n = 0;
        for (size_t p = text_.find(what); p != std::string::npos; p = text_.find(what, p + 1)) ++n;
        return n;
    }
    // One activation that the terminal saw from start to end, `h` hours long.
    void one_activation(double h)
    {
        activation(true);
        run(h * 3600);
        activation(false);
        run(1);
    }

    TestRoot root_;
    std::string text_;
    int64_t half_ = 0;
};


// ---- the record file ---------------------------------------------------------------

std::string good_file(float a0, float a1, int used)
{
    std::string b(size_t(BAT_FILE_LEN), '\0');
    auto put32 = [&](size_t o, uint32_t v) { std::memcpy(&b[o], &v, 4); };
    put32(0, BAT_RCD_SIGNATURE);
    put32(4, BAT_RCD_VERSION);
    put32(32, 64);
    put32(36, 101);
    std::memcpy(&b[40], &a0, 4);
    std::memcpy(&b[44], &a1, 4);
    for (int i = 0; i < used; ++i) b[size_t(64 + 80 * i + 68)] = 1;
    std::memset(&b[size_t(64 + 80 * used)], 0xFF, 80);
    return b;
}

struct LoadCase {
    const char* name;
    bool present;
    std::string bytes;
    int iret;
};

TEST_F(Battery, AFileThatIsNotOursIsRenewedWithTheLoadersResult)
{
    std::string foreign = good_file(0, 0, 0);
    foreign[0] = 0x23;
    std::string num100 = good_file(0, 0, 0);
    num100[36] = 100;
    std::string addr = good_file(0, 0, 0);
    addr[32] = 48;
    const LoadCase cases[] = {
        {"missing", false, "", -1},
        {"empty", true, "", -11},
        {"head cut", true, std::string(40, 'x'), -3},
        {"foreign", true, foreign, -4},
        {"short", true, good_file(0, 0, 0).substr(0, 8143), -5},
        {"num 100", true, num100, -5},
        {"records elsewhere", true, addr, -5},
    };
    for (const auto& c : cases) {
        bat_exit();
        text_.clear();
        std::remove(root_.path(BAT_RCD_FILE).c_str());
        if (c.present) ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), c.bytes));
        ASSERT_TRUE(test_write_file(root_.path(BAT_CSV_FILE), "old export"));
        EXPECT_EQ(init(), 0) << c.name;
        EXPECT_NE(text_.find("iret = " + std::to_string(c.iret) + "\r\n"), std::string::npos) << c.name << text_;
        EXPECT_NE(text_.find("初始化电池活化记录文件, ret = 0\r\n"), std::string::npos) << c.name;
        const std::string f = file();
        ASSERT_EQ(f.size(), 8144u) << c.name;
        EXPECT_EQ(le32(f, 0), 0x11785422u);
        EXPECT_EQ(le32(f, 4), 0x01010101u);
        EXPECT_EQ(le32(f, 32), 64u);
        EXPECT_EQ(le32(f, 36), 101u);
        EXPECT_EQ(f.substr(64, 80), std::string(80, '\xFF')) << c.name << ": slot 0 free";
        EXPECT_EQ(f.substr(144), std::string(8000, '\0')) << c.name << ": slots 1..100 zero";
        EXPECT_EQ(f.substr(8, 24), std::string(24, '\0')) << c.name;
        EXPECT_EQ(f.substr(40, 24), std::string(24, '\0')) << c.name;
        EXPECT_EQ(g_batt_mana.index, 0);
        EXPECT_FALSE(test_file_exists(root_.path(BAT_CSV_FILE))) << c.name << ": the stale export is deleted";
    }
}

TEST_F(Battery, OurFileIsTakenWithItsDurationsAndTheFreeSlot)
{
    ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), good_file(2.5f, 7.0f, 3)));
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(text_.find("iret"), std::string::npos);
    EXPECT_EQ(g_batt_mana.index, 3);
    EXPECT_FLOAT_EQ(g_batt_mana.head.bat_ah_old[0], 2.5f);
    EXPECT_FLOAT_EQ(g_batt_mana.head.bat_ah_old[1], 7.0f);
    EXPECT_EQ(g_batt_mana.bat_ok, 1);
    EXPECT_EQ(g_batt_mana.len, 80);
    EXPECT_EQ(g_batt_mana.rcd_num, 101);
}

TEST_F(Battery, TheFileCannotBeMade)
{
    // A directory where the file should be: neither loaded nor created.
    ASSERT_EQ(::mkdir(root_.path(BAT_RCD_FILE).c_str(), 0755), 0);
    EXPECT_EQ(init(), -2);
    EXPECT_NE(text_.find(std::string(BAT_RCD_FILE) + " open error!\r\n"), std::string::npos) << text_;
    ::rmdir(root_.path(BAT_RCD_FILE).c_str());
}

// A renewed record file is written whole under a fresh name and renamed over
// what stood at its name: a link there, or at the fixed name earlier builds
// wrote first ("bathh_rcd.bin.tmp"), is replaced, never written through nor
// written in place.
TEST_F(Battery, TheRenewedFileIsWrittenWholeWhateverStandsAtItsNames)
{
    WholeWrite w;
    w.file = root_.path(BAT_RCD_FILE);
    w.old_temps = {root_.path(std::string(BAT_RCD_FILE) + ".tmp")};
    w.outside = root_.path("/outside.bin");
    w.write = [&] {
        bat_exit();
        text_.clear();
        EXPECT_EQ(init(), 0);
        EXPECT_NE(text_.find("初始化电池活化记录文件, ret = 0\r\n"), std::string::npos) << text_;
    };
    w.want = [] { return good_file(0, 0, 0); };
    w.mode = 0644;
    expect_whole_writes(w);
    // The renewed file takes the records.
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(2.5);
    EXPECT_EQ(kind(0), 1);
    EXPECT_EQ(uint8_t(slot(1)[68]), 0xFF) << "the slot after the newest is free";
}

// ---- charge, activation, record ----------------------------------------------------

TEST_F(Battery, SteadyVoltageFor1800SecondsIsFullAndARiseStartsTheTimeAgain)
{
    ASSERT_EQ(init(), 0);
    run(1795);
    EXPECT_EQ(count("电池充满\r\n"), 0u);
    run(10);
    EXPECT_EQ(count("电池充满\r\n"), 1u);
    EXPECT_EQ(g_batt_mana.chargeok, 1);

    // Not yet full again: a rise of more than 2 % restarts the 1800 s.
    ASSERT_EQ(init(), 0);
    text_.clear();
    run(1000);
    volts(54 * 1.03);   // 56 V
    run(1000);
    EXPECT_EQ(count("电池充满\r\n"), 0u) << "1000 s after the rise";
    run(805);
    EXPECT_EQ(count("电池充满\r\n"), 1u);
    // A slow rise below 2 % a step does not restart it.
    ASSERT_EQ(init(), 0);
    text_.clear();
    for (int k = 0; k < 4; ++k) {
        volts(54 + k);
        run(450);
    }
    run(5);
    EXPECT_EQ(count("电池充满\r\n"), 1u);
}

TEST_F(Battery, AManualStartOperatesOutputZeroAndRecords1240)
{
    ASSERT_EQ(init(), 0);
    const uint64_t m = mark();
    EXPECT_EQ(bat_active(), 0);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1}}));
    EXPECT_EQ(events_since(m), (std::vector<std::pair<int, long>>{{1240, 1}}));
    EXPECT_EQ(g_batt_mana.hhstart_from, 1);

    g_outs.clear();
    g_do_result = -2;
    g_batt_mana.hhstart_from = 0;
    const uint64_t m2 = mark();
    ConsoleCapture c;
    EXPECT_EQ(bat_active(), -1);
    EXPECT_NE(c.take().find("电池活化启动失败\r\n"), std::string::npos);
    EXPECT_TRUE(events_since(m2).empty());
    EXPECT_EQ(g_batt_mana.hhstart_from, 0);

    g_outs.clear();
    EXPECT_EQ(bat_act_off(), 0);
    EXPECT_EQ(g_outs, (std::vector<Out>{{1, 1}}));
    EXPECT_EQ(g_batt_mana.hhquit_from, 1);
}

TEST_F(Battery, ANormalActivationOf2Point5HoursIsRecordedAndTheNextGoesToTheNextSlot)
{
    ASSERT_EQ(init(), 0);
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(2.5);
    EXPECT_NE(text_.find("正常活化开始\r\n"), std::string::npos);
    EXPECT_NE(text_.find("本次活化总消耗时间:2.50h\r\n"), std::string::npos) << text_;
    EXPECT_NE(text_.find("正常活化完成\r\n"), std::string::npos);
    EXPECT_EQ(kind(0), 1);
    EXPECT_NEAR(hours(0), 2.5, 0.001);
    EXPECT_EQ(slot(1), std::string(80, '\xFF')) << "the next free slot";
    const std::string f = file();
    EXPECT_NEAR(lef(f, 40), 2.5, 0.001);
    EXPECT_FLOAT_EQ(lef(f, 44), 0.0f);
    EXPECT_EQ(g_batt_mana.stu, 0);
    // Start and end halves: running flag, full flag, the battery voltage, local time.
    const std::string s0 = slot(0);
    EXPECT_EQ(s0[8], 1) << "start: running";
    EXPECT_EQ(s0[13], 1) << "start: full";
    EXPECT_FLOAT_EQ(lef(s0, 16), 54.0f);
    EXPECT_EQ(s0[32 + 8], 0) << "end: not running";
    rtc_time_t t0;
    std::memcpy(&t0, s0.data(), 8);
    EXPECT_EQ(t0.year, 26);
    EXPECT_EQ(t0.month, 3);
    EXPECT_EQ(t0.day, 10);
    EXPECT_EQ(t0.hour, 10);
    EXPECT_EQ(t0.min, 30) << "after 1801 s of charging";

    // Restart: the durations and the slot are kept; the next record goes into slot 1.
    bat_exit();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(g_batt_mana.index, 1);
    EXPECT_NEAR(g_batt_mana.head.bat_ah_old[0], 2.5, 0.001);
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(7);
    EXPECT_EQ(kind(1), 1);
    EXPECT_NEAR(hours(1), 7.0, 0.001);
    EXPECT_EQ(slot(2), std::string(80, '\xFF'));
    EXPECT_NEAR(lef(file(), 40), 7.0, 0.001);
    EXPECT_NEAR(lef(file(), 44), 2.5, 0.001);
}

TEST_F(Battery, AnActivationWithin24HoursBeforeFullIsNotRecordedLaterItIsUnderCharged)
{
    ASSERT_EQ(init(), 0);
    volts(50);
    run(600);
    volts(52);   // risen: the 1800 s start again
    activation(true);
    run(600);
    activation(false);
    run(10);
    EXPECT_EQ(g_batt_mana.stu, 0);
    EXPECT_EQ(kind(0), 0xFF) << "not recorded";
    // Keep the battery from being found full for a day: a rise every 2000 s.
    for (int k = 0; k < 90; ++k) {
        volts(k % 2 ? 52 : 50);
        run(1000);
    }
    ASSERT_GT(g_batt_mana.poweronhour, 24.0f);
    EXPECT_EQ(g_batt_mana.chargeok, 0);
    one_activation(1);
    EXPECT_NE(text_.find("欠量活化\r\n"), std::string::npos);
    EXPECT_NE(text_.find("欠量活化开始\r\n"), std::string::npos);
    EXPECT_NE(text_.find("欠量活化完成\r\n"), std::string::npos);
    EXPECT_EQ(kind(0), 2);
    EXPECT_NEAR(hours(0), 1.0, 0.001);
    EXPECT_FLOAT_EQ(lef(file(), 40), 0.0f) << "only a normal activation shifts the durations";
}

TEST_F(Battery, AnActivationTheTerminalDidNotCommandClearsTheDurations)
{
    ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), good_file(7.0f, 8.0f, 0)));
    ASSERT_EQ(init(), 0);
    charge();
    one_activation(3);
    EXPECT_EQ(kind(0), 1);
    EXPECT_NEAR(lef(file(), 40), 3.0, 0.001);
    EXPECT_FLOAT_EQ(lef(file(), 44), 0.0f);
}

TEST_F(Battery, AStopByHandIsKindFourAndClearsTheDurations)
{
    ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), good_file(7.0f, 8.0f, 0)));
    ASSERT_EQ(init(), 0);
    charge();
    ASSERT_EQ(bat_active(), 0);
    activation(true);
    run(1800);
    bat_act_off();
    activation(false);
    run(1);
    EXPECT_EQ(kind(0), 4);
    EXPECT_NEAR(hours(0), 0.5, 0.001);
    EXPECT_FLOAT_EQ(lef(file(), 40), 0.0f);
    EXPECT_FLOAT_EQ(lef(file(), 44), 0.0f);
    EXPECT_EQ(g_batt_mana.hhquit_from, 0);
}

TEST_F(Battery, UnderVoltageForFiveSecondsAtTheStartMakesItUnderCharged)
{
    ASSERT_EQ(init(), 0);
    charge();
    run_stu_set(g_run_stu.dcqy, 1);
    ASSERT_EQ(bat_active(), 0);
    one_activation(1);
    // State 1 is visited once: the timer starts there and has not fired yet.
    EXPECT_EQ(kind(0), 1);
    EXPECT_EQ(count("电池欠压\r\n"), 0u);
    EXPECT_EQ(g_batt_mana.voltless_timing, 1);
    // The next visit, more than 5 s later, fires it: under-charged.
    charge();
    one_activation(1);
    EXPECT_EQ(count("电池欠压\r\n"), 1u);
    EXPECT_NE(text_.find("欠量活化\r\n"), std::string::npos);
    EXPECT_EQ(uint8_t(slot(1)[68]), 1) << "the kind was fixed when the start was recorded";
    EXPECT_EQ(uint8_t(slot(1)[13]), 1);
}

// ---- judgement and follow-up --------------------------------------------------------

struct JudgeCase {
    float a0, a1;
    int ok;
};

TEST_F(Battery, TheBatteryIsBadWhenBothDurationsAreShort)
{
    const JudgeCase cases[] = {{2.5f, 2.5f, 0}, {5.9f, 0.1f, 0}, {2.5f, 0, 1}, {0, 2.5f, 1},
                               {2.5f, 6.0f, 1}, {6.0f, 2.5f, 1}, {7, 8, 1}};
    for (const auto& c : cases) {
        bat_exit();
        ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), good_file(c.a0, c.a1, 0)));
        ASSERT_EQ(init(), 0);
        g_do_result = -2;   // no follow-up start
        run(1);
        EXPECT_EQ(g_batt_mana.bat_ok, c.ok) << c.a0 << " " << c.a1;
    }
    // Two short activations in a row.
    bat_exit();
    std::remove(root_.path(BAT_RCD_FILE).c_str());
    g_do_result = 0;
    ASSERT_EQ(init(), 0);
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(2.5);
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(2.5);
    EXPECT_EQ(g_batt_mana.bat_ok, 0);
}

TEST_F(Battery, AShortActivationAfterAGoodOneIsFollowedOnceByAnother)
{
    ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), good_file(2.5f, 7.0f, 2)));
    ASSERT_EQ(init(), 0);
    const uint64_t m = mark();
    run(30);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1}})) << "one start for this pair, not one a run";
    EXPECT_EQ(events_since(m), (std::vector<std::pair<int, long>>{{1239, 1}}));
    EXPECT_EQ(g_batt_mana.hhstart_from, 1);

    // A failed command is tried again on the next run.
    bat_exit();
    ASSERT_EQ(init(), 0);
    g_outs.clear();
    g_do_result = -2;
    run(1);
    EXPECT_EQ(g_outs.size(), 2u);
    g_do_result = 0;
    g_outs.clear();
    run(5);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1}}));

    // Not during an activation: the state machine must be at 0.
    bat_exit();
    ASSERT_EQ(init(), 0);
    g_outs.clear();
    g_batt_mana.stu = 2;
    g_batt_mana.hhon = 1;
    activation(true);
    run(5);
    EXPECT_TRUE(g_outs.empty());
}

TEST_F(Battery, WithTheScheduleOnTheFollowUpWaitsForTheSchedulesTimeOfDay)
{
    tRunPara.dTBatInterval = 30 * kDay;
    tRunPara.dTBatBegin = kToday + kDay + 11 * 3600;   // tomorrow at 11:00
    bat_begin_time();
    ASSERT_TRUE(test_write_file(root_.path(BAT_RCD_FILE), good_file(2.5f, 7.0f, 2)));
    ASSERT_EQ(init(), 0);
    run(3590);   // to 10:59:50
    EXPECT_TRUE(g_outs.empty());
    run(20);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1}})) << "at 11:00";
}

// ---- schedule ----------------------------------------------------------------------

TEST_F(Battery, TheFirstScheduledActivationWithinTheFirstIntervalIsDueAtOnce)
{
    tRunPara.dTBatInterval = 7 * kDay;
    tRunPara.dTBatBegin = kToday - kDay + 2 * 3600;   // yesterday 02:00
    bat_begin_time();
    ASSERT_EQ(init(), 0);
    const uint64_t m = mark();
    run(0.5);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1}}));
    EXPECT_EQ(events_since(m), (std::vector<std::pair<int, long>>{{1239, 1}}));
    g_outs.clear();
    run(6 * 3600);
    EXPECT_TRUE(g_outs.empty()) << "the next is seven days after this one";
    // The clock set back two days: no interval has passed.
    plat_clock_manual_set_realtime((kNowUtc - 2 * int64_t(kDay)) * 1000000000LL);
    run(10);
    EXPECT_TRUE(g_outs.empty());
}

TEST_F(Battery, AnInstantMissedBeforeStartIsNotMadeUp)
{
    tRunPara.dTBatInterval = 7 * kDay;
    tRunPara.dTBatBegin = kToday - 10 * kDay + 2 * 3600;   // ten days ago 02:00
    bat_begin_time();
    ASSERT_EQ(init(), 0);
    // 4 days from now at 02:00 is 3 days 16 hours away: step there in hours.
    const double until = (4.0 * kDay + 2 * 3600 - 10 * 3600);
    for (double t = 0; t < until - 10; t += 3600) run(std::min(3600.0, until - 10 - t));
    EXPECT_TRUE(g_outs.empty());
    run(10.5);
    EXPECT_EQ(g_outs, (std::vector<Out>{{0, 1}})) << "at 02:00 four days from now";
    EXPECT_EQ(g_bat.begin_flag, 1);
}

TEST_F(Battery, AFailedScheduledStartMovesTheBaseAndRecordsNothing)
{
    tRunPara.dTBatInterval = 7 * kDay;
    tRunPara.dTBatBegin = kToday - kDay + 2 * 3600;
    bat_begin_time();
    ASSERT_EQ(init(), 0);
    g_do_result = -2;
    const uint64_t m = mark();
    run(10);
    EXPECT_EQ(g_outs.size(), 1u) << "not retried by the schedule";
    EXPECT_TRUE(events_since(m).empty());
    EXPECT_EQ(g_batt_mana.hhstart_from, 0);
    // Interval 0: the schedule is off.
    tRunPara.dTBatInterval = 0;
    run(1);
    EXPECT_EQ(g_bat.begin_flag, 0);
}

// ---- abort -------------------------------------------------------------------------

TEST_F(Battery, ASupplyFaultDuringAnActivationStopsItOnceAndRecordsOneAbortedActivation)
{
    ASSERT_EQ(init(), 0);
    charge();
    ASSERT_EQ(bat_active(), 0);
    activation(true);
    run(600);
    g_outs.clear();
    g_do_result = -2;
    run_stu_set(g_run_stu.dcjlsd, 1u);   // AC lost, the activation input stays on
    run(2);
    EXPECT_EQ(g_batt_mana.stu, 4);
    EXPECT_GE(g_outs.size(), 2u) << "a failed stop command is tried again";
    g_do_result = 0;
    g_outs.clear();
    run(60);
    EXPECT_EQ(g_outs, (std::vector<Out>{{1, 1}})) << "one stop command";
    EXPECT_EQ(kind(0), 3);
    EXPECT_NEAR(hours(0), 600.0 / 3600, 0.001);
    EXPECT_EQ(uint8_t(slot(0)[32 + 9]), 1) << "end half: AC lost";
    EXPECT_EQ(slot(1), std::string(80, '\xFF'));
    EXPECT_EQ(kind(2), 0) << "one aborted record, not one a run";
    EXPECT_EQ(g_batt_mana.index, 1);

    // The fault clears, the power module ends the activation; the next normal one
    // is a normal one (not a stop by hand).
    run_stu_set(g_run_stu.dcjlsd, 0u);
    activation(false);
    run(1);
    EXPECT_EQ(g_batt_mana.stu, 0);
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(2);
    EXPECT_EQ(kind(1), 1);
    EXPECT_NEAR(lef(file(), 40), 2.0, 0.001);
}

TEST_F(Battery, AFaultBeforeTheStartWasRecordedWritesNoRecord)
{
    ASSERT_EQ(init(), 0);
    run(10);   // not full: activations are not recorded yet
    run_stu_set(g_run_stu.dcdygz, 1);
    activation(true);
    run(10);
    EXPECT_EQ(g_batt_mana.stu, 4);
    EXPECT_EQ(g_outs, (std::vector<Out>{{1, 1}})) << "the running activation is stopped";
    EXPECT_EQ(kind(0), 0xFF);
    EXPECT_EQ(g_batt_mana.index, 0);
}

// ---- slots -------------------------------------------------------------------------

TEST_F(Battery, The102ndRecordReplacesTheOldestAndTheSlotAfterTheNewestIsFree)
{
    ASSERT_EQ(init(), 0);
    charge();
    for (int n = 1; n <= 102; ++n) {
        activation(true);
        run(2 + n);   // durations tell the records apart
        activation(false);
        run(1);
    }
    EXPECT_EQ(g_batt_mana.index, 1);
    EXPECT_EQ(slot(1), std::string(80, '\xFF'));
    // Slot 0 holds the 102nd, slot 100 the 101st, slot 2 the 3rd.
    // Record n lasted n + 0.5 s (whole seconds of the clock: n or n + 1).
    auto dur = [](int n) { return (n + 0.5) / 3600; };
    EXPECT_NEAR(hours(0), dur(102), 0.6 / 3600);
    EXPECT_NEAR(hours(100), dur(101), 0.6 / 3600);
    EXPECT_NEAR(hours(2), dur(3), 0.6 / 3600);
    // Only the first came after a full charge, and it has been overwritten.
    for (int i : {0, 2, 50, 100}) EXPECT_EQ(kind(i), 2) << i;
    bat_exit();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(g_batt_mana.index, 1);
}

// ---- export ------------------------------------------------------------------------

TEST_F(Battery, TheExportListsTheRecordsOldestFirst)
{
    ASSERT_EQ(init(), 0);
    charge();
    ASSERT_EQ(bat_active(), 0);
    one_activation(2.5);
    ASSERT_EQ(bat_active(), 0);
    charge();
    one_activation(1);
    ConsoleCapture c;
    ASSERT_EQ(bat_create_csv(), 0);
    EXPECT_NE(c.take().find("电池活化文件生成成功\r\n"), std::string::npos);
    const std::vector<std::string> l = test_read_lines(root_.path(BAT_CSV_FILE));
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[0], u8s("PL-KRVA,电池活化记录文件,\r"));
    EXPECT_EQ(l[1], u8s("上次有效容量,本次有效容量,电池是否正常\r"));
    EXPECT_EQ(l[2], u8s("2.500,1.000,异常,\r"));
    EXPECT_EQ(l[3].substr(0, 9), u8s("活化类型,"));
    EXPECT_EQ(l[4].substr(0, 9), u8s("正常活化,"));
    EXPECT_NE(l[4].find("2026-03-10_10:30:"), std::string::npos) << l[4];
    EXPECT_NE(l[4].find(",合,分,分,分,无,已充满,54.000,0.000,"), std::string::npos) << l[4];
    EXPECT_TRUE(l[4].ends_with(",6.000,2.500,\r")) << l[4];
    EXPECT_TRUE(l[5].ends_with(",6.000,1.000,\r")) << l[5];
}

// The export is written whole under a fresh name and renamed over what stood
// at "/tmp/bathh.csv": a link there is replaced, never written through.
TEST_F(Battery, TheExportIsWrittenWholeWhateverStandsAtItsName)
{
    ASSERT_EQ(init(), 0);
    WholeWrite w;
    w.file = root_.path(BAT_CSV_FILE);
    w.outside = root_.path("/outside.csv");
    w.write = [] {
        ConsoleCapture c;
        EXPECT_EQ(bat_create_csv(), 0);
        EXPECT_NE(c.take().find("电池活化文件生成成功\r\n"), std::string::npos);
    };
    w.want = [] {
        return std::string("PL-KRVA,电池活化记录文件,\r\n上次有效容量,本次有效容量,电池是否正常\r\n0.000,0.000,正常,\r\n"
                           "活化类型,活化起始时间,电池活化,电源失电,电源故障,电池欠压,开关控制,电池充满,起始电压,起始电流,"
                           "活化结束时间,电池活化,电源失电,电源故障,电池欠压,开关控制,电池充满,结束电压,结束电流,告警阀值,"
                           "活化时长\r\n");
    };
    w.mode = 0644;
    expect_whole_writes(w);

    // An export that cannot be written says so once, naming the file and why.
    ::unlink(w.file.c_str());
    ASSERT_EQ(::mkdir(w.file.c_str(), 0755), 0);
    ConsoleCapture c;
    EXPECT_EQ(bat_create_csv(), -3);
    EXPECT_EQ(bat_create_csv(), -3);
    EXPECT_EQ(c.take(), "write /tmp/bathh.csv failed: Is a directory\r\n");
    ::rmdir(w.file.c_str());
}

}  // namespace
