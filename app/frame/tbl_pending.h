// tbl_pending.h — services of other modules that the point table reads, in their
// neutral form until those modules exist: the history keeps no table CRC, and no analogue channel has an
// input. Each function moves to its module (and out of this file) when that is built.
#pragma once
#include <cstdint>

void hs_write_iec_crc(uint16_t crc);    // point-table CRC into the history's check word
int ui_get_chn_index(int ch);           // converter input of analogue channel ch (0..63), 17 none
int ui_get_base_make(int ch);           // source channel of a derived channel, -1 none
uint32_t ui_get_angle(int ch);          // channel angle, Q16 degrees; 0x0FFFFFFF invalid
