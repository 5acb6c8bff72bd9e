// The run status on a commissioned demo terminal: the inputs are set in the
// debounced image and the run-status pass is called directly (the sampling pass
// stays still, so the image stays as set). Remote/local rules, the device-reset
// edge, the keypad, position and straps, CT phase-sequence and battery
// supervision, the action summary and the status-point file.
#include "prot_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "planted_link.h"
#include "plat_path.h"
#include "rt_crc.h"
#include "rt_le.h"
#include "watchdog.h"
#include "sw_ui_priv.h"
#include "run_stu_priv.h"

namespace {

using namespace prot;

// Number of restarts asked for since SetUp; exit_hook just counts, so the test process carries on
// where the device would restart.
int g_exits = 0;
void exit_hook(int) { ++g_exits; }

// Station input of the demo (the battery input, slot 1 input 7) and the
// control-board inputs; a test points any logical input at one of these rows.
constexpr uint16_t kRowRemote = 6;   // slot 1 input 6 ("remote/local", inverted)
// The same input serves as a free signal for any logical function: a test writes this row into a
// configuration slot and switches the input with set(1, 7, ...).
constexpr uint16_t kRowSpare = 7;    // slot 1 input 7
// Marks a logical input as not assigned. It equals what the 0xFF memset leaves in each 16-bit
// entry.
constexpr uint16_t kNone = 0xFFFF;

// Builds on the demo terminal and adds direct control of the inputs and of the passes. Time moves
// only as far as step() pushes it, so delays can be tested to the exact pass.
class RunStu : public Terminal {
protected:
    void SetUp() override
    {
        build({{2, 1}, {17, 5}, {18, 0.1f}, {148, 0}});
        begin("");
        run_to(0.2);
        // The previous hook is kept so TearDown can put it back; the hook outlives a single test.
        old_hook_ = watchdog_set_exit_hook(exit_hook);
        g_exits = 0;
        // Unassigns all station inputs, then gives just "remote" and "local" a row. Other
        // functions stay unassigned until a test points one at the spare input.
        std::memset(g_sw_pub.di_cfg_index, 0xFF, sizeof g_sw_pub.di_cfg_index);
        g_sw_pub.di_cfg_index[0] = kRowRemote;
        g_sw_pub.di_cfg_index[1] = kRowSpare;
        set(1, 6, false);
        set(1, 7, false);
        drain();
    }
    void TearDown() override
    {
        watchdog_set_exit_hook(old_hook_);
        // A pairing delay left running would hold the keypad idle in later tests, so it is cleared
        // even if a test ended early.
        rmtpair_dely[0][0] = rmtpair_dely[1][0] = 0;
        Terminal::TearDown();
    }
    static void set(int slot, int index, bool on)
    {
        // The image keeps 32 inputs per word: input 7 is bit 7 of word 0. Atomic bit operations
        // change one input and leave its neighbours as they are.
        if (on) g_di[slot].value[index / 32].fetch_or(1u << (index % 32));
        else g_di[slot].value[index / 32].fetch_and(~(1u << (index % 32)));
    }
    // Pass of 8 ticks; events collected.
    void step(int n = 1)
    {
        // One pass advances the clock by 8 ticks and reports the same 8 to the check, and the two
        // must agree. At 1600 ticks a second, 200 passes make 1 s and 600 make 3 s.
        for (int k = 0; k < n; ++k) {
            dTCounter.fetch_add(8);
            run_status_check(8);
        }
        drain();
    }
    // Moves queued events into events_ until soe_get returns a negative value. The list keeps
    // growing across calls, so a test that counts per case has to clear it first.
    void drain()
    {
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0)
            events_.push_back({ev.ev_code, ev.ev_value, {ev.ev_arg[0], ev.ev_arg[1], ev.ev_arg[2]}, 0});
    }
    // Counts the events with both this code and this value, so the raising of a state (1) and its
    // return (0) are counted apart.
    int count(int code, int value) const
    {
        int n = 0;
        for (const auto& e : events_) n += e.code == code && e.value == value;
        return n;
    }
    WDT_EXIT_HOOK old_hook_ = nullptr;
};

