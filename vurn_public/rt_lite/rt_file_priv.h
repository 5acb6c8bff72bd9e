// rt_file_priv.h — what the folder's own files share of rt_file, beside its contract
// api/rt_file.h.
#pragma once
#include "api/rt_file.h"

constexpr int RT_SYNC_DELAY_MS = 500;    // quiet time after the last write before "sync"
constexpr int RT_FILE_SHELL_FAIL = 256;  // wait status of a utility that exited with 1

int rt_file_llseek(int fd, long offset, int origin);

// The rename with which rt_file_mv takes a source out of its directory. A test
// points it at one that fails with EXDEV to take the copy between file systems
// on one file system. Null (the default): the system's rename.
extern int (*rt_file_mv_rename)(const char* from, const char* to);

// Print a version file's text to standard output; 0, or RT_FILE_SHELL_FAIL
// when it cannot be read.
int rt_rootfs_version(const char* pathname);
int rt_kernel_version(const char* pathname);
int rt_printenv_version(const char* pathname);

// Kept for callers of the old interface; does nothing and returns 0.
int rt_rootfs_version1(const char* p1, const char* p2, const char* p3);
