// rt_file_priv.h — what the folder's own files share of rt_file, beside its contract
// api/rt_file.h.
#pragma once
#include "api/rt_file.h"

constexpr int RT_SYNC_DELAY_MS = 500;    // quiet time after the last write before "sync"
constexpr int RT_FILE_SHELL_FAIL = 256;  // wait status of a utility that exited with 1

int rt_file_llseek(int fd, long offset, int origin);

// The link with which rt_file_mv gives its source a second name beside the
// destination. A test points it at one that fails with EXDEV to take the copy
// between file systems, or EPERM for a file system without hard links, on the
// root's one file system. Null (the default): a fresh name and the system's link.
extern int (*rt_file_mv_link)(const char* from, const char* to);

// Called after each step of a move (RT_FILE_MV_LINKED: the source has its
// second name beside dst; RT_FILE_MV_TAKEN: the source's name is gone, the
// file stands only at the move name; RT_FILE_MV_PLACED: the file stands at
// dst). A test cuts the move there.
constexpr int RT_FILE_MV_LINKED = 1;
constexpr int RT_FILE_MV_TAKEN = 2;
constexpr int RT_FILE_MV_PLACED = 3;
extern void (*rt_file_mv_point)(int step);

// Print a version file's text to standard output; 0, or RT_FILE_SHELL_FAIL
// when it cannot be read.
int rt_rootfs_version(const char* pathname);
int rt_kernel_version(const char* pathname);
int rt_printenv_version(const char* pathname);

// Kept for callers of the old interface; does nothing and returns 0.
int rt_rootfs_version1(const char* p1, const char* p2, const char* p3);
