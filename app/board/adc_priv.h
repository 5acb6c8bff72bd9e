// adc_priv.h — what the folder's own files share of adc, beside its contract
// api/adc.h.
#pragma once
#include "api/adc.h"
#include "rt_stat.h"

constexpr int ADC_DC_RING = 256;

constexpr int ADC_FOURIER_N = 32;

constexpr int ADC_SYNC_START = -257;

constexpr int ADC_FAIL_ROUNDS = 4;          // failed sample reads that end one pass

extern uint16_t g_adc_dots_dc[1][ADC_DC_RING];

extern std::atomic<uint32_t> g_yx_buf[2];             // newest digital-input words, active low
extern std::atomic<uint32_t> adc_wp;
extern std::atomic<uint32_t> adc_rp;

extern std::atomic<int> g_e907_version_ok;            // 1 once g_e907_version is filled
extern int16_t sam_buf[ADC_CH_NUM][ADC_FOURIER_N];
extern rt_stat g_stat_adc[ADC_CH_NUM + 1];
extern char g_adc_name[ADC_CH_NUM + 1][32];   // room for a 64-bit address
extern std::atomic<int> g_adc_stat_flag;

// Range word of converter `no` from board `slot`, written as SHM_RFV_T.
void adc_get_range_config(int no, int slot);
uint32_t adc_range_word(int slot);            // the word alone
int adc_set_v_default(int no, uint32_t value);
int adc_slot_is_ok(int slot);

const int16_t* adc_fourier_address_half(int channel, int index);

void adc_stat_printf();
void adc_stat_reset();
int adc_test();

// Test set-up: forgets the read index and the first-sample and version flags, so
// the next pass starts as the first one after start-up.
void adc_reset_state();
