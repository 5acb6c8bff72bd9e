// equ_priv.h — what the folder's own files share of equ, beside its contract
// api/equ.h: the declarations no other folder uses.
#pragma once
#include "api/equ.h"

constexpr const char* EQU_BRD_RES_FILE = "/app/data/brd_res.bin";
constexpr const char* EQU_CFG_FILE = "/app/data/equ_cfg.bin";

constexpr int EQU_SW_MAX = 6;       // switches the program supports
constexpr uint32_t EQU_MAIN_BOARD_VERSION = 50101;

// Loaded state; the pointers aim at all-zero defaults until a file is accepted.
extern int g_pub_ac_num;
extern int g_sw_ac_num[7];
extern uint32_t g_slot_addr;
extern uint32_t g_hw_version;

int _equ_get_di_num(int slot);
int _equ_get_do_num(int slot);
int _equ_get_ac_num(int slot);
int equ_pub_di_type(int slot, int no);
int equ_led_init();
int equ_info_printf();
int equ_info_printf_di();
int equ_info_printf_do();
int equ_info_printf_ac();
