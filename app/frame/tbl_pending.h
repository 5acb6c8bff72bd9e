// tbl_pending.h — services of other modules that the point table reads, in their
// neutral form until those modules exist: the logic holds no double-point or
// merged results. Each function moves to its module (and out of this file)
// when that is built.
#pragma once
#include <cstdint>

uint8_t plc_db_value(int index);        // double-point value (1 off, 2 on) of double-point row `index`
int32_t plc_merge_result(int row);      // logic result of merged row `row` (g_plc[g_plc_merge_index + row])
