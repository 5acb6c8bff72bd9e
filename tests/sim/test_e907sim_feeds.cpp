// The simulated co-processor's breakers and the currents they feed, stepped
// sample by sample on a private root: the channels a breaker feeds read 0 while
// it is open and play their statements while it is closed, so a fault that is
// still there returns on a reclose; other channels are not touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "../../sim/api/e907sim_core.h"
#include "test_root.h"

namespace {

constexpr int64_t kEpoch = 1700000000LL * 1000000000LL;

class Feeds : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* d : {"/dev", "/sys", "/sys/class", "/sys/class/gpio"}) ::mkdir(root_.path(d).c_str(), 0755);
        for (int line : {96, 104}) {
            ::mkdir(root_.path("/sys/class/gpio/gpio" + std::to_string(line)).c_str(), 0755);
            set_line(line, false);
        }
    }
    void start(const std::string& scn)
    {
        std::string err;
        ASSERT_TRUE(sim_.open_region(&err)) << err;
        ASSERT_TRUE(sim_.load(scn, &err)) << err;
        sim_.start(kEpoch);
    }
    void set_line(int line, bool on)
    {
        ASSERT_TRUE(test_write_file(root_.path("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), on ? "1\n" : "0\n"));
    }
    // Largest absolute sample of channel `ch` over the next `n` samples.
    int peak(int ch, int n)
    {
        int best = 0;
        for (int k = 0; k < n; ++k) {
            const uint16_t at = sim_.wp();
            sim_.step(1);
            SHM_SAMPLE_T s;
            std::memcpy(&s, sim_.read_window() + SHM_R_SAMPLE + sizeof s * at, sizeof s);
            const int v = std::abs(int(int16_t(s.sample_buf[ch])));
            if (v > best) best = v;
        }
        return best;
    }

    TestRoot root_;
    e907::Sim sim_;
};

TEST_F(Feeds, ChannelsOfAnOpenBreakerPlayZeroAndReturnOnClose)
{
    start("chan 9 amp 3000\nchan 11 amp 2000\nchan 1 amp 1000\n"
          "breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 feeds 9,11 closed\n");
    const int cycle = e907::RATE / 50;
    struct Step { const char* name; int line; int ch9, ch11, ch1; };
    // Each step: the line pulsed, then two cycles after the 50 ms move.
    const Step steps[] = {
        {"closed at start", -1, 3000, 2000, 1000},
        {"tripped", 96, 0, 0, 1000},
        {"reclosed onto the same current", 104, 3000, 2000, 1000},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        if (st.line >= 0) {
            set_line(st.line, true);
            sim_.step(8);
            set_line(st.line, false);
            sim_.step(50 * e907::RATE / 1000 + 8);
        }
        // Three channels in turn over the same span of cycles.
        EXPECT_NEAR(peak(9, 2 * cycle), st.ch9, 2);
        EXPECT_NEAR(peak(11, 2 * cycle), st.ch11, 2);
        EXPECT_NEAR(peak(1, 2 * cycle), st.ch1, 2);
    }
    ASSERT_NE(sim_.breaker(1), nullptr);
    EXPECT_TRUE(sim_.breaker(1)->closed);
}

TEST_F(Feeds, ATimedFaultOnAFedChannelWaitsForTheClose)
{
    start("chan 9 amp 100\nbreaker 1 close 104 trip 96 feeds 9 open\nat 0.01 chan 9 amp 5000\n");
    EXPECT_EQ(peak(9, 640), 0) << "open: nothing flows, whatever the statement says";
    set_line(104, true);
    sim_.step(8 + 50 * e907::RATE / 1000 + 8);
    EXPECT_NEAR(peak(9, 256), 5000, 2) << "the fault current flows once closed";
}

TEST_F(Feeds, BadChannelListsAreRefusedWithTheirLine)
{
    const char* const bad[] = {
        "breaker 1 close 104 trip 96 feeds 16\n",
        "breaker 1 close 104 trip 96 feeds 9,x\n",
        "breaker 1 close 104 trip 96 feeds\n",
    };
    for (const char* scn : bad) {
        e907::Sim sim;
        std::string err;
        EXPECT_FALSE(sim.load(scn, &err)) << scn;
        EXPECT_NE(err.find("line 1"), std::string::npos) << err;
    }
}

}  // namespace
