// rt_file_temp_priv.h — what the folder's own files and tests share of the
// temporaries' handling at start (rt_file_temp.cpp), beside its contract in
// api/rt_file.h.
#pragma once
#include "rt_file_priv.h"

// The rename with which the start puts a move's whole file at its name, never
// over an entry (renameat2 with RENAME_NOREPLACE, both names relative to the
// directory descriptor). A test points it at one that fails with EINVAL, as a
// file system without the flag answers, to take the way by a second name. Null
// (the default): the system's.
extern int (*rt_file_temp_rename_noreplace)(int dirfd, const char* from, const char* to);
