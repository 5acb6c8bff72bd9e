// From the co-processor's samples to the input events, through the real sampling
// pass driven by the stepped co-processor on the demo terminal's configuration:
// a change in the input words becomes, after the input's filter time, a debounced
// change and an event with the input's code and the time of the change's first
// sample; bounces inside the tolerance make none; a simulated breaker follows the
// close and trip relays' GPIO lines and its new position comes back as events.
#include "../../../sim/api/e907sim_core.h"
#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "brd_chan_priv.h"
#include "dido.h"
#include "equ.h"
#include "gpio.h"
#include "plat_clock.h"
#include "plat_gpio.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "soe.h"
#include "tbl_rsc.h"
#include "equ_start.h"
#include "sim_start.h"
#include "test_root.h"
#include "ustimer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};
// Co-processor time of sample 0; the second rolls over 1 ms later.
constexpr int64_t kEpochNs = 1700000000LL * 1000000000LL + 999000000LL;
constexpr uint8_t kEvChannel = 0;           // the telecontrol channel whose send position the test reads
constexpr uint32_t kFilterSamples = 128;    // 20 ms of the demo's position inputs, in raw-sample periods

struct Event { uint16_t code; uint8_t value; int64_t ts_ns; int64_t seen_at; };
struct SwSet { int sw, no, v; };
std::vector<SwSet> g_sw;
int capture_sw(int sw, int no, int v)
{
    g_sw.push_back({sw, no, v});
    return 0;
}

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }
int64_t sample_ns(int64_t n) { return kEpochNs + n * e907::SAMPLE_NS; }

class AdcInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        equ_begin(root_, cfgw::demo_terminal(kRsc));
        if (HasFatalFailure()) return;
        ASSERT_EQ(plat_gpio_prepare(), 0);
        ASSERT_EQ(gpio_init(), 0);
        plat_clock_manual_enable(kEpochNs, 1000000000LL);
        ustimer_test_set_ticks(0);
        g_dido_sw_di_set = capture_sw;
        ASSERT_EQ(dido_init(), 0);
        g_sw.clear();
    }
    void TearDown() override
    {
        g_dido_sw_di_set = sw_di_set;
        adc_exit();
        sim_.reset();
        gpio_exit();
        plat_clock_manual_disable();
        equ_exit();
        tbl_clear_rsc_contrast();
        g_brd_type_kz = 0;
    }

    // A fresh co-processor on the region with `scenario`; the first pass fixes the
    // read index, so the first sample processed is the next one written.
    void begin(const std::string& scenario)
    {
        sim_begin(sim_, scenario, kEpochNs);
        if (HasFatalFailure()) return;
        soe_ring_clear();
        events_.clear();
        g_sw.clear();
    }
    // `n` samples in one pass of the sampling thread: the clocks move with the
    // samples, the pass drains them, and the 5 ms task's output step runs when
    // the pass raised its flag. New events are collected with the sample count
    // after which they were first seen.
    void pass(int n)
    {
        sim_->step(n);
        plat_clock_manual_advance(n * e907::SAMPLE_NS);
        ustimer_tick();
        ASSERT_EQ(adc_isr(0), 0);
        if (prt_flag.exchange(0)) dido_do_poll();
        EVENT_STRUCT ev;
        while (soe_get(kEvChannel, &ev) >= 0)
            events_.push_back({ev.ev_code, ev.ev_value, ns_of(ev.ts), sim_->samples()});
    }
    void run(int samples, int per_pass)
    {
        for (int done = 0; done < samples; done += per_pass) pass(std::min(per_pass, samples - done));
    }
    std::string line_value(int line)
    {
        std::string s;
        test_read_file(root_.path("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), &s);
        return s.substr(0, 1);
    }

    TestRoot root_;
    std::unique_ptr<e907::Sim> sim_;
    std::vector<Event> events_;
};

// Raw input 2 of the control board: switch 2's closed position (owner 2, logical
// input 1), 20 ms filter. Runs of its raw level, one sample per pass.
constexpr int kInput = 2;
struct Run { bool on; int count; };
struct Expect { int at; uint8_t value; int stamp_of; };   // sample numbers from 1 within the runs
struct DebounceCase {
    const char* name;
    std::vector<Run> runs;
    std::vector<Expect> events;
};

TEST_F(AdcInputs, InputWordChangesBecomeEventsAfterTheFilterTime)
{
    ASSERT_EQ(g_di_st[1][kInput].tm_filter, kFilterSamples);
    const DebounceCase cases[] = {
        {"clean change after 20 ms", {{true, 200}}, {{130, 1, 1}}},
        {"on, then off again", {{true, 200}, {false, 200}}, {{130, 1, 1}, {330, 0, 201}}},
        {"a pulse shorter than the filter", {{true, 120}, {false, 200}}, {}},
        {"4 samples back keep the count and the first stamp", {{true, 10}, {false, 4}, {true, 200}}, {{134, 1, 1}}},
        {"5 samples back start over", {{true, 10}, {false, 5}, {true, 200}}, {{145, 1, 16}}},
        {"a 4-sample drop while on", {{true, 200}, {false, 4}, {true, 100}}, {{130, 1, 1}}},
        {"a drop shorter than the filter while on", {{true, 200}, {false, 100}, {true, 100}}, {{130, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin("");
        run(40, 7);   // the old level first
        ASSERT_TRUE(events_.empty());
        g_sw.clear();   // the first sample's image told the switch objects the inverted input
        const int64_t n0 = sim_->samples();              // sample number of run sample 1
        const uint32_t d0 = static_cast<uint32_t>(g_adc_dots_data_count.load());   // its raw count
        for (const auto& r : c.runs) {
            sim_->set_di(kInput, r.on);
            run(r.count, 1);
        }
        ASSERT_EQ(events_.size(), c.events.size());
        ASSERT_EQ(g_sw.size(), c.events.size()) << "the switch object is told every accepted change";
        for (size_t k = 0; k < c.events.size(); ++k) {
            const Event& e = events_[k];
            const Expect& x = c.events[k];
            EXPECT_EQ(e.code, 256 + kInput) << "slot 1, input 2";
            EXPECT_EQ(e.value, x.value);
            EXPECT_EQ(e.seen_at, n0 + x.at) << "accepted at run sample " << x.at;
            EXPECT_EQ(e.ts_ns, sample_ns(n0 + x.stamp_of - 1)) << "stamped with run sample " << x.stamp_of;
            EXPECT_EQ(g_sw[k].sw, 2);
            EXPECT_EQ(g_sw[k].no, 1);
            EXPECT_EQ(g_sw[k].v, x.value ? 2 : 1);
            // The history replays the input: the new value from the change's first
            // raw sample on, the old one just before it.
            const uint32_t d = d0 + static_cast<uint32_t>(x.stamp_of - 1);
            EXPECT_EQ(dido_di_is_on_ts(1, kInput, d), x.value);
            EXPECT_EQ(dido_di_is_on_ts(1, kInput, d - 1), x.value ? 0 : 1);
        }
        const int last = c.events.empty() ? 0 : c.events.back().value;
        EXPECT_EQ(dido_di_is_on(1, kInput), last);
        TearDown();
        SetUp();
    }
}

TEST_F(AdcInputs, TheFirstSampleSetsTheImageWithoutAnEvent)
{
    begin("di 2 on\n");
    run(400, 7);
    EXPECT_TRUE(events_.empty()) << "an input on from the start is no change";
    EXPECT_EQ(dido_di_is_on(1, kInput), 1);
    EXPECT_EQ(dido_di_is_on(1, 6), 1) << "inverted input, raw signal off";
    EXPECT_EQ(dido_di_is_on(1, 0), 0);
    bool told = false;
    for (const auto& s : g_sw) told = told || (s.sw == 2 && s.no == 1 && s.v == 2);
    EXPECT_TRUE(told) << "the switch object learns the position from the first sample";
}

// Switch 1 of the demo terminal: close output = logical output 0 on relay
// channel 8 (line 104), trip output = logical output 1 on channel 0 (line 96,
// with the select relay on channel 4, line 100), 100 ms pulses; closed position
// = input 0, open position = input 1. The breaker operates in 40 ms.
TEST_F(AdcInputs, ABreakerFollowsItsRelaysAndReportsItsPositionAsEvents)
{
    ASSERT_EQ(equ_get_do_channel(0), 8);
    ASSERT_EQ(equ_get_do_channel(1), 0);
    constexpr int kOperateSamples = 40 * e907::RATE / 1000;
    begin("breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 40 open\n");
    run(160, 16);
    ASSERT_TRUE(events_.empty());
    EXPECT_EQ(dido_di_is_on(1, 0), 0);
    EXPECT_EQ(dido_di_is_on(1, 1), 1) << "open";

    struct Step { const char* name; int output; int line; bool closed; };
    const Step steps[] = {{"close", 0, 104, true}, {"trip", 1, 96, false}};
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        events_.clear();
        ASSERT_EQ(dido_do(1, static_cast<uint16_t>(1u << st.output), 1), 0);
        int64_t on_at = -1, off_at = -1;   // sample counts at which the line was seen switched
        for (int k = 0; k < 80 && (off_at < 0 || events_.size() < 2); ++k) {
            pass(16);
            const std::string v = line_value(st.line);
            if (on_at < 0 && v == "1") on_at = sim_->samples();
            if (on_at >= 0 && off_at < 0 && v == "0") off_at = sim_->samples();
        }
        ASSERT_GE(on_at, 0) << "the relay line was written";
        ASSERT_GE(off_at, 0) << "the pulse ended";
        // The pulse ends on the 5 ms grid at the first step 97.5 ms or more after
        // switch-on; passes here are 2.5 ms.
        const int64_t pulse_ns = (off_at - on_at) * e907::SAMPLE_NS;
        EXPECT_GE(pulse_ns, 97500000);
        EXPECT_LE(pulse_ns, 102500000);
        if (st.output == 1) {
            EXPECT_EQ(line_value(100), "1") << "the trip pulls the select relay";
        }
        // The co-processor reads the lines every 8 samples; the position changes
        // one operating time after the read that saw the line on.
        const int64_t moved = (on_at + 7) / 8 * 8 + kOperateSamples;
        ASSERT_EQ(events_.size(), 2u);
        const Event& pos_on = events_[0].code == 256 ? events_[0] : events_[1];
        const Event& pos_off = events_[0].code == 256 ? events_[1] : events_[0];
        EXPECT_EQ(pos_on.code, 256);
        EXPECT_EQ(pos_off.code, 257);
        EXPECT_EQ(pos_on.value, st.closed ? 1 : 0);
        EXPECT_EQ(pos_off.value, st.closed ? 0 : 1);
        EXPECT_EQ(pos_on.ts_ns, sample_ns(moved)) << "stamped with the first sample of the new position";
        EXPECT_EQ(pos_off.ts_ns, sample_ns(moved));
        EXPECT_GE(pos_on.seen_at, moved + kFilterSamples + 1) << "only after the filter time";
        EXPECT_EQ(dido_di_is_on(1, 0), st.closed ? 1 : 0);
        EXPECT_EQ(dido_di_is_on(1, 1), st.closed ? 0 : 1);
        ASSERT_NE(sim_->breaker(1), nullptr);
        EXPECT_EQ(sim_->breaker(1)->closed, st.closed);
    }
}

// The scenario `make run` plays: every switch of the demo terminal has a breaker
// that closes on the line of its close output, opens on the line of its trip
// output and reports on its two position inputs, as the loaded configuration and
// the control board's wiring map them.
TEST_F(AdcInputs, TheDefaultScenarioWiresEachBreakerToItsSwitch)
{
    std::string here = __FILE__;
    const std::string path = here.substr(0, here.rfind('/')) + "/../../../sim/default.scn";
    std::string text;
    ASSERT_TRUE(test_read_file(path, &text)) << path;
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.load(text, &err)) << err;
    const cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    for (int sw = 1; sw <= 3; ++sw) {
        SCOPED_TRACE("switch " + std::to_string(sw));
        int close_line = -1, trip_line = -1, pos_on = -1, pos_off = -1;
        for (const auto& r : t.dout) {
            if (r.owner != sw || r.slot != 1) continue;
            const int line = gpio_val[equ_get_do_channel(r.index)];
            (r.type == 1 ? close_line : trip_line) = line;
        }
        for (const auto& r : t.di)
            if (r.owner == sw && r.slot == 1) (r.type == 1 ? pos_on : pos_off) = r.index;
        const e907::Breaker* b = sim.breaker(sw);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->close_line, close_line);
        EXPECT_EQ(b->trip_line, trip_line);
        ASSERT_GE(b->pos_on, 0);
        ASSERT_GE(b->pos_off, 0);
        EXPECT_EQ(change_di_ch(1u << b->pos_on), 1u << pos_on) << "closed position input";
        EXPECT_EQ(change_di_ch(1u << b->pos_off), 1u << pos_off) << "open position input";
    }
}

}  // namespace
