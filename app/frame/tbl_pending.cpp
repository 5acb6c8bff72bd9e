// tbl_pending.cpp — neutral services for the point table (see header).
#include "tbl_pending.h"

uint8_t plc_db_value(int) { return 0; }
int32_t plc_merge_result(int) { return 0; }
int ui_get_chn_index(int) { return 17; }
int ui_get_base_make(int) { return -1; }
uint32_t ui_get_angle(int) { return 0x0FFFFFFF; }
