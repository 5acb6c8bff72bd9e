// time_relay.h — the time relay: every delay of protection, reclosing, voltage
// functions, feeder automation, run status and remote keys. A relay integrates a
// boolean input over time: it trips once the input has been present for
// dTripThreshold ticks and drops once it has been absent for dRetThreshold ticks.
// Time is counted in ticks of dTCounter (1600 per second); each pass hands the
// ticks elapsed since the previous pass (normally 8) to every relay it runs.
//
// A relay is a plain record owned by the task that runs it (the 5 ms protection
// for almost all, the main loop for a few); no locking.
#pragma once
#include <cstdint>

struct TIMERELAY {
    uint32_t dTripThreshold;   // ticks of present input needed to trip
    uint32_t dRetThreshold;    // ticks of absent input needed to drop a tripped relay
    int boolTrip;              // 1 while tripped
    int boolStart;             // 1 while a time is being counted
    uint32_t dTimer;           // ticks towards trip (not tripped) or towards drop-out (tripped)
    uint32_t dTimerRetTimer;   // ticks spent resting (absent while not tripped, present while tripped)
    uint32_t dTRTThreshold;    // resting ticks after which a partial count is discarded (0: at once)
};
static_assert(sizeof(TIMERELAY) == 28, "time relay record is seven 32-bit words");

// Both thresholds set, running state cleared, dTRTThreshold 0.
void InitTR(TIMERELAY* r, uint32_t dTripThreshold, uint32_t dRetThreshold);
// Both thresholds set, running state kept (settings changed while relays run).
void InitTR_Time(TIMERELAY* r, uint32_t dTripThreshold, uint32_t dRetThreshold);
// boolTrip and boolStart set to 1.
void InitTR_Time_Flag(TIMERELAY* r);
void SetTR_TRTT(TIMERELAY* r, uint32_t dTRTT);
// Back to idle; thresholds and dTRTThreshold stay.
void ResetTR(TIMERELAY* r);
// One step with dTime elapsed ticks: an interruption shorter than dTRTThreshold
// pauses the count.
void RunTR(TIMERELAY* r, int boolInput, uint32_t dTime);
