// rt_env_priv.h — what the folder's own files share of rt_env, beside its contract
// api/rt_env.h.
#pragma once
#include "api/rt_env.h"

constexpr int ENV_FILE_ROWS = 13;

// One entry: the "name=" prefix its line must begin with, and the value text
// (NUL-terminated, inside g_file_buf) or null when the line did not match.
// Entry 7 has no name (null): the system does not read that line.
struct env_file {
    const char* name;
    char* buf;
};

extern env_file g_env_file[ENV_FILE_ROWS];
extern char* g_file_buf;   // the whole file, the values point into it
