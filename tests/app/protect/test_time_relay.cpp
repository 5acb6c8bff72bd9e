// Time relay: trip and drop-out timing of RunTR and RunTR2, and the helpers
// that arm, preset and reset a relay.
#include <gtest/gtest.h>

#include <string>

#include "time_relay_priv.h"

namespace {

constexpr uint32_t T = 8;   // ticks of one 5 ms pass

// Steps a relay through a pattern of present (P) and absent (A) inputs and
// returns its trip state after each step ("0"/"1").
std::string run(void (*step)(TIMERELAY*, int, uint32_t), uint32_t trip, uint32_t ret, uint32_t trt,
                const char* pattern)
{
    TIMERELAY r;
    InitTR(&r, trip, ret);
    SetTR_TRTT(&r, trt);
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        step(&r, *p == 'P', T);
        out += r.boolTrip ? '1' : '0';
    }
    return out;
}

TEST(TimeRelay, TripAndDropOutSteps)
{
    struct Case {
        const char* name;
        uint32_t trip, ret, trt;
        const char* pattern;
        const char* tr;    // RunTR
        const char* tr2;   // RunTR2
    };
    const Case cases[] = {
        {"16 ticks trip on the 2nd present step", 16, 0, 0, "PP", "01", "01"},
        {"without rest tolerance an interruption discards the count", 16, 0, 0, "PAPAP", "00000", "00000"},
        {"rest tolerance 32: RunTR pauses, RunTR2 counts the gap", 24, 1000, 32, "PAPAP", "00001", "00111"},
        {"return 16 right after the trip: 2nd absent step", 16, 16, 0, "PPAA", "0110", "0110"},
        {"return 16 after a present step: 3rd absent step", 16, 16, 0, "PPPAAA", "011110", "011110"},
        {"return 0: first absent step", 16, 0, 0, "PPA", "010", "010"},
        {"threshold 0 trips at once", 0, 0, 0, "P", "1", "1"},
        {"a long gap discards even with rest tolerance", 24, 1000, 16, "PAAAPP", "000000", "000000"},
        {"absent input never trips", 0, 0, 0, "AAA", "000", "000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(RunTR, c.trip, c.ret, c.trt, c.pattern), c.tr) << "RunTR: " << c.name;
        EXPECT_EQ(run(RunTR2, c.trip, c.ret, c.trt, c.pattern), c.tr2) << "RunTR2: " << c.name;
    }
}

TEST(TimeRelay, InitKeepsOrClearsTheRunningState)
{
    TIMERELAY r;
    InitTR(&r, 40, 16);
    SetTR_TRTT(&r, 32);
    RunTR(&r, 1, T);
    RunTR(&r, 1, T);
    ASSERT_EQ(r.dTimer, 16u);
    // New thresholds with the count kept: the relay trips 8 ticks later at 24.
    InitTR_Time(&r, 24, 8);
    EXPECT_EQ(r.dTimer, 16u);
    EXPECT_EQ(r.dTRTThreshold, 32u);
    RunTR(&r, 1, T);
    EXPECT_EQ(r.boolTrip, 1);
    EXPECT_EQ(r.dRetThreshold, 8u);
    // InitTR re-arms: idle, thresholds set, rest tolerance back to 0.
    InitTR(&r, 48, 0);
    EXPECT_EQ(r.boolTrip, 0);
    EXPECT_EQ(r.boolStart, 0);
    EXPECT_EQ(r.dTimer, 0u);
    EXPECT_EQ(r.dTimerRetTimer, 0u);
    EXPECT_EQ(r.dTRTThreshold, 0u);
    EXPECT_EQ(r.dTripThreshold, 48u);
}

TEST(TimeRelay, PresetResetAndFlag)
{
    TIMERELAY r;
    InitTR(&r, 40, 16);
    SetTR_TRTT(&r, 8);
    // A relay started part-way (24 ticks credited) trips after two more passes.
    PreSetTime(&r, 24);
    EXPECT_EQ(r.boolStart, 1);
    RunTR(&r, 1, T);
    EXPECT_EQ(r.boolTrip, 0);
    RunTR(&r, 1, T);
    EXPECT_EQ(r.boolTrip, 1);
    ResetTR(&r);
    EXPECT_EQ(r.boolTrip, 0);
    EXPECT_EQ(r.boolStart, 0);
    EXPECT_EQ(r.dTimer, 0u);
    EXPECT_EQ(r.dTripThreshold, 40u);
    EXPECT_EQ(r.dRetThreshold, 16u);
    EXPECT_EQ(r.dTRTThreshold, 8u);
    InitTR_Time_Flag(&r);
    EXPECT_EQ(r.boolTrip, 1);
    EXPECT_EQ(r.boolStart, 1);
}

TEST(TimeRelay, CorrectShortensOnlyInsideItsRange)
{
    struct Case { uint32_t in, out; };
    const Case cases[] = {{64, 64}, {65, 49}, {1600, 1584}, {3199, 3183}, {3200, 3200}, {0, 0}};
    for (const auto& c : cases) {
        TIMERELAY r;
        InitTR(&r, c.in, 0);
        CorrectTR(&r);
        EXPECT_EQ(r.dTripThreshold, c.out) << c.in;
    }
}

}  // namespace
