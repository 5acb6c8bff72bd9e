// file_install_priv.h — what the folder's own files share of file_install,
// beside its contract api/file_install.h: the installation that keeps the
// program it replaces (the IEC 101/104 program update's finish).
#pragma once
#include "api/file_install.h"

// Installs the program of row `index` as file_install_data does, and keeps the
// program it replaces as `backup` (the program's name + "_1"), so that at every
// moment the name holds the old program or the new one, runnable, and a cut
// at any step leaves a program that starts:
//   1. the new bytes are written whole at a fresh hidden name beside the name
//      (rt_file_write_new, 0755);
//   2. the old program gets a second name, fresh and hidden, beside `backup`
//      (link), which is renamed over `backup`; the directory is flushed;
//   3. the new program is renamed over the name; the directory is flushed.
// 0 installed. -3 not installed: the old program stays at its name, nothing
// is left beside it, and `backup` holds what it held (or, when the failure
// came after step 2, nothing: it is never left a second name of the program).
int file_install_keep(int index, const uint8_t* data, size_t size, const char* backup);
