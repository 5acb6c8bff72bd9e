// plat_path.h — the one place where the system's fixed absolute paths are mapped.
//
// On the board PLENWICK_ROOT is unset and "/app/data/e2prom.bin" is used as
// written. Everywhere else (make run, tests, the simulators) PLENWICK_ROOT names
// a private directory and every fixed path lives below it, so nothing outside
// that directory is ever touched. No module builds an absolute path by hand:
// it passes the path as the system knows it through plat_path().
// Thread-safe. The root is read from the environment once and kept; a program
// that names another root (the tests, the benchmarks) does so through
// plat_set_root, or calls plat_root_reset after changing the environment.
#pragma once
#include <cstddef>
#include <string>

// True when PLENWICK_ROOT is unset or empty: paths and commands are the board's own.
bool plat_on_board();

// Sets PLENWICK_ROOT to `dir` (unsets it for nullptr) and forgets the kept
// root; setenv's result.
int plat_set_root(const char* dir);

// Maps `path` into `out` (at most `size` bytes with the NUL). Absolute paths get
// the root in front; relative paths and paths already below the root are copied
// unchanged. Returns the length written, or -1 for a null argument or when the
// result does not fit (out is then "" when size > 0).
int plat_path(const char* path, char* out, size_t size);

// The same, as a string ("" for a null path).
std::string plat_path_str(const char* path);
