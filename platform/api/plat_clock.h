// plat_clock.h — the wall clock and the monotonic clock of the system.
//
// Every module reads time here, never through clock_gettime directly, so a
// test can install a manual clock and step through seconds, midnights,
// time-outs and counter wraps without sleeping. Setting the wall clock changes
// the host, so off the board it only moves an offset that later wall-clock
// reads add (the real clock is never set). Thread-safe: the manual clock and
// the offset are atomics.
#pragma once
#include <cstdint>
#include <ctime>

// CLOCK_REALTIME or CLOCK_MONOTONIC (anything else: -1, errno EINVAL).
int plat_clock_gettime(clockid_t which, struct timespec* ts);

// Nanoseconds since the epoch / since an arbitrary origin.
int64_t plat_clock_realtime_ns();
int64_t plat_clock_monotonic_ns();

// Off the board the environment's PLENWICK_CLOCK_START (wall-clock seconds since the
// epoch at host instant PLENWICK_CLOCK_ANCHOR, default the first read) moves the
// wall clock of a run; the terminal and its simulated peers read the same clock.

// Sets the wall clock: clock_settime on the board; off the board an offset,
// kept in "/tmp/plat_clock_set.txt" below the root with the run's clock start and
// anchor, so a later process of the same run (a restarted terminal, its
// simulator) reads the set clock as a restarted program reads the board's.
int plat_clock_set_realtime(const struct timespec* ts);

// Manual clock for tests: both clocks stop and move only when told.
void plat_clock_manual_enable(int64_t realtime_ns, int64_t monotonic_ns);
void plat_clock_manual_advance(int64_t ns);        // moves both clocks
void plat_clock_manual_set_realtime(int64_t ns);   // wall clock only
void plat_clock_manual_disable();
