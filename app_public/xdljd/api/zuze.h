// zuze.h — earth-fault line selection for networks whose neutral is not solidly
// earthed. Per switch, inside the 5 ms protection cycle (sampling thread), it
// watches the zero-sequence voltage of bus side 1 (U01) and side 2 (U02). When
// one rises it raises the zero-voltage alarm (rows 32 / 33), asks for a fault
// recording and searches the newest 512 raw samples (four cycles) for the first
// sudden change of the switch's zero-sequence current; a confirmed change is
// compared in polarity with the zero-sequence voltage transient (optionally
// with phase selection), optionally checked against the zero-sequence power
// angle, and ends as in-zone alarm / trip (rows 35 / 36, row 1) after their
// timers or as an out-of-zone fault (row 37). It drives no output itself.
//
// Its state is tJD of each switch's protection record; its settings are
// zuze_set() (the running copy's settings); five options come from "/app/data/pcolcfg.ini".
// The sudden-change quantity of an input at raw ring position n is
// q(n) = x(n) + x(n - 256) - 2 x(n - 128), taken on the raw samples as stored
// (no CT inversion applied).
//
// The door of app_public/xdljd: this header is the folder's whole contract.
// Who calls what, from which thread:
//  - zuze_init: once, from protect_init in SystemInit (app/main, the main-loop thread
//    before the protection runs); it writes the options, read afterwards by the 5 ms
//    cycle without a lock.
//  - zuze_relayinit: with the protection's relay set-up, ProtectRelayInit in
//    SystemInit and ProtectRelayInit1 when protect_polling (5 ms task, sampling
//    thread) takes a settings change.
//  - zuze_pro: protect's switch_steps in the 5 ms task on the sampling thread, one
//    switch at a time; it writes each switch's tJD (app/protect's signal reset clears
//    its two LED flags once the alarm and trip have ended).
//  - JD_STEP_QD (the step a fresh search starts in) is for tests and the benchmark.
#pragma once
#include <cstdint>

constexpr int JD_STEP_QD = 0;        // search for a sudden change

// Reads the options ("error! 无法打开 pcolcfg.ini" when the file cannot be
// opened; all off unless the scan reaches "TT_U0jd"); prints the version line.
void zuze_init(void);
// Sets the seven time relays of all six switches from the running settings.
void zuze_relayinit(void);
// One protection pass of switch sw (0-based) with dStep elapsed ticks.
void zuze_pro(int sw, uint32_t dStep);
