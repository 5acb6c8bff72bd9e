// brd_chan_priv.h — what the folder's own files share of brd_chan, beside its contract
// api/brd_chan.h.
#pragma once
#include "api/brd_chan.h"

constexpr int BRD_TYPE_BASE = 13;    // control-board type code 13 .. 38 -> row 0 .. 25

constexpr int UI_FREQ_NONE = 64;

extern const int8_t g_do_index[BRD_TYPE_ROWS][10];
extern const int8_t g_change_di_index[BRD_TYPE_ROWS][32];

extern uint8_t g_equ_adc_inv[ADC_CHANNELS];

uint32_t change_di_ch(uint32_t di);

int equ_get_do_channel(int index);
int equ_ac_channel_is_ok(int index);
int equ_ac_index_to_slot(int ac_index);
int equ_get_ac_slot(int owner, int type);          // slot of the matching AC row, -1 none
// Board status message (16 bytes): byte 2 board index, byte 3 data length (8),
// bytes 8.. status word, CRC, version. 0; -1 index; -2 length; -3 type differs.
int equ_board_info_update(uint16_t can_bus, const uint8_t* frame);
