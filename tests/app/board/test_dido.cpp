// Digital inputs and relay outputs: the debouncer on co-processor time stamps,
// the change history, output queueing, the select relay, pulse ends on the 5 ms
// grid, the channel range, and the loop-back self-test.
#include "brd_chan.h"
#include "dido_priv.h"
#include "adc_priv.h"
#include "sw_obj.h"
#include "soe.h"
#include "equ.h"
#include "gpio.h"
#include "plat_gpio.h"
#include "protect_rec.h"
#include "test_root.h"
#include "ustimer.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The stamp is held by value, so a test can compare it after the call that delivered it has
// returned.
struct Yx { uint16_t code; uint8_t value; timespec ts; };
std::vector<Yx> g_yx;
struct SwSet { int sw, no, v; };
std::vector<SwSet> g_sw;

// SetUp puts this in place of soe_record_yx, so a test can count events and read the stamp each
// one carries.
void capture_yx(uint16_t code, uint8_t value, const timespec* ts) { g_yx.push_back({code, value, *ts}); }
// Replaces sw_di_set. In the calls checked here v is 2 for an input that is on and 1 for one that
// is off; sw and no are the owner and type from the input's config row.
int capture_sw(int sw, int no, int v) { g_sw.push_back({sw, no, v}); return 0; }

// The base lies 1 ms before a full second, so tv_sec steps up and tv_nsec falls back within a run.
// Elapsed time taken from tv_nsec alone would turn negative there.
constexpr int64_t kBaseNs = 1700000000LL * 1000000000LL + 999000000LL;   // crosses a second early on

// The count must not be negative, or the remainder would give a negative tv_nsec.
timespec ts_of(int64_t ns) { return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}; }

// Sets up one board in slot 1 and resets the driver's globals. These outlive a test, so whatever a
// test changes beyond what SetUp resets, such as g_dido_wait_us, g_tRelay or g_dido_trace, has to
// be put back by that test.
class Dido : public ::testing::Test {
protected:
    // The config rows, cleared state and both hooks are in place before dido_init, which builds
    // the first input image and reports inputs that are on through the switch hook. DebounceTable
    // calls this again for each case, so it must also work as a full reset.
    void SetUp() override
    {
        ASSERT_EQ(plat_gpio_prepare(), 0);
        ASSERT_EQ(gpio_init(), 0);
        std::memset(&cfg_, 0, sizeof cfg_);
        cfg_.equ_slot_num = 2;
        std::memset(di_rows_, 0, sizeof di_rows_);
        for (int i = 0; i < 8; ++i) {
            di_rows_[i].slot = 1;
            di_rows_[i].index = static_cast<uint8_t>(i);
            // Type and owner are spread so that a mix-up shows: input 5 has type 6 and owner 2.
            di_rows_[i].type = static_cast<uint8_t>(i + 1);
            di_rows_[i].owner = static_cast<uint8_t>(i % 3);
        }
        cfg_.di_num = 8;
        g_equ_config = &cfg_;
        g_equ_config_di = di_rows_;
        g_brd_type_kz = 1;   // board type 14: output index 0 -> channel 8, 1 -> 0, 2 -> 1, ... 9 -> none
        g_board_info[1].di_num = 8;
        g_board_info[1].do_num = 10;
        std::memset(g_di_st, 0, sizeof g_di_st);
        std::memset(g_do_st, 0, sizeof g_do_st);
        for (int i = 0; i < 8; ++i) {
            g_di_st[1][i].tm_filter = 64;
            g_di_st[1][i].owner = di_rows_[i].owner;
            g_di_st[1][i].type = di_rows_[i].type;
        }
        for (auto& d : g_di) {
            d.value[0] = d.value[1] = 0;
            d.inv[0] = d.inv[1] = 0;
            for (auto& n : d.ts_i) n = 0;
            for (auto& row : d.ts_t) for (auto& t : row) t = 0;
            for (auto& row : d.ts_v) for (auto& v : row) v = 0;
        }
        for (auto& q : g_do) q.on = q.off = 0;
        g_do_flag = 0;
        g_do_status = 0;
        // The raw words are active low, so all ones means that every input is off.
        g_yx_buf[0] = g_yx_buf[1] = 0xFFFFFFFFu;
        g_adc_dots_data_count = 0;
        g_yx.clear();
        g_sw.clear();
        g_dido_record_yx = capture_yx;
        g_dido_sw_di_set = capture_sw;
        ustimer_test_set_ticks(1000);
        ASSERT_EQ(dido_init(), 0);
        g_sw.clear();
    }
    void TearDown() override
    {
        gpio_exit();
        // The hooks are globals; without this, later tests in the same process would still record
        // into g_yx and g_sw.
        g_dido_record_yx = soe_record_yx;
        g_dido_sw_di_set = sw_di_set;
    }

