// set_build.h — the pieces the settings builder (run_set.cpp) and the parameter
// builder (run_para.cpp) share: conversions of a stored value, the raising and
// clearing of a build's error, and the read of a stored block with its fall-back
// to the table's defaults. Internal to the frame; main loop (both builders run there).
#pragma once
#include <cstdint>

#include "rt_err.h"
#include "set_store.h"

namespace set_build {

constexpr uint32_t TICKS_PER_S = 1600;

// A time in seconds as ticks. Exact in double: a float product rounds to the
// float grid first, which moves long times (above about 5243 s, where the grid
// is a whole tick or coarser) by a tick or more.
inline uint32_t T(double x) { return uint32_t(x * double(TICKS_PER_S) + 0.5); }
// A stored on/off value: on is 1 in its low 16 bits.
inline int F(float x) { return (int(x) & 0xFFFF) == 1; }

inline void error(int id, int raised)
{
    if (raised)
        rt_err_set(uint32_t(id), 0);
    else
        rt_err_clr(uint32_t(id), 0);
}

// Reads a stored block; a block that is not valid raises `err` and the build
// goes on with the table's defaults. A valid block clears `err`.
inline void read_block(float* buf, uint32_t offset, int rows, const TSETTABLE* table, int err)
{
    if (ReadPara(buf, offset, rows, table)) {
        error(err, 0);
    } else {
        error(err, 1);
        GetDefPara(buf, rows, table);
    }
}

}  // namespace set_build