TEST_F(RunStu, RemoteAndLocalFollowTheConfiguredInputs)
{
    // DI 0 "remote" on slot 1 input 6, DI 1 "local" on slot 1 input 7.
    struct Case {
        const char* name;
        bool cfg0, cfg1, r, l;
        int yf, jd;
    };
    const Case cases[] = {
        {"none configured", false, false, false, false, 0, 0},
        {"only remote, on", true, false, true, false, 1, 0},
        {"only remote, off", true, false, false, false, 0, 1},
        {"only local, off", false, true, false, false, 1, 0},
        {"only local, on", false, true, false, true, 0, 1},
        {"both, remote on", true, true, true, false, 1, 0},
        {"both, local on", true, true, false, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags start from 0, so a 1 seen afterwards was set by this case, and with no input
        // assigned both must remain 0.
        g_run_stu.yf = g_run_stu.jd = 0;
        // With a single input assigned, its off state stands for the opposite mode: "remote" off
        // means local, and "local" off means remote.
        g_sw_pub.di_cfg_index[0] = c.cfg0 ? kRowRemote : kNone;
        g_sw_pub.di_cfg_index[1] = c.cfg1 ? kRowSpare : kNone;
        set(1, 6, c.r);
        set(1, 7, c.l);
        step();
        EXPECT_EQ(g_run_stu.yf, c.yf);
        EXPECT_EQ(g_run_stu.jd, c.jd);
    }
}

TEST_F(RunStu, UnconfiguredStrapsKeepTheirDefaults)
{
    // Puts the status back to its defaults before the inputs are unassigned; the passes that
    // follow must then leave those defaults alone.
    ASSERT_EQ(run_status_init(), 0);
    std::memset(g_sw_pub.di_cfg_index, 0xFF, sizeof g_sw_pub.di_cfg_index);
    step(3);
    EXPECT_EQ(g_run_stu.bhall, 1);
    EXPECT_EQ(g_run_stu.kz_out_tt, 1);
    const RUN_STU_SW& r = g_tRelay[0].run_stu;
    EXPECT_EQ(r.bhztt, 1);
    EXPECT_EQ(r.bhtt, 1);
    EXPECT_EQ(r.fatt, 1);
    EXPECT_EQ(r.fa_g_tt, 1);
    EXPECT_EQ(r.chzyb, 1);
    EXPECT_EQ(r.freq_vol, 1);
    EXPECT_EQ(r.safe_auto, 1);
    EXPECT_EQ(r.bTQ, 1);
    // Not every default is the permissive one: without an input for the spring the state reads as
    // not charged.
    EXPECT_EQ(r.wcn, 1);
    EXPECT_EQ(r.fa_start_hz, 1);
    EXPECT_EQ(r.kgyf, 0);

    // A configured master strap that is off takes protection out.
    g_sw_pub.di_cfg_index[11] = kRowSpare;
    // The strap now has an input, which SetUp left off, so the input decides instead of the
    // default.
    step();
    EXPECT_EQ(g_run_stu.bhall, 0);
    set(1, 7, true);
    step();
    EXPECT_EQ(g_run_stu.bhall, 1);
}

TEST_F(RunStu, StrapsOfASwitch)
{
    struct Case {
        const char* name;
        int di;
        bool on;
        // A pointer to member lets one loop check a different status field in each case.
        uint8_t RUN_STU_SW::*field;
        int value;
    };
    // The sense differs from input to input: "out of service" inputs clear their field when on,
    // while straps clear it when off. The spring has an input for each sense, so 4 on and 5 off
    // both lead to 1.
    const Case cases[] = {
        {"FA and protection out of service", 13, true, &RUN_STU_SW::bhztt, 0},
        {"conventional protection strap off", 14, false, &RUN_STU_SW::bhtt, 0},
        {"reclosing strap off", 15, false, &RUN_STU_SW::chzyb, 0},
        {"reclose block input", 20, true, &RUN_STU_SW::bsch, 1},
        {"synchro-check out of service", 21, true, &RUN_STU_SW::bTQ, 0},
        {"islanding out of service", 26, true, &RUN_STU_SW::freq_vol, 0},
        {"spring not charged", 4, true, &RUN_STU_SW::wcn, 1},
        {"spring charged input on", 5, true, &RUN_STU_SW::wcn, 0},
        {"spring charged input off", 5, false, &RUN_STU_SW::wcn, 1},
    };
    sw& S = g_sw[0];
    // Entries 0 and 1 are the position inputs; the loops below start at 2 to leave them in place.
    const uint16_t saved[2] = {S.di_cfg_index[0], S.di_cfg_index[1]};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the defaults for each case, so a field changed by the case before cannot pass
        // for this one's result.
        ASSERT_EQ(run_status_init(), 0);
        for (int k = 2; k < SW_DI_NUM; ++k) S.di_cfg_index[k] = kNone;
        S.di_cfg_index[c.di] = kRowSpare;
        set(1, 7, c.on);
        step();
        EXPECT_EQ(g_tRelay[0].run_stu.*c.field, c.value);
    }
    // Local FA block forces the FA strap off even with the strap on.
    for (int k = 2; k < SW_DI_NUM; ++k) S.di_cfg_index[k] = kNone;
    S.di_cfg_index[16] = kRowSpare;
    set(1, 7, true);
    step();
    EXPECT_EQ(g_tRelay[0].run_stu.fatt, 1);
    // The block input is pointed at the same row as the strap, so both are on together and the
    // block has to win.
    S.di_cfg_index[25] = kRowSpare;
    step();
    EXPECT_EQ(g_tRelay[0].run_stu.fatt, 0);
    S.di_cfg_index[0] = saved[0];
    S.di_cfg_index[1] = saved[1];
}

