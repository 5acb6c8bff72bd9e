// cfg_shim.h — the stored-file helpers of the board and equipment loaders: the
// frame (head, CrcStr) and little-endian fields come from the runtime layer; the
// atomic replacement of a file is here.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "rt_crc.h"
#include "rt_le.h"

// Replaces the file at the fixed path `fixed` with `len` bytes: written to
// "<path>.tmp" and renamed into place, so a crash leaves the old or the new file.
// 0; -1 the temporary file cannot be created; -2 short write or rename failed.
int cfg_write_file_atomic(const char* fixed, const void* data, size_t len);
