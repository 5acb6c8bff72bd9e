// time_relay.cpp — the time relay (see header). All arithmetic is unsigned 32-bit.
#include "time_relay_priv.h"

void InitTR(TIMERELAY* r, uint32_t dTripThreshold, uint32_t dRetThreshold)
{
    r->dTripThreshold = dTripThreshold;
    r->dRetThreshold = dRetThreshold;
    r->boolTrip = 0;
    r->boolStart = 0;
    r->dTimer = 0;
    r->dTimerRetTimer = 0;
    r->dTRTThreshold = 0;
}

void InitTR_Time(TIMERELAY* r, uint32_t dTripThreshold, uint32_t dRetThreshold)
{
    r->dTripThreshold = dTripThreshold;
    r->dRetThreshold = dRetThreshold;
}

void InitTR_Time_Flag(TIMERELAY* r)
{
    r->boolTrip = 1;
    r->boolStart = 1;
}

void SetTR_TRTT(TIMERELAY* r, uint32_t dTRTT) { r->dTRTThreshold = dTRTT; }

void PreSetTime(TIMERELAY* r, uint32_t dPreTime)
{
    r->boolStart = 1;
    r->dTimer = dPreTime;
}

void ResetTR(TIMERELAY* r)
{
    r->boolTrip = 0;
    r->boolStart = 0;
    r->dTimer = 0;
    r->dTimerRetTimer = 0;
}

namespace {

// Counting towards the trip (not tripped, input present).
void count_trip(TIMERELAY* r, uint32_t dTime)
{
    if (r->boolStart) {
        r->dTimer += dTime;
    } else {
        r->boolStart = 1;
        r->dTimer = dTime;
    }
    if (r->dTimer >= r->dTripThreshold) {
        r->boolTrip = 1;
        r->dTimer = 0;
    }
    r->dTimerRetTimer = 0;
}

// Counting towards the drop-out (tripped, input absent). A count that a resting
// step discarded restarts here without crediting this step.
void count_return(TIMERELAY* r, uint32_t dTime)
{
    if (r->boolStart)
        r->dTimer += dTime;
    else
        r->boolStart = 1;
    if (r->dTimer >= r->dRetThreshold) {
        r->boolTrip = 0;
        r->dTimer = 0;
    }
    r->dTimerRetTimer = 0;
}

// Resting: after dTRTThreshold ticks the partial count is discarded.
void rest(TIMERELAY* r, uint32_t dTime)
{
    r->dTimerRetTimer += dTime;
    if (r->dTimerRetTimer >= r->dTRTThreshold) {
        r->boolStart = 0;
        r->dTimer = 0;
    }
}

}  // namespace

void RunTR(TIMERELAY* r, int boolInput, uint32_t dTime)
{
    if (!r->boolTrip && boolInput)
        count_trip(r, dTime);
    else if (r->boolTrip && !boolInput)
        count_return(r, dTime);
    else
        rest(r, dTime);
}

void RunTR2(TIMERELAY* r, int boolInput, uint32_t dTime)
{
    if (!r->boolTrip && boolInput) {
        count_trip(r, dTime);
    } else if (r->boolTrip && !boolInput) {
        count_return(r, dTime);
    } else {
        // A short interruption keeps counting; a long one discards the count.
        r->dTimer += dTime;
        rest(r, dTime);
    }
}

void CorrectTR(TIMERELAY* r)
{
    if (r->dTripThreshold > 64 && r->dTripThreshold < 3200) r->dTripThreshold -= 16;
}