TEST_F(RunStu, PositionFromTheClosedAndOpenInputs)
{
    // Switch 1's closed input is slot 1 input 0, open input slot 1 input 1.
    struct Case {
        const char* name;
        bool cfg_hw, cfg_tw, hw, tw;
        int sw;
    };
    // The position is built from two bits, 2 for closed and 1 for open, so no input gives 0 and
    // both give 3. When one input alone is assigned, its off state counts as the opposite
    // position: closed input off reads as open.
    const Case cases[] = {
        {"closed", true, true, true, false, 2},
        {"open", true, true, false, true, 1},
        {"neither", true, true, false, false, 0},
        {"both", true, true, true, true, 3},
        {"only closed input, on", true, false, true, false, 2},
        {"only closed input, off", true, false, false, false, 1},
        {"only open input, on", false, true, false, true, 1},
        {"none configured", false, false, true, false, 0},
    };
    sw& S = g_sw[0];
    const uint16_t hw = S.di_cfg_index[0], tw = S.di_cfg_index[1];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The real row of the demo is kept aside, so an input can be unassigned for one case and
        // assigned again in the next.
        S.di_cfg_index[0] = c.cfg_hw ? hw : kNone;
        S.di_cfg_index[1] = c.cfg_tw ? tw : kNone;
        set(1, 0, c.hw);
        set(1, 1, c.tw);
        step();
        EXPECT_EQ(g_tRelay[0].run_stu.sw, c.sw);
        const USWST u = g_tRelay[0].tSWST.uSWST;
        // The two flags are set for a definite position only. For 0 and 3 both stay clear, so
        // neither reading is taken as closed or open.
        EXPECT_EQ(u.bDIHW, c.sw == 2);
        EXPECT_EQ(u.bDITW, c.sw == 1);
    }
    S.di_cfg_index[0] = hw;
    S.di_cfg_index[1] = tw;
}

// A stuck device-reset input must not restart the board over and over: an input
// already on at start-up restarts nothing; off then on restarts once (code 2).
TEST_F(RunStu, DeviceResetActsOnARisingEdgeOnly)
{
    g_sw_pub.di_cfg_index[10] = kRowSpare;
    set(1, 7, true);
    // Runs with the input already on, so this level becomes the starting point and no edge is seen
    // in the 50 passes that follow.
    ASSERT_EQ(run_status_init(), 0);
    step(50);
    EXPECT_EQ(g_exits, 0) << "on since start-up";
    set(1, 7, false);
    // A pass with the input off is needed between the two levels; without it the check would never
    // see the input low and there would be no rising edge.
    step();
    set(1, 7, true);
    testing::internal::CaptureStdout();
    step(50);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_exits, 1) << "one restart for one rising edge";
    EXPECT_NE(out.find("reboot code: 2 ."), std::string::npos) << out;
    set(1, 7, false);
    step();
    set(1, 7, true);
    step();
    // The count runs on from the first restart, so 2 means one more for the second edge.
    EXPECT_EQ(g_exits, 2);
}

