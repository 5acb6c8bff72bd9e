// plat_fresh_priv.h — the test seams of plat_fresh (see api/plat_fresh.h).
#pragma once
#include "api/plat_fresh.h"

// The no-replace rename and the hard link plat_fresh_place uses. A test points
// them at calls that fail (a file system without RENAME_NOREPLACE: EINVAL;
// without hard links: EPERM) to take the fallbacks. Null (the default): the
// system's renameat2 and link.
extern int (*plat_fresh_noreplace_call)(const char* from, const char* to);
extern int (*plat_fresh_link_call)(const char* from, const char* to);
