// plat_cmd_priv.h — what the folder's own files share of plat_cmd, beside its contract
// api/plat_cmd.h.
#pragma once
#include "api/plat_cmd.h"

// Whether plat_cmd_run would record argv rather than run it.
bool plat_cmd_records(const char* const argv[]);

// Lets a test run a further harmless program off the board (by base name).
void plat_cmd_allow(const char* basename);

// One line of the record: the words joined by single blanks; a newline or
// carriage return inside a word is written as \n or \r so a record stays one line.
// Writes at most size bytes with the NUL; returns the full length.
int plat_cmd_format(const char* const argv[], char* out, int size);
