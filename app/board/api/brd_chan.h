// brd_chan.h — board channel configuration: turns the equipment configuration into
// the tables the drivers use, according to the wiring of the control-board type:
// configured AC index -> ADC channel, CT inversion, frequency channels, debounce
// time per input, pulse length per relay, raw input word reordering.
// Built once by equ_init_later (application init table, main thread); read by the
// 1 ms acquisition thread without a lock (only `tm_filter` changes later, from the
// main loop through equ_config_di_yd).
#pragma once
#include <cstdint>

constexpr int BRD_TYPE_ROWS = 26;
constexpr int ADC_CHANNELS = 16;

extern const int8_t g_ac_index[BRD_TYPE_ROWS][16];

extern int g_brd_type_kz;
extern uint8_t g_equ_adc_config[ADC_CHANNELS];
extern int g_equ_adc_inv_num;
extern int g_ui_freq[2];
extern int g_ac_slot_begin;

int equ_init_later();            // 0, or -1 for a control-board type outside 13 .. 38
int equ_config_di();
int equ_config_do();
// Uniform debounce time `wYXFD` (ms, the running parameter) for every configured input.
int equ_config_di_yd(uint32_t wYXFD);
int equ_config_do_yd();
int equ_get_ac_channel(int slot, int index);
