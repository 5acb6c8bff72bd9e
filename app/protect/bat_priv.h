// bat_priv.h — what the folder's own files share of bat, beside its contract
// api/bat.h.
#pragma once
#include "api/bat.h"

constexpr int BAT_RCD_NUM = 101;       // record slots

constexpr const char* BAT_CSV_FILE = "/tmp/bathh.csv";
constexpr uint32_t BAT_RCD_SIGNATURE = 0x11785422;
constexpr uint32_t BAT_RCD_VERSION = 0x01010101;

constexpr int BAT_FILE_LEN = BAT_HEAD_LEN + BAT_RCD_NUM * BAT_RCD_LEN;   // 8144
constexpr uint8_t BAT_SLOT_FREE = 0xFF;
constexpr int BAT_ERR_ID = 39;         // "电池活化文件错误"

extern uint32_t g_switch_do;   // output-command flag counted as a fault (nothing sets it)

void bat_set_sw_status(uint32_t value);
uint32_t bat_get_sw_status(void);
