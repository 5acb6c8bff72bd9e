// tbl_pending.cpp — neutral services for the point table (see header).
#include "tbl_pending.h"

uint8_t plc_db_value(int) { return 0; }
int32_t plc_merge_result(int) { return 0; }