TEST_F(RunStu, KeypadSequences)
{
    struct Case {
        const char* name;
        // Each pair is a key mask and the passes it is held. Bit 2 arms, 8 closes, 1 opens and 4
        // resets; 3 is arm and open held together.
        std::vector<std::pair<uint8_t, int>> keys;   // key bits held for n passes
        int cmd;
    };
    // Every sequence ends with released keys so the last press can complete. The arming window
    // lies between the two timed cases: 590 passes, 4720 ticks, still allow the close, and 700
    // passes, 5600 ticks, do not.
    const Case cases[] = {
        {"arm, then close", {{2, 2}, {0, 2}, {8, 2}, {0, 3}}, 1},
        {"arm, then open", {{2, 2}, {0, 2}, {1, 2}, {0, 3}}, 2},
        {"reset in any state", {{4, 2}, {0, 3}}, 3},
        {"close key without arming", {{8, 2}, {0, 3}}, 0},
        {"open key without arming", {{1, 2}, {0, 3}}, 0},
        {"holding arm while pressing open", {{2, 2}, {3, 2}, {2, 2}, {0, 3}}, 0},
        {"arm alone lapses", {{2, 2}, {0, 700}, {8, 2}, {0, 3}}, 0},
        {"arm, close just inside the window", {{2, 2}, {0, 590}, {8, 2}, {0, 3}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the key state and the relay state, so arming from one sequence does not carry
        // into the next.
        rmt_key_init();
        ProtectRelayInit();
        for (const auto& [k, n] : c.keys) {
            g_rmt_op.key.store(k);
            step(n);
        }
        EXPECT_EQ(g_rmt_op.cmd, c.cmd);
        // A completed command also takes the sequence back to its idle state, so the next one has
        // to be armed again.
        if (c.cmd) EXPECT_EQ(g_rmt_op.stu, 0);
    }
    // The keypad rests while a pairing delay runs; the key flags still follow.
    rmt_key_init();
    rmtpair_dely[0][0] = 1;
    // Key 4 alone gave command 3 in the table above. Here the same press sets its status flag but
    // must leave the command at 0.
    for (uint8_t k : {4, 0, 0, 0}) {
        g_rmt_op.key.store(k);
        step();
        if (k == 4) EXPECT_EQ(g_run_stu.rmt_C, 1);
    }
    EXPECT_EQ(g_rmt_op.cmd, 0);
    // Ends the pairing delay again so the keypad is not left resting.
    rmtpair_dely[0][0] = 0;
}

TEST_F(RunStu, HandCloseNeedsTheKeyOffFirstAndLocalMode)
{
    sw& S = g_sw[0];
    // Frees the switch's other functions so the spare input drives just the hand close.
    for (int k = 2; k < SW_DI_NUM; ++k) S.di_cfg_index[k] = kNone;
    S.di_cfg_index[11] = kRowSpare;         // "hand close" on slot 1 input 7
    g_sw_pub.di_cfg_index[1] = kNone;        // mode from "remote" alone
    set(1, 6, false);                        // local
    set(1, 7, true);                         // held: the off time starts below
    step(5);
    set(1, 7, false);
    // 199 passes are 1592 ticks, one pass short of the required 1600; the 200 used further down
    // reach it exactly.
    step(199);
    set(1, 7, true);
    step();
    EXPECT_EQ(g_tRelay[0].run_stu.sw_sh, 0) << "off for less than 1600 ticks";
    set(1, 7, false);
    step(200);
    set(1, 7, true);
    step();
    EXPECT_EQ(g_tRelay[0].run_stu.sw_sh, 1);
    // The input is still held here, so the return to 0 comes from the pulse ending and not from
    // the input.
    step(3);
    EXPECT_EQ(g_tRelay[0].run_stu.sw_sh, 0) << "a pulse, not a level";
    set(1, 7, false);
    set(1, 6, true);                         // remote
    // The full off time is given again, so the remote mode is the one remaining reason for the
    // refusal.
    step(200);
    set(1, 7, true);
    step();
    EXPECT_EQ(g_tRelay[0].run_stu.sw_sh, 0) << "refused in remote mode";
}

// The phase-sequence check compares folded angle differences: a rotation that
// reads across the ±180° seam, and angles without reference, raise nothing.
TEST_F(RunStu, CtPhaseSequenceFoldsTheDifferences)
{
    // One degree in the Q16 scale of the angle channels.
    const int64_t D = 65536;
    struct Case {
        const char* name;
        int64_t a, b, c;   // degrees, or UI_ANGLE_NONE
        bool abnormal;
    };
    // Across the seam, 170 to 50 and 50 to -70 are both -120, while -70 to 170 is +240 and folds
    // to -120, so the rotation is healthy. In the lagging swapped case 50 to -190 is -240 and
    // folds to +120, the wrong direction.
    const Case cases[] = {
        {"healthy rotation", 0, -120, 120, false},
        {"healthy, lagging 70 degrees", -70, -190, 50, false},
        {"healthy across the seam", 170, 50, -70, false},
        {"B and C swapped", 0, 120, -120, true},
        {"B and C swapped, lagging", -70, 50, -190, true},
        {"no reference", UI_ANGLE_NONE, UI_ANGLE_NONE, UI_ANGLE_NONE, false},
    };
    // The run set is held just long enough to copy the threshold; acquire and release have to stay
    // paired.
    const TSET* s = runset_acquire();
    const uint32_t iwl = s->dIWL_SQR[0];
    runset_release(s);
    // Applied to all the run set copies, so the setting holds whichever one is active.
    for (auto& t : tRunSet) t.bTT_CheckPhase = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 3; ++k) {
            const int64_t v = (&c.a)[k];
            // The "no reference" marker is stored as it is; scaled like an angle it would no
            // longer be recognised.
            g_ui[ui_sw_chn(0, UI_BIA + k)].p = v == UI_ANGLE_NONE ? v : v * D;
        }
        // These are squared values, so four times the threshold is twice the current. The added 16
        // keeps the result above the threshold even if that is 0.
        g_sw[0].m2_min = g_sw[0].m2_max = iwl * 4 + 16;
        events_.clear();
        // 599 passes make 4792 ticks, one pass short of the 4800 that correspond to 3 s; the
        // single step after the check completes them.
        step(599);
        EXPECT_EQ(count(185, 1), 0) << "not before 3 s";
        step();
        EXPECT_EQ(count(185, 1), c.abnormal ? 1 : 0);
        // Currents gone: the abnormal state returns after 1 s.
        g_sw[0].m2_min = g_sw[0].m2_max = 0;
        step(201);
        // A return event is due only where the abnormal state was raised before; a healthy case
        // must not report one.
        EXPECT_EQ(count(185, 0), c.abnormal ? 1 : 0);
        EXPECT_EQ(soe_check(185), 0);
    }
    for (auto& t : tRunSet) t.bTT_CheckPhase = 0;
}

