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