    // One raw sample: `on_bits` are the raw signals that are on (the word is active low).
    void sample(uint32_t on_bits, int64_t ns)
    {
        // The count steps before the poll, so the first sample after SetUp has count 1. The change
        // history is asked by this count, not by time.
        ++g_adc_dots_data_count;
        timespec ts = ts_of(ns);
        dido_di_poll_raw(~on_bits, &ts);
    }
    std::string value_of(int line)
    {
        std::string s;
        test_read_file(root_.path("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), &s);
        return s;
    }

    TestRoot root_;
    equ_config cfg_{};
    struct equ_config_di di_rows_[8];
};

// A run of samples of one raw level; `gap` extra sample periods pass before its first sample.
struct Run { int on; int count; int gap; };
// The event comes at sample accept_at but carries the time of sample stamp_of, where the lasting
// change began. With filter 64 a clean change from sample 1 is taken at sample 66, because 66 - 1
// = 65 is the first distance above 64.
struct DebounceCase {
    const char* name;
    uint32_t filter;
    std::vector<Run> runs;
    int accept_at;     // sample number (from 1) at which the change is accepted, 0 never
    int stamp_of;      // sample number whose time the event carries
};

TEST_F(Dido, DebounceTable)
{
    // A bounce of 4 samples is left out of the count without resetting it: 70 - 1 - 4 = 65. After
    // 5 samples the count starts over at sample 10 + 5 + 1 = 16, and 16 + 65 = 81. A gap of 1 adds
    // its 2 elapsed periods, so acceptance comes one sample early at 65; a gap of 3 adds just 1
    // and leaves it at 66.
    const DebounceCase cases[] = {
        {"clean change, 10 ms filter", 64, {{1, 80, 0}}, 66, 1},
        {"lasting exactly the filter is not enough", 64, {{1, 65, 0}, {0, 40, 0}}, 0, 0},
        {"one period more is", 64, {{1, 66, 0}, {0, 40, 0}}, 66, 1},
        {"filter 0 takes the second sample", 0, {{1, 5, 0}}, 2, 1},
        {"bounce of 4 samples keeps the count", 64, {{1, 10, 0}, {0, 4, 0}, {1, 80, 0}}, 70, 1},
        {"bounce of 5 samples restarts", 64, {{1, 10, 0}, {0, 5, 0}, {1, 80, 0}}, 81, 16},
        {"a gap of 3 periods counts as one", 64, {{1, 10, 0}, {1, 80, 3}}, 66, 1},
        {"a gap of 1 period counts twice", 64, {{1, 10, 0}, {1, 80, 1}}, 65, 1},
        {"old level only: nothing", 64, {{0, 200, 0}}, 0, 0},
    };
    for (const auto& c : cases) {
        // GoogleTest has already run SetUp once; running it again clears image, history and
        // events, so a case does not start with the level accepted in the one before.
        SetUp();
        g_di_st[1][3].tm_filter = c.filter;
        int n = 0;
        int64_t ns = kBaseNs;
        // Entry 0 is a filler, so times[n] belongs to sample n, counted from 1 as in the table.
        std::vector<int64_t> times(1, 0);
        int accepted_at = 0;
        for (const auto& r : c.runs) {
            // A gap moves time on without calling sample(), so the stamps jump while the raw count
            // stands still.
            ns += static_cast<int64_t>(DIDO_SAMPLE_NS) * r.gap;
            for (int k = 0; k < r.count; ++k) {
                ++n;
                ns += DIDO_SAMPLE_NS;
                times.push_back(ns);
                size_t before = g_yx.size();
                sample(r.on ? 1u << 3 : 0u, ns);
                if (g_yx.size() != before && accepted_at == 0) accepted_at = n;
            }
        }
        EXPECT_EQ(accepted_at, c.accept_at) << c.name;
        if (c.accept_at == 0) {
            EXPECT_TRUE(g_yx.empty()) << c.name;
            EXPECT_EQ(dido_di_is_on(1, 3), 0) << c.name;
            continue;
        }
        ASSERT_EQ(g_yx.size(), 1u) << c.name;
        EXPECT_EQ(g_yx[0].code, 256 + 3) << c.name;
        EXPECT_EQ(g_yx[0].value, 1) << c.name;
        // For the 5-sample bounce this is the time of sample 16, although the event comes at
        // sample 81.
        const timespec want = ts_of(times[c.stamp_of]);
        EXPECT_EQ(g_yx[0].ts.tv_sec, want.tv_sec) << c.name;
        EXPECT_EQ(g_yx[0].ts.tv_nsec, want.tv_nsec) << c.name;
        EXPECT_EQ(dido_di_is_on(1, 3), 1) << c.name;
        ASSERT_EQ(g_sw.size(), 1u) << c.name;
        EXPECT_EQ(g_sw[0].sw, di_rows_[3].owner) << c.name;
        EXPECT_EQ(g_sw[0].no, di_rows_[3].type) << c.name;
        EXPECT_EQ(g_sw[0].v, 2) << c.name;
    }
}

TEST_F(Dido, InvertedInputAndTheWayBack)
{
    di_rows_[5].is_Inverse = 1;
    // dido_init carries the row's flag into the inv mask, so it has to run again after the row is
    // edited.
    ASSERT_EQ(dido_init(), 0);
    EXPECT_EQ(g_di[1].inv[0], 1u << 5);
    EXPECT_EQ(dido_di_is_on(1, 5), 1);   // raw off reads on
    g_sw.clear();
    int64_t ns = kBaseNs;
    // 70 samples are past the 66 the filter needs, so each run gives one change. Inverted, raw on
    // yields value 0 and raw off yields 1.
    for (int k = 0; k < 70; ++k) sample(1u << 5, ns += DIDO_SAMPLE_NS);
    for (int k = 0; k < 70; ++k) sample(0, ns += DIDO_SAMPLE_NS);
    ASSERT_EQ(g_yx.size(), 2u);
    EXPECT_EQ(g_yx[0].value, 0);
    EXPECT_EQ(g_yx[1].value, 1);
    ASSERT_EQ(g_sw.size(), 2u);
    EXPECT_EQ(g_sw[0].v, 1);
    EXPECT_EQ(g_sw[1].v, 2);
    EXPECT_EQ(dido_di_is_on(1, 5), 1);
}

TEST_F(Dido, InitialImageFromTheNewestWordKeepsInputs0To18)
{
    g_board_info[1].di_num = 8;
    g_yx_buf[0] = ~((1u << 2) | (1u << 20));   // input 2 on; bit 20 is beyond the first image
    ASSERT_EQ(dido_init(), 0);
    // Init drops bit 20, while gpio_get_di below still returns both bits, so the limit lies in
    // dido_init and not in the raw read. An input that is on from the start is no change: it gives
    // no event, just one call to the switch hook.
    EXPECT_EQ(g_di[1].value[0].load(), 1u << 2);
    EXPECT_TRUE(g_yx.empty());
    ASSERT_EQ(g_sw.size(), 1u);
    EXPECT_EQ(g_sw[0].no, di_rows_[2].type);
    EXPECT_EQ(g_sw[0].v, 2);
    EXPECT_EQ(g_di_st[1][2].b_on, 1);
    EXPECT_EQ(gpio_get_di(), (1u << 2) | (1u << 20));
    g_yx_buf[0] = ~(1u << 23);
    EXPECT_EQ(gpio_di_fj(), 1u);
    cfg_.equ_slot_num = 0;
    EXPECT_EQ(dido_init(), -1);
}

TEST_F(Dido, HistoryAnswersTheStateAtARawCount)
{
    int64_t ns = kBaseNs;
    std::vector<uint32_t> starts;
    // 20 changes of input 0: more than the 16 history entries.
    for (int c = 0; c < 20; ++c) {
        // Run c starts at count 70 * c + 1, so starts[4] is 281 and starts[19] is 1331. Even runs
        // are on, odd runs off.
        starts.push_back(g_adc_dots_data_count + 1);
        for (int k = 0; k < 70; ++k) sample(c % 2 == 0 ? 1u : 0u, ns += DIDO_SAMPLE_NS);
    }
    ASSERT_EQ(g_yx.size(), 20u);
    struct Case { const char* name; uint32_t count; int want; };
    // With 16 entries kept, changes 4 to 19 remain. Between two changes the level of the earlier
    // one holds, so starts[5] + 30 reads off. Older counts get the present state: at count 1 the
    // input was really on, but the answer is 0 because run 19 left it off.
    const Case cases[] = {
        {"at the newest change", starts[19], 0},
        {"just before it", starts[19] - 1, 1},
        {"at change 10", starts[10], 1},
        {"inside change 5", starts[5] + 30, 0},
        {"start of the oldest entry kept", starts[4], 1},
        {"older than every entry: current state", starts[3], 0},
        {"long before", 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dido_di_is_on_ts(1, 0, c.count), c.want) << c.name;
    EXPECT_EQ(dido_di_is_on_ts(3, 0, 1), 0);
    EXPECT_EQ(dido_di_is_on_ts(1, 32, 1), 0);
    EXPECT_EQ(dido_di_is_on(1, 64), 0);
    EXPECT_EQ(dido_di_is_on(-1, 0), 0);
}

TEST_F(Dido, PerSampleTraceOnlyWithItsSwitch)
{
    testing::internal::CaptureStdout();
    sample(0, kBaseNs);
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet.find("gpio_get_di:"), std::string::npos);
    g_dido_trace = 1;
    testing::internal::CaptureStdout();
    sample(0, kBaseNs + DIDO_SAMPLE_NS);
    std::string loud = testing::internal::GetCapturedStdout();
    // The switch is a global, so it goes off before the check. The printed word is the active-low
    // one, hence ffffffff with no signal on, while di is already inverted to 0.
    g_dido_trace = 0;
    EXPECT_NE(loud.find("gpio_get_di:yx_buf[0]=ffffffff di=0\r\n"), std::string::npos);
}

TEST_F(Dido, SelectRelayFollowsTheOutputsThatPullIt)
{
    struct Case { int ch; bool pulls; };
    const Case cases[] = {{0, true}, {1, true}, {5, true}, {6, true}, {2, false}, {3, false}, {7, false}, {8, false}, {9, false}};
    for (const auto& c : cases) {
        g_do_status = 0;
        // Clearing the status word does not touch the output lines, so the select relay, channel
        // 4, has its line set to 0 separately.
        gpio_kout_do(0, 4);
        EXPECT_EQ(dido_do_kz(1, c.ch), 0) << c.ch;
        EXPECT_EQ((g_do_status >> c.ch) & 1, 1) << c.ch;
        EXPECT_EQ(((g_do_status >> 4) & 1) == 1, c.pulls) << c.ch;
        EXPECT_EQ(value_of(96 + c.ch), std::string("1\0", 2)) << c.ch;
        EXPECT_EQ(dido_do_kz(0, c.ch), 0) << c.ch;
        EXPECT_EQ(value_of(96 + c.ch), std::string("0\0", 2)) << c.ch;
        // Switching the other channel off leaves the select relay on, so it is released here
        // before the next case.
        EXPECT_EQ(dido_do_kz(0, 4), 0) << c.ch;
    }
    // The select relay stays while another channel is on.
    dido_do_kz(1, 1);
    dido_do_kz(1, 2);
    dido_do_kz(0, 1);
    // Channel 2 does not pull the select relay itself, but while it is on the release is refused
    // with -3.
    EXPECT_EQ(dido_do_kz(0, 4), -3);
    EXPECT_EQ(value_of(100), std::string("1\0", 2));
    dido_do_kz(0, 2);
    EXPECT_EQ(dido_do_kz(0, 4), 0);
    EXPECT_EQ(value_of(100), std::string("0\0", 2));
    // It also stays while switch 0's protection is started (and only switch 0's).
    dido_do_kz(1, 1);
    dido_do_kz(0, 1);
    g_tRelay[0].zqd = 1;
    EXPECT_EQ(dido_do_kz(0, 4), -2);
    EXPECT_EQ(value_of(100), std::string("1\0", 2));
    g_tRelay[0].zqd = 0;
    g_tRelay[1].zqd = 1;
    EXPECT_EQ(dido_do_kz(0, 4), 0);
    g_tRelay[1].zqd = 0;
    EXPECT_EQ(value_of(100), std::string("0\0", 2));
}

TEST_F(Dido, ChannelsOutsideTheRelaysAreSkipped)
{
    // The relays are channels 0 to 9; -1 and 10 are the values just outside.
    for (int ch : {-2, -1, 10, 200}) {
        EXPECT_EQ(dido_do_kz(1, ch), 0) << ch;
        EXPECT_EQ(dido_do_kz(0, ch), 0) << ch;
    }
    EXPECT_EQ(g_do_status.load(), 0);
    // An output row without a relay (board index 9 maps to none) switches nothing.
    ASSERT_EQ(dido_do(1, 1u << 9, 1), 0);
    dido_do_poll();
    EXPECT_EQ(g_do_status.load(), 0);
}

TEST_F(Dido, QueuedMasksRunInTheNext5msStep)
{
    EXPECT_EQ(dido_do(0, 1, 1), -2);    // slot without outputs
    EXPECT_EQ(dido_do(5, 1, 1), -2);
    EXPECT_EQ(dido_do(-1, 1, 1), -2);
    EXPECT_EQ(g_do_flag.load(), 0);
    // Output index 0 is relay channel 8, index 1 channel 0 (pulls the select
    // relay), the bit above the last output (10) the select relay itself.
    ASSERT_EQ(dido_do(1, (1u << 0) | (1u << 1), 1), 0);
    EXPECT_EQ(g_do_flag.load(), 1);
    // dido_do just queues the masks and raises g_do_flag; the relays move when dido_do_poll takes
    // them up.
    EXPECT_EQ(g_do_status.load(), 0);
    dido_do_poll();
    EXPECT_EQ(g_do_flag.load(), 0);
    EXPECT_EQ(g_do_status.load(), (1u << 8) | (1u << 0) | (1u << 4));
    EXPECT_EQ(value_of(104), std::string("1\0", 2));
    // On and off in one step: on runs first, off after it.
    ASSERT_EQ(dido_do(1, 1u << 5, 1), 0);    // index 5 -> channel 2
    ASSERT_EQ(dido_do(1, 1u << 5, 0), 0);
    dido_do_poll();
    EXPECT_EQ(g_do_status & (1u << 2), 0);
    ASSERT_EQ(dido_do(1, (1u << 0) | (1u << 1), 0), 0);
    dido_do_poll();
    // Switching off outputs 0 and 1 leaves the select relay on. It needs its own bit, number 10,
    // equal to do_num.
    EXPECT_EQ(g_do_status.load(), 1u << 4);
    ASSERT_EQ(dido_do(1, 1u << 10, 0), 0);
    dido_do_poll();
    EXPECT_EQ(g_do_status.load(), 0);
    EXPECT_EQ(dido_do_have_select(1, 1), 1);   // channel 0
    EXPECT_EQ(dido_do_have_select(1, 0), 0);   // channel 8
    EXPECT_EQ(dido_do_have_select(1, 4), 1);   // channel 5
    EXPECT_EQ(dido_do_have_select(1, 9), 0);   // none
}

TEST_F(Dido, PulsesEndOnThe5msGrid)
{
    struct Case { const char* name; uint32_t keep_us; int want_pass; };
    // The hold time is rounded to the nearest 5 ms step, halves upward: 7 ms becomes 5 ms and ends
    // in pass 1, 7.5 ms becomes 10 ms and ends in pass 2, 52 ms becomes 50 ms and ends in pass 10.
    // A keep time of 0 holds the relay until it is switched off.
    const Case cases[] = {
        {"100 ms", 100000, 20}, {"7 ms", 7000, 1}, {"7.5 ms", 7500, 2}, {"52 ms", 52000, 10},
        {"2.5 ms", 2500, 1}, {"held", 0, 0},
    };
    for (const auto& c : cases) {
        g_do_status = 0;
        g_do_st[3].us_keep = c.keep_us;
        uint32_t ticks = 5000;
        // The clock is set before the relay goes on, so the pulse starts at a known tick. A tick
        // is 0.5 ms, as 10 of them make one step.
        ustimer_test_set_ticks(ticks);
        dido_do_kz(1, 3);
        int off_at = 0;
        for (int pass = 1; pass <= 400 && off_at == 0; ++pass) {
            ticks += 10;   // 5 ms
            ustimer_test_set_ticks(ticks);
            dido_do_poll();
            if (!(g_do_status & (1u << 3))) off_at = pass;
        }
        EXPECT_EQ(off_at, c.want_pass) << c.name;
        EXPECT_EQ(value_of(99), std::string(off_at ? "0" : "1", 1) + std::string("\0", 1)) << c.name;
        dido_do_kz(0, 3);
    }
}

TEST_F(Dido, SelectRelayOutlastsItsOutputUntilItsOwnHoldTime)
{
    // The select relay gets 30 ms and channel 1 gets 10 ms. At 5 ms a pass, channel 1 is off from
    // pass 2 and the select relay from pass 6.
    dido_qd_set_keeptime(30000);
    g_do_st[1].us_keep = 10000;
    uint32_t ticks = 100;
    ustimer_test_set_ticks(ticks);
    dido_do_kz(1, 1);
    std::vector<int> ch1, ch4;
    for (int pass = 1; pass <= 10; ++pass) {
        ustimer_test_set_ticks(ticks += 10);
        dido_do_poll();
        ch1.push_back((g_do_status >> 1) & 1);
        ch4.push_back((g_do_status >> 4) & 1);
    }
    EXPECT_EQ(ch1, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ch4, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    // While another channel is on, the release is refused and retried every step.
    dido_do_kz(1, 1);
    g_do_st[2].us_keep = 0;
    dido_do_kz(1, 2);
    // 20 passes are 100 ms, well beyond the 30 ms, yet the select relay stays because channel 2 is
    // held. It drops in the first step after channel 2 goes off, without a new request.
    for (int pass = 0; pass < 20; ++pass) {
        ustimer_test_set_ticks(ticks += 10);
        dido_do_poll();
    }
    EXPECT_EQ(g_do_status.load(), (1u << 2) | (1u << 4));
    dido_do_kz(0, 2);
    ustimer_test_set_ticks(ticks += 10);
    dido_do_poll();
    EXPECT_EQ(g_do_status.load(), 0);
}

TEST_F(Dido, SingleTestPulsesOneOutput)
{
    std::vector<uint16_t> seen;
    // The lambda is used as a plain function and cannot capture, so it reaches the local vector
    // through this static pointer.
    static std::vector<uint16_t>* s_seen;
    s_seen = &seen;
    // Nothing else runs the 5 ms step here, so the wait does it; otherwise the queued output would
    // not switch on during the pulse.
    g_dido_wait_us = [](uint32_t) {
        dido_do_poll();
        s_seen->push_back(g_do_status.load());
        return 0;
    };
    EXPECT_EQ(dido_single_test(1, 3), 0);   // index 3 -> channel 6, pulls the select relay
    // The off request is still queued when dido_single_test returns; this step carries it out.
    dido_do_poll();
    g_dido_wait_us = ustimer_delay;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (1u << 6) | (1u << 4));
    EXPECT_EQ(g_do_status & (1u << 6), 0);
    EXPECT_EQ(dido_single_test(1, 16), -1);
    EXPECT_EQ(dido_single_test(1, -1), -1);
}

// The loop-back: outputs driven through the queue come back on the inputs
// `wired` says; the "wait" runs the 5 ms step and sets the input image.
struct Loop {
    static inline uint16_t driven = 0;
    static inline uint64_t dead_inputs = 0;   // inputs (bit n-1) that never come on
    static inline int dead_output = -1;
    static inline bool v3 = false;
    static int wait(uint32_t)
    {
        // The masks must be read before dido_do_poll, which consumes them. On is applied first and
        // off after it, the same order as in the driver's step.
        driven = static_cast<uint16_t>((driven | g_do[1].on.load()) & ~g_do[1].off.load());
        dido_do_poll();
        uint64_t img = 0;
        // Row k lists the input numbers, from 1, that output k feeds back to; 0 marks an empty
        // place. Output 1 turns on inputs 2, 13 and 24.
        static const uint8_t v4[11][3] = {{1, 12, 23}, {2, 13, 24}, {3, 14, 0}, {4, 15, 0}, {5, 16, 0}, {6, 17, 0},
                                          {7, 18, 0},  {8, 19, 0},  {9, 20, 0}, {10, 21, 0}, {11, 22, 0}};
        static const uint8_t w3[5][3] = {{1, 6, 11}, {2, 7, 12}, {3, 8, 13}, {4, 9, 14}, {16, 0, 0}};
        for (int k = 0; k < (v3 ? 5 : 11); ++k) {
            if (!(driven >> k & 1) || k == dead_output) continue;
            for (int j = 0; j < 3; ++j) {
                int n = v3 ? w3[k][j] : v4[k][j];
                if (n) img |= 1ull << (n - 1);
            }
        }
        img &= ~dead_inputs;
        // The image goes straight into both 32-bit halves of value, past the debouncer, so the
        // self-test sees it right after the wait.
        g_di[1].value[0] = static_cast<uint32_t>(img);
        g_di[1].value[1] = static_cast<uint32_t>(img >> 32);
        return 0;
    }
};

TEST_F(Dido, LoopTestFindsDeadOutputsAndInputs)
{
    g_board_info[1].do_num = 12;
    g_dido_wait_us = Loop::wait;
    struct Case { const char* name; bool v3; int dead_output; uint64_t dead_inputs; std::vector<uint8_t> want; };
    // A record of 14 bytes with 1 in bytes 0 and 5 and 0 elsewhere reports no fault. Output 9
    // shows in byte 2 bit 1, since 9 = 8 + 1; input 13 in byte 7 bit 4.
    auto rec = [](std::initializer_list<std::pair<int, uint8_t>> bytes) {
        std::vector<uint8_t> r(14, 0);
        r[0] = 1; r[5] = 1;
        for (auto [i, b] : bytes) r[i] = b;
        return r;
    };
    // A dead output silences its inputs, yet the output alone is reported. With input 13 dead,
    // output 1 still brings on 2 and 24, so the input is reported and not the output.
    const Case cases[] = {
        {"all good", false, -1, 0, rec({})},
        {"output 3 dead", false, 3, 0, rec({{1, 1u << 3}})},
        {"output 9 dead", false, 9, 0, rec({{2, 1u << 1}})},
        {"input 13 dead", false, -1, 1ull << 12, rec({{7, 1u << 4}})},
        {"input 24 dead", false, -1, 1ull << 23, rec({{8, 1u << 7}})},
        {"variant, all good", true, -1, 0, rec({})},
        {"variant, output 4 dead", true, 4, 0, rec({{1, 1u << 4}})},
        {"variant, input 11 dead", true, -1, 1ull << 10, rec({{7, 1u << 2}})},
    };
    const uint8_t plan[2] = {1, 1};
    for (const auto& c : cases) {
        Loop::driven = 0;
        Loop::v3 = c.v3;
        Loop::dead_output = c.dead_output;
        Loop::dead_inputs = c.dead_inputs;
        // The board type tells the self-test which wiring to expect, so it has to agree with
        // Loop::v3, or a good board would show faults.
        g_brd_type_kz = c.v3 ? 9 : 1;
        ASSERT_EQ(dido_auto_test(plan, 1), 0) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(dido_buf, dido_buf + 14), c.want) << c.name;
        EXPECT_EQ(Loop::driven, 0) << c.name;   // every output queued off again
    }
    g_brd_type_kz = 1;
    g_dido_wait_us = ustimer_delay;
}

TEST_F(Dido, LoopTestRefusesAPlanBeyondItsResultBuffer)
{
    g_dido_wait_us = Loop::wait;
    Loop::v3 = false; Loop::dead_output = -1; Loop::dead_inputs = 0; Loop::driven = 0;
    std::vector<uint8_t> plan(2 * 20, 1);
    // The fill pattern makes writes visible: the refused plan has to leave byte 127 as it is.
    std::memset(dido_buf, 0xAA, sizeof dido_buf);
    EXPECT_EQ(dido_auto_test(plan.data(), 10), -1);   // 10 records of 14 bytes exceed 128
    EXPECT_EQ(dido_buf[127], 0xAA);
    EXPECT_EQ(dido_auto_test(nullptr, 1), -1);
    EXPECT_EQ(dido_auto_test(plan.data(), -1), -1);
    // 9 records take 126 bytes and fit. Byte 112 starts the ninth record, and byte 126, just past
    // it, has gone from 0xAA to 0.
    EXPECT_EQ(dido_auto_test(plan.data(), 9), 0);
    EXPECT_EQ(dido_buf[9 * 14 - 14], 1);
    EXPECT_EQ(dido_buf[126], 0);
    g_dido_wait_us = ustimer_delay;
}

}  // namespace