TEST_F(RunStu, BatteryVoltageLowAndHigh)
{
    // The rated value, 48 in Q16. The cases scale it: 0.7 gives 33.6, 0.4 gives 19.2 and 1.3 gives
    // 62.4.
    const uint32_t zl = 48u << 16;
    for (auto& t : tRunSet) t.dwZL = zl;
    struct Case {
        const char* name;
        uint32_t d1;
        int low, high;
    };
    // Low has a lower limit: at 0.4 of the rated value the battery counts as absent, and neither
    // alarm may be raised.
    const Case cases[] = {
        {"rated", zl, 0, 0},
        {"low", zl * 7 / 10, 1, 0},
        {"below half: no battery", zl * 4 / 10, 0, 0},
        {"high", zl * 13 / 10, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_sw_pub.ac_in[20] = c.d1;
        // The second channel stays at the rated value, so the first one alone decides the case.
        g_sw_pub.ac_in[21] = zl;
        step(600);
        EXPECT_EQ(soe_check(1163), c.low);
        EXPECT_EQ(soe_check(1164), c.high);
        g_sw_pub.ac_in[20] = zl;
        // 200 passes at the rated value, 1600 ticks, are enough for either alarm to return before
        // the next case begins.
        step(200);
        EXPECT_EQ(soe_check(1163), 0);
        EXPECT_EQ(soe_check(1164), 0);
    }
    for (auto& t : tRunSet) t.dwZL = 0;
}

TEST_F(RunStu, ActionSummary)
{
    struct Case {
        const char* name;
        void (*set)(TRELAY_T&);
        int dz, gl, jd, gj_led;
    };
    // For dz, 2 means operated and 3 means alarm. Stages 0 and 1 report under gl and stage 3 under
    // jd. A phase alarm sets gl alone, with neither dz nor the LED, unlike the zero-sequence
    // alarm.
    const Case cases[] = {
        {"nothing", [](TRELAY_T&) {}, 0, 0, 0, 0},
        {"stage I operated", [](TRELAY_T& R) { R.tOC[0].sta.bDzLed = 1; }, 2, 1, 0, 1},
        {"zero-sequence stage operated", [](TRELAY_T& R) { R.tOC[3].sta.bDzLed = 1; }, 2, 0, 1, 1},
        {"zero-sequence alarm", [](TRELAY_T& R) { R.tOC[3].sta.bGjLed = 1; }, 3, 0, 1, 1},
        {"phase stage alarm", [](TRELAY_T& R) { R.tOC[1].sta.bGjLed = 1; }, 0, 1, 0, 0},
        {"inverse time operated", [](TRELAY_T& R) { R.uGLFSX.bDzLed = 1; }, 2, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the latched flags and the summary of every switch, since a flag left from the
        // previous case would be summed up again.
        for (auto& R : g_tRelay) {
            for (auto& o : R.tOC) o.sta.wfFlag = 0;
            R.uGLFSX.wfFlag = 0;
            R.run_stu.dz = R.run_stu.gl = R.run_stu.jd = 0;
        }
        // The flag goes on the second switch, so the station-wide result is right only if the
        // search goes past the first.
        c.set(g_tRelay[1]);
        app_action_result();
        const RUN_STU_SW& r = g_tRelay[1].run_stu;
        EXPECT_EQ(r.dz, c.dz);
        EXPECT_EQ(r.gl, c.gl);
        EXPECT_EQ(r.jd, c.jd);
        EXPECT_EQ(r.gj_led, c.gj_led);
        EXPECT_EQ(g_run_stu.pubdz, c.dz) << "the first switch with an action";
        EXPECT_EQ(run_status_dz_all(), c.dz);
    }
    // Reclose charged while shots remain; operated from its LED.
    TRELAY_T& R = g_tRelay[0];
    R.tCHZ.sta.bCDWC = 1;
    R.tCHZ.sta.bCHZLed = 1;
    R.tCHZ.wAR_ActTimes = 0;
    for (auto& t : tRunSet) t.tSwSet[0].d_chz_times = 1;
    app_action_result();
    EXPECT_EQ(R.run_stu.chzcd, 1);
    EXPECT_EQ(R.run_stu.chzdz, 1);
    // The charged flag is still set, but one shot given out of one allowed leaves none, so the
    // summary must drop to 0.
    R.tCHZ.wAR_ActTimes = 1;
    app_action_result();
    EXPECT_EQ(R.run_stu.chzcd, 0) << "every shot given";
    for (auto& t : tRunSet) t.tSwSet[0].d_chz_times = 0;
    // Clears the reclosing flags by hand, together with the shot count and setting around it, so
    // they do not stay behind in the global records.
    R.tCHZ.sta.wfFlag = 0;
    R.tCHZ.wAR_ActTimes = 0;
}

TEST_F(RunStu, StatusPointFile)
{
    // The result is not checked because the directory may already exist; if it is really missing,
    // the next assertion shows it.
    mkdir(plat_path_str("/tmp").c_str(), 0755);
    ASSERT_EQ(_create_instu_file(), 0);
    std::string b;
    ASSERT_TRUE(test_read_file(plat_path_str("/tmp/instu.bin"), &b));
    // 48 bytes of header, three records of 32 and a two-byte checksum: 48 + 96 + 2 = 146.
    ASSERT_EQ(b.size(), 146u);
    // Reads a 32-bit value stored low byte first, starting from its highest byte; the cast keeps a
    // byte above 0x7F from being sign-extended.
    auto u32 = [&](size_t o) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | uint8_t(b[o + size_t(k)]);
        return v;
    };
    EXPECT_EQ(u32(0), 0x11785421u);
    EXPECT_EQ(u32(4), 0x01010101u);
    // The offset of the first record, followed by the number of records.
    EXPECT_EQ(u32(32), 48u);
    EXPECT_EQ(u32(36), 3u);
    for (size_t k = 16; k < 32; ++k) EXPECT_EQ(b[k], 0) << k;
    const char* names[3] = {"重合充电", "交流失电", "交流失电带延时"};
    for (int i = 0; i < 3; ++i) {
        // Record i starts at 48 + 32 * i, so the last one starts at 112 and ends at 144. Its first
        // byte is the index, then comes a zero-terminated name, and the tail must be zero so no
        // stray memory reaches the file.
        const size_t o = 48 + 32 * size_t(i);
        EXPECT_EQ(uint8_t(b[o]), i);
        EXPECT_EQ(std::string(b.c_str() + o + 1), names[i]);
        for (size_t k = o + 21; k < o + 32; ++k) EXPECT_EQ(b[k], 0) << k;
    }
    // The checksum covers everything before itself, 144 bytes, and is stored low byte first.
    const uint16_t crc = CrcStr(b.data(), 144);
    EXPECT_EQ(uint8_t(b[144]), crc & 0xFF);
    EXPECT_EQ(uint8_t(b[145]), crc >> 8);
}

// The file is replaced whole: another name linked to the previous file keeps the
// previous bytes (a rewrite in place would have truncated them first), and no
// temporary is left beside it.
TEST_F(RunStu, StatusPointFileIsReplacedNotRewrittenInPlace)
{
    mkdir(plat_path_str("/tmp").c_str(), 0755);
    const std::string path = plat_path_str("/tmp/instu.bin"), other = plat_path_str("/tmp/instu.old");
    ::unlink(path.c_str());
    ::unlink(other.c_str());
    test_write_file(other, std::string("previous"));
    // Both names now refer to one file. Writing through the path would change the bytes seen under
    // the other name, while putting a new file in its place leaves them alone.
    ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(_create_instu_file(), 0);
    std::string b, old;
    ASSERT_TRUE(test_read_file(path, &b));
    EXPECT_EQ(b.size(), 146u);
    ASSERT_TRUE(test_read_file(other, &old));
    EXPECT_EQ(old, "previous");
    EXPECT_FALSE(test_file_exists(path + ".tmp"));
}

// A link planted at the status-point file, or at the temporary name earlier
// builds wrote beside it, is replaced by the new file and never written
// through; a file that cannot be written is told once.
TEST_F(RunStu, StatusPointFileReplacesWhatStandsAtItsNames)
{
    const std::string path = root_.path("/tmp/instu.bin");
    // The helper gets the target, the temporary name beside it, the expected mode 0644, the write
    // to run and a check of the result. The check needs just the size and the first header word to
    // tell the new file from a planted one.
    expect_write_replaces_planted(root_, {path, {path + ".tmp"}, 0644,
        [](const std::string& what) { EXPECT_EQ(_create_instu_file(), 0) << what; },
        [](const std::string& b, const std::string& what) {
            ASSERT_EQ(b.size(), 146u) << what;
            EXPECT_EQ(get_le32(reinterpret_cast<const uint8_t*>(b.data())), 0x11785421u) << what;
        }});
    // The failing call has to return -1 each time, while the console text is collected to see that
    // the failure is told once.
    expect_failure_told_once(
        root_, "/tmp/instu.bin", [] { EXPECT_EQ(_create_instu_file(), -1); }, [&] { return console_->take(); });
}

}  // namespace
