// fuzz_support.h — what every fuzzing harness shares: one private root for the
// whole run (made before the first input, removed at exit), console text
// swallowed, a manual clock, and helpers to place an input as a stored file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Makes the private root (PLENWICK_ROOT, with tmp/ and app/data/), silences the
// console and puts the manual clock at a fixed date. Call it on every input: later
// calls only drop the record of host commands the previous input made.
void fuzz_setup();

// Host path of a fixed path ("/app/data/x.bin") under the private root.
std::string fuzz_path(const char* fixed);

// Writes the bytes as the file at a fixed path (directories made as needed);
// false if the host refuses.
bool fuzz_put(const char* fixed, const uint8_t* data, size_t size);

// Deletes the file at a fixed path, if there.
void fuzz_remove(const char* fixed);

// Drops the console text collected so far (call now and then: keeps memory flat).
void fuzz_drain_console();

// The EEPROM file as it stands now becomes the state every later input starts
// from (after fuzz_e2prom_restore); call it once, after the set-up wrote it.
void fuzz_e2prom_snapshot();

// Puts the EEPROM file back to the snapshot, writing only the 256-byte blocks
// that differ from it: an input pays for what it changed, not for the 256 KiB.
void fuzz_e2prom_restore();

// Starts (once) a thread that moves the microsecond tick and the main tick on by
// 0.1 s every 0.1 ms of real time, as the board's timers would move them
// (1000 times faster): for harnesses whose paths spin or wait on those ticks (a
// port self-test, a delayed restart), which would otherwise wait for ever under
// the manual clock.
//
// It also takes over the sleeps of the fuzzing thread (the thread that called it):
// they return at once and move both ticks on by the time asked for (at least one
// tick each), so a wait for the ticks ends at once; other threads sleep.
void fuzz_clocks_run();

// The start of a harness of the tools' services, once before the first input:
// the EEPROM file and the logs made, the microsecond tick at 1000, and the stored
// secrets written with the factory's master codes, the maintenance tool's
// default password `mt_password` (16 characters) and, when given, the handheld's
// identity `pda_id` (20 characters). Aborts when the EEPROM file cannot be made.
void fuzz_tools_start(const char* mt_password, const char* pda_id = nullptr);
