// cfg_shim.h — the stored-file helpers of the board and equipment loaders: the
// frame (head, CrcStr) and little-endian fields come from the runtime layer; the
// atomic replacement of a file is here.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "rt_crc.h"
#include "rt_le.h"

// Replaces the file at the fixed path `fixed` with `len` bytes (mode 0644)
// through the one whole-file write, rt_file_write_new: a hidden fresh name
// beside the file, the bytes, fsync, rename over the file. A link or a second
// name standing at the file is replaced, never written through, and a crash
// leaves the old or the new file. It syncs: not for the sampling and protection
// threads. 0; -1 the fresh file cannot be created; -2 short write, failed sync
// or rename; errno tells why.
int cfg_write_file_atomic(const char* fixed, const void* data, size_t len);
