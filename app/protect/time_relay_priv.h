// time_relay_priv.h — what the folder's own files share of time_relay, beside its contract
// api/time_relay.h.
#pragma once
#include "api/time_relay.h"

// A relay started part-way: boolStart 1, dTimer = dPreTime.
void PreSetTime(TIMERELAY* r, uint32_t dPreTime);

// One step of the variant in which the time of a short interruption (shorter
// than dTRTThreshold) counts towards the trip or the drop-out.
void RunTR2(TIMERELAY* r, int boolInput, uint32_t dTime);
// Shortens a trip threshold strictly between 64 and 3200 ticks by 16 (10 ms).
void CorrectTR(TIMERELAY* r);
