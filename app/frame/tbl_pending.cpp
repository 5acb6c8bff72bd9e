// tbl_pending.cpp — neutral services for the point table (see header).
#include "tbl_pending.h"

void hs_write_iec_crc(uint16_t) {}
int ui_get_chn_index(int) { return 17; }
int ui_get_base_make(int) { return -1; }
uint32_t ui_get_angle(int) { return 0x0FFFFFFF; }
